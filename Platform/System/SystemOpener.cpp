#include "Platform/System/SystemOpener.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace SystemOpener {

namespace {

std::mutex& programMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::string& programSlot() {
    static auto* program = new std::string("xdg-open");
    return *program;
}

std::string program() {
    std::lock_guard<std::mutex> guard(programMutex());
    return programSlot();
}

bool hasAllowedScheme(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string scheme = url.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* const allowed[] = {"http", "https", "mailto", "tel", "sms"};
    if (std::none_of(std::begin(allowed), std::end(allowed), [&](const char* s) { return scheme == s; })) return false;
    if (colon + 1 >= url.size()) return false;
    return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The program as a path: itself when it names a path, else the first match on PATH.
std::string resolve(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace

bool canOpenURL(const std::string& url) { return hasAllowedScheme(url) && !resolve(program()).empty(); }

bool openURL(const std::string& url) {
    if (!hasAllowedScheme(url)) return false;
    std::string path = resolve(program());
    if (path.empty()) return false;
    std::string argument0 = path;
    std::string argument1 = url;
    char* argv[] = {argument0.data(), argument1.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    // Reaped in the background so that no finished opener is left behind.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return true;
}

void setProgramForTesting(const std::string& name) {
    std::lock_guard<std::mutex> guard(programMutex());
    programSlot() = name.empty() ? "xdg-open" : name;
}

}  // namespace SystemOpener
