#pragma once
// The conversation screen of a direct conversation with one other user: the partner's stored
// messages, older and newer pages, the partner's real-time channel and typing events, read
// receipts, marking read, and a partner who does not use the application (no requests, the
// composer off, the banner saying messages go by SMS); its action sheet hides the contact or
// clears the conversation's history.

#include "Classes/Controllers/Chat/HXBaseChatViewController.h"
#include "Classes/Model/HXUser.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"

#include <memory>
#include <string>

class HXNavTitle;
class HXUserChatHeader;

class HXDirectMessageChatViewController : public HXBaseChatViewController, public MFMessageComposeViewControllerDelegate {
public:
    static std::shared_ptr<HXDirectMessageChatViewController> create() {
        return std::make_shared<HXDirectMessageChatViewController>();
    }

    const std::shared_ptr<HXUser>& user() const { return user_; }
    virtual void setUser(std::shared_ptr<HXUser> user);
    std::shared_ptr<HXChat> chatObject() override { return user_; }

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void setupFetchController() override;
    void controllerDidChangeContent(NSFetchedResultsController* controller) override;
    void getOlderMessages() override;
    void getNewerMessagesBackground() override;
    void handleTypingEvent(const std::string& text) override;
    void markRead() override;
    void doOneTimeStartup() override;
    void leaveConversationChannel() override;
    void appBecameActive() override;
    void appBecameInactive() override;
    void refreshUIIfNowAppUser(bool wasAppUser);
    // Tells the service the partner's newest message was seen, once per message.
    void maybeSendReadReceipt(const std::string& userId);
    // The read receipt's body for a partner loaded in the calling thread's context; null without
    // anything to acknowledge.
    static nlohmann::json readReceiptParametersForPartner(const std::shared_ptr<HXUser>& partner);
    // Whether the partner can be called: a known person with a phone number, and a device that
    // places calls.
    bool callEnabled() const;
    // The sheet of the bar's action button: "call-label" (when calling is possible), "Hide this
    // contact", "Clear Chat History" (a partner using the application) and "cancel-label"; the
    // titles in order.
    std::vector<std::string> actionSheetTitles() const;
    void tappedActionButton();
    // The sheet the bar's button showed last (tests).
    std::shared_ptr<SA_ActionSheet> actionSheet() const { return barSheet_.lock(); }
    // The partner's photo in the full-screen viewer.
    void showUserPhoto();
    void hideContact();
    // Asks the service to clear the history, then hides every stored message of the conversation.
    void clearHistory();
    // A partner who does not use the application is invited by text; one removed from a group
    // for not answering is texted to come back.
    void textSMSUser();
    void textAutokickedUser();
    void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                         MessageComposeResult result) override;
    const std::shared_ptr<HXUserChatHeader>& userHeader() const { return userHeader_; }
    std::shared_ptr<HXNavTitle> navTitle();

private:
    void updateUserHeaders();
    std::shared_ptr<HXUser> user_;
    std::shared_ptr<HXUserChatHeader> userHeader_;
    std::weak_ptr<SA_ActionSheet> barSheet_;
    std::string _userId;
    double lastTypingNotificationSent = 0;   // touched on the chat queue only
};
