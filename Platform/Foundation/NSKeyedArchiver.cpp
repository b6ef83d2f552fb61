/*
 * Collects values under text keys and writes them as one CBOR envelope holding a format name, a
 * version and the entries. Both the one-shot calls and the keyed encoder end in encodeTopLevel.
 */
#include "Platform/Foundation/NSKeyedArchiver.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/KeyedArchiveFormat.h"

std::vector<std::uint8_t> NSKeyedArchiver::encodeTopLevel(const ArchiveValue::Dictionary& entries) {
    // Made an object explicitly: with no entries it would otherwise stay null, which
    // NSKeyedUnarchiver refuses as a missing top level.
    nlohmann::json top = nlohmann::json::object();
    for (const auto& [key, value] : entries) {
        top[key] = KeyedArchiveFormat::toWire(value);
    }
    nlohmann::json envelope = {{KeyedArchiveFormat::kFormatKey, KeyedArchiveFormat::kFormatName},
                               {KeyedArchiveFormat::kVersionKey, KeyedArchiveFormat::kVersion},
                               {KeyedArchiveFormat::kTopKey, std::move(top)}};
    return nlohmann::json::to_cbor(envelope);
}

std::vector<std::uint8_t> NSKeyedArchiver::archivedDataWithRootObject(const ArchiveValue& object) {
    return encodeTopLevel(ArchiveValue::Dictionary{{kRootKey, object}});
}

bool NSKeyedArchiver::archiveRootObjectToFile(const ArchiveValue& object, const std::string& path) {
    return FileSystem::writeAtomically(path, archivedDataWithRootObject(object));
}

void NSKeyedArchiver::encodeObjectForKey(const ArchiveValue& object, const std::string& key) {
    // A key encoded twice keeps the later value.
    entries_[key] = object;
}

// The entries are kept, so more can be encoded and the archive made again.
std::vector<std::uint8_t> NSKeyedArchiver::finishEncoding() const { return encodeTopLevel(entries_); }
