#pragma once
// The row of one conversation in the conversation list. So far the class-wide text resources the
// rows share: the message font from the user's text size, the name and blurb fonts made from it,
// the paragraph style whose line height follows it, and the tag and blurb colours. They are made
// when first asked for and again by `resetPreferredFonts`, after the text size changed.

#include "Platform/Text/NSParagraphStyle.h"
#include "Platform/Text/UIFont.h"

#include <memory>

class UIColor;

class HXChatListingCell {
public:
    static constexpr double kLineHeightFactor = 1.425;

    struct Resources {
        UIFont messageFont;                 // the preferred font of message text
        UIFont nameFont;                    // "HelveticaNeue-Medium" at the message font's size
        UIFont detailFont;                  // the message font's family, 2 points smaller
        NSParagraphStyle paragraphStyle;    // minimum and maximum line height: message size x 1.425
        std::shared_ptr<UIColor> dateColor;             // the tag, normally
        std::shared_ptr<UIColor> dateHighlightedColor;  // the tag of a highlighted or selected row
        std::shared_ptr<UIColor> detailColor;           // the blurb, normally
        std::shared_ptr<UIColor> detailHighlightedColor;
    };

    // Recomputes the class-wide fonts and line heights from the preferred text size.
    static void resetPreferredFonts();
    // The current set (made on first use). A row being filled keeps the set it started with.
    static std::shared_ptr<const Resources> resources();
    static UIFont messageFont() { return resources()->messageFont; }
    static CGFloat lineHeight() { return resources()->paragraphStyle.minimumLineHeight; }
};
