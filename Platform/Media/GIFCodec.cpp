// Animated GIF through giflib. The block structure is walked first, without decoding, so that
// frame counts and every frame's declared size are checked against the limits before giflib
// allocates anything; frames are then composed onto the canvas by their disposal rules.
#include "Platform/Media/ImageCodecInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <gif_lib.h>

namespace Media {

namespace {

// giflib names most of its errors; for some (0 among them) it returns no text at all.
std::string gifErrorText(int code) {
    // The code is put into the text when giflib has none, since building a std::string from a null
    // pointer is undefined.
    const char* text = GifErrorString(code);
    return text != nullptr ? std::string(text) : "GIF error " + std::to_string(code);
}

}  // namespace

namespace detail {

// Records each frame whose data is whole, without decompressing any. complete stays false when the
// data ends inside a block; hasTrailer is set only when the 0x3B byte was met.
MediaResult<GIFLayout> walkGIF(const uint8_t* data, size_t size) {
    // The length is tested first: the reads up to data[10] below rely on these 13 bytes.
    if (size < 13 || sniffImageFormat(data, size) != ImageFormat::GIF) return {MediaError::UnknownFormat};
    GIFLayout layout;
    layout.canvasWidth = data[6] | data[7] << 8;
    layout.canvasHeight = data[8] | data[9] << 8;
    size_t at = 13;
    // The low three bits give the colour table's size: 7 means 2 << 7 = 256 colours of 3 bytes, so
    // 768 bytes are skipped.
    if (data[10] & 0x80) at += 3u * (2u << (data[10] & 7));
    // Skips a chain of sub-blocks; false when the data ends inside it.
    auto skipSubBlocks = [&](size_t& p) {
        while (p < size) {
            uint8_t n = data[p++];
            if (n == 0) return true;
            // May step past the end; the loop then stops and the chain counts as cut, because its
            // closing zero byte was never seen.
            p += n;
        }
        return false;
    };
    bool cut = false;
    while (at < size && !cut) {
        uint8_t kind = data[at++];
        if (kind == 0x3B) {
            layout.hasTrailer = true;
            layout.complete = true;
            return layout;
        }
        if (kind == 0x21) {
            if (at >= size) { cut = true; break; }
            ++at;   // label
            if (!skipSubBlocks(at)) cut = true;
        } else if (kind == 0x2C) {
            // at is never beyond size here, so the unsigned subtraction cannot wrap. The 9 bytes
            // are four little-endian 16-bit numbers and the flags.
            if (size - at < 9) { cut = true; break; }
            GIFLayout::Rect rect{data[at] | data[at + 1] << 8, data[at + 2] | data[at + 3] << 8,
                                 data[at + 4] | data[at + 5] << 8, data[at + 6] | data[at + 7] << 8};
            uint8_t flags = data[at + 8];
            at += 9;
            // A local colour table may carry at past the end, which the next check catches before
            // anything is read.
            if (flags & 0x80) at += 3u * (2u << (flags & 7));
            if (at >= size) { cut = true; break; }
            ++at;   // LZW minimum code size
            // Leaves before the frame is recorded, so frames holds only those whose data runs to
            // its closing zero byte.
            if (!skipSubBlocks(at)) { cut = true; break; }
            layout.frames.push_back(rect);
        } else {
            // Anything else is garbage after the last block; what came before stands.
            layout.complete = true;
            return layout;
        }
    }
    // Data that ends between blocks lacks only the trailer.
    layout.complete = !cut;
    return layout;
}

namespace {

// Must pass before giflib sees the data. It may also fill in the canvas size of the layout it is
// given, which the callers read afterwards.
MediaError checkLayout(GIFLayout& layout, const DecodeLimits& limits) {
    // Without a single whole frame, the data either broke off in a block (Truncated) or ended with
    // nothing to show (Corrupt).
    if (layout.frames.empty()) return layout.complete ? MediaError::Corrupt : MediaError::Truncated;
    // If either side is zero, both are taken from the first frame's far corner: left 10 and width
    // 100 give a canvas width of 110.
    if (layout.canvasWidth == 0 || layout.canvasHeight == 0) {
        layout.canvasWidth = layout.frames[0].left + layout.frames[0].width;
        layout.canvasHeight = layout.frames[0].top + layout.frames[0].height;
    }
    if (MediaError e = checkDimensions(layout.canvasWidth, layout.canvasHeight, limits); e != MediaError::None) return e;
    if (static_cast<int64_t>(layout.frames.size()) > limits.maxFrames) return MediaError::TooManyFrames;
    uint64_t canvas = static_cast<uint64_t>(layout.canvasWidth) * layout.canvasHeight;
    // Each composed frame is a copy of the whole canvas, so memory grows with canvas times frames:
    // 1000 x 1000 with 50 frames is 50 million pixels, however small the frames themselves are.
    if (canvas * layout.frames.size() > limits.maxTotalPixels) return MediaError::TooManyPixels;
    uint64_t declared = 0;
    for (const auto& r : layout.frames) {
        // giflib allocates each frame at its declared size, whatever the canvas says, and a huge
        // frame takes only a few kilobytes of compressed data.
        uint64_t area = static_cast<uint64_t>(r.width) * r.height;
        if (area > limits.maxPixels) return MediaError::TooManyPixels;
        declared += area;
    }
    if (declared > limits.maxTotalPixels) return MediaError::TooManyPixels;
    return MediaError::None;
}

// The position giflib has reached in the data; at never exceeds size. It only points at the bytes,
// so they must stay alive until the GIF is closed.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t at;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    // Near the end fewer bytes are handed over than asked for, which giflib reports as a failed
    // read; a negative length counts as zero.
    size_t n = std::min(static_cast<size_t>(length < 0 ? 0 : length), reader->size - reader->at);
    std::memcpy(out, reader->data + reader->at, n);
    reader->at += n;
    return static_cast<int>(n);
}

}  // namespace

MediaResult<ImageInfo> readGIFInfo(const uint8_t* data, size_t size, const DecodeLimits& limits) {
    auto layout = walkGIF(data, size);
    if (!layout) return {layout.error()};
    // Completeness is not asked for here: a file cut in its third frame still reports its two
    // whole frames, while decodeGIF answers Truncated for it.
    if (MediaError e = checkLayout(*layout, limits); e != MediaError::None) return {e};
    ImageInfo info;
    info.format = ImageFormat::GIF;
    info.width = layout->canvasWidth;
    info.height = layout->canvasHeight;
    info.frameCount = static_cast<int>(layout->frames.size());
    return info;
}

MediaResult<DecodedImage> decodeGIF(const uint8_t* data, size_t size, const DecodeLimits& limits,
                                    const DecodeOptions& options) {
    auto layout = walkGIF(data, size);
    if (!layout) return {layout.error()};
    if (!layout->complete) return {MediaError::Truncated};
    if (MediaError e = checkLayout(*layout, limits); e != MediaError::None) return {e};

    // A file whose last frame is whole but whose trailer is missing is common enough; give giflib
    // the trailer it expects.
    Bytes patched;
    const uint8_t* source = data;
    size_t sourceSize = size;
    if (!layout->hasTrailer) {
        patched.assign(data, data + size);
        patched.push_back(0x3B);
        source = patched.data();
        sourceSize = patched.size();
    }
    MemoryReader reader{source, sourceSize, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, readFromMemory, &error);
    if (gif == nullptr) return {MediaError::Corrupt, gifErrorText(error)};
    // Reads and decompresses every frame at once, which is why the limits were checked beforehand.
    // The error code is taken before closing, since closing frees gif.
    if (DGifSlurp(gif) != GIF_OK) {
        int code = gif->Error;
        DGifCloseFile(gif, &error);
        return {code == D_GIF_ERR_READ_FAILED ? MediaError::Truncated : MediaError::Corrupt, gifErrorText(code)};
    }

    DecodedImage image;
    image.format = ImageFormat::GIF;
    const int width = layout->canvasWidth, height = layout->canvasHeight;
    Bitmap canvas(width, height);
    Bitmap previous;
    int frameCount = gif->ImageCount;
    // Saves only the composing: all frames have been decompressed by now, and the limits were
    // applied to all of them.
    if (options.firstFrameOnly && frameCount > 1) frameCount = 1;

    for (int i = 0; i < frameCount; ++i) {
        const SavedImage& saved = gif->SavedImages[i];
        // These values hold for a frame without a graphics control block: no delay, no transparent
        // colour and nothing to undo afterwards.
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(gif, i, &gcb);
        // A frame's own colour table takes precedence over the file's shared one.
        const ColorMapObject* map = saved.ImageDesc.ColorMap ? saved.ImageDesc.ColorMap : gif->SColorMap;
        // The copy has to be taken before this frame is drawn, as it is what the canvas returns to
        // afterwards.
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) previous = canvas;
        const int fx = saved.ImageDesc.Left, fy = saved.ImageDesc.Top;
        const int fw = saved.ImageDesc.Width, fh = saved.ImageDesc.Height;
        if (saved.RasterBits != nullptr && map != nullptr) {
            for (int y = 0; y < fh; ++y) {
                int cy = fy + y;
                // Parts of a frame outside the canvas are skipped, as a frame may be declared
                // larger than the canvas or reach over its edge.
                if (cy < 0 || cy >= height) continue;
                for (int x = 0; x < fw; ++x) {
                    int cx = fx + x;
                    if (cx < 0 || cx >= width) continue;
                    int index = saved.RasterBits[static_cast<size_t>(y) * fw + x];
                    // A transparent pixel leaves what earlier frames drew. An index beyond the
                    // table is skipped too, so nothing is read past the colours.
                    if (index == gcb.TransparentColor || index >= map->ColorCount) continue;
                    const GifColorType& c = map->Colors[index];
                    uint8_t* p = canvas.pixel(cx, cy);
                    p[0] = c.Red;
                    p[1] = c.Green;
                    p[2] = c.Blue;
                    p[3] = 255;
                }
            }
        }
        // The picture is stored before the disposal below, which only prepares the canvas for the
        // next frame. Delays are in hundredths of a second: 10 becomes 0.1.
        image.frames.push_back({canvas, gcb.DelayTime / 100.0});
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            // Clears only the frame's own rectangle, clipped to the canvas, to fully transparent;
            // the rest of the picture stays.
            for (int y = std::max(0, fy); y < std::min(height, fy + fh); ++y)
                for (int x = std::max(0, fx); x < std::min(width, fx + fw); ++x) std::memset(canvas.pixel(x, y), 0, 4);
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS && !previous.empty()) {
            canvas = previous;
        }
    }
    // The NETSCAPE2.0 application block carries the loop count.
    for (int i = 0; i < gif->ImageCount && i < 1; ++i) {
        const SavedImage& saved = gif->SavedImages[i];
        for (int e = 0; e + 1 < saved.ExtensionBlockCount; ++e) {
            const ExtensionBlock& block = saved.ExtensionBlocks[e];
            const ExtensionBlock& next = saved.ExtensionBlocks[e + 1];
            // The count is in the sub-block after the name, hence the look at the following entry.
            // Bytes 1, 5, 0 give 5, low byte first. The length tests come before the bytes are
            // read.
            if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
                std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && next.ByteCount >= 3 && next.Bytes[0] == 1) {
                image.loopCount = next.Bytes[1] | next.Bytes[2] << 8;
            }
        }
    }
    DGifCloseFile(gif, &error);
    if (image.frames.empty()) return {MediaError::Corrupt};
    return image;
}

}  // namespace detail

namespace {

struct Palette {
    std::vector<GifColorType> colors;
    std::vector<uint8_t> indices;   // one per pixel
    // Stays -1 while no pixel is transparent; otherwise it is the last entry of colors.
    int transparentIndex = -1;
};

// Exact palette when the frame has few colours, otherwise giflib's median cut over the opaque
// pixels with nearest-colour mapping.
Palette paletteFor(const Bitmap& frame) {
    Palette palette;
    const size_t count = static_cast<size_t>(frame.width) * frame.height;
    palette.indices.resize(count);
    bool transparent = false;
    std::map<uint32_t, uint8_t> exact;
    bool fits = true;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &frame.rgba[i * 4];
        // A GIF pixel is either opaque or absent, so alpha below 128 becomes transparent and
        // anything from 128 up fully opaque.
        if (p[3] < 128) { transparent = true; continue; }
        uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        if (exact.count(key) == 0) {
            // The 257th distinct colour ends the search, as an exact table is then impossible.
            if (exact.size() >= 256) { fits = false; break; }
            exact.emplace(key, 0);
        }
    }
    // Transparency takes up one of the 256 entries, so 256 colours fit exactly only in a frame
    // without it.
    size_t room = transparent ? 255 : 256;
    if (fits && exact.size() <= room) {
        uint8_t next = 0;
        for (auto& [key, index] : exact) {
            // The map is ordered by colour value, so equal frames get equal palettes: black
            // (0x000000) and red (0xFF0000) become 0 and 1.
            index = next++;
            palette.colors.push_back({static_cast<GifByteType>(key >> 16), static_cast<GifByteType>(key >> 8 & 0xff),
                                      static_cast<GifByteType>(key & 0xff)});
        }
        if (transparent) {
            palette.transparentIndex = static_cast<int>(palette.colors.size());
            palette.colors.push_back({0, 0, 0});
        }
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = &frame.rgba[i * 4];
            if (p[3] < 128) { palette.indices[i] = static_cast<uint8_t>(palette.transparentIndex); continue; }
            palette.indices[i] = exact[uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]];
        }
        return palette;
    }
    std::vector<GifByteType> r(count), g(count), b(count), out(count);
    for (size_t i = 0; i < count; ++i) {
        r[i] = frame.rgba[i * 4];
        g[i] = frame.rgba[i * 4 + 1];
        b[i] = frame.rgba[i * 4 + 2];
    }
    // The size wanted goes in and the size reached comes out. One entry is held back for
    // transparency, keeping its index at 255 or below.
    int size = transparent ? 255 : 256;
    std::vector<GifColorType> map(256);
    if (GifQuantizeBuffer(static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height), &size, r.data(),
                          g.data(), b.data(), out.data(), map.data()) != GIF_OK) {
        size = 0;
    }
    // At least one colour is kept, so the palette is never empty even if the quantizer fails.
    palette.colors.assign(map.begin(), map.begin() + std::max(size, 1));
    for (size_t i = 0; i < count; ++i) palette.indices[i] = out[i];
    if (transparent) {
        palette.transparentIndex = static_cast<int>(palette.colors.size());
        palette.colors.push_back({0, 0, 0});
        // The quantizer gave transparent pixels a colour index as well; it is replaced here.
        for (size_t i = 0; i < count; ++i)
            if (frame.rgba[i * 4 + 3] < 128) palette.indices[i] = static_cast<uint8_t>(palette.transparentIndex);
    }
    return palette;
}

// Appends to the Bytes passed to EGifOpen. Returning the full length tells giflib that everything
// was written.
int writeToBytes(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

}  // namespace

// The first frame sets the canvas size, and larger frames are cropped to it. The loop count is
// written only when there is more than one frame.
MediaResult<Bytes> encodeGIF(const std::vector<ImageFrame>& frames, int loopCount) {
    if (frames.empty() || frames[0].bitmap.empty()) return {MediaError::EncodeFailed, "no frames"};
    const int width = frames[0].bitmap.width, height = frames[0].bitmap.height;
    // The format stores each side in 16 bits.
    if (width > 65535 || height > 65535) return {MediaError::EncodeFailed, "too large for GIF"};
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, writeToBytes, &error);
    if (gif == nullptr) return {MediaError::EncodeFailed, gifErrorText(error)};
    // Set before the screen descriptor, because the version is part of the header written with it.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_OK;
    if (ok && frames.size() > 1) {
        // The count goes out low byte first and keeps only its lowest 16 bits: 300 becomes 44 and
        // 1, since 1 * 256 + 44 = 300.
        unsigned char loop[3] = {1, static_cast<unsigned char>(loopCount & 0xff),
                                 static_cast<unsigned char>(loopCount >> 8 & 0xff)};
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
             EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    for (size_t f = 0; ok && f < frames.size(); ++f) {
        // Every frame covers the whole canvas, so each is drawn on a cleared one.
        Bitmap frame(width, height);
        const Bitmap& src = frames[f].bitmap;
        for (int y = 0; y < std::min(height, src.height); ++y)
            std::memcpy(frame.pixel(0, y), src.pixel(0, y), static_cast<size_t>(std::min(width, src.width)) * 4);
        Palette palette = paletteFor(frame);
        // giflib makes colour tables only in powers of two, so the size is rounded up: 5 colours
        // need 3 bits and give a table of 8. One colour still gets a table of 2.
        int bits = 1;
        while ((1 << bits) < static_cast<int>(palette.colors.size())) ++bits;
        ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
        if (map == nullptr) { ok = false; break; }
        for (size_t i = 0; i < palette.colors.size(); ++i) map->Colors[i] = palette.colors[i];
        GraphicsControlBlock gcb;
        // Clears the canvas after each frame, so transparent pixels of the next one do not show
        // this one.
        gcb.DisposalMode = DISPOSE_BACKGROUND;
        gcb.UserInputFlag = false;
        // Rounded, not cut: 0.29 * 100 is slightly below 29 in floating point and would otherwise
        // become 28. Negative durations count as 0.
        gcb.DelayTime = static_cast<int>(std::lround(std::max(0.0, frames[f].duration) * 100.0));
        gcb.TransparentColor = palette.transparentIndex >= 0 ? palette.transparentIndex : NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        size_t length = EGifGCBToExtension(&gcb, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, width, height, false, map) == GIF_OK;
        // Lines go out from top to bottom, matching the false (not interlaced) given to the image
        // descriptor; the first failure stops this loop and the one over the frames.
        for (int y = 0; ok && y < height; ++y)
            ok = EGifPutLine(gif, palette.indices.data() + static_cast<size_t>(y) * width, width) == GIF_OK;
        // Ours to free whether or not the writes succeeded, since giflib keeps its own copy of the
        // table.
        GifFreeMapObject(map);
    }
    // Reached after failures too, as closing releases gif. It also writes the trailer, so out is a
    // whole GIF only once this succeeds.
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    if (!ok) return {MediaError::EncodeFailed, gifErrorText(error)};
    return out;
}

}  // namespace Media
