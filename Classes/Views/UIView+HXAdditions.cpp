/*
 * Builds paths and gradients, draws them into a context, and offers view helpers for snapshots,
 * tilt effects and clearing subviews. The uniform-radius and two-colour functions forward to the
 * general ones, which rest on two path helpers and one gradient builder. Drawing a gradient goes
 * through that same builder and stops when it returns none. Nothing is kept between calls; screen
 * scale and orientation are read afresh each time.
 */
#include "Classes/Views/UIView+HXAdditions.h"

#include "Classes/Views/NSObject+HXAdditions.h"

#include "Platform/UIKit/CAMediaTimingFunction.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIMotionEffect.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScrollView.h"

#include <cmath>

namespace UIViewHXAdditions {

namespace {
// A scale of zero or less counts as 1, so the image context gets a positive factor.
double screenScale() {
    double s = UIScreen::mainScreen()->scale();
    return s > 0 ? s : 1.0;
}

// Runs down the left side, along the bottom, up the right side and back along the top. Each line
// stops one radius short of its corner, and the arc ends where the next line starts. Radii are not
// clamped: the two on a side must not add up to more than its length, or the lines double back.
void appendRounded(CGPath& path, CGRect rect, HXCornerRadiuses r) {
    CGFloat minX = CGRectGetMinX(rect), maxX = CGRectGetMaxX(rect);
    CGFloat minY = CGRectGetMinY(rect), maxY = CGRectGetMaxY(rect);
    path.moveToPoint(minX, minY + r.topLeft);
    path.addLineToPoint(minX, maxY - r.bottomLeft);
    path.addArcToPoint(minX, maxY, minX + r.bottomLeft, maxY, r.bottomLeft);
    path.addLineToPoint(maxX - r.bottomRight, maxY);
    path.addArcToPoint(maxX, maxY, maxX, maxY - r.bottomRight, r.bottomRight);
    path.addLineToPoint(maxX, minY + r.topRight);
    path.addArcToPoint(maxX, minY, maxX - r.topRight, minY, r.topRight);
    path.addLineToPoint(minX + r.topLeft, minY);
    path.addArcToPoint(minX, minY, minX, minY + r.topLeft, r.topLeft);
    path.closeSubpath();
}

// Goes round in the opposite direction to appendRounded, so the inner shape stays a hole under the
// non-zero winding rule as well as under even-odd.
void appendOuter(CGPath& path, CGRect rect) {
    CGFloat minX = CGRectGetMinX(rect) - 10, maxX = CGRectGetMaxX(rect) + 10;
    CGFloat minY = CGRectGetMinY(rect) - 10, maxY = CGRectGetMaxY(rect) + 10;
    path.moveToPoint(minX, minY);
    path.addLineToPoint(maxX, minY);
    path.addLineToPoint(maxX, maxY);
    path.addLineToPoint(minX, maxY);
    path.closeSubpath();
}
}  // namespace

// Half a point is one pixel at scale 2.
CGFloat thinnestSafeLine() { return UIScreen::mainScreen()->scale() > 1 ? 0.5 : 1.0; }

UIInterfaceOrientation currentInterfaceOrientation() {
    return UIApplication::sharedApplication()->statusBarOrientation();
}

CGFloat radiansForCurrentOrientation() {
    switch (currentInterfaceOrientation()) {
        case UIInterfaceOrientationPortraitUpsideDown: return M_PI;
        case UIInterfaceOrientationLandscapeRight: return M_PI / 2;
        case UIInterfaceOrientationLandscapeLeft: return -M_PI / 2;
        // Portrait and an unknown orientation both need no turn.
        default: return 0;
    }
}

std::shared_ptr<CABasicAnimation> animationForScalingWithScaleAndDuration(CGFloat scale, double duration) {
    auto a = CABasicAnimation::animationWithKeyPath("transform");
    // No start value is set, so the pulse begins at the layer's current transform.
    a->toValue = CAValue(CGAffineTransformMakeScale(scale, scale));
    a->timingFunction = CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut);
    a->duration = duration;
    // The way back takes as long as the way out: a duration of 0.5 gives a full beat of one
    // second.
    a->autoreverses = true;
    a->cumulative = true;
    a->repeatCount = HUGE_VAL;
    return a;
}

CGGradientRef newGradientWithColorsAtPositions(const std::vector<UIColorPtr>& colors,
                                               const std::vector<CGFloat>& positions) {
    if (colors.size() != positions.size()) return nullptr;
    std::vector<CGColor> cg;
    for (auto& c : colors) {
        // A null colour keeps these zeros and becomes transparent black, so the colours stay
        // paired with their positions.
        double r = 0, g = 0, b = 0, a = 0;
        if (c) c->getRedGreenBlueAlpha(&r, &g, &b, &a);
        cg.push_back(CGColor::rgb(r, g, b, a));
    }
    return CGGradient::createWithColors(cg, positions);
}

CGGradientRef newGradientWithfirstColorSecondColor(const UIColorPtr& first, const UIColorPtr& second) {
    return newGradientWithColorsAtPositions({first, second}, {0, 1});
}

CGMutablePathRef newRoundedPathForRectWithRadius(CGRect rect, CGFloat radius) {
    return newRoundedPathForRectWithCornerRadiuses(rect, {radius, radius, radius, radius});
}

CGMutablePathRef newRoundedPathForRectWithCornerRadiuses(CGRect rect, HXCornerRadiuses radii) {
    auto path = CGPathCreateMutable();
    appendRounded(*path, rect, radii);
    return path;
}

CGMutablePathRef newInvertedRoundedPathForRectWithRadius(CGRect rect, CGFloat radius) {
    return newInvertedRoundedPathForRectWithCornerRadiuses(rect, {radius, radius, radius, radius});
}

CGMutablePathRef newInvertedRoundedPathForRectWithCornerRadiuses(CGRect rect, HXCornerRadiuses radii) {
    auto path = CGPathCreateMutable();
    // The two outlines are separate closed subpaths of one path, which is what lets the fill rule
    // cut the inner one out.
    appendOuter(*path, rect);
    appendRounded(*path, rect, radii);
    return path;
}

// The spike takes its height from the rectangle, so the body's top edge lies at minY + s and only
// the tip reaches minY. The spike's base is 2s wide and needs a width of at least 2r + 2s to fit
// between the corners. For a 200 by 100 rectangle at the origin with r 8 and s 10, left alignment
// puts the tip at (18, 0) and the base from x 8 to 28 at y 10.
CGMutablePathRef newRoundedPopoverPathForRectWithRadiusWithSpikeHeightSpikeAlignment(CGRect rect, CGFloat r, CGFloat s,
                                                                                     int alignment) {
    CGFloat minX = CGRectGetMinX(rect), maxX = CGRectGetMaxX(rect);
    CGFloat minY = CGRectGetMinY(rect), maxY = CGRectGetMaxY(rect);
    auto path = CGPathCreateMutable();
    path->moveToPoint(minX, minY + s + r);
    path->addLineToPoint(minX, maxY - r);
    path->addArcToPoint(minX, maxY, minX + r, maxY, r);
    path->addLineToPoint(maxX - r, maxY);
    path->addArcToPoint(maxX, maxY, maxX, maxY - r, r);
    path->addLineToPoint(maxX, minY + s + r);
    path->addArcToPoint(maxX, minY + s, maxX - r, minY + s, r);
    // The centre also serves any alignment value other than left or right. The side positions
    // place the base right against the end of the corner arc.
    CGFloat c = CGRectGetMidX(rect);
    if (alignment == HXSpikeAlignmentLeft) c = minX + r + s;
    else if (alignment == HXSpikeAlignmentRight) c = maxX - r - s;
    // The top edge is drawn from right to left, so the right foot of the spike comes first.
    path->addLineToPoint(c + s, minY + s);
    path->addLineToPoint(c, minY);
    path->addLineToPoint(c - s, minY + s);
    path->addLineToPoint(minX + r, minY + s);
    path->addArcToPoint(minX, minY + s, minX, minY + s + r, r);
    path->closeSubpath();
    return path;
}

// Starts in the middle of the left side and aims each arc at the middle of the next one; the arc
// call itself adds the straight line leading to it. The radius should be at most half the shorter
// side. Antialiasing is left on in the context afterwards.
void drawRoundedRectInContextInRectWithRadius(CGContext& context, CGRect rect, CGFloat radius) {
    context.setShouldAntialias(true);
    CGFloat minX = CGRectGetMinX(rect), midX = CGRectGetMidX(rect), maxX = CGRectGetMaxX(rect);
    CGFloat minY = CGRectGetMinY(rect), midY = CGRectGetMidY(rect), maxY = CGRectGetMaxY(rect);
    context.beginPath();
    context.moveToPoint(minX, midY);
    context.addArcToPoint(minX, minY, midX, minY, radius);
    context.addArcToPoint(maxX, minY, maxX, midY, radius);
    context.addArcToPoint(maxX, maxY, midX, maxY, radius);
    context.addArcToPoint(minX, maxY, minX, midY, radius);
    context.closePath();
    context.drawPath(CGPathDrawingMode::EOFillStroke);
}

void drawGradientInContextForRectWithFirstColorAndSecondColor(CGContext& context, CGRect rect, const UIColorPtr& first,
                                                              const UIColorPtr& second) {
    drawGradientInContextForRectWithColorsAtPositions(context, rect, {first, second}, {0, 1});
}

void drawGradientInContextForRectWithColorsAtPositions(CGContext& context, CGRect rect,
                                                       const std::vector<UIColorPtr>& colors,
                                                       const std::vector<CGFloat>& positions) {
    auto gradient = newGradientWithColorsAtPositions(colors, positions);
    if (!gradient) return;
    context.saveGState();
    // Without the clip the gradient would spread sideways over the whole context, as its two end
    // points limit it only vertically. The saved state is restored so that the clip does not
    // affect later drawing.
    context.clipToRect(rect);
    context.drawLinearGradient(*gradient, {CGRectGetMidX(rect), CGRectGetMinY(rect)},
                               {CGRectGetMidX(rect), CGRectGetMaxY(rect)}, 0);
    context.restoreGState();
}

std::shared_ptr<UIImage> drawViewAsImageInRect(UIView& view, CGRect rect) {
    UIGraphicsBeginImageContextWithOptions(rect.size, false, screenScale());
    auto ctx = UIGraphicsGetCurrentContext();
    // The layer renders in its own bounds space, whatever its position; a scroll view's bounds
    // start at its content offset, so it is shifted up by the offset to capture what shows.
    if (ctx) {
        if (auto* scroll = dynamic_cast<UIScrollView*>(&view)) ctx->translateCTM(0, -scroll->contentOffset().y);
        view.layer()->renderInContext(*ctx);
    }
    // The image has to be taken before the context is ended, and the end call must run even when
    // nothing was rendered, to balance the begin call.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

void removeAllSubviews(UIView& view) {
    // Removing a view changes the parent's own list, so the loop walks a copy.
    auto copy = view.subviews();
    for (auto& v : copy) v->removeFromSuperview();
}

// Each call adds a new pair of effects, one per tilt axis, without replacing earlier ones.
void addMotionTilt(UIView& view, CGFloat amount) {
    if (!NSObjectHXAdditions::isIOS7OrHigher()) return;
    auto h = std::make_shared<UIInterpolatingMotionEffect>("center", UIInterpolatingMotionEffectTypeTiltAlongHorizontalAxis);
    h->minimumRelativeValue = -amount;
    h->maximumRelativeValue = amount;
    auto v = std::make_shared<UIInterpolatingMotionEffect>("center", UIInterpolatingMotionEffectTypeTiltAlongVerticalAxis);
    v->minimumRelativeValue = -amount;
    v->maximumRelativeValue = amount;
    view.addMotionEffect(h);
    view.addMotionEffect(v);
}

}  // namespace UIViewHXAdditions
