#include "Platform/System/CLLocationManager.h"

#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/System/CBPeripheralManager.h"
#include "Platform/System/SimulatedRadio.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include <algorithm>
#include <vector>

namespace {
std::mutex registryMutex;
std::vector<std::weak_ptr<CLLocationManager>>& registry() {
    static std::vector<std::weak_ptr<CLLocationManager>> managers;
    return managers;
}

double number(const nlohmann::json& object, const char* key, double fallback) {
    return object.contains(key) && object[key].is_number() ? object[key].get<double>() : fallback;
}
}  // namespace

std::shared_ptr<CLLocationManager> CLLocationManager::create() {
    auto manager = std::make_shared<CLLocationManager>();
    manager->runLoop_ = NSRunLoop::currentRunLoop();
    std::lock_guard<std::mutex> guard(registryMutex);
    auto& all = registry();
    all.erase(std::remove_if(all.begin(), all.end(), [](const auto& w) { return w.expired(); }), all.end());
    all.push_back(manager);
    return manager;
}

void CLLocationManager::setDelegate(std::weak_ptr<CLLocationManagerDelegate> delegate) {
    std::lock_guard<std::mutex> guard(mutex_);
    delegate_ = std::move(delegate);
}

int CLLocationManager::authorizationStatus() {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXLocationAuthorizationStatusKey);
    return value.is_number_integer() ? value.get<int>() : 3;
}

void CLLocationManager::setAuthorizationStatus(int status) {
    NSUserDefaults::standardUserDefaults().setIntegerForKey(status, kHXLocationAuthorizationStatusKey);
    std::vector<std::shared_ptr<CLLocationManager>> live;
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        for (auto& w : registry()) {
            if (auto m = w.lock()) live.push_back(m);
        }
    }
    for (auto& manager : live) {
        manager->runLoop_->performBlock([manager, status] {
            std::shared_ptr<CLLocationManagerDelegate> delegate;
            {
                std::lock_guard<std::mutex> guard(manager->mutex_);
                delegate = manager->delegate_.lock();
            }
            if (delegate) delegate->locationManagerDidChangeAuthorizationStatus(*manager, status);
        });
    }
}

void CLLocationManager::startUpdatingLocation() {
    updating_ = true;
    int status = authorizationStatus();
    if (status == 1 || status == 2) {
        auto self = shared_from_this();
        runLoop_->performBlock([self] {
            std::shared_ptr<CLLocationManagerDelegate> delegate;
            {
                std::lock_guard<std::mutex> guard(self->mutex_);
                delegate = self->delegate_.lock();
            }
            if (delegate) delegate->locationManagerDidFailWithError(*self, CLError{"kCLErrorDomain", 1});
        });
        return;
    }
    auto position = NSUserDefaults::standardUserDefaults().objectForKey(kHXLocationCurrentPositionKey);
    if (!position.is_object() || !position.contains("latitude") || !position.contains("longitude")) {
        auto self = shared_from_this();
        runLoop_->performBlock([self] {
            std::shared_ptr<CLLocationManagerDelegate> delegate;
            {
                std::lock_guard<std::mutex> guard(self->mutex_);
                delegate = self->delegate_.lock();
            }
            if (delegate) delegate->locationManagerDidFailWithError(*self, CLError{"kCLErrorDomain", 0});
        });
        return;
    }
    CLLocation fix;
    fix.latitude = number(position, "latitude", 0);
    fix.longitude = number(position, "longitude", 0);
    fix.horizontalAccuracy = number(position, "horizontal_accuracy", 5);
    fix.verticalAccuracy = number(position, "vertical_accuracy", 5);
    fix.timestamp = Date::now();
    deliverLocation(fix);
}

void CLLocationManager::stopUpdatingLocation() { updating_ = false; }

void CLLocationManager::deliverLocation(const CLLocation& location) {
    auto self = shared_from_this();
    runLoop_->performBlock([self, location] {
        if (!self->updating_.load()) return;
        std::shared_ptr<CLLocationManagerDelegate> delegate;
        std::optional<CLLocation> previous;
        {
            std::lock_guard<std::mutex> guard(self->mutex_);
            delegate = self->delegate_.lock();
            previous = self->last_;
            self->last_ = location;
        }
        if (delegate) delegate->locationManagerDidUpdateToLocationFromLocation(*self, location, previous);
    });
}

// ---- beacon regions ----

CLLocationManager::~CLLocationManager() {
    if (listenTimer_) listenTimer_->invalidate();
}

std::shared_ptr<CLLocationManagerDelegate> CLLocationManager::delegate() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return delegate_.lock();
}

std::vector<CLBeacon> CLLocationManager::beaconsOnAir() {
    std::vector<CLBeacon> beacons;
    for (const auto& heard : SimulatedRadio::onAir()) {
        const auto& ad = heard.entry.contains("advertisement") ? heard.entry["advertisement"] : nlohmann::json();
        if (!ad.is_object()) continue;
        auto uuid = ad.find("kCBAdvDataBeaconProximityUUID");
        auto major = ad.find("kCBAdvDataBeaconMajor");
        auto minor = ad.find("kCBAdvDataBeaconMinor");
        if (uuid == ad.end() || !uuid->is_string() || major == ad.end() || !major->is_number_unsigned() ||
            minor == ad.end() || !minor->is_number_unsigned() || major->get<std::uint64_t>() > 0xFFFF ||
            minor->get<std::uint64_t>() > 0xFFFF) {
            continue;
        }
        CLBeacon beacon;
        beacon.proximityUUID = uuid->get<std::string>();
        beacon.major = static_cast<std::uint16_t>(major->get<std::uint64_t>());
        beacon.minor = static_cast<std::uint16_t>(minor->get<std::uint64_t>());
        auto rssi = heard.entry.find("rssi");
        beacon.rssi = rssi != heard.entry.end() && rssi->is_number_integer() ? rssi->get<int>() : -55;
        beacon.proximity = beacon.rssi > -50 ? CLProximityImmediate : beacon.rssi > -80 ? CLProximityNear : CLProximityFar;
        beacon.accuracy = beacon.rssi > -50 ? 0.3 : beacon.rssi > -80 ? 2.0 : 10.0;
        beacons.push_back(beacon);
    }
    return beacons;
}

void CLLocationManager::startMonitoringForRegion(const std::shared_ptr<CLBeaconRegion>& region) {
    if (!region) return;
    auto self = shared_from_this();
    runLoop_->performBlock([self, region] {
        if (authorizationStatus() != 3) {
            if (auto d = self->delegate()) d->locationManagerMonitoringDidFailForRegionWithError(*self, region, CLError{"kCLErrorDomain", 4});
            return;
        }
        {
            std::lock_guard<std::mutex> guard(self->mutex_);
            auto& all = self->monitored_;
            all.erase(std::remove_if(all.begin(), all.end(),
                                     [&](const Monitored& m) { return m.region->identifier() == region->identifier(); }),
                      all.end());
            all.push_back(Monitored{region, CLRegionStateUnknown});
        }
        if (auto d = self->delegate()) d->locationManagerDidStartMonitoringForRegion(*self, region);
        self->updateListening();
        self->listen();
    });
}

void CLLocationManager::stopMonitoringForRegion(const std::shared_ptr<CLBeaconRegion>& region) {
    if (!region) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        monitored_.erase(std::remove_if(monitored_.begin(), monitored_.end(),
                                        [&](const Monitored& m) { return m.region->identifier() == region->identifier(); }),
                         monitored_.end());
    }
    updateListening();
}

void CLLocationManager::startRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region) {
    if (!region) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& r : ranged_) {
            if (r->identifier() == region->identifier()) return;
        }
        ranged_.push_back(region);
    }
    updateListening();
    // The first report comes soon after ranging starts, the next ones every interval.
    std::weak_ptr<CLLocationManager> weak = weak_from_this();
    runLoop_->performBlock([weak] {
        if (auto m = weak.lock()) m->listen();
    });
}

void CLLocationManager::stopRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region) {
    if (!region) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ranged_.erase(std::remove_if(ranged_.begin(), ranged_.end(),
                                     [&](const auto& r) { return r->identifier() == region->identifier(); }),
                      ranged_.end());
    }
    updateListening();
}

std::vector<std::shared_ptr<CLBeaconRegion>> CLLocationManager::monitoredRegions() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::shared_ptr<CLBeaconRegion>> regions;
    for (const auto& m : monitored_) regions.push_back(m.region);
    return regions;
}

std::vector<std::shared_ptr<CLBeaconRegion>> CLLocationManager::rangedRegions() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return ranged_;
}

// The listening timer runs while some region is monitored or ranged.
void CLLocationManager::updateListening() {
    std::shared_ptr<NSTimer> stale;
    std::shared_ptr<NSTimer> fresh;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        bool needed = !monitored_.empty() || !ranged_.empty();
        if (!needed && listenTimer_) {
            stale = listenTimer_;
            listenTimer_.reset();
        } else if (needed && !listenTimer_) {
            std::weak_ptr<CLLocationManager> weak = weak_from_this();
            fresh = NSTimer::timerWithTimeIntervalRepeatsBlock(kRangingInterval, true, [weak] {
                if (auto m = weak.lock()) m->listen();
            });
            listenTimer_ = fresh;
        }
    }
    if (stale) stale->invalidate();
    if (fresh) runLoop_->addTimer(fresh);
}

void CLLocationManager::listen() {
    std::vector<CLBeacon> beacons;
    // Nothing is heard while this device's Bluetooth is off or access is not granted.
    if (CBPeripheralManager::radioState() == CBPeripheralManagerStatePoweredOn && authorizationStatus() == 3) {
        beacons = beaconsOnAir();
    }
    struct Change {
        std::shared_ptr<CLBeaconRegion> region;
        CLRegionState from, to;
    };
    std::vector<Change> changes;
    std::vector<std::shared_ptr<CLBeaconRegion>> ranged;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto& m : monitored_) {
            bool inside = std::any_of(beacons.begin(), beacons.end(), [&](const CLBeacon& b) { return m.region->containsBeacon(b); });
            auto now = inside ? CLRegionStateInside : CLRegionStateOutside;
            if (now != m.state) changes.push_back(Change{m.region, m.state, now});
            m.state = now;
        }
        ranged = ranged_;
    }
    auto d = delegate();
    if (!d) return;
    for (const auto& c : changes) {
        d->locationManagerDidDetermineStateForRegion(*this, c.to, c.region);
        if (c.from == CLRegionStateUnknown) continue;
        if (c.to == CLRegionStateInside) d->locationManagerDidEnterRegion(*this, c.region);
        else d->locationManagerDidExitRegion(*this, c.region);
    }
    for (const auto& region : ranged) {
        std::vector<CLBeacon> inRegion;
        for (const auto& b : beacons) {
            if (region->containsBeacon(b)) inRegion.push_back(b);
        }
        d->locationManagerDidRangeBeaconsInRegion(*this, inRegion, region);
    }
}
