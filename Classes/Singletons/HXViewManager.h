#pragma once
// The view manager: owns the window's root container (the deck on a phone, the three panes on a
// pad), builds the navigation wrappers every centre and side screen is shown in, decides what the
// user sees after start-up, sign-in and logout (`bootstrap`), opens conversations, messages and
// whole screens, presents and dismisses the application-wide modal screens, acts on links, shares
// groups, composes texts and places calls, and remembers the conversation shown last (the
// user-defaults value "HXLastChatViewed", "group-<id>" or "user-<id>").
//
// Screen operations run on the main thread; called elsewhere, they move there without waiting.
// Every entry point called from outside writes one "screens: <call>" line to the diagnostic log,
// addresses left out (calls it makes itself are not logged), so a crash report tells what the
// user was shown last.

#include "Classes/Network/HXUploadImageOperation.h"
#include "Platform/Foundation/NSTextCheckingResult.h"
#include "Platform/System/ABPerson.h"
#include "Platform/UIKit/UINavigationController.h"

#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ABNewPersonViewController;
class ABPeoplePickerNavigationController;
class HXChat;
class HXDeckButton;
class HXGroup;
class HXGroupChatViewController;
class HXMemeGenViewControllerDelegate;
class HXSideNavigationController;
class HXUser;
class HXiPadRootViewController;
class HXiPhoneRootViewController;
class MFMailComposeViewController;
class MFMessageComposeViewController;
class MFMessageComposeViewControllerDelegate;
class UIGestureRecognizer;
class UIImage;
class UIPopoverController;
class UIView;
class UIViewController;

inline constexpr const char* kHXLastChatViewedKey = "HXLastChatViewed";
inline constexpr const char* kHXUserFlagJustRegisteredKey = "kHXUserFlagJustRegistered";
inline constexpr const char* kHXInviteShortLinkHostKey = "HXInviteShortLinkHost";

// A picture handed to a newly opened chat's composer: none, an image object or encoded data.
using HXInitialImage = HXUploadImageObject;

class HXViewManager : public UINavigationControllerDelegate {
public:
    static constexpr CGFloat kPeekWidth = 276.0;
    static constexpr CGFloat kClearedLeftLedge = 320.0;

    static HXViewManager& sharedManager();

    // ---- the conversation shown last ----
    bool lastChatWasGroup() const;
    bool lastChatWasUser() const;
    // The part of "HXLastChatViewed" after its first "-"; none when missing, not a text, or without "-".
    std::optional<std::string> referenceIdForLastChat() const;
    void clearLastChat();

    // ---- root and panes ----
    // The root container of this device: the pad's three panes, the phone's deck otherwise. Made
    // on first use, for the device the process runs as.
    std::shared_ptr<UIViewController> mainViewController();
    std::shared_ptr<HXiPhoneRootViewController> iPhoneController();
    std::shared_ptr<HXiPadRootViewController> iPadController();
    std::shared_ptr<UIGestureRecognizer> trayPanGestureRecognizer();
    // The root's centre screen; when that is a navigation controller, its first screen.
    std::shared_ptr<UIViewController> centerController();
    bool centerControllerIsAChatView();
    bool centerControllerIsWelcomeView();
    // Pushes onto the centre when it is a navigation controller; otherwise nothing.
    void tryAndPushViewControllerAnimated(std::shared_ptr<UIViewController> controller, bool animated);
    void setCenterLeftRight(std::shared_ptr<UIViewController> center, std::shared_ptr<UIViewController> left,
                            std::shared_ptr<UIViewController> right);
    void setCenterRightForceCenterFocus(std::shared_ptr<UIViewController> center, std::shared_ptr<UIViewController> right,
                                        bool forceCenterFocus);
    void setCenterRight(std::shared_ptr<UIViewController> center, std::shared_ptr<UIViewController> right) {
        setCenterRightForceCenterFocus(std::move(center), std::move(right), true);
    }
    // Whether the conversation pane is on screen: the deck shows its centre (phone); always (pad).
    // Readable from any thread.
    bool isShowingCenter() const;
    void openLeftView();
    void showCenter();
    void peekAtRightTray();
    void setPanningDisabled(bool disabled);
    void clearLeftLedge();
    void restoreLeftLedge();
    void clearSelectedChats();

    // ---- wrappers ----
    std::shared_ptr<HXDeckButton> deckListButtonWithUnreadCount(bool showUnreadCount);
    std::shared_ptr<HXDeckButton> deckListButton() { return deckListButtonWithUnreadCount(true); }
    std::shared_ptr<HXDeckButton> deckEtcButton();
    std::shared_ptr<HXSideNavigationController> wrapSideNavigationControllerAroundViewController(
        std::shared_ptr<UIViewController> controller);
    // The application's navigation controller around a centre screen, in the deck's background,
    // with the deck buttons asked for (the list button never on a pad).
    std::shared_ptr<UINavigationController> wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(
        std::shared_ptr<UIViewController> controller, bool showRightButton, bool showLeftButton, bool showUnread);
    std::shared_ptr<UINavigationController> wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButton(
        std::shared_ptr<UIViewController> controller, bool showRightButton, bool showLeftButton) {
        return wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(
            std::move(controller), showRightButton, showLeftButton, true);
    }
    std::shared_ptr<UINavigationController> wrapDeckNavigationControllerAroundViewControllerShowRightButton(
        std::shared_ptr<UIViewController> controller, bool showRightButton) {
        return wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(
            std::move(controller), showRightButton, true, true);
    }
    // The deck wrappers' delegate: back at the root of the deck's centre, panning is allowed again.
    void navigationControllerDidShowViewControllerAnimated(UINavigationController& nav, UIViewController& vc,
                                                           bool animated) override;

    // ---- start-up ----
    void cheapBootstrap();
    void bootstrap();
    void showWelcomeView();
    // Replaces the welcome screen by the newest conversation once the inbox is fully loaded.
    void swapWelcome();

    // ---- opening conversations and screens ----
    void showGroup(const std::string& groupId) { showGroupAndForceCenterFocus(groupId, true); }
    void showGroupAndForceCenterFocus(const std::string& groupId, bool forceCenterFocus) {
        showGroupAndForceCenterFocusWithInitialImageOrData(groupId, forceCenterFocus, {});
    }
    void showGroupAndForceCenterFocusWithInitialImageOrData(const std::string& groupId, bool forceCenterFocus,
                                                            HXInitialImage image) {
        showGroupAndForceCenterFocusWithInitialImageOrDataForceNewChatView(groupId, forceCenterFocus, std::move(image), false);
    }
    void showGroupAndForceCenterFocusWithInitialImageOrDataForceNewChatView(const std::string& groupId, bool forceCenterFocus,
                                                                            HXInitialImage image, bool forceNewChatView);
    void showGroupAndLine(const std::string& groupId, const std::optional<std::string>& lineId);

    void showUser(const std::string& userId) { showUserAndForceCenterFocus(userId, true); }
    void showUserAndForceCenterFocus(const std::string& userId, bool forceCenterFocus) {
        showUserAndForceCenterFocusWithInitialImageOrData(userId, forceCenterFocus, {});
    }
    void showUserAndForceCenterFocusWithInitialImageOrData(const std::string& userId, bool forceCenterFocus,
                                                           HXInitialImage image) {
        showUserAndForceCenterFocusWithInitialImageOrDataForceNewChatView(userId, forceCenterFocus, std::move(image), false);
    }
    void showUserAndForceCenterFocusWithInitialImageOrDataForceNewChatView(const std::string& userId, bool forceCenterFocus,
                                                                           HXInitialImage image, bool forceNewChatView);
    void showUserAndMessage(const std::string& userId, const std::optional<std::string>& messageId);
    void showUserInModalAnimatedClearAllOtherModals(const std::string& userId, bool animated, bool clearAllOtherModals);

    // Puts a hidden conversation back into the inbox (on the data queue).
    void unhideChat(const std::shared_ptr<HXChat>& chat);
    void showNewGroupView();
    void showNewGroupViewWithInitialGroupName(const std::optional<std::string>& name) {
        showNewGroupViewWithInitialGroupNameAndBrandId(name, std::nullopt);
    }
    void showNewGroupViewWithInitialGroupNameAndBrandId(const std::optional<std::string>& name,
                                                        const std::optional<std::string>& brandId);
    void showNewsFeed();
    void showSettings();
    // The meme maker for a remote image; its delegate is the one given or this manager.
    void showMemeGenInModalForImageURLWithDelegate(const std::string& imageURL,
                                                   std::weak_ptr<HXMemeGenViewControllerDelegate> delegate = {});
    void setImageForCurrentChat(HXInitialImage image) { setImageForCurrentChatWithSourceImageOrURL(std::move(image), {}); }
    void setImageForCurrentChatWithSourceImageOrURL(HXInitialImage image, HXMemeSourceObject source);
    void memeGeneratorDidFinishWithMemeImageAndSourceImage(UIViewController& generator, std::shared_ptr<UIImage> meme,
                                                           HXMemeSourceObject source);
    void memeGeneratorDidCancel(UIViewController& generator);

    // ---- modal screens and links ----
    // Always animated. With clearing, every modal screen goes first and the screen is presented
    // by the root once they have gone; without, over the top-most presented screen.
    void presentModalViewControllerAnimatedClearAllOtherModals(std::shared_ptr<UIViewController> controller,
                                                               bool animated, bool clearAllOtherModals);
    void dismissAllModals();
    // A web address (http, https) opens in the in-app browser, presented in the application's
    // navigation controller (Done hidden when not dismissable, every other modal screen gone
    // first when clearing); a mail, telephone or text address goes to the system's opener when
    // it can open it; anything else, or no address, does nothing.
    void showModalWebViewForURLDismissableClearAllOtherModals(const std::optional<std::string>& url, bool dismissable,
                                                              bool clearAllOtherModals);
    void showVideoForURLString(const std::string& url);
    // A link detected in message text, tapped in the given screen.
    void handleLinkForViewController(const NSTextCheckingResult& link, const std::shared_ptr<UIViewController>& screen);
    // "mailto:" addresses: the recipient without the query (subject and body are kept apart).
    struct MailtoParts {
        std::string recipient;
        std::optional<std::string> subject;
        std::optional<std::string> body;
    };
    static MailtoParts parseMailto(const std::string& address);
    // "maps:q=" and the address percent-escaped in UTF-8, ";/?:@&=+$," escaped as well.
    static std::string mapsURLForAddress(const std::string& address);

    // Composer and address-book answers (results as the platform numbers them).
    void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller, int result);
    void mailComposeControllerDidFinishWithResultError(MFMailComposeViewController& controller, int result);
    void newPersonViewControllerDidCompleteWithNewPerson(ABNewPersonViewController& controller,
                                                         const std::shared_ptr<ABPerson>& person);
    bool peoplePickerShouldContinueAfterSelectingPerson(ABPeoplePickerNavigationController& picker,
                                                        const std::shared_ptr<ABPerson>& person);
    bool peoplePickerShouldContinueAfterSelectingPersonPropertyIdentifier(ABPeoplePickerNavigationController& picker,
                                                                          const std::shared_ptr<ABPerson>& person);
    void peoplePickerNavigationControllerDidCancel(ABPeoplePickerNavigationController& picker);
    const std::optional<std::string>& linkPhoneNumber() const { return linkPhoneNumber_; }

    // ---- sharing, texts and calls ----
    void shareGroupFromView(const std::shared_ptr<HXGroup>& group, const std::shared_ptr<UIView>& view);
    void presentShareSheetForGroupFromView(const std::shared_ptr<HXGroup>& group, const std::shared_ptr<UIView>& view);
    void inviteSMSNumbersWithDelegate(const std::vector<std::string>& numbers,
                                      std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate);
    void textSMSUserMessageControllerDelegate(const std::string& userId,
                                              std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate);
    std::string smsUserTextMessage(const std::shared_ptr<HXUser>& user);
    void textAutokickedUserMessageControllerDelegate(const std::optional<std::string>& userId,
                                                     std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate);
    void callUserWithID(const std::optional<std::string>& userId);
    void callNumber(const std::string& number);
    // One of the contact's numbers: at once when it has one, through a sheet when several.
    void pickPhoneNumberFromContactWithCompletionBlock(const std::vector<ABMultiValueEntry>& numbers,
                                                       std::function<void(const std::string& number)> completion);
    // An iPhone whose message composer can send texts.
    bool canText() const;
    std::shared_ptr<UIPopoverController> groupSharePopover() const { return groupSharePopover_; }

    // ---- starting over ----
    // Forgets the root (the next one is made for the device then set): tests start from a clean state.
    static void resetForTesting();

private:
    class Entry;
    class Delegates;
    HXViewManager();
    std::shared_ptr<Delegates> delegates();
    void record(const std::string& line);
    void dismissAllModalsNow();
    std::shared_ptr<UIViewController> existingRoot() const;
    std::shared_ptr<HXiPhoneRootViewController> existingPhone() const;
    std::shared_ptr<UINavigationController> wrapLoadingScreen(std::shared_ptr<UIViewController> loading);
    void openGroupChat(const std::shared_ptr<HXGroup>& group, bool forceCenterFocus, const HXInitialImage& image);
    // A group's chat screen, its wrapped centre and its wrapped right tray, built but not shown.
    struct GroupScreens {
        std::shared_ptr<HXGroupChatViewController> chat;
        std::shared_ptr<UIViewController> center;
        std::shared_ptr<UIViewController> right;
    };
    GroupScreens buildGroupScreens(const std::shared_ptr<HXGroup>& group);
    void markGroupViewed(const std::shared_ptr<HXGroup>& group);
    void swapInGroup(const std::string& groupId);
    void pushMessageDetail(const std::shared_ptr<UIViewController>& detail);
    std::shared_ptr<MFMessageComposeViewController> messageComposer(const std::vector<std::string>& recipients,
                                                                    const std::string& body,
                                                                    std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate);
    std::vector<ABMultiValueEntry> contactNumbersForUserId(const std::optional<std::string>& userId);
    void presentFrom(const std::shared_ptr<UIViewController>& screen, std::shared_ptr<UIViewController> modal);

    mutable std::mutex mutex_;
    std::shared_ptr<HXiPhoneRootViewController> iPhoneController_;
    std::shared_ptr<HXiPadRootViewController> iPadController_;
    std::optional<std::string> linkPhoneNumber_;
    std::shared_ptr<UIPopoverController> groupSharePopover_;
    std::shared_ptr<Delegates> delegates_;
    // Main thread only: counts bootstraps, so that the part of one left for a later pass of the
    // run loop is dropped once another has begun.
    std::uint64_t bootstrapGeneration_ = 0;
    // Main thread only: the welcome screen is being replaced, step by step.
    bool swapInProgress_ = false;
    bool swapAskedMeanwhile_ = false;   // a swap was asked for while one was under way
};
