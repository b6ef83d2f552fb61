#pragma once
// Colour values: red, green, blue and alpha from 0 to 1, or a grey given by its white level.
// A colour remembers which of the two it was made as: a grey reads back as a white level,
// an RGB colour has no grey form (getWhite answers false), as on the platform.

#include "Platform/CoreGraphics/CGGeometry.h"

#include <string>
#include <vector>

enum class CGColorSpaceModel { Monochrome, RGB };

class CGColor {
public:
    constexpr CGColor() = default;   // clear (grey 0, alpha 0)
    static constexpr CGColor rgb(CGFloat r, CGFloat g, CGFloat b, CGFloat a = 1) {
        return CGColor(CGColorSpaceModel::RGB, r, g, b, a);
    }
    static constexpr CGColor gray(CGFloat white, CGFloat a = 1) {
        return CGColor(CGColorSpaceModel::Monochrome, white, white, white, a);
    }
    static constexpr CGColor clearColor() { return gray(0, 0); }
    static constexpr CGColor blackColor() { return gray(0, 1); }
    static constexpr CGColor whiteColor() { return gray(1, 1); }

    CGColorSpaceModel model() const { return model_; }
    CGFloat red() const { return r_; }
    CGFloat green() const { return g_; }
    CGFloat blue() const { return b_; }
    CGFloat alpha() const { return a_; }

    // The white level of a grey colour; false (outputs untouched) for an RGB colour.
    bool getWhite(CGFloat* white, CGFloat* alpha) const;
    // The components of either kind; a grey gives its level as red, green and blue.
    bool getRed(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const;
    // The same colour with another alpha (replacing its own).
    CGColor colorWithAlphaComponent(CGFloat alpha) const;
    // A luminance reading of any colour (0.299 r + 0.587 g + 0.114 b), for callers that need one.
    CGFloat luminance() const;
    // Components in the colour's own space: {white, alpha} or {red, green, blue, alpha}.
    std::vector<CGFloat> components() const;
    std::size_t numberOfComponents() const { return model_ == CGColorSpaceModel::Monochrome ? 2 : 4; }

    bool operator==(const CGColor& o) const {
        return model_ == o.model_ && r_ == o.r_ && g_ == o.g_ && b_ == o.b_ && a_ == o.a_;
    }
    bool operator!=(const CGColor& o) const { return !(*this == o); }
    std::string description() const;

private:
    constexpr CGColor(CGColorSpaceModel m, CGFloat r, CGFloat g, CGFloat b, CGFloat a)
        : model_(m), r_(r), g_(g), b_(b), a_(a) {}
    CGColorSpaceModel model_ = CGColorSpaceModel::Monochrome;
    CGFloat r_ = 0, g_ = 0, b_ = 0, a_ = 0;
};

using CGColorRef = CGColor;

inline CGColor CGColorCreateGenericRGB(CGFloat r, CGFloat g, CGFloat b, CGFloat a) { return CGColor::rgb(r, g, b, a); }
inline CGColor CGColorCreateGenericGray(CGFloat white, CGFloat a) { return CGColor::gray(white, a); }
inline CGColor CGColorCreateCopyWithAlpha(const CGColor& c, CGFloat a) { return c.colorWithAlphaComponent(a); }
inline CGFloat CGColorGetAlpha(const CGColor& c) { return c.alpha(); }
inline bool CGColorEqualToColor(const CGColor& a, const CGColor& b) { return a == b; }
