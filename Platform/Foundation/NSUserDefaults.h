#pragma once
// The user defaults: a dictionary of loosely typed values persisted as JSON in
// FileSystem::configDirectory()/defaults.json.
//
// Typed getters read values as the platform does: integerForKey of the string "12" is 12 and of
// 3.9 is 3; boolForKey is true for true, for non-zero numbers and for strings beginning (after
// white space, a sign and leading zeros) with Y, y, T, t or a digit 1-9 ("YES", "true", "1");
// doubleForKey reads the leading decimal number of a string; stringForKey gives a number's
// shortest decimal text ("12", "1.5"), "1"/"0" for booleans, and "" for anything else or nothing.
// Values registered with registerDefaults answer for keys that hold nothing; they are not saved.
//
// Changes are written out shortly after they are made, on the background file writer's queue
// (FileSystem::backgroundWriteQueue): synchronize() asks for that write at once and returns
// without waiting for the disk, as on the phone; flush() writes and waits, for the few values that
// must be on disk before the caller goes on (a crash right after must not lose them), for the
// application's termination and for an object going away. Reads answer from memory, so a read
// right after a set answers the new value either way. The file is replaced atomically. A damaged
// file is logged, moved aside (to "defaults.json.damaged", numbered if that exists; never
// overwritten) and read as empty.
// Key-value observers of a key are called after each set or removal of it, on the changing thread.

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/NSKeyValueObserving.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class NSUserDefaults : public NSKeyValueObservable {
public:
    static NSUserDefaults& standardUserDefaults();
    // Allows `NSUserDefaults::standardUserDefaults()->boolForKey(...)` as well as `.boolForKey(...)`.
    NSUserDefaults* operator->() { return this; }
    // Writes pending changes and forgets the shared object's state: the next use reads the file
    // again (from the current folders) and the registered defaults are gone.
    static void resetStandardUserDefaults();

    explicit NSUserDefaults(std::string path);
    ~NSUserDefaults() override;

    nlohmann::json objectForKey(const std::string& key) const;
    std::string stringForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    // The value when it is a list / dictionary, otherwise null.
    nlohmann::json arrayForKey(const std::string& key) const;
    nlohmann::json dictionaryForKey(const std::string& key) const;
    // Dates are kept as {"__date": seconds since 1970}; a plain number is read as such a date too.
    std::optional<Date> dateForKey(const std::string& key) const;

    // Setting null removes the key.
    void setObjectForKey(const nlohmann::json& value, const std::string& key);
    void setStringForKey(const std::string& value, const std::string& key) { setObjectForKey(value, key); }
    void setIntegerForKey(std::int64_t value, const std::string& key) { setObjectForKey(value, key); }
    void setBoolForKey(bool value, const std::string& key) { setObjectForKey(value, key); }
    void setDoubleForKey(double value, const std::string& key) { setObjectForKey(value, key); }
    void setFloatForKey(float value, const std::string& key) { setObjectForKey(static_cast<double>(value), key); }
    void setDateForKey(Date value, const std::string& key);
    void removeObjectForKey(const std::string& key);

    void registerDefaults(const nlohmann::json& dictionary);
    // Every stored value over the registered ones.
    nlohmann::json dictionaryRepresentation() const;
    // Removes every stored value (the registered ones stay).
    void removePersistentDomain();

    // Queues the write of pending changes and returns at once; false when the file cannot be
    // written at all (a damaged file that could not be moved aside).
    bool synchronize();
    // Writes pending changes now and waits; false when the file could not be written.
    bool flush();
    const std::string& path() const { return path_; }

    // Value readings shared with the getters above.
    static std::int64_t integerValue(const nlohmann::json& value);
    static bool boolValue(const nlohmann::json& value);
    static double doubleValue(const nlohmann::json& value);
    static std::string stringValue(const nlohmann::json& value);

protected:
    nlohmann::json observedValueForKey(const std::string& key) const override { return objectForKey(key); }

private:
    void load();
    void scheduleWrite();
    bool writeNow();
    void reload(std::string path);

    std::string path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    nlohmann::json registered_ = nlohmann::json::object();
    std::uint64_t version_ = 0;
    bool writeScheduled_ = false;
    bool persistenceDisabled_ = false;  // the file could be neither read nor moved aside

    std::mutex writeMutex_;
    std::uint64_t writtenVersion_ = 0;

    struct WriterGuard {
        std::mutex mutex;
        NSUserDefaults* owner = nullptr;
    };
    std::shared_ptr<WriterGuard> writerGuard_;
};
