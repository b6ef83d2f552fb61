#pragma once
// The two files the service's operators publish to steer installed copies: the feature flags
// (switching the gallery, the sampled analytics and the automatic direct-message rows off) and
// the server configuration of this application version (a web page or a message box put in front
// of the user once per announcement). Jobs of the application task manager: the flags are read
// whenever the automatic rows are decided and on the new-user welcome screen, the configuration
// at every delayed start-up.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

// User-defaults counters of the announcements shown.
inline constexpr const char* kHXConfigLastAnnouncementKey = "configLastAnnouncement";
inline constexpr const char* kHXConfigLastAlertKey = "configLastAlert";
// Settings: the public file store holding the flags, and the flags file's key of the sampled
// analytics service, and the web site holding the configuration (the same setting as the join pages').
inline constexpr const char* kHXFeatureFlagsBaseURLKey = "HXFeatureFlagsBaseURL";
inline constexpr const char* kHXFeatureFlagsBaseURLDefault = "https://files.huxlo.com";
inline constexpr const char* kHXFeatureFlagsPath = "/huxlo-feature-flags/features.json";
inline constexpr const char* kHXServerConfigWebSiteURLKey = "HXWebSiteBaseURL";
inline constexpr const char* kHXServerConfigWebSiteURLDefault = "https://huxlo.com";
inline constexpr const char* kHXSampledAnalyticsFlagsKeyKey = "HXSampledAnalyticsFlagsKey";
inline constexpr const char* kHXSampledAnalyticsFlagsKeyDefault = "sampled_analytics";

class HXServerConfigManager {
public:
    using Block = std::function<void()>;

    static void updateKillSwitchesWithBlock(Block block);
    static void updateKillSwitches() { updateKillSwitchesWithBlock(nullptr); }
    static void checkServerConfig();

    // The six switch values a flags file gives (every missing or unreadable entry its default).
    struct KillSwitches {
        bool gallery = false;
        bool sampledAnalytics = false;
        bool sampledAnalyticsAdmin = false;
        bool autostartDMsNewUser = true;
        bool autostartDMsExistingUser = true;
        std::optional<double> autostartDMsNewUserDate;  // none: the distant future
    };
    static KillSwitches killSwitchesFromText(const std::string& text);
    // Applies a configuration answer (what checkServerConfig does with a good one).
    static void handleServerConfig(const nlohmann::json& config);
    // Whether an address from the configuration may be opened: http and https only.
    static bool isOpenableAddress(const std::string& url);

    // What the configuration shows goes through these (tests install theirs; by default the page
    // opens in the in-app browser and the boxes are the notice box).
    struct Presenter {
        std::function<void(const std::string& url, bool dismissable, bool clearAllOtherModals)> showModalWebView;
        std::function<void(const std::string& message, const std::string& cancelText, const std::string& confirmText,
                           std::function<void()> confirm)>
            showConfirm;
        std::function<void(const std::string& message, const std::string& okText)> showNotice;
        std::function<bool(const std::string& url)> openURL;
    };
    static void setPresenter(Presenter presenter);
    static void resetForTesting();
};
