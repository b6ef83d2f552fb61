// The remote image view: its cache scope, images from the memory cache, the five looks, and the
// retries of a failing load ending in the retry button (with the ring stopped), the count starting
// over for a reused view.
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Views/HXImageView.h"

#include "Platform/Foundation/NSRunLoop.h"
#include "Tests/Support/HeldQueue.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UIWindow.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <utility>

namespace {

// The memory-cache test expects the count to stay at zero, since an image found in memory is set
// without the callback.
class Told : public HXImageViewDelegate {
public:
    int count = 0;
    void imageViewLoadedRemoteImage(HXImageView*) override { ++count; }
};

// The context is opaque and has scale 1, so a side of 80 gives 80 by 80 pixels. The image has to
// be taken before the context ends.
std::shared_ptr<UIImage> solid(double side, double r, double g, double b) {
    UIGraphicsBeginImageContextWithOptions({side, side}, true, 1);
    auto ctx = UIGraphicsGetCurrentContext();
    ctx->setFillColorRGB(r, g, b, 1);
    ctx->fillRect({{0, 0}, {side, side}});
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// The colour of a rendered image at a point (in points).
std::array<int, 4> colourAt(const std::shared_ptr<UIImage>& image, double x, double y) {
    // The image is redrawn into a clear context at scale 1, so one pixel stands for one point even
    // when the image itself has scale 2. A place the image leaves clear reads as alpha 0.
    UIGraphicsBeginImageContextWithOptions(image->size(), false, 1);
    UIImageDrawing::drawInRect(image, {{0, 0}, image->size()});
    cairo_t* cr = UIGraphicsGetCurrentCairo();
    cairo_surface_t* s = cairo_get_target(cr);
    // Cairo may still hold drawing back, so the surface is flushed before its memory is read
    // directly.
    cairo_surface_flush(s);
    // The stride counts bytes and can be larger than four times the width, so the row is found on
    // a byte pointer before the cast to 32-bit pixels.
    const unsigned char* row = cairo_image_surface_get_data(s) + int(y) * cairo_image_surface_get_stride(s);
    // The point is cut to whole pixels and must lie inside the image. The word is copied out here
    // because the context that owns the memory ends on the next line.
    uint32_t v = reinterpret_cast<const uint32_t*>(row)[int(x)];
    UIGraphicsEndImageContext();
    // The order is red, green, blue, alpha, so the tests read index 3 to ask whether a place is
    // clear.
    return {int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff), int(v >> 24)};
}

class ImageViewTest : public ::testing::Test {
protected:
    // The manager is shared by the whole process. Resetting it on both sides keeps work queued by
    // one test from reaching the next.
    void SetUp() override { HXBackgroundManager::resetForTesting(); }
    void TearDown() override { HXBackgroundManager::resetForTesting(); }
};

}  // namespace

TEST_F(ImageViewTest, CacheScopeNamesTheRendering) {
    auto view = HXImageView::create(CGRectMake(0, 0, 40, 40));
    view->setImageViewType(4);
    // The scope carries a leading word, the width, the height and the type, so one URL can have a
    // separate rendering for each size and look. The origin plays no part in it.
    EXPECT_EQ(view->cacheScope(), "clear_40_40_4_2");
    view->setFrame(CGRectMake(10, 20, 40, 40));
    EXPECT_EQ(view->cacheScope(), "clear_40_40_4_2") << "moving keeps the scope";
    view->setFrame(CGRectMake(10, 20, 60, 40));
    EXPECT_EQ(view->cacheScope(), "clear_60_40_4_2");
    // The salt takes the place of the leading word and leaves the rest of the scope as it was.
    view->setCacheScopeSalt("avatar");
    EXPECT_EQ(view->cacheScope(), "avatar_60_40_4_2");
    EXPECT_FALSE(view->canBeOpenedInPhotoViewer());
    view->setFrame(CGRectMake(0, 0, 101, 101));
    EXPECT_TRUE(view->canBeOpenedInPhotoViewer());
    // The width limit is strict: 101 by 101 can be opened, while a width of 100 is refused
    // although the height is still 101.
    view->setFrame(CGRectMake(0, 0, 100, 101));
    EXPECT_FALSE(view->canBeOpenedInPhotoViewer());
}

TEST_F(ImageViewTest, MemoryCachedImageShowsAtOnceWithoutTellingTheDelegate) {
    auto view = HXImageView::create(CGRectMake(0, 0, 40, 40));
    auto told = std::make_shared<Told>();
    view->delegate = told;
    auto image = solid(40, 1, 0, 0);
    // The image is stored under the view's own scope, the key the view will look under. A change
    // of frame or type after this line would change the scope and miss the entry.
    HXCache::sharedCache().saveImageForURLAndScope(image, "https://i.example.com/a.png", view->cacheScope());
    view->setImageWithURLStringPlaceholderImageName("https://i.example.com/a.png", "");
    ASSERT_TRUE(view->hasImage());
    EXPECT_EQ(view->urlString(), "https://i.example.com/a.png");
    // The run loop has not turned since the setter was called, so the image above was set within
    // that call.
    EXPECT_EQ(told->count, 0);
    view->clear();
    EXPECT_FALSE(view->hasImage());
    EXPECT_EQ(view->urlString(), "");
}

// A placeholder rendered for a view shows at once and serves the next view from memory; its file
// comes from the image queue afterwards and holds the same picture.
TEST_F(ImageViewTest, ARenderedPlaceholderShowsAtOnceAndItsFileFollows) {
    // No other test here uses 37 by 37, so this scope is not shared with them.
    auto view = HXImageView::create(CGRectMake(0, 0, 37, 37));
    view->setImageViewType(4);
    const std::string scope = view->cacheScope();
    auto& cache = HXCache::sharedCache();
    // A file left by an earlier run would make the check below, that nothing is written yet, fail.
    cache.clearImageCacheForURLAndScope("newDefaultAvatar", scope);
    auto queue = HXBackgroundManager::sharedManager()->backgroundImageDispatchQueue();
    // Blocking the queue keeps the file write from running. That makes the missing file certain
    // below rather than a matter of timing.
    HuxloTest::HeldQueue hold(queue);
    ASSERT_TRUE(hold.held()) << "the image queue never ran the blocking block";
    view->setImageWithURLStringPlaceholderImageName("", "newDefaultAvatar");
    ASSERT_TRUE(view->hasImage()) << "the placeholder waited for its file";
    auto shown = view->image();
    EXPECT_FALSE(cache.hasImageCacheForURLAndScope("newDefaultAvatar", scope)) << "written while the queue was held";
    // The same size and type give the same scope, so this view looks under the first one's key.
    // Comparing the image pointers then tells a shared image from an equal one drawn again.
    auto second = HXImageView::create(CGRectMake(0, 0, 37, 37));
    second->setImageViewType(4);
    second->setImageWithURLStringPlaceholderImageName("", "newDefaultAvatar");
    EXPECT_EQ(second->image(), shown) << "the second view rendered the placeholder again";
    // The write waits behind the blocking block, so the wait below could only time out if the
    // queue were still held.
    hold.release();
    ASSERT_TRUE(NSRunLoop::runUntil([&] { return cache.hasImageCacheForURLAndScope("newDefaultAvatar", scope); }, 60))
        << "the placeholder never reached the disk cache";
    // The empty block waits its turn behind the work already queued, so that work is done before
    // the cache is reset.
    queue->sync([] {});
    // Without the reset the picture could come from memory again and the file would go untested.
    // The shared cache is asked for anew afterwards instead of using the earlier reference.
    HXCache::resetForTesting();
    auto fromDisk = HXCache::sharedCache().imageForURLAndScope("newDefaultAvatar", scope);
    ASSERT_TRUE(fromDisk);
    EXPECT_EQ(fromDisk->size().width, shown->size().width);
    // The points are the middle, the left, the lower part and a corner of the 37-point square, so
    // the shape is compared as well as the fill.
    for (auto [x, y] : {std::pair{18.0, 18.0}, std::pair{5.0, 18.0}, std::pair{18.0, 30.0}, std::pair{1.0, 1.0}}) {
        auto a = colourAt(shown, x, y), b = colourAt(fromDisk, x, y);
        // Two levels of difference per channel are allowed for rounding on the way through the
        // file.
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[c], b[c], 2) << "at " << x << ", " << y;
    }
}

TEST_F(ImageViewTest, LooksRenderAtTheScreenScale) {
    auto view = HXImageView::create(CGRectMake(0, 0, 40, 40));
    auto red = solid(80, 1, 0, 0);
    // No type has been set yet, so this is the look a new view starts with.
    auto plain = view->renderImage(red);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->size(), (CGSize{40, 40}));
    // 40 points at scale 2 make 80 by 80 pixels, the size of the source.
    EXPECT_DOUBLE_EQ(plain->scale(), 2);
    EXPECT_EQ(colourAt(plain, 0, 0)[0], 255);

    view->setImageViewType(4);
    view->cornerRadius = 10;
    auto clearCorners = view->renderImage(red);
    // With radius 10 the arc's centre is at (10, 10). The middle of the first pixel, (0.5, 0.5),
    // is about 13.4 away from it and so falls outside the arc.
    EXPECT_EQ(colourAt(clearCorners, 0, 0)[3], 0) << "a clear background leaves the corners clear";
    EXPECT_EQ(colourAt(clearCorners, 20, 20)[0], 255);
    view->setBackgroundColor(UIColor::whiteColor());
    auto whiteCorners = view->renderImage(red);
    auto corner = colourAt(whiteCorners, 0, 0);
    EXPECT_EQ(corner[0], 255);
    // Red is 255 in both the image and the white background, so only green and blue can tell which
    // of them fills the corner.
    EXPECT_EQ(corner[1], 255) << "the corner shows the background";
    EXPECT_EQ(corner[3], 255);

    view->setImageViewType(3);
    auto card = view->renderImage(red);
    EXPECT_EQ(colourAt(card, 20, 20)[1], 0) << "the image inside the card";
    // The image is pure red, so green at one point from the left edge has to come from something
    // other than the image.
    EXPECT_GT(colourAt(card, 1, 20)[1], 100) << "the inset margin outside the card";
    view->setImageViewType(77);   // unknown: plain
    // The radius is still 10 and the background still white, so a cut corner would show green
    // here. Zero means the image reaches the corner.
    EXPECT_EQ(colourAt(view->renderImage(red), 0, 0)[1], 0);
    EXPECT_EQ(view->renderImage(nullptr), nullptr);
}

TEST_F(ImageViewTest, FailingLoadRetriesThenShowsRetryButtonAndStopsTheRing) {
    auto view = HXImageView::create(CGRectMake(0, 0, 200, 150));
    view->isMessageCellImageView = true;
    // Nothing listens on this port: every attempt fails at once.
    const std::string url = "http://127.0.0.1:9/photo.jpg";
    view->setImageWithURLStringPlaceholderImageName(url, "");
    // The ring is there as soon as the setter returns, before the run loop has reported any
    // attempt.
    ASSERT_NE(view->downloadProgressView(), nullptr);
    EXPECT_FALSE(view->downloadProgressView()->isHidden());
    // The button may not exist until it is needed, so the pointer is tested before its hidden
    // state.
    ASSERT_TRUE(NSRunLoop::runUntil([&] { return view->retryButton() && !view->retryButton()->isHidden(); }, 60));
    // The count ends one past the maximum, so code that compares the two must expect the larger
    // value once the button shows.
    EXPECT_EQ(view->retryCount, HXImageView::kMaximumRetries + 1);
    EXPECT_TRUE(view->downloadProgressView()->isHidden()) << "the ring ends with the last attempt";
    // The same view reused for another row starts its retries from nothing.
    view->setImageWithURLStringPlaceholderImageName("http://127.0.0.1:9/other.jpg", "");
    // The run loop has not turned since the setter, so no failure of the new load can have raised
    // the count yet. Zero comes from the setter itself.
    EXPECT_EQ(view->retryCount, 0);
    EXPECT_TRUE(view->retryButton()->isHidden());
    // The button was made by the first failure and is kept hidden, so it needs no null test this
    // time.
    ASSERT_TRUE(NSRunLoop::runUntil([&] { return !view->retryButton()->isHidden(); }, 60));
    // The retry button starts over with the count at one.
    view->retryButtonTapped();
    EXPECT_EQ(view->retryCount, 1);
}

TEST_F(ImageViewTest, AReusedViewStopsTheLastAnimationEvenForAMemoryCachedImage) {
    auto view = HXImageView::create(CGRectMake(0, 0, 40, 40));
    view->setAnimationImages({solid(40, 1, 0, 0), solid(40, 0, 1, 0)});
    view->startAnimating();
    ASSERT_TRUE(view->isAnimating());
    // Storing the still image first makes the setter below find it in memory. Stopping the
    // animation must therefore not depend on a load being started.
    HXCache::sharedCache().saveImageForURLAndScope(solid(40, 0, 0, 1), "https://i.example.com/still.png", view->cacheScope());
    view->setImageWithURLStringPlaceholderImageName("https://i.example.com/still.png", "");
    ASSERT_TRUE(view->hasImage());
    EXPECT_FALSE(view->isAnimating());
    // The frames have to go too, or a later start could play them over the new image.
    EXPECT_TRUE(view->animationImages().empty());
    EXPECT_FALSE(view->isGif());
}

namespace {
// A look replaced by a subclass, as the chat screen's width-constrained view does.
class CountingImageView : public HXImageView {
public:
    using HXImageView::HXImageView;
    int roundedCalls = 0;
    // The count shows that renderImage reaches this override. The base call keeps the drawing, so
    // renderImage still gives an image.
    void renderWithRoundedCornersInRect(const std::shared_ptr<UIImage>& image, CGRect rect,
                                        const HXImageRenderSpec& spec) override {
        ++roundedCalls;
        HXImageView::renderWithRoundedCornersInRect(image, rect, spec);
    }
};
}  // namespace

TEST_F(ImageViewTest, TheFiveLooksCanBeReplacedAndDrawTheirEmptyFormsWithoutAnImage) {
    // The subclass is built through its inherited constructor, so that the virtual call lands in
    // the override.
    auto view = std::make_shared<CountingImageView>(CGRectMake(0, 0, 40, 40));
    view->setImageViewType(4);
    ASSERT_TRUE(view->renderImage(solid(40, 1, 0, 0)));
    EXPECT_EQ(view->roundedCalls, 1);

    // Without an image, types 2 and 4 give a patch of the inner fill, type 1 only its highlight.
    auto draw = [&](auto operation) {
        // The looks draw into the current context, so it is opened before the operation and the
        // image is taken before it ends. Scale 1 lets the points be read as pixels.
        auto spec = view->renderSpec();
        UIGraphicsBeginImageContextWithOptions(spec.size, false, 1);
        operation(spec);
        auto image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        return image;
    };
    CGRect rect{{0, 0}, {40, 40}};
    auto rounded = draw([&](const HXImageRenderSpec& spec) { view->renderWithRoundedCornersInRect(nullptr, rect, spec); });
    EXPECT_EQ(colourAt(rounded, 20, 20), (std::array<int, 4>{241, 241, 238, 255}));
    auto inner = draw([&](const HXImageRenderSpec& spec) { view->renderWithInnerShadowInRect(nullptr, rect, spec); });
    EXPECT_EQ(colourAt(inner, 20, 20)[3], 255);
    auto highlight = draw([&](const HXImageRenderSpec& spec) {
        view->renderRoundedImageWithHighlightInRect(nullptr, UIColor::colorWithWhiteAlpha(1, 0.2), rect, spec);
    });
    // The type 1 look paints nothing at the centre, so alpha stays 0 there, while the other two
    // looks are opaque at the same point.
    EXPECT_EQ(colourAt(highlight, 20, 20)[3], 0) << "no fill without an image";
}

#include "Classes/Views/HXBaseViewController.h"

namespace {
class CountingScreen : public HXBaseViewController {
public:
    int loaded = 0;
    // The override compiles only while the base controller declares this callback with exactly
    // this signature.
    void imageViewLoadedRemoteImage(HXImageView*) override { ++loaded; }
};
}  // namespace

TEST_F(ImageViewTest, AScreenIsTheImageViewsDelegateWithTheRealCallback) {
    auto screen = std::make_shared<CountingScreen>();
    auto view = HXImageView::create(CGRectMake(0, 0, 40, 40));
    // The assignment needs the base controller to be an image view delegate, so losing that base
    // would already fail to compile.
    view->delegate = screen;
    view->tellDelegateANewImageLoaded();
    EXPECT_EQ(screen->loaded, 1);
}
