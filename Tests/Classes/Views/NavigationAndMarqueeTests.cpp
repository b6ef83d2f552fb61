/*
 * Checks the navigation bar, the title view shown in it and the scrolling label inside that title,
 * by comparing frames, pixels and animation state. A title view set on a controller's navigation
 * item enters the bar when the controller is pushed and leaves it on the pop; it lays out an
 * optional round image beside its label, and a tap on it starts one scroll of text that is too
 * wide. Time moves only where a test calls advanceInSteps, so the order of layout, tap and advance
 * matters. The simulated system version and the screen scale are shared settings that the tests
 * set themselves.
 */
#include "ViewsTestSupport.h"

#include "Classes/Views/HXMarqueeLabel.h"
#include "Classes/Views/HXNavTitle.h"
#include "Classes/Views/HXNavigationBar.h"
#include "Classes/Views/HXNavigationController.h"

#include "Platform/Media/MediaTypes.h"
#include "Platform/UIKit/UINavigationItem.h"

namespace {

class NavigationTest : public ViewsTest {};

TEST_F(NavigationTest, PushAndPopWithTheTitleView) {
    auto window = makeWindow();
    auto root = UIViewController::create();
    auto nav = HXNavigationController::navigationControllerWithRootViewController(root);
    window->setRootViewController(nav);
    // The cast succeeds only if the navigation controller built its stack with the application's
    // own bar class.
    auto bar = std::dynamic_pointer_cast<HXNavigationBar>(nav->navigationBar());
    ASSERT_TRUE(bar) << "the stack's bar is the application's";
    EXPECT_TRUE(bar->barTintColor()->isEqual(*UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1.0)));

    auto chat = UIViewController::create();
    auto title = HXNavTitle::initWithFrame(CGRectMake(0, 0, 200, 44));
    title->titleLabel()->setText("Ann");
    chat->navigationItem()->setTitleView(title);
    nav->pushViewControllerAnimated(chat, true);
    // Lets the push animation run to its end, so the bar is examined at rest and not in the middle
    // of a transition.
    advanceInSteps(0.5);
    EXPECT_EQ(nav->topViewController(), chat);
    EXPECT_EQ(bar->topItem()->titleView(), title);
    EXPECT_TRUE(title->isDescendantOfView(bar.get()));
    nav->popViewControllerAnimated(true);
    advanceInSteps(0.5);
    EXPECT_EQ(nav->topViewController(), root);
    // The title must really leave the bar's view tree, not just be hidden, so that the
    // controller's title is free once it is popped.
    EXPECT_FALSE(title->isDescendantOfView(bar.get()));
}

TEST_F(NavigationTest, StripOnlyOnSevenToSevenZeroTwo) {
    // The versions stand on both sides of the limits: 7.0 gets the strip, while 6.1 before it and
    // 7.0.3 after it do not.
    struct Case {
        const char* version;
        bool strip;
    } cases[] = {{"6.1", false}, {"7.0", true}, {"7.0.3", false}, {"7.1", false}};
    for (auto& k : cases) {
        // The version is set before the bar is built and laid out, so it holds at whichever of
        // these points the bar reads it.
        UIDevice::currentDevice()->setSimulatedSystemVersion(k.version);
        auto bar = std::make_shared<HXNavigationBar>(CGRectMake(0, 20, 320, 44));
        // The bar needs a subview below the strip, otherwise index 1 could not exist in the checks
        // that follow.
        bar->addSubview(UIView::create());
        bar->layoutSubviews();
        EXPECT_EQ(bar->navBackground() != nullptr, k.strip) << k.version;
        if (!k.strip) continue;
        ASSERT_GE(bar->subviews().size(), 2u);
        EXPECT_EQ(bar->subviews()[1], bar->navBackground()) << k.version;
        // The bar stands at y 20, so the strip starts 20 points above it and is 20 + 44 = 64 high,
        // reaching the top of the screen.
        EXPECT_EQ(bar->navBackground()->frame().origin.y, -20);
        EXPECT_EQ(bar->navBackground()->frame().size.height, 64);
        auto extra = UIView::create();
        // Inserting at index 0 would push the strip to 2; the bar has to bring it back to 1.
        bar->insertSubviewAtIndex(extra, 0);
        EXPECT_EQ(bar->subviews()[1], bar->navBackground());
        bar->addSubview(UIView::create());
        EXPECT_EQ(bar->subviews()[1], bar->navBackground());
        bar->exchangeSubviewAtIndexWithSubviewAtIndex(1, 2);
        EXPECT_EQ(bar->subviews()[2], bar->navBackground()) << "an exchange leaves it where it put it";
        bar->setHuxloBackgroundHidden(true);
        EXPECT_TRUE(bar->navBackground()->isHidden());
    }
}

TEST_F(NavigationTest, TitleLayoutWithAndWithoutImage) {
    auto title = HXNavTitle::initWithFrame(CGRectMake(0, 0, 200, 44));
    title->titleLabel()->setText("Ann");
    title->layoutSubviews();
    EXPECT_TRUE(title->imageView()->isHidden());
    // Measured with far more width than the text needs, so this is the natural width of the title
    // on one line.
    double L = title->titleLabel()->sizeThatFits({10000, 44}).width;
    // The 29 is the 24-point image and a gap of 5, counted even while the image is hidden. For a
    // text 31 wide, m = (200 - 60) / 2 = 70 and the label starts at 99.
    double m = std::floor((200 - (L + 29)) / 2);
    EXPECT_EQ(title->titleLabel()->frame().origin.x, m + 29);
    EXPECT_EQ(title->titleLabel()->frame().size.width, L + 5);

    title->imageView()->setImage(UIImage::imageWithBitmap(Media::Bitmap::filled(24, 24, 1, 2, 3, 255), 1));
    // Unlike a direct call to layoutSubviews, this does something only if setting the image has
    // marked the title for layout.
    title->layoutIfNeeded();
    EXPECT_FALSE(title->imageView()->isHidden());
    // With an image, its 24 points are taken off the available width first. The same text 31 wide
    // now gives (176 - 60) / 2 = 58 for the image and 87 for the label.
    double mi = std::floor((176 - (L + 29)) / 2);
    EXPECT_EQ(title->imageView()->frame().origin.x, mi);
    EXPECT_EQ(title->imageView()->frame().origin.y, 10);
    EXPECT_EQ(title->titleLabel()->frame().origin.x, mi + 29);

    title->titleLabel()->setText("A title far too long to stand in two hundred points beside its image");
    title->layoutSubviews();
    // The text no longer fits, so the label starts right at the image's edge and takes the
    // remaining 200 - 24 = 176 points.
    EXPECT_EQ(title->titleLabel()->frame().origin.x, 24);
    EXPECT_EQ(title->titleLabel()->frame().size.width, 176) << "fills the width without the gap";
}

TEST_F(NavigationTest, TitleImageIsARoundedRemoteImageView) {
    UIScreen::mainScreen()->setScale(2);
    auto title = HXNavTitle::initWithFrame(CGRectMake(0, 0, 200, 44));
    title->titleLabel()->setText("Ann");
    auto image = title->imageView();
    EXPECT_EQ(image->imageViewType(), 4);
    EXPECT_TRUE(image->isUserInteractionEnabled());
    EXPECT_EQ(image->contentMode(), UIViewContentModeRedraw);
    EXPECT_EQ(image->frame(), CGRectMake(0, 0, 24, 24));
    title->layoutIfNeeded();
    // Kept so that the end of the test can show the label returning to exactly this place.
    double bare = title->titleLabel()->frame().origin.x;

    // An image rendered the remote way: rounded corners at the screen's scale, and a new layout.
    image->setAndRenderImage(UIImage::imageWithBitmap(Media::Bitmap::filled(96, 96, 255, 0, 0, 255), 1));
    ASSERT_TRUE(image->image());
    // The 96-pixel source is drawn for a 24-point view at scale 2, hence 48 pixels.
    EXPECT_EQ(image->image()->CGImage()->width(), 48);
    EXPECT_TRUE(pixelAtPoint(image->image(), 12, 12).near(255, 0, 0)) << pixelAtPoint(image->image(), 12, 12).str();
    EXPECT_EQ(pixelAtPoint(image->image(), 0.2, 0.2).a, 0) << "the corner is cut round";
    title->layoutIfNeeded();
    EXPECT_FALSE(image->isHidden());
    double L = title->titleLabel()->sizeThatFits({10000, 44}).width;
    double m = std::floor((176 - (L + 29)) / 2);
    EXPECT_EQ(image->frame(), CGRectMake(m, 10, 24, 24));
    EXPECT_EQ(title->titleLabel()->frame().origin.x, m + 29) << "the title stands 5 points right of the image";

    // Clearing the image view takes the image away on the next layout.
    image->clear();
    title->layoutIfNeeded();
    EXPECT_TRUE(image->isHidden());
    EXPECT_EQ(title->titleLabel()->frame().origin.x, bare);
}

TEST_F(NavigationTest, TapOnTheTitleScrollsItOnceMore) {
    auto window = makeWindow();
    auto title = HXNavTitle::initWithFrame(CGRectMake(60, 20, 200, 44));
    window->addSubview(title);
    title->titleLabel()->setText("A title far too long to stand in two hundred points, so it scrolls");
    title->layoutIfNeeded();
    auto label = title->titleLabel();
    // Without an image a long title gets the whole width, so the tap below lands on the label as
    // well.
    ASSERT_EQ(label->frame(), CGRectMake(0, 0, 200, 44));
    EXPECT_FALSE(label->animating());
    double w = label->firstTextView()->frame().size.width;
    ASSERT_GT(w, 200);

    // The title covers x 60 to 260 and y 20 to 64 in the window, so this is its centre. The later
    // tap at x 30 falls to its left.
    window->tapAt({160, 42});
    EXPECT_TRUE(label->animating()) << "a tap scrolls the title";
    // A pass lasts the text's width divided by 40, in seconds: 400 points take 10 s. The 0.2 s on
    // top makes sure it has ended.
    advanceInSteps(w / 40.0 + 0.2, 0.05);
    EXPECT_FALSE(label->animating());
    EXPECT_EQ(label->firstTextView()->frame().origin.x, 15) << "back at rest";
    // Four seconds is longer than the 3 s pause after which a freely running marquee starts its
    // next pass.
    advanceInSteps(4, 0.1);
    EXPECT_FALSE(label->animating()) << "the title does not repeat by itself";

    window->tapAt({160, 42});
    EXPECT_TRUE(label->animating()) << "each tap scrolls it once more";
    window->tapAt({30, 42});
    advanceInSteps(w / 40.0 + 0.2, 0.05);
    EXPECT_FALSE(label->animating()) << "a tap beside the title does not";
}

class MarqueeTest : public ViewsTest {};

TEST_F(MarqueeTest, NarrowTextIsCentredAndStill) {
    auto label = HXMarqueeLabel::create(CGRectMake(0, 0, 200, 30));
    label->setText("Hi");
    label->layoutSubviews();
    auto first = label->firstTextView()->frame();
    // Centred and rounded down to a whole point: text 31 wide stands at 84, not 84.5.
    EXPECT_EQ(first.origin.x, std::floor((200 - first.size.width) / 2));
    EXPECT_FALSE(label->layer()->mask());
    // The second copy only serves the scroll, so text that fits keeps it out of the view tree and
    // gets no fading mask.
    EXPECT_FALSE(label->secondTextView()->superview());
    label->animateMarquee();
    EXPECT_FALSE(label->animating());
}

TEST_F(MarqueeTest, WideTextScrollsRepeatsAndStops) {
    auto window = makeWindow();
    auto label = HXMarqueeLabel::create(CGRectMake(0, 0, 100, 30));
    window->addSubview(label);
    label->setText("A rather long title that needs to scroll to be read");
    label->layoutSubviews();
    double w = label->firstTextView()->frame().size.width;
    ASSERT_GT(w, 100);
    EXPECT_EQ(label->firstTextView()->frame().origin.x, 15);
    // The first copy ends at 15 + w, so the gap is 15. When the first reaches -w it has moved w +
    // 15, and the second moved by as much would stand at 15, the resting place, so the jump back
    // to rest does not show.
    EXPECT_EQ(label->secondTextView()->frame().origin.x, w + 30);
    ASSERT_TRUE(label->layer()->mask());

    label->animateMarquee();
    EXPECT_TRUE(label->animating());
    // The frame takes its final value as soon as the animation starts, so it cannot show progress;
    // animating() has to be asked for that.
    EXPECT_EQ(label->firstTextView()->frame().origin.x, -w) << "the model value is the end";
    // Stops just short of the end of the pass, and the next 0.2 s carry it over, which pins down
    // the duration from both sides.
    advanceInSteps(w / 40.0 - 0.1, 0.05);
    EXPECT_TRUE(label->animating());
    advanceInSteps(0.2, 0.05);
    EXPECT_FALSE(label->animating());
    EXPECT_EQ(label->firstTextView()->frame().origin.x, 15);
    // This step and the next enclose the 3 s pause: still at rest after 2.9 s, moving after
    // another 0.2 s.
    advanceInSteps(2.9, 0.05);
    EXPECT_FALSE(label->animating());
    advanceInSteps(0.2, 0.05);
    EXPECT_TRUE(label->animating()) << "the next pass follows 3 s later";

    label->stopMarqueeAnimation();
    EXPECT_FALSE(label->animating());
    // Long enough for a whole pass and the pause after it, so a repeat left scheduled by the stop
    // would show up.
    advanceInSteps(w / 40.0 + 8, 0.1);
    EXPECT_FALSE(label->animating()) << "a stopped marquee stays still";

    label->startMarqueeAnimation();
    advanceInSteps(3.1, 0.05);
    EXPECT_TRUE(label->animating()) << "and starts again when asked";
    label->animateMarquee();
    EXPECT_TRUE(label->animating()) << "a new pass restarts from rest";
}

TEST_F(MarqueeTest, SettersReachBothCopiesAndTheMaskFades) {
    auto label = HXMarqueeLabel::create(CGRectMake(0, 0, 100, 30));
    label->setFont(UIFont::boldSystemFontOfSize(18));
    label->setTextColor(UIColor::redColor());
    EXPECT_EQ(label->firstTextView()->font(), UIFont::boldSystemFontOfSize(18));
    // The text is drawn by two views. If a setter reached only the first, the look would change as
    // the second scrolled in.
    EXPECT_EQ(label->secondTextView()->font(), UIFont::boldSystemFontOfSize(18));
    EXPECT_TRUE(label->secondTextView()->textColor()->isEqual(*UIColor::redColor()));
    auto mask = HXMarqueeLabel::marqueeMaskImageForSize({100, 30});
    EXPECT_LT(pixelAtPoint(mask, 0.2, 15).a, 20);
    // The mask fades in over the first 15 points, the same margin the text rests at, so half way,
    // at 7.5, alpha is about 255 / 2. The middle is fully opaque and the right edge mirrors the
    // left.
    EXPECT_NEAR(pixelAtPoint(mask, 7.5, 15).a, 128, 20);
    EXPECT_EQ(pixelAtPoint(mask, 50, 15).a, 255);
    EXPECT_LT(pixelAtPoint(mask, 99.8, 15).a, 20);
}

}  // namespace
