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
#include "Tests/Benchmarks/BenchmarkMemory.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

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

// Waits until the chat queue and then the data queue have run every block they held, running the
// main loop meanwhile (a data-queue save waits for its merge on the main thread). Repeats until a
// round finds both idle at once, so that work one queue hands to the other is waited for too.
void waitUntilQueuesAreIdle() {
    auto manager = HXBackgroundManager::sharedManager();
    for (int round = 0; round < 100; ++round) {
        bool anyBusy = false;
        for (const auto& queue : {manager->backgroundChatDispatchQueue(), manager->backgroundDispatchQueue()}) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            const double queued = nowMilliseconds();
            auto ran = std::make_shared<std::atomic<double>>(0);
            queue->async([done, ran] {
                ran->store(nowMilliseconds());
                done->store(true);
            });
            HuxloTest::waitUntil([&] { return done->load(); }, 120);
            if (ran->load() - queued > 1.0) anyBusy = true;
        }
        if (!anyBusy) return;
    }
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
        return HuxloTest::waitUntil([&] { return emulator->isSubscribed(client->clientId(), "/user/1001"); }, 20);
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
        HuxloBenchmark::resetPeakResidentSize();
        const double idleMB = HuxloBenchmark::residentMegabytes();
        const double started = nowMilliseconds();
        // The burst is asked for off the main thread, which stays free for the store's merges.
        std::thread asker([&] {
            session.emulator->burst("/user/1001", count, {{"kind", "line.create"}, {"group_id", "2001"}, {"user_id", "1002"}});
        });
        bool all = HuxloTest::waitUntil([&] { return storedLines() >= count; }, 300);
        const double storedMs = nowMilliseconds() - started;
        waitUntilQueuesAreIdle();
        const double clientDone = nowMilliseconds();
        asker.join();
        auto received = plain->waitForAll(120);
        if (!all || !received || received->count < count) {
            state.SkipWithError("not every event arrived");
            return;
        }
        // Until every row is stored and both queues are idle, less the quiet period the last batch
        // waits for on purpose.
        const double clientMs = clientDone - started - kHXChatEventQuietPeriod * 1000.0;
        const double plainMs = received->lastMilliseconds - started;
        state.SetIterationTime(clientMs / 1000.0);
        state.counters["client_ms"] = clientMs;
        state.counters["stored_ms"] = storedMs;
        state.counters["plain_faye_ms"] = plainMs;
        state.counters["ratio"] = clientMs / plainMs;
        state.counters["aim_ratio"] = 1.0;
        std::printf("%d real-time events until stored and the queues idle, less the %.1f s quiet period: %.0f ms; "
                    "plain faye client: %.0f ms: %.2f times (aim at most 1.0)\n",
                    count, kHXChatEventQuietPeriod, clientMs, plainMs, clientMs / plainMs);
        state.counters["events"] = count;
        state.counters["idle_RSS_MB"] = idleMB;
        state.counters["peak_RSS_MB"] = HuxloBenchmark::peakResidentMegabytes();
    }
}
BENCHMARK(BM_RealtimeBurstToStore)->Arg(10000)->Arg(50000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
