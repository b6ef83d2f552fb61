#include "Classes/Controllers/Chat/HXAttachButton.h"

#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageDrawing.h"

#include <cmath>

namespace {
UIColorPtr brandBlue() { return UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1); }
}  // namespace

HXAttachButton::HXAttachButton() : UIControl(CGRectZero), font_(UIFont::systemFontOfSize(20)) {
    using namespace UIImagePDFImageCreation;
    const CGSize size{32, 32};
    auto grey = UIColor::colorWithWhiteAlpha(0.8, 1);
    attachmentCircle = maskedImageFromPDFNamedAtSizeWithColor("attach.pdf", size, grey);
    attachmentCircleActive = maskedImageFromPDFNamedAtSizeWithColor("attach.pdf", size, brandBlue());
    filledAttachmentCircle = maskedImageFromPDFNamedAtSizeWithColor("attachActive.pdf", size, grey);
    emptyCircle = maskedImageFromPDFNamedAtSizeWithColor("emptyCircle.pdf", size, brandBlue());
    filledCircle = maskedImageFromPDFNamedAtSizeWithColor("filledCircle.pdf", size, brandBlue());
    setBackgroundColor(UIColor::clearColor());
}

void HXAttachButton::setNumberOfAttachments(int n) {
    numberOfAttachments_ = n;
    numberOfAttachmentsString_ = std::to_string(n);
    setNeedsDisplay();
}

void HXAttachButton::setActive(bool active) {
    active_ = active;
    setNeedsDisplay();
}

void HXAttachButton::setHighlighted(bool highlighted) {
    UIControl::setHighlighted(highlighted);
    setNeedsDisplay();
}

std::shared_ptr<UIImage> HXAttachButton::currentImage() const {
    const bool counted = numberOfAttachments_ >= 1;
    if (isHighlighted()) return counted ? filledCircle : filledAttachmentCircle;
    if (counted) return emptyCircle;
    return active_ ? attachmentCircleActive : attachmentCircle;
}

void HXAttachButton::drawRect(CGRect) {
    const CGRect b = bounds();
    if (auto image = currentImage()) {
        CGSize s = image->size();
        UIImageDrawing::drawAtPoint(image, {std::floor((b.size.width - s.width) / 2), std::floor((b.size.height - s.height) / 2)});
    }
    if (numberOfAttachments_ < 1) return;
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    UIColorPtr colour = isHighlighted() ? UIColor::whiteColor() : brandBlue();
    NSAttributes attributes{{NSFontAttributeName, font_}, {NSForegroundColorAttributeName, colour->CGColor()}};
    CGSize t = NSStringDrawing::sizeWithAttributes(numberOfAttachmentsString_, attributes);
    NSStringDrawing::drawInRect(*ctx, numberOfAttachmentsString_,
                                {{std::ceil((b.size.width - t.width) / 2), std::floor((b.size.height - t.height) / 2)}, t},
                                attributes);
}

std::shared_ptr<UIView> HXAttachButton::hitTestWithEvent(CGPoint point, UIEvent*) {
    if (isHidden() || !isUserInteractionEnabled()) return nullptr;
    const CGRect b = bounds();
    const UIEdgeInsets m = extraTapMargins_;
    CGRect area{{-m.left, -m.top}, {b.size.width + m.left + m.right, b.size.height + m.top + m.bottom}};
    if (point.x >= area.origin.x && point.x < area.origin.x + area.size.width && point.y >= area.origin.y &&
        point.y < area.origin.y + area.size.height)
        return sharedAs<UIView>();
    return nullptr;
}
