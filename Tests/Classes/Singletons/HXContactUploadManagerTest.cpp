// Uploading the mirrored phone numbers against the emulator: batches of 500 in gzip JSON bodies,
// the body objects, the 202 answer, and the batch poll's back-off (manual clock) that ends in the
// relationships the service made.
#include "Tests/Classes/Network/RestTestFixture.h"
#include "Tests/Support/DiagnosticLog.h"

#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Singletons/HXAddressBookManager.h"
#include "Classes/Network/HXUpdateLocalAddressBookOperation.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXContactUploadManager.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/System/ABAddressBook.h"
#include "Platform/System/ABPerson.h"
#include "Tests/Support/AddressBookCards.h"

#include <cstdio>
#include <filesystem>
#include <thread>

using namespace HuxloTest;

namespace {

// Runs the upload manager against the emulator, starting with the upload allowed and the last full
// upload dated now. Tests insert phone numbers, start a sync and then look at what the emulator
// received. The work spreads over the data queue and the network, so results are read after a
// drain or a bounded wait.
class HXContactUploadTest : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        HXContactUploadManager::resetForTesting();
        // The permission is on by default here; tests about a user who has not agreed switch it
        // off themselves.
        HXSettingsManager::sharedSettings().setSyncContactsToServer(true);
        HXSettingsManager::sharedSettings().setLastUploadedFullAddressBook(Date::now());
    }
    void TearDown() override {
        // The polling tests stop the clock, and it has to run again before the rest of the
        // teardown and the next test.
        PlatformClock::useSystemClock();
        RestTest::TearDown();
        // The tests' hooks point into their own frames: a later test's delayed start-up must not
        // call them.
        HXContactUploadManager::resetForTesting();
    }

    // Inserts a phone number with a new contact of its own. An absent name leaves the contact
    // without one, while absent raw text and GUID are set as absent. Nothing is saved here, so the
    // caller must save before starting a sync.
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
    // Each number, name and GUID is different, so no two rows can be taken for one: index 5 gives
    // "+1 4440000005" and "g5". One save at the end covers all rows.
    static void addNumbers(int count) {
        for (int i = 0; i < count; ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "+1 444%07d", i);
            addNumber("Person " + std::to_string(i), number, std::string(number), "g" + std::to_string(i));
        }
        HXDataManager::sharedInstance().save();
    }
    // Waits up to 60 seconds for at least the given number of uploads, then returns all that
    // arrived. A timeout is not reported here: callers must check the size, which also catches an
    // upload too many.
    std::vector<nlohmann::json> uploads(size_t count) {
        waitUntil([&] { return emulator->posted("import_contacts", "POST").size() >= count; }, 60);
        auto posted = emulator->posted("import_contacts", "POST");
        return std::vector<nlohmann::json>(posted.begin(), posted.end());
    }
    // Counts the numbers not yet marked as reported to the server. A failed fetch gives -1, so it
    // cannot pass for "none left".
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
    // The batch count is the total divided by 500, rounded up. 1000 makes two full batches with no
    // empty third, 1001 leaves a single number for the third, and 0 makes none.
    for (auto c : {Case{1, 1, 1}, Case{500, 1, 500}, Case{1000, 2, 500}, Case{1001, 3, 1}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(HXContactUploadManager::batchCountForObjects(c.count), c.batches);
        // With no batches there is no last index: subtracting 1 from an unsigned 0 would wrap
        // round to a huge number.
        if (c.batches) {
            EXPECT_EQ(HXContactUploadManager::batchSizeForObjectsAtIndex(c.count, c.batches - 1), c.last);
        }
    }
}

TEST_F(HXContactUploadTest, AThousandAndOneNumbersGoInThreeGzippedBatchesMarkedReported) {
    addNumbers(1001);
    HXContactUploadManager::sharedManager().syncContactsToServer();
    // The numbers are already marked when the call returns, before the test has waited for any of
    // the uploads to arrive.
    EXPECT_EQ(unreported(), 0);
    auto posts = uploads(3);
    ASSERT_EQ(posts.size(), 3u);
    std::vector<size_t> sizes;
    for (const auto& post : posts) {
        EXPECT_EQ(post["content_encoding"], "gzip");
        EXPECT_EQ(post["path"], "/v3/relationships/import_contacts");
        sizes.push_back(post["body"].size());
    }
    // The batches may reach the emulator in any order, so their sizes are sorted before the
    // comparison.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<size_t>{1, 500, 500}));

    // Nothing left to send: a second run posts nothing.
    emulator->clearPosted();
    // The emulator's list was emptied just before, so a post found now could only come from this
    // second run. The run finds no unreported number and has nothing to put in a batch.
    HXContactUploadManager::sharedManager().syncContactsToServer();
    drainDataQueue();
    EXPECT_TRUE(emulator->posted("import_contacts").empty());
}

TEST_F(HXContactUploadTest, BodyObjectsCarryNameRawOrNormalisedNumberAndGuid) {
    // The first number has every optional part and the second has none. Where raw text exists it
    // is sent in place of the normalised number: "(555) 555-0104", not "+15555550104".
    addNumber("Chen Wei", "+15555550104", std::string("(555) 555-0104"), std::string("guid-chen"));
    addNumber(std::nullopt, "+15555550105", std::nullopt, std::nullopt);
    HXDataManager::sharedInstance().save();
    HXContactUploadManager::sharedManager().syncContactsToServer();
    auto posts = uploads(1);
    ASSERT_EQ(posts.size(), 1u);
    auto body = posts[0]["body"];
    ASSERT_EQ(body.size(), 2u);
    nlohmann::json named, unnamed;
    // Tells the two entries apart by their name, since their order within the batch is not fixed.
    // If neither had one, "named" would stay null and the comparison below would fail.
    for (auto& entry : body) (entry.contains("name") ? named : unnamed) = entry;
    EXPECT_EQ(named, (nlohmann::json{{"name", "Chen Wei"}, {"phone_number", "(555) 555-0104"}, {"guid", "guid-chen"}}));
    EXPECT_FALSE(unnamed.contains("name"));
    // An absent value leaves its key out of the JSON altogether, and is not sent as null or as an
    // empty string.
    EXPECT_FALSE(unnamed.contains("guid"));
    EXPECT_FALSE(unnamed["phone_number"].get<std::string>().empty());
}

TEST_F(HXContactUploadTest, TheUploadWaitsForTheUsersPermission) {
    HXSettingsManager::sharedSettings().setSyncContactsToServer(false);
    addNumbers(3);
    HXContactUploadManager::sharedManager().syncContactsToServer();
    drainDataQueue();
    EXPECT_TRUE(emulator->posted("import_contacts").empty());
    // The numbers must stay unmarked. If they were marked without being sent, a sync after the
    // user agrees would pass them over.
    EXPECT_EQ(unreported(), 3);
}

TEST_F(HXContactUploadTest, TheBatchIsPolledWithBackOffUntilItsRelationshipsArrive) {
    PlatformClock::useManualClock(1.0e9);
    // The emulator answers the first two polls as not ready and the third with the result.
    emulator->settings({{"batch_polls", 2}});
    int recentAsked = 0;
    HXContactUploadManager::sharedManager().updateRecentRelationships = [&recentAsked] { ++recentAsked; };
    addNumber("Chen Wei", "+15555550104", std::string("+1 5555550104"), std::string("guid-chen"));
    HXDataManager::sharedInstance().save();
    HXContactUploadManager::sharedManager().syncContactsToServer();
    ASSERT_EQ(uploads(1).size(), 1u);
    // The upload's answer has to be handled before the clock moves, because the first wait counts
    // from the moment it is set. Advancing too early would put the deadline later than the test
    // expects.
    drainDataQueue();
    runFor(0.2);
    // No poll before the first 2 s.
    EXPECT_TRUE(emulator->posted("relationships/batch/").empty());

    auto polls = [&] { return emulator->posted("/v4/relationships/batch/", "GET"); };
    PlatformClock::advance(2.0);
    ASSERT_TRUE(waitUntil([&] { return polls().size() == 1; }, 60));
    // 444 is the emulator's "not ready yet" answer; it must lead to another poll, not end the
    // polling as an error.
    EXPECT_EQ(polls()[0]["status"], 444);
    // The next wait is 1.5 times longer: 2.9 s is not enough, 3.0 s is.
    runFor(0.2);
    // 2.0 × 1.5 is 3.0 seconds. The test stops at 2.9, gives a wrongly timed poll a chance to
    // appear, and then adds the missing 0.1.
    PlatformClock::advance(2.9);
    runFor(0.2);
    EXPECT_EQ(polls().size(), 1u);
    PlatformClock::advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return polls().size() == 2; }, 60));
    runFor(0.2);
    // The third wait is 3.0 × 1.5 = 4.5 seconds. The short run before it lets the second answer
    // set that wait while the clock stands still.
    PlatformClock::advance(4.5);
    ASSERT_TRUE(waitUntil([&] { return polls().size() == 3; }, 60));
    EXPECT_EQ(polls()[2]["status"], 200);
    // The finished batch asks once for the recent relationships, through the hook set at the
    // start.
    ASSERT_TRUE(waitUntil([&] { return recentAsked == 1; }, 60));
    drainDataQueue();
    // The relationship is stored by work on another queue. Resetting this context drops the
    // objects it holds, so the lookup below reads the stored state.
    if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
    auto relationship = HXRelationship::relationshipWithUserId(std::string("1004"));
    ASSERT_TRUE(relationship);
}

TEST_F(HXContactUploadTest, AnAcceptedAnswerOf202StillStartsThePoll) {
    PlatformClock::useManualClock(1.0e9);
    // Replaces the next upload's answer with a 202 that carries a batch id of the test's own. The
    // poll's path must contain 777, which shows that the id was read from this body.
    emulator->answerNext(1, 202, {{"meta", {{"code", 202}}}, {"response", {{"batch_id", "777"}}}}, "import_contacts");
    addNumbers(1);
    HXContactUploadManager::sharedManager().syncContactsToServer();
    ASSERT_EQ(uploads(1).size(), 1u);
    drainDataQueue();
    runFor(0.2);
    // The first poll is due after the same 2 seconds as with an ordinary answer.
    PlatformClock::advance(2.0);
    ASSERT_TRUE(waitUntil([&] { return !emulator->posted("/v4/relationships/batch/777", "GET").empty(); }, 60));
}

TEST_F(HXContactUploadTest, GroupsAreTakenOutOfTheAddressBookByTheirNumbers) {
    ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Authorized);
    std::filesystem::remove(ABAddressBook::filePath());
    // Both the address book file and this entry in the user defaults outlive a test, so both are
    // cleared before the groups' cards are written.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(HXAddressBookManager::kWrittenCardsKey);
    std::vector<std::shared_ptr<HXGroup>> groups;
    for (const auto& [id, number] : std::vector<std::pair<std::string, std::string>>{
             {"9001", "+15550001"}, {"9002", "+15550002"}, {"9003", "+15550003"}}) {
        auto group = HXGroup::insertInDefaultManagedObjectContext();
        group->setGroupId(id);
        group->setName("Group " + id);
        group->setRelatedPhoneNumber(number);
        // Writes the group's card into the address book and leaves the card's id in the group,
        // which the check on the third group below relies on.
        HXAddressBookManager::saveChatToContactsWithAddressBookAndSave(group, nullptr, false);
        groups.push_back(group);
    }
    // Only the third remembers its card's id: the other two are found by their numbers.
    groups[0]->setAddressBookIdValue(0);
    groups[1]->setAddressBookIdValue(0);
    ASSERT_GT(groups[2]->addressBookIdValue(), 0);
    // A person's own card that carries a group's number stays.
    auto own = HuxloTest::savePersonsOwnCard("Dana", "+15550002");
    ASSERT_TRUE(own);
    // Three group cards and Dana's: this confirms the starting point, so the single card left at
    // the end really is the result of the removal.
    ASSERT_EQ(ABAddressBook::createWithOptions()->personCount(), 4u);
    HXDataManager::sharedInstance().save();

    HXContactUploadManager::sharedManager().removeAllGroupsFromAddressbook();
    drainDataQueue();
    auto left = ABAddressBook::createWithOptions()->allPeople();
    ASSERT_EQ(left.size(), 1u) << "the groups' cards are still in the address book";
    // Compares record ids, because a leftover group card could have the same number as Dana's.
    EXPECT_EQ(left[0]->recordID(), own->recordID());
    if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
    // The removal also has to clear the stored card id, or the group would keep pointing to a card
    // that no longer exists. The reset before it makes the value come from the store and not from
    // the object changed above.
    EXPECT_EQ(HXGroup::groupWithId(std::string("9003"))->addressBookIdValue(), 0);
}

}  // namespace

namespace {

// The address book's scans, seen where the scan reports them: its "starting the local addressbook
// scan" line in the diagnostic log, and the mark of the last scan in the user defaults, which a full
// scan starts again from 0 and an incremental one leaves as it was (the address book is empty, so
// no scan finds anything to move it on).
class HXContactScanTest : public HXContactUploadTest {
protected:
    // Any mark other than 0 would do, since a full scan sets it back to 0. A float holds this
    // value exactly, so the tests can compare it with EXPECT_EQ.
    static constexpr float kEarlierScan = 12345.0f;
    void SetUp() override {
        HXContactUploadTest::SetUp();
        ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Authorized);
        std::filesystem::remove(ABAddressBook::filePath());
        // One contact mirrored already: without any, every scan is a full one.
        addNumber(std::string("Ann"), "+15551234567", std::string("555 123 4567"), std::nullopt);
        HXDataManager::sharedInstance().save();
        NSUserDefaults::standardUserDefaults().setFloatForKey(kEarlierScan, kHXLastAddressBookScanKey);
        // Marking the log comes last, so that lines written during the set-up are not counted as
        // scans of the test.
        scans.mark();
    }
    std::size_t scanCount() { return scans.count("starting the local addressbook scan"); }
    // Together with the count this tells the kind of scan: 0 after a full one, kEarlierScan after
    // an incremental one or none at all.
    static float lastScanMark() { return NSUserDefaults::standardUserDefaults().floatForKey(kHXLastAddressBookScanKey); }
    DiagnosticLogReader scans;
};

TEST_F(HXContactScanTest, PendingSettingsChangesStartTheScanOnlyWhenTheUploadIsAllowed) {
    auto& manager = HXContactUploadManager::sharedManager();
    HXSettingsManager::sharedSettings().setSyncContactsToServer(false);
    manager.setServerContactsNeedsSync(true);
    manager.syncAddressBookIfNeeded();
    drainDataQueue();
    // The request is kept, not dropped, while the upload is not allowed. The second half depends
    // on this: it switches the permission on and calls again without setting the flag a second
    // time.
    EXPECT_TRUE(manager.serverContactsNeedsSync());
    EXPECT_EQ(scanCount(), 0u);
    EXPECT_EQ(lastScanMark(), kEarlierScan);

    HXSettingsManager::sharedSettings().setSyncContactsToServer(true);
    manager.syncAddressBookIfNeeded();
    drainDataQueue();
    EXPECT_FALSE(manager.serverContactsNeedsSync());
    EXPECT_EQ(scanCount(), 1u);
    EXPECT_EQ(lastScanMark(), 0.0f) << "the scan was a full one";
}

TEST_F(HXContactScanTest, ASecondScanRequestWhileOneRunsIsDropped) {
    auto& manager = HXContactUploadManager::sharedManager();
    // The data queue is held busy, so the scan asked for stays under way until the test lets go.
    std::atomic<bool> release{false}, holding{false};
    // Occupies the data queue from another thread, hence the atomic flags. The 30-second limit
    // frees the queue even if the release never comes.
    HXBackgroundManager::sharedManager()->runBackgroundBlock([&] {
        holding = true;
        const double until = PlatformClock::monotonicNow() + 30;
        while (!release.load() && PlatformClock::monotonicNow() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }, 60));
    manager.updateLocalAddressbookFullRefresh(false);
    // The manager counts as scanning from the moment of the request, although the scan itself is
    // still waiting behind the held block. That is what lets it refuse a second request this
    // early.
    EXPECT_TRUE(manager.isScanning());
    // The second request asks for a full scan and the first did not, so the mark shows afterwards
    // which one ran: a full scan would have set it to 0.
    manager.updateLocalAddressbookFullRefresh(true);
    EXPECT_EQ(scans.count("bailing local address book, already running"), 1u);
    release = true;
    drainDataQueue();
    EXPECT_EQ(scanCount(), 1u);
    EXPECT_EQ(lastScanMark(), kEarlierScan) << "the scan that ran is the first, incremental one";
    EXPECT_FALSE(manager.isScanning());
    // The refusal lasts only as long as the scan. A new request after its end is accepted, raises
    // the count to 2 and, being full, resets the mark.
    manager.updateLocalAddressbookFullRefresh(true);
    drainDataQueue();
    EXPECT_EQ(scanCount(), 2u);
    EXPECT_EQ(lastScanMark(), 0.0f);
}

}  // namespace

#include "Classes/Views/HXAlertView.h"
#include "Tests/Classes/Views/AlertBoxInWindows.h"
#include "Platform/System/AnalyticsSink.h"

namespace {

// Goes through the three outcomes in turn: not asked, asked and declined, asked and accepted. The
// later checks on events and scans cover the whole sequence, so the order of the steps matters.
TEST_F(HXContactScanTest, TheUploadQuestionIsAskedOnlyWhileTheUploadIsOff) {
    HXAlertView::resetForTesting();
    auto& manager = HXContactUploadManager::sharedManager();
    auto usage = AnalyticsSink::named("usage");
    usage->clear();
    // Gives the names of the recorded events in order. The sink was cleared just before, so events
    // of earlier tests do not appear.
    auto events = [&] {
        std::vector<std::string> out;
        for (auto& line : usage->records()) out.push_back(line["event"].get<std::string>());
        return out;
    };

    // Already allowed: nothing is asked.
    manager.promptAboutSyncingContactsToServer();
    EXPECT_FALSE(boxInWindows());
    EXPECT_FALSE(manager.isPromptingForContacts());

    HXSettingsManager::sharedSettings().setSyncContactsToServer(false);
    manager.promptAboutSyncingContactsToServer();
    auto box = boxInWindows();
    ASSERT_TRUE(box);
    EXPECT_TRUE(manager.isPromptingForContacts());
    // Declining ends the prompt and leaves the setting off, so the question may be asked again
    // later.
    box->cancelButtonHit();
    EXPECT_FALSE(manager.isPromptingForContacts());
    EXPECT_FALSE(HXSettingsManager::sharedSettings().syncContactsToServer());
    // Lets the dismissed box finish closing before the alert state is reset, so that the next
    // lookup finds the second question's box and not the first.
    runFor(1.0);
    HXAlertView::resetForTesting();

    manager.promptAboutSyncingContactsToServer();
    box = boxInWindows();
    ASSERT_TRUE(box);
    box->confirmButtonHit();
    EXPECT_FALSE(manager.isPromptingForContacts());
    EXPECT_TRUE(HXSettingsManager::sharedSettings().syncContactsToServer());
    drainDataQueue();
    // The count covers the whole test, so it also shows that neither the skipped question nor the
    // declined one started a scan.
    EXPECT_EQ(scanCount(), 1u);
    EXPECT_EQ(lastScanMark(), kEarlierScan) << "the scan after the yes is an incremental one";
    // Two questions give four events. The very first call, made while the upload was already
    // allowed, leaves no trace in the list.
    EXPECT_EQ(events(), (std::vector<std::string>{"Show_sync_contacts_alert", "Cancel_sync_contacts_alert",
                                                  "Show_sync_contacts_alert", "Sync_contacts"}));
    HXAlertView::resetForTesting();
}

}  // namespace
