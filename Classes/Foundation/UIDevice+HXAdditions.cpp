#include "Classes/Foundation/UIDevice+HXAdditions.h"

#include "Platform/UIKit/UIApplication.h"

namespace UIDeviceHXAdditions {

bool supportsTelephony() {
    std::shared_ptr<UIApplication> application = UIApplication::sharedApplication();
    if (!application) {
        return false;
    }
    return application->canOpenURL("sms://5555555555") && application->canOpenURL("tel://5555555555");
}

}  // namespace UIDeviceHXAdditions
