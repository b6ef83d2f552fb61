// Adding picked people to a group against the emulator, the member list made from each kind of
// picked item, and the check that chooses the nearby-users manager.
#include "Tests/Classes/Network/RestTestFixture.h"

#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABEmailAddress.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXUpdateGroupOperation.h"
#include "Classes/Singletons/HXBeaconProximityManager.h"
#include "Classes/Singletons/HXCoreBluetoothProximityManager.h"
#include "Classes/Singletons/HXGroupMembersManager.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/System/AnalyticsSink.h"

using namespace HuxloTest;
using Item = HXGroupMembersManager::PickedItem;

namespace {

// Gives each test a newly reset manager on top of the emulator and data store that the base
// fixture sets up.
class HXGroupMembersTest : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        // The manager is shared by the whole process, and the tests give it hooks that capture
        // their local variables by reference. The reset keeps one test's hooks from being called
        // in the next.
        HXGroupMembersManager::resetForTesting();
    }
    void TearDown() override {
        // Some tests switch to a manual clock. The clock is global, and TearDown runs even after a
        // failed ASSERT, so time is running normally again for the next test.
        PlatformClock::useSystemClock();
        RestTest::TearDown();
    }
    static std::shared_ptr<HXABContact> contact(const std::string& name) {
        auto c = HXABContact::insertInDefaultManagedObjectContext();
        c->setFullName(name);
        return c;
    }
    // Fetches group 2001 from the emulator and returns the stored object, or null if it is not
    // there, which is why callers assert the result. The check inside is an EXPECT because ASSERT
    // macros cannot be used in a function that returns a value.
    std::shared_ptr<HXGroup> storedGroup() {
        HXUpdateGroupOperation::spawnForGroupIdWithDelegate("2001", delegate);
        EXPECT_TRUE(waitUntil([&] { return delegate->count() >= 1; }, 60));
        drainDataQueue();
        // Drops the objects this context already holds, so the lookup below reads what the
        // operation saved on the data queue.
        if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
        return HXGroup::groupWithId(std::string("2001"));
    }
};

TEST_F(HXGroupMembersTest, EachKindOfPickedItemGivesItsMemberObject) {
    auto relationship = HXRelationship::insertInDefaultManagedObjectContext();
    relationship->setName(std::string("Own Name"));
    relationship->setUserId(std::string("1004"));
    auto mirrored = HXRelationship::insertInDefaultManagedObjectContext();
    mirrored->setName(std::string("Service Name"));
    mirrored->setUserId(std::string("1005"));
    // This relationship has a name of its own and a linked contact. The contact's name wins, so
    // "Book Name" is expected below, not "Service Name".
    mirrored->setContact(contact("Book Name"));
    auto member = HXMember::insertInDefaultManagedObjectContext();
    member->setName(std::string("Member"));
    member->setGlobalUserId(std::string("1006"));
    auto number = HXABPhoneNumber::insertInDefaultManagedObjectContext();
    number->setPhoneNumber(std::string("+15550199"));
    number->setContact(contact("Phone Person"));
    auto address = HXABEmailAddress::insertInDefaultManagedObjectContext();
    address->setEmailAddress(std::string("mail@person.test"));
    address->setContact(contact("Mail Person"));
    auto user = HXUser::insertInDefaultManagedObjectContext();
    user->setName(std::string("Partner"));
    user->setUserId(std::string("1003"));
    // A name without any id gives the service nothing to address, so this user is left out of the
    // member list.
    auto nobody = HXUser::insertInDefaultManagedObjectContext();
    nobody->setName(std::string("No Ids"));
    HXDataManager::sharedInstance().save();

    std::vector<Item> items = {relationship, mirrored, member, number, address, user, nobody,
                               std::string("typed@mail.test"), std::string("hello")};
    auto body = HXGroupMembersManager::contactsAsJSONForMultipleAddForGroupId(items, "2001");
    auto members = body["members"];
    ASSERT_EQ(members.size(), 7u);
    auto expectMember = [&](size_t i, const char* nickname, const char* key, const char* value) {
        SCOPED_TRACE(nickname);
        EXPECT_EQ(members[i]["nickname"], nickname);
        EXPECT_EQ(members[i][key], value);
        // rfind with position 0 can match only at the start, so this is a prefix test: the guid
        // begins with the group id and a colon.
        EXPECT_EQ(members[i]["guid"].get<std::string>().rfind("2001:", 0), 0u);
    };
    expectMember(0, "Own Name", "user_id", "1004");
    expectMember(1, "Book Name", "user_id", "1005");
    expectMember(2, "Member", "user_id", "1006");
    expectMember(3, "Phone Person", "phone_number", "+15550199");
    expectMember(4, "Mail Person", "email", "mail@person.test");
    expectMember(5, "Partner", "user_id", "1003");
    expectMember(6, "typed@mail.test", "email", "typed@mail.test");
    EXPECT_FALSE(members[0].contains("phone_number"));

    // A number keeps its add guid from one group to the next.
    ASSERT_TRUE(number->addUserGuid().has_value());
    // Only the part before the colon depends on the group. The rest comes from the number's stored
    // add guid, giving "2001:" and "2002:" with the same ending.
    auto again = HXGroupMembersManager::contactsAsJSONForMultipleAddForGroupId({number}, "2002");
    EXPECT_EQ(again["members"][0]["guid"], "2002:" + *number->addUserGuid());
    EXPECT_EQ(members[3]["guid"], "2001:" + *number->addUserGuid());
}

TEST_F(HXGroupMembersTest, AddedMembersReachTheServiceAndTheGroupIsRefreshedLater) {
    // The refresh comes some seconds after the add. With a manual clock the test decides when that
    // time has passed and can look at the state just before it.
    PlatformClock::useManualClock(1.0e9);
    auto group = storedGroup();
    ASSERT_TRUE(group);
    std::vector<std::string> refreshed;
    int uploads = 0;
    auto& manager = HXGroupMembersManager::sharedManager();
    // Both hooks replace the real work with a record of the call, so the test sees when a refresh
    // or a contact upload is asked for.
    manager.updateGroup = [&](const std::string& id) { refreshed.push_back(id); };
    manager.syncContactsToServer = [&] { ++uploads; };
    auto user = HXUser::insertInDefaultManagedObjectContext();
    user->setName(std::string("Chen Wei"));
    user->setUserId(std::string("1004"));
    auto number = HXABPhoneNumber::insertInDefaultManagedObjectContext();
    number->setPhoneNumber(std::string("+15555550105"));
    // Starts as already notified, so the check below can show that the add clears the mark and
    // asks for a new upload.
    number->setHasNotifiedServerAboutContact(true);
    number->setContact(contact("Dana Kowalski"));
    HXDataManager::sharedInstance().save();

    manager.addMembersToGroupForContactSelector({user, number}, group, nullptr);
    EXPECT_TRUE(group->addingMembers());
    EXPECT_EQ(uploads, 1);
    EXPECT_FALSE(number->hasNotifiedServerAboutContact());
    EXPECT_TRUE(number->syncGUID().has_value());
    // The request goes out in the background after the add call has returned, so the test waits
    // for the emulator to record it.
    ASSERT_TRUE(waitUntil([&] { return !emulator->posted("/v3/groups/2001/members/add", "POST").empty(); }, 60));
    auto post = emulator->posted("/v3/groups/2001/members/add", "POST")[0];
    EXPECT_EQ(post["status"], 200);
    EXPECT_EQ(post["body"]["members"].size(), 2u);
    drainDataQueue();
    // Real time passes here but the manual clock stands still, so a refresh made right after the
    // answer would show up as a failure in the next check.
    runFor(0.2);
    EXPECT_TRUE(refreshed.empty());
    PlatformClock::advance(5.0);
    ASSERT_TRUE(waitUntil([&] { return refreshed.size() == 1; }, 60));
    EXPECT_EQ(refreshed[0], "2001");
}

TEST_F(HXGroupMembersTest, A202AnswerCountsAsAddedAndOtherFailuresDoNot) {
    PlatformClock::useManualClock(1.0e9);
    auto group = storedGroup();
    ASSERT_TRUE(group);
    std::vector<std::string> refreshed;
    auto& manager = HXGroupMembersManager::sharedManager();
    manager.updateGroup = [&](const std::string& id) { refreshed.push_back(id); };
    auto user = HXUser::insertInDefaultManagedObjectContext();
    user->setName(std::string("Chen Wei"));
    user->setUserId(std::string("1004"));
    HXDataManager::sharedInstance().save();

    // Applies to one matching request. The status is 202 and the response object is empty, so the
    // refresh that follows cannot depend on member data in the answer.
    emulator->answerNext(1, 202, {{"meta", {{"code", 202}}}, {"response", nlohmann::json::object()}}, "members/add");
    manager.addMembersToGroupForContactSelector({user}, group, nullptr);
    ASSERT_TRUE(waitUntil([&] { return emulator->posted("members/add").size() == 1; }, 60));
    drainDataQueue();
    runFor(0.2);
    PlatformClock::advance(5.0);
    ASSERT_TRUE(waitUntil([&] { return refreshed.size() == 1; }, 60));

    // The group and user are the same as before, so the status is the only thing that can change
    // the outcome.
    emulator->failNext(1, 500, "members/add");
    manager.addMembersToGroupForContactSelector({user}, group, nullptr);
    ASSERT_TRUE(waitUntil([&] { return emulator->posted("members/add").size() == 2; }, 60));
    drainDataQueue();
    runFor(0.2);
    // One second more than the step that released the first refresh. A count still at 1 therefore
    // means that the failed add planned none, not that it is late.
    PlatformClock::advance(6.0);
    runFor(0.2);
    EXPECT_EQ(refreshed.size(), 1u);
}

TEST_F(HXGroupMembersTest, AnEmptyMemberListIsNotSent) {
    auto group = storedGroup();
    ASSERT_TRUE(group);
    auto nobody = HXUser::insertInDefaultManagedObjectContext();
    nobody->setName(std::string("No Ids"));
    HXDataManager::sharedInstance().save();
    // Neither item yields a member: the user has no id, and "hi" is not a mail address.
    HXGroupMembersManager::sharedManager().addMembersToGroupForContactSelector({nobody, std::string("hi")}, group, nullptr);
    drainDataQueue();
    runFor(0.3);
    EXPECT_TRUE(emulator->posted("members/add").empty());
    // The group is not marked as adding when nothing is sent, since no answer would come to end
    // that state.
    EXPECT_FALSE(group->addingMembers());
}

TEST_F(HXGroupMembersTest, StartingAGroupReportsAndOpensTheScreen) {
    auto sink = AnalyticsSink::named("usage");
    sink->clear();
    int shown = 0;
    // Counts the call in place of opening the real screen.
    HXGroupMembersManager::sharedManager().showNewGroupView = [&] { ++shown; };
    HXGroupMembersManager::sharedManager().startAGroup();
    EXPECT_EQ(shown, 1);
    auto lines = sink->records();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "Tap_Start_Group");
}

TEST_F(HXGroupMembersTest, TheBackgroundModesDecideWhichNearbyManagerIsMade) {
    using Modes = std::vector<std::string>;
    // One row of the table. A code of 0 means that no error object is expected, which is separate
    // from whether the check passes.
    struct Case {
        std::int64_t kind;
        Modes modes;
        bool passes;
        int code;
    };
    // Kind 2 accepts the peripheral mode alone and refuses it together with central; kind 1
    // accepts both together but not central alone; kind 0 accepts an empty list. Each refusal has
    // its own code, 222, 111 or 333. The unknown kind 7 is refused without an error, so callers
    // must look at the return value and not just at the error.
    const Case cases[] = {
        {2, {"bluetooth-peripheral"}, true, 0},
        {2, {"bluetooth-peripheral", "bluetooth-central"}, false, 222},
        {2, {}, false, 222},
        {1, {"bluetooth-peripheral", "bluetooth-central"}, true, 0},
        {1, {"bluetooth-central"}, false, 111},
        {0, {}, true, 0},
        {0, {"bluetooth-central"}, false, 333},
        {7, {}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " modes " << c.modes.size());
        std::optional<HXGroupMembersManager::ProximityError> error;
        nlohmann::json info = {{"UIBackgroundModes", c.modes}};
        EXPECT_EQ(HXGroupMembersManager::sanityCheckAppInfoForProximityTypeError(info, c.kind, &error), c.passes);
        if (c.code) {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->domain, "HXApplicationTaskManager");
            EXPECT_EQ(error->code, c.code);
        } else {
            EXPECT_FALSE(error.has_value());
        }
    }

    auto& manager = HXGroupMembersManager::sharedManager();
    nlohmann::json info = {{"UIBackgroundModes", {"bluetooth-peripheral", "bluetooth-central"}}};
    // The hook captures info by reference, so assigning a new value to info below changes what the
    // manager reads on its next call.
    manager.infoDictionary = [&] { return info; };
    // No kind has been set since the reset, and the manager then follows the rules of kind 2: both
    // modes together give null.
    EXPECT_EQ(manager.bluetoothProximityManager(), nullptr);
    info = {{"UIBackgroundModes", {"bluetooth-peripheral"}}};
    // The earlier null was not remembered. With modes that pass, the next call makes the manager,
    // and later calls return that same object.
    auto made = manager.bluetoothProximityManager();
    ASSERT_TRUE(std::dynamic_pointer_cast<HXBeaconProximityManager>(made));
    EXPECT_EQ(manager.bluetoothProximityManager(), made);
    EXPECT_FALSE(made->discoveredUsers());
    // A session without a user id has nothing to advertise.
    made->startBroadcasting();
    runFor(0.05);
    EXPECT_FALSE(made->isBroadcasting());
    // The user id is the one thing changed between the two startBroadcasting calls, so it is what
    // lets the second succeed.
    HXSettingsManager::sharedSettings().user()->setUserId(ServiceEmulator::demoUserId);
    made->startBroadcasting();
    // The platform confirms the advert on the radio's queue.
    EXPECT_TRUE(waitUntil([&] { return made->isBroadcasting(); }));
    made->stopBroadcasting();
    EXPECT_FALSE(made->isBroadcasting());

    // The manager made above is kept once it exists, so a reset is needed before another kind can
    // take effect.
    HXGroupMembersManager::resetForTesting();
    auto& other = HXGroupMembersManager::sharedManager();
    other.setBluetoothProximityType(1);
    other.infoDictionary = [] { return nlohmann::json{{"UIBackgroundModes", {"bluetooth-peripheral", "bluetooth-central"}}}; };
    auto bluetooth = std::dynamic_pointer_cast<HXCoreBluetoothProximityManager>(other.bluetoothProximityManager());
    ASSERT_TRUE(bluetooth);
    EXPECT_TRUE(bluetooth->discoveredPeripherals().empty());
}

}  // namespace
