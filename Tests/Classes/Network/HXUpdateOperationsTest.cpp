// One record at a time from the emulator into a real store: a group, a partner, a message and
// the news page.
#include "Tests/Classes/Network/RestTestFixture.h"

#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXLoadMessageOperation.h"
#include "Classes/Network/HXUpdateGroupOperation.h"
#include "Classes/Network/HXUpdateNewsOperation.h"
#include "Classes/Network/HXUpdateUserOperation.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/NSNotificationCenter.h"

#include <climits>
#include <cmath>
#include <cstdint>

using namespace HuxloTest;

namespace {

// Drops the objects the main context already holds, so the next lookup reads what an operation
// saved to the store rather than an older copy in memory.
void freshMainContext() {
    if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
}

// Counts the store's saves (did-save notifications of any context).
struct SaveCounter {
    // Atomic because a save may be announced on the thread that made it, while the test reads the
    // count on its own.
    std::atomic<int> saves{0};
    NSNotificationCenter::Token token;
    SaveCounter() {
        // The callback keeps a pointer to this counter, so the observer must be removed before the
        // counter goes away; the destructor does that.
        token = NSNotificationCenter::defaultCenter().addObserverForName(
            "NSManagedObjectContextDidSaveNotification", nullptr, nullptr, [this](const NSNotification&) { ++saves; });
    }
    ~SaveCounter() { NSNotificationCenter::defaultCenter().removeObserver(token); }
};

}  // namespace

class HXUpdateOperationsTest : public RestTest {
protected:
    // The count is the total of finished operations since the test began, so successive calls pass
    // 1, 2, 3 and so on. Draining the data queue afterwards lets work still queued there end
    // before the store is read. If the wait times out, the drain is skipped and the result is
    // false.
    bool finish(size_t count) { return waitUntil([&] { return delegate->count() >= count; }, 60) && drainDataQueue(); }
};

TEST_F(HXUpdateOperationsTest, AGroupIsStoredAndAnUnchangedOneIsNotSavedAgain) {
    HXUpdateGroupOperation::spawnForGroupIdWithDelegate("2001", delegate);
    ASSERT_TRUE(finish(1));
    EXPECT_FALSE(delegate->finished()[0].failed);
    freshMainContext();
    auto group = HXGroup::groupWithId(std::string("2001"));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name(), std::optional<std::string>("Weekend hike"));
    EXPECT_FALSE(group->members().empty());

    // Created after the first load has finished, so only saves made by the second load are
    // counted.
    SaveCounter counter;
    auto again = HXUpdateGroupOperation::spawnForGroupIdWithDelegate("2001", delegate);
    ASSERT_TRUE(finish(2));
    // A time of zero shows that the operation never got as far as saving, which the counter
    // confirms from outside.
    EXPECT_EQ(again->preSaveTime, 0);
    EXPECT_EQ(counter.saves.load(), 0);
}

TEST_F(HXUpdateOperationsTest, AGroupTheUserLeftIsNotFoundAndNothingIsStored) {
    auto left = HXUpdateGroupOperation::spawnForGroupIdWithDelegate("424242", delegate);
    // An id from outside stays one segment: it cannot reach another resource.
    auto crafted = HXUpdateGroupOperation::spawnForGroupIdWithDelegate("2001/messages", delegate);
    // Both operations are awaited together, so the checks below do not depend on which one ends
    // first.
    ASSERT_TRUE(finish(2));
    EXPECT_TRUE(left->failed);
    EXPECT_TRUE(left->groupNotFound());
    EXPECT_TRUE(crafted->groupNotFound());
    freshMainContext();
    EXPECT_EQ(HXDataManager::sharedInstance().numberOfGroups(), 0);
    // The lookup also matches longer paths that contain this text, so it finds the crafted
    // request. Its slash arrives as %2F and therefore stays inside the id's segment.
    auto requests = emulator->posted("/v3/groups/2001");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/v3/groups/2001%2Fmessages");

    // Another failure is no "not found".
    emulator->failNext(1, 500, "/v3/groups/2002");
    auto broken = HXUpdateGroupOperation::spawnForGroupIdWithDelegate("2002", delegate);
    ASSERT_TRUE(finish(3));
    // A server error sets neither flag, unlike the missing group above, which sets both.
    EXPECT_FALSE(broken->failed);
    EXPECT_FALSE(broken->groupNotFound());
}

TEST_F(HXUpdateOperationsTest, APartnerIsStoredAndAFailureChangesNothing) {
    HXUpdateUserOperation::spawnForUserIdWithDelegate("1002", delegate);
    ASSERT_TRUE(finish(1));
    freshMainContext();
    auto alice = HXUser::userWithId(std::string("1002"));
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->name(), std::optional<std::string>("Alice Moreau"));

    // Makes the next request for this user fail once with status 500; the user loaded before is
    // not affected.
    emulator->failNext(1, 500, "/users/1003");
    auto failing = HXUpdateUserOperation::spawnForUserIdWithDelegate("1003", delegate);
    ASSERT_TRUE(finish(2));
    EXPECT_FALSE(failing->failed);
    ASSERT_TRUE(failing->httpRequest);
    // The operation does not report itself as failed here, so the status code is what proves that
    // the error really reached it.
    EXPECT_EQ(failing->httpRequest->statusCode(), 500);
    freshMainContext();
    EXPECT_FALSE(HXUser::userWithId(std::string("1003")));
}

TEST_F(HXUpdateOperationsTest, AMessageIsStoredWithItsGroupOnlyWhenTheGroupIsStored) {
    auto page = emulator->get("/v3/groups/2001/messages").json()["response"]["messages"];
    ASSERT_FALSE(page.empty());
    // The id is taken from the emulator's own answer, so the test does not depend on a fixed
    // message.
    const std::string messageId = page.back()["id"];

    // The group is not stored: nothing is inserted.
    auto early = std::make_shared<HXLoadMessageOperation>();
    early->groupId = "2001";
    early->messageId = messageId;
    // Set before start, so the end of the operation cannot be missed by the delegate that finish
    // counts on.
    early->setDelegate(delegate);
    early->start();
    ASSERT_TRUE(finish(1));
    EXPECT_EQ(early->itemsAdded, 0);
    freshMainContext();
    EXPECT_FALSE(HXLine::lineWithId(messageId));

    // With the group stored, the same request that added nothing before can now insert the message
    // and link it.
    HXUpdateGroupOperation::spawnForGroupIdWithDelegate("2001", delegate);
    ASSERT_TRUE(finish(2));
    auto load = std::make_shared<HXLoadMessageOperation>();
    load->groupId = "2001";
    load->messageId = messageId;
    // Carried over to the stored line, where the loadedAsFavorite check below finds it.
    load->loadingAsFavorite = true;
    load->setDelegate(delegate);
    load->start();
    ASSERT_TRUE(finish(3));
    EXPECT_FALSE(load->failed);
    EXPECT_EQ(load->itemsAdded, 1);
    freshMainContext();
    auto line = HXLine::lineWithId(messageId);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->loadedAsFavoriteValue());
    ASSERT_TRUE(line->group());
    EXPECT_EQ(line->group()->groupId(), std::optional<std::string>("2001"));

    // A message that is not there fails.
    auto missing = std::make_shared<HXLoadMessageOperation>();
    missing->groupId = "2001";
    missing->messageId = "does-not-exist";
    missing->setDelegate(delegate);
    missing->start();
    ASSERT_TRUE(finish(4));
    EXPECT_TRUE(missing->failed);
}

TEST_F(HXUpdateOperationsTest, NewsWithoutContentLeavesTheUnreadFlag) {
    auto news = HXUpdateNewsOperation::spawnWithDelegate(delegate);
    ASSERT_TRUE(finish(1));
    // Status 204 means an answer without a body, so there is no page to mark as unread.
    EXPECT_EQ(news->httpRequest->statusCode(), 204);
    EXPECT_FALSE(HXSettingsManager::sharedSettings().newsUnread());

    emulator->settings({{"news_feed", {{"html", "<p>News</p>"}, {"updated_at", 100}}}});
    // The fraction is there on purpose: 1234.75 must be sent as 1234, cut off and not rounded up
    // to 1235.
    HXSettingsManager::sharedSettings().setLastUpdatedNewsFeed(Date::dateWithTimeIntervalSince1970(1234.75));
    auto fresh = HXUpdateNewsOperation::spawnWithDelegate(delegate);
    ASSERT_TRUE(finish(2));
    EXPECT_EQ(fresh->httpRequest->statusCode(), 200);
    EXPECT_TRUE(HXSettingsManager::sharedSettings().newsUnread());
    auto requests = emulator->posted("web_views/news_feed");
    ASSERT_EQ(requests.size(), 2u);
    // No update time was stored before the first request, so the parameter is left out altogether.
    EXPECT_FALSE(requests[0]["query"].contains("since"));
    EXPECT_EQ(requests[1]["query"]["since"], "1234");
}

TEST_F(HXUpdateOperationsTest, TheNewsTimeOfAnyStoredDateIsAWholeNumberWithinItsLimits) {
    // Converting a double outside the 64-bit range to an integer is undefined in C++, so the value
    // has to be limited first. 9.3e18 lies just above the largest value, about 9.22e18, and
    // becomes that maximum; NaN becomes 0. The fraction is cut towards zero, so -1.9 gives -1 and
    // not -2.
    struct Case {
        double seconds;
        std::int64_t since;
    } cases[] = {{1e300, INT64_MAX}, {-1e300, INT64_MIN}, {std::nan(""), 0}, {-1.9, -1}, {9.3e18, INT64_MAX}};
    for (const Case& c : cases) {
        // Adds the value in seconds to a failure message, since all cases share one check.
        SCOPED_TRACE(c.seconds);
        HXSettingsManager::sharedSettings().setLastUpdatedNewsFeed(Date::dateWithTimeIntervalSince1970(c.seconds));
        EXPECT_EQ(HXUpdateNewsOperation::requestParameters()["since"], c.since);
    }
}

TEST_F(HXUpdateOperationsTest, ANewsPageWithABadByteIsReadWithAReplacementCharacter) {
    emulator->malformedNext(1, "latin1", "web_views/news_feed");
    auto news = HXUpdateNewsOperation::spawnWithDelegate(delegate);
    ASSERT_TRUE(finish(1));
    EXPECT_EQ(news->httpRequest->statusCode(), 200);
    // The three bytes EF BF BD are the UTF-8 form of the replacement character U+FFFD. The rest of
    // the page is kept, so one bad byte does not cost the whole text.
    EXPECT_EQ(HXSettingsManager::sharedSettings().cachedNewsFeedHTML(), std::optional<std::string>("<p>Caf\xEF\xBF\xBD</p>"));
}

TEST_F(HXUpdateOperationsTest, AStoredMessageNotYetInItsGroupIsLinkedAndSaved) {
    auto page = emulator->get("/v3/groups/2001/messages").json()["response"]["messages"];
    ASSERT_FALSE(page.empty());
    // The whole message is kept, not just its id, because the stored line is filled from it below.
    const nlohmann::json message = page.back();
    HXUpdateGroupOperation::spawnForGroupIdWithDelegate("2001", delegate);
    ASSERT_TRUE(finish(1));

    // The message as stored already, read from the same answer, but in no group.
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    auto line = HXLine::insertInManagedObjectContext(context);
    line->updateWithDictionary(message);
    // Saved so that the operation meets the line as already stored and has only the link to the
    // group left to change.
    ASSERT_TRUE(HXDataManager::sharedInstance().save());
    ASSERT_FALSE(line->group());

    // Starts counting after the save above, so that one cannot satisfy the check for a save by the
    // operation.
    SaveCounter counter;
    auto load = std::make_shared<HXLoadMessageOperation>();
    load->groupId = "2001";
    load->messageId = message["id"].get<std::string>();
    load->setDelegate(delegate);
    load->start();
    ASSERT_TRUE(finish(2));
    // Setting the group on a line that is otherwise unchanged must still lead to a save, or the
    // link would be lost once the context is reset.
    EXPECT_GT(load->postSaveTime, 0);
    EXPECT_GE(counter.saves.load(), 1);
    freshMainContext();
    auto stored = HXLine::lineWithId(message["id"]);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->group());
    EXPECT_EQ(stored->group()->groupId(), std::optional<std::string>("2001"));
}
