#include "Platform/Foundation/Log.h"

#include "Platform/Foundation/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// When the file grows past this, it is moved to "<name>.1" (replacing the older one) and begun anew.
constexpr std::uintmax_t kMaximumLogSize = 2 * 1024 * 1024;
// Lines wait in memory until this much has gathered or the flusher's next turn.
constexpr std::size_t kBufferLimit = 64 * 1024;
constexpr auto kFlushInterval = std::chrono::milliseconds(500);

// The diagnostic file, opened once per set of folders: the path is worked out again only when the
// variables that place the caches folder change (tests give each case its own HUXLO_HOME), so a
// line costs no directory creation and no file-status call.
struct DiagnosticFile {
    std::mutex mutex;
    std::condition_variable wake;
    std::string key;
    std::string path;
    int fd = -1;
    std::uintmax_t size = 0;
    std::string buffer;
    bool flusherStarted = false;
};
DiagnosticFile& diagnosticFile() {
    static auto* instance = new DiagnosticFile;
    return *instance;
}

std::string environmentKey() {
    std::string key;
    for (const char* name : {"HUXLO_HOME", "XDG_CACHE_HOME", "HOME"}) {
        const char* value = std::getenv(name);
        key += value ? value : "";
        key.push_back('\n');
    }
    return key;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void openLocked(DiagnosticFile& log) {
    log.fd = ::open(log.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct stat info {};
    log.size = (log.fd >= 0 && ::fstat(log.fd, &info) == 0) ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

void closeLocked(DiagnosticFile& log) {
    if (log.fd >= 0) ::close(log.fd);
    log.fd = -1;
}

// Writes what has gathered, moving a full file aside first.
void flushLocked(DiagnosticFile& log) {
    if (log.buffer.empty()) return;
    struct stat info {};
    if (log.fd >= 0 && (::fstat(log.fd, &info) != 0 || info.st_nlink == 0)) {
        closeLocked(log);  // removed under us (a cache clear): begin a new file
    }
    if (log.fd < 0) {
        FileSystem::createDirectory(std::filesystem::path(log.path).parent_path().string());
        openLocked(log);
    }
    if (log.fd >= 0 && log.size > kMaximumLogSize) {
        closeLocked(log);
        std::error_code error;
        std::filesystem::rename(log.path, log.path + ".1", error);
        openLocked(log);
    }
    if (log.fd >= 0 && writeAll(log.fd, log.buffer.data(), log.buffer.size())) {
        log.size += log.buffer.size();
    }
    log.buffer.clear();
}

// Points the log at the caches folder of the current environment, writing out what was gathered
// for the folder before.
void resolveLocked(DiagnosticFile& log) {
    std::string key = environmentKey();
    if (key == log.key && !log.path.empty()) return;
    flushLocked(log);
    closeLocked(log);
    log.key = std::move(key);
    log.path = FileSystem::cachesDirectory() + "/diagnostic.log";
}

void startFlusherLocked(DiagnosticFile& log) {
    if (log.flusherStarted) return;
    log.flusherStarted = true;
    // Never joined: the process ends without tearing down process-wide objects, and every path
    // that ends it (terminate, background, crash report) flushes first.
    std::thread([&log] {
        std::unique_lock lock(log.mutex);
        for (;;) {
            log.wake.wait_for(lock, kFlushInterval);
            flushLocked(log);
        }
    }).detach();
}

std::atomic<int> gEcho{-1};  // -1: not yet read from the environment

bool echoToStandardError() {
    int echo = gEcho.load();
    if (echo < 0) {
        const char* value = std::getenv("HUXLO_LOG_STDERR");
        echo = (value && *value && *value != '0') ? 1 : 0;
        gEcho.store(echo);
    }
    return echo == 1;
}

std::string timestamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    int millis = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    return buffer;
}

}  // namespace

std::string Log::vformat(const char* format, ...) {
    if (format == nullptr) {
        return {};
    }
    std::string fixed(format);
    for (size_t at = fixed.find("%@"); at != std::string::npos; at = fixed.find("%@", at + 2)) {
        // "%%@" is a literal percent sign followed by '@'.
        size_t percents = 0;
        for (size_t i = at; i > 0 && fixed[i - 1] == '%'; --i) {
            ++percents;
        }
        if (percents % 2 == 0) {
            fixed[at + 1] = 's';
        }
    }
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, fixed.c_str(), copy);
    va_end(copy);
    std::string result;
    if (size > 0) {
        result.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(result.data(), result.size(), fixed.c_str(), args);
        result.resize(static_cast<size_t>(size));
    }
    va_end(args);
    return result;
}

std::string Log::literal(const char* text) {
    std::string result;
    if (text == nullptr) {
        return result;
    }
    for (const char* c = text; *c; ++c) {
        result.push_back(*c);
        if (c[0] == '%' && c[1] == '%') {
            ++c;
        }
    }
    return result;
}

std::string Log::diagnosticLogPath() {
    auto& log = diagnosticFile();
    std::lock_guard lock(log.mutex);
    resolveLocked(log);
    flushLocked(log);  // whoever asks for the file finds every line in it
    return log.path;
}

void Log::setEchoToStandardError(bool echo) { gEcho.store(echo ? 1 : 0); }

void Log::diagnostic(const char* function, int line, const std::string& text) {
    char prefix[160];
    int n = std::snprintf(prefix, sizeof prefix, "%s line %d $ ", function ? function : "?", line);
    std::string entry;
    entry.reserve(static_cast<std::size_t>(std::max(n, 0)) + text.size() + 1);
    entry.append(prefix, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof prefix) - 1)));
    entry += text;
    if (entry.back() != '\n') {
        entry.push_back('\n');
    }
    auto& log = diagnosticFile();
    {
        std::lock_guard lock(log.mutex);
        resolveLocked(log);
        startFlusherLocked(log);
        log.buffer += entry;
        if (log.buffer.size() >= kBufferLimit) {
            flushLocked(log);
        }
    }
    if (echoToStandardError()) {
        std::fputs(entry.c_str(), stderr);
    }
}

void Log::flush() {
    auto& log = diagnosticFile();
    std::lock_guard lock(log.mutex);
    flushLocked(log);
}

void Log::flushForCrash() {
    // Called from a signal handler: only when no other thread is half-way through the buffer, and
    // with write(2) alone.
    auto& log = diagnosticFile();
    if (!log.mutex.try_lock()) return;
    if (log.fd >= 0 && !log.buffer.empty()) {
        writeAll(log.fd, log.buffer.data(), log.buffer.size());
        log.buffer.clear();
    }
    log.mutex.unlock();
}

void Log::system(const std::string& text) {
    static auto* mutex = new std::mutex;
    std::string line = timestamp() + " huxlo[" + std::to_string(::getpid()) + ":" +
                       std::to_string(static_cast<long>(::syscall(SYS_gettid))) + "] " + text;
    if (line.back() != '\n') {
        line.push_back('\n');
    }
    std::lock_guard lock(*mutex);
    std::fputs(line.c_str(), stderr);
}
