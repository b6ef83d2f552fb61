/*
 * Turns the elapsed fraction of an animation into the fraction of change applied. The factories
 * set up either a Bézier curve or a spring, and value() tests for the spring first, so a spring's
 * control points are never read. Both kinds are pinned to 0 and 1 at the ends, but a spring can
 * pass 1 in between.
 */
#include "Platform/UIKit/CAMediaTimingFunction.h"

#include <algorithm>
#include <cmath>

CAMediaTimingFunction::CAMediaTimingFunction(double c1x, double c1y, double c2x, double c2y)
    : c1x_(c1x), c1y_(c1y), c2x_(c2x), c2y_(c2y) {}

std::shared_ptr<CAMediaTimingFunction> CAMediaTimingFunction::functionWithName(const std::string& name) {
    if (name == kCAMediaTimingFunctionLinear) return functionWithControlPoints(0, 0, 1, 1);
    if (name == kCAMediaTimingFunctionEaseIn) return functionWithControlPoints(0.42, 0, 1, 1);
    if (name == kCAMediaTimingFunctionEaseOut) return functionWithControlPoints(0, 0, 0.58, 1);
    if (name == kCAMediaTimingFunctionEaseInEaseOut) return functionWithControlPoints(0.42, 0, 0.58, 1);
    // Any unmatched name lands here, "default" included, so the result is never null.
    return functionWithControlPoints(0.25, 0.1, 0.25, 1);
}

std::shared_ptr<CAMediaTimingFunction> CAMediaTimingFunction::functionWithControlPoints(double c1x, double c1y,
                                                                                       double c2x, double c2y) {
    return std::make_shared<CAMediaTimingFunction>(c1x, c1y, c2x, c2y);
}

std::shared_ptr<CAMediaTimingFunction> CAMediaTimingFunction::springWithDampingVelocity(double dampingRatio,
                                                                                       double velocity) {
    auto f = std::make_shared<CAMediaTimingFunction>(0, 0, 1, 1);
    f->spring_ = true;
    f->damping_ = std::clamp(dampingRatio, 0.01, 1.0);
    f->velocity_ = velocity;
    return f;
}

namespace {
// One coordinate of the curve; the end points 0 and 1 are built in, so the first term vanishes.
double bezier(double t, double p1, double p2) {
    double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}
}  // namespace

double CAMediaTimingFunction::value(double t) const {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    if (spring_) {
        // A damped oscillator whose envelope has decayed to about 0.1% at t = 1.
        double zeta = damping_;
        // For ratios from 0.1 up, zeta * omega is 7, and exp(-7) is about 0.0009.
        double omega = 7.0 / std::max(zeta, 0.1);
        // Near critical damping wd approaches 0 and would be divided by below, so the limit form
        // is used.
        if (zeta >= 0.999) {
            double x = (1 + (omega - velocity_) * t) * std::exp(-omega * t);
            return 1 - x;
        }
        double wd = omega * std::sqrt(1 - zeta * zeta);
        // Chosen so that the slope of the result at t = 0 equals velocity_.
        double a = 1, b = (zeta * omega - velocity_) / wd;
        double x = std::exp(-zeta * omega * t) * (a * std::cos(wd * t) + b * std::sin(wd * t));
        return 1 - x;
    }
    if (c1x_ == c1y_ && c2x_ == c2y_) return t;   // the straight line
    // Solve x(s) = t for s by bisection (monotonic in s for control x in [0, 1]), then read y(s).
    double lo = 0, hi = 1, s = t;
    // Ease-in at t = 0.5: x(0.5) is 0.6575, too far, so hi becomes 0.5.
    for (int i = 0; i < 64; ++i) {
        s = (lo + hi) / 2;
        double x = bezier(s, c1x_, c2x_);
        if (std::fabs(x - t) < 1e-12) break;
        if (x < t) lo = s; else hi = s;
    }
    return bezier(s, c1y_, c2y_);
}
