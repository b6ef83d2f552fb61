// A range of UTF-16 code units, the way the platform's strings count characters.
#pragma once

#include <cstdint>
#include <limits>

using NSUInteger = std::uint64_t;
using NSInteger = std::int64_t;

// The "no such index" marker of ranges and searches.
inline constexpr NSUInteger NSNotFound = static_cast<NSUInteger>(std::numeric_limits<NSInteger>::max());

struct NSRange {
    NSUInteger location = 0;
    NSUInteger length = 0;

    friend bool operator==(const NSRange&, const NSRange&) = default;
};

inline constexpr NSRange NSMakeRange(NSUInteger location, NSUInteger length) { return NSRange{location, length}; }
inline constexpr NSUInteger NSMaxRange(NSRange range) { return range.location + range.length; }
inline constexpr bool NSLocationInRange(NSUInteger location, NSRange range) {
    return location >= range.location && location - range.location < range.length;
}
// The overlap of two ranges; {0, 0} when they do not overlap.
inline constexpr NSRange NSIntersectionRange(NSRange a, NSRange b) {
    NSUInteger start = a.location > b.location ? a.location : b.location;
    NSUInteger endA = NSMaxRange(a);
    NSUInteger endB = NSMaxRange(b);
    NSUInteger end = endA < endB ? endA : endB;
    if (end <= start) {
        return NSRange{0, 0};
    }
    return NSRange{start, end - start};
}
inline constexpr NSRange NSUnionRange(NSRange a, NSRange b) {
    NSUInteger start = a.location < b.location ? a.location : b.location;
    NSUInteger endA = NSMaxRange(a);
    NSUInteger endB = NSMaxRange(b);
    NSUInteger end = endA > endB ? endA : endB;
    return NSRange{start, end - start};
}

enum NSComparisonResult : int { NSOrderedAscending = -1, NSOrderedSame = 0, NSOrderedDescending = 1 };
