// The real-time client's speed against the emulator's real Bayeux server: a burst of 10,000 group
// messages on the user channel until all are in the store, measured against a plain client of the
// npm faye package receiving the same burst in the same run (the ratio is reported as a counter),
// and the time from one publish to the stored row without the batch's 0.5 s quiet period.
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXChatClient.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

using HuxloTest::ServiceEmulator;

namespace {

double nowMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void onDataQueue(const std::function<void()>& block) {
    std::atomic<bool> done{false};
    HXBackgroundManager::sharedManager()->runBackgroundBlockCompletion(block, [&] { done = true; });
    HuxloTest::waitUntil([&] { return done.load(); }, 60);
}

int storedLines() {
    int n = 0;
    onDataQueue([&] {
        auto& data = HXDataManager::sharedInstance();
        n = data.numberOfEntities(HXLine::entityInManagedObjectContext(data.managedObjectContext()));
    });
    return n;
}

// A signed-in client with group 2001 stored, connected and subscribed to its user channel.
struct Session {
    std::unique_ptr<ServiceEmulator> emulator = std::make_unique<ServiceEmulator>();
    std::shared_ptr<HXChatClient> client;

    bool setUp() {
        HXDataManager::resetForTesting();
        HXDataManager::sharedInstance().destroyDatabase();
        HXBackgroundManager::resetForTesting();
        HXSettingsManager::resetSharedSettingsForTesting();
        HXSettingsManager::sharedSettings().setToken(ServiceEmulator::demoToken);
        HXSettingsManager::sharedSettings().user()->setUserId(ServiceEmulator::demoUserId);
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Push), kHXPushServiceBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Main), kHXAPIBaseURLKey);
        HXAPIClient::resetSharedClientsForTesting();
        HXChatClient::resetSharedClientForTesting();
        client = HXChatClient::sharedClient();
        onDataQueue([] {
            auto group = HXGroup::fetchOrInsertWithId(std::string("2001"));
            group->setGroupId(std::string("2001"));
            auto member = std::dynamic_pointer_cast<HXMember>(HXMember::insertInDefaultManagedObjectContext());
            member->setGlobalUserId(std::string("1002"));
            member->setName(std::string("Alice Moreau"));
            group->addMembersObject(member);
            HXDataManager::sharedInstance().save();
        });
        client->start();
        return HuxloTest::waitUntil([&] { return client->confirmedSubscriptions().count("/user/1001") > 0; }, 20);
    }

    ~Session() {
        HXChatClient::resetSharedClientForTesting();
        client.reset();
        HXDataManager::resetForTesting();
    }
};

void BM_RealtimeBurstToStore(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Session session;
        if (!session.setUp()) {
            state.SkipWithError("the client never subscribed");
            return;
        }
        auto plain = session.emulator->startPlainReceiver("/user/1001", count);
        if (!plain->waitUntilSubscribed()) {
            state.SkipWithError("the plain receiver never subscribed");
            return;
        }
        const double started = nowMilliseconds();
        session.emulator->burst("/user/1001", count, {{"kind", "line.create"}, {"group_id", "2001"}, {"user_id", "1002"}});
        bool all = HuxloTest::waitUntil([&] { return storedLines() >= count; }, 120);
        const double clientDone = nowMilliseconds();
        auto received = plain->waitForAll(120);
        if (!all || !received || received->count < count) {
            state.SkipWithError("not every event arrived");
            return;
        }
        const double clientMs = clientDone - started;
        const double plainMs = received->lastMilliseconds - started;
        state.SetIterationTime(clientMs / 1000.0);
        state.counters["client_ms"] = clientMs;
        state.counters["plain_faye_ms"] = plainMs;
        state.counters["ratio"] = clientMs / plainMs;
        state.counters["events"] = count;
    }
}
BENCHMARK(BM_RealtimeBurstToStore)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RealtimePublishToStoredRow(benchmark::State& state) {
    Session session;
    if (!session.setUp()) {
        state.SkipWithError("the client never subscribed");
        return;
    }
    int expected = 0;
    double total = 0;
    for (auto _ : state) {
        const double started = nowMilliseconds();
        session.emulator->injectMessage({{"group_id", "2001"}, {"user_id", "1002"}, {"text", "ping"}});
        ++expected;
        if (!HuxloTest::waitUntil([&] { return storedLines() >= expected; }, 10)) {
            state.SkipWithError("the row never arrived");
            return;
        }
        // Without the quiet period the batch waits for on purpose.
        const double ms = nowMilliseconds() - started - kHXChatEventQuietPeriod * 1000.0;
        total += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["mean_ms_without_quiet_period"] = total / expected;
}
BENCHMARK(BM_RealtimePublishToStoredRow)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
