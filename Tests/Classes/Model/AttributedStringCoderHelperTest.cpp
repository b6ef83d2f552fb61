/*
 * Checks that attributed text survives being archived to bytes and read back, both through the
 * coder directly and through the value transformer built on the same data type. Input that cannot
 * be encoded or decoded gives none from the coder and a nil value from the transformer. A further
 * test covers the XML form of flat dictionaries used for font descriptors. The transformer has to
 * be registered by initialize() before it can be looked up by name.
 */
#include "Classes/Model/AttributedStringCoderHelper.h"
#include "Classes/Model/NSAttributedStringToNSDataValueTransformer.h"

#include "Platform/Foundation/NSKeyedArchiver.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The ranges meet without gap or overlap: 6 units for "plain ", 5 for "bold " and 3 for "red",
// together the 14 of the text. The last run has colour, kern and underline but no font, so runs
// with different sets of attributes are covered as well.
NSMutableAttributedString threeRuns() {
    NSMutableAttributedString text("plain bold red");
    text.addAttributeValueRange(kCTFontAttributeName, UIFont::systemFontOfSize(14), NSRange{0, 6});
    text.addAttributeValueRange(kCTFontAttributeName, UIFont::boldSystemFontOfSize(14), NSRange{6, 5});
    text.addAttributeValueRange(kCTForegroundColorAttributeName, CGColor::rgb(1, 0, 0, 1), NSRange{11, 3});
    text.addAttributeValueRange(kCTKernAttributeName, 1.5, NSRange{11, 3});
    text.addAttributeValueRange(kCTUnderlineStyleAttributeName, static_cast<NSInteger>(kCTUnderlineStyleSingle), NSRange{11, 3});
    return text;
}

TEST(AttributedStringCoderHelper, ThreeRunsRoundTrip) {
    auto text = threeRuns();
    auto data = AttributedStringCoderHelper::encodeAttributedString(&text);
    ASSERT_TRUE(data);
    auto back = AttributedStringCoderHelper::decodeAttributedStringFromData(*data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->string(), text.string());
    // The number of runs is compared on its own, to catch runs that were split or joined on the
    // way.
    EXPECT_EQ(back->runs().size(), text.runs().size());
    EXPECT_TRUE(*back == text) << back->description() << "\n" << text.description();
}

TEST(AttributedStringCoderHelper, ParagraphStylesAndRunDelegatesAreLeftOut) {
    NSMutableAttributedString text("ab");
    text.addAttributeValueRange(kCTParagraphStyleAttributeName, NSParagraphStyle(), NSRange{0, 2});
    text.addAttributeValueRange(kCTRunDelegateAttributeName, CTRunDelegate::create(1, 1, 1), NSRange{1, 1});
    // The stroke colour is the counter-check: it must survive on both characters, which shows that
    // only the other two kinds are dropped and not the attributes as a whole.
    text.addAttributeValueRange(kCTStrokeColorAttributeName, CGColor::gray(0.5, 1), NSRange{0, 2});
    auto back = AttributedStringCoderHelper::decodeAttributedStringFromData(*AttributedStringCoderHelper::encodeAttributedString(&text));
    ASSERT_TRUE(back);
    for (NSUInteger i = 0; i < 2; ++i) {
        auto attrs = back->attributesAtIndex(i);
        EXPECT_FALSE(attrs.count(kCTParagraphStyleAttributeName));
        EXPECT_FALSE(attrs.count(kCTRunDelegateAttributeName));
        ASSERT_TRUE(attributeValue<CGColor>(attrs, kCTStrokeColorAttributeName));
        EXPECT_EQ(*attributeValue<CGColor>(attrs, kCTStrokeColorAttributeName), CGColor::gray(0.5, 1));
    }
}

TEST(AttributedStringCoderHelper, EmptyNoneAndForeignData) {
    NSAttributedString empty;
    auto data = AttributedStringCoderHelper::encodeAttributedString(&empty);
    ASSERT_TRUE(data);
    // The archive is opened directly to see its layout: empty text still writes "keyRanges", as an
    // array without elements, rather than leaving the key out.
    auto archive = NSKeyedUnarchiver::unarchiverForReadingWithData(*data);
    ASSERT_TRUE(archive);
    auto ranges = archive->decodeObjectForKey("keyRanges");
    ASSERT_TRUE(ranges && ranges->array());
    EXPECT_TRUE(ranges->array()->empty());
    auto back = AttributedStringCoderHelper::decodeAttributedStringFromData(*data);
    ASSERT_TRUE(back);
    // Empty text comes back as a text of length 0, which is not the same as the none given for a
    // null pointer or for unreadable bytes.
    EXPECT_EQ(back->length(), 0u);

    EXPECT_FALSE(AttributedStringCoderHelper::encodeAttributedString(nullptr));
    EXPECT_FALSE(AttributedStringCoderHelper::decodeAttributedStringFromData({1, 2, 3}));
    // An archive without "keyString".
    NSKeyedArchiver other;
    other.encodeObjectForKey(ArchiveValue("x"), "somethingElse");
    // These bytes are a proper archive, so here it is the absent key that makes decoding give
    // none.
    EXPECT_FALSE(AttributedStringCoderHelper::decodeAttributedStringFromData(other.finishEncoding()));
}

TEST(AttributedStringCoderHelper, FontDescriptorsAsPropertyLists) {
    // The name holds characters that XML must escape, and the values are a string, a real, an
    // integer and a boolean. The equality below therefore checks both the escaping and the kept
    // value types.
    nlohmann::json attributes = {{"NSFontNameAttribute", "Helvetica<&>"}, {"NSFontSizeAttribute", 14.5}, {"n", 3}, {"b", true}};
    auto xml = AttributedStringCoderHelper::propertyListXMLFromDictionary(attributes);
    ASSERT_TRUE(xml);
    EXPECT_NE(xml->find("<key>NSFontSizeAttribute</key>"), std::string::npos);
    EXPECT_EQ(xml->find("DOCTYPE"), std::string::npos) << "names no outside document type";
    EXPECT_EQ(AttributedStringCoderHelper::dictionaryFromPropertyListXML(*xml), attributes);
    // One value of an unsupported kind makes the whole conversion fail; it is not skipped, so no
    // entry is lost unnoticed. Reading refuses an array in the same way at the end of this test.
    EXPECT_FALSE(AttributedStringCoderHelper::propertyListXMLFromDictionary({{"list", {1, 2}}}));
    // Reals that are not numbers come back as they went.
    auto odd = AttributedStringCoderHelper::propertyListXMLFromDictionary(
        {{"nan", std::nan("")}, {"inf", HUGE_VAL}, {"minf", -HUGE_VAL}});
    ASSERT_TRUE(odd);
    auto back = AttributedStringCoderHelper::dictionaryFromPropertyListXML(*odd);
    ASSERT_TRUE(back);
    // NaN is unequal even to itself, so it needs isnan, while the infinities can be compared
    // directly.
    EXPECT_TRUE(std::isnan((*back)["nan"].get<double>()));
    EXPECT_EQ((*back)["inf"].get<double>(), HUGE_VAL);
    EXPECT_EQ((*back)["minf"].get<double>(), -HUGE_VAL);
    EXPECT_FALSE(AttributedStringCoderHelper::dictionaryFromPropertyListXML("<dict><key>a</key><array/></dict>"));
}

TEST(AttributedStringCoderHelper, RegisteredTransformer) {
    NSAttributedStringToNSDataValueTransformer::initialize();
    auto transformer = NSValueTransformer::valueTransformerForName(kNSAttributedStringValueTransformerName);
    ASSERT_TRUE(transformer);
    EXPECT_TRUE(NSAttributedStringToNSDataValueTransformer::allowsReverseTransformation());
    auto text = threeRuns();
    // The mutable text is turned into an NSAttributedString first, so that the transformer is
    // handed the plain type that the cast below also asks for.
    CDBytes data = transformer->transformedValue(CDValue::object(NSAttributedString(text)));
    CDValue back = transformer->reverseTransformedValue(data);
    ASSERT_TRUE(back.objectValue());
    // any_cast matches the exact stored type and gives a null pointer for any other, so the
    // assertion also proves which type the transformer returns.
    auto* decoded = std::any_cast<NSAttributedString>(back.objectValue());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(*decoded == text);
    EXPECT_TRUE(transformer->reverseTransformedValue({9, 9}).isNil());
}

}  // namespace
