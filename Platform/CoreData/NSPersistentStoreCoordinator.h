#pragma once
// The coordinator owns one SQLite store file: it creates or migrates the tables of the model,
// writes every save through one connection under its lock in a BEGIN IMMEDIATE transaction
// (with full sync, or with its log synced in the background when the save asks for that),
// copies the log into the file (checkpoints) on a background thread so that no save waits for them,
// lends read connections to fetches (WAL mode lets them run beside a write), and keeps the last
// saved snapshot of each row with its version, which contexts fill objects from and merges
// compare against.

#include "Platform/CoreData/CDRowSnapshot.h"
#include "Platform/CoreData/NSError.h"
#include "Platform/CoreData/NSManagedObjectModel.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

inline constexpr const char* NSSQLiteStoreType = "SQLite";
inline constexpr const char* NSMigratePersistentStoresAutomaticallyOption = "NSMigratePersistentStoresAutomaticallyOption";
inline constexpr const char* NSInferMappingModelAutomaticallyOption = "NSInferMappingModelAutomaticallyOption";

class NSManagedObject;

class NSPersistentStoreCoordinator : public std::enable_shared_from_this<NSPersistentStoreCoordinator> {
public:
    static std::shared_ptr<NSPersistentStoreCoordinator> create(std::shared_ptr<NSManagedObjectModel> model) {
        return std::make_shared<NSPersistentStoreCoordinator>(std::move(model));
    }
    explicit NSPersistentStoreCoordinator(std::shared_ptr<NSManagedObjectModel> model);
    ~NSPersistentStoreCoordinator();

    const std::shared_ptr<NSManagedObjectModel>& managedObjectModel() const { return model_; }

    // Opens (creating when missing) the SQLite store at the path. With both migration options
    // true, a store of an earlier model gains the new optional attributes and new entities in
    // place; a store that cannot be migrated, or any store of another model without the
    // options, fails to open (code 134100), as does a file that is not a store (259).
    bool addPersistentStoreWithTypeConfigurationURLOptions(const std::string& storeType, const std::string& configuration,
                                                           const std::string& path, const nlohmann::json& options,
                                                           NSError* error = nullptr);
    bool hasPersistentStore() const;
    const std::string& storePath() const { return path_; }
    // Unique per coordinator in this process; object ids carry it.
    std::uint64_t storeID() const { return storeID_; }
    // Closes the store's connections (the coordinator has no store afterwards).
    void removePersistentStore();

    // ---- used by contexts ----

    struct InsertRow {
        const NSEntityDescription* entity = nullptr;
        std::vector<CDValue> values;  // a to-one of an object not yet saved: its managed-object value
        NSManagedObject* object = nullptr;
        std::int64_t rowID = 0;  // filled by save
        std::shared_ptr<const CDRowSnapshot> snapshot;
    };
    struct UpdateRow {
        const NSEntityDescription* entity = nullptr;
        std::int64_t rowID = 0;
        std::int64_t expectedVersion = 0;
        std::vector<int> changedColumns;
        std::vector<CDValue> values;  // every column, the changed ones included
        std::shared_ptr<const CDRowSnapshot> snapshot;  // filled by save (none: the row was gone)
        std::shared_ptr<const CDRowSnapshot> previous;
    };
    struct DeleteRow {
        const NSEntityDescription* entity = nullptr;
        std::int64_t rowID = 0;
    };
    struct Changes {
        std::vector<InsertRow> inserts;
        std::vector<UpdateRow> updates;
        std::vector<DeleteRow> deletes;
        bool failOnConflict = false;
        // Full sync: the commit is on the disk when saveChanges returns. Otherwise it is on the
        // disk within kLogSyncDelay (the log is synced in the background), and at once with the
        // next full-sync commit; a crash or kill of the process loses it in neither case.
        bool synchronous = true;
    };
    // Writes the changes in one transaction; on failure nothing is written.
    bool saveChanges(Changes& changes, NSError* error);
    // The longest a commit without full sync waits for the disk.
    static constexpr double kLogSyncDelay = 0.1;
    // Test hook: how many times the background sync of the log ran.
    std::uint64_t logSyncCount() const { return logSyncs_.load(); }
    // A commit that leaves the log longer than this many pages asks the background thread for a
    // checkpoint (SQLite's own automatic checkpoint length).
    static constexpr int kCheckpointPages = 1000;
    // A log this long means the background thread cannot keep up: the commit that finds it so
    // makes a checkpoint itself, which keeps the log bounded at the cost of that commit's time.
    static constexpr int kWriterCheckpointPages = 10 * kCheckpointPages;
    // Test hook: how many checkpoints the background thread made.
    std::uint64_t checkpointCount() const { return checkpoints_.load(); }

    // The cached snapshot of a row, if any context still holds it.
    std::shared_ptr<const CDRowSnapshot> cachedSnapshot(const NSEntityDescription* root, std::int64_t rowID);
    // The snapshot of a row: cached, else read (none when the row does not exist).
    std::shared_ptr<const CDRowSnapshot> snapshotForRow(const NSEntityDescription* root, std::int64_t rowID,
                                                        NSError* error);
    // Keeps the newer of a freshly read snapshot and the cached one.
    std::shared_ptr<const CDRowSnapshot> reconcile(std::shared_ptr<const CDRowSnapshot> fresh);

    // Runs a read query on a lent connection; the callback sees each row's statement.
    bool read(const std::string& sql, const std::vector<CDValue>& parameters,
              const std::function<void(SQLite::Statement&)>& onRow, NSError* error);
    // The values of a row of the entity's table read from a statement whose columns begin at
    // `first` with Z_PK, Z_ENT, Z_OPT and then every column of the table.
    std::shared_ptr<CDRowSnapshot> snapshotFromStatement(SQLite::Statement& statement, const NSEntityDescription* root,
                                                         int first);
    // "t0.Z_PK, t0.Z_ENT, t0.Z_OPT, t0.\"a\", ..."
    static std::string selectColumns(const NSEntityDescription* root, const std::string& alias);
    static CDValue readColumn(SQLite::Statement& statement, int index, const NSEntityDescription::Column& column);
    static void bindValue(SQLite::Statement& statement, int index, const CDValue& value);
    static void bindColumnValue(SQLite::Statement& statement, int index, const CDValue& value,
                                const NSEntityDescription::Column& column);

    // Test hook: how many write transactions committed.
    std::uint64_t committedTransactionCount() const { return commits_.load(); }
    // Test hook: how many reads (queries) ran against the file.
    std::uint64_t readCount() const { return reads_.load(); }

private:
    struct Connection;
    std::unique_ptr<Connection> openConnection(NSError* error);
    std::unique_ptr<Connection> borrowReader(NSError* error);
    void returnReader(std::unique_ptr<Connection> c);
    bool prepareSchema(Connection& c, const nlohmann::json& options, NSError* error);

    std::shared_ptr<NSManagedObjectModel> model_;
    std::string path_;
    std::uint64_t storeID_;
    mutable std::mutex writeMutex_;
    std::unique_ptr<Connection> writer_;
    std::mutex readersMutex_;
    std::vector<std::unique_ptr<Connection>> readers_;
    struct Key {
        const NSEntityDescription* root;
        std::int64_t rowID;
        bool operator==(const Key& o) const { return root == o.root && rowID == o.rowID; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<const void*>()(k.root) ^ (std::hash<std::int64_t>()(k.rowID) * 1099511628211ULL);
        }
    };
    std::mutex cacheMutex_;
    std::unordered_map<Key, std::weak_ptr<const CDRowSnapshot>, KeyHash> cache_;
    std::size_t sweepAt_ = 4096;
    std::atomic<std::uint64_t> commits_{0};
    std::atomic<std::uint64_t> reads_{0};
    std::atomic<bool> open_{false};
    bool writerSynchronous_ = true;  // the writer's synchronous setting now; guarded by writeMutex_

    // The background thread: syncs the log after commits without full sync, and makes the
    // checkpoints the commits ask for on a connection of its own.
    void noteUnsyncedCommit();
    void requestCheckpoint();
    void startLogSyncerLocked();
    void runLogSyncer();
    bool checkpointLog(std::unique_ptr<Connection>& connection);
    void syncLog();
    void stopLogSyncer();
    static int logCommitted(void* coordinator, sqlite3* db, const char* name, int pages);
    std::mutex logSyncMutex_;
    std::condition_variable logSyncWake_;
    std::thread logSyncer_;
    bool logUnsynced_ = false;
    bool checkpointWanted_ = false;
    std::mutex checkpointMutex_;  // one checkpoint at a time: the background one or the writer's
    bool logSyncerStop_ = false;
    std::atomic<std::uint64_t> logSyncs_{0};
    std::atomic<std::uint64_t> checkpoints_{0};
};
