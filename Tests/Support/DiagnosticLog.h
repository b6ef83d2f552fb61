#pragma once
// The client's diagnostic log as a test reads it: the lines written since a mark, the text after
// each line's "$ " prefix. The reader follows the file as it grows (each look reads only what is
// new), so a wait can look at every turn of the run loop and note when a line first appeared.
// Reading the log's path writes every gathered line to the file first.

#include "Platform/Foundation/Log.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace HuxloTest {

class DiagnosticLogReader {
public:
    // Marks the log's current end: lines() starts after what was written so far.
    DiagnosticLogReader() { mark(); }

    void mark() {
        path_ = Log::diagnosticLogPath();
        offset_ = sizeOf(path_);
        partial_.clear();
        lines_.clear();
    }

    // Every line written since the mark, in order.
    const std::vector<std::string>& lines() {
        read();
        return lines_;
    }

    // The lines since the mark whose text holds `part`.
    std::vector<std::string> linesContaining(const std::string& part) {
        std::vector<std::string> found;
        for (const auto& line : lines()) {
            if (line.find(part) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    std::size_t count(const std::string& part) { return linesContaining(part).size(); }

private:
    static std::uintmax_t sizeOf(const std::string& path) {
        std::error_code error;
        auto size = std::filesystem::file_size(path, error);
        return error ? 0 : size;
    }
    static std::string readFrom(const std::string& path, std::uintmax_t offset) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        in.seekg(std::streamoff(offset));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    void read() {
        const std::string path = Log::diagnosticLogPath();
        std::string text;
        if (path != path_) {
            // Another home since the mark: the new log from its start.
            text = readFrom(path, 0);
            offset_ = text.size();
            path_ = path;
        } else if (sizeOf(path) < offset_) {
            // Rolled over since the last look: the rest of the old file, then the new one.
            std::string fresh = readFrom(path, 0);
            text = readFrom(path + ".1", offset_) + fresh;
            offset_ = fresh.size();
        } else {
            text = readFrom(path, offset_);
            offset_ += text.size();
        }
        text = partial_ + text;
        std::size_t start = 0;
        while (true) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) break;
            std::string line = text.substr(start, end - start);
            if (auto at = line.find("$ "); at != std::string::npos) line = line.substr(at + 2);
            lines_.push_back(std::move(line));
            start = end + 1;
        }
        partial_ = text.substr(start);
    }

    std::string path_;
    std::uintmax_t offset_ = 0;
    std::string partial_;
    std::vector<std::string> lines_;
};

// When a line holding `part` last appeared in the log, as far as looks can tell: look() at every
// turn of a wait (a wait looks every few milliseconds), and seenAt() is the steady-clock second of
// the first look that found the latest such line, 0 before any.
class DiagnosticLogWatch {
public:
    explicit DiagnosticLogWatch(std::string part) : part_(std::move(part)) {}

    void look() {
        const std::size_t n = reader_.count(part_);
        if (n > seen_) {
            seen_ = n;
            seenAt_ = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        }
    }
    double seenAt() const { return seenAt_; }
    std::size_t seen() const { return seen_; }
    void forget() { seenAt_ = 0; }

private:
    std::string part_;
    DiagnosticLogReader reader_;
    std::size_t seen_ = 0;
    double seenAt_ = 0;
};

}  // namespace HuxloTest
