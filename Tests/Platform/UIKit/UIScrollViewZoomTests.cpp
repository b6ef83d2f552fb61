// Animated zooming on the manual clock: programmatic zooms that ease the scale and the offset,
// the delegate's zoom callbacks along the way, interruption, and the bounce back after a pinch
// past a limit.
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UIScrollView.h"

#include <vector>

namespace {

// Drives a 320 x 400 scroll view, whose content starts at the same size, through programmatic
// zooms and two finger pinches. The recorder is the scroll view's delegate: it hands over the view
// to be zoomed and logs the callbacks that come back. A test starts a zoom, steps the manual
// clock, then compares the scale, the offset and the logs. The logs only grow, so a test that
// zooms as part of its preparation clears the ones it will read.
class ZoomRecorder : public UIScrollViewDelegate {
public:
    std::shared_ptr<UIView> zoomView;
    std::vector<double> zooms;        // the scale at each scrollViewDidZoom
    std::vector<double> endScales;    // each scrollViewDidEndZoomingWithViewAtScale
    // Raw pointers, kept only to compare identity; the fixture's own reference to the image keeps
    // the expected address valid.
    std::vector<UIView*> endViews;
    int beginZooming = 0;
    std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView*) override { return zoomView; }
    void scrollViewWillBeginZoomingWithView(UIScrollView*, UIView*) override { ++beginZooming; }
    // The callback carries no scale, so it is read from the scroll view at that moment; the log
    // therefore shows what a delegate would see part way through.
    void scrollViewDidZoom(UIScrollView* s) override { zooms.push_back(s->zoomScale()); }
    void scrollViewDidEndZoomingWithViewAtScale(UIScrollView*, UIView* v, double scale) override {
        endScales.push_back(scale);
        endViews.push_back(v);
    }
};

class ScrollViewZoomTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        window = makeWindow();
        scroll = UIScrollView::create(CGRectMake(0, 0, 320, 400));
        window->addSubview(scroll);
        image = UIView::create(CGRectMake(0, 0, 320, 400));
        scroll->addSubview(image);
        // Content as large as the view leaves no room to scroll at scale 1, so an offset other
        // than zero comes from zooming.
        scroll->setContentSize({320, 400});
        delegate = std::make_shared<ZoomRecorder>();
        delegate->zoomView = image;
        scroll->setDelegate(delegate);
        scroll->minimumZoomScale = 1;
        scroll->maximumZoomScale = 4;
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIScrollView> scroll;
    std::shared_ptr<UIView> image;
    std::shared_ptr<ZoomRecorder> delegate;
};

}  // namespace

TEST_F(ScrollViewZoomTest, AnimatedZoomsEaseOnTheClockAndTellTheEnd) {
    struct Case {
        const char* name;
        std::function<void(UIScrollView&)> start;
        double scale;
        CGPoint offset;
    };
    // A scale of 9 is held to 4, and the middle (160, 200) becomes (640, 800); less half the view
    // that is (480, 600). Near the corner the middle 0.5 becomes 2, and 2 - 160 is negative, so
    // the offset stops at 0. Half the view fits at 320 / 160 = 2, and its origin (160, 200) lands
    // at (320, 400), the farthest offset that content of 640 x 800 allows.
    const std::vector<Case> cases{
        // The middle of the view stays in the middle: (160, 200) at scale 2 is (320, 400).
        {"setZoomScale", [](UIScrollView& s) { s.setZoomScaleAnimated(2, true); }, 2, {160, 200}},
        {"setZoomScale past the maximum", [](UIScrollView& s) { s.setZoomScaleAnimated(9, true); }, 4, {480, 600}},
        // A 1 x 1 rectangle (its middle at 99.5) asks for more than the maximum: the maximum,
        // centred on it where the
        // content allows.
        {"zoomToRect around a point", [](UIScrollView& s) { s.zoomToRectAnimated(CGRectMake(99, 99, 1, 1), true); }, 4,
         {398 - 160, 398 - 200}},
        {"zoomToRect near the corner", [](UIScrollView& s) { s.zoomToRectAnimated(CGRectMake(0, 0, 1, 1), true); }, 4,
         {0, 0}},
        {"zoomToRect of half the view", [](UIScrollView& s) { s.zoomToRectAnimated(CGRectMake(160, 200, 160, 200), true); },
         2, {320, 400}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one scroll view, so the scale and offset left by the last one are put
        // back first. The logs are cleared after that, so that nothing reported by the reset
        // counts for the new case.
        scroll->setZoomScale(1);
        scroll->setContentOffset({0, 0});
        delegate->zooms.clear();
        delegate->endScales.clear();
        delegate->endViews.clear();

        c.start(*scroll);
        EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1) << "nothing moves before the first frame";
        // At 0.15 s the zoom must still be under way; the 0.3 s that follow bring it to 0.45 s, by
        // which time it must have ended.
        frames(0.15);
        EXPECT_GT(scroll->zoomScale(), 1);
        EXPECT_LT(scroll->zoomScale(), c.scale);
        EXPECT_TRUE(delegate->endScales.empty());
        frames(0.3);
        EXPECT_DOUBLE_EQ(scroll->zoomScale(), c.scale);
        EXPECT_NEAR(scroll->contentOffset().x, c.offset.x, 1e-6);
        EXPECT_NEAR(scroll->contentOffset().y, c.offset.y, 1e-6);
        EXPECT_EQ(scroll->contentSize(), (CGSize{320 * c.scale, 400 * c.scale}));
        EXPECT_EQ(image->frame(), CGRectMake(0, 0, 320 * c.scale, 400 * c.scale));
        EXPECT_GE(delegate->zooms.size(), 10u) << "told on every frame";
        // Equal neighbours are allowed, but a step back is not: the easing may not overshoot and
        // return.
        for (size_t i = 1; i < delegate->zooms.size(); ++i) EXPECT_GE(delegate->zooms[i], delegate->zooms[i - 1]);
        // Comparing the whole list also proves that the end is told once, not again on later
        // frames.
        EXPECT_EQ(delegate->endScales, std::vector<double>{c.scale});
        EXPECT_EQ(delegate->endViews, std::vector<UIView*>{image.get()});
    }
}

TEST_F(ScrollViewZoomTest, AnimatedZoomOutReturnsToTheMinimum) {
    scroll->setZoomScale(4);
    // At scale 4 the content is 1280 x 1600, so offsets up to (960, 1200) are valid and this one
    // is kept until the zoom out shrinks the content beneath it.
    scroll->setContentOffset({600, 800});
    scroll->setZoomScaleAnimated(1, true);
    frames(0.5);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
    EXPECT_EQ(scroll->contentOffset(), (CGPoint{0, 0})) << "the offset ends inside the smaller content";
    // The immediate zoom to 4 above adds no entry: only the animated one reports an end.
    EXPECT_EQ(delegate->endScales, std::vector<double>{1});
}

TEST_F(ScrollViewZoomTest, ANewZoomOrAnImmediateOneStopsTheRunningOne) {
    scroll->setZoomScaleAnimated(4, true);
    frames(0.1);
    double partWay = scroll->zoomScale();
    EXPECT_GT(partWay, 1);
    scroll->setZoomScaleAnimated(2, true);
    frames(0.5);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2);
    EXPECT_EQ(delegate->endScales, std::vector<double>{2}) << "only the zoom that ran to its end is told";

    scroll->setZoomScaleAnimated(4, true);
    frames(0.1);
    scroll->setZoomScale(3);
    // Waiting well past the stopped zoom's length shows that it no longer writes the scale;
    // otherwise 3 would drift on to 4.
    frames(0.5);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 3);
    EXPECT_EQ(delegate->endScales, std::vector<double>{2});
}

TEST_F(ScrollViewZoomTest, NoViewForZoomingMeansNoZoom) {
    // The limits stay at 1 and 4, so the missing view is the only thing that holds the zoom back.
    delegate->zoomView = nullptr;
    scroll->setZoomScaleAnimated(2, true);
    scroll->zoomToRectAnimated(CGRectMake(0, 0, 10, 10), true);
    frames(0.5);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
    EXPECT_TRUE(delegate->zooms.empty());
    EXPECT_TRUE(delegate->endScales.empty());
}

TEST_F(ScrollViewZoomTest, PinchPastTheMinimumBouncesBackBeforeTheEndIsTold) {
    scroll->setZoomScale(2);
    delegate->zooms.clear();
    // Two fingers 200 apart come to 60 apart: 0.3 of the scale, below the minimum of 1.
    window->touchDown({60, 200}, 1);
    window->touchDown({260, 200}, 2);
    // The fingers end at x 130 and 190. Starting from scale 2, 0.3 of it is 0.6, so the pinch
    // really passes the minimum.
    for (int i = 1; i <= 10; ++i) {
        advance(1.0 / 60);
        window->touchMove({60 + 7.0 * i, 200}, 1);
        window->touchMove({260 - 7.0 * i, 200}, 2);
    }
    EXPECT_TRUE(scroll->isZooming());
    EXPECT_EQ(delegate->beginZooming, 1);
    EXPECT_LT(scroll->zoomScale(), 1) << "past the limit while the fingers are down";
    window->touchUp({130, 200}, 1);
    window->touchUp({190, 200}, 2);
    // Lifting ends the pinch but not the zoom: the bounce is a state of its own, and the
    // delegate's end callback waits for it.
    EXPECT_FALSE(scroll->isZooming());
    EXPECT_TRUE(scroll->isZoomBouncing());
    EXPECT_TRUE(delegate->endScales.empty());
    frames(0.5);
    EXPECT_FALSE(scroll->isZoomBouncing());
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
    // The scale told is the one the view settled on, not the smaller one at which the fingers
    // lifted.
    EXPECT_EQ(delegate->endScales, std::vector<double>{1});
}

TEST_F(ScrollViewZoomTest, PinchDoesNothingWithoutARangeOfScales) {
    // Equal limits leave nothing to zoom between. With both at 0 the scale must also stay at 1
    // rather than be pulled down to the limit.
    for (double limit : {1.0, 0.0}) {
        SCOPED_TRACE(limit);
        scroll->minimumZoomScale = limit;
        scroll->maximumZoomScale = limit;
        delegate->zooms.clear();
        window->touchDown({60, 200}, 1);
        window->touchDown({260, 200}, 2);
        // The fingers spread from 200 to 300 apart, which would give 1.5 times the scale if the
        // pinch were accepted.
        for (int i = 1; i <= 10; ++i) {
            advance(1.0 / 60);
            window->touchMove({60 - 5.0 * i, 200}, 1);
            window->touchMove({260 + 5.0 * i, 200}, 2);
        }
        EXPECT_FALSE(scroll->isZooming());
        window->touchUp({10, 200}, 1);
        window->touchUp({310, 200}, 2);
        frames(0.5);
        EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
        EXPECT_TRUE(delegate->zooms.empty());
        EXPECT_EQ(delegate->beginZooming, 0);
    }
}
