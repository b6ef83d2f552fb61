#pragma once
// The user's permission to read the photo library: the setting "PhotoLibraryAuthorizationStatus"
// (0 not determined, 1 restricted, 2 denied, 3 authorised; authorised when unset). Reading the
// library while the permission is not determined asks the user; the answer here is the setting
// "PhotoLibraryPromptAnswer" (granted unless it is "denied"), and it is kept as the new status.

enum class ALAuthorizationStatus : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

inline constexpr const char* kHXPhotoLibraryAuthorizationStatusKey = "PhotoLibraryAuthorizationStatus";
inline constexpr const char* kHXPhotoLibraryPromptAnswerKey = "PhotoLibraryPromptAnswer";

namespace ALAssetsLibraryAuthorization {

ALAuthorizationStatus authorizationStatus();
void setAuthorizationStatus(ALAuthorizationStatus status);
// What touching the library does: true when it may be read now (asking the user first while the
// permission is not determined).
bool requestAccess();

}  // namespace ALAssetsLibraryAuthorization
