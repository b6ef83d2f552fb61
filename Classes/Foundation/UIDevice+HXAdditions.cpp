/*
 * Answers whether texting and calling are possible by asking the application object which address
 * schemes it can open, with the message composer as the fallback for texting.
 */
#include "Classes/Foundation/UIDevice+HXAdditions.h"

#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Platform/UIKit/UIApplication.h"

namespace UIDeviceHXAdditions {

bool canSendTexts() {
    std::shared_ptr<UIApplication> application = UIApplication::sharedApplication();
    if (application && application->canOpenURL("sms://5555555555")) return true;
    return MFMessageComposeViewController::canSendText();
}

bool supportsTelephony() {
    std::shared_ptr<UIApplication> application = UIApplication::sharedApplication();
    if (!application) {
        return false;
    }
    // Calling alone is not enough: texting must work too.
    return application->canOpenURL("tel://5555555555") && canSendTexts();
}

}  // namespace UIDeviceHXAdditions
