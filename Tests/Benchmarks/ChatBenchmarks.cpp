// A group conversation of 5,000 stored messages on the chat screen: the time to open it at its
// bottom (fetch, every row's height, the visible rows, the first frame) and the time per rendered
// frame while scrolling back towards its start, 40 points a frame; and a conversation of 5,000
// mixed messages (photos, links, tweets, places, system notes, texts) scrolled in flings at 60
// frames a second while its photos arrive from the service emulator, with the mean frame and the
// slowest 1 % of frames.
#include "Classes/Controllers/Chat/HXGroupChatViewController.h"
#include "Classes/Controllers/Chat/HXLinkInfoService.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/HXNavigationController.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Benchmarks/FrameTimes.h"
#include "Tests/Support/ServiceEmulator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr int kMessages = 5000;

std::shared_ptr<HXGroup> storeConversation() {
    static std::shared_ptr<HXGroup> group;
    if (group) return group;
    HXSettingsManager::sharedSettings().user()->setUserId("1001");
    HXDataManager::sharedInstance().mainContext();
    group = HXGroup::groupWithDictionary({{"id", "5000"}, {"name", "Five thousand"}, {"type", "private"}});
    const char* texts[] = {"On my way", "Who is bringing the map? We need one for the ridge loop, the signs are gone.",
                           "Count me in", "Meet at the station at 8, the train leaves at 8:20 sharp and the next one is an hour later",
                           "ok"};
    for (int i = 0; i < kMessages; ++i) {
        auto line = HXLine::insertInDefaultManagedObjectContext();
        line->setLineId("b" + std::to_string(i));
        line->setSourceGuid("bguid-" + std::to_string(i));
        line->setMessage(std::string(texts[i % 5]) + " #" + std::to_string(i));
        line->setUserId(std::string(i % 3 ? "1002" : "1001"));
        line->setName(std::string(i % 3 ? "Alice Moreau" : "Demo"));
        line->setCreatedAt(Date(1.7e9 + i * (i % 7 ? 45.0 : 900.0)));
        line->setGroup(group);
    }
    HXDataManager::sharedInstance().save();
    return group;
}

std::shared_ptr<HXGroupChatViewController> open(const std::shared_ptr<UIWindow>& window) {
    auto screen = HXGroupChatViewController::create();
    screen->setGroup(storeConversation());
    screen->setLastRefresh(Date::now().timeIntervalSinceReferenceDate());   // no request to the service
    window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(screen));
    window->layoutIfNeeded();
    UIScreenHost::shared().renderFrame();
    return screen;
}

void BM_OpenConversationOf5000MessagesAtTheBottom(benchmark::State& state) {
    storeConversation();
    auto window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->makeKeyAndVisible();
    bool cold = true;
    for (auto _ : state) {
        // The first open measures every text; later ones find the heights measured.
        if (state.range(0) == 0) HXMessageCell::clearMeasuredHeights();
        auto screen = open(window);
        benchmark::DoNotOptimize(screen->tableView()->contentOffset());
        state.PauseTiming();
        if (cold && screen->tableViewNumberOfRowsInSection(screen->tableView().get(), 0) != kMessages)
            state.SkipWithError("not all rows");
        cold = false;
        window->setRootViewController(nullptr);
        screen.reset();
        NSRunLoop::mainRunLoop()->runOnce(0);
        state.ResumeTiming();
    }
    window->setHidden(true);
}
BENCHMARK(BM_OpenConversationOf5000MessagesAtTheBottom)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ScrollBackThrough5000MessagesPerFrame(benchmark::State& state) {
    auto window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->makeKeyAndVisible();
    auto screen = open(window);
    screen->setHeaderMode(HXChatHeaderView::kLoaded);   // the whole conversation is here: no paging
    auto table = screen->tableView();
    auto& host = UIScreenHost::shared();
    size_t frames = 0;
    for (auto _ : state) {
        double y = table->contentOffset().y - 40;
        if (y < 0) y = table->maximumContentOffset().y;
        table->setContentOffset({0, y});
        benchmark::DoNotOptimize(host.renderFrame());
        ++frames;
    }
    state.counters["frames"] = double(frames);
    state.counters["rows"] = double(screen->tableViewNumberOfRowsInSection(table.get(), 0));
    window->setRootViewController(nullptr);
    window->setHidden(true);
}
BENCHMARK(BM_ScrollBackThrough5000MessagesPerFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// 5,000 messages of every kind; every tenth a photo on the emulator's image store, fetched when
// its row first shows.
std::shared_ptr<HXGroup> storeMixedConversation(const HuxloTest::ServiceEmulator& service) {
    static std::shared_ptr<HXGroup> group;
    if (group) return group;
    HXSettingsManager::sharedSettings().user()->setUserId("1001");
    // Previews of links and tweets ask a closed local port: they fail at once and are not shown.
    NSUserDefaults::standardUserDefaults().setObjectForKey("http://127.0.0.1:9", kHXLinkInfoBaseURLKey);
    NSUserDefaults::standardUserDefaults().setObjectForKey("http://127.0.0.1:9", kHXVimeoBaseURLKey);
    HXDataManager::sharedInstance().mainContext();
    group = HXGroup::groupWithDictionary({{"id", "6000"}, {"name", "Mixed"}, {"type", "private"}});
    const std::string photos = service.baseURL(HuxloTest::ServiceEmulator::Host::ImageStore);
    for (int i = 0; i < kMessages; ++i) {
        auto line = HXLine::insertInDefaultManagedObjectContext();
        line->setLineId("m" + std::to_string(i));
        line->setSourceGuid("mguid-" + std::to_string(i));
        line->setUserId(std::string(i % 3 ? "1002" : "1001"));
        line->setName(std::string(i % 3 ? "Alice Moreau" : "Demo"));
        line->setCreatedAt(Date(1.7e9 + i * (i % 7 ? 45.0 : 900.0)));
        switch (i % 10) {
        case 0: line->setFirstImageURL(photos + "photo-" + std::to_string(i)); line->setMessage(""); break;
        case 1: line->setMessage("https://example.com/article/" + std::to_string(i)); break;
        case 2: line->setMessage("https://twitter.com/someone/status/" + std::to_string(i)); break;
        case 3: line->setSystemValue(true); line->setMessage("Alice Moreau changed the topic " + std::to_string(i)); break;
        case 4: line->setHasLocationValue(true); line->setMessage(""); break;
        default:
            line->setMessage("Message number " + std::to_string(i) +
                             (i % 2 ? " with a longer text that wraps onto a second line of the bubble, and a third" : ""));
        }
        line->updateChatText();
        line->setGroup(group);
    }
    HXDataManager::sharedInstance().save();
    return group;
}

void BM_ChatOf5000MixedMessagesWhilePhotosArrive(benchmark::State& state) {
    // The photos come from the service, which is not on the processors the client is measured on.
    static HuxloTest::ServiceEmulator service(HuxloTest::ServiceEmulator::Options{.apartFromCaller = true});
    auto group = storeMixedConversation(service);
    auto window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->makeKeyAndVisible();
    auto screen = HXGroupChatViewController::create();
    screen->setGroup(group);
    screen->setLastRefresh(Date::now().timeIntervalSinceReferenceDate());   // no request to the service
    window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(screen));
    window->layoutIfNeeded();
    auto& host = UIScreenHost::shared();
    host.renderFrame();
    screen->setHeaderMode(HXChatHeaderView::kLoaded);   // the whole conversation is here: no paging
    auto table = screen->tableView();
    auto loop = NSRunLoop::mainRunLoop();
    // Flings of 30 frames of 40 points, each followed by half a second at rest, at 60 frames a
    // second: the photos of the rows that came into view arrive while the list rests (background
    // work waits while it scrolls) and land in the frames they make.
    constexpr int kFlingFrames = 30, kRestFrames = 30;
    constexpr auto kFrame = std::chrono::microseconds(16667);
    HuxloBenchmark::FrameTimes frames;
    int rendered = 0;
    for (auto _ : state) {
        auto next = std::chrono::steady_clock::now();
        for (int cycle = 0; cycle < int(state.range(0)); ++cycle) {
            for (int f = 0; f < kFlingFrames + kRestFrames; ++f) {
                auto start = HuxloBenchmark::FrameTimes::now();
                if (f < kFlingFrames) {
                    double y = table->contentOffset().y - 40;
                    if (y < 0) y = table->maximumContentOffset().y;
                    table->setContentOffset({0, y});
                }
                for (int pass = 0; pass < 64 && loop->runOnce(0); ++pass) {
                }
                if (host.needsFrame()) {
                    host.renderFrame();
                    frames.add(start);
                    ++rendered;
                }
                next += kFrame;
                std::this_thread::sleep_until(next);
            }
        }
    }
    state.counters["rows"] = double(screen->tableViewNumberOfRowsInSection(table.get(), 0));
    frames.report(state, "chat of 5,000 mixed messages, photos arriving", 0, 8.3);
    window->setRootViewController(nullptr);
    window->setHidden(true);
}
BENCHMARK(BM_ChatOf5000MixedMessagesWhilePhotosArrive)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
