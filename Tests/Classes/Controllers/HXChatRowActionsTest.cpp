// What a person does to single rows of the real chat screen, with a finger on the screen host:
// holding a photo row raises its sheet, holding a text row the edit menu whose Copy fills the
// pasteboard, and the table keeps the insets the screen gave it.
#include "Tests/Classes/Controllers/ChatScreenTestFixture.h"

#include "Classes/Controllers/Chat/HXCopyTable.h"
#include "Classes/Controllers/Chat/HXDirectMessageChatViewController.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Classes/Controllers/Chat/HXMessageCell.h"
#include "Classes/Views/HXImageView.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Media/MediaTypes.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Tests/Support/ScreenShots.h"
#include "Tests/Support/ScreenCalls.h"

#include <cairo.h>

#include <array>
#include <cmath>
#include <functional>

using namespace HuxloTest;

namespace {

class ChatRowActions : public ChatScreenTest {
protected:
    void SetUp() override {
        ChatScreenTest::SetUp();
        UIMenuController::sharedMenuController().reset();
        UIPasteboard::generalPasteboard().setString("");
    }
    void TearDown() override {
        UIMenuController::sharedMenuController().reset();
        ChatScreenTest::TearDown();
    }

    static std::shared_ptr<UIImage> solidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        return UIImage::imageWithBitmap(Media::Bitmap::filled(w, h, r, g, b), 1);
    }

    // A point of the screen over the middle of a row's view (its photo, its text).
    static CGPoint onScreen(const std::shared_ptr<UIView>& view) {
        auto w = view->window();
        CGRect f = view->convertRectToView(view->bounds(), w.get());
        CGPoint origin = w ? w->frame().origin : CGPointZero;
        return {origin.x + CGRectGetMidX(f), origin.y + CGRectGetMidY(f)};
    }

    // A finger held at the point for `seconds` of the manual clock, then lifted.
    static void hold(ManualClock& clock, CGPoint p, double seconds = 0.7) {
        UIScreenHost::shared().pointerDown(p);
        clock.advanceInSteps(seconds, 0.05);
        UIScreenHost::shared().pointerUp(p);
    }

    static void tapOnScreen(CGPoint p) {
        UIScreenHost::shared().pointerDown(p);
        UIScreenHost::shared().pointerUp(p);
    }

    // The action sheet on screen: it rises in a window of its own.
    static std::shared_ptr<UIActionSheet> shownSheet() {
        for (auto& w : UIApplication::sharedApplication()->windows())
            for (auto& v : w->subviews())
                if (auto sheet = std::dynamic_pointer_cast<UIActionSheet>(v); sheet && sheet->isVisible()) return sheet;
        return nullptr;
    }
    static std::vector<std::string> titles(const UIActionSheet& sheet) {
        std::vector<std::string> out;
        for (NSInteger i = 0; i < sheet.numberOfButtons(); ++i) out.push_back(sheet.buttonTitleAtIndex(i));
        return out;
    }
    // A button of a visible window other than the chat's, by its title (the sheet's, the menu's).
    std::shared_ptr<UIButton> buttonTitled(const std::string& title) {
        std::function<std::shared_ptr<UIButton>(const std::shared_ptr<UIView>&)> find = [&](const std::shared_ptr<UIView>& v) {
            if (auto b = std::dynamic_pointer_cast<UIButton>(v); b && !b->isHidden() && b->titleForState(UIControlStateNormal) == title)
                return b;
            for (auto& s : v->subviews())
                if (auto b = find(s)) return b;
            return std::shared_ptr<UIButton>();
        };
        for (auto& w : UIApplication::sharedApplication()->windows())
            if (w != window && !w->isHidden())
                if (auto b = find(w)) return b;
        return nullptr;
    }

    // A pixel of the screen as the host last rendered it (points).
    static std::array<int, 3> pixel(cairo_surface_t* s, CGPoint p) {
        cairo_surface_flush(s);
        double sx = 1, sy = 1;
        cairo_surface_get_device_scale(s, &sx, &sy);
        const unsigned char* row = cairo_image_surface_get_data(s) + int(p.y * sy) * cairo_image_surface_get_stride(s);
        uint32_t v = reinterpret_cast<const uint32_t*>(row)[int(p.x * sx)];
        return {int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)};
    }
    static int brightness(const std::array<int, 3>& c) { return c[0] + c[1] + c[2]; }

    std::shared_ptr<HXMessageCell> cellAt(HXBaseChatViewController& screen, NSUInteger row) {
        return std::dynamic_pointer_cast<HXMessageCell>(screen.tableView()->cellForRowAtIndexPath({0, row}));
    }
};

// The table is the chat table, and only the screen moves its insets: what it forced over the
// composer stays when a caller that knows it only as a scroll view sets others.
TEST_F(ChatRowActions, TheChatsTableKeepsTheInsetsTheScreenGaveIt) {
    group = storeGroup(3);
    auto screen = showGroup();
    ASSERT_TRUE(screen->chatTableView());
    EXPECT_EQ(screen->tableView(), std::static_pointer_cast<UITableView>(screen->chatTableView()));
    UIScrollView& scroll = *screen->tableView();
    const UIEdgeInsets forced = scroll.contentInset();
    EXPECT_EQ(forced.top, 64);
    EXPECT_EQ(forced.bottom, screen->messageComposer()->messageBarHeight());
    scroll.setContentInset({0, 0, 0, 0});
    scroll.setScrollIndicatorInsets({0, 0, 0, 0});
    EXPECT_EQ(scroll.contentInset().top, forced.top);
    EXPECT_EQ(scroll.contentInset().bottom, forced.bottom);
    EXPECT_EQ(scroll.scrollIndicatorInsets().bottom, forced.bottom);
}

// A photo row held for a second raises the sheet with save, hide, copy and meme (and cancel);
// its copy puts the photo's address on the pasteboard. A text row held for half a second shows
// the edit menu with Copy only, and tapping Copy puts the text there.
TEST_F(ChatRowActions, HoldingAPhotoRowRaisesItsSheetAndHoldingATextRowOffersCopy) {
    ManualClock clock(kStart);
    HXDataManager::sharedInstance().mainContext();
    group = HXGroup::groupWithDictionary({{"id", kGroupId}, {"name", "Weekend hike"}, {"type", "private"}});
    addLine(group, "text", "Copy me please", kStart)->updateChatText();   // the text as the row shows it
    auto photo = addLine(group, "photo", "", kStart + 10);
    photo->setFirstImageURL(std::string("https://images.invalid/beach.jpg"));
    photo->setFirstImageRatioValue(0.75);
    photo->setUploadImagePreviewData(
        std::make_shared<const CDBytes>(UIImagePNGRepresentation(solidImage(80, 60, 30, 160, 60))));
    HXDataManager::sharedInstance().save();
    auto screen = showGroup();
    ASSERT_EQ(rows(*screen), 2);
    clock.advanceInSteps(0.2, 0.05);
    window->layoutIfNeeded();

    auto photoCell = cellAt(*screen, 1);
    ASSERT_TRUE(photoCell && photoCell->photoImage());
    ASSERT_TRUE(photoCell->photoImage()->image()) << "the photo row shows its picture";
    hold(clock, onScreen(photoCell->photoImage()));
    std::shared_ptr<UIActionSheet> sheet;
    for (int i = 0; i < 40 && !(sheet = shownSheet()); ++i) clock.advanceInSteps(0.05, 0.05);
    ASSERT_TRUE(sheet) << "a held photo row raises its sheet";
    EXPECT_EQ(titles(*sheet), (std::vector<std::string>{NSLocalizedString("save-image-label"), NSLocalizedString("hide-image-label"),
                                                        NSLocalizedString("copy-label"), NSLocalizedString("meme-label"),
                                                        NSLocalizedString("cancel-label")}));
    clock.advanceInSteps(0.5, 0.05);
    UIScreenHost::shared().renderFrame();
    ASSERT_TRUE(UIScreenHost::shared().writePNG(screenshotPath("chat-held-photo")));
    {
        // The sheet's copy button stands lit over the dimmed chat.
        cairo_surface_t* s = UIScreenHost::shared().renderFrame();
        auto copy = buttonTitled(NSLocalizedString("copy-label"));
        ASSERT_TRUE(copy);
        CGPoint c = onScreen(copy);
        auto button = pixel(s, {c.x - 60, c.y});
        auto dimmed = pixel(s, {160, 100});
        EXPECT_GT(brightness(button), brightness(dimmed) + 150)
            << "button " << button[0] << "," << button[1] << "," << button[2] << " over " << dimmed[0] << "," << dimmed[1] << ","
            << dimmed[2];
    }
    tapOnScreen(onScreen(buttonTitled(NSLocalizedString("copy-label"))));
    for (int i = 0; i < 20 && shownSheet(); ++i) clock.advanceInSteps(0.05, 0.05);
    EXPECT_FALSE(shownSheet());
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "https://images.invalid/beach.jpg");

    // The text row: the edit menu's Copy, tapped.
    UIPasteboard::generalPasteboard().setString("");
    auto textCell = cellAt(*screen, 0);
    ASSERT_TRUE(textCell);
    hold(clock, onScreen(textCell->messageLabel()));
    clock.advanceInSteps(0.2, 0.05);
    auto& menu = UIMenuController::sharedMenuController();
    ASSERT_TRUE(menu.isMenuVisible()) << "a held text row shows the edit menu";
    EXPECT_EQ(menu.visibleActions(), std::vector<std::string>{"copy:"});
    EXPECT_FALSE(shownSheet());
    cairo_surface_t* frame = UIScreenHost::shared().renderFrame();
    ASSERT_TRUE(UIScreenHost::shared().writePNG(screenshotPath("chat-held-text")));
    auto copyItem = buttonTitled(UIMenuController::titleForAction("copy:"));
    ASSERT_TRUE(copyItem) << "the menu shows its Copy item";
    {
        // The dark menu bar over the conversation, near the held row, its title in white.
        CGRect bar = copyItem->window()->frame();
        auto inside = pixel(frame, {bar.origin.x + 4, CGRectGetMidY(bar)});
        EXPECT_LT(brightness(inside), 200) << "the menu's dark bar";
        bool white = false;
        for (double x = bar.origin.x; x < CGRectGetMaxX(bar); x += 0.5)
            if (brightness(pixel(frame, {x, CGRectGetMidY(bar)})) > 600) white = true;
        EXPECT_TRUE(white) << "the Copy title";
        CGPoint rowCentre = onScreen(textCell);
        EXPECT_LT(std::fabs(CGRectGetMaxY(bar) - rowCentre.y), 120) << "the menu stands by the held row";
    }
    tapOnScreen(onScreen(copyItem));
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "Copy me please");
}

// A removal notice offers "Invite them back" only when the removed member is known: the known
// one's button opens a text addressed to them; the unknown one shows no button, its row is 44
// points shorter, and its action opens nothing (no composer without a recipient).
TEST_F(ChatRowActions, ARemovalNoticeInvitesBackOnlyAMemberWhoIsKnown) {
    HXDataManager::sharedInstance().mainContext();
    group = HXGroup::groupWithDictionary({{"id", kGroupId}, {"name", "Weekend hike"}, {"type", "private"}});
    auto contact = HXABContact::insertInDefaultManagedObjectContext();
    contact->setFullName(std::string("Chen Li"));
    auto phone = HXABPhoneNumber::insertInDefaultManagedObjectContext();
    phone->setPhoneNumber(std::string("+15555550104"));
    phone->setContact(contact);
    auto relationship = HXRelationship::insertInDefaultManagedObjectContext();
    relationship->setUserId(std::string("1004"));
    relationship->setContact(contact);
    int n = 0;
    for (const char* removed : {"1004", "1999"}) {
        auto line = addLine(group, std::string("kick-") + removed,
                            "Chen is new to Huxlo and hasn't responded, so we stopped sending them messages from this group.",
                            kStart + 60 * n++);
        line->setSystemValue(true);
        auto attachment = HXAttachment::insertInDefaultManagedObjectContext();
        attachment->setType(std::string("autokicked_member"));
        attachment->setTransformableData(CDValue::json({{"user_id", removed}}));
        attachment->setMessage(line);
    }
    HXDataManager::sharedInstance().save();
    auto screen = showGroup();
    ASSERT_EQ(rows(*screen), 2);
    auto known = cellAt(*screen, 0), unknown = cellAt(*screen, 1);
    ASSERT_TRUE(known && unknown);
    EXPECT_FALSE(known->actionButton()->isHidden());
    EXPECT_EQ(known->actionButton()->title().value_or(""), NSLocalizedString("help-back-in-title"));
    EXPECT_TRUE(unknown->actionButton()->isHidden()) << "no invitation for a member who is not known";
    auto table = screen->tableView();
    const double knownHeight = table->rectForRowAtIndexPath({0, 0}).size.height;
    const double unknownHeight = table->rectForRowAtIndexPath({0, 1}).size.height;
    EXPECT_EQ(knownHeight, unknownHeight + 44);   // notices carry no time stamp

    clearScreenCalls();
    screen->messageCellTappedActionButton(unknown.get());
    runFor(0.6);
    EXPECT_FALSE(recorded("textAutokickedUser"));
    EXPECT_FALSE(HXViewManager::sharedManager().mainViewController()->presentedViewController());

    tapOnScreen(onScreen(known->actionButton()));
    std::shared_ptr<MFMessageComposeViewController> composer;
    ASSERT_TRUE(waitUntil([&] {
        return (composer = std::dynamic_pointer_cast<MFMessageComposeViewController>(
                    HXViewManager::sharedManager().mainViewController()->presentedViewController())) != nullptr;
    }, 60)) << "the known member's invitation opens a text";
    EXPECT_EQ(composer->recipients(), std::vector<std::string>{"+15555550104"});
    composer->cancel();
    runFor(0.6);
}

// Calling a partner: offered when the partner is a known person with a number and the desktop can
// open a "tel:" address. The bar's button then shows also for a partner off the application, the
// sheet starts with "call-label", and choosing it opens the telephone address of the number.
TEST_F(ChatRowActions, ThePartnersCallIsOfferedWhenTheDesktopOpensTelephoneAddresses) {
    // A partner the service does not know, so that no refresh of the partner changes what the
    // case stored.
    HXDataManager::sharedInstance().mainContext();
    partner = HXUser::insertInDefaultManagedObjectContext();
    partner->setUserId(std::string("1099"));
    partner->setChatId(std::string("1099"));
    partner->setName(std::string("Dana Reyes"));
    auto contact = HXABContact::insertInDefaultManagedObjectContext();
    contact->setFullName(std::string("Dana Reyes"));
    auto phone = HXABPhoneNumber::insertInDefaultManagedObjectContext();
    phone->setPhoneNumber(std::string("+15555550142"));
    phone->setContact(contact);
    auto relationship = HXRelationship::insertInDefaultManagedObjectContext();
    relationship->setUserId(std::string("1099"));
    relationship->setContact(contact);
    HXDataManager::sharedInstance().save();
    std::vector<std::string> opened;
    auto application = UIApplication::sharedApplication();
    const std::string call = NSLocalizedString("call-label"), hide = NSLocalizedString("Hide this contact"),
                      clear = NSLocalizedString("Clear Chat History"), cancel = NSLocalizedString("cancel-label");
    struct Case {
        bool tel, appUser;
        std::vector<std::string> sheet;   // empty: no bar button
    };
    const std::vector<Case> cases = {
        {false, false, {}},
        {true, false, {call, hide, cancel}},
        {false, true, {hide, clear, cancel}},
        {true, true, {call, hide, clear, cancel}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tel " << c.tel << " app user " << c.appUser);
        application->setOpenURLHandler(
            [tel = c.tel](const std::string& url) {
                return tel && (url.rfind("tel:", 0) == 0 || url.rfind("telprompt:", 0) == 0);
            },
            [&opened](const std::string& url) {
                opened.push_back(url);
                return true;
            });
        partner->setIsAppUserValue(c.appUser);
        HXDataManager::sharedInstance().save();
        auto screen = HXDirectMessageChatViewController::create();
        screen->setUser(partner);
        show(screen);
        EXPECT_EQ(screen->callEnabled(), c.tel);
        auto button = screen->navigationItem()->rightBarButtonItem();
        EXPECT_EQ(static_cast<bool>(button), !c.sheet.empty());
        if (button && c.tel && !c.appUser) {
            // The bar's button for a partner off the application: the share icon, white on the blue bar.
            ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(screenshotPath("chat-direct-call-button"), 0.5, 3));
            cairo_surface_t* frame = UIScreenHost::shared().renderFrame();
            int white = 0;
            for (double y = 30; y < 56; y += 0.5)
                for (double x = 280; x < 316; x += 0.5)
                    if (brightness(pixel(frame, {x, y})) > 720) ++white;
            EXPECT_GT(white, 20) << "the bar button's icon";
        }
        if (button) {
            screen->tappedActionButton();
            auto sheet = screen->actionSheet();
            ASSERT_TRUE(sheet);
            EXPECT_EQ(titles(*sheet), c.sheet);
            EXPECT_EQ(sheet->cancelButtonIndex(), NSInteger(c.sheet.size()) - 1);
            EXPECT_EQ(sheet->destructiveButtonIndex(), c.appUser ? NSInteger(c.sheet.size()) - 2 : -1);
            if (c.tel && !c.appUser) {
                runFor(0.5);
                // The sheet over the dimmed conversation, its call item lit; the bar's button white
                // on the blue bar under it.
                cairo_surface_t* frame = UIScreenHost::shared().renderFrame();
                ASSERT_TRUE(UIScreenHost::shared().writePNG(screenshotPath("chat-direct-call")));
                auto callItem = buttonTitled(call);
                ASSERT_TRUE(callItem);
                CGPoint at = onScreen(callItem);
                EXPECT_GT(brightness(pixel(frame, {at.x - 80, at.y})), brightness(pixel(frame, {160, 200})) + 150);
                auto item = buttonTitled(call);
                ASSERT_TRUE(item);
                tapOnScreen(onScreen(item));
                ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }, 60)) << "the call goes to the system opener";
                EXPECT_EQ(opened.back().rfind("telprompt://", 0), 0u) << opened.back();
                EXPECT_NE(opened.back().find("5555550142"), std::string::npos) << opened.back();
            } else {
                sheet->dismissWithClickedButtonIndexAnimated(sheet->cancelButtonIndex(), false);
            }
            runFor(0.5);
        }
        window->setRootViewController(nullptr);
        window->setHidden(true);
        window.reset();
    }
    application->setOpenURLHandler(nullptr, nullptr);
}

}  // namespace
