/*
 * Chooses the program's folders, reads files, and replaces them atomically, either at once or
 * through a serial background queue. A background write waits in a table guarded by a mutex until
 * a drain on that queue moves it to the writing slot and then to disk. The read functions and
 * fileExists look there first, so a caller sees what it handed over before the disk has it. Call
 * flushBackgroundWrites before relying on the disk itself.
 */
#include "Platform/Foundation/FileSystem.h"

#include "Platform/Foundation/Log.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Unset and set to nothing both give an empty string, so callers need one test for either.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string();
}

std::string userHome() {
    std::string home = env("HOME");
    if (!home.empty()) {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) {
        return entry->pw_dir;
    }
    return "/tmp";
}

// The client's own folders hold messages, caches and logs: only their owner may enter them.
std::string ensured(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    ::chmod(path.c_str(), 0700);
    // Normalising keeps a trailing slash, which is cut here; the size test leaves the root "/"
    // whole.
    std::string result = path.lexically_normal().string();
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    return result;
}

bool writeAll(int fd, const char* data, size_t size) {
    // write may take fewer bytes than asked or be interrupted by a signal. If the first call takes
    // 4 of 10 bytes, the next starts at offset 4 with 6 left.
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The background writes: what is handed over and not yet on disk, by path.
struct BackgroundWriter {
    struct Pending {
        std::string bytes;
        mode_t mode = 0600;
    };
    std::mutex mutex;
    std::condition_variable written;
    std::unordered_map<std::string, Pending> pending;
    std::deque<std::string> order;  // the pending paths, in the order they were first handed over
    // The write in flight. Its path and bytes move here from pending under one hold of the lock,
    // so a reader finds them in one place or the other.
    std::optional<std::string> writingPath;
    std::string writingBytes;
    // Set by the hand-over that queues a drain and cleared when that drain finds nothing left, so
    // later hand-overs in between add no second one.
    bool drainQueued = false;
    // Set by a failed background write and cleared by the flush that reports it.
    bool failedSinceFlush = false;
};

BackgroundWriter& backgroundWriter() {
    // Never destroyed: writes may still be handed over while the process exits.
    static auto* writer = new BackgroundWriter;
    return *writer;
}

// The bytes a background write will leave at `path`, while it is not yet on disk.
std::optional<std::string> pendingBytes(const std::string& path) {
    auto& writer = backgroundWriter();
    std::lock_guard lock(writer.mutex);
    // Pending is asked before the write in flight: when a path is in both, pending has the newer
    // bytes.
    if (auto it = writer.pending.find(path); it != writer.pending.end()) return it->second.bytes;
    if (writer.writingPath && *writer.writingPath == path) return writer.writingBytes;
    return std::nullopt;
}

bool isAtOrUnder(const std::string& path, const std::string& folder) {
    // An empty folder matches nothing, so removing an empty path drops no pending writes.
    if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    // A shared prefix is not enough. For the folder /a/b, the path /a/b/c matches by its slash at
    // index 4, while /a/bc does not.
    return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

// Writes what is pending, oldest path first, until nothing is left. Runs on the writer queue.
void drainBackgroundWrites() {
    auto& writer = backgroundWriter();
    std::unique_lock lock(writer.mutex);
    while (!writer.order.empty()) {
        std::string path = std::move(writer.order.front());
        writer.order.pop_front();
        // A path dropped by a removal and then handed over again can stand in order twice; the
        // first entry writes it and the second finds nothing.
        auto it = writer.pending.find(path);
        if (it == writer.pending.end()) continue;  // dropped by a removal
        BackgroundWriter::Pending pending = std::move(it->second);
        writer.pending.erase(it);
        writer.writingPath = path;
        writer.writingBytes = std::move(pending.bytes);
        // The disk work runs unlocked, so hand-overs and reads need not wait for it. writingBytes
        // must not change until the lock is held again, since readers may copy it meanwhile.
        lock.unlock();
        const bool ok = FileSystem::writeAtomically(path, writer.writingBytes, pending.mode);
        if (!ok) HXLog("could not write %s", path);
        lock.lock();
        if (!ok) writer.failedSinceFlush = true;
        writer.writingPath.reset();
        writer.writingBytes.clear();
        // Wakes a removeItem that waits for this path to leave the writing slot.
        writer.written.notify_all();
    }
    // Cleared under the same hold of the lock that saw order empty. A hand-over therefore either
    // comes early enough for the loop or finds false and queues a new drain.
    writer.drainQueued = false;
}

}  // namespace

std::string FileSystem::folder(const char* xdgVariable, const char* xdgFallback, const char* homeName) {
    std::string home = env("HUXLO_HOME");
    if (!home.empty()) {
        return ensured(fs::path(home) / homeName);
    }
    std::string base = env(xdgVariable);
    if (base.empty() || base.front() != '/') {  // the XDG rules ignore relative paths
        // A relative fallback starts at the home directory: with XDG_DATA_HOME unset and the home
        // /home/u, .local/share gives /home/u/.local/share.
        base = xdgFallback[0] == '/' ? std::string(xdgFallback) : userHome() + "/" + xdgFallback;
    }
    return ensured(fs::path(base) / "huxlo");
}

std::string FileSystem::documentsDirectory() { return folder("XDG_DATA_HOME", ".local/share", "Documents"); }
std::string FileSystem::cachesDirectory() { return folder("XDG_CACHE_HOME", ".cache", "Caches"); }
std::string FileSystem::configDirectory() { return folder("XDG_CONFIG_HOME", ".config", "config"); }
std::string FileSystem::temporaryDirectory() {
    std::string home = env("HUXLO_HOME");
    if (!home.empty()) {
        return ensured(fs::path(home) / "tmp");
    }
    std::string base = env("TMPDIR");
    if (base.empty()) {
        base = "/tmp";
    }
    return ensured(fs::path(base) / "huxlo");
}

bool FileSystem::writeAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
    if (path.empty()) {
        return false;
    }
    fs::path target(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    std::error_code error;
    fs::create_directories(dir, error);
    // The temporary file lies beside the target because rename cannot cross file systems. For
    // /a/b.txt the pattern is /a/.b.txt.XXXXXX, and mkstemp writes the chosen name back into it.
    std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return false;
    }
    // fchmod sets the exact mode whatever the umask. fsync comes before the rename, or a crash
    // could leave the target's name on incomplete data.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write; its own error counts as a
    // failure too.
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        // The rename swaps the file in one step: another process opening the path gets the whole
        // old file or the whole new one.
        ok = ::rename(pattern.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(pattern.c_str());
        return false;
    }
    // Make the rename itself durable.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    // The new file is in place by now, so a folder that cannot be opened or synced does not make
    // the result a failure.
    return true;
}

bool FileSystem::writeAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode) {
    return writeAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

DispatchQueuePtr FileSystem::backgroundWriteQueue() {
    static auto* queue = new DispatchQueuePtr(DispatchQueue::createSerial("file-writer"));
    return *queue;
}

void FileSystem::writeAtomicallyInBackground(const std::string& path, std::string bytes, mode_t mode) {
    auto& writer = backgroundWriter();
    bool queueDrain = false;
    {
        std::lock_guard lock(writer.mutex);
        // A path still pending keeps its place and only its bytes and mode are replaced. Handing
        // over A, B and A again before the drain starts writes the second A, then B, and never the
        // first A.
        auto [it, inserted] = writer.pending.try_emplace(path);
        it->second.bytes = std::move(bytes);
        it->second.mode = mode;
        if (inserted) writer.order.push_back(path);
        if (!writer.drainQueued) {
            writer.drainQueued = true;
            queueDrain = true;
        }
    }
    if (queueDrain) backgroundWriteQueue()->async(drainBackgroundWrites);
}

void FileSystem::writeAtomicallyInBackground(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode) {
    writeAtomicallyInBackground(path, std::string(bytes.begin(), bytes.end()), mode);
}

bool FileSystem::flushBackgroundWrites() {
    auto queue = backgroundWriteQueue();
    // On the writer queue itself the pending writes are made here; elsewhere everything queued
    // before this call (the drain among it) has run when the empty block does.
    if (queue->isCurrent()) {
        drainBackgroundWrites();
    } else {
        queue->sync([] {});
    }
    auto& writer = backgroundWriter();
    std::lock_guard lock(writer.mutex);
    const bool ok = !writer.failedSinceFlush;
    writer.failedSinceFlush = false;
    return ok;
}

std::optional<std::string> FileSystem::readFile(const std::string& path) {
    if (auto pending = pendingBytes(path)) return pending;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream buffer;
    // An empty file reads as an empty string, not as a failure: inserting no characters sets the
    // fail bit of buffer, while the test below looks at in.
    buffer << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return buffer.str();
}

FileSystem::RegularFile FileSystem::readRegularFile(const std::string& path, std::size_t maximumBytes) {
    RegularFile file;
    if (auto pending = path.empty() ? std::nullopt : pendingBytes(path)) {
        if (pending->size() > maximumBytes) return RegularFile{{}, ReadRefusal::TooLarge};
        file.bytes.assign(pending->begin(), pending->end());
        return file;
    }
    // O_NONBLOCK keeps open from waiting on a pipe that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The checks that follow use the descriptor, so
    // they judge the very file that is read.
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        file.refusal = ReadRefusal::Unreadable;
        return file;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        file.refusal = ReadRefusal::NotARegularFile;
        return file;
    }
    // Refuses by the reported size before reserving memory. A file of exactly maximumBytes is
    // accepted.
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > maximumBytes) {
        ::close(fd);
        file.refusal = ReadRefusal::TooLarge;
        return file;
    }
    file.bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[65536];
    // A file that grows while it is read is still held to the cap: one byte past it is enough.
    while (file.bytes.size() <= maximumBytes) {
        // One pass adds at most 65536 bytes, so the bytes held pass the cap by no more than one
        // buffer before the loop ends.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return RegularFile{{}, ReadRefusal::Unreadable};
        }
        if (n == 0) break;
        file.bytes.insert(file.bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    if (file.bytes.size() > maximumBytes) return RegularFile{{}, ReadRefusal::TooLarge};
    return file;
}

bool FileSystem::fileExists(const std::string& path) {
    if (pendingBytes(path)) return true;
    std::error_code error;
    return fs::exists(path, error);
}

bool FileSystem::createDirectory(const std::string& path) {
    std::error_code error;
    const bool made = fs::create_directories(path, error);
    // Only a folder made by this call gets the owner-only mode; an existing one keeps its own. The
    // answer comes from is_directory because create_directories returns false when the folder is
    // already there.
    if (made) ::chmod(path.c_str(), 0700);
    return fs::is_directory(path, error);
}

bool FileSystem::removeItem(const std::string& path) {
    {
        // What was handed over for this path before is superseded by the removal.
        auto& writer = backgroundWriter();
        std::unique_lock lock(writer.mutex);
        for (auto it = writer.pending.begin(); it != writer.pending.end();) {
            // Only pending is cleaned; the path left behind in order is skipped by the drain.
            it = isAtOrUnder(it->first, path) ? writer.pending.erase(it) : std::next(it);
        }
        // A write in flight could rename its file into place after the removal, so it is waited
        // for. On the writer queue that wait would block the very thread that has to finish the
        // write.
        if (!backgroundWriteQueue()->isCurrent()) {
            writer.written.wait(lock, [&] { return !writer.writingPath || !isAtOrUnder(*writer.writingPath, path); });
        }
    }
    std::error_code error;
    fs::remove_all(path, error);
    // Success means that nothing is left at the path, so removing what was never there also
    // succeeds.
    return !fs::exists(path, error);
}
