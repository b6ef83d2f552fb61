// The deck button: its three bars, the badge that leaves at zero and pops back, observing once,
// and the frame shift of the newer bars.
#include "Classes/Model/HXUser.h"
#include "Classes/Views/HXDeckButton.h"

#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/CAAnimationScheduler.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIGraphics.h"

#include <cairo.h>
#include <gtest/gtest.h>

namespace {

int alphaAt(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return int(reinterpret_cast<const uint32_t*>(row)[x] >> 24);
}

class DeckButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformClock::useManualClock(1.0e9);
        CAAnimationScheduler::shared().reset();
    }
    void TearDown() override {
        CAAnimationScheduler::shared().reset();
        PlatformClock::useSystemClock();
    }
};

}  // namespace

TEST_F(DeckButtonTest, ListButtonDrawsThreeBars) {
    auto button = HXDeckButton::create();
    button->setDeckButtonType(0);
    UIGraphicsBeginImageContextWithOptions({35, 35}, false, 1);
    button->drawRect(CGRectMake(0, 0, 35, 35));
    cairo_surface_t* s = cairo_get_target(UIGraphicsGetCurrentCairo());
    for (int y : {9, 10, 17, 18, 25, 26}) EXPECT_EQ(alphaAt(s, 5, y), 255) << y;
    for (int y : {8, 11, 16, 19, 24, 27}) EXPECT_EQ(alphaAt(s, 5, y), 0) << y;
    EXPECT_EQ(alphaAt(s, 29, 9), 255);
    EXPECT_EQ(alphaAt(s, 30, 9), 0) << "25 points wide from x 5";
    EXPECT_EQ(alphaAt(s, 4, 9), 0);
    UIGraphicsEndImageContext();
    button->setDeckButtonType(7);
    UIGraphicsBeginImageContextWithOptions({35, 35}, false, 1);
    button->drawRect(CGRectMake(0, 0, 35, 35));
    EXPECT_EQ(alphaAt(cairo_get_target(UIGraphicsGetCurrentCairo()), 5, 9), 0) << "another kind draws nothing";
    UIGraphicsEndImageContext();
}

TEST_F(DeckButtonTest, BadgeLeavesAtZeroAndPopsBackIn) {
    auto button = HXDeckButton::create(CGRectMake(0, 0, 35, 35));
    button->setShouldShowUnreadCount(true);
    button->setShouldShowUnreadCount(true);
    EXPECT_TRUE(button->isMonitoringUnread());
    button->setCurrentUnreadCount(3);
    button->layoutIfNeeded();
    auto label = button->unreadLabel();
    ASSERT_EQ(label->superviewPointer(), button.get());
    EXPECT_EQ(label->text(), "3");
    EXPECT_EQ(label->frame().origin, (CGPoint{-1, 0}));
    EXPECT_DOUBLE_EQ(label->frame().size.height, 17);
    button->setCurrentUnreadCount(0);
    EXPECT_EQ(label->superviewPointer(), nullptr);
    button->setCurrentUnreadCount(12);
    button->layoutIfNeeded();
    EXPECT_EQ(label->superviewPointer(), button.get());
    EXPECT_EQ(label->text(), "12");
    button->setShouldShowUnreadCount(false);
    EXPECT_FALSE(button->isMonitoringUnread());
    EXPECT_EQ(label->superviewPointer(), nullptr);
}

TEST_F(DeckButtonTest, NewerBarsShiftTheFrame) {
    auto list = HXDeckButton::create();
    list->setFrame(CGRectMake(20, 0, 35, 35));
    EXPECT_DOUBLE_EQ(list->frame().origin.x, NSObjectHXAdditions::isIOS7OrHigher() ? 10 : 20);
    auto more = HXDeckButton::create();
    more->setDeckButtonType(1);
    more->setFrame(CGRectMake(20, 0, 35, 50));
    EXPECT_DOUBLE_EQ(more->frame().origin.x, NSObjectHXAdditions::isIOS7OrHigher() ? 32 : 20);
    EXPECT_EQ(more->accessibilityHint(), NSLocalizedString("more-info-label"));
}
