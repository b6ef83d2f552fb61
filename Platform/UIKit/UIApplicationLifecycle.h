#pragma once
// The application object's life-cycle: its state (active, inactive, background), the delegate's
// launch, activation, background, foreground, termination, memory-warning, notification, fetch
// and open-URL entry points, background tasks, local notifications, and registration for remote
// notifications. There is no push service on this machine: a registration with a non-zero type
// mask answers on the main queue with a stand-in device token (a setting), or with a failure when
// the shell or a test asks for one. The shells and the tests drive the entry points; each one
// runs on the main thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum UIApplicationState : int {
    UIApplicationStateActive = 0,
    UIApplicationStateInactive = 1,
    UIApplicationStateBackground = 2,
};

enum UIBackgroundFetchResult : int {
    UIBackgroundFetchResultNewData = 0,
    UIBackgroundFetchResultNoData = 1,
    UIBackgroundFetchResultFailed = 2,
};

// Remote-notification types (a mask).
inline constexpr unsigned UIRemoteNotificationTypeNone = 0;
inline constexpr unsigned UIRemoteNotificationTypeBadge = 1;
inline constexpr unsigned UIRemoteNotificationTypeSound = 2;
inline constexpr unsigned UIRemoteNotificationTypeAlert = 4;

inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* UIContentSizeCategoryDidChangeNotification = "UIContentSizeCategoryDidChangeNotification";

// Launch-option key of the payload a remote notification launched the application with.
inline constexpr const char* UIApplicationLaunchOptionsRemoteNotificationKey =
    "UIApplicationLaunchOptionsRemoteNotificationKey";
// User-defaults key of the stand-in device token (hex text); a random one is made and kept when unset.
inline constexpr const char* kUIRemoteNotificationStandInTokenKey = "UIRemoteNotificationStandInToken";

using UIBackgroundTaskIdentifierValue = std::int64_t;
inline constexpr UIBackgroundTaskIdentifierValue UIBackgroundTaskInvalidIdentifier = 0;

struct UILocalNotification {
    std::string alertBody;
    nlohmann::json userInfo = nlohmann::json::object();
};

// The delegate's entry points; every one has an empty default.
class UIApplicationLifecycleDelegate {
public:
    using FetchCompletion = std::function<void(UIBackgroundFetchResult)>;
    virtual ~UIApplicationLifecycleDelegate() = default;
    virtual bool applicationDidFinishLaunchingWithOptions(const nlohmann::json& /*launchOptions*/) { return true; }
    virtual void applicationDidReceiveLocalNotification(const UILocalNotification&) {}
    virtual void applicationDidFailToRegisterForRemoteNotificationsWithError(const std::string& /*error*/) {}
    virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(const std::string& /*token*/) {}
    virtual void applicationDidReceiveRemoteNotification(const nlohmann::json&) {}
    virtual void applicationDidReceiveRemoteNotificationFetchCompletionHandler(const nlohmann::json&,
                                                                               FetchCompletion completion) {
        if (completion) completion(UIBackgroundFetchResultNoData);
    }
    virtual void applicationPerformFetchWithCompletionHandler(FetchCompletion completion) {
        if (completion) completion(UIBackgroundFetchResultNoData);
    }
    virtual bool applicationOpenURLSourceApplicationAnnotation(const std::string& /*url*/,
                                                               const std::string& /*sourceApplication*/,
                                                               const nlohmann::json& /*annotation*/) {
        return false;
    }
    virtual void applicationWillResignActive() {}
    virtual void applicationWillTerminate() {}
    virtual void applicationDidEnterBackground() {}
    virtual void applicationWillEnterForeground() {}
    virtual void applicationDidBecomeActive() {}
    virtual void applicationDidReceiveMemoryWarning() {}
};

class UIApplicationLifecycle {
public:
    static UIApplicationLifecycle& shared();

    void setDelegate(std::weak_ptr<UIApplicationLifecycleDelegate> delegate);
    std::shared_ptr<UIApplicationLifecycleDelegate> delegate() const;

    // Read from any thread.
    UIApplicationState applicationState() const;

    // ---- what the shells and tests drive (main thread) ----
    // Launching leaves the application inactive; the launch options may hold the remote payload.
    bool finishLaunching(const nlohmann::json& launchOptions = nlohmann::json::object());
    void becomeActive();       // -> active; the delegate, then the did-become-active notification
    void resignActive();       // -> inactive
    void enterBackground();    // (resigns first when active) -> background
    void enterForeground();    // -> inactive
    void terminate();          // the delegate, the notification, then every pending file write flushed to disk
    void receiveMemoryWarning();
    void receiveRemoteNotification(const nlohmann::json& payload);
    void receiveRemoteNotificationWithFetch(const nlohmann::json& payload,
                                            UIApplicationLifecycleDelegate::FetchCompletion completion);
    void performBackgroundFetch(UIApplicationLifecycleDelegate::FetchCompletion completion);
    void receiveLocalNotification(const UILocalNotification& notification);
    bool openURL(const std::string& url, const std::string& sourceApplication = "");

    // ---- background tasks (any thread) ----
    UIBackgroundTaskIdentifierValue beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    void endBackgroundTask(UIBackgroundTaskIdentifierValue identifier);
    size_t backgroundTaskCount() const;
    // The system takes the time back: every held task's expiry handler runs (tests, the shells).
    void expireBackgroundTasks();

    // ---- remote notifications ----
    // Any thread; the answer (token or failure) reaches the delegate on the main queue.
    void registerForRemoteNotificationTypes(unsigned types);
    unsigned enabledRemoteNotificationTypes() const;
    int registrationRequestCount() const;
    // The next registrations fail with this error text (none: they succeed).
    void setRegistrationFailureForTesting(std::optional<std::string> error);
    // The stand-in device token as raw bytes written in hex with spaces, the way the platform
    // describes a token ("<0a1b 2c3d ...>").
    static std::string standInDeviceTokenDescription();

    // ---- local notifications ----
    // Shown through the desktop's notification service when one is set, else written to the log.
    void presentLocalNotificationNow(const UILocalNotification& notification);
    std::vector<UILocalNotification> presentedLocalNotifications() const;
    void setLocalNotificationPresenter(std::function<void(const UILocalNotification&)> presenter);

    // Tests: no delegate, inactive, nothing held or recorded.
    void resetForTesting();

private:
    UIApplicationLifecycle() = default;
    void setState(UIApplicationState state);

    mutable std::mutex mutex_;
    std::weak_ptr<UIApplicationLifecycleDelegate> delegate_;
    UIApplicationState state_ = UIApplicationStateInactive;
    std::map<UIBackgroundTaskIdentifierValue, std::function<void()>> tasks_;
    UIBackgroundTaskIdentifierValue nextTask_ = 1;
    unsigned enabledTypes_ = 0;
    int registrationRequests_ = 0;
    std::optional<std::string> registrationFailure_;
    std::vector<UILocalNotification> presented_;
    std::function<void(const UILocalNotification&)> presenter_;
};
