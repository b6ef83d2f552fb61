#pragma once
// The view manager: owns the window's root container (the deck on a phone, the three panes on a
// pad), builds the navigation wrappers the centre screens are shown in, decides what the user sees
// after start-up, sign-in and logout (`bootstrap`), presents and dismisses the application-wide
// modal screens, and remembers the conversation shown last (the user-defaults value
// "HXLastChatViewed", "group-<id>" or "user-<id>").
//
// Screen operations run on the main thread; called elsewhere, they move there without waiting.
// The conversation, new-group and web screens are not built yet: opening one ends editing and
// dismisses the modal screens where that is asked, and leaves the centre as it is. Every entry
// point writes one line to a record that tests read.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class HXiPadRootViewController;
class HXiPhoneRootViewController;
class UINavigationController;
class UIViewController;

inline constexpr const char* kHXLastChatViewedKey = "HXLastChatViewed";
inline constexpr const char* kHXUserFlagJustRegisteredKey = "kHXUserFlagJustRegistered";

class HXViewManager {
public:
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
    // The root's centre screen; when that is a navigation controller, its first screen.
    std::shared_ptr<UIViewController> centerController();
    void setCenterLeftRight(std::shared_ptr<UIViewController> center, std::shared_ptr<UIViewController> left,
                            std::shared_ptr<UIViewController> right);
    void setCenterRightForceCenterFocus(std::shared_ptr<UIViewController> center, std::shared_ptr<UIViewController> right,
                                        bool forceCenterFocus);
    // Whether the conversation pane is on screen: the deck shows its centre (phone); always (pad).
    // Readable from any thread.
    bool isShowingCenter() const;
    void openLeftView();
    void showCenter();

    // ---- wrappers ----
    // The application's navigation controller around a centre screen, in the deck's background.
    std::shared_ptr<UINavigationController> wrapDeckNavigationControllerAroundViewControllerShowRightButtonShowLeftButtonShowUnread(
        std::shared_ptr<UIViewController> controller, bool showRightButton, bool showLeftButton, bool showUnread);
    std::shared_ptr<UINavigationController> wrapDeckNavigationControllerAroundViewControllerShowRightButton(
        std::shared_ptr<UIViewController> controller, bool showRightButton);

    // ---- start-up ----
    void cheapBootstrap();
    void bootstrap();
    void showWelcomeView();

    // ---- opening conversations and screens ----
    void showGroupAndLine(const std::string& groupId, const std::optional<std::string>& lineId);
    void showUserAndMessage(const std::string& userId, const std::optional<std::string>& messageId);
    void showGroup(const std::string& groupId) { showGroupAndForceCenterFocus(groupId, true); }
    void showGroupAndForceCenterFocus(const std::string& groupId, bool forceCenterFocus);
    void showNewGroupView();
    // The signed-in user's settings in their own navigation controller, as a form sheet, every
    // other modal screen gone first.
    void showSettings();
    void showNewGroupViewWithInitialGroupNameAndBrandId(const std::optional<std::string>& name,
                                                        const std::optional<std::string>& brandId);

    // ---- modal screens ----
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

    // ---- test hooks ----
    // One line per entry point called ("showGroupAndLine 12 5", "bootstrap signed-in").
    std::vector<std::string> recordedCalls() const;
    void clearRecordedCalls();
    // Overrides the answer of isShowingCenter (none: the root's own answer).
    void setShowingCenterForTesting(std::optional<bool> showing);
    // Forgets the root (the next one is made for the device then set), the record and the override.
    static void resetForTesting();

private:
    void record(const std::string& line);
    void dismissAllModalsNow();
    std::shared_ptr<UIViewController> wrapCenter(std::shared_ptr<UIViewController> controller, bool showRightButton);

    mutable std::mutex mutex_;
    std::shared_ptr<HXiPhoneRootViewController> iPhoneController_;
    std::shared_ptr<HXiPadRootViewController> iPadController_;
    std::optional<bool> showingCenterOverride_;
    std::vector<std::string> calls_;
};
