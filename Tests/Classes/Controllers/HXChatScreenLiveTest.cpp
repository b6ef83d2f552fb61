// The chat screens against the emulator and its Bayeux server, as a person uses them: the newest
// messages at the bottom, paging back from the top, another member's message and typing arriving
// live, a message sent going from pending to sent, a failed one offering its retry; and the
// pictures of a group and a direct conversation with the keyboard down and up.
#include "Tests/Classes/Controllers/ChatScreenTestFixture.h"

#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/UIScrollView+HXAdditions.h"
#include "Platform/CoreGraphics/CGImage.h"
#include "Platform/UIKit/UIButton.h"
#include "Tests/Support/DiagnosticLog.h"

#include <atomic>
#include <chrono>
#include <ctime>

using namespace HuxloTest;

namespace {

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class ChatScreenLive : public ChatScreenTest {
protected:
    void SetUp() override {
        ChatScreenTest::SetUp();
        HXChatClient::setApplicationHooks({});
        client = HXChatClient::sharedClient();
        client->start();
        ASSERT_TRUE(waitUntil([&] { return emulator->isSubscribed(client->clientId(), "/user/1001"); }, 60));
    }
    void TearDown() override {
        client.reset();
        ChatScreenTest::TearDown();
    }
    std::shared_ptr<HXGroup> storeDemoGroup() {
        HXDataManager::sharedInstance().mainContext();
        auto g = HXGroup::groupWithDictionary({{"id", kGroupId}, {"name", "Weekend hike"}, {"type", "private"}});
        HXDataManager::sharedInstance().save();
        return g;
    }
    // The emulator's direct-message partner, an app user, in the store.
    void storeDemoPartner() {
        HXDataManager::sharedInstance().mainContext();
        partner = HXUser::insertInDefaultManagedObjectContext();
        partner->setUserId(std::string(kPartnerId));
        partner->setChatId(std::string(kPartnerId));
        partner->setName(std::string("Alice Moreau"));
        partner->setIsAppUserValue(true);
        HXDataManager::sharedInstance().save();
    }
    // The row of the message with this text, when the table has it.
    static std::optional<NSUInteger> rowWithText(HXBaseChatViewController& screen, const std::string& text) {
        NSInteger n = rows(screen);
        for (NSInteger i = n - 1; i >= 0; --i) {
            auto m = std::dynamic_pointer_cast<HXMessage>(screen.frc->objectAtIndexPath({0, static_cast<NSUInteger>(i)}));
            if (m && m->message() == text) return static_cast<NSUInteger>(i);
        }
        return std::nullopt;
    }
    static bool hasTypingRow(HXBaseChatViewController& screen) {
        NSInteger n = rows(screen);
        for (NSInteger i = 0; i < n; ++i) {
            auto m = std::dynamic_pointer_cast<HXMessage>(screen.frc->objectAtIndexPath({0, static_cast<NSUInteger>(i)}));
            if (m && m->typingNotificationValue()) return true;
        }
        return false;
    }
    static std::shared_ptr<HXMessageCell> cellAt(HXBaseChatViewController& screen, NSUInteger row) {
        auto table = screen.tableView();
        table->scrollToRowAtIndexPathAtScrollPositionAnimated({0, row}, UITableViewScrollPositionBottom, false);
        table->layoutIfNeeded();
        return std::dynamic_pointer_cast<HXMessageCell>(table->cellForRowAtIndexPath({0, row}));
    }
    void type(HXBaseChatViewController& screen, const std::string& text) {
        screen.messageComposer()->textView()->setText(text);
        screen.composedMessage()->setText(text);
    }

    std::shared_ptr<HXChatClient> client;
    // The real-time client's batches, seen as the event operation logs each.
    DiagnosticLogWatch batches{"Processing Chat Event ("};
};

TEST_F(ChatScreenLive, OpensAtTheNewestPagesBackAndShowsAnotherMembersMessageAndTyping) {
    // 25 more of the group's messages on the service, a second apart, not published.
    const long long now = static_cast<long long>(std::time(nullptr));
    for (int i = 0; i < 25; ++i)
        emulator->injectMessage({{"group_id", kGroupId}, {"user_id", kPartnerId}, {"text", "Earlier note " + std::to_string(i)},
                                 {"created_at", now - 100 + i}, {"publish", false}});
    group = storeDemoGroup();
    auto screen = showGroup(false);
    auto table = screen->tableView();
    // The newest page of 20, the newest at the bottom; more to fetch, so paging is armed.
    ASSERT_TRUE(waitUntil([&] { return rows(*screen) == 20 && screen->chatHeader()->mode() == HXChatHeaderView::kIdle; }, 60))
        << rows(*screen) << " mode " << screen->chatHeader()->mode();
    ASSERT_TRUE(waitUntil([&] { return atBottom(*table); }, 60));
    NSUInteger last = static_cast<NSUInteger>(rows(*screen) - 1);
    EXPECT_EQ(rowWithText(*screen, "Earlier note 24"), last);
    EXPECT_EQ(lastVisibleRow(*table)->row, last);
    NSInteger before = rows(*screen);

    // (The one-time start-up, which lands the table on its bottom once more, has run.)
    ASSERT_TRUE(waitUntil([&] { return screen->hasRefreshTimer(); }, 60));
    runFor(0.1);
    // To the top: each older page comes in above, the rows read stay where they were, until the
    // start of the conversation is reached.
    for (int page = 0; page < 4 && screen->chatHeader()->mode() != HXChatHeaderView::kLoaded; ++page) {
        table->setContentOffset({0, 200});
        table->layoutIfNeeded();
        table->setContentOffset({0, -table->contentInset().top});
        ASSERT_EQ(screen->chatHeader()->mode(), HXChatHeaderView::kLoading);
        auto topRow = std::dynamic_pointer_cast<HXMessage>(screen->frc->objectAtIndexPath({0, 0}));
        // Where the row's message shows: below its time stamp strip when it has one.
        auto messageTop = [&](NSUInteger row) {
            return table->rectForRowAtIndexPath({0, row}).origin.y - table->contentOffset().y +
                   (screen->showTimestampForLineAtIndexPath({0, row}) ? HXMessageCell::kTimestampHeight : 0);
        };
        double topOnScreen = messageTop(0);
        ASSERT_TRUE(waitUntil([&] { return screen->chatHeader()->mode() != HXChatHeaderView::kLoading; }, 60));
        auto again = rowWithText(*screen, topRow->message().value_or(""));
        ASSERT_TRUE(again);
        EXPECT_NEAR(messageTop(*again), topOnScreen, 1.0)
            << "page " << page << " row " << *again << " of " << rows(*screen);
    }
    EXPECT_EQ(screen->chatHeader()->mode(), HXChatHeaderView::kLoaded);
    EXPECT_GT(rows(*screen), before);
    EXPECT_TRUE(rowWithText(*screen, "Who is in for Saturday?")) << "the oldest message of the group";
    table->setContentOffset({0, 0});   // loaded: scrolling at the top asks for nothing more
    EXPECT_EQ(screen->chatHeader()->mode(), HXChatHeaderView::kLoaded);

    // Live: subscribed to the group's channel after the start-up.
    ASSERT_TRUE(waitUntil([&] { return emulator->isSubscribed(client->clientId(), "/group/2001"); }, 60));
    UIScrollViewHXAdditions::scrollToBottomAnimated(*table, false);
    batches.look();
    batches.forget();
    emulator->injectMessage({{"group_id", kGroupId}, {"user_id", kPartnerId}, {"text", "Live from Alice"}});
    ASSERT_TRUE(waitUntil([&] {
        batches.look();
        return rowWithText(*screen, "Live from Alice").has_value();
    }, 60));
    double shown = seconds();
    ASSERT_GT(batches.seenAt(), 0) << "the message came in a batch of the real-time client";
    EXPECT_LT(shown - batches.seenAt(), 1.0);

    // Alice types: a typing row, gone after 5 s.
    emulator->typing(kPartnerId, kGroupId);
    ASSERT_TRUE(waitUntil([&] { return hasTypingRow(*screen); }, 60));
    double typingShown = seconds();
    ASSERT_TRUE(waitUntil([&] { return !hasTypingRow(*screen); }, 60));
    double lasted = seconds() - typingShown;
    EXPECT_GT(lasted, 4.0);
    // Gone on its timer, not at some later refresh; a loaded machine may take a few seconds more.
    EXPECT_LT(lasted, 12.0) << "the typing row stayed " << lasted << " s";
}

TEST_F(ChatScreenLive, ASentMessageGoesFromPendingToSentAndAFailedOneOffersItsRetry) {
    group = storeDemoGroup();
    auto screen = showGroup(false);
    ASSERT_TRUE(waitUntil([&] { return rows(*screen) > 0 && screen->chatHeader()->mode() != HXChatHeaderView::kLoading; }, 60));
    drainDataQueue();
    runFor(0.6);

    // As in the desktop window: a click on the text input, typed keys, a click on send.
    auto& host = UIScreenHost::shared();
    auto centre = [](const std::shared_ptr<UIView>& v) {
        CGRect f = v->convertRectToView(v->bounds(), nullptr);
        return CGPoint{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    };
    CGPoint field = centre(screen->messageComposer()->textView());
    host.pointerDown(field);
    host.pointerUp(field);
    ASSERT_TRUE(waitUntil([&] { return screen->messageComposer()->isFirstResponder() && screen->keyboardHeight == 216; }, 60));
    runFor(0.5);
    EXPECT_FALSE(screen->messageComposer()->sendButton()->isEnabled());
    // The others see the typing: one typing event on the group's channel for the keystrokes.
    ASSERT_TRUE(waitUntil([&] { return emulator->isSubscribed(client->clientId(), "/group/2001"); }, 60));
    auto others = emulator->startPlainReceiver("/group/2001", 1, "bruno-token", 20);
    ASSERT_TRUE(others && others->waitUntilSubscribed());
    ASSERT_TRUE(host.keyText("On my way"));
    EXPECT_EQ(screen->composedMessage()->text(), "On my way");
    EXPECT_TRUE(screen->messageComposer()->sendButton()->isEnabled());
    auto typing = others->waitForAll(15);
    ASSERT_TRUE(typing);
    EXPECT_EQ(typing->count, 1);
    CGPoint send = centre(screen->messageComposer()->sendButton());
    host.pointerDown(send);
    host.pointerUp(send);
    auto row = rowWithText(*screen, "On my way");
    ASSERT_TRUE(row);
    EXPECT_EQ(screen->messageComposer()->textView()->text(), "");
    EXPECT_TRUE(screen->messageComposer()->isFirstResponder()) << "the keyboard stays up for the next message";
    auto cell = cellAt(*screen, *row);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->statusKind(), "sending");
    auto message = cell->message();
    ASSERT_TRUE(waitUntil([&] { return !message->pendingValue() && !message->failedUploadingValue(); }, 60));
    row = rowWithText(*screen, "On my way");
    ASSERT_TRUE(row);
    EXPECT_EQ(cellAt(*screen, *row)->statusKind(), "");

    // Four failed attempts: the message stays, failed, with its retry; the box offers it too.
    emulator->failNext(4, 500, "groups/2001/messages");
    type(*screen, "This one does not go");
    screen->composerTappedSendButton(screen->messageComposer().get());
    auto failed = HXMessage::messageWithSourceGuid(
        std::dynamic_pointer_cast<HXMessage>(screen->frc->objectAtIndexPath({0, static_cast<NSUInteger>(rows(*screen) - 1)}))
            ->sourceGuid()
            .value_or(""));
    ASSERT_TRUE(failed);
    ASSERT_TRUE(waitUntil([&] { return failed->failedUploadingValue(); }, 60));
    ASSERT_TRUE(waitUntil([] { return HXAlertView::isBoxOnScreen(); }, 60));
    row = rowWithText(*screen, "This one does not go");
    ASSERT_TRUE(row);
    auto failedCell = cellAt(*screen, *row);
    EXPECT_EQ(failedCell->statusKind(), "failed");
    EXPECT_FALSE(failedCell->retryButton()->isHidden());
}

// Pixels of the pictures: what the screen is made of, where it should be.
void checkPicture(const std::string& path, bool keyboardUp, const char* what) {
    auto png = CGImage::createFromPNGFile(path);
    ASSERT_TRUE(png) << path;
    ASSERT_EQ(png->width(), 640);
    ASSERT_EQ(png->height(), 1136);
    auto grey = [](CGPixel p, int level) { return std::abs(p.r - level) <= 3 && std::abs(p.g - level) <= 3 && std::abs(p.b - level) <= 3; };
    // The table's background between the rows, at the left edge.
    EXPECT_TRUE(grey(png->pixelAt(4, 600), 236)) << what;
    // The composer bar: its light grey at its left edge, above the keyboard when it is up.
    int barY = keyboardUp ? (568 - 216 - 44 + 2) * 2 : (568 - 44 + 2) * 2;
    auto bar = png->pixelAt(4, barY);
    EXPECT_TRUE(grey(bar, 247)) << what << " bar " << int(bar.r) << "," << int(bar.g) << "," << int(bar.b);
    // The keyboard's keys background at the bottom, or the bar there.
    auto bottom = png->pixelAt(2, 1130);
    if (keyboardUp) {
        EXPECT_FALSE(grey(bottom, 247)) << what << " keyboard";
    } else {
        EXPECT_TRUE(grey(bottom, 247)) << what << " no keyboard " << int(bottom.r) << "," << int(bottom.g) << "," << int(bottom.b);
    }
}

TEST_F(ChatScreenLive, PicturesOfAGroupAndADirectConversationWithTheKeyboardDownAndUp) {
    group = storeDemoGroup();
    // The partner is stored before the group's sync runs: that sync stores the account's partners
    // in the background, and a record made here at the same moment would be a second one, which the
    // partner's own sync might fill while the screen shows this one.
    storeDemoPartner();
    auto screen = showGroup(false);
    ASSERT_TRUE(waitUntil([&] { return rows(*screen) > 3 && screen->chatHeader()->mode() != HXChatHeaderView::kLoading; }, 60));
    runFor(0.8);
    std::string dir = screensDir();
    ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(dir + "/chat-group.png", 0.2, 3));
    checkPicture(dir + "/chat-group.png", false, "group");
    ASSERT_TRUE(screen->messageComposer()->becomeFirstResponder());
    type(*screen, "See you at 8");
    ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(dir + "/chat-group-keyboard.png", 0.6, 3));
    checkPicture(dir + "/chat-group-keyboard.png", true, "group keyboard");
    screen->hideKeyboard();
    runFor(0.6);

    window->setRootViewController(nullptr);
    auto direct = HXDirectMessageChatViewController::create();
    direct->setUser(partner);
    show(direct);
    ASSERT_TRUE(waitUntil([&] { return rows(*direct) > 0 && direct->chatHeader()->mode() != HXChatHeaderView::kLoading; }, 60));
    runFor(0.8);
    ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(dir + "/chat-direct.png", 0.2, 3));
    checkPicture(dir + "/chat-direct.png", false, "direct");
    ASSERT_TRUE(direct->messageComposer()->becomeFirstResponder());
    ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(dir + "/chat-direct-keyboard.png", 0.6, 3));
    checkPicture(dir + "/chat-direct-keyboard.png", true, "direct keyboard");
    direct->hideKeyboard();
    runFor(0.3);
}

}  // namespace

namespace {

TEST_F(ChatScreenLive, ClearingTheHistoryAsksTheServiceThenHidesEveryStoredMessage) {
    storeDemoPartner();
    auto screen = HXDirectMessageChatViewController::create();
    screen->setUser(partner);
    show(screen);
    EXPECT_EQ(screen->actionSheetTitles(), (std::vector<std::string>{"Hide this contact", "Clear Chat History", "Cancel"}));
    ASSERT_TRUE(waitUntil([&] { return rows(*screen) > 0; }, 60));
    screen->clearHistory();
    ASSERT_TRUE(waitUntil([&] { return rows(*screen) == 0; }, 60));
    auto sent = emulator->posted("direct_messages/clear_history", "POST");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].dump().find("1002"), std::string::npos) << sent[0].dump();
    ASSERT_TRUE(waitUntil([&] { return client->currentSubscriptions().count("/direct_message/1001_1002") > 0; }, 60))
        << "subscribed again afterwards";

    // A partner who does not use the application: no clearing offered.
    partner->setIsAppUserValue(false);
    EXPECT_EQ(screen->actionSheetTitles(), (std::vector<std::string>{"Hide this contact", "Cancel"}));
}

}  // namespace
