#pragma once
// The platform's folders on Linux, and atomic file writes.
//
//   Documents  -> $XDG_DATA_HOME/huxlo   (default ~/.local/share/huxlo)
//   Caches     -> $XDG_CACHE_HOME/huxlo  (default ~/.cache/huxlo)
//   temporary  -> $TMPDIR/huxlo          (default /tmp/huxlo)
//   settings   -> $XDG_CONFIG_HOME/huxlo (default ~/.config/huxlo; the user defaults live there)
//
// With HUXLO_HOME set, all four are folders under it: Documents, Caches, tmp and config. Each
// folder is created when asked for. Paths are UTF-8 strings without a trailing slash.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class FileSystem {
public:
    static std::string documentsDirectory();
    static std::string cachesDirectory();
    static std::string temporaryDirectory();
    static std::string configDirectory();

    // Writes `bytes` to `path` so that a reader sees either the old file or the whole new one: a
    // temporary file in the same folder, flushed to disk, then renamed over the path (and the
    // folder flushed). The folder is created if missing. False on any failure, leaving the old
    // file as it was.
    static bool writeAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0600);
    static bool writeAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode = 0600);

    static std::optional<std::string> readFile(const std::string& path);
    static bool fileExists(const std::string& path);
    static bool createDirectory(const std::string& path);
    // Removes a file or a folder with its contents; true when nothing is left at the path.
    static bool removeItem(const std::string& path);

private:
    static std::string folder(const char* xdgVariable, const char* xdgFallback, const char* homeName);
};
