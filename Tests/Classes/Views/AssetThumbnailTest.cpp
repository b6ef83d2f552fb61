// Thumbnails straight from photo-library files: from the full data, the longer side within the
// limit, turned upright by the photo's orientation, and none for what cannot be read or decoded.
#include "ViewsTestSupport.h"

#include "Classes/Views/UIImage+HXAdditions.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/System/ALAssetsLibrary.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace Media;
using UIImageHXAdditions::newCGImageRefThumbnailForAssetMaxPixelSize;

namespace {

// Red on the left half, blue on the right, as stored.
Bitmap halves(int w, int h, uint8_t alpha = 255) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.pixel(x, y);
            bool left = x < w / 2;
            p[0] = left ? 255 : 0;
            p[1] = 0;
            p[2] = left ? 0 : 255;
            p[3] = alpha;
        }
    }
    return b;
}

// A JPEG carrying an EXIF orientation.
Bytes jpegWithOrientation(const Bitmap& bitmap, int exif) {
    auto jpeg = encodeJPEG(bitmap, 0.9);
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<uint8_t>(exif), 0, 0, 0, 0, 0, 0};
    size_t header = out.size();
    out.resize(header + jpeg->size() - 2);
    std::copy(jpeg->begin() + 2, jpeg->end(), out.begin() + static_cast<std::ptrdiff_t>(header));
    return out;
}

std::shared_ptr<ALAsset> store(const Bytes& data) {
    auto url = ALAssetsLibrary::writeImageDataToSavedPhotosAlbum(data);
    if (!url) return nullptr;
    return ALAssetsLibrary::assetForURL(*url);
}

bool isRed(const CGPixel& p) { return p.r > 200 && p.g < 60 && p.b < 60; }
bool isBlue(const CGPixel& p) { return p.b > 200 && p.r < 60 && p.g < 60; }

class AssetThumbnailTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        FileSystem::removeItem(ALAssetsLibrary::libraryPath());
    }
    static std::string logText() {
        std::ifstream in(Log::diagnosticLogPath());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

}  // namespace

TEST_F(AssetThumbnailTest, LongerSideWithinTheLimitAndUpright) {
    struct Case {
        int exif;
        int limit;
        int width, height;
        bool redOnTop;   // else red on the left
    } cases[] = {
        {1, 100, 100, 50, false},    // as stored
        {6, 100, 50, 100, true},     // a quarter turn clockwise: the stored left edge goes to the top
        {8, 100, 50, 100, false},    // anticlockwise: the stored left edge goes to the bottom
        {1, 1000, 400, 200, false},  // never enlarged
    };
    for (auto& k : cases) {
        auto asset = store(jpegWithOrientation(halves(400, 200), k.exif));
        ASSERT_TRUE(asset) << k.exif;
        CGImageRef thumb = newCGImageRefThumbnailForAssetMaxPixelSize(asset, k.limit);
        ASSERT_TRUE(thumb) << k.exif;
        EXPECT_EQ(thumb->width(), k.width) << k.exif << " " << k.limit;
        EXPECT_EQ(thumb->height(), k.height) << k.exif << " " << k.limit;
        int w = thumb->width(), h = thumb->height();
        if (k.redOnTop) {
            EXPECT_TRUE(isRed(thumb->pixelAt(w / 2, 2))) << k.exif;
            EXPECT_TRUE(isBlue(thumb->pixelAt(w / 2, h - 3))) << k.exif;
        } else if (k.exif == 8) {
            EXPECT_TRUE(isBlue(thumb->pixelAt(w / 2, 2))) << k.exif;
            EXPECT_TRUE(isRed(thumb->pixelAt(w / 2, h - 3))) << k.exif;
        } else {
            EXPECT_TRUE(isRed(thumb->pixelAt(2, h / 2))) << k.exif;
            EXPECT_TRUE(isBlue(thumb->pixelAt(w - 3, h / 2))) << k.exif;
        }
    }
}

TEST_F(AssetThumbnailTest, PNGKeepsItsTransparency) {
    auto png = encodePNG(halves(300, 100, 128));
    ASSERT_TRUE(png);
    auto asset = store(*png);
    ASSERT_TRUE(asset);
    CGImageRef thumb = newCGImageRefThumbnailForAssetMaxPixelSize(asset, 60);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 60);
    EXPECT_EQ(thumb->height(), 20);
    EXPECT_TRUE(thumb->hasAlpha());
    EXPECT_NEAR(thumb->pixelAt(5, 10).a, 128, 3);
    EXPECT_TRUE(isRed(thumb->pixelAt(5, 10)));
}

TEST_F(AssetThumbnailTest, NothingForWhatCannotBeReadOrDecoded) {
    EXPECT_EQ(newCGImageRefThumbnailForAssetMaxPixelSize(nullptr, 100), nullptr);

    // Damaged after it was listed: the header is there, the pixels are not.
    auto bytes = jpegWithOrientation(halves(400, 200), 1);
    auto damaged = store(bytes);
    ASSERT_TRUE(damaged);
    std::filesystem::resize_file(damaged->url(), 200);
    EXPECT_EQ(newCGImageRefThumbnailForAssetMaxPixelSize(damaged, 100), nullptr);

    // Gone after it was listed: the read error is logged.
    auto gone = store(bytes);
    ASSERT_TRUE(gone);
    std::filesystem::remove(gone->url());
    EXPECT_EQ(newCGImageRefThumbnailForAssetMaxPixelSize(gone, 100), nullptr);
    EXPECT_NE(logText().find("thumbnailForAsset:maxPixelSize: got an error reading an asset: the asset cannot be read"),
              std::string::npos);

    // Larger than an outside image may be: refused before anything is read.
    auto huge = store(bytes);
    ASSERT_TRUE(huge);
    std::filesystem::resize_file(huge->url(), DecodeLimits::untrusted().maxBytes + 1);   // sparse
    huge = ALAsset::assetAtPath(huge->url());
    ASSERT_TRUE(huge);
    EXPECT_EQ(newCGImageRefThumbnailForAssetMaxPixelSize(huge, 100), nullptr);
    EXPECT_NE(logText().find("got an error reading an asset: larger than an image may be"), std::string::npos);
}

TEST_F(AssetThumbnailTest, AssetOrientationsMapToTheImageOrientationOfTheSameNumber) {
    using UIImageHXAdditions::imageOrientationFromAssetOrientation;
    UIImageOrientation expected[] = {UIImageOrientationUp,         UIImageOrientationDown,
                                     UIImageOrientationLeft,       UIImageOrientationRight,
                                     UIImageOrientationUpMirrored, UIImageOrientationDownMirrored,
                                     UIImageOrientationLeftMirrored, UIImageOrientationRightMirrored};
    for (int o = 0; o < 8; ++o) EXPECT_EQ(imageOrientationFromAssetOrientation(o), expected[o]) << o;
    for (int o : {-1, 8, 9, 1000}) EXPECT_EQ(imageOrientationFromAssetOrientation(o), UIImageOrientationUp) << o;
    // A photo's stored orientation, read from the library, maps straight across.
    auto asset = store(jpegWithOrientation(halves(40, 20), 6));
    ASSERT_TRUE(asset);
    EXPECT_EQ(imageOrientationFromAssetOrientation(static_cast<int>(asset->defaultRepresentation().orientation())),
              UIImageOrientationRight);
}
