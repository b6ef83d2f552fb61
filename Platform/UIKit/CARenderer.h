#pragma once
// Composites a layer tree into a cairo context: lays out and redraws what was invalidated, then
// paints each layer's shadow, background, cached contents, sublayers and border with its
// transform, opacity, clipping and mask, as the presentation shows them now.

typedef struct _cairo cairo_t;

#include "Platform/CoreGraphics/CGGeometry.h"

class CALayer;

class CARenderer {
public:
    // Runs pending layout and redraws invalidated contents in the whole tree under the layer.
    static void prepare(CALayer& root);
    // Paints the layer (in its superlayer's space) and its tree.
    static void render(cairo_t* cr, CALayer& layer);
    // What changed under the root (a window's layer) since the last call, in the root's bounds
    // space: the places where changed layers' trees stood and stand now, and where removed
    // sublayers stood. Null when nothing that shows changed; CGRectInfinite when a change may
    // reach anywhere. Each layer's place is kept for the next call.
    static CGRect collectDamage(CALayer& root);
    // True when the layer or one below it has animations.
    static bool subtreeAnimating(const CALayer& layer);
    // True when an animation in the tree may show a layer somewhere else or in another shape than
    // its model place (position, bounds, transform, shadow, a mask, an animation of no property):
    // then the damage of the model places does not tell what a frame changes. An animation of a
    // layer's look in its own place (opacity, colours, border, corners) does not count: the damage
    // holds such a layer's place while it animates and once more after.
    static bool subtreeAnimatesPlaces(const CALayer& layer);
    // True when the layer, drawn as it stands (no transform, full opacity, square corners, no
    // mask, nothing animating), paints every point of its bounds with an opaque colour: its own
    // background, or a sublayer that does so over the whole of the bounds.
    static bool paintsWholeBoundsOpaquely(const CALayer& layer);

private:
    static void renderBody(cairo_t* cr, CALayer& model, const CALayer& shown, bool withShadow);
    static void renderShadow(cairo_t* cr, CALayer& model, const CALayer& shown);
    static void renderContents(cairo_t* cr, CALayer& model, const CALayer& shown);
};
