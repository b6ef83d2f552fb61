#include "Platform/System/CrashReporter.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {
std::atomic<bool> started{false};
// Built when the reporter starts, so that the signal handler only formats into fixed buffers.
char reportsFolder[4096];
char diagnosticLog[4096];
// The custom values as "key: value" lines, rebuilt whenever one changes, for the same reason.
char customLines[4096];
std::mutex valuesMutex;
std::string reporterKey;                       // guarded by valuesMutex
std::map<std::string, std::string> customValues;  // guarded by valuesMutex

void writeAll(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Async-signal-safe: no allocation, only write(2) and open(2).
int openReport(char* path, size_t size) {
    long seconds = static_cast<long>(::time(nullptr));
    std::snprintf(path, size, "%s/crash-%ld-%d.txt", reportsFolder, seconds, static_cast<int>(::getpid()));
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

void fillReport(int fd, const char* reason) {
    char line[256];
    writeAll(fd, "Crash report\n");
    std::snprintf(line, sizeof line, "pid: %d\ntime: %ld\nreason: ", static_cast<int>(::getpid()),
                  static_cast<long>(::time(nullptr)));
    writeAll(fd, line);
    writeAll(fd, reason);
    writeAll(fd, "\ndiagnostic log: ");
    writeAll(fd, diagnosticLog);
    writeAll(fd, "\n");
    writeAll(fd, customLines);
}

void onSignal(int signal) {
    Log::flushForCrash();
    char path[4200];
    int fd = openReport(path, sizeof path);
    if (fd >= 0) {
        const char* name = "signal";
        switch (signal) {
            case SIGSEGV: name = "SIGSEGV"; break;
            case SIGABRT: name = "SIGABRT"; break;
            case SIGBUS: name = "SIGBUS"; break;
            case SIGFPE: name = "SIGFPE"; break;
            case SIGILL: name = "SIGILL"; break;
            default: break;
        }
        fillReport(fd, name);
        ::close(fd);
    }
    // End as the process would have without us.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::terminate_handler previousTerminate = nullptr;

void onTerminate() {
    std::string reason = "uncaught exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            reason += ": ";
            reason += e.what();
        } catch (...) {
        }
    }
    CrashReporter::writeReport(reason);
    // The abort that follows must not write a second report.
    std::signal(SIGABRT, SIG_DFL);
    if (previousTerminate) previousTerminate();
    std::abort();
}
}  // namespace

std::string CrashReporter::reportsDirectory() { return FileSystem::cachesDirectory() + "/crash-reports"; }

void CrashReporter::start() {
    bool expected = false;
    if (!started.compare_exchange_strong(expected, true)) return;
    std::string folder = reportsDirectory();
    FileSystem::createDirectory(folder);
    std::snprintf(reportsFolder, sizeof reportsFolder, "%s", folder.c_str());
    std::snprintf(diagnosticLog, sizeof diagnosticLog, "%s", Log::diagnosticLogPath().c_str());
    for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
    previousTerminate = std::set_terminate(onTerminate);
    HXLog("crash reporter started");
}

bool CrashReporter::isStarted() { return started.load(); }

void CrashReporter::startWithAPIKey(const std::string& apiKey) {
    {
        std::lock_guard<std::mutex> guard(valuesMutex);
        reporterKey = apiKey;
    }
    start();
}

std::string CrashReporter::apiKey() {
    std::lock_guard<std::mutex> guard(valuesMutex);
    return reporterKey;
}

void CrashReporter::setCustomValueForKey(const std::string& value, const std::string& key) {
    std::lock_guard<std::mutex> guard(valuesMutex);
    if (value.empty()) customValues.erase(key);
    else customValues[key] = value;
    std::string lines;
    for (const auto& [k, v] : customValues) lines += k + ": " + v + "\n";
    std::snprintf(customLines, sizeof customLines, "%s", lines.c_str());
}

std::optional<std::string> CrashReporter::customValueForKey(const std::string& key) {
    std::lock_guard<std::mutex> guard(valuesMutex);
    auto it = customValues.find(key);
    if (it == customValues.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> CrashReporter::writeReport(const std::string& reason) {
    std::string folder = reportsDirectory();
    FileSystem::createDirectory(folder);
    if (!started.load()) {
        std::snprintf(reportsFolder, sizeof reportsFolder, "%s", folder.c_str());
        std::snprintf(diagnosticLog, sizeof diagnosticLog, "%s", Log::diagnosticLogPath().c_str());
    }
    Log::flush();
    static std::mutex writeMutex;
    std::lock_guard<std::mutex> guard(writeMutex);
    char path[4200];
    int fd = openReport(path, sizeof path);
    if (fd < 0) return std::nullopt;
    fillReport(fd, reason.c_str());
    ::close(fd);
    return std::string(path);
}

std::vector<std::string> CrashReporter::reports() {
    std::vector<std::string> out;
    std::string folder = reportsDirectory();
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (auto* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name.rfind("crash-", 0) == 0) out.push_back(folder + "/" + name);
        }
        ::closedir(dir);
    }
    std::sort(out.begin(), out.end());
    return out;
}
