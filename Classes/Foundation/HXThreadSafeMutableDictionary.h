// A dictionary behind a lock of its own: each operation takes the lock for exactly one step on the
// wrapped dictionary. A sequence of steps (test, then set) is not atomic; callers that need that hold a
// lock of their own around it. Copies are consistent snapshots.
#pragma once

#include "Classes/Foundation/HXPropertyListValue.h"
#include "Platform/Foundation/PropertyListFile.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

template <typename Key = std::string, typename Value = nlohmann::json>
class HXThreadSafeMutableDictionary {
public:
    using Dictionary = std::unordered_map<Key, Value>;

    // None when no dictionary is given.
    static std::shared_ptr<HXThreadSafeMutableDictionary> threadsafeDictionaryWithDictionary(
        const std::optional<Dictionary>& dictionary) {
        if (!dictionary) {
            return nullptr;
        }
        auto wrapper = std::make_shared<HXThreadSafeMutableDictionary>();
        wrapper->dictionary_ = *dictionary;
        return wrapper;
    }
    static std::shared_ptr<HXThreadSafeMutableDictionary> threadsafeDictionaryWithCapacity(std::size_t capacity) {
        auto wrapper = std::make_shared<HXThreadSafeMutableDictionary>();
        wrapper->dictionary_.reserve(capacity);
        return wrapper;
    }

    HXThreadSafeMutableDictionary() : lock_(std::make_shared<std::mutex>()) {}

    // Stores the value; none (or a null pointer value) removes the key instead.
    void setObjectForKey(std::optional<Value> value, const Key& key) {
        std::lock_guard<std::mutex> guard(*lock_);
        if (!value || isNullPointer(*value)) {
            dictionary_.erase(key);
        } else {
            dictionary_.insert_or_assign(key, std::move(*value));
        }
    }
    void setObjectForKeyedSubscript(std::optional<Value> value, const Key& key) {
        setObjectForKey(std::move(value), key);
    }
    std::optional<Value> objectForKey(const Key& key) const {
        std::lock_guard<std::mutex> guard(*lock_);
        auto it = dictionary_.find(key);
        if (it == dictionary_.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    std::optional<Value> objectForKeyedSubscript(const Key& key) const { return objectForKey(key); }
    void removeAllObjects() {
        std::lock_guard<std::mutex> guard(*lock_);
        dictionary_.clear();
    }
    void removeObjectForKey(const Key& key) {
        std::lock_guard<std::mutex> guard(*lock_);
        dictionary_.erase(key);
    }
    Dictionary dictionaryCopy() const {
        std::lock_guard<std::mutex> guard(*lock_);
        return dictionary_;
    }
    // Writes the dictionary as a property-list file (text keys and property-list values only).
    bool writeToFileAtomically(const std::string& path, bool atomically) const {
        static_assert(std::is_convertible_v<Key, std::string>, "property lists have text keys");
        ArchiveValue::Dictionary entries;
        {
            std::lock_guard<std::mutex> guard(*lock_);
            for (const auto& [key, value] : dictionary_) {
                entries.emplace(std::string(key), HXPropertyListValue::toArchiveValue(value));
            }
        }
        return PropertyListFile::write(ArchiveValue(std::move(entries)), path, atomically);
    }
    std::uint32_t count() const {
        std::lock_guard<std::mutex> guard(*lock_);
        return static_cast<std::uint32_t>(dictionary_.size());
    }

    // The two fields. The lock is exposed but nothing takes it from outside; the setters are for
    // constructors (setDictionary takes the lock, setLock cannot).
    std::shared_ptr<std::mutex> lock() const { return lock_; }
    void setLock(std::shared_ptr<std::mutex> lock) { lock_ = lock ? std::move(lock) : std::make_shared<std::mutex>(); }
    Dictionary dictionary() const { return dictionaryCopy(); }
    void setDictionary(Dictionary dictionary) {
        std::lock_guard<std::mutex> guard(*lock_);
        dictionary_ = std::move(dictionary);
    }

private:
    static bool isNullPointer(const Value& value) {
        // A JSON null is a value (the platform's null object); a null pointer is none.
        if constexpr (requires { value == nullptr; } && !std::is_same_v<Value, nlohmann::json>) {
            return value == nullptr;
        } else {
            return false;
        }
    }

    std::shared_ptr<std::mutex> lock_;
    Dictionary dictionary_;
};
