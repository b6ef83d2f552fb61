// Channels, batching and typing rows of the real-time client, with events published by the
// emulator's real Bayeux server and time on the manual clock.
#include "Tests/Classes/Network/HXChatClientTestFixture.h"

#include "Classes/Network/HXHandleChatEventOperation.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSString.h"

#include <set>

using namespace HuxloTest;

namespace {

class HXChatClientChannelsTest : public HXChatClientManualClockTest {
protected:
    void publishOnUserChannel(const nlohmann::json& data) { emulator->injectEvent(kUserChannel, data); }

    // Publishes the n-th event of a batch and waits until the client holds it pending: the
    // partner's read receipt of message "900<n>". The last receipt of a batch is the one the
    // partner's read mark keeps, so the mark tells whether the batch kept the arrival order.
    void publishPending(int n) {
        publishOnUserChannel({{"type", "read_receipt.create"},
                              {"subject", {{"user_id", kPartnerId}, {"message_id", "900" + std::to_string(n)}}}});
        ASSERT_TRUE(waitUntil([&] { return client->pendingChatEventCount() == static_cast<std::size_t>(n); }, 60));
        syncRunLoop();
    }

    void subscribe(const std::string& channel) {
        client->subscribeToChannel(channel);
        ASSERT_TRUE(waitUntil([&] { return subscribed(channel); }, 60)) << channel;
    }

    std::optional<std::string> typingRowDetail() {
        std::optional<std::string> detail;
        onDataQueue([&] {
            auto group = HXGroup::groupWithId(std::string(kGroupId));
            if (auto row = group ? group->typingEventMessage() : nullptr) detail = row->detailString();
        });
        return detail;
    }

    void addMember(const std::string& userId, const std::string& name) {
        onDataQueue([&] {
            auto group = HXGroup::groupWithId(std::string(kGroupId));
            auto member = std::dynamic_pointer_cast<HXMember>(HXMember::insertInDefaultManagedObjectContext());
            member->setMemberId("m-" + userId);
            member->setGlobalUserId(userId);
            member->setName(name);
            group->addMembersObject(member);
            HXDataManager::sharedInstance().save();
        });
    }
};

}  // namespace

TEST_F(HXChatClientChannelsTest, EventsLessThanTheQuietPeriodApartBecomeOneBatch) {
    connect();
    publishPending(1);
    clock->advance(0.3);
    publishPending(2);
    clock->advance(0.3);
    publishPending(3);
    clock->advance(0.49);
    runFor(0.05);
    EXPECT_EQ(batchCount(), 0u);
    clock->advance(0.02);
    ASSERT_TRUE(waitUntil([&] { return batchCount() == 1; }, 60));
    EXPECT_EQ(batchSizes(), std::vector<std::size_t>{3});
    drainDataQueue();
    onDataQueue([] {
        EXPECT_EQ(HXUser::userWithId(std::string(kPartnerId))->lastReadIdByOtherUser(), std::optional<std::string>("9003"))
            << "arrival order";
    });
}

TEST_F(HXChatClientChannelsTest, AStreamOfEventsCannotHoldTheBatchBackLongerThanTwoSeconds) {
    connect();
    for (int n = 1; n <= 5; ++n) {
        publishPending(n);
        if (n < 5) clock->advance(0.4);
    }
    // The last event came at 1.6 s; the quiet period alone would wait until 2.1 s.
    clock->advance(0.39);
    runFor(0.05);
    EXPECT_EQ(batchCount(), 0u);
    clock->advance(0.02);
    ASSERT_TRUE(waitUntil([&] { return batchCount() == 1; }, 60));
    EXPECT_EQ(eventsBatched(), 5u);

    // The next event starts a new batch with the quiet period again.
    publishPending(1);
    clock->advance(0.49);
    runFor(0.05);
    EXPECT_EQ(batchCount(), 1u);
    clock->advance(0.02);
    ASSERT_TRUE(waitUntil([&] { return batchCount() == 2; }, 60));
}

TEST_F(HXChatClientChannelsTest, AGroupTypingRowGoesFiveSecondsAfterTheLatestEvent) {
    emulator->settings({{"typing_to_user_channels", false}});
    connect();
    subscribe("/group/2001");
    emulator->typing(kPartnerId, kGroupId);
    ASSERT_TRUE(waitUntil([&] { return countGroupTypingRows() == 1; }, 60));
    EXPECT_EQ(typingRowDetail(), NSString::stringWithFormat(NSLocalizedString("typing-notification-one-person-named"),
                                                            std::string("Alice Moreau")));
    onDataQueue([] {
        auto row = HXGroup::groupWithId(std::string(kGroupId))->typingEventMessage();
        EXPECT_EQ(row->avatarUrl(), std::optional<std::string>("http://127.0.0.1/avatars/1002"));
        EXPECT_EQ(row->message(), std::optional<std::string>("\u25CF \u25CF \u25CF"));
        EXPECT_EQ(row->userId(), std::optional<std::string>("typingNotification"));
        EXPECT_TRUE(row->typingNotificationValue());
        EXPECT_FALSE(row->trustedLineValue());
    });
    syncRunLoop();
    auto first = client->typersForGroup(kGroupId);
    ASSERT_EQ(first.size(), 1u);

    // Typing again 3 s later: the first event's removal does not remove the newer entry.
    clock->advance(3.0);
    emulator->typing(kPartnerId, kGroupId);
    ASSERT_TRUE(waitUntil([&] {
        auto now = client->typersForGroup(kGroupId);
        return now.size() == 1 && now[0].get() != first[0].get();
    }, 60));
    syncRunLoop();
    clock->advance(3.0);  // 6 s after the first
    runFor(0.1);
    drainDataQueue();
    EXPECT_EQ(countGroupTypingRows(), 1);
    clock->advance(1.9);  // 4.9 s after the second
    runFor(0.1);
    drainDataQueue();
    EXPECT_EQ(countGroupTypingRows(), 1);
    clock->advance(0.2);
    ASSERT_TRUE(waitUntil([&] { return countGroupTypingRows() == 0; }, 60));
    EXPECT_TRUE(client->typersForGroup(kGroupId).empty());
}

TEST_F(HXChatClientChannelsTest, ATypingStopOnTheUserChannelRemovesTheRowAtOnce) {
    connect();
    subscribe("/group/2001");
    emulator->typing(kPartnerId, kGroupId);
    ASSERT_TRUE(waitUntil([&] { return countGroupTypingRows() == 1; }, 60));
    emulator->typing(kPartnerId, kGroupId, true);
    // Only the batch's quiet period passes, far less than the 5 s removal.
    ASSERT_TRUE(pump([&] { return countGroupTypingRows() == 0; }, 10, 0.1));
    EXPECT_LT(clock->now() - 1.0e9, 4.0);
}

TEST_F(HXChatClientChannelsTest, TypersAreNamedInTheOrderOfTheirIds) {
    addMember("1003", "Bruno Silva");
    addMember("1004", "Chen Wei");
    for (const char* id : {"1004", "1002", "1003"}) client->addTyperForGroup(std::string(id), std::string(kGroupId));
    ASSERT_TRUE(waitUntil([&] {
        return typingRowDetail() == NSString::stringWithFormat(NSLocalizedString("typing-notification-3-people-named"),
                                                               std::string("Alice Moreau"), std::string("Bruno Silva"));
    }, 60)) << typingRowDetail().value_or("(none)");

    client->removeAllTypers();
    ASSERT_TRUE(waitUntil([&] { return countGroupTypingRows() == 0; }, 60));
    for (const char* id : {"1002", "9001", "9002", "9003"}) client->addTyperForGroup(std::string(id), std::string(kGroupId));
    ASSERT_TRUE(waitUntil([&] {
        return typingRowDetail() == NSString::stringWithFormat(NSLocalizedString("typing-notification-x-people"), 4LL);
    }, 60)) << typingRowDetail().value_or("(none)");
    // The signed-in user never counts as a typer.
    client->addTyperForGroup(std::string(ServiceEmulator::demoUserId), std::string(kGroupId));
    drainDataQueue();
    EXPECT_EQ(client->typersForGroup(kGroupId).size(), 4u);
}

TEST_F(HXChatClientChannelsTest, ANumericUserIdOnAGroupChannelIsUsedAsItsDecimalText) {
    connect();
    subscribe("/group/2001");
    emulator->injectEvent("/group/2001", {{"type", "typing"}, {"user_id", 1002}});
    ASSERT_TRUE(waitUntil([&] { return countGroupTypingRows() == 1; }, 60));
    EXPECT_EQ(typingRowDetail(), NSString::stringWithFormat(NSLocalizedString("typing-notification-one-person-named"),
                                                            std::string("Alice Moreau")));
}

TEST_F(HXChatClientChannelsTest, ADirectTypingRowGoesFiveSecondsAfterItWasMade) {
    emulator->settings({{"typing_to_user_channels", false}});
    connect();
    // The conversation's channel is named by its push-server chat id, the smaller user id first.
    onDataQueue([&] { client->subscribeToUser(HXUser::userWithId(std::string(kPartnerId))); });
    ASSERT_TRUE(waitUntil([&] { return subscribed("/direct_message/1001_1002"); }, 60));
    emulator->control("POST", "typing", {{"user_id", kPartnerId}, {"other_user_id", ServiceEmulator::demoUserId}});
    ASSERT_TRUE(waitUntil([&] { return countDirectTypingRows() == 1; }, 60));
    onDataQueue([] {
        auto partner = HXUser::userWithId(std::string(kPartnerId));
        auto row = partner->typingEventMessage();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->userId(), std::optional<std::string>(kPartnerId));
        EXPECT_EQ(row->name(), std::optional<std::string>("Alice Moreau"));
        EXPECT_TRUE(partner->showInInboxValue());
    });
    syncRunLoop();
    clock->advance(4.9);
    runFor(0.1);
    drainDataQueue();
    EXPECT_EQ(countDirectTypingRows(), 1);
    clock->advance(0.2);
    ASSERT_TRUE(waitUntil([&] { return countDirectTypingRows() == 0; }, 60));
}

TEST_F(HXChatClientChannelsTest, WhileInactiveOnlyTheUserChannelFeedsTheBatch) {
    std::atomic<bool> active{true};
    HXChatClient::setApplicationHooks({[&] { return active.load(); }, nullptr, nullptr});
    connect();
    subscribe("/direct_message/1001_1002");
    nlohmann::json receipt{{"type", "read_receipt.create"},
                           {"subject", {{"user_id", kPartnerId}, {"message_id", "7001"}, {"read_at", 1700000000}}}};
    emulator->injectEvent("/direct_message/1001_1002", receipt);
    publishOnUserChannel(receipt);
    ASSERT_TRUE(pump([&] { return eventsBatched() == 2; }));

    active = false;
    emulator->injectEvent("/direct_message/1001_1002", receipt);
    emulator->injectEvent("/direct_message/1001_1002", {{"type", "typing"}, {"user_id", kPartnerId}});
    publishOnUserChannel(receipt);
    ASSERT_TRUE(pump([&] { return eventsBatched() == 3; }));
    clock->advance(6.0);
    runFor(0.2);
    EXPECT_EQ(eventsBatched(), 3u);
    EXPECT_EQ(countDirectTypingRows(), 0);
}

TEST_F(HXChatClientChannelsTest, AMessageOnAChannelNoLongerWantedUnsubscribesIt) {
    connect();
    subscribe("/group/2001");
    // Forgotten locally (as when a screen went away) while the server still delivers it.
    {
        nlohmann::json data{{"type", "typing"}, {"user_id", kPartnerId}};
        client->unsubscribeFromChannel("/group/2001");
        client->handleMessageForChannel(data, "/group/2001");
    }
    ASSERT_TRUE(waitUntil([&] { return !subscribed("/group/2001"); }, 60));
    drainDataQueue();
    EXPECT_EQ(countGroupTypingRows(), 0);
    EXPECT_TRUE(client->typersForGroup(kGroupId).empty());
}

// The server may deliver an event again (a repeat in the same batch, or later): it is applied once.
TEST_F(HXChatClientChannelsTest, RepeatedMessageEventsAreAppliedOnce) {
    connect();
    nlohmann::json line{{"type", "line.create"}, {"subject", lineSubject("a5001", "twice")}};
    nlohmann::json direct{{"type", "direct_message.create"},
                          {"subject",
                           {{"id", 7001}, {"sender_id", kPartnerId}, {"recipient_id", "1001"}, {"text", "dm"},
                            {"created_at", 1700000001}, {"source_guid", "guid-7001"}}}};
    publishOnUserChannel(line);
    publishOnUserChannel(line);
    publishOnUserChannel(direct);
    publishOnUserChannel(direct);
    ASSERT_TRUE(pump([&] { return eventsBatched() == 4 && countLines() == 1 && countDirectMessages() == 1; }));
    publishOnUserChannel(line);
    publishOnUserChannel(direct);
    ASSERT_TRUE(pump([&] { return eventsBatched() == 6; }));
    drainDataQueue();
    EXPECT_EQ(countLines(), 1);
    EXPECT_EQ(countDirectMessages(), 1);
    onDataQueue([] {
        // Stored under the id without its leading "a"; counted unread once.
        EXPECT_TRUE(HXLine::lineWithId(std::string("5001")));
        EXPECT_EQ(HXGroup::groupWithId(std::string(kGroupId))->unreadCountValue(), 1);
        EXPECT_EQ(HXUser::userWithId(std::string(kPartnerId))->unreadCountValue(), 1);
    });
}

TEST_F(HXChatClientChannelsTest, ABurstIsStoredOnceInSlicesAndEndsOnlyItsSendersTyping) {
    connect();
    addMember("1003", "Bruno Sala");
    client->addTyperForGroup(std::string(kPartnerId), std::string(kGroupId));
    client->addTyperForGroup(std::string("1003"), std::string(kGroupId));
    ASSERT_TRUE(pump([&] {
        return typingRowDetail() ==
               NSString::stringWithFormat(NSLocalizedString("typing-notification-two-people-named"), "Alice Moreau", "Bruno Sala");
    }, 60)) << typingRowDetail().value_or("(none)");

    // More than two slices of one batch, all from Alice, who was typing.
    const int count = static_cast<int>(2 * HXHandleChatEventOperation::kInsertChunkSize + 500);
    emulator->burst(kUserChannel, count, {{"kind", "line.create"}, {"group_id", kGroupId}, {"user_id", kPartnerId}});
    ASSERT_TRUE(pump([&] { return countLines() >= count; }, 60));
    drainDataQueue();
    EXPECT_EQ(countLines(), count);
    EXPECT_EQ(batchCount(), 1u);
    onDataQueue([&] {
        auto group = HXGroup::groupWithId(std::string(kGroupId));
        EXPECT_EQ(group->unreadCountValue(), count);
        // Every message of the burst once (the server may deliver them in another order).
        auto found = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
            "HXLine", "typingNotification == 0", CDValue(), {}, {}, 0);
        ASSERT_TRUE(found);
        std::set<std::string> texts;
        for (const auto& object : *found) {
            if (auto line = std::dynamic_pointer_cast<HXLine>(object)) texts.insert(line->message().value_or(""));
        }
        EXPECT_EQ(texts.size(), static_cast<std::size_t>(count));
        EXPECT_TRUE(texts.count("Burst 0") && texts.count("Burst " + std::to_string(count - 1)));
        ASSERT_TRUE(group->lastMessage());
        EXPECT_TRUE(texts.count(group->lastMessage()->message().value_or("")));
    });
    // Alice's messages ended her typing; Bruno is still typing.
    EXPECT_EQ(typingRowDetail(),
              NSString::stringWithFormat(NSLocalizedString("typing-notification-one-person-named"), "Bruno Sala"));
    EXPECT_EQ(countGroupTypingRows(), 1);
}

// A burst of new messages is stored a slice at a time while it still arrives, so that only what
// is left of it waits for the quiet period; it is still one batch, and a batch holding any other
// kind of event waits whole for its end, its kinds applied in their order.
TEST_F(HXChatClientChannelsTest, ABurstOfMessagesIsStoredInSlicesWhileItArrivesAndEndsAsOneBatch) {
    connect();
    const int slice = static_cast<int>(HXHandleChatEventOperation::kInsertChunkSize);
    const int count = 2 * slice + 500;
    emulator->burst(kUserChannel, count, {{"kind", "line.create"}, {"group_id", kGroupId}, {"user_id", kPartnerId}});
    // The clock stands still: no quiet period has passed, yet two full slices are stored.
    ASSERT_TRUE(waitUntil([&] { return countLines() == 2 * slice && client->pendingChatEventCount() == 500u; }, 60))
        << countLines() << " stored, " << client->pendingChatEventCount() << " pending";
    runFor(0.1);
    EXPECT_EQ(countLines(), 2 * slice) << "the rest waits for the quiet period";
    EXPECT_EQ(batchCount(), 0u);
    clock->advance(kHXChatEventQuietPeriod + 0.01);
    ASSERT_TRUE(waitUntil([&] { return countLines() == count && batchCount() == 1; }, 60)) << countLines();
    drainDataQueue();
    EXPECT_EQ(batchSizes(), std::vector<std::size_t>{static_cast<std::size_t>(count)});
    EXPECT_EQ(countLines(), count);
    onDataQueue([&] { EXPECT_EQ(HXGroup::groupWithId(std::string(kGroupId))->unreadCountValue(), count); });
}

TEST_F(HXChatClientChannelsTest, ABurstWithAnotherKindOfEventWaitsWholeForTheQuietPeriod) {
    connect();
    addMember("1003", "Bruno Sala");
    // Bruno starts typing, then his messages arrive: applied in the batch's order of kinds, the
    // typing first, the messages (which end it) after.
    publishOnUserChannel({{"event", "user.typing.start"}, {"user_id", "1003"}, {"group_id", kGroupId}});
    const int count = static_cast<int>(HXHandleChatEventOperation::kInsertChunkSize) + 200;
    emulator->burst(kUserChannel, count, {{"kind", "line.create"}, {"group_id", kGroupId}, {"user_id", "1003"}});
    ASSERT_TRUE(waitUntil([&] { return client->pendingChatEventCount() == static_cast<std::size_t>(count + 1); }, 60))
        << client->pendingChatEventCount();
    EXPECT_EQ(countLines(), 0);
    clock->advance(kHXChatEventQuietPeriod + 0.01);
    ASSERT_TRUE(waitUntil([&] { return countLines() == count; }, 60)) << countLines();
    drainDataQueue();
    drainDataQueue();
    EXPECT_EQ(batchSizes(), std::vector<std::size_t>{static_cast<std::size_t>(count + 1)});
    EXPECT_EQ(countGroupTypingRows(), 0);
    EXPECT_TRUE(client->typersForGroup(kGroupId).empty());
}
