// The photo viewer: opening by pinch (released at 1.2 and above it), by tap and by call, the
// swipe down (60 and 61 points), the zoom limits of its pages, the video page that never zooms,
// downloads against the emulator's image store, and the state after closing; with a picture.
// The long-press sheets of a photo and of a GIF, each choice checked by what it leaves behind (a
// file in the library folder, the pasteboard, the meme generator and the meme in the chat).
#include "Tests/Classes/Controllers/MediaTestFixture.h"

#include "Classes/Controllers/Chat/HXBaseChatViewController.h"
#include "Classes/Controllers/Chat/HXComposedMessage.h"
#include "Classes/Controllers/Media/HXMemeGenViewController.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UITextView.h"

#include "Classes/Controllers/Media/HXPhotoViewerPage.h"
#include "Classes/Controllers/Media/HXPhotoViewerViewController.h"
#include "Classes/Controllers/Media/MCCZImageView.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXImageView.h"
#include "Platform/System/AnalyticsSink.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UITouch.h"

using namespace HuxloTest;

namespace {

class PhotoViewerTest : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        HXPhotoViewerViewController::resetForTesting();
        AnalyticsSink::named(HXTracker::kUsageService)->clear();
    }
    void TearDown() override {
        HXPhotoViewerViewController::resetForTesting();
        MediaTest::TearDown();
    }
    static HXPhotoViewerViewController& viewer() { return HXPhotoViewerViewController::sharedPhotoViewer(); }
    std::string imageURL(const std::string& name) { return emulator->rootURL() + "/image-store/" + name; }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (auto& line : AnalyticsSink::named(HXTracker::kUsageService)->records()) {
            std::string e = line.value("event", "");
            if (e.rfind("View_", 0) == 0) out.push_back(e);
        }
        return out;
    }
    // A chat-like screen: a remote picture of 200 x 150 points in a window.
    std::shared_ptr<HXImageView> showPicture() {
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setBackgroundColor(UIColor::whiteColor());
        window->makeKeyAndVisible();
        auto image = HXImageView::create({60, 200, 200, 150});
        image->setMultipleTouchEnabled(true);
        window->addSubview(image);
        image->setImageWithURLStringPlaceholderImageName(imageURL("pinched"), "");
        EXPECT_TRUE(waitUntil([&] { return image->image() != nullptr; }, 60));
        return image;
    }
    void pinch(double to) {
        // Fingers 100 points apart over the picture, moved to `to` times that, then lifted.
        window->handleTouches(UITouchPhaseBegan, {{1, {110, 275}}, {2, {210, 275}}});
        window->handleTouches(UITouchPhaseMoved, {{1, {110 - 25 * (to - 1), 275}}, {2, {210 + 25 * (to - 1), 275}}});
        window->handleTouches(UITouchPhaseMoved, {{1, {160 - 50 * to, 275}}, {2, {160 + 50 * to, 275}}});
        window->handleTouches(UITouchPhaseEnded, {{1, {160 - 50 * to, 275}}, {2, {160 + 50 * to, 275}}});
    }
    static bool closed() { return !viewer().isShown() && viewer().window()->isHidden() && viewer().imageURLs().empty(); }

    // The sheet on screen: it rises in a window of its own.
    static std::shared_ptr<UIActionSheet> shownSheet() {
        for (auto& w : UIApplication::sharedApplication()->windows()) {
            for (auto& v : w->subviews()) {
                if (auto sheet = std::dynamic_pointer_cast<UIActionSheet>(v); sheet && sheet->isVisible()) return sheet;
            }
        }
        return nullptr;
    }
    static std::vector<std::string> titles(const UIActionSheet& sheet) {
        std::vector<std::string> out;
        for (NSInteger i = 0; i < sheet.numberOfButtons(); ++i) out.push_back(sheet.buttonTitleAtIndex(i));
        return out;
    }
    // A finger held on the selected page's picture until the sheet rises, then lifted.
    std::shared_ptr<UIActionSheet> holdOnPicture(double patience = 5) {
        auto page = viewer().pageAtIndex(int(viewer().pagedImageView()->indexOfSelectedPage()));
        if (!page) return nullptr;
        auto inner = page->imageView()->imageView();
        CGRect f = inner->convertRectToView(inner->bounds(), nullptr);
        CGPoint p{CGRectGetMidX(f), CGRectGetMidY(f)};
        auto* w = viewer().window().get();
        w->handleTouches(UITouchPhaseBegan, {{1, p}});
        bool risen = waitUntil([] { return shownSheet() != nullptr; }, patience);
        w->handleTouches(UITouchPhaseEnded, {{1, p}});
        return risen ? shownSheet() : nullptr;
    }
    // A tap on the sheet's button of that title.
    static void choose(const std::shared_ptr<UIActionSheet>& sheet, const std::string& key) {
        ASSERT_TRUE(sheet);
        auto all = titles(*sheet);
        auto it = std::find(all.begin(), all.end(), NSLocalizedString(key));
        ASSERT_NE(it, all.end()) << key;
        auto button = sheet->buttons()[size_t(it - all.begin())];
        CGRect f = button->convertRectToView(button->bounds(), nullptr);
        button->window()->tapAt({CGRectGetMidX(f), CGRectGetMidY(f)});
        EXPECT_TRUE(waitUntil([&] { return !sheet->isVisible(); }, 60));
    }
    static std::vector<std::string> libraryFiles(const std::string& folder = ALAssetsLibrary::libraryPath()) {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(folder)) {
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') out.push_back(e.path().string());
        }
        return out;
    }
    static Media::Bytes readAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Media::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The viewer over one picture, shown once its page holds the downloaded picture.
    void showDownloaded(const std::string& url) {
        viewer().setImageURL(url);
        viewer().show();
        ASSERT_TRUE(waitUntil([] {
            auto p = viewer().pageAtIndex(0);
            return p && p->imageView()->imageView()->image() && viewer().imageURLsInProgress().empty();
        }, 60));
        runFor(0.4);
    }
    // The deck on screen with a group's conversation in the centre, as a person has it before
    // opening one of its pictures.
    std::shared_ptr<HXBaseChatViewController> showChat() {
        HXDataManager::sharedInstance().mainContext();
        HXGroup::groupWithDictionary({{"id", "2001"}, {"name", "Weekend hike"}, {"type", "group"}});
        HXDataManager::sharedInstance().save();
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXViewManager::sharedManager().mainViewController());
        window->makeKeyAndVisible();
        HXViewManager::sharedManager().showGroup("2001");
        std::shared_ptr<HXBaseChatViewController> chat;
        EXPECT_TRUE(waitUntil([&] {
            chat = std::dynamic_pointer_cast<HXBaseChatViewController>(HXViewManager::sharedManager().centerController());
            return chat && chat->composedMessage();
        }, 60));
        return chat;
    }
    // What the viewer presents, presented by the container it lives in.
    static std::shared_ptr<UIViewController> presented() {
        if (auto p = viewer().presentedViewController()) return p;
        auto container = viewer().navigationController();
        return container ? container->presentedViewController() : nullptr;
    }
    std::shared_ptr<HXMemeGenViewController> presentedGenerator() {
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(presented());
        if (!navigation || navigation->viewControllers().empty()) return nullptr;
        return std::dynamic_pointer_cast<HXMemeGenViewController>(navigation->viewControllers().front());
    }
};

TEST_F(PhotoViewerTest, APinchReleasedAtOnePointTwoClosesAboveItOpensWithThePicture) {
    auto image = showPicture();
    pinch(1.2);
    ASSERT_TRUE(waitUntil([] { return closed(); }, 60));
    EXPECT_FALSE(viewer().isShown());

    pinch(1.3);
    ASSERT_TRUE(waitUntil([] { return viewer().isShown(); }, 60));
    EXPECT_TRUE(viewer().window()->isKeyWindow());
    ASSERT_EQ(viewer().imageURLs().size(), 1u);
    EXPECT_EQ(viewer().imageURLs()[0], image->urlString());
    EXPECT_EQ(events(), std::vector<std::string>{"View_Photo"});
    // Page 0 shows the pinched picture at once, before its own download.
    auto page = viewer().pageAtIndex(0);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->imageView()->imageView()->image());
    runFor(0.4);
    EXPECT_EQ(viewer().window()->alpha(), 1);
    EXPECT_EQ(viewer().view()->window(), viewer().window());
    picture("photo-viewer");

    // A tap on the pager closes it; the main window is key again and the lists are empty.
    viewer().hide();
    ASSERT_TRUE(waitUntil([] { return closed(); }, 60));
    EXPECT_TRUE(viewer().prePopulatedImages().empty());
    EXPECT_TRUE(viewer().imageURLsInProgress().empty());
    EXPECT_FALSE(UIApplication::sharedApplication()->isStatusBarHidden());
}

TEST_F(PhotoViewerTest, ShowingByCallCountsOneOrManyAndIgnoresAnEmptyAddress) {
    viewer().setImageURLs({imageURL("a"), imageURL("b")});
    viewer().setImageURL("");
    EXPECT_EQ(viewer().imageURLs().size(), 2u);
    viewer().showAtImageIndex(1);
    EXPECT_EQ(viewer().pagedImageView()->indexOfSelectedPage(), 1);
    viewer().show();   // already shown: nothing but the backdrop
    EXPECT_EQ(viewer().pagedImageView()->indexOfSelectedPage(), 1);
    EXPECT_EQ(events(), std::vector<std::string>{"View_photos"});
    // The pages download from the image store; the in-progress list empties.
    ASSERT_TRUE(waitUntil([] {
        auto p = viewer().pageAtIndex(1);
        return p && p->imageView()->isPinchClosable() && viewer().imageURLsInProgress().empty();
    }, 60));
    viewer().hide();
    ASSERT_TRUE(waitUntil([] { return closed(); }, 60));
    viewer().setGalleryItems(nlohmann::json::array({{{"url", imageURL("g")}}}));
    viewer().showGalleryItemAtIndex(0);
    EXPECT_EQ(events(), std::vector<std::string>{"View_photos"});   // gallery items log nothing
}

TEST_F(PhotoViewerTest, ASwipeDownOfSixtyOnePointsClosesSixtySpringsBack) {
    viewer().setImageURL(imageURL("s"));
    viewer().show();
    runFor(0.4);
    auto* w = viewer().window().get();
    for (double distance : {60.0, 61.0}) {
        ASSERT_TRUE(viewer().isShown());
        auto page = viewer().pageAtIndex(0);
        ASSERT_TRUE(page);
        // The drag is measured from where the pan began (past the touch slop, at y 215).
        w->handleTouches(UITouchPhaseBegan, {{1, {160, 200}}});
        w->handleTouches(UITouchPhaseMoved, {{1, {160, 215}}});
        w->handleTouches(UITouchPhaseMoved, {{1, {160, 215 + distance / 2}}});
        w->handleTouches(UITouchPhaseMoved, {{1, {160, 215 + distance}}});
        w->handleTouches(UITouchPhaseEnded, {{1, {160, 215 + distance}}});
        if (distance == 60) {
            runFor(0.3);
            EXPECT_TRUE(viewer().isShown());
            EXPECT_EQ(viewer().pagedImageView()->frame().origin.y, 0);
            EXPECT_TRUE(viewer().pagedImageView()->isScrollEnabled());
        }
    }
    ASSERT_TRUE(waitUntil([] { return closed(); }, 60));
}

TEST_F(PhotoViewerTest, ZoomLimitsFollowThePictureAndTheScreen) {
    auto z = MCCZImageView::initWithFrame({0, 0, 320, 480});
    struct Case {
        double w, h;
        int mode;
        double minimum, maximum, zoom;
    };
    // Smaller than the view: fit and twice that; larger on a scale-2 screen: fit and 1.25.
    for (auto c : {Case{160, 120, 1, 2, 4, 2}, Case{640, 960, 1, 0.5, 1.25, 0.5}, Case{640, 480, 2, 0.5, 1.25, 1},
                   Case{640, 480, 4, 0.5, 1.25, 1}}) {
        z->setZoomContentMode(c.mode);
        z->setImage(UIImage::imageWithBitmap(Media::Bitmap::filled(int(c.w), int(c.h), 9, 9, 9)));
        EXPECT_DOUBLE_EQ(z->minimumZoomScale, c.minimum) << c.w;
        EXPECT_DOUBLE_EQ(z->maximumZoomScale, c.maximum) << c.w;
        EXPECT_DOUBLE_EQ(z->zoomScale(), c.zoom) << c.w << " mode " << c.mode;
        EXPECT_TRUE(z->isPinchClosable());
    }
    // The ring: below 0 hidden, 0 an empty ring.
    z->setProgress(-1);
    EXPECT_TRUE(z->progressView()->isHidden());
    z->setProgress(0);
    EXPECT_FALSE(z->progressView()->isHidden());
    // An empty view is not closable by a pinch; a picture with a zero side divides nothing.
    auto empty = MCCZImageView::initWithFrame({0, 0, 320, 480});
    EXPECT_FALSE(empty->isPinchClosable());
    empty->setImage(UIImage::imageWithBitmap(Media::Bitmap::filled(0, 0, 0, 0, 0)));
    EXPECT_TRUE(std::isfinite(empty->minimumZoomScale));
    EXPECT_TRUE(std::isfinite(empty->zoomScale()));

    // A video page never zooms, also after a new frame; its button shows once the picture is in.
    auto page = HXPhotoViewerPage::init();
    page->setFrame({0, 0, 320, 480});
    page->setIsVideo(true);
    page->setProgress(0.5);
    EXPECT_TRUE(page->videoButton()->isHidden());
    page->setImage(UIImage::imageWithBitmap(Media::Bitmap::filled(100, 100, 1, 1, 1)));
    EXPECT_FALSE(page->videoButton()->isHidden());
    page->setFrame({0, 0, 480, 320});
    page->layoutIfNeeded();
    EXPECT_EQ(page->imageView()->minimumZoomScale, page->imageView()->maximumZoomScale);
    // While the too-big notice shows, progress never shows the ring.
    page->setImageTooLarge(true);
    page->setProgress(0.3);
    EXPECT_TRUE(page->imageView()->progressView()->isHidden());
}

TEST_F(PhotoViewerTest, ACancelledPinchTearsTheViewerDown) {
    auto image = showPicture();
    window->handleTouches(UITouchPhaseBegan, {{1, {110, 275}}, {2, {210, 275}}});
    window->handleTouches(UITouchPhaseMoved, {{1, {100, 275}}, {2, {220, 275}}});
    window->handleTouches(UITouchPhaseMoved, {{1, {90, 275}}, {2, {230, 275}}});
    EXPECT_FALSE(viewer().window()->isHidden());
    window->handleTouches(UITouchPhaseCancelled, {{1, {90, 275}}, {2, {230, 275}}});
    ASSERT_TRUE(waitUntil([] { return viewer().window()->isHidden(); }, 60));
    EXPECT_TRUE(window->isKeyWindow());
}

// A held photo offers save, copy and meme, cancel last; save writes it to the library folder, copy
// puts JPEG data on the pasteboard, cancel does nothing, and a meme made from it is saved to the
// application's album and lands in the composer of the conversation on screen, the viewer closed.
TEST_F(PhotoViewerTest, TheHeldPhotosSheetSavesCopiesAndMakesAMemeForTheChat) {
    auto chat = showChat();
    ASSERT_TRUE(chat);
    const std::string url = imageURL("beach");
    showDownloaded(url);

    auto sheet = holdOnPicture();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(titles(*sheet), (std::vector<std::string>{NSLocalizedString("save-image-label"), NSLocalizedString("copy-label"),
                                                        NSLocalizedString("meme-label"), NSLocalizedString("cancel-label")}));
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    const auto before = libraryFiles();
    choose(sheet, "save-image-label");
    auto after = libraryFiles();
    ASSERT_EQ(after.size(), before.size() + 1);
    std::string saved;
    for (auto& f : after) {
        if (std::find(before.begin(), before.end(), f) == before.end()) saved = f;
    }
    auto decoded = Media::decodeImage(readAll(saved));
    ASSERT_TRUE(decoded) << saved;
    EXPECT_EQ(decoded->width(), 320);

    UIPasteboard::generalPasteboard().clear();
    choose(holdOnPicture(), "copy-label");
    auto jpeg = UIPasteboard::generalPasteboard().dataForPasteboardType(kUTTypeJPEG);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(Media::sniffImageFormat(*jpeg), Media::ImageFormat::JPEG);
    auto copied = Media::decodeImage(*jpeg);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->width(), 320);

    const long changes = UIPasteboard::generalPasteboard().changeCount();
    choose(holdOnPicture(), "cancel-label");
    EXPECT_EQ(UIPasteboard::generalPasteboard().changeCount(), changes);
    EXPECT_EQ(libraryFiles().size(), after.size());
    EXPECT_FALSE(presented());

    choose(holdOnPicture(), "meme-label");
    std::shared_ptr<HXMemeGenViewController> generator;
    ASSERT_TRUE(waitUntil([&] { return (generator = presentedGenerator()) && generator->memeImageView()->image(); }, 60));
    EXPECT_EQ(generator->sourceURL(), NSStringHXAdditions::cleanPhotoUrl(url));
    EXPECT_EQ(std::dynamic_pointer_cast<HXPhotoViewerViewController>(generator->delegate()).get(), &viewer());
    generator->topTextView()->insertText("SAND");
    generator->textViewDidChange(generator->topTextView().get());
    tap(*generator->doneButton());
    auto album = ALAssetsLibrary::albumNamed("Zoderev");
    ASSERT_TRUE(album);
    EXPECT_EQ(album->numberOfAssets(), 1u);
    ASSERT_TRUE(waitUntil([] { return closed(); }, 60));
    EXPECT_TRUE(waitUntil([&] { return chat->composedMessage()->hasImage(); }, 60)) << "the meme is the chat's attachment";
    EXPECT_EQ(HXViewManager::sharedManager().centerController(), chat);
    EXPECT_TRUE(window->isKeyWindow());
}

// A held GIF offers save and copy, cancel last: save writes the animation to the library folder,
// copy puts its address on the pasteboard as text.
TEST_F(PhotoViewerTest, TheHeldGIFsSheetSavesTheAnimationAndCopiesItsAddress) {
    auto gif = Media::encodeGIF({Media::ImageFrame{Media::Bitmap::filled(40, 30, 200, 10, 10), 0.1},
                                 Media::ImageFrame{Media::Bitmap::filled(40, 30, 10, 10, 200), 0.1}});
    ASSERT_TRUE(gif);
    const std::string url = emulator->putImage(std::string(gif->begin(), gif->end()), "image/gif");
    showDownloaded(url);
    ASSERT_TRUE(waitUntil([] { return viewer().pageAtIndex(0)->imageView()->imageView()->animationImages().size() == 2; }, 60));

    auto sheet = holdOnPicture();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(titles(*sheet), (std::vector<std::string>{NSLocalizedString("save-gif-label"), NSLocalizedString("copy-label"),
                                                        NSLocalizedString("cancel-label")}));
    const auto before = libraryFiles().size();
    choose(sheet, "save-gif-label");
    ASSERT_TRUE(waitUntil([&] { return libraryFiles().size() == before + 1; }, 60));
    for (auto& f : libraryFiles()) {
        if (f.size() > 4 && f.substr(f.size() - 4) == ".gif") {
            EXPECT_EQ(Media::numberOfFrames(readAll(f)), 2) << f;
        }
    }

    UIPasteboard::generalPasteboard().clear();
    choose(holdOnPicture(), "copy-label");
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), url);
}

// A picture that is a meme whose source is known offers the rememe: the generator starts from
// the source picture (found through the picture's plain address), and cancelling it leaves the
// viewer up with the status bar hidden again.
// A press before the picture has arrived offers nothing.
TEST_F(PhotoViewerTest, AMemeWithAKnownSourceIsRememedFromItsSource) {
    const std::string memeURL = imageURL("meme-top"), sourceURL = imageURL("meme-source");
    HXDataManager::sharedInstance().mainContext();
    auto group = HXGroup::groupWithDictionary({{"id", "2001"}, {"name", "Weekend hike"}, {"type", "group"}});
    auto line = HXLine::insertInDefaultManagedObjectContext();
    line->setLineId(std::string("meme-line"));
    line->setGroup(group);
    line->setCreatedAt(Date(1.7e9));
    line->setFirstImageURL(memeURL);
    auto attachment = HXAttachment::insertInDefaultManagedObjectContext();
    attachment->setType(std::string("image"));
    attachment->setUrl(memeURL);
    attachment->setSourceURL(sourceURL);
    line->addAttachmentsObject(attachment);
    HXDataManager::sharedInstance().save();

    // The viewer shows a size variant of the meme; the stored message names the plain address.
    showDownloaded(NSStringHXAdditions::previewPhotoUrl(memeURL));
    auto sheet = holdOnPicture();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->numberOfButtons(), 4);
    EXPECT_EQ(sheet->buttonTitleAtIndex(2), NSLocalizedString("rememe-button-label"));
    choose(sheet, "rememe-button-label");
    std::shared_ptr<HXMemeGenViewController> generator;
    ASSERT_TRUE(waitUntil([&] { return (generator = presentedGenerator()) && generator->sourceImage(); }, 60));
    EXPECT_EQ(generator->sourceURL(), sourceURL);
    // The emulator draws each name in its own colour: the generator holds the source's.
    auto shown = viewer().pageAtIndex(0)->imageView()->imageView()->image()->bitmap();
    auto source = generator->sourceImage()->bitmap();
    EXPECT_NE(std::vector<uint8_t>(source.pixel(0, 0), source.pixel(0, 0) + 3), std::vector<uint8_t>(shown.pixel(0, 0), shown.pixel(0, 0) + 3));
    tap(*generator->cancelButton());
    ASSERT_TRUE(waitUntil([] { return !presented(); }, 60));
    EXPECT_TRUE(viewer().isShown());
    EXPECT_TRUE(UIApplication::sharedApplication()->isStatusBarHidden());

    // A page whose picture has not arrived: a press offers no sheet.
    viewer().pageAtIndex(0)->imageView()->setImage(nullptr);
    EXPECT_FALSE(holdOnPicture(1.0)) << "held twice the press's duration";
}

}  // namespace
