// Reals from outside (JSON, texts, settings) turned into whole numbers or floats. Converting a
// real outside the target's range directly is undefined behaviour; these hold it at the limits.
#pragma once

#include <cmath>
#include <limits>

// Cut towards zero and held at T's limits (infinities included); NaN gives 0.
template <typename T>
T clampedInteger(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return static_cast<T>(value);
}

// Beyond the float's range, the infinity of its sign.
inline float clampedFloat(double value) {
    if (value > static_cast<double>(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    if (value < -static_cast<double>(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}
