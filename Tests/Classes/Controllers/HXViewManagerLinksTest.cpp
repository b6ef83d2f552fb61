// Links tapped in message text, the composers the view manager opens (sent to the outbox and
// read back), the text of the invitation SMS, calls, and sharing a group's link.
#include "Classes/Controllers/Groups/HXShareGroupViewController.h"
#include "Tests/Classes/Singletons/AppControlTestFixture.h"

#include "Classes/Controllers/Chat/HXVideoInlineView.h"
#include "Classes/Controllers/Shell/HXWebViewController.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/MessageUI/MFComposeFormViewController.h"
#include "Platform/MessageUI/MFMailComposeViewController.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Platform/MessageUI/MFOutbox.h"
#include "Platform/MessageUI/UIActivityViewController.h"
#include "Platform/UIKit/MPMoviePlayerViewController.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Platform/Media/TestVideo.h"
#include "Tests/Support/ScreenChecks.h"
#include "Tests/Support/ScreenShots.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Tests/Support/ScreenCalls.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace HuxloTest;

namespace {

// Drives the view manager through taps, sheets and composers in a live window, and checks what
// comes out: a screen on top, an address handed to the system, or a file in the outbox. The
// fixture stands in for the system's URL opener, so a test sees each address that would have left
// the application. A test acts, lets the transitions settle, and then asks for the topmost modal;
// sheets are answered by button title. Two members are shared with the URL handler: one decides
// whether addresses can be opened, the other collects those that were.
class LinksTest : public AppControlTest {
protected:
    // The outbox folder is removed first so that a test can count its files from zero. The URL
    // handler is in place before bootstrap, and the centre controller is read after it, once the
    // window has its root.
    void SetUp() override {
        AppControlTest::SetUp();
        NSUserDefaults::standardUserDefaults().setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
        FileSystem::removeItem(MFOutbox::folder());
        // The first function answers whether an address can be opened, the second records it and
        // reports success. Searching backwards from position 0 tests the beginning only: "tel:+1"
        // gives no match and is accepted, while an address starting with "huxlo" matches at 0 and
        // is refused.
        UIApplication::sharedApplication()->setOpenURLHandler(
            [this](const std::string& url) { return opens && url.rfind("huxlo", 0) != 0; },
            [this](const std::string& url) { opened.push_back(url); return true; });
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(views().mainViewController());
        window->makeKeyAndVisible();
        views().bootstrap();
        screen = views().centerController();
    }
    // Open sheets are cancelled one after another until none is visible. The URL handler is
    // cleared because its functions capture this fixture, and the window lets go of the main
    // controller before the view manager is reset. The base class is torn down last.
    void TearDown() override {
        while (auto sheet = shownSheet()) sheet->dismissWithClickedButtonIndexAnimated(sheet->cancelButtonIndex(), false);
        UIApplication::sharedApplication()->setOpenURLHandler(nullptr, nullptr);
        window->setRootViewController(nullptr);
        window.reset();
        HXViewManager::resetForTesting();
        clearScreenCalls();
        AppControlTest::TearDown();
    }
    static HXViewManager& views() { return HXViewManager::sharedManager(); }
    // The screen as drawn, written to the pictures' folder.
    cairo_surface_t* picture(const std::string& name) {
        // A picture that cannot be written is recorded as a failure without ending the test, so
        // the caller still gets a rendered frame to measure.
        EXPECT_TRUE(UIScreenHost::shared().settleAndWritePNG(HuxloTest::screenshotPath(name), 0.0, 5.0));
        return UIScreenHost::shared().renderFrame();
    }
    // Follows the chain of presented controllers from the main one to its end. Null means that
    // nothing is presented, which is how the tests state that a screen was closed or never opened.
    std::shared_ptr<UIViewController> topModal() const {
        auto top = views().mainViewController();
        while (top->presentedViewController()) top = top->presentedViewController();
        return top == views().mainViewController() ? nullptr : top;
    }
    // Searches depth first, testing the view itself before its subviews, and returns null when the
    // tree holds no sheet.
    static std::shared_ptr<SA_ActionSheet> findSheet(const std::shared_ptr<UIView>& view) {
        if (auto sheet = std::dynamic_pointer_cast<SA_ActionSheet>(view)) return sheet;
        for (const auto& sub : view->subviews()) {
            if (auto found = findSheet(sub)) return found;
        }
        return nullptr;
    }
    // Looks through all the application's windows, since a sheet need not sit in the fixture's
    // own. One that is still in a view tree but no longer visible does not count.
    static std::shared_ptr<SA_ActionSheet> shownSheet() {
        for (const auto& w : UIApplication::sharedApplication()->windows()) {
            if (auto sheet = findSheet(w); sheet && sheet->isVisible()) return sheet;
        }
        return nullptr;
    }
    // Taps the sheet's button of that title.
    bool choose(const std::string& title) {
        auto sheet = shownSheet();
        if (!sheet) return false;
        // Buttons are matched by title, so a test does not depend on their order. A missing sheet
        // and a missing title both return false, and callers assert on the result.
        for (NSInteger i = 0; i < sheet->numberOfButtons(); ++i) {
            if (sheet->buttonTitleAtIndex(i) == title) {
                // The click is delivered first and the sheet dismissed afterwards, without
                // animation, so that the next search does not find this sheet again.
                sheet->actionSheetClickedButtonAtIndex(*sheet, i);
                sheet->dismissWithClickedButtonIndexAnimated(i, false);
                return true;
            }
        }
        return false;
    }
    // Builds the result a text detector would give for a link; only the type and the URL are
    // filled in.
    static NSTextCheckingResult linkTo(const std::string& url) {
        NSTextCheckingResult r;
        r.resultType = NSTextCheckingTypeLink;
        r.URL = NSURL::URLWithString(url);
        return r;
    }
    static std::vector<std::string> outbox() {
        std::vector<std::string> out;
        // SetUp removes the folder, so it is absent until something is sent, and iterating over a
        // missing directory would throw. The order of the entries is unspecified, which is why
        // callers assert that there is exactly one file before reading the first.
        if (!std::filesystem::exists(MFOutbox::folder())) return out;
        for (const auto& e : std::filesystem::directory_iterator(MFOutbox::folder())) out.push_back(e.path().string());
        return out;
    }
    // Runs the loop long enough for a presentation or dismissal to finish. Call it before looking
    // at the topmost modal, or the previous state may still be seen.
    void settleModals() { runFor(0.7); }

    // Read each time the handler is asked, so changing it in the middle of a test affects the very
    // next call.
    bool opens = true;
    // Grows over the whole test and is not emptied between steps; later expectations count the
    // earlier addresses too.
    std::vector<std::string> opened;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIViewController> screen;
};

TEST_F(LinksTest, LinksByTheirKind) {
    views().handleLinkForViewController(linkTo("https://example.org/a"), screen);
    settleModals();
    auto nav = std::dynamic_pointer_cast<UINavigationController>(topModal());
    ASSERT_TRUE(nav);
    // The browser is the root of a navigation controller, so the modal itself is not the web view
    // controller.
    EXPECT_TRUE(std::dynamic_pointer_cast<HXWebViewController>(nav->viewControllers().front()));
    // Closed before the next link, so that the next topmost modal can only come from that link.
    views().dismissAllModals();
    settleModals();

    // The recipient of a mail link ends where its query begins.
    views().handleLinkForViewController(linkTo("mailto:ann@example.org?subject=Trip%20plans&body=See%20you"), screen);
    settleModals();
    auto mail = std::dynamic_pointer_cast<MFMailComposeViewController>(topModal());
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->toRecipients(), std::vector<std::string>{"ann@example.org"});
    // The query is percent-decoded: "Trip%20plans" becomes "Trip plans".
    EXPECT_EQ(mail->subject(), "Trip plans");
    // The right bar button sends the mail, which ends up as a file in the outbox.
    mail->form()->navigationItem()->rightBarButtonItem()->trigger();
    settleModals();
    EXPECT_FALSE(topModal()) << "the view manager dismissed the composer";
    auto files = outbox();
    ASSERT_EQ(files.size(), 1u);
    // An unreadable file becomes empty text, so the searches below fail with a normal message.
    auto text = FileSystem::readFile(files[0]).value_or("");
    EXPECT_NE(text.find("To: ann@example.org\r\n"), std::string::npos);
    EXPECT_NE(text.find("Subject: Trip plans\r\n"), std::string::npos);
    EXPECT_NE(text.find("See you"), std::string::npos);

    // Other schemes go to the system only for telephone and text addresses.
    for (const char* url : {"tel:+15551234", "ftp://example.org/f", "file:///etc/passwd", "javascript:alert(1)",
                            "httpfake://example.org/", "mailtox:ann@example.org"}) {
        views().handleLinkForViewController(linkTo(url), screen);
    }
    settleModals();
    // Six addresses go in and one comes out. "httpfake" and "mailtox" begin with the letters of a
    // supported scheme, so they would slip through if the scheme were compared by its first
    // letters alone.
    EXPECT_EQ(opened, std::vector<std::string>{"tel:+15551234"});
    EXPECT_FALSE(topModal()) << "a scheme that only begins like the web's or mail's opened a screen";
    // With no query, the recipient runs to the end of the address.
    EXPECT_EQ(HXViewManager::parseMailto("mailto:a@b.c").recipient, "a@b.c");
    // Separators are encoded as well as spaces: the semicolon becomes %3B, the slash %2F and the
    // comma %2C, so the whole address stays one query value.
    EXPECT_EQ(HXViewManager::mapsURLForAddress("1 Main St; Apt 2/3, Springfield"),
              "maps:q=1%20Main%20St%3B%20Apt%202%2F3%2C%20Springfield");
}

TEST_F(LinksTest, AnUploadedVideoPlaysInTheMoviePlayerALinkedOneOpensInTheBrowser) {
    const std::string bytes =
        TestVideo::testVideoBytes((std::filesystem::temp_directory_path() / "links-clip.mp4").string(), 64, 48, 10);
    ASSERT_FALSE(bytes.empty());
    const std::string url = emulator->putVideo(bytes);

    // The video preview of a row or of the message detail header: its play button.
    auto preview = HXVideoInlineView::initWithFrame({0, 0, 227, 170});
    // This flag sends the tap to the movie player; further down it is cleared and the web video
    // flags are set, which leads to the browser.
    preview->isVideo = true;
    preview->videoURL = url;
    preview->videoPlayButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    settleModals();
    auto player = std::dynamic_pointer_cast<MPMoviePlayerViewController>(topModal());
    ASSERT_TRUE(player);
    EXPECT_EQ(player->contentURL(), url);
    // Loading takes longer than the transition, so it is awaited separately. The wait ends on
    // failure as well as on success; the next assertion tells them apart and prints the player's
    // message.
    ASSERT_TRUE(waitUntil([&] { return player->loadState() != MPMovieLoadStateLoading; }, 60));
    ASSERT_EQ(player->loadState(), MPMovieLoadStatePlayable) << player->errorMessage();
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStatePlaying);
    // The path is taken while the player is open, because the check after closing is that this
    // local file is gone.
    const std::string file = player->contentPath();
    player->doneButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    settleModals();
    EXPECT_FALSE(topModal());
    EXPECT_FALSE(std::filesystem::exists(file));
    player.reset();
    // The address stays out of the log of screens.
    EXPECT_TRUE(screenCalled("showVideo"));
    // The call must be noted by name, yet no noted call may contain the video's address.
    for (const auto& call : screenCalls()) EXPECT_EQ(call.find(url), std::string::npos) << call;

    // An address of another scheme in a message is refused on the player's screen.
    preview->videoURL = "file:///etc/passwd";
    preview->tappedVideo();
    settleModals();
    player = std::dynamic_pointer_cast<MPMoviePlayerViewController>(topModal());
    ASSERT_TRUE(player);
    // The player's screen still appears for a refused address, but in the failed state and with
    // its status label showing.
    EXPECT_EQ(player->loadState(), MPMovieLoadStateFailed);
    EXPECT_FALSE(player->statusLabel()->isHidden());
    views().dismissAllModals();
    settleModals();

    // A linked video opens its page in the in-app browser.
    preview->isVideo = false;
    preview->isWebVideo = preview->isVimeo = true;
    preview->videoURL = "https://vimeo.com/1234";
    preview->tappedVideo();
    settleModals();
    auto nav = std::dynamic_pointer_cast<UINavigationController>(topModal());
    ASSERT_TRUE(nav);
    EXPECT_TRUE(std::dynamic_pointer_cast<HXWebViewController>(nav->viewControllers().front()));
    // A message's link stays out of the diagnostic log, though the screen it opened is noted.
    std::ifstream logFile(Log::diagnosticLogPath());
    std::stringstream all;
    all << logFile.rdbuf();
    EXPECT_NE(all.str().find("screens: showModalWebView"), std::string::npos);
    // The search leaves out the scheme, so the link would be found in whatever form it was logged.
    EXPECT_EQ(all.str().find("vimeo.com/1234"), std::string::npos);
}

TEST_F(LinksTest, APhoneNumberOffersTextCallAndContacts) {
    NSTextCheckingResult phone;
    phone.resultType = NSTextCheckingTypePhoneNumber;
    phone.phoneNumber = "+1 (415) 555-0100";
    views().handleLinkForViewController(phone, screen);
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    // The sheet's title is the normalised number. Only its "+1" start is checked, and the text
    // recipient below is compared with this title, so the exact grouping of digits is left open.
    const std::string normalised = sheet->title();
    EXPECT_EQ(normalised.rfind("+1", 0), 0u) << normalised;
    ASSERT_TRUE(choose(NSLocalizedString("call-label")));
    // Spaces, brackets and the hyphen are dropped: "+1 (415) 555-0100" is dialled as +14155550100.
    EXPECT_EQ(opened, std::vector<std::string>{"tel:+14155550100"}) << "the leading + is kept";

    views().handleLinkForViewController(phone, screen);
    ASSERT_TRUE(choose(NSLocalizedString("text-label")));
    settleModals();
    auto sms = std::dynamic_pointer_cast<MFMessageComposeViewController>(topModal());
    ASSERT_TRUE(sms);
    EXPECT_EQ(sms->recipients(), std::vector<std::string>{normalised});
    // The left bar button closes the composer without sending.
    sms->form()->navigationItem()->leftBarButtonItem()->trigger();
    settleModals();
    EXPECT_FALSE(topModal());

    // Without a handler the call is refused with a notice.
    opens = false;
    views().handleLinkForViewController(phone, screen);
    ASSERT_TRUE(choose(NSLocalizedString("call-label")));
    EXPECT_TRUE(HXAlertView::isBoxOnScreen());

    // A number that is not one after normalising shows nothing; nor does an empty address.
    HXAlertView::resetForTesting();
    phone.phoneNumber = "call me";
    views().handleLinkForViewController(phone, screen);
    EXPECT_FALSE(shownSheet());
    NSTextCheckingResult place;
    // No address components are set, so there is nothing to look up and no sheet is offered.
    place.resultType = NSTextCheckingTypeAddress;
    views().handleLinkForViewController(place, screen);
    EXPECT_FALSE(shownSheet());
}

TEST_F(LinksTest, AnAddressOpensInMaps) {
    NSTextCheckingResult place;
    place.resultType = NSTextCheckingTypeAddress;
    place.addressComponents = {{NSTextCheckingStreetKey, "1 Main St"}, {NSTextCheckingCityKey, "Springfield"}};
    views().handleLinkForViewController(place, screen);
    ASSERT_TRUE(choose(NSLocalizedString("open-in-maps-label")));
    ASSERT_EQ(opened.size(), 1u);
    // Only the beginning is compared; how the city follows the street is not fixed here.
    EXPECT_EQ(opened[0].rfind("maps:q=1%20Main%20St", 0), 0u) << opened[0];
}

TEST_F(LinksTest, CallsKeepTheLeadingPlus) {
    views().callNumber("+44 20 7946 0018");
    // A direct call uses the telprompt scheme, whereas the sheet's call button uses tel.
    EXPECT_EQ(opened, std::vector<std::string>{"telprompt://+442079460018"});
    opens = false;
    views().callNumber("555");
    EXPECT_TRUE(HXAlertView::isBoxOnScreen());
    // The one entry is from the first call; the refused number was never handed to the opener.
    EXPECT_EQ(opened.size(), 1u);
}

// Records how the composer ended. The result starts at -1, which is no compose result, so a
// delegate that was never called cannot pass for one that was. The delegate closes the composer
// itself.
struct SMSDelegate : MFMessageComposeViewControllerDelegate {
    int result = -1;
    void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& c, MessageComposeResult r) override {
        result = r;
        c.dismissViewControllerAnimatedCompletion(true, nullptr);
    }
};

TEST_F(LinksTest, TheInvitationSMSIsComposedAndSent) {
    auto delegate = std::make_shared<SMSDelegate>();
    NSUserDefaults::standardUserDefaults().setStringForKey("https://get.example.org/", kHXInviteShortLinkHostKey);
    views().inviteSMSNumbersWithDelegate({"+15551234", "+15559876"}, delegate);
    settleModals();
    auto sms = std::dynamic_pointer_cast<MFMessageComposeViewController>(topModal());
    ASSERT_TRUE(sms);
    // The link is the stored host followed by "a". It has 25 characters and must be the very end
    // of the body.
    EXPECT_EQ(sms->body().substr(sms->body().size() - 25), "https://get.example.org/a");
    sms->form()->navigationItem()->rightBarButtonItem()->trigger();
    settleModals();
    EXPECT_EQ(delegate->result, MessageComposeResultSent);
    auto files = outbox();
    ASSERT_EQ(files.size(), 1u);
    auto text = FileSystem::readFile(files[0]).value_or("");
    // The file starts with the recipients joined by a comma and a space, then a blank line and the
    // body. Matching at position 0 fixes that order.
    EXPECT_EQ(text.rfind("To: +15551234, +15559876\n\nHey, I'm using the new Huxlo app", 0), 0u) << text;
}

TEST_F(LinksTest, TheShareSMSNamesTwoOtherMembersOfABigEnoughGroup) {
    HXDataManager::sharedInstance().mainContext();
    auto member = [](const std::string& id, const std::string& name) {
        return nlohmann::json{{"id", "m" + id}, {"user_id", id}, {"name", name}};
    };
    auto user = HXUser::insertInDefaultManagedObjectContext();
    // This user is the recipient of the text, and appears in the groups below as Robin.
    user->setUserId(std::string("77"));
    HXDataManager::sharedInstance().save();
    // Names are used when at least two members remain besides the sender and the recipient. Three
    // members including both leave one, so the text is plain; four including both leave two; four
    // without the sender leave three.
    struct Case {
        std::vector<nlohmann::json> members;
        bool named;
    } cases[] = {
        {{}, false},
        {{member(ServiceEmulator::demoUserId, "Me"), member("77", "Robin"), member("5", "Ann")}, false},
        {{member(ServiceEmulator::demoUserId, "Me"), member("77", "Robin"), member("5", "Ann"), member("6", "Bo")}, true},
        {{member("77", "Robin"), member("5", "Ann"), member("6", "Bo"), member("8", "Cy")}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        // The number is raised here, after the trace has taken it, so a failure traced as 0
        // concerns group g1.
        auto group = HXGroup::groupWithDictionary({{"id", "g" + std::to_string(++n)}, {"name", "G"}, {"type", "group"},
                                                   {"members", c.members}});
        HXDataManager::sharedInstance().save();
        std::string text = views().smsUserTextMessage(user);
        if (c.named) {
            // Compared only with the plain text, so the test does not fix which two members are
            // named or in what order.
            EXPECT_NE(text, NSLocalizedString("sms-user-share-message-plain"));
            EXPECT_EQ(text.find("Robin"), std::string::npos) << "never the recipient";
            EXPECT_EQ(text.find("Me,"), std::string::npos) << "never the sender";
        } else {
            EXPECT_EQ(text, NSLocalizedString("sms-user-share-message-plain"));
        }
        // Each case must see its own group alone; one left in the store could supply names to the
        // next case.
        group->managedObjectContext()->deleteObject(group);
        HXDataManager::sharedInstance().save();
    }
    // A partner who uses the application, or has no stored number, gets no text at all.
    user->setIsAppUser(true);
    HXDataManager::sharedInstance().save();
    views().textSMSUserMessageControllerDelegate("77", {});
    settleModals();
    EXPECT_FALSE(topModal());
}

TEST_F(LinksTest, ASharableGroupShowsTheShareSheetWithoutARequest) {
    HXDataManager::sharedInstance().mainContext();
    auto group = HXGroup::groupWithDictionary({{"id", "2001"}, {"name", "Weekend hike"}, {"type", "group"}});
    // The group already has its link, so sharing needs nothing from the service. The check for
    // posted requests near the end relies on this.
    group->setShareUrl(std::string("https://hux.lo/j/2001"));
    HXDataManager::sharedInstance().save();
    ASSERT_TRUE(group->sharable());
    views().shareGroupFromView(group, screen->view());
    {
        // The sheet first asks how to share: its description over the two choices and cancel.
        auto sheet = shownSheet();
        ASSERT_TRUE(sheet);
        runFor(0.5);
        auto frame = picture("share-group-options-sheet");
        CGRect box = sheet->convertRectToView(sheet->bounds(), nullptr);
        // The screen is 568 points high, so the sheet's lower edge must lie within 8 points of the
        // bottom or beyond it.
        EXPECT_GE(box.origin.y + box.size.height, 560) << "the sheet rises from the bottom edge";
        // Three buttons of 44 points make 132; the description needs room above that.
        EXPECT_GT(box.size.height, 3 * 44);
        // The background colour is sampled 3 points in from the lower left corner, outside the
        // measured area, which is inset by 20 points on both sides.
        EXPECT_GT(inkIn(frame, CGRectMake(box.origin.x + 20, box.origin.y, box.size.width - 40, box.size.height),
                        pixelAt(frame, box.origin.x + 3, box.origin.y + box.size.height - 3), 40), 800)
            << "the description and the three buttons' titles";
    }
    ASSERT_TRUE(choose(NSLocalizedString("continue-label")));
    settleModals();
    auto share = std::dynamic_pointer_cast<UIActivityViewController>(topModal());
    ASSERT_TRUE(share);
    {
        // The system sheet: one titled row per destination offered, none of those left out
        // (print, the camera roll, the reading list, a contact, the photo and video sites), and
        // the cancel row last.
        auto frame = picture("share-sheet");
        auto table = share->tableView();
        ASSERT_TRUE(table);
        const auto offered = share->availableActivityTypes();
        for (const auto& left : {UIActivityTypePrint, UIActivityTypeSaveToCameraRoll, UIActivityTypeAddToReadingList,
                                 UIActivityTypeAssignToContact, UIActivityTypePostToFlickr, UIActivityTypePostToVimeo})
            EXPECT_EQ(std::find(offered.begin(), offered.end(), left), offered.end()) << left;
        // One row for each destination offered, plus the cancel row.
        ASSERT_EQ(table->numberOfRowsInSection(0), NSInteger(offered.size() + 1));
        int drawn = 0;
        for (auto& cell : table->visibleCells()) {
            CGRect r = cell->convertRectToView(cell->bounds(), nullptr);
            // Rows partly outside the 568 point screen are skipped, since their pixels are not all
            // in the frame.
            if (r.origin.y < 0 || r.origin.y + r.size.height > 568) continue;
            // The fill is taken 4 points from the right edge, in the strip that the measured area
            // leaves out.
            Pixel fill = pixelAt(frame, r.origin.x + r.size.width - 4, r.origin.y + r.size.height / 2);
            EXPECT_GT(inkIn(frame, CGRectMake(r.origin.x, r.origin.y + 2, r.size.width - 8, r.size.height - 4), fill), 40)
                << cell->textLabel()->text();
            ++drawn;
        }
        // Without this, the loop would also pass if it had skipped every row.
        EXPECT_GE(drawn, 3);
    }
    // Mail and copy carry the link in the text; the other destinations get it as the URL item.
    EXPECT_EQ(share->textForActivityType(UIActivityTypeCopyToPasteboard), "Join my group \"Weekend hike\" on Huxlo: https://hux.lo/j/2001");
    EXPECT_EQ(share->textForActivityType(UIActivityTypeMessage), "Join my group \"Weekend hike\" on Huxlo https://hux.lo/j/2001");
    EXPECT_EQ(share->subjectForActivityType(UIActivityTypeMessage), "Weekend hike");
    EXPECT_TRUE(emulator->posted("groups/2001", "POST").empty());
    views().dismissAllModals();
    settleModals();

    // The same sheet leads to the full share screen.
    views().shareGroupFromView(group, screen->view());
    ASSERT_TRUE(choose(NSLocalizedString("share-group-more-options-label")));
    settleModals();
    auto nav = std::dynamic_pointer_cast<UINavigationController>(topModal());
    ASSERT_TRUE(nav);
    auto full = std::dynamic_pointer_cast<HXShareGroupViewController>(nav->topViewController());
    ASSERT_TRUE(full);
    // The full screen shows the same stored link as the system sheet.
    EXPECT_EQ(full->shareURL(), "https://hux.lo/j/2001");
}

}  // namespace
