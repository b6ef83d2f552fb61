#include "Platform/Foundation/Log.h"

#include "Platform/Foundation/FileSystem.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// When the file grows past this, it is moved to "<name>.1" (replacing the older one) and begun anew.
constexpr std::uintmax_t kMaximumLogSize = 2 * 1024 * 1024;

struct DiagnosticFile {
    std::mutex mutex;
    std::string path;
    FILE* file = nullptr;
};
DiagnosticFile& diagnosticFile() {
    static auto* instance = new DiagnosticFile;
    return *instance;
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

std::string Log::diagnosticLogPath() { return FileSystem::cachesDirectory() + "/diagnostic.log"; }

void Log::setEchoToStandardError(bool echo) { gEcho.store(echo ? 1 : 0); }

void Log::diagnostic(const char* function, int line, const std::string& text) {
    std::string entry = vformat("%s line %d $ ", function ? function : "?", line) + text;
    if (entry.empty() || entry.back() != '\n') {
        entry.push_back('\n');
    }
    auto& log = diagnosticFile();
    std::lock_guard lock(log.mutex);
    std::string path = diagnosticLogPath();
    if (log.file && log.path != path) {  // the folders moved (a test's HUXLO_HOME)
        std::fclose(log.file);
        log.file = nullptr;
    }
    if (log.file) {
        std::error_code error;
        auto size = std::filesystem::file_size(path, error);
        if (error || size > kMaximumLogSize) {
            std::fclose(log.file);
            log.file = nullptr;
            if (!error) {
                std::filesystem::rename(path, path + ".1", error);
            }
        }
    }
    if (!log.file) {
        log.file = std::fopen(path.c_str(), "a");
        log.path = path;
    }
    if (log.file) {
        std::fputs(entry.c_str(), log.file);
        std::fflush(log.file);
    }
    if (echoToStandardError()) {
        std::fputs(entry.c_str(), stderr);
    }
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
