/*
 * Keeps the key's look tied to its pressed state: a change of the highlight asks for a redraw, and
 * the drawing reads the state back to choose both background and icon, so the two agree.
 */
#include "Classes/Emoji/HXEmojiKeyboardDismissButton.h"

#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageDrawing.h"

#include <cmath>

HXEmojiKeyboardDismissButton::HXEmojiKeyboardDismissButton() : UIControl(CGRectZero) {
    setAccessibilityTraits(UIAccessibilityTraitButton);
    setOpaque(false);
}

void HXEmojiKeyboardDismissButton::setHighlighted(bool highlighted) {
    UIControl::setHighlighted(highlighted);
    setNeedsDisplay();
}

void HXEmojiKeyboardDismissButton::drawRect(CGRect rect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    bool pressed = isHighlighted();
    if (pressed) ctx->setFillColorRGB(1, 1, 1, 1);
    else ctx->setFillColorRGB(0.757, 0.769, 0.780, 1);
    ctx->fillRect(rect);
    auto image = UIImage::imageNamed(pressed ? "emojiKeyboardDismissIconHighlighted" : "emojiKeyboardDismissIconNormal");
    if (image) {
        // Half the free space, rounded down to whole points: a 21 point icon in a 50 point wide
        // key starts at floor(14.5) = 14.
        CGSize s = image->size();
        UIImageDrawing::drawAtPoint(image, {std::floor((b.size.width - s.width) / 2), std::floor((b.size.height - s.height) / 2)});
    }
    CGFloat line = UIViewHXAdditions::thinnestSafeLine();
    ctx->setFillColorRGB(0.816, 0.816, 0.784, 1);
    ctx->fillRect(CGRectMake(b.origin.x, b.origin.y, b.size.width, line));
    // The hairline is moved left by its own width, since one starting at the right edge would lie
    // outside the bounds.
    ctx->fillRect(CGRectMake(CGRectGetMaxX(b) - line, b.origin.y, line, b.size.height));
}

std::string HXEmojiKeyboardDismissButton::accessibilityLabel() const { return NSLocalizedString("dismiss-emoji-keyboard-label"); }
