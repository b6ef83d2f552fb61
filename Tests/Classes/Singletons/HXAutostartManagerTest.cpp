// Automatic direct-message rows: the decision from the feature flags and the join date, the rows
// written in name order, rows hidden when the flags say no, and strangers met by beacon removed.
#include "Tests/Classes/Network/RestTestFixture.h"

#include "Classes/Model/HXRelationship.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXAutostartManager.h"
#include "Classes/Singletons/HXServerConfigManager.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/NSNotificationCenter.h"

using namespace HuxloTest;

namespace {

// Each test starts with a reset autostart manager and a flags address that points at the emulator,
// so what the emulator is told to answer decides what a flags fetch gives.
class HXAutostartTest : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        HXAutostartManager::resetForTesting();
        NSUserDefaults::standardUserDefaults().setObjectForKey(emulator->rootURL(), kHXFeatureFlagsBaseURLKey);
    }
    // Resets the calling thread's context, so the next lookup reads the store instead of objects
    // registered earlier. Unsaved changes are lost with it, so a test has to save first.
    static void fresh() {
        if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
    }
    // Only inserts and does not save; the caller saves once after its last row. The relationship
    // id and the avatar address are built from the user id, so a test can work out the expected
    // address of a row from its id alone.
    static void addRelationship(const std::string& name, const std::string& userId, bool appUser) {
        auto r = HXRelationship::insertInDefaultManagedObjectContext();
        r->setRelationshipId("r" + userId);
        r->setName(name);
        r->setUserId(userId);
        r->setAvatarUrl("https://i.huxlo.test/" + userId);
        r->setIsAppUserValue(appUser);
    }
    // The observer is in place before the fill starts, so an early posting is not missed. It is
    // removed before the return because its block writes to a local. The drain and the context
    // reset come last, so that the caller's lookups see what the data queue saved. The result is
    // false when no posting came within the wait.
    bool fillAndWait() {
        bool finished = false;
        auto token = NSNotificationCenter::defaultCenter().addObserverForName(
            kHXFinishedAutostart, nullptr, nullptr, [&](const NSNotification&) { finished = true; });
        HXAutostartManager::sharedManager().autoFillChatsWithRelationships();
        bool ok = waitUntil([&] { return finished; }, 60);
        NSNotificationCenter::defaultCenter().removeObserver(token);
        drainDataQueue();
        fresh();
        return ok;
    }
    // The optional keeps "no answer came" apart from "the answer was no", which is why callers
    // check has_value() first. Unlike fillAndWait(), this leaves the context as it is, so a caller
    // that looks at rows afterwards calls fresh() itself.
    std::optional<bool> decide() {
        std::optional<bool> decision;
        HXAutostartManager::sharedManager().checkNeedsAutoFillWithBlock([&](bool wanted) { decision = wanted; });
        waitUntil([&] { return decision.has_value(); }, 60);
        drainDataQueue();
        return decision;
    }
};

// A user is new only when both dates exist and the join date is not before the start date. The
// answer is then the opposite of that group's kill switch: joined 999 with start 1000 is existing,
// so an existing-user switch of true gives false.
TEST_F(HXAutostartTest, TheDecisionTable) {
    struct Case {
        const char* label;
        std::optional<double> joined;
        std::optional<double> startDate;
        bool newKill, existingKill, wanted;
    };
    // In all rows but "no join date: existing" the two switches are opposite, so picking the wrong
    // group would turn the answer round and fail the case.
    const Case cases[] = {
        {"new user, new rows on", 2000, 1000, false, true, true},
        {"new user, new rows off", 2000, 1000, true, false, false},
        {"joined exactly at the start counts as new", 1000, 1000, false, true, true},
        {"joined before: existing", 999, 1000, false, true, false},
        {"existing user, existing rows on", 999, 1000, true, false, true},
        {"no join date: existing", std::nullopt, 1000, false, false, true},
        {"no join date, existing off", std::nullopt, 1000, false, true, false},
        {"no start date: nobody is new", 5000, std::nullopt, false, true, false},
    };
    auto& settings = HXSettingsManager::sharedSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A missing date is written as nullopt and not skipped, otherwise the date of the previous
        // case would still count in this one.
        settings.user()->setJoinDate(c.joined ? std::optional<Date>(Date::dateWithTimeIntervalSince1970(*c.joined)) : std::nullopt);
        settings.setAutostartDMsNewUserKillSwitchDate(
            c.startDate ? std::optional<Date>(Date::dateWithTimeIntervalSince1970(*c.startDate)) : std::nullopt);
        settings.setAutostartDMsNewUserKillSwitch(c.newKill);
        settings.setAutostartDMsExistingUserKillSwitch(c.existingKill);
        EXPECT_EQ(HXAutostartManager::autoFillWanted(), c.wanted);
    }
}

// The relationships are inserted as B, A, C, so insertion order cannot pass for name order. The
// dates count down from the number of relationships, and the two skipped ones are part of that
// number: with five in all, A gets 5, not 3.
TEST_F(HXAutostartTest, RowsFollowTheNameOrderAndSkipNonUsersAndRealConversations) {
    addRelationship("B", "1102", true);
    addRelationship("A", "1101", true);
    addRelationship("C", "1103", true);
    addRelationship("D", "1104", false);
    addRelationship("E", "1105", true);
    // This user already has a direct_message row, under a name other than the relationship's "E".
    // If the fill overwrote it, the chat type or the name checked at the end would show it.
    auto talked = HXUser::insertInDefaultManagedObjectContext();
    talked->setUserId(std::string("1105"));
    talked->setName(std::string("E from the service"));
    talked->setChatType(std::string("direct_message"));
    talked->setLastMessageDate(Date::dateWithTimeIntervalSince1970(1.6e9));
    // The save has to come before the fill, since fillAndWait() resets this context and would drop
    // unsaved rows.
    HXDataManager::sharedInstance().save();
    // Set by hand, so that the check after the fill proves the fill cleared it.
    HXAutostartManager::sharedManager().setIsLoadingAutostartDMs(true);

    ASSERT_TRUE(fillAndWait());
    EXPECT_FALSE(HXAutostartManager::sharedManager().isLoadingAutostartDMs());
    // Five relationships in name order A, B, C, D, E: dates 5, 4, 3 for A, B, C.
    for (auto [id, seconds] : std::vector<std::pair<std::string, double>>{{"1101", 5}, {"1102", 4}, {"1103", 3}}) {
        SCOPED_TRACE(id);
        auto row = HXUser::userWithId(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->chatType(), std::optional<std::string>("direct_message_auto"));
        EXPECT_EQ(row->chatId(), std::optional<std::string>(id));
        EXPECT_EQ(row->avatarUrl(), std::optional<std::string>("https://i.huxlo.test/" + id));
        EXPECT_TRUE(row->showInInboxValue());
        EXPECT_FALSE(row->hiddenValue());
        EXPECT_EQ(row->unreadCountValue(), 0);
        EXPECT_EQ(row->lastMessageDate()->timeIntervalSince1970(), seconds);
        EXPECT_TRUE(row->detail().has_value());
    }
    // 1104 is the relationship that is not an app user, so no user row may exist for it at all.
    EXPECT_FALSE(HXUser::userWithId(std::string("1104")));
    auto kept = HXUser::userWithId(std::string("1105"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->chatType(), std::optional<std::string>("direct_message"));
    EXPECT_EQ(kept->name(), std::optional<std::string>("E from the service"));
}

// A first fill puts the row in the inbox, so the last check shows a real change from shown to
// hidden and not a row that was never shown.
TEST_F(HXAutostartTest, WithoutAFlagsFileNoRowsAreWantedAndSilentRowsLeaveTheInbox) {
    addRelationship("A", "1101", true);
    HXDataManager::sharedInstance().save();
    ASSERT_TRUE(fillAndWait());
    ASSERT_TRUE(HXUser::userWithId(std::string("1101"))->showInInboxValue());

    // The flags request is answered with 404, so the decision has to be made without a flags file.
    // It must still arrive, and as a no.
    emulator->failNext(1, 404, "/huxlo-feature-flags/");
    HXSettingsManager::sharedSettings().user()->setJoinDate(Date::dateWithTimeIntervalSince1970(1.7e9));
    auto decision = decide();
    ASSERT_TRUE(decision.has_value());
    EXPECT_FALSE(*decision);
    // The main context may still hold the row as it was read above, with the old inbox value, so
    // it is reset before the second lookup.
    fresh();
    EXPECT_FALSE(HXUser::userWithId(std::string("1101"))->showInInboxValue());
}

// The join date equals start_date, 1000, so the user just counts as new and new_users applies.
// Here true allows the rows, the reverse of a kill switch.
TEST_F(HXAutostartTest, FlagsThatAllowNewUsersWriteTheRowsAfterAFetch) {
    emulator->settings({{"feature_flags", {{"autostart-dms", {{"new_users", true}, {"start_date", 1000}}}}}});
    HXSettingsManager::sharedSettings().user()->setJoinDate(Date::dateWithTimeIntervalSince1970(1000));
    addRelationship("A", "1101", true);
    HXDataManager::sharedInstance().save();
    // The wait is written out here because fillAndWait() starts the fill directly, while this test
    // goes through the call that decides first.
    bool finished = false;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        kHXFinishedAutostart, nullptr, nullptr, [&](const NSNotification&) { finished = true; });
    HXAutostartManager::sharedManager().maybeAutoFillChatsWithRelationships();
    EXPECT_TRUE(waitUntil([&] { return finished; }, 60));
    NSNotificationCenter::defaultCenter().removeObserver(token);
    drainDataQueue();
    fresh();
    EXPECT_TRUE(HXUser::userWithId(std::string("1101")));
}

// Both users were found by beacon and differ only in that 1202 also has a relationship, so that
// alone must save it.
TEST_F(HXAutostartTest, BeaconStrangersGoAndBeaconContactsStay) {
    for (auto id : {"1201", "1202"}) {
        auto u = HXUser::insertInDefaultManagedObjectContext();
        u->setUserId(std::string(id));
        u->setFoundViaBeaconValue(true);
    }
    addRelationship("Friend", "1202", true);
    // Without this save the later context reset would drop 1201 by itself, and its absence would
    // prove nothing about the deletion.
    HXDataManager::sharedInstance().save();
    HXAutostartManager::sharedManager().deleteIBeaconRandos();
    drainDataQueue();
    fresh();
    EXPECT_FALSE(HXUser::userWithId(std::string("1201")));
    EXPECT_TRUE(HXUser::userWithId(std::string("1202")));
}

}  // namespace
