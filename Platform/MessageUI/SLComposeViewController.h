#pragma once
// The social networks' post composer: the text the user can edit, then Post or Cancel. This
// desktop has no account of its own with a social network, so a post is written to the outbox
// (MFOutbox, "<service>-....txt") and reported done, as the other composers do. Which services
// the composer offers is a setting of the desktop: the user default "SLComposeServices" (a list
// of service types), by default Twitter only (Facebook posts go through the Facebook session).

#include "Platform/UIKit/UINavigationController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class MFComposeFormViewController;

inline const std::string SLServiceTypeTwitter = "com.apple.social.twitter";
inline const std::string SLServiceTypeFacebook = "com.apple.social.facebook";

enum SLComposeViewControllerResult : int { SLComposeViewControllerResultCancelled = 0, SLComposeViewControllerResultDone = 1 };

class SLComposeViewController : public UINavigationController {
public:
    using CompletionHandler = std::function<void(SLComposeViewControllerResult result)>;

    explicit SLComposeViewController(std::string serviceType);
    static std::shared_ptr<SLComposeViewController> composeViewControllerForServiceType(const std::string& serviceType);
    static bool isAvailableForServiceType(const std::string& serviceType);
    static constexpr const char* kServicesDefaultsKey = "SLComposeServices";

    const std::string& serviceType() const { return serviceType_; }
    bool setInitialText(const std::string& text);
    std::string text() const;
    void setCompletionHandler(CompletionHandler handler) { completion_ = std::move(handler); }

    // What the bar's buttons do. A post that cannot be written counts as cancelled.
    void post();
    void cancel();
    std::shared_ptr<MFComposeFormViewController> form() const { return form_; }
    const std::string& sentPath() const { return sentPath_; }

private:
    void finish(SLComposeViewControllerResult result);
    std::string serviceType_;
    std::shared_ptr<MFComposeFormViewController> form_;
    CompletionHandler completion_;
    std::string sentPath_;
    bool finished_ = false;
};
