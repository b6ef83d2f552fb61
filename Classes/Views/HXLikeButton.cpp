/*
 * Keeps a heart button's picture in step with two flags. Each setter stores its flag and calls
 * updateImage, which picks one of three images drawn once and shared by all buttons. A tap goes
 * through toggleOn to setOn, so taps and changes from code take the same path.
 */
#include "Classes/Views/HXLikeButton.h"

#include "Classes/Views/UIImage+PDFImageCreation.h"

#include <mutex>

namespace {
struct Hearts {
    std::shared_ptr<UIImage> outline, filled, liked;
};

std::shared_ptr<UIImage> heart(const std::string& pdf, const UIColorPtr& fill) {
    return UIImagePDFImageCreation::
        imageFromPDFNamedAtSizeWithFillColorShadowColorShadowAtTopInnerShadowColorInnerShadowOffsetInnerShadowSize(
            pdf, {19, 18}, fill, UIColor::clearColor(), false, nullptr, {0, 0}, 0);
}

const Hearts& hearts() {
    static Hearts h;
    static std::once_flag once;
    // The first caller draws all three hearts; a concurrent caller waits here until they exist.
    std::call_once(once, [] {
        auto grey = UIColor::colorWithWhiteAlpha(0.706, 1);
        h.outline = heart("heartUnfilled.pdf", grey);
        h.filled = heart("heartFilled.pdf", grey);
        h.liked = heart("heartFilled.pdf", UIColor::redColor());
    });
    return h;
}
}  // namespace

std::shared_ptr<UIImage> HXLikeButton::outlineHeart() { return hearts().outline; }
std::shared_ptr<UIImage> HXLikeButton::filledHeart() { return hearts().filled; }
std::shared_ptr<UIImage> HXLikeButton::likedHeart() { return hearts().liked; }

HXLikeButton::HXLikeButton() : UIButton(CGRectZero) {
    setBackgroundColor(UIColor::clearColor());
    setContentMode(UIViewContentModeRedraw);
    // The button owns the action, so it may refer to the button directly.
    addTargetActionForControlEvents(this, [this](UIControl&, UIEvent*) { toggleOn(); }, UIControlEventTouchUpInside);
    updateImage();
}

void HXLikeButton::toggleOn() { setOn(!on_); }

void HXLikeButton::setOn(bool on) {
    on_ = on;
    updateImage();
}

void HXLikeButton::setFilled(bool filled) {
    filled_ = filled;
    updateImage();
}

void HXLikeButton::updateImage() {
    // on_ wins over filled_: a liked heart is red whatever filled_ says, and filled_ decides again
    // once on_ is false.
    setImageForState(on_ ? likedHeart() : filled_ ? filledHeart() : outlineHeart(), UIControlStateNormal);
}
