// A full refresh of the conversation lists from the service emulator: 2,000 groups and 200
// direct-message partners paged into an empty store, 20 a page as the inbox refresh asks, and
// then the same refresh again with nothing changed, which must write nothing.
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXBaseOperation.h"
#include "Classes/Network/HXDirectMessageIndexOperation.h"
#include "Classes/Network/HXGroupsIndexOperation.h"
#include "Classes/Network/HXOperationHandlers.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/System/Keychain.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

using HuxloTest::ServiceEmulator;

class ChainWatcher : public HXBaseOperationDelegate {
public:
    void finishedOperation(HXBaseOperation& operation) override {
        bool spawned = true;
        if (auto* groups = dynamic_cast<HXGroupsIndexOperation*>(&operation)) spawned = groups->spawnedAnotherRequest;
        if (auto* users = dynamic_cast<HXDirectMessageIndexOperation*>(&operation)) spawned = users->spawnedAnotherRequest;
        ++pages;
        if (!spawned) ++chainsEnded;
    }
    std::atomic<int> pages{0};
    std::atomic<int> chainsEnded{0};
};

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

bool drainDataQueue() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    HXBackgroundManager::sharedManager()->backgroundDispatchQueue()->async([done] { done->store(true); });
    return HuxloTest::waitUntil([done] { return done->load(); }, 60);
}

// One refresh of both lists; answers the seconds it took, or a negative number on a time-out.
double refreshBothLists(int& pages) {
    auto watcher = std::make_shared<ChainWatcher>();
    const auto start = std::chrono::steady_clock::now();
    HXGroupsIndexOperation::spawnForRecentWithDelegate(watcher);
    HXDirectMessageIndexOperation::spawnForRecentWithDelegate(watcher);
    if (!HuxloTest::waitUntil([&] { return watcher->chainsEnded.load() == 2; }, 600) || !drainDataQueue()) return -1;
    pages = watcher->pages.load();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FullRefreshOfConversationLists(benchmark::State& state) {
    ServiceEmulator emulator;
    // With the demo fixture's three groups and two partners.
    emulator.generate(1997, 198, 1);
    Keychain::resetForTesting();
    HXSettingsManager::resetSharedSettingsForTesting();
    HXDataManager::resetForTesting();
    HXDataManager::sharedInstance().destroyDatabase();
    HXDataManager::resetForTesting();
    auto& defaults = NSUserDefaults::standardUserDefaults();
    for (const char* key : {kHXTimeLastDidFullRefresh, kHXTimeLastDidFullRefreshGroups, kHXTimeLastDidFullRefreshDMs}) {
        defaults.removeObjectForKey(key);
    }
    defaults.setObjectForKey(emulator.baseURL(ServiceEmulator::Host::Main), kHXAPIBaseURLKey);
    defaults.setObjectForKey(emulator.rootURL() + "/", kHXVersionedAPIBaseURLKey);
    HXAPIClient::resetSharedClientsForTesting();
    HXOperationHandlers::setUpdateMessagesForGroupHandler([](const std::string&) {});
    HXOperationHandlers::setUpdateMessagesForUserHandler([](const std::string&) {});
    HXSettingsManager::sharedSettings().setToken(ServiceEmulator::demoToken);

    std::atomic<int> saves{0};
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        NSManagedObjectContextDidSaveNotification, nullptr, nullptr, [&](const NSNotification&) { ++saves; });

    for (auto _ : state) {
        int firstPages = 0;
        const double first = refreshBothLists(firstPages);
        const int firstSaves = saves.exchange(0);
        if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
        const int groups = HXDataManager::sharedInstance().numberOfGroups();
        const int chats = HXDataManager::sharedInstance().numberOfChats();

        int secondPages = 0;
        const double second = refreshBothLists(secondPages);
        const int secondSaves = saves.exchange(0);
        if (first < 0 || second < 0) {
            state.SkipWithError("a refresh did not finish");
            break;
        }
        state.SetIterationTime(first + second);
        state.counters["first_refresh_s"] = first;
        state.counters["first_pages"] = firstPages;
        state.counters["first_saves"] = firstSaves;
        state.counters["groups_stored"] = groups;
        state.counters["partners_stored"] = chats - groups;
        state.counters["unchanged_refresh_s"] = second;
        state.counters["unchanged_pages"] = secondPages;
        state.counters["unchanged_saves"] = secondSaves;
        state.counters["peak_rss_MB"] = peakResidentMegabytes();
        if (secondSaves != 0) state.SkipWithError("the unchanged refresh wrote to the store");
    }
    NSNotificationCenter::defaultCenter().removeObserver(token);
    HXAPIClient::resetSharedClientsForTesting();
}
BENCHMARK(BM_FullRefreshOfConversationLists)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
