// Attributed-string operations that need no text layout: the range clamp, on the string's UTF-16 length.
#pragma once

#include "Platform/Foundation/NSRange.h"

namespace NSAttributedStringHXAdditions {

// location := min(location, length - 1); the range's length is cut so the range ends at the string's end;
// {0, 0} for an empty string.
inline NSRange cleanRange(NSUInteger stringLength, NSRange range) {
    if (stringLength == 0) {
        return NSRange{0, 0};
    }
    NSUInteger location = range.location < stringLength - 1 ? range.location : stringLength - 1;
    NSUInteger length = range.length;
    if (length > stringLength - location) {
        length = stringLength - location;
    }
    return NSRange{location, length};
}

}  // namespace NSAttributedStringHXAdditions
