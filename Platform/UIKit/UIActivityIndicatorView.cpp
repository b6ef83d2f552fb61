/*
 * The spokes are drawn once and a repeating layer animation turns them, so drawRect() does not run
 * for each step. Starting and stopping switch animating_, which makes repeated calls harmless, and
 * hidesWhenStopped_ decides whether the idle view shows. The style gives both the size and the
 * default colour.
 */
#include "Platform/UIKit/UIActivityIndicatorView.h"

#include "Platform/UIKit/UIGraphics.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace {
double sideFor(UIActivityIndicatorViewStyle s) { return s == UIActivityIndicatorViewStyleWhiteLarge ? 37 : 20; }
UIColorPtr colourFor(UIActivityIndicatorViewStyle s) {
    return s == UIActivityIndicatorViewStyleGray ? UIColor::grayColor() : UIColor::whiteColor();
}
}  // namespace

UIActivityIndicatorView::UIActivityIndicatorView(UIActivityIndicatorViewStyle style)
    : UIView(CGRectMake(0, 0, sideFor(style), sideFor(style))), style_(style), color_(colourFor(style)) {
    setUserInteractionEnabled(false);
    setOpaque(false);
    // A new spinner is idle and hidesWhenStopped_ begins true, so it starts out hidden.
    layer()->setHidden(true);
    setContentMode(UIViewContentModeRedraw);
}

void UIActivityIndicatorView::setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle s) {
    style_ = s;
    // A change of style also replaces a colour given earlier through setColor().
    color_ = colourFor(s);
    setBounds(CGRectMake(0, 0, sideFor(s), sideFor(s)));
    setNeedsDisplay();
}

void UIActivityIndicatorView::setColor(UIColorPtr c) {
    // Null brings back the style's own colour, so drawRect() has one to read.
    color_ = c ? c : colourFor(style_);
    setNeedsDisplay();
}

void UIActivityIndicatorView::setHidesWhenStopped(bool h) {
    hidesWhenStopped_ = h;
    // While spinning only the flag changes; stopAnimating() acts on it later.
    if (!animating_) setHidden(h);
}

void UIActivityIndicatorView::startAnimating() {
    if (animating_) return;
    animating_ = true;
    setHidden(false);
    // Twelve discrete steps a second, for ever: the compositor turns the cached drawing.
    auto a = CAKeyframeAnimation::animationWithKeyPath("transform.rotation");
    // Each step is 30 degrees, the spacing of the spokes, so every spoke lands where its neighbour
    // was.
    for (int i = 0; i <= 12; ++i) a->values.push_back(double(i) * M_PI / 6);
    a->calculationMode = kCAAnimationDiscrete;
    a->duration = 1;
    a->repeatCount = HUGE_VAL;
    layer()->addAnimationForKey(a, "spin");
    layer()->setAnimationAllowsInteraction("spin", true);
}

void UIActivityIndicatorView::stopAnimating() {
    if (!animating_) return;
    animating_ = false;
    layer()->removeAnimationForKey("spin");
    if (hidesWhenStopped_) setHidden(true);
}

void UIActivityIndicatorView::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    // The spinner keeps its style's size, centred, in a larger frame.
    double r = std::min({b.size.width, b.size.height, sideFor(style_)}) / 2;
    double cx = CGRectGetMidX(b), cy = CGRectGetMidY(b);
    double width = r * 0.2;
    ctx->paintWithState([&](cairo_t* cr, double alpha) {
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, width);
        for (int i = 0; i < 12; ++i) {
            double angle = -M_PI / 2 + i * M_PI / 6;
            // The opacity climbs from 0.25 at the top spoke to 1 at the twelfth; i = 5 gives about
            // 0.59.
            double a = 0.25 + 0.75 * double(i) / 11.0;
            cairo_set_source_rgba(cr, color_->red(), color_->green(), color_->blue(), color_->alpha() * a * alpha);
            cairo_move_to(cr, cx + std::cos(angle) * r * 0.5, cy + std::sin(angle) * r * 0.5);
            // The round cap adds half the line width, so the line stops short by that much. At
            // side 20, r is 10 and the width 2: the line runs from 5 to 9 and its cap reaches 10.
            cairo_line_to(cr, cx + std::cos(angle) * (r - width / 2), cy + std::sin(angle) * (r - width / 2));
            cairo_stroke(cr);
        }
    }, b);
}

CGSize UIActivityIndicatorView::sizeThatFits(CGSize) const { return {sideFor(style_), sideFor(style_)}; }
