// The message detail screen as a person reaches it: a tap on a row of the group chat opens it;
// from there the sender's avatar and a liker's row open profiles (one's own row nothing), the
// small map pushes the full map and keeps one pin on return, a held text offers Copy, a held
// picture offers save, copy and meme (a GIF its address), a held uploaded video saves with the
// ring shown and the play button back when it ends, and the removal notice texts the removed
// person with the screen hearing how the composer ended.
#include "Tests/Classes/Controllers/ChatScreenTestFixture.h"

#include "Classes/Controllers/Chat/HXMapAnnotation.h"
#include "Classes/Controllers/Chat/HXMapViewController.h"
#include "Classes/Controllers/Chat/HXMessageDetailHeader.h"
#include "Classes/Controllers/Chat/HXMessageDetailViewController.h"
#include "Classes/Controllers/Chat/HXGeneralLinkPreview.h"
#include "Classes/Controllers/Chat/HXLinkInfoService.h"
#include "Classes/Controllers/Chat/HXTwitterInlineView.h"
#include "Classes/Controllers/Chat/HXVideoInlineView.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Platform/Media/MediaTypes.h"
#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/System/AnalyticsSink.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Classes/Controllers/Media/HXMemeGenViewController.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Support/ScreenCalls.h"

using namespace HuxloTest;

namespace {

class MessageDetail : public ChatScreenTest {
protected:
    static constexpr const char* kBo = "1003";
    std::string previousMapBase;

    void SetUp() override {
        ChatScreenTest::SetUp();
        HXTracker::resetForTesting();
        HXTracker::startup();
        AnalyticsSink::named(HXTracker::kUsageService)->clear();
        UIPasteboard::generalPasteboard().setString("");
        NSUserDefaults::standardUserDefaults().setObjectForKey(emulator->rootURL() + "/link-info", kHXLinkInfoBaseURLKey);
        previousMapBase = MKMapView::staticMapBaseURL();
        MKMapView::setStaticMapBaseURL(emulator->rootURL() + "/maps/api/staticmap");
    }
    void TearDown() override {
        MKMapView::setStaticMapBaseURL(previousMapBase);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXLinkInfoBaseURLKey);
        UIMenuController::sharedMenuController().reset();
        HXViewManager::sharedManager().dismissAllModals();
        runFor(0.6);
        ChatScreenTest::TearDown();
    }

    // The demo group with Alice, Bo and the signed-in user as members.
    void storeMembers() {
        group = storeGroup(0);
        for (auto [id, name] : {std::pair{kPartnerId, "Alice Moreau"}, std::pair{ServiceEmulator::demoUserId, "Demo"},
                                std::pair{kBo, "Bo Lindqvist"}}) {
            auto member = HXMember::insertInDefaultManagedObjectContext();
            member->setMemberId(std::string("m") + id);
            member->setGlobalUserId(std::string(id));
            member->setName(std::string(name));
            if (std::string(id) != kBo) member->setAvatarUrl(emulator->baseURL(ServiceEmulator::Host::ImageStore) + "m" + id);
            member->setGroup(group);
        }
        HXDataManager::sharedInstance().save();
    }

    static bool eventLogged(const std::string& name) {
        for (auto& line : AnalyticsSink::named(HXTracker::kUsageService)->records())
            if (line["kind"] == "event" && line["event"] == name) return true;
        return false;
    }

    CGPoint centreInWindow(const std::shared_ptr<UIView>& view) {
        CGRect frame = view->convertRectToView(view->bounds(), nullptr);
        return {CGRectGetMidX(frame), CGRectGetMidY(frame)};
    }
    void tap(const std::shared_ptr<UIView>& view) {
        window->tapAt(centreInWindow(view));
        runFor(0.4);
    }
    void longPress(const std::shared_ptr<UIView>& view) {
        CGPoint p = centreInWindow(view);
        window->touchDown(p);
        runFor(0.7);
        window->touchUp(p);
        runFor(0.1);
    }
    // Opens the group chat and taps the only row, as a person does; answers the detail screen.
    std::shared_ptr<HXMessageDetailViewController> openDetailOfTheOnlyRow() {
        auto screen = showGroup();
        EXPECT_EQ(rows(*screen), 1);
        auto table = screen->tableView();
        // At the row's right end, beside the bubble: a tap on a picture opens the picture instead.
        CGRect row = table->convertRectToView(table->rectForRowAtIndexPath({0, 0}), nullptr);
        window->tapAt({CGRectGetMaxX(row) - 4, CGRectGetMidY(row)});
        auto navigation = screen->navigationController();
        std::shared_ptr<HXMessageDetailViewController> detail;
        EXPECT_TRUE(waitUntil([&] {
            detail = std::dynamic_pointer_cast<HXMessageDetailViewController>(navigation->topViewController());
            return detail && detail->visible;
        }, 60));
        if (detail) detail->view()->layoutIfNeeded();
        return detail;
    }
    static void click(const std::shared_ptr<SA_ActionSheet>& sheet, const std::string& title) {
        for (NSInteger i = 0; i < sheet->numberOfButtons(); ++i) {
            if (sheet->buttonTitleAtIndex(i) != title) continue;
            sheet->actionSheetClickedButtonAtIndex(*sheet, i);
            sheet->dismissWithClickedButtonIndexAnimated(i, false);
            return;
        }
        ADD_FAILURE() << "no button " << title;
    }
    static std::vector<std::string> titles(const std::shared_ptr<SA_ActionSheet>& sheet) {
        std::vector<std::string> out;
        for (NSInteger i = 0; i < sheet->numberOfButtons(); ++i) out.push_back(sheet->buttonTitleAtIndex(i));
        return out;
    }
};

TEST_F(MessageDetail, ProfilesTheFullMapAndCopyFromAScreenReachedByATap) {
    storeMembers();
    auto line = addLine(group, "loc", "Meet here \xF0\x9F\x98\x80 https://example.org/trail", kStart);
    line->setHasLocationValue(true);
    auto place = HXAttachment::insertInDefaultManagedObjectContext();
    place->setType(std::string("location"));
    place->setLat(46.5547);
    place->setLng(7.9792);
    place->setVenueName(std::string("Trailhead"));
    place->setMessage(line);
    line->setFavoritedBy(CDValue::json(std::vector<std::string>{kBo, ServiceEmulator::demoUserId}));
    line->setFavoriteValue(true);   // the signed-in user is among the likers
    line->setAvatarUrl(emulator->baseURL(ServiceEmulator::Host::ImageStore) + "m" + kPartnerId);
    line->updateTimestamp();
    line->updateChatText();
    HXDataManager::sharedInstance().save();
    auto detail = openDetailOfTheOnlyRow();
    ASSERT_TRUE(detail);
    auto header = detail->messageHeader();
    ASSERT_TRUE(header && header->window());
    auto map = header->mapView();
    EXPECT_TRUE(waitUntil([&] { return map->mapImage() != nullptr; }, 60));
    EXPECT_NE(map->requestedURL().find(emulator->rootURL()), std::string::npos) << map->requestedURL();
    ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(screensDir() + "/message-detail-location.png", 0.3, 3));

    // The sender's avatar opens their profile.
    clearScreenCalls();
    tap(header->avatarImageView());
    EXPECT_TRUE(recorded("showUserInModal " + std::string(kPartnerId)));
    HXViewManager::sharedManager().dismissAllModals();
    runFor(0.6);

    // The likers: the signed-in user first, not selectable; Bo's row opens Bo's profile.
    ASSERT_EQ(detail->likers().size(), 2u);
    EXPECT_TRUE(detail->likers()[0].isSignedInUser);
    auto table = detail->tableView();
    auto rowCentre = [&](std::size_t row) {
        CGRect r = table->convertRectToView(table->rectForRowAtIndexPath({0, row}), nullptr);
        return CGPoint{CGRectGetMidX(r), CGRectGetMidY(r)};
    };
    clearScreenCalls();
    window->tapAt(rowCentre(0));
    runFor(0.4);
    EXPECT_FALSE(recorded("showUserInModal"));
    window->tapAt(rowCentre(1));
    runFor(0.4);
    EXPECT_TRUE(recorded("showUserInModal " + std::string(kBo)));
    EXPECT_FALSE(table->indexPathForSelectedRow()) << "the row is deselected";
    HXViewManager::sharedManager().dismissAllModals();
    runFor(0.6);
    // The liker cell shows the person's avatar at the left of the name.
    auto cell = std::dynamic_pointer_cast<UITableViewCell>(table->cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), "Bo Lindqvist");

    // The small map, drawn from the emulator's map image, pushes the full map; back, one pin.
    auto navigation = detail->navigationController();
    tap(map);
    auto full = std::dynamic_pointer_cast<HXMapViewController>(navigation->topViewController());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->annotation()->title(), std::optional<std::string>("Trailhead"));
    navigation->popViewControllerAnimated(false);
    ASSERT_TRUE(waitUntil([&] { return detail->visible; }, 60));
    EXPECT_EQ(map->annotations().size(), 1u);

    // A held text offers Copy only; Copy puts the message text on the pasteboard.
    longPress(header->messageLabel());
    auto& menu = UIMenuController::sharedMenuController();
    EXPECT_TRUE(menu.isMenuVisible());
    EXPECT_EQ(menu.visibleActions(), std::vector<std::string>{"copy:"});
    EXPECT_TRUE(menu.performAction("copy:"));
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "Meet here \xF0\x9F\x98\x80 https://example.org/trail");

    // Someone else's like arriving through the store adds their row.
    line->setFavoritedBy(CDValue::json(std::vector<std::string>{kBo, ServiceEmulator::demoUserId, kPartnerId}));
    HXDataManager::sharedInstance().save();
    EXPECT_TRUE(waitUntil([&] { return detail->likers().size() == 3; }, 60));
    EXPECT_EQ(detail->tableViewNumberOfRowsInSection(table.get(), 0), 3);
}

TEST_F(MessageDetail, AHeldPictureOffersSaveCopyAndMemeAndAGifItsAddress) {
    storeMembers();
    auto line = addLine(group, "pic", "", kStart);
    const std::string url = emulator->baseURL(ServiceEmulator::Host::ImageStore) + "trail";
    line->setFirstImageURL(url);
    line->setFirstImageRatioValue(0.75);
    auto photo = HXAttachment::insertInDefaultManagedObjectContext();
    photo->setType(std::string("image"));
    photo->setUrl(url);
    photo->setMessage(line);
    HXDataManager::sharedInstance().save();
    auto detail = openDetailOfTheOnlyRow();
    ASSERT_TRUE(detail);
    auto image = detail->messageHeader()->imageView();
    ASSERT_FALSE(image->isHidden());
    EXPECT_EQ(image->frame().size.height, std::floor(image->frame().size.width * 0.75));
    // As if the picture had come in.
    image->setImage(UIImage::imageWithBitmap(Media::Bitmap::filled(64, 48, 40, 120, 200)));

    longPress(image);
    auto sheet = detail->actionSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(titles(sheet), (std::vector<std::string>{NSLocalizedString("save-image-label"), NSLocalizedString("copy-label"),
                                                        NSLocalizedString("meme-label"), NSLocalizedString("cancel-label")}));
    click(sheet, NSLocalizedString("copy-label"));
    auto copied = UIPasteboard::generalPasteboard().dataForPasteboardType(kUTTypeJPEG);
    ASSERT_TRUE(copied && copied->size() > 2);
    EXPECT_EQ((*copied)[0], 0xFF);
    EXPECT_EQ((*copied)[1], 0xD8);   // JPEG data
    clearScreenCalls();
    {
        // The view manager presents over its own root: on screen beside the detail's window.
        auto shell = UIWindow::create(UIScreen::mainScreen()->bounds());
        shell->setRootViewController(HXViewManager::sharedManager().mainViewController());
        shell->setHidden(false);
        longPress(image);
        click(detail->actionSheet(), NSLocalizedString("meme-label"));
        EXPECT_TRUE(recorded("showMemeGen <address>"));
        std::shared_ptr<HXMemeGenViewController> meme;
        EXPECT_TRUE(waitUntil([&] { return (meme = std::dynamic_pointer_cast<HXMemeGenViewController>(topModalScreen())) != nullptr; }, 10))
            << "the meme maker opens";
        if (meme) {
            EXPECT_EQ(meme->imageURL(), NSStringHXAdditions::cleanPhotoUrl(url));
        }
        HXViewManager::sharedManager().dismissAllModals();
        runFor(0.6);
        shell->setRootViewController(nullptr);
        shell->setHidden(true);
    }

    // A picture made from another offers a remix instead.
    photo->setSourceURL(std::string("https://images.example/original.jpg"));
    longPress(image);
    EXPECT_EQ(titles(detail->actionSheet())[2], NSLocalizedString("rememe-button-label"));
    click(detail->actionSheet(), NSLocalizedString("cancel-label"));

    // A GIF: save it as a GIF or copy its address, never an image.
    auto frame = UIImage::imageWithBitmap(Media::Bitmap::filled(64, 48, 200, 60, 40));
    image->setAnimationImages({frame, frame});
    longPress(image);
    EXPECT_EQ(titles(detail->actionSheet()),
              (std::vector<std::string>{NSLocalizedString("save-gif-label"), NSLocalizedString("copy-label"), NSLocalizedString("cancel-label")}));
    UIPasteboard::generalPasteboard().setString("");
    click(detail->actionSheet(), NSLocalizedString("copy-label"));
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), image->urlString());
    EXPECT_NE(image->urlString().find("image-store/trail"), std::string::npos);
}

TEST_F(MessageDetail, SavingAnUploadedVideoShowsTheRingAndBringsThePlayButtonBack) {
    storeMembers();
    auto line = addLine(group, "vid", "", kStart);
    line->setHasVideoValue(true);
    auto video = HXAttachment::insertInDefaultManagedObjectContext();
    video->setType(std::string("video"));
    const std::string url = emulator->rootURL() + "/not-a-video";
    video->setUrl(url);
    video->setMessage(line);
    HXDataManager::sharedInstance().save();
    // The service answers a page, not a video: the save fails after its bytes came in.
    emulator->answerNext(1, 200, {{"page", std::string(40000, 'x')}}, "not-a-video");
    auto detail = openDetailOfTheOnlyRow();
    ASSERT_TRUE(detail);
    auto preview = detail->messageHeader()->videoPreview();
    ASSERT_TRUE(preview && !preview->isHidden());
    EXPECT_EQ(preview->frame().size.height, 200);
    detail->videoInlineViewDidLongPress(*preview);
    auto sheet = detail->actionSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(titles(sheet), (std::vector<std::string>{NSLocalizedString("Save Video"), NSLocalizedString("cancel-label")}));
    click(sheet, NSLocalizedString("Save Video"));
    auto thumbnail = preview->videoPreview();
    ASSERT_TRUE(waitUntil([&] { return thumbnail->downloadProgressView() != nullptr; }, 60)) << "progress reached the ring";
    ASSERT_TRUE(waitUntil([&] { return thumbnail->downloadProgressView()->isHidden(); }, 60));
    EXPECT_FALSE(preview->videoPlayButton()->isHidden());

    // An address that is no URL offers nothing.
    video->setUrl(std::string("not a url at all"));
    detail->videoInlineViewDidLongPress(*preview);
    EXPECT_FALSE(detail->actionSheet()->isVisible());
}

TEST_F(MessageDetail, TheRemovalNoticeTextsTheRemovedPersonAndHearsHowTheComposerEnded) {
    storeMembers();
    auto relationship = HXRelationship::insertInDefaultManagedObjectContext();
    relationship->setUserId(std::string("1004"));
    relationship->setPhoneNumber(std::string("+15555550104"));
    relationship->setReasonValue(2);
    auto notice = addLine(group, "kick", "Chen is new to Huxlo and hasn't responded, so we stopped sending them messages.", kStart);
    notice->setSystemValue(true);
    auto kicked = HXAttachment::insertInDefaultManagedObjectContext();
    kicked->setType(std::string("autokicked_member"));
    kicked->setTransformableData(CDValue::json({{"user_id", "1004"}}));
    kicked->setMessage(notice);
    HXDataManager::sharedInstance().save();
    auto detail = openDetailOfTheOnlyRow();
    ASSERT_TRUE(detail);
    EXPECT_TRUE(eventLogged("Show_Message_Detail_Automuted_CTA"));
    auto button = detail->messageHeader()->actionButton();
    ASSERT_FALSE(button->isHidden());
    clearScreenCalls();
    tap(button);
    EXPECT_TRUE(eventLogged("Tap_Message_Detail_Automuted_CTA"));
    EXPECT_TRUE(recorded("textAutokickedUser 1004"));
    runFor(0.6);
    auto composer = std::dynamic_pointer_cast<MFMessageComposeViewController>(
        HXViewManager::sharedManager().mainViewController()->presentedViewController());
    ASSERT_TRUE(composer);
    composer->cancel();
    EXPECT_TRUE(waitUntil([] { return !HXViewManager::sharedManager().mainViewController()->presentedViewController(); }, 60));
    EXPECT_TRUE(eventLogged("Cancel_Message_Detail_Automuted_Invite"));
    EXPECT_FALSE(eventLogged("Send_Message_Detail_Automuted_Invite"));
}

// The previews in the header, against the emulator's link-info service: a loaded tweet makes the
// header as high as its layout with the tweet in it; a page without content marks the message
// (saved) and its card is hidden from then on.
TEST_F(MessageDetail, TheHeaderFollowsItsPreviewsAsTheyLoadOrFail) {
    storeMembers();
    auto tweet = addLine(group, "tw", "https://twitter.com/huxlo/status/1", kStart);
    auto page = addLine(group, "pg", "https://example.com/empty", kStart + 60);
    for (const auto& l : {tweet, page}) l->updateChatText();
    HXDataManager::sharedInstance().save();

    auto screen = show(HXMessageDetailViewController::initWithMessage(tweet));
    auto header = screen->messageHeader();
    ASSERT_TRUE(header);
    const double before = header->frame().size.height;
    ASSERT_TRUE(waitUntil([&] {
        screen->view()->layoutIfNeeded();
        return header->frame().size.height > before + 40;
    }, 60)) << "the tweet came in and the header grew";
    EXPECT_FALSE(header->tweetView()->isHidden());
    header->layoutIfNeeded();
    CGRect bubble = header->bubbleImageView()->frame();
    EXPECT_EQ(header->frame().size.height, bubble.origin.y + bubble.size.height + 7);
    EXPECT_LE(CGRectGetMaxY(header->tweetView()->frame()), CGRectGetMaxY(bubble));

    window->setRootViewController(nullptr);
    auto second = show(HXMessageDetailViewController::initWithMessage(page));
    ASSERT_TRUE(waitUntil([&] {
        page->refreshLocally();
        return page->hasFailedGeneralLinkValue();
    }, 60));
    EXPECT_TRUE(second->messageHeader()->genLinkView()->isHidden());
    EXPECT_FALSE(page->hasChanges()) << "the mark is saved";
}

}  // namespace
