// A store-backed list of 10,000 rows scrolled one screen per frame: the time per rendered frame
// (cells reused and filled from the fetched results, then the screen composited).
#include "Classes/Views/HXBaseTableViewController.h"

#include "Platform/CoreData/NSManagedObjectModel.h"
#include "Platform/CoreData/NSPersistentStoreCoordinator.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIWindow.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class NotesList : public HXBaseTableViewController {
public:
    NSManagedObjectContextPtr context;
    void setupFetchController() override {
        if (!frc) {
            auto request = NSFetchRequest::fetchRequestWithEntityName("Note");
            request->setSortDescriptors({NSSortDescriptor("medium", true)});
            frc = NSFetchedResultsController::create(request, context);
            frc->performFetch();
            frc->setDelegate(std::static_pointer_cast<NSFetchedResultsControllerDelegate>(sharedAs<NotesList>()));
        }
        tableView()->reloadData();
    }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& p) override {
        auto cell = t->dequeueReusableCellWithIdentifier("Note");
        if (!cell) cell = UITableViewCell::create(UITableViewCellStyleSubtitle, "Note");
        auto note = dataForTableAtIndexPath(t, p);
        cell->textLabel()->setText(note ? note->valueForKey("text").stringValue() : "");
        cell->detailTextLabel()->setText(note ? note->valueForKey("body").stringValue() : "");
        return cell;
    }
};

void BM_ScrollStoreBackedTableOneScreenPerFrame(benchmark::State& state) {
    std::string error;
    auto model = NSManagedObjectModel::modelWithContentsOfFile(
        std::string(HUXLO_SOURCE_DIR) + "/Tests/Platform/CoreData/fixtures/TestModel.json", &error);
    if (!model) {
        state.SkipWithError(error.c_str());
        return;
    }
    const char* home = std::getenv("HUXLO_HOME");
    std::string dir = std::string(home ? home : std::filesystem::temp_directory_path().string()) + "/list-benchmarks-" +
                      std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    auto coordinator = NSPersistentStoreCoordinator::create(model);
    coordinator->addPersistentStoreWithTypeConfigurationURLOptions(NSSQLiteStoreType, "", dir + "/list.sqlite",
                                                                   nlohmann::json::object(), nullptr);
    auto context = NSManagedObjectContext::create(NSManagedObjectContextConcurrencyType::MainQueueConcurrencyType);
    context->setPersistentStoreCoordinator(coordinator);
    const int rows = 10000;
    for (int i = 0; i < rows; ++i) {
        auto n = context->insertNewObjectForEntityForName("Note");
        n->setValueForKey(CDValue("Conversation " + std::to_string(i)), "text");
        n->setValueForKey(CDValue("The last message of conversation " + std::to_string(i)), "body");
        n->setValueForKey(CDValue(i), "medium");
    }
    context->save();

    auto window = UIWindow::create();
    window->makeKeyAndVisible();
    auto list = std::make_shared<NotesList>();
    list->context = context;
    window->setRootViewController(list);
    list->viewDidAppear(false);
    auto table = list->tableView();
    table->rowHeight = 60;
    table->reloadData();
    auto& host = UIScreenHost::shared();
    host.renderFrame();
    double screen = table->bounds().size.height;
    double y = 0;
    size_t frames = 0;
    for (auto _ : state) {
        y += screen;
        if (y > table->maximumContentOffset().y) y = 0;
        table->setContentOffset({0, y});
        benchmark::DoNotOptimize(host.renderFrame());
        ++frames;
    }
    state.counters["frames"] = double(frames);
    state.counters["visible_cells"] = double(table->visibleCells().size());
    window->setHidden(true);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ScrollStoreBackedTableOneScreenPerFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
