#pragma once
// The pacing of an animation: a cubic Bézier from (0, 0) to (1, 1) through two control points, or a
// damped spring. value(t) maps the fraction of time elapsed to the fraction of the change applied.

#include <memory>
#include <string>

inline constexpr const char* kCAMediaTimingFunctionLinear = "linear";
inline constexpr const char* kCAMediaTimingFunctionEaseIn = "easeIn";
inline constexpr const char* kCAMediaTimingFunctionEaseOut = "easeOut";
inline constexpr const char* kCAMediaTimingFunctionEaseInEaseOut = "easeInEaseOut";
inline constexpr const char* kCAMediaTimingFunctionDefault = "default";

class CAMediaTimingFunction {
public:
    CAMediaTimingFunction(double c1x, double c1y, double c2x, double c2y);

    static std::shared_ptr<CAMediaTimingFunction> functionWithName(const std::string& name);
    static std::shared_ptr<CAMediaTimingFunction> functionWithControlPoints(double c1x, double c1y, double c2x,
                                                                           double c2y);
    // A spring settling at 1: damping ratio in (0, 1], initial velocity in changes per duration.
    static std::shared_ptr<CAMediaTimingFunction> springWithDampingVelocity(double dampingRatio, double velocity);

    double value(double t) const;

private:
    double c1x_, c1y_, c2x_, c2y_;
    bool spring_ = false;
    double damping_ = 1, velocity_ = 0;
};
