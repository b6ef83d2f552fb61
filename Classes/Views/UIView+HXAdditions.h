#pragma once
// Drawing paths and gradients, orientation angles, a view snapshot and a motion tilt, added to
// every view. Paths and gradients whose name begins with "new" are fresh objects of the caller.

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/CoreGraphics/CGGradient.h"
#include "Platform/CoreGraphics/CGPath.h"
#include "Platform/UIKit/CAAnimation.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIKitTypes.h"
#include "Platform/UIKit/UIView.h"

#include <array>
#include <memory>
#include <vector>

// Four corner radii in the order top left, top right, bottom right, bottom left (y grows down).
struct HXCornerRadiuses {
    CGFloat topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
    bool operator==(const HXCornerRadiuses& o) const {
        return topLeft == o.topLeft && topRight == o.topRight && bottomRight == o.bottomRight &&
               bottomLeft == o.bottomLeft;
    }
};

// Where the spike of a popover outline sits on its top edge.
enum HXSpikeAlignment : int { HXSpikeAlignmentLeft = 0, HXSpikeAlignmentCenter = 1, HXSpikeAlignmentRight = 2 };

namespace UIViewHXAdditions {

// 0.5 on a screen of scale above 1, else 1.0.
CGFloat thinnestSafeLine();
UIInterfaceOrientation currentInterfaceOrientation();
// The angle that turns content upright for the status bar's orientation.
CGFloat radiansForCurrentOrientation();
// A pulsing scale of the "transform" key path: auto-reversing, cumulative, repeating for ever.
std::shared_ptr<CABasicAnimation> animationForScalingWithScaleAndDuration(CGFloat scale, double duration);

// None when the two lists differ in length.
CGGradientRef newGradientWithColorsAtPositions(const std::vector<UIColorPtr>& colors, const std::vector<CGFloat>& positions);
CGGradientRef newGradientWithfirstColorSecondColor(const UIColorPtr& first, const UIColorPtr& second);

CGMutablePathRef newRoundedPathForRectWithRadius(CGRect rect, CGFloat radius);
CGMutablePathRef newRoundedPathForRectWithCornerRadiuses(CGRect rect, HXCornerRadiuses radii);
// The rectangle grown by 10 on every side, then the rounded rectangle: filled with the even-odd
// rule it covers what lies outside the rounded corners.
CGMutablePathRef newInvertedRoundedPathForRectWithRadius(CGRect rect, CGFloat radius);
CGMutablePathRef newInvertedRoundedPathForRectWithCornerRadiuses(CGRect rect, HXCornerRadiuses radii);
// The outline of a popover with a spike of the given height on its top edge.
CGMutablePathRef newRoundedPopoverPathForRectWithRadiusWithSpikeHeightSpikeAlignment(CGRect rect, CGFloat radius,
                                                                                     CGFloat spikeHeight,
                                                                                     int spikeAlignment);

// Antialiased, even-odd filled then stroked rounded rectangle made of four arcs.
void drawRoundedRectInContextInRectWithRadius(CGContext& context, CGRect rect, CGFloat radius);
// A vertical linear gradient over the rectangle, not extended beyond its ends.
void drawGradientInContextForRectWithFirstColorAndSecondColor(CGContext& context, CGRect rect, const UIColorPtr& first,
                                                              const UIColorPtr& second);
void drawGradientInContextForRectWithColorsAtPositions(CGContext& context, CGRect rect,
                                                       const std::vector<UIColorPtr>& colors,
                                                       const std::vector<CGFloat>& positions);

// An image of the rectangle's size (origin unused), not opaque, at the screen's scale, of the
// view's layer tree.
std::shared_ptr<UIImage> drawViewAsImageInRect(UIView& view, CGRect rect);
void removeAllSubviews(UIView& view);
// From system 7 on: two interpolating effects on "center" of -amount to +amount.
void addMotionTilt(UIView& view, CGFloat amount);

}  // namespace UIViewHXAdditions
