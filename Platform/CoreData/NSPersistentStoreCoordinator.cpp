#include "Platform/CoreData/NSPersistentStoreCoordinator.h"

#include "Platform/CoreData/CDStringFolding.h"
#include "Platform/CoreData/NSManagedObject.h"
#include "Platform/CoreData/NSValueTransformer.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <chrono>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <set>
#include <utility>

namespace {

std::atomic<std::uint64_t> gNextStoreID{1};

std::string quote(const std::string& name) { return "\"" + name + "\""; }

// hx_fold(text, options): case and diacritic folding for "[cd]" comparisons and
// case-insensitive sorts.
void sqlFold(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    int options = argc > 1 ? sqlite3_value_int(argv[1]) : CDFoldCase;
    const unsigned char* text = sqlite3_value_text(argv[0]);
    int len = sqlite3_value_bytes(argv[0]);
    std::string folded = CDFoldString(std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(len)), options);
    sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// hx_matches(pattern, text, options): whole-text regular expression match (ICU syntax).
void sqlMatches(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    std::string pattern(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
    std::string text(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])));
    int options = argc > 2 ? sqlite3_value_int(argv[2]) : 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(pattern), (options & CDFoldCase) ? UREGEX_CASE_INSENSITIVE : 0, status));
    if (U_FAILURE(status)) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    icu::UnicodeString t = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(re->matcher(t, status));
    bool ok = U_SUCCESS(status) && m && m->matches(status) && U_SUCCESS(status);
    sqlite3_result_int(ctx, ok ? 1 : 0);
}

NSError errorFrom(const SQLite::Exception& e, bool writing) {
    int code = e.getExtendedErrorCode();
    if (code == -1) code = e.getErrorCode();
    if (code == -1) code = SQLITE_ERROR;
    return NSError::fromSQLiteResult(code, writing, e.what());
}

void setError(NSError* error, NSError e) {
    if (error) *error = std::move(e);
}

bool isOption(const nlohmann::json& options, const char* key) {
    if (!options.is_object() || !options.contains(key)) return false;
    auto& v = options[key];
    return v.is_boolean() ? v.get<bool>() : (v.is_number() ? v.get<double>() != 0 : false);
}

std::string sqlDefault(const NSAttributeDescription* a) {
    const CDValue& d = a->defaultValue;
    if (d.isNil()) return "";
    switch (a->attributeType) {
        case NSAttributeType::Boolean:
        case NSAttributeType::Integer16:
        case NSAttributeType::Integer32:
        case NSAttributeType::Integer64: return " DEFAULT " + std::to_string(d.int64Value());
        case NSAttributeType::Float:
        case NSAttributeType::Double:
        case NSAttributeType::Date: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.17g", d.doubleValue());
            return std::string(" DEFAULT ") + buf;
        }
        case NSAttributeType::String: {
            std::string s = "'";
            for (char c : d.stringValue()) {
                if (c == '\'') s += "''";
                else s += c;
            }
            return " DEFAULT " + s + "'";
        }
        default: return "";
    }
}

}  // namespace

struct NSPersistentStoreCoordinator::Connection {
    std::unique_ptr<SQLite::Database> db;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements;

    SQLite::Statement& statement(const std::string& sql) {
        auto it = statements.find(sql);
        if (it != statements.end()) {
            it->second->reset();
            it->second->clearBindings();
            return *it->second;
        }
        auto st = std::make_unique<SQLite::Statement>(*db, sql);
        auto& ref = *st;
        statements.emplace(sql, std::move(st));
        return ref;
    }
    ~Connection() {
        statements.clear();
        db.reset();
    }
};

NSPersistentStoreCoordinator::NSPersistentStoreCoordinator(std::shared_ptr<NSManagedObjectModel> model)
    : model_(std::move(model)), storeID_(gNextStoreID.fetch_add(1)) {}

NSPersistentStoreCoordinator::~NSPersistentStoreCoordinator() { removePersistentStore(); }

void NSPersistentStoreCoordinator::removePersistentStore() {
    stopLogSyncer();
    std::lock_guard<std::mutex> w(writeMutex_);
    std::lock_guard<std::mutex> r(readersMutex_);
    open_ = false;
    readers_.clear();
    writer_.reset();
}

// ---- the log's background sync and checkpoints ----
// A commit without full sync is in the log (the operating system's copy of it) when it returns:
// a crash or kill of the process loses nothing. This thread puts the log on the disk soon after,
// so that a loss of power loses at most the commits of the last moment; one sync of the file
// covers every commit before it.
//
// It also copies the log into the store file. SQLite would do that in the committing thread,
// holding the write lock for a sync of the log and one of the file, so that every save waited
// for the disk behind whatever else was writing to it. Here the writer only tells the log's
// length after each commit; the copying is a passive checkpoint on this thread's own connection,
// which never takes the write lock: saves go on beside it. A checkpoint syncs the log first, so
// one that copies the whole log stands for the pending sync as well.

int NSPersistentStoreCoordinator::logCommitted(void* coordinator, sqlite3* db, const char* name, int pages) {
    auto* self = static_cast<NSPersistentStoreCoordinator*>(coordinator);
    if (pages >= kWriterCheckpointPages) {
        // Far behind: beside commits that never pause, a checkpoint seldom copies the whole log
        // before the next commit adds to it, and only a whole copy lets the log begin again. The
        // writer copies it here, holding off its own commits, as SQLite would (after the
        // background checkpoint under way, if any: two cannot run at once).
        {
            std::lock_guard<std::mutex> lock(self->logSyncMutex_);
            self->checkpointWanted_ = false;
        }
        std::lock_guard<std::mutex> one(self->checkpointMutex_);
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= kCheckpointPages) {
        self->requestCheckpoint();
    }
    return SQLITE_OK;
}

void NSPersistentStoreCoordinator::noteUnsyncedCommit() {
    std::lock_guard<std::mutex> lock(logSyncMutex_);
    if (logSyncerStop_) return;
    logUnsynced_ = true;
    startLogSyncerLocked();
    logSyncWake_.notify_one();
}

void NSPersistentStoreCoordinator::requestCheckpoint() {
    std::lock_guard<std::mutex> lock(logSyncMutex_);
    if (logSyncerStop_ || checkpointWanted_) return;
    checkpointWanted_ = true;
    startLogSyncerLocked();
    logSyncWake_.notify_one();
}

void NSPersistentStoreCoordinator::startLogSyncerLocked() {
    if (!logSyncer_.joinable()) logSyncer_ = std::thread([this] { runLogSyncer(); });
}

void NSPersistentStoreCoordinator::runLogSyncer() {
    std::unique_ptr<Connection> checkpointer;
    std::unique_lock<std::mutex> lock(logSyncMutex_);
    while (true) {
        logSyncWake_.wait(lock, [this] { return logUnsynced_ || checkpointWanted_ || logSyncerStop_; });
        if (logSyncerStop_) break;
        if (!checkpointWanted_) {
            // Commits of the next moment share the sync.
            logSyncWake_.wait_for(lock, std::chrono::duration<double>(kLogSyncDelay),
                                  [this] { return logSyncerStop_ || checkpointWanted_; });
            if (logSyncerStop_) break;
        }
        const bool unsynced = std::exchange(logUnsynced_, false);
        const bool checkpoint = std::exchange(checkpointWanted_, false);
        lock.unlock();
        const bool synced = checkpoint && checkpointLog(checkpointer);
        if (unsynced && !synced) syncLog();
        lock.lock();
    }
    // Closed here, before the store's other connections (the last one to close copies the log).
    lock.unlock();
    checkpointer.reset();
}

bool NSPersistentStoreCoordinator::checkpointLog(std::unique_ptr<Connection>& c) {
    if (!c) {
        NSError ignored;
        c = openConnection(&ignored);
        if (!c) return false;
        try {
            // A first read opens the log on this connection; a checkpoint on a connection that
            // never read would find no log to copy.
            c->db->exec("SELECT count(*) FROM sqlite_master");
        } catch (const SQLite::Exception&) {
            c.reset();
            return false;
        }
    }
    int logPages = 0;
    int copiedPages = 0;
    std::lock_guard<std::mutex> one(checkpointMutex_);
    const int rc = sqlite3_wal_checkpoint_v2(c->db->getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages,
                                             &copiedPages);
    if (rc != SQLITE_OK) return false;
    checkpoints_.fetch_add(1);
    // All of the log is in the store file: it was synced before the copying (by this checkpoint
    // or the one that copied it before), and so was every commit that asked for a sync before
    // this checkpoint began. A reader on an older state keeps part of it back; then the log is
    // synced on its own.
    return copiedPages == logPages;
}

void NSPersistentStoreCoordinator::syncLog() {
    if (path_.empty() || path_ == ":memory:") return;
    int fd = ::open((path_ + "-wal").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;  // no log: nothing is waiting for the disk
    ::fdatasync(fd);
    ::close(fd);
    logSyncs_.fetch_add(1);
}

void NSPersistentStoreCoordinator::stopLogSyncer() {
    bool unsynced = false;
    {
        std::lock_guard<std::mutex> lock(logSyncMutex_);
        logSyncerStop_ = true;
        unsynced = logUnsynced_;
        logUnsynced_ = false;
        checkpointWanted_ = false;
    }
    logSyncWake_.notify_all();
    if (logSyncer_.joinable()) logSyncer_.join();
    // What the thread had not synced yet goes to the disk now.
    if (unsynced) syncLog();
}

bool NSPersistentStoreCoordinator::hasPersistentStore() const { return open_.load(); }

namespace {

// The store holds every message: only its owner may read it. The file is made before the
// database opens it (the journal files take its mode), and files an older run left readable
// are tightened.
void keepStoreFilesOwnerOnly(const std::string& path) {
    if (path.empty() || path == ":memory:") return;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::chmod((path + suffix).c_str(), 0600);
}

}  // namespace

std::unique_ptr<NSPersistentStoreCoordinator::Connection> NSPersistentStoreCoordinator::openConnection(NSError* error) {
    try {
        keepStoreFilesOwnerOnly(path_);
        auto c = std::make_unique<Connection>();
        c->db = std::make_unique<SQLite::Database>(path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
        c->db->setBusyTimeout(10000);
        sqlite3_create_function_v2(c->db->getHandle(), "hx_fold", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   sqlFold, nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(c->db->getHandle(), "hx_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   sqlFold, nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(c->db->getHandle(), "hx_matches", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   sqlMatches, nullptr, nullptr, nullptr);
        c->db->exec("PRAGMA synchronous=FULL");
        c->db->exec("PRAGMA foreign_keys=OFF");
        return c;
    } catch (const SQLite::Exception& e) {
        setError(error, errorFrom(e, false));
        return nullptr;
    }
}

bool NSPersistentStoreCoordinator::addPersistentStoreWithTypeConfigurationURLOptions(
    const std::string& storeType, const std::string& configuration, const std::string& path,
    const nlohmann::json& options, NSError* error) {
    (void)configuration;
    if (storeType != NSSQLiteStoreType) {
        setError(error, NSError(NSCocoaErrorDomain, NSPersistentStoreOpenError, {{"reason", "unsupported store type"}}));
        return false;
    }
    std::lock_guard<std::mutex> w(writeMutex_);
    if (writer_) {
        setError(error, NSError(NSCocoaErrorDomain, NSPersistentStoreOpenError, {{"reason", "a store is already open"}}));
        return false;
    }
    path_ = path;
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    auto c = openConnection(error);
    if (!c) return false;
    try {
        // WAL: readers run beside the one writer; full sync: a commit is on disk when it returns
        // (unless its save asks for less, Changes::synchronous).
        std::string mode;
        {
            SQLite::Statement wal(*c->db, "PRAGMA journal_mode=WAL");
            if (wal.executeStep()) mode = wal.getColumn(0).getString();
        }
        if (mode != "wal") {
            setError(error, NSError(NSCocoaErrorDomain, NSFileReadUnknownError, {{"reason", "cannot use WAL mode"}}));
            return false;
        }
        if (!prepareSchema(*c, options, error)) return false;
    } catch (const SQLite::Exception& e) {
        setError(error, errorFrom(e, false));
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(logSyncMutex_);
        logSyncerStop_ = false;
    }
    // No automatic checkpoints in the committing thread: the hook (which takes the place of
    // SQLite's own) hands them to the background thread.
    sqlite3_wal_hook(c->db->getHandle(), &NSPersistentStoreCoordinator::logCommitted, this);
    writer_ = std::move(c);
    writerSynchronous_ = true;
    open_ = true;
    return true;
}

bool NSPersistentStoreCoordinator::prepareSchema(Connection& c, const nlohmann::json& options, NSError* error) {
    auto& db = *c.db;
    // Reading the schema is the first real read: a file that is not a database fails here.
    std::set<std::string> tables;
    {
        SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type='table'");
        while (q.executeStep()) tables.insert(q.getColumn(0).getString());
    }
    bool fresh = !tables.count("Z_METADATA");
    if (fresh && !tables.empty()) {
        // Tables but no metadata: not one of our stores.
        setError(error, NSError(NSCocoaErrorDomain, NSPersistentStoreIncompatibleVersionHashError,
                                {{"reason", "the file holds tables of another program"}}));
        return false;
    }
    std::map<std::string, std::string> meta;
    if (!fresh) {
        SQLite::Statement q(db, "SELECT Z_KEY, Z_VALUE FROM Z_METADATA");
        while (q.executeStep()) meta[q.getColumn(0).getString()] = q.getColumn(1).getString();
        if (meta["versionHash"] == model_->versionHash()) return true;
        if (!isOption(options, NSMigratePersistentStoresAutomaticallyOption) ||
            !isOption(options, NSInferMappingModelAutomaticallyOption)) {
            setError(error, NSError(NSCocoaErrorDomain, NSPersistentStoreIncompatibleVersionHashError,
                                    {{"reason", "the store was made by another model version"}}));
            return false;
        }
    }
    // Entities of the stored model and the tree (table) each belonged to.
    nlohmann::json storedEntities = nlohmann::json::object();
    if (!fresh && meta.count("entities")) {
        try {
            storedEntities = nlohmann::json::parse(meta["entities"]);
        } catch (...) {
            storedEntities = nlohmann::json::object();
        }
    }
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    for (auto* e : model_->entities()) {
        if (storedEntities.contains(e->name) && storedEntities[e->name].get<std::string>() != e->tableName()) {
            setError(error, NSError(NSCocoaErrorDomain, NSPersistentStoreIncompatibleVersionHashError,
                                    {{"reason", "entity " + e->name + " moved to another tree"}}));
            return false;
        }
        if (e->superentity) continue;
        const std::string table = e->tableName();
        if (!tables.count(table)) {
            std::string sql = "CREATE TABLE " + quote(table) + " (Z_PK INTEGER PRIMARY KEY, Z_ENT TEXT NOT NULL, Z_OPT INTEGER NOT NULL DEFAULT 1";
            for (auto& col : e->columns()) {
                sql += ", " + quote(col.name) + " " + col.sqlType();
                if (col.attribute) sql += sqlDefault(col.attribute);
            }
            db.exec(sql + ")");
        } else {
            std::map<std::string, std::string> existing;
            SQLite::Statement info(db, "PRAGMA table_info(" + quote(table) + ")");
            while (info.executeStep()) existing[info.getColumn(1).getString()] = info.getColumn(2).getString();
            for (auto& col : e->columns()) {
                auto it = existing.find(col.name);
                if (it != existing.end()) {
                    if (it->second != col.sqlType()) {
                        setError(error, NSError(NSCocoaErrorDomain, NSPersistentStoreIncompatibleVersionHashError,
                                                {{"reason", table + "." + col.name + " changed its type"}}));
                        return false;
                    }
                    continue;
                }
                bool optional = col.relationship ? true : col.attribute->optional;
                std::string def = col.attribute ? sqlDefault(col.attribute) : "";
                if (!optional && def.empty()) {
                    setError(error, NSError(NSCocoaErrorDomain, NSPersistentStoreIncompatibleVersionHashError,
                                            {{"reason", "new required attribute " + table + "." + col.name + " has no default"}}));
                    return false;
                }
                db.exec("ALTER TABLE " + quote(table) + " ADD COLUMN " + quote(col.name) + " " + col.sqlType() + def);
            }
        }
        // Indexes: every to-one (the to-many reads go through it), indexed attributes and the
        // compound indexes. The row kind has none: it is too coarse to narrow a search, and
        // fetches filter by it with "+Z_ENT" so the planner takes the selective index.
        for (auto& col : e->columns()) {
            if (col.relationship || (col.attribute && col.attribute->indexed)) {
                db.exec("CREATE INDEX IF NOT EXISTS " + quote(table + "_" + col.name) + " ON " + quote(table) + " (" +
                        quote(col.name) + ")");
            }
        }
        for (auto& idx : e->compoundIndexes()) {
            std::string name = table;
            std::string cols;
            for (auto& c2 : idx) {
                name += "_" + c2;
                cols += (cols.empty() ? "" : ", ") + quote(c2);
            }
            db.exec("CREATE INDEX IF NOT EXISTS " + quote(name) + " ON " + quote(table) + " (" + cols + ")");
        }
    }
    db.exec("CREATE TABLE IF NOT EXISTS Z_METADATA (Z_KEY TEXT PRIMARY KEY, Z_VALUE TEXT)");
    nlohmann::json entities = storedEntities;
    for (auto* e : model_->entities()) entities[e->name] = e->tableName();
    SQLite::Statement put(db, "INSERT OR REPLACE INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES (?, ?)");
    auto store = [&](const std::string& k, const std::string& v) {
        put.reset();
        put.bind(1, k);
        put.bind(2, v);
        put.exec();
    };
    store("modelName", model_->name());
    store("modelVersion", std::to_string(model_->version()));
    store("versionHash", model_->versionHash());
    store("entities", entities.dump());
    tx.commit();
    return true;
}

std::unique_ptr<NSPersistentStoreCoordinator::Connection> NSPersistentStoreCoordinator::borrowReader(NSError* error) {
    {
        std::lock_guard<std::mutex> lock(readersMutex_);
        if (!open_) {
            setError(error, NSError(NSCocoaErrorDomain, NSFileReadUnknownError, {{"reason", "no store is open"}}));
            return nullptr;
        }
        if (!readers_.empty()) {
            auto c = std::move(readers_.back());
            readers_.pop_back();
            return c;
        }
    }
    auto c = openConnection(error);
    // Closed while it opened: the path may already hold another store's file.
    if (c && !open_) {
        setError(error, NSError(NSCocoaErrorDomain, NSFileReadUnknownError, {{"reason", "no store is open"}}));
        return nullptr;
    }
    return c;
}

void NSPersistentStoreCoordinator::returnReader(std::unique_ptr<Connection> c) {
    std::lock_guard<std::mutex> lock(readersMutex_);
    if (open_ && readers_.size() < 8) readers_.push_back(std::move(c));
}

std::string NSPersistentStoreCoordinator::selectColumns(const NSEntityDescription* root, const std::string& alias) {
    std::string s = alias + ".Z_PK, " + alias + ".Z_ENT, " + alias + ".Z_OPT";
    for (auto& col : root->columns()) s += ", " + alias + "." + quote(col.name);
    return s;
}

CDValue NSPersistentStoreCoordinator::readColumn(SQLite::Statement& st, int index, const NSEntityDescription::Column& col) {
    SQLite::Column c = st.getColumn(index);
    int type = c.getType();
    if (type == SQLITE_NULL) return CDValue();
    if (col.relationship) return CDValue(static_cast<std::int64_t>(c.getInt64()));
    switch (col.attribute->attributeType) {
        case NSAttributeType::String: {
            const char* t = c.getText();
            int n = c.getBytes();
            return CDValue(std::string(t, static_cast<size_t>(n)));
        }
        case NSAttributeType::Boolean: return CDValue(c.getInt64() != 0);
        case NSAttributeType::Integer16:
        case NSAttributeType::Integer32:
        case NSAttributeType::Integer64: return CDValue(static_cast<std::int64_t>(c.getInt64()));
        case NSAttributeType::Float:
        case NSAttributeType::Double: return CDValue(c.getDouble());
        case NSAttributeType::Date: return CDValue(Date(c.getDouble()));
        case NSAttributeType::Binary: {
            const auto* b = static_cast<const std::uint8_t*>(c.getBlob());
            int n = c.getBytes();
            return CDValue(CDBytes(b, b + n));
        }
        case NSAttributeType::Transformable: {
            const auto* b = static_cast<const std::uint8_t*>(c.getBlob());
            int n = c.getBytes();
            CDBytes bytes(b, b + n);
            return NSValueTransformer::decodeForAttribute(*col.attribute, bytes);
        }
    }
    return CDValue();
}

void NSPersistentStoreCoordinator::bindValue(SQLite::Statement& st, int index, const CDValue& v) {
    switch (v.kind()) {
        case CDValue::Kind::Nil: st.bind(index); break;
        case CDValue::Kind::Bool: st.bind(index, v.boolValue() ? 1 : 0); break;
        case CDValue::Kind::Integer: st.bind(index, static_cast<std::int64_t>(v.int64Value())); break;
        case CDValue::Kind::Real: st.bind(index, v.doubleValue()); break;
        case CDValue::Kind::String: st.bindNoCopy(index, v.stringValue()); break;
        case CDValue::Kind::Date: st.bind(index, v.dateValue().timeIntervalSince1970()); break;
        case CDValue::Kind::Bytes: {
            auto b = v.bytes();
            st.bind(index, b->data(), static_cast<int>(b->size()));
            break;
        }
        case CDValue::Kind::ManagedObject: {
            auto o = v.managedObject();
            if (o && !o->objectID().isTemporaryID()) st.bind(index, static_cast<std::int64_t>(o->objectID().rowID()));
            else st.bind(index);
            break;
        }
        default: st.bind(index, v.toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); break;
    }
}

void NSPersistentStoreCoordinator::bindColumnValue(SQLite::Statement& st, int index, const CDValue& v,
                                                   const NSEntityDescription::Column& col) {
    if (col.attribute && col.attribute->attributeType == NSAttributeType::Transformable && !v.isNil()) {
        CDBytes bytes = NSValueTransformer::encodeForAttribute(*col.attribute, v);
        st.bind(index, bytes.data(), static_cast<int>(bytes.size()));
        return;
    }
    bindValue(st, index, v);
}

std::shared_ptr<CDRowSnapshot> NSPersistentStoreCoordinator::snapshotFromStatement(SQLite::Statement& st,
                                                                                   const NSEntityDescription* root,
                                                                                   int first) {
    auto s = std::make_shared<CDRowSnapshot>();
    s->rowID = st.getColumn(first).getInt64();
    {
        SQLite::Column kind = st.getColumn(first + 1);
        s->entity = kind.isNull() ? nullptr : model_->entityNamed(kind.getText());
    }
    if (!s->entity || s->entity->rootEntity() != root) s->entity = root;
    s->version = st.getColumn(first + 2).getInt64();
    auto& cols = root->columns();
    s->values.reserve(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) s->values.push_back(readColumn(st, first + 3 + static_cast<int>(i), cols[i]));
    return s;
}

std::shared_ptr<const CDRowSnapshot> NSPersistentStoreCoordinator::cachedSnapshot(const NSEntityDescription* root,
                                                                                  std::int64_t rowID) {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    auto it = cache_.find({root, rowID});
    if (it == cache_.end()) return nullptr;
    return it->second.lock();
}

std::shared_ptr<const CDRowSnapshot> NSPersistentStoreCoordinator::reconcile(std::shared_ptr<const CDRowSnapshot> fresh) {
    if (!fresh) return fresh;
    std::lock_guard<std::mutex> lock(cacheMutex_);
    Key k{fresh->entity->rootEntity(), fresh->rowID};
    auto& slot = cache_[k];
    auto existing = slot.lock();
    if (existing && existing->version >= fresh->version) return existing;
    slot = fresh;
    if (cache_.size() > sweepAt_) {
        for (auto it = cache_.begin(); it != cache_.end();) {
            if (it->second.expired()) it = cache_.erase(it);
            else ++it;
        }
        sweepAt_ = std::max<std::size_t>(4096, cache_.size() * 2);
    }
    return fresh;
}

std::shared_ptr<const CDRowSnapshot> NSPersistentStoreCoordinator::snapshotForRow(const NSEntityDescription* root,
                                                                                  std::int64_t rowID, NSError* error) {
    if (auto cached = cachedSnapshot(root, rowID)) return cached;
    std::shared_ptr<CDRowSnapshot> found;
    std::string sql = "SELECT " + selectColumns(root, "t0") + " FROM " + quote(root->tableName()) + " t0 WHERE t0.Z_PK = ?1";
    bool ok = read(sql, {CDValue(rowID)}, [&](SQLite::Statement& st) { found = snapshotFromStatement(st, root, 0); }, error);
    if (!ok || !found) return nullptr;
    return reconcile(found);
}

bool NSPersistentStoreCoordinator::read(const std::string& sql, const std::vector<CDValue>& parameters,
                                        const std::function<void(SQLite::Statement&)>& onRow, NSError* error) {
    reads_.fetch_add(1);
    auto c = borrowReader(error);
    if (!c) return false;
    bool ok = true;
    try {
        auto& st = c->statement(sql);
        for (size_t i = 0; i < parameters.size(); ++i) bindValue(st, static_cast<int>(i + 1), parameters[i]);
        while (st.executeStep()) onRow(st);
        st.reset();
    } catch (const SQLite::Exception& e) {
        setError(error, errorFrom(e, false));
        ok = false;
        c->statements.erase(sql);
    }
    returnReader(std::move(c));
    return ok;
}

bool NSPersistentStoreCoordinator::saveChanges(Changes& changes, NSError* error) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (!writer_) {
        setError(error, NSError(NSCocoaErrorDomain, NSFileWriteUnknownError, {{"reason", "no store is open"}}));
        return false;
    }
    auto& c = *writer_;
    std::unordered_map<const NSManagedObject*, std::int64_t> assigned;
    try {
        if (writerSynchronous_ != changes.synchronous) {
            c.db->exec(changes.synchronous ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
            writerSynchronous_ = changes.synchronous;
        }
        c.db->exec("BEGIN IMMEDIATE");
        try {
            // Row ids for the new rows first, so references between them resolve.
            std::unordered_map<const NSEntityDescription*, std::int64_t> next;
            for (auto& ins : changes.inserts) {
                auto root = ins.entity->rootEntity();
                auto it = next.find(root);
                if (it == next.end()) {
                    auto& q = c.statement("SELECT IFNULL(MAX(Z_PK), 0) FROM " + quote(root->tableName()));
                    q.executeStep();
                    std::int64_t maxPK = q.getColumn(0).getInt64();
                    q.reset();
                    it = next.emplace(root, maxPK + 1).first;
                }
                ins.rowID = it->second++;
                assigned[ins.object] = ins.rowID;
            }
            auto resolve = [&](CDValue& v) {
                if (v.kind() != CDValue::Kind::ManagedObject) return;
                auto o = v.managedObject();
                if (!o) {
                    v = CDValue();
                    return;
                }
                if (!o->objectID().isTemporaryID()) {
                    v = CDValue(o->objectID().rowID());
                    return;
                }
                auto a = assigned.find(o.get());
                v = a == assigned.end() ? CDValue() : CDValue(a->second);
            };
            // One insert text per table and save, not per row: a burst saves thousands of rows.
            std::unordered_map<const NSEntityDescription*, std::string> insertSQL;
            for (auto& ins : changes.inserts) {
                auto root = ins.entity->rootEntity();
                auto& cols = root->columns();
                auto& sql = insertSQL[root];
                if (sql.empty()) {
                    sql = "INSERT INTO " + quote(root->tableName()) + " (Z_PK, Z_ENT, Z_OPT";
                    std::string vals = "?1, ?2, 1";
                    for (size_t i = 0; i < cols.size(); ++i) {
                        sql += ", " + quote(cols[i].name);
                        vals += ", ?" + std::to_string(i + 3);
                    }
                    sql += ") VALUES (" + vals + ")";
                }
                auto& st = c.statement(sql);
                st.bind(1, static_cast<std::int64_t>(ins.rowID));
                st.bindNoCopy(2, ins.entity->name);
                for (size_t i = 0; i < cols.size(); ++i) {
                    resolve(ins.values[i]);
                    bindColumnValue(st, static_cast<int>(i + 3), ins.values[i], cols[i]);
                }
                st.exec();
                auto snap = std::make_shared<CDRowSnapshot>();
                snap->entity = ins.entity;
                snap->rowID = ins.rowID;
                snap->version = 1;
                snap->values = std::move(ins.values);  // bound already; the snapshot keeps them
                ins.snapshot = snap;
            }
            for (auto& up : changes.updates) {
                auto root = up.entity->rootEntity();
                auto& cols = root->columns();
                for (int ci : up.changedColumns) resolve(up.values[static_cast<size_t>(ci)]);
                if (up.changedColumns.empty()) {
                    up.snapshot = up.previous;
                    continue;
                }
                std::string set;
                for (size_t k = 0; k < up.changedColumns.size(); ++k) {
                    set += quote(cols[static_cast<size_t>(up.changedColumns[k])].name) + " = ?" + std::to_string(k + 1) + ", ";
                }
                int n = static_cast<int>(up.changedColumns.size());
                std::string base = "UPDATE " + quote(root->tableName()) + " SET " + set + "Z_OPT = Z_OPT + 1 WHERE Z_PK = ?" +
                                   std::to_string(n + 1);
                auto bindSet = [&](SQLite::Statement& st) {
                    for (int k = 0; k < n; ++k) {
                        int ci = up.changedColumns[static_cast<size_t>(k)];
                        bindColumnValue(st, k + 1, up.values[static_cast<size_t>(ci)], cols[static_cast<size_t>(ci)]);
                    }
                    st.bind(n + 1, static_cast<std::int64_t>(up.rowID));
                };
                auto& guarded = c.statement(base + " AND Z_OPT = ?" + std::to_string(n + 2));
                bindSet(guarded);
                guarded.bind(n + 2, static_cast<std::int64_t>(up.expectedVersion));
                int changed = guarded.exec();
                if (changed == 1) {
                    // The row was at the version this context read, so its other columns are
                    // still those of that snapshot. The context's values for them are not fit
                    // for a shared snapshot: a loaded to-one there is the context's own object,
                    // which other contexts cannot use and which a reset drops.
                    auto snap = std::make_shared<CDRowSnapshot>();
                    snap->entity = up.entity;
                    snap->rowID = up.rowID;
                    snap->version = up.expectedVersion + 1;
                    if (up.previous && up.previous->values.size() == up.values.size()) {
                        snap->values = up.previous->values;
                        for (int ci : up.changedColumns) {
                            snap->values[static_cast<size_t>(ci)] = up.values[static_cast<size_t>(ci)];
                        }
                    } else {
                        snap->values = up.values;
                        for (auto& v : snap->values) resolve(v);
                    }
                    up.snapshot = snap;
                    continue;
                }
                // Someone saved the row since this context read it.
                if (changes.failOnConflict) {
                    throw std::runtime_error("conflict");
                }
                auto& plain = c.statement(base);
                bindSet(plain);
                if (plain.exec() == 0) {
                    up.snapshot = nullptr;  // deleted meanwhile: nothing to update
                    continue;
                }
                // The stored values win for the properties this context did not change.
                auto& q = c.statement("SELECT " + selectColumns(root, "t0") + " FROM " + quote(root->tableName()) +
                                      " t0 WHERE t0.Z_PK = ?1");
                q.bind(1, static_cast<std::int64_t>(up.rowID));
                if (q.executeStep()) up.snapshot = snapshotFromStatement(q, root, 0);
                q.reset();
            }
            for (auto& del : changes.deletes) {
                auto root = del.entity->rootEntity();
                auto& st = c.statement("DELETE FROM " + quote(root->tableName()) + " WHERE Z_PK = ?1");
                st.bind(1, static_cast<std::int64_t>(del.rowID));
                st.exec();
            }
            c.db->exec("COMMIT");
        } catch (...) {
            try {
                c.db->exec("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
    } catch (const SQLite::Exception& e) {
        c.statements.clear();
        setError(error, errorFrom(e, true));
        return false;
    } catch (const std::runtime_error& e) {
        setError(error, NSError(NSCocoaErrorDomain, 133020, {{"reason", "the row changed since it was read"}}));
        return false;
    }
    commits_.fetch_add(1);
    if (!changes.synchronous) noteUnsyncedCommit();
    for (auto& ins : changes.inserts) ins.snapshot = reconcile(ins.snapshot);
    for (auto& up : changes.updates) {
        if (up.snapshot) up.snapshot = reconcile(up.snapshot);
    }
    {
        std::lock_guard<std::mutex> cl(cacheMutex_);
        for (auto& del : changes.deletes) cache_.erase({del.entity->rootEntity(), del.rowID});
    }
    return true;
}
