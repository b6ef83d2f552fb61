/*
 * Measures and draws text by making an attributed string, getting a layout for it from
 * TextLayout::cached, and then reading the layout's size or drawing it. The attribute-based calls
 * turn their option bits into a constraint and layout options through constraintFor and
 * optionsFor, while the font-based ones put mode and alignment into a paragraph style through
 * fontAttributes and round their results up. No state is kept here, so measuring and drawing agree
 * when they pass the same text, size and options.
 */
#include "Platform/Text/NSStringDrawing.h"

#include <cmath>

namespace NSStringDrawing {

namespace {

// The truncating mode set here overrides the line break mode of every paragraph in the text.
TextLayoutOptions optionsFor(unsigned options) {
    TextLayoutOptions o;
    if (!(options & NSStringDrawingUsesLineFragmentOrigin)) o.maximumNumberOfLines = 1;
    if (options & NSStringDrawingTruncatesLastVisibleLine) o.lineBreakMode = NSLineBreakByTruncatingTail;
    return o;
}

// TextLayout takes a width or height of 0 as unlimited, so a zero side in a size passed through
// unchanged is unbounded too.
CGSize constraintFor(CGSize size, unsigned options) {
    if (!(options & NSStringDrawingUsesLineFragmentOrigin)) return {0, 0};   // one unbounded line
    return size;
}

CGSize ceilSize(CGSize s) { return {std::ceil(s.width), std::ceil(s.height)}; }

// With fromContext the glyphs take the context's fill colour at drawing time; without it, text
// with no colour attribute draws black.
NSAttributes fontAttributes(const UIFont& font, NSLineBreakMode mode, NSTextAlignment alignment, bool fromContext) {
    NSParagraphStyle style;
    style.lineBreakMode = mode;
    style.alignment = alignment;
    NSAttributes a{{NSFontAttributeName, font}, {NSParagraphStyleAttributeName, style}};
    if (fromContext) a.emplace(kCTForegroundColorFromContextAttributeName, true);
    return a;
}

}  // namespace

NSAttributedString attributedString(const std::string& text, const NSAttributes& attributes) {
    return NSAttributedString(text, attributes);
}

// The width runs from the layout's left edge, so alignment counts: a 50-point line aligned right
// in a width of 200 starts at 150 and gives 200.
CGRect boundingRectWithSize(const NSAttributedString& text, CGSize size, unsigned options) {
    auto layout = TextLayout::cached(text, constraintFor(size, options), optionsFor(options));
    return layout->usedRect();
}

CGRect boundingRectWithSize(const std::string& text, CGSize size, unsigned options, const NSAttributes& attributes) {
    return boundingRectWithSize(NSAttributedString(text, attributes), size, options);
}

CGSize sizeWithAttributes(const std::string& text, const NSAttributes& attributes) {
    return boundingRectWithSize(text, CGSizeZero, 0, attributes).size;
}

CGSize sizeWithFont(const std::string& text, const UIFont& font) {
    return ceilSize(sizeWithAttributes(text, {{NSFontAttributeName, font}}));
}

// Height limits the lines: with 20-point lines and a height of 50, two fit and the result is 40
// high. The first line is kept even when the height is too small for it.
CGSize sizeWithFontConstrainedToSize(const std::string& text, const UIFont& font, CGSize size, NSLineBreakMode mode) {
    NSAttributedString s(text, fontAttributes(font, mode, NSTextAlignmentLeft, false));
    auto layout = TextLayout::cached(s, size);
    return ceilSize(layout->size());
}

CGSize sizeWithFontForWidth(const std::string& text, const UIFont& font, CGFloat width, NSLineBreakMode mode) {
    NSAttributedString s(text, fontAttributes(font, mode, NSTextAlignmentLeft, false));
    TextLayoutOptions o;
    o.maximumNumberOfLines = 1;
    auto layout = TextLayout::cached(s, CGSizeMake(width, 0), o);
    CGSize sz = layout->size();
    // A clipped single line is laid out past the width, so it is cut back here. Rounding comes
    // after: 140 in a width of 99.5 becomes 99.5, then 100.
    sz.width = std::min(sz.width, width);
    return ceilSize(sz);
}

CGSize drawAttributedStringInRect(CGContext& ctx, const NSAttributedString& text, CGRect rect, unsigned options) {
    auto layout = TextLayout::cached(text, constraintFor(rect.size, options), optionsFor(options));
    layout->drawInContext(ctx, rect.origin);   // lines that do not fit the rect were left out
    return layout->size();
}

// There is no line limit here, so text holding line breaks draws as several lines.
CGSize drawAttributedStringAtPoint(CGContext& ctx, const NSAttributedString& text, CGPoint point) {
    auto layout = TextLayout::cached(text, CGSizeZero, {});
    layout->drawInContext(ctx, point);
    return layout->size();
}

CGSize drawInRect(CGContext& ctx, const std::string& text, CGRect rect, const NSAttributes& attributes) {
    return drawAttributedStringInRect(ctx, NSAttributedString(text, attributes), rect);
}

CGSize drawAtPoint(CGContext& ctx, const std::string& text, CGPoint point, const NSAttributes& attributes) {
    return drawAttributedStringAtPoint(ctx, NSAttributedString(text, attributes), point);
}

// Alignment works within the rect's width, or within the widest line when that width is 0.
CGSize drawInRectWithFont(CGContext& ctx, const std::string& text, CGRect rect, const UIFont& font, NSLineBreakMode mode,
                          NSTextAlignment alignment) {
    NSAttributedString s(text, fontAttributes(font, mode, alignment, true));
    auto layout = TextLayout::cached(s, rect.size);
    layout->drawInContext(ctx, rect.origin);   // lines that do not fit the rect were left out
    return ceilSize(layout->size());
}

CGSize drawAtPointWithFont(CGContext& ctx, const std::string& text, CGPoint point, const UIFont& font) {
    NSAttributedString s(text, fontAttributes(font, NSLineBreakByWordWrapping, NSTextAlignmentLeft, true));
    auto layout = TextLayout::cached(s, CGSizeZero);
    layout->drawInContext(ctx, point);
    return ceilSize(layout->size());
}

}  // namespace NSStringDrawing
