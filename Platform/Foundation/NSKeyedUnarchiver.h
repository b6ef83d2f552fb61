// Reads a keyed archive written by NSKeyedArchiver. A damaged or foreign archive gives an error text,
// never a crash; nesting deeper than a fixed limit is refused as damage.
#pragma once

#include "Platform/Foundation/ArchiveValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NSKeyedUnarchiver {
public:
    static constexpr int kMaximumDepth = 256;

    // The unarchiver over the data; none (and the reason in error) when it is no readable archive.
    static std::optional<NSKeyedUnarchiver> unarchiverForReadingWithData(std::string_view data,
                                                                          std::string* error = nullptr);
    static std::optional<NSKeyedUnarchiver> unarchiverForReadingWithData(const std::vector<std::uint8_t>& data,
                                                                          std::string* error = nullptr);
    // The root object of archivedDataWithRootObject; none for damaged data or an archive without a root.
    static std::optional<ArchiveValue> unarchiveObjectWithData(std::string_view data, std::string* error = nullptr);
    static std::optional<ArchiveValue> unarchiveObjectWithData(const std::vector<std::uint8_t>& data,
                                                               std::string* error = nullptr);
    // Reads the file's archive; none when the file is missing or damaged.
    static std::optional<ArchiveValue> unarchiveObjectWithFile(const std::string& path, std::string* error = nullptr);

    bool containsValueForKey(const std::string& key) const;
    std::optional<ArchiveValue> decodeObjectForKey(const std::string& key) const;
    bool decodeBoolForKey(const std::string& key) const;
    long long decodeIntegerForKey(const std::string& key) const;
    double decodeDoubleForKey(const std::string& key) const;
    const ArchiveValue::Dictionary& topLevel() const { return entries_; }

private:
    ArchiveValue::Dictionary entries_;
};
