// The chat screen on a real store and window: time stamps, opening at the bottom, how store
// batches move the table, the banner after each page, typing throttle, the retry box's choices,
// read receipts, the composer's place over the keyboard and the drag release, the copy menu, and
// what appearing again and leaving early start and stop.
#include "Tests/Classes/Controllers/ChatScreenTestFixture.h"
#include "Tests/Platform/UIKit/UIKitTestSupport.h"
#include "Platform/UIKit/UINavigationBar.h"

#include "Classes/Controllers/Groups/HXAddMembersPopoverView.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Controllers/Chat/HXMessageDetailViewController.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Views/HXNavTitle.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Classes/Controllers/Chat/HXMessageCell.h"
#include "Classes/Controllers/Chat/HXVideoInlineView.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Classes/Controllers/Media/HXPhotoViewerViewController.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Views/HXUserChatHeader.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Classes/Emoji/HXEmojiManager.h"
#include "Tests/Classes/Emoji/EmojiTestSupport.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/UIScrollView+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UITextInputTraits.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/System/SystemOpener.h"

#include <cstdlib>
#include <fstream>
#include <optional>

#include <sys/stat.h>
#include "Classes/Controllers/Shell/HXWebViewController.h"
#include "Tests/Support/ScreenCalls.h"

using namespace HuxloTest;

namespace {

// The class adds nothing to the shared fixture. It gives these tests a suite name of their own,
// while the store, window, emulator and helpers such as storeGroup, addLine and showGroup come
// from ChatScreenTest.
class ChatScreen : public ChatScreenTest {};

// Eight rows cover the stamp rule, which compares a row with the one just above it. Row 1 comes
// exactly 600 s later and gets none, row 2 comes 600.5 s later and gets one. Row 5 follows the
// typing row by 1 s and gets none, though the last ordinary message is 3801.5 s older, so notices
// count as the row above without showing a stamp themselves.
TEST_F(ChatScreen, TimeStampsFollowTenMinuteGapsByAttemptTimeForPendingRowsAndNeverOnNotices) {
    HXDataManager::sharedInstance().mainContext();
    group = HXGroup::groupWithDictionary({{"id", kGroupId}, {"name", "Weekend hike"}, {"type", "private"}});
    addLine(group, "a", "first", kStart);
    addLine(group, "b", "exactly ten minutes later", kStart + 600);
    addLine(group, "c", "ten minutes and a half later", kStart + 1200.5);
    auto system = addLine(group, "d", "Bruno joined", kStart + 5000);
    system->setSystemValue(true);
    auto typing = addLine(group, "e", "…", kStart + 5001);
    typing->setTypingNotificationValue(true);
    addLine(group, "f", "a second after the typing row", kStart + 5002);
    // The creation date a million seconds ahead keeps the row at the end, but the gap is measured
    // from attemptedAt: 5102 - 5002 = 100 s, so no stamp. Measured by creation date the gap would
    // be nearly a million seconds and a stamp would appear.
    auto pending = addLine(group, "g", "pending, tried 100 s later", kStart + 1e6, ServiceEmulator::demoUserId);
    pending->setPendingValue(true);
    pending->setAttemptedAt(Date(kStart + 5102));
    // Created one second after the pending row, yet tried 5802.5 - 5102 = 700.5 s after it.
    // Attempt times therefore give this row a stamp where creation dates would not.
    auto failed = addLine(group, "h", "failed, tried 700.5 s later", kStart + 1e6 + 1, ServiceEmulator::demoUserId);
    failed->setFailedUploadingValue(true);
    failed->setAttemptedAt(Date(kStart + 5802.5));
    HXDataManager::sharedInstance().save();
    auto screen = showGroup();
    ASSERT_EQ(rows(*screen), 8);
    const bool expected[] = {true, false, true, false, false, false, false, true};
    for (int row = 0; row < 8; ++row) {
        NSIndexPath path{0, static_cast<NSUInteger>(row)};
        EXPECT_EQ(screen->showTimestampForLineAtIndexPath(path), expected[row]) << "row " << row;
        auto message = std::dynamic_pointer_cast<HXMessage>(screen->frc->objectAtIndexPath(path));
        // The message height is rounded down before the 25 points of the stamp strip are added.
        // The table's row height has to agree with the stamp decision for the same row, or the
        // strip would overlap the text or leave a gap.
        double height = std::floor(HXMessageCell::heightForMessage(message)) + (expected[row] ? 25 : 0);
        EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(screen->tableView().get(), path), height) << "row " << row;
    }
    // The rows show what they are: a pending row sending, a failed one with its retry button.
    auto table = screen->tableView();
    // The last two rows have to be on screen before their cells are asked for. The unanimated
    // scroll and the immediate layout build them in this same turn, without running the loop.
    table->scrollToRowAtIndexPathAtScrollPositionAnimated({0, 7}, UITableViewScrollPositionBottom, false);
    table->layoutIfNeeded();
    auto failedCell = std::dynamic_pointer_cast<HXMessageCell>(table->cellForRowAtIndexPath({0, 7}));
    auto pendingCell = std::dynamic_pointer_cast<HXMessageCell>(table->cellForRowAtIndexPath({0, 6}));
    ASSERT_TRUE(failedCell && pendingCell);
    EXPECT_EQ(failedCell->statusKind(), "failed");
    EXPECT_FALSE(failedCell->retryButton()->isHidden());
    EXPECT_EQ(pendingCell->statusKind(), "sending");
    EXPECT_TRUE(pendingCell->retryButton()->isHidden());
}

// Two openings are compared: 40 rows, which overflow the screen and must land on the newest, and
// none, which must rest at the top. Nothing is waited for after showGroup, so the offsets checked
// are those of the opening itself and the banner is still in its loading mode.
TEST_F(ChatScreen, OpensAtTheBottomOrAtTheTopWhenTooShortAndTheBannerLoadsFirst) {
    group = storeGroup(40);
    auto screen = showGroup();
    auto table = screen->tableView();
    EXPECT_EQ(rows(*screen), 40);
    EXPECT_TRUE(atBottom(*table)) << table->contentOffset().y << " vs " << bottomOffset(*table);
    EXPECT_EQ(lastVisibleRow(*table)->row, 39u);
    // The composer sits on the bottom edge, the table's inset under it.
    const double bar = screen->messageComposer()->messageBarHeight();
    EXPECT_EQ(screen->messageComposer()->frame().origin.y, screen->view()->bounds().size.height - bar);
    // The bar covers the lower end of the table, so the inset has to equal its height. With a
    // smaller one the newest row would end behind the composer even when scrolled fully down.
    EXPECT_EQ(table->contentInset().bottom, bar);
    EXPECT_EQ(screen->chatHeader()->mode(), HXChatHeaderView::kLoading);

    // The first screen is taken out of the window before the second is shown, so that two chat
    // screens do not react to the same store changes and scrolls.
    window->setRootViewController(nullptr);
    group = storeGroup(0);   // the same group, now of an empty conversation elsewhere: another screen
    auto empty = HXGroupChatViewController::create();
    HXDataManager::sharedInstance().mainContext();
    auto other = HXGroup::groupWithDictionary({{"id", "2002"}, {"name", "Flat 4B"}, {"type", "private"}});
    HXDataManager::sharedInstance().save();
    empty->setGroup(other);
    show(empty);
    EXPECT_EQ(rows(*empty), 0);
    // With no rows the resting offset is minus the top inset, which puts the start of the content
    // just below the navigation bar. An offset of 0 would place it behind the bar.
    EXPECT_EQ(empty->tableView()->contentOffset().y, -empty->tableView()->contentInset().top);
}

// A merge that removes rows, inserts others between them and edits one leaves every row on
// screen showing its own message, at the bottom and scrolled back alike.
TEST_F(ChatScreen, AfterAMixedBatchEveryVisibleRowShowsItsOwnMessage) {
    group = storeGroup(40);
    auto screen = showGroup();
    auto table = screen->tableView();
    runFor(0.3);
    // The lambda checks two separate things for each visible row: that the cell holds the message
    // the results controller has at that path, and that the cell stands where the table places
    // that row. A failed ASSERT inside it leaves just the lambda, so the test goes on to its next
    // round.
    auto check = [&](const char* where) {
        table->layoutIfNeeded();
        auto visible = table->indexPathsForVisibleRows();
        ASSERT_FALSE(visible.empty()) << where;
        for (const auto& path : visible) {
            auto cell = std::dynamic_pointer_cast<HXMessageCell>(table->cellForRowAtIndexPath(path));
            if (!cell) continue;   // the typing row or a notice
            auto expected = std::dynamic_pointer_cast<HXMessage>(screen->frc->objectAtIndexPath(path));
            ASSERT_TRUE(expected) << where;
            EXPECT_EQ(cell->message(), expected) << where << ": row " << path.row << " shows "
                                                 << cell->message()->message().value_or("") << " instead of "
                                                 << expected->message().value_or("");
            // A cell can hold the right message and still be left at its old height on the screen
            // after a batch. Comparing its frame with the row's rectangle, to half a point,
            // catches that.
            CGRect r = table->rectForRowAtIndexPath(path);
            EXPECT_NEAR(cell->frame().origin.y, r.origin.y, 0.5) << where << ": row " << path.row;
        }
    };
    check("before");
    auto context = HXDataManager::sharedInstance().mainContext();
    // Round 0 changes rows next to the bottom while the table rests there; round 1 moves to offset
    // 300 and changes rows near the start. The two take different scrolling paths after a batch,
    // so both are tried.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            table->setContentOffset({0, 300});
            table->layoutIfNeeded();
        }
        // The rows are fetched again for each round, because the first batch removed one and added
        // two, and the positions of round 0 no longer hold.
        auto lines = screen->frc->fetchedObjects();
        ASSERT_GT(lines.size(), 10u);
        const size_t n = lines.size();
        // With n = 40, round 0 deletes index 37, edits index 38 and dates the two new rows 1 and 2
        // seconds after index 36. The insertions thus fall where the deletion happened, and the
        // edited row directly after them changes its index as well as its height.
        auto victim = std::dynamic_pointer_cast<HXLine>(lines[round == 0 ? n - 3 : 6]);
        auto edited = std::dynamic_pointer_cast<HXLine>(lines[round == 0 ? n - 2 : 8]);
        double at = std::dynamic_pointer_cast<HXLine>(lines[round == 0 ? n - 4 : 5])->createdAt()->secondsSince1970;
        context->deleteObject(victim);
        edited->setMessage(std::string("edited into a much longer text that takes two or three lines of its row"));
        edited->updateChatText();
        for (int i = 0; i < 2; ++i)
            addLine(group, "between" + std::to_string(round) + std::to_string(i), "Arrived late " + std::to_string(i),
                    at + 1 + i);
        // The deletion, the edit and both insertions are saved together so that the table gets
        // them as one batch. Saved one by one, they would not test index paths from before and
        // after the change being mixed up.
        HXDataManager::sharedInstance().save();
        runFor(0.8);
        check(round == 0 ? "at the bottom" : "scrolled back");
    }
}

// Three situations are run on one screen: resting at the bottom, reading further up, and a finger
// holding the table. What a saved batch may do to the offset differs in each, so the offset is set
// up anew before each save.
TEST_F(ChatScreen, BatchesKeepTheReadersPlaceAndScrollToANewBottomRowAfterFiftyMilliseconds) {
    // The manual clock is made before the screen, so the delays the screen starts are measured on
    // it. It stands at kStart + 10000, and the rows added later are dated kStart + 20000 and more,
    // which makes them the newest.
    ManualClock clock(kStart + 10000);
    group = storeGroup(60);
    auto screen = showGroup();
    auto table = screen->tableView();
    // The start-up (through the data queue, then half a second) has run.
    for (int i = 0; i < 400 && !screen->hasRefreshTimer(); ++i) {
        // The start-up needs both kinds of time: real time for the data queue's thread and clock
        // time for the half second that follows. Each round gives 5 ms of the first and 50 ms of
        // the second, up to 2 s real and 20 s on the clock.
        runFor(0.005);
        clock.advance(0.05);
    }
    ASSERT_TRUE(screen->hasRefreshTimer());
    clock.advanceInSteps(0.2, 0.05);
    ASSERT_TRUE(atBottom(*table));

    // Near the bottom: a new last row is scrolled to 0.05 s after its batch.
    addLine(group, "new1", "Arriving now", kStart + 20000);
    HXDataManager::sharedInstance().save();
    double before = table->contentOffset().y;
    // Only 0.03 s pass here, less than the 0.05 s delay, so the new row must already be in the
    // table but not yet scrolled to. The 0.6 s given afterwards cover the rest of the delay and
    // the scrolling animation.
    clock.advanceInSteps(0.03, 0.01);
    EXPECT_FALSE(atBottom(*table)) << "scrolled before 0.05 s: " << before << " " << table->contentOffset().y << " "
                                   << bottomOffset(*table) << " rows " << rows(*screen);
    clock.advanceInSteps(0.6, 0.02);
    EXPECT_TRUE(atBottom(*table));

    // Away from the bottom: an update of a visible row keeps the middle row in the middle.
    table->setContentOffset({0, 400});
    table->layoutIfNeeded();
    auto visibleRows = table->indexPathsForVisibleRows();
    ASSERT_FALSE(visibleRows.empty());
    NSIndexPath middle = visibleRows[visibleRows.size() / 2];
    // The edited row is the topmost visible one, so its growth pushes down everything below it,
    // the middle row included. Unless the offset is corrected by that growth, the row being read
    // would slide away.
    auto line = std::dynamic_pointer_cast<HXLine>(screen->frc->objectAtIndexPath(visibleRows.front()));
    line->setMessage(std::string("edited, and now a much longer text that takes two or three lines in its row"));
    HXDataManager::sharedInstance().save();
    clock.advanceInSteps(1.0, 0.02);
    CGRect rect = table->rectForRowAtIndexPath(middle);
    // The visible middle is that of the area between the two insets, not of the whole table, since
    // the bars cover the rest. It is expressed in content coordinates, like the row rectangle it
    // is compared with.
    double visibleMiddle = table->contentOffset().y + table->contentInset().top +
                           (table->bounds().size.height - table->contentInset().top - table->contentInset().bottom) / 2;
    // One row height of tolerance is allowed: what matters is that the same row is still in the
    // middle, not that its centre falls on an exact point.
    EXPECT_NEAR(rect.origin.y + rect.size.height / 2, visibleMiddle, rect.size.height);

    // While a finger holds the table nothing moves.
    UIScrollViewHXAdditions::scrollToBottomAnimated(*table, false);
    table->layoutIfNeeded();
    // The touch host takes window coordinates, so a point 300 below the current offset is
    // converted from the table's content. Without the offset in it, the point would lie far above
    // the visible part when the table is at its bottom.
    CGPoint at = table->convertPointToView({160, table->contentOffset().y + 300}, nullptr);
    UIScreenHost::shared().pointerDown(at);
    for (int i = 1; i <= 4; ++i) {
        // Four moves of 10 points, 16 ms apart, make a 40-point drag that the table recognises as
        // one. The ASSERT on isTracking makes sure of this, since otherwise the unchanged offset
        // checked later would prove nothing.
        UIScreenHost::shared().pointerMove({at.x, at.y + 10.0 * i});
        clock.advance(0.016);
    }
    ASSERT_TRUE(table->isTracking());
    double held = table->contentOffset().y;
    // This is the same kind of newest row that was scrolled to within 0.6 s at the start of the
    // test. Now a full second passes and the offset must be exactly the held one.
    addLine(group, "new2", "Arriving while dragged", kStart + 20100);
    HXDataManager::sharedInstance().save();
    clock.advanceInSteps(1.0, 0.02);
    EXPECT_EQ(table->contentOffset().y, held);
    // The touch is cancelled because the host is shared: a finger left down would carry over into
    // whatever uses it next.
    UIScreenHost::shared().pointerCancel();
}

// Each case puts the banner in one mode, reports the end of a page request and reads the mode that
// results. The numbers are the banner's modes: 0 shows nothing, 1 spins, 2 is the error, 3 no
// messages, 4 the start of the conversation.
TEST_F(ChatScreen, TheBannerAfterEachPageFollowsThePageSize) {
    struct Case {
        bool pull, failed;
        // For an older page, 15 items count as a short page and give 4, while 16 give 0, so more
        // may follow. For a refresh, 12 items give 4 but 0 items give 0, because nothing new says
        // nothing about how far back the history goes. A failed refresh shows the error with no
        // rows stored and stays silent over 20 rows. Mode 4, once reached, is kept.
        int storedRows, itemsAdded, before, after;
    } cases[] = {
        {true, true, 20, 0, 1, 2},   {true, false, 0, 0, 1, 3},   {true, false, 20, 15, 1, 4},
        {true, false, 20, 16, 1, 0}, {true, false, 20, 16, 4, 4}, {false, true, 0, 0, 1, 2},
        {false, false, 0, 0, 1, 3},  {false, false, 20, 12, 1, 4}, {false, false, 20, 0, 1, 0},
        {false, false, 20, 20, 1, 0}, {false, true, 20, 0, 1, 0}, {false, false, 20, 20, 4, 4},
    };
    group = storeGroup(20);
    auto withRows = showGroup();
    auto emptyScreen = HXGroupChatViewController::create();
    HXDataManager::sharedInstance().mainContext();
    auto other = HXGroup::groupWithDictionary({{"id", "2003"}, {"name", "Book club"}, {"type", "private"}});
    HXDataManager::sharedInstance().save();
    emptyScreen->setGroup(other);
    // This screen is not put in a window. Asking for its view loads it and viewWillAppear is
    // called by hand, which is enough for its rows and banner to exist while the other screen
    // stays the one shown.
    emptyScreen->view();
    emptyScreen->viewWillAppear(false);
    for (const auto& c : cases) {
        // storedRows just picks the screen, the one with 20 rows or the empty one. The itemsAdded
        // number is handed over as a report and no rows are added, so the cases can share both
        // screens in any order.
        auto& screen = c.storedRows ? *withRows : *emptyScreen;
        screen.setHeaderMode(c.before);
        screen.handleEndOfOperationWithItemsAddedPullOperationOperationFailed(c.itemsAdded, c.pull, c.failed);
        EXPECT_EQ(screen.chatHeader()->mode(), c.after)
            << "pull " << c.pull << " failed " << c.failed << " rows " << c.storedRows << " items " << c.itemsAdded
            << " from " << c.before;
    }
}

// Paging is allowed from the idle mode alone. The test sets that mode by hand, then checks the
// same scroll with the application inactive, active, and with a request already running.
TEST_F(ChatScreen, ScrollingNearTheTopPagesBackOnceAndNeverInTheBackground) {
    group = storeGroup(30);
    auto screen = showGroup();
    auto table = screen->tableView();
    screen->setHeaderMode(HXChatHeaderView::kIdle);
    emulator->clearPosted();

    // An inactive application must not start a request even when the table lands near the top. The
    // mode is what shows it, because a started request changes it to loading at once.
    UIApplicationLifecycle::shared().resignActive();
    table->setContentOffset({0, 10});
    EXPECT_EQ(screen->chatHeader()->mode(), HXChatHeaderView::kIdle);
    UIApplicationLifecycle::shared().becomeActive();

    // After the inactive attempt the table already stands at 10. It is moved away to 200 and back
    // so that the arrival near the top is a new scroll.
    table->setContentOffset({0, 200});
    table->setContentOffset({0, 10});
    EXPECT_EQ(screen->chatHeader()->mode(), HXChatHeaderView::kLoading);
    table->setContentOffset({0, 5});   // loading: no second request
    auto requests = [&] {
        // The answer is checked to be an array and replaced by an empty one otherwise, so the dump
        // and the loop below work before anything has been posted.
        auto posted = emulator->posted("groups/2001/messages", "GET");
        return posted.is_array() ? posted : nlohmann::json::array();
    };
    ASSERT_TRUE(waitUntil([&] { return requests().dump().find("before_id") != std::string::npos; }, 60));
    // The wait ends at the first request for an older page. The extra 0.2 s give a second one,
    // caused by the scroll to 5, time to show up before they are counted.
    runFor(0.2);
    nlohmann::json older = nlohmann::json::array();
    // The opening of the screen asks for messages too. Requests for an older page are told apart
    // by their before_id, which has to name the oldest stored row, l0.
    for (const auto& r : requests())
        if (r["query"].contains("before_id")) older.push_back(r);
    ASSERT_EQ(older.size(), 1u) << requests().dump();
    EXPECT_EQ(older[0]["query"]["before_id"], "l0");
    // The service knows nothing older than what is stored: the start of the conversation.
    ASSERT_TRUE(waitUntil([&] { return screen->chatHeader()->mode() != HXChatHeaderView::kLoading; }, 60));
    EXPECT_EQ(screen->chatHeader()->mode(), HXChatHeaderView::kLoaded);
}

// typingEventDue is given the time of the last event, the text and the time now, and updates the
// first by reference. The clock itself stands still; each step adds its own offset to the same
// start.
TEST_F(ChatScreen, TypingSendsAtMostOneEventASecondAndAtOnceAfterTheTextWasEmptied) {
    struct Step {
        double at;
        // Traced: the event at 0 blocks 0.5 and also 1.0, as exactly one second is not enough, and
        // 1.01 sends. The empty text at 1.6 sends nothing but clears the wait, so 1.7 sends
        // although just 0.69 s have passed since 1.01. From 1.7 the next is due after a full
        // second, hence 2.71.
        const char* text;
        bool sends;
    } steps[] = {{0, "h", true},      {0.5, "he", false}, {1.0, "hel", false}, {1.01, "hell", true},
                 {1.5, "hello", false}, {1.6, "", false},   {1.7, "h", true},    {2.71, "hi", true}};
    ManualClock clock(kStart);
    double last = 0;
    for (const auto& s : steps) {
        double now = clock.now() + s.at;
        EXPECT_EQ(HXBaseChatViewController::typingEventDue(last, s.text, now), s.sends) << s.at << " " << s.text;
    }
    // The stored time is that of the last event sent. It has to be moved forward at each sending,
    // or the limit would be measured from an old event.
    EXPECT_EQ(last, clock.now() + 2.71);
}

// The three answers of the box are passed as the two flags retry and remove. Whichever is chosen,
// the group's error mark goes away and a message that stays has its attempt count set back from 3
// to 0.
TEST_F(ChatScreen, TheRetryBoxsChoicesLeaveTheStoredFlagsTheyShould) {
    struct Case {
        const char* choice;
        bool retry, remove;
        // Cancel leaves the message stored and failed, remove deletes it, and retry makes it
        // pending instead of failed. Pending and failed are not set together in any outcome.
        bool exists, pending, failed;
    } cases[] = {{"cancel", false, false, true, false, true},
                 {"remove", false, true, false, false, false},
                 {"retry", true, false, true, true, false}};
    group = storeGroup(3);
    auto screen = showGroup();
    for (const auto& c : cases) {
        // Each case has its own guid, since the cancelled message remains stored and a shared guid
        // would let the next case find the wrong one.
        std::string guid = std::string("failed-") + c.choice;
        auto line = addLine(group, guid, "did not go", kStart + 500, ServiceEmulator::demoUserId);
        line->setSourceGuid(guid);
        line->setFailedUploadingValue(true);
        line->setUploadRetryCountValue(3);
        group->setHasErrorsValue(true);
        HXDataManager::sharedInstance().save();
        screen->editRetriedMessage(guid, c.retry, c.remove);
        // The edit is made on the data queue, so that queue is drained first. The short run of the
        // main loop afterwards lets the result reach the main context, where it is read.
        drainDataQueue();
        runFor(0.02);
        auto stored = HXMessage::messageWithSourceGuid(guid);
        EXPECT_EQ(static_cast<bool>(stored), c.exists) << c.choice;
        EXPECT_FALSE(group->hasErrorsValue()) << c.choice;
        // A removed message has no flags left to check, and its pointer is null, so the rest of
        // the case is skipped.
        if (!stored) continue;
        EXPECT_EQ(stored->pendingValue(), c.pending) << c.choice;
        EXPECT_EQ(stored->failedUploadingValue(), c.failed) << c.choice;
        EXPECT_EQ(stored->uploadRetryCountValue(), 0) << c.choice;
        // It sorts after every other message until the service dates it.
        EXPECT_EQ(stored->createdAt()->timeIntervalSinceReferenceDate(), Date::distantFuture().timeIntervalSinceReferenceDate())
            << c.choice;
    }
    // The retried one was sent again, once.
    EXPECT_TRUE(waitUntil([&] { return emulator->posted("groups/2001/messages", "POST").size() == 1; }, 60));
}

// Both notices carry the same guid and differ in chat_id alone, so the conversation decides
// whether the box comes up. The case without a box goes first, because a box already on screen
// would hide a mistake.
TEST_F(ChatScreen, AFailureOfAnotherConversationShowsNoBoxAndOneOfThisConversationDoes) {
    group = storeGroup(3);
    auto screen = showGroup();
    NSNotificationCenter::defaultCenter().postNotificationName(kHXSendMessageNotificationFailure, nullptr,
                                                               {{"source_guid", "guid-l1"}, {"chat_id", "2002"}});
    // Nothing can be waited for when nothing should happen, so the loop is run for a fixed 0.1 s
    // before checking that no box is there.
    runFor(0.1);
    EXPECT_FALSE(HXAlertView::isBoxOnScreen());
    NSNotificationCenter::defaultCenter().postNotificationName(kHXSendMessageNotificationFailure, nullptr,
                                                               {{"source_guid", "guid-l1"}, {"chat_id", kGroupId}});
    EXPECT_TRUE(waitUntil([] { return HXAlertView::isBoxOnScreen(); }, 60));
}

// The first part checks the request's body straight from the store, the second the request a real
// screen sends. The body is null when there is nothing to report, which is how a repeated receipt
// is avoided.
TEST_F(ChatScreen, AReadReceiptNamesThePartnersNewestMessageOnceAndNeverATypingRow) {
    partner = storePartner(3);   // d0 and d2 from the partner, d1 from the user
    auto body = HXDirectMessageChatViewController::readReceiptParametersForPartner(partner);
    // The newest row from the partner is d2. The chat_id joins both user ids with a plus sign,
    // 1001+1002.
    EXPECT_EQ(body, nlohmann::json({{"read_receipt", {{"message_id", "d2"}, {"chat_id", "1001+1002"}}}}));
    auto typing = HXDirectMessage::insertInDefaultManagedObjectContext();
    typing->setUserId(std::string(kPartnerId));
    typing->setTypingNotificationValue(true);
    typing->setDirectMessageId(std::string("typing"));
    // The typing row is dated later than the stored messages and belongs to the partner, so a
    // plain search for the newest would pick it. It has no counterpart on the service, and d2 must
    // still be named.
    typing->setCreatedAt(Date(kStart + 10000));
    typing->setUser(partner);
    HXDataManager::sharedInstance().save();
    EXPECT_EQ(HXDirectMessageChatViewController::readReceiptParametersForPartner(partner)["read_receipt"]["message_id"], "d2");
    // With d2 already recorded as read there is nothing left to tell, hence null. Going back to d0
    // below makes d2 unread again, without which the screen in the second half would send nothing.
    partner->setLastReadIdByThisUser(std::string("d2"));
    EXPECT_TRUE(HXDirectMessageChatViewController::readReceiptParametersForPartner(partner).is_null());
    partner->setLastReadIdByThisUser(std::string("d0"));
    HXDataManager::sharedInstance().save();

    // On screen: the request names the newest message from the partner.
    auto screen = HXDirectMessageChatViewController::create();
    screen->setUser(partner);
    show(screen);
    ASSERT_TRUE(waitUntil([&] { return !emulator->posted("read_receipts", "POST").empty(); }, 60));
    auto sent = emulator->posted("read_receipts", "POST");
    EXPECT_NE(sent[0].dump().find("d2"), std::string::npos) << sent[0].dump();
}

// The setting is turned off before the screen exists, with the same three messages that cause a
// receipt when it is on.
TEST_F(ChatScreen, WithReadReceiptsOffNoReceiptIsSent) {
    HXSettingsManager::sharedSettings().user()->setReadReceiptsDisabled(true);
    partner = storePartner(3);
    auto screen = HXDirectMessageChatViewController::create();
    screen->setUser(partner);
    show(screen);
    // Waiting for the request for messages shows that the screen has begun its work. The data
    // queue is then drained and 0.3 s more are given, so a receipt that should not be sent would
    // have had its chance.
    ASSERT_TRUE(waitUntil([&] { return !emulator->posted("direct_messages", "GET").empty(); }, 60));
    drainDataQueue();
    runFor(0.3);
    EXPECT_TRUE(emulator->posted("read_receipts", "POST").empty());
}

// The first half sets the keyboard values directly and checks the arithmetic; the second raises
// the real keyboard. In both, the composer's distance from the bottom and the table's lower inset
// must be the same number, so the newest row ends exactly at the bar.
TEST_F(ChatScreen, TheComposerSitsOnWhatCoversTheTableAndTheTablesInsetFollows) {
    struct Case {
        // The distance is the keyboard height less the drag: 216 - 100 = 116, and 216 - 300 = -84.
        // The negative value is kept as it is, so the bar may be carried below the bottom edge
        // during a drag. The barOnly flag changes none of these results.
        double keyboard, drag;
        bool barOnly;
        double aboveBar;   // the composer's distance from the view's bottom edge, and the inset, less the bar
    } cases[] = {{0, 0, false, 0},    {216, 0, false, 216}, {216, 100, false, 116},
                 {216, 300, false, -84}, {216, 0, true, 216},  {0, 0, true, 0}};
    group = storeGroup(10);
    auto screen = showGroup();
    double viewHeight = screen->view()->bounds().size.height;
    const double bar = screen->messageComposer()->messageBarHeight();
    for (const auto& cs : cases) {
        // The height of the bar is read from the composer and added here, so the table of cases
        // holds for any bar height. With a bar of 44, the case of 216 and 100 expects 160.
        struct { double keyboard, drag; bool barOnly; double bottom; } c{cs.keyboard, cs.drag, cs.barOnly, cs.aboveBar + bar};
        screen->keyboardHeight = c.keyboard;
        screen->keyboardDragOffset = c.drag;
        screen->onlyUseMessageBarHeight = c.barOnly;
        screen->updateLayoutAndAdjustInsets(true);
        EXPECT_EQ(screen->messageComposer()->frame().origin.y, viewHeight - c.bottom) << c.keyboard << " " << c.drag;
        EXPECT_EQ(screen->tableView()->contentInset().bottom, c.bottom) << c.keyboard << " " << c.drag;
        EXPECT_EQ(screen->tableView()->contentInset().top, 64);
    }
    // The values set by hand are cleared before the real keyboard comes, so what is measured next
    // comes from its notices alone.
    screen->keyboardHeight = screen->keyboardDragOffset = 0;
    screen->onlyUseMessageBarHeight = false;
    screen->updateLayoutAndAdjustInsets(true);

    // The real keyboard: the bar rides on it, and goes back down with it.
    ASSERT_TRUE(screen->messageComposer()->becomeFirstResponder());
    ASSERT_TRUE(waitUntil([&] { return screen->keyboardHeight == 216; }, 60));
    // keyboardHeight changes when the notice arrives, but the bar still has to travel. The
    // position and the end of the ignored touches are therefore checked after 0.4 s.
    runFor(0.4);
    EXPECT_EQ(screen->messageComposer()->frame().origin.y, viewHeight - 216 - screen->messageComposer()->messageBarHeight());
    EXPECT_FALSE(UIApplication::sharedApplication()->isIgnoringInteractionEvents());
    // The screen holds the keyboard's view weakly and needs it to move the keyboard along with a
    // drag. Once the keyboard is up, the pointer must be filled.
    EXPECT_TRUE(screen->keyboard.lock());
    EXPECT_TRUE(atBottom(*screen->tableView()));
    screen->hideKeyboard();
    ASSERT_TRUE(waitUntil([&] { return screen->keyboardHeight == 0; }, 60));
    runFor(0.5);
    EXPECT_EQ(screen->messageComposer()->frame().origin.y, viewHeight - screen->messageComposer()->messageBarHeight());
}

// The decision is tested as a plain function of velocity, drag, the keyboard's height of 216, its
// present top and its top at rest, 310. No screen is needed for it.
TEST_F(ChatScreen, ReleasingADragSendsTheKeyboardAwayOnlyPastHalfItsHeightMovingDown) {
    using R = HXBaseChatViewController::DragRelease;
    struct Case {
        // Half of 216 is 108: a drag of 108 springs back and one of 108.5 is sent away. A positive
        // velocity means downwards, so -300 or 0 spring back even after 150 points. In the fifth
        // case the keyboard still stands at 310, its place at rest, and there is nothing to do.
        double velocity, drag, keyboardTop;
        R expected;
    } cases[] = {{300, 120, 430, R::SendAway},  {300, 100, 410, R::SpringBack}, {-300, 150, 460, R::SpringBack},
                 {0, 150, 460, R::SpringBack},  {-50, 0, 310, R::None},         {300, 108, 418, R::SpringBack},
                 {300, 108.5, 418, R::SendAway}};
    for (const auto& c : cases)
        EXPECT_EQ(HXBaseChatViewController::dragReleaseAction(c.velocity, c.drag, 216, c.keyboardTop, 310), c.expected)
            << c.velocity << " " << c.drag;
}

// Touches are ignored while the keyboard moves, and normally its closing notice ends that. Here
// the closing notice does not come, so a time limit must do it, or the application would stay deaf
// to touches.
TEST_F(ChatScreen, AKeyboardNoticeWithoutItsEndLeavesTouchesIgnoredForOneSecondAtMost) {
    ManualClock clock(kStart);
    group = storeGroup(3);
    auto screen = showGroup();
    // The end frame is that of a keyboard fully up: 352 + 216 = 568, the height of the screen.
    NSNotificationCenter::defaultCenter().postNotificationName(UIKeyboardWillShowNotification, nullptr,
                                                               {{UIKeyboardFrameEndUserInfoKey, {{"x", 0}, {"y", 352}, {"width", 320}, {"height", 216}}},
                                                                {UIKeyboardAnimationDurationUserInfoKey, 0.25}});
    EXPECT_TRUE(UIApplication::sharedApplication()->isIgnoringInteractionEvents());
    // Checked on both sides of the limit: after 0.9 s touches are still ignored, after 1.1 s they
    // are not.
    clock.advanceInSteps(0.9, 0.1);
    EXPECT_TRUE(UIApplication::sharedApplication()->isIgnoringInteractionEvents());
    clock.advanceInSteps(0.2, 0.05);
    EXPECT_FALSE(UIApplication::sharedApplication()->isIgnoringInteractionEvents());
    // Leaving the screen always ends it too.
    NSNotificationCenter::defaultCenter().postNotificationName(UIKeyboardWillShowNotification, nullptr, nullptr);
    // This notice has no user info at all, and still starts the ignoring.
    // stopObservingNotifications must end it straight away, because after that call the screen
    // would no longer hear a closing notice.
    EXPECT_TRUE(UIApplication::sharedApplication()->isIgnoringInteractionEvents());
    screen->stopObservingNotifications();
    EXPECT_FALSE(UIApplication::sharedApplication()->isIgnoringInteractionEvents());
}

// Copy is offered for ordinary text and not for a row made of emoji alone. The menu, the
// pasteboard and the touch host are shared objects, so the menu is reset before and after.
TEST_F(ChatScreen, PressingAndHoldingARowOffersCopyExceptForEmojiOnlyText) {
    ManualClock clock(kStart);
    HXDataManager::sharedInstance().mainContext();
    group = HXGroup::groupWithDictionary({{"id", kGroupId}, {"name", "Weekend hike"}, {"type", "private"}});
    addLine(group, "text", "Copy me please", kStart);
    addLine(group, "emoji", "\xEF\xBF\xBD \xEF\xBF\xBD", kStart + 10);   // two pack emoji and a space
    HXDataManager::sharedInstance().save();
    auto screen = showGroup();
    auto table = screen->tableView();
    auto& menu = UIMenuController::sharedMenuController();
    menu.reset();
    // A press holds the middle of the row for 0.7 s of clock time, in small steps so the
    // recogniser's timer fires while the finger is down. The 0.1 s after the release let the touch
    // finish before the next press.
    auto press = [&](NSUInteger row) {
        CGRect r = table->rectForRowAtIndexPath({0, row});
        CGPoint p = table->convertPointToView({40, r.origin.y + r.size.height / 2}, nullptr);
        UIScreenHost::shared().pointerDown(p);
        clock.advanceInSteps(0.7, 0.05);
        UIScreenHost::shared().pointerUp(p);
        clock.advanceInSteps(0.1, 0.05);
    };
    // The emoji row is pressed first. After the text row the menu would already be visible, and
    // its absence could not be shown.
    press(1);
    EXPECT_FALSE(menu.isMenuVisible());
    press(0);
    ASSERT_TRUE(menu.isMenuVisible());
    EXPECT_EQ(menu.visibleActions(), std::vector<std::string>{"copy:"});
    EXPECT_TRUE(menu.performAction("copy:"));
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "Copy me please");
    menu.reset();
}

// The refresh timer and the group's channel belong together: both run while the screen shows and
// both stop when another covers it. The first push comes before the delayed start-up is due, which
// must then find the screen gone and do nothing.
TEST_F(ChatScreen, ComingBackRestartsTheTimerAndTheChannelAndLeavingEarlyStartsNeither) {
    ManualClock clock(kStart);
    group = storeGroup(3);
    auto screen = showGroup();
    auto navigation = screen->navigationController();
    auto channels = [] { return HXChatClient::sharedClient()->currentSubscriptions(); };
    auto waitChat = [] {
        // The flag is shared with the block instead of being captured by reference, because the
        // block may still run after the wait has given up and the lambda has returned.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Subscriptions are made on the chat queue. A block put behind them and waited for means
        // that those asked for earlier are done when the channels are read.
        HXBackgroundManager::sharedManager()->backgroundChatDispatchQueue()->async([done] { done->store(true); });
        waitUntil([done] { return done->load(); }, 60);
    };
    // Pushed over before its start-up came due: no timer, no channel.
    navigation->pushViewControllerAnimated(UIViewController::create(), false);
    drainDataQueue();
    // One second is more than the half second the start-up waits, so by now it has come due and
    // found the screen covered.
    clock.advanceInSteps(1.0, 0.05);
    waitChat();
    EXPECT_FALSE(screen->hasRefreshTimer());
    EXPECT_EQ(channels().count("/group/2001"), 0u);
    // Back: the start-up runs now.
    navigation->popViewControllerAnimated(false);
    // 0.2 s are enough here because the start-up that was skipped now runs when the screen appears
    // again, without its first half-second wait.
    clock.advanceInSteps(0.2, 0.05);
    waitChat();
    EXPECT_TRUE(screen->hasRefreshTimer());
    EXPECT_EQ(channels().count("/group/2001"), 1u);
    // Away again (message detail over it): both stop; back: both again.
    navigation->pushViewControllerAnimated(UIViewController::create(), false);
    clock.advanceInSteps(0.2, 0.05);
    waitChat();
    EXPECT_FALSE(screen->hasRefreshTimer());
    EXPECT_EQ(channels().count("/group/2001"), 0u);
    navigation->popViewControllerAnimated(false);
    clock.advanceInSteps(0.2, 0.05);
    waitChat();
    EXPECT_TRUE(screen->hasRefreshTimer());
    EXPECT_EQ(channels().count("/group/2001"), 1u);
}

}  // namespace

namespace {

// It counts the taps the banner passes on. The total keeps growing through the test, so the cases
// compare the count before and after a tap.
class TapCounter : public HXChatHeaderViewDelegate {
public:
    int taps = 0;
    void tappedHeader(HXChatHeaderView*) override { ++taps; }
};

// This test uses neither store nor emulator, so it is a plain TEST with a window of its own. It
// goes through the modes on one banner, which also shows that each mode clears the sign of the one
// before.
TEST(ChatHeaderBanner, EachModeShowsItsSignAndOnlyTheErrorReportsTaps) {
    struct Case {
        // An empty text stands for a banner that shows none. Mode 1 has the spinner and no words;
        // 2 to 5 have words and no spinner; 0 and 7 have neither.
        int mode;
        bool spinner;
        const char* text;
    } cases[] = {{0, false, ""},
                 {1, true, ""},
                 {2, false, "chat-header-error"},
                 {3, false, "chat-header-no-messages"},
                 {4, false, "chat-header-loaded"},
                 {5, false, "sms-user-dm-warning"},
                 {7, false, ""}};
    auto banner = HXChatHeaderView::create({{0, 0}, {320, 50}});
    auto counter = std::make_shared<TapCounter>();
    banner->setDelegate(counter);
    // Tapped as a finger does: on the banner in a window on screen.
    auto window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->addSubview(banner);
    window->makeKeyAndVisible();
    for (const auto& c : cases) {
        banner->setMode(c.mode);
        EXPECT_EQ(banner->isSpinning(), c.spinner) << c.mode;
        EXPECT_EQ(banner->showsText(), *c.text != 0) << c.mode;
        if (*c.text) {
            EXPECT_EQ(banner->text(), NSLocalizedString(c.text)) << c.mode;
        }
        int before = counter->taps;
        // The point is the centre of the 320 by 50 banner. The tap goes through the window in each
        // mode, so the modes that must ignore it are really touched.
        window->tapAt({160, 25});
        EXPECT_EQ(counter->taps - before, c.mode == 2 ? 1 : 0) << c.mode;
    }
    // The flag is set before the mode, and the same mode 3 then reads differently: a direct
    // conversation has its own words for having no messages.
    banner->setIsDirectMessageChat(true);
    banner->setMode(3);
    EXPECT_EQ(banner->text(), NSLocalizedString("chat-header-dm-no-messages"));
    banner->reset();
    EXPECT_EQ(banner->mode(), 0);
    EXPECT_FALSE(banner->isSpinning() || banner->showsText());
    // The window was made key and visible, so it is hidden again to keep it from covering the
    // windows of later tests.
    window->setHidden(true);
}

}  // namespace

namespace {

// The title must follow a change made in another context: the data queue saves, the change is
// merged into the main context, and the screen notices it there.
TEST_F(ChatScreen, TheGroupsTitleFollowsARenameMadeOnTheDataQueue) {
    group = storeGroup(2);
    auto screen = showGroup();
    EXPECT_EQ(screen->title(), "Weekend hike");
    std::atomic<bool> done{false};
    HXBackgroundManager::sharedManager()->runBackgroundBlockCompletion(
        [] {
            // The group is fetched again inside the block, because a managed object belongs to the
            // context of its queue and the one held by the test is the main queue's.
            auto g = HXGroup::groupWithId(std::string(kGroupId));
            g->setName(std::string("Autumn hike"));
            HXDataManager::sharedInstance().save();
        },
        [&] { done = true; });
    // Two waits in turn, since the completion tells that the save is done and not that the main
    // context has it. The title is given its own time to change.
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, 60));
    EXPECT_TRUE(waitUntil([&] { return screen->title() == "Autumn hike"; }, 60)) << screen->title();
}

}  // namespace

namespace {

// Here the release rule is driven by real touches, with the keyboard's own view watched. The clock
// is manual, so speed and animation times are exact.
TEST_F(ChatScreen, DraggingTheTableDownPastHalfTheKeyboardSendsItAwayAndAShortDragSpringsBack) {
    ManualClock clock(kStart);
    group = storeGroup(30);
    auto screen = showGroup();
    double viewHeight = screen->view()->bounds().size.height;
    auto& host = UIScreenHost::shared();
    // The clock moves on by a sixtieth of a second before each move. Without it all moves would
    // carry the same time and the release would have no usable velocity.
    auto drag = [&](double fromY, double toY, int steps) {
        host.pointerDown({160, fromY});
        for (int i = 1; i <= steps; ++i) {
            clock.advance(1.0 / 60);
            host.pointerMove({160, fromY + (toY - fromY) * i / steps});
        }
        host.pointerUp({160, toY});
    };
    // The ASSERTs here leave just the lambda. They check that the keyboard is fully up with its
    // view known to the screen, which each drag below starts from.
    auto raise = [&] {
        ASSERT_TRUE(screen->messageComposer()->becomeFirstResponder());
        clock.advanceInSteps(0.5, 0.02);
        ASSERT_EQ(screen->keyboardHeight, 216);
        ASSERT_TRUE(screen->keyboard.lock());
        // The bar on the keyboard, its panel part hanging behind it.
        ASSERT_EQ(screen->messageComposer()->frame().origin.y, viewHeight - 216 - screen->messageComposer()->messageBarHeight());
    };
    raise();
    // The screen's pointer is weak; the test takes a shared one so it can still look at the view
    // after the keyboard has been sent away.
    auto keyboardHost = screen->keyboard.lock();

    // A short drag below the bar's top: the keyboard follows the finger, then springs back.
    drag(200, 360, 12);
    // With a view 568 high and a bar of 44 the bar's top is at 568 - 216 - 44 = 308. The drag
    // ended at 360, 52 below it and less than 108, so after half a second the keyboard must be
    // back at 0 and the composer still have the focus.
    clock.advanceInSteps(0.5, 0.02);
    EXPECT_EQ(keyboardHost->frame().origin.y, 0);
    EXPECT_FALSE(keyboardHost->isHidden());
    EXPECT_TRUE(screen->messageComposer()->isFirstResponder());
    EXPECT_EQ(screen->messageComposer()->frame().origin.y, viewHeight - 216 - screen->messageComposer()->messageBarHeight());

    // Down past half the keyboard's height, still moving: sent away in 0.3 s, the bar at the bottom.
    host.pointerDown({160, 200});
    // Twenty moves of 14 points take the finger from 200 to 480, which is 172 below a bar top of
    // 308 and so past 108. At one move per frame it is going down at 840 points a second when it
    // lets go.
    double y = 200;
    bool followed = false;
    for (int i = 1; i <= 20; ++i) {
        clock.advance(1.0 / 60);
        y += 14;
        host.pointerMove({160, y});
        // This has to be seen during the drag, because after the release the keyboard's place no
        // longer tells whether it followed the finger or was just dismissed.
        if (y > 340 && y < 400 && keyboardHost->frame().origin.y > 0) followed = true;
    }
    EXPECT_TRUE(followed) << "the keyboard follows the finger below the bar's top";
    host.pointerUp({160, y});
    clock.advanceInSteps(0.6, 0.02);
    EXPECT_FALSE(UIKeyboard::shared().isVisible());
    ASSERT_TRUE(keyboardHost->window());
    EXPECT_TRUE(keyboardHost->window()->isHidden());
    // Sending the keyboard away by a drag must also end the editing. If the composer kept the
    // focus, tapping it would not bring the keyboard up again.
    EXPECT_FALSE(screen->messageComposer()->isFirstResponder());
    EXPECT_EQ(screen->keyboardHeight, 0);
    EXPECT_EQ(screen->messageComposer()->frame().origin.y, viewHeight - screen->messageComposer()->messageBarHeight());

    // Up again: the keyboard is back in place and visible.
    raise();
    // The same view is used the second time, so the offset from the drag and the hiding must both
    // have been undone.
    EXPECT_FALSE(keyboardHost->isHidden());
    EXPECT_EQ(keyboardHost->frame().origin.y, 0);
    screen->hideKeyboard();
    clock.advanceInSteps(0.5, 0.02);
}

}  // namespace

namespace {

// The relationship is looked up from the user id in the notice's attachment. It needs both an id
// in the data and a stored relationship with that id; each of the last three cases lacks one of
// these.
TEST_F(ChatScreen, AnAutokickNoticeCarriesTheRemovedMembersRelationshipOnlyWhenBothAreKnown) {
    HXDataManager::sharedInstance().mainContext();
    group = HXGroup::groupWithDictionary({{"id", kGroupId}, {"name", "Weekend hike"}, {"type", "private"}});
    auto relationship = HXRelationship::insertInDefaultManagedObjectContext();
    relationship->setUserId(std::string("1004"));
    struct Case {
        const char* id;
        // The id arrives as text or as a number, and both must find 1004. A missing id, an empty
        // one and the unknown 1999 leave the notice without a relationship.
        nlohmann::json data;
        bool related;
    } cases[] = {{"k1", {{"user_id", "1004"}}, true},
                 {"k2", {{"user_id", 1004}}, true},
                 {"k3", nlohmann::json::object(), false},
                 {"k4", {{"user_id", ""}}, false},
                 {"k5", {{"user_id", "1999"}}, false}};
    int n = 0;
    for (const auto& c : cases) {
        // The notices are dated a minute apart in the order of the cases, so row i of the table
        // belongs to case i in the check below.
        auto line = addLine(group, c.id, "Chen was removed for not answering", kStart + 60 * n++);
        line->setSystemValue(true);
        auto attachment = HXAttachment::insertInDefaultManagedObjectContext();
        attachment->setType(std::string("autokicked_member"));
        attachment->setTransformableData(CDValue::json(c.data));
        attachment->setMessage(line);
    }
    HXDataManager::sharedInstance().save();
    auto screen = showGroup();
    for (NSUInteger row = 0; row < 5; ++row) {
        // The test sets no relationship on the lines. It is looked for after the screen has handed
        // the row's data out, the way the table asks for it.
        auto line = std::dynamic_pointer_cast<HXLine>(screen->dataForTableAtIndexPath(screen->tableView().get(), {0, row}));
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->isAutokickSystemMessage());
        EXPECT_EQ(static_cast<bool>(line->relationship()), cases[row].related) << cases[row].id;
    }
}

}  // namespace

namespace {

// What the store says decides the first appearance: banner and composer are checked before the
// service has answered. The answer then changes the partner's flag, and the same screen must turn
// the composer on without being opened again.
TEST_F(ChatScreen, APartnerByTextMessageTurnsTheComposerOffUntilTheServiceSaysTheyUseTheApplication) {
    partner = storePartner(2);
    partner->setIsAppUserValue(false);
    HXDataManager::sharedInstance().save();
    auto screen = HXDirectMessageChatViewController::create();
    screen->setUser(partner);
    show(screen);
    EXPECT_EQ(screen->chatHeader()->mode(), HXChatHeaderView::kSMSPartner);
    EXPECT_FALSE(screen->messageComposer()->isEnabled());
    // A composer that is off must also refuse the focus; otherwise the keyboard would come up for
    // a field that cannot send.
    EXPECT_FALSE(screen->messageComposer()->becomeFirstResponder());
    // The emulator knows Alice as a user of the application.
    ASSERT_TRUE(waitUntil([&] { return screen->messageComposer()->isEnabled(); }, 60));
    EXPECT_TRUE(partner->isAppUserValue());
    EXPECT_EQ(screen->chatHeader()->mode(), HXChatHeaderView::kIdle);
}

// The invitation is shown by the group's own state, so it has to come when the user is alone and
// go when a member is stored, both on the same screen.
TEST_F(ChatScreen, AGroupTheUserIsAloneInInvitesToAddMembersUntilSomeoneJoins) {
    group = storeGroup(0);
    group->setCreatorId(std::string(ServiceEmulator::demoUserId));
    auto me = HXMember::insertInDefaultManagedObjectContext();
    me->setMemberId(std::string("m-me"));
    me->setGlobalUserId(std::string(ServiceEmulator::demoUserId));
    me->setName(std::string("Demo User"));
    me->setGroup(group);
    HXDataManager::sharedInstance().save();
    // A member record for the user is present, and the group still counts as having no members.
    // The later record for Alice is what changes that.
    ASSERT_TRUE(group->hasNoMembers());
    auto screen = showGroup();
    auto popover = screen->addMembersPopover();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->superview(), screen->view());
    EXPECT_EQ(popover->group(), group);
    ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(screensDir() + "/chat-group-alone.png", 0.2, 3));
    // The share button shares the group's link from the invitation.
    popover->shareButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_TRUE(recorded("shareGroup 2001"));
    // Shown again on appearance, once.
    screen->maybeShowAddMembersViews();
    // Asking again gives back the same view. A second one would lie on top of the first and stay
    // behind when the first is taken away.
    EXPECT_EQ(screen->addMembersPopover(), popover);

    // Someone joins: the invitation goes without leaving the screen.
    auto alice = HXMember::insertInDefaultManagedObjectContext();
    alice->setMemberId(std::string("m-alice"));
    alice->setGlobalUserId(std::string(kPartnerId));
    alice->setName(std::string("Alice Moreau"));
    alice->setGroup(group);
    HXDataManager::sharedInstance().save();
    // The screen letting go of the invitation and the view leaving the screen are waited for
    // separately, as one may happen before the other.
    EXPECT_TRUE(waitUntil([&] { return screen->addMembersPopover() == nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return popover->superview() == nullptr; }));
    EXPECT_TRUE(screen->visible);
}

// The header invites a partner who can be reached by phone: number, contact and relationship are
// linked through the partner's user id. The service's answer is prepared before the screen is
// shown, since the emulator's usual one calls Alice an app user and would take the header away.
TEST_F(ChatScreen, APartnerOffTheApplicationIsInvitedByTextFromTheHeader) {
    partner = storePartner(1);
    partner->setIsAppUserValue(false);
    auto contact = HXABContact::insertInDefaultManagedObjectContext();
    contact->setFullName(std::string("Alice Moreau"));
    auto phone = HXABPhoneNumber::insertInDefaultManagedObjectContext();
    phone->setPhoneNumber(std::string("+15555550142"));
    phone->setContact(contact);
    auto relationship = HXRelationship::insertInDefaultManagedObjectContext();
    relationship->setUserId(std::string(kPartnerId));
    relationship->setContact(contact);
    partner->setAvatarUrl(std::string("https://images.example/alice.jpg"));
    for (auto& m : partner->directMessages()) m->updateChatText();   // as a stored answer has it
    HXDataManager::sharedInstance().save();
    // The service still knows Alice as someone without the application.
    emulator->answerNext(1, 200, {{"response", {{"user", {{"id", kPartnerId}, {"name", "Alice Moreau"}, {"app_installed", false}}}}}},
                         "users/1002");
    auto screen = HXDirectMessageChatViewController::create();
    screen->setUser(partner);
    show(screen);
    // The title view: the partner's name beside the photo, half the screen wide.
    auto title = screen->navTitle();
    ASSERT_TRUE(title);
    EXPECT_EQ(title->titleLabel()->text(), "Alice Moreau");
    EXPECT_EQ(title->frame().size.width, std::floor(screen->view()->bounds().size.width * 0.5));
    // A tap on the photo shows it full screen.
    {
        auto photo = title->imageView();
        ASSERT_TRUE(photo && photo->window());
        // The picture is set by hand, as the address has nothing behind it. The tap is then made
        // at the photo's place in the window, so it also shows that nothing in the title covers
        // the photo.
        photo->setImage(UIImage::imageWithBitmap(Media::Bitmap::filled(24, 24, 200, 60, 40)));   // as if it loaded
        title->layoutIfNeeded();
        CGRect frame = photo->convertRectToView(photo->bounds(), nullptr);
        photo->window()->tapAt({CGRectGetMidX(frame), CGRectGetMidY(frame)});
        runFor(0.3);
        auto& viewer = HXPhotoViewerViewController::sharedPhotoViewer();
        EXPECT_TRUE(viewer.isShown());
        EXPECT_EQ(viewer.imageURLs(), std::vector<std::string>{NSStringHXAdditions::previewPhotoUrl("https://images.example/alice.jpg")});
        // The photo viewer is one shared object. It is put back before going on, so it does not
        // lie over the chat in the picture and the pixel checks below.
        HXPhotoViewerViewController::resetForTesting();
    }
    auto header = screen->userHeader();
    ASSERT_TRUE(header);
    EXPECT_EQ(screen->tableView()->tableHeaderView(), header);
    EXPECT_EQ(header->frame().size.height, 150);
    std::string text = NSLocalizedString("sms-user-dm-label");
    // The partner's name goes where the format text has its placeholder, which makes the check
    // independent of the wording.
    text.replace(text.find("%@"), 2, "Alice Moreau");
    EXPECT_EQ(header->descriptionLabel()->text(), text);
    EXPECT_EQ(*header->actionButton()->title(), NSLocalizedString("sms-user-share-app-button-label"));
    ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(screensDir() + "/chat-direct-sms-invite.png", 4.0, 3));
    // The header shows whole below the navigation bar, its text from the first line; the partner's
    // message below it is drawn with its text.
    {
        auto* frame = UIScreenHost::shared().renderFrame();
        auto bar = screen->navigationController()->navigationBar();
        const double barBottom = CGRectGetMaxY(bar->convertRectToView(bar->bounds(), nullptr));
        CGRect box = header->convertRectToView(header->bounds(), nullptr);
        // The header must begin below the navigation bar in window coordinates. Half a point is
        // allowed for rounding; starting higher, its first line would be hidden behind the bar.
        EXPECT_GE(box.origin.y, barBottom - 0.5) << "the header starts below the bar";
        auto description = header->descriptionLabel();
        EXPECT_EQ(labelCut(*description), "");
        CGRect text = description->convertRectToView(description->bounds(), nullptr);
        EXPECT_GE(text.origin.y, barBottom);
        ASSERT_EQ(screen->tableView()->visibleCells().size(), 1u);
        auto row = std::dynamic_pointer_cast<HXMessageCell>(screen->tableView()->visibleCells()[0]);
        ASSERT_TRUE(row && row->message());
        ASSERT_TRUE(row->messageLabel()->attributedString());
        // The drawn text has the sender's name in front. It is the chat text prepared by
        // updateChatText above, not the bare message.
        EXPECT_EQ(row->messageLabel()->attributedString()->string(), "Alice Moreau: Are you coming tonight?");
        CGRect bubble = row->bubble()->convertRectToView(row->bubble()->bounds(), nullptr);
        EXPECT_GE(bubble.origin.y, CGRectGetMaxY(box) - 0.5) << "the bubble sits below the header";
        // The frame is sampled once per point over the bubble, and samples with a red value below
        // 90 are counted as text. More than 40 are wanted, so an empty bubble with a correct label
        // still fails.
        int ink = 0;   // dark text inside the bubble
        for (double y = bubble.origin.y; y < CGRectGetMaxY(bubble); y += 1)
            for (double x = bubble.origin.x; x < CGRectGetMaxX(bubble); x += 1) ink += pixelAt(frame, x, y).r < 90;
        EXPECT_GT(ink, 40) << "the bubble holds its text";
    }
    header->actionButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_TRUE(recorded("textSMSUser 1002"));
}

// The partner has two memberships, and just the first is marked as removed. The header must take
// its name from that one, Alice M, and not from the other membership or the partner's own record.
TEST_F(ChatScreen, APartnerRemovedFromAGroupIsNamedByTheLastSuchMembership) {
    partner = storePartner(1);
    for (auto [id, name, kicked] : {std::tuple{"m1", "Alice M", true}, std::tuple{"m2", "Alice in hike", false}}) {
        auto m = HXMember::insertInDefaultManagedObjectContext();
        m->setMemberId(std::string(id));
        m->setGlobalUserId(std::string(kPartnerId));
        m->setName(std::string(name));
        m->setIsAutokickedValue(kicked);
    }
    HXDataManager::sharedInstance().save();
    auto screen = HXDirectMessageChatViewController::create();
    screen->setUser(partner);
    show(screen);
    auto header = screen->userHeader();
    ASSERT_TRUE(header);
    std::string text = NSLocalizedString("autokicked-user-header-description");
    text.replace(text.find("%@"), 2, "Alice M");
    EXPECT_EQ(header->descriptionLabel()->text(), text);
    // A removed partner cannot be written to here, so the composer is off, and the header's button
    // is the way left to reach them.
    EXPECT_FALSE(screen->messageComposer()->isEnabled());
    EXPECT_FALSE(header->actionButton()->isHidden());
    header->actionButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_TRUE(recorded("textAutokickedUser 1002"));
}

// The screen follows the keyboard even when another field raised it. If that keyboard goes down
// while the screen is covered, the remembered height of 216 would leave the composer floating on
// return, so it has to be worked out anew.
TEST_F(ChatScreen, AKeyboardOfAnotherScreenThatWentWhileThisOneWasAwayLeavesTheComposerAtTheBottom) {
    group = storeGroup(3);
    auto screen = showGroup();
    auto navigation = screen->navigationController();
    double viewHeight = screen->view()->bounds().size.height;
    // Another screen's search field takes the focus while this screen still shows.
    auto field = UITextField::create(CGRectMake(0, 100, 200, 30));
    screen->view()->window()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    ASSERT_TRUE(waitUntil([&] { return screen->keyboardHeight == 216; }, 60));
    navigation->pushViewControllerAnimated(UIViewController::create(), false);
    // The field gives up the focus after the screen has stopped being visible. Done earlier, the
    // screen would see the keyboard leave in the ordinary way and the case would not arise.
    ASSERT_TRUE(waitUntil([&] { return !screen->visible; }));
    field->resignFirstResponder();
    runFor(0.1);
    field->removeFromSuperview();
    navigation->popViewControllerAnimated(false);
    ASSERT_TRUE(waitUntil([&] { return screen->visible; }));
    runFor(0.5);
    EXPECT_EQ(screen->messageComposer()->frame().origin.y, viewHeight - screen->messageComposer()->messageBarHeight());
    EXPECT_EQ(screen->tableView()->contentInset().bottom, screen->messageComposer()->messageBarHeight());
}

// The row is selected through the table's delegate method. Coming back is part of the check: the
// screen must mark itself visible again, because its live updates depend on that.
TEST_F(ChatScreen, ATappedRowOpensItsMessageDetailAndTheScreenReturnsLive) {
    group = storeGroup(3);
    auto screen = showGroup();
    ASSERT_EQ(rows(*screen), 3);
    auto navigation = screen->navigationController();
    screen->tableViewDidSelectRowAtIndexPath(screen->tableView().get(), NSIndexPath{0, 1});
    auto detail = std::dynamic_pointer_cast<HXMessageDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_TRUE(waitUntil([&] { return !screen->visible; }));
    navigation->popViewControllerAnimated(false);
    EXPECT_TRUE(waitUntil([&] { return screen->visible; }));
}

// The actions on one message: another person's avatar opens their profile, one's own nothing; a
// link tap goes to the link handler and opens no detail; a held link offers copy of its address;
// an oversized picture opens in the browser; the like is stored without the table reloading.
TEST_F(ChatScreen, TheActionsOnAMessage) {
    // The two stored rows come from the group and the user's own line is dated 500 s after the
    // start, which makes it row 2. The actions are called on the screen directly, as a cell would
    // call its delegate.
    group = storeGroup(2);
    auto own = addLine(group, "mine", "my own words", kStart + 500, "1001");
    HXDataManager::sharedInstance().save();
    auto screen = showGroup();
    ASSERT_EQ(rows(*screen), 3);
    // The cell is asked for from the data source, so each call sets one up from the message as it
    // is now. Where an attachment is added later, the cell is asked for again.
    auto cellFor = [&](std::size_t row) {
        return std::dynamic_pointer_cast<HXMessageCell>(
            screen->tableViewCellForRowAtIndexPath(screen->tableView().get(), NSIndexPath{0, row}));
    };
    auto theirs = cellFor(0);
    auto mine = cellFor(2);
    ASSERT_TRUE(theirs && mine);
    ASSERT_EQ(mine->message(), std::static_pointer_cast<HXMessage>(own));
    clearScreenCalls();
    // The user's own avatar is tapped first, on a cleared record. After the other tap a missing
    // call would be harder to tell from an earlier one.
    screen->messageCellTappedAvatar(mine.get());
    EXPECT_FALSE(recorded("showUserInModal 1001"));
    screen->messageCellTappedAvatar(theirs.get());
    EXPECT_TRUE(recorded("showUserInModal " + std::string(kPartnerId)));
    HXViewManager::sharedManager().dismissAllModals();
    runFor(0.6);

    NSTextCheckingResult link;
    link.resultType = NSTextCheckingTypeLink;
    link.URL = *NSURL::URLWithString("https://example.org/plan");
    link.ranges = {NSRange{0, 5}};
    clearScreenCalls();
    screen->messageCellTappedLink(theirs.get(), link);
    EXPECT_TRUE(recorded("handleLink"));
    auto navigation = screen->navigationController();
    // A tap on a link also selects the row beneath it. The selection that follows a link must be
    // swallowed, or the message's detail would open over what the link opened.
    screen->tableViewDidSelectRowAtIndexPath(screen->tableView().get(), NSIndexPath{0, 0});
    EXPECT_EQ(navigation->topViewController(), screen) << "the link's tap opened no detail";
    HXViewManager::sharedManager().dismissAllModals();
    runFor(0.6);

    // Copy texts by result kind, and a range past the text gives none.
    NSTextCheckingResult phone;
    phone.resultType = NSTextCheckingTypePhoneNumber;
    phone.phoneNumber = "+1 555 0142";
    NSTextCheckingResult date;
    date.resultType = NSTextCheckingTypeAddress;
    date.ranges = {NSRange{4, 4}};
    EXPECT_EQ(HXBaseChatViewController::copyTextForDetectorTypeFromMessage(link, "x"), "https://example.org/plan");
    EXPECT_EQ(HXBaseChatViewController::copyTextForDetectorTypeFromMessage(phone, "x"), "+1 555 0142");
    // The range counts characters and not bytes. The first word has three letters and a space
    // follows, so position 4 is the 2 of 2026; in bytes that digit is at 6, because two of the
    // letters take two bytes each.
    EXPECT_EQ(HXBaseChatViewController::copyTextForDetectorTypeFromMessage(date, "\xC3\xA9t\xC3\xA9 2026 ok"), "2026");
    // The text has 5 characters and the range reaches to 8, so there is no copy text instead of a
    // cut one.
    EXPECT_FALSE(HXBaseChatViewController::copyTextForDetectorTypeFromMessage(date, "short"));
    screen->messageCellLongPressedLink(theirs.get(), link);
    auto sheet = screen->lastActionSheet();
    ASSERT_TRUE(sheet);
    const NSInteger copy = sheet->firstOtherButtonIndex() + 1;   // after "open-in-safari-label"
    // The button's action and the dismissal are called by hand, in the order a tap causes them,
    // and the text lands on the shared pasteboard. It is emptied afterwards so that later checks
    // cannot pass on what is left there.
    sheet->actionSheetClickedButtonAtIndex(*sheet, copy);
    sheet->dismissWithClickedButtonIndexAnimated(copy, false);
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "https://example.org/plan");
    UIPasteboard::generalPasteboard().setString("");

    // An oversized picture opens in the in-app browser.
    theirs->message()->setFirstImageTooLargeValue(true);
    theirs->message()->setFirstImageURL(std::string("https://images.example/huge.jpg"));
    clearScreenCalls();
    {
        // The view manager presents over its own root: on screen beside the chat's window.
        auto shell = UIWindow::create(UIScreen::mainScreen()->bounds());
        // Modal screens are presented over the view manager's root, which is not part of the
        // chat's window here. Without a window showing that root the browser could not appear.
        shell->setRootViewController(HXViewManager::sharedManager().mainViewController());
        shell->setHidden(false);
        screen->messageCellTappedActionButton(theirs.get());
        EXPECT_TRUE(recorded("showModalWebView <address> dismissable"));
        std::shared_ptr<HXWebViewController> browser;
        // The found screen is assigned inside the condition, so the browser checked below is the
        // one that ended the wait.
        EXPECT_TRUE(waitUntil([&] { return (browser = std::dynamic_pointer_cast<HXWebViewController>(topModalScreen())) != nullptr; }, 10))
            << "the picture opens in the in-app browser";
        if (browser) {
            ASSERT_TRUE(browser->currentURL());
            EXPECT_EQ(browser->currentURL()->absoluteString(), "https://images.example/huge.jpg");
            EXPECT_FALSE(browser->hideDoneButton());
        }
        HXViewManager::sharedManager().dismissAllModals();
        runFor(0.6);
        // The root belongs to the shared view manager and outlives this block, so it is taken out
        // of the temporary window before that window goes.
        shell->setRootViewController(nullptr);
        shell->setHidden(true);
    }
    HXViewManager::sharedManager().dismissAllModals();
    runFor(0.6);

    // The like is stored on the message.
    screen->messageCellChangedLikeStatus(theirs.get(), true);
    EXPECT_TRUE(theirs->message()->favoriteValue());

    // Members the service could not reach are texted at the numbers their guids name; guids of
    // any other shape are left out, and none matching gives a composer without recipients.
    auto number = HXABPhoneNumber::insertInDefaultManagedObjectContext();
    number->setPhoneNumber(std::string("+15555550199"));
    // This number is known under the guid g1. The attachment names it as u1:g1, where the part
    // after the colon is the one looked up.
    number->setAddUserGuid(std::string("g1"));
    auto unreached = cellFor(1)->message();
    auto attachment = HXAttachment::insertInDefaultManagedObjectContext();
    attachment->setType(std::string("undeliverable_members"));
    // Of the four entries just the first has two parts. One has no colon, one has three parts and
    // one is a number, and each of these must be skipped without spoiling the list.
    attachment->setTransformableData(CDValue::json({{"guids", {"u1:g1", "bare", "a:b:c", 7}}}));
    attachment->setMessage(unreached);
    HXDataManager::sharedInstance().save();
    screen->messageCellTappedActionButton(cellFor(1).get());
    runFor(0.6);
    auto composer = std::dynamic_pointer_cast<MFMessageComposeViewController>(
        HXViewManager::sharedManager().mainViewController()->presentedViewController());
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->recipients(), std::vector<std::string>{"+15555550199"});
    EXPECT_NE(composer->body().find("Weekend hike"), std::string::npos) << composer->body();
    composer->cancel();
    runFor(0.6);
    EXPECT_FALSE(HXViewManager::sharedManager().mainViewController()->presentedViewController());
    // This entry has the right form but matches no stored number. The composer still opens, with
    // an empty list of recipients, so the user can fill it in.
    attachment->setTransformableData(CDValue::json({{"guids", {"u1:nobody"}}}));
    HXDataManager::sharedInstance().save();
    screen->messageCellTappedActionButton(cellFor(1).get());
    runFor(0.6);
    composer = std::dynamic_pointer_cast<MFMessageComposeViewController>(
        HXViewManager::sharedManager().mainViewController()->presentedViewController());
    ASSERT_TRUE(composer);
    EXPECT_TRUE(composer->recipients().empty());
    composer->cancel();
    runFor(0.6);
}

// A held link offers "open-in-chrome-label" only while the desktop has that browser: the system's
// opener answers for its scheme by an executable on PATH (here a fake one in a folder of the
// test's own, which records the address it was started with).
TEST_F(ChatScreen, AHeldLinkOffersChromeOnlyWhenTheBrowserIsInstalled) {
    // The same link is held before and after a browser is put on PATH, so the sheet has to ask at
    // each opening and not keep an earlier answer. The folder is removed first, in case an earlier
    // run left it with a browser inside.
    const std::string bin = FileSystem::temporaryDirectory() + "/chat-chrome-bin", received = bin + "/received";
    FileSystem::removeItem(bin);
    FileSystem::createDirectory(bin);
    // The destructor puts PATH and the handlers back however the test ends, a failed ASSERT
    // included. Both belong to the whole process. A PATH that was not set before is removed again
    // and not set to an empty one.
    struct Restore {
        std::optional<std::string> path;
        ~Restore() {
            if (path) setenv("PATH", path->c_str(), 1);
            else unsetenv("PATH");
            UIApplication::sharedApplication()->setOpenURLHandler(nullptr, nullptr);
        }
    } restore;
    if (const char* path = std::getenv("PATH")) restore.path = path;
    // PATH holds just the test's folder, so a browser installed on the machine cannot be found and
    // cannot be started.
    setenv("PATH", bin.c_str(), 1);
    UIApplication::sharedApplication()->setOpenURLHandler(SystemOpener::canOpenURL, SystemOpener::openURL);

    group = storeGroup(1);
    auto screen = showGroup();
    auto cell = std::dynamic_pointer_cast<HXMessageCell>(
        screen->tableViewCellForRowAtIndexPath(screen->tableView().get(), NSIndexPath{0, 0}));
    ASSERT_TRUE(cell);
    NSTextCheckingResult link;
    link.resultType = NSTextCheckingTypeLink;
    link.URL = *NSURL::URLWithString("https://example.org/plan?a=1&b=2");
    link.ranges = {NSRange{0, 5}};
    auto titles = [](const UIActionSheet& sheet) {
        std::vector<std::string> out;
        for (NSInteger i = 0; i < sheet.numberOfButtons(); ++i) out.push_back(sheet.buttonTitleAtIndex(i));
        return out;
    };
    // The button is tapped at its centre in its own window, because the sheet may be shown in
    // another window than the chat.
    auto tapButton = [](const std::shared_ptr<UIActionSheet>& sheet, NSInteger index) {
        auto button = sheet->buttons()[size_t(index)];
        CGRect f = button->convertRectToView(button->bounds(), nullptr);
        button->window()->tapAt({CGRectGetMidX(f), CGRectGetMidY(f)});
    };

    screen->messageCellLongPressedLink(cell.get(), link);
    auto sheet = screen->lastActionSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(titles(*sheet), (std::vector<std::string>{NSLocalizedString("open-in-safari-label"), NSLocalizedString("copy-label"),
                                                        NSLocalizedString("cancel-label")}));
    tapButton(sheet, sheet->cancelButtonIndex());
    EXPECT_FALSE(sheet->isVisible());

    const std::string browser = bin + "/chromium";
    // The script writes the number of its arguments and the first one. The expected 1| and the
    // whole address show that it was handed over as one argument, with its question mark and
    // ampersand not split by a shell. It names its interpreter by a full path, so the reduced PATH
    // does not matter.
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << received << "'\n";
    // The opener looks for an executable, so the written file needs its execute permission before
    // the link is held again.
    chmod(browser.c_str(), 0700);
    screen->messageCellLongPressedLink(cell.get(), link);
    sheet = screen->lastActionSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(titles(*sheet), (std::vector<std::string>{NSLocalizedString("open-in-safari-label"),
                                                        NSLocalizedString("open-in-chrome-label"), NSLocalizedString("copy-label"),
                                                        NSLocalizedString("cancel-label")}));
    tapButton(sheet, 1);
    auto readReceived = [&] {
        // A file that does not exist yet reads as an empty text. The browser runs as a process of
        // its own, so the test waits for the bar in the text before it compares.
        std::ifstream in(received);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(waitUntil([&] { return readReceived().find('|') != std::string::npos; }, 60));
    EXPECT_EQ(readReceived(), "1|https://example.org/plan?a=1&b=2");
    // Copy still follows, one place further down.
    screen->messageCellLongPressedLink(cell.get(), link);
    UIPasteboard::generalPasteboard().setString("");
    // With the browser in the list, copy has moved from place 1 to place 2. The sheet must tie its
    // actions to the buttons and not to fixed places.
    tapButton(screen->lastActionSheet(), 2);
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "https://example.org/plan?a=1&b=2");
    UIPasteboard::generalPasteboard().setString("");
    FileSystem::removeItem(bin);
}

// A video save that fails part-way gives the row its play button back instead of leaving the
// ring up for good.
TEST_F(ChatScreen, AFailedVideoSaveFromARowBringsThePlayButtonBack) {
    // The video's address points at the emulator, and its one prepared answer is a page of over
    // 40000 bytes. That is enough for progress to be reported before the content turns out not to
    // be a video.
    group = storeGroup(0);
    auto line = addLine(group, "vid", "", kStart);
    line->setHasVideoValue(true);
    auto video = HXAttachment::insertInDefaultManagedObjectContext();
    video->setType(std::string("video"));
    video->setUrl(emulator->rootURL() + "/not-a-video");
    video->setMessage(line);
    HXDataManager::sharedInstance().save();
    // The service answers a page, not a video: the save fails after its bytes came in.
    emulator->answerNext(1, 200, {{"page", std::string(40000, 'x')}}, "not-a-video");
    auto screen = showGroup();
    auto cell = std::dynamic_pointer_cast<HXMessageCell>(
        screen->tableViewCellForRowAtIndexPath(screen->tableView().get(), NSIndexPath{0, 0}));
    ASSERT_TRUE(cell && cell->videoPreview());
    screen->messageCellDidLongPressVideoButton(cell.get());
    auto sheet = screen->lastActionSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    auto button = sheet->buttons()[size_t(sheet->firstOtherButtonIndex())];
    CGRect f = button->convertRectToView(button->bounds(), nullptr);
    button->window()->tapAt({CGRectGetMidX(f), CGRectGetMidY(f)});
    auto preview = cell->videoPreview();
    auto thumbnail = preview->videoPreview();
    // The progress and the end are both queued to the main queue; on a busy machine they may run
    // in one turn of the loop, so the ring is judged by what it was left with: made by the
    // progress, filled part of the way, and hidden again at the end.
    ASSERT_TRUE(waitUntil([&] {
        auto ring = thumbnail->downloadProgressView();
        return ring && ring->isHidden() && !preview->videoPlayButton()->isHidden();
    }, 60)) << "the failed save's end: the ring made and hidden again, the play button back";
    // The ring is hidden by now but keeps its last value. A value above 0 shows it was really
    // filled and not just made and hidden.
    EXPECT_GT(thumbnail->downloadProgressView()->value(), 0) << "progress reached the ring";
    EXPECT_FALSE(preview->videoPlayButton()->isHidden());
}

// The emoji keyboard comes back on the page it showed when the screen turned, both ways.
TEST_F(ChatScreen, TheEmojiKeyboardKeepsItsPageAcrossARotation) {
    // A pack is registered first so the grid has enough pages for page 2 to exist; the test moves
    // there before turning.
    HXEmojiManager::sharedEmoji().processEmojiSpriteWithPackId(EmojiTest::drawSheet(5, 90, 80, false), "5");
    group = storeGroup(2);
    auto screen = showGroup();
    auto composer = screen->messageComposer();
    ASSERT_TRUE(composer->becomeFirstResponder());
    composer->toggleEmojiKeyboard();
    auto keyboard = composer->emojiKeyboard();
    ASSERT_TRUE(keyboard && keyboard->pagedEmojiView());
    auto grid = keyboard->pagedEmojiView();
    grid->loadEmojiPackWithId("5");
    grid->layoutIfNeeded();
    grid->scrollToPageIndex(2);
    ASSERT_TRUE(waitUntil([&] { return grid->currentPageIndex() == 2; }, 60));
    // The orientation belongs to the shared application, so it is put back to portrait even when
    // an ASSERT ends the test half-way.
    struct Restore {
        ~Restore() { UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationPortrait); }
    } restore;
    for (auto orientation : {UIInterfaceOrientationLandscapeLeft, UIInterfaceOrientationPortrait}) {
        SCOPED_TRACE(int(orientation));
        UIApplication::sharedApplication()->setStatusBarOrientation(orientation);
        runFor(0.6);
        EXPECT_EQ(screen->interfaceOrientation(), orientation);
        EXPECT_EQ(composer->emojiKeyboard(), keyboard);
        keyboard->layoutIfNeeded();   // as the next frame drawn lays it out
        // The grid takes the new width, and with it the place of each page. On a grid 320 wide
        // page 2 starts at 640; on one 568 wide it starts at 1136, and the old offset of 640 would
        // lie on page 1. So the offset has to be set again after the turn.
        EXPECT_EQ(grid->frame().size.width, UIKeyboard::shared().frame().size.width);
        EXPECT_EQ(grid->currentPageIndex(), 2);
        EXPECT_TRUE(screen->view()->autoresizesSubviews());
    }
}

// The pad idiom for one test, put back (with the device answers cached from it) however it ends.
struct PadIdiom {
    // The idiom is set first and the cached answers are dropped after it, so the next question
    // sees the pad. An object of this type must be made before the screen, which asks for the
    // device while it is built.
    PadIdiom() {
        UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
        NSObjectHXAdditions::resetDeviceAnswersForTesting();
    }
    ~PadIdiom() {
        UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPhone);
        NSObjectHXAdditions::resetDeviceAnswersForTesting();
    }
};

// On the pad the keyboard's show and hide notices leave the layout alone and a drag of the table
// moves no keyboard; the bar rides on a keyboard whose frame changes while typing, and ending the
// editing puts it back at the bottom.
TEST_F(ChatScreen, OnThePadTheKeyboardsNoticesLeaveTheLayoutAloneAndEndingEditingResetsIt) {
    // On the phone the show and hide notices move the bar; here they must not. The frame change
    // while typing raises it, and the end of editing lowers it.
    ManualClock clock(kStart);
    PadIdiom pad;
    group = storeGroup(30);
    auto screen = showGroup();
    const double viewHeight = screen->view()->bounds().size.height;
    const double width = screen->view()->bounds().size.width;
    auto composer = screen->messageComposer();
    const double bar = composer->messageBarHeight();
    auto barTop = [&] { return composer->frame().origin.y; };
    ASSERT_EQ(barTop(), viewHeight - bar);
    // The notice describes a keyboard 264 high on the bottom edge of the view. The same one is
    // posted under each name, so the name of the notice alone makes the difference.
    const nlohmann::json shown = {{UIKeyboardFrameEndUserInfoKey, {{"x", 0}, {"y", viewHeight - 264}, {"width", width}, {"height", 264}}},
                                  {UIKeyboardAnimationDurationUserInfoKey, 0.25}};
    auto& center = NSNotificationCenter::defaultCenter();
    center.postNotificationName(UIKeyboardWillShowNotification, nullptr, shown);
    clock.advanceInSteps(0.4, 0.02);
    EXPECT_EQ(screen->keyboardHeight, 0);
    EXPECT_EQ(barTop(), viewHeight - bar);
    center.postNotificationName(UIKeyboardDidShowNotification, nullptr, shown);
    // The height is set to 100 by hand as a mark. Had the hide notices been acted on, it would be
    // 0 afterwards; it is put back before the next part.
    screen->keyboardHeight = 100;
    center.postNotificationName(UIKeyboardWillHideNotification, nullptr, shown);
    center.postNotificationName(UIKeyboardDidHideNotification, nullptr, shown);
    clock.advanceInSteps(0.4, 0.02);
    EXPECT_EQ(screen->keyboardHeight, 100) << "hiding is left to the end of editing";
    screen->keyboardHeight = 0;
    screen->updateLayoutAndAdjustInsets(true);

    // Typing: the keyboard's frame change carries the bar; a drag of the table leaves it there.
    ASSERT_TRUE(composer->becomeFirstResponder());
    clock.advanceInSteps(0.5, 0.02);
    // The composer has the focus at this point, and the frame change is what brings the height to
    // 264. The bar and the table's lower inset must both take it up.
    center.postNotificationName(UIKeyboardDidChangeFrameNotification, nullptr, shown);
    clock.advanceInSteps(0.4, 0.02);
    ASSERT_EQ(screen->keyboardHeight, 264);
    EXPECT_EQ(barTop(), viewHeight - 264 - bar);
    EXPECT_EQ(screen->tableView()->contentInset().bottom, 264 + bar);
    auto& host = UIScreenHost::shared();
    host.pointerDown({160, 200});
    // This is the same 280-point downward drag that sends the keyboard away on the phone. The
    // height, the focus and the place of the bar must all survive it.
    for (int i = 1; i <= 20; ++i) {
        clock.advance(1.0 / 60);
        host.pointerMove({160, 200 + 14.0 * i});
    }
    host.pointerUp({160, 480});
    clock.advanceInSteps(0.6, 0.02);
    EXPECT_EQ(screen->keyboardDragOffset, 0);
    EXPECT_EQ(screen->keyboardHeight, 264);
    EXPECT_TRUE(composer->isFirstResponder()) << "the drag sent nothing away";
    EXPECT_EQ(barTop(), viewHeight - 264 - bar);

    // Ending the editing: the height goes back to 0 and the bar to the bottom.
    composer->resignFirstResponder();
    // Giving up the focus is the path that resets the layout on the pad. No hide notice is posted
    // by the test here.
    clock.advanceInSteps(0.6, 0.02);
    EXPECT_EQ(screen->keyboardHeight, 0);
    EXPECT_EQ(barTop(), viewHeight - bar);
    EXPECT_EQ(screen->tableView()->contentInset().bottom, bar);
    EXPECT_FALSE(UIApplication::sharedApplication()->isIgnoringInteractionEvents());
}

// The group tray's peek: once per installation a second after the phone's deck settles on a
// group chat, never on the pad (where the deck's notice is not even heard).
TEST_F(ChatScreen, TheTrayIsPeekedAtOnceOnThePhoneAndNeverOnThePad) {
    // The peek is remembered under a key in the user defaults, which is also how the test sees it.
    // The key is removed at the start and at the end, so the result does not depend on other runs.
    ManualClock clock(kStart);
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.removeObjectForKey("HXHasBouncedRightTray");
    group = storeGroup(2);
    {
        // The pad comes first, with both the notice and a direct call, and 1.5 s is more than the
        // one-second delay. As the key must stay unset, the phone's half starts from the same
        // state.
        PadIdiom pad;
        auto screen = showGroup();
        NSNotificationCenter::defaultCenter().postNotificationName(kHXiPhoneAnimatedToCenter, nullptr);
        screen->maybeBounceRightTray();
        clock.advanceInSteps(1.5, 0.1);
        EXPECT_FALSE(defaults.boolForKey("HXHasBouncedRightTray"));
        window->setRootViewController(nullptr);
    }
    auto screen = showGroup();
    NSNotificationCenter::defaultCenter().postNotificationName(kHXiPhoneAnimatedToCenter, nullptr);
    // The check at 0.9 s and the one at 1.2 s lie on both sides of the one-second delay.
    clock.advanceInSteps(0.9, 0.1);
    EXPECT_FALSE(defaults.boolForKey("HXHasBouncedRightTray")) << "a second later, not at once";
    clock.advanceInSteps(0.3, 0.1);
    EXPECT_TRUE(defaults.boolForKey("HXHasBouncedRightTray"));
    defaults.removeObjectForKey("HXHasBouncedRightTray");
}

// A media pick on the pad gives the typing back to a chat presented over another screen only.
TEST_F(ChatScreen, OnThePadAMediaPickResumesTypingInAPresentedChat) {
    // Whether the chat was presented is the one difference between the two halves: the pad idiom
    // holds for both, and the composer is without the focus before each pick.
    PadIdiom pad;
    group = storeGroup(2);
    auto base = UIViewController::create();
    // The chat has to be presented over something, so the test uses a window with a plain root
    // instead of the one showGroup sets up.
    window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->setRootViewController(base);
    window->makeKeyAndVisible();
    auto screen = HXGroupChatViewController::create();
    screen->setGroup(group);
    screen->setLastRefresh(Date::now().timeIntervalSinceReferenceDate());
    auto navigation = HXNavigationController::navigationControllerWithRootViewController(screen);
    base->presentViewControllerAnimatedCompletion(navigation, false, nullptr);
    ASSERT_TRUE(waitUntil([&] { return screen->visible; }, 60));
    auto composer = screen->messageComposer();
    EXPECT_FALSE(composer->isFirstResponder());
    screen->composerDidPickMediaSearchAttachment(composer.get());
    EXPECT_TRUE(composer->isFirstResponder());
    // The focus and the presented chat are both given up before the second half, so a keyboard
    // left from the first cannot be taken for one raised by the second pick.
    composer->resignFirstResponder();
    base->dismissViewControllerAnimatedCompletion(false, nullptr);
    runFor(0.3);

    // Not presented: the pick leaves the keyboard down.
    auto pushed = showGroup();
    pushed->composerDidPickMediaSearchAttachment(pushed->messageComposer().get());
    EXPECT_FALSE(pushed->messageComposer()->isFirstResponder());
}

// The group chat on the pad, its messages from the service: the screen's width for the table and
// the composer, the wider text of the pad's rows (a long message wraps at up to 420 points, past
// the phone's 234); with a picture.
TEST_F(ChatScreen, OnThePadTheChatSpansTheScreenWithWiderRows) {
    // The long message is put on the service before the screen opens, so it arrives the usual way
    // and its height is measured for the pad's width.
    PadIdiom pad;
    const std::string text = "We leave at eight from the north entrance, bring water, a warm layer and something to eat at "
                             "the top; the path is steep after the bridge, so good shoes please.";
    emulator->injectMessage({{"group_id", kGroupId}, {"user_id", kPartnerId}, {"text", text}});
    HXDataManager::sharedInstance().mainContext();
    group = HXGroup::groupWithDictionary({{"id", kGroupId}, {"name", "Weekend hike"}, {"type", "private"}});
    HXDataManager::sharedInstance().save();
    auto screen = showGroup(false);
    std::optional<NSUInteger> longRow;
    ASSERT_TRUE(waitUntil([&] {
        // The search goes from the newest row upwards and stops once the text is found. The wait
        // also needs the loading to have ended, so the rows are not measured in the middle of it.
        for (NSInteger i = rows(*screen) - 1; i >= 0 && !longRow; --i) {
            auto m = std::dynamic_pointer_cast<HXMessage>(screen->frc->objectAtIndexPath({0, static_cast<NSUInteger>(i)}));
            if (m && m->message() == text) longRow = NSUInteger(i);
        }
        return longRow && screen->chatHeader()->mode() != HXChatHeaderView::kLoading;
    }, 60));
    runFor(0.5);
    const CGRect bounds = screen->view()->bounds();
    ASSERT_EQ(bounds.size.width, 768);
    EXPECT_EQ(screen->tableView()->frame().size.width, 768);
    auto composer = screen->messageComposer();
    EXPECT_EQ(composer->frame().size.width, 768);
    EXPECT_EQ(composer->frame().origin.y, bounds.size.height - composer->messageBarHeight());
    screen->tableView()->scrollToRowAtIndexPathAtScrollPositionAnimated(NSIndexPath{0, *longRow}, UITableViewScrollPositionBottom, false);
    screen->tableView()->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<HXMessageCell>(screen->tableView()->cellForRowAtIndexPath(NSIndexPath{0, *longRow}));
    ASSERT_TRUE(cell);
    cell->layoutIfNeeded();
    const CGRect label = cell->messageLabel()->frame();
    // The bounds leave room for the font's exact widths: wider than the phone's 234 shows that the
    // pad's limit is used, at most 420 that it is kept. The height above 40 shows that the text
    // was wrapped and not cut to one line.
    EXPECT_GT(label.size.width, 234);
    EXPECT_LE(label.size.width, 420);
    EXPECT_GT(label.size.height, 40) << "it wraps";
    ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(screensDir() + "/chat-group-pad.png", 0.5, 3));
}

}  // namespace

// Places are compared exactly here, without a tolerance. The table estimates rows it has not
// shown, and any error in such an estimate would move the rows on screen when it is replaced by
// the real height.
TEST_F(ChatScreen, ALongConversationOpensExactlyAtItsBottomAndPagingBackKeepsTheRowRead) {
    // Rows of one to four lines: the estimates of the rows not shown yet are off, the places of
    // the rows shown never are.
    HXDataManager::sharedInstance().mainContext();
    group = HXGroup::groupWithDictionary({{"id", kGroupId}, {"name", "Weekend hike"}, {"type", "private"}});
    // The number modulo 4 adds none to three long phrases, so neighbouring rows differ in height
    // and one average height cannot be right for them.
    auto text = [](int i) {
        std::string t = "Message " + std::to_string(i);
        for (int k = 0; k < i % 4; ++k) t += " and then some more words that wrap onto the next line";
        return t;
    };
    // The rows are numbered from 100 to 399, a minute apart. Numbers 80 to 99 are left free for
    // the older page, which then sorts before the stored rows by date.
    for (int i = 0; i < 300; ++i) addLine(group, "l" + std::to_string(100 + i), text(i), kStart + (100 + i) * 60.0);
    HXDataManager::sharedInstance().save();
    auto screen = showGroup();
    auto table = screen->tableView();
    ASSERT_EQ(rows(*screen), 300);
    auto visibleBottom = [&] { return table->contentOffset().y + table->bounds().size.height - table->contentInset().bottom; };
    CGRect last = table->rectForRowAtIndexPath({0, 299});
    EXPECT_DOUBLE_EQ(CGRectGetMaxY(last), visibleBottom()) << "the newest row sits on the composer";
    // The last row must have its real height and not an estimated one. An estimate could still put
    // its bottom edge in the right place.
    EXPECT_DOUBLE_EQ(last.size.height, screen->tableViewHeightForRowAtIndexPath(table.get(), {0, 299}));

    // Read back to the top without paging, then an older page comes in.
    screen->setHeaderMode(HXChatHeaderView::kLoaded);
    // The way up is taken in steps of 40 points, as a reader would scroll. Rows come into view one
    // after another and get their real heights, which jumping to the top would leave out.
    for (double y = table->contentOffset().y; y > 30; y -= 40) table->setContentOffset({0, y});
    table->setContentOffset({0, 30});
    // The third visible row is the one followed. Its distance from the table's top edge is noted
    // before the older page is stored, and has to be the same afterwards.
    NSIndexPath read = table->indexPathsForVisibleRows()[2];
    auto message = std::dynamic_pointer_cast<HXMessage>(screen->frc->objectAtIndexPath(read));
    double place = table->rectForRowAtIndexPath(read).origin.y - table->contentOffset().y;
    // Without a delegate the save below does not reach the table row by row. refreshTableFromPull
    // then takes in the whole page at once and corrects the offset by the height added above.
    screen->frc->setDelegate({});   // as the page request leaves it
    for (int i = 0; i < 20; ++i) addLine(group, "l" + std::to_string(80 + i), text(i + 7), kStart + (80 + i) * 60.0);
    HXDataManager::sharedInstance().save();
    screen->refreshTableFromPull();
    ASSERT_EQ(rows(*screen), 320);
    // Twenty older rows come in above, so the row read at index r is now at r + 20. It must be the
    // same message object at the same place on screen, and its cell must still show it.
    NSIndexPath now{0, read.row + 20};
    auto after = std::dynamic_pointer_cast<HXMessage>(screen->frc->objectAtIndexPath(now));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->message(), message->message());
    EXPECT_EQ(after.get(), message.get()) << "same object";
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath(now).origin.y - table->contentOffset().y, place)
        << "the row read stays where it was";
    ASSERT_NE(table->cellForRowAtIndexPath(now), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<HXMessageCell>(table->cellForRowAtIndexPath(now))->message(), message);
}
