// Lists and dictionaries kept in a file (the keyed archive form). A damaged file is moved aside (to
// "<path>.damaged") so that nobody overwrites it before it can be looked at, and reads as none.
#pragma once

#include "Platform/Foundation/ArchiveValue.h"

#include <optional>
#include <string>

namespace PropertyListFile {

// Atomically: a temporary file renamed over the path, so a reader sees the old or the whole new file.
bool write(const ArchiveValue& value, const std::string& path, bool atomically = true);
// None when the file is missing or damaged (a damaged one is moved aside and logged).
std::optional<ArchiveValue> read(const std::string& path, std::string* error = nullptr);
// The path a damaged file is moved to.
std::string damagedPath(const std::string& path);

}  // namespace PropertyListFile
