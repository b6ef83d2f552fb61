// A group conversation of 5,000 stored messages on the chat screen: the time to open it at its
// bottom (fetch, every row's height, the visible rows, the first frame) and the time per rendered
// frame while scrolling back towards its start, 40 points a frame.
#include "Classes/Controllers/Chat/HXGroupChatViewController.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/HXNavigationController.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIWindow.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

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

}  // namespace
