#pragma once
// What the program downloads or derives and may need again after a restart: images by URL and
// scope (in memory and as PNG files), the frames of animated GIFs with their timing, small
// archived objects under names, and a path for each temporary video download. Files age out by
// their creation dates; all images can be dropped at once.

#include "Classes/Foundation/HXThreadSafeMutableDictionary.h"

#include "Platform/Foundation/ArchiveValue.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/UIKit/UIImage.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class HXCache {
public:
    static constexpr const char* kGIFRecordsKey = "HXGIFCacheDictionary";
    static constexpr const char* kExcludedKeysKey = "HXExcludedKeysFromClearing";

    // Makes the folders (and removes the folder of an earlier version); runs on first use.
    static void initialize();
    static HXCache& sharedCache();

    std::string pathForKey(const std::string& key) const;
    std::string imagePathForKey(const std::string& key) const;
    std::string imagePathForURLAndScope(const std::string& url, const std::string& scope) const;
    std::string tmpPathForVideoURL(const std::string& url) const;
    // The URL's letters and digits (for a readable name), a digest of the URL and the scope (so
    // two URLs never share an entry), then "_" and the scope.
    std::string keyForURLAndScope(const std::string& url, const std::string& scope) const;

    // Objects, as keyed archives. A missing or null object writes nothing.
    void saveObjectForKey(const std::optional<ArchiveValue>& object, const std::string& key);
    std::optional<ArchiveValue> objectForKey(const std::string& key) const;
    void saveArrayForKey(const ArchiveValue::Array& array, const std::string& key) { saveObjectForKey(ArchiveValue(array), key); }
    std::optional<ArchiveValue::Array> arrayForKey(const std::string& key) const;
    void saveDictionaryForKey(const ArchiveValue::Dictionary& dictionary, const std::string& key) {
        saveObjectForKey(ArchiveValue(dictionary), key);
    }
    std::optional<ArchiveValue::Dictionary> dictionaryForKey(const std::string& key) const;

    // Images.
    bool hasImageCacheForURLAndScope(const std::string& url, const std::string& scope) const;
    void clearImageCacheForURLAndScope(const std::string& url, const std::string& scope);
    void saveImageForURLAndScope(const std::shared_ptr<UIImage>& image, const std::string& url, const std::string& scope);
    // The same, but only the memory copy is made before it returns: the file (its encoding and
    // its sync to disk, the slow part) is written by a block on `queue`, for callers on the main
    // thread whose image can be made again from its source if the file never comes.
    void saveImageForURLAndScopeWritingFileOnQueue(const std::shared_ptr<UIImage>& image, const std::string& url,
                                                   const std::string& scope, const DispatchQueuePtr& queue);
    // The same for an image decoded from `data` as it was downloaded: when that is already a PNG
    // of the image as it is kept (not scaled down), those bytes are the file, with no encoding.
    void saveImageDecodedFromDataForURLAndScope(const std::shared_ptr<UIImage>& image, const std::vector<std::uint8_t>& data,
                                                const std::string& url, const std::string& scope);
    std::shared_ptr<UIImage> imageForURLAndScope(const std::string& url, const std::string& scope);
    std::shared_ptr<UIImage> memoryCachedImageForURLAndScope(const std::string& url, const std::string& scope) const;

    // Animated GIFs.
    std::string pathForGifURLAtFrameIndex(const std::string& url, int index) const;
    std::optional<std::string> cacheGIFFrameForURLAtFrameIndex(const std::shared_ptr<UIImage>& frame, const std::string& url, int index);
    std::shared_ptr<UIImage> loadGIFFrameForURLAtFrameIndex(const std::string& url, int index) const;
    bool hasGIFCacheForURL(const std::string& url) const;
    void cacheGIFFramesWithDurationForURL(const std::vector<std::shared_ptr<UIImage>>& frames, double duration, const std::string& url);
    std::shared_ptr<UIImage> animatedGIFImageForURL(const std::string& url);

    // Clearing.
    void excludeKeyFromCacheClearing(const std::string& name);
    void clearAllCachedImages();
    void saveToDisk();
    void clearOldCachedImagesFromDisk();
    void clearOldCachedObjectsFromDisk();
    void clearOldGifCaches();
    void clearMemoryCache();

    // Folders.
    static std::string objectFolder();
    static std::string imageFolder();
    static std::string videoFolder();

    // Tests: forget the shared cache so the next use starts from the files.
    static void resetForTesting();

    HXCache();

private:
    // The image as it is kept: within the size limit of its scope; none when it cannot be scaled.
    std::shared_ptr<UIImage> imageToKeep(const std::shared_ptr<UIImage>& image, const std::string& url) const;
    static void writeImageFile(const std::shared_ptr<UIImage>& image, const std::string& path);
    // The image as it is kept for the url (imageToKeep), put in memory under the url and scope;
    // `path` is given its file's path. Null, with nothing kept, when there is no image.
    std::shared_ptr<UIImage> keepInMemory(const std::shared_ptr<UIImage>& image, const std::string& url,
                                          const std::string& scope, std::string& path);
    void clearFolderOlderThanDays(const std::string& folder, int days);
    std::string gifKey(const std::string& url) const;

    std::shared_ptr<HXThreadSafeMutableDictionary<std::string, std::shared_ptr<UIImage>>> memoryImages_;
    std::shared_ptr<HXThreadSafeMutableDictionary<std::string, ArchiveValue>> gifRecords_;
    mutable std::mutex excludedLock_;
    std::vector<std::string> excludedNames_;
};
