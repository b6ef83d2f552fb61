/*
 * Draws the bar as two filled rectangles, the track over the whole bounds and the progress over
 * its left part. The setters store a value and ask for a redraw; colours are chosen only while
 * drawing.
 */
#include "Platform/UIKit/UIProgressView.h"

#include "Platform/UIKit/UIGraphics.h"

#include <algorithm>

UIProgressView::UIProgressView(UIProgressViewStyle style) : UIView(CGRectMake(0, 0, 150, 2)), style_(style) {
    setOpaque(false);
    // A changed size redraws the bar instead of stretching the old picture.
    setContentMode(UIViewContentModeRedraw);
    setUserInteractionEnabled(false);
}

void UIProgressView::setProgressAnimated(double p, bool) {
    // Out-of-range values are pulled in, so 1.4 is stored as 1 and the fill cannot pass the
    // track's end.
    progress_ = std::clamp(p, 0.0, 1.0);
    setNeedsDisplay();
}

void UIProgressView::setProgressViewStyle(UIProgressViewStyle s) {
    style_ = s;
    setNeedsDisplay();
}

void UIProgressView::setProgressTintColor(UIColorPtr c) {
    progressTint_ = std::move(c);
    setNeedsDisplay();
}

void UIProgressView::setTrackTintColor(UIColorPtr c) {
    trackTint_ = std::move(c);
    setNeedsDisplay();
}

void UIProgressView::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    UIColorPtr track = trackTint_ ? trackTint_
                                  : (style_ == UIProgressViewStyleBar ? UIColor::clearColor()
                                                                      : UIColor::colorWithWhiteAlpha(0.72, 1));
    ctx->setFillColor(track->CGColor());
    ctx->fillRect(b);
    ctx->setFillColor((progressTint_ ? progressTint_ : tintColor())->CGColor());
    // At progress 0.5 a bar 150 wide is filled for 75 points.
    ctx->fillRect(CGRectMake(b.origin.x, b.origin.y, b.size.width * progress_, b.size.height));
}

CGSize UIProgressView::sizeThatFits(CGSize size) const {
    return {size.width > 0 ? size.width : bounds().size.width, style_ == UIProgressViewStyleBar ? 2.5 : 2};
}
