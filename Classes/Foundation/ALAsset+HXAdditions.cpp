#include "Classes/Foundation/ALAsset+HXAdditions.h"

#include <map>
#include <mutex>

namespace ALAssetHXAdditions {

bool isGIF(const ALAsset& asset) { return asset.defaultRepresentation().UTI() == kUTTypeGIF; }

Media::Bytes assetData(const ALAsset& asset) { return asset.assetData(); }

}  // namespace ALAssetHXAdditions

namespace ALAssetsGroupHXAdditions {

namespace {

// Flags by album object. owner_less compares the objects' control blocks, so an entry never matches a
// different object, and entries of destroyed albums are dropped as new ones are set.
struct Flags {
    std::mutex mutex;
    std::map<std::weak_ptr<ALAssetsGroup>, bool, std::owner_less<std::weak_ptr<ALAssetsGroup>>> values;
};

Flags& flags() {
    static Flags instance;
    return instance;
}

}  // namespace

bool huxloVideoOnlyFlag(const std::shared_ptr<ALAssetsGroup>& group) {
    if (!group) {
        return false;
    }
    Flags& f = flags();
    std::lock_guard<std::mutex> lock(f.mutex);
    auto it = f.values.find(group);
    return it != f.values.end() && it->second;
}

void setHuxloVideoOnlyFlag(const std::shared_ptr<ALAssetsGroup>& group, bool flag) {
    if (!group) {
        return;
    }
    Flags& f = flags();
    std::lock_guard<std::mutex> lock(f.mutex);
    for (auto it = f.values.begin(); it != f.values.end();) {
        it = it->first.expired() ? f.values.erase(it) : std::next(it);
    }
    f.values[group] = flag;
}

}  // namespace ALAssetsGroupHXAdditions
