#pragma once
// A layer that fills and strokes a path (in its bounds space): fill colour (black by default, none
// for no fill), stroke colour (none by default), line width, the part of the outline stroked
// (strokeStart to strokeEnd, animatable) and dashes. As a mask it lets through what it fills.

#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIBezierPath.h"

#include <vector>

inline constexpr const char* kCAFillRuleNonZero = "non-zero";
inline constexpr const char* kCAFillRuleEvenOdd = "even-odd";
inline constexpr const char* kCALineCapButt = "butt";
inline constexpr const char* kCALineCapRound = "round";
inline constexpr const char* kCALineCapSquare = "square";
inline constexpr const char* kCALineJoinMiter = "miter";
inline constexpr const char* kCALineJoinRound = "round";
inline constexpr const char* kCALineJoinBevel = "bevel";

class CAShapeLayer : public CALayer {
public:
    CAShapeLayer();
    static std::shared_ptr<CAShapeLayer> layer() { return std::make_shared<CAShapeLayer>(); }

    std::shared_ptr<UIBezierPath> path() const { return path_; }
    void setPath(std::shared_ptr<UIBezierPath> p);
    UIColorPtr fillColor() const { return fillColor_; }
    void setFillColor(UIColorPtr c);
    UIColorPtr strokeColor() const { return strokeColor_; }
    void setStrokeColor(UIColorPtr c);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w);
    std::string fillRule() const { return fillRule_; }
    void setFillRule(const std::string& r);
    std::string lineCap() const { return lineCap_; }
    void setLineCap(const std::string& c);
    std::string lineJoin() const { return lineJoin_; }
    void setLineJoin(const std::string& j);
    double strokeStart() const { return strokeStart_; }
    void setStrokeStart(double s);
    double strokeEnd() const { return strokeEnd_; }
    void setStrokeEnd(double e);
    const std::vector<double>& lineDashPattern() const { return dashes_; }
    void setLineDashPattern(std::vector<double> d);

    bool drawInCairo(cairo_t* cr) override;
    std::optional<CAValue> valueForKeyPath(const std::string& keyPath) const override;
    bool setValueForKeyPath(const std::string& keyPath, const CAValue& value) override;

protected:
    std::shared_ptr<CALayer> makeCopy() const override;

private:
    std::shared_ptr<UIBezierPath> path_;
    UIColorPtr fillColor_;
    UIColorPtr strokeColor_;
    double lineWidth_ = 1;
    std::string fillRule_ = kCAFillRuleNonZero;
    std::string lineCap_ = kCALineCapButt;
    std::string lineJoin_ = kCALineJoinMiter;
    double strokeStart_ = 0, strokeEnd_ = 1;
    std::vector<double> dashes_;
};
