// Attributed-string operations for text layout.
#pragma once

#include "Platform/CoreGraphics/CGColor.h"
#include "Platform/Foundation/NSRange.h"
#include "Platform/Text/NSAttributedString.h"
#include "Platform/Text/UIFont.h"

#include <memory>
#include <string_view>

namespace NSAttributedStringHXAdditions {

// A mutable attributed string of the text whose whole length carries the font and the foreground colour.
std::shared_ptr<NSMutableAttributedString> stringWithStringFontColor(std::string_view text, const UIFont& font,
                                                                    const CGColor& color);
// The height of the whole string laid out at the width with unlimited height: the sum of each line's
// ascent, descent and leading.
CGFloat boundingHeightForWidth(const NSAttributedString& string, CGFloat width);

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
inline NSRange cleanRange(const NSAttributedString& string, NSRange range) { return cleanRange(string.length(), range); }

}  // namespace NSAttributedStringHXAdditions
