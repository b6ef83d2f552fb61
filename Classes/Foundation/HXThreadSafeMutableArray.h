// A list behind a lock of its own: each operation takes the lock for exactly one step on the wrapped
// list. A step that cannot be done (an index past the end) changes nothing and says so in its result
// instead of raising, and never leaves the lock held.
#pragma once

#include "Classes/Foundation/HXPropertyListValue.h"
#include "Platform/Foundation/NSRange.h"
#include "Platform/Foundation/PropertyListFile.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

template <typename T = nlohmann::json>
class HXThreadSafeMutableArray {
public:
    using Array = std::vector<T>;

    // None when no list is given.
    static std::shared_ptr<HXThreadSafeMutableArray> threadsafeArrayWithArray(const std::optional<Array>& array) {
        if (!array) {
            return nullptr;
        }
        auto wrapper = std::make_shared<HXThreadSafeMutableArray>();
        wrapper->array_ = *array;
        return wrapper;
    }
    // The list's capacity constructor carries the dictionary's name.
    static std::shared_ptr<HXThreadSafeMutableArray> threadsafeDictionaryWithCapacity(std::size_t capacity) {
        auto wrapper = std::make_shared<HXThreadSafeMutableArray>();
        wrapper->array_.reserve(capacity);
        return wrapper;
    }

    HXThreadSafeMutableArray() : lock_(std::make_shared<std::mutex>()) {}

    // None for an index past the end.
    std::optional<T> objectAtIndex(std::size_t index) const {
        std::lock_guard<std::mutex> guard(*lock_);
        if (index >= array_.size()) {
            return std::nullopt;
        }
        return array_[index];
    }
    std::optional<T> objectAtIndexedSubscript(std::size_t index) const { return objectAtIndex(index); }
    void addObject(T object) {
        std::lock_guard<std::mutex> guard(*lock_);
        array_.push_back(std::move(object));
    }
    // False (nothing inserted) for an index past the count.
    bool insertObjectAtIndex(T object, std::size_t index) {
        std::lock_guard<std::mutex> guard(*lock_);
        if (index > array_.size()) {
            return false;
        }
        array_.insert(array_.begin() + static_cast<std::ptrdiff_t>(index), std::move(object));
        return true;
    }
    // Replaces at the index, appends when the index equals the count; false past that.
    bool setObjectAtIndexedSubscript(T object, std::size_t index) {
        std::lock_guard<std::mutex> guard(*lock_);
        if (index > array_.size()) {
            return false;
        }
        if (index == array_.size()) {
            array_.push_back(std::move(object));
        } else {
            array_[index] = std::move(object);
        }
        return true;
    }
    bool containsObject(const T& object) const {
        std::lock_guard<std::mutex> guard(*lock_);
        return std::find(array_.begin(), array_.end(), object) != array_.end();
    }
    // Removes every equal element.
    void removeObject(const T& object) {
        std::lock_guard<std::mutex> guard(*lock_);
        array_.erase(std::remove(array_.begin(), array_.end(), object), array_.end());
    }
    // False (nothing removed) when the range reaches past the end.
    bool removeObjectsInRange(NSRange range) {
        std::lock_guard<std::mutex> guard(*lock_);
        if (range.location > array_.size() || range.length > array_.size() - range.location) {
            return false;
        }
        auto first = array_.begin() + static_cast<std::ptrdiff_t>(range.location);
        array_.erase(first, first + static_cast<std::ptrdiff_t>(range.length));
        return true;
    }
    std::uint32_t count() const {
        std::lock_guard<std::mutex> guard(*lock_);
        return static_cast<std::uint32_t>(array_.size());
    }
    Array arrayCopy() const {
        std::lock_guard<std::mutex> guard(*lock_);
        return array_;
    }
    // Writes the list as a property-list file (property-list values only).
    bool writeToFileAtomically(const std::string& path, bool atomically) const {
        ArchiveValue::Array entries;
        {
            std::lock_guard<std::mutex> guard(*lock_);
            entries.reserve(array_.size());
            for (const T& value : array_) entries.push_back(HXPropertyListValue::toArchiveValue(value));
        }
        return PropertyListFile::write(ArchiveValue(std::move(entries)), path, atomically);
    }

    std::shared_ptr<std::mutex> lock() const { return lock_; }
    void setLock(std::shared_ptr<std::mutex> lock) { lock_ = lock ? std::move(lock) : std::make_shared<std::mutex>(); }
    Array array() const { return arrayCopy(); }
    void setArray(Array array) {
        std::lock_guard<std::mutex> guard(*lock_);
        array_ = std::move(array);
    }

private:
    std::shared_ptr<std::mutex> lock_;
    Array array_;
};
