// The machine's shared simulated air: what one device puts on it is heard by every process until it
// is withdrawn or its process ends; Bluetooth LE centrals find, connect to and read the devices that
// advertise a service; location managers monitor and range the beacons on it.
#include "Platform/System/CBCentralManager.h"
#include "Platform/System/CBPeripheralManager.h"
#include "Platform/System/CLLocationManager.h"
#include "Platform/System/SimulatedRadio.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

using namespace HuxloTest;

namespace {

// Reads field 22 of /proc/<pid>/stat, the start time of the process. Returns an empty string when
// the file cannot be read: rfind then gives npos, adding 1 wraps to 0, and the loop finds no
// field.
std::string startTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses and may itself contain spaces or
    // parentheses. Cutting after the last ')' avoids miscounting; for "12 (a) b) S 1" the first
    // field read is "S", which is number 3.
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    for (int index = 3; index <= 22 && (fields >> field); ++index) {
        if (index == 22) return field;
    }
    return {};
}

// Asks the air anew on a call, which also sweeps out entries of ended processes, as the test below
// relies on.
bool heard(const std::string& identifier) {
    for (const auto& h : SimulatedRadio::onAir()) {
        if (h.identifier == identifier) return true;
    }
    return false;
}

TEST(SimulatedRadioTest, AnEntryIsHeardUntilWithdrawnOrUntilItsProcessEnds) {
    auto endpoint = std::make_unique<SimulatedRadio::Endpoint>();
    ASSERT_TRUE(endpoint->publish({{"advertisement", {{"k", 1}}}}));
    EXPECT_TRUE(heard(endpoint->identifier()));
    EXPECT_EQ(SimulatedRadio::entryOf(endpoint->identifier())["advertisement"]["k"], 1);
    endpoint->withdraw();
    EXPECT_FALSE(heard(endpoint->identifier()));
    // A withdrawn endpoint can be published again. It is put back on the air here so that its
    // destruction has something to remove.
    ASSERT_TRUE(endpoint->publish({{"advertisement", {{"k", 2}}}}));
    // Copied because the endpoint, and its identifier with it, is gone after the reset.
    const std::string name = endpoint->identifier();
    endpoint.reset();
    EXPECT_FALSE(heard(name));

    // Another device on the machine: a child process that stays until its input closes.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child drops its own copy of the write end, or its read would never see the end of input.
    // It leaves through _exit so that it does not run the test program's exit handlers or flush
    // buffers copied by fork.
    if (child == 0) {
        ::close(pipeEnds[1]);
        char byte;
        while (::read(pipeEnds[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(pipeEnds[0]);
    // An entry is named by process id, start time and a number, joined by dashes. The parent
    // builds the child's name and writes its file, so the child needs no radio code.
    const std::string other = std::to_string(child) + "-" + startTimeOf(child) + "-1";
    const std::string path = SimulatedRadio::folder() + "/" + other + ".json";
    ASSERT_TRUE(FileSystem::writeAtomically(path, std::string(R"({"advertisement":{"k":3}})")));
    // Names that are not entries, and entries of processes that are gone, are not heard.
    ASSERT_TRUE(FileSystem::writeAtomically(SimulatedRadio::folder() + "/../x.json", std::string("{}")));
    // This name lacks the three-part form, so it is skipped although it lies in the folder.
    ASSERT_TRUE(FileSystem::writeAtomically(SimulatedRadio::folder() + "/notes.json", std::string("{}")));
    // Linux process ids stay below 4194304, so 999999999 can belong to no running process.
    ASSERT_TRUE(FileSystem::writeAtomically(SimulatedRadio::folder() + "/999999999-1-1.json", std::string("{}")));
    auto all = SimulatedRadio::onAir();
    // The child's entry is the one left: this process's endpoint was destroyed above, and the
    // three decoys do not count.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].identifier, other);
    EXPECT_FALSE(all[0].ownProcess);
    EXPECT_EQ(all[0].entry["advertisement"]["k"], 3);
    // Listening is what cleans up: the onAir() call above removed the file of the ended process.
    EXPECT_FALSE(FileSystem::fileExists(SimulatedRadio::folder() + "/999999999-1-1.json"));

    // Killed without a word: its entry is no longer heard and is swept away.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipeEnds[1]);
    // The child has been waited for by now. Before that it would remain in /proc as a zombie, with
    // its start time still readable.
    EXPECT_FALSE(heard(other));
    // Depends on the heard() call just above, which did the sweeping.
    EXPECT_FALSE(FileSystem::fileExists(path));
    EXPECT_TRUE(SimulatedRadio::entryOf(other).is_null());
}

// Counts callbacks in atomics, since they come on a manager's queue while the test thread polls.
// One Publisher may serve two managers, whose callbacks then add up.
class Publisher : public CBPeripheralManagerDelegate {
public:
    void peripheralManagerDidUpdateState(CBPeripheralManager&) override { ++states; }
    void peripheralManagerDidStartAdvertisingError(CBPeripheralManager&, const std::optional<std::string>& e) override {
        // Failures are not counted, so a test that waits for this number runs into its time limit
        // if advertising is refused.
        if (!e) ++started;
    }
    void peripheralManagerDidAddServiceError(CBPeripheralManager&, const std::shared_ptr<CBService>&,
                                             const std::optional<std::string>& e) override {
        if (!e) ++added;
    }
    std::atomic<int> states{0}, started{0}, added{0};
};

// Plays the client side and drives itself after a connection: connect leads to services, services
// to characteristics, characteristics to reads, and the values end up in a list. The test starts a
// scan and a connection and then waits for the result. Lists are guarded by the mutex, because the
// callbacks run on the central's queue.
class Central : public CBCentralManagerDelegate, public CBPeripheralDelegate {
public:
    void centralManagerDidUpdateState(CBCentralManager& central) override {
        std::lock_guard<std::mutex> g(mutex);
        states.push_back(central.state());
    }
    void centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(CBCentralManager&, const std::shared_ptr<CBPeripheral>& p,
                                                                   const nlohmann::json&, int rssi) override {
        std::lock_guard<std::mutex> g(mutex);
        discovered.push_back({p->identifier(), rssi});
        // Keeps the peripheral alive after the callback, so the test can connect to it and look at
        // its state later.
        last = p;
    }
    void centralManagerDidConnectPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>& p) override {
        // Set before the discovery starts, as the answers to it go to the peripheral's delegate.
        // The test must have filled in self by then.
        p->setDelegate(self);
        p->discoverServices({"SERVICE"});
    }
    void centralManagerDidDisconnectPeripheralError(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                                    const std::optional<std::string>&) override {
        ++disconnects;
    }
    void peripheralDidDiscoverServices(CBPeripheral& p, const std::optional<std::string>& error) override {
        // An error ends the chain here; the test then sees no values and its wait fails.
        if (error) return;
        for (auto& s : p.services()) p.discoverCharacteristicsForService({"VALUE"}, s);
    }
    void peripheralDidDiscoverCharacteristicsForServiceError(CBPeripheral& p, const std::shared_ptr<CBService>& s,
                                                             const std::optional<std::string>& error) override {
        if (error) return;
        // A service without characteristics leads to no read at all, which the test with malformed
        // entries expects.
        for (auto& c : s->characteristics) p.readValueForCharacteristic(c);
    }
    void peripheralDidUpdateValueForCharacteristicError(CBPeripheral&, const std::shared_ptr<CBCharacteristic>& c,
                                                        const std::optional<std::string>& error) override {
        std::lock_guard<std::mutex> g(mutex);
        if (!error) values.push_back(c->value);
    }
    // The list must be a member of this object, since it is this object's mutex that is taken.
    size_t count(const auto& list) {
        std::lock_guard<std::mutex> g(mutex);
        return list.size();
    }
    // Weak because a shared pointer to itself would keep the object alive for good.
    std::weak_ptr<Central> self;
    std::mutex mutex;
    std::vector<CBCentralManagerState> states;
    std::vector<std::pair<std::string, int>> discovered;
    std::vector<std::vector<std::uint8_t>> values;
    std::shared_ptr<CBPeripheral> last;
    std::atomic<int> disconnects{0};
};

// Resets the radio around a test. The stored location permission is removed too, because one test
// changes it and the next must not inherit that.
class RadioTest : public ::testing::Test {
protected:
    void SetUp() override { CBPeripheralManager::resetRadioForTesting(); }
    void TearDown() override {
        CBPeripheralManager::resetRadioForTesting();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXLocationAuthorizationStatusKey);
    }
};

TEST_F(RadioTest, ACentralFindsConnectsToAndReadsADeviceThatAdvertisesTheService) {
    auto publisher = std::make_shared<Publisher>();
    auto peripheral = CBPeripheralManager::create(publisher, DispatchQueue::createSerial("publisher"));
    // The first state callback tells that the manager knows the radio is on, which advertising
    // depends on.
    ASSERT_TRUE(waitUntil([&] { return publisher->states.load() == 1; }));
    auto service = std::make_shared<CBMutableService>("SERVICE", true);
    service->characteristics.push_back(std::make_shared<CBMutableCharacteristic>(
        "VALUE", CBCharacteristicPropertyRead, std::vector<std::uint8_t>{0x70, 0x11, 0x01, 0x00}, CBAttributePermissionsReadable));
    peripheral->addService(service);
    // Set before advertising begins, so that the first discovery already carries -60.
    peripheral->setSimulatedRSSI(-60);
    peripheral->startAdvertising({{"kCBAdvDataServiceUUIDs", {"SERVICE"}}});
    // Both steps are answered separately on the publisher's queue; the scan begins when the
    // service is in place and the advert is on the air.
    ASSERT_TRUE(waitUntil([&] { return publisher->added.load() == 1 && publisher->started.load() == 1; }));

    auto recorder = std::make_shared<Central>();
    // Must precede the connection, whose callback hands this pointer to the peripheral.
    recorder->self = recorder;
    auto central = CBCentralManager::create(recorder, DispatchQueue::createSerial("central"));
    ASSERT_TRUE(waitUntil([&] { return central->state() == CBPeripheralManagerStatePoweredOn; }));
    // A scan for another service hears nothing.
    central->scanForPeripheralsWithServicesOptions({"OTHER"}, nullptr);
    // Nothing is expected to arrive, so the test lets a fixed time pass in which a wrong discovery
    // could show up.
    runFor(0.1);
    EXPECT_EQ(recorder->count(recorder->discovered), 0u);
    // With duplicates allowed, the same device is reported again while it keeps advertising, so
    // two discoveries come from one device. The comparison of identifiers below confirms it.
    central->scanForPeripheralsWithServicesOptions({"SERVICE"}, {{CBCentralManagerScanOptionAllowDuplicatesKey, true}});
    ASSERT_TRUE(waitUntil([&] { return recorder->count(recorder->discovered) >= 2; }, 60));
    EXPECT_EQ(recorder->discovered[0].second, -60);
    EXPECT_EQ(recorder->discovered[0].first, recorder->discovered[1].first);

    central->connectPeripheral(recorder->last);
    // One value means that the chain in Central went through to the read without an error.
    ASSERT_TRUE(waitUntil([&] { return recorder->count(recorder->values) == 1; }));
    EXPECT_EQ(recorder->values[0], (std::vector<std::uint8_t>{0x70, 0x11, 0x01, 0x00}));
    EXPECT_EQ(recorder->last->state(), CBPeripheralStateConnected);

    // The device leaving the air ends the connection at the next scan.
    peripheral->stopAdvertising();
    // The peripheral stopped advertising but was not told to disconnect; the central notices the
    // absence by itself, hence the longer limit.
    ASSERT_TRUE(waitUntil([&] { return recorder->disconnects.load() == 1; }, 60));
    EXPECT_EQ(recorder->last->state(), CBPeripheralStateDisconnected);
    // Switching the radio off reaches the central and ends the scan.
    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOff);
    ASSERT_TRUE(waitUntil([&] { return central->state() == CBPeripheralManagerStatePoweredOff; }));
    // The scan was never stopped by the test, so it is the power-off that ended it.
    EXPECT_FALSE(central->isScanning());
    central->stopScan();
}

// An entry comes from another process's file and may hold anything. The usable parts must work
// while the others fall back to defaults or are dropped.
TEST_F(RadioTest, EntriesOfTheWrongShapeAreHeardAsFarAsTheyGoAndNeverThrow) {
    SimulatedRadio::Endpoint junk;
    // Mixes good and bad values: a number among the service ids, a major that is text, a minor of
    // 70000 where 16 bits end at 65535, text as signal strength, and text where a list of
    // characteristics belongs.
    ASSERT_TRUE(junk.publish({{"advertisement", {{"kCBAdvDataServiceUUIDs", {"SERVICE", 7}},
                                                 {"kCBAdvDataBeaconProximityUUID", "U"},
                                                 {"kCBAdvDataBeaconMajor", "x"},
                                                 {"kCBAdvDataBeaconMinor", 70000}}},
                              {"rssi", "loud"},
                              {"services", {{{"uuid", "SERVICE"}, {"primary", "yes"}, {"characteristics", "none"}}}}}));
    // The proximity UUID is fine, but without a valid major and minor the entry does not count as
    // a beacon.
    EXPECT_TRUE(CLLocationManager::beaconsOnAir().empty());
    auto recorder = std::make_shared<Central>();
    recorder->self = recorder;
    auto central = CBCentralManager::create(recorder, DispatchQueue::createSerial("central"));
    ASSERT_TRUE(waitUntil([&] { return central->state() == CBPeripheralManagerStatePoweredOn; }));
    central->scanForPeripheralsWithServicesOptions({"SERVICE"}, nullptr);
    // The 7 beside "SERVICE" does not spoil the match. Duplicates are not asked for here, so the
    // count stays at one.
    ASSERT_TRUE(waitUntil([&] { return recorder->count(recorder->discovered) == 1; }));
    // A signal strength that is not a number is replaced by the constant for unknown.
    EXPECT_EQ(recorder->discovered[0].second, kCBUnknownRSSI);
    central->connectPeripheral(recorder->last);
    ASSERT_TRUE(waitUntil([&] { return recorder->last->services().size() == 1; }));
    // The service is known at this point; the pause leaves time for the characteristic discovery,
    // and for any read it might wrongly cause.
    runFor(0.1);
    EXPECT_TRUE(recorder->last->services()[0]->characteristics.empty());
    EXPECT_EQ(recorder->count(recorder->values), 0u);
    central->stopScan();
}

// Records what the location manager reports. Its members are plain and unguarded, so the callbacks
// must come on the thread that polls them.
class Ranger : public CLLocationManagerDelegate {
public:
    void locationManagerDidStartMonitoringForRegion(CLLocationManager&, const std::shared_ptr<CLBeaconRegion>&) override {
        ++monitoring;
    }
    void locationManagerMonitoringDidFailForRegionWithError(CLLocationManager&, const std::shared_ptr<CLBeaconRegion>&,
                                                           const CLError& error) override {
        failures.push_back(error.code);
    }
    void locationManagerDidDetermineStateForRegion(CLLocationManager&, CLRegionState state,
                                                   const std::shared_ptr<CLBeaconRegion>&) override {
        states.push_back(state);
    }
    void locationManagerDidEnterRegion(CLLocationManager&, const std::shared_ptr<CLBeaconRegion>&) override { ++entered; }
    void locationManagerDidExitRegion(CLLocationManager&, const std::shared_ptr<CLBeaconRegion>&) override { ++left; }
    void locationManagerDidRangeBeaconsInRegion(CLLocationManager&, const std::vector<CLBeacon>& beacons,
                                                const std::shared_ptr<CLBeaconRegion>&) override {
        // Rounds without a beacon are kept as empty lists, so the last element shows what is
        // audible now and not what was heard last.
        reports.push_back(beacons);
    }
    int monitoring = 0, entered = 0, left = 0;
    std::vector<int> failures;
    std::vector<CLRegionState> states;
    std::vector<std::vector<CLBeacon>> reports;
};

TEST_F(RadioTest, ALocationManagerMonitorsAndRangesTheBeaconsOnTheAir) {
    auto ranger = std::make_shared<Ranger>();
    auto location = CLLocationManager::create();
    location->setDelegate(ranger);
    // Given without major and minor, the region matches by UUID alone.
    auto region = std::make_shared<CLBeaconRegion>("5A1E-UUID", "LISTEN");
    location->startMonitoringForRegion(region);
    // Monitoring is answered twice: that it began, and where the device stands. With nothing on
    // the air that is outside.
    ASSERT_TRUE(waitUntil([&] { return ranger->monitoring == 1 && !ranger->states.empty(); }));
    EXPECT_EQ(ranger->states.back(), CLRegionStateOutside);

    auto publisher = std::make_shared<Publisher>();
    auto peripheral = CBPeripheralManager::create(publisher, DispatchQueue::createSerial("beacon"));
    ASSERT_TRUE(waitUntil([&] { return publisher->states.load() == 1; }));
    // The UUID is in lower case here and in upper case in the monitored region, so entering it
    // requires a comparison that ignores case.
    peripheral->startAdvertising(CLBeaconRegion("5a1e-uuid", 1, 4464, "MINE").peripheralDataWithMeasuredPower(std::nullopt));
    // Another program's beacon is heard by nobody here.
    auto stranger = CBPeripheralManager::create(publisher, DispatchQueue::createSerial("stranger"));
    // The shared Publisher has already counted one state callback, so the second manager brings
    // the number to 2.
    ASSERT_TRUE(waitUntil([&] { return publisher->states.load() == 2; }));
    stranger->startAdvertising(CLBeaconRegion("OTHER-UUID", 7, 7, "X").peripheralDataWithMeasuredPower(std::nullopt));
    // Both adverts must be on the air before ranging is checked; otherwise the stranger might be
    // missing merely because it had not started.
    ASSERT_TRUE(waitUntil([&] { return publisher->started.load() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return ranger->entered == 1; }, 60));
    location->startRangingBeaconsInRegion(region);
    ASSERT_TRUE(waitUntil([&] { return !ranger->reports.empty(); }));
    // Two beacons are on the air, and the report for this region holds one.
    ASSERT_EQ(ranger->reports.back().size(), 1u);
    EXPECT_EQ(ranger->reports.back()[0].major, 1);
    EXPECT_EQ(ranger->reports.back()[0].minor, 4464);

    // Bluetooth off on this device: nothing is heard, the region is left.
    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOff);
    // No exit was requested: the region is left because its beacon can no longer be heard.
    ASSERT_TRUE(waitUntil([&] { return ranger->left == 1; }, 60));
    EXPECT_TRUE(ranger->reports.back().empty());
    // Ranging and monitoring are separate sets, so each needs its own stop, as the two emptiness
    // checks confirm.
    location->stopRangingBeaconsInRegion(region);
    location->stopMonitoringForRegion(region);
    EXPECT_TRUE(location->rangedRegions().empty());
    EXPECT_TRUE(location->monitoredRegions().empty());

    // Without the permission monitoring fails with code 4.
    CLLocationManager::setAuthorizationStatus(2);
    location->startMonitoringForRegion(region);
    // The refusal comes through the delegate and not from the call. A size of 1 also shows that
    // the earlier monitoring reported no failure.
    ASSERT_TRUE(waitUntil([&] { return ranger->failures.size() == 1; }));
    EXPECT_EQ(ranger->failures[0], 4);
}

}  // namespace
