/*
 * Checks helpers that work on platform objects: attributed strings, photo library assets and
 * albums, the device's texting and calling abilities and the screen scale. Several tests write to
 * state shared by the whole process, namely the photo library, the application's URL handler, the
 * outbox path and the main screen. The texting test removes its handler and its outbox file at the
 * end, and the scale test leaves the scale at 2.
 */
#include "Classes/Foundation/ALAsset+HXAdditions.h"
#include "Classes/Foundation/NSAttributedString+HXAdditions.h"

#include <gtest/gtest.h>

namespace {

TEST(NSAttributedStringHXAdditions, StringWithFontAndColourCoversTheWholeText) {
    UIFont font = UIFont::systemFontOfSize(14);
    auto string = NSAttributedStringHXAdditions::stringWithStringFontColor("caf\xC3\xA9 \xF0\x9F\x98\x80", font,
                                                                          CGColor::rgb(1, 0, 0));
    ASSERT_TRUE(string);
    // Four letters, a blank and an emoji of two UTF-16 units make 7, although the text has 10
    // UTF-8 bytes.
    EXPECT_EQ(string->length(), 7u);
    NSRange effective{};
    // The call also reports how far these attributes reach. A range over all 7 units proves that
    // there is one run and no part without font or colour.
    NSAttributes attributes = string->attributesAtIndex(0, &effective);
    EXPECT_EQ(effective, NSMakeRange(0, 7));
    ASSERT_TRUE(attributeValue<UIFont>(attributes, NSFontAttributeName));
    EXPECT_EQ(attributeValue<UIFont>(attributes, NSFontAttributeName)->pointSize(), 14);
    ASSERT_TRUE(attributeValue<CGColor>(attributes, NSForegroundColorAttributeName));
}

TEST(NSAttributedStringHXAdditions, BoundingHeightGrowsAsTheWidthShrinks) {
    UIFont font = UIFont::systemFontOfSize(14);
    auto text = NSAttributedStringHXAdditions::stringWithStringFontColor(
        "A message long enough to wrap onto several lines when the column is narrow", font, CGColor::blackColor());
    // At 2000 the text is meant to fit on one line, at 80 it has to wrap. The check asks only for
    // more than twice the height, so it does not depend on exact font metrics.
    CGFloat wide = NSAttributedStringHXAdditions::boundingHeightForWidth(*text, 2000);
    CGFloat narrow = NSAttributedStringHXAdditions::boundingHeightForWidth(*text, 80);
    EXPECT_GT(wide, 0);
    EXPECT_GT(narrow, wide * 2);
    EXPECT_EQ(NSAttributedStringHXAdditions::boundingHeightForWidth(NSAttributedString(), 100), 0);
    // A start past the end falls back to the last unit with length 1, the same rule as for plain
    // strings.
    EXPECT_EQ(NSAttributedStringHXAdditions::cleanRange(*text, {1000, 5}), NSMakeRange(text->length() - 1, 1));
}

TEST(ALAssetHXAdditions, GIFTestAndData) {
    // The length 43 must be given because the data holds zero bytes; without it the string would
    // end at the first one, right after the eighth-byte boundary begins. The literal is split
    // before "D", which would otherwise be read as another digit of the hex escape.
    const std::string gif(
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
        ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;",
        43);
    std::string error;
    std::optional<std::string> url =
        ALAssetsLibrary::writeImageDataToSavedPhotosAlbum(Media::Bytes(gif.begin(), gif.end()), &error);
    ASSERT_TRUE(url) << error;
    // The asset is opened again from the address the library returned, so the test covers stored
    // data and not the bytes in memory.
    std::shared_ptr<ALAsset> asset = ALAsset::assetAtPath(*url);
    ASSERT_TRUE(asset);
    EXPECT_TRUE(ALAssetHXAdditions::isGIF(*asset));
    Media::Bytes data = ALAssetHXAdditions::assetData(*asset);
    // The bytes must come back unchanged; a picture decoded and encoded again would not pass.
    EXPECT_EQ(std::string(data.begin(), data.end()), gif);
}

TEST(ALAssetsGroupHXAdditions, TheVideoOnlyFlagBelongsToOneAlbumObject) {
    std::shared_ptr<ALAssetsGroup> album = ALAssetsLibrary::addAssetsGroupAlbumWithName("Clips");
    ASSERT_TRUE(album);
    EXPECT_FALSE(ALAssetsGroupHXAdditions::huxloVideoOnlyFlag(album));
    ALAssetsGroupHXAdditions::setHuxloVideoOnlyFlag(album, true);
    EXPECT_TRUE(ALAssetsGroupHXAdditions::huxloVideoOnlyFlag(album));
    std::shared_ptr<ALAssetsGroup> again = ALAssetsLibrary::albumNamed("Clips");
    ASSERT_TRUE(again);
    // The lookup may return the same object or a new one for the same album. Only a separate
    // object must read false, since the flag belongs to the object and not to the album's name.
    if (again != album) {
        EXPECT_FALSE(ALAssetsGroupHXAdditions::huxloVideoOnlyFlag(again));
    }
    ALAssetsGroupHXAdditions::setHuxloVideoOnlyFlag(album, false);
    EXPECT_FALSE(ALAssetsGroupHXAdditions::huxloVideoOnlyFlag(album));
    // No album reads as false, so callers need no null check before asking.
    EXPECT_FALSE(ALAssetsGroupHXAdditions::huxloVideoOnlyFlag(nullptr));
}

}  // namespace

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Foundation/UIDevice+HXAdditions.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Platform/MessageUI/MFOutbox.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIScreen.h"

namespace {

// Texting needs an "sms:" opener or the platform's own text composer (it writes to the outbox,
// which a file in its place makes impossible); telephony needs texting and a "tel:" opener.
TEST(UIDeviceHXAdditions, TextingTakesTheOwnComposerAndTelephonyAlsoNeedsTheTelScheme) {
    auto application = UIApplication::sharedApplication();
    const std::string outbox = MFOutbox::folder();
    struct Case {
        bool sms, tel, composer;
        bool texts, telephony;
    } cases[] = {
        {false, false, false, false, false}, {false, true, false, false, false}, {true, false, false, true, false},
        {true, true, false, true, true},     {false, false, true, true, false},  {false, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sms " << c.sms << " tel " << c.tel << " composer " << c.composer);
        // A row before this one may have left a plain file at the outbox path, so each row starts
        // without it.
        FileSystem::removeItem(outbox);
        if (!c.composer) FileSystem::writeAtomically(outbox, std::string_view("not a folder"));
        // This checks the set-up itself: if the composer is not in the state the row asks for, the
        // two results below mean nothing.
        EXPECT_EQ(MFMessageComposeViewController::canSendText(), c.composer);
        // The row is captured by value because the application keeps the handler beyond this
        // statement. It accepts just these two exact addresses, so the helpers must ask with them
        // to be told yes.
        application->setOpenURLHandler(
            [c](const std::string& url) {
                return (c.sms && url == "sms://5555555555") || (c.tel && url == "tel://5555555555");
            },
            nullptr);
        EXPECT_EQ(UIDeviceHXAdditions::canSendTexts(), c.texts);
        EXPECT_EQ(UIDeviceHXAdditions::supportsTelephony(), c.telephony);
    }
    FileSystem::removeItem(outbox);
    application->setOpenURLHandler(nullptr, nullptr);
}

TEST(NSStringHXAdditions, ScaleStringOfTheMainScreen) {
    UIScreen::mainScreen()->setScale(2);
    EXPECT_EQ(NSStringHXAdditions::scaleString(), "2.000000");
    UIScreen::mainScreen()->setScale(0);
    // A scale of 0 is reported as 1, so the text never states a zero factor.
    EXPECT_EQ(NSStringHXAdditions::scaleString(), "1.000000");
    UIScreen::mainScreen()->setScale(2);
}

}  // namespace
