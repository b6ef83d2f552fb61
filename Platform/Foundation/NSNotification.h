#pragma once
// A notification: a name, the sender's identity and a loosely typed user info. Senders whose
// observers need the sending object itself (not only its identity) put it in `objectValue`
// (for example a std::shared_ptr of the sender).

#include <nlohmann/json.hpp>

#include <any>
#include <string>

struct NSNotification {
    std::string name;
    const void* object = nullptr;
    nlohmann::json userInfo;
    std::any objectValue;

    NSNotification() = default;
    NSNotification(std::string name, const void* object = nullptr, nlohmann::json userInfo = nullptr,
                   std::any objectValue = {})
        : name(std::move(name)), object(object), userInfo(std::move(userInfo)), objectValue(std::move(objectValue)) {}
};
