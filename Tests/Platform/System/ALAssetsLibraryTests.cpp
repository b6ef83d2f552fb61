/*
 * Checks a photo library that is a plain folder on disk, with albums as folders inside it.
 * Pictures and clips are made in memory or in the temporary folder, saved through the static
 * calls, and then looked up by the URL the save returned or counted through a group. What is no
 * picture or video, and names or paths that lead out of the library, must be refused. Completion
 * blocks and change notices arrive later, so those tests run the run loop until a counter moves.
 */
#include "Platform/System/ALAssetsLibrary.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/Media/ImageFilters.h"
#include "Tests/Platform/Media/TestVideo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <fstream>

using namespace Media;

namespace {

// Builds a JPEG that carries an orientation value, which the plain encoder is not asked for. The
// value is put into a ready-made header that goes in front of the encoded picture; it is cut to
// one byte.
Bytes jpegWithOrientation(int w, int h, int exif) {
    auto jpeg = encodeJPEG(Bitmap::filled(w, h, 10, 120, 200), 0.8);
    const uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                              0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<uint8_t>(exif), 0, 0, 0, 0, 0, 0};
    // The whole picture is sized first: growing a short vector by an insert trips a false
    // array-bounds warning of the compiler.
    Bytes out(sizeof(header) + jpeg->size() - 2);
    std::copy(std::begin(header), std::end(header), out.begin());
    // The header already begins with the two bytes that open a JPEG, so the encoder's own two are
    // left out. That is also why the size above is reduced by 2.
    std::copy(jpeg->begin() + 2, jpeg->end(), out.begin() + sizeof(header));
    return out;
}

class PhotoLibraryTest : public ::testing::Test {
protected:
    // Counts in the tests are exact, so files of an earlier test must not remain.
    void SetUp() override { FileSystem::removeItem(ALAssetsLibrary::libraryPath()); }
};

}  // namespace

TEST_F(PhotoLibraryTest, ListsPhotosWithTypeOrientationAndSize) {
    auto url = ALAssetsLibrary::writeImageDataToSavedPhotosAlbum(jpegWithOrientation(40, 30, 6));
    ASSERT_TRUE(url);
    auto png = encodePNG(Bitmap::filled(5, 7, 1, 2, 3));
    // These saves also create the library's folder, which the two loose files below need, as a
    // stream cannot open a file in a missing folder.
    auto pngURL = ALAssetsLibrary::writeImageDataToSavedPhotosAlbum(*png);
    ASSERT_TRUE(pngURL);
    // Files that are not assets are passed over.
    std::ofstream(ALAssetsLibrary::libraryPath() + "/notes.txt") << "hello";
    std::ofstream(ALAssetsLibrary::libraryPath() + "/.hidden.jpg") << "x";

    auto assets = ALAssetsLibrary::savedPhotosGroup()->assets();
    ASSERT_EQ(assets.size(), 2u);
    auto photo = ALAssetsLibrary::assetForURL(*url);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->type(), ALAssetType::Photo);
    const auto& rep = photo->defaultRepresentation();
    EXPECT_EQ(rep.UTI(), kUTTypeJPEG);
    // Width and height are those of the stored picture, 40 by 30, with the orientation reported
    // beside them and not applied.
    EXPECT_EQ(rep.pixelWidth(), 40);
    EXPECT_EQ(rep.pixelHeight(), 30);
    EXPECT_EQ(rep.orientation(), ImageOrientation::Right);
    EXPECT_EQ(rep.metadata()["Orientation"], 6);
    EXPECT_FALSE(rep.metadata().contains("AdjustmentXMP"));
    EXPECT_GT(photo->date().timeIntervalSince1970(), 0);
    auto thumb = photo->thumbnail(20);
    ASSERT_TRUE(thumb);
    // Orientation 6 is a quarter turn, so 40 by 30 is shown as 30 by 40. Fitted into 20, the
    // height becomes 20 and the width 30 * 20 / 40 = 15.
    EXPECT_EQ(thumb->width, 15);   // upright: portrait
    EXPECT_EQ(thumb->height, 20);
    Bytes data = photo->assetData();
    EXPECT_EQ(static_cast<int64_t>(data.size()), rep.size());
    uint8_t two[2];
    // Arguments are the buffer, the offset and the length; the result is the number of bytes
    // copied.
    EXPECT_EQ(rep.getBytes(two, 0, 2), 2u);
    EXPECT_EQ(two[0], 0xFF);
    EXPECT_EQ(ALAssetsLibrary::assetForURL(*pngURL)->defaultRepresentation().UTI(), kUTTypePNG);
}

TEST_F(PhotoLibraryTest, AlbumsAreSubfoldersAndNamesAreChecked) {
    auto gif = encodeGIF({{Bitmap::filled(4, 4, 9, 9, 9), 0.1}, {Bitmap::filled(4, 4, 200, 9, 9), 0.1}});
    ASSERT_TRUE(gif);
    // The album does not exist yet; adding the first image creates it.
    auto url = ALAssetsLibrary::addImageDataToAlbum(*gif, "Zoderev");
    ASSERT_TRUE(url);
    auto album = ALAssetsLibrary::albumNamed("Zoderev");
    ASSERT_TRUE(album);
    ASSERT_EQ(album->numberOfAssets(), 1u);
    auto asset = album->assets()[0];
    EXPECT_TRUE(asset->isGIF());
    EXPECT_EQ(asset->assetData(), *gif);   // stored unchanged, animation and all
    // The saved-photos group sees every asset.
    EXPECT_EQ(ALAssetsLibrary::savedPhotosGroup()->numberOfAssets(), 1u);
    auto groups = ALAssetsLibrary::groups();
    // The saved-photos group comes first, followed by the one album.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_TRUE(groups[0]->isSavedPhotos());
    EXPECT_EQ(groups[1]->name(), "Zoderev");
    // A second image goes into the same album under a new name.
    auto second = ALAssetsLibrary::addImageDataToAlbum(*gif, "Zoderev");
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *url);
    // The album object was fetched before the second image was added and still counts it, so it
    // looks at the folder anew.
    EXPECT_EQ(album->numberOfAssets(), 2u);

    // Empty, dot and hidden names, names with a path in them, and one of 300 characters, longer
    // than common file systems allow.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../outside", "a/b", ".hidden", std::string(300, 'x')}) {
        std::string error;
        EXPECT_FALSE(ALAssetsLibrary::addImageDataToAlbum(*gif, bad, &error)) << bad;
    }
    // Starts with the library's path but leads out of it again, so comparing the beginning of the
    // text would not be enough.
    EXPECT_FALSE(ALAssetsLibrary::assetForURL(ALAssetsLibrary::libraryPath() + "/../" + "outside.jpg"));
    EXPECT_FALSE(ALAssetsLibrary::assetForURL("/etc/passwd"));
    // The bytes themselves are examined: this is the start of a web page, not a picture.
    EXPECT_FALSE(ALAssetsLibrary::writeImageDataToSavedPhotosAlbum(Bytes{'<', 'h', 't', 'm', 'l', '>'}));
}

TEST_F(PhotoLibraryTest, SavedEditsAreTheRepresentationsAdjustments) {
    auto url = ALAssetsLibrary::writeImageToSavedPhotosAlbum(Bitmap::filled(8, 6, 50, 60, 70));
    ASSERT_TRUE(url);
    ImageFilter exposure;
    exposure.kind = ImageFilter::Kind::ExposureAdjust;
    exposure.name = "CIExposureAdjust";
    exposure.ev = 0.5;
    // The edit is stored beside the picture and read back through the metadata. 0.5 has an exact
    // binary form, but the text in between must keep it too.
    ASSERT_TRUE(ALAssetsLibrary::setAdjustmentXMPForAsset(*url, serializedXMPFromFilterArray({exposure})));
    auto asset = ALAssetsLibrary::assetForURL(*url);
    auto meta = asset->defaultRepresentation().metadata();
    ASSERT_TRUE(meta.contains("AdjustmentXMP"));
    auto filters = filterArrayFromSerializedXMP(meta["AdjustmentXMP"].get<std::string>());
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_DOUBLE_EQ(filters[0].ev, 0.5);
    // The edit file itself is no asset.
    EXPECT_EQ(ALAssetsLibrary::savedPhotosGroup()->numberOfAssets(), 1u);
    auto full = asset->defaultRepresentation().fullResolutionImage();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 8);
}

TEST_F(PhotoLibraryTest, VideosAreCheckedBeforeSavingAndChangesAreAnnounced) {
    // The name ends like a video while the content is a web page, so a check of the extension
    // alone would let it through.
    std::string page = FileSystem::temporaryDirectory() + "/download.mp4";
    std::ofstream(page) << "<html>an error page, not a video</html>";
    EXPECT_FALSE(ALAssetsLibrary::videoAtPathIsCompatibleWithSavedPhotosAlbum(page));
    std::string error;
    EXPECT_FALSE(ALAssetsLibrary::writeVideoAtPathToSavedPhotosAlbum(page, &error));
    EXPECT_FALSE(error.empty());

    std::atomic<int> answered{0};
    std::string failure;
    ALAssetsLibrary::writeVideoAtPathToSavedPhotosAlbumCompletionBlock(page, [&](const std::string& url, const std::string& e) {
        // Set before the counter is raised, so the text is complete when the wait below sees the
        // answer. An empty URL is how the block tells of a failure.
        failure = url.empty() ? e : "";
        ++answered;
    });
    ASSERT_TRUE(NSRunLoop::runUntil([&] { return answered == 1; }, 60));
    EXPECT_FALSE(failure.empty());

    std::atomic<int> changes{0};
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        kALAssetsLibraryChangedNotification, nullptr, nullptr, [&](const NSNotification&) { ++changes; });
    ALAssetsLibrary::startObservingChanges();
    ASSERT_TRUE(ALAssetsLibrary::writeImageToSavedPhotosAlbum(Bitmap::filled(3, 3, 1, 1, 1)));
    // One save may be announced more than once, so any number above zero will do.
    EXPECT_TRUE(NSRunLoop::runUntil([&] { return changes > 0; }, 60));
    ALAssetsLibrary::stopObservingChanges();
    // The block counts in a local variable, so it is removed before the test returns.
    NSNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(PhotoLibraryTest, SavedVideosAreAssetsWithDurationAndSize) {
    std::string clip = FileSystem::temporaryDirectory() + "/clip.mov";
    ASSERT_TRUE(TestVideo::writeTestVideo(clip, 64, 48, 20, 0, false));
    EXPECT_TRUE(ALAssetsLibrary::videoAtPathIsCompatibleWithSavedPhotosAlbum(clip));
    std::atomic<int> answered{0};
    std::string url;
    ALAssetsLibrary::writeVideoAtPathToSavedPhotosAlbumCompletionBlock(clip, [&](const std::string& u, const std::string&) {
        url = u;
        ++answered;
    });
    ASSERT_TRUE(NSRunLoop::runUntil([&] { return answered == 1; }, 60));
    ASSERT_FALSE(url.empty());
    auto asset = ALAssetsLibrary::assetForURL(url);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->type(), ALAssetType::Video);
    EXPECT_EQ(asset->defaultRepresentation().UTI(), kUTTypeQuickTimeMovie);
    EXPECT_EQ(asset->defaultRepresentation().pixelWidth(), 64);
    // The length is compared with some room, as a container's times need not come to exactly 2
    // seconds.
    EXPECT_NEAR(asset->duration(), 2.0, 0.2);
    auto thumb = asset->thumbnail(32);
    ASSERT_TRUE(thumb);
    // The clip is 64 by 48, so its longer side is brought down to 32.
    EXPECT_EQ(thumb->width, 32);
    EXPECT_EQ(ALAssetsLibrary::savedPhotosGroup()->numberOfAssets(), 1u);

    auto copy = asset->saveToTempDirectoryWithFilename("editingVideo-1.mp4");
    ASSERT_TRUE(copy);
    // The copy lands in the caches folder, whatever the method's name says, under exactly the name
    // given.
    EXPECT_EQ(*copy, FileSystem::cachesDirectory() + "/editingVideo-1.mp4");
    // The second argument is an upper limit of 1 << 30 bytes, far more than this clip needs.
    EXPECT_EQ(Media::readFileBytes(*copy, 1 << 30)->size(), asset->assetData().size());
    // A name that climbs out of the folder is refused, so nothing is copied.
    EXPECT_FALSE(asset->saveToTempDirectoryWithFilename("../escape.mp4"));
}
