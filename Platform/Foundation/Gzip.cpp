/*
 * Packs and unpacks gzip data in memory through zlib, and tells such data by its first two bytes.
 * Packing makes one deflate call into a buffer sized beforehand, while unpacking, which can't know
 * its final size, loops over a fixed chunk and appends. Both yield a result only when zlib reports
 * the end of the stream, so partial output is dropped.
 */
#include "Platform/Foundation/Gzip.h"

#include <zlib.h>

#include <climits>

namespace Gzip {

std::optional<std::vector<std::uint8_t>> compress(std::string_view data, int level) {
    z_stream stream{};
    // 15 window bits + 16 asks zlib for the gzip wrapper.
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // The bound is asked after deflateInit2 because it depends on the stream's settings, wrapper
    // included. It lets a single Z_FINISH call reach the end.
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // avail_in holds an unsigned int, so a longer input was cut short above and must not be
    // deflated.
    int result = data.size() > UINT_MAX ? Z_BUF_ERROR : deflate(&stream, Z_FINISH);
    std::size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        return std::nullopt;
    }
    out.resize(produced);
    return out;
}

std::optional<std::vector<std::uint8_t>> decompress(std::string_view data, std::size_t maxOutputBytes) {
    if (data.size() > UINT_MAX) {
        return std::nullopt;
    }
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        // Empty input ends here, since inflate reports Z_BUF_ERROR when it can make no progress.
        if (result != Z_OK && result != Z_STREAM_END) {
            break;
        }
        std::size_t produced = sizeof chunk - stream.avail_out;
        // Checked before appending, so out never exceeds the limit. With a limit of 20000, a first
        // chunk of 16384 leaves room for 3616 more bytes, and 3617 fail.
        if (out.size() + produced > maxOutputBytes) {
            result = Z_MEM_ERROR;
            break;
        }
        out.insert(out.end(), chunk, chunk + produced);
        if (result == Z_OK && produced == 0 && stream.avail_in == 0) {
            result = Z_DATA_ERROR;  // input ended before the stream did
        }
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

bool isGzipData(std::string_view data) {
    return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1F && static_cast<unsigned char>(data[1]) == 0x8B;
}

}  // namespace Gzip
