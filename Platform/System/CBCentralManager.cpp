#include "Platform/System/CBCentralManager.h"

#include "Platform/System/SimulatedRadio.h"

#include <algorithm>

namespace {

std::mutex gCentralsMutex;
std::vector<std::weak_ptr<CBCentralManager>>& centrals() {
    static auto* all = new std::vector<std::weak_ptr<CBCentralManager>>();
    return *all;
}

std::vector<std::uint8_t> bytesFromHex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return {};
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// Readers of what other devices put on the air: a field of the wrong type counts as missing.
int intOr(const nlohmann::json& object, const char* key, int fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int>() : fallback;
}
bool boolOr(const nlohmann::json& object, const char* key, bool fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}
std::string stringOr(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
const nlohmann::json& arrayOf(const nlohmann::json& object, const char* key) {
    static const nlohmann::json empty = nlohmann::json::array();
    if (!object.is_object()) return empty;
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

bool wanted(const std::vector<std::string>& asked, const std::string& uuid) {
    return asked.empty() || std::find(asked.begin(), asked.end(), uuid) != asked.end();
}

std::vector<std::string> advertisedServices(const nlohmann::json& entry) {
    std::vector<std::string> uuids;
    if (!entry.is_object() || !entry.contains("advertisement")) return uuids;
    for (const auto& uuid : arrayOf(entry["advertisement"], "kCBAdvDataServiceUUIDs")) {
        if (uuid.is_string()) uuids.push_back(uuid.get<std::string>());
    }
    return uuids;
}

}  // namespace

// ---- CBPeripheral ----

CBPeripheral::CBPeripheral(std::string identifier, std::weak_ptr<CBCentralManager> central)
    : identifier_(std::move(identifier)), central_(std::move(central)) {}

void CBPeripheral::setDelegate(std::weak_ptr<CBPeripheralDelegate> delegate) {
    std::lock_guard<std::mutex> guard(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<CBPeripheralDelegate> CBPeripheral::delegate() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return delegate_.lock();
}

std::vector<std::shared_ptr<CBService>> CBPeripheral::services() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return services_;
}

nlohmann::json CBPeripheral::connectedEntry() const {
    if (state() != CBPeripheralStateConnected) return nullptr;
    return SimulatedRadio::entryOf(identifier_);
}

void CBPeripheral::discoverServices(const std::vector<std::string>& uuids) {
    auto central = central_.lock();
    if (!central) return;
    auto self = shared_from_this();
    central->queue()->async([self, uuids] {
        auto entry = self->connectedEntry();
        std::optional<std::string> error;
        if (entry.is_null()) {
            error = "The peripheral is not connected";
        } else {
            std::vector<std::shared_ptr<CBService>> found;
            for (const auto& s : arrayOf(entry, "services")) {
                auto uuid = stringOr(s, "uuid");
                if (uuid.empty() || !wanted(uuids, uuid)) continue;
                found.push_back(std::make_shared<CBService>(uuid, boolOr(s, "primary", true)));
            }
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->services_ = found;
        }
        if (auto delegate = self->delegate()) delegate->peripheralDidDiscoverServices(*self, error);
    });
}

void CBPeripheral::discoverCharacteristicsForService(const std::vector<std::string>& uuids,
                                                     const std::shared_ptr<CBService>& service) {
    auto central = central_.lock();
    if (!central || !service) return;
    auto self = shared_from_this();
    central->queue()->async([self, uuids, service] {
        auto entry = self->connectedEntry();
        std::optional<std::string> error;
        if (entry.is_null()) {
            error = "The peripheral is not connected";
        } else {
            service->characteristics.clear();
            for (const auto& s : arrayOf(entry, "services")) {
                if (stringOr(s, "uuid") != service->UUID) continue;
                for (const auto& c : arrayOf(s, "characteristics")) {
                    auto uuid = stringOr(c, "uuid");
                    if (uuid.empty() || !wanted(uuids, uuid)) continue;
                    service->characteristics.push_back(std::make_shared<CBCharacteristic>(
                        uuid, intOr(c, "properties", 0), std::vector<std::uint8_t>(), intOr(c, "permissions", 0)));
                }
            }
        }
        if (auto delegate = self->delegate()) delegate->peripheralDidDiscoverCharacteristicsForServiceError(*self, service, error);
    });
}

void CBPeripheral::readValueForCharacteristic(const std::shared_ptr<CBCharacteristic>& characteristic) {
    auto central = central_.lock();
    if (!central || !characteristic) return;
    auto self = shared_from_this();
    central->queue()->async([self, characteristic] {
        auto entry = self->connectedEntry();
        std::optional<std::string> error;
        if (entry.is_null()) {
            error = "The peripheral is not connected";
        } else if (!(characteristic->properties & CBCharacteristicPropertyRead)) {
            error = "Reading is not permitted";
        } else {
            error = "The characteristic is not published";
            for (const auto& s : arrayOf(entry, "services")) {
                for (const auto& c : arrayOf(s, "characteristics")) {
                    if (stringOr(c, "uuid") != characteristic->UUID) continue;
                    characteristic->value = bytesFromHex(stringOr(c, "value"));
                    error.reset();
                }
            }
        }
        if (auto delegate = self->delegate()) delegate->peripheralDidUpdateValueForCharacteristicError(*self, characteristic, error);
    });
}

// ---- CBCentralManager ----

CBCentralManager::CBCentralManager(std::weak_ptr<CBCentralManagerDelegate> delegate, DispatchQueuePtr queue)
    : delegate_(std::move(delegate)), queue_(queue ? std::move(queue) : DispatchQueue::main()) {}

CBCentralManager::~CBCentralManager() = default;

std::shared_ptr<CBCentralManager> CBCentralManager::create(std::weak_ptr<CBCentralManagerDelegate> delegate,
                                                           DispatchQueuePtr queue, const nlohmann::json&) {
    static std::once_flag listening;
    std::call_once(listening, [] {
        CBPeripheralManager::addRadioStateListener([](CBPeripheralManagerState state) {
            std::vector<std::shared_ptr<CBCentralManager>> live;
            {
                std::lock_guard<std::mutex> guard(gCentralsMutex);
                for (auto& weak : centrals()) {
                    if (auto c = weak.lock()) live.push_back(c);
                }
            }
            for (auto& c : live) {
                std::weak_ptr<CBCentralManager> weak = c;
                c->queue_->async([weak, state] {
                    if (auto central = weak.lock()) central->learnState(state);
                });
            }
        });
    });
    auto central = std::make_shared<CBCentralManager>(std::move(delegate), std::move(queue));
    {
        std::lock_guard<std::mutex> guard(gCentralsMutex);
        auto& all = centrals();
        all.erase(std::remove_if(all.begin(), all.end(), [](const auto& w) { return w.expired(); }), all.end());
        all.push_back(central);
    }
    auto now = CBPeripheralManager::radioState();
    if (now != CBPeripheralManagerStateUnknown) {
        std::weak_ptr<CBCentralManager> weak = central;
        central->queue_->async([weak, now] {
            if (auto c = weak.lock()) c->learnState(now);
        });
    }
    return central;
}

void CBCentralManager::learnState(CBCentralManagerState state) {
    state_ = state;
    if (state != CBPeripheralManagerStatePoweredOn) {
        // The radio going off ends scanning and every connection.
        scanning_ = false;
        std::vector<std::shared_ptr<CBPeripheral>> connected;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++scanGeneration_;
            for (auto& [id, p] : peripherals_) {
                if (p->state() != CBPeripheralStateDisconnected) connected.push_back(p);
            }
        }
        for (auto& p : connected) disconnect(p, std::string("The radio was switched off"));
    }
    if (auto d = delegate()) d->centralManagerDidUpdateState(*this);
}

void CBCentralManager::scanForPeripheralsWithServicesOptions(const std::vector<std::string>& serviceUUIDs,
                                                             const nlohmann::json& options) {
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        scanServices_ = serviceUUIDs;
        allowDuplicates_ = options.is_object() && options.value(CBCentralManagerScanOptionAllowDuplicatesKey, false);
        reported_.clear();
        generation = ++scanGeneration_;
    }
    scanning_ = true;
    std::weak_ptr<CBCentralManager> weak = shared_from_this();
    queue_->async([weak, generation] {
        if (auto c = weak.lock()) c->scanOnce(generation);
    });
}

void CBCentralManager::stopScan() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++scanGeneration_;
    scanning_ = false;
}

std::shared_ptr<CBPeripheral> CBCentralManager::peripheralFor(const std::string& identifier) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto& p = peripherals_[identifier];
    if (!p) p = std::make_shared<CBPeripheral>(identifier, weak_from_this());
    return p;
}

void CBCentralManager::scanOnce(std::uint64_t generation) {
    std::vector<std::string> services;
    bool duplicates;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (generation != scanGeneration_) return;
        services = scanServices_;
        duplicates = allowDuplicates_;
    }
    if (state() != CBPeripheralManagerStatePoweredOn) return;
    auto heard = SimulatedRadio::onAir();
    std::set<std::string> present;
    for (const auto& h : heard) present.insert(h.identifier);
    // Devices that left the air lose their connection.
    std::vector<std::shared_ptr<CBPeripheral>> gone;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto& [id, p] : peripherals_) {
            if (!present.count(id) && p->state() != CBPeripheralStateDisconnected) gone.push_back(p);
        }
    }
    for (auto& p : gone) disconnect(p, std::string("The peripheral left"));
    for (const auto& h : heard) {
        auto advertised = advertisedServices(h.entry);
        bool match = services.empty() ? !advertised.empty() : false;
        for (const auto& uuid : services) {
            if (std::find(advertised.begin(), advertised.end(), uuid) != advertised.end()) match = true;
        }
        if (!match) continue;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (generation != scanGeneration_) return;
            if (!duplicates && !reported_.insert(h.identifier).second) continue;
        }
        auto rssi = intOr(h.entry, "rssi", kCBUnknownRSSI);
        auto peripheral = peripheralFor(h.identifier);
        if (auto d = delegate()) {
            d->centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(*this, peripheral, h.entry["advertisement"], rssi);
        }
    }
    std::weak_ptr<CBCentralManager> weak = shared_from_this();
    queue_->after(kScanInterval, [weak, generation] {
        if (auto c = weak.lock()) c->scanOnce(generation);
    });
}

void CBCentralManager::connectPeripheral(const std::shared_ptr<CBPeripheral>& peripheral) {
    if (!peripheral) return;
    if (peripheral->state() != CBPeripheralStateDisconnected) return;
    peripheral->state_ = CBPeripheralStateConnecting;
    std::weak_ptr<CBCentralManager> weak = shared_from_this();
    queue_->async([weak, peripheral] {
        auto c = weak.lock();
        if (!c || peripheral->state() != CBPeripheralStateConnecting) return;
        if (c->state() != CBPeripheralManagerStatePoweredOn || SimulatedRadio::entryOf(peripheral->identifier()).is_null()) {
            peripheral->state_ = CBPeripheralStateDisconnected;
            if (auto d = c->delegate()) d->centralManagerDidFailToConnectPeripheralError(*c, peripheral, std::string("The peripheral is not reachable"));
            return;
        }
        peripheral->state_ = CBPeripheralStateConnected;
        if (auto d = c->delegate()) d->centralManagerDidConnectPeripheral(*c, peripheral);
    });
}

void CBCentralManager::cancelPeripheralConnection(const std::shared_ptr<CBPeripheral>& peripheral) {
    if (!peripheral || peripheral->state() == CBPeripheralStateDisconnected) return;
    std::weak_ptr<CBCentralManager> weak = shared_from_this();
    queue_->async([weak, peripheral] {
        if (auto c = weak.lock()) c->disconnect(peripheral, std::nullopt);
    });
}

void CBCentralManager::disconnect(const std::shared_ptr<CBPeripheral>& peripheral, const std::optional<std::string>& error) {
    if (peripheral->state_.exchange(CBPeripheralStateDisconnected) == CBPeripheralStateDisconnected) return;
    if (auto d = delegate()) d->centralManagerDidDisconnectPeripheralError(*this, peripheral, error);
}
