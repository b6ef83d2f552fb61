/*
 * Puts controls into a window, drives them with touches or setters, and checks the actions they
 * send, their frames and the pixels they draw. Touches mostly go through the fixture's window; the
 * last two tests go through the shared screen host, which draws the windows in order of level and
 * passes pointer events to them. Colours are read from the composited surface at positions given
 * in points. The clock moves only when a test advances it, which spaces the taps and plays the
 * image frames.
 */
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIPageControl.h"
#include "Platform/UIKit/UIProgressView.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UISegmentedControl.h"
#include "Platform/UIKit/UISwitch.h"

#include <cmath>

namespace {

// Makes an opaque image of one colour, with rows of w * 4 bytes and no padding. The size is in
// pixels and the scale says how many of them make a point, so 20 pixels at scale 2 measure 10
// points.
std::shared_ptr<UIImage> solidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b, double scale = 1) {
    std::vector<uint8_t> px(size_t(w * h * 4));
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    return UIImage::imageWithCGImage(CGImage::createWithRGBA(w, h, px.data(), size_t(w * 4)), scale);
}

class ControlTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        window = makeWindow();
    }
    std::shared_ptr<UIWindow> window;
};

TEST_F(ControlTest, TargetActionForTouchEvents) {
    auto c = UIControl::create(CGRectMake(100, 100, 100, 50));
    window->addSubview(c);
    std::vector<std::string> log;
    // Builds a handler that logs its name with "+" or "-" for whether the control is highlighted
    // at that moment. The log thus shows whether the highlight changed before or after the action
    // was sent.
    auto record = [&](const char* name) {
        return [&log, name](UIControl& sender, UIEvent*) {
            log.push_back(std::string(name) + (sender.isHighlighted() ? "+" : "-"));
        };
    };
    // Only the address of this variable matters: it is the identity under which actions are added
    // and later removed.
    int owner = 0;
    c->addTargetActionForControlEvents(&owner, record("down"), UIControlEventTouchDown);
    c->addTargetActionForControlEvents(&owner, record("inside"), UIControlEventTouchUpInside);
    c->addTargetActionForControlEvents(&owner, record("outside"), UIControlEventTouchUpOutside);
    // Added without a target, so removing the actions of the owner does not concern it.
    c->addActionForControlEvents(record("exit"), UIControlEventTouchDragExit);
    struct Case {
        const char* name;
        CGPoint up;
        std::vector<std::string> expected;
    } cases[] = {
        {"lifted inside", {150, 125}, {"down+", "inside-"}},
        {"lifted just outside, within the slop", {230, 125}, {"down+", "inside-"}},
        {"dragged far away", {400, 400}, {"down+", "exit-", "outside-"}},
    };
    for (auto& k : cases) {
        log.clear();
        window->touchDown({150, 125});
        window->touchMove(k.up);
        window->touchUp(k.up);
        EXPECT_EQ(log, k.expected) << k.name;
        EXPECT_FALSE(c->isHighlighted());
        advance(1);
    }
    log.clear();
    // Removal covers only the event named here. The touch-down action of the same owner stays, so
    // the tap still logs "down+".
    c->removeTargetForControlEvents(&owner, UIControlEventTouchUpInside);
    window->tapAt({150, 125});
    EXPECT_EQ(log, (std::vector<std::string>{"down+"}));
    log.clear();
    c->setEnabled(false);
    advance(1);
    window->tapAt({150, 125});
    EXPECT_TRUE(log.empty()) << "a disabled control sends nothing";
    // The state must equal the disabled flag exactly, so the ignored tap has left no highlighted
    // bit behind.
    EXPECT_EQ(c->state(), UIControlStateDisabled);
    c->setEnabled(true);
    c->setSelected(true);
    EXPECT_EQ(c->state(), UIControlStateSelected);
}

TEST_F(ControlTest, LabelMeasuresWrapsAndDrawsText) {
    auto label = UILabel::create(CGRectMake(0, 0, 300, 40));
    label->setText("Hello");
    // A size of zero sets no limit, so this measures the text on one line.
    CGSize one = label->sizeThatFits({0, 0});
    EXPECT_GT(one.width, 20);
    EXPECT_GT(one.height, 15);
    EXPECT_LT(one.height, 25);
    label->setText("A much longer text that surely needs more than one line at this width");
    // Zero lines means as many as the text needs. At a width of 120 this text takes more than two,
    // so the cap of two below gives a smaller height.
    label->setNumberOfLines(0);
    CGSize wrapped = label->sizeThatFits({120, 0});
    EXPECT_LE(wrapped.width, 120);
    EXPECT_GT(wrapped.height, 2 * one.height);
    label->setNumberOfLines(2);
    CGSize two = label->sizeThatFits({120, 0});
    EXPECT_LT(two.height, wrapped.height);
    EXPECT_EQ(label->accessibilityLabel(), label->text());

    auto shown = UILabel::create(CGRectMake(10, 100, 200, 40));
    shown->setText("WWWW");
    shown->setFont(UIFont::boldSystemFontOfSize(30));
    shown->setTextColor(UIColor::redColor());
    window->addSubview(shown);
    cairo_surface_t* s = window->compositedSurface();
    int red = 0;
    // Samples the label's frame one point at a time and counts red pixels. The tolerance of 40
    // also takes in pixels that are slightly blended at the edges of the glyphs.
    for (double x = 10; x < 210; x += 1)
        for (double y = 100; y < 140; y += 1)
            if (pixelAt(s, x, y).near(255, 0, 0, 255, 40)) ++red;
    EXPECT_GT(red, 100) << "the glyphs are drawn in the text colour";
    EXPECT_TRUE(pixelAt(s, 205, 102).near(255, 255, 255)) << "left-aligned text leaves the right end";
}

TEST_F(ControlTest, LabelShrinksSingleLineTextToFit) {
    auto label = UILabel::create(CGRectMake(0, 0, 80, 30));
    label->setText("Shrinking a long title");
    label->setFont(UIFont::systemFontOfSize(20));
    EXPECT_EQ(label->effectiveFont().pointSize(), 20);
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumScaleFactor(0.5);
    // The shrinking stops at 20 * 0.5 = 10 points, although the text is still too wide for 80
    // points at that size.
    EXPECT_EQ(label->effectiveFont().pointSize(), 10) << "down to the minimum when even that is too wide";
    label->setText("Short");
    // The size is worked out anew for each text from the font that was set, so a short text gets
    // the full 20 points back.
    EXPECT_EQ(label->effectiveFont().pointSize(), 20);
}

TEST_F(ControlTest, ButtonStatesFallBackToNormalAndLayOutWithInsets) {
    auto b = UIButton::buttonWithType(UIButtonTypeCustom);
    b->setTitleForState("Send", UIControlStateNormal);
    b->setTitleForState("Sending", UIControlStateHighlighted);
    b->setTitleColorForState(UIColor::redColor(), UIControlStateNormal);
    b->setImageForState(solidImage(20, 20, 0, 0, 255), UIControlStateNormal);
    b->setFrame(CGRectMake(0, 0, 200, 44));
    EXPECT_EQ(b->currentTitle(), "Send");
    b->setHighlighted(true);
    // The highlighted state has a title of its own but no colour. Each attribute falls back to the
    // normal state separately.
    EXPECT_EQ(b->currentTitle(), "Sending");
    EXPECT_TRUE(b->currentTitleColor()->isEqual(*UIColor::redColor())) << "the colour falls back to normal";
    b->setHighlighted(false);
    b->setSelected(true);
    EXPECT_EQ(b->currentTitle(), "Send");
    b->setSelected(false);

    b->layoutIfNeeded();
    CGRect image = b->imageView()->frame(), title = b->titleLabel()->frame();
    EXPECT_EQ(image.size, CGSizeMake(20, 20));
    // The image is centred in the height of the button: (44 - 20) / 2 = 12.
    EXPECT_NEAR(image.origin.y, 12, 1e-9);
    EXPECT_NEAR(CGRectGetMaxX(image), title.origin.x, 1e-9) << "image then title";
    // Image and title are centred as one group: the middle between the image's left edge and the
    // title's right edge is half of the 200-point width.
    EXPECT_NEAR((image.origin.x + CGRectGetMaxX(title)) / 2, 100, 1e-9) << "centred together";

    b->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
    b->setContentEdgeInsets(UIEdgeInsetsMake(0, 10, 0, 0));
    b->setTitleEdgeInsets(UIEdgeInsetsMake(0, 5, 0, 0));
    b->layoutIfNeeded();
    EXPECT_EQ(b->imageView()->frame().origin.x, 10);
    // The title starts after the left content inset of 10, the image of 20 and its own left inset
    // of 5, which makes 35.
    EXPECT_EQ(b->titleLabel()->frame().origin.x, 35);
    CGSize fit = b->sizeThatFits({0, 0});
    // The title inset moves the title but does not count towards the fitting width, so only 10 and
    // 20 are added to the text before rounding up.
    EXPECT_EQ(fit.width, std::ceil(10 + 20 + b->titleLabel()->sizeThatFits({0, 0}).width));
    EXPECT_EQ(b->accessibilityTraits() & UIAccessibilityTraitButton, UIAccessibilityTraitButton);
}

// A title of any number of lines that is wider than its button wraps inside it instead of being
// cut to one truncated line; a one-line title keeps its truncation.
TEST_F(ControlTest, MultiLineButtonTitleWrapsWithinTheButton) {
    struct Case {
        NSInteger lines;
        bool wraps;
    };
    for (const Case c : {Case{0, true}, Case{2, true}, Case{1, false}}) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setTitleForState("Forgot your password?", UIControlStateNormal);
        b->titleLabel()->setFont(UIFont::boldSystemFontOfSize(12));
        b->titleLabel()->setNumberOfLines(c.lines);
        b->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
        const CGSize oneLine = b->titleLabel()->sizeThatFits({0, 0});
        // Three quarters of the measured width is too narrow for one line, while two and a half
        // line heights leave room for two lines and some space over. That space gives the check of
        // vertical centring something to measure.
        b->setFrame(CGRectMake(0, 0, std::floor(oneLine.width * 0.75), 2.5 * oneLine.height));
        b->layoutIfNeeded();
        const CGRect title = b->titleLabel()->frame();
        EXPECT_LE(CGRectGetMaxX(title), b->bounds().size.width) << c.lines << " lines";
        if (c.wraps) {
            EXPECT_GT(title.size.height, 1.5 * oneLine.height) << c.lines << " lines: the title wraps to a second line";
            EXPECT_NEAR(title.origin.y, (b->bounds().size.height - title.size.height) / 2, 0.5) << "centred vertically";
        } else {
            // The height must not change at all: the title is cut short in its width only.
            EXPECT_EQ(title.size.height, oneLine.height) << "one line stays one line";
        }
    }
}

TEST_F(ControlTest, SystemButtonTakesTheTintAndDimsWhilePressed) {
    auto b = UIButton::buttonWithType(UIButtonTypeSystem);
    b->setTitleForState("Edit", UIControlStateNormal);
    window->addSubview(b);
    // The tint is set on the window, not on the button, so the button has to take it from its
    // ancestors.
    window->setTintColor(UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1));
    EXPECT_NEAR(b->currentTitleColor()->red(), 0.153, 1e-9);
    b->setHighlighted(true);
    // Pressing keeps the tint and lowers its alpha to 0.2.
    EXPECT_NEAR(b->currentTitleColor()->alpha(), 0.2, 1e-9);
    b->setHighlighted(false);
    b->setEnabled(false);
    // A disabled button leaves the tint: its red part is 0.5 instead of 0.153.
    EXPECT_NEAR(b->currentTitleColor()->red(), 0.5, 1e-9);
}

TEST_F(ControlTest, ImageViewShowsItsImageAndPlaysFramesOnTheClock) {
    auto iv = UIImageView::create(CGRectMake(0, 0, 40, 40));
    window->addSubview(iv);
    auto red = solidImage(20, 20, 255, 0, 0, 2), green = solidImage(20, 20, 0, 255, 0), blue = solidImage(20, 20, 0, 0, 255);
    iv->setImage(red);
    EXPECT_EQ(iv->sizeThatFits({0, 0}), CGSizeMake(10, 10)) << "sizes in points at the image's scale";
    EXPECT_TRUE(pixelAt(window->compositedSurface(), 20, 20).near(255, 0, 0));
    iv->setContentMode(UIViewContentModeCenter);
    cairo_surface_t* s = window->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 20, 20).near(255, 0, 0));
    // At its own size of 10 points the image covers 15 to 25 in the 40-point view. The corner lies
    // outside it and shows the white behind.
    EXPECT_TRUE(pixelAt(s, 2, 2).near(255, 255, 255)) << "centred at its own size";
    iv->setContentMode(UIViewContentModeScaleToFill);
    iv->setHighlightedImage(blue);
    iv->setHighlighted(true);
    EXPECT_TRUE(pixelAt(window->compositedSurface(), 20, 20).near(0, 0, 255));
    iv->setHighlighted(false);

    iv->setAnimationImages({green, blue});
    // The duration is for one round of both frames, so each shows for half a second. Two rounds
    // end after two seconds: green at 0, blue at 0.5, green again at 1.0, and stopped at 2.0.
    iv->setAnimationDuration(1.0);
    iv->setAnimationRepeatCount(2);
    iv->startAnimating();
    EXPECT_TRUE(iv->isAnimating());
    EXPECT_EQ(iv->displayedImage(), green);
    advance(0.5);
    EXPECT_EQ(iv->displayedImage(), blue);
    advance(0.5);
    EXPECT_EQ(iv->displayedImage(), green);
    advance(1.0);
    EXPECT_FALSE(iv->isAnimating()) << "two rounds and it stops";
    // After the last round the view goes back to its still image.
    EXPECT_EQ(iv->displayedImage(), red);
}

TEST_F(ControlTest, SwitchSegmentsPagesProgressAndSpinner) {
    auto sw = UISwitch::create(CGRectMake(10, 10, 100, 100));
    // The switch keeps its own size and takes only the origin from the frame it is given.
    EXPECT_EQ(sw->frame().size, CGSizeMake(51, 31));
    int changes = 0;
    sw->addActionForControlEvents([&](UIControl&, UIEvent*) { ++changes; }, UIControlEventValueChanged);
    window->addSubview(sw);
    window->tapAt({30, 25});
    EXPECT_TRUE(sw->isOn());
    EXPECT_EQ(changes, 1);
    sw->setOn(false);
    EXPECT_EQ(changes, 1) << "code changes send no action";
    // With the switch off the knob is on the left, so this point near the right end shows the bare
    // track.
    EXPECT_TRUE(pixelAt(window->compositedSurface(), 50, 25).near(230, 230, 230, 255, 10)) << "the off track";

    auto seg = UISegmentedControl::create({"One", "Two", "Three"});
    seg->setFrame(CGRectMake(10, 100, 300, 29));
    seg->setSelectedSegmentIndex(0);
    int segChanges = 0;
    seg->addActionForControlEvents([&](UIControl&, UIEvent*) { ++segChanges; }, UIControlEventValueChanged);
    window->addSubview(seg);
    advance(1);
    // Three segments share 300 points from x 10, so the last one spans 210 to 310 and holds this
    // tap.
    window->tapAt({260, 110});
    EXPECT_EQ(seg->selectedSegmentIndex(), 2);
    EXPECT_EQ(segChanges, 1);
    advance(1);
    window->tapAt({260, 110});
    EXPECT_EQ(segChanges, 1) << "the selected segment again changes nothing";
    seg->removeSegmentAtIndexAnimated(2, false);
    // Removing the selected segment leaves none selected; the selection does not move to a
    // neighbour.
    EXPECT_EQ(seg->selectedSegmentIndex(), UISegmentedControlNoSegment);
    EXPECT_EQ(seg->numberOfSegments(), 2u);

    auto pages = UIPageControl::create(CGRectMake(0, 200, 320, 37));
    pages->setNumberOfPages(3);
    window->addSubview(pages);
    advance(1);
    // A tap moves one page towards the side it lands on, however far out it is: the right end
    // leads from page 0 to 1 and not to the last page, and the left end leads back to 0.
    window->tapAt({300, 218});
    EXPECT_EQ(pages->currentPage(), 1);
    advance(1);
    window->tapAt({10, 218});
    EXPECT_EQ(pages->currentPage(), 0);
    EXPECT_EQ(UIPageControl::sizeForNumberOfPages(3), CGSizeMake(39, 37));
    // The control hides once the count falls to one, and not before, since three pages are still
    // set at this point.
    pages->setHidesForSinglePage(true);
    pages->setNumberOfPages(1);
    EXPECT_TRUE(pages->isHidden());

    auto progress = UIProgressView::create();
    progress->setFrame(CGRectMake(0, 300, 100, 4));
    progress->setProgressTintColor(UIColor::blueColor());
    // A quarter of 100 points fills up to x 25, so x 10 is in the progress colour and x 50 is not.
    progress->setProgress(0.25);
    window->addSubview(progress);
    cairo_surface_t* surf = window->compositedSurface();
    EXPECT_TRUE(pixelAt(surf, 10, 301).near(0, 0, 255));
    EXPECT_FALSE(pixelAt(surf, 50, 301).near(0, 0, 255));
    progress->setProgress(7);
    // Values above the range are held at 1.
    EXPECT_EQ(progress->progress(), 1);

    auto spinner = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleGray);
    // The spinner is hidden whenever it is not running, so starting and stopping also show and
    // hide it.
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_TRUE(spinner->layer()->hasAnimations());
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_FALSE(spinner->layer()->hasAnimations());

    // In a frame larger than its style, the spinner keeps its size, centred.
    window->setBackgroundColor(UIColor::whiteColor());
    spinner->setFrame(CGRectMake(100, 100, 40, 40));
    spinner->setColor(UIColor::blackColor());
    window->addSubview(spinner);
    spinner->startAnimating();
    // Takes away the rotation only. The spinner stays visible but at rest, so the pixels read
    // below do not depend on the clock.
    spinner->layer()->removeAnimationForKey("spin");
    cairo_surface_t* s = window->compositedSurface();
    EXPECT_TRUE(pixelAt(s, 102, 120).near(255, 255, 255)) << pixelAt(s, 102, 120).str();
    bool drawn = false;
    // The spinner covers x 110 to 130 in the 40-point frame, and 120 is its middle row. One pixel
    // clearly darker than white is enough to show that it draws there.
    for (double x = 110; x < 130 && !drawn; x += 0.5) drawn = pixelAt(s, x, 120).r < 200;
    EXPECT_TRUE(drawn) << "the spinner draws within its 20 points";
    spinner->removeFromSuperview();
}

TEST_F(ControlTest, ScreenHostCompositesWindowsByLevelAndRoutesTouches) {
    auto& host = UIScreenHost::shared();
    // The host is one shared object, so what earlier tests left in it is cleared first.
    host.reset();
    auto base = UIView::create(CGRectMake(0, 0, 320, 568));
    base->setBackgroundColor(UIColor::blueColor());
    window->addSubview(base);
    auto top = UIWindow::create(CGRectMake(0, 300, 320, 100));
    // The level decides the order of drawing and touches. This window covers y 300 to 400, and the
    // app's window shows above and below it.
    top->setWindowLevel(UIWindowLevelAlert);
    top->setBackgroundColor(UIColor::redColor());
    top->setHidden(false);
    int baseTaps = 0, topTaps = 0;
    auto bc = UIControl::create(CGRectMake(0, 0, 320, 568));
    bc->addActionForControlEvents([&](UIControl&, UIEvent*) { ++baseTaps; }, UIControlEventTouchUpInside);
    base->addSubview(bc);
    auto tc = UIControl::create(CGRectMake(0, 0, 320, 100));
    tc->addActionForControlEvents([&](UIControl&, UIEvent*) { ++topTaps; }, UIControlEventTouchUpInside);
    top->addSubview(tc);

    EXPECT_TRUE(host.needsFrame());
    cairo_surface_t* s = host.renderFrame();
    // The frame has two pixels for each point, so 320 points become 640.
    EXPECT_EQ(cairo_image_surface_get_width(s), 640);
    EXPECT_TRUE(pixelAt(s, 160, 200).near(0, 0, 255));
    EXPECT_TRUE(pixelAt(s, 160, 350).near(255, 0, 0)) << "the higher window is on top";
    // Drawing clears the need for a frame until something changes again.
    EXPECT_FALSE(host.needsFrame());
    // The status bar draws dark content over the top 20 points.
    bool dark = false;
    for (double x = 140; x < 180; x += 0.5)
        if (pixelAt(s, x, 10).r < 60) dark = true;
    EXPECT_TRUE(dark);

    host.pointerDown({160, 350});
    // The move passes over the app's window, yet the lift back at y 350 still makes a tap in the
    // upper one and none below.
    host.pointerMove({160, 100});   // the finger stays with the window it started in
    host.pointerUp({160, 350});
    EXPECT_EQ(topTaps, 1);
    EXPECT_EQ(baseTaps, 0);
    advance(1);
    host.pointerDown({160, 100});
    host.pointerUp({160, 100});
    EXPECT_EQ(baseTaps, 1);
    EXPECT_FALSE(host.keyText("x")) << "no first responder takes text";

    std::string path = std::string(std::getenv("HUXLO_HOME") ? std::getenv("HUXLO_HOME") : "/tmp") + "/screen.png";
    EXPECT_TRUE(host.writePNG(path));
    // Hides the alert-level window at the end, so it no longer lies over the app's window.
    top->setHidden(true);
}

// A grid whose buttons take their places in its next layout (as a grid filled when a tab is
// chosen): a click, as the window gives it, finds the button there; a bare down and up on the
// same turn, before any layout, falls on nothing.
TEST_F(ControlTest, AClickFindsWhatTheNextLayoutPlacesAsTheWindowDrawsItFirst) {
    class Grid : public UIView {
    public:
        using UIView::UIView;
        std::vector<std::shared_ptr<UIControl>> cells;
        int picked = -1;
        void fill(int n) {
            for (auto& c : cells) c->removeFromSuperview();
            cells.clear();
            for (int i = 0; i < n; ++i) {
                // The cells start with an empty frame, so no touch can hit them until
                // layoutSubviews has given them their places.
                auto c = UIControl::create(CGRectZero);
                // The index is copied into each action, so a cell reports its own number and not
                // the last value of the loop.
                c->addActionForControlEvents([this, i](UIControl&, UIEvent*) { picked = i; }, UIControlEventTouchUpInside);
                addSubview(c);
                cells.push_back(c);
            }
            setNeedsLayout();
        }
        void layoutSubviews() override {
            UIView::layoutSubviews();
            // Cell i starts at x 10 + 50 * i and is 40 wide, so cell 1 spans 60 to 100. With the
            // grid at y 300, its rows run from 310 to 350, and the point (80, 330) falls inside
            // it.
            for (std::size_t i = 0; i < cells.size(); ++i) cells[i]->setFrame(CGRectMake(10 + 50 * double(i), 10, 40, 40));
        }
    };
    auto& host = UIScreenHost::shared();
    host.reset();
    auto grid = std::make_shared<Grid>(CGRectMake(0, 300, 320, 60));
    window->addSubview(grid);
    // Draws the grid while it is still empty, so its first layout is done before the cells arrive.
    host.renderFrame();
    grid->fill(3);
    host.pointerDown({80, 330});
    host.pointerUp({80, 330});
    EXPECT_EQ(grid->picked, -1) << "the cells have no places before the layout";
    advance(1);
    // The old cells are removed and the new ones have no frames yet, so the click cannot hit a
    // cell placed by the earlier layout.
    grid->fill(4);   // chosen again: new cells, placed at the next layout
    host.click({80, 330});
    EXPECT_EQ(grid->picked, 1) << "the click lands on the second cell";
    grid->removeFromSuperview();
}

}  // namespace
