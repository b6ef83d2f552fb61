// The message page merges of groups and direct conversations, with pages answered over real HTTP
// by the service emulator (crafted answers where an edge case needs exact ids and times).
#include "Tests/Classes/Network/HXChatClientTestFixture.h"

#include "Classes/Network/HXGroupsIndexOperation.h"
#include "Classes/Network/HXOperationHandlers.h"
#include "Classes/Network/HXUpdateUserDirectMessagesOperation.h"
#include "Classes/Network/HXUpdateVidavAvssagesOperation.h"
#include "Platform/Foundation/NSNotificationCenter.h"

using namespace HuxloTest;

namespace {

class HXMessagePageMergeTest : public HXChatClientTest {
protected:
    void SetUp() override {
        HXChatClientTest::SetUp();
        HXOperationHandlers::resetForTesting();
        HXOperationHandlers::setUpdateMessagesForGroupHandler([this](const std::string&) { ++groupRefreshes; });
        HXOperationHandlers::setUpdateMessagesForUserHandler([this](const std::string&) { ++userRefreshes; });
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(kHXTimeLastDidFullRefresh);
        defaults.setObjectForKey(emulator->rootURL() + "/", kHXVersionedAPIBaseURLKey);
        HXAPIClient::resetSharedClientsForTesting();
        NSNotificationCenter::defaultCenter().addObserver(static_cast<const void*>(this), kHXUnreadCountChanged, nullptr,
                                                          [this](const NSNotification&) { ++unreadPosts; });
        onDataQueue([] {
            auto group = HXGroup::groupWithId(std::string(kGroupId));
            group->setLastMessageDate(Date::dateWithTimeIntervalSince1970(1700000000));
            HXDataManager::sharedInstance().save();
        });
    }
    void TearDown() override {
        NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
        waitUntil([] { return HXAPIClient::sharedV3Client().currentOperations().empty(); }, 60);
        drainDataQueue();
        HXOperationHandlers::resetForTesting();
        HXChatClientTest::TearDown();
    }

    static nlohmann::json message(const std::string& id, double createdAt, const std::string& userId = kPartnerId,
                                  bool system = false) {
        return {{"id", id},           {"group_id", kGroupId},  {"user_id", userId}, {"sender_id", userId},
                {"name", "Alice Moreau"}, {"text", "text " + id}, {"created_at", createdAt}, {"system", system}};
    }

    template <class Operation>
    void run(const std::shared_ptr<Operation>& operation, const std::string& path, const nlohmann::json& parameters = {}) {
        HXAPIClient::sharedV3Client().getPathParametersAndOperation(path, parameters.is_null() ? nlohmann::json::object() : parameters,
                                                                   operation);
        ASSERT_TRUE(waitUntil([&] { return operation->endTime != 0; }, 60));
        drainDataQueue();
    }

    void answerGroupPage(const std::vector<nlohmann::json>& messages, int status = 200) {
        emulator->answerNext(1, status,
                             {{"meta", {{"code", status}}}, {"response", {{"messages", nlohmann::json(messages)}}}},
                             "groups/2001/messages");
    }

    void storeLine(const std::string& id, double createdAt, std::optional<bool> pending = std::nullopt,
                   std::optional<bool> failed = std::nullopt, std::optional<std::string> guid = std::nullopt) {
        onDataQueue([&] {
            auto group = HXGroup::groupWithId(std::string(kGroupId));
            auto line = std::dynamic_pointer_cast<HXLine>(HXLine::insertInDefaultManagedObjectContext());
            line->setLineId(id);
            line->setSourceGuid(guid);
            line->setCreatedAt(Date::dateWithTimeIntervalSince1970(createdAt));
            line->setMessage("stored " + id);
            line->setPending(pending);
            line->setFailedUploading(failed);
            group->addLinesObject(line);
            HXDataManager::sharedInstance().save();
        });
    }

    std::atomic<int> groupRefreshes{0}, userRefreshes{0}, unreadPosts{0};
};

}  // namespace

TEST_F(HXMessagePageMergeTest, ANewestGroupPageUpdatesThePendingLineByGuidInsertsTheRestAndMarksUnread) {
    storeLine("local-guid-1", 1750000000, true, false, std::string("local-guid-1"));
    auto own = message("9001", 1800000000, ServiceEmulator::demoUserId);
    own["source_guid"] = "local-guid-1";
    answerGroupPage({own, message("9002", 1800000010), message("9003", 1800000020, kPartnerId, true)});
    auto operation = std::make_shared<HXUpdateVidavAvssagesOperation>();
    operation->setGroupId(kGroupId);
    operation->setUpdateMode(1);
    run(operation, "groups/2001/messages");

    EXPECT_FALSE(operation->failed);
    EXPECT_EQ(operation->itemsAdded, 3);
    EXPECT_EQ(countLines(), 3) << "the pending line took the service's id instead of a second row";
    onDataQueue([] {
        EXPECT_FALSE(HXLine::lineWithId(std::string("local-guid-1")));
        auto sent = HXLine::lineWithId(std::string("9001"));
        ASSERT_TRUE(sent);
        EXPECT_TRUE(sent->trustedLineValue());
        EXPECT_FALSE(sent->unreadValue()) << "the user's own line";
        auto other = HXLine::lineWithId(std::string("9002"));
        ASSERT_TRUE(other);
        EXPECT_TRUE(other->unreadValue());
        EXPECT_FALSE(HXLine::lineWithId(std::string("9003"))->unreadValue()) << "a system line";
        auto group = HXGroup::groupWithId(std::string(kGroupId));
        EXPECT_EQ(group->lastMessageId(), std::optional<std::string>("9002")) << "a system line is never the last message";
        EXPECT_EQ(group->unreadCountValue(), 1);
    });
    EXPECT_GE(unreadPosts.load(), 1);
}

// A full newest page that shares nothing with the store leaves a gap: what was received stays,
// and the older pages are fetched from before the page's oldest message until the gap closes.
TEST_F(HXMessagePageMergeTest, AFullNewestPageWithNothingInCommonKeepsTheStoredMessagesAndPagesBack) {
    struct Case {
        int pageSize;
        int mode;
        bool pagesBack;
    };
    for (const Case c : {Case{20, 1, true}, Case{19, 1, false}, Case{20, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << c.pageSize << " messages, mode " << c.mode);
        onDataQueue([] {
            HXDataManager::sharedInstance().deleteLinesForGroup(kGroupId);
            HXDataManager::sharedInstance().save();
        });
        emulator->clearPosted();
        storeLine("100", 1600000000);
        storeLine("101", 1600000001, true, std::nullopt);
        storeLine("102", 1600000002, std::nullopt, true);
        std::vector<nlohmann::json> page;
        for (int i = 0; i < c.pageSize; ++i) page.push_back(message(std::to_string(9100 + i), 1800000000 + i));
        std::swap(page.front(), page.back());  // listed in any order: the oldest is found by time
        answerGroupPage(page);
        auto operation = std::make_shared<HXUpdateVidavAvssagesOperation>();
        operation->setGroupId(kGroupId);
        operation->setUpdateMode(c.mode);
        run(operation, "groups/2001/messages");
        EXPECT_EQ(countLines(), 3 + c.pageSize);
        onDataQueue([&] {
            EXPECT_TRUE(HXLine::lineWithId(std::string("100")));
            EXPECT_TRUE(HXLine::lineWithId(std::string("101")));
            EXPECT_TRUE(HXLine::lineWithId(std::string("102")));
            if (c.mode == 0) {
                EXPECT_FALSE(HXLine::lineWithId(std::string("9100"))->unreadValue()) << "an older page marks nothing unread";
            }
        });
        auto pagedBackFrom = [&] {
            std::vector<std::string> ids;
            for (const auto& request : emulator->posted("groups/2001/messages", "GET")) {
                if (request["query"].contains("before_id")) ids.push_back(request["query"]["before_id"].get<std::string>());
            }
            return ids;
        };
        if (c.pagesBack) {
            ASSERT_TRUE(waitUntil([&] { return !pagedBackFrom().empty(); }, 60));
            EXPECT_EQ(pagedBackFrom(), std::vector<std::string>{"9100"});
        } else {
            runFor(0.2);
            EXPECT_TRUE(pagedBackFrom().empty());
        }
    }
}

TEST_F(HXMessagePageMergeTest, AMessageOlderThanTheLastFullRefreshIsNeverMarkedUnread) {
    NSUserDefaults::standardUserDefaults().setObjectForKey(1800000005.0f, kHXTimeLastDidFullRefresh);
    answerGroupPage({message("9201", 1800000000 - 1000), message("9202", 1800002000)});
    auto operation = std::make_shared<HXUpdateVidavAvssagesOperation>();
    operation->setGroupId(kGroupId);
    operation->setUpdateMode(1);
    run(operation, "groups/2001/messages");
    onDataQueue([] {
        EXPECT_FALSE(HXLine::lineWithId(std::string("9201"))->unreadValue());
        EXPECT_TRUE(HXLine::lineWithId(std::string("9202"))->unreadValue());
    });
}

TEST_F(HXMessagePageMergeTest, ALikeDuringANewestRefreshDropsTheMergeAndAsksAgain) {
    answerGroupPage({message("9301", 1800000000)});
    auto operation = std::make_shared<HXUpdateVidavAvssagesOperation>();
    operation->setGroupId(kGroupId);
    operation->setUpdateMode(1);
    NSNotificationCenter::defaultCenter().postNotificationName(kHXEventFavoriteEvent, nullptr);
    run(operation, "groups/2001/messages");
    EXPECT_EQ(countLines(), 0);
    EXPECT_EQ(groupRefreshes.load(), 1);

    // An older page with nothing new while a like was made: nothing saved, a refresh 0.2 s later.
    for (bool like : {false, true}) {
        answerGroupPage({message("9302", 1800000001)});
        auto older = std::make_shared<HXUpdateVidavAvssagesOperation>();
        older->setGroupId(kGroupId);
        older->setUpdateMode(0);
        if (like) NSNotificationCenter::defaultCenter().postNotificationName(kHXEventFavoriteEvent, nullptr);
        run(older, "groups/2001/messages");
    }
    EXPECT_EQ(countLines(), 1);
    ASSERT_TRUE(waitUntil([&] { return groupRefreshes.load() == 2; }, 60));
}

TEST_F(HXMessagePageMergeTest, AGroupAnswerThatIsNotOkMarksTheOperationFailed) {
    emulator->failNext(1, 500, "groups/2001/messages");
    auto operation = std::make_shared<HXUpdateVidavAvssagesOperation>();
    operation->setGroupId(kGroupId);
    operation->setUpdateMode(1);
    run(operation, "groups/2001/messages");
    EXPECT_TRUE(operation->failed);
    EXPECT_EQ(countLines(), 0);
}

TEST_F(HXMessagePageMergeTest, ADirectPageMergesAppliesTheReadReceiptAndNeverMovesTheMarkBack) {
    // The emulator's own conversation: post two messages from the demo user and have 1002 read the newer.
    emulator->injectMessage({{"sender_id", "1001"}, {"recipient_id", "1002"}, {"text", "first"}});
    auto second = emulator->injectMessage({{"sender_id", "1001"}, {"recipient_id", "1002"}, {"text", "second"}});
    emulator->control("POST", "read", {{"user_id", "1002"}, {"other_user_id", "1001"}, {"message_id", second["id"]}});

    auto operation = std::make_shared<HXUpdateUserDirectMessagesOperation>();
    operation->setUserId(kPartnerId);
    operation->setUpdateMode(1);
    run(operation, "direct_messages", {{"other_user_id", kPartnerId}});
    EXPECT_FALSE(operation->failed);
    EXPECT_GE(countDirectMessages(), 2);
    const std::string secondId = HXBaseManagedObject::idString(second["id"]).value_or("");
    onDataQueue([&] {
        auto partner = HXUser::userWithId(std::string(kPartnerId));
        EXPECT_EQ(partner->lastReadIdByOtherUser(), std::optional<std::string>(secondId));
        EXPECT_TRUE(partner->showInInboxValue());
    });

    // A receipt for an older message leaves the mark where it is.
    onDataQueue([] {
        auto partner = HXUser::userWithId(std::string(kPartnerId));
        auto old = std::dynamic_pointer_cast<HXDirectMessage>(HXDirectMessage::insertInDefaultManagedObjectContext());
        old->setDirectMessageId(std::string("4000"));
        old->setCreatedAt(Date::dateWithTimeIntervalSince1970(1600000000));
        partner->addDirectMessagesObject(old);
        HXDataManager::sharedInstance().save();
    });
    emulator->answerNext(1, 200,
                         {{"meta", {{"code", 200}}},
                          {"response", {{"direct_messages", nlohmann::json::array()},
                                        {"read_receipt", {{"message_id", "4000"}, {"read_at", 1900000000}}}}}},
                         "direct_messages");
    auto again = std::make_shared<HXUpdateUserDirectMessagesOperation>();
    again->setUserId(kPartnerId);
    again->setUpdateMode(1);
    run(again, "direct_messages", {{"other_user_id", kPartnerId}});
    onDataQueue([&] {
        EXPECT_EQ(HXUser::userWithId(std::string(kPartnerId))->lastReadIdByOtherUser(), std::optional<std::string>(secondId));
    });

    // Not found is an empty answer, not a failure.
    emulator->failNext(1, 404, "direct_messages");
    auto missing = std::make_shared<HXUpdateUserDirectMessagesOperation>();
    missing->setUserId(kPartnerId);
    missing->setUpdateMode(1);
    run(missing, "direct_messages", {{"other_user_id", kPartnerId}});
    EXPECT_FALSE(missing->failed);
}

// As for a group: a full newest page that shares nothing with the store keeps every stored
// message, sent from this device or received, and pages back from the page's oldest message.
TEST_F(HXMessagePageMergeTest, AFullDirectPageWithNothingInCommonKeepsTheStoredMessagesAndPagesBack) {
    struct Case {
        int pageSize;
        int mode;
        bool pagesBack;
    };
    for (const Case c : {Case{20, 1, true}, Case{19, 1, false}, Case{20, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << c.pageSize << " messages, mode " << c.mode);
        onDataQueue([] {
            auto partner = HXUser::userWithId(std::string(kPartnerId));
            for (const auto& message : partner->directMessages()) {
                partner->removeDirectMessagesObject(message);
                HXDataManager::sharedInstance().managedObjectContext()->deleteObject(message);
            }
            partner->setLastMessage(nullptr);
            partner->setLastMessageId(std::nullopt);
            partner->setLastMessageDate(std::nullopt);
            for (const char* id : {"500", "501"}) {
                auto message = std::dynamic_pointer_cast<HXDirectMessage>(HXDirectMessage::insertInDefaultManagedObjectContext());
                message->setDirectMessageId(std::string(id));
                message->setCreatedAt(Date::dateWithTimeIntervalSince1970(1600000000));
                if (std::string(id) == "501") message->setPendingValue(false);  // sent from this device
                partner->addDirectMessagesObject(message);
            }
            HXDataManager::sharedInstance().save();
        });
        emulator->clearPosted();
        nlohmann::json page = nlohmann::json::array();
        for (int i = 0; i < c.pageSize; ++i) page.push_back(message(std::to_string(9400 + i), 1800000000 + i));
        std::swap(page[0], page[1]);  // listed in any order: the oldest is found by time
        emulator->answerNext(1, 200, {{"meta", {{"code", 200}}}, {"response", {{"direct_messages", page}}}}, "direct_messages");
        auto operation = std::make_shared<HXUpdateUserDirectMessagesOperation>();
        operation->setUserId(kPartnerId);
        operation->setUpdateMode(c.mode);
        run(operation, "direct_messages", {{"other_user_id", kPartnerId}});
        auto pagedBackFrom = [&] {
            std::vector<std::string> ids;
            for (const auto& request : emulator->posted("direct_messages", "GET")) {
                if (!request["query"].contains("before_id")) continue;
                EXPECT_EQ(request["query"]["other_user_id"], kPartnerId);
                ids.push_back(request["query"]["before_id"].get<std::string>());
            }
            return ids;
        };
        if (c.pagesBack) {
            ASSERT_TRUE(waitUntil([&] { return !pagedBackFrom().empty(); }, 60));
            EXPECT_EQ(pagedBackFrom(), std::vector<std::string>{"9400"});
        } else {
            runFor(0.2);
            EXPECT_TRUE(pagedBackFrom().empty());
        }
        waitUntil([] { return HXAPIClient::sharedV3Client().currentOperations().empty(); }, 60);
        drainDataQueue();
        onDataQueue([&] {
            EXPECT_TRUE(HXDirectMessage::messageWithId(std::string("500"))) << "a received message stays";
            EXPECT_TRUE(HXDirectMessage::messageWithId(std::string("501")));
            auto partner = HXUser::userWithId(std::string(kPartnerId));
            EXPECT_EQ(partner->lastMessageId(), std::optional<std::string>(std::to_string(9400 + c.pageSize - 1)));
            EXPECT_EQ(partner->unreadCountValue(), partner->lookupNumberOfUnreadMessages());
        });
        EXPECT_EQ(countDirectMessages(), 2 + c.pageSize);
    }
}

// More messages arrived than one page holds since the client last saw the conversation: paging
// back from the newest page fills the gap, older page by older page, until it meets what was stored.
TEST_F(HXMessagePageMergeTest, ADirectConversationsGapClosesByPagingBack) {
    auto newest = [&] {
        auto operation = std::make_shared<HXUpdateUserDirectMessagesOperation>();
        operation->setUserId(kPartnerId);
        operation->setUpdateMode(1);
        run(operation, "direct_messages", {{"other_user_id", kPartnerId}});
    };
    double at = 0;
    for (int i = 0; i < 3; ++i) {
        auto early = emulator->injectMessage({{"sender_id", "1002"}, {"recipient_id", "1001"}, {"text", "early " + std::to_string(i)}});
        at = std::max(at, early["created_at"].get<double>());
    }
    newest();
    const int stored = countDirectMessages();
    ASSERT_GE(stored, 3);
    // A second apart, as a conversation goes.
    for (int i = 0; i < 45; ++i) {
        emulator->injectMessage({{"sender_id", i % 3 ? "1002" : "1001"}, {"recipient_id", i % 3 ? "1001" : "1002"},
                                 {"text", "in the gap " + std::to_string(i)}, {"created_at", at + 1 + i}});
    }
    emulator->clearPosted();
    newest();
    ASSERT_TRUE(waitUntil([&] { return countDirectMessages() == stored + 45; }, 60)) << countDirectMessages();
    EXPECT_EQ(countDirectMessages("message BEGINSWITH 'early'"), 3) << "what was received before stays";
    EXPECT_EQ(countDirectMessages("message BEGINSWITH 'in the gap'"), 45);
    // Two older pages: 20 of the gap, then the last 5 of it with the stored ones, where it closed.
    ASSERT_TRUE(waitUntil([] { return HXAPIClient::sharedV3Client().currentOperations().empty(); }, 60));
    runFor(0.2);
    EXPECT_EQ(emulator->posted("direct_messages", "GET").size(), 3u);
    onDataQueue([] {
        auto partner = HXUser::userWithId(std::string(kPartnerId));
        ASSERT_TRUE(partner->lastMessage());
        EXPECT_EQ(partner->lastMessage()->message(), std::optional<std::string>("in the gap 44"));
    });
}
