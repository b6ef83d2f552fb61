#pragma once
// SQLite's own file layer with a watcher in between, for tests of who waits for the disk. While
// a WatchedDisk lives it is the default layer: every connection opened meanwhile reads and writes
// through it to the system's layer unchanged, and each sync is recorded with its file and thread,
// and the log's writes tell how long the log now is and how often it began again at its start.
// A test can also hold the syncs of the store file itself, which only checkpoints make, to keep
// a checkpoint in progress as long as it likes.
//
// Destroy every connection it served before the WatchedDisk, and release a hold before anything
// that waits for the held thread (HoldStoreFileSyncs is a scope for that).

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace coredata_test {

class WatchedDisk {
public:
    struct Sync {
        std::string file;  // the path SQLite opened
        std::thread::id thread;
        bool storeFile = false;  // the store file itself, which only checkpoints sync
        bool isLog() const { return file.size() > 4 && file.compare(file.size() - 4, 4, "-wal") == 0; }
    };

    WatchedDisk() {
        std::lock_guard<std::mutex> lock(registration());
        system_ = sqlite3_vfs_find(nullptr);
        static sqlite3_vfs vfs;
        vfs = *system_;
        vfs.zName = "huxlo-test-watched";
        vfs.szOsFile = static_cast<int>(sizeof(File)) + system_->szOsFile;
        vfs.pAppData = system_->pAppData;
        vfs.xOpen = &WatchedDisk::open;
        vfs_ = &vfs;
        current() = this;
        EXPECT_EQ(sqlite3_vfs_register(vfs_, 1), SQLITE_OK);
    }
    ~WatchedDisk() {
        release();
        std::lock_guard<std::mutex> lock(registration());
        sqlite3_vfs_unregister(vfs_);
        sqlite3_vfs_register(system_, 1);
        current() = nullptr;
    }
    WatchedDisk(const WatchedDisk&) = delete;
    WatchedDisk& operator=(const WatchedDisk&) = delete;

    std::vector<Sync> syncs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return syncs_;
    }
    // Syncs of the store file itself (not its log) made so far.
    std::vector<Sync> storeFileSyncs() const {
        std::vector<Sync> out;
        for (auto& s : syncs()) {
            if (s.storeFile) out.push_back(s);
        }
        return out;
    }
    // The pages in the log since it last began at its start, and how many times it began so.
    int logPages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return logPages_;
    }
    int logPageSize() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return logPageSize_;
    }
    int logStarts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return logStarts_;
    }

    // While it lives, a sync of the store file waits (and counts as held).
    class HoldStoreFileSyncs {
    public:
        explicit HoldStoreFileSyncs(WatchedDisk& disk) : disk_(disk) {
            std::lock_guard<std::mutex> lock(disk_.mutex_);
            disk_.holding_ = true;
        }
        ~HoldStoreFileSyncs() { disk_.release(); }
        HoldStoreFileSyncs(const HoldStoreFileSyncs&) = delete;
        HoldStoreFileSyncs& operator=(const HoldStoreFileSyncs&) = delete;

    private:
        WatchedDisk& disk_;
    };
    // The threads now waiting in a held sync of the store file.
    std::vector<std::thread::id> heldThreads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            holding_ = false;
        }
        wake_.notify_all();
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        char name[512];
        bool storeFile;
        bool log;
    };

    static std::mutex& registration() {
        static std::mutex m;
        return m;
    }
    static WatchedDisk*& current() {
        static WatchedDisk* disk = nullptr;
        return disk;
    }
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    void recordSync(File* f) {
        std::unique_lock<std::mutex> lock(mutex_);
        syncs_.push_back({f->name, std::this_thread::get_id(), f->storeFile});
        if (!f->storeFile || !holding_) return;
        held_.push_back(std::this_thread::get_id());
        wake_.wait(lock, [this] { return !holding_; });
        held_.erase(std::find(held_.begin(), held_.end(), std::this_thread::get_id()));
    }

    // A log begins with a 32-byte header that holds the page size; each page follows as a frame
    // of a 24-byte header and the page.
    void recordWrite(File* f, const void* bytes, int n, sqlite3_int64 offset) {
        if (!f->log) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (offset == 0 && n >= 32) {
            const auto* b = static_cast<const unsigned char*>(bytes);
            logPageSize_ = (b[8] << 24) | (b[9] << 16) | (b[10] << 8) | b[11];
            logPages_ = 0;
            ++logStarts_;
        } else if (offset >= 32 && logPageSize_ > 0) {
            logPages_ = std::max(logPages_, static_cast<int>((offset - 32) / (logPageSize_ + 24)) + 1);
        }
    }

    static const sqlite3_io_methods* methods() {
        static const sqlite3_io_methods m = {
            3,
            [](sqlite3_file* f) {
                int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
                f->pMethods = nullptr;
                return rc;
            },
            [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); },
            [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                int rc = real(f)->pMethods->xWrite(real(f), b, n, o);
                if (auto* disk = current(); disk && rc == SQLITE_OK) disk->recordWrite(reinterpret_cast<File*>(f), b, n, o);
                return rc;
            },
            [](sqlite3_file* f, sqlite3_int64 s) { return real(f)->pMethods->xTruncate(real(f), s); },
            [](sqlite3_file* f, int flags) {
                if (auto* disk = current()) disk->recordSync(reinterpret_cast<File*>(f));
                return real(f)->pMethods->xSync(real(f), flags);
            },
            [](sqlite3_file* f, sqlite3_int64* s) { return real(f)->pMethods->xFileSize(real(f), s); },
            [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); },
            [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); },
            [](sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); },
            [](sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); },
            [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
            [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
            [](sqlite3_file* f, int i, int sz, int ext, void volatile** p) {
                return real(f)->pMethods->iVersion >= 2 ? real(f)->pMethods->xShmMap(real(f), i, sz, ext, p) : SQLITE_IOERR;
            },
            [](sqlite3_file* f, int o, int n, int flags) {
                return real(f)->pMethods->iVersion >= 2 ? real(f)->pMethods->xShmLock(real(f), o, n, flags) : SQLITE_IOERR;
            },
            [](sqlite3_file* f) {
                if (real(f)->pMethods->iVersion >= 2) real(f)->pMethods->xShmBarrier(real(f));
            },
            [](sqlite3_file* f, int d) {
                return real(f)->pMethods->iVersion >= 2 ? real(f)->pMethods->xShmUnmap(real(f), d) : SQLITE_OK;
            },
            [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
                if (real(f)->pMethods->iVersion >= 3) return real(f)->pMethods->xFetch(real(f), o, n, p);
                *p = nullptr;
                return SQLITE_OK;
            },
            [](sqlite3_file* f, sqlite3_int64 o, void* p) {
                return real(f)->pMethods->iVersion >= 3 ? real(f)->pMethods->xUnfetch(real(f), o, p) : SQLITE_OK;
            },
        };
        return &m;
    }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        auto* f = reinterpret_cast<File*>(file);
        f->base.pMethods = nullptr;
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        std::memset(f->name, 0, sizeof f->name);
        if (name) std::strncpy(f->name, name, sizeof f->name - 1);
        f->storeFile = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        f->log = (flags & SQLITE_OPEN_WAL) != 0;
        WatchedDisk* disk = current();
        sqlite3_vfs* system = disk ? disk->system_ : sqlite3_vfs_find("unix");
        (void)vfs;
        int rc = system->xOpen(system, name, f->real, flags, outFlags);
        if (f->real->pMethods) f->base.pMethods = methods();
        return rc;
    }

    sqlite3_vfs* system_ = nullptr;
    sqlite3_vfs* vfs_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Sync> syncs_;
    std::vector<std::thread::id> held_;
    bool holding_ = false;
    int logPageSize_ = 0;
    int logPages_ = 0;
    int logStarts_ = 0;
};

}  // namespace coredata_test
