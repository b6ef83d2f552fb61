// The conversation list with 1,000 conversations: the time to its first frame from a cold store
// (a new coordinator and contexts over the store file, the list made, fetched and composited),
// the time per frame while scrolling one screen per frame, and the time from a message published
// on the emulator's Bayeux server to its conversation's row at the top of the list.
#include "Classes/Controllers/Shell/HXHomeTrayViewController.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXChatClient.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/HXNavigationController.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Benchmarks/FrameTimes.h"
#include "Tests/Support/DiagnosticLog.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <memory>
#include <string>

namespace {

using HuxloTest::ServiceEmulator;
using HuxloTest::waitUntil;

constexpr int kConversations = 1000;

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool drainDataQueue() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    HXBackgroundManager::sharedManager()->backgroundDispatchQueue()->async([done] { done->store(true); });
    return waitUntil([done] { return done->load(); }, 30);
}

// 1,000 groups, each with a last message of its own, newest first by number.
void fillStore() {
    HXDataManager::resetForTesting();
    HXDataManager::sharedInstance().destroyDatabase();
    HXDataManager::resetForTesting();
    auto& data = HXDataManager::sharedInstance();
    data.managedObjectContext();
    for (int i = 0; i < kConversations; ++i) {
        std::string id = std::to_string(5000 + i);
        auto group = HXGroup::fetchOrInsertWithId(id);
        group->setGroupId(id);
        group->setChatId(id);
        group->setName("Conversation " + std::to_string(i));
        group->setChatType(std::string("group"));
        group->setShowInInboxValue(true);
        group->setUnreadCountValue(i % 7);
        group->setLastMessageDate(Date::dateWithTimeIntervalSinceNow(-60.0 * (i + 10)));
        auto line = HXLine::fetchOrInsertWithId("line-" + id);
        line->setLineId("line-" + id);
        line->setName(std::string("Alice Moreau"));
        line->setMessage("The last message of conversation " + std::to_string(i));
        line->setCreatedAt(group->lastMessageDate());
        line->updateChatText();
        group->addLinesObject(line);
        group->setLastMessageId("line-" + id);
        group->setLastMessage(line);
    }
    data.save();
}

struct ListOnScreen {
    std::shared_ptr<HXHomeTrayViewController> list;
    std::shared_ptr<UIWindow> window;
    bool show() {
        list = HXHomeTrayViewController::create();
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(list));
        window->makeKeyAndVisible();
        return list->frc != nullptr;
    }
    ~ListOnScreen() {
        if (window) {
            window->setRootViewController(nullptr);
            window->setHidden(true);
        }
    }
};

void BM_ConversationListFirstFrameFromColdStore(benchmark::State& state) {
    fillStore();
    for (auto _ : state) {
        state.PauseTiming();
        HXDataManager::resetForTesting();  // a cold store: new coordinator, contexts and row cache
        state.ResumeTiming();
        ListOnScreen screen;
        if (!screen.show()) {
            state.SkipWithError("the list did not fetch");
            return;
        }
        benchmark::DoNotOptimize(UIScreenHost::shared().renderFrame());
        state.PauseTiming();
        state.counters["rows"] = double(screen.list->homeTableView()->numberOfRowsInSection(0));
        screen = ListOnScreen();
        drainDataQueue();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConversationListFirstFrameFromColdStore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ConversationListScrollOneScreenPerFrame(benchmark::State& state) {
    fillStore();
    ListOnScreen screen;
    if (!screen.show()) {
        state.SkipWithError("the list did not fetch");
        return;
    }
    auto table = screen.list->homeTableView();
    auto& host = UIScreenHost::shared();
    host.renderFrame();
    double page = table->bounds().size.height;
    double y = 0;
    HuxloBenchmark::FrameTimes frames;
    for (auto _ : state) {
        auto start = HuxloBenchmark::FrameTimes::now();
        y += page;
        if (y > table->maximumContentOffset().y) y = 0;
        table->setContentOffset({0, y});
        benchmark::DoNotOptimize(host.renderFrame());
        frames.add(start);
    }
    state.counters["visible_cells"] = double(table->visibleCells().size());
    frames.report(state, "conversation list, one screen a frame", 4.0, 8.3);
}
// One run of 300 frames (the list three times through), so the slowest 1 % is three frames of one run.
BENCHMARK(BM_ConversationListScrollOneScreenPerFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_ConversationListScrollFortyPointsPerFrame(benchmark::State& state) {
    fillStore();
    ListOnScreen screen;
    if (!screen.show()) {
        state.SkipWithError("the list did not fetch");
        return;
    }
    auto table = screen.list->homeTableView();
    auto& host = UIScreenHost::shared();
    host.renderFrame();
    double y = 0;
    for (auto _ : state) {
        y += 40;
        if (y > table->maximumContentOffset().y) y = 0;
        table->setContentOffset({0, y});
        benchmark::DoNotOptimize(host.renderFrame());
    }
}
BENCHMARK(BM_ConversationListScrollFortyPointsPerFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A signed-in client against the emulator: its demo groups refreshed into a store of 1,000 more,
// the real-time client subscribed; each iteration publishes a message to a demo group not on top.
void BM_PublishedMessageToMovedRow(benchmark::State& state) {
    auto emulator = std::make_unique<ServiceEmulator>();
    HXBackgroundManager::resetForTesting();
    HXSettingsManager::resetSharedSettingsForTesting();
    fillStore();
    auto& settings = HXSettingsManager::sharedSettings();
    settings.setToken(ServiceEmulator::demoToken);
    settings.user()->setUserId(ServiceEmulator::demoUserId);
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Main), kHXAPIBaseURLKey);
    defaults.setObjectForKey(emulator->rootURL() + "/", kHXVersionedAPIBaseURLKey);
    defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Push), kHXPushServiceBaseURLKey);
    HXAPIClient::resetSharedClientsForTesting();
    HXApplicationTaskManager::resetForTesting();
    HXApplicationTaskManager::sharedManager().updateInboxRightNow();
    if (!waitUntil([] { return HXApplicationTaskManager::sharedManager().hasFullRefreshedInbox(); }, 30)) {
        state.SkipWithError("the inbox did not refresh");
        return;
    }
    drainDataQueue();
    ListOnScreen screen;
    if (!screen.show()) {
        state.SkipWithError("the list did not fetch");
        return;
    }
    HXChatClient::setApplicationHooks({});
    HXChatClient::resetSharedClientForTesting();
    auto client = HXChatClient::sharedClient();
    // The real-time client's batches, seen as the event operation logs each (the looks come
    // between the turns of the wait, so the time after a batch reads a few ms short at most).
    HuxloTest::DiagnosticLogWatch batches("Processing Chat Event (");
    client->start();
    if (!waitUntil([&] { return emulator->isSubscribed(client->clientId(), "/user/1001"); }, 20)) {
        state.SkipWithError("the client never subscribed");
        return;
    }
    auto& table = *screen.list->homeTableView();
    auto topId = [&]() -> std::string {
        auto chat = std::dynamic_pointer_cast<HXChat>(screen.list->dataForTableAtIndexPath(&table, NSIndexPath{0, 0}));
        return chat ? chat->chatId().value_or("") : "";
    };
    const char* groups[] = {"2001", "2002", "2003"};
    int n = 0;
    double sinceBatch = 0;
    for (auto _ : state) {
        std::string target = groups[n % 3];
        if (target == topId()) target = groups[++n % 3];
        ++n;
        batches.look();
        batches.forget();
        // Message times are whole seconds: each message comes in a later second than the last,
        // so that it sorts first (the wait is not timed).
        double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        HuxloTest::runFor(std::ceil(wall) - wall + 0.01);
        double started = nowSeconds();
        emulator->injectMessage({{"group_id", target}, {"user_id", "1002"}, {"text", "message " + std::to_string(n)}});
        if (!waitUntil([&] {
                batches.look();
                return topId() == target;
            }, 20)) {
            auto g = HXGroup::groupWithId(target);
            auto t = HXGroup::groupWithId(topId());
            std::fprintf(stderr, "top %s target %s batch %f rows %ld target date %f unread %lld top date %f\n", topId().c_str(),
                         target.c_str(), batches.seenAt(), long(table.numberOfRowsInSection(0)),
                         g && g->lastMessageDate() ? g->lastMessageDate()->timeIntervalSince1970() : -1.0,
                         g ? (long long)g->unreadCountValue() : -1LL,
                         t && t->lastMessageDate() ? t->lastMessageDate()->timeIntervalSince1970() : -1.0);
            state.SkipWithError("the row never moved");
            break;
        }
        double moved = nowSeconds();
        state.SetIterationTime(moved - started);
        if (batches.seenAt() > 0) sinceBatch += moved - batches.seenAt();
    }
    state.counters["ms_after_batch"] = benchmark::Counter(sinceBatch * 1000, benchmark::Counter::kAvgIterations);
    HXChatClient::resetSharedClientForTesting();
    drainDataQueue();
}
BENCHMARK(BM_PublishedMessageToMovedRow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
