#include "Classes/Views/HXUnreadLabel.h"

#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/CAShapeLayer.h"
#include "Platform/UIKit/UIBezierPath.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITextInputTraits.h"

#include <cmath>

HXUnreadLabel::HXUnreadLabel(CGRect frame) : UILabel(frame) {
    firstColor = UIColor::colorWithRedGreenBlueAlpha(0.591, 0.921, 0.131, 1);
    secondColor = UIColor::colorWithRedGreenBlueAlpha(0.511, 0.797, 0.113, 1);
    setTextColor(UIColor::whiteColor());
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
    setFont(UIFont::boldSystemFontOfSize(13));
    layer()->setShouldRasterize(true);
    double scale = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 0;
    layer()->setRasterizationScale(scale > 0 ? scale : 1);
}

CGSize HXUnreadLabel::sizeThatFits(CGSize) const {
    double tw = text().empty() ? 0 : NSStringDrawing::sizeWithFont(text(), font()).width;
    return {std::max(minEdgeSize, tw + std::floor(minEdgeSize * 0.5)), minEdgeSize};
}

void HXUnreadLabel::drawRect(CGRect r) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    ctx->saveGState();
    ctx->clipToPath(*UIViewHXAdditions::newRoundedPathForRectWithRadius(r, std::floor(r.size.height * 0.5)));
    UIViewHXAdditions::drawGradientInContextForRectWithFirstColorAndSecondColor(*ctx, r, firstColor, secondColor);
    ctx->restoreGState();
    if (text().empty()) return;
    CGSize t = NSStringDrawing::sizeWithFont(text(), font());
    CGSize b = bounds().size;
    ctx->setFillColor((textColor() ? textColor() : UIColor::whiteColor())->CGColor());
    NSStringDrawing::drawInRectWithFont(*ctx, text(), {{std::ceil((b.width - t.width) * 0.5), std::floor((b.height - t.height) * 0.5)}, t},
                                        font(), NSLineBreakByClipping);
}

HXTwoImageLabelView::HXTwoImageLabelView(CGRect frame) : UIView(frame) {
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
    label_ = UILabel::create();
    label_->setNumberOfLines(1);
    label_->setFont(UIFont::boldSystemFontOfSize(12));
    label_->setTextColor(UIColor::whiteColor());
    label_->setBackgroundColor(UIColor::clearColor());
    label_->setOpaque(true);
    label_->layer()->setShouldRasterize(true);
    label_->layer()->setRasterizationScale(1);
    label_->setUserInteractionEnabled(true);
    addSubview(label_);
    badge_ = std::make_shared<HXObservedImageView>(CGRectZero);
    // Through the badge's superview, held weakly: a badge kept elsewhere never reaches a band
    // that has gone.
    badge_->imageDidChange = [badge = std::weak_ptr<HXObservedImageView>(badge_)] {
        auto view = badge.lock();
        auto band = view ? view->superview() : nullptr;
        if (!band) return;
        band->setNeedsLayout();
        band->layoutIfNeeded();
    };
    addSubview(badge_);
    badgeColor_ = UIColor::colorWithWhiteAlpha(0, 0.5);
}

void HXTwoImageLabelView::setBadgeColor(UIColorPtr c) {
    badgeColor_ = c ? std::move(c) : UIColor::colorWithWhiteAlpha(0, 0.5);
    setNeedsDisplay();
}

void HXTwoImageLabelView::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    double indent = 0;
    if (auto image = badge_->image()) {
        CGSize s = image->size();
        badge_->setHidden(false);
        badge_->setFrame({{b.origin.x + 8, std::floor((b.size.height - s.height) * 0.5)}, s});
        indent = s.width + 13;
        label_->setTextAlignment(NSTextAlignmentLeft);
    } else {
        badge_->setHidden(true);
        label_->setTextAlignment(NSTextAlignmentCenter);
    }
    label_->setFrame({{b.origin.x + indent + 8, b.origin.y}, {std::max(0.0, b.size.width - (indent + 16)), b.size.height}});
}

void HXTwoImageLabelView::drawRect(CGRect r) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    ctx->setFillColor(badgeColor_->CGColor());
    ctx->fillRect(r);
    auto mask = CAShapeLayer::layer();
    mask->setFrame(bounds());
    mask->setPath(UIBezierPath::bezierPathWithRoundedRectByRoundingCornersCornerRadii(
        bounds(), UIRectCornerBottomLeft | UIRectCornerBottomRight, {6, 6}));
    layer()->setMask(mask);
}

void HXCopyLabel::copy() {
    // A text never set leaves the pasteboard as it is; an empty text is copied as such.
    if (!textWasSet_) return;
    UIPasteboard::generalPasteboard().setString(text());
}

bool HXCopyLabel::becomeFirstResponder() {
    if (!UILabel::becomeFirstResponder()) return false;
    setHighlighted(true);
    return true;
}
