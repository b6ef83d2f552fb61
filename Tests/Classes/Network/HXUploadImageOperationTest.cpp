/*
 * Checks what the image upload makes of a library photo before sending: its size, its saved edits
 * and its exact bytes. The fixture writes pictures to a temporary folder, wraps each as an asset
 * and calls prepareDataToUpload on the test thread. The prepared bytes are then read back as an
 * image, so the checks look at the result and not at the operation's own account of it.
 */
#include "Classes/Network/HXUploadImageOperation.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/Media/ImageFilters.h"
#include "Platform/System/ALAssetsLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

class LibraryPhotoTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = FileSystem::temporaryDirectory() + "/library";
        std::filesystem::create_directories(folder);
        // There is no tear-down, so the folder and this setting outlast the test; a later file of
        // the same name overwrites the earlier one.
        NSUserDefaults::standardUserDefaults().setObjectForKey(folder, "PhotoLibraryPath");
    }

    std::shared_ptr<ALAsset> writeAsset(const std::string& name, const Media::Bytes& bytes, const std::string& xmp = "") {
        const std::string path = folder + "/" + name;
        // Each stream is a temporary that closes at the end of its statement, so picture and edits
        // are complete on disk before the asset is made. The edits go beside the picture, as in
        // colour.jpg.xmp for colour.jpg.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        if (!xmp.empty()) std::ofstream(path + ".xmp") << xmp;
        return ALAsset::assetAtPath(path);
    }

    static Media::Bytes jpeg(int width, int height) {
        Media::Bitmap bitmap = Media::Bitmap::filled(width, height, 200, 120, 40);
        return *Media::encodeJPEG(bitmap, 0.8);
    }

    // Both pointers are optional outputs, and null means the caller does not want that value.
    static Media::ImageInfo prepared(const std::shared_ptr<ALAsset>& asset, bool* isGIF = nullptr,
                                     std::string* bytes = nullptr) {
        auto operation = std::make_shared<HXUploadImageOperation>();
        operation->imageObject = asset;
        operation->prepareDataToUpload();
        const auto data = operation->imageData();
        EXPECT_TRUE(data);
        if (isGIF) *isGIF = operation->imageIsGIF;
        if (bytes && data) *bytes = *data;
        auto info = Media::readImageInfo(Media::Bytes(data->begin(), data->end()));
        EXPECT_TRUE(info);
        return info ? *info : Media::ImageInfo{};
    }

    std::string folder;
};

TEST_F(LibraryPhotoTest, APortraitLibraryPhotoComesDownTo720PixelsWide) {
    auto asset = writeAsset("portrait.jpg", jpeg(2448, 3264));
    ASSERT_TRUE(asset);
    auto info = prepared(asset);
    EXPECT_EQ(info.width, 720);
    // The scale is 720 / 2448, and 3264 times that is 960, so the proportions are kept.
    EXPECT_EQ(info.height, 960);
}

TEST_F(LibraryPhotoTest, SavedEditsAreAppliedColourOnTheThumbnailCropsOnTheFullFrame) {
    Media::ImageFilter darker;
    darker.kind = Media::ImageFilter::Kind::ExposureAdjust;
    darker.name = "CIExposureAdjust";
    darker.ev = -2;
    auto colour = writeAsset("colour.jpg", jpeg(1600, 1200), Media::serializedXMPFromFilterArray({darker}));
    std::string bytes;
    auto info = prepared(colour, nullptr, &bytes);
    EXPECT_EQ(info.width, 720);
    auto decoded = Media::decodeImage(Media::Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(decoded);
    // An exposure of -2 leaves a quarter of the light. Red 200 becomes about 50 if the stored
    // value is scaled and about 106 if linear light is, so the limit of 120 leaves room for either
    // and for JPEG loss.
    EXPECT_LT(decoded->bitmap().pixel(10, 10)[0], 120);  // darker than the original 200

    Media::ImageFilter crop;
    crop.kind = Media::ImageFilter::Kind::Crop;
    crop.name = "CICrop";
    crop.rectangle[0] = 0;
    crop.rectangle[1] = 0;
    crop.rectangle[2] = 400;
    crop.rectangle[3] = 1200;
    auto cropped = writeAsset("cropped.jpg", jpeg(1600, 1200), Media::serializedXMPFromFilterArray({crop}));
    info = prepared(cropped);
    EXPECT_EQ(info.width, 400);  // cropped first, then no wider than it is
    // The height proves the order: a frame first reduced to 720 wide would be only 540 high, so
    // 1200 rows can only come from cropping the full 1600 by 1200 picture.
    EXPECT_EQ(info.height, 1200);
}

TEST_F(LibraryPhotoTest, ALibraryGIFIsSentByteForByte) {
    auto gif = Media::encodeGIF({{Media::Bitmap::filled(4, 4, 255, 0, 0), 0.1}, {Media::Bitmap::filled(4, 4, 0, 255, 0), 0.1}});
    ASSERT_TRUE(gif);
    auto asset = writeAsset("moving.gif", *gif);
    ASSERT_TRUE(asset);
    bool isGIF = false;
    std::string bytes;
    prepared(asset, &isGIF, &bytes);
    EXPECT_TRUE(isGIF);
    // Comparing all bytes rules out a decode and re-encode, which could keep the size and yet lose
    // frames or timing.
    EXPECT_EQ(bytes, std::string(gif->begin(), gif->end()));
}

TEST_F(LibraryPhotoTest, NoPictureMeansAnErrorAndNothingToSend) {
    auto operation = std::make_shared<HXUploadImageOperation>();
    operation->imageObject = HXImageData{""};
    operation->prepareDataToUpload();
    // The failure is reported through imageError and the cancel flag. This check has to stop the
    // test, because the next line dereferences the error.
    ASSERT_TRUE(operation->imageError());
    EXPECT_EQ(operation->imageError()->code, kHXSendErrorCode);
    EXPECT_TRUE(operation->cancel);
}

}  // namespace
