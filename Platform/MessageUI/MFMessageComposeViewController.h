#pragma once
// The text-message composer: recipients and body the user can edit, then Send or Cancel. Sending
// writes the message to the outbox (MFOutbox) and reports Sent, or Failed when it could not be
// written; the delegate dismisses the composer, as on the platform.

#include "Platform/UIKit/UINavigationController.h"

#include <memory>
#include <string>
#include <vector>

class MFComposeFormViewController;
class MFMessageComposeViewController;

enum MessageComposeResult : int { MessageComposeResultCancelled = 0, MessageComposeResultSent = 1, MessageComposeResultFailed = 2 };

class MFMessageComposeViewControllerDelegate {
public:
    virtual ~MFMessageComposeViewControllerDelegate() = default;
    virtual void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                                 MessageComposeResult result) = 0;
};

class MFMessageComposeViewController : public UINavigationController {
public:
    MFMessageComposeViewController();
    static std::shared_ptr<MFMessageComposeViewController> create();
    // Whether texts can be sent: the outbox folder can be made.
    static bool canSendText();

    std::vector<std::string> recipients() const;
    void setRecipients(const std::vector<std::string>& recipients);
    std::string body() const;
    void setBody(const std::string& body);
    std::shared_ptr<MFMessageComposeViewControllerDelegate> messageComposeDelegate() const { return delegate_.lock(); }
    void setMessageComposeDelegate(std::weak_ptr<MFMessageComposeViewControllerDelegate> d) { delegate_ = std::move(d); }

    // What the bar's buttons do.
    void send();
    void cancel();
    std::shared_ptr<MFComposeFormViewController> form() const { return form_; }
    // The outbox file of the last send.
    const std::string& sentPath() const { return sentPath_; }

private:
    void finish(MessageComposeResult result);
    std::shared_ptr<MFComposeFormViewController> form_;
    std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate_;
    std::string sentPath_;
    bool finished_ = false;
};
