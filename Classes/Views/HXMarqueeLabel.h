#pragma once
// A one-line label that scrolls its text sideways when it is wider than the label: two copies move
// left together so that the second takes the first one's place, and both edges fade over 15 points.
// Text that fits is centred. The label never draws its text itself; two inner labels show it.

#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UILabel.h"

#include <memory>

class HXMarqueeLabel : public UILabel {
public:
    explicit HXMarqueeLabel(CGRect frame = CGRectZero);
    ~HXMarqueeLabel() override;
    static std::shared_ptr<HXMarqueeLabel> create(CGRect frame = CGRectZero) {
        return std::make_shared<HXMarqueeLabel>(frame);
    }

    bool repeatAnimation() const { return repeatAnimation_; }
    void setRepeatAnimation(bool r) { repeatAnimation_ = r; }
    bool animating() const { return animating_; }

    // The label's own setters, then the same value to both copies, then a redraw.
    void setText(const std::string& t) override;
    void setTextColor(UIColorPtr c) override;
    void setFont(const UIFont& f) override;
    void setShadowColor(UIColorPtr c) override;
    void setShadowOffset(CGSize s) override;
    void setBackgroundColor(UIColorPtr c) override;

    void drawRect(CGRect rect) override {}
    void layoutSubviews() override;
    // Opaque black between 15 points from either edge, fading to clear at the edges.
    static std::shared_ptr<UIImage> marqueeMaskImageForSize(CGSize size);

    // One scrolling pass (restarting from rest when one is running).
    void animateMarquee();
    // When the text is wider than the label, a pass 3 s from now (replacing a pending one).
    void startMarqueeAnimation();
    // Stops the pending and the running pass; a stopped marquee stays still until started again.
    void stopMarqueeAnimation();

    const std::shared_ptr<UILabel>& firstTextView() const { return firstTextView_; }
    const std::shared_ptr<UILabel>& secondTextView() const { return secondTextView_; }

private:
    CGSize measuredText() const;

    std::shared_ptr<UILabel> firstTextView_, secondTextView_;
    bool repeatAnimation_ = true;
    bool animating_ = false;
    // Each pass has a number; a stop or a new pass makes the completions of earlier passes stale.
    unsigned pass_ = 0;
};
