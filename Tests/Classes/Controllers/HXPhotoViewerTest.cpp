// The photo viewer: opening by pinch (released at 1.2 and above it), by tap and by call, the
// swipe down (60 and 61 points), the zoom limits of its pages, the video page that never zooms,
// downloads against the emulator's image store, and the state after closing; with a picture.
#include "Tests/Classes/Controllers/MediaTestFixture.h"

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
        EXPECT_TRUE(waitUntil([&] { return image->image() != nullptr; }, 10));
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
};

TEST_F(PhotoViewerTest, APinchReleasedAtOnePointTwoClosesAboveItOpensWithThePicture) {
    auto image = showPicture();
    pinch(1.2);
    ASSERT_TRUE(waitUntil([] { return closed(); }, 5));
    EXPECT_FALSE(viewer().isShown());

    pinch(1.3);
    ASSERT_TRUE(waitUntil([] { return viewer().isShown(); }, 5));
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
    ASSERT_TRUE(waitUntil([] { return closed(); }, 5));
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
    }, 10));
    viewer().hide();
    ASSERT_TRUE(waitUntil([] { return closed(); }, 5));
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
    ASSERT_TRUE(waitUntil([] { return closed(); }, 5));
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
    ASSERT_TRUE(waitUntil([] { return viewer().window()->isHidden(); }, 5));
    EXPECT_TRUE(window->isKeyWindow());
}

}  // namespace
