/*
 * Drives the paged fetch of relationships against the emulator and checks when the chain of
 * requests goes on and when it ends. A test either starts the chain with updateRecentRelationships
 * or puts a ready page in payloadToProcess and calls main() itself. It then compares the rows in
 * the store with the GET requests the emulator recorded. Where requests are under way, the client
 * has to be idle and the data queue drained before the rows are read.
 */
#include "Tests/Classes/Network/SendTestFixture.h"

#include "Classes/Model/HXRelationship.h"
#include "Classes/Network/HXUpdateRelationshipsOperation.h"

using namespace HuxloTest;

namespace {

std::vector<std::shared_ptr<HXRelationship>> storedRelationships() {
    std::vector<std::shared_ptr<HXRelationship>> out;
    for (const auto& object : HXDataManager::sharedInstance().allRelationships()) {
        out.push_back(std::dynamic_pointer_cast<HXRelationship>(object));
    }
    return out;
}

}  // namespace

TEST_F(SendTest, RelationshipsArePagedInUntilAPageBringsNothing) {
    std::atomic<int> pages{0};
    // The handler refers to the local counter, so it is taken out again before the test returns; a
    // page finishing later would otherwise write to a variable that is gone.
    HXUpdateRelationshipsOperation::setPageCompletionHandler([&] { ++pages; });
    emulator->settings({{"relationships_page_size", 2}});
    HXUpdateRelationshipsOperation::updateRecentRelationships();
    // The chain is over when each recorded request has a finished page and the client is idle. The
    // number of requests is read anew at each look, because a finished page can still add another.
    ASSERT_TRUE(waitUntil([&] { return emulator->posted("relationships", "GET").size() >= 2 && pages.load() ==
                                       static_cast<int>(emulator->posted("relationships", "GET").size()) &&
                                       HXAPIClient::sharedV4Client().currentOperations().empty(); }, 60));
    drainDataQueue();
    HXUpdateRelationshipsOperation::setPageCompletionHandler(nullptr);
    auto rows = storedRelationships();
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        EXPECT_NE(row->userId(), ServiceEmulator::demoUserId);
        EXPECT_TRUE(row->loadedViaRefreshValue());
    }
    auto requests = emulator->posted("relationships", "GET");
    EXPECT_FALSE(requests[0]["query"].contains("since"));
    EXPECT_TRUE(requests.back()["query"].contains("since"));
}

TEST_F(SendTest, APageOfOnlyTheUserStoresNothingAndEndsTheChain) {
    auto operation = std::make_shared<HXUpdateRelationshipsOperation>();
    // Each row lacks something needed for storing: the first is the session's own user, the second
    // has a null id and the third has no name.
    operation->payloadToProcess = {{"response", {{{"id", 9}, {"user_id", ServiceEmulator::demoUserId}, {"name", "Me"}},
                                                 {{"id", nullptr}, {"user_id", "1002"}, {"name", "No id"}},
                                                 {{"id", 10}, {"user_id", "1003"}}}}};
    operation->main();
    EXPECT_TRUE(storedRelationships().empty());
    EXPECT_TRUE(emulator->posted("relationships", "GET").empty());
}

TEST_F(SendTest, WithTheSessionGoneTheRelationshipsAreCleared) {
    // The row has to be saved first, since an empty store would pass the last check without any
    // clearing.
    auto row = HXRelationship::insertInManagedObjectContext(HXDataManager::sharedInstance().managedObjectContext());
    row->setRelationshipId(std::string("5"));
    ASSERT_TRUE(HXDataManager::sharedInstance().save());
    auto operation = std::make_shared<HXUpdateRelationshipsOperation>();
    operation->needsTokenToRun = false;  // the token went after the operation was started
    HXSettingsManager::sharedSettings().resetToken();
    operation->main();
    EXPECT_TRUE(storedRelationships().empty());
}

TEST_F(SendTest, APageRepeatingTheNewestRowEndsTheChain) {
    const nlohmann::json newest = {{"id", 11}, {"user_id", "1002"}, {"name", "Alice"},
                                   {"updated_at_iso8601", "2026-12-01T10:00:00Z"}};
    // A service that answers every "since" request with the row the cursor points at.
    emulator->answerNext(5, 200, {{"meta", {{"code", 200}}}, {"response", {newest}}}, "relationships");
    // This page is handed over directly and costs no request, so the one GET counted below is the
    // follow-up. Five answers are queued where one is expected, so a chain that ran on would show
    // up in the count.
    auto first = std::make_shared<HXUpdateRelationshipsOperation>();
    first->payloadToProcess = {{"response", {newest}}};
    first->main();
    ASSERT_TRUE(waitUntil([&] { return emulator->posted("relationships", "GET").size() >= 1 &&
                                       HXAPIClient::sharedV4Client().currentOperations().empty(); }, 60));
    drainDataQueue();
    // The first page moved the cursor and asked once; the repeated answer ends the chain.
    EXPECT_EQ(emulator->posted("relationships", "GET").size(), 1u);
    // Id 11 came twice, once by hand and once from the emulator, and still makes one row.
    EXPECT_EQ(storedRelationships().size(), 1u);
}
