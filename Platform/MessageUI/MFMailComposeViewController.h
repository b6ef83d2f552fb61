#pragma once
// The mail composer: To, Cc, Subject and body the user can edit, then Send or Cancel. Sending
// writes one RFC 5322 message to the outbox (MFOutbox) and reports Sent, or Failed with the
// reason when it could not be written; the delegate dismisses the composer.

#include "Platform/UIKit/UINavigationController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class MFComposeFormViewController;
class MFMailComposeViewController;

enum MFMailComposeResult : int {
    MFMailComposeResultCancelled = 0,
    MFMailComposeResultSaved = 1,
    MFMailComposeResultSent = 2,
    MFMailComposeResultFailed = 3
};

class MFMailComposeViewControllerDelegate {
public:
    virtual ~MFMailComposeViewControllerDelegate() = default;
    virtual void mailComposeControllerDidFinishWithResultError(MFMailComposeViewController& controller,
                                                               MFMailComposeResult result,
                                                               const std::optional<std::string>& error) = 0;
};

class MFMailComposeViewController : public UINavigationController {
public:
    MFMailComposeViewController();
    static std::shared_ptr<MFMailComposeViewController> create();
    static bool canSendMail();

    void setToRecipients(const std::vector<std::string>& recipients);
    void setCcRecipients(const std::vector<std::string>& recipients);
    void setBccRecipients(const std::vector<std::string>& recipients) { bcc_ = recipients; }
    void setSubject(const std::string& subject);
    void setMessageBodyIsHTML(const std::string& body, bool isHTML);
    std::vector<std::string> toRecipients() const;
    std::vector<std::string> ccRecipients() const;
    std::string subject() const;
    std::string body() const;

    std::shared_ptr<MFMailComposeViewControllerDelegate> mailComposeDelegate() const { return delegate_.lock(); }
    void setMailComposeDelegate(std::weak_ptr<MFMailComposeViewControllerDelegate> d) { delegate_ = std::move(d); }

    void send();
    void cancel();
    std::shared_ptr<MFComposeFormViewController> form() const { return form_; }
    const std::string& sentPath() const { return sentPath_; }

private:
    void finish(MFMailComposeResult result, const std::optional<std::string>& error);
    std::shared_ptr<MFComposeFormViewController> form_;
    std::vector<std::string> bcc_;
    bool isHTML_ = false;
    std::weak_ptr<MFMailComposeViewControllerDelegate> delegate_;
    std::string sentPath_;
    bool finished_ = false;
};
