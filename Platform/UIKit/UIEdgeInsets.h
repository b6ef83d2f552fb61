#pragma once
// Insets of a rectangle's four edges, in points.

#include "Platform/CoreGraphics/CGGeometry.h"

struct UIEdgeInsets {
    CGFloat top = 0;
    CGFloat left = 0;
    CGFloat bottom = 0;
    CGFloat right = 0;
    constexpr bool operator==(const UIEdgeInsets& o) const {
        return top == o.top && left == o.left && bottom == o.bottom && right == o.right;
    }
    constexpr bool operator!=(const UIEdgeInsets& o) const { return !(*this == o); }
};

inline constexpr UIEdgeInsets UIEdgeInsetsZero{0, 0, 0, 0};

constexpr UIEdgeInsets UIEdgeInsetsMake(CGFloat top, CGFloat left, CGFloat bottom, CGFloat right) {
    return {top, left, bottom, right};
}

inline bool UIEdgeInsetsEqualToEdgeInsets(UIEdgeInsets a, UIEdgeInsets b) { return a == b; }

// The rectangle shrunk by the insets (negative insets grow it). The size may become negative.
constexpr CGRect UIEdgeInsetsInsetRect(CGRect r, UIEdgeInsets i) {
    return {{r.origin.x + i.left, r.origin.y + i.top},
            {r.size.width - i.left - i.right, r.size.height - i.top - i.bottom}};
}

struct UIOffset {
    CGFloat horizontal = 0;
    CGFloat vertical = 0;
};
constexpr UIOffset UIOffsetMake(CGFloat h, CGFloat v) { return {h, v}; }
