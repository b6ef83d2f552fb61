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

#include <cstddef>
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

    // A file handed in from outside, read without ever waiting on it: it is opened without
    // blocking (a pipe or a device would hang an ordinary open or read) and taken only as a
    // regular file of at most `maximumBytes`, checked on the opened file itself, so that nothing
    // can be swapped in between the check and the read.
    enum class ReadRefusal { None, Unreadable, NotARegularFile, TooLarge };
    struct RegularFile {
        std::vector<std::uint8_t> bytes;
        ReadRefusal refusal = ReadRefusal::None;
        explicit operator bool() const { return refusal == ReadRefusal::None; }
    };
    static RegularFile readRegularFile(const std::string& path, std::size_t maximumBytes);
    static bool fileExists(const std::string& path);
    static bool createDirectory(const std::string& path);
    // Removes a file or a folder with its contents; true when nothing is left at the path.
    static bool removeItem(const std::string& path);

private:
    static std::string folder(const char* xdgVariable, const char* xdgFallback, const char* homeName);
};
