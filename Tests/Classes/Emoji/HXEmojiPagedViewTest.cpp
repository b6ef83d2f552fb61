// The paged emoji grid: its worked layouts as a table, the pages and backspace buttons, a view too
// small for a row, the empty recent list, taps on pack and recent cells, and scrolling by page.
#include "Classes/Emoji/HXEmojiPagedView.h"

#include "Classes/Model/HXEmoji.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UILongPressGestureRecognizer.h"
#include "Platform/UIKit/CAAnimationScheduler.h"
#include "Tests/Classes/Emoji/EmojiTestSupport.h"

namespace {

class Picks : public HXEmojiPagedViewDelegate {
public:
    std::vector<std::shared_ptr<HXEmoji>> picked;
    void emojiPagedViewPickedEmoji(HXEmojiPagedView&, const std::shared_ptr<HXEmoji>& emoji) override { picked.push_back(emoji); }
};

class PagedViewTest : public EmojiTest::EmojiManagerTest {
protected:
    void SetUp() override {
        EmojiManagerTest::SetUp();
        PlatformClock::useManualClock(1.0e9);
        CAAnimationScheduler::shared().reset();
    }
    void TearDown() override {
        UIDevice::currentDevice()->resetToSettings();
        NSObjectHXAdditions::resetDeviceAnswersForTesting();
        CAAnimationScheduler::shared().reset();
        PlatformClock::useSystemClock();
        EmojiManagerTest::TearDown();
    }
    // A pack of `count` emoji cut from a drawn sheet.
    std::string packOf(int pack, int count) {
        emoji().processEmojiSpriteWithPackId(EmojiTest::drawSheet(pack, count, 80, false), std::to_string(pack));
        return std::to_string(pack);
    }
    std::shared_ptr<HXEmojiPagedView> grid(CGSize size, const std::string& pack) {
        auto view = HXEmojiPagedView::init();
        view->setFrame({{0, 0}, size});
        view->loadEmojiPackWithId(pack);
        view->layoutIfNeeded();
        return view;
    }
    static void frames(double seconds) {
        for (double t = 0; t < seconds; t += 1.0 / 60) PlatformClock::advance(1.0 / 60);
    }
};

}  // namespace

TEST_F(PagedViewTest, WorkedLayoutsOfPhoneAndPad) {
    struct Case {
        bool pad;
        CGSize size;
        int emoji, columns, rows, perPage;
        double inset;
        std::size_t pages;
        CGRect firstCell, lastBackspace;
    };
    const Case cases[] = {
        // A full phone page: the backspace takes the eighteenth slot.
        {false, {320, 173}, 17, 6, 3, 17, 13, 1, CGRectMake(8, 6, 50, 50), CGRectMake(258, 106, 50, 50)},
        // 23 emoji: the second page holds one row of six, its backspace starts the next row.
        {false, {320, 173}, 23, 6, 3, 17, 13, 2, CGRectMake(8, 6, 50, 50), CGRectMake(320 + 14, 56, 50, 50)},
        {false, {320, 173}, 18, 6, 3, 17, 13, 2, CGRectMake(8, 6, 50, 50), CGRectMake(320 + 58, 6, 50, 50)},
        {true, {768, 211}, 38, 13, 3, 38, 37, 1, CGRectMake(32, 16, 50, 50), CGRectMake(32 + 11 * 54 + 50, 16 + 2 * 54, 50, 50)},
        // Too small for two cells: one emoji and its backspace per page, never a division by zero.
        {false, {40, 30}, 3, 1, 1, 1, 23, 3, CGRectMake(18, 6, 50, 50), CGRectMake(80 + 14, 56, 50, 50)},
        {false, {0, 0}, 2, 1, 1, 1, 3, 2, CGRectMake(-2, 6, 50, 50), CGRectMake(14, 56, 50, 50)},
    };
    for (const Case& c : cases) {
        UIDevice::currentDevice()->setSimulatedIdiom(c.pad ? UIUserInterfaceIdiomPad : UIUserInterfaceIdiomPhone);
        NSObjectHXAdditions::resetDeviceAnswersForTesting();
        std::string pack = packOf(40 + c.emoji, c.emoji);
        auto view = grid(c.size, pack);
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + " with " + std::to_string(c.emoji));
        EXPECT_EQ(view->columns(), c.columns);
        EXPECT_EQ(view->rows(), c.rows);
        EXPECT_EQ(view->emojiPerPage(), c.perPage);
        EXPECT_EQ(view->leftInset(), c.inset);
        ASSERT_EQ(view->emojiViews().size(), std::size_t(c.emoji));
        ASSERT_EQ(view->backspaceButtons().size(), c.pages);
        EXPECT_EQ(view->emojiViews()[0]->frame(), c.firstCell);
        EXPECT_EQ(view->backspaceButtons().back()->frame(), c.lastBackspace);
        EXPECT_EQ(view->scrollView()->contentSize(), CGSizeMake(double(c.pages) * c.size.width, c.size.height));
        EXPECT_EQ(view->pageControl()->numberOfPages(), c.pages >= 2 ? NSInteger(c.pages) : 0);
        EXPECT_EQ(view->emojiViews()[0]->contentEdgeInsets(), UIEdgeInsetsMake(6, 6, 6, 6));
    }
}

TEST_F(PagedViewTest, PhoneCellsFollowTheFiftyPointPitch) {
    auto view = grid({320, 173}, packOf(5, 25));
    for (int k = 0; k < 17; ++k) {
        int row = k / 6, col = k % 6;
        EXPECT_EQ(view->emojiViews()[k]->frame(), CGRectMake(8 + 50 * col, 6 + 50 * row, 50, 50)) << k;
        EXPECT_EQ(view->emojiViews()[k]->tag(), k);
    }
    EXPECT_EQ(view->emojiViews()[17]->frame(), CGRectMake(320 + 8, 6, 50, 50));
    EXPECT_EQ(view->pageControl()->frame(), CGRectMake(0, 153, 320, 15));
    EXPECT_EQ(view->emojiViews()[3]->accessibilityHint(), NSLocalizedString("emoji-button-accessibility-hint"));
    // Every backspace carries a 0.3 s long press.
    for (auto& b : view->backspaceButtons()) {
        ASSERT_EQ(b->gestureRecognizers().size(), 1u);
        auto press = std::dynamic_pointer_cast<UILongPressGestureRecognizer>(b->gestureRecognizers()[0]);
        ASSERT_TRUE(press);
        EXPECT_DOUBLE_EQ(press->minimumPressDuration, 0.3);
        EXPECT_FALSE(b->isHidden());
    }

    // Scrolling by page, never past the last page nor before the first.
    view->scrollToPageIndex(1);
    frames(0.5);
    EXPECT_EQ(view->scrollView()->contentOffset().x, 320);
    EXPECT_EQ(view->currentPageIndex(), 1);
    EXPECT_EQ(view->pageControl()->currentPage(), 1);
    view->scrollToPageIndex(5);
    frames(0.5);
    EXPECT_EQ(view->scrollView()->contentOffset().x, 320);
    // The same pack again goes back to the first page and keeps its cells.
    auto first = view->emojiViews()[0];
    view->loadEmojiPackWithId("5");
    frames(0.5);
    EXPECT_EQ(view->emojiViews()[0], first);
    EXPECT_EQ(view->currentPageIndex(), 0);
    // A pack without keys shows nothing; scrolling it stays at 0.
    view->loadEmojiPackWithId("404");
    view->layoutIfNeeded();
    EXPECT_TRUE(view->emojiViews().empty());
    EXPECT_TRUE(view->backspaceButtons().empty());
    view->scrollToPageIndex(2);
    frames(0.5);
    EXPECT_EQ(view->scrollView()->contentOffset().x, 0);
    auto zero = HXEmojiPagedView::init();
    EXPECT_EQ(zero->currentPageIndex(), 0) << "no width, no division";
}

TEST_F(PagedViewTest, RecentListEmptyOrFilledAndTapsMakeUnsavedEmoji) {
    auto empty = grid({320, 173}, kHXEmojiRecentEmoji);
    EXPECT_FALSE(empty->noRecentEmojiLabel()->isHidden());
    EXPECT_TRUE(empty->backspaceButtons().empty());
    CGRect label = empty->noRecentEmojiLabel()->frame();
    EXPECT_NEAR(CGRectGetMidX(label), 160, 1);
    EXPECT_NEAR(CGRectGetMidY(label), 86.5, 1);
    EXPECT_LE(label.size.width, std::floor(0.9 * 320));

    packOf(8, 4);
    emoji().addEmojiToRecent("8", 2);
    emoji().addEmojiToRecent("8", 0);
    auto picks = std::make_shared<Picks>();
    auto recent = grid({320, 173}, kHXEmojiRecentEmoji);
    recent->setDelegate(picks);
    EXPECT_TRUE(recent->noRecentEmojiLabel()->isHidden());
    ASSERT_EQ(recent->emojiViews().size(), 2u);
    EXPECT_TRUE(recent->emojiViews()[0]->imageForState(UIControlStateNormal));

    auto main = HXDataManager::sharedInstance().managedObjectContext();
    ASSERT_TRUE(main);
    bool mainHadChanges = main->hasChanges();
    recent->emojiViewTouchUp(*recent->emojiViews()[1]);
    ASSERT_EQ(picks->picked.size(), 1u);
    EXPECT_EQ(picks->picked[0]->packId(), std::optional<std::string>("8"));
    EXPECT_EQ(picks->picked[0]->emojiIndexValue(), 2);
    // Not in the main context, not saved: nothing stored without a message, nothing else saved.
    EXPECT_EQ(main->hasChanges(), mainHadChanges);
    EXPECT_NE(picks->picked[0]->managedObjectContext(), main.get());
    EXPECT_TRUE(picks->picked[0]->objectID().isTemporaryID());
    // A stale recent cell beyond the list does nothing.
    auto stale = UIButton::buttonWithType(UIButtonTypeCustom);
    stale->setTag(9);
    recent->emojiViewTouchUp(*stale);
    EXPECT_EQ(picks->picked.size(), 1u);

    // A pack cell gives the shown pack and the cell's index; the grid lists no recent entries then.
    recent->loadEmojiPackWithId("8");
    EXPECT_TRUE(recent->recentEmoji().empty());
    recent->emojiViewTouchUp(*recent->emojiViews()[3]);
    ASSERT_EQ(picks->picked.size(), 2u);
    EXPECT_EQ(picks->picked[1]->packId(), std::optional<std::string>("8"));
    EXPECT_EQ(picks->picked[1]->emojiIndexValue(), 3);
    EXPECT_NE(picks->picked[0]->objectID(), picks->picked[1]->objectID());
}
