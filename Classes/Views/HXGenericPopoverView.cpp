#include "Classes/Views/HXGenericPopoverView.h"

#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIScreen.h"

#include <cmath>

HXGenericPopoverView::HXGenericPopoverView(CGRect frame) : UIView(frame) {
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
    setClipsToBounds(false);
}

void HXGenericPopoverView::setSpikeHeight(double h) {
    spikeHeight_ = h;
    setNeedsDisplay();
    setNeedsLayout();
}

void HXGenericPopoverView::layoutSubviews() {
    UIView::layoutSubviews();
    if (!mainSubview) return;
    CGSize s = frame().size;
    addSubview(mainSubview);
    mainSubview->setFrame({{10, spikeHeight_ + 10}, {s.width - 20, s.height - 20 - spikeHeight_}});
    if (showCloseButton && !closeButton_) {
        closeButton_ = UIButton::create();
        closeButton_->setImageForState(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
                                           "deleteActive.pdf", {25, 25}, UIColor::colorWithWhiteAlpha(0.8, 1)),
                                       UIControlStateNormal);
        closeButton_->setAccessibilityHint(NSLocalizedString("close-label"));
        closeButton_->showsTouchWhenHighlighted = true;
        std::weak_ptr<HXGenericPopoverView> weak = sharedAs<HXGenericPopoverView>();
        closeButton_->addActionForControlEvents(
            [weak](UIControl&, UIEvent*) {
                if (auto v = weak.lock()) v->removeThyself();
            },
            UIControlEventTouchUpInside);
    }
    if (showCloseButton && closeButton_) {
        CGRect b = bounds();
        closeButton_->setFrame({{b.origin.x + 10, b.origin.y + spikeHeight_ + 10}, {32, 32}});
        addSubview(closeButton_);
    }
}

void HXGenericPopoverView::drawRect(CGRect r) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    double inset = std::floor(cornerRadius * 0.5);
    CGRect p{{r.origin.x + inset, r.origin.y + inset}, {r.size.width - 2 * inset, r.size.height - 2 * inset}};
    if (!hideShadow) {
        auto path = UIViewHXAdditions::newRoundedPopoverPathForRectWithRadiusWithSpikeHeightSpikeAlignment(
            p, cornerRadius, spikeHeight_, spikeAlignment);
        ctx->saveGState();
        CGColor shade = CGColor::rgb(0.04, 0.144, 0.197, 0.8);
        ctx->setShadowWithColor({0, 1}, 4, shade);
        ctx->setFillColor(shade);
        ctx->fillPath(*path);
        ctx->restoreGState();
    }
    auto path = UIViewHXAdditions::newRoundedPopoverPathForRectWithRadiusWithSpikeHeightSpikeAlignment(p, cornerRadius,
                                                                                                      spikeHeight_, spikeAlignment);
    ctx->saveGState();
    ctx->clipToPath(*path);
    ctx->setGrayFillColor(1, 1);
    ctx->fillRect(p);
    ctx->setStrokeColorRGB(130 / 255.0, 129 / 255.0, 123 / 255.0, 0.7);
    ctx->setLineWidth(2 * UIViewHXAdditions::thinnestSafeLine());
    ctx->strokePath(*path);
    ctx->restoreGState();
}

void HXGenericPopoverView::removeThyself() {
    if (auto d = delegate.lock()) d->popoverViewTappedCloseButton(this);
}

HXShadowedCenterSpikeView::HXShadowedCenterSpikeView(CGRect frame) : UIView(frame) {
    setBackgroundColor(UIColor::colorWithWhiteAlpha(0.25, 1));
    setContentMode(UIViewContentModeRedraw);
    double scale = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 0;
    horizontalShadow = CAGradientLayer::layer();
    horizontalShadow->setColors({UIColor::colorWithWhiteAlpha(0, 0.3), UIColor::colorWithWhiteAlpha(0, 0.1),
                                 UIColor::colorWithWhiteAlpha(0, 0), UIColor::colorWithWhiteAlpha(0, 0),
                                 UIColor::colorWithWhiteAlpha(0, 0.1), UIColor::colorWithWhiteAlpha(0, 0.3)});
    horizontalShadow->setStartPoint({1, 0.5});
    horizontalShadow->setEndPoint({0, 0.5});
    verticalShadow = CAGradientLayer::layer();
    std::vector<UIColorPtr> v(13, UIColor::colorWithWhiteAlpha(0, 0));
    v.push_back(UIColor::colorWithWhiteAlpha(0, 0.1));
    verticalShadow->setColors(v);
    verticalShadow->setStartPoint({0.5, 1});
    verticalShadow->setEndPoint({0.5, 0});
    for (auto& l : {verticalShadow, horizontalShadow}) {
        l->setShouldRasterize(true);
        l->setRasterizationScale(scale > 0 ? scale : 1);
        l->setFrame(bounds());
        layer()->insertSublayerAtIndex(l, 0);
    }
}

void HXShadowedCenterSpikeView::layoutSubviews() {
    UIView::layoutSubviews();
    horizontalShadow->setFrame(bounds());
    verticalShadow->setFrame(bounds());
}

void HXShadowedCenterSpikeView::drawRect(CGRect r) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    ctx->setShouldAntialias(true);
    ctx->setGrayFillColor(1, 1);
    ctx->setGrayStrokeColor(1, 1);
    double mid = CGRectGetMidX(r), bottom = CGRectGetMaxY(r);
    ctx->moveToPoint(mid - 4, bottom);
    ctx->addLineToPoint(mid + 4, bottom);
    ctx->addLineToPoint(mid, bottom - 5);
    ctx->closePath();
    ctx->drawPath(CGPathDrawingMode::FillStroke);
}
