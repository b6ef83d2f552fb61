#pragma once
// Laying out attributed text in a width and height: the lines, where they sit, which characters
// (UTF-16 ranges) each holds, the runs of each line with their attributes and boxes, hit testing
// and caret positions, and drawing into a context.
//
// Coordinates: the layout's top-left corner is (0, 0), y grows downwards; a line's origin is the
// left end of its baseline. Lines wrap at word boundaries (a word longer than the width breaks
// between characters; NSLineBreakByCharWrapping breaks anywhere). Paragraphs end at "\n", "\r",
// "\r\n" and U+2029; a paragraph's last line includes its terminator in its range, and a final
// terminator starts no line of its own.
// A height limit keeps the lines that fit whole, and always at least the first line.
// When lines are left out (by the height or the line limit) and the line break mode is one of the
// truncating ones, the last visible line holds the rest of the text cut with an ellipsis (its
// paragraph breaks read as spaces). With a one-line limit and NSLineBreakByClipping the line is not
// wrapped at all: it runs on past the width, for the view to clip.

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/Text/NSAttributedString.h"

#include <memory>
#include <optional>
#include <vector>

struct TextLayoutOptions {
    NSInteger maximumNumberOfLines = 0;              // 0: no limit
    std::optional<NSLineBreakMode> lineBreakMode;    // replaces the paragraphs' own mode
    bool operator==(const TextLayoutOptions&) const = default;
};

struct TextRun {
    NSRange range;             // UTF-16
    NSAttributes attributes;
    CGFloat x = 0;             // from the line origin
    CGFloat width = 0;
    CGFloat ascent = 0;        // typographic, for the run's font or box
    CGFloat descent = 0;       // positive, below the baseline
    const CTRunDelegate* runDelegate() const { return attributeValue<CTRunDelegate>(attributes, kCTRunDelegateAttributeName); }
    // The run's box from its line's origin (y grows downwards: the top is -ascent).
    CGRect typographicBounds() const { return CGRectMake(x, -ascent, width, ascent + descent); }
};

struct TextLine {
    NSRange range;             // UTF-16, with the paragraph terminator on a paragraph's last line
    CGPoint origin;            // baseline start, in layout coordinates
    CGFloat ascent = 0;        // above the baseline, after the paragraph's line-height rules
    CGFloat descent = 0;       // below the baseline (positive)
    CGFloat leading = 0;
    CGFloat width = 0;         // typographic width of the glyphs
    CGFloat top = 0;           // top of the line's box
    CGFloat height = 0;        // height of the line's box (ascent + descent)
    bool truncated = false;    // ends in an ellipsis standing for the rest of the text
    std::vector<TextRun> runs;
    CGRect typographicBounds() const { return CGRectMake(origin.x, origin.y - ascent, width, ascent + descent); }
};

class TextLayout {
public:
    // Width or height <= 0 or >= 1e7 means unlimited.
    static std::shared_ptr<const TextLayout> create(const NSAttributedString& text, CGSize constraint,
                                                    const TextLayoutOptions& options = {});
    // The same, from an earlier layout of a text that differs from this one in one stretch (an
    // edit): the lines the change cannot reach are kept, moved where the text moved, rather than
    // laid out again, which makes typing into a long text cost about a line. The result is what
    // create() gives. Without an earlier layout, or when it does not help (another constraint, a
    // height or line limit, right-to-left text), the text is laid out whole.
    static std::shared_ptr<const TextLayout> createEditing(const std::shared_ptr<const TextLayout>& previous,
                                                           const NSAttributedString& text, CGSize constraint,
                                                           const TextLayoutOptions& options = {});
    // The same, from a cache keyed by text, attributes, constraint and options; a miss is laid out
    // from `previous` when one is given (see createEditing).
    static std::shared_ptr<const TextLayout> cached(const NSAttributedString& text, CGSize constraint,
                                                    const TextLayoutOptions& options = {},
                                                    const std::shared_ptr<const TextLayout>& previous = nullptr);
    static void clearCache();

    // The whole text as one line, never wrapped (paragraph breaks read as spaces).
    static std::shared_ptr<const TextLayout> createLine(const NSAttributedString& text);
    // The whole text as one line cut at its end to fit `width`, the `token` (an ellipsis, with the
    // attributes the caller gives it) standing for what was cut; the cut falls between character
    // clusters. A line that fits comes back whole and not truncated; none when even the token
    // alone is wider than `width`.
    static std::shared_ptr<const TextLayout> createTruncatedLine(const NSAttributedString& text, CGFloat width,
                                                                 const NSAttributedString& token);
    // createLine from the cache (a token, or a line drawn again, is laid out once).
    static std::shared_ptr<const TextLayout> cachedLine(const NSAttributedString& text);
    // createTruncatedLine of the layout's text, taking the layout itself for the whole line when it
    // holds its whole text on one line, so the text is not laid out a second time; otherwise the
    // same as createTruncatedLine.
    static std::shared_ptr<const TextLayout> truncatedLineOf(const std::shared_ptr<const TextLayout>& layout, CGFloat width,
                                                             const NSAttributedString& token);
    // Whether the layout holds the whole of its text on its one line (one paragraph, nothing cut
    // or left out), as createLine lays it out.
    bool holdsWholeTextOnOneLine() const;
    // Where such a line is cut to fit `width` with a token `tokenWidth` wide after it, as
    // createTruncatedLine cuts it: the UTF-16 characters kept and the x (from the line's origin)
    // where the token starts. Drawing the line clipped there and the token at that x shows what
    // the truncated line shows, without laying the text out again. None when the layout is not
    // such a line, when the line fits, or when the token alone is wider than `width`.
    struct Cut {
        NSUInteger keep = 0;
        CGFloat tokenX = 0;
    };
    std::optional<Cut> cutToFit(CGFloat width, CGFloat tokenWidth) const;
    static std::size_t cacheSize();

    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    const NSAttributedString& attributedString() const;
    CGSize constraint() const;
    // The visible lines. The reference lives as long as the layout: keep the layout in a variable
    // before walking them (a range-for over create(...)->lines() would outlive it).
    const std::vector<TextLine>& lines() const;
    std::size_t totalLineCount() const;           // lines before the height and line limits
    bool isTruncated() const;                     // an ellipsis was put in
    bool hasHiddenText() const;                   // some text is not shown
    NSRange visibleRange() const;
    // Width of the widest visible line (with its indent) and bottom of the last one.
    CGSize size() const;
    CGRect usedRect() const;

    // Where this layout draws otherwise than `other` (another layout of the text, as it was
    // before an edit): the band of the lines that differ, taking in what their glyphs may draw
    // above and below them, as wide as the layout. CGRectNull when they draw alike.
    CGRect rectOfLinesChangedFrom(const TextLayout& other) const;
    // The lines whose glyphs may draw into the band [top, bottom) of the layout, as a range of
    // line indexes (empty when none).
    std::pair<std::size_t, std::size_t> linesDrawingInBand(CGFloat top, CGFloat bottom) const;

    // The visible line at a height (the nearest one above or below the lines); -1 without lines.
    NSInteger lineIndexForPoint(CGPoint p) const;
    NSInteger lineIndexForCharacterIndex(NSUInteger index) const;   // -1 when not shown
    // The caret position (UTF-16 index between characters) nearest the point.
    NSUInteger stringIndexForPosition(CGPoint p) const;
    // The character under the point, or NSNotFound when the point is beside or between the lines.
    NSUInteger characterIndexAtPoint(CGPoint p) const;
    // Horizontal offset of a caret at `index` from the line's origin.
    CGFloat offsetForStringIndex(std::size_t line, NSUInteger index) const;
    CGRect caretRectForIndex(NSUInteger index) const;
    // One rect per visible line the range touches (the line's height, the characters' width).
    std::vector<CGRect> rectsForCharacterRange(NSRange range) const;
    CGRect rectForCharacterRange(NSRange range) const;   // their union; CGRectNull when none

    // Draws every visible line with the layout's top-left corner at `origin`. Glyphs stand upright
    // whichever way the user space's y axis points; where it points up (a bitmap context, or a view
    // context flipped with scale(1, -1)), the lines run from the origin towards smaller y.
    // Text without a colour is black, or the context's fill colour where the text asks for it.
    void drawInContext(CGContext& ctx, CGPoint origin = CGPointZero) const;
    // Draws one line with its baseline starting at `baselineOrigin` (user space), upright.
    void drawLineInContext(CGContext& ctx, std::size_t line, CGPoint baselineOrigin) const;

    struct Impl;

private:
    TextLayout();
    std::unique_ptr<Impl> impl_;
};
