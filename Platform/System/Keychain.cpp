#include "Platform/System/Keychain.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace {

std::mutex gMutex;
std::optional<Keychain::Backend> gBackend;
std::atomic<KeychainAccessibility> gAccessibility{KeychainAccessibility::WhenUnlocked};

const SecretSchema* schema() {
    static const SecretSchema s = {"org.huxlo.Keychain",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Whether a Secret Service owns its bus name now; a short call that never activates a service.
bool secretServiceAvailable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == 0) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &error);
    bool owned = false;
    if (reply != nullptr) {
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        owned = value;
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return owned;
}

Keychain::Backend decideBackend() {
    const char* choice = std::getenv("HUXLO_KEYCHAIN");
    if (choice != nullptr && std::strcmp(choice, "file") == 0) return Keychain::Backend::File;
    if (choice != nullptr && std::strcmp(choice, "secret-service") == 0) return Keychain::Backend::SecretService;
    const char* home = std::getenv("HUXLO_HOME");
    if (home != nullptr && *home != 0) return Keychain::Backend::File;
    return secretServiceAvailable() ? Keychain::Backend::SecretService : Keychain::Backend::File;
}

Keychain::Backend currentBackend() {
    if (!gBackend) gBackend = decideBackend();
    return *gBackend;
}

// --- the file store ---------------------------------------------------------------------------

// Holds an exclusive lock on a lock file beside the store, so two processes never lose each
// other's changes.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }

private:
    int fd_ = -1;
};

nlohmann::json readStore(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        // Someone widened the file's mode: take it back to the owner before reading.
        ::chmod(path.c_str(), 0600);
    }
    auto text = FileSystem::readFile(path);
    if (!text) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return nlohmann::json::object();
    return parsed;
}

std::string keyFor(const std::string& service, const std::string& account) {
    // A JSON array as the key keeps any characters of either part apart.
    return nlohmann::json::array({service, account}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Secrets are kept as hexadecimal text, so any bytes survive the JSON file.
std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

bool writeStore(const std::string& path, const nlohmann::json& store) {
    return FileSystem::writeAtomically(path, store.dump(1, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
}

// Changes of the file store not yet written, by file and item key (no item: deleted). They are
// written on the background file writer's queue, so a caller never waits for the disk; until
// then this process reads them from here. Guarded by gMutex.
struct PendingChange {
    std::optional<nlohmann::json> item;
    std::uint64_t change = 0;
};
std::map<std::string, std::map<std::string, PendingChange>> gPending;
std::uint64_t gChanges = 0;
bool gWriteQueued = false;

// The item as this process last left it: a pending change, else the file's. gMutex is held.
std::optional<nlohmann::json> currentItem(const std::string& path, const std::string& key) {
    if (auto file = gPending.find(path); file != gPending.end()) {
        if (auto change = file->second.find(key); change != file->second.end()) return change->second.item;
    }
    // No file lock for a read: every write replaces the file by a rename, so a read sees one
    // whole version, and it never waits for a write (and its disk sync) under way.
    nlohmann::json store = readStore(path);
    auto items = store.find("items");
    if (items == store.end() || !items->is_object()) return std::nullopt;
    auto item = items->find(key);
    if (item == items->end() || !item->is_object()) return std::nullopt;
    return *item;
}

// Writes the pending changes into their files, each read again under its lock so that another
// process's changes of other items stay. Runs on the writer queue.
void writePendingChanges() {
    std::map<std::string, std::map<std::string, PendingChange>> batch;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        batch = gPending;
        gWriteQueued = false;
    }
    for (const auto& [path, changes] : batch) {
        bool written = false;
        {
            FileLock fileLock(path);
            nlohmann::json store = readStore(path);
            if (!store["items"].is_object()) store["items"] = nlohmann::json::object();
            for (const auto& [key, change] : changes) {
                if (change.item) {
                    store["items"][key] = *change.item;
                } else {
                    store["items"].erase(key);
                }
            }
            written = writeStore(path, store);
        }
        std::lock_guard<std::mutex> lock(gMutex);
        if (!written) {
            // Kept: this process goes on reading what was set, and the next change tries again.
            HXLog("could not write the keychain file %s", path);
            continue;
        }
        auto file = gPending.find(path);
        if (file == gPending.end()) continue;
        for (const auto& [key, change] : changes) {
            auto now = file->second.find(key);
            if (now != file->second.end() && now->second.change == change.change) file->second.erase(now);
        }
        if (file->second.empty()) gPending.erase(file);
    }
}

// Records a change of the file store and makes sure a write of it is queued. gMutex is held.
void queueChange(const std::string& path, const std::string& key, std::optional<nlohmann::json> item) {
    gPending[path][key] = PendingChange{std::move(item), ++gChanges};
    if (!gWriteQueued) {
        gWriteQueued = true;
        FileSystem::backgroundWriteQueue()->async(writePendingChanges);
    }
}

}  // namespace

std::string Keychain::filePath() { return FileSystem::documentsDirectory() + "/keychain.json"; }

Keychain::Backend Keychain::backend() {
    std::lock_guard<std::mutex> lock(gMutex);
    return currentBackend();
}

void Keychain::resetForTesting() {
    FileSystem::flushBackgroundWrites();
    std::lock_guard<std::mutex> lock(gMutex);
    gBackend.reset();
}

void Keychain::setAccessibilityType(KeychainAccessibility accessibility) { gAccessibility = accessibility; }
KeychainAccessibility Keychain::accessibilityType() { return gAccessibility; }

std::optional<std::string> Keychain::passwordForServiceAccount(const std::string& service, const std::string& account) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (currentBackend() == Backend::SecretService) {
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                   account.c_str(), nullptr);
        g_clear_error(&error);
        if (value == nullptr) return std::nullopt;
        std::string result(value);
        secret_password_free(value);
        return result;
    }
    auto item = currentItem(filePath(), keyFor(service, account));
    if (!item) return std::nullopt;
    auto password = item->find("password");
    if (password == item->end() || !password->is_string()) return std::nullopt;
    return fromHex(password->get<std::string>());
}

bool Keychain::setPasswordForServiceAccount(const std::string& password, const std::string& service,
                                            const std::string& account) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (currentBackend() == Backend::SecretService) {
        std::string label = service + " (" + account + ")";
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                                 nullptr, &error, "service", service.c_str(), "account",
                                                 account.c_str(), nullptr);
        g_clear_error(&error);
        return ok;
    }
    const std::string path = filePath();
    const std::string key = keyFor(service, account);
    nlohmann::json item = {{"service", service},
                           {"account", account},
                           {"password", toHex(password)},
                           {"accessible", static_cast<int>(gAccessibility.load())}};
    // Saving the settings stores the same items again and again: only a change is written.
    if (currentItem(path, key) == item) return true;
    queueChange(path, key, std::move(item));
    return true;
}

bool Keychain::deletePasswordForServiceAccount(const std::string& service, const std::string& account) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (currentBackend() == Backend::SecretService) {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                                   nullptr);
        bool ok = error == nullptr;
        g_clear_error(&error);
        return ok;
    }
    const std::string path = filePath();
    const std::string key = keyFor(service, account);
    if (!currentItem(path, key)) return true;
    queueChange(path, key, std::nullopt);
    return true;
}
