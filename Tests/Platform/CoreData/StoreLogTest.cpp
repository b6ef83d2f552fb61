// The store's log and its checkpoints: many background saves keep the log bounded, the copying
// into the store file (and its syncs) happens off the saving thread, a save never waits for a
// checkpoint in progress, and nothing is lost for a plain SQLite reader, at closing or reopening.

#include "Tests/Platform/CoreData/CoreDataTestSupport.h"
#include "Tests/Platform/CoreData/WatchedDisk.h"
#include "Tests/Support/TestRunLoop.h"

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace coredata_test;
using HuxloTest::waitUntil;

namespace {

// Ten notes of 1.5 KB text: a few pages of the log per save.
bool saveNotes(const NSManagedObjectContextPtr& ctx, int& saved) {
    static const std::string text(1500, 'n');
    for (int i = 0; i < 10; ++i) {
        auto note = ctx->insertNewObjectForEntityForName("Note");
        note->setValueForKey(CDValue("note-" + std::to_string(saved + i)), "noteId");
        note->setValueForKey(CDValue(text), "text");
    }
    if (!ctx->save()) return false;
    ctx->reset();
    saved += 10;
    return true;
}

// A context whose saves do not wait for the disk (a background context's).
NSManagedObjectContextPtr backgroundWriter(const std::shared_ptr<NSPersistentStoreCoordinator>& c) {
    auto ctx = makeContext(c);
    ctx->setSynchronousSaves(false);
    return ctx;
}

// The notes as a plain SQLite connection of its own reads them (what another process would see).
class PlainReader {
public:
    explicit PlainReader(const std::string& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(db_, 10000);
    }
    ~PlainReader() { sqlite3_close(db_); }
    PlainReader(const PlainReader&) = delete;
    PlainReader& operator=(const PlainReader&) = delete;
    long notes() const {
        sqlite3_stmt* st = nullptr;
        long n = -1;
        if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM Item WHERE Z_ENT = 'Note'", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            n = static_cast<long>(sqlite3_column_int64(st, 0));
        }
        sqlite3_finalize(st);
        return n;
    }

private:
    sqlite3* db_ = nullptr;
};

std::uintmax_t fileSize(const std::string& path) {
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

}  // namespace

TEST(StoreLogTest, ManyBackgroundSavesKeepTheLogBoundedAndItIsCopiedOffTheSavingThread) {
    WatchedDisk disk;
    const auto path = storePath();
    auto c = openCoordinator(path);
    ASSERT_TRUE(c);
    auto writer = backgroundWriter(c);
    const auto saver = std::this_thread::get_id();
    const auto syncsAtOpen = disk.syncs().size();
    int saved = 0;
    int longestLog = 0;
    // Four times over the checkpoint length; after each pass the background thread copies the
    // log and the next commit begins it again at its start.
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        const auto checkpoints = c->checkpointCount();
        // (The first save of a round is the one that begins the copied log again.)
        int i = 0;
        do {
            ASSERT_TRUE(saveNotes(writer, saved));
        } while (++i < 5000 && disk.logPages() < NSPersistentStoreCoordinator::kCheckpointPages);
        longestLog = std::max(longestLog, disk.logPages());
        ASSERT_GE(disk.logPages(), NSPersistentStoreCoordinator::kCheckpointPages) << "round " << round;
        ASSERT_TRUE(waitUntil([&] { return c->checkpointCount() > checkpoints; }))
            << "no checkpoint after the log passed " << NSPersistentStoreCoordinator::kCheckpointPages << " pages (round "
            << round << ")";
    }
    ASSERT_TRUE(saveNotes(writer, saved));
    EXPECT_GE(disk.logStarts(), kRounds + 1) << "the log never began again at its start";
    EXPECT_LT(disk.logPages(), 100) << "the last checkpoint did not copy the whole log";
    // The file is as long as the longest log, not as all the log written.
    const auto page = static_cast<std::uintmax_t>(disk.logPageSize());
    EXPECT_LE(fileSize(path + "-wal"), static_cast<std::uintmax_t>(longestLog + 1) * (page + 24) + 32);
    EXPECT_GT(static_cast<std::uintmax_t>(kRounds * NSPersistentStoreCoordinator::kCheckpointPages) * page,
              2 * fileSize(path + "-wal"));

    // The saving thread synced nothing but the log's header each time the log began again; the
    // store file was synced, by checkpoints, on another thread.
    int saverLogSyncs = 0;
    const auto syncs = disk.syncs();
    for (size_t i = syncsAtOpen; i < syncs.size(); ++i) {
        const auto& s = syncs[i];
        if (s.thread != saver) continue;
        EXPECT_FALSE(s.storeFile) << "the saving thread synced the store file";
        saverLogSyncs += s.isLog() ? 1 : 0;
    }
    EXPECT_LE(saverLogSyncs, disk.logStarts());
    EXPECT_GE(disk.storeFileSyncs().size(), static_cast<size_t>(kRounds));

    // All of it is there for a plain reader while the store is open, after the store closes
    // (that reader keeping the file open, so the log stays) and after it opens again.
    {
        PlainReader plain(path);
        EXPECT_EQ(plain.notes(), saved);
        writer.reset();
        c->removePersistentStore();
        EXPECT_EQ(plain.notes(), saved);
        EXPECT_GE(c->logSyncCount() + c->checkpointCount(), 1u);
    }
    c.reset();
    EXPECT_EQ(fetch(makeContext(openCoordinator(path)), "Note").size(), static_cast<size_t>(saved));
}

TEST(StoreLogTest, SavesWithoutPauseKeepTheLogBoundedWhenNoCheckpointCanFinishBesideThem) {
    // A checkpoint beside a writer that never pauses seldom copies the whole log before the next
    // commit adds to it, and only a whole copy lets the log begin again: the writer bounds it.
    WatchedDisk disk;
    const auto path = storePath();
    auto c = openCoordinator(path);
    ASSERT_TRUE(c);
    auto writer = backgroundWriter(c);
    int saved = 0;
    int longest = 0;
    const int starts = disk.logStarts();
    for (int i = 0; i < 20000 && disk.logStarts() == starts; ++i) {
        ASSERT_TRUE(saveNotes(writer, saved));
        longest = std::max(longest, disk.logPages());
    }
    EXPECT_GT(disk.logStarts(), starts) << "the log never began again";
    // Past the writer's length by at most one save.
    EXPECT_LE(longest, NSPersistentStoreCoordinator::kWriterCheckpointPages + 100);
    writer.reset();
    EXPECT_EQ(PlainReader(path).notes(), saved);
}

TEST(StoreLogTest, ASaveMadeWhileACheckpointWaitsForTheDiskReturns) {
    WatchedDisk disk;
    const auto path = storePath();
    auto c = openCoordinator(path);
    ASSERT_TRUE(c);
    int saved = 0;
    std::atomic<bool> done{false};
    std::atomic<bool> givenUp{false};
    std::atomic<bool> saves{true};
    std::atomic<bool> checkpointHeld{false};
    std::thread::id saverThread;
    {
        // The store file's syncs wait, so a checkpoint that has copied the log stays in progress.
        WatchedDisk::HoldStoreFileSyncs hold(disk);
        std::thread saver([&] {
            saverThread = std::this_thread::get_id();
            auto ctx = backgroundWriter(c);
            int i = 0;
            do {
                saves = saves && saveNotes(ctx, saved);
            } while (++i < 5000 && disk.logPages() < NSPersistentStoreCoordinator::kCheckpointPages);
            checkpointHeld = waitUntil([&] { return !disk.heldThreads().empty() || givenUp; });
            // Saves that do not wait for the disk, and one that does (as the main context's).
            for (int k = 0; k < 3; ++k) saves = saves && saveNotes(ctx, saved);
            ctx->setSynchronousSaves(true);
            saves = saves && saveNotes(ctx, saved);
            done = true;
        });
        const bool returned = waitUntil([&] { return done.load(); });
        EXPECT_TRUE(returned) << "a save waited for the checkpoint in progress";
        if (returned) {
            EXPECT_TRUE(checkpointHeld.load()) << "no checkpoint began";
            EXPECT_TRUE(saves.load());
            auto held = disk.heldThreads();
            EXPECT_EQ(held.size(), 1u) << "the checkpoint ended while its sync was held";
            for (auto& t : held) EXPECT_NE(t, saverThread) << "the checkpoint runs on the saving thread";
            // A reader is not held either, and sees every save.
            EXPECT_EQ(PlainReader(path).notes(), saved);
        }
        // Let go before joining the thread that may wait on it.
        givenUp = true;
        disk.release();
        saver.join();
    }
    c.reset();
    EXPECT_EQ(fetch(makeContext(openCoordinator(path)), "Note").size(), static_cast<size_t>(saved));
}
