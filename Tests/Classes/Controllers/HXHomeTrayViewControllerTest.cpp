// The conversation list against a real store and the emulator: the conversation row's blurb and
// layout, row heights, the selection following the open conversation, the first-group placeholder,
// search, mark all read (kept across an inbox refresh), hiding rows, and a message published on the
// emulator's Bayeux server moving its conversation to the top. Pictures go to build/dev/screens.
#include "Tests/Classes/Controllers/HomeTrayTestFixture.h"
#include "Tests/Classes/Views/AlertBoxInWindows.h"
#include "Tests/Platform/UIKit/UIKitTestSupport.h"

#include "Classes/Controllers/Shell/HXHomeTrayCell.h"
#include "Classes/Emoji/HXEmojiRenderView.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Singletons/HXGroupMembersManager.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXUnreadLabel.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIRefreshControl.h"
#include "Platform/UIKit/UISearchBar.h"
#include "Platform/UIKit/UIToolbar.h"
#include "Classes/Views/HXIconButton.h"
#include "Tests/Support/DiagnosticLog.h"
#include "Tests/Support/ScreenCalls.h"

#include <chrono>

using namespace HuxloTest;

namespace {

// Builds an expected text from a localized format. The name goes in as an argument and not as part
// of the format, so a name such as "%@%s%n" comes out unchanged.
std::string localized(const std::string& key, const std::string& name) {
    return NSString::stringWithFormat(NSLocalizedString(key), name);
}

// Builds a single row without a table. The frame and the conversation are set before
// layoutSubviews() is called by hand, since no window or run loop would do it here. The default
// width of 276 is that of the deck's left tray, and with the timestamp off no text that depends on
// the date enters the layout.
std::shared_ptr<HXChatListingCell> rowFor(const std::shared_ptr<HXChat>& chat, double width = 276) {
    auto cell = HXChatListingCell::initWithStyleReuseIdentifier(UITableViewCellStyleValue1, "ChatCell");
    cell->setHideTimestamp(true);
    cell->setFrame({{0, 0}, {width, 60}});
    cell->setChat(chat);
    cell->layoutSubviews();
    return cell;
}

// Adds nothing to the fixture but a name: gtest takes the suite's name from the class.
class ConversationListTest : public HomeTrayTest {};

// ---- the row -----------------------------------------------------------------------------------

TEST_F(ConversationListTest, TheBlurbFollowsTheLastMessagesKindWithTheSendersFirstName) {
    // Each case describes one last message. An empty setUp leaves the line with its text and
    // sender alone. The first case has both a picture and text, and the picture decides the blurb;
    // the link is recognised from the text only. "Robin Hood" is cut to "Robin", while "Cher" has
    // nothing to cut.
    struct Case {
        const char* what;
        std::function<void(HXLine&)> setUp;
        std::string text;
        std::string sender;
        std::string blurb;  // empty: the message text itself
    } cases[] = {
        {"photo with text", [](HXLine& l) { l.setFirstImageURL(std::string("http://127.0.0.1/p.jpg")); }, "look at this",
         "Robin Hood", localized("someone-posted-a-photo-blurb", "Robin")},
        {"video", [](HXLine& l) { l.setHasVideoValue(true); }, "", "Robin Hood", localized("someone-posted-a-video-blurb", "Robin")},
        {"location", [](HXLine& l) { l.setHasLocationValue(true); }, "", "Cher", localized("someone-shared-location-blurb", "Cher")},
        {"link", {}, "http://example.com/page", "Cher", localized("someone-posted-a-link-blurb", "Cher")},
        {"nothing at all", {}, "", "Robin Hood", localized("someone-sent-a-message", "Robin")},
        {"a name that looks like a format", {}, "", "%@%s%n Smith", localized("someone-sent-a-message", "%@%s%n")},
        {"plain text", {}, "see you at eight", "Robin Hood", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The group and its line share a number (g0 with l0), so n may only be raised in the
        // second of the two calls.
        auto group = storeGroup("g" + std::to_string(n), "Group", 10);
        storeLastLine(group, "l" + std::to_string(n++), c.sender, c.text, c.setUp);
        auto cell = rowFor(group);
        // Plain text is searched for inside the blurb, which may hold more than the message; the
        // other kinds must match whole.
        if (c.blurb.empty()) {
            EXPECT_NE(cell->blurbText().find(c.text), std::string::npos) << cell->blurbText();
        } else {
            EXPECT_EQ(cell->blurbText(), c.blurb);
        }
    }
    // Text with an emoji: the blurb keeps the placeholder as an emoji-sized box for the picture.
    auto withEmoji = storeGroup("ge", "Emoji", 10);
    storeLastLine(withEmoji, "le", "Robin", "hi \xEF\xBF\xBD there", [](HXLine& l) {
        l.setEmojiPlaceholder(std::string("\xEF\xBF\xBD"));
        l.setHasEmojiValue(true);
        auto e = HXEmoji::insertInManagedObjectContext(HXDataManager::sharedInstance().managedObjectContext());
        e->setPackId(std::string("7"));
        e->setEmojiIndexValue(3);
        e->setCharacterIndexValue(3);
        l.addEmojiObject(e);
    });
    auto emojiRow = rowFor(withEmoji);
    const auto& shown = emojiRow->emojiDetailLabel()->attributedString();
    ASSERT_TRUE(shown);
    // Attribute positions count UTF-16 units, so the search runs on the UTF-16 text; a byte offset
    // from blurbText() could point elsewhere. The position is searched for because the blurb need
    // not begin with the message.
    auto at = shown->utf16().find(u'\uFFFD');
    ASSERT_NE(at, std::u16string::npos);
    // A run delegate is how Core Text lets a character take the size of something else, here the
    // emoji picture.
    EXPECT_TRUE(shown->attributeAtIndex(kCTRunDelegateAttributeName, at).has_value());
    EXPECT_NE(emojiRow->blurbText().find("there"), std::string::npos);

    // A failed send shows the error text whatever the last message was; no message shows the
    // detail, or the placeholder when there has never been one.
    auto failed = storeGroup("gf", "Failed", 10);
    storeLastLine(failed, "lf", "Robin", "hello");
    failed->setHasErrorsValue(true);
    EXPECT_EQ(rowFor(failed)->blurbText(), NSLocalizedString("error-sending-message"));
    auto withDetail = storeGroup("gd", "Detail", 10);
    withDetail->setDetail(std::string("Robin: hi"));
    EXPECT_EQ(rowFor(withDetail)->blurbText(), "Robin: hi");
    EXPECT_EQ(rowFor(storeGroup("gn", "New", 10))->blurbText(), NSLocalizedString("new-group-tray-placeholder"));
}

TEST_F(ConversationListTest, RowLayoutPlacesNameBadgeAndMarksByKindAndState) {
    // Each case names a kind, a state and a count, then what the row should show. The last three
    // flags are the office tag, the error mark and the muted mark. "mutedoffice" with a failed
    // send shows the error and muted marks but no tag, and a count of -4 is treated like 0: no
    // badge.
    struct Case {
        const char* what;
        bool direct;
        std::string state;
        long long unread;
        bool errors;
        double nameX;       // < 0: 60 + icon + 5
        std::string badge;  // empty: hidden
        bool tag, error, muted;
    } cases[] = {
        {"group", false, "", 0, false, 60, "", false, false, false},
        {"direct", true, "", 3, false, -1, "3", false, false, false},
        {"office group", false, "office", 12, false, 60, "12", true, false, false},
        {"muted office group with a failed send", false, "mutedoffice", 0, true, 60, "", false, true, true},
        {"muted group, negative count", false, "muted", -4, false, 60, "", false, false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<HXChat> chat;
        if (c.direct) chat = storeUser("u" + std::to_string(n++), "Robin", 10, c.unread);
        else chat = storeGroup("g" + std::to_string(n++), "Climbing", 10, c.unread);
        // Left untouched when empty, so those cases test a conversation in the state it was
        // created with.
        if (!c.state.empty()) chat->setChatState(c.state);
        chat->setHasErrorsValue(c.errors);
        auto cell = rowFor(chat);
        // The icon's width is read from the row, so its picture may change size. A width of 10
        // would put a direct conversation's name at 60 + 10 + 5 = 75.
        double iconWidth = cell->dmView()->frame().size.width;
        EXPECT_DOUBLE_EQ(cell->textLabel()->frame().origin.x, c.nameX < 0 ? 60 + iconWidth + 5 : c.nameX);
        EXPECT_EQ(cell->textLabel()->frame().origin.y, 10);
        EXPECT_EQ(!cell->dmView()->isHidden(), c.direct);
        EXPECT_EQ(cell->emojiDetailLabel()->frame().origin.x, 60);
        EXPECT_EQ(cell->emojiDetailLabel()->frame().origin.y, CGRectGetMaxY(cell->textLabel()->frame()));
        // The blurb runs from 60 to 270, which leaves 6 points at the right of the 276-point row.
        EXPECT_EQ(cell->emojiDetailLabel()->frame().size.width, 210);
        EXPECT_EQ(!cell->unreadLabel()->isHidden(), !c.badge.empty());
        if (!c.badge.empty()) {
            EXPECT_EQ(cell->unreadLabel()->text(), c.badge);
            // The avatar covers 10 to 50, so the badge starts at 39, 11 points inside its right
            // edge, and its top at 4 is 6 points above the avatar's.
            EXPECT_EQ(cell->unreadLabel()->frame().origin.x, 50 - 11);
            EXPECT_EQ(cell->unreadLabel()->frame().origin.y, 4);
        }
        EXPECT_EQ(!cell->topDetailLabel()->isHidden(), c.tag);
        if (c.tag) {
            EXPECT_EQ(cell->topDetailLabel()->text(), NSLocalizedString("office-mode-label"));
            // The tag ends at 260 and shares its lower edge with the name, so it reads as part of
            // the name's line.
            EXPECT_DOUBLE_EQ(CGRectGetMaxX(cell->topDetailLabel()->frame()), 270 - 10);
            EXPECT_DOUBLE_EQ(CGRectGetMaxY(cell->topDetailLabel()->frame()), CGRectGetMaxY(cell->textLabel()->frame()));
        }
        EXPECT_EQ(!cell->errorView()->isHidden(), c.error);
        if (c.error) {
            // The error mark ends at 266, measured from the row's full width and not from the 270
            // used for the tag.
            EXPECT_DOUBLE_EQ(CGRectGetMaxX(cell->errorView()->frame()), 276 - 10);
        }
        EXPECT_EQ(!cell->mutedView()->isHidden(), c.muted);
        // A muted conversation's picture is drawn at half strength, in addition to the muted mark.
        EXPECT_DOUBLE_EQ(cell->avatarView()->alpha(), c.muted ? 0.5 : 1.0);
        EXPECT_EQ(cell->avatarView()->frame(), (CGRect{{10, 10}, {40, 40}}));
    }
}

TEST_F(ConversationListTest, RowsAreNeverLowerThanSixtyPointsAndGrowWithLongNames) {
    // The third argument is the conversation's age, so "1" is the newer of the two and stands in
    // row 0, the long name in row 1.
    auto tiny = storeGroup("1", "A", 1);
    auto longName = storeGroup("2", std::string(120, 'w') + " the end", 2);
    showList();
    ASSERT_EQ(table().numberOfRowsInSection(0), 2);
    double shortRow = list->tableViewHeightForRowAtIndexPath(&table(), NSIndexPath{0, 0});
    EXPECT_GE(shortRow, 60);
    // The list raises a row that would be too low to 60. The tall row below is compared without
    // that limit, because its height is already above it.
    EXPECT_EQ(shortRow, std::max(60.0, HXChatListingCell::heightForChat(tiny)));
    double tall = list->tableViewHeightForRowAtIndexPath(&table(), NSIndexPath{0, 1});
    EXPECT_GT(tall, 60);
    EXPECT_EQ(tall, HXChatListingCell::heightForChat(longName));
    EXPECT_EQ(list->tableViewHeightForHeaderInSection(&table(), 0), 30);
    // A long last message is shown on one line and makes the row no taller.
    auto longDetail = storeGroup("3", "B", 3);
    longDetail->setDetail(std::string(40, 'x') + " " + std::string(60, 'y') + " and on and on to a third line of text");
    // Both names are a single letter, so the long detail is the only thing that could make the
    // heights differ.
    EXPECT_EQ(HXChatListingCell::heightForChat(longDetail), HXChatListingCell::heightForChat(tiny));

}

// ---- the list ----------------------------------------------------------------------------------

TEST_F(ConversationListTest, RowsReusedAsTheListScrollsShowTheirOwnConversationsBadge) {
    // Rows are reused for other conversations as the list moves, and badges of one size share one
    // drawing of their pill: every row must show its own conversation's badge, or none, after
    // every move, never what the row showed before.
    constexpr int kGroups = 40;
    // The count equals the group's number except for multiples of 3, which get none. Each badge
    // therefore tells whose it is, and rows with and without one are mixed all down the list: of
    // 40 groups, 26 have a badge and 14 have none.
    auto unreadOf = [](int i) { return i % 3 ? i : 0; };
    // The age grows with the number, so the groups stand in the list in the order of their
    // numbers.
    for (int i = 0; i < kGroups; ++i) storeGroup(std::to_string(7000 + i), "Group " + std::to_string(i), 10 + i, unreadOf(i));
    showList();
    ASSERT_EQ(table().numberOfRowsInSection(0), kGroups);
    auto& host = UIScreenHost::shared();
    const double page = table().bounds().size.height;
    int checked = 0, withBadge = 0;
    // Moves by three quarters of a page, so neighbouring positions overlap. The offset is cut to
    // the maximum and the loop runs one page beyond it, so the end of the list is reached. With a
    // page of 400 and a maximum of 2000, the step at 2100 is cut to 2000.
    for (double y = 0; y <= table().maximumContentOffset().y + page; y += page * 0.75) {
        table().setContentOffset({0, std::min(y, table().maximumContentOffset().y)});
        // The frame is drawn after each move and before the cells are read, so pixels and cells
        // belong to the same position.
        cairo_surface_t* frame = host.renderFrame();
        for (const auto& visible : table().visibleCells()) {
            auto cell = std::dynamic_pointer_cast<HXChatListingCell>(visible);
            ASSERT_TRUE(cell && cell->chat());
            // The badge's left end, before its digits, over the avatar; without a badge, right of
            // the avatar, where the row's own colour shows.
            const int unread = int(cell->chat()->unreadCountValue());
            // In the row's coordinates the badge begins at x 39 and y 4, so (41.5, 12.5) is just
            // inside its left end. Without a badge, x 53 is 3 points right of the avatar's edge at
            // 50. The point is then converted to the window for the pixel lookup.
            CGPoint probe = cell->convertPointToView(unread > 0 ? CGPoint{41.5, 12.5} : CGPoint{53, 12.5}, nullptr);
            // Only where the row itself shows, not under the bars over the list.
            auto hit = window->hitTestWithEvent(probe, nullptr);
            // A point off the window, or covered by a bar or another view, says nothing about this
            // row and is skipped.
            if (!hit || !hit->isDescendantOfView(cell.get())) continue;
            EXPECT_EQ(cell->textLabel()->text(), cell->chat()->name().value_or(""));
            Pixel p = pixelAt(frame, probe.x, probe.y);
            if (unread > 0) {
                // A range for the badge's green, wide enough for shading in the pill, while the
                // bare row below must match its fill within 4.
                EXPECT_TRUE(p.g > 180 && p.r > 100 && p.b < 80) << cell->chat()->name().value_or("") << " shows its badge " << p.str();
                EXPECT_EQ(cell->unreadLabel()->text(), std::to_string(unread));
                ++withBadge;
            } else {
                EXPECT_TRUE(p.near(57, 66, 71, 255, 4)) << cell->chat()->name().value_or("") << " shows no badge " << p.str();
            }
            ++checked;
        }
    }
    // These two counts guard the loop itself: if the hit test had skipped the rows, nothing would
    // have been compared and the test would still pass.
    EXPECT_GE(checked, kGroups) << "every row was looked at at least once";
    EXPECT_GT(withBadge, 0);
    EXPECT_TRUE(writePicture("conversation-list-rows-reused"));
}


TEST_F(ConversationListTest, ListsInboxConversationsNewestFirstAndKeepsTheOpenOneSelectedWhenItMoves) {
    // Ages of 30, 20 and 90 give the order Robin, Climbing, Open house. The hidden group and the
    // one outside the inbox are the newest at 5, so either would show at the top if it were let
    // in.
    storeGroup("71", "Climbing", 30);
    storeUser("73", "Robin", 20);
    auto open = storeGroup("72", "Open house", 90);
    auto hidden = storeGroup("74", "Hidden", 5);
    hidden->setHiddenValue(true);
    auto away = storeGroup("75", "Not in inbox", 5);
    away->setShowInInboxValue(false);
    HXDataManager::sharedInstance().save();
    // The key holds the kind and the id of the conversation last open, and is set before the list
    // appears so that its first selection finds it.
    NSUserDefaults::standardUserDefaults().setStringForKey("group-72", kHXLastChatViewedKey);
    showList();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Robin", "Climbing", "Open house"}));
    // The selection is made in a later pass than the rows, so it is waited for on its own, here
    // and after the move.
    ASSERT_TRUE(waitUntil([&] { return selected() == NSIndexPath{0, 2}; }));

    // A new message moves the open conversation to the top: the selection goes with it.
    open->setLastMessageDate(Date::now());
    HXDataManager::sharedInstance().save();
    ASSERT_TRUE(waitUntil([&] { return rowNames().front() == "Open house"; }));
    EXPECT_TRUE(waitUntil([&] { return selected() == NSIndexPath{0, 0}; }));
    // The old position must have been given up as well; the selection is moved and not added to.
    EXPECT_EQ(table().indexPathsForSelectedRows().size(), 1u);

    // A direct conversation with the same id is not the open group.
    NSUserDefaults::standardUserDefaults().setStringForKey("user-72", kHXLastChatViewedKey);
    list->makeSureRightCellIsSelectedAnimated(false);
    EXPECT_TRUE(waitUntil([&] { return !selected().has_value(); }));

    // An empty inbox shows the header only; the selection pass finds nothing and deselects nothing.
    list->clearAllSelections(false);
    EXPECT_FALSE(selected());
}

TEST_F(ConversationListTest, TappingARowOpensItThroughTheViewManager) {
    storeGroup("71", "Climbing", 30);
    storeUser("73", "Robin", 20);
    showList();
    // Showing the list may itself record calls, so the record is emptied before the tap.
    clearScreenCalls();
    // A click on the row, as the desktop window hands it on: a touch down and up on the screen.
    table().layoutIfNeeded();
    CGRect row = table().convertRectToView(table().rectForRowAtIndexPath(NSIndexPath{0, 1}), nullptr);
    CGPoint centre{CGRectGetMidX(row), CGRectGetMidY(row)};
    UIScreenHost::shared().pointerDown(centre);
    UIScreenHost::shared().pointerUp(centre);
    EXPECT_TRUE(waitUntil([&] { return recorded("showGroup 71 centre"); }))
        << ::testing::PrintToString(screenCalls());
    // The other kind goes straight to the delegate method, since the touch path has been covered
    // by the first row.
    list->tableViewDidSelectRowAtIndexPath(&table(), NSIndexPath{0, 0});
    EXPECT_TRUE(waitUntil([&] { return recorded("showUser 73 centre"); }));
}

TEST_F(ConversationListTest, TheBottomBarAndTheFooterInTheDecksTrayWidth) {
    // The deck's left tray: 276 points wide below the status bar.
    list = HXHomeTrayViewController::create();
    auto navigation = HXNavigationController::navigationControllerWithRootViewController(list);
    window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->makeKeyAndVisible();
    // Below the 20-point status bar, 548 points reach the bottom of a 568-point screen.
    navigation->view()->setFrame({{0, 20}, {276, 548}});
    window->addSubview(navigation->view());
    navigation->view()->layoutIfNeeded();
    list->view()->setFrame(navigation->view()->bounds());
    list->viewWillAppear(false);
    list->viewDidAppear(false);
    ASSERT_TRUE(waitUntil([&] { return list->frc != nullptr; }));
    auto bar = list->toolBarView();
    ASSERT_TRUE(bar);
    // The bar sits on the bottom edge of the list's view. In it the news button covers x 6 to 56,
    // the start button 68 to 208 and the settings button 214 to 264.
    EXPECT_EQ(bar->frame(), (CGRect{{0, list->view()->bounds().size.height - 44}, {276, 44}}));
    EXPECT_EQ(list->startGroupButton()->frame(), (CGRect{{68, 7}, {140, 32}}));
    EXPECT_EQ(list->newsButton()->frame(), (CGRect{{6, 7}, {50, 32}}));
    EXPECT_EQ(list->settingsButton()->frame(), (CGRect{{214, 7}, {50, 32}}));
    EXPECT_EQ(list->settingsAlertView()->frame().origin, (CGPoint{31, 0}));
    // The inset equals the bar's height, so the last row can be scrolled clear of the bar.
    EXPECT_EQ(table().contentInset().bottom, 44);
    EXPECT_EQ(table().scrollIndicatorInsets().bottom, 44);
    ASSERT_TRUE(list->footerView());
    EXPECT_EQ(list->footerView()->constrainToWidth(), 276);
    EXPECT_TRUE(list->footerView()->showsInviteButton());
    EXPECT_EQ(list->searchBar->frame().size.width, 276);
    // This view was added to the window by hand, so it is also taken out by hand.
    navigation->view()->removeFromSuperview();
}

TEST_F(ConversationListTest, TheHeaderShowsTheInboxRefreshAndPullingRefreshesIt) {
    storeGroup("71", "Climbing", 30);
    showList();
    ASSERT_TRUE(list->headerLabel() && list->headerLabelLoading());
    EXPECT_FALSE(list->refreshControl()) << "pull to refresh comes with the first finished refresh";
    auto& center = NSNotificationCenter::defaultCenter();
    // The test posts the start and finish itself, so the header's two states can be seen without a
    // real refresh.
    center.postNotificationName(kHXStartedInbox);
    // The two labels trade places through their alpha, which may be animated, so both values are
    // waited for together.
    EXPECT_TRUE(waitUntil([&] { return list->headerLabelLoading()->alpha() == 1 && list->headerLabel()->alpha() == 0; }));
    EXPECT_EQ(list->headerSpinner()->alpha(), 1);
    EXPECT_TRUE(list->headerSpinner()->isAnimating());
    center.postNotificationName(kHXFinishedInbox);
    EXPECT_TRUE(waitUntil([&] { return list->headerLabel()->alpha() == 1 && list->headerLabelLoading()->alpha() == 0; }, 60));
    ASSERT_TRUE(list->refreshControl());
    // Requests made before this point are dropped from the record, so the GET for the groups found
    // below comes after the pull.
    emulator->clearPosted();
    list->refreshControl()->sendActionsForControlEvents(UIControlEventValueChanged);
    EXPECT_TRUE(waitUntil([&] { return emulator->posted("groups", "GET").size() > 0; }, 60));
}

TEST_F(ConversationListTest, TheFirstGroupRowComesOnlyAfterAFullRefreshWithoutGroupsAndGoesWhenOneArrives) {
    int started = 0;
    // The callback sits on a shared manager and refers to a local counter, so it must be removed
    // before this test returns, as the last line does.
    HXGroupMembersManager::sharedManager().showNewGroupView = [&] { ++started; };
    // A person is in the inbox, so the list is not empty: the absence of groups is what the
    // placeholder depends on.
    storeUser("73", "Robin", 20, 2);
    showList();
    list->maybeShowFirstGroupCell();
    // A check that nothing happens has no event to wait for, so the list is given a fixed time to
    // do it wrong.
    runFor(0.6);
    EXPECT_FALSE(HXGroup::groupWithId(std::string("-666"))) << "no full refresh yet";

    // The emulator's demo account: an inbox refresh of both indexes; then its groups go away.
    HXApplicationTaskManager::sharedManager().updateInboxRightNow();
    ASSERT_TRUE(waitUntil([] { return HXApplicationTaskManager::sharedManager().hasFullRefreshedInbox(); }, 60));
    settleList();
    // The refresh has brought groups, so they are deleted here. Only then do both conditions hold,
    // a full refresh and no group, and the same call as before now makes the placeholder.
    for (auto& group : HXDataManager::sharedInstance().allGroups()) HXDataManager::sharedInstance().mainContext()->deleteObject(group);
    HXDataManager::sharedInstance().save();
    list->maybeShowFirstGroupCell();
    ASSERT_TRUE(waitUntil([] { return HXGroup::groupWithId(std::string("-666")) != nullptr; }, 60));
    EXPECT_TRUE(list->showsNewGroupCell());
    ASSERT_TRUE(waitUntil([&] {
        auto names = rowNames();
        return std::find(names.begin(), names.end(), NSLocalizedString("Your first group")) != names.end();
    }));
    // It is kept out of the counts, offers no hide button, and a tap starts a group.
    auto& data = HXDataManager::sharedInstance();
    // The placeholder is stored as an ordinary group under the reserved id "-666", so the count
    // has to leave it out on purpose.
    EXPECT_EQ(data.numberOfGroups(), 0);
    NSIndexPath placeholder{0, 0};
    // Its place among the other rows is not assumed: the row is found by the conversation's id.
    for (NSInteger r = 0; r < table().numberOfRowsInSection(0); ++r) {
        auto chat = std::dynamic_pointer_cast<HXChat>(list->dataForTableAtIndexPath(&table(), NSIndexPath{0, size_t(r)}));
        if (chat && chat->chatId() == std::optional<std::string>("-666")) placeholder = NSIndexPath{0, size_t(r)};
    }
    EXPECT_EQ(list->tableViewEditingStyleForRowAtIndexPath(&table(), placeholder), UITableViewCellEditingStyleNone);
    auto cell = std::dynamic_pointer_cast<HXChatListingCell>(list->tableViewCellForRowAtIndexPath(&table(), placeholder));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->blurbText(), NSLocalizedString("Add via phone number or email"));
    list->tableViewDidSelectRowAtIndexPath(&table(), placeholder);
    EXPECT_TRUE(waitUntil([&] { return started == 1; }));

    // A real group arrives: the next list change removes the placeholder.
    storeGroup("900", "Real group", 1);
    ASSERT_TRUE(waitUntil([] { return HXGroup::groupWithId(std::string("-666")) == nullptr; }, 60));
    // The placeholder is gone from the context by now; the save comes before the check that the
    // list has dropped its row.
    data.save();
    EXPECT_TRUE(waitUntil([&] {
        auto names = rowNames();
        return std::find(names.begin(), names.end(), NSLocalizedString("Your first group")) == names.end();
    }));
    // Takes back the callback before the counter it refers to goes out of scope.
    HXGroupMembersManager::sharedManager().showNewGroupView = nullptr;
}

// ---- search ------------------------------------------------------------------------------------

TEST_F(ConversationListTest, SearchListsAPersonOnceAndMatchesWildcardsLiterally) {
    storeUser("501", "Robin Hood", 10);
    auto hidden = storeGroup("601", "Robin's hidden club", 20);
    hidden->setHiddenValue(true);
    // Each name with a special character has a partner that would also be found if the character
    // worked as a wildcard: "100% fun" and "100 fun", "a_b" and "axb", "x*y" and "xzzy".
    storeGroup("602", "100% fun", 30);
    storeGroup("603", "100 fun", 30);
    storeGroup("604", "a_b", 30);
    storeGroup("605", "axb", 30);
    storeGroup("606", "x*y", 30);
    storeGroup("607", "xzzy", 30);
    // Person 501 has both a conversation and a contact, person 502 only a contact; that is what
    // the check for double entries needs.
    for (auto [id, name] : {std::pair{"501", "Robin Hood"}, std::pair{"502", "Robin Banks"}}) {
        auto contact = HXRelationship::insertInDefaultManagedObjectContext();
        contact->setRelationshipId(std::string("r") + id);
        contact->setUserId(std::string(id));
        contact->setName(std::string(name));
        contact->setHiddenValue(false);
    }
    // The placeholder's name contains "robin" too, so it is its chat type or id, not its name,
    // that keeps it out of the results.
    auto placeholder = storeGroup("-666", "Your first group of robins", 1);
    placeholder->setChatType(std::string("your_first_group_cell"));
    HXDataManager::sharedInstance().save();
    showList();

    auto names = [&](size_t section) {
        std::vector<std::string> out;
        for (auto& o : list->searchResults().at(section).results) out.push_back(o->valueForKey("name").stringValue());
        return out;
    };
    EXPECT_TRUE(list->searchDisplayControllerShouldReloadTableForSearchString(nullptr, "robin"));
    ASSERT_EQ(list->searchResults().size(), 2u);
    // Conversations come first and contacts second. A hidden conversation is still found, since
    // hiding only takes it out of the inbox.
    EXPECT_EQ(names(0), (std::vector<std::string>{"Robin Hood", "Robin's hidden club"}));
    EXPECT_EQ(names(1), (std::vector<std::string>{"Robin Banks"})) << "the partner with a conversation is listed once";
    // (the first-group placeholder, whose name matches too, is no conversation and is left out)

    struct Case {
        const char* text;
        // "0% f" has the sign in the middle: as a wildcard it would also match "100 fun". A lone
        // "%" would match any name.
        std::vector<std::string> found;
    } cases[] = {{"%", {"100% fun"}}, {"_", {"a_b"}}, {"*", {"x*y"}}, {"0% f", {"100% fun"}}, {"nothing like it", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        list->searchDisplayControllerShouldReloadTableForSearchString(nullptr, c.text);
        if (c.found.empty()) {
            // A kind without hits gets no section at all, so no match means an empty list, and a
            // single kind of hit means one section.
            EXPECT_TRUE(list->searchResults().empty());
        } else {
            ASSERT_EQ(list->searchResults().size(), 1u);
            EXPECT_EQ(names(0), c.found);
        }
    }
    // An empty text is contained in any name, so it is treated as no search and not as a match for
    // everything.
    list->searchDisplayControllerShouldReloadTableForSearchString(nullptr, "");
    EXPECT_TRUE(list->searchResults().empty());
}

// ---- mark all read -----------------------------------------------------------------------------

TEST_F(ConversationListTest, MarkAllReadChangesNothingWithNothingUnreadAndKeepsTheMarksAcrossAnInboxRefresh) {
    auto& center = NSNotificationCenter::defaultCenter();
    // Atomic, so that the count also holds if the notification is posted from another thread.
    std::atomic<int> posted{0};
    // The token is the observer's identity and lifetime: registered as a weak pointer, and used at
    // the end to remove the observer, whose callback refers to the local counter.
    auto token = std::make_shared<int>(0);
    center.addObserver(std::weak_ptr<void>(token), kHXUnreadCountChanged, nullptr, [&](const NSNotification&) { ++posted; });
    showList();
    // Plays one whole round: open the question, confirm, let the work finish. The alert state is
    // reset at the end so that the next round finds its own box. A failed ASSERT in here leaves
    // only the lambda, not the test.
    auto confirm = [&] {
        list->markEverythingRead();
        auto box = boxInWindows();
        ASSERT_TRUE(box);
        box->confirmButtonHit();
        settle();
        settleList();
        HXAlertView::resetForTesting();
    };
    // Nothing unread: nothing saved, nothing posted.
    confirm();
    EXPECT_EQ(posted.load(), 0);

    // The demo inbox, with unread conversations from the service's point of view.
    HXApplicationTaskManager::sharedManager().updateInboxRightNow();
    ASSERT_TRUE(waitUntil([] { return HXApplicationTaskManager::sharedManager().hasFullRefreshedInbox(); }, 60));
    settle();
    auto group = HXGroup::groupWithId(std::string("2001"));
    ASSERT_TRUE(group);
    auto line = storeLastLine(group, "unread-1", "Alice Moreau", "are you coming?");
    // Unread state is kept in two places, as a mark on the message and as a count on the
    // conversation. Both are set, on a group and on a person, because clearing the counts alone
    // would not survive a recount.
    line->setUnreadValue(true);
    group->setUnreadCountValue(1);
    storeUser("1002", "Alice Moreau", 1, 4);
    HXDataManager::sharedInstance().save();
    // The refresh and the saves above may have posted too, so the count restarts just before the
    // round that is measured.
    posted = 0;
    confirm();
    // One notification for the whole round, although two conversations were changed.
    EXPECT_EQ(posted.load(), 1);
    EXPECT_EQ(HXDataManager::sharedInstance().numberOfUnreadMessages(), 0);
    EXPECT_FALSE(HXLine::lineWithId(std::string("unread-1"))->unreadValue());

    // A later inbox refresh counts the messages' own marks again: still read.
    HXApplicationTaskManager::sharedManager().updateInboxRightNow();
    // Gives the refresh time to start its requests. Without this, the list of running operations
    // could still be empty and end the next wait at once.
    settle();
    ASSERT_TRUE(waitUntil([&] { return HXAPIClient::sharedClient().currentOperations().empty(); }, 60));
    // The requests are finished by now, but their results may still be on the way into the store.
    settle();
    EXPECT_EQ(HXDataManager::sharedInstance().numberOfUnreadMessages(), 0);
    center.removeObserver(token.get());
}

TEST_F(ConversationListTest, TheMarkAllReadButtonShowsOnlyWhileAVisibleConversationIsUnread) {
    // Time stands still until the test moves it, so the delay before the button is updated needs
    // no real waiting.
    ManualClock clock;
    auto hidden = storeGroup("1", "Hidden", 10, 5);
    hidden->setHiddenValue(true);
    HXDataManager::sharedInstance().save();
    list = HXHomeTrayViewController::create();
    window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(list));
    window->makeKeyAndVisible();
    ASSERT_TRUE(list->markAllReadButton());
    // The order follows the work: finish what is already queued, move the clock just over a second
    // so that delayed work comes due, let it run, then flush the background and data queues for
    // the count and run the main loop for the button.
    auto wait = [&] {
        HXApplicationTaskManager::flushBackgroundThread();
        clock.advance(1.05);
        settle();
        HXApplicationTaskManager::flushBackgroundThread();
        drainDataQueue();
        runFor(0.05);
    };
    // The first update is asked for directly and the second comes through the notification, so
    // both ways in are covered.
    list->updateUnread();
    wait();
    EXPECT_TRUE(list->markAllReadButton()->isHidden()) << "hidden conversations are not counted";
    storeGroup("2", "Visible", 10, 2);
    NSNotificationCenter::defaultCenter().postNotificationName(kHXUnreadCountChanged);
    wait();
    EXPECT_FALSE(list->markAllReadButton()->isHidden());
}

// ---- hiding ------------------------------------------------------------------------------------

TEST_F(ConversationListTest, SwipingHidesAConversationWithTheRightButtonTitle) {
    storeGroup("71", "Climbing", 30);
    storeUser("73", "Robin", 20);
    showList();
    ASSERT_EQ(rowNames(), (std::vector<std::string>{"Robin", "Climbing"}));
    // The title follows the kind of conversation: row 0 is a person, row 1 a group.
    EXPECT_EQ(list->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(&table(), NSIndexPath{0, 0}),
              NSLocalizedString("Hide Contact"));
    EXPECT_EQ(list->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(&table(), NSIndexPath{0, 1}),
              NSLocalizedString("Hide Group"));
    EXPECT_TRUE(list->tableViewCanEditRowAtIndexPath(&table(), NSIndexPath{0, 1}));
    list->tableViewCommitEditingStyleForRowAtIndexPath(&table(), UITableViewCellEditingStyleDelete, NSIndexPath{0, 1});
    EXPECT_TRUE(waitUntil([&] { return rowNames() == std::vector<std::string>{"Robin"}; }));
    // Hiding only sets a flag. The group is still in the store, which is also why a search can
    // find it.
    EXPECT_TRUE(HXGroup::groupWithId(std::string("71"))->hiddenValue());
}

// ---- live ----------------------------------------------------------------------------------------

TEST_F(ConversationListTest, AMessagePublishedOnTheServiceMovesItsConversationToTheTopWithinASecondOfTheBatch) {
    HXApplicationTaskManager::sharedManager().updateInboxRightNow();
    ASSERT_TRUE(waitUntil([] { return HXApplicationTaskManager::sharedManager().hasFullRefreshedInbox(); }, 60));
    settle();
    showList();
    ASSERT_TRUE(waitUntil([&] { return table().numberOfRowsInSection(0) >= 5; }, 60));
    // The conversation must not be at the top beforehand, or its arrival there would prove
    // nothing.
    EXPECT_NE(rowNames().front(), "Book club");
    // The real-time client's batches, seen as the event operation logs each.
    DiagnosticLogWatch batches("Processing Chat Event (");
    HXChatClient::setApplicationHooks({});
    auto client = HXChatClient::sharedClient();
    client->start();
    // The socket's callbacks come on the main queue: the wait runs the main loop.
    ASSERT_TRUE(waitUntil([&] { return emulator->isSubscribed(client->clientId(), "/user/1001"); }, 60));
    emulator->injectMessage({{"group_id", "2003"}, {"user_id", "1005"}, {"text", "the short one it is"}});
    ASSERT_TRUE(waitUntil([&] {
        // The log is read on each pass of the wait, so the time noted for the batch is close to
        // when it was written.
        batches.look();
        auto chat = std::dynamic_pointer_cast<HXChat>(list->dataForTableAtIndexPath(&table(), NSIndexPath{0, 0}));
        // The place and the count are required together: the row at the top must already carry the
        // new message's unread mark.
        return chat && chat->chatId() == std::optional<std::string>("2003") && chat->unreadCountValue() == 1;
    }, 60));
    // Read from the steady clock directly after the wait, so the measured time includes at most
    // one extra pass of it.
    double movedAt = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // Checked first: with no batch seen, the difference below would not measure anything.
    ASSERT_GT(batches.seenAt(), 0) << "the message came in a batch of the real-time client";
    EXPECT_LT(movedAt - batches.seenAt(), 1.0);
    auto cell = std::dynamic_pointer_cast<HXChatListingCell>(list->tableViewCellForRowAtIndexPath(&table(), NSIndexPath{0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_NE(cell->blurbText().find("the short one it is"), std::string::npos) << cell->blurbText();
    EXPECT_EQ(cell->unreadLabel()->text(), "1");
    // The client is shared and would stay connected and subscribed into the next test.
    HXChatClient::resetSharedClientForTesting();
}

}  // namespace
