/*
 * Checks an attributed string from four sides: how UTF-16 ranges address its text, how runs of
 * equal attributes split and merge, which attributes edited text takes on, and how values of
 * several kinds are read back. Each test builds its own mutable string, changes it through range
 * calls, then reads the text, the runs or the effective ranges. The only things shared between
 * tests are two constant values and a small lookup helper. Within a test the steps build on each
 * other, so the indexes in later checks depend on the edits before them.
 */
#include "Platform/Text/NSAttributedString.h"

#include <gtest/gtest.h>

namespace {

const UIFont kBold = UIFont::boldSystemFontOfSize(14);
const CGColor kRed = CGColor::rgb(1, 0, 0, 1);


// Whether the attributes hold a value of the kind under the name (the answer, not a pointer, so
// a temporary dictionary may be asked).
template <typename T>
bool holds(const NSAttributes& attributes, std::string_view name) {
    return attributeValue<T>(attributes, name) != nullptr;
}

TEST(NSAttributedString, RangesCountUTF16Units) {
    // "a", an emoji outside the BMP (2 units), "e" with a combining acute (2 units), "b".
    NSMutableAttributedString s("a\U0001F600e\u0301b");
    EXPECT_EQ(s.length(), 6u);
    // {1, 2} takes in both units of the emoji, which leaves three runs: {0, 1}, {1, 2} and {3, 3}.
    s.addAttributeValueRange(NSFontAttributeName, kBold, {1, 2});
    NSRange r;
    // Index 2 is the emoji's second unit, yet the range handed back is the whole run from 1.
    NSAttributes a = s.attributesAtIndex(2, &r);
    EXPECT_EQ(r, NSMakeRange(1, 2));
    ASSERT_TRUE(attributeValue<UIFont>(a, NSFontAttributeName));
    EXPECT_TRUE(s.attributesAtIndex(3, &r).empty());
    EXPECT_EQ(r, NSMakeRange(3, 3));
    EXPECT_EQ(s.attributedSubstringFromRange({1, 2}).string(), "\U0001F600");
    EXPECT_EQ(s.attributedSubstringFromRange({3, 2}).string(), "e\u0301");
    // An index past the end answers with no attributes and an empty range at the text's length, 6,
    // instead of failing.
    EXPECT_TRUE(s.attributesAtIndex(99, &r).empty());
    EXPECT_EQ(r, NSMakeRange(6, 0));
}

TEST(NSAttributedString, EffectiveRangeOfOneAttributeSpansOtherChanges) {
    NSMutableAttributedString s("hello world");
    s.addAttributeValueRange(kCTForegroundColorAttributeName, kRed, {0, 11});
    s.addAttributeValueRange(NSUnderlineStyleAttributeName, NSInteger(1), {3, 2});
    NSRange r;
    // The underline splits the text into runs {0, 3}, {3, 2} and {5, 6}, but all three are red.
    // Asked for the colour alone, the string joins them into {0, 11}.
    auto v = s.attributeAtIndex(kCTForegroundColorAttributeName, 1, &r);
    ASSERT_TRUE(v);
    EXPECT_EQ(r, NSMakeRange(0, 11));
    EXPECT_EQ(std::get<CGColor>(*v), kRed);
    // A missing attribute has an effective range too: the stretch around the index that lacks it,
    // here from 5 to 11.
    EXPECT_FALSE(s.attributeAtIndex(NSUnderlineStyleAttributeName, 8, &r));
    EXPECT_EQ(r, NSMakeRange(5, 6));
    EXPECT_EQ(s.runs().size(), 3u);

    std::vector<NSRange> seen;
    // The block is also called for stretches without the attribute, with a null value, so the
    // ranges seen cover the whole text.
    s.enumerateAttributeInRange(NSUnderlineStyleAttributeName, {0, 11}, [&](const NSAttributeValue* val, NSRange rr, bool&) {
        seen.push_back(rr);
        EXPECT_EQ(val != nullptr, rr.location == 3);
    });
    EXPECT_EQ(seen, (std::vector<NSRange>{{0, 3}, {3, 2}, {5, 6}}));

    // Removing the underline merges the runs back into one.
    s.removeAttributeRange(NSUnderlineStyleAttributeName, {0, 11});
    EXPECT_EQ(s.runs().size(), 1u);
    int walks = 0;
    s.enumerateAttributesInRange({0, 11}, [&](const NSAttributes&, NSRange, bool& stop) {
        ++walks;
        stop = true;
    });
    EXPECT_EQ(walks, 1);
}

// A mutable string may change its attributes inside the range handed to the block, as the
// platform allows; the walk goes on over the runs it began with (each change here merges and
// frees the runs the walk is on).
TEST(NSAttributedString, TheBlockMayChangeAttributesOfTheRangeItIsGiven) {
    const CGColor kClear = CGColor::rgb(0, 0, 0, 0);
    NSMutableAttributedString s("ab cd ef gh");
    s.addAttributeValueRange(kCTForegroundColorAttributeName, kRed, {0, 2});
    s.addAttributeValueRange(kCTForegroundColorAttributeName, kClear, {3, 2});
    s.addAttributeValueRange(NSUnderlineStyleAttributeName, NSInteger(1), {6, 2});
    std::vector<NSRange> seen;
    // Only the colour divides this walk. The underline at 6 makes a run of its own but no extra
    // call, hence {5, 6} as one range.
    s.enumerateAttributeInRange(kCTForegroundColorAttributeName, {0, s.length()},
                                [&](const NSAttributeValue* value, NSRange range, bool&) {
                                    seen.push_back(range);
                                    auto* c = value ? std::get_if<CGColor>(value) : nullptr;
                                    // The value is read before the string is changed, since the
                                    // change may free the run that the pointer leads into.
                                    if (!c || c->alpha() > 0) s.addAttributeValueRange(kCTForegroundColorAttributeName, kRed, range);
                                });
    EXPECT_EQ(seen, (std::vector<NSRange>{{0, 2}, {2, 1}, {3, 2}, {5, 6}}));
    NSRange r;
    auto v = s.attributeAtIndex(kCTForegroundColorAttributeName, 9, &r);
    ASSERT_TRUE(v);
    EXPECT_EQ(std::get<CGColor>(*v), kRed);
    EXPECT_EQ(std::get<CGColor>(*s.attributeAtIndex(kCTForegroundColorAttributeName, 3, &r)), kClear);
    EXPECT_EQ(r, NSMakeRange(3, 2)) << "the clear part keeps its colour";

    std::vector<NSRange> all;
    s.enumerateAttributesInRange({0, s.length()}, [&](const NSAttributes&, NSRange range, bool&) {
        all.push_back(range);
        s.removeAttributeRange(NSUnderlineStyleAttributeName, range);
        s.addAttributeValueRange(NSFontAttributeName, kBold, range);
    });
    // The first walk turned character 2 red, so it merged with {0, 2} and the first run is now {0,
    // 3}.
    EXPECT_EQ(all.front(), NSMakeRange(0, 3));
    EXPECT_EQ(all.back().location + all.back().length, s.length());
    EXPECT_TRUE(holds<UIFont>(s.attributesAtIndex(10, &r), NSFontAttributeName));
}

TEST(NSAttributedString, EditingKeepsAttributesWhereThePlatformDoes) {
    NSMutableAttributedString s("abc");
    s.setAttributesRange({{NSFontAttributeName, kBold}}, {0, 1});
    s.addAttributeValueRange(NSKernAttributeName, 2.0, {1, 2});
    // Replacing takes the first replaced character's attributes.
    s.replaceCharactersInRangeWithString({1, 1}, "XY");
    EXPECT_EQ(s.string(), "aXYc");
    // Index 2 is "Y", the second of the two new characters: the kern of the replaced "b" covers
    // the whole insertion.
    EXPECT_TRUE(numberAttribute(s.attributesAtIndex(2), NSKernAttributeName));
    // Inserting takes the character before; at the start, the first one.
    s.replaceCharactersInRangeWithString({1, 0}, "-");
    EXPECT_TRUE(holds<UIFont>(s.attributesAtIndex(1), NSFontAttributeName));
    s.replaceCharactersInRangeWithString({0, 0}, "^");
    EXPECT_TRUE(holds<UIFont>(s.attributesAtIndex(0), NSFontAttributeName));
    EXPECT_EQ(s.string(), "^a-XYc");
    // Takes "a-" out of "^a-XYc".
    s.deleteCharactersInRange({1, 2});
    EXPECT_EQ(s.string(), "^XYc");
    s.appendAttributedString(NSAttributedString("!", {{NSLinkAttributeName, std::string("https://example.com")}}));
    EXPECT_EQ(s.string(), "^XYc!");
    EXPECT_TRUE(holds<std::string>(s.attributesAtIndex(4), NSLinkAttributeName));
    s.appendString("?");
    // Plain text added at the end continues the attributes of the character before it, here the
    // link on "!".
    EXPECT_TRUE(holds<std::string>(s.attributesAtIndex(5), NSLinkAttributeName));
    // Ranges past the end are clamped, not trusted.
    s.addAttributeValueRange(NSUnderlineStyleAttributeName, NSInteger(1), {4, 100});
    // {4, 100} is cut to the two characters from 4 on; setting attributes does not lengthen the
    // text.
    EXPECT_EQ(s.length(), 6u);
    s.deleteCharactersInRange({5, 10});
    EXPECT_EQ(s.string(), "^XYc!");
    // The runs must still tile the text after a clamped deletion, so their lengths add up to its
    // length.
    NSUInteger total = 0;
    for (const auto& run : s.runs()) total += run.length;
    EXPECT_EQ(total, s.length());
    s.deleteCharactersInRange({0, 5});
    EXPECT_EQ(s.length(), 0u);
    // An empty text has no runs at all, not one run of length zero.
    EXPECT_TRUE(s.runs().empty());
}

TEST(NSAttributedString, RunDelegatesAreEqualOnlyToThemselves) {
    auto owner = std::make_shared<int>(7);
    CTRunDelegate a = CTRunDelegate::create(14, 6, 22, owner);
    CTRunDelegate b = CTRunDelegate::create(14, 6, 22);
    EXPECT_EQ(a, a);
    // Both delegates have the same three measures, so only identity can tell them apart.
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.width(), 22);
    NSMutableAttributedString s("\uFFFD\uFFFD");
    s.addAttributeValueRange(kCTRunDelegateAttributeName, a, {0, 1});
    s.addAttributeValueRange(kCTRunDelegateAttributeName, b, {1, 1});
    EXPECT_EQ(s.runs().size(), 2u);   // two boxes stay two runs
    // The delegate shares ownership of the object, so it survives the test letting go of its own
    // reference.
    owner.reset();
    // Held in a variable because the lookup returns a pointer into the dictionary, which must
    // outlive it.
    const NSAttributes first = s.attributesAtIndex(0);
    EXPECT_NE(attributeValue<CTRunDelegate>(first, kCTRunDelegateAttributeName)->owner(), nullptr);
    NSAttributedString copy = s;
    // The copy carries the same delegates, not new ones of equal size, so the strings compare
    // equal and must hash equally.
    EXPECT_EQ(copy, s);
    EXPECT_EQ(copy.hash(), s.hash());
}

TEST(NSAttributedString, NumberReadingsAcceptEveryNumberKind) {
    NSAttributes a{{"i", NSInteger(3)}, {"d", 2.5}, {"b", true}, {"s", std::string("x")}};
    // All number kinds are read as a double, true as 1.0. Text under the name, or no value, gives
    // an empty result.
    EXPECT_EQ(numberAttribute(a, "i"), 3.0);
    EXPECT_EQ(numberAttribute(a, "d"), 2.5);
    EXPECT_EQ(numberAttribute(a, "b"), 1.0);
    EXPECT_FALSE(numberAttribute(a, "s"));
    EXPECT_FALSE(numberAttribute(a, "none"));
    NSAttributes c{{NSForegroundColorAttributeName, kRed}};
    // The colour is found under either of the two names for it.
    EXPECT_EQ(foregroundColorAttribute(c), kRed);
    NSAttributes ct{{kCTForegroundColorAttributeName, CGColor::gray(0.5, 1)}};
    EXPECT_EQ(foregroundColorAttribute(ct), CGColor::gray(0.5, 1));
}

}  // namespace
