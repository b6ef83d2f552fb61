#include "Classes/Singletons/HXAssetManager.h"

#include "Classes/Foundation/ALAsset+HXAdditions.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIScreen.h"

#include <algorithm>

namespace {

constexpr const char* kDelayedLibraryChangeSelector = "delayedLibraryChange";
// The aspect-ratio thumbnail the library offers from system 7 on, and the full-screen image before.
constexpr int kAspectRatioThumbnailPixels = 512;
constexpr int kFullScreenImagePixels = 1136;

std::shared_ptr<HXAssetManager>& slot() {
    static auto* s = new std::shared_ptr<HXAssetManager>();
    return *s;
}
std::mutex gSlotMutex;

void onMain(std::function<void()> fn) {
    if (NSThread::isMainThread()) {
        fn();
    } else {
        DispatchQueue::main()->async(std::move(fn));
    }
}

void post(const char* name) { NSNotificationCenter::defaultCenter().postNotificationName(name); }

bool listed(const HXAssetManager::AssetList& list, const std::shared_ptr<ALAsset>& asset) {
    return std::any_of(list.begin(), list.end(), [&](const auto& a) { return a->url() == asset->url(); });
}

}  // namespace

HXAssetManager& HXAssetManager::sharedInstance() {
    std::shared_ptr<HXAssetManager> made;
    {
        std::lock_guard<std::mutex> guard(gSlotMutex);
        if (slot()) return *slot();
        slot() = std::make_shared<HXAssetManager>();
        made = slot();
    }
    made->start();
    return *made;
}

void HXAssetManager::resetForTesting() {
    std::shared_ptr<HXAssetManager> old;
    {
        std::lock_guard<std::mutex> guard(gSlotMutex);
        old = std::move(slot());
    }
    if (old) {
        NSNotificationCenter::defaultCenter().removeObserver(old.get());
        performOnMainThread([raw = old.get()] { cancelPreviousPerformRequests(raw); }, true);
    }
}

HXAssetManager::~HXAssetManager() { NSNotificationCenter::defaultCenter().removeObserver(this); }

void HXAssetManager::start() {
    maybeLoadSavedPhotoAssets();
    loadAssetGroups();
    std::weak_ptr<HXAssetManager> weak = weak_from_this();
    NSNotificationCenter::defaultCenter().addObserver(this, kALAssetsLibraryChangedNotification, nullptr,
                                                      [weak](const NSNotification&) {
                                                          if (auto me = weak.lock()) me->assetLibraryChanged();
                                                      });
    ALAssetsLibrary::startObservingChanges();
}

ALAuthorizationStatus HXAssetManager::authorizationStatus() const { return ALAssetsLibraryAuthorization::authorizationStatus(); }

// ---------------------------------------------------------------------------------------------
// Saved photos

void HXAssetManager::loadAssetsWithPrompt(bool prompt) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (loadingSavedPhotos_ || hasLoadedSavedPhotos_) return;
        if (!prompt && authorizationStatus() != ALAuthorizationStatus::Authorized) return;
        loadingSavedPhotos_ = true;
    }
    auto me = shared_from_this();
    onMain([me, prompt] { me->enumerateSavedPhotos(prompt); });
}

void HXAssetManager::enumerateSavedPhotos(bool prompt) {
    savedPhotosWorkingCopy_.clear();
    savedPhotosWorkingCopy_.reserve(kSavedPhotosLimit);
    {
        std::lock_guard<std::mutex> guard(lock_);
        savedPhotoPreviewsWorkingCopy_.clear();
    }
    loadingSavedPhotosActionCount_ += 1;  // the album enumeration
    bool readable = prompt ? ALAssetsLibraryAuthorization::requestAccess()
                           : authorizationStatus() == ALAuthorizationStatus::Authorized;
    if (readable) {
        auto group = ALAssetsLibrary::savedPhotosGroup();
        for (const auto& asset : group->assets()) {
            if (!listed(savedPhotosWorkingCopy_, asset)) {
                savedPhotosWorkingCopy_.push_back(asset);
                loadingSavedPhotosActionCount_ += 1;
                auto me = shared_from_this();
                HXBackgroundManager::sharedManager()->backgroundImageDispatchQueue()->async(
                    [me, asset] { me->buildPreview(asset); });
            }
            if (savedPhotosWorkingCopy_.size() >= kSavedPhotosLimit) break;
        }
    }
    // The library has no photo stream: its enumeration finds nothing, or fails without access.
    if (!readable) {
        std::lock_guard<std::mutex> guard(lock_);
        hasPhotoStream_ = false;
    }
    loadingSavedPhotosActionCount_ -= 1;
    maybeFinishLoadingSavedPhotos();
}

void HXAssetManager::buildPreview(const std::shared_ptr<ALAsset>& asset) {
    const std::string url = asset->defaultRepresentation().url();
    bool wanted = false;
    if (!url.empty()) {
        std::lock_guard<std::mutex> guard(lock_);
        wanted = savedPhotoPreviewsWorkingCopy_.find(url) == savedPhotoPreviewsWorkingCopy_.end();
    }
    if (wanted) {
        int pixels = NSObjectHXAdditions::isIOS7OrHigher() ? kAspectRatioThumbnailPixels : kFullScreenImagePixels;
        auto bitmap = asset->thumbnail(pixels);
        std::shared_ptr<UIImage> preview;
        if (bitmap) {
            preview = UIImageHXAdditions::scaleAndRotateToHeightExceptForExtremeRatios(UIImage::imageWithBitmap(*bitmap),
                                                                                       kPreviewHeight);
        }
        if (preview && preview->size().width > 0 && preview->size().height > 0) {
            std::lock_guard<std::mutex> guard(lock_);
            savedPhotoPreviewsWorkingCopy_[url] = preview;
        }
    }
    auto me = shared_from_this();
    DispatchQueue::main()->async([me] {
        me->loadingSavedPhotosActionCount_ -= 1;
        me->maybeFinishLoadingSavedPhotos();
    });
}

void HXAssetManager::maybeFinishLoadingSavedPhotos() {
    bool again = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!loadingSavedPhotos_ || loadingSavedPhotosActionCount_ != 0) return;
        savedPhotos_ = std::move(savedPhotosWorkingCopy_);
        savedPhotoPreviews_ = std::move(savedPhotoPreviewsWorkingCopy_);
        savedPhotosWorkingCopy_.clear();
        savedPhotoPreviewsWorkingCopy_.clear();
        loadingSavedPhotos_ = false;
        hasLoadedSavedPhotos_ = !reloadSavedPhotosAfterLoad_;
        again = reloadSavedPhotosAfterLoad_;
        reloadSavedPhotosAfterLoad_ = false;
    }
    post(kHXAssetManagerLoadedSavedPhotoAssets);
    // The library changed while this load read it: what it published may be stale.
    if (again) loadAssetsWithPrompt(true);
}

std::optional<HXAssetManager::AssetList> HXAssetManager::savedPhotoAssets() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (savedPhotos_) return savedPhotos_;
    }
    maybeLoadSavedPhotoAssets();
    std::lock_guard<std::mutex> guard(lock_);
    return savedPhotos_;
}

std::shared_ptr<UIImage> HXAssetManager::savedPhotoPreviewForId(const std::string& url) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = savedPhotoPreviews_.find(url);
    return it == savedPhotoPreviews_.end() ? nullptr : it->second;
}

bool HXAssetManager::hasSavedPhotoPreviews() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !savedPhotoPreviews_.empty();
}

void HXAssetManager::clearSavedPhotosPreviews() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        savedPhotoPreviews_.clear();
    }
    DispatchQueue::main()->async([] { post(kHXAssetManagerLoadedSavedPhotoAssets); });
}

// ---------------------------------------------------------------------------------------------
// Albums

void HXAssetManager::loadAssetGroups() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (hasLoadedGroups_ || loadingAssetGroups_ || authorizationStatus() != ALAuthorizationStatus::Authorized) return;
        loadingAssetGroups_ = true;
    }
    auto me = shared_from_this();
    onMain([me] { me->enumerateGroups(); });
}

void HXAssetManager::enumerateGroups() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        loadingGeneralGroups_ = true;
        loadingVideoGroup_ = true;
        loadingPreviewCount_ = 0;
        assetGroupsWorkingCopy_.clear();
        assetGroupPreviewsWorkingCopy_.clear();
        videoGroup_.reset();
    }
    // Every album, each with its newest asset.
    for (const auto& group : ALAssetsLibrary::groups()) {
        auto assets = group->assets();
        bool known = std::any_of(assetGroupsWorkingCopy_.begin(), assetGroupsWorkingCopy_.end(),
                                 [&](const auto& g) { return g->path() == group->path(); });
        if (assets.empty() || known) continue;
        if (group->isSavedPhotos()) {
            assetGroupsWorkingCopy_.insert(assetGroupsWorkingCopy_.begin(), group);
        } else {
            assetGroupsWorkingCopy_.push_back(group);
        }
        loadingPreviewCount_ += 1;
        assetGroupPreviewsWorkingCopy_[group->path()] = assets.front();
        loadingPreviewCount_ -= 1;
        maybeFinishLoadingGroups();
    }
    loadingGeneralGroups_ = false;
    maybeFinishLoadingGroups();

    // The videos entry: the saved photos seen through a second handle, videos only.
    for (const auto& group : ALAssetsLibrary::groups()) {
        if (!group->isSavedPhotos()) continue;
        AssetList videos;
        for (const auto& asset : group->assets()) {
            if (asset->type() == ALAssetType::Video) videos.push_back(asset);
        }
        if (videos.empty()) continue;
        videoGroup_ = group;
        ALAssetsGroupHXAdditions::setHuxloVideoOnlyFlag(group, true);
        loadingPreviewCount_ += 1;
        assetGroupPreviewsWorkingCopy_[kHXAssetManagerVideoPreviewKey] = videos.front();
        loadingPreviewCount_ -= 1;
        maybeFinishLoadingGroups();
        break;
    }
    loadingVideoGroup_ = false;
    maybeFinishLoadingGroups();
}

void HXAssetManager::maybeFinishLoadingGroups() {
    bool again = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (loadingGeneralGroups_ || loadingVideoGroup_ || loadingPreviewCount_ != 0 || !loadingAssetGroups_) return;
        HXLog("finished loading the asset groups");
        GroupList list = assetGroupsWorkingCopy_;
        if (videoGroup_) list.insert(list.begin() + (list.empty() ? 0 : 1), videoGroup_);
        assetGroups_ = std::move(list);
        assetGroupPreviews_ = std::move(assetGroupPreviewsWorkingCopy_);
        assetGroupsWorkingCopy_.clear();
        assetGroupPreviewsWorkingCopy_.clear();
        videoGroup_.reset();
        loadingAssetGroups_ = false;
        hasLoadedGroups_ = !reloadGroupsAfterLoad_;
        again = reloadGroupsAfterLoad_;
        reloadGroupsAfterLoad_ = false;
    }
    DispatchQueue::main()->async([] { post(kHXAssetManagerAssetsChanged); });
    if (again) {
        auto me = shared_from_this();
        DispatchQueue::main()->async([me] { me->loadAssetGroups(); });
    }
}

HXAssetManager::GroupList HXAssetManager::assetGroups() const {
    std::lock_guard<std::mutex> guard(lock_);
    return assetGroups_;
}

std::map<std::string, std::shared_ptr<ALAsset>> HXAssetManager::assetGroupPreviews() const {
    std::lock_guard<std::mutex> guard(lock_);
    return assetGroupPreviews_;
}

bool HXAssetManager::hasPhotoStream() const {
    std::lock_guard<std::mutex> guard(lock_);
    return hasPhotoStream_;
}

// ---------------------------------------------------------------------------------------------
// Library changes

void HXAssetManager::assetLibraryChanged() {
    std::weak_ptr<HXAssetManager> weak = weak_from_this();
    DispatchQueue::main()->async([weak] {
        auto me = weak.lock();
        if (!me) return;
        cancelPreviousPerformRequests(me.get(), kDelayedLibraryChangeSelector, nullptr);
        performAfterDelay(me.get(), kDelayedLibraryChangeSelector, kLibraryChangeDelay, [weak] {
            if (auto m = weak.lock()) m->delayedLibraryChange();
        });
    });
}

void HXAssetManager::delayedLibraryChange() {
    cancelPreviousPerformRequests(this, kDelayedLibraryChangeSelector, nullptr);
    HXLog("************---------------------*******************");
    HXLog("************ASSET MANAGER CHANGED*******************");
    HXLog("************---------------------*******************");
    {
        std::lock_guard<std::mutex> guard(lock_);
        hasLoadedGroups_ = false;
        hasLoadedSavedPhotos_ = false;
        // A load that is reading the library now would miss this change: it is run once more
        // when it ends, instead of the change being lost.
        if (loadingSavedPhotos_) reloadSavedPhotosAfterLoad_ = true;
        if (loadingAssetGroups_) reloadGroupsAfterLoad_ = true;
    }
    loadAssetsWithPrompt(true);
    loadAssetGroups();
}

bool HXAssetManager::isLoadingSavedPhotos() const {
    std::lock_guard<std::mutex> guard(lock_);
    return loadingSavedPhotos_;
}

bool HXAssetManager::hasLoadedSavedPhotos() const {
    std::lock_guard<std::mutex> guard(lock_);
    return hasLoadedSavedPhotos_;
}

bool HXAssetManager::hasLoadedGroups() const {
    std::lock_guard<std::mutex> guard(lock_);
    return hasLoadedGroups_;
}
