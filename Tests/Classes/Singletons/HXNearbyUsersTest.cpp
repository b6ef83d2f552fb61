// Nearby users found over the simulated radio: two managers, each advertising its own user, find
// each other's users; ids are rebuilt whole past 2^31; strangers are looked up against the
// emulator once (in flight, found, and failed lately are remembered per id); a contact is listed at
// once under its own name; Bluetooth off or the permission withdrawn ends listening. Both kinds:
// beacons ranged by the location manager, and the Bluetooth LE service read by a central.
#include "Tests/Classes/Singletons/AppControlTestFixture.h"

#include "Classes/Model/HXRelationship.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXBeaconProximityManager.h"
#include "Classes/Singletons/HXCoreBluetoothProximityManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/System/CLBeaconRegion.h"

using namespace HuxloTest;

namespace {

class NearbyUsersTest : public AppControlTest {
protected:
    void SetUp() override {
        AppControlTest::SetUp();
        CBPeripheralManager::resetRadioForTesting();
        CLBeaconRegion::setBeaconSupportForTesting(true, true);
        NSNotificationCenter::defaultCenter().addObserver(this, kHXBluetoothProximityDiscoveredUsersChanged, nullptr,
                                                          [this](const NSNotification&) { ++notices; });
    }
    void TearDown() override {
        NSNotificationCenter::defaultCenter().removeObserver(this);
        for (auto& m : managers) {
            m->stopListening();
            m->stopBroadcasting();
        }
        managers.clear();
        CBPeripheralManager::resetRadioForTesting();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXLocationAuthorizationStatusKey);
        AppControlTest::TearDown();
    }
    static void signInAs(const std::string& id) {
        auto& settings = HXSettingsManager::sharedSettings();
        settings.user()->setUserId(id);
        settings.saveSettings();
    }
    template <class T>
    std::shared_ptr<T> make() {
        auto m = std::make_shared<T>();
        managers.push_back(m);
        return m;
    }
    static std::vector<std::string> names(const std::shared_ptr<HXBluetoothProximityManager>& m) {
        std::vector<std::string> out;
        if (auto users = m->discoveredUsers()) {
            for (auto& u : *users) out.push_back(u->name().value_or("?") + "/" + u->userId().value_or("?"));
        }
        return out;
    }
    // Starts broadcasting as `id` and waits for the platform's confirmation.
    static void broadcastAs(const std::shared_ptr<HXBluetoothProximityManager>& m, const std::string& id) {
        signInAs(id);
        m->startBroadcasting();
        ASSERT_TRUE(waitUntil([&] { return m->isBroadcasting(); }));
    }
    std::vector<std::shared_ptr<HXBluetoothProximityManager>> managers;
    // Posted on the radio's queue as well as the main one.
    std::atomic<int> notices{0};
};

TEST_F(NearbyUsersTest, TheBitSplitKeepsEveryUnsignedIdWhole) {
    HXBitshiftHelper bits;
    struct Case {
        const char* text;
        std::uint32_t id;
        std::uint16_t high, low;
    } cases[] = {{"70000", 70000, 1, 4464},           {"0", 0, 0, 0},
                 {"65535", 65535, 0, 65535},          {"65536", 65536, 1, 0},
                 {"2147483647", 2147483647u, 32767, 65535}, {"2147483648", 2147483648u, 32768, 0},
                 {"3000000000", 3000000000u, 45776, 24064}, {"4294967295", 4294967295u, 65535, 65535},
                 {"-1", 4294967295u, 65535, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto id = HXBluetoothProximityManager::userNumberFromString(c.text);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(*id, c.id);
        EXPECT_EQ(bits.highBitsFromUInt32(c.id), c.high);
        EXPECT_EQ(bits.lowBitsFromUInt32(c.id), c.low);
        EXPECT_EQ(bits.reassembledUInt32FromHighBitsLowBits(c.high, c.low), c.id);
    }
    EXPECT_EQ(HXBluetoothProximityManager::stringFromUserNumber(3000000000u), "3000000000");
    for (const char* bad : {"", "4294967296", "12a", "-2147483649", "abc"}) {
        EXPECT_FALSE(HXBluetoothProximityManager::userNumberFromString(bad).has_value()) << bad;
    }
    // The Bluetooth LE value: 4 bytes, least significant first; short values count missing bytes as 0.
    EXPECT_EQ(HXCoreBluetoothProximityManager::valueForUserNumber(70000), (std::vector<std::uint8_t>{0x70, 0x11, 0x01, 0x00}));
    EXPECT_EQ(HXCoreBluetoothProximityManager::userNumberFromValue({0x70, 0x11}), 0x1170u);
    EXPECT_EQ(HXCoreBluetoothProximityManager::userNumberFromValue({0x00, 0x5E, 0xD0, 0xB2, 0xFF}), 3000000000u);
    EXPECT_EQ(HXCoreBluetoothProximityManager::userNumberFromValue({}), 0u);
}

TEST_F(NearbyUsersTest, TwoBeaconManagersFindEachOthersUsersThroughTheEmulator) {
    auto demo = make<HXBeaconProximityManager>();
    auto alice = make<HXBeaconProximityManager>();
    broadcastAs(demo, "1001");
    broadcastAs(alice, "1002");
    // Alice's device listens: it hears its own beacon (ditched) and the demo user's.
    alice->startListening();
    ASSERT_TRUE(alice->isListening());
    ASSERT_TRUE(waitUntil([&] { return names(alice).size() == 1; }, 60));
    EXPECT_EQ(names(alice), std::vector<std::string>{"Demo User/1001"});
    auto stored = HXUser::userWithId(std::string("1001"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->foundViaBeaconValue());
    EXPECT_GE(notices.load(), 1);

    // And the demo user's device hears Alice.
    signInAs("1001");
    demo->startListening();
    ASSERT_TRUE(waitUntil([&] { return names(demo).size() == 1; }, 60));
    EXPECT_EQ(names(demo), std::vector<std::string>{"Alice Moreau/1002"});
    // Heard again and again, each is listed once and asked for once.
    runFor(1.2);
    EXPECT_EQ(names(demo).size(), 1u);
    EXPECT_EQ(demo->userRequestCount(), 1);

    // Listening again starts from an empty list; a user the look-up stored comes from the store.
    demo->stopListening();
    EXPECT_FALSE(demo->discoveredUsers());
    demo->startListening();
    EXPECT_TRUE(demo->discoveredUsers() && demo->discoveredUsers()->empty());
    ASSERT_TRUE(waitUntil([&] { return names(demo).size() == 1; }, 60));
    EXPECT_EQ(demo->userRequestCount(), 1);
}

TEST_F(NearbyUsersTest, IdsPastTwoToTheThirtyFirstAreAskedForWholeAndFailuresAreNotRepeatedEverySecond) {
    auto far = make<HXBeaconProximityManager>();
    auto listener = make<HXBeaconProximityManager>();
    broadcastAs(far, "3000000000");
    auto air = CBPeripheralManager::advertisementsOnAir();
    ASSERT_EQ(air.size(), 1u);
    EXPECT_EQ(air[0]["kCBAdvDataBeaconMajor"], 45776);
    EXPECT_EQ(air[0]["kCBAdvDataBeaconMinor"], 24064);
    signInAs("1001");
    ManualClock clock(PlatformClock::now());
    listener->startListening();
    // The emulator knows nobody of that id: the request fails, and later reports do not ask again.
    ASSERT_TRUE(waitUntil([&] {
        return listener->lookupStateForUserId("3000000000") == HXBluetoothProximityManager::LookupState::Failed;
    }, 60));
    EXPECT_EQ(listener->userRequestCount(), 1);
    for (int i = 0; i < 5; ++i) {
        clock.advance(CLLocationManager::kRangingInterval);
        runFor(0.05);
    }
    EXPECT_EQ(listener->userRequestCount(), 1);
    clock.advance(HXBluetoothProximityManager::kFailedLookupRetryDelay);
    ASSERT_TRUE(waitUntil([&] { return listener->userRequestCount() == 2; }, 60));
    EXPECT_TRUE(names(listener).empty());
}

TEST_F(NearbyUsersTest, AContactIsListedAtOnceUnderItsOwnNameAndBluetoothOffDropsTheList) {
    auto relationship = HXRelationship::insertInDefaultManagedObjectContext();
    relationship->setName(std::string("Bruno from work"));
    relationship->setUserId(std::string("1003"));
    auto user = HXUser::insertInDefaultManagedObjectContext();
    user->setName(std::string("Bruno Silva"));
    user->setUserId(std::string("1003"));
    HXDataManager::sharedInstance().save();

    auto bruno = make<HXBeaconProximityManager>();
    auto listener = make<HXBeaconProximityManager>();
    broadcastAs(bruno, "1003");
    // The listening device advertises too, as every active client does.
    broadcastAs(listener, "1001");
    listener->startListening();
    ASSERT_TRUE(waitUntil([&] { return names(listener).size() == 1; }, 60));
    EXPECT_EQ(names(listener), std::vector<std::string>{"Bruno from work/1003"});
    EXPECT_EQ(listener->userRequestCount(), 0);

    // Bluetooth switched off: listening ends and the list goes; the picker is told.
    int before = notices.load();
    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOff);
    ASSERT_TRUE(waitUntil([&] { return !listener->isListening() && notices.load() > before; }));
    EXPECT_FALSE(listener->discoveredUsers());
    // Back on, the devices advertise again by themselves.
    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOn);
    ASSERT_TRUE(waitUntil([&] { return bruno->isBroadcasting() && listener->isBroadcasting(); }));
    // (Both stand-in devices share this process's session: Bruno's advertises his id again.)
    broadcastAs(bruno, "1003");
    broadcastAs(listener, "1001");

    // The location permission withdrawn and given again.
    listener->startListening();
    ASSERT_TRUE(waitUntil([&] { return names(listener).size() == 1; }, 60));
    CLLocationManager::setAuthorizationStatus(2);
    ASSERT_TRUE(waitUntil([&] { return !listener->isListening(); }));
    EXPECT_FALSE(listener->discoveredUsers());
    CLLocationManager::setAuthorizationStatus(3);
    ASSERT_TRUE(waitUntil([&] { return listener->isListening(); }));
}

TEST_F(NearbyUsersTest, TwoBluetoothServiceManagersReadEachOthersIds) {
    auto demo = make<HXCoreBluetoothProximityManager>();
    auto alice = make<HXCoreBluetoothProximityManager>();
    broadcastAs(demo, "1001");
    broadcastAs(alice, "1002");
    // Starting again replaces the published service rather than adding a second one.
    alice->startBroadcasting();
    ASSERT_TRUE(waitUntil([&] { return alice->peripheralManager()->services().size() == 1; }));
    alice->startListening();
    ASSERT_TRUE(waitUntil([&] { return alice->isListening(); }));
    ASSERT_TRUE(waitUntil([&] { return names(alice).size() == 1; }, 60));
    EXPECT_EQ(names(alice), std::vector<std::string>{"Demo User/1001"});
    // Its own device is connected to and read, and ignored.
    EXPECT_EQ(alice->discoveredPeripherals().size(), 2u);

    signInAs("1001");
    demo->startListening();
    ASSERT_TRUE(waitUntil([&] { return names(demo).size() == 1; }, 60));
    EXPECT_EQ(names(demo), std::vector<std::string>{"Alice Moreau/1002"});

    // Too close to be true (-10 dBm and above) or of unknown strength: no connection.
    EXPECT_TRUE(HXCoreBluetoothProximityManager::rssiIsCloseEnough(-60));
    EXPECT_TRUE(HXCoreBluetoothProximityManager::rssiIsCloseEnough(-11));
    EXPECT_FALSE(HXCoreBluetoothProximityManager::rssiIsCloseEnough(-10));
    EXPECT_FALSE(HXCoreBluetoothProximityManager::rssiIsCloseEnough(-9));
    EXPECT_FALSE(HXCoreBluetoothProximityManager::rssiIsCloseEnough(kCBUnknownRSSI));

    // Bluetooth off ends the scan; back on, scanning starts again by itself.
    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOff);
    ASSERT_TRUE(waitUntil([&] { return !demo->isListening(); }));
    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOn);
    ASSERT_TRUE(waitUntil([&] { return demo->isListening() && demo->centralManager()->isScanning(); }));
}

TEST_F(NearbyUsersTest, ASessionWhoseUserIdArrivesLaterAdvertisesThen) {
    signInAs("");
    auto beacon = make<HXBeaconProximityManager>();
    auto service = make<HXCoreBluetoothProximityManager>();
    beacon->startBroadcasting();
    service->startBroadcasting();
    runFor(0.3);
    EXPECT_FALSE(beacon->isBroadcasting());
    EXPECT_FALSE(service->isBroadcasting());
    EXPECT_TRUE(CBPeripheralManager::advertisementsOnAir().empty());
    // The user record comes in: both advertise the id.
    signInAs("1001");
    NSNotificationCenter::defaultCenter().postNotificationName(kHXDeviceUserEvent);
    ASSERT_TRUE(waitUntil([&] { return beacon->isBroadcasting() && service->isBroadcasting(); }));
    EXPECT_EQ(CBPeripheralManager::advertisementsOnAir().size(), 2u);
}

TEST_F(NearbyUsersTest, TheBaseDoesNothing) {
    struct Base : HXBluetoothProximityManager {};
    Base base;
    base.startBroadcasting();
    base.startListening();
    EXPECT_FALSE(base.isBroadcasting());
    EXPECT_FALSE(base.isListening());
    EXPECT_FALSE(base.trackingIsSupported());
    EXPECT_FALSE(base.discoveredUsers());
    EXPECT_FALSE(base.peripheralManager());
}

}  // namespace
