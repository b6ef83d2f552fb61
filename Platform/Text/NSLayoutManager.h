#pragma once
// Lays out a text storage in its text containers and draws it. Glyphs are the text's clusters as
// Pango finds them (a letter with its marks, a surrogate pair, an emoji sequence): one glyph per
// cluster, so glyph and character indexes differ wherever a cluster holds more than one UTF-16
// unit. A subclass can override the drawing of glyph ranges to leave chosen glyphs out.
//
// Coordinates are the text container's: (0, 0) its top-left corner, y downwards. Every line
// fragment spans the container's width; its glyphs start after the container's line padding.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/Foundation/NSRange.h"
#include "Platform/Text/TextLayout.h"

#include <functional>
#include <memory>
#include <vector>

class NSTextStorage;
class NSTextContainer;

// Optional calls of a layout manager; none of them is needed to lay out.
class NSLayoutManagerDelegate {
public:
    virtual ~NSLayoutManagerDelegate() = default;
    virtual void layoutManagerDidCompleteLayoutForTextContainer(class NSLayoutManager*, NSTextContainer*, bool atEnd) {}
};

class NSLayoutManager : public std::enable_shared_from_this<NSLayoutManager> {
public:
    NSLayoutManager() = default;
    virtual ~NSLayoutManager();
    NSLayoutManager(const NSLayoutManager&) = delete;
    NSLayoutManager& operator=(const NSLayoutManager&) = delete;

    std::weak_ptr<NSLayoutManagerDelegate> delegate;
    NSTextStorage* textStorage() const { return storage_; }
    void addTextContainer(const std::shared_ptr<NSTextContainer>& container);
    const std::vector<std::shared_ptr<NSTextContainer>>& textContainers() const { return containers_; }

    // The storage's edits reach here (the storage calls it).
    virtual void processEditingForTextStorage(NSTextStorage* storage, NSRange editedRange, NSInteger delta);
    // A container's size changed.
    void textContainerChangedGeometry(NSTextContainer* container);
    void ensureLayoutForTextContainer(NSTextContainer* container);
    // The laid-out lines (in coordinates without the padding; see layoutOrigin()).
    std::shared_ptr<const TextLayout> textLayout();
    // Where the layout's (0, 0) lies in the container: (line padding, 0).
    CGPoint layoutOrigin() const;

    // Glyphs and characters.
    NSUInteger numberOfGlyphs();
    NSUInteger glyphIndexForCharacterAtIndex(NSUInteger charIndex);   // the glyph count for the text's end
    NSUInteger characterIndexForGlyphAtIndex(NSUInteger glyphIndex);  // the text length past the last glyph
    NSRange glyphRangeForCharacterRange(NSRange charRange, NSRange* actualCharRange = nullptr);
    NSRange characterRangeForGlyphRange(NSRange glyphRange, NSRange* actualGlyphRange = nullptr);

    // Geometry.
    CGRect boundingRectForGlyphRangeInTextContainer(NSRange glyphRange, NSTextContainer* container);
    CGRect lineFragmentRectForGlyphAtIndex(NSUInteger glyphIndex, NSRange* effectiveGlyphRange = nullptr);
    CGRect lineFragmentUsedRectForGlyphAtIndex(NSUInteger glyphIndex, NSRange* effectiveGlyphRange = nullptr);
    // The extra fragment after a final line break (the caret's place there), or the zero rect.
    CGRect extraLineFragmentRect();
    CGRect usedRectForTextContainer(NSTextContainer* container);
    NSUInteger glyphIndexForPointInTextContainer(CGPoint p, NSTextContainer* container, CGFloat* fraction = nullptr);
    // The caret position nearest the point (between characters).
    NSUInteger characterIndexForInsertionAtPoint(CGPoint p);
    // The glyphs of the lines that may draw into the rectangle (container coordinates).
    NSRange glyphRangeForBoundingRectInTextContainer(CGRect rect, NSTextContainer* container);
    void enumerateLineFragmentsForGlyphRange(
        NSRange glyphRange,
        const std::function<void(CGRect rect, CGRect usedRect, NSTextContainer* container, NSRange glyphRange, bool& stop)>& block);
    // A caret at a character index, 2 wide (the extra fragment's after a final line break).
    CGRect caretRectForCharacterIndex(NSUInteger index);

    // Drawing into a context, `origin` being where the container's (0, 0) goes. The background
    // step paints the runs' background colours; the glyph step the glyphs, underlines included.
    virtual void drawBackgroundForGlyphRangeAtPoint(NSRange glyphRange, CGPoint origin, CGContext& context);
    virtual void drawGlyphsForGlyphRangeAtPoint(NSRange glyphRange, CGPoint origin, CGContext& context);

protected:
    // Draws the glyphs of the range but those listed: each line once, clipped to the boxes of the
    // glyphs it shows (what drawing every shown stretch of glyphs on its own would draw).
    void drawGlyphsForGlyphRangeAtPointLeavingOut(NSRange glyphRange, CGPoint origin, CGContext& context,
                                                  const std::vector<NSUInteger>& leftOutGlyphs);

private:
    friend class NSTextStorage;
    void invalidate();
    void buildClusters();
    bool rebuildClustersAroundChange(const std::u16string& text);
    std::shared_ptr<const TextLayout> layoutNow();
    NSTextStorage* storage_ = nullptr;
    std::vector<std::shared_ptr<NSTextContainer>> containers_;
    std::shared_ptr<const TextLayout> layout_;
    std::shared_ptr<const TextLayout> previous_;   // the layout before the last edit
    std::uint64_t layoutGeneration_ = ~0ull;
    CGFloat layoutWidth_ = -1;
    bool clustersValid_ = false;
    std::vector<NSUInteger> glyphToChar_;   // first character of each glyph
    std::vector<NSUInteger> charToGlyph_;   // glyph of each character
    std::u16string clusterText_;            // the text they were found in
};
