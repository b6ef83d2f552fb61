/*
 * Runs ICU's US-English word breaker over the clamped slice and collects the word ranges before
 * calling the block, since each enclosing range depends on where the next word starts.
 */
#include "Platform/Foundation/NSStringEnumeration.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace NSString {

void enumerateWordsInRange(const std::u16string& text, NSRange range,
                           const std::function<void(NSRange wordRange, NSRange enclosingRange, bool& stop)>& block) {
    NSUInteger start = std::min<NSUInteger>(range.location, text.size());
    // Capping the length by what remains keeps a huge length from overflowing the sum.
    NSUInteger end = std::min<NSUInteger>(start + std::min<NSUInteger>(range.length, text.size() - start), text.size());
    if (start >= end) return;
    // Aliases the text's buffer without copying it; break offsets therefore count from start.
    icu::UnicodeString s(false, reinterpret_cast<const UChar*>(text.data() + start), static_cast<int32_t>(end - start));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getUS(), status));
    if (U_FAILURE(status) || !it) return;
    it->setText(s);
    std::vector<NSRange> words;
    int32_t a = it->first();
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; a = b, b = it->next()) {
        // Segments of spaces or punctuation have status UBRK_WORD_NONE.
        if (it->getRuleStatus() != UBRK_WORD_NONE) words.push_back({start + static_cast<NSUInteger>(a), static_cast<NSUInteger>(b - a)});
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        // For all of "Hi, you!", words {0, 2} and {4, 3} get enclosing ranges {0, 4} and {4, 4}.
        NSUInteger ea = i == 0 ? start : words[i].location;
        NSUInteger eb = i + 1 < words.size() ? words[i + 1].location : end;
        bool stop = false;
        block(words[i], {ea, eb - ea}, stop);
        if (stop) return;
    }
}

}  // namespace NSString
