#pragma once
// The layout manager of the emoji text view: it draws every glyph but the placeholders of the
// listed emoji, over which the view lays the emoji's pictures. It shares its view's list.

#include "Classes/Emoji/HXEmojiTextAdditions.h"
#include "Platform/Text/NSLayoutManager.h"

#include <memory>

class HXEmojiLayoutManager : public NSLayoutManager {
public:
    // The same list object as its text view's emoji.
    std::shared_ptr<HXEmojiList> emoji;

    // Draws the glyphs of the range except each listed emoji's placeholder glyph: the glyph of its
    // character (not a glyph index taken as a character index, which clusters before it would shift).
    void drawGlyphsForGlyphRangeAtPoint(NSRange glyphRange, CGPoint origin, CGContext& context) override;
};
