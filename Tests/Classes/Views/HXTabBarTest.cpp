// The tab bar: shared and fixed tab widths, which entries make tabs, the empty bar, taps and the
// scrolling row, icon sizes and labels.
#include "Classes/Views/HXTabBar.h"

#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/CAAnimationScheduler.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIWindow.h"

#include <gtest/gtest.h>

namespace {

// Nothing is drawn, so the image is fully clear. The tests use it just for its size and as an icon
// given as an image rather than by name.
std::shared_ptr<UIImage> square(double side) {
    UIGraphicsBeginImageContextWithOptions({side, side}, false, 1);
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

class TabBarTest : public ::testing::Test {
protected:
    // The manual clock stands still unless a test moves it, and the reset drops animations left by
    // an earlier test. Results then do not depend on real time.
    void SetUp() override {
        PlatformClock::useManualClock(1.0e9);
        CAAnimationScheduler::shared().reset();
    }
    // The clock is global, so leaving it manual would freeze time for later tests in the same
    // process.
    void TearDown() override { PlatformClock::useSystemClock(); }
};

}  // namespace

TEST_F(TabBarTest, SharedWidthGivesTheLastTabTheLeftover) {
    auto bar = HXTabBar::initWithIconsHighlightedIconsAndTitlesWithTabViewStyleScrollingTabBar(
        {std::string("members.pdf"), std::string("gallery.pdf"), std::string("members.pdf")},
        std::vector<HXTabIcon>{std::string("membersSelected.pdf"), std::string("gallerySelected.pdf"), HXTabIcon{}},
        {"Members", "Gallery", "Third"}, 0, false);
    bar->setFrame(CGRectMake(0, 0, 320, 44));
    bar->layoutIfNeeded();
    ASSERT_EQ(bar->numberOfTabs(), 3);
    // 320 shared by three is 106.67, cut to 106. The tabs start at 0, 106 and 212, and the last
    // takes what is left, 320 - 212 = 108, so no gap stays at the right edge.
    EXPECT_EQ(bar->tabViewForIndex(0)->frame(), CGRectMake(0, 0, 106, 44));
    EXPECT_EQ(bar->tabViewForIndex(1)->frame(), CGRectMake(106, 0, 106, 44));
    EXPECT_EQ(bar->tabViewForIndex(2)->frame(), CGRectMake(212, 0, 108, 44));
    EXPECT_EQ(bar->tabViewForIndex(3), nullptr);
    // The first tab is selected without any tap or setter call.
    EXPECT_EQ(bar->selectedIndex(), 0);
    EXPECT_TRUE(bar->tabViewForIndex(0)->selectedTab());
    EXPECT_EQ(bar->tabViewForIndex(1)->accessibilityLabel(), "Gallery");
    EXPECT_EQ(bar->tabViewForIndex(2)->highlightedPdfName, "") << "a missing selected name leaves it empty";
    // The icon is checked only if it could be loaded, so the layout is still tested where the
    // picture is not available.
    if (auto icon = bar->tabViewForIndex(0)->icon) {
        EXPECT_EQ(icon->size(), (CGSize{26, 26}));
        // The icon is centred in its tab: (106 - 26) / 2 = 40 across and (44 - 26) / 2 = 9 down.
        EXPECT_EQ(bar->tabViewForIndex(0)->iconView->frame(), CGRectMake(40, 9, 26, 26));
    }
}

TEST_F(TabBarTest, ScrollingBarUsesTheFixedWidth) {
    std::vector<HXTabIcon> icons, selected;
    std::vector<std::string> titles;
    for (int i = 0; i < 10; ++i) {
        icons.push_back(square(20));
        selected.push_back(square(20));
        titles.push_back("");
    }
    auto bar = HXTabBar::initWithIconsHighlightedIconsAndTitlesWithTabViewStyleScrollingTabBar(icons, selected, titles, 1, true);
    bar->setFrame(CGRectMake(0, 0, 320, 37));
    bar->setTabViewWidth(50);
    bar->layoutIfNeeded();
    // Ten tabs of 50 make a content width of 500, more than the 320 of the bar, so the row can
    // scroll while the scroll view keeps the bar's frame.
    EXPECT_EQ(bar->scrollViewContainer->contentSize(), (CGSize{500, 37}));
    EXPECT_EQ(bar->tabViewForIndex(9)->frame(), CGRectMake(450, 0, 50, 37));
    EXPECT_EQ(bar->scrollViewContainer->frame(), CGRectMake(0, 0, 320, 37));
    // The titles are empty, so the label falls back to the localised default and the tab still has
    // something to be read out.
    EXPECT_EQ(bar->tabViewForIndex(0)->accessibilityLabel(), NSLocalizedString("tab-button-default-accessibility-blurb"));
    // A width of zero turns the fixed width off, and the tabs share the bar again: 320 / 10 = 32
    // each.
    bar->setTabViewWidth(0);
    bar->setNeedsLayout();
    bar->layoutIfNeeded();
    EXPECT_EQ(bar->tabViewForIndex(1)->frame(), CGRectMake(32, 0, 32, 37));
    EXPECT_EQ(bar->scrollViewContainer->contentSize(), (CGSize{320, 37}));
}

TEST_F(TabBarTest, EntriesWithoutAMatchingSelectedImageMakeNoTab) {
    auto a = square(10), b = square(10);
    // The first entry is an image with no selected image and the second an image with only a name,
    // so both are dropped. The third is a name, which may lack a selected one, and the fourth has
    // an image for both.
    auto bar = HXTabBar::initWithIconsHighlightedIconsAndTitlesWithTabViewStyleScrollingTabBar(
        {a, a, std::string("members.pdf"), a}, std::vector<HXTabIcon>{HXTabIcon{}, std::string("x.pdf"), HXTabIcon{}, b},
        {"one", "two", "three", "four"}, 0, false);
    ASSERT_EQ(bar->numberOfTabs(), 2);
    // Dropped entries leave no holes: the third entry becomes tab 0, so a tab's index can differ
    // from its place in the lists.
    EXPECT_EQ(bar->tabViewForIndex(0)->title, "three");
    EXPECT_EQ(bar->tabViewForIndex(1)->title, "four");
}

TEST_F(TabBarTest, EmptyBarSelectsNothingAndLaysOutNothing) {
    auto bar = HXTabBar::initWithIconsHighlightedIconsAndTitlesWithTabViewStyleScrollingTabBar({}, std::nullopt, {}, 0, false);
    bar->setFrame(CGRectMake(0, 0, 320, 44));
    bar->layoutIfNeeded();   // no tabs: no division by zero
    EXPECT_EQ(bar->numberOfTabs(), 0);
    EXPECT_EQ(bar->tabViewForIndex(0), nullptr);
    bar->setSelectedIndex(0);
    // The index reads 0 even though no tab stands behind it, so callers must check the tab they
    // get for null.
    EXPECT_EQ(bar->selectedIndex(), 0);
}

TEST_F(TabBarTest, TapsSelectAndReportEvenTheSelectedTab) {
    auto window = UIWindow::create();
    window->makeKeyAndVisible();
    auto bar = HXTabBar::initWithIconsHighlightedIconsAndTitlesWithTabViewStyleScrollingTabBar(
        {std::string("members.pdf"), std::string("gallery.pdf")}, std::nullopt, {"Members", "Gallery"}, 0, false);
    // Two tabs share 320, so the second covers x from 160 to 320, and the bar covers y from 100 to
    // 144. The touches at (250, 120) land in the second tab.
    bar->setFrame(CGRectMake(0, 100, 320, 44));
    window->addSubview(bar);
    bar->layoutIfNeeded();
    int events = 0;
    bar->addActionForControlEvents([&](UIControl&, UIEvent*) { ++events; }, UIControlEventValueChanged);
    window->touchDown({250, 120});
    window->touchUp({250, 120});
    EXPECT_EQ(events, 1);
    EXPECT_EQ(bar->selectedIndex(), 1);
    EXPECT_FALSE(bar->tabViewForIndex(0)->selectedTab());
    // The second tab is already selected, and the tap still reports. A listener can use that to
    // act on a repeated tap.
    window->touchDown({250, 120});
    window->touchUp({250, 120});
    EXPECT_EQ(events, 2);
    bar->setSelectedIndex(0);
    EXPECT_EQ(events, 2) << "setting the index sends nothing";
    // This control is not one of the bar's tabs, so the hit is ignored and no event goes out.
    UIControl plain;
    bar->tabHit(&plain);
    EXPECT_EQ(events, 2);
}
