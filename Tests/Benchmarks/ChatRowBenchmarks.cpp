// Message rows: the heights of 5,000 mixed rows as the chat table asks for them (text measured,
// nothing cached on the messages) and as it estimates them, and the first frame of a conversation
// of 5,000 messages (the table loaded, scrolled to its newest row, the screen composited), with
// every row measured and with estimated rows measured as they come into view.
#include "Classes/Controllers/Chat/HXCopyTable.h"
#include "Classes/Controllers/Chat/HXLinkInfoService.h"
#include "Classes/Controllers/Chat/HXMessageCell.h"

#include "Classes/Model/HXBaseManagedObject.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Text/TextLayout.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIWindow.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::shared_ptr<HXMessage>> mixedMessages(int count) {
    NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
    HXDataManager::resetForTesting();
    const std::string path = HXDataManager::sharedInstance().storeFilePath();
    HXDataManager::resetForTesting();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    HXSettingsManager::sharedSettings().user()->setUserId(std::string("100"));
    // The previews of the rows on screen ask a closed local port, never the network.
    NSUserDefaults::standardUserDefaults().setObjectForKey("http://127.0.0.1:9", kHXLinkInfoBaseURLKey);
    NSUserDefaults::standardUserDefaults().setObjectForKey("http://127.0.0.1:9", kHXVimeoBaseURLKey);
    std::vector<std::shared_ptr<HXMessage>> messages;
    messages.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto line = HXLine::insertInDefaultManagedObjectContext();
        line->setLineId(std::to_string(i + 1));
        line->setReferenceId(line->uniqueIdForMessage());
        line->setSourceGuid("bench" + std::to_string(i));
        line->setUserId(i % 3 == 0 ? "100" : std::to_string(200 + i % 7));
        line->setName(i % 3 == 0 ? "Me" : "Member " + std::to_string(i % 7));
        switch (i % 10) {
        case 0: line->setFirstImageURL("https://img.invalid/" + std::to_string(i) + ".jpg"); line->setMessage(""); break;
        case 1: line->setMessage("https://example.com/article/" + std::to_string(i)); break;
        case 2: line->setMessage("https://twitter.com/someone/status/" + std::to_string(i)); break;
        case 3: line->setSystemValue(true); line->setMessage("Member " + std::to_string(i % 7) + " joined the group"); break;
        case 4: line->setHasLocationValue(true); line->setMessage(""); break;
        default:
            line->setMessage("Message number " + std::to_string(i) +
                             (i % 2 ? " with a longer text that wraps onto a second line of the bubble, and a third" : ""));
        }
        line->updateChatText();
        messages.push_back(line);
    }
    return messages;
}

// Sums a height of every message, each time from messages whose text was never laid out.
template <class Height>
void sumHeightsFromColdText(benchmark::State& state, Height height) {
    auto messages = mixedMessages(5000);
    for (auto _ : state) {
        state.PauseTiming();
        TextLayout::clearCache();
        for (auto& m : messages) m->setCachedAttributedString(std::nullopt);
        state.ResumeTiming();
        double total = 0;
        for (auto& m : messages) total += height(*m);
        benchmark::DoNotOptimize(total);
    }
    HXDataManager::resetForTesting();
}

void BM_HeightsOf5000MixedRows(benchmark::State& state) {
    sumHeightsFromColdText(state, [](HXMessage& m) { return HXMessageCell::rowHeightForMessage(m, false); });
}
BENCHMARK(BM_HeightsOf5000MixedRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same once each message has built its chat text (what a chat reopened in the same run costs).
void BM_HeightsOf5000MixedRowsTextBuilt(benchmark::State& state) {
    auto messages = mixedMessages(5000);
    for (auto& m : messages) m->attributedChatTextForSize(true);
    for (auto _ : state) {
        state.PauseTiming();
        TextLayout::clearCache();
        state.ResumeTiming();
        double total = 0;
        for (auto& m : messages) total += HXMessageCell::rowHeightForMessage(*m, false);
        benchmark::DoNotOptimize(total);
    }
    HXDataManager::resetForTesting();
}
BENCHMARK(BM_HeightsOf5000MixedRowsTextBuilt)->Unit(benchmark::kMillisecond)->Iterations(3);

// The estimates the table takes for rows it has not shown: no text laid out.
void BM_EstimatedHeightsOf5000MixedRows(benchmark::State& state) {
    sumHeightsFromColdText(state, [](HXMessage& m) { return std::floor(HXMessageCell::estimatedHeightForMessage(m)); });
}
BENCHMARK(BM_EstimatedHeightsOf5000MixedRows)->Unit(benchmark::kMillisecond)->Iterations(3);

class Rows : public UITableViewDataSource, public UITableViewDelegate {
public:
    std::vector<std::shared_ptr<HXMessage>> messages;
    bool estimate = false;
    NSInteger tableViewNumberOfRowsInSection(UITableView*, NSInteger) override { return NSInteger(messages.size()); }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* table, const NSIndexPath& path) override {
        auto cell = std::dynamic_pointer_cast<HXMessageCell>(table->dequeueReusableCellWithIdentifier(HXMessageCell::kReuseIdentifier));
        if (!cell) cell = HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, HXMessageCell::kReuseIdentifier);
        cell->setMessage(messages[path.row]);
        return cell;
    }
    double tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath& path) override {
        return HXMessageCell::rowHeightForMessage(*messages[path.row], false);
    }
    double tableViewEstimatedHeightForRowAtIndexPath(UITableView*, const NSIndexPath& path) override {
        return estimate ? std::floor(HXMessageCell::estimatedHeightForMessage(*messages[path.row])) : 0;
    }
};

// Argument 0: every row measured at the reload; 1: rows estimated, measured as they show.
void BM_FirstFrameOfAChatOf5000Messages(benchmark::State& state) {
    auto rows = std::make_shared<Rows>();
    rows->estimate = state.range(0) == 1;
    rows->messages = mixedMessages(5000);
    for (auto _ : state) {
        state.PauseTiming();
        TextLayout::clearCache();
        for (auto& m : rows->messages) m->setCachedAttributedString(std::nullopt);
        auto window = UIWindow::create();
        window->makeKeyAndVisible();
        state.ResumeTiming();
        auto table = HXCopyTable::initWithFrameStyle(window->bounds(), UITableViewStylePlain);
        table->separatorStyle = UITableViewCellSeparatorStyleNone;
        table->setDataSource(rows);
        table->setTableDelegate(rows);
        window->addSubview(table);
        table->reloadData();
        table->scrollToRowAtIndexPathAtScrollPositionAnimated(NSIndexPath::indexPathForRowInSection(rows->messages.size() - 1, 0),
                                                              UITableViewScrollPositionBottom, false);
        table->layoutIfNeeded();
        benchmark::DoNotOptimize(window->compositedSurface());
        state.PauseTiming();
        window->setHidden(true);
        state.ResumeTiming();
    }
    HXDataManager::resetForTesting();
}
BENCHMARK(BM_FirstFrameOfAChatOf5000Messages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
