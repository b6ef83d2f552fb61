// The simulated radio behind the Bluetooth LE peripheral manager: a new manager learns the radio's
// state on its queue, every later change reaches it, advertising works only while powered on, and
// beacon regions give the advertising data.
#include "Platform/System/CBPeripheralManager.h"
#include "Platform/System/CLBeaconRegion.h"

#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

using namespace HuxloTest;

namespace {

// Collects the manager's callbacks for the test. They arrive on the dispatch queue while the test
// thread polls the counts, so both sides take the mutex.
class Recorder : public CBPeripheralManagerDelegate {
public:
    void peripheralManagerDidUpdateState(CBPeripheralManager& manager) override {
        std::lock_guard<std::mutex> guard(mutex);
        states.push_back(manager.state());
        // Sticky: one callback off the queue, or one before the queue is set, leaves this false
        // for the rest of the test.
        onQueue = onQueue && queue && queue->isCurrent();
    }
    void peripheralManagerDidStartAdvertisingError(CBPeripheralManager&, const std::optional<std::string>& error) override {
        std::lock_guard<std::mutex> guard(mutex);
        // An empty optional means that advertising started; a string is the reason it did not.
        answers.push_back(error);
    }
    size_t stateCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return states.size();
    }
    size_t answerCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return answers.size();
    }
    std::mutex mutex;
    std::vector<CBPeripheralManagerState> states;
    std::vector<std::optional<std::string>> answers;
    DispatchQueuePtr queue;
    bool onQueue = true;
};

class PeripheralManagerTest : public ::testing::Test {
protected:
    // The radio is shared static state, not part of a manager, so it is reset before and after a
    // test. Otherwise a powered-off radio or a refusal would carry over into the next one.
    void SetUp() override {
        CBPeripheralManager::resetRadioForTesting();
        recorder = std::make_shared<Recorder>();
        recorder->queue = DispatchQueue::createSerial("radio test");
    }
    void TearDown() override { CBPeripheralManager::resetRadioForTesting(); }
    std::shared_ptr<Recorder> recorder;
};

TEST_F(PeripheralManagerTest, ANewManagerLearnsTheRadioStateOnItsQueue) {
    // The queue is held busy while the manager is made: until the queue runs, the state is unknown.
    std::promise<void> release;
    // A shared_future can be copied into the block, which a plain future cannot.
    std::shared_future<void> released = release.get_future().share();
    recorder->queue->async([released] { released.wait(); });
    auto manager = CBPeripheralManager::create(recorder, recorder->queue);
    EXPECT_EQ(manager->state(), CBPeripheralManagerStateUnknown);
    // The manager exists already, but its callback is queued behind the blocked block on the
    // serial queue, so nothing has been reported.
    EXPECT_EQ(recorder->stateCount(), 0u);
    // Unblocks the queue. This has to come after the two checks above, which hold only while the
    // queue is stuck.
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return recorder->stateCount() == 1; }));
    EXPECT_EQ(manager->state(), CBPeripheralManagerStatePoweredOn);
    EXPECT_TRUE(recorder->onQueue);

    // The radio is changed through a static call, without naming the manager; the second callback
    // shows that an existing manager hears of it.
    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOff);
    ASSERT_TRUE(waitUntil([&] { return recorder->stateCount() == 2; }));
    EXPECT_EQ(recorder->states.back(), CBPeripheralManagerStatePoweredOff);
    EXPECT_TRUE(recorder->onQueue);
}

TEST_F(PeripheralManagerTest, ARadioOfUnknownStateLeavesTheManagerUnknownUntilItChanges) {
    CBPeripheralManager::setRadioState(CBPeripheralManagerStateUnknown);
    auto manager = CBPeripheralManager::create(recorder, recorder->queue);
    // There is no condition to wait for when nothing should happen, so a short fixed run gives an
    // unwanted callback the chance to show up.
    runFor(0.05);
    EXPECT_EQ(recorder->stateCount(), 0u);
    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOn);
    ASSERT_TRUE(waitUntil([&] { return manager->state() == CBPeripheralManagerStatePoweredOn; }));
}

TEST_F(PeripheralManagerTest, AdvertisingNeedsAPoweredOnRadioAndStopsWhenItGoesOff) {
    auto manager = CBPeripheralManager::create(recorder, recorder->queue);
    // Advertising needs the powered-on state, which the manager learns with its first callback, so
    // the test waits for that before starting.
    ASSERT_TRUE(waitUntil([&] { return recorder->stateCount() == 1; }));
    nlohmann::json data = {{"kCBAdvDataBeaconMajor", 1}};
    manager->startAdvertising(data);
    ASSERT_TRUE(waitUntil([&] { return recorder->answerCount() == 1; }));
    EXPECT_FALSE(recorder->answers[0].has_value());
    EXPECT_TRUE(manager->isAdvertising());
    EXPECT_EQ(CBPeripheralManager::advertisementsOnAir(), std::vector<nlohmann::json>{data});

    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOff);
    // The second state callback marks the point where the manager has handled the power-off; the
    // advert must be gone from both the manager and the air by then.
    ASSERT_TRUE(waitUntil([&] { return recorder->stateCount() == 2; }));
    EXPECT_FALSE(manager->isAdvertising());
    EXPECT_TRUE(CBPeripheralManager::advertisementsOnAir().empty());
    manager->startAdvertising(data);
    // Starting on a switched-off radio is not met with silence: the delegate gets a second answer,
    // this time with an error.
    ASSERT_TRUE(waitUntil([&] { return recorder->answerCount() == 2; }));
    EXPECT_TRUE(recorder->answers[1].has_value());
    EXPECT_FALSE(manager->isAdvertising());
}

TEST_F(PeripheralManagerTest, ARefusingRadioAnswersWithAnErrorAndStopTakesTheAdvertOffTheAir) {
    auto manager = CBPeripheralManager::create(recorder, recorder->queue);
    ASSERT_TRUE(waitUntil([&] { return recorder->stateCount() == 1; }));
    // The refusal is a setting of the radio that stays until it is replaced, so it is lifted with
    // nullopt below before the second attempt.
    CBPeripheralManager::setAdvertisingRefusal(std::string("busy"));
    manager->startAdvertising({{"a", 1}});
    ASSERT_TRUE(waitUntil([&] { return recorder->answerCount() == 1; }));
    EXPECT_EQ(recorder->answers[0], std::optional<std::string>("busy"));
    EXPECT_FALSE(manager->isAdvertising());

    CBPeripheralManager::setAdvertisingRefusal(std::nullopt);
    manager->startAdvertising({{"a", 1}});
    // Waits for the advertising flag and not for answerCount() == 1, which the refused attempt has
    // already made true.
    ASSERT_TRUE(waitUntil([&] { return manager->isAdvertising(); }));
    manager->stopAdvertising();
    EXPECT_FALSE(manager->isAdvertising());
    EXPECT_TRUE(manager->advertisementData().is_null());
}

TEST(BeaconRegionTest, ARegionWithBothNumbersGivesItsAdvertisingData) {
    CLBeaconRegion mine("UUID-1", 1, 4464, "HuxloMINE");
    auto data = mine.peripheralDataWithMeasuredPower(std::nullopt);
    EXPECT_EQ(data["kCBAdvDataBeaconProximityUUID"], "UUID-1");
    EXPECT_EQ(data["kCBAdvDataBeaconMajor"], 1);
    EXPECT_EQ(data["kCBAdvDataBeaconMinor"], 4464);
    // With no power given, the data carries -59; the next check passes -70 and gets exactly that
    // back.
    EXPECT_EQ(data["kCBAdvDataBeaconMeasuredPower"], -59);
    EXPECT_EQ(mine.peripheralDataWithMeasuredPower(-70)["kCBAdvDataBeaconMeasuredPower"], -70);
    // Built from a UUID and an identifier alone, this region can be listened for but has no major
    // or minor to send, so its advertising data is null.
    CLBeaconRegion listening("UUID-1", "HuxloLISTEN");
    EXPECT_FALSE(listening.major().has_value());
    EXPECT_TRUE(listening.peripheralDataWithMeasuredPower(std::nullopt).is_null());
}

}  // namespace
