#include "Platform/System/ALAssetsLibrary.h"

#include "Platform/System/FileWatcher.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Media/ImageTransform.h"
#include "Platform/Media/Video.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string lowerExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool isVideoExtension(const std::string& ext) { return ext == ".mov" || ext == ".mp4" || ext == ".m4v"; }

// Whether the path, resolved, lies inside the library folder.
bool insideLibrary(const std::string& path) {
    std::error_code ec;
    fs::path root = fs::weakly_canonical(ALAssetsLibrary::libraryPath(), ec);
    if (ec) return false;
    fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto r = root.begin(), t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        if (t == target.end() || *r != *t) return false;
    }
    return t != target.end();
}

// A fresh file name in the folder, reserved by creating it empty.
std::optional<std::string> reserveName(const std::string& folder, const std::string& prefix, const std::string& ext) {
    FileSystem::createDirectory(folder);
    for (int i = 1; i < 100000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_%04d%s", prefix.c_str(), i, ext.c_str());
        std::string path = folder + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> storeImageData(const Media::Bytes& data, const std::string& folder, std::string* error) {
    auto info = Media::readImageInfo(data);
    if (!info) {
        if (error) *error = std::string("not an image: ") + Media::mediaErrorName(info.error());
        return std::nullopt;
    }
    const char* ext = info->format == Media::ImageFormat::PNG ? ".PNG" : info->format == Media::ImageFormat::GIF ? ".GIF" : ".JPG";
    auto path = reserveName(folder, "IMG", ext);
    if (!path || !FileSystem::writeAtomically(*path, data)) {
        if (path) FileSystem::removeItem(*path);
        if (error) *error = "the photo library cannot be written";
        return std::nullopt;
    }
    return path;
}

std::mutex gWatchMutex;
std::unique_ptr<FileWatcher> gWatcher;

std::vector<std::shared_ptr<ALAsset>> assetsIn(const std::string& folder, bool recursive) {
    std::vector<std::shared_ptr<ALAsset>> assets;
    std::error_code ec;
    auto visit = [&](const fs::directory_entry& entry) {
        if (!entry.is_regular_file(ec)) return;
        if (auto asset = ALAsset::assetAtPath(entry.path().string())) assets.push_back(asset);
    };
    if (recursive) {
        for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename().string().rfind('.', 0) == 0) {
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            if (it.depth() > 1) continue;   // albums are one level deep
            visit(*it);
        }
    } else {
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) visit(*it);
    }
    std::stable_sort(assets.begin(), assets.end(), [](const auto& a, const auto& b) {
        if (a->date().timeIntervalSince1970() != b->date().timeIntervalSince1970())
            return a->date().timeIntervalSince1970() > b->date().timeIntervalSince1970();
        return a->url() > b->url();
    });
    return assets;
}

}  // namespace

// --- representation ---------------------------------------------------------------------------

std::string ALAssetRepresentation::filename() const { return fs::path(path_).filename().string(); }

size_t ALAssetRepresentation::getBytes(uint8_t* buffer, int64_t offset, size_t length, std::string* error) const {
    if (buffer == nullptr || offset < 0) return 0;
    FILE* file = std::fopen(path_.c_str(), "rb");
    if (file == nullptr) {
        if (error) *error = "the asset cannot be read";
        return 0;
    }
    size_t n = 0;
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0) n = std::fread(buffer, 1, length, file);
    if (std::ferror(file) && error) *error = "the asset cannot be read";
    std::fclose(file);
    return n;
}

nlohmann::json ALAssetRepresentation::metadata() const {
    nlohmann::json meta = {{"PixelWidth", width_}, {"PixelHeight", height_}, {"Orientation", Media::exifFromOrientation(orientation_)}};
    auto xmp = FileSystem::readFile(path_ + ".xmp");
    if (xmp) meta["AdjustmentXMP"] = *xmp;
    return meta;
}

Media::MediaResult<Media::Bitmap> ALAssetRepresentation::fullResolutionImage() const {
    auto image = Media::decodeImageFile(path_);
    if (!image) return {image.error(), image.detail()};
    return image->frames[0].bitmap;
}

// --- asset ------------------------------------------------------------------------------------

std::shared_ptr<ALAsset> ALAsset::assetAtPath(const std::string& path) {
    fs::path p(path);
    std::string name = p.filename().string();
    if (name.empty() || name[0] == '.') return nullptr;
    std::string ext = lowerExtension(p);
    if (ext == ".xmp") return nullptr;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    auto asset = std::make_shared<ALAsset>();
    asset->representation_.path_ = path;
    asset->representation_.size_ = st.st_size;
    asset->date_ = Date::dateWithTimeIntervalSince1970(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
    if (isVideoExtension(ext)) {
        auto info = Media::probeVideo(path);
        if (!info) return nullptr;
        asset->type_ = ALAssetType::Video;
        asset->representation_.uti_ = ext == ".mov" ? kUTTypeQuickTimeMovie : kUTTypeMPEG4;
        asset->representation_.width_ = info->width;
        asset->representation_.height_ = info->height;
        asset->duration_ = info->duration;
        return asset;
    }
    // Photos are known by their header; only the first bytes are read.
    Media::Bytes head(65536);
    size_t n = asset->representation_.getBytes(head.data(), 0, head.size());
    head.resize(n);
    Media::ImageFormat format = Media::sniffImageFormat(head);
    if (format == Media::ImageFormat::Unknown) return nullptr;
    auto info = Media::readImageInfo(head);
    if (!info && format == Media::ImageFormat::GIF && head.size() >= 10) {
        // A listing needs only the size, which the screen descriptor gives.
        Media::ImageInfo screen;
        screen.format = format;
        screen.width = head[6] | head[7] << 8;
        screen.height = head[8] | head[9] << 8;
        screen.frameCount = Media::numberOfFrames(head);
        if (screen.width > 0 && screen.height > 0) info = screen;
    }
    if (!info && format != Media::ImageFormat::GIF) {
        // The header may need more than the first bytes (a large EXIF block): read the file.
        auto bytes = Media::readFileBytes(path, Media::DecodeLimits::untrusted().maxBytes);
        if (bytes) info = Media::readImageInfo(*bytes);
    }
    if (!info) return nullptr;
    asset->type_ = ALAssetType::Photo;
    asset->representation_.uti_ = format == Media::ImageFormat::PNG ? kUTTypePNG : format == Media::ImageFormat::GIF ? kUTTypeGIF : kUTTypeJPEG;
    asset->representation_.width_ = info->width;
    asset->representation_.height_ = info->height;
    asset->representation_.orientation_ = info->orientation;
    return asset;
}

Media::MediaResult<Media::Bitmap> ALAsset::thumbnail(int maxPixelSize) const {
    if (type_ == ALAssetType::Video) return Media::videoFrameAtTime(url(), 0, maxPixelSize);
    auto bytes = Media::readFileBytes(url(), Media::DecodeLimits::untrusted().maxBytes);
    if (!bytes) return {bytes.error(), bytes.detail()};
    return Media::thumbnailFromData(*bytes, maxPixelSize);
}

Media::Bytes ALAsset::assetData() const {
    Media::Bytes data(static_cast<size_t>(std::max<int64_t>(0, representation_.size())));
    size_t n = representation_.getBytes(data.data(), 0, data.size());
    data.resize(n);
    return data;
}

std::optional<std::string> ALAsset::saveToTempDirectoryWithFilename(const std::string& filename) const {
    if (filename.empty() || filename == "." || filename == ".." || filename.find('/') != std::string::npos ||
        filename.find('\0') != std::string::npos)
        return std::nullopt;
    std::string target = FileSystem::cachesDirectory() + "/" + filename;
    std::error_code ec;
    if (!fs::copy_file(url(), target, fs::copy_options::overwrite_existing, ec)) {
        // A copy that stopped part-way is no copy: its partial file goes too.
        std::error_code ignored;
        fs::remove(target, ignored);
        return std::nullopt;
    }
    return target;
}

// --- groups -----------------------------------------------------------------------------------

std::vector<std::shared_ptr<ALAsset>> ALAssetsGroup::assets() const { return assetsIn(path_, savedPhotos_); }

// --- library ----------------------------------------------------------------------------------

std::string ALAssetsLibrary::libraryPath() {
    std::string setting = NSUserDefaults::standardUserDefaults().stringForKey("PhotoLibraryPath");
    if (!setting.empty()) return setting;
    const char* env = std::getenv("HUXLO_PHOTO_LIBRARY");
    if (env != nullptr && *env != 0) return env;
    return FileSystem::documentsDirectory() + "/Photos";
}

std::shared_ptr<ALAssetsGroup> ALAssetsLibrary::savedPhotosGroup() {
    auto group = std::make_shared<ALAssetsGroup>();
    group->name_ = "Saved Photos";
    group->path_ = libraryPath();
    group->savedPhotos_ = true;
    FileSystem::createDirectory(group->path_);
    return group;
}

std::vector<std::shared_ptr<ALAssetsGroup>> ALAssetsLibrary::groups() {
    std::vector<std::shared_ptr<ALAssetsGroup>> result{savedPhotosGroup()};
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(libraryPath(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (it->is_directory(ec) && isValidAlbumName(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) result.push_back(albumNamed(name));
    return result;
}

bool ALAssetsLibrary::isValidAlbumName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name[0] == '.') return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::shared_ptr<ALAssetsGroup> ALAssetsLibrary::albumNamed(const std::string& name) {
    if (!isValidAlbumName(name)) return nullptr;
    std::string path = libraryPath() + "/" + name;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return nullptr;
    auto group = std::make_shared<ALAssetsGroup>();
    group->name_ = name;
    group->path_ = path;
    return group;
}

std::shared_ptr<ALAssetsGroup> ALAssetsLibrary::addAssetsGroupAlbumWithName(const std::string& name, std::string* error) {
    if (!isValidAlbumName(name)) {
        if (error) *error = "not a valid album name";
        return nullptr;
    }
    std::string path = libraryPath() + "/" + name;
    if (!FileSystem::createDirectory(path)) {
        if (error) *error = "the album cannot be made";
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(gWatchMutex);
        if (gWatcher) gWatcher->addFolder(path);
    }
    return albumNamed(name);
}

std::shared_ptr<ALAsset> ALAssetsLibrary::assetForURL(const std::string& url) {
    std::string path = url.rfind("file://", 0) == 0 ? url.substr(7) : url;
    if (!insideLibrary(path)) return nullptr;
    return ALAsset::assetAtPath(path);
}

std::optional<std::string> ALAssetsLibrary::writeImageDataToSavedPhotosAlbum(const Media::Bytes& data, std::string* error) {
    return storeImageData(data, libraryPath(), error);
}

std::optional<std::string> ALAssetsLibrary::writeImageToSavedPhotosAlbum(const Media::Bitmap& bitmap,
                                                                        Media::ImageOrientation orientation,
                                                                        std::string* error) {
    auto jpeg = Media::encodeJPEG(Media::applyOrientation(bitmap, orientation), 0.9);
    if (!jpeg) {
        if (error) *error = "the picture cannot be encoded";
        return std::nullopt;
    }
    return storeImageData(*jpeg, libraryPath(), error);
}

bool ALAssetsLibrary::videoAtPathIsCompatibleWithSavedPhotosAlbum(const std::string& path) {
    return Media::isPlayableVideo(path);
}

std::optional<std::string> ALAssetsLibrary::writeVideoAtPathToSavedPhotosAlbum(const std::string& path, std::string* error) {
    if (!videoAtPathIsCompatibleWithSavedPhotosAlbum(path)) {
        if (error) *error = "not a video the library can hold";
        return std::nullopt;
    }
    std::string ext = lowerExtension(path);
    auto target = reserveName(libraryPath(), "VID", ext == ".mov" ? ".MOV" : ".MP4");
    std::error_code ec;
    if (!target || !fs::copy_file(path, *target, fs::copy_options::overwrite_existing, ec)) {
        if (target) FileSystem::removeItem(*target);
        if (error) *error = "the photo library cannot be written";
        return std::nullopt;
    }
    return target;
}

std::optional<std::string> ALAssetsLibrary::addImageDataToAlbum(const Media::Bytes& data, const std::string& albumName,
                                                                std::string* error) {
    auto album = addAssetsGroupAlbumWithName(albumName, error);
    if (!album) return std::nullopt;
    return storeImageData(data, album->path(), error);
}

void ALAssetsLibrary::writeImageDataToSavedPhotosAlbumMetadataCompletionBlock(const Media::Bytes& data,
                                                                              const nlohmann::json& metadata,
                                                                              WriteCompletion completion) {
    // The data is stored as it is: metadata the file does not already carry is not added.
    (void)metadata;
    DispatchQueue::global()->async([data, completion] {
        std::string error;
        auto url = writeImageDataToSavedPhotosAlbum(data, &error);
        if (completion) completion(url.value_or(""), url ? "" : error);
    });
}

void ALAssetsLibrary::writeVideoAtPathToSavedPhotosAlbumCompletionBlock(const std::string& path, WriteCompletion completion) {
    DispatchQueue::global()->async([path, completion] {
        std::string error;
        auto url = writeVideoAtPathToSavedPhotosAlbum(path, &error);
        if (completion) completion(url.value_or(""), url ? "" : error);
    });
}

bool ALAssetsLibrary::setAdjustmentXMPForAsset(const std::string& url, const std::string& xmp) {
    auto asset = assetForURL(url);
    if (!asset || asset->type() != ALAssetType::Photo) return false;
    return FileSystem::writeAtomically(asset->url() + ".xmp", xmp);
}

void ALAssetsLibrary::startObservingChanges() {
    std::lock_guard<std::mutex> guard(gWatchMutex);
    if (gWatcher) return;
    std::vector<std::string> folders{libraryPath()};
    FileSystem::createDirectory(folders[0]);
    for (const auto& group : groups())
        if (!group->isSavedPhotos()) folders.push_back(group->path());
    gWatcher = std::make_unique<FileWatcher>(folders, [](const std::vector<std::string>&) {
        NSNotificationCenter::defaultCenter().postNotificationName(kALAssetsLibraryChangedNotification);
    });
}

void ALAssetsLibrary::stopObservingChanges() {
    std::unique_ptr<FileWatcher> watcher;
    std::lock_guard<std::mutex> guard(gWatchMutex);
    watcher = std::move(gWatcher);
}
