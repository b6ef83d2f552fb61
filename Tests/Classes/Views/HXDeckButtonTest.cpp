// The deck button: its three bars, the badge that leaves at zero and pops back, observing once,
// the frame shift of the newer bars, and its count while the store is replaced.
#include "Classes/Model/HXUser.h"
#include "Classes/Views/HXDeckButton.h"

#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/CAAnimationScheduler.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIGraphics.h"

#include "Tests/Support/TestRunLoop.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>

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

// The badge's count runs on the data queue while the store is replaced under it, round after
// round, the way a rebuild at run time (logout, the repair action, the launch reset) and the
// tests' reset replace it. Each count ends (on the store it began on, or on the new one), and the
// count asked for after the last replacement shows what the new store holds.
TEST(DeckButtonCountTest, CountsRunningWhileTheStoreIsReplacedEndAndTheNextCountReadsTheNewStore) {
    HXBackgroundManager::resetForTesting();
    HXDataManager::resetForTesting();
    auto& data = HXDataManager::sharedInstance();
    data.destroyDatabase();
    NSUserDefaults::standardUserDefaults().removeObjectForKey("HXLastChatViewed");
    auto storeChat = [&](const std::string& id, int unread) {
        auto chat = data.managedObjectContext()->insertNewObjectForEntityForName("HXGroup");
        chat->setValueForKey(CDValue(id), "chatId");
        chat->setValueForKey(CDValue(id), "groupId");
        chat->setValueForKey(CDValue(static_cast<std::int64_t>(unread)), "unreadCount");
        ASSERT_TRUE(data.save());
    };
    storeChat("first", 3);
    auto button = HXDeckButton::create(CGRectMake(0, 0, 35, 35));
    button->setShouldShowUnreadCount(true);
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return button->currentUnreadCount() == 3; })) << "the first count";
    for (int round = 0; round < 30; ++round) {
        NSNotificationCenter::defaultCenter().postNotificationName(kHXUnreadCountChanged);
        // The count is queued 0.05 s after the notice; the store goes at about that moment.
        HuxloTest::runFor(0.04 + 0.005 * (round % 5));
        if (round % 2) {
            data.destroyDatabase();
        } else {
            HXDataManager::resetForTesting();
        }
        storeChat("round" + std::to_string(round), round + 1);
    }
    // Whatever the late counts read, the count after the last replacement reads the new store.
    NSNotificationCenter::defaultCenter().postNotificationName(kHXUnreadCountChanged);
    EXPECT_TRUE(HuxloTest::waitUntil([&] { return button->currentUnreadCount() == 30; }))
        << "the count of the last store; shown " << button->currentUnreadCount();
    button->setShouldShowUnreadCount(false);
    // Counts still queued end before the store goes for the next test.
    auto drained = std::make_shared<std::atomic<bool>>(false);
    HXBackgroundManager::sharedManager()->runBackgroundBlock([drained] { drained->store(true); });
    EXPECT_TRUE(HuxloTest::waitUntil([drained] { return drained->load(); })) << "the data queue's last block";
    data.destroyDatabase();
}
