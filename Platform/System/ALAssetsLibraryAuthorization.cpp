#include "Platform/System/ALAssetsLibraryAuthorization.h"

#include "Platform/Foundation/NSUserDefaults.h"

namespace ALAssetsLibraryAuthorization {

ALAuthorizationStatus authorizationStatus() {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXPhotoLibraryAuthorizationStatusKey);
    if (!value.is_number_integer()) return ALAuthorizationStatus::Authorized;
    int v = value.get<int>();
    if (v < 0 || v > 3) return ALAuthorizationStatus::Authorized;
    return static_cast<ALAuthorizationStatus>(v);
}

void setAuthorizationStatus(ALAuthorizationStatus status) {
    NSUserDefaults::standardUserDefaults().setIntegerForKey(static_cast<int>(status), kHXPhotoLibraryAuthorizationStatusKey);
}

bool requestAccess() {
    auto status = authorizationStatus();
    if (status == ALAuthorizationStatus::NotDetermined) {
        bool denied = NSUserDefaults::standardUserDefaults().stringForKey(kHXPhotoLibraryPromptAnswerKey) == "denied";
        status = denied ? ALAuthorizationStatus::Denied : ALAuthorizationStatus::Authorized;
        setAuthorizationStatus(status);
    }
    return status == ALAuthorizationStatus::Authorized;
}

}  // namespace ALAssetsLibraryAuthorization
