/*
 * Stores an archived value as a file and reads it back. Writing archives the value in memory
 * first, then either replaces the file in one step or overwrites it in place. Reading takes in the
 * whole file before unarchiving it, and renames it when that fails.
 */
#include "Platform/Foundation/PropertyListFile.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace PropertyListFile {

bool write(const ArchiveValue& value, const std::string& path, bool atomically) {
    std::vector<std::uint8_t> bytes = NSKeyedArchiver::archivedDataWithRootObject(value);
    if (atomically) {
        return FileSystem::writeAtomically(path, bytes);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the state is tested, so that a failure while flushing the last bytes also
    // counts.
    out.close();
    return static_cast<bool>(out);
}

std::string damagedPath(const std::string& path) { return path + ".damaged"; }

std::optional<ArchiveValue> read(const std::string& path, std::string* error) {
    std::optional<std::string> bytes = FileSystem::readFile(path);
    if (!bytes) {
        if (error) *error = "no such file";
        return std::nullopt;
    }
    std::string reason;
    std::optional<ArchiveValue> value = NSKeyedUnarchiver::unarchiveObjectWithData(std::string_view(*bytes), &reason);
    if (!value) {
        std::error_code ignored;
        // A rename that fails is ignored: the file then stays at its path, and the caller still
        // gets none.
        std::filesystem::rename(path, damagedPath(path), ignored);
        HXLog("property list %s is damaged (%s); moved aside", path.c_str(), reason.c_str());
        if (error) *error = reason;
    }
    return value;
}

}  // namespace PropertyListFile
