/*
 * Exercises font lookup, metrics, text-style sizing and descriptor serialization through the
 * public UIFont interface. Fonts are built by factory calls, then compared by value or by accessor
 * against fixed expectations. Lookups by name or descriptor give a result that tests false when no
 * font matches, so successful ones are asserted before being dereferenced. The preferred content
 * size category is state shared by static calls, so the test that changes it also puts it back.
 */
#include "Platform/Text/UIFont.h"

#include <gtest/gtest.h>

namespace {

TEST(UIFont, SystemFontsAndNamesRoundTrip) {
    UIFont f = UIFont::systemFontOfSize(17);
    EXPECT_EQ(f.pointSize(), 17);
    EXPECT_FALSE(f.isBold());
    UIFont b = UIFont::boldSystemFontOfSize(14);
    EXPECT_TRUE(b.isBold());
    EXPECT_EQ(b.faceFamily(), "DejaVu Sans");
    // Regular, bold and italic variants each pass through their own name and size, so fontName()
    // must encode the style well enough for lookup to recover an equal font.
    for (const UIFont& font : {f, b, UIFont::italicSystemFontOfSize(9)}) {
        auto again = UIFont::fontWithNameSize(font.fontName(), font.pointSize());
        ASSERT_TRUE(again) << font.fontName();
        EXPECT_EQ(*again, font);
    }
    // Medium weight reports as bold, yet the requested name is kept rather than replaced by a bold
    // face's name.
    auto medium = UIFont::fontWithNameSize("HelveticaNeue-Medium", 16);
    ASSERT_TRUE(medium);
    EXPECT_EQ(medium->fontName(), "HelveticaNeue-Medium");
    EXPECT_TRUE(medium->isBold());
    // An unknown family fails even with a valid style suffix, and a known family fails with an
    // unknown suffix; neither falls back to a default font.
    EXPECT_FALSE(UIFont::fontWithNameSize("NoSuchFace-Bold", 12));
    EXPECT_FALSE(UIFont::fontWithNameSize("HelveticaNeue-Squiggly", 12));
    auto emoji = UIFont::fontWithNameSize("AppleColorEmoji", 20);
    ASSERT_TRUE(emoji);
    EXPECT_EQ(emoji->faceFamily(), "Noto Color Emoji");
    EXPECT_EQ(f.fontWithSize(30).pointSize(), 30);
    EXPECT_EQ(f.fontWithSize(30).fontName(), f.fontName());
}

TEST(UIFont, MetricsComeFromTheFaceAndScaleWithSize) {
    UIFont f = UIFont::systemFontOfSize(17);
    EXPECT_GT(f.ascender(), 10);
    EXPECT_LT(f.ascender(), 20);
    EXPECT_LT(f.descender(), 0);
    EXPECT_GT(f.descender(), -8);
    // The descender is negative, so subtracting it adds its depth: 16 - (-4) + 0 would give 20.
    EXPECT_NEAR(f.lineHeight(), f.ascender() - f.descender() + f.leading(), 1e-9);
    EXPECT_GT(f.capHeight(), f.xHeight());
    EXPECT_LT(f.capHeight(), f.ascender());
    UIFont big = UIFont::systemFontOfSize(34);
    EXPECT_NEAR(big.ascender(), 2 * f.ascender(), 0.5);
    EXPECT_NEAR(big.lineHeight(), 2 * f.lineHeight(), 1.0);
}

TEST(UIFont, PreferredFontsFollowTheStyleTables) {
    struct Case {
        const char* style;
        const char* category;
        CGFloat size;
        bool bold;
    } cases[] = {
        {UIFontTextStyleBody, UIContentSizeCategoryLarge, 17, false},
        {UIFontTextStyleSubheadline, UIContentSizeCategoryLarge, 15, false},
        {UIFontTextStyleHeadline, UIContentSizeCategoryLarge, 17, true},
        {UIFontTextStyleCaption1, UIContentSizeCategoryLarge, 12, false},
        {UIFontTextStyleCaption2, UIContentSizeCategoryLarge, 11, false},
        {UIFontTextStyleFootnote, UIContentSizeCategoryLarge, 13, false},
        {UIFontTextStyleBody, UIContentSizeCategoryExtraSmall, 14, false},
        {UIFontTextStyleBody, UIContentSizeCategoryExtraExtraExtraLarge, 23, false},
        {UIFontTextStyleSubheadline, UIContentSizeCategoryExtraLarge, 17, false},
        {UIFontTextStyleCaption1, UIContentSizeCategoryAccessibilityExtraExtraExtraLarge, 18, false},
        {UIFontTextStyleBody, "no such category", 17, false},
    };
    // An unrecognized category gives body text 17 points, the same as Large.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " " + c.category);
        UIFont f = UIFont::preferredFontForTextStyleContentSizeCategory(c.style, c.category);
        EXPECT_EQ(f.pointSize(), c.size);
        EXPECT_EQ(f.isBold(), c.bold);
    }
    EXPECT_EQ(UIFont::contentSizeCategoryIndex(UIContentSizeCategoryExtraSmall), 0);
    EXPECT_EQ(UIFont::contentSizeCategoryIndex(UIContentSizeCategoryAccessibilityMedium), 7);
    EXPECT_EQ(UIFont::contentSizeCategoryIndex("x"), -1);

    EXPECT_EQ(UIFont::preferredContentSizeCategory(), UIContentSizeCategoryLarge);
    // Body text without an explicit category now reads this setting, giving 21 instead of 17.
    // Restoring Large afterwards keeps later tests independent of run order.
    UIFont::setPreferredContentSizeCategory(UIContentSizeCategoryExtraExtraLarge);
    EXPECT_EQ(UIFont::preferredFontForTextStyle(UIFontTextStyleBody).pointSize(), 21);
    UIFont::setPreferredContentSizeCategory(UIContentSizeCategoryLarge);
}

TEST(UIFont, DescriptorAttributesRebuildTheFont) {
    UIFont f = UIFont::boldSystemFontOfSize(15);
    nlohmann::json attrs = f.fontDescriptorAttributes();
    auto back = UIFont::fontWithDescriptorAttributes(attrs);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, f);
    // The explicit size 20 overrides the 15 stored in the attributes.
    EXPECT_EQ(UIFont::fontWithDescriptorAttributes(attrs, 20)->pointSize(), 20);
    EXPECT_FALSE(UIFont::fontWithDescriptorAttributes(nlohmann::json::array()));
    // A size alone cannot identify a face, so no font results.
    EXPECT_FALSE(UIFont::fontWithDescriptorAttributes({{UIFontDescriptorSizeAttribute, 12}}));
}

}  // namespace
