#pragma once
// The process-wide front of the photo library for the photo-picking screens. It keeps ready the
// newest saved photos (at most 10, newest first, each with a preview 100 points high built on the
// image queue) and the albums (every non-empty album, the saved photos first and a videos entry
// second, each with its newest asset). Lists are filled into working copies and swapped in under
// the lock; "kHXAssetManagerLoadedSavedPhotoAssets" and "kHXAssetManagerAssetsChanged" tell the
// screens a set is ready. A change of the library reloads both, 0.5 s after the last change.
//
// The enumeration steps, their counters and flags run on the main thread; the start and finish
// tests read them under the lock, so whichever step ends last publishes.

#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/System/ALAssetsLibraryAuthorization.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class UIImage;

inline constexpr const char* kHXAssetManagerAssetsChanged = "kHXAssetManagerAssetsChanged";
inline constexpr const char* kHXAssetManagerLoadedSavedPhotoAssets = "kHXAssetManagerLoadedSavedPhotoAssets";
inline constexpr const char* kHXAssetManagerVideoPreviewKey = "SpecialVideoPreview";

class HXAssetManager : public std::enable_shared_from_this<HXAssetManager> {
public:
    static constexpr size_t kSavedPhotosLimit = 10;
    static constexpr double kPreviewHeight = 100.0;
    static constexpr double kLibraryChangeDelay = 0.5;

    using AssetList = std::vector<std::shared_ptr<ALAsset>>;
    using GroupList = std::vector<std::shared_ptr<ALAssetsGroup>>;

    static HXAssetManager& sharedInstance();
    HXAssetManager() = default;
    ~HXAssetManager();

    ALAuthorizationStatus authorizationStatus() const;
    // Loads only when the library may be read without asking the user.
    void maybeLoadSavedPhotoAssets() { loadAssetsWithPrompt(false); }
    // Loads in any case (reading the library lets the platform ask the user).
    void loadSavedPhotoAssetsWithPrompt() { loadAssetsWithPrompt(true); }
    void loadAssetsWithPrompt(bool prompt);
    void maybeFinishLoadingSavedPhotos();
    // The published list; none until the first load is published (asks for one then).
    std::optional<AssetList> savedPhotoAssets();
    std::shared_ptr<UIImage> savedPhotoPreviewForId(const std::string& url) const;
    bool hasSavedPhotoPreviews() const;
    // Drops the previews (the assets stay) and tells the photo strip on the main queue.
    void clearSavedPhotosPreviews();

    void loadAssetGroups();
    void maybeFinishLoadingGroups();
    GroupList assetGroups() const;
    // The newest asset of each album by its persistent id, the videos entry's under "SpecialVideoPreview".
    std::map<std::string, std::shared_ptr<ALAsset>> assetGroupPreviews() const;
    bool hasPhotoStream() const;

    void assetLibraryChanged();
    void delayedLibraryChange();

    // Tests: whether a load of either set is running or has completed.
    bool isLoadingSavedPhotos() const;
    bool hasLoadedSavedPhotos() const;
    bool hasLoadedGroups() const;
    // Tests: a fresh instance (the old one stops observing the library).
    static void resetForTesting();

private:
    void start();
    void enumerateSavedPhotos(bool prompt);
    void buildPreview(const std::shared_ptr<ALAsset>& asset);
    void enumerateGroups();

    mutable std::mutex lock_;
    // Published (under the lock).
    std::optional<AssetList> savedPhotos_;
    std::map<std::string, std::shared_ptr<UIImage>> savedPhotoPreviews_;
    GroupList assetGroups_;
    std::map<std::string, std::shared_ptr<ALAsset>> assetGroupPreviews_;
    bool hasPhotoStream_ = false;
    // Working copies: the saved photos' list on the main thread, the previews also from the image
    // queue (under the lock).
    AssetList savedPhotosWorkingCopy_;
    std::map<std::string, std::shared_ptr<UIImage>> savedPhotoPreviewsWorkingCopy_;
    GroupList assetGroupsWorkingCopy_;
    std::map<std::string, std::shared_ptr<ALAsset>> assetGroupPreviewsWorkingCopy_;
    std::shared_ptr<ALAssetsGroup> videoGroup_;
    // Flags (the loading and loaded flags under the lock; the counters on the main thread).
    // A library change that came while a load ran: that load is followed by one more.
    bool reloadSavedPhotosAfterLoad_ = false;
    bool reloadGroupsAfterLoad_ = false;
    bool loadingSavedPhotos_ = false;
    bool hasLoadedSavedPhotos_ = false;
    int loadingSavedPhotosActionCount_ = 0;
    bool loadingAssetGroups_ = false;
    bool hasLoadedGroups_ = false;
    bool loadingGeneralGroups_ = false;
    bool loadingVideoGroup_ = false;
    int loadingPreviewCount_ = 0;
};
