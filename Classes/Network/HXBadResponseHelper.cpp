#include "Classes/Network/HXBadResponseHelper.h"

#include "Platform/Foundation/NSNotificationCenter.h"

#include <nlohmann/json.hpp>

#include <string>

HXBadResponseHelper& HXBadResponseHelper::sharedInstance() {
    // The REST clients call it only from the serial data queue, so one instance needs no lock.
    // Never destroyed: a response may still arrive on the data queue while the process exits.
    static HXBadResponseHelper& instance = *new HXBadResponseHelper;
    return instance;
}

HXBadResponseHelper::StatusTable HXBadResponseHelper::defaultConfig() { return {{401, 5}}; }

HXBadResponseHelper::HXBadResponseHelper() { setupWithConfig(defaultConfig()); }

HXBadResponseHelper::HXBadResponseHelper(const StatusTable& statusesAndLimits) { setupWithConfig(statusesAndLimits); }

std::unique_ptr<HXBadResponseHelper> HXBadResponseHelper::initWithStatusesAndLimits(const StatusTable& table) {
    return std::make_unique<HXBadResponseHelper>(table);
}

void HXBadResponseHelper::setupWithConfig(const StatusTable& config) {
    thresholds_ = config;
    responses_.clear();
    for (const auto& [status, limit] : config) {
        responses_[status] = 0;
    }
    statusesPastLimit_.clear();
}

void HXBadResponseHelper::addStatus(int status) {
    auto found = responses_.find(status);
    if (found == responses_.end()) {
        // Any other answer (a success, or no answer at all) ends the run, and the reset goes
        // back to the default table.
        setupWithConfig(defaultConfig());
        return;
    }
    ++found->second;
    update();
}

void HXBadResponseHelper::update() {
    for (const auto& [status, limit] : thresholds_) {
        auto count = responses_.find(status);
        if (count == responses_.end() || limit > count->second) {
            continue;
        }
        statusesPastLimit_.insert(status);
        nlohmann::json userInfo = nlohmann::json::object();
        userInfo[std::to_string(status)] = limit;
        NSNotificationCenter::defaultCenter().postNotificationName(kHXBadResponsesLimitReached, nullptr, userInfo);
    }
}
