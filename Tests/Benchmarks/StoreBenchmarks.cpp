// The store's speed: merging a page of 1,000 groups (against the same rows written with plain
// SQLite statements in one transaction; both sides time the writing and neither the opening nor
// the closing of the file), a fetched-results controller absorbing one insert into 10,000 rows,
// and a fetch of 500 ids with IN.
#include "Classes/Model/HXBaseManagedObject.h"
#include "Classes/Singletons/HXDataManager.h"

#include "Platform/CoreData/NSEntityDescription.h"
#include "Platform/CoreData/NSFetchedResultsController.h"
#include "Platform/CoreData/NSPersistentStoreCoordinator.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string benchFolder() {
    static std::string folder = [] {
        const char* home = std::getenv("HUXLO_HOME");
        std::string base = home ? home : fs::temp_directory_path().string();
        std::string f = base + "/store-benchmarks-" + std::to_string(::getpid());
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

void removeStore(const std::string& path) {
    std::error_code ec;
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(path + s, ec);
}

std::shared_ptr<NSManagedObjectModel> model() { return HXDataManager::sharedInstance().managedObjectModel(); }

std::shared_ptr<NSPersistentStoreCoordinator> openStore(const std::string& path) {
    auto c = NSPersistentStoreCoordinator::create(model());
    c->addPersistentStoreWithTypeConfigurationURLOptions(NSSQLiteStoreType, "", path, nullptr, nullptr);
    return c;
}

NSManagedObjectContextPtr contextFor(const std::shared_ptr<NSPersistentStoreCoordinator>& c) {
    auto ctx = NSManagedObjectContext::create(NSManagedObjectContextConcurrencyType::PrivateQueueConcurrencyType);
    ctx->setPersistentStoreCoordinator(c);
    ctx->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy);
    return ctx;
}

nlohmann::json groupsPage(int count) {
    nlohmann::json page = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        page.push_back({{"id", std::to_string(100000 + i)},
                        {"name", "Group number " + std::to_string(i)},
                        {"creator_user_id", std::to_string(7000 + i % 50)},
                        {"type", i % 3 ? "private" : "open"},
                        {"image_url", "https://i.example.com/groups/" + std::to_string(i) + ".avatar"},
                        {"description", "A group for the benchmark, with a description of some length."},
                        {"share_url", "https://example.com/join/" + std::to_string(i)},
                        {"phone_number", "+1555" + std::to_string(1000000 + i)},
                        {"created_at", 1400000000 + i},
                        {"updated_at", 1400500000 + i},
                        {"office_mode", i % 7 == 0}});
    }
    return page;
}

// What a group reader does with one dictionary, through the change-only setters.
void readGroup(HXBaseManagedObject& g, const nlohmann::json& d) {
    g.safeSetStringWithValueForKeyClearIfNil(d["id"], "groupId", false);
    g.safeSetStringWithValueForKeyClearIfNil(d["id"], "chatId", false);
    g.safeSetStringWithValueForKeyClearIfNil(d["name"], "name", false);
    g.safeSetStringWithValueForKeyClearIfNil(d["creator_user_id"], "creatorId", false);
    g.safeSetStringWithValueForKeyClearIfNil(d["type"], "groupType", false);
    g.safeSetStringWithValueForKeyClearIfNil(d["image_url"], "avatarUrl", true);
    g.safeSetStringWithValueForKeyClearIfNil(d["description"], "groupDescription", true);
    g.safeSetStringWithValueForKeyClearIfNil(d["share_url"], "shareUrl", true);
    g.safeSetStringWithValueForKeyClearIfNil(d["phone_number"], "relatedPhoneNumber", true);
    g.safeSetDateWithValueForKeyClearIfNil(d["created_at"], "createdAt", false);
    g.safeSetDateWithValueForKeyClearIfNil(d["updated_at"], "updatedAt", false);
    g.safeSetBooleanWithValueForKeyDefaultIfNil(d["office_mode"], "officeMode", false);
    g.safeSetStringWithValueForKeyClearIfNil(d["type"] == "open" ? "open" : "group", "chatType", false);
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One merge of the page into an empty store: the seconds from the cache's priming to the end of
// the save, or below 0 when the save failed. The store is opened before and let go after, untimed.
double timeMerge(const nlohmann::json& page, const nlohmann::json& ids, const std::string& path) {
    removeStore(path);
    auto c = openStore(path);
    auto ctx = contextFor(c);
    // Its read connection opened, as a running client's is: opening it is not the merge's work.
    ctx->countForFetchRequest(NSFetchRequest("HXGroup"));
    const auto started = Clock::now();
    HXBaseManagedObject::primeCache("HXGroup", "HXGroup", "groupId", ids, {}, ctx);
    auto& map = HXBaseManagedObject::entityCacheForClassName("HXGroup");
    for (auto& d : page) {
        auto g = std::dynamic_pointer_cast<HXBaseManagedObject>(map[d["id"].get<std::string>()]);
        readGroup(*g, d);
    }
    const bool saved = ctx->save();
    const double seconds = secondsSince(started);
    HXBaseManagedObject::flushCacheForClassName("HXGroup");
    ctx.reset();
    c.reset();
    return saved ? seconds : -1;
}

// The same rows with plain statements in one transaction, into the same table of an empty store
// with the same schema, indexes and sync: the seconds from preparing the statement to the commit.
// Opening and closing the database (its checkpoint of the log) stay untimed, as on the merge side.
double timePlainInsert(const nlohmann::json& page, const std::string& path) {
    auto group = model()->entityNamed("HXGroup");
    auto& cols = group->columns();
    removeStore(path);
    { openStore(path); }  // the same schema and indexes
    auto database = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE);
    auto& db = *database;
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=FULL");
    std::string sql = "INSERT INTO \"HXChat\" (Z_PK, Z_ENT, Z_OPT";
    std::string vals = "?, ?, 1";
    for (auto& col : cols) {
        sql += ", \"" + col.name + "\"";
        vals += ", ?";
    }
    sql += ") VALUES (" + vals + ")";
    const auto started = Clock::now();
    {
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement insert(db, sql);
        int pk = 1;
        for (auto& d : page) {
            insert.reset();
            insert.clearBindings();
            insert.bind(1, pk++);
            insert.bind(2, "HXGroup");
            for (size_t i = 0; i < cols.size(); ++i) {
                const std::string& n = cols[i].name;
                int idx = static_cast<int>(i) + 3;
                if (n == "groupId" || n == "chatId") insert.bind(idx, d["id"].get<std::string>());
                else if (n == "name") insert.bind(idx, d["name"].get<std::string>());
                else if (n == "creatorId") insert.bind(idx, d["creator_user_id"].get<std::string>());
                else if (n == "groupType") insert.bind(idx, d["type"].get<std::string>());
                else if (n == "avatarUrl") insert.bind(idx, d["image_url"].get<std::string>());
                else if (n == "groupDescription") insert.bind(idx, d["description"].get<std::string>());
                else if (n == "shareUrl") insert.bind(idx, d["share_url"].get<std::string>());
                else if (n == "relatedPhoneNumber") insert.bind(idx, d["phone_number"].get<std::string>());
                else if (n == "createdAt") insert.bind(idx, d["created_at"].get<double>());
                else if (n == "updatedAt") insert.bind(idx, d["updated_at"].get<double>());
                else if (n == "officeMode") insert.bind(idx, d["office_mode"].get<bool>() ? 1 : 0);
                else if (n == "chatType") insert.bind(idx, d["type"] == "open" ? "open" : "group");
            }
            insert.exec();
        }
        tx.commit();
    }
    const double seconds = secondsSince(started);
    database.reset();
    return seconds;
}

nlohmann::json idsOf(const nlohmann::json& page) {
    nlohmann::json ids = nlohmann::json::array();
    for (auto& g : page) ids.push_back(g["id"]);
    return ids;
}

void BM_StorePrimeMergeAndSave1000Groups(benchmark::State& state) {
    auto page = groupsPage(1000);
    auto ids = idsOf(page);
    std::string path = benchFolder() + "/merge.sqlite";
    for (auto _ : state) {
        double seconds = timeMerge(page, ids, path);
        if (seconds < 0) {
            state.SkipWithError("save failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_StorePrimeMergeAndSave1000Groups)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlainSQLiteInsert1000Groups(benchmark::State& state) {
    auto page = groupsPage(1000);
    std::string path = benchFolder() + "/plain.sqlite";
    for (auto _ : state) state.SetIterationTime(timePlainInsert(page, path));
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PlainSQLiteInsert1000Groups)->UseManualTime()->Unit(benchmark::kMillisecond);

// The two side by side in one run: rounds of one merge and one plain insert taken in turn (so a
// change of the machine's load falls on both), and the medians' ratio beside its aim.
void BM_StoreMergeAgainstPlainSQLite1000Groups(benchmark::State& state) {
    constexpr double kAimRatio = 1.3;
    constexpr int kRounds = 31;
    auto page = groupsPage(1000);
    auto ids = idsOf(page);
    const std::string mergePath = benchFolder() + "/merge-beside.sqlite";
    const std::string plainPath = benchFolder() + "/plain-beside.sqlite";
    for (auto _ : state) {
        std::vector<double> merges, plains;
        for (int round = 0; round < kRounds; ++round) {
            double merge = timeMerge(page, ids, mergePath);
            if (merge < 0) {
                state.SkipWithError("save failed");
                return;
            }
            merges.push_back(merge);
            plains.push_back(timePlainInsert(page, plainPath));
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double merge = median(merges), plain = median(plains);
        state.SetIterationTime(merge);
        state.counters["merge_ms"] = merge * 1000;
        state.counters["plain_sqlite_ms"] = plain * 1000;
        state.counters["ratio"] = merge / plain;
        state.counters["aim_ratio"] = kAimRatio;
        std::printf("merge of 1000 groups: %.1f ms, plain SQLite: %.1f ms (medians of %d rounds): %.2f times (aim at "
                    "most %.1f)\n",
                    merge * 1000, plain * 1000, kRounds, merge / plain, kAimRatio);
    }
}
BENCHMARK(BM_StoreMergeAgainstPlainSQLite1000Groups)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

class CountingDelegate : public NSFetchedResultsControllerDelegate {
public:
    int changes = 0;
    void controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(NSFetchedResultsController*, const NSManagedObjectPtr&,
                                                                      std::optional<NSIndexPath>, NSFetchedResultsChangeType,
                                                                      std::optional<NSIndexPath>) override {
        ++changes;
    }
};

void BM_FetchedResultsControllerAbsorbsOneInsertInto10000Rows(benchmark::State& state) {
    std::string path = benchFolder() + "/frc.sqlite";
    removeStore(path);
    auto c = openStore(path);
    auto writer = contextFor(c);
    auto group = writer->insertNewObjectForEntityForName("HXGroup");
    group->setValueForKey(CDValue("g"), "groupId");
    for (int i = 0; i < 10000; ++i) {
        auto line = writer->insertNewObjectForEntityForName("HXLine");
        line->setValueForKey(CDValue("l" + std::to_string(i)), "lineId");
        line->setValueForKey(CDValue(Date(1.4e9 + i * 2)), "createdAt");
        line->setValueForKey(CDValue("text " + std::to_string(i)), "message");
        line->setObjectForKey(group, "group");
    }
    writer->save();
    auto main = contextFor(c);
    auto request = NSFetchRequest::fetchRequestWithEntityName("HXLine");
    request->setPredicate(NSPredicate::predicateWithFormat("loadedAsFavorite == NO AND group == %@ AND hidden == NO",
                                                           {CDValue(main->existingObjectWithID(group->objectID()))}));
    request->setSortDescriptors({NSSortDescriptor("createdAt", true), NSSortDescriptor("sourceGuid", true)});
    auto frc = NSFetchedResultsController::create(request, main);
    auto delegate = std::make_shared<CountingDelegate>();
    frc->setDelegate(delegate);
    frc->performFetch();
    nlohmann::json info;
    int token = NSManagedObjectContext::addDidSaveListener([&](NSManagedObjectContext* ctx, const nlohmann::json& i) {
        if (ctx == writer.get()) info = i;
    });
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto line = writer->insertNewObjectForEntityForName("HXLine");
        line->setValueForKey(CDValue("new" + std::to_string(n)), "lineId");
        line->setValueForKey(CDValue(Date(1.4e9 + (n++ % 10000) * 2 + 1)), "createdAt");  // lands in the middle
        line->setObjectForKey(group, "group");
        writer->save();
        auto saved = NSManagedObjectContext::savedIDsFromUserInfo(info, c.get());
        state.ResumeTiming();
        main->mergeChangesFromSavedIDs(saved);
        // The row goes again, untimed, so that every insert lands in a result of 10,000 rows.
        state.PauseTiming();
        writer->deleteObject(line);
        writer->save();
        main->mergeChangesFromSavedIDs(NSManagedObjectContext::savedIDsFromUserInfo(info, c.get()));
        state.ResumeTiming();
    }
    NSManagedObjectContext::removeDidSaveListener(token);
    // Each iteration reports its insert and its untimed delete.
    if (delegate->changes != 2 * static_cast<int>(state.iterations())) state.SkipWithError("missed a change");
    state.counters["rows"] = static_cast<double>(frc->numberOfObjects());
}
BENCHMARK(BM_FetchedResultsControllerAbsorbsOneInsertInto10000Rows)->Unit(benchmark::kMicrosecond);

void BM_Fetch500IdsWithIN(benchmark::State& state) {
    std::string path = benchFolder() + "/in.sqlite";
    removeStore(path);
    auto c = openStore(path);
    auto writer = contextFor(c);
    for (int i = 0; i < 5000; ++i) {
        auto g = writer->insertNewObjectForEntityForName("HXGroup");
        g->setValueForKey(CDValue(std::to_string(i)), "groupId");
        g->setValueForKey(CDValue("Group " + std::to_string(i)), "name");
    }
    writer->save();
    std::vector<CDValue> ids;
    for (int i = 0; i < 500; ++i) ids.emplace_back(std::to_string(i * 9));
    auto templ = NSPredicate::predicateWithFormat("groupId IN $IDS");
    auto ctx = contextFor(c);
    for (auto _ : state) {
        state.PauseTiming();
        ctx->reset();
        state.ResumeTiming();
        NSFetchRequest r("HXGroup");
        r.setPredicate(templ->predicateWithSubstitutionVariables({{"IDS", CDValue(ids)}}));
        auto found = ctx->executeFetchRequest(r);
        if (!found || found->size() != 500) state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_Fetch500IdsWithIN)->Unit(benchmark::kMicrosecond);

}  // namespace
