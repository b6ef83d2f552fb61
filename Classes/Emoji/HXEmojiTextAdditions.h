#pragma once
// What the composer asks of an emoji-capable text view: add a picked pack emoji at the selection,
// forget all emoji, keep the list right while text is deleted, switch between the emoji keyboard
// and the system keyboard, and hand out the text and its emoji for sending. In the text an emoji
// stands as one placeholder character U+FFFD; its HXEmoji carries the placeholder's position.

#include "Classes/Model/HXEmoji.h"
#include "Platform/Foundation/NSRange.h"
#include "Platform/Text/UIFont.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class UIView;

inline constexpr const char* kHXEmojiPlaceholder = "\xEF\xBF\xBD";   // U+FFFD
inline constexpr char16_t kHXEmojiPlaceholderCharacter = 0xFFFD;

using HXEmojiList = std::vector<std::shared_ptr<HXEmoji>>;

class HXEmojiTextAdditions {
public:
    virtual ~HXEmojiTextAdditions() = default;
    virtual void addEmoji(const std::shared_ptr<HXEmoji>& emoji) = 0;
    virtual void clearAllEmoji() = 0;
    virtual void maybeDeleteEmojiInRange(NSRange range) = 0;
    virtual void setTextInputView(const std::shared_ptr<UIView>& view) = 0;
    // Sorted by characterIndex.
    virtual const HXEmojiList& emoji() const = 0;
    virtual std::string text() const = 0;
    virtual void setText(const std::string& text) = 0;
    virtual UIFont font() const = 0;
    virtual void setFont(const UIFont& font) = 0;
};

// What both editors share of the list's bookkeeping.
namespace HXEmojiTextAdditionsSupport {

// The largest character index an emoji can carry (its store field is 16 bits).
inline constexpr NSUInteger kMaximumCharacterIndex = std::numeric_limits<std::int16_t>::max();

// The k-th placeholder of the text gives its position to the k-th emoji; placeholders beyond the
// list give nothing. An emoji whose placeholder lies beyond the largest index cannot be carried:
// it leaves the list (its placeholder stays as a blank box). Then the list is sorted.
void updateCharacterIndexes(HXEmojiList& list, const std::u16string& text);
// Sorts by characterIndex, keeping the order of equal ones.
void sortByCharacterIndex(HXEmojiList& list);
// Removes and returns the emoji whose one-character range at characterIndex meets the range.
HXEmojiList removeEmojiInRange(HXEmojiList& list, NSRange range);
// The text without any U+FFFD (pasted text: every placeholder of the text belongs to an emoji).
std::string stringByRemovingPlaceholders(const std::string& text);
bool containsPlaceholder(const std::u16string& text, NSRange range);

}  // namespace HXEmojiTextAdditionsSupport
