#pragma once
// The photo library: a folder of image and video files (ALAssetsLibrary::libraryPath()). Files
// directly in it are the saved photos; each subfolder is an album. The saved-photos group lists
// every asset of the library, an album only its own folder's, newest first.
//
// - The folder is the setting "PhotoLibraryPath", else HUXLO_PHOTO_LIBRARY, else "Photos" in the
//   data folder.
// - Photos are JPEG, PNG and GIF files (recognised by their content), videos .mov, .mp4 and .m4v
//   files that FFmpeg reads. Hidden files and other files are not assets. An edit saved with a
//   photo lives beside it as "<file name>.xmp" and is the representation's "AdjustmentXMP".
// - An asset's URL is its absolute path; a URL that is not inside the library finds nothing.
// - Album names are single folder names: no "/", not "." or "..", no leading dot, at most 255
//   bytes. Saved files get fresh names and are written atomically.
// - startObservingChanges() posts kALAssetsLibraryChangedNotification when files of the library
//   or its albums come, change or go.

#include "Platform/Media/ImageCodec.h"
#include "Platform/Media/MediaTypes.h"

#include "Platform/Foundation/Date.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kALAssetsLibraryChangedNotification = "ALAssetsLibraryChangedNotification";

inline constexpr const char* kUTTypeJPEG = "public.jpeg";
inline constexpr const char* kUTTypePNG = "public.png";
inline constexpr const char* kUTTypeGIF = "com.compuserve.gif";
inline constexpr const char* kUTTypeQuickTimeMovie = "com.apple.quicktime-movie";
inline constexpr const char* kUTTypeMPEG4 = "public.mpeg-4";

enum class ALAssetType { Photo, Video };

// The platform's asset orientation: the same numbers as the image orientation.
using ALAssetOrientation = Media::ImageOrientation;

class ALAssetRepresentation {
public:
    const std::string& UTI() const { return uti_; }
    int64_t size() const { return size_; }
    std::string filename() const;
    const std::string& url() const { return path_; }
    // Copies up to length bytes from offset; the count copied (0 at the end or on an error).
    size_t getBytes(uint8_t* buffer, int64_t offset, size_t length, std::string* error = nullptr) const;
    // The pixel size as stored (before orientation).
    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    double scale() const { return 1.0; }
    ALAssetOrientation orientation() const { return orientation_; }
    // "PixelWidth", "PixelHeight", "Orientation" (EXIF number) and, when the photo was edited,
    // "AdjustmentXMP".
    nlohmann::json metadata() const;
    // The stored pixels (not turned by the orientation), decoded under the untrusted limits.
    Media::MediaResult<Media::Bitmap> fullResolutionImage() const;

private:
    friend class ALAsset;
    std::string path_, uti_;
    int64_t size_ = 0;
    int width_ = 0, height_ = 0;
    ALAssetOrientation orientation_ = ALAssetOrientation::Up;
};

class ALAsset {
public:
    // None when the file is not an asset.
    static std::shared_ptr<ALAsset> assetAtPath(const std::string& path);

    ALAssetType type() const { return type_; }
    const ALAssetRepresentation& defaultRepresentation() const { return representation_; }
    const std::string& url() const { return representation_.path_; }
    // The file's modification time (when it came into the library).
    Date date() const { return date_; }
    double duration() const { return duration_; }   // videos
    // The asset's picture scaled to fit maxPixelSize, upright (a video's first frame).
    Media::MediaResult<Media::Bitmap> thumbnail(int maxPixelSize) const;
    bool isGIF() const { return representation_.uti_ == kUTTypeGIF; }
    // All the representation's bytes.
    Media::Bytes assetData() const;
    // Copies the asset's bytes to a file of that name in the caches folder; its path, or none
    // when the name is not a plain file name or the copy fails.
    std::optional<std::string> saveToTempDirectoryWithFilename(const std::string& filename) const;

private:
    ALAssetType type_ = ALAssetType::Photo;
    ALAssetRepresentation representation_;
    Date date_;
    double duration_ = 0;
};

class ALAssetsGroup {
public:
    // The album's name; "Saved Photos" for the saved-photos group.
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    bool isSavedPhotos() const { return savedPhotos_; }
    std::vector<std::shared_ptr<ALAsset>> assets() const;   // newest first
    size_t numberOfAssets() const { return assets().size(); }

private:
    friend class ALAssetsLibrary;
    std::string name_, path_;
    bool savedPhotos_ = false;
};

class ALAssetsLibrary {
public:
    static std::string libraryPath();

    // The saved-photos group, then the albums by name.
    static std::vector<std::shared_ptr<ALAssetsGroup>> groups();
    static std::shared_ptr<ALAssetsGroup> savedPhotosGroup();
    static std::shared_ptr<ALAssetsGroup> albumNamed(const std::string& name);
    // Creates the album when missing; none for a name that is not a plain folder name.
    static std::shared_ptr<ALAssetsGroup> addAssetsGroupAlbumWithName(const std::string& name, std::string* error = nullptr);
    static bool isValidAlbumName(const std::string& name);
    static std::shared_ptr<ALAsset> assetForURL(const std::string& url);

    // Stores encoded image data unchanged (a GIF keeps its animation); the new asset's URL, or
    // none when the data is not an image or cannot be written.
    static std::optional<std::string> writeImageDataToSavedPhotosAlbum(const Media::Bytes& data, std::string* error = nullptr);
    // Encodes the pixels as JPEG (quality 0.9), turned upright first.
    static std::optional<std::string> writeImageToSavedPhotosAlbum(const Media::Bitmap& bitmap,
                                                                   Media::ImageOrientation orientation = Media::ImageOrientation::Up,
                                                                   std::string* error = nullptr);
    static bool videoAtPathIsCompatibleWithSavedPhotosAlbum(const std::string& path);
    // Copies the video into the library.
    static std::optional<std::string> writeVideoAtPathToSavedPhotosAlbum(const std::string& path, std::string* error = nullptr);
    // Stores image data in the named album, creating it when missing.
    static std::optional<std::string> addImageDataToAlbum(const Media::Bytes& data, const std::string& albumName,
                                                          std::string* error = nullptr);
    // The same writes with a completion, called on a background queue with the new asset's URL
    // (empty on failure) and an error text (empty on success).
    using WriteCompletion = std::function<void(const std::string& assetURL, const std::string& error)>;
    static void writeImageDataToSavedPhotosAlbumMetadataCompletionBlock(const Media::Bytes& data,
                                                                        const nlohmann::json& metadata,
                                                                        WriteCompletion completion);
    static void writeVideoAtPathToSavedPhotosAlbumCompletionBlock(const std::string& path, WriteCompletion completion);

    // Saves an edit packet beside a photo (what the photo editor does).
    static bool setAdjustmentXMPForAsset(const std::string& url, const std::string& xmp);

    static void startObservingChanges();
    static void stopObservingChanges();
};
