#pragma once
// Animations of layer properties. An animation never changes the model value of its layer: it only
// changes what the presentation shows while it runs. Time is PlatformClock's, so the manual clock of
// tests moves animations forward and finishes them.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/UIKit/CAMediaTimingFunction.h"
#include "Platform/UIKit/UIColor.h"

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// One animatable value: a number, a point, a size, a rectangle, a transform or a colour.
using CAValue = std::variant<double, CGPoint, CGSize, CGRect, CGAffineTransform, UIColorPtr>;

// The value a fraction f of the way from a to b. Transforms interpolate their translation, rotation
// and scale separately, so a rotation turns rather than shears. Values of different kinds give b.
CAValue CAValueInterpolate(const CAValue& a, const CAValue& b, double f);

// The time animations read: PlatformClock::now().
double CACurrentMediaTime();

inline constexpr double HUGE_REPEAT = HUGE_VAL;

class CAAnimation : public std::enable_shared_from_this<CAAnimation> {
public:
    virtual ~CAAnimation() = default;

    // Absolute start time; 0 means "when added to a layer".
    double beginTime = 0;
    double duration = 0.25;
    double repeatCount = 0;    // 0 or 1: once; HUGE_VAL: for ever
    bool autoreverses = false;
    bool removedOnCompletion = true;
    bool fillBackwards = false;   // shows the start value before beginTime
    bool fillForwards = false;    // keeps showing the end value after the end (when not removed)
    bool cumulative = false;      // each repeat of a number animation goes on from where the last ended
    bool additive = false;        // kept for callers; values are absolute here
    std::shared_ptr<CAMediaTimingFunction> timingFunction;

    // Called once when the animation stops: finished is true when it ran to its end, false when it was
    // removed or replaced before.
    std::function<void(bool finished)> didStop;

    // Total running time, repeats and reversals included (infinite for ever-repeating ones).
    double activeDuration() const;
    double endTime() const { return beginTime + activeDuration(); }
    // A microsecond of slack: clock readings that add up steps are not exact.
    static constexpr double kTimeSlack = 1e-6;
    bool isFinishedAt(double now) const { return now >= endTime() - kTimeSlack; }

    // The fraction of progress at a time, after repeats, reversals and pacing; nullopt when the
    // animation shows nothing at that time.
    std::optional<double> progressAt(double now) const;
    // How many whole repeats (cycles) have passed at a time.
    double completedCyclesAt(double now) const;

    virtual std::shared_ptr<CAAnimation> copy() const = 0;
};

class CAPropertyAnimation : public CAAnimation {
public:
    std::string keyPath;
    // The value shown at a time, given the model value; nullopt when the animation is not showing.
    virtual std::optional<CAValue> valueAt(double now, const CAValue& model) const = 0;
};

class CABasicAnimation : public CAPropertyAnimation {
public:
    static std::shared_ptr<CABasicAnimation> animationWithKeyPath(const std::string& keyPath);
    std::optional<CAValue> fromValue;   // none: the model value
    std::optional<CAValue> toValue;     // none: the model value
    std::optional<CAValue> valueAt(double now, const CAValue& model) const override;
    std::shared_ptr<CAAnimation> copy() const override;
};

inline constexpr const char* kCAAnimationLinear = "linear";
inline constexpr const char* kCAAnimationDiscrete = "discrete";
inline constexpr const char* kCAAnimationCubic = "cubic";

class CAKeyframeAnimation : public CAPropertyAnimation {
public:
    static std::shared_ptr<CAKeyframeAnimation> animationWithKeyPath(const std::string& keyPath);
    std::vector<CAValue> values;
    std::vector<double> keyTimes;   // empty: evenly spaced
    std::vector<std::shared_ptr<CAMediaTimingFunction>> timingFunctions;   // one per segment, optional
    std::string calculationMode = kCAAnimationLinear;
    std::optional<CAValue> valueAt(double now, const CAValue& model) const override;
    std::shared_ptr<CAAnimation> copy() const override;
};
