#pragma once
// The application delegate: brings the application up in a fixed order, follows the life-cycle
// (active, inactive, background, foreground, termination, memory warnings) and routes pushes,
// local notifications and opened URLs to the task manager and the view manager. Every entry
// point runs on the main thread.

#include "Classes/Singletons/HXInstallationManager.h"  // kHXInstallationKey
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXAlertView;
class UIWindow;

// User-defaults keys owned by the start-up.
inline constexpr const char* kHXResetSwitchKey = "reset_switch";
inline constexpr const char* kHXUserAgentKey = "UserAgent";
// Settings of the ad-attribution service: its identifier scheme and client identifier.
inline constexpr const char* kHXAttributionSchemeKey = "HXAttributionScheme";
inline constexpr const char* kHXAttributionSchemeDefault = "huxloattribution";
inline constexpr const char* kHXAttributionClientIdKey = "HXAttributionClientId";
inline constexpr const char* kHXAttributionClientIdDefault = "huxlo-client";
// The crash reporter's key, a setting of the build (40 hexadecimal digits).
inline constexpr const char* kHXCrashReporterAPIKeyKey = "HXCrashReporterAPIKey";
inline constexpr const char* kHXCrashReporterAPIKeyDefault = "5d1a2f0c7e3b49a6b8c4d2e0f1a3b5c7d9e2f4a6";
// The attribution service's deep-link query keys (its click id and its device id).
inline constexpr const char* kHXAttributionClickIdKey = "adclickid";
inline constexpr const char* kHXAttributionDeviceIdKey = "addeviceid";
// The environment variable under which launching does nothing (unit tests of the platform).
inline constexpr const char* kHXTestsAreRunningVariable = "TESTSARERUNNING";

// The ad-attribution tracker: counts application opens and remembers deep-link reports.
struct HXAttributionTracker {
    std::string scheme;
    std::string clientId;
    std::string bundleId;
    int openReports = 0;
    std::vector<std::pair<std::string, std::string>> events;  // (event, data)
    bool handleURL(const std::string& url);
    // Keeps the event and hands it to the attribution service.
    void reportEvent(const std::string& event, const std::string& data);
};

class HXAppDelegate : public UIApplicationDelegate,
                      public UIApplicationLifecycleDelegate,
                      public std::enable_shared_from_this<HXAppDelegate> {
public:
    static constexpr double kCrashReporterDelay = 1.0;
    static constexpr double kOpenLeftViewDelay = 0.5;
    static constexpr int kResetLaunchCount = 4;

    static std::shared_ptr<HXAppDelegate> create();
    // The delegate installed on the application object, none before.
    static std::shared_ptr<HXAppDelegate> sharedDelegate();
    // Installs the delegate on the application object and wires the program's parts to the
    // application's state, background tasks and local notifications.
    static std::shared_ptr<HXAppDelegate> install();

    // The shells' entry: installs the delegate, launches (a push payload given as JSON text is
    // the launch payload), becomes active, then hands over a link. False when the payload is not
    // JSON or launching fails.
    static bool runApplication(const std::string& openURL, const std::string& pushPayloadJSON);
    // A push payload handed over as JSON text (the command line, a later start): a JSON object,
    // none for anything else.
    static std::optional<nlohmann::json> pushPayloadFromJSONText(const std::string& text);

    // ---- the entry points ----
    bool applicationDidFinishLaunchingWithOptions(const nlohmann::json& launchOptions) override;
    void applicationDidReceiveLocalNotification(const UILocalNotification& notification) override;
    void applicationDidFailToRegisterForRemoteNotificationsWithError(const std::string& error) override;
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(const std::string& token) override;
    void applicationDidReceiveRemoteNotification(const nlohmann::json& payload) override;
    void applicationDidReceiveRemoteNotificationFetchCompletionHandler(const nlohmann::json& payload,
                                                                       FetchCompletion completion) override;
    void applicationPerformFetchWithCompletionHandler(FetchCompletion completion) override;
    bool applicationOpenURLSourceApplicationAnnotation(const std::string& url, const std::string& sourceApplication,
                                                       const nlohmann::json& annotation) override;
    void applicationWillResignActive() override;
    void applicationWillTerminate() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    void applicationDidBecomeActive() override;
    void applicationDidReceiveMemoryWarning() override;
    unsigned applicationSupportedInterfaceOrientationsForWindow(const std::shared_ptr<UIWindow>& window) const;

    // The reset check of a launch: counts it, and wipes the caches and the store at the fourth
    // launch without a delayed start-up between, or when the settings switch asks for it.
    void handlePossibleReset();
    void startAttributionTracker();
    static std::map<std::string, std::string> parseQueryString(const std::string& query);
    void preferredTextSizeUpdated();

    std::shared_ptr<UIWindow> window() const override { return window_; }
    void setWindow(std::shared_ptr<UIWindow> window) { window_ = std::move(window); }
    bool isRegisteringForPushNotifications() const { return isRegisteringForPushNotifications_.load(); }
    void setIsRegisteringForPushNotifications(bool value) { isRegisteringForPushNotifications_ = value; }

    // Read-outs for the shells and tests.
    UIBackgroundTaskIdentifierValue gbgTask() const { return gbgTask_; }
    bool hasChangedTextSinceLastLaunch() const { return hasChangedTextSinceLastLaunch_; }
    const HXAttributionTracker* attributionTracker() const { return attributionTracker_.get(); }
    bool crashReporterStarted() const { return crashReporterStarted_; }
    // The question shown for the last join link (none when a box was already on screen).
    std::shared_ptr<HXAlertView> joinConfirmation() const { return joinConfirmation_.lock(); }

    // Tests: forgets the installed delegate.
    static void resetForTesting();

    HXAppDelegate() = default;
    ~HXAppDelegate() override;

private:
    void bootstrapStep(const nlohmann::json& launchPayload);
    void ensureAttributionTracker();
    bool handleOwnSchemeURL(const std::string& host, const std::string& urlText);
    // The reset check of an activation: only the settings switch.
    void handleResetSwitch();
    void resetCachesAndStore();

    UIBackgroundTaskIdentifierValue gbgTask_ = UIBackgroundTaskInvalidIdentifier;
    std::unique_ptr<HXAttributionTracker> attributionTracker_;
    bool hasChangedTextSinceLastLaunch_ = false;
    std::atomic<bool> isRegisteringForPushNotifications_{false};
    std::shared_ptr<UIWindow> window_;
    bool crashReporterStarted_ = false;
    bool observingTextSize_ = false;
    std::weak_ptr<HXAlertView> joinConfirmation_;
};
