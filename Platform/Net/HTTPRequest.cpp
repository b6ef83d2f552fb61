#include "Platform/Net/HTTPRequest.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace Net {

HTTPBody HTTPBody::fromBytes(std::string bytes) {
    HTTPBody body;
    body.appendBytes(std::move(bytes));
    return body;
}

void HTTPBody::appendBytes(std::string bytes) {
    if (bytes.empty()) return;
    if (!segments_.empty() && segments_.back().filePath.empty()) {
        segments_.back().bytes += bytes;
        return;
    }
    Segment segment;
    segment.bytes = std::move(bytes);
    segments_.push_back(std::move(segment));
}

bool HTTPBody::appendFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    auto size = std::filesystem::file_size(path, error);
    if (error) return false;
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return false;
    Segment segment;
    segment.filePath = path;
    segment.fileLength = size;
    segments_.push_back(std::move(segment));
    return true;
}

uint64_t HTTPBody::length() const {
    uint64_t total = 0;
    for (const auto& segment : segments_) {
        total += segment.filePath.empty() ? segment.bytes.size() : segment.fileLength;
    }
    return total;
}

std::string HTTPBody::bytes() const {
    std::string out;
    for (const auto& segment : segments_) {
        if (segment.filePath.empty()) {
            out += segment.bytes;
        } else {
            std::ifstream in(segment.filePath, std::ios::binary);
            out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return out;
}

}  // namespace Net
