// Scroll physics on the manual clock: drags, flings that slow and stop, rubber-band pulls that
// bounce back, paging, direction lock, animated offsets and zooming.
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIScrollView.h"

#include <vector>

namespace {

class Recorder : public UIScrollViewDelegate {
public:
    std::vector<std::string> events;
    int scrolls = 0;
    std::shared_ptr<UIView> zoomView;
    void scrollViewDidScroll(UIScrollView*) override { ++scrolls; }
    void scrollViewWillBeginDragging(UIScrollView*) override { events.push_back("willBeginDragging"); }
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView*, bool d) override {
        events.push_back(d ? "didEndDragging decelerate" : "didEndDragging");
    }
    void scrollViewWillBeginDecelerating(UIScrollView*) override { events.push_back("willBeginDecelerating"); }
    void scrollViewDidEndDecelerating(UIScrollView*) override { events.push_back("didEndDecelerating"); }
    void scrollViewDidEndScrollingAnimation(UIScrollView*) override { events.push_back("didEndScrollingAnimation"); }
    std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView*) override { return zoomView; }
    void scrollViewDidZoom(UIScrollView*) override { events.push_back("didZoom"); }
};

class ScrollViewTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        window = makeWindow();
        scroll = UIScrollView::create(CGRectMake(0, 0, 320, 400));
        scroll->setContentSize({320, 2000});
        window->addSubview(scroll);
        delegate = std::make_shared<Recorder>();
        scroll->setDelegate(delegate);
    }
    // A finger moving in even steps of one frame each.
    void drag(CGPoint from, CGPoint to, int steps = 10, bool lift = true) {
        window->touchDown(from);
        for (int i = 1; i <= steps; ++i) {
            advance(1.0 / 60);
            window->touchMove({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
        }
        if (lift) window->touchUp(to);
    }
    // Runs frames until the motion is over (bounded).
    void settle(double seconds = 5) {
        for (double t = 0; t < seconds && (scroll->isDecelerating() || !delegateDone()); t += 1.0 / 60) advance(1.0 / 60);
    }
    bool delegateDone() const {
        return !delegate->events.empty() &&
               (delegate->events.back() == "didEndDecelerating" || delegate->events.back() == "didEndScrollingAnimation" ||
                delegate->events.back() == "didEndDragging");
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIScrollView> scroll;
    std::shared_ptr<Recorder> delegate;
};

}  // namespace

TEST_F(ScrollViewTest, SlowDragFollowsTheFingerAndStopsWhereLifted) {
    window->touchDown({100, 300});
    for (int i = 1; i <= 20; ++i) {
        advance(0.1);
        window->touchMove({100, 300 - 10.0 * i});
    }
    EXPECT_TRUE(scroll->isDragging());
    EXPECT_NEAR(scroll->contentOffset().y, 200, 0.5);
    advance(0.2);   // the finger rests before it lifts: no momentum
    window->touchMove({100, 100});
    window->touchUp({100, 100});
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_NEAR(scroll->contentOffset().y, 200, 0.5);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"willBeginDragging", "didEndDragging"}));
}

TEST_F(ScrollViewTest, FlingCarriesOnSlowsAndStopsInsideTheContent) {
    drag({100, 350}, {100, 150}, 5);   // 200 points in 5 frames: 2400 points per second
    double lifted = scroll->contentOffset().y;
    EXPECT_TRUE(scroll->isDecelerating());
    advance(0.1);
    advance(1.0 / 60);
    double early = scroll->contentOffset().y;
    EXPECT_GT(early, lifted);
    settle();
    EXPECT_FALSE(scroll->isDecelerating());
    double end = scroll->contentOffset().y;
    EXPECT_GT(end, early + 100) << "momentum carries the content well past where the finger let go";
    EXPECT_LE(end, 1600.0);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"willBeginDragging", "didEndDragging decelerate",
                                                          "willBeginDecelerating", "didEndDecelerating"}));
    // Nothing moves once it has stopped.
    advance(1);
    EXPECT_EQ(scroll->contentOffset().y, end);
}

TEST_F(ScrollViewTest, FlingIntoTheEndBouncesAndRestsAtTheEdge) {
    scroll->setContentOffset({0, 1500});
    drag({100, 390}, {100, 90}, 4);   // hard towards the end
    double maxSeen = 0;
    for (int i = 0; i < 400 && scroll->isDecelerating(); ++i) {
        advance(1.0 / 60);
        maxSeen = std::max(maxSeen, scroll->contentOffset().y);
    }
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_GT(maxSeen, 1600.5) << "it overshoots the end";
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 1600);
    EXPECT_EQ(delegate->events.back(), "didEndDecelerating");
}

TEST_F(ScrollViewTest, PullPastTheTopIsDampedAndSpringsBack) {
    window->touchDown({100, 100});
    for (int i = 1; i <= 10; ++i) {
        advance(0.1);
        window->touchMove({100, 100 + 20.0 * i});
    }
    double pulled = scroll->contentOffset().y;
    EXPECT_LT(pulled, -20);
    EXPECT_GT(pulled, -200) << "the content follows less than the finger past the edge";
    advance(0.3);
    window->touchMove({100, 300});
    window->touchUp({100, 300});
    EXPECT_TRUE(scroll->isDecelerating());
    settle();
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 0);

    // Without bouncing the content stops at the edge.
    scroll->bounces = false;
    drag({100, 100}, {100, 300});
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 0);
}

TEST_F(ScrollViewTest, PagingSettlesOnAPage) {
    scroll->setContentSize({960, 400});
    scroll->pagingEnabled = true;
    drag({250, 200}, {150, 200}, 6);
    settle();
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 320);
    // A short slow drag back snaps to the nearest page.
    window->touchDown({150, 200});
    for (int i = 1; i <= 5; ++i) {
        advance(0.2);
        window->touchMove({150 + 8.0 * i, 200});
    }
    advance(0.3);
    window->touchUp({190, 200});
    settle();
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 320);
}

TEST_F(ScrollViewTest, DirectionLockKeepsToTheFirstAxis) {
    scroll->setContentSize({1000, 2000});
    scroll->directionalLockEnabled = true;
    window->touchDown({100, 300});
    for (int i = 1; i <= 10; ++i) {
        advance(0.1);
        window->touchMove({100 - 3.0 * i, 300 - 15.0 * i});
    }
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 0);
    EXPECT_NEAR(scroll->contentOffset().y, 150, 0.5);
    window->touchUp({70, 150});
}

TEST_F(ScrollViewTest, AnimatedOffsetAndVisibleRectAndScrollToTop) {
    scroll->setContentOffsetAnimated({0, 300}, true);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 0);
    advance(0.15);
    advance(1.0 / 60);
    EXPECT_GT(scroll->contentOffset().y, 0);
    EXPECT_LT(scroll->contentOffset().y, 300);
    for (int i = 0; i < 30; ++i) advance(1.0 / 60);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 300);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"didEndScrollingAnimation"}));

    scroll->scrollRectToVisibleAnimated(CGRectMake(0, 900, 320, 50), false);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 550);   // its bottom at the view's bottom
    scroll->scrollRectToVisibleAnimated(CGRectMake(0, 600, 320, 50), false);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 550) << "already visible: no motion";
    scroll->scrollRectToVisibleAnimated(CGRectMake(0, 5000, 320, 50), false);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 1600) << "never past the content";

    scroll->setContentInset({64, 0, 0, 0});
    EXPECT_TRUE(scroll->scrollToTop());
    for (int i = 0; i < 30; ++i) advance(1.0 / 60);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, -64);
    scroll->scrollsToTop = false;
    EXPECT_FALSE(scroll->scrollToTop());
}

TEST_F(ScrollViewTest, ZoomScalesTheDelegatesViewWithinTheLimits) {
    auto image = UIView::create(CGRectMake(0, 0, 320, 400));
    scroll->setContentSize({320, 400});
    scroll->addSubview(image);
    delegate->zoomView = image;
    scroll->minimumZoomScale = 1;
    scroll->maximumZoomScale = 4;
    scroll->setZoomScale(2);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2);
    EXPECT_EQ(scroll->contentSize(), (CGSize{640, 800}));
    EXPECT_EQ(image->frame(), CGRectMake(0, 0, 640, 800));
    scroll->setZoomScale(10);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 4);
    scroll->zoomToRectAnimated(CGRectMake(160, 200, 80, 100), false);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 4);
    EXPECT_EQ(scroll->contentOffset(), (CGPoint{640 + 160 - 160, 800 + 200 - 200}));
    scroll->setZoomScale(0.1);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
}

TEST_F(ScrollViewTest, IndicatorShowsWhileDraggingOnly) {
    scroll->setBackgroundColor(UIColor::whiteColor());
    window->touchDown({100, 300});
    for (int i = 1; i <= 5; ++i) {
        advance(0.1);
        window->touchMove({100, 300 - 20.0 * i});
    }
    auto* s = UIScreenHost::shared().renderFrame();
    // The indicator is a dark bar at the right edge.
    Pixel p = pixelAt(s, 315.5, 40 + 20);
    EXPECT_LT(p.r, 240) << p.str();
    window->touchUp({100, 200});
    settle();
    s = UIScreenHost::shared().renderFrame();
    EXPECT_TRUE(pixelAt(s, 315.5, 60).near(255, 255, 255)) << pixelAt(s, 315.5, 60).str();
}

TEST_F(ScrollViewTest, FlashShowsTheIndicatorForHalfASecondOnlyWhenTheContentOverflows) {
    scroll->setBackgroundColor(UIColor::whiteColor());
    EXPECT_FALSE(scroll->isShowingVerticalScrollIndicator());
    scroll->flashScrollIndicators();
    EXPECT_TRUE(scroll->isShowingVerticalScrollIndicator());
    auto* s = UIScreenHost::shared().renderFrame();
    EXPECT_LT(pixelAt(s, 315.5, 20).r, 240) << "a dark bar at the right edge: " << pixelAt(s, 315.5, 20).str();
    advance(0.4);
    EXPECT_TRUE(scroll->isShowingVerticalScrollIndicator());
    advance(0.2);
    EXPECT_FALSE(scroll->isShowingVerticalScrollIndicator());
    s = UIScreenHost::shared().renderFrame();
    EXPECT_TRUE(pixelAt(s, 315.5, 20).near(255, 255, 255)) << pixelAt(s, 315.5, 20).str();
    // Content that fits shows no indicator to flash, until it grows past the bounds while the
    // flash lasts.
    scroll->setContentSize({320, 300});
    scroll->flashScrollIndicators();
    EXPECT_FALSE(scroll->isShowingVerticalScrollIndicator());
    advance(0.2);
    scroll->setContentSize({320, 900});
    EXPECT_TRUE(scroll->isShowingVerticalScrollIndicator());
    advance(0.4);
    EXPECT_FALSE(scroll->isShowingVerticalScrollIndicator());
    scroll->setContentSize({320, 1000});
    EXPECT_FALSE(scroll->isShowingVerticalScrollIndicator()) << "growing after the flash shows nothing";
}

TEST_F(ScrollViewTest, TheWheelScrollsTheInnermostScrollViewThatCanMoveThatWay) {
    // A sideways strip inside the tall scroll view: a vertical turn over the strip moves the outer.
    auto strip = UIScrollView::create(CGRectMake(0, 100, 320, 100));
    strip->setContentSize({1000, 100});
    scroll->addSubview(strip);
    auto& host = UIScreenHost::shared();
    EXPECT_TRUE(host.scrollWheel({160, 150}, 0, 120));
    EXPECT_EQ(scroll->contentOffset(), CGPointMake(0, 120));
    EXPECT_EQ(strip->contentOffset(), CGPointMake(0, 0));
    EXPECT_GT(delegate->scrolls, 0) << "the delegate hears the wheel as any scroll";
    // 120 down moved the strip up: it now lies from -20 to 80 in the window.
    EXPECT_TRUE(host.scrollWheel({160, 50}, 80, 0));
    EXPECT_EQ(strip->contentOffset(), CGPointMake(80, 0));
    // Both ends hold: never above the top nor past the last of the content.
    EXPECT_TRUE(host.scrollWheel({160, 300}, 0, 10000));
    EXPECT_EQ(scroll->contentOffset(), CGPointMake(0, 1600));
    EXPECT_FALSE(host.scrollWheel({160, 300}, 0, 40)) << "nothing left to move";
    EXPECT_TRUE(host.scrollWheel({160, 300}, 0, -10000));
    EXPECT_EQ(scroll->contentOffset(), CGPointMake(0, 0));
    EXPECT_FALSE(host.scrollWheel({160, 450}, 0, 40)) << "below the scroll view: nothing scrolls";
}
