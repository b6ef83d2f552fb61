#pragma once
// The keychain: secret items by service and account.
//
// Two stores sit behind it:
// - the desktop's Secret Service (through libsecret), used when a session bus offers one;
// - a JSON file in the data folder ("keychain.json"), readable and writable by its owner only
//   (mode 0600), replaced atomically after every change on the background file writer's queue
//   (FileSystem::backgroundWriteQueue), so a caller never waits for the disk; until the write is
//   done this process answers the changed items from memory.
// HUXLO_KEYCHAIN chooses: "file" or "secret-service"; unset, the file is used when HUXLO_HOME
// puts everything under one folder (tests, demos), otherwise the Secret Service when its name is
// on the session bus (asked with a short timeout, never starting a service), else the file.
// Values are never logged.

#include <memory>
#include <optional>
#include <string>

// When items may be read; kept with each item for the platform's sake (the desktop stores have
// no locked state of their own to honour).
enum class KeychainAccessibility { WhenUnlocked, AfterFirstUnlock, Always };

class Keychain {
public:
    enum class Backend { File, SecretService };

    static std::optional<std::string> passwordForServiceAccount(const std::string& service, const std::string& account);
    // False when the Secret Service refused the item. The file store's write comes after the
    // call (a failure there is logged, and the item is still answered in this process).
    static bool setPasswordForServiceAccount(const std::string& password, const std::string& service,
                                             const std::string& account);
    // True when no item is left under the pair (also when there was none).
    static bool deletePasswordForServiceAccount(const std::string& service, const std::string& account);

    static void setAccessibilityType(KeychainAccessibility accessibility);
    static KeychainAccessibility accessibilityType();

    // The store in use (decided on first use); the file's path.
    static Backend backend();
    static std::string filePath();
    // Tests: decide the store again on next use.
    static void resetForTesting();
};
