/*
 * Builds attributed strings that carry one font and one colour, and measures how tall a string
 * becomes when wrapped at a given width.
 */
#include "Classes/Foundation/NSAttributedString+HXAdditions.h"

#include "Platform/Text/TextLayout.h"

#include <cfloat>

namespace NSAttributedStringHXAdditions {

std::shared_ptr<NSMutableAttributedString> stringWithStringFontColor(std::string_view text, const UIFont& font,
                                                                    const CGColor& color) {
    NSAttributes attributes;
    attributes.emplace(NSFontAttributeName, font);
    attributes.emplace(NSForegroundColorAttributeName, color);
    return std::make_shared<NSMutableAttributedString>(text, std::move(attributes));
}

CGFloat boundingHeightForWidth(const NSAttributedString& string, CGFloat width) {
    // The width forces the line breaks, while FLT_MAX as height leaves room for every line.
    std::shared_ptr<const TextLayout> layout = TextLayout::create(string, CGSize{width, FLT_MAX});
    CGFloat height = 0;
    // Without a layout the height is 0, as for a layout without lines.
    if (!layout) {
        return height;
    }
    for (const TextLine& line : layout->lines()) {
        height += line.ascent + line.descent + line.leading;
    }
    return height;
}

}  // namespace NSAttributedStringHXAdditions
