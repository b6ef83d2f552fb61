#pragma once
// The rich text editor's caret (a 3 x 18 bar that stays solid for 0.6 s after each move, then
// blinks once a second) and its selection view (the bars at both ends of a selected range, with
// round handles placed in a reference view outside the editor).

#include "Classes/Views/HXView.h"
#include "Platform/UIKit/UIView.h"

#include <memory>

class ZEBCaretView : public UIView {
public:
    static constexpr double kWidth = 3.0, kHeight = 18.0;
    static constexpr double kBlinkDelay = 0.6;
    explicit ZEBCaretView(CGRect frame = CGRectZero);
    ~ZEBCaretView() override;
    static std::shared_ptr<ZEBCaretView> create(CGRect frame);
    // Stops the blink: the caret stays solid.
    void show();
    // Re-arms the blink.
    void delayBlink();
    void didMoveToSuperview() override;
    // Keeps the origin and the caret's size.
    void setFrame(CGRect frame) override;
};

class ZEBSelectionView : public UIView {
public:
    static constexpr double kHandleSide = 10, kHandleOverlap = 5, kStartBarShift = 2;
    explicit ZEBSelectionView(CGRect frame = CGRectZero);
    static std::shared_ptr<ZEBSelectionView> create(CGRect frame);
    // Two caret rectangles in the superview's coordinates.
    void setBeginCaretEndCaret(CGRect begin, CGRect end);
    // Leaves the superview and takes both handles out of the reference view.
    void removeFromSuperviewWithHandles();
    std::shared_ptr<UIView> referenceView() const { return referenceView_.lock(); }
    void setReferenceView(const std::shared_ptr<UIView>& v) { referenceView_ = v; }
    std::shared_ptr<UIView> leftCaret, rightCaret;
    std::shared_ptr<HXView> leftDot, rightDot;

private:
    std::weak_ptr<UIView> referenceView_;
};
