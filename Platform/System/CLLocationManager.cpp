#include "Platform/System/CLLocationManager.h"

#include "Platform/Foundation/NSRunLoop.h"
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
