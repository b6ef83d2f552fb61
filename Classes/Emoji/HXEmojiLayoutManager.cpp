#include "Classes/Emoji/HXEmojiLayoutManager.h"

#include <set>

void HXEmojiLayoutManager::drawGlyphsForGlyphRangeAtPoint(NSRange glyphRange, CGPoint origin, CGContext& context) {
    std::set<NSUInteger> hidden;
    if (emoji)
        for (const auto& e : *emoji)
            if (e->characterIndexValue() >= 0) hidden.insert(glyphIndexForCharacterAtIndex(static_cast<NSUInteger>(e->characterIndexValue())));
    if (hidden.empty()) {
        NSLayoutManager::drawGlyphsForGlyphRangeAtPoint(glyphRange, origin, context);
        return;
    }
    // The glyphs between two hidden ones are drawn as one range: the same glyphs as one by one.
    NSUInteger start = glyphRange.location, end = glyphRange.location + glyphRange.length;
    NSUInteger runStart = start;
    for (NSUInteger g = start; g < end; ++g) {
        if (!hidden.count(g)) continue;
        if (g > runStart) NSLayoutManager::drawGlyphsForGlyphRangeAtPoint({runStart, g - runStart}, origin, context);
        runStart = g + 1;
    }
    if (end > runStart) NSLayoutManager::drawGlyphsForGlyphRangeAtPoint({runStart, end - runStart}, origin, context);
}
