// The conversation lists paged from the emulator into a real store: groups, direct-message
// partners, the full-refresh markers, unread marks, message loads, and the removal of groups the
// service no longer lists.
#include "Tests/Classes/Network/RestTestFixture.h"

#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Network/HXDeleteInvalidGroupsOperation.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSThread.h"

#include <atomic>
#include <set>

using namespace HuxloTest;

namespace {

// Collects the page numbers of the GET requests for a path. As a set it hides repeats: two
// requests for page 1 give {1}, so it shows how far the paging went and not how many requests were
// made. Every matching request must carry a numeric page parameter, since std::stoi throws on
// anything else.
std::set<int> pagesRequested(const ServiceEmulator& emulator, const std::string& path) {
    std::set<int> pages;
    for (const auto& request : emulator.posted(path, "GET")) {
        pages.insert(std::stoi(request["query"]["page"].get<std::string>()));
    }
    return pages;
}

// Resets the context before counting, so the number comes from what the operations saved. Objects
// fetched earlier from that context should not be used after this call.
int storedGroups() {
    if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
    return HXDataManager::sharedInstance().numberOfGroups();
}

// Resets the context on each call, so the tests finish with one user before they ask for the next.
// Null if no such user is stored.
std::shared_ptr<HXUser> storedUser(const std::string& id) {
    if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
    return HXUser::userWithId(id);
}

// Puts recorders in place of the handlers that load messages, so a test can see which
// conversations a refresh wanted loaded. It has to be created before the refresh and outlive it,
// because the handlers keep a pointer to it. The mutex covers calls from operation threads; the
// tests read the sets after the refresh helper has drained the data queue.
struct MessageLoads {
    std::mutex mutex;
    std::set<std::string> groups;
    std::set<std::string> users;
    MessageLoads() {
        HXOperationHandlers::setUpdateMessagesForGroupHandler([this](const std::string& id) {
            std::lock_guard<std::mutex> guard(mutex);
            groups.insert(id);
        });
        HXOperationHandlers::setUpdateMessagesForUserHandler([this](const std::string& id) {
            std::lock_guard<std::mutex> guard(mutex);
            users.insert(id);
        });
    }
};

}  // namespace

class HXIndexOperationsTest : public RestTest {
protected:
    // Runs one whole refresh: starts page 1, waits up to 30 s for the chain of pages to end, then
    // drains the data queue so that the merges are in the store when it returns. False if no
    // operation was started or the wait ran out. A second refresh in the same test needs a new
    // recorder, because the old one still holds the pages of the first.
    bool refreshGroups(const std::shared_ptr<RecordingDelegate>& recorder) {
        if (!HXGroupsIndexOperation::spawnForRecentWithDelegate(recorder)) return false;
        return waitUntil([&] { return recorder->chainEnded(); }, 30) && drainDataQueue();
    }
    // The same sequence for the direct-message list.
    bool refreshDMs(const std::shared_ptr<RecordingDelegate>& recorder) {
        if (!HXDirectMessageIndexOperation::spawnForRecentWithDelegate(recorder)) return false;
        return waitUntil([&] { return recorder->chainEnded(); }, 30) && drainDataQueue();
    }
};

TEST_F(HXIndexOperationsTest, FirstSyncPagesEveryGroupIntoTheStoreAndStopsAtTheEnd) {
    emulator->generate(42, 0);  // with the fixture's 3: 45 groups
    // Created before the refresh so that no load request is missed.
    MessageLoads loads;
    ASSERT_TRUE(refreshGroups(delegate));
    // The last page brings 5 groups, so pages 1 and 2 brought the other 40. The short page ends
    // the chain and page 4 is not asked for.
    EXPECT_EQ(pagesRequested(*emulator, "/v3/groups"), (std::set<int>{1, 2, 3}));
    EXPECT_EQ(storedGroups(), 45);
    auto& defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_TRUE(defaults.boolForKey(kHXTimeLastDidFullRefreshGroups));
    // The first saving merge stores now minus 300 s.
    const double marker = defaults.floatForKey(kHXTimeLastDidFullRefresh);
    // The wide tolerance is needed because the marker is kept as a float: at today's epoch values
    // neighbouring floats lie 128 s apart, so the stored time can be off by up to 64 s.
    EXPECT_NEAR(marker, Date::now().timeIntervalSince1970() - 300, 300);
    auto finished = delegate->finished();
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_EQ(finished.back().returned, 5);
    for (const auto& page : finished) EXPECT_FALSE(page.failed);
    // Every generated group was active an hour ago and its last message is not stored.
    EXPECT_GE(loads.groups.size(), 42u);

    auto group = HXGroup::groupWithId(std::string("2001"));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name(), std::optional<std::string>("Weekend hike"));

    // A later refresh with nothing changed reads page 1 only and writes nothing.
    emulator->clearPosted();
    auto again = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(refreshGroups(again));
    EXPECT_EQ(pagesRequested(*emulator, "/v3/groups"), (std::set<int>{1}));
    ASSERT_EQ(again->count(), 1u);
    EXPECT_EQ(again->finished()[0].updated, 0);
    // Both sides are floats, so they can be compared exactly: a refresh that changes nothing
    // leaves the marker alone.
    EXPECT_EQ(defaults.floatForKey(kHXTimeLastDidFullRefresh), static_cast<float>(marker));
}

TEST_F(HXIndexOperationsTest, AnEmptyFirstPageMarksTheRefreshWithoutTheMargin) {
    // The "fail" control also serves as a way to script an answer: with status 200 and a body it
    // replaces the next answer for the path once, here with an empty list.
    emulator->control("POST", "fail",
                      {{"count", 1}, {"status", 200}, {"path", "/v3/groups"},
                       {"body", {{"meta", {{"code", 200}}}, {"response", nlohmann::json::array()}}}});
    ASSERT_TRUE(refreshGroups(delegate));
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // The tolerance of 200 s is chosen to tell the two markers apart. One set 300 s back would be
    // at least 236 s away even after the 64 s a float can be off, and would fail here.
    EXPECT_NEAR(defaults.floatForKey(kHXTimeLastDidFullRefresh), Date::now().timeIntervalSince1970(), 200);
    EXPECT_TRUE(defaults.boolForKey(kHXTimeLastDidFullRefreshGroups));
    EXPECT_EQ(storedGroups(), 0);
}

TEST_F(HXIndexOperationsTest, BrokenOrFailedPagesStoreNothingAndRequestNothing) {
    struct Case {
        const char* name;
        std::function<void(const ServiceEmulator&)> arm;
        bool failed;
    };
    // The flag tells two kinds of trouble apart. An unreadable body under a good status counts as
    // a request error but not as a failed operation; a server error or a lost connection counts as
    // both. Two connections are dropped in the last case, so a repeated request would fail too.
    const std::vector<Case> cases = {
        {"malformed json", [](const ServiceEmulator& e) { e.malformedNext(1, "json", "/v3/groups"); }, false},
        {"html page", [](const ServiceEmulator& e) { e.malformedNext(1, "html", "/v3/groups"); }, false},
        {"server error", [](const ServiceEmulator& e) { e.failNext(1, 500, "/v3/groups"); }, true},
        {"dropped", [](const ServiceEmulator& e) { e.dropNext(2, "/v3/groups"); }, true},
    };
    // The cases can share one store because each has to leave it as it was: no groups and no
    // markers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emulator->clearPosted();
        c.arm(*emulator);
        auto recorder = std::make_shared<RecordingDelegate>();
        ASSERT_TRUE(refreshGroups(recorder));
        // One finished page per case, even where two connections are dropped.
        ASSERT_EQ(recorder->count(), 1u);
        const auto page = recorder->finished()[0];
        EXPECT_EQ(page.failed, c.failed);
        EXPECT_TRUE(page.hadRequestError);
        EXPECT_FALSE(page.spawnedAnotherRequest);
        EXPECT_EQ(pagesRequested(*emulator, "/v3/groups"), (std::set<int>{1}));
        EXPECT_EQ(storedGroups(), 0);
        auto& defaults = NSUserDefaults::standardUserDefaults();
        EXPECT_FALSE(defaults.boolForKey(kHXTimeLastDidFullRefreshGroups));
        // Zero is what an unset key reads as, so the marker was never written.
        EXPECT_EQ(defaults.floatForKey(kHXTimeLastDidFullRefresh), 0.0f);
    }
}

// Shows that a page finding the lock taken gives up its merge without blocking: the chain ends,
// the page is not reported as failed, and nothing is stored.
TEST_F(HXIndexOperationsTest, ASecondPageWaitsWhileTheListLockIsHeld) {
    NSLock& lock = HXGroupsIndexOperation::groupIndexLock();
    // Held by the test thread during the whole refresh. An operation that waited for the lock
    // could not finish, and the refresh would run into its 30 s limit.
    lock.lock();
    ASSERT_TRUE(refreshGroups(delegate));
    lock.unlock();
    ASSERT_EQ(delegate->count(), 1u);
    EXPECT_FALSE(delegate->finished()[0].failed);
    EXPECT_EQ(storedGroups(), 0);
}

TEST_F(HXIndexOperationsTest, LoggedOutNothingIsRequested) {
    HXSettingsManager::sharedSettings().resetToken();
    // Null means that no operation was started; the refresh helpers turn that into false.
    EXPECT_EQ(HXGroupsIndexOperation::spawnForRecentWithDelegate(delegate), nullptr);
    EXPECT_EQ(HXDirectMessageIndexOperation::spawnForRecentWithDelegate(delegate), nullptr);
    EXPECT_TRUE(emulator->posted("groups").empty());
}

TEST_F(HXIndexOperationsTest, DirectMessagePartnersArePagedWithTheirLastMessages) {
    emulator->generate(0, 25);  // with the fixture's 2: 27 partners, two pages
    MessageLoads loads;
    ASSERT_TRUE(refreshDMs(delegate));
    // 27 partners do not fit on one page, and the second page ends the list.
    EXPECT_EQ(pagesRequested(*emulator, "/chats"), (std::set<int>{1, 2}));
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey(kHXTimeLastDidFullRefreshDMs));

    // Asks the emulator directly, after the refresh, for all 27 partners in one answer. These
    // entries are the expected values for the stored rows.
    auto chats = emulator->get("/chats?per_page=100")
                     .json()["response"]["chats"];
    ASSERT_EQ(chats.size(), 27u);
    for (const auto& chat : chats) {
        const std::string id = chat["other_user"]["id"];
        SCOPED_TRACE(id);
        auto user = storedUser(id);
        ASSERT_TRUE(user);
        EXPECT_TRUE(user->showInInboxValue());
        ASSERT_TRUE(user->lastMessageDate());
        // Compared exactly: unlike the refresh marker, this date keeps its full precision.
        EXPECT_EQ(user->lastMessageDate()->timeIntervalSince1970(), chat["updated_at"].get<double>());
        // The partner object carries its own last message date, the same as the entry's: the
        // entry's last message still reaches the row.
        ASSERT_EQ(chat.at("other_user").at("last_message").at("created_at"), chat.at("updated_at"));
        const std::string text = chat.at("last_message").value("text", "");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(user->detail(), text);
        // No full refresh had happened before: nothing is marked unread here.
        EXPECT_EQ(user->unreadCountValue(), 0);
    }

    // Nothing changed: one page, nothing written.
    emulator->clearPosted();
    auto again = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(refreshDMs(again));
    EXPECT_EQ(pagesRequested(*emulator, "/chats"), (std::set<int>{1}));
    EXPECT_EQ(again->finished()[0].updated, 0);
}

TEST_F(HXIndexOperationsTest, NewDirectMessagesAfterAFullRefreshAreMarkedUnread) {
    // A list whose partners come without their own last message: the page's dates decide.
    const double now = Date::now().timeIntervalSince1970();
    // Three kinds of entry: a recent one with a numeric time, one 8 days old with its time as a
    // string and a picture in place of text, and one whose time is 0.
    nlohmann::json chats = {
        {{"id", "c1"}, {"other_user", {{"id", "1002"}, {"name", "Alice"}}}, {"updated_at", static_cast<int64_t>(now - 60)},
         {"last_message", {{"id", "m-new"}, {"text", "new one"}}}},
        {{"id", "c2"}, {"other_user", {{"id", "1003"}, {"name", "Bruno"}}}, {"updated_at", std::to_string(static_cast<int64_t>(now - 8 * 86400))},
         {"last_message", {{"id", "m-old"}, {"text", ""}, {"picture_url", "http://example.invalid/p"}}}},
        {{"id", "c3"}, {"other_user", {{"id", "1004"}, {"name", "Carla"}}}, {"updated_at", 0},
         {"last_message", {{"id", "m-zero"}, {"text", "never shown"}}}},
    };
    emulator->control("POST", "fail",
                      {{"count", 1}, {"status", 200}, {"path", "/chats"},
                       {"body", {{"meta", {{"code", 200}}}, {"response", {{"chats", chats}}}}}});
    // Stands for a full refresh long ago. Entries later than 1000 s count as new, which takes in
    // the one from 8 days back but not the one with time 0.
    NSUserDefaults::standardUserDefaults().setObjectForKey(1000.0f, kHXTimeLastDidFullRefresh);
    // Carla's conversation is on screen: it is never marked unread here.
    NSUserDefaults::standardUserDefaults().setObjectForKey("user-1005", kHXLastChatViewedKey);
    // The viewed-chat key names this partner, 1005. The entry is 2 minutes old and would count as
    // new, so only being on screen keeps its unread count at 0.
    chats.push_back({{"id", "c4"}, {"other_user", {{"id", "1005"}, {"name", "Dana"}}},
                     {"updated_at", static_cast<int64_t>(now - 120)}, {"last_message", {{"id", "m-seen"}, {"text", "seen"}}}});
    // The answer scripted above took its copy of the list before this entry was added. It is
    // removed so that the four-entry list is the one served.
    emulator->control("POST", "clear-faults");
    emulator->control("POST", "fail",
                      {{"count", 1}, {"status", 200}, {"path", "/chats"},
                       {"body", {{"meta", {{"code", 200}}}, {"response", {{"chats", chats}}}}}});
    MessageLoads loads;
    std::atomic<int> unreadPosts{0};
    // Without a queue the block runs on whichever thread posts, hence the atomic counter.
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        kHXUnreadCountChanged, nullptr, nullptr, [&](const NSNotification&) { ++unreadPosts; });
    ASSERT_TRUE(refreshDMs(delegate));
    // Removed before the checks, because the block refers to a local counter that must not be used
    // after the test returns.
    NSNotificationCenter::defaultCenter().removeObserver(token);

    auto alice = storedUser("1002");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->unreadCountValue(), 1);
    EXPECT_EQ(alice->detail(), std::optional<std::string>("new one"));
    EXPECT_TRUE(alice->showInInboxValue());
    auto bruno = storedUser("1003");
    ASSERT_TRUE(bruno);
    EXPECT_EQ(bruno->unreadCountValue(), 1);
    // With an empty text and a picture address, the row shows the localized photo text.
    EXPECT_EQ(bruno->detail(), NSLocalizedString("photo-attached-blurb"));
    // Only the profile of an entry without a time.
    auto carla = storedUser("1004");
    ASSERT_TRUE(carla);
    EXPECT_EQ(carla->name(), std::optional<std::string>("Carla"));
    // The time of 0 is treated as no time at all: no date is stored, and the "never shown" message
    // does not count as unread.
    EXPECT_FALSE(carla->lastMessageDate());
    EXPECT_EQ(carla->unreadCountValue(), 0);
    auto dana = storedUser("1005");
    ASSERT_TRUE(dana);
    EXPECT_EQ(dana->unreadCountValue(), 0);
    // Two partners became unread, but the change is posted once for the page and not once per row.
    EXPECT_EQ(unreadPosts.load(), 1);
    // Messages are loaded for the conversations active minutes ago, not the one of 8 days ago.
    EXPECT_EQ(loads.users, (std::set<std::string>{"1002", "1005"}));
}

TEST_F(HXIndexOperationsTest, GroupsTheServiceNoLongerListsAreDeleted) {
    ASSERT_TRUE(refreshGroups(delegate));
    ASSERT_EQ(storedGroups(), 3);

    // An empty list deletes nothing.
    emulator->control("POST", "fail",
                      {{"count", 1}, {"status", 200}, {"path", "/conversations"},
                       {"body", {{"meta", {{"code", 200}}}, {"response", {{"conversations", nlohmann::json::array()}}}}}});
    // The operation only runs when the client gets an answer for it, so it is built first, given
    // its delegate and then handed over with the request.
    auto empty = std::make_shared<HXDeleteInvalidGroupsOperation>();
    empty->setDelegate(delegate);
    HXAPIClient::sharedClient().getPathParametersAndOperation("conversations", nullptr, empty);
    // The delegate already counted the page from the group refresh, so the first removal run
    // brings it to 2 and the next to 3.
    ASSERT_TRUE(waitUntil([&] { return delegate->count() == 2; }, 60));
    // The delegate may hear of the end before the queued store work is done; draining makes sure
    // that a wrong deletion would be seen.
    drainDataQueue();
    EXPECT_EQ(storedGroups(), 3);

    // Only 2002 listed: the other two go.
    emulator->control("POST", "fail",
                      {{"count", 1}, {"status", 200}, {"path", "/conversations"},
                       {"body", {{"meta", {{"code", 200}}},
                                 {"response", {{"conversations", {{{"type", "group"}, {"id", "2002"}},
                                                                  {{"type", "direct_message"}, {"id", "2001"}}}}}}}}});
    // The listing also names 2001, but as a direct message. Only entries of type "group" keep a
    // group, so 2001 goes as well and 3 groups become 1.
    auto one = std::make_shared<HXDeleteInvalidGroupsOperation>();
    one->setDelegate(delegate);
    HXAPIClient::sharedClient().getPathParametersAndOperation("conversations", nullptr, one);
    ASSERT_TRUE(waitUntil([&] { return delegate->count() == 3; }, 60));
    drainDataQueue();
    EXPECT_EQ(storedGroups(), 1);
    EXPECT_TRUE(HXGroup::groupWithId(std::string("2002")));
    EXPECT_FALSE(HXGroup::groupWithId(std::string("2001")));
}

TEST_F(HXIndexOperationsTest, AGoneGroupWithUnsentMessagesIsHiddenWithThemUntilTheyAreGone) {
    ASSERT_TRUE(refreshGroups(delegate));
    ASSERT_EQ(storedGroups(), 3);
    {
        // Kept in a block of its own so that the group and the line are released before the
        // operation runs.
        auto group = HXGroup::groupWithId(std::string("2001"));
        ASSERT_TRUE(group);
        auto line = HXLine::insertInDefaultManagedObjectContext();
        line->setSourceGuid(std::string("unsent-1"));
        line->setMessage(std::string("see you at eight"));
        line->setPendingValue(false);
        // Not pending and failed to upload: this is the state that makes a message unsent and
        // holds back the deletion of its group.
        line->setFailedUploadingValue(true);
        group->addLinesObject(line);
        ASSERT_TRUE(HXDataManager::sharedInstance().save());
    }
    // Runs one removal in which the service lists 2002 alone. The scripted answer is used up by
    // one request, so each call sets it again.
    auto onlyTheOther = [&] {
        emulator->control("POST", "fail",
                          {{"count", 1}, {"status", 200}, {"path", "/conversations"},
                           {"body", {{"meta", {{"code", 200}}},
                                     {"response", {{"conversations", {{{"type", "group"}, {"id", "2002"}}}}}}}}});
        auto operation = std::make_shared<HXDeleteInvalidGroupsOperation>();
        operation->setDelegate(delegate);
        // Read before the request starts, because the operation could finish at any time after
        // that. The delegate's count keeps growing over the whole test, so only the difference
        // matters.
        auto before = delegate->count();
        HXAPIClient::sharedClient().getPathParametersAndOperation("conversations", nullptr, operation);
        ASSERT_TRUE(waitUntil([&] { return delegate->count() == before + 1; }, 60));
        drainDataQueue();
    };
    onlyTheOther();
    // Of the 3 groups, 2002 is listed and 2001 is held by its unsent message, so only the third is
    // deleted. The call also resets the context, so the group below is read as the operation saved
    // it.
    EXPECT_EQ(storedGroups(), 2);
    {
        auto group = HXGroup::groupWithId(std::string("2001"));
        ASSERT_TRUE(group);
        EXPECT_TRUE(group->hiddenValue());
        ASSERT_EQ(group->sortedLines().size(), 1u);
        EXPECT_EQ(group->sortedLines()[0]->message(), std::optional<std::string>("see you at eight"));
        // Once the message is dealt with, the next run deletes the group.
        group->sortedLines()[0]->setFailedUploadingValue(false);
        ASSERT_TRUE(HXDataManager::sharedInstance().save());
    }
    onlyTheOther();
    EXPECT_EQ(storedGroups(), 1);
}

TEST_F(HXIndexOperationsTest, ChangedGroupsWithUnknownLastMessagesAreMarkedAndRecentOnesLoaded) {
    const double now = Date::now().timeIntervalSince1970();
    // Builds a group entry with one message whose id is not in the store, which is what makes the
    // merge treat the last message as unknown.
    auto entry = [](const std::string& id, double updated, const std::string& lastMessage) {
        return nlohmann::json{{"id", id}, {"group_id", id}, {"name", "Group " + id}, {"type", "private"},
                              {"updated_at", static_cast<int64_t>(updated)},
                              {"members", nlohmann::json::array()},
                              {"messages", {{"count", 1}, {"last_message_id", lastMessage}}}};
    };
    // Two entries lie on either side of a week, at 6 and 8 days. The third has the absolute time
    // 500 s, before the full refresh set to 1000 s below.
    nlohmann::json groups = {entry("3006", now - 6 * 86400, "m6"), entry("3008", now - 8 * 86400, "m8"),
                             entry("3000", 500, "m0")};
    emulator->control("POST", "fail",
                      {{"count", 1}, {"status", 200}, {"path", "/v3/groups"},
                       {"body", {{"meta", {{"code", 200}}}, {"response", groups}}}});
    // A full refresh happened before, at 1000 s.
    NSUserDefaults::standardUserDefaults().setObjectForKey(1000.0f, kHXTimeLastDidFullRefresh);
    MessageLoads loads;
    ASSERT_TRUE(refreshGroups(delegate));
    ASSERT_EQ(delegate->count(), 1u);
    // All three count as updated because they are new to the store; being marked unread is decided
    // separately.
    EXPECT_EQ(delegate->finished()[0].updated, 3);
    if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
    EXPECT_EQ(HXGroup::groupWithId(std::string("3006"))->unreadCountValue(), 1);
    EXPECT_EQ(HXGroup::groupWithId(std::string("3008"))->unreadCountValue(), 1);
    // Updated before the last full refresh: left as it was.
    EXPECT_EQ(HXGroup::groupWithId(std::string("3000"))->unreadCountValue(), 0);
    // Both recent entries are unread, but messages are loaded only for the one from 6 days ago; 8
    // days is past the limit for loading.
    EXPECT_EQ(loads.groups, (std::set<std::string>{"3006"}));
    // No group was stored before this merge: the marker moves to now minus 300 s.
    EXPECT_NEAR(NSUserDefaults::standardUserDefaults().floatForKey(kHXTimeLastDidFullRefresh), now - 300, 300);
}

TEST_F(HXIndexOperationsTest, RemovalOfTheGroupOnScreenIsToldOnce) {
    ASSERT_TRUE(refreshGroups(delegate));
    // Marks 2001 as the conversation on screen, so its removal has to be reported to the user
    // interface.
    NSUserDefaults::standardUserDefaults().setObjectForKey("group-2001", kHXLastChatViewedKey);
    std::atomic<int> told{0};
    std::atomic<bool> onMain{false};
    HXOperationHandlers::setRemovedFromOpenGroupHandler([&] {
        // Stored before the counter goes up, so once the test sees told at 1 the thread check is
        // already in place.
        onMain = NSThread::isMainThread();
        ++told;
    });
    // The list must not be empty, since an empty one deletes nothing. Id 9 matches no stored
    // group, so all 3 are removed, but only the one on screen is reported.
    emulator->control("POST", "fail",
                      {{"count", 1}, {"status", 200}, {"path", "/conversations"},
                       {"body", {{"meta", {{"code", 200}}},
                                 {"response", {{"conversations", {{{"type", "group"}, {"id", "9"}}}}}}}}});
    auto operation = std::make_shared<HXDeleteInvalidGroupsOperation>();
    operation->setDelegate(delegate);
    HXAPIClient::sharedClient().getPathParametersAndOperation("conversations", nullptr, operation);
    ASSERT_TRUE(waitUntil([&] { return told.load() == 1; }, 60));
    drainDataQueue();
    // Gives a second report time to arrive; without this pause the check for exactly one could
    // pass too early.
    HuxloTest::runFor(0.1);
    EXPECT_EQ(told.load(), 1);
    EXPECT_TRUE(onMain.load());
    // The removed group is also forgotten as the last chat, so it cannot be opened again from
    // there.
    EXPECT_FALSE(HXViewManager::sharedManager().referenceIdForLastChat());
    EXPECT_EQ(storedGroups(), 0);
}
