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
//
// Background writes: writeAtomicallyInBackground hands a file's new bytes to one serial writer
// queue and returns at once, so the calling thread (a screen's) never waits for the disk. The
// writer replaces each file as writeAtomically does (a synced temporary file renamed over it), in
// the order the paths were first handed over; a path handed over again before its write starts
// keeps its place and is written once, with the newest bytes. Until its write is done, this
// process's readFile, readRegularFile and fileExists answer the handed-over bytes, so a read
// right after a write answers the new value. removeItem drops the pending writes at or under its
// path (and waits for one being written there) before it removes, so nothing it removed comes
// back. flushBackgroundWrites waits until everything handed over before it is on disk; the
// application's termination calls it.

#include "Platform/Foundation/DispatchQueue.h"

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

    // Queues the write on the writer queue (see above) and returns without waiting for the disk.
    static void writeAtomicallyInBackground(const std::string& path, std::string bytes, mode_t mode = 0600);
    static void writeAtomicallyInBackground(const std::string& path, const std::vector<std::uint8_t>& bytes,
                                            mode_t mode = 0600);
    // Waits until every write handed over before the call is on disk; false when one of them
    // failed since the last flush (each failure is also logged).
    static bool flushBackgroundWrites();
    // The serial queue the background writes run on; the user defaults and the keychain write there too.
    static DispatchQueuePtr backgroundWriteQueue();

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
