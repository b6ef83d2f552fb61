#pragma once
// The one place the client reports usage from. Three analytics services: the usage service (every
// event not on the people list, with the installation's lottery number), the sampled service (the
// same events, for the few installations that win the lottery and for administrators, unless the
// feature flags switch it off) and the people service (the events of a fixed list, plus people and
// super properties). The tracker keeps the start and end of each usage period in the session
// store. Class operations only; events may be logged from any thread once `startup` has run.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXGroup;
class HXUser;

inline constexpr const char* kHXTrackerLotteryNumberKey = "kHXTrackerLotteryNumber";
// Settings (user defaults) holding the services' keys; the defaults are the client's own.
inline constexpr const char* kHXUsageAnalyticsSessionKeyKey = "HXUsageAnalyticsSessionKey";
inline constexpr const char* kHXSampledAnalyticsAppKeyKey = "HXSampledAnalyticsAppKey";
inline constexpr const char* kHXPeopleAnalyticsTokenKey = "HXPeopleAnalyticsToken";

class HXTracker {
public:
    // The names of the services' sinks (Platform/System/AnalyticsSink).
    static constexpr const char* kUsageService = "usage";
    static constexpr const char* kSampledService = "sampled";
    static constexpr const char* kPeopleService = "people";

    static void startup();
    static void startSampledAnalytics();
    // Tells the analytics services who is signed in; an empty id is ignored.
    static void setUserID(const std::string& userId);
    static std::string currentUserID();
    static bool didYouWinTheLottery();

    static void logEventWithParameters(const std::string& event, const std::optional<nlohmann::json>& parameters);
    static void logEvent(const std::string& event);
    static void logEventWithGroupAndParameters(const std::string& event, const std::shared_ptr<HXGroup>& group,
                                               const std::optional<nlohmann::json>& parameters);
    static void logEventWithUserAndParameters(const std::string& event, const std::shared_ptr<HXUser>& user,
                                              const std::optional<nlohmann::json>& parameters);

    static void appDidEnterBackground();
    static void appWillEnterForeground();
    static void appWillTerminate();
    static void appWillResignActive();
    static void appDidBecomeActive();

    static void setPeopleAnalyticsUserID(const std::string& userId);
    static void startPeopleAnalytics();
    static void setPeopleAnalyticsSessionData();
    static void setPeopleAnalyticsConcomitantPropertiesWithParameters(const std::string& event,
                                                                     const nlohmann::json& parameters);
    static void logProfileData(const nlohmann::json& dictionary);
    static void logSuperData(const nlohmann::json& dictionary);

    // The events that go to the people service instead of the other two, in order.
    static const std::vector<std::string>& peopleServiceEvents();
    static std::int64_t lotteryNumber();
    static bool sampledServiceStarted();
    static bool peopleServiceStarted();

    // Tests: forgets the started flags and the lottery number read (the stored one stays).
    static void resetForTesting();
};
