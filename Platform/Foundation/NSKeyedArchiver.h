// Writes a keyed archive: a self-describing typed record of values under text keys (CBOR with an
// envelope that names the format and its version). Nothing is exchanged with other programs.
#pragma once

#include "Platform/Foundation/ArchiveValue.h"

#include <cstdint>
#include <string>
#include <vector>

class NSKeyedArchiver {
public:
    // The key under which archivedDataWithRootObject stores its value.
    static constexpr const char* kRootKey = "root";

    static std::vector<std::uint8_t> archivedDataWithRootObject(const ArchiveValue& object);
    // Writes the archive of the object to the file (replacing it atomically); false on failure.
    static bool archiveRootObjectToFile(const ArchiveValue& object, const std::string& path);

    void encodeObjectForKey(const ArchiveValue& object, const std::string& key);
    void encodeBoolForKey(bool value, const std::string& key) { encodeObjectForKey(ArchiveValue(value), key); }
    void encodeIntegerForKey(long long value, const std::string& key) { encodeObjectForKey(ArchiveValue(value), key); }
    void encodeDoubleForKey(double value, const std::string& key) { encodeObjectForKey(ArchiveValue(value), key); }
    // The archive of everything encoded so far.
    std::vector<std::uint8_t> finishEncoding() const;

    // The bytes of an archive whose top level holds the given entries.
    static std::vector<std::uint8_t> encodeTopLevel(const ArchiveValue::Dictionary& entries);

private:
    ArchiveValue::Dictionary entries_;
};
