#include "Platform/MessageUI/MFMailComposeViewController.h"

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/MessageUI/MFComposeFormViewController.h"
#include "Platform/MessageUI/MFOutbox.h"

namespace {
enum FieldIndex : size_t { To = 0, Cc = 1, Subject = 2 };
}

MFMailComposeViewController::MFMailComposeViewController()
    : form_(std::make_shared<MFComposeFormViewController>(
          "New Message", std::vector<MFComposeFormViewController::Field>{
                             {"To:", "", UIKeyboardTypeEmailAddress}, {"Cc:", "", UIKeyboardTypeEmailAddress}, {"Subject:", ""}}, "")) {
    form_->onSend = [this] { send(); };
    form_->onCancel = [this] { cancel(); };
}

std::shared_ptr<MFMailComposeViewController> MFMailComposeViewController::create() {
    auto controller = std::make_shared<MFMailComposeViewController>();
    // The stack holds its screens once the controller is owned.
    controller->setViewControllers({controller->form_});
    return controller;
}

bool MFMailComposeViewController::canSendMail() { return FileSystem::createDirectory(MFOutbox::folder()); }

void MFMailComposeViewController::setToRecipients(const std::vector<std::string>& r) { form_->setFieldValue(To, MFJoinRecipients(r)); }
void MFMailComposeViewController::setCcRecipients(const std::vector<std::string>& r) { form_->setFieldValue(Cc, MFJoinRecipients(r)); }
void MFMailComposeViewController::setSubject(const std::string& s) {
    form_->setFieldValue(Subject, s);
    form_->setTitle(s.empty() ? "New Message" : s);
}
void MFMailComposeViewController::setMessageBodyIsHTML(const std::string& body, bool isHTML) {
    form_->setBody(body);
    isHTML_ = isHTML;
}
std::vector<std::string> MFMailComposeViewController::toRecipients() const { return MFSplitRecipients(form_->fieldValue(To)); }
std::vector<std::string> MFMailComposeViewController::ccRecipients() const { return MFSplitRecipients(form_->fieldValue(Cc)); }
std::string MFMailComposeViewController::subject() const { return form_->fieldValue(Subject); }
std::string MFMailComposeViewController::body() const { return form_->body(); }

void MFMailComposeViewController::send() {
    if (finished_) return;
    MFOutbox::MailMessage message{MFOutbox::fromAddress(), toRecipients(), ccRecipients(), bcc_, subject(), body(), isHTML_};
    const std::string id = NSUUID::UUID().UUIDString() + "@localhost";
    auto path = MFOutbox::write("mail", "eml", MFOutbox::rfc5322(message, Date::now(), id));
    if (path) {
        sentPath_ = *path;
        finish(MFMailComposeResultSent, std::nullopt);
    } else {
        finish(MFMailComposeResultFailed, "The message could not be written to " + MFOutbox::folder());
    }
}

void MFMailComposeViewController::cancel() { finish(MFMailComposeResultCancelled, std::nullopt); }

void MFMailComposeViewController::finish(MFMailComposeResult result, const std::optional<std::string>& error) {
    if (finished_) return;
    finished_ = true;
    if (auto d = mailComposeDelegate()) {
        d->mailComposeControllerDidFinishWithResultError(*this, result, error);
    } else {
        dismissViewControllerAnimatedCompletion(true, nullptr);
    }
}
