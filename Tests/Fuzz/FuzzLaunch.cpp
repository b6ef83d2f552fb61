// What reaches the client from outside through the application object: links of the client's
// schemes and of others, push payloads (while active, at a launch-like inactive moment, and in
// the background with a fetch window), local notifications, and image files handed in by another
// program (the share screen reads and decodes them). The client is launched once, signed in, with
// its services pointed at addresses that do not resolve.
// Input: one byte choosing the entry, then the link, the payload's JSON and a file's bytes, cut
// at zero bytes.
#include "Classes/HXAppDelegate.h"
#include "Classes/Singletons/HXDeviceUser.h"
#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXChatClient.h"
#include "Classes/Singletons/HXCuratedMediaSuggestionsManager.h"
#include "Classes/Singletons/HXServerConfigManager.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"
#include "Tests/Fuzz/FuzzSupport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace {
UIApplicationLifecycle& app() { return UIApplicationLifecycle::shared(); }
std::shared_ptr<HXAppDelegate> gDelegate;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    HuxloFuzz::usePrivateHome();
    HuxloFuzz::useManualClock();
    unsetenv(kHXTestsAreRunningVariable);
    auto& defaults = NSUserDefaults::standardUserDefaults();
    for (const char* key : {kHXAPIBaseURLKey, kHXVersionedAPIBaseURLKey, kHXImageServiceBaseURLKey, kHXVideoServiceBaseURLKey,
                            kHXImageStoreBaseURLKey, kHXPushServiceBaseURLKey, kHXWebSiteBaseURLKey,
                            kHXPowerupServiceBaseURLKey, kHXEmojiPackImageBaseURLKey, kHXCuratedMediaBaseURLKey,
                            kHXFeatureFlagsBaseURLKey})
        defaults.setObjectForKey("https://service.invalid/", key);
    defaults.setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    auto& settings = HXSettingsManager::sharedSettings();
    settings.setDeviceIdSaveToKeychain("device-42", true);
    settings.setToken("fuzz-token");
    auto user = HXDeviceUser::create();
    user->setUserId("1001");
    user->setName("Fuzz");
    settings.setUser(user);
    settings.saveSettings();
    gDelegate = HXAppDelegate::install();
    app().finishLaunching();
    app().becomeActive();
    HuxloFuzz::advanceClock(1.0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t entry = data[0];
    auto parts = HuxloFuzz::pieces(data + 1, size - 1, 3);
    parts.resize(3);
    const std::string& link = parts[0];
    auto payload = HXAppDelegate::pushPayloadFromJSONText(parts[1]);

    switch (entry % 6) {
        case 0:
            (void)app().openURL(link, "com.example.other");
            break;
        case 1:
            if (payload) app().receiveRemoteNotification(*payload);
            break;
        case 2:
            // Opened from a notification: the client is not the active one while it is delivered.
            app().resignActive();
            if (payload) app().receiveRemoteNotification(*payload);
            app().becomeActive();
            break;
        case 3:
            app().enterBackground();
            if (payload) app().receiveRemoteNotificationWithFetch(*payload, [](UIBackgroundFetchResult) {});
            app().enterForeground();
            app().becomeActive();
            break;
        case 4:
            if (payload) {
                UILocalNotification notification;
                notification.userInfo = *payload;
                app().receiveLocalNotification(notification);
            }
            break;
        default: {
            // A file another program handed in, under the name it chose.
            static const char* kExtensions[] = {"jpg", "jpeg", "png", "gif", "JPG", "txt"};
            const std::string folder = FileSystem::documentsDirectory() + "/Inbox";
            std::filesystem::create_directories(folder);
            std::string name = link.empty() || link.find('/') != std::string::npos || link.size() > 64 ? "handed" : link;
            const std::string path = folder + "/" + name + "." + kExtensions[(entry / 6) % 6];
            {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out << parts[2];
            }
            (void)app().openURL("file://" + path, "com.example.other");
            HuxloFuzz::drainMainQueue();
            std::error_code ec;
            std::filesystem::remove(path, ec);
            break;
        }
    }
    HuxloFuzz::advanceClock(2.5, 0.5);
    HXViewManager::sharedManager().dismissAllModals();
    HuxloFuzz::drainMainQueue();
    return 0;
}
