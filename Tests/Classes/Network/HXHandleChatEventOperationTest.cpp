// The chat event operation applied to a real store, batch by batch, as the real-time client runs it
// on the data queue.
#include "Tests/Classes/Network/HXChatClientTestFixture.h"

#include "Classes/Network/HXHandleChatEventOperation.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

using namespace HuxloTest;

namespace {

// Feeds payloads straight to the operation, without the server sending them, and looks at the
// stored rows, the refresh requests counted by HXChatClientTaskRequests and the posts of the
// unread notification.
class HXHandleChatEventOperationTest : public HXChatClientTest {
protected:
    void SetUp() override {
        HXChatClientTest::SetUp();
        // The key outlives a test in the user defaults; left over, it could make a group count as
        // being on screen and its lines be stored as read.
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXLastChatViewedKey);
        // No deck yet: the conversation pane counts as shown.
        HXViewManager::resetForTesting();
        // The block captures this fixture, so TearDown removes the observer before anything else.
        NSNotificationCenter::defaultCenter().addObserver(static_cast<const void*>(this), kHXUnreadCountChanged, nullptr,
                                                          [this](const NSNotification&) { ++unreadPosts; });
    }
    void TearDown() override {
        NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXLastChatViewedKey);
        if (window) {
            // The window holds the view manager's main controller, so it lets go of it before the
            // manager is reset.
            window->setRootViewController(nullptr);
            window->setHidden(true);
            window.reset();
        }
        HXViewManager::resetForTesting();
        HXChatClientTest::TearDown();
    }

    std::shared_ptr<UIWindow> window;

    // Runs main inside the data queue's store context and waits for it. The drain then lets work
    // that the operation itself queued finish, so that a test can check results right after this
    // call.
    void apply(const nlohmann::json& payload) {
        onDataQueue([&] {
            auto operation = std::make_shared<HXHandleChatEventOperation>(payload);
            operation->main();
        });
        drainDataQueue();
    }

    // The subject's source_guid is "guid-" followed by the id, which the test with the pending
    // line relies on.
    static nlohmann::json lineEvent(const std::string& id, const std::string& groupId = kGroupId, bool system = false,
                                    const std::string& userId = kPartnerId) {
        auto subject = lineSubject(id, "text " + id, userId);
        subject["group_id"] = groupId;
        subject["system"] = system;
        return {{"type", "line.create"}, {"subject", subject}};
    }
    // The recipient is fixed at 1001, so the sender decides whether this is a message from the
    // partner or the user's own.
    static nlohmann::json directEvent(const std::string& id, const std::string& senderId) {
        return {{"type", "direct_message.create"},
                {"subject",
                 {{"id", id}, {"sender_id", senderId}, {"recipient_id", "1001"}, {"text", "dm " + id},
                  {"created_at", 1700000100}, {"source_guid", "guid-" + id}}}};
    }

    std::atomic<int> unreadPosts{0};
};

}  // namespace

TEST_F(HXHandleChatEventOperationTest, ADictionaryIsABatchOfOneAndAnythingElseIsIgnored) {
    apply(lineEvent("6001"));
    EXPECT_EQ(countLines(), 1);
    EXPECT_EQ(unreadPosts.load(), 1);
    // In turn: values that are neither object nor array, an array without objects, a subject that
    // is no object, and a subject without a message id. Each must leave the one line stored above
    // as it is.
    for (const nlohmann::json& junk : {nlohmann::json("text"), nlohmann::json(42), nlohmann::json(nullptr),
                                       nlohmann::json::array({1, "x", nullptr}),
                                       nlohmann::json::array({{{"type", "line.create"}, {"subject", "not a message"}}}),
                                       nlohmann::json::array({{{"type", "line.create"}, {"subject", {{"group_id", "2001"}}}}})}) {
        apply(junk);
    }
    EXPECT_EQ(countLines(), 1);
    EXPECT_EQ(countDirectMessages(), 0);
}

TEST_F(HXHandleChatEventOperationTest, ALineWhoseGuidIsAPendingLocalLinesIdStoresNothingNew) {
    onDataQueue([] {
        auto group = HXGroup::groupWithId(std::string(kGroupId));
        auto pending = std::dynamic_pointer_cast<HXLine>(HXLine::insertInDefaultManagedObjectContext());
        // The event's source_guid is also guid-6101. The match must keep a second row from being
        // stored, so the count stays at one and no row is found under 6101.
        pending->setLineId(std::string("guid-6101"));
        pending->setPendingValue(true);
        group->addLinesObject(pending);
        HXDataManager::sharedInstance().save();
    });
    apply(nlohmann::json::array({lineEvent("6101", kGroupId, false, ServiceEmulator::demoUserId)}));
    EXPECT_EQ(countLines(), 1);
    onDataQueue([] { EXPECT_FALSE(HXLine::lineWithId(std::string("6101"))); });
}

TEST_F(HXHandleChatEventOperationTest, AnUnknownGroupAsksForTheInboxAndNoGroupRefresh) {
    // The line for group 9999 is not stored, the other two are. The system line would by itself
    // ask for a group refresh, as the next test shows; here the inbox request takes its place.
    apply(nlohmann::json::array({lineEvent("6201", "9999"), lineEvent("6202"), lineEvent("6203", kGroupId, true)}));
    EXPECT_EQ(countLines(), 2);
    EXPECT_EQ(HXChatClientTaskRequests::counts().inbox, 1u);
    EXPECT_EQ(HXChatClientTaskRequests::counts().group, 0u);
}

TEST_F(HXHandleChatEventOperationTest, ASystemLineAsksForAGroupRefreshAndIsNeverTheLastMessage) {
    // The system line comes last in the batch, yet 6301 must stay the last message. Both lines are
    // stored, but only one counts as unread.
    apply(nlohmann::json::array({lineEvent("6301"), lineEvent("6302", kGroupId, true)}));
    EXPECT_EQ(HXChatClientTaskRequests::counts().group, 1u);
    EXPECT_EQ(HXChatClientTaskRequests::counts().inbox, 0u);
    onDataQueue([] {
        auto group = HXGroup::groupWithId(std::string(kGroupId));
        EXPECT_EQ(group->lastMessageId(), std::optional<std::string>("6301"));
        EXPECT_EQ(group->unreadCountValue(), 1);
        EXPECT_FALSE(HXLine::lineWithId(std::string("6302"))->unreadValue());
    });
}

TEST_F(HXHandleChatEventOperationTest, ALineInTheGroupOnScreenIsStoredRead) {
    // The key's value is "group-" and the group id, here group-2001.
    NSUserDefaults::standardUserDefaults().setObjectForKey(std::string("group-") + kGroupId, kHXLastChatViewedKey);
    apply(lineEvent("6401"));
    onDataQueue([] {
        EXPECT_FALSE(HXLine::lineWithId(std::string("6401"))->unreadValue());
        EXPECT_EQ(HXGroup::groupWithId(std::string(kGroupId))->unreadCountValue(), 0);
    });
    EXPECT_EQ(unreadPosts.load(), 0);
    // With the conversation list slid over the conversation it counts as unread again.
    auto& views = HXViewManager::sharedManager();
    window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->setRootViewController(views.mainViewController());
    window->makeKeyAndVisible();
    // The last viewed key still names the group, so the open left view is all that differs from
    // the first half.
    views.setCenterLeftRight(UIViewController::create(), UIViewController::create(), nullptr);
    views.openLeftView();
    ASSERT_FALSE(views.isShowingCenter());
    apply(lineEvent("6402"));
    onDataQueue([] { EXPECT_TRUE(HXLine::lineWithId(std::string("6402"))->unreadValue()); });
}

TEST_F(HXHandleChatEventOperationTest, OwnDirectMessagesToAnUnknownPartnerAskForTheInboxOnlyWhenTwoOrMore) {
    // The seeded store has a user row only for 1002, so the user's own messages here find no
    // partner and are not stored.
    apply(nlohmann::json::array({directEvent("7101", ServiceEmulator::demoUserId)}));
    EXPECT_EQ(HXChatClientTaskRequests::counts().inbox, 0u);
    apply(nlohmann::json::array({directEvent("7102", ServiceEmulator::demoUserId), directEvent("7103", ServiceEmulator::demoUserId)}));
    // Counts add up over the test, so 1 means that the single message asked for nothing and the
    // pair asked once, not twice.
    EXPECT_EQ(HXChatClientTaskRequests::counts().inbox, 1u);
    EXPECT_EQ(countDirectMessages(), 0);

    // From the seeded partner, so it is stored, counts as unread and brings the conversation into
    // the inbox.
    apply(nlohmann::json::array({directEvent("7104", kPartnerId)}));
    EXPECT_EQ(countDirectMessages(), 1);
    onDataQueue([] {
        auto partner = HXUser::userWithId(std::string(kPartnerId));
        EXPECT_EQ(partner->lastMessageId(), std::optional<std::string>("7104"));
        EXPECT_EQ(partner->unreadCountValue(), 1);
        EXPECT_TRUE(partner->showInInboxValue());
        EXPECT_TRUE(HXDirectMessage::messageWithId(std::string("7104"))->unreadValue());
    });
}

TEST_F(HXHandleChatEventOperationTest, MembershipsAskForOneInboxRefresh) {
    // The second event has no group id, and the two together still lead to a single request.
    apply(nlohmann::json::array({{{"type", "membership.create"}, {"group_id", "2001"}}, {{"type", "membership.create"}}}));
    EXPECT_EQ(HXChatClientTaskRequests::counts().inbox, 1u);
}

TEST_F(HXHandleChatEventOperationTest, AMessageFromAMemberEndsTheirTypingRow) {
    client->addTyperForGroup(std::string(kPartnerId), std::string(kGroupId));
    // The typing row must be in the store before the message is applied, or its later absence
    // would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return countGroupTypingRows() == 1; }, 60));
    apply(lineEvent("6501"));
    ASSERT_TRUE(waitUntil([&] { return countGroupTypingRows() == 0; }, 60));
    // The typer must leave the client's own list as well as the store.
    EXPECT_TRUE(client->typersForGroup(kGroupId).empty());
}

TEST_F(HXHandleChatEventOperationTest, ReadReceiptsMarkThePartnersReadMessage) {
    onDataQueue([] {
        auto partner = HXUser::userWithId(std::string(kPartnerId));
        auto message = std::dynamic_pointer_cast<HXDirectMessage>(HXDirectMessage::insertInDefaultManagedObjectContext());
        message->setDirectMessageId(std::string("8001"));
        message->setUserId(std::string(ServiceEmulator::demoUserId));
        message->setCreatedAt(Date::dateWithTimeIntervalSince1970(1700000000));
        partner->addDirectMessagesObject(message);
        HXDataManager::sharedInstance().save();
    });
    // The first receipt carries its ids as numbers, yet the stored value must be the string 8001.
    // The second names no user and the third an unknown one; neither may disturb what the first
    // one set.
    apply(nlohmann::json::array(
        {{{"type", "read_receipt.create"}, {"subject", {{"user_id", 1002}, {"message_id", 8001}, {"read_at", 1700000500}}}},
         {{"type", "read_receipt.create"}, {"subject", {{"message_id", "8001"}}}},
         {{"type", "read_receipt.create"}, {"subject", {{"user_id", "4242"}, {"message_id", "8001"}}}}}));
    onDataQueue([] {
        EXPECT_EQ(HXUser::userWithId(std::string(kPartnerId))->lastReadIdByOtherUser(), std::optional<std::string>("8001"));
    });
}
