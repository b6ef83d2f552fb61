// The composer's attachment flows end to end in a conversation against the emulator: what the
// user composed (text with emoji, a library photo, a venue, a media-search result, a pasted GIF,
// a library video trimmed by the video editor) is what the service receives, and the replaced,
// cancelled and copied pieces go.
#include "Tests/Classes/Controllers/ChatScreenTestFixture.h"
#include "Tests/Platform/Media/TestVideo.h"

#include "Classes/Controllers/Chat/HXMessageComposer.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Network/HXMediaUploader.h"
#include "Classes/Network/HXSendMessageOperation.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Network/HXQueueManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/Media/Video.h"
#include "Platform/System/ALAssetsLibrary.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIVideoEditorController.h"

#include <filesystem>
#include <set>
#include <fstream>

using namespace HuxloTest;

namespace {

const std::string P = kHXEmojiPlaceholder;

class ComposerFlows : public ChatScreenTest {
protected:
    void SetUp() override {
        ChatScreenTest::SetUp();
        library = FileSystem::temporaryDirectory() + "/composer-library";
        std::filesystem::remove_all(library);
        std::filesystem::create_directories(library);
        NSUserDefaults::standardUserDefaults().setObjectForKey(library, "PhotoLibraryPath");
        group = storeGroup(2);
        screen = showGroup();
        composer = screen->messageComposer();
    }
    void TearDown() override {
        HXViewManager::sharedManager().dismissAllModals();
        // Uploads a flow started end with the test, so the next one finds the post queue free.
        HXQueueManager::cancelAllQueues();
        waitUntil([] {
            return HXQueueManager::postOperationQueue()->operationCount() == 0 &&
                   HXQueueManager::sharedOperationQueue()->operationCount() == 0;
        }, 60);
        runFor(0.5);
        composer.reset();
        screen.reset();
        NSUserDefaults::standardUserDefaults().removeObjectForKey("PhotoLibraryPath");
        std::filesystem::remove_all(library);
        ChatScreenTest::TearDown();
    }
    std::shared_ptr<ALAsset> libraryPhoto(const std::string& name, int w, int h) {
        UIGraphicsBeginImageContextWithOptions({double(w), double(h)}, true, 1);
        UIGraphicsGetCurrentContext()->setFillColorRGB(0.8, 0.3, 0.2, 1);
        UIRectFill({{0, 0}, {double(w), double(h)}});
        auto image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        auto bytes = UIImageJPEGRepresentation(image, 0.9);
        const std::string path = library + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return ALAsset::assetAtPath(path);
    }
    std::shared_ptr<HXEmoji> makeEmoji(int index) {
        auto e = HXEmoji::insertInManagedObjectContext(HXDataManager::sharedInstance().managedObjectContext());
        e->setPackId(std::string("5"));
        e->setEmojiIndexValue(static_cast<std::int16_t>(index));
        return e;
    }
    // Taps send and waits until the service has `count` messages of this conversation and none is pending.
    nlohmann::json sendAndRead(std::size_t count, double timeout = 60) {
        screen->composerTappedSendButton(composer.get());
        EXPECT_TRUE(waitUntil(
            [&] {
                return emulator->posted("groups/2001/messages", "POST").size() >= count &&
                       HXSendMessageOperation::allPendingMessages().empty();
            },
            timeout));
        nlohmann::json bodies = nlohmann::json::array();
        for (const auto& r : emulator->posted("groups/2001/messages", "POST")) bodies.push_back(r["body"]["message"]);
        return bodies;
    }
    static const nlohmann::json* attachment(const nlohmann::json& message, const std::string& type) {
        for (const auto& a : message["attachments"])
            if (a["type"] == type) return &a;
        return nullptr;
    }

    std::string library;
    std::shared_ptr<HXGroupChatViewController> screen;
    std::shared_ptr<HXMessageComposer> composer;
};

}  // namespace

TEST_F(ComposerFlows, TextWithEmojiALibraryPhotoAndAVenueGoOutAsComposed) {
    ASSERT_TRUE(composer->becomeFirstResponder());
    composer->textView()->setText("Meet here ");
    composer->textView()->setSelectedRange({10, 0});
    composer->emojiKeyboardPickedEmoji(*HXEmojiKeyboard::initWithFrame(CGRectZero), makeEmoji(1));
    // A first photo, then another: the first upload is cancelled, the second is the one sent.
    auto libraryScreen = HXPhotoLibraryViewController::create();
    composer->photoLibraryDidPickAsset(*libraryScreen, libraryPhoto("first.jpg", 640, 480));
    const std::string firstUpload = composer->imageUUID();
    composer->photoLibraryDidPickAsset(*libraryScreen, libraryPhoto("second.jpg", 800, 600));
    EXPECT_NE(composer->imageUUID(), firstUpload);
    composer->pickedVenue({{"name", "Blue Cafe"}, {"location", {{"address", "12 Harbour Street"}, {"lat", 51.5074}, {"lng", -0.1278}}}});
    EXPECT_EQ(composer->attachmentButton()->numberOfAttachments(), 2);
    ASSERT_TRUE(composer->sendButton()->isEnabled());

    auto bodies = sendAndRead(1);
    ASSERT_EQ(bodies.size(), 1u);
    const auto& sent = bodies[0];
    EXPECT_EQ(sent["text"], "Meet here " + P);
    auto image = attachment(sent, "image");
    ASSERT_TRUE(image);
    EXPECT_TRUE((*image)["url"].is_string());
    auto place = attachment(sent, "location");
    ASSERT_TRUE(place);
    EXPECT_EQ((*place)["name"], "Blue Cafe");
    EXPECT_NEAR(std::stod((*place)["lat"].get<std::string>()), 51.5074, 1e-6);
    auto emoji = attachment(sent, "emoji");
    ASSERT_TRUE(emoji);
    EXPECT_EQ((*emoji)["charmap"], nlohmann::json::array({nlohmann::json::array({"5", 1})}));
    // Emptied for the next message.
    EXPECT_EQ(composer->textView()->text(), "");
    EXPECT_EQ(composer->numberOfAttachments(), 0);
    EXPECT_FALSE(composer->sendButton()->isEnabled());
}

TEST_F(ComposerFlows, AMediaResultAndAPastedGIFGoAsTheirOwnMessagesAndACancelledGIFDoesNot) {
    // A pasted GIF whose preview is cancelled is dropped.
    composer->growingTextViewDidPasteGifURLThumbnail(composer->textView().get(), "https://media.example.com/dog.gif",
                                                    UIImage::imageWithBitmap(Media::Bitmap(40, 40)));
    EXPECT_TRUE(composer->hasPastedGIF());
    auto cancelled = std::dynamic_pointer_cast<HXPhotoPreviewViewController>(composer->presentedFlowScreen());
    ASSERT_TRUE(cancelled);
    composer->photoPreviewCancelled(*cancelled);
    EXPECT_FALSE(composer->hasPastedGIF());
    EXPECT_FALSE(composer->content()->hasPastedGIF());
    runFor(0.5);

    // A confirmed one stays attached and shows in the strip.
    composer->growingTextViewDidPasteGifURLThumbnail(composer->textView().get(), "https://media.example.com/cat.gif",
                                                    UIImage::imageWithBitmap(Media::Bitmap(40, 40)));
    auto preview = std::dynamic_pointer_cast<HXPhotoPreviewViewController>(composer->presentedFlowScreen());
    ASSERT_TRUE(preview);
    composer->photoPreviewConfirmedImageOrAsset(*preview, HXPreviewItem(std::string("https://media.example.com/cat.gif")));
    EXPECT_TRUE(composer->photoCarousel()->hasSelectedAsset());
    runFor(0.5);
    composer->mediaSearchViewControllerDidSelectMediaAtURLFromTab(*HXMediaSearchViewController::create(),
                                                                 "https://media.example.com/clip.gif", HXMediaSearchTab::GIF);
    EXPECT_EQ(composer->mediaSearchAttachmentView()->mediaType(), "GIF");
    composer->textView()->setText("and a cat");
    EXPECT_EQ(composer->attachmentButton()->numberOfAttachments(), 2);

    auto bodies = sendAndRead(3);
    ASSERT_EQ(bodies.size(), 3u);
    std::set<std::string> texts;
    for (const auto& b : bodies) texts.insert(b["text"].get<std::string>());
    EXPECT_EQ(texts, (std::set<std::string>{"https://media.example.com/cat.gif", "https://media.example.com/clip.gif", "and a cat"}));
    EXPECT_EQ(composer->numberOfAttachments(), 0);
}

TEST_F(ComposerFlows, ALibraryVideoIsCopiedTrimmedUploadedAndSentAndTakesThePhotosPlace) {
    const std::string clip = library + "/clip.mov";
    ASSERT_TRUE(TestVideo::writeTestVideo(clip, 160, 120, 40, 0, false));
    auto video = ALAsset::assetAtPath(clip);
    ASSERT_TRUE(video);
    ASSERT_EQ(video->type(), ALAssetType::Video);
    composer->photoLibraryDidPickAsset(*HXPhotoLibraryViewController::create(), libraryPhoto("before.jpg", 320, 240));
    const std::string photoUpload = composer->imageUUID();
    ASSERT_TRUE(composer->hasImage());

    composer->photoLibraryDidPickAsset(*HXPhotoLibraryViewController::create(), video);
    std::shared_ptr<UIVideoEditorController> editor;
    ASSERT_TRUE(waitUntil([&] { return (editor = std::dynamic_pointer_cast<UIVideoEditorController>(composer->presentedFlowScreen())) != nullptr; }, 60));
    const std::string copy = editor->videoPath();
    EXPECT_EQ(std::filesystem::path(copy).filename().string().rfind("editingVideo-", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(editor->videoMaximumDuration(), 30);
    runFor(0.5);
    // Kept to two seconds for the test (the composer asks for thirty).
    editor->setVideoMaximumDuration(2);
    editor->save();
    ASSERT_TRUE(waitUntil([&] { return composer->hasVideo(); }, 60));
    EXPECT_FALSE(composer->hasImage());
    EXPECT_TRUE(composer->imageUUID().empty()) << "the photo's upload is cancelled and dropped";
    EXPECT_EQ(composer->attachmentButton()->numberOfAttachments(), 1);
    auto trimmed = Media::probeVideo(composer->videoPath());
    ASSERT_TRUE(trimmed);
    EXPECT_LE(trimmed->duration, 2.2);
    EXPECT_FALSE(std::filesystem::exists(copy)) << "the untrimmed copy goes";
    EXPECT_TRUE(std::filesystem::exists(clip)) << "the library's own file stays";
    runFor(0.5);

    composer->textView()->setText("watch");
    auto bodies = sendAndRead(1, 60);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["text"], "watch");
    EXPECT_TRUE(attachment(bodies[0], "video"));
    EXPECT_FALSE(attachment(bodies[0], "image"));
}

TEST_F(ComposerFlows, TheCameraButtonFallsBackToTheLibraryPickerWithoutACamera) {
    composer->tappedCamera();
    auto picker = std::dynamic_pointer_cast<UIImagePickerController>(composer->presentedFlowScreen());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->sourceType(), UIImagePickerControllerSourceTypePhotoLibrary) << "the camera reports itself unavailable";
    EXPECT_TRUE(picker->offersVideos());
    EXPECT_EQ(picker->videoMaximumDuration(), 30);
    ASSERT_TRUE(picker->pickAsset(libraryPhoto("shot.jpg", 400, 300)));
    EXPECT_TRUE(composer->hasImage());
    EXPECT_TRUE(composer->photoCarousel()->hasSelectedAsset());
    EXPECT_FALSE(composer->photoCarousel()->selectedAssetIsFromCamera());
    runFor(0.5);
    // A video from it replaces the photo; the library's own file is never the one uploaded.
    const std::string clip = library + "/movie.mov";
    ASSERT_TRUE(TestVideo::writeTestVideo(clip, 64, 48, 10, 0, false));
    composer->tappedCamera();
    picker = std::dynamic_pointer_cast<UIImagePickerController>(composer->presentedFlowScreen());
    ASSERT_TRUE(picker);
    ASSERT_TRUE(picker->pickAsset(ALAsset::assetAtPath(clip)));
    EXPECT_TRUE(composer->hasVideo());
    EXPECT_FALSE(composer->hasImage());
    EXPECT_NE(composer->videoPath(), clip);
    composer->textView()->setText("clip");
    auto bodies = sendAndRead(1, 60);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(attachment(bodies[0], "video"));
    EXPECT_TRUE(std::filesystem::exists(clip));
}

TEST_F(ComposerFlows, TheStripRefusesGIFsOverThreeMebibytesAndItsDeselectionClearsEverythingItShowed) {
    auto gif = [&](const std::string& name, std::size_t size) {
        auto bytes = Media::encodeGIF({Media::ImageFrame{Media::Bitmap::filled(8, 8, 200, 40, 40), 0.1}});
        std::string data(bytes->begin(), bytes->end());
        data.resize(size, '\0');   // trailing bytes after the image: the file's size is what counts
        const std::string path = library + "/" + name;
        std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
        return ALAsset::assetAtPath(path);
    };
    struct Case {
        std::size_t size;
        bool previewed;
    } cases[] = {{3145728, true}, {3145729, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        HXAlertView::resetForTesting();
        auto asset = gif("anim-" + std::to_string(c.size) + ".gif", c.size);
        ASSERT_TRUE(asset && asset->isGIF());
        composer->photoCarousel()->setSelectedAssetFromCamera(asset, false);
        composer->photoCarouselSelectedPhotoWithView(*composer->photoCarousel(), asset, nullptr);
        auto preview = std::dynamic_pointer_cast<HXPhotoPreviewViewController>(composer->presentedFlowScreen());
        EXPECT_EQ(preview != nullptr, c.previewed);
        EXPECT_EQ(HXAlertView::isBoxOnScreen(), !c.previewed);
        if (preview) composer->photoPreviewCancelled(*preview);
        HXViewManager::sharedManager().dismissAllModals();
        runFor(0.5);
    }
    HXAlertView::resetForTesting();

    // A photo and a pasted GIF shown in the strip: deselecting it drops both, and the badge follows.
    composer->photoLibraryDidPickAsset(*HXPhotoLibraryViewController::create(), libraryPhoto("p.jpg", 200, 150));
    composer->growingTextViewDidPasteGifURLThumbnail(composer->textView().get(), "https://media.example.com/cat.gif",
                                                    UIImage::imageWithBitmap(Media::Bitmap(20, 20)));
    HXViewManager::sharedManager().dismissAllModals();
    runFor(0.5);
    EXPECT_EQ(composer->attachmentButton()->numberOfAttachments(), 2);
    composer->photoCarousel()->clearSelection();
    composer->photoCarouselStatusChanged(*composer->photoCarousel());
    EXPECT_FALSE(composer->hasImage());
    EXPECT_FALSE(composer->hasPastedGIF());
    EXPECT_EQ(composer->attachmentButton()->numberOfAttachments(), 0);
    EXPECT_FALSE(composer->sendButton()->isEnabled());
}

TEST_F(ComposerFlows, InEnglishTheTrimmersButtonReadsPickAndStillSaves) {
    NSLocale::setCurrentLocaleIdentifier("en_GB");
    const std::string clip = library + "/short.mov";
    ASSERT_TRUE(TestVideo::writeTestVideo(clip, 64, 48, 10, 0, false));
    composer->pickedVideoAsset(ALAsset::assetAtPath(clip));
    std::shared_ptr<UIVideoEditorController> editor;
    ASSERT_TRUE(waitUntil([&] { return (editor = std::dynamic_pointer_cast<UIVideoEditorController>(composer->presentedFlowScreen())) != nullptr; }, 60));
    auto button = editor->topViewController()->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->title(), NSLocalizedString("Pick"));
    runFor(0.5);
    button->trigger();
    ASSERT_TRUE(waitUntil([&] { return composer->hasVideo(); }, 60));
    NSLocale::setCurrentLocaleIdentifier("");
}
