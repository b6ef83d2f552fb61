/*
 * Works out what a layer property shows at a given time. A valueAt asks progressAt for a fraction,
 * gives nothing when the animation isn't showing, and otherwise blends its end values or key
 * values through CAValueInterpolate. The result depends only on the animation's fields, the model
 * value and the time passed in, so moments can be asked for in any order.
 */
#include "Platform/UIKit/CAAnimation.h"

#include "Platform/Foundation/PlatformClock.h"

#include <algorithm>

double CACurrentMediaTime() { return PlatformClock::now(); }

namespace {
double lerp(double a, double b, double f) { return a + (b - a) * f; }

struct Decomposed {
    double tx, ty, sx, sy, angle;
};

// A mirror ends up in the sign of sy, which comes from the determinant: a = 1, d = -1, b = c = 0
// gives sx = 1, angle = 0, sy = -1. Shear has no field here, so recompose can't bring it back.
Decomposed decompose(const CGAffineTransform& t) {
    Decomposed d;
    d.tx = t.tx;
    d.ty = t.ty;
    d.sx = std::hypot(t.a, t.b);
    d.angle = std::atan2(t.b, t.a);
    d.sy = d.sx != 0 ? (t.a * t.d - t.b * t.c) / d.sx : std::hypot(t.c, t.d);
    return d;
}

CGAffineTransform recompose(const Decomposed& d) {
    double c = std::cos(d.angle), s = std::sin(d.angle);
    return {d.sx * c, d.sx * s, -d.sy * s, d.sy * c, d.tx, d.ty};
}
}  // namespace

// f isn't clamped, so a fraction outside 0 to 1 goes past the end values. The kind check comes
// first because each std::get below relies on b holding the same kind as a.
CAValue CAValueInterpolate(const CAValue& a, const CAValue& b, double f) {
    if (a.index() != b.index()) return b;
    if (auto x = std::get_if<double>(&a)) return lerp(*x, std::get<double>(b), f);
    if (auto p = std::get_if<CGPoint>(&a)) {
        auto q = std::get<CGPoint>(b);
        return CGPoint{lerp(p->x, q.x, f), lerp(p->y, q.y, f)};
    }
    if (auto s = std::get_if<CGSize>(&a)) {
        auto q = std::get<CGSize>(b);
        return CGSize{lerp(s->width, q.width, f), lerp(s->height, q.height, f)};
    }
    if (auto r = std::get_if<CGRect>(&a)) {
        auto q = std::get<CGRect>(b);
        return CGRectMake(lerp(r->origin.x, q.origin.x, f), lerp(r->origin.y, q.origin.y, f),
                          lerp(r->size.width, q.size.width, f), lerp(r->size.height, q.size.height, f));
    }
    if (auto t = std::get_if<CGAffineTransform>(&a)) {
        auto u = std::get<CGAffineTransform>(b);
        Decomposed da = decompose(*t), db = decompose(u);
        // Takes the shorter way round: from 170 to -170 degrees the raw difference is -340, which
        // becomes +20.
        double delta = db.angle - da.angle;
        while (delta > M_PI) delta -= 2 * M_PI;
        while (delta < -M_PI) delta += 2 * M_PI;
        Decomposed r{lerp(da.tx, db.tx, f), lerp(da.ty, db.ty, f), lerp(da.sx, db.sx, f), lerp(da.sy, db.sy, f),
                     da.angle + delta * f};
        return recompose(r);
    }
    auto ca = std::get<UIColorPtr>(a), cb = std::get<UIColorPtr>(b);
    if (!ca) ca = UIColor::clearColor();
    if (!cb) cb = UIColor::clearColor();
    return UIColor::colorWithRedGreenBlueAlpha(lerp(ca->red(), cb->red(), f), lerp(ca->green(), cb->green(), f),
                                               lerp(ca->blue(), cb->blue(), f), lerp(ca->alpha(), cb->alpha(), f));
}

double CAAnimation::activeDuration() const {
    double repeats = repeatCount > 0 ? repeatCount : 1;
    if (std::isinf(repeats)) return HUGE_VAL;
    return std::max(0.0, duration) * repeats * (autoreverses ? 2 : 1);
}

std::optional<double> CAAnimation::progressAt(double now) const {
    double local = now - beginTime;
    double d = std::max(duration, 1e-9);
    if (local < 0) {
        if (!fillBackwards) return std::nullopt;
        local = 0;
    }
    double active = activeDuration();
    if (local >= active - kTimeSlack) {
        if (removedOnCompletion || !fillForwards) return std::nullopt;
        local = active;
    }
    double cycle = autoreverses ? 2 * d : d;
    double inCycle = local;
    // The end needs its own case: after a single 0.25 second run, fmod(0.25, 0.25) is 0 and the
    // filled animation would jump back to its start.
    if (local >= active - kTimeSlack && !std::isinf(active)) {
        // The end state: forwards, or backwards at the end of an odd reversal.
        double f = autoreverses ? 0 : 1;
        return timingFunction ? timingFunction->value(f) : f;
    }
    inCycle = std::fmod(local, cycle);
    double f = inCycle / d;
    // Folds the way back: with duration 0.5 and local 0.75, f is 1.5 and becomes 0.5. Pacing comes
    // after the fold, so the return retraces the same curve.
    if (autoreverses && f > 1) f = 2 - f;
    f = std::clamp(f, 0.0, 1.0);
    return timingFunction ? timingFunction->value(f) : f;
}

double CAAnimation::completedCyclesAt(double now) const {
    double cycle = std::max(duration, 1e-9) * (autoreverses ? 2 : 1);
    double local = std::max(0.0, now - beginTime);
    double cycles = std::floor(local / cycle);
    double repeats = repeatCount > 0 ? repeatCount : 1;
    // The cap keeps the end from counting as a further cycle: three repeats give at most 2, and
    // the last one's own progress supplies the third step.
    return std::min(cycles, std::isinf(repeats) ? cycles : std::ceil(repeats) - 1);
}

std::shared_ptr<CABasicAnimation> CABasicAnimation::animationWithKeyPath(const std::string& keyPath) {
    auto a = std::make_shared<CABasicAnimation>();
    a->keyPath = keyPath;
    return a;
}

std::optional<CAValue> CABasicAnimation::valueAt(double now, const CAValue& model) const {
    auto f = progressAt(now);
    if (!f) return std::nullopt;
    CAValue from = fromValue ? *fromValue : model;
    CAValue to = toValue ? *toValue : model;
    CAValue v = CAValueInterpolate(from, to, *f);
    // From 0 to 10, halfway through the third repeat, this gives 5 + 2 * 10 = 25. A reversing
    // cycle ends where it began, so it has nothing to carry over.
    if (cumulative && !autoreverses) {
        auto a = std::get_if<double>(&from), b = std::get_if<double>(&to), x = std::get_if<double>(&v);
        if (a && b && x) return *x + completedCyclesAt(now) * (*b - *a);
    }
    return v;
}

std::shared_ptr<CAAnimation> CABasicAnimation::copy() const { return std::make_shared<CABasicAnimation>(*this); }

std::shared_ptr<CAKeyframeAnimation> CAKeyframeAnimation::animationWithKeyPath(const std::string& keyPath) {
    auto a = std::make_shared<CAKeyframeAnimation>();
    a->keyPath = keyPath;
    return a;
}

std::optional<CAValue> CAKeyframeAnimation::valueAt(double now, const CAValue& model) const {
    auto fOpt = progressAt(now);
    if (!fOpt) return std::nullopt;
    if (values.empty()) return model;
    if (values.size() == 1) return values[0];
    double f = *fOpt;
    size_t n = values.size();
    std::vector<double> times = keyTimes;
    // Key times count only when there is one per value; otherwise five values fall at 0, 0.25,
    // 0.5, 0.75 and 1. The size checks above keep n - 1 from being zero.
    if (times.size() != n) {
        times.clear();
        for (size_t i = 0; i < n; ++i) times.push_back(double(i) / double(n - 1));
    }
    if (f <= times.front()) return values.front();
    if (f >= times.back()) return values.back();
    size_t seg = 0;
    while (seg + 1 < n && f >= times[seg + 1]) ++seg;
    if (seg + 1 >= n) return values.back();
    if (calculationMode == kCAAnimationDiscrete) return values[seg];
    double span = times[seg + 1] - times[seg];
    double local = span > 0 ? (f - times[seg]) / span : 1;
    // This pacing acts within one segment, on top of the whole animation's timing function, which
    // progressAt has already applied.
    if (seg < timingFunctions.size() && timingFunctions[seg]) local = timingFunctions[seg]->value(local);
    if (calculationMode == kCAAnimationCubic) {
        // A smooth start and end of each segment through its key values.
        local = local * local * (3 - 2 * local);
    }
    return CAValueInterpolate(values[seg], values[seg + 1], local);
}

std::shared_ptr<CAAnimation> CAKeyframeAnimation::copy() const { return std::make_shared<CAKeyframeAnimation>(*this); }
