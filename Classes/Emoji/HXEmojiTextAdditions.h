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
#include <optional>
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
class UIPasteboard;

namespace HXEmojiTextAdditionsSupport {

// The largest character index an emoji can carry (its store field is 16 bits).
inline constexpr NSUInteger kMaximumCharacterIndex = std::numeric_limits<std::int16_t>::max();

// The k-th placeholder of the text gives its position to the k-th emoji; placeholders beyond the
// list give nothing. Then the list is sorted. The editors refuse every edit that would carry a
// listed emoji's placeholder past the largest index (see fitsWithinLimit), so each placeholder
// always finds its emoji here; should one lie beyond it all the same, that emoji and the later
// ones leave the list rather than wrap.
void updateCharacterIndexes(HXEmojiList& list, const std::u16string& text);
// How many of the listed emoji stay after an edit of the range: those whose placeholder it
// replaces go.
std::size_t emojiKeptByEdit(const HXEmojiList& list, NSRange range);
// Whether `count` emoji can all be carried once the range of the text is replaced by
// `replacement`: the first `count` placeholders of the new text, which pair with them, all lie
// within the largest index. An edit that fails this is refused whole, so that a placeholder and
// its emoji are always kept or gone together.
bool fitsWithinLimit(std::size_t count, const std::u16string& text, NSRange range, std::u16string_view replacement);
// Sorts by characterIndex, keeping the order of equal ones.
void sortByCharacterIndex(HXEmojiList& list);
// Removes and returns the emoji whose one-character range at characterIndex meets the range.
HXEmojiList removeEmojiInRange(HXEmojiList& list, NSRange range);
// The text without any U+FFFD (pasted text: every placeholder of the text belongs to an emoji).
std::string stringByRemovingPlaceholders(const std::string& text);
// The text to paste: the first value of the board's string types, placeholders removed; none when there is no text.
std::optional<std::string> pastedText(const UIPasteboard& board);
bool containsPlaceholder(const std::u16string& text, NSRange range);

}  // namespace HXEmojiTextAdditionsSupport
