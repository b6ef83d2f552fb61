// Sharing a group and sharing into one, against the service emulator: the channel texts and
// their cuts as tables (beyond ASCII), the share screen's switch and channels with the composers'
// outbox files read back, Facebook posting, sharing to contacts with the one list encoding, the
// share sheet's thumbnail, and an image opened from elsewhere sent into a chosen group. Pictures
// of the share screen go to build/<preset>/screens/.
#include "Tests/Classes/Controllers/ViewManagerTestFixture.h"
#include "Tests/Support/ScreenChecks.h"
#include "Tests/Support/ScreenShots.h"

#include "Classes/Controllers/Chat/HXGroupChatViewController.h"
#include "Classes/Controllers/Chat/HXMessageComposer.h"
#include "Classes/Controllers/Chat/HXMessageComposer.h"
#include "Classes/Controllers/Groups/HXGroupShareItemProvider.h"
#include "Classes/Controllers/Groups/HXShareButton.h"
#include "Classes/Controllers/Groups/HXShareGroupViewController.h"
#include "Classes/Controllers/Groups/HXShareToFacebookViewController.h"
#include "Classes/Controllers/Groups/HXShareToGroupViewController.h"
#include "Classes/Controllers/Groups/HXShareToHuxloViewController.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Singletons/HXDeviceUser.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXNavigationController.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/MessageUI/MFOutbox.h"
#include "Platform/MessageUI/SLComposeViewController.h"
#include "Platform/System/AnalyticsSink.h"
#include "Platform/System/FBSession.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UISwitch.h"
#include "Platform/UIKit/UITextView.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace HuxloTest;

namespace {

// Binary mode keeps the bytes as they are, which the encoding and length checks on outbox files
// need. A file that can't be opened gives an empty string rather than an error, so the expectation
// on the content is what fails.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lists the outbox files whose name starts with the prefix; `rfind(prefix, 0) == 0` is the
// starts-with test. With the error code passed, a missing folder gives an empty list instead of an
// exception. Directory order is unspecified, so the paths are sorted.
std::vector<std::string> outboxFiles(const std::string& prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(MFOutbox::folder(), ec)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Several things here outlive a single test: the outbox folder, the analytics records, the user
// defaults, the Facebook session and the alert box. SetUp empties the first two, so a test may
// expect exactly one file or one event. TearDown clears the others, so a test that adds more
// shared state must clear it in one of the two.
class SharingTest : public ViewManagerWindowTest {
protected:
    void SetUp() override {
        ViewManagerWindowTest::SetUp();
        // The settings' user takes the fields the emulator serves for /users/me before the root
        // view is shown, so the screens start with a filled user and not a blank one.
        auto me = nlohmann::json::parse(emulator->get("/users/me").body)["response"]["user"];
        HXSettingsManager::sharedSettings().user()->updateWithDictionary(me);
        HXSettingsManager::sharedSettings().saveSettings();
        // Points the Facebook calls at the emulator, which is why the Facebook test can count its
        // posts under "facebook/me/feed". TearDown removes the key again.
        NSUserDefaults::standardUserDefaults().setObjectForKey(emulator->rootURL() + "/facebook/", kHXFacebookBaseURLKey);
        std::error_code ec;
        // Passing the error code makes a folder that doesn't exist yet no error, as on a first
        // run.
        std::filesystem::remove_all(MFOutbox::folder(), ec);
        AnalyticsSink::named(HXTracker::kUsageService)->clear();
        showRoot();
        views().bootstrap();
    }
    void TearDown() override {
        settle();
        if (auto box = HXAlertView::boxOnScreen()) const_cast<HXAlertView*>(box)->hide();
        HXAlertView::resetForTesting();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXFacebookBaseURLKey);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(SLComposeViewController::kServicesDefaultsKey);
        FBSession::resetForTesting();
        ViewManagerWindowTest::TearDown();
    }
    // The group as the service has it, stored in the main context.
    std::shared_ptr<HXGroup> storeGroup(const std::string& id) {
        HXDataManager::sharedInstance().mainContext();
        auto json = nlohmann::json::parse(emulator->get("/groups/" + id).body)["response"];
        auto group = HXGroup::groupWithDictionary(json);
        HXDataManager::sharedInstance().save();
        return group;
    }
    // The share screen in its navigation controller, presented as the share sheet presents it.
    std::shared_ptr<HXShareGroupViewController> present(const std::shared_ptr<HXGroup>& group) {
        auto screen = HXShareGroupViewController::initWithGroup(group);
        // Presented without animation and with any other modal cleared, so the screen's navigation
        // controller is what the later lookups of presented controllers start from.
        views().presentModalViewControllerAnimatedClearAllOtherModals(HXNavigationController::navigationControllerWithRootViewController(screen),
                                                                      false, true);
        settleModals();
        return screen;
    }
    // Runs the loop for a fixed 0.7 seconds to let a modal come or go; presented controllers are
    // read after it. It waits for no condition, so results that depend on the service use
    // waitUntil with a timeout instead.
    void settleModals() { runFor(0.7); }
    // Gives an empty string when no box is up or it has no message label, so a waitUntil can
    // compare the text on every poll without checking for null.
    static std::string boxText() {
        auto box = HXAlertView::boxOnScreen();
        return box && box->messageLabel() ? box->messageLabel()->text() : std::string();
    }
    void picture(const std::string& name) { UIScreenHost::shared().settleAndWritePNG(screenshotPath(name), 0.0, 5.0); }
    // Counts the analytics records with this event name whose "type" parameter matches, for
    // example "Confirm_Share_Group" with "Mail". Because the type is part of the match, shares by
    // different channels in one test don't add to each other's counts.
    static size_t events(const std::string& name, const std::string& type) {
        size_t n = 0;
        for (const auto& e : AnalyticsSink::named(HXTracker::kUsageService)->records()) {
            // A record without parameters gets a null value here. The is_object check has to come
            // before `value`, which throws on anything that is not an object.
            const auto& p = e.contains("parameters") ? e["parameters"] : nlohmann::json();
            if (e.value("event", "") == name && p.is_object() && p.value("type", "") == type) ++n;
        }
        return n;
    }
    // The body of the latest POST to the path, or null JSON when there was none. Indexing that
    // null gives null again, so a missing request shows up as a failed comparison and not as an
    // exception.
    nlohmann::json lastPostedBody(const std::string& path) const {
        auto posted = emulator->posted(path, "POST");
        return posted.is_array() && !posted.empty() ? posted.back()["body"] : nlohmann::json();
    }
};

// One screen serves the whole table: the name changes on the group after the screen is made, so
// the text has to be built from the group's current name at each call. The rows differ in limit,
// "@" and source, and a second table checks how the source is added to a link.
TEST_F(SharingTest, ChannelTextsAreCutBetweenWholeCharactersAndTagTheirLink) {
    auto group = storeGroup("2001");
    auto screen = HXShareGroupViewController::initWithGroup(group);
    const std::string link = *group->shareUrl();
    struct Case {
        std::string name;
        // A limit of 0 means no cut: the Facebook row expects the long name whole.
        std::int64_t limit;
        bool at;
        const char* source;
        // 0 stands for no exact length. A row with a limit above 40 is then held to a range, and
        // the row with limit 10 is compared with a fixed text further down.
        std::int64_t expectedLength;  // in UTF-16 units; -1: as long as the uncut text
        std::string expectedNameStart;
    };
    // 102 units long. With the fixed words and the tagged link around it the text goes past both
    // 140 and 160, so the same name serves both cuts.
    const std::string hike = "Weekend hike with everyone from the climbing club and their friends and the dogs and a few more people";
    std::string accents, faces, families;
    // The three names take 150, 200 and 150 UTF-16 units, but 300, 400 and 330 bytes in UTF-8. A
    // cut that counted bytes would therefore come out far shorter than the lengths expected here.
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";                         // é: one unit each
    for (int i = 0; i < 100; ++i) faces += "\xF0\x9F\x98\x80";                   // 😀: two units each
    for (int i = 0; i < 30; ++i) families += "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 👩‍👧: five units
    const std::vector<Case> cases = {
        {hike, 140, true, "Twitter", 140, "Weekend hike"},
        {hike, 160, false, "Message", 160, "Weekend hike"},
        {"Hike", 160, false, "Message", -1, "Hike"},
        {hike, 0, false, "Facebook", -1, hike},
        {accents, 160, false, "Message", 160, "\xC3\xA9\xC3\xA9"},
        {faces, 140, true, "Twitter", 0, "\xF0\x9F\x98\x80"},
        {families, 140, true, "Twitter", 0, "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
        {hike, 10, false, "Message", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.limit));
        group->setName(c.name);
        auto text = screen->shareMessageTruncatedToLengthIncludeAtSymbolBeforeHuxloLabelSource(c.limit, c.at, c.source);
        ASSERT_TRUE(text.has_value());
        // The group's own link has no query, so the tag starts with "?". It must be found whole
        // even in a cut text: the name gives way, never the link.
        const std::string tagged = link + "?source=" + c.source;
        EXPECT_NE(text->find(tagged), std::string::npos) << *text;
        EXPECT_EQ(text->find("@Huxlo") != std::string::npos, c.at);
        // Valid text: every character whole (UTF-8 round trip through UTF-16 gives it back).
        EXPECT_EQ(NSString::fromUTF16(NSString::toUTF16(*text)), *text);
        const auto length = std::int64_t(NSString::length(*text));
        // The full text for this row, built from the same localized format with the name, the
        // label with or without "@", and the tagged link. Rows marked -1 must equal it exactly.
        const auto uncut = NSString::stringWithFormat(NSLocalizedString("share-group-default-share-message"), c.name,
                                                      std::string(c.at ? "@" : "") + "Huxlo", tagged);
        if (c.expectedLength == -1) {
            EXPECT_EQ(*text, uncut);
        } else if (c.expectedLength > 0) {
            EXPECT_EQ(length, c.expectedLength);
        } else if (c.limit > 40) {
            // Names made of wider characters may stop short of the limit, since a cut may not
            // split one. The joined pair takes five units, so at worst four are left unused: with
            // limit 140 the length must lie between 136 and 140.
            EXPECT_LE(length, c.limit);
            EXPECT_GE(length, c.limit - 4) << "at most one character short of the limit";
        }
        if (c.limit > 0 && c.limit < 40) {
            // Too small for any name: the name goes, the rest stays, and nothing breaks.
            EXPECT_EQ(*text, NSString::stringWithFormat(NSLocalizedString("share-group-default-share-message"), std::string(),
                                                        std::string("Huxlo"), tagged));
        } else if (c.expectedLength != -1) {
            // The dots mark a cut and count towards the limit: the hike text of exactly 160 units
            // includes them.
            EXPECT_NE(text->find("..."), std::string::npos);
        }
        // The start of the name survives the cut, so it is shortened at its end. For the row with
        // limit 10 the expected start is empty, which is found in any text.
        EXPECT_NE(text->find(c.expectedNameStart), std::string::npos);
    }

    // The channel tag is a parameter of its own.
    struct LinkCase {
        const char* link;
        const char* tagged;
    };
    // Four shapes of link: without a query the tag begins with "?", after an existing parameter
    // with "&", and after a bare trailing "?" with nothing. With a fragment it goes before the
    // "#", because what follows the "#" is not sent to a server.
    for (const auto& l : std::vector<LinkCase>{{"https://hux.lo/j/1", "https://hux.lo/j/1?source=Copy"},
                                               {"https://hux.lo/j?id=1", "https://hux.lo/j?id=1&source=Copy"},
                                               {"https://hux.lo/j?", "https://hux.lo/j?source=Copy"},
                                               {"https://hux.lo/j#top", "https://hux.lo/j?source=Copy#top"}}) {
        EXPECT_EQ(HXShareGroupViewController::linkWithSource(l.link, "Copy"), l.tagged);
    }
    // An empty source leaves the link as it was, with no dangling "?source=".
    EXPECT_EQ(HXShareGroupViewController::linkWithSource("https://hux.lo/j/1", ""), "https://hux.lo/j/1");

    // Without a share link there is nothing to share, so the screen gives no text at all rather
    // than a text lacking its link.
    group->setShareUrl(std::nullopt);
    auto noLink = HXShareGroupViewController::initWithGroup(group);
    EXPECT_FALSE(noLink->shareMessageTruncatedToLengthIncludeAtSymbolBeforeHuxloLabelSource(140, true, "Twitter").has_value());
}

// Asks the provider directly, with an empty activity sheet standing as the argument it needs, so
// no sheet is shown. Mail and copy get the text with the link in it, while Message gets the same
// words without the link.
TEST_F(SharingTest, TheProviderGivesEachDestinationItsTextSubjectAndCachedThumbnail) {
    auto group = storeGroup("2001");
    group->setName("Caf\xC3\xA9 \xE2\x98\x95");
    group->setAvatarUrl(std::string("https://img.example/avatar.png"));
    auto provider = HXGroupShareItemProvider::initWithPlaceholderItem();
    provider->setGroup(group);
    auto sheet = UIActivityViewController::create({});
    const std::string link = *group->shareUrl();
    EXPECT_EQ(provider->activityViewControllerItemForActivityType(*sheet, UIActivityTypeMail),
              "Join my group \"Caf\xC3\xA9 \xE2\x98\x95\" on Huxlo: " + link);
    EXPECT_EQ(provider->activityViewControllerItemForActivityType(*sheet, UIActivityTypeCopyToPasteboard),
              "Join my group \"Caf\xC3\xA9 \xE2\x98\x95\" on Huxlo: " + link);
    EXPECT_EQ(provider->activityViewControllerItemForActivityType(*sheet, UIActivityTypeMessage), "Join my group \"Caf\xC3\xA9 \xE2\x98\x95\" on Huxlo");
    EXPECT_EQ(provider->activityViewControllerSubjectForActivityType(*sheet, UIActivityTypeOpenInBrowser), "Caf\xC3\xA9 \xE2\x98\x95");
    EXPECT_FALSE(provider->activityViewControllerThumbnailImageForActivityTypeSuggestedSize(*sheet, UIActivityTypeMail, CGSizeMake(60, 60)))
        << "nothing cached, nothing downloaded";
    // The picture is twice as wide as high on purpose: scaled to fit, it would come out as 60 by
    // 30, so the 60 by 60 checked below shows that the thumbnail fills the square.
    auto bytes = *Media::encodePNG(Media::Bitmap::filled(200, 100, 10, 200, 30));
    // The provider finds the picture only under the group's avatar URL together with the scope
    // "raw.v2". A change of either in the provider or here leaves the thumbnail null.
    HXCache::sharedCache().saveImageForURLAndScope(UIImage::imageWithData(bytes), "https://img.example/avatar.png", "raw.v2");
    auto thumb = provider->activityViewControllerThumbnailImageForActivityTypeSuggestedSize(*sheet, UIActivityTypeMail, CGSizeMake(60, 60));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->size().width, 60);
    EXPECT_EQ(thumb->size().height, 60);
}

TEST_F(SharingTest, TheShareScreenSwitchesTheLinkAndSharesByEveryChannel) {
    // The hike group is the signed-in user's and shared; its creator switches the link off first.
    auto group = storeGroup("2001");
    ASSERT_TRUE(group->sharable());
    ASSERT_TRUE(group->creator() && group->creator()->isDeviceUser());
    auto screen = present(group);
    EXPECT_TRUE(screen->sharableSwitch()->superview());
    EXPECT_TRUE(screen->sharableSwitch()->isOn());
    // Setting a switch in code does not fire its action, so the handler is called by hand, here
    // and at the later switches.
    screen->sharableSwitch()->setOn(false);
    screen->sharableSwitchChanged();
    // Link and buttons change when the service has answered, not at the tap, so both are waited
    // for together before anything else is read.
    ASSERT_TRUE(waitUntil([&] { return screen->shareURL().empty() && !screen->twitterButton()->isEnabled(); }, 60));
    EXPECT_EQ(lastPostedBody("groups/2001")["group"]["share"], false);
    EXPECT_FALSE(screen->sharableSwitch()->isOn());
    EXPECT_TRUE(screen->linkLabel()->isHidden());
    EXPECT_EQ(screen->linkDescription()->text(), NSLocalizedString("sharable-switch-description"));
    EXPECT_DOUBLE_EQ(screen->twitterButton()->alpha(), 0.6);
    EXPECT_EQ(screen->linkDescription()->frame().origin.y, 54);
    picture("share-group-off");

    // A refused switch comes back; an accepted one brings the link and the buttons.
    emulator->failNext(1, 500, "groups/2001");
    screen->sharableSwitch()->setOn(true);
    screen->sharableSwitchChanged();
    EXPECT_FALSE(screen->sharableSwitch()->isEnabled());
    // The switch is locked while its request runs, so its being enabled again is the sign that the
    // refusal has arrived. Read earlier, isOn would still show the user's choice.
    ASSERT_TRUE(waitUntil([&] { return screen->sharableSwitch()->isEnabled(); }, 60));
    EXPECT_FALSE(screen->sharableSwitch()->isOn());
    // The refusal has put the switch back to off, so it must be turned on again before the handler
    // is called.
    screen->sharableSwitch()->setOn(true);
    screen->sharableSwitchChanged();
    ASSERT_TRUE(waitUntil([&] { return !screen->shareURL().empty() && screen->twitterButton()->isEnabled(); }, 60));
    EXPECT_EQ(lastPostedBody("groups/2001")["group"]["share"], true);
    EXPECT_FALSE(screen->linkLabel()->isHidden());
    EXPECT_EQ(screen->linkLabel()->text(), screen->shareURL());
    EXPECT_EQ(screen->linkDescription()->text(), NSLocalizedString("sharable-link-description"));
    // The grid: thirds of the width, 10 points in from each side of a cell.
    EXPECT_EQ(screen->twitterButton()->frame().origin.x, 106 + 10);
    EXPECT_EQ(screen->twitterButton()->frame().size.width, 86);
    EXPECT_EQ(screen->mailButton()->frame().origin.y, screen->facebookButton()->frame().origin.y + 106);
    picture("share-group");

    const std::string link = screen->shareURL();
    // Copy: the link alone, tagged.
    screen->copyLink();
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), link + "?source=Copy");
    EXPECT_EQ(boxText(), NSLocalizedString("share-url-copy-success-message"));
    // Drops the copy message, so no box from this step is still up when the composers are
    // presented.
    HXAlertView::resetForTesting();

    // Message: the composer's outbox file holds the text cut at 160.
    group->setName(std::string(200, 'x'));
    screen->messageShare();
    settleModals();
    // A composer may be presented by the screen itself or by its navigation controller, so both
    // are looked at. It is evaluated anew at each call, and null means that the composer has
    // closed.
    auto shown = [&]() -> std::shared_ptr<UIViewController> {
        return screen->presentedViewController() ? screen->presentedViewController() : screen->navigationController()->presentedViewController();
    };
    auto sms = std::dynamic_pointer_cast<MFMessageComposeViewController>(shown());
    ASSERT_TRUE(sms);
    sms->send();
    settleModals();
    EXPECT_FALSE(shown());
    auto texts = outboxFiles("sms-");
    ASSERT_EQ(texts.size(), 1u);
    const std::string smsFile = readFile(texts[0]);
    // The body begins after the first blank line; adding 2 steps over both line breaks.
    const std::string smsBody = smsFile.substr(smsFile.find("\n\n") + 2);
    // The file ends with one more byte after the body, which is left off before measuring: 161
    // units in the file make a text of 160.
    EXPECT_EQ(NSString::length(smsBody.substr(0, smsBody.size() - 1)), 160u);
    EXPECT_NE(smsBody.find(link + "?source=Message"), std::string::npos);
    EXPECT_EQ(events("Confirm_Share_Group", "Message"), 1u);

    // Mail: never cut; the outbox holds an RFC 5322 message with the whole text.
    group->setName("Flat 4B \xE2\x80\x94 \xC3\xA9t\xC3\xA9");
    screen->mailShare();
    settleModals();
    auto mail = std::dynamic_pointer_cast<MFMailComposeViewController>(shown());
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->body(), "Join my group \"Flat 4B \xE2\x80\x94 \xC3\xA9t\xC3\xA9\" on Huxlo: " + link + "?source=Mail");
    mail->send();
    settleModals();
    auto mails = outboxFiles("mail-");
    ASSERT_EQ(mails.size(), 1u);
    const std::string eml = readFile(mails[0]);
    EXPECT_NE(eml.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
    // The em dash is E2 80 94 in UTF-8, and quoted-printable writes each such byte as "=" with its
    // two hex digits.
    EXPECT_NE(eml.find("=E2=80=94"), std::string::npos) << "the dash, encoded";
    EXPECT_EQ(events("Confirm_Share_Group", "Mail"), 1u);

    // Twitter: the social composer with the text cut at 140, written to the outbox when posted.
    group->setName(std::string(200, 'y'));
    screen->twitterShare();
    settleModals();
    auto tweet = std::dynamic_pointer_cast<SLComposeViewController>(shown());
    ASSERT_TRUE(tweet);
    EXPECT_EQ(NSString::length(tweet->text()), 140u);
    tweet->post();
    settleModals();
    auto tweets = outboxFiles("twitter-");
    ASSERT_EQ(tweets.size(), 1u);
    EXPECT_NE(readFile(tweets[0]).find("@Huxlo"), std::string::npos);
    // Opening the composer and completing the post are separate events, and each must be recorded
    // once. The confirmation may come after the composer has closed, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return events("Confirm_Share_Group", "Twitter") == 1; }));
    EXPECT_EQ(events("Tap_Share_Group_Modal", "Twitter"), 1u);

    // Someone else's group: no switch, the link from 10 points down.
    auto other = HXShareGroupViewController::initWithGroup(storeGroup("2002"));
    other->view();
    other->layoutViews();
    EXPECT_FALSE(other->sharableSwitch()->superview());
}

TEST_F(SharingTest, FacebookLinksOnceThenPostsOnceAndAFailedPostKeepsTheText) {
    auto group = storeGroup("2001");
    auto screen = present(group);
    // The path tested is the app's own login and composer, which needs the system's Facebook
    // service to be unavailable.
    ASSERT_FALSE(SLComposeViewController::isAvailableForServiceType(SLServiceTypeFacebook));
    // No session yet: the login for publishing, the token stored on the service, then the composer.
    screen->facebookShare();
    std::shared_ptr<HXShareToFacebookViewController> composer;
    // Polls through the login: until the share composer is the top controller the cast gives null
    // and the wait goes on. The captured pointer then holds the composer for the rest of the test.
    ASSERT_TRUE(waitUntil([&] {
        auto nav = std::dynamic_pointer_cast<UINavigationController>(screen->navigationController()->presentedViewController());
        composer = nav ? std::dynamic_pointer_cast<HXShareToFacebookViewController>(nav->topViewController()) : nullptr;
        return composer != nullptr;
    }, 60));
    settleModals();
    EXPECT_TRUE(lastPostedBody("users/")["user"]["facebook_access_token"].is_string());
    // A missing key reads as null too, so this alone would pass with no request sent. The check
    // for a token string just before it is what proves that a body arrived.
    EXPECT_TRUE(lastPostedBody("users/")["user"]["facebook_user_id"].is_null());
    EXPECT_TRUE(HXSettingsManager::sharedSettings().user()->facebookAccessToken().has_value());
    // Facebook gets the text whole, tagged with its own source.
    EXPECT_EQ(composer->composeTextView()->text(), "Join my group \"Weekend hike\" on Huxlo: " + *group->shareUrl() + "?source=Facebook");
    {
        // The compose area: white, ending 260 points above the bottom, the share text in it, the
        // keyboard up and "share-label" at the bar's right.
        picture("share-to-facebook");
        auto* frame = UIScreenHost::shared().renderFrame();
        auto text = composer->composeTextView();
        // Converting to a null view gives window coordinates, the same ones the rendered frame is
        // read in. The expected area is 310 wide, 320 less 5 on both sides, and runs from 64 down
        // to 308.
        CGRect area = text->convertRectToView(text->bounds(), nullptr);
        EXPECT_EQ(area.origin.x, 5);
        EXPECT_EQ(area.size.width, 310);
        EXPECT_EQ(area.origin.y, 64) << "below the bar, the text's first line not hidden behind it";
        EXPECT_EQ(area.origin.y + area.size.height, 568 - 260);
        // A negative offset means that the content starts 10 points below the top edge of the text
        // view. At a larger offset the first line would be scrolled up.
        EXPECT_EQ(text->contentOffset().y, -10) << "the text from its first line";
        EXPECT_EQ(composer->view()->bounds().size.height - (text->frame().origin.y + text->frame().size.height), 260);
        // Sampled near the lower right corner of the area, where the short text does not reach, so
        // the pixel shows the background.
        EXPECT_TRUE(pixelAt(frame, 300, area.origin.y + area.size.height - 6).near(255, 255, 255)) << "white";
        int dark = 0;
        // Adds one for each pixel with all three channels below 100, over the top 80 points, where
        // the first lines of the text stand.
        forEachPixelIn(frame, CGRectMake(5, area.origin.y, 310, 80), [&](const Pixel& p) { dark += p.r < 100 && p.g < 100 && p.b < 100; });
        EXPECT_GT(dark, 150) << "the share text";
        EXPECT_TRUE(text->isFirstResponder());
        EXPECT_GT(inkIn(frame, CGRectMake(0, 568 - 216, 320, 216), Pixel{255, 255, 255, 255}), 5000) << "the keyboard";
        ASSERT_TRUE(composer->navigationItem()->rightBarButtonItem());
        // The bar's colour is sampled from the bar itself instead of being written down, so the
        // check looks for a title that stands out from it and doesn't depend on the shade.
        EXPECT_GT(inkIn(frame, CGRectMake(240, 22, 80, 40), pixelAt(frame, 200, 24), 40), 60) << "the share button's title";
    }

    // A failed post keeps the screen and what the user wrote.
    emulator->settings({{"facebook_feed", "fail"}});
    composer->composeTextView()->setText("Come hiking \xE2\x9B\xB0");
    composer->share();
    composer->share();  // a second tap while the first runs posts nothing more
    ASSERT_TRUE(waitUntil([&] { return !composer->isPosting(); }, 60));
    EXPECT_EQ(composer->composeTextView()->text(), "Come hiking \xE2\x9B\xB0");
    // Still having a presenting controller means that the composer was not dismissed by the
    // failure.
    EXPECT_TRUE(composer->navigationController()->presentingViewController());
    EXPECT_EQ(emulator->control("GET", "social")["facebook_posts"].size(), 0u);

    emulator->settings({{"facebook_feed", "ok"}});
    HXAlertView::resetForTesting();
    // Two taps again, this time on a post that succeeds: the second must not put a duplicate on
    // the feed. The text is the one kept from the failed try.
    composer->share();
    composer->share();
    ASSERT_TRUE(waitUntil([&] { return emulator->control("GET", "social")["facebook_posts"].size() == 1; }, 60));
    settleModals();
    EXPECT_EQ(emulator->control("GET", "social")["facebook_posts"][0]["message"], "Come hiking \xE2\x9B\xB0");
    EXPECT_EQ(emulator->control("GET", "social")["facebook_posts"][0]["audience"], "everyone");
    EXPECT_TRUE(waitUntil([&] { return events("Confirm_Share_Group", "Facebook") == 1; }));
    // Counts requests, refused ones included. Four calls of share() make two requests, since the
    // second tap of each pair is ignored.
    EXPECT_EQ(postedCount("facebook/me/feed"), 2u) << "one failed post and one that landed";
}

// Goes from the share screen to the contact picker, then through the picks, one refused send and
// one that lands. The selected rows are the state that links these steps: the button's title
// counts them, and they must outlast the failure.
TEST_F(SharingTest, SharingToContactsSendsThePickedOnesAsOneList) {
    auto group = storeGroup("2001");
    HXDataManager::sharedInstance().mainContext();
    int n = 0;
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{{"1002", "Alice Moreau"}, {"1003", "Bruno Silva"}, {"1004", "Chen Wei"}}) {
        // The counter goes up here and is reused on the next line, so the key and the relationship
        // id agree: r1, r2, r3.
        auto r = HXRelationship::fetchOrInsertWithId("r" + std::to_string(++n));
        r->setRelationshipId("r" + std::to_string(n));
        r->setUserId(id);
        r->setName(name);
        // Sections go by this letter. A, B and C differ, so the three contacts make three
        // sections, and the service's contact brings the count to four.
        r->setSortLetter(name.substr(0, 1));
        r->setIsAppUserValue(true);
        r->setHiddenValue(false);
    }
    HXDataManager::sharedInstance().save();
    auto screen = present(group);
    screen->huxloShare();
    settleModals();
    auto nav = std::dynamic_pointer_cast<UINavigationController>(screen->navigationController()->presentedViewController());
    ASSERT_TRUE(nav);
    auto contacts = std::dynamic_pointer_cast<HXShareToHuxloViewController>(nav->topViewController());
    ASSERT_TRUE(contacts);
    auto table = contacts->tableView();
    table->reloadData();
    // The three stored here and the one the service's contact list adds.
    ASSERT_TRUE(waitUntil([&] { return table->numberOfSections() == 4; })) << table->numberOfSections() << " sections";
    EXPECT_EQ(contacts->shareButton()->title(), std::optional<std::string>(NSLocalizedString("select-contacts-label")));
    EXPECT_FALSE(contacts->shareButton()->isEnabled());
    EXPECT_EQ(contacts->tableViewHeightForHeaderInSection(table.get(), 0), 0) << "fewer than five letters";

    auto chen = contacts->frc->indexPathForObject(HXRelationship::relationshipWithUserId(std::string("1004")));
    ASSERT_TRUE(chen.has_value());
    // Selecting a row in code does not call the delegate, so the test does that itself. The
    // selection comes first because the button's title is worked out from the selected rows.
    table->selectRowAtIndexPathAnimatedScrollPosition(*chen, false, UITableViewScrollPositionNone);
    contacts->tableViewDidSelectRowAtIndexPath(table.get(), *chen);
    EXPECT_EQ(contacts->shareButton()->title(), std::optional<std::string>("Share with 1 contact"));
    EXPECT_TRUE(contacts->shareButton()->isEnabled());
    // A toggle: with one of four picked it selects all of them, the next call clears them, and the
    // third selects them again for the send below.
    contacts->allContacts();
    EXPECT_EQ(contacts->shareButton()->title(), std::optional<std::string>("Share with 4 contacts"));
    EXPECT_TRUE(contacts->allRowsSelected());
    picture("share-to-contacts");
    contacts->allContacts();
    EXPECT_EQ(table->indexPathsForSelectedRows().size(), 0u);
    contacts->allContacts();

    emulator->failNext(1, 500, "huxlo_shares");
    contacts->share();
    ASSERT_TRUE(waitUntil([&] { return boxText() == NSLocalizedString("status-generic-failure"); }, 60));
    EXPECT_EQ(table->indexPathsForSelectedRows().size(), 4u) << "the picks stay for another try";
    // Removes the failure box, so that it doesn't stay up through the second try.
    HXAlertView::resetForTesting();
    contacts->share();
    ASSERT_TRUE(waitUntil([&] { return emulator->control("GET", "social")["huxlo_shares"].size() == 1; }, 60));
    auto shared = emulator->control("GET", "social")["huxlo_shares"][0];
    EXPECT_EQ(shared["group_id"], "2001");
    // One share with four recipients, not four shares with one each.
    EXPECT_EQ(shared["recipient_ids"].size(), 4u);
    EXPECT_TRUE(waitUntil([&] { return events("Confirm_Share_Group", "Huxlo") == 1; }));
}

// Follows a picture from a file URL to a sent message: the app delegate opens it, the picker
// offers the conversations, the chosen chat gets the image in its composer, and the send button
// posts it. Both groups are stored first so that the picker has at least two rows.
TEST_F(SharingTest, AnImageOpenedFromElsewhereIsSentIntoTheChosenGroup) {
    storeGroup("2001");
    storeGroup("2002");
    const auto outside = std::filesystem::path(FileSystem::temporaryDirectory()) / "share-into-group";
    std::filesystem::create_directories(outside);
    const auto file = outside / "sunset.jpg";
    auto jpeg = *Media::encodeJPEG(Media::Bitmap::filled(320, 240, 250, 120, 30), 0.8);
    ASSERT_TRUE(FileSystem::writeAtomically(file.string(), jpeg));
    // The delegate has to be in place before openURL, since the picker appears as the app's
    // response to that call.
    HXAppDelegate::install();
    UIApplicationLifecycle::shared().openURL(NSURL::fileURLWithPath(file.string()).absoluteString());
    // The file is checked off the main thread before the picker comes.
    ASSERT_TRUE(waitUntil([&] { return views().mainViewController()->presentedViewController() != nullptr; }, 60))
        << "the conversation picker never came";
    settleModals();
    auto nav = std::dynamic_pointer_cast<UINavigationController>(views().mainViewController()->presentedViewController());
    ASSERT_TRUE(nav);
    auto picker = std::dynamic_pointer_cast<HXShareToGroupViewController>(nav->topViewController());
    ASSERT_TRUE(picker);
    // The same size as the file written, so the picker holds the picture's data without having
    // encoded it again.
    EXPECT_EQ(picker->imageData().size(), jpeg.size());
    EXPECT_EQ(picker->previewImage()->frame(), CGRectMake(10, 10, 110, 110));
    auto table = picker->groupsAndDms();
    table->reloadData();
    ASSERT_GE(table->numberOfRowsInSection(0), 2) << picker->allChatsDesc().size() << " conversations";
    picture("share-image-into-group");

    // The hike group's row.
    NSInteger row = -1;
    // The row is looked up by group id, so the test does not depend on the order of the list.
    // Entries that are not groups fail the cast and are skipped. The index in the list serves
    // directly as the row in section 0.
    for (size_t i = 0; i < picker->allChatsDesc().size(); ++i) {
        auto g = std::dynamic_pointer_cast<HXGroup>(picker->allChatsDesc()[i]);
        if (g && g->groupId() == std::optional<std::string>("2001")) row = NSInteger(i);
    }
    ASSERT_GE(row, 0);
    // Taken before the row is selected, because the selection hands the picture on and removes
    // this copy.
    const std::string copy = NSURL::URLWithString(picker->urlToImage())->path();
    picker->tableViewDidSelectRowAtIndexPath(table.get(), NSIndexPath::indexPathForRowInSection(row, 0));
    settleModals();
    EXPECT_FALSE(std::filesystem::exists(copy)) << "the inbox copy goes once the conversation has it";
    EXPECT_TRUE(std::filesystem::exists(file)) << "the outside file stays";
    auto chat = std::dynamic_pointer_cast<HXGroupChatViewController>(views().centerController());
    ASSERT_TRUE(chat);
    ASSERT_TRUE(chat->messageComposer()->hasImage());
    chat->messageComposer()->sendButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // Waits for a message to the group that carries an attachment; a message without one doesn't
    // count.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& post : emulator->posted("groups/2001/messages", "POST")) {
            auto attachments = post["body"]["message"]["attachments"];
            if (attachments.is_array() && !attachments.empty()) return true;
        }
        return false;
    }, 60));
    EXPECT_GE(postedCount("image-service/images"), 1u);
    std::error_code ec;
    std::filesystem::remove_all(outside, ec);
}

}  // namespace
