#include "Classes/Singletons/HXBluetoothProximityManager.h"

#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/System/CBPeripheralManager.h"

#include <cctype>

HXBluetoothProximityManager::~HXBluetoothProximityManager() { NSNotificationCenter::defaultCenter().removeObserver(this); }

namespace {
const char* stateText(CBPeripheralManagerState state) {
    switch (state) {
        case CBPeripheralManagerStateResetting: return "resetting";
        case CBPeripheralManagerStateUnsupported: return "no bluetooth";
        case CBPeripheralManagerStateUnauthorized: return "unauthed";
        case CBPeripheralManagerStatePoweredOff: return "off";
        case CBPeripheralManagerStatePoweredOn: return "on";
        default: return "unknown state";
    }
}
}  // namespace

void HXBluetoothProximityManager::stopBroadcasting() {
    wantsBroadcasting_ = false;
    auto peripheral = peripheralManager();
    if (!peripheral || peripheral->state() != CBPeripheralManagerStatePoweredOn) return;
    peripheral->stopAdvertising();
    // What is no longer on the air is not reported as broadcasting.
    broadcasting_ = false;
}

void HXBluetoothProximityManager::peripheralStateChanged(int value) {
    const auto state = static_cast<CBPeripheralManagerState>(value);
    HXLog("peripheral state: %s", stateText(state));
    // The radio stops every advertisement when it is not powered on.
    if (state != CBPeripheralManagerStatePoweredOn) broadcasting_ = false;
    const auto previous = static_cast<CBPeripheralManagerState>(lastPeripheralState_.exchange(value));
    if (state == CBPeripheralManagerStatePoweredOn && previous != CBPeripheralManagerStateUnknown &&
        wantsBroadcasting_.load() && !broadcasting_.load()) {
        auto weak = weakSelfAs<HXBluetoothProximityManager>();
        DispatchQueue::main()->async([weak] {
            if (auto me = weak.lock(); me && me->wantsBroadcasting_.load()) me->startBroadcasting();
        });
    }
}

void HXBluetoothProximityManager::broadcastWhenTheUserIdIsKnown() {
    if (waitingForUserId_.exchange(true)) return;
    auto weak = weakSelfAs<HXBluetoothProximityManager>();
    NSNotificationCenter::defaultCenter().addObserver(this, kHXDeviceUserEvent, nullptr, [weak](const NSNotification&) {
        DispatchQueue::main()->async([weak] {
            auto me = weak.lock();
            if (!me || !signedInUserNumber()) return;
            me->waitingForUserId_ = false;
            NSNotificationCenter::defaultCenter().removeObserver(me.get(), kHXDeviceUserEvent, nullptr);
            if (me->wantsBroadcasting_.load() && !me->isBroadcasting()) me->startBroadcasting();
        });
    });
}

std::optional<std::uint32_t> HXBluetoothProximityManager::userNumberFromString(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (negative) {
        // A negative id is the same 32 bits read as signed.
        if (value > 0x80000000ull) return std::nullopt;
        return static_cast<std::uint32_t>(-static_cast<std::int64_t>(value));
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> HXBluetoothProximityManager::signedInUserNumber() {
    auto& settings = HXSettingsManager::sharedSettings();
    if (!settings.userIsLoggedIn()) return std::nullopt;
    auto user = settings.user();
    if (!user) return std::nullopt;
    return userNumberFromString(user->userId());
}

bool HXBluetoothProximityManager::addUser(const std::shared_ptr<HXUser>& user) {
    if (!user || !user->userId()) return false;
    if (!discoveredUserIDs_) discoveredUserIDs_.emplace();
    return discoveredUserIDs_->insert(*user->userId()).second;
}

void HXBluetoothProximityManager::beginDiscovery() {
    discoveredUserIDs_.emplace();
    discoveredUsers_ = std::make_shared<const UserList>();
}

void HXBluetoothProximityManager::endDiscovery() {
    discoveredUsers_.reset();
    discoveredUserIDs_.reset();
}

bool HXBluetoothProximityManager::hasListed(const std::string& userId) const {
    return discoveredUserIDs_ && discoveredUserIDs_->count(userId) > 0;
}

void HXBluetoothProximityManager::listStoredUser(const std::shared_ptr<HXUser>& user) {
    if (!user || !user->userId() || !listening_.load()) return;
    if (!addUser(user)) return;
    auto list = std::make_shared<UserList>(discoveredUsers_ ? *discoveredUsers_ : UserList());
    list->push_back(user);
    discoveredUsers_ = std::move(list);
    NSNotificationCenter::defaultCenter().postNotificationName(kHXBluetoothProximityDiscoveredUsersChanged, this, nullptr);
}

HXBluetoothProximityManager::LookupState HXBluetoothProximityManager::lookupStateForUserId(const std::string& userId) const {
    auto it = lookups_.find(userId);
    return it == lookups_.end() ? LookupState::None : it->second.state;
}

void HXBluetoothProximityManager::lookUpUserId(const std::string& userId) {
    if (hasListed(userId)) return;
    auto& lookup = lookups_[userId];
    if (lookup.state == LookupState::InFlight) return;
    if (lookup.state == LookupState::Resolved) {
        // Stored by an earlier look-up; unless the store has let it go since, no request.
        if (auto user = HXUser::userWithId(userId)) {
            listStoredUser(user);
            return;
        }
    }
    if (lookup.state == LookupState::Failed && PlatformClock::now() - lookup.failedAt < kFailedLookupRetryDelay) return;
    lookup.state = LookupState::InFlight;
    ++userRequests_;
    auto weak = weakSelfAs<HXBluetoothProximityManager>();
    HXAPIClient::sharedClient().getPathParametersSuccessFailure(
        "users/" + Net::URLEncoding::percentEncodedPathSegment(userId), nlohmann::json::object(),
        [weak, userId](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            // On the data queue, in its own store context.
            auto self = weak.lock();
            std::optional<std::string> storedId;
            const nlohmann::json* record = nullptr;
            if (answer.is_object() && answer.contains("response") && answer["response"].is_object() &&
                answer["response"].contains("user") && answer["response"]["user"].is_object()) {
                record = &answer["response"]["user"];
            }
            if (self && record && self->listening_.load() && record->contains("id")) {
                if (auto user = HXUser::fetchOrInsertWithId((*record)["id"])) {
                    user->updateWithDictionary(*record);
                    user->setFoundViaBeaconValue(true);
                    HXDataManager::sharedInstance().save();
                    HXLog("got a user! %s", user->name().value_or("").c_str());
                    storedId = user->userId();
                }
            } else if (!record) {
                HXLog("get user failed? %s", "the answer holds no user");
            }
            DispatchQueue::main()->async([weak, userId, storedId] {
                if (auto me = weak.lock()) me->lookupFinished(userId, storedId);
            });
        },
        [weak, userId](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            HXLog("get user failed? %s", error.localizedDescription.c_str());
            DispatchQueue::main()->async([weak, userId] {
                if (auto me = weak.lock()) me->lookupFinished(userId, std::nullopt);
            });
        });
}

void HXBluetoothProximityManager::lookupFinished(const std::string& userId, const std::optional<std::string>& storedId) {
    auto& lookup = lookups_[userId];
    if (!storedId) {
        // A stop while the request ran is not a failure: the next listening asks again.
        if (listening_.load()) {
            lookup.state = LookupState::Failed;
            lookup.failedAt = PlatformClock::now();
        } else {
            lookup.state = LookupState::None;
        }
        return;
    }
    lookup.state = LookupState::Resolved;
    if (auto user = HXUser::userWithId(*storedId)) listStoredUser(user);
}
