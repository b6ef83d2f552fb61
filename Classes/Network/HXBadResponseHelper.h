#pragma once
// Watches the HTTP status of every answer to the REST clients and raises an alarm when a tracked
// status arrives a given number of times in a row. The only tracked status is 401: five in a row,
// with nothing else between them, post "BadResponsesLimitReached" and the user is logged out.

#include <map>
#include <memory>
#include <set>

inline constexpr const char* kHXBadResponsesLimitReached = "BadResponsesLimitReached";

class HXBadResponseHelper {
public:
    using StatusTable = std::map<int, int>;  // status -> limit, or status -> count

    static HXBadResponseHelper& sharedInstance();
    static StatusTable defaultConfig();

    HXBadResponseHelper();
    explicit HXBadResponseHelper(const StatusTable& statusesAndLimits);
    static std::unique_ptr<HXBadResponseHelper> initWithStatusesAndLimits(const StatusTable& statusesAndLimits);

    void setupWithConfig(const StatusTable& config);
    // Counts one answer (0 when there was none): a tracked status raises its run, any other resets.
    void addStatus(int status);
    void update();

    const std::set<int>& statusesPastLimit() const { return statusesPastLimit_; }
    const StatusTable& thresholds() const { return thresholds_; }
    const StatusTable& responses() const { return responses_; }

private:
    StatusTable responses_;
    std::set<int> statusesPastLimit_;
    StatusTable thresholds_;
};
