/*
 * Fills the layer's bounds with a linear or radial cairo gradient built from its colours,
 * locations and two points. Each setter stores its value and then calls changed().
 */
#include "Platform/UIKit/CAGradientLayer.h"

#include <cairo.h>

#include <cmath>

void CAGradientLayer::setColors(std::vector<UIColorPtr> c) {
    colors_ = std::move(c);
    changed();
}
void CAGradientLayer::setLocations(std::vector<double> l) {
    locations_ = std::move(l);
    changed();
}
void CAGradientLayer::setStartPoint(CGPoint p) {
    start_ = p;
    changed();
}
void CAGradientLayer::setEndPoint(CGPoint p) {
    end_ = p;
    changed();
}
void CAGradientLayer::setType(const std::string& t) {
    type_ = t;
    changed();
}

bool CAGradientLayer::drawInCairo(cairo_t* cr) {
    if (colors_.empty()) return false;
    CGRect b = bounds();
    // The points are fractions of the bounds: (0.5, 1) in a 200 by 100 layer at the origin is
    // (100, 100).
    double x0 = b.origin.x + start_.x * b.size.width, y0 = b.origin.y + start_.y * b.size.height;
    double x1 = b.origin.x + end_.x * b.size.width, y1 = b.origin.y + end_.y * b.size.height;
    cairo_pattern_t* p;
    if (type_ == kCAGradientLayerRadial) {
        double r = std::hypot(x1 - x0, y1 - y0);
        p = cairo_pattern_create_radial(x0, y0, 0, x0, y0, r);
    } else {
        p = cairo_pattern_create_linear(x0, y0, x1, y1);
    }
    size_t n = colors_.size();
    for (size_t i = 0; i < n; ++i) {
        // Locations count only when there is one per colour; otherwise three colours sit at 0, 0.5
        // and 1. A single colour goes to 0, which avoids dividing by zero.
        double at = locations_.size() == n ? locations_[i] : (n == 1 ? 0 : double(i) / double(n - 1));
        auto& c = colors_[i];
        if (!c) continue;
        cairo_pattern_add_color_stop_rgba(p, at, c->red(), c->green(), c->blue(), c->alpha());
    }
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_save(cr);
    cairo_rectangle(cr, b.origin.x, b.origin.y, b.size.width, b.size.height);
    if (cornerRadius() > 0 && !masksToBounds()) {
        // Like a background, the gradient keeps inside the rounded corners.
        cairo_new_path(cr);
        // Capped at half the shorter side so the corner arcs can't overlap: a radius of 30 on 100
        // by 40 becomes 20.
        double r = std::min({cornerRadius(), b.size.width / 2, b.size.height / 2});
        double X0 = b.origin.x, Y0 = b.origin.y, X1 = X0 + b.size.width, Y1 = Y0 + b.size.height;
        cairo_arc(cr, X1 - r, Y0 + r, r, -M_PI / 2, 0);
        cairo_arc(cr, X1 - r, Y1 - r, r, 0, M_PI / 2);
        cairo_arc(cr, X0 + r, Y1 - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, X0 + r, Y0 + r, r, M_PI, 1.5 * M_PI);
        cairo_close_path(cr);
    }
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_restore(cr);
    // Drops the reference from creation; cairo_set_source took its own for the context.
    cairo_pattern_destroy(p);
    return true;
}

// Fields declared by this class are copied by hand after copyPropertiesTo, so a new one must be
// added here too. The colour objects themselves are shared with the copy.
std::shared_ptr<CALayer> CAGradientLayer::makeCopy() const {
    auto l = std::make_shared<CAGradientLayer>();
    copyPropertiesTo(*l);
    l->colors_ = colors_;
    l->locations_ = locations_;
    l->start_ = start_;
    l->end_ = end_;
    l->type_ = type_;
    return l;
}
