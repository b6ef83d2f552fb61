#pragma once
// A layer filled with a gradient: colours at locations (evenly spread when none) from startPoint to
// endPoint, given in the unit square of the bounds; axial, or radial from the start point.

#include "Platform/UIKit/CALayer.h"

#include <vector>

inline constexpr const char* kCAGradientLayerAxial = "axial";
inline constexpr const char* kCAGradientLayerRadial = "radial";

class CAGradientLayer : public CALayer {
public:
    static std::shared_ptr<CAGradientLayer> layer() { return std::make_shared<CAGradientLayer>(); }

    const std::vector<UIColorPtr>& colors() const { return colors_; }
    void setColors(std::vector<UIColorPtr> c);
    const std::vector<double>& locations() const { return locations_; }
    void setLocations(std::vector<double> l);
    CGPoint startPoint() const { return start_; }
    void setStartPoint(CGPoint p);
    CGPoint endPoint() const { return end_; }
    void setEndPoint(CGPoint p);
    std::string type() const { return type_; }
    void setType(const std::string& t);

    bool drawInCairo(cairo_t* cr) override;

protected:
    std::shared_ptr<CALayer> makeCopy() const override;

private:
    std::vector<UIColorPtr> colors_;
    std::vector<double> locations_;
    CGPoint start_{0.5, 0};
    CGPoint end_{0.5, 1};
    std::string type_ = kCAGradientLayerAxial;
};
