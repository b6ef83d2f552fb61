#pragma once
// Fonts: a family, weight, slant and point size, with metrics read from the installed faces through
// Pango and fontconfig. The system font stands on DejaVu Sans; emoji fall back to Noto Color Emoji.
// Names the application uses ("HelveticaNeue", "HelveticaNeue-Bold", "HelveticaNeue-Medium", ...)
// map onto those faces and read back unchanged, so a font rebuilt from its name and size is equal.
// Preferred fonts follow the text-style tables of the system version the client reports (7).

#include "Platform/CoreGraphics/CGGeometry.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Text styles.
inline constexpr const char* UIFontTextStyleHeadline = "UICTFontTextStyleHeadline";
inline constexpr const char* UIFontTextStyleBody = "UICTFontTextStyleBody";
inline constexpr const char* UIFontTextStyleSubheadline = "UICTFontTextStyleSubhead";
inline constexpr const char* UIFontTextStyleFootnote = "UICTFontTextStyleFootnote";
inline constexpr const char* UIFontTextStyleCaption1 = "UICTFontTextStyleCaption1";
inline constexpr const char* UIFontTextStyleCaption2 = "UICTFontTextStyleCaption2";

// Content size categories, smallest to largest.
inline constexpr const char* UIContentSizeCategoryExtraSmall = "UICTContentSizeCategoryXS";
inline constexpr const char* UIContentSizeCategorySmall = "UICTContentSizeCategoryS";
inline constexpr const char* UIContentSizeCategoryMedium = "UICTContentSizeCategoryM";
inline constexpr const char* UIContentSizeCategoryLarge = "UICTContentSizeCategoryL";
inline constexpr const char* UIContentSizeCategoryExtraLarge = "UICTContentSizeCategoryXL";
inline constexpr const char* UIContentSizeCategoryExtraExtraLarge = "UICTContentSizeCategoryXXL";
inline constexpr const char* UIContentSizeCategoryExtraExtraExtraLarge = "UICTContentSizeCategoryXXXL";
inline constexpr const char* UIContentSizeCategoryAccessibilityMedium = "UICTContentSizeCategoryAccessibilityM";
inline constexpr const char* UIContentSizeCategoryAccessibilityLarge = "UICTContentSizeCategoryAccessibilityL";
inline constexpr const char* UIContentSizeCategoryAccessibilityExtraLarge = "UICTContentSizeCategoryAccessibilityXL";
inline constexpr const char* UIContentSizeCategoryAccessibilityExtraExtraLarge = "UICTContentSizeCategoryAccessibilityXXL";
inline constexpr const char* UIContentSizeCategoryAccessibilityExtraExtraExtraLarge =
    "UICTContentSizeCategoryAccessibilityXXXL";

// Keys of a font's descriptor attributes.
inline constexpr const char* UIFontDescriptorNameAttribute = "NSFontNameAttribute";
inline constexpr const char* UIFontDescriptorSizeAttribute = "NSFontSizeAttribute";

enum class UIFontWeight { Light, Regular, Medium, Bold };

class UIFont {
public:
    UIFont();   // the system font of 12 points, the default of text without a font
    static UIFont systemFontOfSize(CGFloat size);
    static UIFont boldSystemFontOfSize(CGFloat size);
    static UIFont italicSystemFontOfSize(CGFloat size);
    // Nothing for a name no installed face answers to.
    static std::optional<UIFont> fontWithNameSize(const std::string& name, CGFloat size);
    // The preferred font of a text style at the process's preferred content size category.
    static UIFont preferredFontForTextStyle(const std::string& style);
    static UIFont preferredFontForTextStyleContentSizeCategory(const std::string& style, const std::string& category);
    // The point size the tables give; Body at Large is 17. Unknown styles read as Body, unknown
    // categories as Large.
    static CGFloat preferredPointSize(const std::string& style, const std::string& category);
    // The category preferred fonts use (the application object sets it from the user's choice).
    static std::string preferredContentSizeCategory();
    static void setPreferredContentSizeCategory(const std::string& category);
    // Index of a category from 0 (ExtraSmall) to 11 (AccessibilityExtraExtraExtraLarge); -1 if unknown.
    static int contentSizeCategoryIndex(const std::string& category);
    // A font made from descriptor attributes (name and size); `size` > 0 overrides theirs.
    static std::optional<UIFont> fontWithDescriptorAttributes(const nlohmann::json& attributes, CGFloat size = 0);

    UIFont fontWithSize(CGFloat size) const;
    const std::string& fontName() const { return name_; }
    std::string familyName() const;
    CGFloat pointSize() const { return size_; }
    UIFontWeight weight() const { return weight_; }
    bool isBold() const { return weight_ == UIFontWeight::Bold || weight_ == UIFontWeight::Medium; }
    bool isItalic() const { return italic_; }
    // The fontconfig family drawn with ("DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "Noto Color Emoji").
    const std::string& faceFamily() const { return face_; }

    // Metrics in points: the ascender above the baseline, the descender (negative) below it,
    // the line gap, and lineHeight = ascender - descender + leading.
    CGFloat ascender() const;
    CGFloat descender() const;
    CGFloat leading() const;
    CGFloat lineHeight() const;
    CGFloat capHeight() const;
    CGFloat xHeight() const;

    nlohmann::json fontDescriptorAttributes() const;

    bool operator==(const UIFont& o) const {
        return name_ == o.name_ && size_ == o.size_ && weight_ == o.weight_ && italic_ == o.italic_ && face_ == o.face_;
    }
    bool operator!=(const UIFont& o) const { return !(*this == o); }
    std::string description() const;

private:
    struct Metrics {
        CGFloat ascender, descender, leading, capHeight, xHeight;
    };
    const Metrics& metrics() const;

    std::string name_;
    std::string face_;
    CGFloat size_ = 12;
    UIFontWeight weight_ = UIFontWeight::Regular;
    bool italic_ = false;
};
