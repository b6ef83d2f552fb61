#pragma once

#include "Platform/CoreGraphics/CGColor.h"

#include <memory>
#include <vector>

// A gradient: colours at positions from 0 to 1, in RGB (a grey contributes its level as red,
// green and blue). Empty when the colour and position lists differ in length.
class CGGradient {
public:
    struct Stop {
        CGFloat location;
        CGFloat r, g, b, a;
    };
    static std::shared_ptr<CGGradient> createWithColors(const std::vector<CGColor>& colors,
                                                        const std::vector<CGFloat>& locations = {});
    const std::vector<Stop>& stops() const { return stops_; }

private:
    std::vector<Stop> stops_;
};

using CGGradientRef = std::shared_ptr<CGGradient>;
