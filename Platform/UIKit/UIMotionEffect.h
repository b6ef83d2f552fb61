#pragma once
// Motion effects: a view's key path that would follow the device's tilt. There is no tilt sensor
// here, so an effect only records what it would do; views keep their effects for those who ask.

#include <string>

enum UIInterpolatingMotionEffectType : int {
    UIInterpolatingMotionEffectTypeTiltAlongHorizontalAxis,
    UIInterpolatingMotionEffectTypeTiltAlongVerticalAxis,
};

class UIMotionEffect {
public:
    virtual ~UIMotionEffect() = default;
};

class UIInterpolatingMotionEffect : public UIMotionEffect {
public:
    UIInterpolatingMotionEffect(std::string keyPath, UIInterpolatingMotionEffectType type)
        : keyPath(std::move(keyPath)), type(type) {}
    std::string keyPath;
    UIInterpolatingMotionEffectType type;
    double minimumRelativeValue = 0;
    double maximumRelativeValue = 0;
};
