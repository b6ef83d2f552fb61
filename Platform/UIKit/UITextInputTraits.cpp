/*
 * Edits work on UTF-16 ranges of a UTF-8 or other encoded string through NSString: clampedRange()
 * first makes a range fit the text, and deletion and replacement build on its result.
 */
#include "Platform/UIKit/UITextInputTraits.h"

#include <algorithm>

namespace UITextEditing {

NSRange clampedRange(const std::string& text, NSRange range) {
    NSUInteger length = NSString::length(text);
    NSUInteger start = std::min<NSUInteger>(range.location, length);
    // The length is cut to what remains before it is added, so a huge one cannot overflow: for 5
    // units, {3, NSNotFound} ends at 5.
    NSUInteger end = std::min<NSUInteger>(start + std::min<NSUInteger>(range.length, length - start), length);
    if (start == end) {
        if (start > 0 && start < length) {
            NSRange c = NSString::rangeOfComposedCharacterSequenceAtIndex(text, start);
            if (c.location < start) start = c.location + c.length;   // never inside a character
        }
        return {start, 0};
    }
    return NSString::rangeOfComposedCharacterSequencesForRange(text, {start, end - start});
}

NSRange rangeForDeleteBackward(const std::string& text, NSRange selection) {
    NSRange s = clampedRange(text, selection);
    if (s.length > 0) return s;
    if (s.location == 0) return {0, 0};
    // With a caret at 2 behind a surrogate pair, index 1 yields {0, 2}, so both halves go.
    return NSString::rangeOfComposedCharacterSequenceAtIndex(text, s.location - 1);
}

std::string replace(const std::string& text, NSRange range, const std::string& replacement, NSRange* caret) {
    NSRange r = clampedRange(text, range);
    std::string out = NSString::stringByReplacingCharactersInRange(text, r, replacement);
    if (caret) *caret = {r.location + NSString::length(replacement), 0};
    return out;
}

}  // namespace UITextEditing
