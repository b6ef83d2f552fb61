#include "Platform/MessageUI/SLComposeViewController.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/MessageUI/MFComposeFormViewController.h"
#include "Platform/MessageUI/MFOutbox.h"

namespace {
std::string shortName(const std::string& serviceType) {
    auto dot = serviceType.rfind('.');
    return dot == std::string::npos ? serviceType : serviceType.substr(dot + 1);
}
}  // namespace

SLComposeViewController::SLComposeViewController(std::string serviceType)
    : serviceType_(std::move(serviceType)),
      form_(std::make_shared<MFComposeFormViewController>(serviceType_ == SLServiceTypeTwitter ? "Tweet" : "Post",
                                                          std::vector<MFComposeFormViewController::Field>{}, "")) {
    form_->onSend = [this] { post(); };
    form_->onCancel = [this] { cancel(); };
}

std::shared_ptr<SLComposeViewController> SLComposeViewController::composeViewControllerForServiceType(const std::string& serviceType) {
    if (!isAvailableForServiceType(serviceType)) return nullptr;
    auto controller = std::make_shared<SLComposeViewController>(serviceType);
    controller->setViewControllers({controller->form_});
    return controller;
}

bool SLComposeViewController::isAvailableForServiceType(const std::string& serviceType) {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kServicesDefaultsKey);
    std::vector<std::string> services{SLServiceTypeTwitter};
    if (value.is_array()) {
        services.clear();
        for (const auto& s : value) {
            if (s.is_string()) services.push_back(s.get<std::string>());
        }
    }
    for (const auto& s : services) {
        if (s == serviceType) return FileSystem::createDirectory(MFOutbox::folder());
    }
    return false;
}

bool SLComposeViewController::setInitialText(const std::string& text) {
    form_->setBody(text);
    return true;
}

std::string SLComposeViewController::text() const { return form_->body(); }

void SLComposeViewController::post() {
    if (finished_) return;
    auto path = MFOutbox::write(shortName(serviceType_), "txt", text() + (text().empty() || text().back() != '\n' ? "\n" : ""));
    if (path) sentPath_ = *path;
    finish(path ? SLComposeViewControllerResultDone : SLComposeViewControllerResultCancelled);
}

void SLComposeViewController::cancel() { finish(SLComposeViewControllerResultCancelled); }

void SLComposeViewController::finish(SLComposeViewControllerResult result) {
    if (finished_) return;
    finished_ = true;
    auto handler = std::move(completion_);
    completion_ = nullptr;
    // As on the platform, the composer takes itself away and then reports.
    auto keep = std::static_pointer_cast<SLComposeViewController>(shared_from_this());
    if (!presentingViewController()) {
        if (handler) handler(result);
        return;
    }
    dismissViewControllerAnimatedCompletion(true, [keep, handler, result] {
        if (handler) handler(result);
    });
}
