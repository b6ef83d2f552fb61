#pragma once
// The rich text editor's magnifying lens during a long press: a round loupe over a caret or a wide
// magnifier over a selection end, in a window of its own above the status bar. The lens shows a
// picture of the text around the touch, clipped to its mask picture, between its back and its
// highlight pictures.

#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIWindow.h"

#include <memory>

// The lens views: 127 x 127 (loupe) and 145 x 59 (magnifier).
class ZEBLensView : public UIView {
public:
    ZEBLensView(CGSize size, std::string pictures);
    void drawRect(CGRect rect) override;
    std::shared_ptr<UIImage> contentImage() const { return contentImage_; }
    void setContentImage(std::shared_ptr<UIImage> image);

private:
    std::string pictures_;
    std::shared_ptr<UIImage> contentImage_;
};

class ZEBLoupeView : public ZEBLensView {
public:
    ZEBLoupeView() : ZEBLensView({127, 127}, "loupe") {}
};

class ZEBMagnifyView : public ZEBLensView {
public:
    ZEBMagnifyView() : ZEBLensView({145, 59}, "magnifier-ranged") {}
};

class ZEBTextWindow : public UIWindow {
public:
    static constexpr double kAnimationDuration = 0.15;
    explicit ZEBTextWindow(CGRect frame);
    static std::shared_ptr<ZEBTextWindow> create(CGRect frame) { return std::make_shared<ZEBTextWindow>(frame); }

    std::shared_ptr<ZEBLensView> view;
    int type() const { return type_; }   // 0 loupe, 1 magnifier
    void setType(int t) { type_ = t; }
    int selectionType() const { return selectionType_; }   // 0 the start is dragged, 1 the end
    void setSelectionType(int t) { selectionType_ = t; }
    bool isShowing() const { return showing_; }

    // `rect` in window coordinates; `contentView` the editor's content view.
    void showFromViewRect(const std::shared_ptr<UIView>& contentView, CGRect rect);
    void renderWithContentViewFromRect(const std::shared_ptr<UIView>& contentView, CGRect rect);
    std::shared_ptr<UIImage> screenshotFromCaretFrameInViewScale(CGRect caret, const std::shared_ptr<UIView>& view, bool magnifier);
    void hide(bool animated);
    void updateWindowTransform();
    void layoutSubviews() override;

private:
    int type_ = 0, selectionType_ = 0;
    bool showing_ = false;
};
