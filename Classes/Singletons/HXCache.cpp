#include "Classes/Singletons/HXCache.h"

#include "Classes/Foundation/NSString+HXAdditions.h"

#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/Media/ImageTransform.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIScreen.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <unordered_map>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::mutex gInstanceMutex;
std::unique_ptr<HXCache> gInstance;
std::once_flag gInitialized;

// Longest readable part of an image key, so file names stay well within the system's limit.
constexpr std::size_t kReadableKeyLimit = 96;

double screenScale() {
    double s = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 0.0;
    return s > 0 ? s : 1.0;
}

// The device's idiom (the UI kit's NSObject.isIPad answers the same).
bool isIPad() { return UIDevice::currentDevice() && UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad; }

// The image redrawn upright and scaled to fit n x n points at the screen's scale (the UI kit's
// UIImage scaleAndRotateWithMaxResolution:): a landscape image wider than the limit takes the
// limit as its width, a portrait or square one taller than it the limit as its height.
std::shared_ptr<UIImage> scaleAndRotateWithMaxResolution(const std::shared_ptr<UIImage>& image, int maxResolution) {
    if (!image) return nullptr;
    Media::Bitmap upright = image->uprightBitmap();
    if (upright.width <= 0 || upright.height <= 0) return nullptr;
    double scale = screenScale();
    double maxPixels = maxResolution * scale;
    double w = upright.width, h = upright.height;
    if (w > h && w > maxPixels) {
        h = std::round(h * maxPixels / w);
        w = maxPixels;
    } else if (w <= h && h > maxPixels) {
        w = std::round(w * maxPixels / h);
        h = maxPixels;
    }
    int tw = std::max(1, static_cast<int>(w)), th = std::max(1, static_cast<int>(h));
    Media::Bitmap scaled = (tw == upright.width && th == upright.height) ? upright : Media::scale(upright, tw, th);
    return UIImage::imageWithBitmap(scaled, scale, UIImageOrientationUp);
}

// The image remade from its bitmap at the screen's scale, keeping its orientation.
std::shared_ptr<UIImage> atScreenScale(const std::shared_ptr<UIImage>& image) {
    if (!image || !image->CGImage()) return image;
    return UIImage::imageWithCGImage(image->CGImage(), screenScale(), image->imageOrientation());
}

std::string lettersAndDigits(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        if (u_isalnum(c)) kept.append(c);
        i += U16_LENGTH(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

// A name made from outside data that cannot leave its folder.
bool safeFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) {
    auto text = FileSystem::readFile(path);
    if (!text) return std::nullopt;
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

// When the entry was made: its birth time where the file system keeps one, else its last
// change (cache files are written once, so the two agree).
std::optional<double> creationTime(const fs::path& p) {
    struct statx sx {};
    if (statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec > 0) {
            double birth = static_cast<double>(sx.stx_btime.tv_sec) + sx.stx_btime.tv_nsec / 1e9;
            double modified = static_cast<double>(sx.stx_mtime.tv_sec) + sx.stx_mtime.tv_nsec / 1e9;
            // A file given an earlier time by its writer keeps the earlier one.
            return std::min(birth, modified);
        }
        if (sx.stx_mask & STATX_MTIME) return static_cast<double>(sx.stx_mtime.tv_sec) + sx.stx_mtime.tv_nsec / 1e9;
    }
    return std::nullopt;
}

}  // namespace

// ---- folders ----

std::string HXCache::objectFolder() { return (fs::path(FileSystem::cachesDirectory()) / "HXCache").string(); }
std::string HXCache::imageFolder() { return (fs::path(FileSystem::cachesDirectory()) / "hxImages").string(); }
std::string HXCache::videoFolder() { return (fs::path(FileSystem::temporaryDirectory()) / "hxVideos").string(); }

void HXCache::initialize() {
    std::error_code ec;
    fs::create_directories(objectFolder(), ec);
    fs::create_directories(imageFolder(), ec);
    fs::create_directories(videoFolder(), ec);
    fs::remove_all(fs::path(FileSystem::cachesDirectory()) / "hxGIFframes", ec);
}

HXCache& HXCache::sharedCache() {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (!gInstance) {
        initialize();
        gInstance = std::make_unique<HXCache>();
    }
    return *gInstance;
}

void HXCache::resetForTesting() {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    gInstance.reset();
}

HXCache::HXCache()
    : memoryImages_(HXThreadSafeMutableDictionary<std::string, std::shared_ptr<UIImage>>::threadsafeDictionaryWithCapacity(5)),
      gifRecords_(HXThreadSafeMutableDictionary<std::string, ArchiveValue>::threadsafeDictionaryWithCapacity(5)) {
    std::error_code ec;
    fs::create_directories(objectFolder(), ec);
    fs::create_directories(imageFolder(), ec);
    if (auto records = dictionaryForKey(kGIFRecordsKey)) {
        for (auto& [k, v] : *records) gifRecords_->setObjectForKey(v, k);
    }
    if (auto excluded = arrayForKey(kExcludedKeysKey)) {
        for (auto& v : *excluded) {
            if (auto s = v.string()) excludedNames_.push_back(*s);
        }
    } else {
        excludedNames_ = {kGIFRecordsKey, kExcludedKeysKey};
        saveToDisk();
    }
}

// ---- names ----

namespace {

std::string makeKeyForURLAndScope(const std::string& url, const std::string& scope) {
    std::string readable = lettersAndDigits(url);
    if (readable.size() > kReadableKeyLimit) {
        // Cut at a character boundary.
        size_t cut = kReadableKeyLimit;
        while (cut > 0 && (static_cast<unsigned char>(readable[cut]) & 0xC0) == 0x80) --cut;
        readable.resize(cut);
    }
    std::string digest = Crypto::sha1Hex(url + '\n' + scope);
    std::string safeScope;
    for (char c : scope) safeScope += (c == '/' || c == '\0') ? '-' : c;
    return readable + "-" + digest + "_" + safeScope;
}

}  // namespace

std::string HXCache::keyForURLAndScope(const std::string& url, const std::string& scope) const {
    // A scrolling list asks for the same few names again and again (the placeholder, the avatars
    // on screen): the key of each, which depends on nothing else, is kept for the thread asking.
    thread_local std::unordered_map<std::string, std::string> known;
    std::string input = url + '\n' + scope;
    if (auto it = known.find(input); it != known.end()) return it->second;
    std::string key = makeKeyForURLAndScope(url, scope);
    if (known.size() >= 512) known.clear();
    known.emplace(std::move(input), key);
    return key;
}


std::string HXCache::pathForKey(const std::string& key) const {
    // Object keys are the program's own names; anything that could leave the folder is hashed.
    std::string name = safeFileName(key) ? key : Crypto::sha1Hex(key);
    return (fs::path(objectFolder()) / name).string();
}

std::string HXCache::imagePathForKey(const std::string& key) const {
    std::string name = safeFileName(key) ? key : Crypto::sha1Hex(key);
    return (fs::path(imageFolder()) / name).string();
}

std::string HXCache::imagePathForURLAndScope(const std::string& url, const std::string& scope) const {
    return imagePathForKey(keyForURLAndScope(url, scope));
}

std::string HXCache::tmpPathForVideoURL(const std::string& url) const {
    std::error_code ec;
    fs::create_directories(videoFolder(), ec);
    return (fs::path(videoFolder()) / (keyForURLAndScope(url, "") + ".mp4")).string();
}

std::string HXCache::gifKey(const std::string& url) const { return NSStringHXAdditions::md5(url); }

std::string HXCache::pathForGifURLAtFrameIndex(const std::string& url, int index) const {
    return (fs::path(imageFolder()) / ("GIF-" + gifKey(url) + "-" + std::to_string(index))).string();
}

// ---- objects ----

void HXCache::saveObjectForKey(const std::optional<ArchiveValue>& object, const std::string& key) {
    if (!object || object->isNull()) return;
    auto data = NSKeyedArchiver::archivedDataWithRootObject(*object);
    // Saved from screens and while a sync runs: the file follows on the writer queue, and reads
    // (objectForKey, here or in a new cache object) answer these bytes until it is written.
    FileSystem::writeAtomicallyInBackground(pathForKey(key), data);
}

std::optional<ArchiveValue> HXCache::objectForKey(const std::string& key) const {
    auto data = readFile(pathForKey(key));
    if (!data) return std::nullopt;
    auto value = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
    if (!value || value->isNull()) return std::nullopt;
    return value;
}

std::optional<ArchiveValue::Array> HXCache::arrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v || !v->array()) return std::nullopt;
    return *v->array();
}

std::optional<ArchiveValue::Dictionary> HXCache::dictionaryForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v || !v->dictionary()) return std::nullopt;
    return *v->dictionary();
}

// ---- images ----

bool HXCache::hasImageCacheForURLAndScope(const std::string& url, const std::string& scope) const {
    return fs::exists(imagePathForURLAndScope(url, scope));
}

void HXCache::clearImageCacheForURLAndScope(const std::string& url, const std::string& scope) {
    std::error_code ec;
    fs::remove(imagePathForURLAndScope(url, scope), ec);
}

std::shared_ptr<UIImage> HXCache::imageToKeep(const std::shared_ptr<UIImage>& original, const std::string& url) const {
    auto image = original;
    if (image && url.find("powerups") == std::string::npos) {
        int limit = isIPad() ? 2300 : 1500;
        if (image->scale() > 1) limit = static_cast<int>(std::floor(limit / image->scale()));
        CGSize size = image->size();
        if (size.height > limit || size.width > limit) image = scaleAndRotateWithMaxResolution(image, limit);
    }
    return image;
}

void HXCache::writeImageFile(const std::shared_ptr<UIImage>& image, const std::string& path) {
    try {
        // Cached images are mostly photos, which the fast compression writes about as small as
        // the default one at a fraction of the time on the image queue.
        std::vector<std::uint8_t> png;
        if (image && image->CGImage()) {
            auto encoded = Media::encodePNG(image->uprightBitmap(), Media::PNGCompression::Fast);
            if (encoded) png = encoded.takeValue();
        }
        if (png.empty()) return;  // kept in memory only
        FileSystem::writeAtomically(path, png);
    } catch (const std::exception& e) {
        HXLog("Failed encoding image to save in cache : %@", std::string(e.what()));
    }
}

std::shared_ptr<UIImage> HXCache::keepInMemory(const std::shared_ptr<UIImage>& original, const std::string& url,
                                               const std::string& scope, std::string& path) {
    if (!original) return nullptr;
    auto image = imageToKeep(original, url);
    if (!image) return nullptr;
    std::string key = keyForURLAndScope(url, scope);
    memoryImages_->setObjectForKey(image, key);
    path = imagePathForKey(key);
    return image;
}

void HXCache::saveImageForURLAndScope(const std::shared_ptr<UIImage>& original, const std::string& url, const std::string& scope) {
    std::string path;
    if (auto image = keepInMemory(original, url, scope, path)) writeImageFile(image, path);
}

void HXCache::saveImageDecodedFromDataForURLAndScope(const std::shared_ptr<UIImage>& original, const std::vector<std::uint8_t>& data,
                                                     const std::string& url, const std::string& scope) {
    std::string path;
    auto image = keepInMemory(original, url, scope, path);
    if (!image) return;
    if (image != original || Media::sniffImageFormat(data) != Media::ImageFormat::PNG) return writeImageFile(image, path);
    // A PNG decodes to the same pixels each time: the file the encoder would make from them
    // reads back as this one does.
    FileSystem::writeAtomically(path, data);
}

void HXCache::saveImageForURLAndScopeWritingFileOnQueue(const std::shared_ptr<UIImage>& original, const std::string& url,
                                                        const std::string& scope, const DispatchQueuePtr& queue) {
    if (!queue) return saveImageForURLAndScope(original, url, scope);
    std::string path;
    auto image = keepInMemory(original, url, scope, path);
    if (!image) return;
    // The path is fixed now: the block holds no reference to this cache object.
    queue->async([image, path] { writeImageFile(image, path); });
}

std::shared_ptr<UIImage> HXCache::memoryCachedImageForURLAndScope(const std::string& url, const std::string& scope) const {
    auto hit = memoryImages_->objectForKey(keyForURLAndScope(url, scope));
    return hit ? *hit : nullptr;
}

std::shared_ptr<UIImage> HXCache::imageForURLAndScope(const std::string& url, const std::string& scope) {
    std::string key = keyForURLAndScope(url, scope);
    if (auto hit = memoryImages_->objectForKey(key); hit && *hit) return *hit;
    std::shared_ptr<UIImage> decoded;
    try {
        auto data = readFile(imagePathForKey(key));
        if (!data) return nullptr;
        decoded = UIImage::imageWithData(*data);
        if (!decoded) return nullptr;
        auto image = atScreenScale(decoded);
        memoryImages_->setObjectForKey(image, key);
        return image;
    } catch (const std::exception& e) {
        HXLog("ran in to some issues getting that image: %@", std::string(e.what()));
        return decoded;
    }
}

// ---- GIFs ----

std::optional<std::string> HXCache::cacheGIFFrameForURLAtFrameIndex(const std::shared_ptr<UIImage>& frame, const std::string& url,
                                                                    int index) {
    if (!frame) return std::nullopt;
    auto png = UIImagePNGRepresentation(frame);
    if (png.empty()) return std::nullopt;
    std::string path = pathForGifURLAtFrameIndex(url, index);
    if (!FileSystem::writeAtomically(path, png)) return std::nullopt;
    return path;
}

std::shared_ptr<UIImage> HXCache::loadGIFFrameForURLAtFrameIndex(const std::string& url, int index) const {
    auto data = readFile(pathForGifURLAtFrameIndex(url, index));
    if (!data) return nullptr;
    return atScreenScale(UIImage::imageWithData(*data));
}

bool HXCache::hasGIFCacheForURL(const std::string& url) const {
    if (url.empty()) return false;
    return gifRecords_->objectForKey(gifKey(url)).has_value();
}

void HXCache::cacheGIFFramesWithDurationForURL(const std::vector<std::shared_ptr<UIImage>>& frames, double duration,
                                               const std::string& url) {
    ArchiveValue::Array paths;
    for (size_t i = 0; i < frames.size(); ++i) {
        auto path = cacheGIFFrameForURLAtFrameIndex(frames[i], url, static_cast<int>(i));
        if (!path) return;  // no record; written frames age out with the folder
        paths.emplace_back(*path);
    }
    ArchiveValue::Dictionary record{{"frames", ArchiveValue(paths)}, {"duration", ArchiveValue(duration)},
                                    {"cacheDate", ArchiveValue(Date::now())}};
    gifRecords_->setObjectForKey(ArchiveValue(record), gifKey(url));
    saveToDisk();
}

std::shared_ptr<UIImage> HXCache::animatedGIFImageForURL(const std::string& url) {
    if (!hasGIFCacheForURL(url)) return nullptr;
    auto record = gifRecords_->objectForKey(gifKey(url));
    if (!record || !record->dictionary()) return nullptr;
    auto frames = record->objectForKey("frames");
    auto duration = record->objectForKey("duration");
    if (!frames || !frames->array() || !duration) return nullptr;
    double seconds = duration->real() ? *duration->real() : (duration->integer() ? static_cast<double>(*duration->integer()) : -1);
    if (!duration->real() && !duration->integer()) return nullptr;
    std::vector<std::shared_ptr<UIImage>> images;
    for (size_t i = 0; i < frames->array()->size(); ++i) {
        auto frame = loadGIFFrameForURLAtFrameIndex(url, static_cast<int>(i));
        if (!frame) return nullptr;
        images.push_back(frame);
    }
    if (images.size() < 2 || !(seconds > 0)) {
        gifRecords_->removeObjectForKey(gifKey(url));
        saveToDisk();
        return nullptr;
    }
    return UIImage::animatedImageWithImagesDuration(images, seconds);
}

// ---- clearing ----

void HXCache::excludeKeyFromCacheClearing(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(excludedLock_);
        if (std::find(excludedNames_.begin(), excludedNames_.end(), name) == excludedNames_.end()) excludedNames_.push_back(name);
    }
    saveToDisk();
}

void HXCache::saveToDisk() {
    ArchiveValue::Dictionary records;
    for (auto& [k, v] : gifRecords_->dictionaryCopy()) records[k] = v;
    saveObjectForKey(ArchiveValue(records), kGIFRecordsKey);
    ArchiveValue::Array names;
    {
        std::lock_guard<std::mutex> lock(excludedLock_);
        for (auto& n : excludedNames_) names.emplace_back(n);
    }
    saveObjectForKey(ArchiveValue(names), kExcludedKeysKey);
}

void HXCache::clearAllCachedImages() {
    memoryImages_->removeAllObjects();
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(imageFolder(), ec)) {
        std::error_code rc;
        bool removed = fs::remove_all(entry.path(), rc) > 0 && !rc;
        HXLog("removed %@ %d", "file://" + entry.path().string(), removed ? 1 : 0);
    }
}

void HXCache::clearFolderOlderThanDays(const std::string& folder, int days) {
    double cutoff = Date::now().timeIntervalSince1970() - days * 86400.0;
    std::vector<std::string> excluded;
    {
        std::lock_guard<std::mutex> lock(excludedLock_);
        excluded = excludedNames_;
    }
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
        auto created = creationTime(entry.path());
        if (created && *created < cutoff) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

void HXCache::clearOldCachedImagesFromDisk() {
    clearFolderOlderThanDays(imageFolder(), 7);
    sharedCache().clearOldGifCaches();
}

void HXCache::clearOldCachedObjectsFromDisk() { clearFolderOlderThanDays(objectFolder(), 20); }

void HXCache::clearOldGifCaches() {
    double cutoff = Date::now().timeIntervalSince1970() - 7 * 86400.0;
    bool removed = false;
    for (auto& [key, record] : gifRecords_->dictionaryCopy()) {
        auto date = record.objectForKey("cacheDate");
        if (!date || !date->date() || date->date()->timeIntervalSince1970() < cutoff) {
            gifRecords_->removeObjectForKey(key);
            removed = true;
        }
    }
    if (removed) saveToDisk();
}

void HXCache::clearMemoryCache() { memoryImages_->removeAllObjects(); }
