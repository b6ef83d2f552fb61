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
    // Each line is drawn once, clipped to the glyphs it shows: the same as drawing the glyphs between
    // two hidden ones range by range.
    NSUInteger start = glyphRange.location, end = glyphRange.location + glyphRange.length;
    std::vector<NSUInteger> leftOut;
    for (NSUInteger g : hidden)
        if (g >= start && g < end) leftOut.push_back(g);
    drawGlyphsForGlyphRangeAtPointLeavingOut(glyphRange, origin, context, leftOut);
}
