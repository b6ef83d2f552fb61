// gzip (deflate with the gzip wrapper) over zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Gzip {

std::optional<std::vector<std::uint8_t>> compress(std::string_view data, int level = -1);
// None for data that is no complete gzip stream, or that would inflate past maxOutputBytes.
std::optional<std::vector<std::uint8_t>> decompress(std::string_view data,
                                                    std::size_t maxOutputBytes = 256u * 1024u * 1024u);
// True when the data begins with the gzip magic bytes.
bool isGzipData(std::string_view data);

}  // namespace Gzip
