/*
 * Draws a path with cairo, the fill first and the stroke over it, from values held in the layer.
 * The numeric setters limit what they store and call changed(); setValueForKeyPath goes through
 * the same setters, so a value set by key gets the same limits. drawInCairo reads the fields as
 * they stand, and makeCopy carries them all over, so a copy draws the same shape.
 */
#include "Platform/UIKit/CAShapeLayer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

CAShapeLayer::CAShapeLayer() : fillColor_(UIColor::blackColor()) {}

void CAShapeLayer::setPath(std::shared_ptr<UIBezierPath> p) {
    path_ = std::move(p);
    changed();
}
void CAShapeLayer::setFillColor(UIColorPtr c) {
    fillColor_ = std::move(c);
    changed();
}
void CAShapeLayer::setStrokeColor(UIColorPtr c) {
    strokeColor_ = std::move(c);
    changed();
}
void CAShapeLayer::setLineWidth(double w) {
    // A negative width becomes 0, which drawInCairo takes as no stroke at all.
    lineWidth_ = std::max(0.0, w);
    changed();
}
void CAShapeLayer::setFillRule(const std::string& r) {
    fillRule_ = r;
    changed();
}
void CAShapeLayer::setLineCap(const std::string& c) {
    lineCap_ = c;
    changed();
}
void CAShapeLayer::setLineJoin(const std::string& j) {
    lineJoin_ = j;
    changed();
}
void CAShapeLayer::setStrokeStart(double s) {
    // Start and end are limited separately and not compared here; when the start reaches or passes
    // the end, drawInCairo leaves out the stroke.
    strokeStart_ = std::clamp(s, 0.0, 1.0);
    changed();
}
void CAShapeLayer::setStrokeEnd(double e) {
    strokeEnd_ = std::clamp(e, 0.0, 1.0);
    changed();
}
void CAShapeLayer::setLineDashPattern(std::vector<double> d) {
    dashes_ = std::move(d);
    changed();
}

namespace {
// The length of the flattened path in the context's user space.
double pathLength(cairo_t* cr) {
    // Flattening turns curves into short lines, so only moves, lines and closes need measuring.
    // The copy is ours and must be destroyed below.
    cairo_path_t* flat = cairo_copy_path_flat(cr);
    double len = 0, x = 0, y = 0, sx = 0, sy = 0;
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
        auto& h = flat->data[i].header;
        auto* p = &flat->data[i + 1];
        switch (h.type) {
        case CAIRO_PATH_MOVE_TO: x = sx = p->point.x; y = sy = p->point.y; break;
        case CAIRO_PATH_LINE_TO:
            len += std::hypot(p->point.x - x, p->point.y - y);
            x = p->point.x;
            y = p->point.y;
            break;
        case CAIRO_PATH_CLOSE_PATH:
            // Closing adds the edge back to the subpath's start, kept in sx and sy: a 10 by 10
            // square made of three lines and a close measures 40.
            len += std::hypot(sx - x, sy - y);
            x = sx;
            y = sy;
            break;
        default: break;
        }
    }
    cairo_path_destroy(flat);
    return len;
}
}  // namespace

bool CAShapeLayer::drawInCairo(cairo_t* cr) {
    // Without a path the result is false; with one it is true, even when neither colour paints
    // anything.
    if (!path_ || path_->isEmpty()) return false;
    cairo_save(cr);
    cairo_new_path(cr);
    path_->addToCairo(cr);
    cairo_set_fill_rule(cr, fillRule_ == kCAFillRuleEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    if (fillColor_ && fillColor_->alpha() > 0) {
        cairo_set_source_rgba(cr, fillColor_->red(), fillColor_->green(), fillColor_->blue(), fillColor_->alpha());
        // The path is kept, because the stroke below uses it again.
        cairo_fill_preserve(cr);
    }
    if (strokeColor_ && strokeColor_->alpha() > 0 && lineWidth_ > 0 && strokeEnd_ > strokeStart_) {
        cairo_set_line_width(cr, lineWidth_);
        cairo_set_line_cap(cr, lineCap_ == kCALineCapRound ? CAIRO_LINE_CAP_ROUND
                               : lineCap_ == kCALineCapSquare ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, lineJoin_ == kCALineJoinRound ? CAIRO_LINE_JOIN_ROUND
                                : lineJoin_ == kCALineJoinBevel ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
        if (strokeStart_ > 0 || strokeEnd_ < 1) {
            // Only the part between start and end: a dash of that length, offset to the start.
            double len = pathLength(cr);
            double on = (strokeEnd_ - strokeStart_) * len;
            // The gap is longer than the path, so the dash does not come round again. With a
            // length of 100, start 0.25, end 0.75 and width 2, the dash is 50, the gap 108 and the
            // offset -25: the stroke runs from 25 to 75. The layer's own dashes apply only to a
            // whole outline.
            double dashes[2] = {on, len + lineWidth_ * 4};
            cairo_set_dash(cr, dashes, 2, -strokeStart_ * len);
        } else if (!dashes_.empty()) {
            cairo_set_dash(cr, dashes_.data(), int(dashes_.size()), 0);
        }
        cairo_set_source_rgba(cr, strokeColor_->red(), strokeColor_->green(), strokeColor_->blue(),
                              strokeColor_->alpha());
        cairo_stroke(cr);
    }
    // The path is not part of the state that cairo_restore brings back, so it is cleared by hand.
    cairo_new_path(cr);
    cairo_restore(cr);
    return true;
}

std::optional<CAValue> CAShapeLayer::valueForKeyPath(const std::string& k) const {
    if (k == "strokeEnd") return strokeEnd_;
    if (k == "strokeStart") return strokeStart_;
    if (k == "lineWidth") return lineWidth_;
    if (k == "fillColor") return fillColor_;
    if (k == "strokeColor") return strokeColor_;
    return CALayer::valueForKeyPath(k);
}

// A key is matched only together with its value's type; a known key with another type falls
// through to CALayer.
bool CAShapeLayer::setValueForKeyPath(const std::string& k, const CAValue& v) {
    if (auto d = std::get_if<double>(&v)) {
        if (k == "strokeEnd") return setStrokeEnd(*d), true;
        if (k == "strokeStart") return setStrokeStart(*d), true;
        if (k == "lineWidth") return setLineWidth(*d), true;
    }
    if (auto c = std::get_if<UIColorPtr>(&v)) {
        if (k == "fillColor") return setFillColor(*c), true;
        if (k == "strokeColor") return setStrokeColor(*c), true;
    }
    return CALayer::setValueForKeyPath(k, v);
}

std::shared_ptr<CALayer> CAShapeLayer::makeCopy() const {
    auto l = std::make_shared<CAShapeLayer>();
    copyPropertiesTo(*l);
    // The fields are assigned directly, without changed(). The path object is shared with the
    // original, not cloned.
    l->path_ = path_;
    l->fillColor_ = fillColor_;
    l->strokeColor_ = strokeColor_;
    l->lineWidth_ = lineWidth_;
    l->fillRule_ = fillRule_;
    l->lineCap_ = lineCap_;
    l->lineJoin_ = lineJoin_;
    l->strokeStart_ = strokeStart_;
    l->strokeEnd_ = strokeEnd_;
    l->dashes_ = dashes_;
    return l;
}
