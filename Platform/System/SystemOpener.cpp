/*
 * Checks an address against a short list of schemes and starts one external program with that
 * address as its single argument. openURL and canOpenURL first ask whether the scheme is one of
 * the browser's own; if so the target address is unwrapped and a browser looked up, otherwise the
 * configured opener program is resolved on PATH. A detached thread waits for each started child
 * and reports a failed one to the handler set at that moment. The program name, the failure
 * handler and the handler query are process-wide and share one mutex, which is not held while any
 * of them is used.
 */
#include "Platform/System/SystemOpener.h"

#include "Platform/Foundation/NSURL.h"
#include "Platform/Foundation/PercentEncoding.h"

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

// One mutex guards all three slots below. It and the slots are allocated once and not freed,
// because a detached waiting thread may still lock the mutex and read a slot while the process is
// running its static destructors.
std::mutex& programMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::string& programSlot() {
    static auto* program = new std::string("xdg-open");
    return *program;
}

// Returns a copy so that the caller works on it without the lock. The mutex is not recursive, so
// this must not be called by code that already holds it.
std::string program() {
    std::lock_guard<std::mutex> guard(programMutex());
    return programSlot();
}

std::function<void(const std::string&, int)>& failureSlot() {
    static auto* handler = new std::function<void(const std::string&, int)>;
    return *handler;
}

std::function<bool(const std::string&)>& handlerQuerySlot() {
    static auto* query = new std::function<bool(const std::string&)>;
    return *query;
}

// The lower-cased scheme of an address the opener may take; empty when it may not.
std::string allowedScheme(const std::string& url) {
    auto colon = url.find(':');
    // An address that starts with the colon has no scheme; this also guarantees that scheme[0]
    // below exists.
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme = url.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* const allowed[] = {"http", "https", "mailto", "tel", "telprompt", "sms", "maps"};
    if (std::none_of(std::begin(allowed), std::end(allowed), [&](const char* s) { return scheme == s; })) return {};
    // A bare scheme such as "tel:" names nothing to open and is refused.
    if (colon + 1 >= url.size()) return {};
    // The whole address is checked, not only the scheme, so a newline or a NUL further in refuses
    // it too. A NUL would otherwise end the argument early when it is passed as a C string.
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) return {};
    return scheme;
}

bool needsSchemeHandler(const std::string& scheme) {
    return scheme == "tel" || scheme == "telprompt" || scheme == "sms" || scheme == "maps";
}


// The program as a path: itself when it names a path, else the first match on PATH.
std::string resolve(const std::string& name) {
    // A name with a slash is not searched for: it is returned as given when executable, else the
    // result is empty. Callers take empty as "no such program".
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty PATH entry traditionally means the current directory; it is skipped, so a
        // program lying there is not picked up by accident.
        if (folder.empty()) continue;
        std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The desktop's default application for "x-scheme-handler/<scheme>", asked of xdg-mime.
bool xdgHasHandler(const std::string& scheme) {
    std::string path = resolve("xdg-mime");
    if (path.empty()) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its answer into the pipe. Its copy of the read end is closed by the next
    // action, as only this process reads.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string a0 = path, a1 = "query", a2 = "default", a3 = "x-scheme-handler/" + scheme;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    pid_t child = 0;
    const bool started = posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading: while it stays open, read never
    // reports the end of the output and the loop would wait forever.
    close(fds[1]);
    std::string output;
    if (started) {
        char buffer[256];
        ssize_t n;
        while (output.size() < 4096 && (n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, size_t(n));
        int status = 0;
        waitpid(child, &status, 0);
    }
    close(fds[0]);
    // The answer is judged by the output alone: any text other than white space counts as a
    // handler's name. The exit status is collected only to reap the child, and a failed start
    // leaves the output empty, hence false.
    return output.find_first_not_of(" \t\r\n") != std::string::npos;
}

// Unlike allowedScheme this accepts any scheme, so it can be used to recognise the browser's
// schemes before the list is applied.
std::string lowerScheme(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

bool isChromeScheme(const std::string& scheme) {
    return scheme == "googlechrome" || scheme == "googlechromes" || scheme == "googlechrome-x-callback";
}

bool hasControlCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// An http or https address with a host and nothing the browser could read as an option.
bool isWebAddress(const std::string& url) {
    const std::string scheme = lowerScheme(url);
    if (scheme != "http" && scheme != "https") return false;
    const std::string rest = url.substr(scheme.size() + 1);
    if (rest.size() < 3 || rest.compare(0, 2, "//") != 0 || rest[2] == '/') return false;
    return !hasControlCharacters(url);
}

// Schemes outside needsSchemeHandler pass without a question. For the others an installed query
// decides first, then a replaced opener program counts as able to handle them, and only the
// default opener leads to xdg-mime being run.
bool hasHandler(const std::string& scheme) {
    if (!needsSchemeHandler(scheme)) return true;
    std::function<bool(const std::string&)> query;
    {
        std::lock_guard<std::mutex> guard(programMutex());
        // Copied out so that the query runs unlocked; program() below takes the same mutex and
        // would deadlock inside this block.
        query = handlerQuerySlot();
    }
    if (query) return query(scheme);
    if (program() != "xdg-open") return true;
    return xdgHasHandler(scheme);
}

}  // namespace

bool canOpenURL(const std::string& url) {
    // Asks only for a browser and for clean characters. Whether the address holds a usable page is
    // settled by chromeTargetAddress when it is opened.
    if (isChromeScheme(lowerScheme(url))) return !hasControlCharacters(url) && !chromeBrowserPath().empty();
    std::string scheme = allowedScheme(url);
    return !scheme.empty() && !resolve(program()).empty() && hasHandler(scheme);
}

std::string chromeBrowserPath() {
    for (const char* name : {"google-chrome", "chromium", "chromium-browser"}) {
        std::string path = resolve(name);
        if (!path.empty()) return path;
    }
    return {};
}

std::string chromeTargetAddress(const std::string& url) {
    const std::string scheme = lowerScheme(url);
    std::string target;
    if (scheme == "googlechrome" || scheme == "googlechromes") {
        target = (scheme == "googlechrome" ? "http" : "https") + url.substr(scheme.size());
    } else if (scheme == "googlechrome-x-callback") {
        // The page is the callback's first "url" item; an address with a broken escape parses to none.
        auto parsed = NSURL::URLWithString(url);
        if (!parsed) return {};
        for (const auto& item : parsed->queryItems()) {
            if (item.name != "url") continue;
            target = item.value.value_or("");
            break;
        }
    }
    // Each way of finding the target ends in this check, so a missing "url" item, an item without
    // a value or a nested address of another scheme all give an empty result.
    return isWebAddress(target) ? target : std::string();
}

namespace {

// Starts the program with one argument, reaping it in the background so that no finished child
// is left behind; one that failed is reported.
bool spawnWithArgument(const std::string& path, const std::string& argument, const std::string& url) {
    // argv takes pointers to writable characters, so both strings are copied into locals that live
    // until the spawn returns.
    std::string argument0 = path;
    std::string argument1 = argument;
    char* argv[] = {argument0.data(), argument1.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    // The thread outlives this call and therefore holds its own copies. It reports `url`, the
    // address as the caller gave it, which can differ from the argument the program received.
    std::thread([child, url] {
        int status = 0;
        if (waitpid(child, &status, 0) < 0) return;
        // A child ended by a signal has no exit status and is reported as -1.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code == 0) return;
        std::function<void(const std::string&, int)> handler;
        {
            std::lock_guard<std::mutex> guard(programMutex());
            handler = failureSlot();
        }
        if (handler) handler(url, code);
    }).detach();
    return true;
}

// A mail address keeps only the header fields a message needs: where it goes, its subject and its
// text. Others ("attach" and the like, which some mail programs honour) are dropped, so that an
// address from a page or a message never makes the mail program take a local file.
std::string withMessageFieldsOnly(const std::string& url) {
    const auto question = url.find('?');
    if (question == std::string::npos) return url;
    std::string query = url.substr(question + 1);
    // Without a "#" find gives npos and min keeps the full size; with one, the fragment is cut off
    // so that it does not become part of the last field.
    query.resize(std::min(query.size(), query.find('#')));
    std::string kept;
    // "mailto:x?attach=f&subject=Hi" gives the pieces "attach=f" and "subject=Hi" and returns
    // "mailto:x?subject=Hi". The last piece sets start to the size plus one, which ends the loop.
    for (size_t start = 0; start <= query.size();) {
        size_t end = std::min(query.size(), query.find('&', start));
        const std::string piece = query.substr(start, end - start);
        start = end + 1;
        // The name is compared decoded and in lower case, so "%41ttach" is recognised as "attach"
        // and dropped. A name that cannot be decoded is dropped as well; a kept piece is copied in
        // its original encoding.
        auto name = PercentEncoding::decode(piece.substr(0, piece.find('=')));
        if (!name) continue;
        std::transform(name->begin(), name->end(), name->begin(), [](unsigned char c) { return char(std::tolower(c)); });
        static const char* const fields[] = {"to", "cc", "bcc", "subject", "body", "in-reply-to"};
        if (std::none_of(std::begin(fields), std::end(fields), [&](const char* f) { return *name == f; })) continue;
        if (!kept.empty()) kept += '&';
        kept += piece;
    }
    return url.substr(0, question) + (kept.empty() ? std::string() : "?" + kept);
}

}  // namespace

bool openURL(const std::string& url) {
    // Must come before allowedScheme, whose list does not contain the browser's schemes and would
    // refuse them.
    if (isChromeScheme(lowerScheme(url))) {
        const std::string target = chromeTargetAddress(url);
        const std::string browser = target.empty() ? std::string() : chromeBrowserPath();
        return !browser.empty() && spawnWithArgument(browser, target, url);
    }
    const std::string scheme = allowedScheme(url);
    if (scheme.empty()) return false;
    std::string path = resolve(program());
    if (path.empty()) return false;
    return spawnWithArgument(path, scheme == "mailto" ? withMessageFieldsOnly(url) : url, url);
}

// Replaces the earlier handler. The waiting threads read the slot when their child fails, so
// programs already running report to the new one.
void setFailureHandler(std::function<void(const std::string& url, int status)> handler) {
    std::lock_guard<std::mutex> guard(programMutex());
    failureSlot() = std::move(handler);
}

void setHandlerQueryForTesting(std::function<bool(const std::string& scheme)> query) {
    std::lock_guard<std::mutex> guard(programMutex());
    handlerQuerySlot() = std::move(query);
}

void setProgramForTesting(const std::string& name) {
    std::lock_guard<std::mutex> guard(programMutex());
    // An empty name restores the default. hasHandler compares with this exact text, so xdg-mime is
    // asked only while the default is in place.
    programSlot() = name.empty() ? "xdg-open" : name;
}

}  // namespace SystemOpener
