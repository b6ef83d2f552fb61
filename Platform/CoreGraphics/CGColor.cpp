/*
 * Reads a colour back in the form a caller asks for, the stored model deciding between a grey's
 * two components and an RGB colour's four.
 */
#include "Platform/CoreGraphics/CGColor.h"

#include <cstdio>

bool CGColor::getWhite(CGFloat* white, CGFloat* alpha) const {
    if (model_ != CGColorSpaceModel::Monochrome) return false;
    if (white) *white = r_;
    if (alpha) *alpha = a_;
    return true;
}

bool CGColor::getRed(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const {
    // A grey holds its level in all three channels, so both models read alike here; a null output
    // is skipped.
    if (red) *red = r_;
    if (green) *green = g_;
    if (blue) *blue = b_;
    if (alpha) *alpha = a_;
    return true;
}

CGColor CGColor::colorWithAlphaComponent(CGFloat alpha) const {
    CGColor c = *this;
    c.a_ = alpha;
    return c;
}

CGFloat CGColor::luminance() const { return 0.299 * r_ + 0.587 * g_ + 0.114 * b_; }

std::vector<CGFloat> CGColor::components() const {
    // For a grey the red channel serves as the white level.
    if (model_ == CGColorSpaceModel::Monochrome) return {r_, a_};
    return {r_, g_, b_, a_};
}

std::string CGColor::description() const {
    char buf[96];
    if (model_ == CGColorSpaceModel::Monochrome)
        std::snprintf(buf, sizeof buf, "gray(%g, %g)", r_, a_);
    else
        std::snprintf(buf, sizeof buf, "rgb(%g, %g, %g, %g)", r_, g_, b_, a_);
    return buf;
}
