// The settings screen against the service emulator: opened by the view manager, each switch's
// round trip (the request the emulator recorded, the user stored afterwards) with failures, the
// name and avatar changes, linking and unlinking Facebook and Twitter, the phone verification,
// the developer section a shake reveals with its repair actions and the device report in the
// outbox. Pictures of the screen go to build/<preset>/screens/.
#include "Tests/Classes/Singletons/AppControlTestFixture.h"
#include "Tests/Support/ScreenShots.h"
#include "Tests/Platform/UIKit/UIKitTestSupport.h"

#include "Classes/Controllers/Account/HXLongPINViewController.h"
#include "Classes/Controllers/Onboarding/HXNewUserWelcomeViewController.h"
#include "Classes/Controllers/Groups/HXContactsListViewController.h"
#include "Classes/Controllers/Groups/HXFormerGroupsViewController.h"
#include "Classes/Controllers/Groups/HXTwitterLoginController.h"
#include "Classes/Views/HXCheckbox.h"
#include "Classes/Controllers/Groups/HXSleepViewController.h"
#include "Classes/Controllers/Groups/HXSMSTimerViewController.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Classes/Controllers/Shell/HXHiddenGroupsViewController.h"
#include "Classes/Controllers/Settings/HXDeviceUserSettingsViewController.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/UIKit/UIDevice.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXTextField.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Media/MediaTypes.h"
#include "Platform/System/AudioServices.h"
#include "Platform/MessageUI/MFMailComposeViewController.h"
#include "Platform/MessageUI/MFOutbox.h"
#include "Platform/System/FBSession.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UISwitch.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Support/ScreenCalls.h"

#include <cairo.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace HuxloTest;

namespace {

// Runs the settings screen inside the real view manager and window, with the emulator as the
// service. SetUp signs a user in locally, and open() brings the screen up and waits for its
// transition. The tests then call the screen's own action and delegate methods and poll with
// waitUntil, because answers arrive later. A change is usually checked in three places: the
// recorded request (lastBody, postedCount), the emulator's stored user (me) and the client's user
// (user). Settings, alerts, Facebook session and view manager are shared singletons, so TearDown
// puts them back before the base fixture goes.
class SettingsScreenTest : public AppControlTest {
protected:
    void SetUp() override {
        AppControlTest::SetUp();
        // The profile as the service has it, as after a sign-in.
        auto me = nlohmann::json::parse(emulator->get("/users/me").body)["response"]["user"];
        // The user has to be filled and saved before the view manager starts, since the screens
        // read their names, switches and link states from this shared object.
        HXSettingsManager::sharedSettings().user()->updateWithDictionary(me);
        HXSettingsManager::sharedSettings().saveSettings();
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXViewManager::sharedManager().mainViewController());
        window->makeKeyAndVisible();
        HXViewManager::sharedManager().bootstrap();
        // Comes after bootstrap, so that a sound read later through lastPlayed was caused by the
        // test and not by start-up.
        AudioServices::resetForTesting();
    }
    void TearDown() override {
        // Lets pending answers and animations finish while the window and its screens still exist.
        // After that the box, the session and the view manager can be taken down in order, with
        // the base fixture last because the emulator the tests talk to comes from it.
        settle();
        if (auto box = HXAlertView::boxOnScreen()) const_cast<HXAlertView*>(box)->hide();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXFacebookBaseURLKey);
        FBSession::resetForTesting();
        // The root controller is detached before the window is released and before the view
        // manager that supplied it is reset.
        if (window) window->setRootViewController(nullptr);
        window.reset();
        HXViewManager::resetForTesting();
        clearScreenCalls();
        AppControlTest::TearDown();
    }

    // Asks the view manager for the screen and polls until a navigation controller is presented,
    // has the settings screen on top and is no longer in its transition. A tap or a second
    // presentation during the transition could be lost, hence the last condition. The pointer
    // stays null when no settings screen is found, so tests assert it before use.
    std::shared_ptr<HXDeviceUserSettingsViewController> open() {
        HXViewManager::sharedManager().showSettings();
        std::shared_ptr<HXDeviceUserSettingsViewController> found;
        waitUntil([&] {
            auto nav = std::dynamic_pointer_cast<UINavigationController>(
                HXViewManager::sharedManager().mainViewController()->presentedViewController());
            found = nav ? std::dynamic_pointer_cast<HXDeviceUserSettingsViewController>(nav->topViewController()) : nullptr;
            return found && !nav->isBeingPresented();
        }, 60);
        return found;
    }
    // Gives an empty string when no box is up or the box has no message label, so it can be polled
    // without a null check while a box is still on its way.
    static std::string boxText() {
        auto box = HXAlertView::boxOnScreen();
        return box && box->messageLabel() ? box->messageLabel()->text() : std::string();
    }
    // Hides the box that is up and then resets the alert state, so that the next boxText does not
    // read an old message. The box may take a moment to leave the screen: a test that needs it
    // gone also waits on isBoxOnScreen, as the photo test does.
    static void dropBox() {
        if (auto box = HXAlertView::boxOnScreen()) const_cast<HXAlertView*>(box)->hide();
        HXAlertView::resetForTesting();
    }
    static std::shared_ptr<HXDeviceUser> user() { return HXSettingsManager::sharedSettings().user(); }
    nlohmann::json me() const { return nlohmann::json::parse(emulator->get("/users/me").body)["response"]["user"]; }
    // The body of the latest POST recorded for the path. With nothing recorded it is a null JSON
    // value. Looking up keys in that gives null again, so a comparison with an expected value
    // fails instead of throwing.
    nlohmann::json lastBody(const std::string& path) const {
        auto posted = emulator->posted(path, "POST");
        return posted.is_array() && !posted.empty() ? posted.back()["body"] : nlohmann::json();
    }
    // Asks the screen for the cell directly instead of the table, so the row need not be scrolled
    // into view. This helper takes section then row, while the index path takes row then section:
    // cellText(s, 4, 2) reads row 2 of section 4.
    static std::string cellText(HXDeviceUserSettingsViewController& s, int section, int row) {
        auto table = s.tableView();
        return s.tableViewCellForRowAtIndexPath(table.get(), NSIndexPath::indexPathForRowInSection(row, section))->textLabel()->text();
    }
    // Writes an image for a person to look at. Nothing is compared, so a changed look does not
    // fail a test here.
    void picture(const std::string& name) { UIScreenHost::shared().settleAndWritePNG(screenshotPath(name), 0.0, 5.0); }

    std::shared_ptr<UIWindow> window;
};

TEST_F(SettingsScreenTest, OpensFromTheViewManagerAndAShakeAddsTheDeveloperSection) {
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(recorded("showSettings"));
    auto table = screen->tableView();
    // Four sections have the indexes 0 to 3, so the developer section that the shake appends is
    // section 4 in the checks below.
    EXPECT_EQ(table->numberOfSections(), 4);
    EXPECT_EQ(table->numberOfRowsInSection(1), 4);
    EXPECT_EQ(screen->nameLabel()->text(), user()->name());
    EXPECT_EQ(screen->facebookButton()->frame().origin.y, 92);
    // Motion events go to the first responder, so without this status the shake below would not
    // reach the screen.
    EXPECT_TRUE(screen->isFirstResponder());
    picture("settings");

    ASSERT_TRUE(UIScreenHost::shared().shake());
    // Waiting for the fifth section comes first, because the row count and cell texts of section 4
    // cannot be asked for until it exists.
    ASSERT_TRUE(waitUntil([&] { return table->numberOfSections() == 5; }));
    EXPECT_EQ(AudioServices::lastPlayed(), kSystemSoundID_Vibrate);
    ASSERT_EQ(table->numberOfRowsInSection(4), 6);
    const char* rows[] = {"Clear emoji cache", "Clear image cache", "Reset database", "Send device info",
                          "View upgrade tutorial", "View new user tutorial"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(cellText(*screen, 4, i), rows[i]);
    // A reused cell keeps nothing of the row it showed: the like row's heart does not follow.
    auto like = screen->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath::indexPathForRowInSection(3, 1));
    EXPECT_TRUE(like->imageView()->image());
    auto again = screen->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath::indexPathForRowInSection(0, 2));
    EXPECT_FALSE(again->imageView()->image());
    // Content height less visible height is the offset at which the last row sits on the bottom
    // edge. With 900 points of content in a 500 point table that is 400.
    table->setContentOffset(CGPointMake(0, table->contentSize().height - table->bounds().size.height));
    picture("settings-developer");

    // The repair actions and the new-user tutorial over the screen.
    const auto resets = HXApplicationTaskManager::sharedManager().resetCoreDataRequestCount();
    // The row comes first in the index path, so this is row 2 of section 4, "Reset database" in
    // the list above. The request count is compared with its earlier value plus one because the
    // task manager is shared and may not start at zero.
    screen->tableViewDidSelectRowAtIndexPath(table.get(), NSIndexPath::indexPathForRowInSection(2, 4));
    EXPECT_TRUE(waitUntil([&] { return HXApplicationTaskManager::sharedManager().resetCoreDataRequestCount() == resets + 1; }));
}

TEST_F(SettingsScreenTest, AlertSwitchesShowWhatTheServiceStoredAndComeBackOnFailure) {
    auto screen = open();
    ASSERT_TRUE(screen);
    auto like = screen->likeAlertSwitch();
    ASSERT_TRUE(like->isOn());
    // Setting a switch from code does not send its change event, so the test moves the switch and
    // then calls the handler itself, as a user's tap would.
    like->setOn(false);
    screen->likeAlertSwitchChanged();
    // The stored flag is the reverse of the switch: switch off means disable is true. The wait is
    // on the client's user, which changes after the service has answered; the request and the
    // service's own copy are then checked against it.
    ASSERT_TRUE(waitUntil([&] { return user()->disableFavoriteNotfication(); }));
    EXPECT_EQ(lastBody(std::string("users/") + ServiceEmulator::demoUserId)["user"]["disable_favorite_notification"], true);
    EXPECT_EQ(me()["disable_favorite_notification"], true);
    EXPECT_FALSE(like->isOn());

    auto newUsers = screen->newUserAlertsSwitch();
    // Makes the next request to a matching path answer 500. It has to be set before the handler
    // runs, as the request goes out from there.
    emulator->failNext(1, 500, "users/");
    newUsers->setOn(false);
    screen->newUserAlertsSwitchChanged();
    // The test turned the switch off itself, so finding it on again shows that the failure put it
    // back. The client's and the service's flags must both still be false.
    EXPECT_TRUE(waitUntil([&] { return newUsers->isOn(); }));
    EXPECT_FALSE(user()->disableStartedUsingNotification());
    EXPECT_EQ(me()["disable_started_using_notification"], false);
}

TEST_F(SettingsScreenTest, PushSwitchTurnsTheRegistrationOverAndForgetsItOn404) {
    auto& settings = HXSettingsManager::sharedSettings();
    // A known registration id with the destroyed flag down is the state of a registered device, so
    // the first change has to ask the service to destroy that registration. The three changes
    // below each start from the state the one before left.
    settings.setApnsId(std::string("device-token-1"));
    settings.setDestroyedPushRegOnServer(false);
    auto screen = open();
    ASSERT_TRUE(screen);
    auto push = screen->smsEnabledSwitch();
    screen->smsEnabledSwitchChanged();
    // Checked straight after the call, before an answer can be handled: the switch is locked while
    // a request runs. Its coming back is what the waits below use as the sign that the change has
    // settled.
    EXPECT_FALSE(push->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return push->isEnabled(); }));
    EXPECT_TRUE(settings.destroyedPushRegOnServer());
    EXPECT_EQ(lastBody("push_registrations/destroy")["registration_id"], "device-token-1");

    // The flag is now up from the first change. A 404 means that the service does not know the
    // registration, so both the id and the flag are cleared and the device counts as never
    // registered.
    emulator->failNext(1, 404, "push_registrations");
    screen->smsEnabledSwitchChanged();
    ASSERT_TRUE(waitUntil([&] { return push->isEnabled(); }));
    EXPECT_FALSE(settings.apnsId().has_value());
    EXPECT_FALSE(settings.destroyedPushRegOnServer());

    // No registration id: the system is asked, no request goes out, and the switch comes back
    // once the registration attempt settles.
    emulator->clearPosted();
    screen->smsEnabledSwitchChanged();
    EXPECT_FALSE(push->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return push->isEnabled(); }, 60));
    EXPECT_EQ(postedCount("push_registrations"), 0u);
}

TEST_F(SettingsScreenTest, SyncSwitchesToggledTwiceStartNothing) {
    auto& settings = HXSettingsManager::sharedSettings();
    auto screen = open();
    ASSERT_TRUE(screen);
    // The starting value is read and not assumed, so the test holds either way. If it is true, the
    // first change sets false and asks for a sync, and the second sets true again and withdraws
    // it, because nothing differs any more.
    const bool was = settings.syncContactsToServer();
    screen->syncContactsSwitch()->setOn(!was);
    screen->syncContactsSwitchChanged();
    EXPECT_TRUE(HXApplicationTaskManager::sharedManager().serverContactsNeedsSync());
    screen->syncContactsSwitch()->setOn(was);
    screen->syncContactsSwitchChanged();
    EXPECT_FALSE(HXApplicationTaskManager::sharedManager().serverContactsNeedsSync());
    EXPECT_EQ(settings.syncContactsToServer(), was);
}

TEST_F(SettingsScreenTest, NameEditingChecksTrimsAndStoresWhatTheServiceAnswered) {
    auto screen = open();
    ASSERT_TRUE(screen);
    auto field = screen->nameField();
    // What each typed text must answer: the single words "Ni" and "Nobody" are refused, "Nia O"
    // with a second word passes even though that word is one letter, and three blanks pass, so a
    // user can leave the field without giving a name.
    struct Case { const char* typed; bool accepted; } cases[] = {{"Ni", false}, {"Nobody", false}, {"Nia O", true}, {"   ", true}};
    for (const auto& c : cases) {
        field->setText(c.typed);
        EXPECT_EQ(screen->textFieldShouldEndEditing(field.get()), c.accepted) << c.typed;
        // Takes away a box that a refused name put up, so that it does not stand over the next
        // case.
        dropBox();
    }
    // The edit field is in the view just while the name is being edited: the tap adds it and the
    // end of editing removes it.
    screen->tappedName();
    EXPECT_TRUE(field->superview());
    field->setText("  Nia Ode\t");
    screen->textFieldDidEndEditing(field.get());
    EXPECT_FALSE(field->superview());
    // The label shows the trimmed name at once, before the service has answered. The stored user
    // follows later, hence the wait on the next line.
    EXPECT_EQ(screen->nameLabel()->text(), "Nia Ode");
    ASSERT_TRUE(waitUntil([&] { return user()->name() == "Nia Ode"; }));
    EXPECT_EQ(lastBody("users/")["user"]["name"], "Nia Ode");
    EXPECT_EQ(me()["name"], "Nia Ode");
    // The same name again sends nothing.
    emulator->clearPosted();
    // With its trailing blank removed this equals the stored "Nia Ode", so trimming must come
    // before the comparison or an update would be sent.
    field->setText("Nia Ode ");
    screen->textFieldDidEndEditing(field.get());
    // Proving that nothing was sent takes time: without this pause the count could be read before
    // a late request went out.
    settle();
    EXPECT_EQ(postedCount("users/"), 0u);
}

TEST_F(SettingsScreenTest, APickedPhotoIsUploadedAndBecomesTheAvatar) {
    auto screen = open();
    ASSERT_TRUE(screen);
    screen->chooseFromPhotoLibrary();
    ASSERT_TRUE(screen->shownPicker());
    auto photo = UIImage::imageWithBitmap(Media::Bitmap::filled(1200, 900, 50, 100, 200));
    // The pick carries both the whole picture and a square cut, as the picker does when editing is
    // allowed.
    UIImagePickerMediaInfo info;
    info.originalImage = photo;
    info.editedImage = UIImagePickerController::centreSquareOfImage(photo);
    // Read before the pick: the answer may be stored, off the main thread, before the pick returns.
    const auto before = user()->avatarUrl();
    screen->imagePickerControllerDidFinishPickingMediaWithInfo(*screen->shownPicker(), info);
    // Waits for the whole chain: the image upload, the user update carrying the new address, and
    // the answer stored in the client's user. The condition needs both the one update and a
    // changed avatar, as either could be seen before the other. The long message shows how far the
    // chain got.
    ASSERT_TRUE(waitUntil([&] { return postedCount("users/") == 1 && user()->avatarUrl() != before; }, 60))
        << "user updates posted: " << emulator->posted("users/", "POST").dump() << "\nuploads: " << postedCount("image-service/images")
        << "\navatar before: " << before.value_or("none") << ", now: " << user()->avatarUrl().value_or("none")
        << "\nall requests: " << emulator->posted().dump();
    EXPECT_EQ(postedCount("image-service/images"), 1u);
    // The address in the user update is the one the image store handed out in its upload answer,
    // so the update cannot be sent until the upload has been answered.
    const std::string sent = lastBody("users/")["user"]["avatar_url"];
    EXPECT_NE(sent.find("image-store"), std::string::npos);
    EXPECT_EQ(me()["avatar_url"], sent);
    EXPECT_TRUE(waitUntil([&] { return boxText() == NSLocalizedString("upload-success-message"); }));

    // An upload answer without the picture's address sends no user update.
    dropBox();
    // The success box must be gone before the next pick, so the second round starts from a screen
    // with nothing over it.
    ASSERT_TRUE(waitUntil([] { return !HXAlertView::isBoxOnScreen(); }, 60));
    emulator->clearPosted();
    const auto avatar = user()->avatarUrl();
    // The upload succeeds with 201, but its payload is an empty object. The chain must stop there:
    // the upload is counted once, no user update follows and the avatar stays as it was.
    emulator->answerNext(1, 201, nlohmann::json{{"payload", nlohmann::json::object()}}, "image-service");
    screen->chooseFromPhotoLibrary();
    screen->imagePickerControllerDidFinishPickingMediaWithInfo(*screen->shownPicker(), info);
    ASSERT_TRUE(waitUntil([&] { return postedCount("image-service/images") == 1; }, 60));
    settle();
    EXPECT_EQ(postedCount("users/"), 0u);
    EXPECT_EQ(user()->avatarUrl(), avatar);
}

// On the pad the library opens in a popover from the avatar; choosing the library again closes it,
// and a pick or a cancel closes it too.
TEST_F(SettingsScreenTest, OnThePadTheLibraryIsAPopoverThatASecondChoiceCloses) {
    auto screen = open();
    ASSERT_TRUE(screen);
    // Switched after the screen is open, so just the choice of photo sees a pad. The answers about
    // the device are reset with it, because an answer kept from before would still say phone.
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    screen->chooseFromPhotoLibrary();
    auto popover = screen->photoPopover();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(popover->contentViewController(), screen->shownPicker());
    EXPECT_FALSE(screen->shownPicker()->presentingViewController()) << "not presented modally as well";
    screen->chooseFromPhotoLibrary();
    EXPECT_FALSE(screen->photoPopover());
    // The local pointer keeps the popover alive after the screen has let go of it, so it can be
    // asked whether it was really closed and not merely forgotten.
    EXPECT_FALSE(popover->isPopoverVisible());

    screen->chooseFromPhotoLibrary();
    ASSERT_TRUE(screen->photoPopover());
    screen->imagePickerControllerDidCancel(*screen->shownPicker());
    EXPECT_FALSE(screen->photoPopover());
    EXPECT_FALSE(screen->shownPicker());
    // The device object is shared by the whole process, so the idiom and the kept answers go back
    // before another test asks for them.
    UIDevice::currentDevice()->resetToSettings();
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
}

TEST_F(SettingsScreenTest, FacebookLinksOnlyWhenTheServiceTookItAndUnlinksWithNulls) {
    // Sends the sign-in to the emulator's own Facebook pages. It has to be in the defaults before
    // the tap, and TearDown removes it.
    NSUserDefaults::standardUserDefaults().setObjectForKey(emulator->rootURL() + "/facebook/", kHXFacebookBaseURLKey);
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->facebookButton()->title(), std::optional<std::string>(NSLocalizedString("settings-connect-label")));

    // The service refuses the link: no token is kept and the button stays at connect.
    emulator->failNext(1, 500, "users/");
    screen->tappedFacebook();
    ASSERT_TRUE(waitUntil([&] { return postedCount("users/") == 1; }, 60));
    settle();
    // A refused link must also close the Facebook session. The sign-in itself had succeeded, so an
    // open session would be left behind with no linked account.
    EXPECT_TRUE(waitUntil([&] { return !FBSession::activeSession()->isOpen(); }));
    EXPECT_FALSE(user()->facebookAccessToken().has_value());
    EXPECT_EQ(screen->facebookButton()->title(), std::optional<std::string>(NSLocalizedString("settings-connect-label")));
    dropBox();

    screen->tappedFacebook();
    ASSERT_TRUE(waitUntil([&] { return user()->facebookAccessToken().has_value(); }, 60));
    // The expiry travels as a string. A dot in it would mean fractional seconds, so the check
    // holds the format to whole seconds.
    const std::string sentExpiry = lastBody("users/")["user"]["facebook_expiration_date"];
    EXPECT_FALSE(sentExpiry.empty());
    EXPECT_EQ(sentExpiry.find('.'), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return screen->facebookButton()->title() == std::optional<std::string>(NSLocalizedString("settings-disconnect-label")); }));
    settle();
    // The longer title shows whole in the 140 pt button.
    EXPECT_LE(screen->facebookButton()->sizeThatFits(CGSizeZero).width, screen->facebookButton()->frame().size.width);
    EXPECT_EQ(screen->facebookButton()->frame().size.width, 140);
    // The token is kept in the keychain, not in the clear defaults.
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().objectForKey("user").contains("facebook_access_token"));
    dropBox();

    // A later change of the session does not link again through this screen.
    const auto links = postedCount("users/");
    screen->tappedFacebook();
    ASSERT_TRUE(waitUntil([&] { return !user()->facebookAccessToken().has_value(); }, 60));
    // Unlinking sends the token as an explicit null, which tells the service to clear the stored
    // value, whereas a field left out of an update would say nothing about it.
    EXPECT_TRUE(lastBody("users/")["user"]["facebook_access_token"].is_null());
    EXPECT_TRUE(me()["facebook_access_token"].is_null());
    EXPECT_TRUE(waitUntil([&] { return screen->facebookButton()->title() == std::optional<std::string>(NSLocalizedString("settings-connect-label")); }));
    EXPECT_EQ(postedCount("users/"), links + 1);
}

TEST_F(SettingsScreenTest, TwitterUnlinksAndAFailureChangesNothing) {
    // Links the account on the service directly, without the client. The client's user is then
    // refreshed from it before the screen opens, so that the button starts at disconnect, and the
    // recorded requests are cleared so that the counts below start at zero.
    emulator->request("POST", std::string("/users/") + ServiceEmulator::demoUserId,
                      nlohmann::json{{"user", {{"twitter_username", "demo"}, {"twitter_auth_token", "t1"}, {"twitter_auth_token_secret", "s1"}}}}.dump(),
                      "application/json", ServiceEmulator::demoToken);
    user()->updateWithDictionary(me());
    emulator->clearPosted();
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->twitterButton()->title(), std::optional<std::string>(NSLocalizedString("settings-disconnect-label")));
    emulator->failNext(1, 422, "users/");
    screen->tappedTwitter();
    // The refused request is still recorded, so a count of one shows that the tap did send it. The
    // token must be there after the refusal, or the client would show an unlinked account that the
    // service still holds.
    ASSERT_TRUE(waitUntil([&] { return postedCount("users/") == 1; }, 60));
    settle();
    EXPECT_EQ(user()->twitterAuthToken(), std::optional<std::string>("t1"));
    dropBox();
    screen->tappedTwitter();
    ASSERT_TRUE(waitUntil([&] { return !user()->twitterAuthToken().has_value(); }, 60));
    EXPECT_TRUE(lastBody("users/")["user"]["twitter_auth_token"].is_null());
    EXPECT_TRUE(waitUntil([&] { return screen->twitterButton()->title() == std::optional<std::string>(NSLocalizedString("settings-connect-label")); }));
}

TEST_F(SettingsScreenTest, TheTwitterRowLinksAnAccountThroughTheSignedExchange) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // The application's key, its secret and the service address are read from the defaults, so
    // they are set before the login runs. They are removed again at the end of the test.
    defaults.setObjectForKey("HuxloEmulatorConsumer1", kHXTwitterConsumerKeyKey);
    defaults.setObjectForKey("HuxloEmulatorConsumerSecret0000000000000001", kHXTwitterConsumerSecretKey);
    defaults.setObjectForKey(emulator->rootURL() + "/twitter/", kHXTwitterAPIBaseURLKey);
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_FALSE(user()->twitterAuthToken().has_value());
    screen->tappedTwitter();
    std::shared_ptr<HXTwitterLoginController> login;
    ASSERT_TRUE(waitUntil([&] {
        // Either the screen or its navigation controller may be the one that reports the presented
        // login, so both are asked.
        auto shown = screen->presentedViewController() ? screen->presentedViewController() : screen->navigationController()->presentedViewController();
        auto nav = std::dynamic_pointer_cast<UINavigationController>(shown);
        login = nav ? std::dynamic_pointer_cast<HXTwitterLoginController>(nav->topViewController()) : nullptr;
        return login && !nav->isBeingPresented();
    }, 60));
    EXPECT_TRUE(login->usernameField()->isFirstResponder());
    EXPECT_TRUE(login->passwordField()->isSecureTextEntry());
    // These defaults decide what is sent later: the ticked follow box gives the string "true", and
    // the unticked tweet box leaves its field out altogether.
    EXPECT_FALSE(login->tweetCheckbox()->checked());
    EXPECT_TRUE(login->followCheckbox()->checked());
    EXPECT_EQ(login->passwordField()->frame(), CGRectMake(10, 65, 300, 45));
    emulator->clearPosted();

    // A wrong password: Twitter refuses, the service hears nothing, the password is gone.
    login->usernameField()->setText("demohuxlo");
    login->passwordField()->setText("wrong");
    // The return key in the password field submits the form, so this takes the same way as the
    // login button.
    login->textFieldShouldReturn(login->passwordField().get());
    ASSERT_TRUE(waitUntil([&] { return boxText() == NSLocalizedString("failed-twitter-auth-blurb"); }, 60));
    EXPECT_EQ(login->passwordField()->text(), "");
    EXPECT_EQ(postedCount("users/"), 0u);
    dropBox();

    login->passwordField()->setText("twitter-pass");
    picture("twitter-login");
    login->login();
    login->login();  // a second tap while the first runs changes nothing
    ASSERT_TRUE(waitUntil([&] { return user()->twitterAuthToken().has_value(); }, 60));
    // The user typed "demohuxlo" and the stored name is "DemoHuxlo": the spelling comes from
    // Twitter's answer, not from the text field.
    EXPECT_EQ(user()->twitterUsername(), std::optional<std::string>("DemoHuxlo"));
    EXPECT_EQ(postedCount("users/"), 1u);
    auto fields = lastBody("users/")["user"];
    EXPECT_EQ(fields["twitter_follow_huxlo"], "true");
    EXPECT_FALSE(fields.contains("twitter_share"));
    EXPECT_EQ(fields["twitter_username"], "DemoHuxlo");
    EXPECT_EQ(login->passwordField()->text(), "");
    ASSERT_TRUE(waitUntil([&] { return !screen->presentedViewController() && !screen->navigationController()->presentedViewController(); }, 60));
    EXPECT_TRUE(waitUntil([&] { return screen->twitterButton()->title() == std::optional<std::string>(NSLocalizedString("settings-disconnect-label")); }));
    auto social = emulator->control("GET", "social");
    // Two exchanges are on record: index 0 is the wrong password and index 1 the right one. The
    // second call to login added none.
    ASSERT_EQ(social["twitter"].size(), 2u);
    EXPECT_TRUE(social["twitter"][1]["signature_ok"].get<bool>());
    EXPECT_EQ(emulator->posted("twitter/").dump().find("twitter-pass"), std::string::npos);

    // Without the application's key nothing goes to Twitter.
    defaults.removeObjectForKey(kHXTwitterConsumerKeyKey);
    // Built apart from the settings screen. Asking for its view loads it, which has to happen
    // before the password field can be filled.
    auto unconfigured = HXTwitterLoginController::create();
    unconfigured->view();
    unconfigured->passwordField()->setText("twitter-pass");
    unconfigured->login();
    // No wait is needed, as without a key login fails before a request is made. The exchange count
    // below is therefore still two.
    EXPECT_EQ(boxText(), NSLocalizedString("failed-twitter-auth-blurb"));
    EXPECT_EQ(unconfigured->passwordField()->text(), "");
    EXPECT_EQ(emulator->control("GET", "social")["twitter"].size(), 2u);
    defaults.removeObjectForKey(kHXTwitterConsumerSecretKey);
    defaults.removeObjectForKey(kHXTwitterAPIBaseURLKey);
}

TEST_F(SettingsScreenTest, AnUnverifiedPhoneStartsTheVerificationFromTheHeader) {
    // Set before the screen opens, because the header is laid out for the phone's state then: the
    // verify button is there and the detail label is hidden.
    user()->setVerifiedPhone(false);
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->verifyNumberButton());
    EXPECT_TRUE(screen->detailLabel()->isHidden());
    emulator->failNext(1, 500, "phone_number_verifications");
    screen->tappedVerifyNumber();
    // Either sign is enough: the failure box, or the request being recorded. After the box is
    // dropped the second tap must be able to start again.
    EXPECT_TRUE(waitUntil([&] { return boxText() == NSLocalizedString("status-generic-failure") || postedCount("phone_number_verifications") == 1; }));
    settle();
    dropBox();
    screen->tappedVerifyNumber();
    std::shared_ptr<HXVerifyPhoneForRegisteredUserViewController> verify;
    ASSERT_TRUE(waitUntil([&] {
        verify = std::dynamic_pointer_cast<HXVerifyPhoneForRegisteredUserViewController>(screen->navigationController()->topViewController());
        return verify != nullptr;
    }, 60));
    EXPECT_TRUE(verify->huxloData().contains("system_number"));
    // The service's number is handed on under two keys, and both must hold the same value,
    // whichever of them the verification screen reads.
    EXPECT_EQ(verify->huxloData()["system_number"], verify->huxloData()["system_phone_number"]);
}

TEST_F(SettingsScreenTest, TheDeviceReportGoesToTheOutboxAsAMail) {
    // With no registration id the report has to print "(null)" in its token line, which the body
    // check below expects word for word.
    HXSettingsManager::sharedSettings().setApnsId(std::nullopt);
    auto screen = open();
    ASSERT_TRUE(screen);
    // An empty outbox makes the later count of exactly one mail belong to this report.
    std::filesystem::remove_all(MFOutbox::folder());
    // The report opens the mail composer; sending it writes the mail to the outbox.
    screen->presentDiagnosticsEmail();
    std::shared_ptr<MFMailComposeViewController> composer;
    ASSERT_TRUE(waitUntil([&] {
        auto shown = screen->presentedViewController() ? screen->presentedViewController() : screen->navigationController()->presentedViewController();
        composer = std::dynamic_pointer_cast<MFMailComposeViewController>(shown);
        return composer && !composer->isBeingPresented();
    }, 60));
    EXPECT_EQ(composer->toRecipients(), std::vector<std::string>{"support@huxlo.com"});
    composer->send();
    ASSERT_TRUE(waitUntil([&] { return !screen->presentedViewController() && !screen->navigationController()->presentedViewController(); }, 60));
    std::vector<std::filesystem::path> mails;
    for (const auto& entry : std::filesystem::directory_iterator(MFOutbox::folder())) {
        if (entry.path().extension() == ".eml") mails.push_back(entry.path());
    }
    ASSERT_EQ(mails.size(), 1u);
    std::ifstream in(mails[0]);
    std::stringstream text;
    text << in.rdbuf();
    const std::string mail = text.str();
    EXPECT_NE(mail.find("To: support@huxlo.com\r\n"), std::string::npos);
    EXPECT_NE(mail.find("Subject: Huxlo device info for " + user()->emailAddress().value_or("")), std::string::npos);
    // The two line breaks in front are the end of the mail's headers, so this pins the body's
    // first lines, their order and their line ends, not just their presence.
    EXPECT_NE(mail.find(std::string("\r\n\r\nOS version: 7.1\r\nUser ID ") + ServiceEmulator::demoUserId + "\r\nAPNS token (null)\r\nHardware info:"),
              std::string::npos);
    EXPECT_NE(mail.find("Free memory "), std::string::npos);
    // A minus sign straight after the label would be a negative amount, as from an overflowing or
    // failed reading.
    EXPECT_EQ(mail.find("Free memory -"), std::string::npos);
    // The report holds a user id and details of the device, so other accounts on the machine get
    // no read permission on the file.
    EXPECT_EQ(std::filesystem::status(mails[0]).permissions() & std::filesystem::perms::others_read, std::filesystem::perms::none);
    auto lines = HXDeviceUserSettingsViewController::diagnosticsLines();
    ASSERT_EQ(lines.size(), 6u);
    // A search that may match at position 0 alone is a test for how the line starts. Free disk
    // space is the fifth of the six lines.
    EXPECT_EQ(lines[4].rfind("Free disk space ", 0), 0u);
}

TEST_F(SettingsScreenTest, TheNewUserTutorialOpensOverTheSettings) {
    auto screen = open();
    ASSERT_TRUE(screen);
    screen->presentNewUserTutorial();
    // Held before the wait, so the tutorial is looked for on top of this very settings controller.
    // Had it replaced the settings instead, the condition would never hold.
    auto settingsNav = HXViewManager::sharedManager().mainViewController()->presentedViewController();
    ASSERT_TRUE(waitUntil([&] {
        return settingsNav && std::dynamic_pointer_cast<HXNewUserWelcomeViewController>(settingsNav->presentedViewController()) != nullptr;
    }, 60));
}

}  // namespace

TEST_F(SettingsScreenTest, TheListRowsPushTheirScreens) {
    auto screen = open();
    ASSERT_TRUE(screen);
    auto table = screen->tableView();
    auto nav = screen->navigationController();
    struct Row {
        int section, row;
        std::function<bool(const std::shared_ptr<UIViewController>&)> is;
    };
    // Section, row and a test for the controller expected on top. The check is by type, so a row
    // that opens the wrong screen fails even if that screen has the same title.
    const std::vector<Row> rows = {
        {0, 0, [](const auto& c) { return std::dynamic_pointer_cast<HXContactsListViewController>(c) != nullptr; }},
        {0, 1, [](const auto& c) { return std::dynamic_pointer_cast<HXHiddenGroupsViewController>(c) != nullptr; }},
        {0, 2, [](const auto& c) { return std::dynamic_pointer_cast<HXFormerGroupsViewController>(c) != nullptr; }},
        {1, 0, [](const auto& c) { return std::dynamic_pointer_cast<HXSleepViewController>(c) != nullptr; }},
    };
    for (const auto& r : rows) {
        screen->tableViewDidSelectRowAtIndexPath(table.get(), NSIndexPath::indexPathForRowInSection(r.row, r.section));
        EXPECT_TRUE(waitUntil([&] { return r.is(nav->topViewController()); }, 60)) << r.section << "/" << r.row;
        // Goes back without animation, so the next row is chosen from a settled settings screen
        // and not from the middle of a transition.
        nav->popToRootViewControllerAnimated(false);
        settle();
        EXPECT_EQ(nav->topViewController(), screen);
    }
}

TEST_F(SettingsScreenTest, TheLegalTextStartsBelowTheNavigationBar) {
    auto screen = open();
    ASSERT_TRUE(screen);
    auto nav = screen->navigationController();
    screen->tableViewDidSelectRowAtIndexPath(screen->tableView().get(), NSIndexPath::indexPathForRowInSection(1, 3));
    // Waits for subviews as well as for the new controller, because the first subview is taken
    // below and asking an empty list for its front is undefined.
    ASSERT_TRUE(waitUntil([&] { return nav->topViewController() != screen && !nav->topViewController()->view()->subviews().empty(); }, 60));
    settle();
    auto legal = nav->topViewController();
    EXPECT_EQ(legal->title(), NSLocalizedString("legal-label"));
    auto text = std::dynamic_pointer_cast<UITextView>(legal->view()->subviews().front());
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->text().empty());
    picture("settings-legal");
    // The first line of the text, where the window shows it, is not under the bar.
    CGPoint firstLine = text->convertPointToView(CGPointMake(0, text->textContainerInset.top), nullptr);
    CGRect bar = nav->navigationBar()->convertRectToView(nav->navigationBar()->bounds(), nullptr);
    EXPECT_GE(firstLine.y, CGRectGetMaxY(bar) - 0.5);
}

// On a device that cannot text (the composer's outbox cannot be made) the alerts section's second
// row is the push switch.
TEST_F(SettingsScreenTest, EverySwitchRowShowsItsSwitchWhenTheScreenOpens) {
    // The folder goes first so that an ordinary file can take its place. Making the outbox folder
    // then fails, which is how this test gets a device that cannot text. It must be in place
    // before the screen opens and chooses its rows.
    FileSystem::removeItem(MFOutbox::folder());
    ASSERT_TRUE(FileSystem::writeAtomically(MFOutbox::folder(), std::string_view("not a folder")));
    auto screen = open();
    ASSERT_TRUE(screen);
    settle();
    auto table = screen->tableView();
    auto pushRow = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRowInSection(1, 1));
    ASSERT_TRUE(pushRow);
    EXPECT_EQ(pushRow->textLabel()->text(), NSLocalizedString("Push Notifications"));
    // Starts at row 1, since row 0 opens the sleep screen and is not one of the switch rows.
    for (int row = 1; row < 4; ++row) {
        auto cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRowInSection(row, 1));
        ASSERT_TRUE(cell) << row;
        auto control = std::dynamic_pointer_cast<UISwitch>(cell->accessoryView());
        ASSERT_TRUE(control) << row;
        EXPECT_TRUE(control->window()) << "the switch of row " << row << " is on screen";
        // A view has one parent at a time. If a second cell took the same switch, the first would
        // still name it as its accessory while showing nothing, so the check is on where the
        // switch really sits.
        EXPECT_TRUE(control->isDescendantOfView(cell.get())) << row;
    }
}

// The client's own text composer sends texts on the desktop (to the outbox), so the SMS-mode row
// shows without any "sms:" or "tel:" handler, and tapping it opens the SMS-mode screen.
TEST_F(SettingsScreenTest, TheSMSModeRowFollowsTheTextComposerAndOpensItsScreen) {
    UIApplication::sharedApplication()->setOpenURLHandler(nullptr, nullptr);
    // Clears whatever stands at the outbox path, including a plain file as the test above puts
    // there, so the folder can be made and texting is possible.
    FileSystem::removeItem(MFOutbox::folder());
    ASSERT_TRUE(MFMessageComposeViewController::canSendText());
    auto screen = open();
    ASSERT_TRUE(screen);
    settle();
    auto table = screen->tableView();
    auto cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRowInSection(1, 1));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), NSLocalizedString("Receive messages via SMS"));
    EXPECT_EQ(cell->detailTextLabel()->text(), NSLocalizedString("Turn on SMS message delivery"));
    EXPECT_FALSE(std::dynamic_pointer_cast<UISwitch>(cell->accessoryView())) << "the SMS-mode row, not the push switch";
    picture("settings-sms-row");
    {
        // On screen: the row's text in its dark grey, and at its right end the grey disclosure
        // chevron where the push row shows its blue switch.
        cairo_surface_t* s = UIScreenHost::shared().renderFrame();
        auto at = [s](double x, double y) {
            cairo_surface_flush(s);
            double sx = 1, sy = 1;
            cairo_surface_get_device_scale(s, &sx, &sy);
            const unsigned char* row = cairo_image_surface_get_data(s) + int(y * sy) * cairo_image_surface_get_stride(s);
            uint32_t v = reinterpret_cast<const uint32_t*>(row)[int(x * sx)];
            return std::array<int, 3>{int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)};
        };
        CGRect f = cell->convertRectToView(cell->bounds(), nullptr);
        int chevron = 0, blue = 0, text = 0;
        // Steps by half points, so that thin strokes are not missed, and keeps 4 points away from
        // the top and bottom edges, where a separator line could be counted.
        for (double y = f.origin.y + 4; y < CGRectGetMaxY(f) - 4; y += 0.5) {
            for (double x = f.size.width - 60; x < f.size.width - 4; x += 0.5) {
                auto p = at(x, y);
                // The right-hand strip is sorted by colour. A pixel such as (0, 120, 255) counts
                // as blue. A grey such as (199, 199, 204) counts for the chevron, since its red
                // and blue differ by 5 and its red lies between 120 and 215. White is too light
                // for either.
                if (p[2] > 200 && p[0] < 120) ++blue;
                if (std::abs(p[0] - p[2]) < 12 && p[0] < 215 && p[0] > 120) ++chevron;
            }
            for (double x = 20; x < 200; x += 0.5)
                if (at(x, y)[0] < 120) ++text;
        }
        EXPECT_GT(chevron, 10) << "the disclosure chevron";
        EXPECT_EQ(blue, 0) << "no switch";
        EXPECT_GT(text, 50) << "the row's text";
    }
    auto nav = screen->navigationController();
    CGRect f = cell->convertRectToView(cell->bounds(), nullptr);
    // A real press at the middle of the row goes through hit testing and the table's own
    // selection, where the other tests call the selection method directly. A view lying over the
    // row would be noticed here.
    UIScreenHost::shared().pointerDown({CGRectGetMidX(f), CGRectGetMidY(f)});
    UIScreenHost::shared().pointerUp({CGRectGetMidX(f), CGRectGetMidY(f)});
    std::shared_ptr<HXSMSTimerViewController> sms;
    ASSERT_TRUE(waitUntil([&] { return (sms = std::dynamic_pointer_cast<HXSMSTimerViewController>(nav->topViewController())) != nullptr; }, 60))
        << "tapping the row opens the SMS-mode screen";
    settle();
    EXPECT_EQ(sms->title(), NSLocalizedString("Message via SMS"));
    EXPECT_GE(sms->tableView()->numberOfRowsInSection(0), 5) << "the offers of 6 to 48 hours";
    picture("settings-sms-mode");
}

namespace {

// Every row's main and grey detail text reads whole as drawn, in each state of the sleep and SMS
// rows: nothing ends in an ellipsis or runs out of its label.
TEST_F(SettingsScreenTest, EveryRowReadsWholeAsDrawn) {
    struct State {
        const char* name;
        bool sleeping;
        double smsHours;   // 0: SMS mode off; the distant future for always
    };
    // The four states change the wording of the sleep and SMS rows, and with it the length of
    // their texts. In the last one, -1 is not a number of hours: a negative value selects the
    // distant future.
    const State states[] = {{"awake, SMS off", false, 0}, {"asleep, SMS on for two days", true, 48},
                            {"SMS on for a few hours", false, 5}, {"SMS on always", false, -1}};
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        auto& settings = HXSettingsManager::sharedSettings();
        // Set before open(), so the rows are built for this state. Asleep means until six hours
        // from now, 21600 seconds.
        user()->setSleepUntil(state.sleeping ? std::optional<Date>(Date::dateWithTimeIntervalSinceNow(6 * 3600)) : std::nullopt);
        // Hours become an expiry date: 0 gives none, -1 the distant future, 5 gives 18000 seconds
        // from now and 48 gives 172800.
        settings.setSmsTimerExpirationDate(state.smsHours == 0 ? std::nullopt
                                           : state.smsHours < 0 ? std::optional<Date>(Date::distantFuture())
                                                                : std::optional<Date>(Date::dateWithTimeIntervalSinceNow(state.smsHours * 3600)));
        auto screen = open();
        ASSERT_TRUE(screen);
        settle();
        auto table = screen->tableView();
        int checked = 0;
        for (NSInteger section = 0; section < table->numberOfSections(); ++section)
            for (NSInteger row = 0; row < table->numberOfRowsInSection(section); ++row) {
                auto path = NSIndexPath::indexPathForRowInSection(row, section);
                // The table returns a cell just for a row that is on screen, so each row is
                // brought to the middle first. Rendering a frame afterwards makes the labels take
                // their final sizes before they are measured.
                table->scrollToRowAtIndexPathAtScrollPositionAnimated(path, UITableViewScrollPositionMiddle, false);
                settle();
                UIScreenHost::shared().renderFrame();
                auto cell = table->cellForRowAtIndexPath(path);
                ASSERT_TRUE(cell) << section << "." << row;
                for (auto label : {cell->textLabel(), cell->detailTextLabel()}) {
                    // Some cells have no detail label, or an empty or hidden one. They are passed
                    // over and not counted.
                    if (!label || label->text().empty() || label->isHidden()) continue;
                    EXPECT_EQ(labelCut(*label), "") << "row " << section << "." << row;
                    ++checked;
                }
            }
        // Guards against a pass that measured nothing: with no rows or no texts the loops would
        // end without a single failed check.
        EXPECT_GE(checked, 12);
        if (state.sleeping) picture("settings-asleep-sms-on");
        // The screen must be gone before the next state, or open() would find this one still
        // presented, with rows made for the old state.
        screen->dismissAnimated();
        settle();
    }
}

}  // namespace
