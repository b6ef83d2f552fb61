/*
 * Turns position and range objects into UTF-16 indexes, and answers questions about text units by
 * cutting the input's whole text into ranges. The tokenizer's queries read the position's index
 * and then compare it with the ranges from units(). That list is built anew for each query, so
 * edits need no invalidation, but the cost grows with the length of the document.
 */
#include "Platform/UIKit/UITextInput.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSStringEnumeration.h"

#include <algorithm>

// A null pointer and a position of a foreign class both fail the cast and give NSNotFound.
NSUInteger UITextPositionIndex(const std::shared_ptr<UITextPosition>& p) {
    if (auto* i = dynamic_cast<const UITextIndexedPosition*>(p.get())) return i->index;
    return NSNotFound;
}

NSRange UITextRangeNSRange(const std::shared_ptr<UITextRange>& r) {
    if (!r) return {NSNotFound, 0};
    if (auto* i = dynamic_cast<const UITextIndexedRange*>(r.get())) return i->range;
    // A range of another class still works if its ends are indexed positions, in either order:
    // ends 7 and 3 give location 3 and length 4.
    NSUInteger a = UITextPositionIndex(r->start()), b = UITextPositionIndex(r->end());
    if (a == NSNotFound || b == NSNotFound) return {NSNotFound, 0};
    return {std::min(a, b), a > b ? a - b : b - a};
}

namespace {
bool isBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029; }
// Left and up count as backward, so layout directions are read as in left-to-right text; every
// other value is forward.
bool backward(UITextDirection d) { return d == UITextStorageDirectionBackward || d == UITextLayoutDirectionLeft || d == UITextLayoutDirectionUp; }
}  // namespace

std::vector<NSRange> UITextInputStringTokenizer::units(UITextGranularity granularity) const {
    auto all = input_->textRangeFromPositionToPosition(input_->beginningOfDocument(), input_->endOfDocument());
    // An input that returns no text is treated as an empty document.
    std::u16string t = NSString::toUTF16(input_->textInRange(all).value_or(""));
    std::vector<NSRange> out;
    switch (granularity) {
        case UITextGranularityCharacter: {
            std::string utf8 = NSString::fromUTF16(t);
            out = NSString::composedCharacterRanges(utf8);
            break;
        }
        case UITextGranularityWord:
            NSString::enumerateWordsInRange(t, {0, t.size()}, [&](NSRange w, NSRange, bool&) { out.push_back(w); });
            break;
        case UITextGranularityDocument:
            out.push_back({0, t.size()});
            break;
        // The loop runs one step past the last character to close the final line. Breaks belong to
        // no unit and empty lines are dropped: "ab\n\ncd" gives {0, 2} and {4, 2}.
        default: {   // sentences, lines and paragraphs: up to each line break
            NSUInteger s = 0;
            for (NSUInteger i = 0; i <= t.size(); ++i)
                if (i == t.size() || isBreak(t[i])) {
                    if (i > s) out.push_back({s, i - s});
                    s = i + 1;
                }
            break;
        }
    }
    return out;
}

std::shared_ptr<UITextRange> UITextInputStringTokenizer::rangeEnclosingPositionWithGranularityInDirection(
    const std::shared_ptr<UITextPosition>& position, UITextGranularity granularity, UITextDirection direction) {
    NSUInteger i = UITextPositionIndex(position);
    if (i == NSNotFound) return nullptr;
    for (NSRange u : units(granularity)) {
        // The direction decides who owns an edge. For the unit {0, 5}, position 5 is inside when
        // looking backward but not forward, and position 0 the other way round.
        bool inside = backward(direction) ? (i > u.location && i <= NSMaxRange(u)) : (i >= u.location && i < NSMaxRange(u));
        if (inside) return UITextIndexedRange::rangeWithNSRange(u);
    }
    return nullptr;
}

bool UITextInputStringTokenizer::isPositionAtBoundaryInDirection(const std::shared_ptr<UITextPosition>& position,
                                                                 UITextGranularity granularity, UITextDirection direction) {
    NSUInteger i = UITextPositionIndex(position);
    for (NSRange u : units(granularity))
        if (backward(direction) ? i == u.location : i == NSMaxRange(u)) return true;
    return false;
}

std::shared_ptr<UITextPosition> UITextInputStringTokenizer::positionFromPositionToBoundaryInDirection(
    const std::shared_ptr<UITextPosition>& position, UITextGranularity granularity, UITextDirection direction) {
    NSUInteger i = UITextPositionIndex(position);
    if (i == NSNotFound) return nullptr;
    auto us = units(granularity);
    if (backward(direction)) {
        // Walking from the last unit finds the nearest edge before the position. In "ab cd", going
        // back from 3 stops at 2, the end of "ab"; going back from 2 stops at 0.
        for (auto it = us.rbegin(); it != us.rend(); ++it) {
            if (NSMaxRange(*it) < i) return UITextIndexedPosition::positionWithIndex(NSMaxRange(*it));
            if (it->location < i) return UITextIndexedPosition::positionWithIndex(it->location);
        }
        return UITextIndexedPosition::positionWithIndex(0);
    }
    // Gaps between units count as stops. In "ab cd", going forward from 2 gives 3, the start of
    // "cd", and from there 5.
    for (NSRange u : us) {
        if (u.location > i) return UITextIndexedPosition::positionWithIndex(u.location);
        if (NSMaxRange(u) > i) return UITextIndexedPosition::positionWithIndex(NSMaxRange(u));
    }
    return input_->endOfDocument();
}

bool UITextInputStringTokenizer::isPositionWithinTextUnitInDirection(const std::shared_ptr<UITextPosition>& position,
                                                                     UITextGranularity granularity, UITextDirection direction) {
    return rangeEnclosingPositionWithGranularityInDirection(position, granularity, direction) != nullptr;
}
