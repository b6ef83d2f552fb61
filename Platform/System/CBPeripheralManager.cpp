#include "Platform/System/CBPeripheralManager.h"

#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/System/SimulatedRadio.h"

#include <algorithm>

namespace {

struct Radio {
    std::mutex mutex;
    bool stateRead = false;
    CBPeripheralManagerState state = CBPeripheralManagerStatePoweredOn;
    std::optional<std::string> refusal;
    std::vector<std::weak_ptr<CBPeripheralManager>> managers;
    std::vector<std::function<void(CBPeripheralManagerState)>> listeners;
};

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Radio& radio() {
    static auto* r = new Radio();
    return *r;
}

// The radio's state, read from the settings the first time it is asked for.
CBPeripheralManagerState stateLocked(Radio& r) {
    if (!r.stateRead) {
        r.stateRead = true;
        auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXBluetoothRadioStateKey);
        if (value.is_number_integer()) {
            int v = value.get<int>();
            if (v >= CBPeripheralManagerStateUnknown && v <= CBPeripheralManagerStatePoweredOn) {
                r.state = static_cast<CBPeripheralManagerState>(v);
            }
        }
    }
    return r.state;
}

std::vector<std::shared_ptr<CBPeripheralManager>> liveManagers(Radio& r) {
    std::vector<std::shared_ptr<CBPeripheralManager>> live;
    r.managers.erase(std::remove_if(r.managers.begin(), r.managers.end(),
                                    [&](const std::weak_ptr<CBPeripheralManager>& weak) {
                                        auto m = weak.lock();
                                        if (m) live.push_back(m);
                                        return !m;
                                    }),
                     r.managers.end());
    return live;
}

}  // namespace

CBPeripheralManager::CBPeripheralManager(std::weak_ptr<CBPeripheralManagerDelegate> delegate, DispatchQueuePtr queue)
    : delegate_(std::move(delegate)), queue_(queue ? std::move(queue) : DispatchQueue::main()),
      endpoint_(std::make_unique<SimulatedRadio::Endpoint>()) {}

CBPeripheralManager::~CBPeripheralManager() = default;

void CBPeripheralManager::publishLocked() {
    if (advertising_.is_null()) {
        endpoint_->withdraw();
        return;
    }
    nlohmann::json services = nlohmann::json::array();
    for (const auto& service : services_) {
        nlohmann::json characteristics = nlohmann::json::array();
        for (const auto& c : service->characteristics) {
            characteristics.push_back({{"uuid", c->UUID}, {"properties", c->properties},
                                       {"permissions", c->permissions}, {"value", hex(c->value)}});
        }
        services.push_back({{"uuid", service->UUID}, {"primary", service->isPrimary}, {"characteristics", characteristics}});
    }
    endpoint_->publish({{"advertisement", advertising_}, {"services", services}, {"rssi", rssi_}});
}

std::shared_ptr<CBPeripheralManager> CBPeripheralManager::create(std::weak_ptr<CBPeripheralManagerDelegate> delegate,
                                                                 DispatchQueuePtr queue, const nlohmann::json&) {
    auto manager = std::make_shared<CBPeripheralManager>(std::move(delegate), std::move(queue));
    CBPeripheralManagerState now;
    {
        auto& r = radio();
        std::lock_guard<std::mutex> guard(r.mutex);
        now = stateLocked(r);
        r.managers.push_back(manager);
    }
    // A radio whose state is itself unknown leaves the manager unknown until it changes.
    if (now != CBPeripheralManagerStateUnknown) {
        std::weak_ptr<CBPeripheralManager> weak = manager;
        manager->queue_->async([weak, now] {
            if (auto m = weak.lock()) m->learnState(now);
        });
    }
    return manager;
}

void CBPeripheralManager::learnState(CBPeripheralManagerState state) {
    state_ = state;
    if (state != CBPeripheralManagerStatePoweredOn) {
        std::lock_guard<std::mutex> guard(mutex_);
        advertising_ = nullptr;
        publishLocked();
    }
    if (auto delegate = delegate_.lock()) delegate->peripheralManagerDidUpdateState(*this);
}

void CBPeripheralManager::startAdvertising(const nlohmann::json& advertisementData) {
    std::weak_ptr<CBPeripheralManager> weak = shared_from_this();
    queue_->async([weak, advertisementData] {
        auto m = weak.lock();
        if (!m) return;
        std::optional<std::string> error;
        {
            auto& r = radio();
            std::lock_guard<std::mutex> guard(r.mutex);
            if (r.refusal) error = r.refusal;
        }
        if (!error && m->state() != CBPeripheralManagerStatePoweredOn) error = "Bluetooth is not powered on";
        if (!error) {
            std::lock_guard<std::mutex> guard(m->mutex_);
            m->advertising_ = advertisementData;
            m->publishLocked();
        }
        if (auto delegate = m->delegate_.lock()) delegate->peripheralManagerDidStartAdvertisingError(*m, error);
    });
}

void CBPeripheralManager::stopAdvertising() {
    std::lock_guard<std::mutex> guard(mutex_);
    advertising_ = nullptr;
    publishLocked();
}

void CBPeripheralManager::addService(const std::shared_ptr<CBService>& service) {
    if (!service) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        services_.push_back(service);
        publishLocked();
    }
    std::weak_ptr<CBPeripheralManager> weak = shared_from_this();
    queue_->async([weak, service] {
        auto m = weak.lock();
        if (!m) return;
        std::optional<std::string> error;
        if (m->state() != CBPeripheralManagerStatePoweredOn) error = "Bluetooth is not powered on";
        if (auto delegate = m->delegate_.lock()) delegate->peripheralManagerDidAddServiceError(*m, service, error);
    });
}

void CBPeripheralManager::removeAllServices() {
    std::lock_guard<std::mutex> guard(mutex_);
    services_.clear();
    publishLocked();
}

std::vector<std::shared_ptr<CBService>> CBPeripheralManager::services() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return services_;
}

void CBPeripheralManager::setSimulatedRSSI(int rssi) {
    std::lock_guard<std::mutex> guard(mutex_);
    rssi_ = rssi;
    publishLocked();
}

void CBPeripheralManager::addRadioStateListener(std::function<void(CBPeripheralManagerState)> listener) {
    auto& r = radio();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.listeners.push_back(std::move(listener));
}

bool CBPeripheralManager::isAdvertising() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return !advertising_.is_null();
}

nlohmann::json CBPeripheralManager::advertisementData() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return advertising_;
}

CBPeripheralManagerState CBPeripheralManager::radioState() {
    auto& r = radio();
    std::lock_guard<std::mutex> guard(r.mutex);
    return stateLocked(r);
}

void CBPeripheralManager::setRadioState(CBPeripheralManagerState state) {
    std::vector<std::shared_ptr<CBPeripheralManager>> live;
    std::vector<std::function<void(CBPeripheralManagerState)>> listeners;
    {
        auto& r = radio();
        std::lock_guard<std::mutex> guard(r.mutex);
        r.stateRead = true;
        r.state = state;
        live = liveManagers(r);
        listeners = r.listeners;
    }
    for (const auto& listener : listeners) listener(state);
    for (const auto& m : live) {
        std::weak_ptr<CBPeripheralManager> weak = m;
        m->queue_->async([weak, state] {
            if (auto manager = weak.lock()) manager->learnState(state);
        });
    }
}

void CBPeripheralManager::setAdvertisingRefusal(std::optional<std::string> error) {
    auto& r = radio();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.refusal = std::move(error);
}

std::vector<nlohmann::json> CBPeripheralManager::advertisementsOnAir() {
    std::vector<std::shared_ptr<CBPeripheralManager>> live;
    {
        auto& r = radio();
        std::lock_guard<std::mutex> guard(r.mutex);
        live = liveManagers(r);
    }
    std::vector<nlohmann::json> onAir;
    for (const auto& m : live) {
        auto data = m->advertisementData();
        if (!data.is_null()) onAir.push_back(data);
    }
    return onAir;
}

void CBPeripheralManager::resetRadioForTesting() {
    auto& r = radio();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.stateRead = false;
    r.state = CBPeripheralManagerStatePoweredOn;
    r.refusal.reset();
}
