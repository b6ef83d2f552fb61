// The nearby-users beacon: what the signed-in user advertises over the simulated radio, when it
// starts and stops, and who asks for it (activation, resigning, the post-login step, logout).
#include "Tests/Classes/Singletons/AppControlTestFixture.h"

#include "Classes/Singletons/HXBeaconProximityManager.h"
#include "Classes/Singletons/HXGroupMembersManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/System/CLBeaconRegion.h"
#include "Platform/UIKit/UIDevice.h"

using namespace HuxloTest;

namespace {

// The radio, the beacon support, the system version and the group members manager outlive a test,
// so they are put back on both sides or in TearDown.
class BeaconTest : public AppControlTest {
protected:
    void SetUp() override {
        AppControlTest::SetUp();
        CBPeripheralManager::resetRadioForTesting();
        CLBeaconRegion::setBeaconSupportForTesting(true, true);
        HXGroupMembersManager::resetForTesting();
        setUserId("70000");
    }
    void TearDown() override {
        HXGroupMembersManager::resetForTesting();
        CBPeripheralManager::resetRadioForTesting();
        CLBeaconRegion::setBeaconSupportForTesting(true, true);
        // Restored here as well because a test lowers the version, and a failed ASSERT would leave
        // before its own line that puts it back.
        UIDevice::currentDevice()->setSimulatedSystemVersion("7.1");
        AppControlTest::TearDown();
    }
    static void setUserId(const std::string& id) {
        auto& settings = HXSettingsManager::sharedSettings();
        settings.user()->setUserId(id);
        settings.saveSettings();
    }
    // Asks the group members manager anew each time, so after a reset it does not hand out the
    // earlier object. The cast gives null if the manager there is of another type.
    static std::shared_ptr<HXBeaconProximityManager> beacon() {
        return std::dynamic_pointer_cast<HXBeaconProximityManager>(
            HXGroupMembersManager::sharedManager().bluetoothProximityManager());
    }
    // Looks at the simulated radio and not at the manager's own flag, so tests can check that the
    // two agree.
    static bool onAir() { return !CBPeripheralManager::advertisementsOnAir().empty(); }
};

// The id is taken as 32 bits, the high 16 as major and the low 16 as minor: 70000 is 1 * 65536 +
// 4464, and 4294967 is 65 * 65536 + 35127. An id of -1 has all bits set, which gives 65535 for
// both.
TEST_F(BeaconTest, TheSignedInUserIsAdvertisedAsMajorAndMinorOfItsId) {
    struct Case {
        const char* userId;
        int major;
        int minor;
    } cases[] = {{"70000", 1, 4464}, {"1001", 0, 1001}, {"4294967", 65, 35127}, {"-1", 65535, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userId);
        // Each case gets a new beacon manager, so nothing kept from the previous user's advert can
        // be reused.
        HXGroupMembersManager::resetForTesting();
        setUserId(c.userId);
        auto manager = beacon();
        ASSERT_TRUE(manager);
        manager->startBroadcasting();
        ASSERT_TRUE(waitUntil([&] { return manager->isBroadcasting(); }));
        auto air = CBPeripheralManager::advertisementsOnAir();
        ASSERT_EQ(air.size(), 1u);
        EXPECT_EQ(air[0]["kCBAdvDataBeaconProximityUUID"], kHXBeaconProximityUUID);
        EXPECT_EQ(air[0]["kCBAdvDataBeaconMajor"], c.major);
        EXPECT_EQ(air[0]["kCBAdvDataBeaconMinor"], c.minor);
        HXBitshiftHelper bits;
        // Puts the halves back together. For -1 the cast wraps to 4294967295, the same value as
        // 65535 * 65536 + 65535.
        EXPECT_EQ(bits.reassembledUInt32FromHighBitsLowBits(c.major, c.minor),
                  static_cast<std::uint32_t>(std::stoll(c.userId)));
        manager->stopBroadcasting();
        EXPECT_FALSE(manager->isBroadcasting());
        EXPECT_FALSE(onAir());
    }
}

TEST_F(BeaconTest, NothingIsAdvertisedSignedOutOrWithoutBeaconSupport) {
    HXSettingsManager::sharedSettings().resetToken();
    auto manager = beacon();
    manager->startBroadcasting();
    // The peripheral manager is made all the same; only the advert waits for a user.
    EXPECT_TRUE(manager->peripheralManager());
    runFor(0.1);
    EXPECT_FALSE(onAir());
    EXPECT_FALSE(manager->isBroadcasting());

    // Signed in again, so that from here on a missing user cannot be the reason for silence.
    signIn();
    // The manager used above already has a peripheral manager, so a new one is needed to see that
    // none is made.
    HXGroupMembersManager::resetForTesting();
    CLBeaconRegion::setBeaconSupportForTesting(true, false);
    beacon()->startBroadcasting();
    EXPECT_FALSE(beacon()->peripheralManager());
    // Support is switched on again, leaving the old system version as the only thing that can stop
    // the start.
    CLBeaconRegion::setBeaconSupportForTesting(true, true);
    UIDevice::currentDevice()->setSimulatedSystemVersion("6.1");
    EXPECT_FALSE(beacon()->trackingIsSupported());
    beacon()->startBroadcasting();
    EXPECT_FALSE(beacon()->peripheralManager());
    UIDevice::currentDevice()->setSimulatedSystemVersion("7.1");

    CBPeripheralManager::setRadioState(CBPeripheralManagerStateUnsupported);
    // The first start makes the peripheral manager, whose state is waited for. The second start
    // then meets a state known to be unsupported and must not advertise either.
    beacon()->startBroadcasting();
    ASSERT_TRUE(waitUntil([] { return beacon()->peripheralManager()->state() == CBPeripheralManagerStateUnsupported; }));
    beacon()->startBroadcasting();
    runFor(0.1);
    EXPECT_FALSE(onAir());
}

// Retries fall at 0.2, 0.4 and 0.6 s after the start. The radio comes on after the second, so
// nothing may be on air at 0.55 s, and the advert appears at 0.60 s.
TEST_F(BeaconTest, AStartWhileTheRadioStateIsUnknownIsRetriedEveryFifthOfASecond) {
    ManualClock clock;
    CBPeripheralManager::setRadioState(CBPeripheralManagerStateUnknown);
    auto manager = beacon();
    manager->startBroadcasting();
    clock.advance(0.2);
    runFor(0.05);
    clock.advance(0.2);
    runFor(0.05);
    EXPECT_FALSE(onAir());
    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOn);
    ASSERT_TRUE(waitUntil([&] { return manager->peripheralManager()->state() == CBPeripheralManagerStatePoweredOn; }));
    // The radio coming on does not start the advert by itself; the next retry does.
    EXPECT_FALSE(onAir());
    clock.advance(0.15);
    runFor(0.05);
    EXPECT_FALSE(onAir());
    clock.advance(0.05);
    EXPECT_TRUE(waitUntil([&] { return manager->isBroadcasting() && onAir(); }));
}

TEST_F(BeaconTest, RefusalsAndRadioChangesAreReportedAndStopWhileOffDoesNothing) {
    auto manager = beacon();
    std::atomic<int> notices{0};
    // Limited to postings from this manager. Two are expected in all, one for the refused advert
    // and one for the radio going off.
    NSNotificationCenter::defaultCenter().addObserver(this, kHXBluetoothProximityDiscoveredUsersChanged, manager.get(),
                                                      [&](const NSNotification&) { ++notices; });
    CBPeripheralManager::setAdvertisingRefusal(std::string("advertising not allowed"));
    manager->startBroadcasting();
    ASSERT_TRUE(waitUntil([&] { return notices.load() == 1; }));
    runFor(0.05);
    EXPECT_FALSE(manager->isBroadcasting());
    CBPeripheralManager::setAdvertisingRefusal(std::nullopt);
    // A refusal is not final: once it is lifted, a new start on the same manager succeeds.
    manager->startBroadcasting();
    ASSERT_TRUE(waitUntil([&] { return manager->isBroadcasting(); }));

    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOff);
    ASSERT_TRUE(waitUntil([&] { return notices.load() == 2; }));
    EXPECT_FALSE(manager->isBroadcasting());
    EXPECT_FALSE(onAir());
    // Stopping with the radio off must leave its state as it is.
    manager->stopBroadcasting();
    EXPECT_EQ(manager->peripheralManager()->state(), CBPeripheralManagerStatePoweredOff);
    NSNotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(BeaconTest, ActivationStartsItAndResigningOrTerminatingStopsIt) {
    auto delegate = HXAppDelegate::install();
    auto& app = UIApplicationLifecycle::shared();
    app.finishLaunching();
    app.becomeActive();
    ASSERT_TRUE(waitUntil([] { return beacon()->isBroadcasting() && onAir(); }));
    // Checked without a wait, unlike the starts: the advert must be gone by the time
    // resignActive() returns, and the same goes for terminate() below.
    app.resignActive();
    EXPECT_FALSE(onAir());
    app.becomeActive();
    ASSERT_TRUE(waitUntil([] { return onAir(); }));
    app.terminate();
    EXPECT_FALSE(onAir());
}

TEST_F(BeaconTest, ThePostLoginStepStartsItAndLogoutStopsIt) {
    auto& tasks = HXApplicationTaskManager::sharedManager();
    tasks.scheduleAllThePostLoginRegistrationStuff();
    ASSERT_TRUE(waitUntil([] { return beacon()->isBroadcasting() && onAir(); }));
    tasks.logout();
    // Logout finishes later, so the radio is looked at only after the finish count has gone up.
    ASSERT_TRUE(waitUntil([&] { return tasks.logoutFinishCount() == 1; }, 60));
    EXPECT_FALSE(onAir());
    EXPECT_FALSE(beacon()->isBroadcasting());
    // Signed out, the next activation does not advertise.
    beacon()->startBroadcasting();
    // Gives a wrong advert time to appear, since a start takes effect only after a while.
    runFor(0.1);
    EXPECT_FALSE(onAir());
}

}  // namespace
