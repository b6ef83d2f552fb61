// Uploading the mirrored phone numbers against the emulator: batches of 500 in gzip JSON bodies,
// the body objects, the 202 answer, and the batch poll's back-off (manual clock) that ends in the
// relationships the service made.
#include "Tests/Classes/Network/RestTestFixture.h"

#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Singletons/HXAddressBookManager.h"
#include "Classes/Singletons/HXContactUploadManager.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/PlatformClock.h"

#include <cstdio>
#include <thread>

using namespace HuxloTest;

namespace {

class HXContactUploadTest : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        HXContactUploadManager::resetForTesting();
        HXSettingsManager::sharedSettings().setSyncContactsToServer(true);
        HXSettingsManager::sharedSettings().setLastUploadedFullAddressBook(Date::now());
    }
    void TearDown() override {
        PlatformClock::useSystemClock();
        RestTest::TearDown();
        // The tests' hooks point into their own frames: a later test's delayed start-up must not
        // call them.
        HXContactUploadManager::resetForTesting();
    }

    static std::shared_ptr<HXABPhoneNumber> addNumber(const std::optional<std::string>& name, const std::string& number,
                                                      const std::optional<std::string>& raw,
                                                      const std::optional<std::string>& guid) {
        auto contact = HXABContact::insertInDefaultManagedObjectContext();
        if (name) contact->setFullName(*name);
        auto phone = HXABPhoneNumber::insertInDefaultManagedObjectContext();
        phone->setPhoneNumber(number);
        phone->setRawPhoneNumber(raw);
        phone->setSyncGUID(guid);
        phone->setContact(contact);
        return phone;
    }
    static void addNumbers(int count) {
        for (int i = 0; i < count; ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "+1 444%07d", i);
            addNumber("Person " + std::to_string(i), number, std::string(number), "g" + std::to_string(i));
        }
        HXDataManager::sharedInstance().save();
    }
    std::vector<nlohmann::json> uploads(size_t count) {
        waitUntil([&] { return emulator->posted("import_contacts", "POST").size() >= count; }, 60);
        auto posted = emulator->posted("import_contacts", "POST");
        return std::vector<nlohmann::json>(posted.begin(), posted.end());
    }
    static int unreported() {
        NSFetchRequest request(HXABPhoneNumber::kEntityName);
        request.setPredicate(NSPredicate::predicateWithFormat("notifiedServerAboutContact == 0", {}));
        auto rows = HXDataManager::sharedInstance().managedObjectContext()->executeFetchRequest(request);
        return rows ? static_cast<int>(rows->size()) : -1;
    }
};

TEST_F(HXContactUploadTest, BatchSizesFollowTheFiveHundredRule) {
    struct Case {
        size_t count, batches, last;
    };
    for (auto c : {Case{1, 1, 1}, Case{500, 1, 500}, Case{1000, 2, 500}, Case{1001, 3, 1}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(HXContactUploadManager::batchCountForObjects(c.count), c.batches);
        if (c.batches) {
            EXPECT_EQ(HXContactUploadManager::batchSizeForObjectsAtIndex(c.count, c.batches - 1), c.last);
        }
    }
}

TEST_F(HXContactUploadTest, AThousandAndOneNumbersGoInThreeGzippedBatchesMarkedReported) {
    addNumbers(1001);
    HXContactUploadManager::sharedManager().syncContactsToServer();
    EXPECT_EQ(unreported(), 0);
    auto posts = uploads(3);
    ASSERT_EQ(posts.size(), 3u);
    std::vector<size_t> sizes;
    for (const auto& post : posts) {
        EXPECT_EQ(post["content_encoding"], "gzip");
        EXPECT_EQ(post["path"], "/v3/relationships/import_contacts");
        sizes.push_back(post["body"].size());
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<size_t>{1, 500, 500}));

    // Nothing left to send: a second run posts nothing.
    emulator->clearPosted();
    HXContactUploadManager::sharedManager().syncContactsToServer();
    drainDataQueue();
    EXPECT_TRUE(emulator->posted("import_contacts").empty());
}

TEST_F(HXContactUploadTest, BodyObjectsCarryNameRawOrNormalisedNumberAndGuid) {
    addNumber("Chen Wei", "+15555550104", std::string("(555) 555-0104"), std::string("guid-chen"));
    addNumber(std::nullopt, "+15555550105", std::nullopt, std::nullopt);
    HXDataManager::sharedInstance().save();
    HXContactUploadManager::sharedManager().syncContactsToServer();
    auto posts = uploads(1);
    ASSERT_EQ(posts.size(), 1u);
    auto body = posts[0]["body"];
    ASSERT_EQ(body.size(), 2u);
    nlohmann::json named, unnamed;
    for (auto& entry : body) (entry.contains("name") ? named : unnamed) = entry;
    EXPECT_EQ(named, (nlohmann::json{{"name", "Chen Wei"}, {"phone_number", "(555) 555-0104"}, {"guid", "guid-chen"}}));
    EXPECT_FALSE(unnamed.contains("name"));
    EXPECT_FALSE(unnamed.contains("guid"));
    EXPECT_FALSE(unnamed["phone_number"].get<std::string>().empty());
}

TEST_F(HXContactUploadTest, TheUploadWaitsForTheUsersPermission) {
    HXSettingsManager::sharedSettings().setSyncContactsToServer(false);
    addNumbers(3);
    HXContactUploadManager::sharedManager().syncContactsToServer();
    drainDataQueue();
    EXPECT_TRUE(emulator->posted("import_contacts").empty());
    EXPECT_EQ(unreported(), 3);
}

TEST_F(HXContactUploadTest, TheBatchIsPolledWithBackOffUntilItsRelationshipsArrive) {
    PlatformClock::useManualClock(1.0e9);
    emulator->settings({{"batch_polls", 2}});
    int recentAsked = 0;
    HXContactUploadManager::sharedManager().updateRecentRelationships = [&recentAsked] { ++recentAsked; };
    addNumber("Chen Wei", "+15555550104", std::string("+1 5555550104"), std::string("guid-chen"));
    HXDataManager::sharedInstance().save();
    HXContactUploadManager::sharedManager().syncContactsToServer();
    ASSERT_EQ(uploads(1).size(), 1u);
    drainDataQueue();
    runFor(0.2);
    // No poll before the first 2 s.
    EXPECT_TRUE(emulator->posted("relationships/batch/").empty());

    auto polls = [&] { return emulator->posted("/v4/relationships/batch/", "GET"); };
    PlatformClock::advance(2.0);
    ASSERT_TRUE(waitUntil([&] { return polls().size() == 1; }, 60));
    EXPECT_EQ(polls()[0]["status"], 444);
    // The next wait is 1.5 times longer: 2.9 s is not enough, 3.0 s is.
    runFor(0.2);
    PlatformClock::advance(2.9);
    runFor(0.2);
    EXPECT_EQ(polls().size(), 1u);
    PlatformClock::advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return polls().size() == 2; }, 60));
    runFor(0.2);
    PlatformClock::advance(4.5);
    ASSERT_TRUE(waitUntil([&] { return polls().size() == 3; }, 60));
    EXPECT_EQ(polls()[2]["status"], 200);
    ASSERT_TRUE(waitUntil([&] { return recentAsked == 1; }, 60));
    drainDataQueue();
    if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
    auto relationship = HXRelationship::relationshipWithUserId(std::string("1004"));
    ASSERT_TRUE(relationship);
}

TEST_F(HXContactUploadTest, AnAcceptedAnswerOf202StillStartsThePoll) {
    PlatformClock::useManualClock(1.0e9);
    emulator->answerNext(1, 202, {{"meta", {{"code", 202}}}, {"response", {{"batch_id", "777"}}}}, "import_contacts");
    addNumbers(1);
    HXContactUploadManager::sharedManager().syncContactsToServer();
    ASSERT_EQ(uploads(1).size(), 1u);
    drainDataQueue();
    runFor(0.2);
    PlatformClock::advance(2.0);
    ASSERT_TRUE(waitUntil([&] { return !emulator->posted("/v4/relationships/batch/777", "GET").empty(); }, 60));
}

TEST_F(HXContactUploadTest, GroupsAreTakenOutOfTheAddressBookByTheirNumbers) {
    HXAddressBookManager::sharedManager().clearDeletionsForTesting();
    auto a = HXGroup::insertInDefaultManagedObjectContext();
    a->setGroupId(std::string("9001"));
    a->setRelatedPhoneNumber(std::string("+15550001"));
    auto b = HXGroup::insertInDefaultManagedObjectContext();
    b->setGroupId(std::string("9002"));
    b->setRelatedPhoneNumber(std::string("+15550002"));
    auto c = HXGroup::insertInDefaultManagedObjectContext();
    c->setGroupId(std::string("9003"));
    c->setRelatedPhoneNumber(std::string("+15550003"));
    c->setAddressBookIdValue(42);
    HXDataManager::sharedInstance().save();
    HXContactUploadManager::sharedManager().removeAllGroupsFromAddressbook();
    drainDataQueue();
    auto deletions = HXAddressBookManager::sharedManager().deletionsForTesting();
    ASSERT_EQ(deletions.size(), 1u);
    auto numbers = deletions[0].phoneNumbers;
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::string>{"+15550001", "+15550002", "+15550003"}));
    if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
    EXPECT_EQ(HXGroup::groupWithId(std::string("9003"))->addressBookIdValue(), 0);
}

}  // namespace

namespace {

TEST_F(HXContactUploadTest, PendingSettingsChangesStartTheScanOnlyWhenTheUploadIsAllowed) {
    auto& manager = HXContactUploadManager::sharedManager();
    std::vector<bool> scans;
    std::mutex scansMutex;
    manager.scanForTesting = [&](bool full) {
        std::lock_guard<std::mutex> guard(scansMutex);
        scans.push_back(full);
    };
    HXSettingsManager::sharedSettings().setSyncContactsToServer(false);
    manager.setServerContactsNeedsSync(true);
    manager.syncAddressBookIfNeeded();
    drainDataQueue();
    EXPECT_TRUE(manager.serverContactsNeedsSync());
    EXPECT_TRUE(scans.empty());

    HXSettingsManager::sharedSettings().setSyncContactsToServer(true);
    manager.syncAddressBookIfNeeded();
    drainDataQueue();
    EXPECT_FALSE(manager.serverContactsNeedsSync());
    std::lock_guard<std::mutex> guard(scansMutex);
    EXPECT_EQ(scans, std::vector<bool>{true});
}

TEST_F(HXContactUploadTest, ASecondScanRequestWhileOneRunsIsDropped) {
    auto& manager = HXContactUploadManager::sharedManager();
    std::atomic<int> scans{0};
    std::atomic<bool> release{false};
    manager.scanForTesting = [&](bool) {
        ++scans;
        // Held until the test lets go, for at most 10 s.
        const double until = PlatformClock::monotonicNow() + 10;
        while (!release.load() && PlatformClock::monotonicNow() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    manager.updateLocalAddressbookFullRefresh(false);
    EXPECT_TRUE(manager.isScanning());
    manager.updateLocalAddressbookFullRefresh(true);
    release = true;
    drainDataQueue();
    EXPECT_EQ(scans.load(), 1);
    EXPECT_FALSE(manager.isScanning());
    manager.updateLocalAddressbookFullRefresh(true);
    drainDataQueue();
    EXPECT_EQ(scans.load(), 2);
}

}  // namespace

#include "Classes/Views/HXAlertView.h"
#include "Platform/System/AnalyticsSink.h"

namespace {

TEST_F(HXContactUploadTest, TheUploadQuestionIsAskedOnlyWhileTheUploadIsOff) {
    HXAlertView::resetForTesting();
    auto& manager = HXContactUploadManager::sharedManager();
    std::vector<bool> scans;
    manager.scanForTesting = [&](bool full) { scans.push_back(full); };
    auto usage = AnalyticsSink::named("usage");
    usage->clear();
    auto events = [&] {
        std::vector<std::string> out;
        for (auto& line : usage->records()) out.push_back(line["event"].get<std::string>());
        return out;
    };

    // Already allowed: nothing is asked.
    manager.promptAboutSyncingContactsToServer();
    EXPECT_FALSE(manager.contactsPromptForTesting());
    EXPECT_FALSE(manager.isPromptingForContacts());

    HXSettingsManager::sharedSettings().setSyncContactsToServer(false);
    manager.promptAboutSyncingContactsToServer();
    auto box = manager.contactsPromptForTesting();
    ASSERT_TRUE(box);
    EXPECT_TRUE(manager.isPromptingForContacts());
    box->cancelButtonHit();
    EXPECT_FALSE(manager.isPromptingForContacts());
    EXPECT_FALSE(HXSettingsManager::sharedSettings().syncContactsToServer());
    runFor(1.0);
    HXAlertView::resetForTesting();

    manager.promptAboutSyncingContactsToServer();
    box = manager.contactsPromptForTesting();
    ASSERT_TRUE(box);
    box->confirmButtonHit();
    EXPECT_FALSE(manager.isPromptingForContacts());
    EXPECT_TRUE(HXSettingsManager::sharedSettings().syncContactsToServer());
    drainDataQueue();
    EXPECT_EQ(scans, std::vector<bool>{false});
    EXPECT_EQ(events(), (std::vector<std::string>{"Show_sync_contacts_alert", "Cancel_sync_contacts_alert",
                                                  "Show_sync_contacts_alert", "Sync_contacts"}));
    HXAlertView::resetForTesting();
}

}  // namespace
