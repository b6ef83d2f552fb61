/*
 * Turns GIF bytes into an animated UIImage and an image back into GIF or JPEG bytes. Decoding
 * checks the header against the caps, decodes, shrinks large frames through the UIImage additions
 * and adds up the delays. Encoding makes each frame upright, spreads the duration over them and
 * returns the GIF only after it has been written to a temporary file and read back with the same
 * length.
 */
#include "Classes/Views/UIImage+HXGIF.h"

#include "Classes/Views/UIImage+HXAdditions.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/UIKit/UIScreen.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace UIImageHXGIF {

namespace {
Media::DecodeLimits gifLimits() {
    Media::DecodeLimits limits;
    limits.maxBytes = GIFDecodeCaps::maxBytes;
    limits.maxPixels = GIFDecodeCaps::maxPixelsPerFrame;
    limits.maxTotalPixels = GIFDecodeCaps::maxTotalPixels;
    limits.maxFrames = GIFDecodeCaps::maxFrames;
    return limits;
}
}  // namespace

int numberOfFramesForGIFData(const Bytes& data) { return Media::numberOfFrames(data); }

std::shared_ptr<UIImage> animatedGIFWithData(const std::optional<Bytes>& data) {
    if (!data) return nullptr;
    auto limits = gifLimits();
    // The header alone says whether the data is within the caps, before any frame is decoded.
    auto info = Media::readImageInfo(*data, limits);
    if (!info) return nullptr;
    auto decoded = Media::decodeImage(*data, limits);
    if (!decoded) return nullptr;
    double screen = UIScreen::mainScreen()->scale();
    double scale = screen > 0 ? screen : 1.0;
    double limit = (screen > 0 && screen != 1.0) ? 250 : 300;
    std::vector<std::shared_ptr<UIImage>> frames;
    double total = 0;
    size_t n = decoded->frames.size();
    for (auto& frame : decoded->frames) {
        if (frame.bitmap.empty()) continue;
        auto image = UIImage::imageWithBitmap(frame.bitmap, scale, UIImageOrientationUp);
        if (!image) continue;
        CGSize s = image->size();
        // Sizes are in points here: a 600 x 400 pixel frame on a scale 2 screen is 300 points
        // wide, over 250, and comes back 250 points or 500 pixels wide.
        if (s.height > limit || s.width > limit) {
            image = UIImageHXAdditions::scaleAndRotateWithMaxResolution(image, limit);
        }
        frames.push_back(image);
        total += frame.duration > 0 ? frame.duration : 0;
    }
    if (frames.empty()) return nullptr;
    // Reached only when no kept frame has a delay: 12 decoded frames then get 1.2 s in all.
    if (total == 0) total = double(n) * 0.1;
    return UIImage::animatedImageWithImagesDuration(frames, total);
}

std::optional<Bytes> dataForImage(const std::shared_ptr<UIImage>& image) {
    if (!image) return std::nullopt;
    if (image->images().empty()) {
        auto jpeg = UIImageJPEGRepresentation(image, 0.8);
        if (jpeg.empty()) return std::nullopt;
        return jpeg;
    }
    return dataForImagesWithDuration(image->images(), image->duration());
}

std::optional<Bytes> dataForImagesWithDuration(const std::vector<std::shared_ptr<UIImage>>& images, double duration) {
    if (images.empty()) return std::nullopt;
    std::vector<Media::Bitmap> bitmaps;
    for (auto& image : images) {
        // One missing frame fails the whole encoding, since leaving it out would change the timing
        // of the rest.
        if (!image) return std::nullopt;
        bitmaps.push_back(image->uprightBitmap());
    }
    auto frames = Media::framesWithTotalDuration(bitmaps, duration);
    auto encoded = Media::encodeGIF(frames, 0);
    if (!encoded) return std::nullopt;

    // The GIF passes through a file of its own in the temporary folder (never a shared name, so two
    // encodings at once cannot mix), and any write or read failure is a failure.
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path folder = FileSystem::temporaryDirectory();
    fs::create_directories(folder, error);
    std::string pattern = (folder / "animated-XXXXXX.gif").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps fills in the Xs in place, so it needs the writable, terminated copy; the 4 is the
    // length of the .gif suffix.
    int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return std::nullopt;
    const Bytes& bytes = *encoded;
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A write may take fewer bytes than asked, so the loop goes on from the count so far; an
        // error leaves the count short.
        if (w <= 0) break;
        written += size_t(w);
    }
    bool wroteAll = written == bytes.size();
    // Closed even after a failed write, and its result counts because close can report a late
    // write error.
    bool closed = ::close(fd) == 0;
    bool ok = wroteAll && closed;
    std::optional<Bytes> result;
    if (ok) {
        std::ifstream in(name.data(), std::ios::binary);
        Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.good() || in.eof()) {
            if (back.size() == bytes.size()) result = std::move(back);
        }
    }
    // Removes the file on success and failure alike; the error_code form does not throw on a file
    // system error.
    fs::remove(name.data(), error);
    return result;
}

}  // namespace UIImageHXGIF
