#include "Classes/Emoji/HXEmojiTextAdditions.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSString.h"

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

HXEmojiList removeEmojiInRange(HXEmojiList& list, NSRange range) {
    HXEmojiList removed;
    auto it = std::remove_if(list.begin(), list.end(), [&](const std::shared_ptr<HXEmoji>& e) {
        NSRange one{static_cast<NSUInteger>(std::max<int>(0, e->characterIndexValue())), 1};
        bool meets = NSIntersectionRange(one, range).length > 0;
        if (meets) removed.push_back(e);
        return meets;
    });
    list.erase(it, list.end());
    return removed;
}

std::string stringByRemovingPlaceholders(const std::string& text) {
    return NSString::stringByReplacingOccurrencesOfString(text, kHXEmojiPlaceholder, "");
}

bool containsPlaceholder(const std::u16string& text, NSRange range) {
    NSUInteger a = std::min<NSUInteger>(range.location, text.size());
    NSUInteger e = std::min<NSUInteger>(a + std::min<NSUInteger>(range.length, text.size() - a), text.size());
    return std::find(text.begin() + a, text.begin() + e, kHXEmojiPlaceholderCharacter) != text.begin() + e;
}

}  // namespace HXEmojiTextAdditionsSupport
