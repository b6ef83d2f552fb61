#pragma once
// Watches folders with inotify on a thread of its own and calls back (on that thread) after
// something in them changed: created, written, moved or deleted. Bursts of events are collapsed:
// one call per wake-up.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FileWatcher {
public:
    using Callback = std::function<void(const std::vector<std::string>& changedNames)>;

    FileWatcher(std::vector<std::string> folders, Callback callback);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Adds a folder to watch (a new album, say); false when it cannot be watched.
    bool addFolder(const std::string& folder);
    bool isRunning() const { return fd_ >= 0; }

private:
    void run();

    int fd_ = -1;
    int wakeFd_ = -1;
    Callback callback_;
    std::thread thread_;
};
