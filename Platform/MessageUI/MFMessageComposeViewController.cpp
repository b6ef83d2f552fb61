#include "Platform/MessageUI/MFMessageComposeViewController.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/MessageUI/MFComposeFormViewController.h"
#include "Platform/MessageUI/MFOutbox.h"

MFMessageComposeViewController::MFMessageComposeViewController()
    : form_(std::make_shared<MFComposeFormViewController>("New Message", std::vector<MFComposeFormViewController::Field>{{"To:", ""}},
                                                          "")) {
    form_->onSend = [this] { send(); };
    form_->onCancel = [this] { cancel(); };
}

std::shared_ptr<MFMessageComposeViewController> MFMessageComposeViewController::create() {
    auto controller = std::make_shared<MFMessageComposeViewController>();
    // The stack holds its screens once the controller is owned.
    controller->setViewControllers({controller->form_});
    return controller;
}

bool MFMessageComposeViewController::canSendText() { return FileSystem::createDirectory(MFOutbox::folder()); }

std::vector<std::string> MFMessageComposeViewController::recipients() const { return MFSplitRecipients(form_->fieldValue(0)); }

void MFMessageComposeViewController::setRecipients(const std::vector<std::string>& recipients) {
    form_->setFieldValue(0, MFJoinRecipients(recipients));
}

std::string MFMessageComposeViewController::body() const { return form_->body(); }

void MFMessageComposeViewController::setBody(const std::string& body) { form_->setBody(body); }

void MFMessageComposeViewController::send() {
    if (finished_) return;
    auto path = MFOutbox::write("sms", "txt", MFOutbox::smsFile({recipients(), body()}));
    if (path) sentPath_ = *path;
    finish(path ? MessageComposeResultSent : MessageComposeResultFailed);
}

void MFMessageComposeViewController::cancel() { finish(MessageComposeResultCancelled); }

void MFMessageComposeViewController::finish(MessageComposeResult result) {
    if (finished_) return;
    finished_ = true;
    if (auto d = messageComposeDelegate()) {
        d->messageComposeViewControllerDidFinishWithResult(*this, result);
    } else {
        dismissViewControllerAnimatedCompletion(true, nullptr);
    }
}
