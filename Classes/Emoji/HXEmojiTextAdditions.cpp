/*
 * Keeps a list of emoji in step with the U+FFFD characters that stand for them in a text, with
 * positions counted in UTF-16 units. Pairing goes by order alone, so the list must already be in
 * text order when indexes are refreshed from the new text. Before an edit, the number of emoji it
 * would keep can be tested against the largest index a record can hold.
 */
#include "Classes/Emoji/HXEmojiTextAdditions.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIPasteboard.h"

#include <algorithm>

namespace HXEmojiTextAdditionsSupport {

void sortByCharacterIndex(HXEmojiList& list) {
    std::stable_sort(list.begin(), list.end(), [](const std::shared_ptr<HXEmoji>& a, const std::shared_ptr<HXEmoji>& b) {
        return a->characterIndexValue() < b->characterIndexValue();
    });
}

void updateCharacterIndexes(HXEmojiList& list, const std::u16string& text) {
    if (list.empty()) return;
    std::size_t k = 0;
    std::size_t keep = list.size();
    for (NSUInteger i = 0; i < text.size() && k < list.size(); ++i) {
        if (text[i] != kHXEmojiPlaceholderCharacter) continue;
        // With k emoji already paired, keep = k drops this one and the rest, so the 16-bit cast
        // below never sees more than 32767.
        if (i > kMaximumCharacterIndex) {
            // This and every later emoji lie past what an index can hold.
            keep = k;
            break;
        }
        list[k++]->setCharacterIndexValue(static_cast<std::int16_t>(i));
    }
    if (keep < list.size()) list.resize(keep);
    sortByCharacterIndex(list);
}

std::size_t emojiKeptByEdit(const HXEmojiList& list, NSRange range) {
    // A pure insertion replaces no placeholder, so the whole list stays.
    if (range.location == NSNotFound || range.length == 0) return list.size();
    return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const std::shared_ptr<HXEmoji>& e) {
        NSRange one{static_cast<NSUInteger>(std::max<int>(0, e->characterIndexValue())), 1};
        // An edit of location 2 and length 3 covers 2 to 4: an emoji at 4 goes, one at 5 stays.
        return NSIntersectionRange(one, range).length == 0;
    }));
}

bool fitsWithinLimit(std::size_t count, const std::u16string& text, NSRange range, std::u16string_view replacement) {
    if (count == 0) return true;
    // No location means appending at the end. Clamping the length against what remains avoids
    // overflow in location plus length.
    NSUInteger a = range.location == NSNotFound ? text.size() : std::min<NSUInteger>(range.location, text.size());
    NSUInteger e = std::min<NSUInteger>(a + std::min<NSUInteger>(range.length, text.size() - a), text.size());
    // A text no longer than the limit allows holds every index it can have.
    if (text.size() - (e - a) + replacement.size() <= kMaximumCharacterIndex + 1) return true;
    // The position, in the new text, of the count-th placeholder.
    std::size_t seen = 0;
    // The counter runs on across the three pieces of the new text: head, replacement, tail. Each
    // offset turns a local position into one in the new text, without building that text.
    auto scan = [&](std::u16string_view part, NSUInteger offset) -> std::optional<NSUInteger> {
        for (NSUInteger i = 0; i < part.size(); ++i)
            if (part[i] == kHXEmojiPlaceholderCharacter && ++seen == count) return offset + i;
        return std::nullopt;
    };
    const std::u16string_view t(text);
    std::optional<NSUInteger> at = scan(t.substr(0, a), 0);
    if (!at) at = scan(replacement, a);
    if (!at) at = scan(t.substr(e), a + replacement.size());
    // Fewer than count placeholders also passes, as none lies too far. Position 32767 is accepted,
    // 32768 refused.
    return !at || *at <= kMaximumCharacterIndex;
}

HXEmojiList removeEmojiInRange(HXEmojiList& list, NSRange range) {
    HXEmojiList removed;
    auto it = std::remove_if(list.begin(), list.end(), [&](const std::shared_ptr<HXEmoji>& e) {
        NSRange one{static_cast<NSUInteger>(std::max<int>(0, e->characterIndexValue())), 1};
        bool meets = NSIntersectionRange(one, range).length > 0;
        // Copied out here because remove_if moves survivors over the matches, leaving the tail
        // unusable for collecting them.
        if (meets) removed.push_back(e);
        return meets;
    });
    list.erase(it, list.end());
    return removed;
}

std::string stringByRemovingPlaceholders(const std::string& text) {
    return NSString::stringByReplacingOccurrencesOfString(text, kHXEmojiPlaceholder, "");
}

std::optional<std::string> pastedText(const UIPasteboard& board) {
    for (const std::string& type : UIPasteboard::UIPasteboardTypeListString()) {
        auto v = board.valueForPasteboardType(type);
        if (!v) continue;
        // The first value holding a string or bytes ends the search, even if nothing remains once
        // placeholders are stripped.
        if (auto* s = std::get_if<std::string>(&*v)) return stringByRemovingPlaceholders(*s);
        if (auto* b = std::get_if<std::vector<std::uint8_t>>(&*v)) return stringByRemovingPlaceholders(std::string(b->begin(), b->end()));
    }
    return std::nullopt;
}

bool containsPlaceholder(const std::u16string& text, NSRange range) {
    // A location past the end becomes an empty range, which finds nothing.
    NSUInteger a = std::min<NSUInteger>(range.location, text.size());
    NSUInteger e = std::min<NSUInteger>(a + std::min<NSUInteger>(range.length, text.size() - a), text.size());
    return std::find(text.begin() + a, text.begin() + e, kHXEmojiPlaceholderCharacter) != text.begin() + e;
}

}  // namespace HXEmojiTextAdditionsSupport
