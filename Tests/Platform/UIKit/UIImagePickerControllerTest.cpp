// The least image picker over the photo library folder: albums, then photos, a pick with its
// centre-square edit, cancelling, and no camera.
#include "Platform/UIKit/UIImagePickerController.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UITableView.h"
#include "Tests/Platform/Media/TestVideo.h"
#include "Tests/Platform/UIKit/UIKitTestSupport.h"
#include "Tests/Support/TestRunLoop.h"

#include "Platform/Media/Video.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIVideoEditorController.h"

#include <filesystem>

namespace {

struct Recorder : UIImagePickerControllerDelegate {
    int picks = 0, cancels = 0;
    UIImagePickerMediaInfo last;
    void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController&, const UIImagePickerMediaInfo& info) override {
        ++picks;
        last = info;
    }
    void imagePickerControllerDidCancel(UIImagePickerController&) override { ++cancels; }
};

// A 40 x 30 photo: its left 5 columns red, the rest blue.
Media::Bytes stripedPNG() {
    auto bitmap = Media::Bitmap::filled(40, 30, 0, 0, 255);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 5; ++x) {
            auto* p = bitmap.pixel(x, y);
            p[0] = 255, p[2] = 0;
        }
    return *Media::encodePNG(bitmap);
}

class ImagePickerTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        FileSystem::removeItem(ALAssetsLibrary::libraryPath());
    }
    void TearDown() override {
        FileSystem::removeItem(ALAssetsLibrary::libraryPath());
        UIKitTest::TearDown();
    }
};

TEST_F(ImagePickerTest, ThereIsALibraryButNoCamera) {
    EXPECT_TRUE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypePhotoLibrary));
    EXPECT_TRUE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeSavedPhotosAlbum));
    EXPECT_FALSE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera));
    EXPECT_FALSE(UIImagePickerController::isCameraDeviceAvailable());
}

TEST_F(ImagePickerTest, AlbumsThenPhotosThenAPickWithTheCentreSquareAsTheEdit) {
    ASSERT_TRUE(ALAssetsLibrary::writeImageDataToSavedPhotosAlbum(stripedPNG()));
    ASSERT_TRUE(ALAssetsLibrary::addImageDataToAlbum(stripedPNG(), "Trips"));
    auto window = makeWindow();
    auto picker = UIImagePickerController::create();
    auto recorder = std::make_shared<Recorder>();
    picker->setImagePickerDelegate(recorder);
    picker->setAllowsEditing(true);
    window->setRootViewController(picker);

    auto library = std::dynamic_pointer_cast<UIImagePickerLibraryViewController>(picker->topViewController());
    ASSERT_TRUE(library);
    library->view();
    library->viewWillAppear(false);
    ASSERT_EQ(library->groups().size(), 2u);
    EXPECT_TRUE(library->groups()[0]->isSavedPhotos());
    EXPECT_EQ(library->groups()[1]->name(), "Trips");
    EXPECT_EQ(library->tableViewNumberOfRowsInSection(library->tableView().get(), 0), 2);

    library->tableViewDidSelectRowAtIndexPath(library->tableView().get(), NSIndexPath::indexPathForRowInSection(1, 0));
    // The push plays out (its animation holds both screens until it ends).
    frames(0.5);
    auto album = std::dynamic_pointer_cast<UIImagePickerAlbumViewController>(picker->topViewController());
    ASSERT_TRUE(album);
    album->view();
    ASSERT_EQ(album->assets().size(), 1u);
    album->tableViewDidSelectRowAtIndexPath(album->tableView().get(), NSIndexPath::indexPathForRowInSection(0, 0));
    ASSERT_EQ(recorder->picks, 1);
    ASSERT_TRUE(recorder->last.originalImage && recorder->last.editedImage);
    EXPECT_EQ(recorder->last.originalImage->size(), CGSizeMake(40, 30));
    EXPECT_EQ(recorder->last.editedImage->size(), CGSizeMake(30, 30));
    EXPECT_EQ(recorder->last.referenceURL, album->assets()[0]->url());
    // The square is the middle of the photo: the red stripe on its left falls outside.
    auto square = recorder->last.editedImage->bitmap();
    ASSERT_EQ(square.width, 30);
    EXPECT_LT(square.pixel(0, 15)[0], 40);
    EXPECT_GT(square.pixel(0, 15)[2], 200);

    picker->cancel();
    EXPECT_EQ(recorder->cancels, 1);
    window->setRootViewController(nullptr);
}

TEST_F(ImagePickerTest, WithoutEditingThereIsNoEditedImageAndNoAssetPicksNothing) {
    ASSERT_TRUE(ALAssetsLibrary::writeImageDataToSavedPhotosAlbum(stripedPNG()));
    auto picker = UIImagePickerController::create();
    auto recorder = std::make_shared<Recorder>();
    picker->setImagePickerDelegate(recorder);
    auto asset = ALAssetsLibrary::savedPhotosGroup()->assets().front();
    EXPECT_TRUE(picker->pickAsset(asset));
    EXPECT_FALSE(recorder->last.editedImage);
    EXPECT_TRUE(recorder->last.originalImage);
    EXPECT_FALSE(picker->pickAsset(nullptr));
    EXPECT_EQ(recorder->picks, 1);
}

TEST_F(ImagePickerTest, VideosAreOfferedOnlyWhenAskedForAndHandedOverAsACopy) {
    const std::string clip = FileSystem::temporaryDirectory() + "/picker-clip.mov";
    std::filesystem::create_directories(FileSystem::temporaryDirectory());
    ASSERT_TRUE(TestVideo::writeTestVideo(clip, 64, 48, 10, 0, false));
    ASSERT_TRUE(ALAssetsLibrary::writeVideoAtPathToSavedPhotosAlbum(clip));
    ASSERT_TRUE(ALAssetsLibrary::writeImageDataToSavedPhotosAlbum(stripedPNG()));
    auto recorder = std::make_shared<Recorder>();
    for (bool videos : {false, true}) {
        SCOPED_TRACE(videos);
        auto picker = UIImagePickerController::create();
        picker->setImagePickerDelegate(recorder);
        if (videos) picker->setMediaTypes({"public.image", "public.movie"});
        auto album = std::make_shared<UIImagePickerAlbumViewController>(picker, ALAssetsLibrary::savedPhotosGroup());
        album->view();
        EXPECT_EQ(album->assets().size(), videos ? 2u : 1u);
    }
    auto picker = UIImagePickerController::create();
    picker->setImagePickerDelegate(recorder);
    std::shared_ptr<ALAsset> video;
    for (auto& a : ALAssetsLibrary::savedPhotosGroup()->assets())
        if (a->type() == ALAssetType::Video) video = a;
    ASSERT_TRUE(video);
    EXPECT_FALSE(picker->pickAsset(video)) << "photos only by default";
    picker->setMediaTypes({"public.movie"});
    ASSERT_TRUE(picker->pickAsset(video));
    EXPECT_EQ(recorder->last.mediaType, "public.movie");
    EXPECT_NE(recorder->last.mediaURL, video->url());
    EXPECT_TRUE(std::filesystem::exists(recorder->last.mediaURL));
    std::filesystem::remove(recorder->last.mediaURL);
    EXPECT_TRUE(std::filesystem::exists(video->url())) << "the library keeps its file";
}

struct EditorRecorder : UIVideoEditorControllerDelegate {
    std::string saved, failed;
    int cancels = 0;
    void videoEditorControllerDidSaveEditedVideoToPath(UIVideoEditorController&, const std::string& path) override { saved = path; }
    void videoEditorControllerDidFailWithError(UIVideoEditorController&, const std::string& error) override { failed = error; }
    void videoEditorControllerDidCancel(UIVideoEditorController&) override { ++cancels; }
};

TEST_F(ImagePickerTest, TheVideoEditorKeepsTheFirstSecondsAndRefusesWhatItCannotRead) {
    const std::string clip = FileSystem::temporaryDirectory() + "/editor-clip.mov";
    std::filesystem::create_directories(FileSystem::temporaryDirectory());
    ASSERT_TRUE(TestVideo::writeTestVideo(clip, 96, 64, 50, 0, true));   // five seconds
    const std::string junk = FileSystem::temporaryDirectory() + "/not-a-video.mov";
    FileSystem::writeAtomically(junk, std::string_view("not a video"));
    EXPECT_TRUE(UIVideoEditorController::canEditVideoAtPath(clip));
    EXPECT_FALSE(UIVideoEditorController::canEditVideoAtPath(junk));
    EXPECT_FALSE(UIVideoEditorController::canEditVideoAtPath(""));

    auto window = makeWindow();
    auto editor = UIVideoEditorController::create();
    auto recorder = std::make_shared<EditorRecorder>();
    editor->setEditorDelegate(recorder);
    editor->setVideoPath(clip);
    editor->setVideoMaximumDuration(2);
    window->setRootViewController(editor);
    editor->topViewController()->view();
    ASSERT_TRUE(editor->topViewController()->navigationItem()->rightBarButtonItem());
    editor->save();
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return !recorder->saved.empty() || !recorder->failed.empty(); }, 60));
    ASSERT_TRUE(recorder->failed.empty()) << recorder->failed;
    auto info = Media::probeVideo(recorder->saved);
    ASSERT_TRUE(info);
    EXPECT_LE(info->duration, 2.2);
    EXPECT_GE(info->duration, 1.5);
    std::filesystem::remove(recorder->saved);
    editor->cancel();
    EXPECT_EQ(recorder->cancels, 1);

    // A file that cannot be read fails the save.
    auto broken = UIVideoEditorController::create();
    broken->setEditorDelegate(recorder);
    broken->setVideoPath(junk);
    broken->save();
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return !recorder->failed.empty(); }, 60));
    window->setRootViewController(nullptr);
}

}  // namespace
