#pragma once
// Measuring and drawing strings and attributed strings, the way the view layer's string additions do.
// Sizes from the attribute-based operations are fractional; the font-based ones (the older family)
// round up to whole points.

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/Text/NSAttributedString.h"
#include "Platform/Text/TextLayout.h"

#include <string>

enum NSStringDrawingOptions : unsigned {
    NSStringDrawingUsesLineFragmentOrigin = 1u << 0,   // lay out in lines within the width (else one line)
    NSStringDrawingUsesFontLeading = 1u << 1,
    NSStringDrawingUsesDeviceMetrics = 1u << 3,
    NSStringDrawingTruncatesLastVisibleLine = 1u << 5,
};

namespace NSStringDrawing {

// The text's attributes with the font and the colour filled in when missing.
NSAttributedString attributedString(const std::string& text, const NSAttributes& attributes);

CGRect boundingRectWithSize(const NSAttributedString& text, CGSize size,
                            unsigned options = NSStringDrawingUsesLineFragmentOrigin);
CGRect boundingRectWithSize(const std::string& text, CGSize size, unsigned options, const NSAttributes& attributes);
CGSize sizeWithAttributes(const std::string& text, const NSAttributes& attributes);   // one line

CGSize sizeWithFont(const std::string& text, const UIFont& font);   // one line, rounded up
CGSize sizeWithFontConstrainedToSize(const std::string& text, const UIFont& font, CGSize size,
                                     NSLineBreakMode mode = NSLineBreakByWordWrapping);
CGSize sizeWithFontForWidth(const std::string& text, const UIFont& font, CGFloat width, NSLineBreakMode mode);   // one line

// Drawing (user space, y down). Each returns the size drawn.
CGSize drawAttributedStringInRect(CGContext& ctx, const NSAttributedString& text, CGRect rect,
                                  unsigned options = NSStringDrawingUsesLineFragmentOrigin);
CGSize drawAttributedStringAtPoint(CGContext& ctx, const NSAttributedString& text, CGPoint point);
CGSize drawInRect(CGContext& ctx, const std::string& text, CGRect rect, const NSAttributes& attributes);
CGSize drawAtPoint(CGContext& ctx, const std::string& text, CGPoint point, const NSAttributes& attributes);
// The older font-based drawing: in the context's fill colour, cut by the mode, aligned in the rect.
CGSize drawInRectWithFont(CGContext& ctx, const std::string& text, CGRect rect, const UIFont& font,
                          NSLineBreakMode mode = NSLineBreakByWordWrapping, NSTextAlignment alignment = NSTextAlignmentLeft);
CGSize drawAtPointWithFont(CGContext& ctx, const std::string& text, CGPoint point, const UIFont& font);

}  // namespace NSStringDrawing
