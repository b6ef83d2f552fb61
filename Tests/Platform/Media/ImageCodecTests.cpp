/*
 * Feeds the image codec generated pictures and hand-built byte sequences, and checks the pixels,
 * metadata or error value that come back. The helpers make repeatable bitmaps, measure how far two
 * of them differ and insert an EXIF tag into an encoded JPEG. Lossless paths are compared exactly,
 * lossy ones only at points far from colour edges and within a tolerance. Other tests declare
 * oversized dimensions, cut data short or change bytes, where decodeImage must return an image or
 * an error value and the process must survive. Nearly all of it works in memory; one test writes a
 * file under HUXLO_HOME.
 */
#include "Platform/Media/ImageCodec.h"
#include "Platform/Media/ImageTransform.h"

#include <gtest/gtest.h>

#include "Tests/Support/PhotoLikeBitmap.h"

#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace Media;

namespace {

// A picture with a distinct colour in each quarter, so any turn or mirror shows.
Bitmap quadrants(int w, int h) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.pixel(x, y);
            // Integer halves, so with an odd size the right and bottom parts are one pixel larger.
            bool right = x >= w / 2, bottom = y >= h / 2;
            if (!right && !bottom) { p[0] = 230; p[1] = 20; p[2] = 20; }         // red top left
            else if (right && !bottom) { p[0] = 20; p[1] = 220; p[2] = 20; }     // green top right
            else if (!right && bottom) { p[0] = 20; p[1] = 20; p[2] = 230; }     // blue bottom left
            else { p[0] = 240; p[1] = 240; p[2] = 30; }                          // yellow bottom right
            p[3] = 255;
        }
    }
    return b;
}

// Fills every channel from a linear congruential generator, so the same seed always gives the same
// picture. Unsigned overflow is the intended wrap-around, and bits 16 to 23 are used because the
// lowest bits of such a generator repeat quickly.
Bitmap noise(int w, int h, unsigned seed, bool alpha) {
    Bitmap b(w, h);
    for (auto& v : b.rgba) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 16);
    }
    // Alpha is overwritten afterwards instead of being skipped in the loop, so a seed yields the
    // same colours with or without alpha.
    if (!alpha)
        for (size_t i = 3; i < b.rgba.size(); i += 4) b.rgba[i] = 255;
    return b;
}

// Returns the largest difference in any channel, alpha included. Bitmaps of different size give
// 1000, more than two bytes can ever differ, so the pixel loop never indexes past the smaller one
// and a check for a small difference fails.
int maxDifference(const Bitmap& a, const Bitmap& b) {
    if (a.width != b.width || a.height != b.height) return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return worst;
}

// The colour in the middle of a quarter, for comparisons that forgive JPEG's block edges.
std::array<int, 3> quarterColour(const Bitmap& b, bool right, bool bottom) {
    // For a 64 x 48 picture this samples x at 16 or 48 and y at 12 or 36, well away from the
    // colour changes at 32 and 24.
    const uint8_t* p = b.pixel(right ? b.width * 3 / 4 : b.width / 4, bottom ? b.height * 3 / 4 : b.height / 4);
    return {p[0], p[1], p[2]};
}

void expectClose(std::array<int, 3> got, std::array<int, 3> want, int tolerance) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "channel " << i;
}

// The APP1 segment carrying only an EXIF orientation, placed right after SOI.
Bytes withEXIFOrientation(const Bytes& jpeg, int orientation, bool bigEndian) {
    // The byte-order mark, the number 42 and the offset 8, which places the directory directly
    // after this header. All offsets in the block count from here, not from the start of the JPEG.
    Bytes tiff = bigEndian ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 8} : Bytes{'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint16_t v) {
        if (bigEndian) { tiff.push_back(v >> 8); tiff.push_back(v & 0xff); }
        else { tiff.push_back(v & 0xff); tiff.push_back(v >> 8); }
    };
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) tiff.push_back(bigEndian ? (v >> (24 - 8 * i)) & 0xff : (v >> (8 * i)) & 0xff);
    };
    // The first entry makes a reader step over twelve bytes to find the orientation, so one that
    // looks only at the first entry fails.
    put16(2);                                   // two entries: something else, then the orientation
    put16(0x010F); put16(2); put32(4); tiff.insert(tiff.end(), {'a', 'b', 'c', 0});   // Make
    // Type 3 is a 16-bit value. It occupies the first two bytes of the four-byte value field in
    // either byte order, so the padding follows it.
    put16(0x0112); put16(3); put32(1); put16(static_cast<uint16_t>(orientation)); put16(0);
    put32(0);
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    // A JPEG segment length counts its own two bytes but not the marker. Here the payload is 6 +
    // 38 = 44 bytes, so 46 is stored, high byte first whatever order the TIFF block uses.
    size_t length = payload.size() + 2;
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xff)};
    out.insert(out.end(), payload.begin(), payload.end());
    // Skips the two SOI bytes of the source, since the output already begins with its own.
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

}  // namespace

// Each picture goes through both compression settings, which may change the size of the file but
// not a single channel value. Odd dimensions and the one-pixel image cover rows that do not fill a
// convenient width.
TEST(ImageCodec, PNGRoundTripIsExactWithAndWithoutAlphaAtBothCompressions) {
    struct Case {
        const char* what;
        Bitmap bitmap;
    };
    const Case cases[] = {
        {"noise", noise(37, 23, 3, false)},
        {"noise with alpha", noise(37, 23, 7, true)},
        {"photo", HuxloTest::photoLikeBitmap(120, 90, false)},
        {"photo with a soft transparent edge", HuxloTest::photoLikeBitmap(120, 90, true)},
        {"one pixel", noise(1, 1, 5, true)},
    };
    for (const auto& c : cases) {
        for (PNGCompression compression : {PNGCompression::Smallest, PNGCompression::Fast}) {
            const std::string what = std::string(c.what) + (compression == PNGCompression::Fast ? ", fast" : ", smallest");
            auto png = encodePNG(c.bitmap, compression);
            ASSERT_TRUE(png) << what;
            EXPECT_EQ(sniffImageFormat(*png), ImageFormat::PNG) << what;
            auto decoded = decodeImage(*png);
            ASSERT_TRUE(decoded) << what << ": " << mediaErrorName(decoded.error());
            EXPECT_EQ(decoded->format, ImageFormat::PNG) << what;
            ASSERT_EQ(decoded->frames.size(), 1u) << what;
            // Alpha is part of the comparison and so is the colour of fully transparent pixels, so
            // an encoder that clears hidden colour would fail wherever such pixels occur.
            EXPECT_EQ(maxDifference(decoded->bitmap(), c.bitmap), 0) << what;
        }
    }
}

TEST(ImageCodec, JPEGRoundTripIsCloseAndQualityChangesSize) {
    Bitmap original = quadrants(64, 48);
    auto high = encodeJPEG(original, 0.95);
    // The size comparison uses the same noise at both qualities, so only the quality differs.
    // Noise keeps plenty of detail to discard, whereas the flat quadrants would compress to little
    // at either setting.
    auto low = encodeJPEG(noise(64, 48, 5, false), 0.1);
    auto lowHigh = encodeJPEG(noise(64, 48, 5, false), 0.9);
    ASSERT_TRUE(high && low && lowHigh);
    EXPECT_LT(low->size(), lowHigh->size());
    auto decoded = decodeImage(*high);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->format, ImageFormat::JPEG);
    EXPECT_EQ(decoded->width(), 64);
    EXPECT_EQ(decoded->height(), 48);
    for (bool right : {false, true})
        for (bool bottom : {false, true}) expectClose(quarterColour(decoded->bitmap(), right, bottom), quarterColour(original, right, bottom), 12);
}

TEST(ImageCodec, JPEGFlattensTransparencyOntoBlack) {
    // Light grey with zero alpha: dropping the alpha channel without blending would leave about
    // 200 in the result instead of nearly 0.
    Bitmap half = Bitmap::filled(16, 16, 200, 200, 200, 0);
    auto jpeg = encodeJPEG(half, 0.9);
    ASSERT_TRUE(jpeg);
    auto decoded = decodeImage(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_LT(decoded->bitmap().pixel(8, 8)[0], 8);
    EXPECT_EQ(decoded->bitmap().pixel(8, 8)[3], 255);
}

TEST(ImageCodec, EXIFOrientedJPEGComesOutUpright) {
    // The upright picture is 64 x 32; it is stored turned so that each EXIF value brings it back.
    Bitmap upright = quadrants(64, 32);
    struct Case { int exif; ImageOrientation stored; };
    // To store a picture that must be shown with orientation O, apply the inverse of O.
    auto storedFor = [&](int exif) -> Bitmap {
        switch (exif) {
            case 3: return rotate(upright, QuarterTurns::Half);
            case 6: return rotate(upright, QuarterTurns::Anticlockwise);   // shown after a clockwise turn
            case 8: return rotate(upright, QuarterTurns::Clockwise);
            case 2: return flipHorizontally(upright);
            case 4: return flipVertically(upright);
            case 5: return applyOrientation(upright, ImageOrientation::LeftMirrored);   // its own inverse
            case 7: return applyOrientation(upright, ImageOrientation::RightMirrored);
            default: return upright;
        }
    };
    for (int exif = 1; exif <= 8; ++exif) {
        // TIFF blocks exist in both byte orders, and a reader that assumed one of them would
        // misread the directory offset and the tag numbers of the other.
        for (bool big : {true, false}) {
            SCOPED_TRACE("EXIF " + std::to_string(exif) + (big ? " MM" : " II"));
            auto plain = encodeJPEG(storedFor(exif), 0.95);
            ASSERT_TRUE(plain);
            Bytes tagged = withEXIFOrientation(*plain, exif, big);
            EXPECT_EQ(readJPEGOrientation(tagged.data(), tagged.size()), orientationFromEXIF(exif));
            auto info = readImageInfo(tagged);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->orientation, orientationFromEXIF(exif));

            auto kept = decodeImage(tagged);
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->orientation, orientationFromEXIF(exif));

            DecodeOptions options;
            options.applyOrientation = true;
            auto decoded = decodeImage(tagged, DecodeLimits::untrusted(), options);
            ASSERT_TRUE(decoded);
            // Once the turn has been applied to the pixels the orientation must read Up, or a
            // caller that honours it would turn the picture a second time.
            EXPECT_EQ(decoded->orientation, ImageOrientation::Up);
            ASSERT_EQ(decoded->width(), 64);
            ASSERT_EQ(decoded->height(), 32);
            for (bool right : {false, true})
                for (bool bottom : {false, true})
                    expectClose(quarterColour(decoded->bitmap(), right, bottom), quarterColour(upright, right, bottom), 16);
        }
    }
}

TEST(ImageCodec, MalformedEXIFIsIgnored) {
    auto plain = encodeJPEG(quadrants(16, 16), 0.9);
    ASSERT_TRUE(plain);
    // Big-endian order matters: the TIFF block starts at byte 12, so byte 16 is the high byte of
    // the directory offset, and the change below turns 8 into 0x7F000008.
    Bytes tagged = withEXIFOrientation(*plain, 6, true);
    // Point the IFD far outside the segment.
    tagged[6 + 6 + 4] = 0x7f;
    // A bad tag costs only the orientation, which falls back to Up; the picture itself must still
    // decode.
    EXPECT_EQ(readJPEGOrientation(tagged.data(), tagged.size()), ImageOrientation::Up);
    EXPECT_TRUE(decodeImage(tagged));
}

TEST(ImageCodec, GIFFramesAndDurationsRoundTrip) {
    std::vector<ImageFrame> frames;
    for (int i = 0; i < 5; ++i) {
        // Each frame has one fill colour, one white pixel and one transparent pixel, few enough
        // for a GIF palette to hold exactly. That is why the comparison below can demand a
        // difference of 0.
        Bitmap b = Bitmap::filled(20, 10, static_cast<uint8_t>(i * 50), 100, static_cast<uint8_t>(255 - i * 40));
        b.pixel(i, i)[0] = 255;
        b.pixel(i, i)[1] = 255;
        b.pixel(i, i)[2] = 255;
        b.pixel(19, 9)[3] = 0;   // a transparent corner
        // GIF stores delays in hundredths of a second. These are 5, 10, 15, 20 and 25 hundredths,
        // so no duration is lost to rounding.
        frames.push_back({b, 0.05 * (i + 1)});
    }
    auto gif = encodeGIF(frames);
    ASSERT_TRUE(gif);
    EXPECT_EQ(sniffImageFormat(*gif), ImageFormat::GIF);
    EXPECT_EQ(numberOfFrames(*gif), 5);
    auto decoded = decodeImage(*gif);
    ASSERT_TRUE(decoded) << mediaErrorName(decoded.error());
    ASSERT_EQ(decoded->frames.size(), 5u);
    EXPECT_EQ(decoded->loopCount, 0);
    EXPECT_NEAR(decoded->totalDuration(), 0.05 + 0.1 + 0.15 + 0.2 + 0.25, 1e-9);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(decoded->frames[i].duration, 0.05 * (i + 1), 1e-9);
        const Bitmap& got = decoded->frames[i].bitmap;
        EXPECT_EQ(got.pixel(19, 9)[3], 0);
        Bitmap expect = frames[i].bitmap;
        // GIF marks a pixel as transparent without keeping a colour for it, so the corner is
        // cleared in both copies before comparing. Its alpha has been checked separately just
        // above.
        std::memset(expect.pixel(19, 9), 0, 4);
        Bitmap cleared = got;
        std::memset(cleared.pixel(19, 9), 0, 4);
        EXPECT_EQ(maxDifference(cleared, expect), 0) << "frame " << i;
    }
    DecodeOptions first;
    first.firstFrameOnly = true;
    auto still = decodeImage(*gif, DecodeLimits::untrusted(), first);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->frames.size(), 1u);
}

// Cut short anywhere, a GIF fails with an error value: giflib reports some failures with an
// error code it has no text for.
TEST(ImageCodec, AGIFCutShortOrWithAByteChangedFailsWithAnError) {
    std::vector<ImageFrame> frames;
    for (int i = 0; i < 2; ++i) frames.push_back({Bitmap::filled(4, 3, 10, static_cast<uint8_t>(i * 90), 200), 0.1});
    auto gif = encodeGIF(frames);
    ASSERT_TRUE(gif);
    int failures = 0;
    // Not every length has to fail: without only its last byte, the trailer, a GIF with complete
    // frames still decodes. The test therefore asks for some failures, and for each call to
    // return.
    for (size_t length = 0; length < gif->size(); ++length) {
        Bytes cut(gif->begin(), gif->begin() + static_cast<std::ptrdiff_t>(length));
        auto decoded = decodeImage(cut);
        if (!decoded) ++failures;
    }
    EXPECT_GT(failures, 0);
    // Every byte changed, one at a time: decoded or refused, never the end of the process.
    for (size_t at = 0; at < gif->size(); ++at) {
        // The third value guarantees a real change even where the byte already is 0 or 0xFF; the
        // cast wraps 0xFF + 1 to 0.
        for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>((*gif)[at] + 1)}) {
            Bytes changed = *gif;
            changed[at] = value;
            (void)decodeImage(changed);
        }
    }
    // The 25-byte file: a screen, an image descriptor and the start of its pixels, no more.
    const Bytes small = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2};
    // Thirteen bytes of header and screen, ten of image descriptor, the code size and a block
    // length of 2. The two bytes which that length promises are absent, so the data ends inside
    // the first frame.
    ASSERT_EQ(small.size(), 25u);
    EXPECT_FALSE(decodeImage(small));
}

TEST(ImageCodec, GIFWithEqualShareOfTotalDuration) {
    std::vector<Bitmap> bitmaps;
    for (int i = 0; i < 10; ++i) bitmaps.push_back(Bitmap::filled(8, 8, static_cast<uint8_t>(i * 20), 0, 0));
    // Two seconds over ten frames gives 0.2 seconds each, a whole number of GIF's hundredths, so
    // the sum comes back as exactly the total.
    auto gif = encodeGIF(framesWithTotalDuration(bitmaps, 2.0));
    ASSERT_TRUE(gif);
    auto decoded = decodeImage(*gif);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), 10u);
    EXPECT_NEAR(decoded->frames[3].duration, 0.2, 1e-9);
    EXPECT_NEAR(decoded->totalDuration(), 2.0, 1e-9);
}

TEST(ImageCodec, GIFWithManyColoursIsQuantised) {
    // Up to 1600 different colours against the 256 a GIF palette can hold. Colours must change, so
    // only the size and the opacity are checked: no opaque pixel may land on a transparent palette
    // entry.
    Bitmap original = noise(40, 40, 11, false);
    auto gif = encodeGIF({{original, 0.1}});
    ASSERT_TRUE(gif);
    auto decoded = decodeImage(*gif);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 40);
    EXPECT_EQ(decoded->bitmap().pixel(0, 0)[3], 255);
}

TEST(ImageCodec, FrameCounterCountsWithoutDecoding) {
    std::vector<ImageFrame> frames(7, ImageFrame{Bitmap::filled(4, 4, 1, 2, 3), 0.1});
    auto gif = encodeGIF(frames);
    ASSERT_TRUE(gif);
    EXPECT_EQ(numberOfFrames(*gif), 7);
    auto png = encodePNG(Bitmap::filled(3, 3, 0, 0, 0));
    // A still image counts as one frame, while unknown or absent data counts as none; the counter
    // has no error value to return.
    EXPECT_EQ(numberOfFrames(*png), 1);
    Bytes text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(numberOfFrames(text), 0);
    EXPECT_EQ(numberOfFrames(nullptr, 0), 0);
    // Frame counting stops at the first damaged block.
    Bytes cut(gif->begin(), gif->begin() + static_cast<long>(gif->size() * 2 / 3));
    // Only a range is expected because where the cut falls depends on how many bytes the encoder
    // spends per frame. Frames that end before the cut are counted, later ones are not.
    int counted = numberOfFrames(cut);
    EXPECT_GT(counted, 0);
    EXPECT_LT(counted, 7);
}

TEST(ImageCodec, CapsRefuseDeclaredSizesBeforeDecoding) {
    // A PNG header declaring 60000 x 60000 pixels, with no pixel data at all.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                 0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 6, 0, 0, 0, 0, 0, 0, 0};
    // 0xEA60 is 60000, so the header asks for 3.6 billion pixels, more than a signed 32-bit
    // product can hold. The error must name the pixel count: a decoder that went on to read pixels
    // first would report missing data instead.
    auto result = decodeImage(png);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error(), MediaError::TooManyPixels);
    EXPECT_EQ(readImageInfo(png).error(), MediaError::TooManyPixels);

    // A JPEG whose frame header declares 30000 x 30000.
    auto small = encodeJPEG(Bitmap::filled(8, 8, 1, 2, 3), 0.5);
    ASSERT_TRUE(small);
    Bytes jpeg = *small;
    // Finds the baseline frame header, FF C0. Two length bytes and one precision byte follow the
    // marker, so the height starts at offset 5 and the width at offset 7. 0x7530 is 30000.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 0x75; jpeg[i + 6] = 0x30;   // height
            jpeg[i + 7] = 0x75; jpeg[i + 8] = 0x30;   // width
            break;
        }
    }
    EXPECT_EQ(decodeImage(jpeg).error(), MediaError::TooManyPixels);

    // A GIF whose screen is small but whose one frame declares 65535 x 65535.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0,
                 0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 1, 0, 0, 0x3B};
    // Checking only the 10 x 10 screen would let this through, so each frame's own declared size
    // has to be held against the cap as well.
    EXPECT_EQ(decodeImage(gif).error(), MediaError::TooManyPixels);

    // A screen or a first frame of no size is no picture (the image view would draw nothing and
    // never retry).
    for (const Bytes& empty : {Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0,
                                     0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B},
                               Bytes{'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0,
                                     0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B}}) {
        // Refusing the file or giving it a usable size are both accepted. What must not happen is
        // a success whose bitmap has no width or no height.
        auto decoded = decodeImage(empty);
        EXPECT_TRUE(!decoded || (decoded->bitmap().width > 0 && decoded->bitmap().height > 0));
    }

    // Frames and bytes.
    std::vector<ImageFrame> frames(12, ImageFrame{Bitmap::filled(4, 4, 9, 9, 9), 0.1});
    auto many = encodeGIF(frames);
    ASSERT_TRUE(many);
    DecodeLimits limits;
    limits.maxFrames = 10;
    EXPECT_EQ(decodeImage(*many, limits).error(), MediaError::TooManyFrames);
    // The limits go back to their defaults between checks, so each expected error can come only
    // from the one cap being lowered.
    limits = {};
    limits.maxBytes = 100;
    EXPECT_EQ(decodeImage(*many, limits).error(), MediaError::TooManyBytes);
    limits = {};
    // Room for eleven frames of 16 pixels, 176 in all, while the twelve frames need 192. No single
    // frame is too large; the running sum is.
    limits.maxTotalPixels = 4 * 4 * 11;
    EXPECT_EQ(decodeImage(*many, limits).error(), MediaError::TooManyPixels);
}

TEST(ImageCodec, TruncatedAndGarbageDataGiveErrors) {
    // Noise hardly compresses, so pixel data makes up most of each file and the cuts at 50 and 90
    // percent fall inside it.
    auto png = encodePNG(noise(30, 30, 1, true));
    auto jpeg = encodeJPEG(noise(30, 30, 2, false), 0.9);
    std::vector<ImageFrame> frames(3, ImageFrame{noise(30, 30, 3, false), 0.1});
    auto gif = encodeGIF(frames);
    ASSERT_TRUE(png && jpeg && gif);
    for (const Bytes* data : {&*png, &*jpeg, &*gif}) {
        for (double keep : {0.1, 0.5, 0.9}) {
            Bytes cut(data->begin(), data->begin() + static_cast<long>(data->size() * keep));
            auto result = decodeImage(cut);
            // libjpeg by itself only warns when data ends early and fills in the rest of the
            // picture, so the decoder has to turn that condition into an error for the JPEG cuts
            // to pass here.
            EXPECT_FALSE(result) << "kept " << keep;
            EXPECT_TRUE(result.error() == MediaError::Truncated || result.error() == MediaError::Corrupt)
                << mediaErrorName(result.error());
        }
    }
    // The bare magic numbers.
    for (Bytes magic : {Bytes{0xFF, 0xD8, 0xFF}, Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
                        Bytes{'G', 'I', 'F', '8', '9', 'a'}}) {
        EXPECT_FALSE(decodeImage(magic));
    }
    EXPECT_EQ(decodeImage(Bytes{}).error(), MediaError::NoData);
    EXPECT_EQ(decodeImage(Bytes{'<', 'h', 't', 'm', 'l', '>'}).error(), MediaError::UnknownFormat);
    // Corrupted bytes in the middle never crash.
    for (const Bytes* data : {&*png, &*jpeg, &*gif}) {
        Bytes damaged = *data;
        // XOR with a non-zero constant changes every byte it touches. The damage begins a third of
        // the way in, so the format signature at the start stays intact and the data reaches the
        // matching decoder.
        for (size_t i = damaged.size() / 3; i < damaged.size() / 2; i += 7) damaged[i] ^= 0x5A;
        (void)decodeImage(damaged);
    }
}

TEST(ImageCodec, GIFWithoutTrailerStillDecodes) {
    std::vector<ImageFrame> frames(2, ImageFrame{Bitmap::filled(4, 4, 9, 9, 9), 0.1});
    auto gif = encodeGIF(frames);
    ASSERT_TRUE(gif);
    ASSERT_EQ(gif->back(), 0x3B);
    // Drops just the trailer byte asserted above. Both frames are complete at that point, so a
    // missing end mark alone is no reason to refuse the file.
    Bytes noTrailer(gif->begin(), gif->end() - 1);
    auto decoded = decodeImage(noTrailer);
    ASSERT_TRUE(decoded) << mediaErrorName(decoded.error());
    EXPECT_EQ(decoded->frames.size(), 2u);
}

TEST(ImageCodec, FilesAreReadUnderTheByteCap) {
    auto png = encodePNG(Bitmap::filled(5, 5, 1, 2, 3));
    ASSERT_TRUE(png);
    std::string path = std::string(std::getenv("HUXLO_HOME")) + "/picture.png";
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before decodeImageFile opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<long>(png->size()));
    auto decoded = decodeImageFile(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 5);
    DecodeLimits tiny;
    // Ten bytes is less than any PNG needs, as the signature alone takes eight.
    tiny.maxBytes = 10;
    EXPECT_EQ(decodeImageFile(path, tiny).error(), MediaError::TooManyBytes);
    EXPECT_EQ(decodeImageFile(path + ".missing").error(), MediaError::FileUnreadable);
}

TEST(ImageCodec, CairoPixelConversionRoundTrips) {
    Bitmap b = Bitmap::filled(3, 2, 200, 100, 50, 255);
    // Premultiplying by an alpha of 0 turns the colour to 0 for good, so for this pixel only the
    // alpha is compared afterwards. The opaque pixel keeps its colour.
    b.pixel(1, 0)[3] = 0;
    std::vector<uint8_t> argb(3 * 4 * 2);
    // Three pixels of four bytes make a row of 12 bytes, the stride passed to both conversions,
    // and there are two rows.
    b.copyToPremultipliedARGB32(argb.data(), 12);
    Bitmap back = Bitmap::fromPremultipliedARGB32(argb.data(), 3, 2, 12);
    EXPECT_EQ(back.pixel(0, 0)[0], 200);
    EXPECT_EQ(back.pixel(0, 0)[3], 255);
    EXPECT_EQ(back.pixel(1, 0)[3], 0);
}

TEST(ImageCodec, RandomDamageNeverCrashes) {
    // Flipped bytes, cut lengths and spliced headers across all three formats; every outcome
    // must be an image or an error value.
    std::vector<ImageFrame> frames(3, ImageFrame{noise(24, 16, 21, true), 0.1});
    Bytes gif = *encodeGIF(frames);
    Bytes png = *encodePNG(noise(24, 16, 22, true));
    Bytes jpeg = *encodeJPEG(noise(24, 16, 23, false), 0.7);
    unsigned seed = 12345;
    // The shift drops the lowest eight bits, which repeat with short periods in this kind of
    // generator and would make the remainders below predictable. The fixed seed makes every run
    // damage the same bytes.
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    int decoded = 0;
    for (const Bytes* original : {&gif, &png, &jpeg}) {
        for (int round = 0; round < 300; ++round) {
            Bytes data = *original;
            int flips = 1 + static_cast<int>(next() % 8);
            for (int i = 0; i < flips; ++i) data[next() % data.size()] = static_cast<uint8_t>(next());
            // About one round in three is also cut, to a length between 1 and the current size.
            // Empty input never occurs here.
            if (next() % 3 == 0) data.resize(1 + next() % data.size());
            auto result = decodeImage(data);
            if (result) {
                ++decoded;
                ASSERT_FALSE(result->frames.empty());
                const Bitmap& b = result->bitmap();
                // Callers index the pixels by width and height, so a damaged header must not leave
                // a buffer that disagrees with them. The cast makes the whole product size_t.
                ASSERT_EQ(b.rgba.size(), static_cast<size_t>(b.width) * b.height * 4);
            }
            (void)numberOfFrames(data);
            (void)readImageInfo(data);
        }
    }
    // Guards against a decoder that refuses everything, which would otherwise pass without the
    // pixel checks ever running.
    EXPECT_GT(decoded, 0);
}

TEST(ImageCodec, CMYKJPEGsComeOutInRGB) {
    // An Adobe-style CMYK JPEG (inks stored inverted) that is pure red.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The standard handler ends the process on a fatal libjpeg error. That is enough for this
    // encoding step, but it is no model for code that reads foreign data.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer itself and may replace it as it grows, so pointer and
    // size are final only after jpeg_finish_compress. The caller then owns the memory and releases
    // it with free.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 16;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // Must follow the assignment of the input colour space, from which it chooses the colour space
    // of the file; for CMYK it also turns on the Adobe marker.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(16 * 4);
    // With inverted inks 255 means no ink: no cyan, full magenta, full yellow and no black, which
    // is red. A decoder that ignored the inversion would produce something dark instead.
    for (int x = 0; x < 16; ++x) { row[x * 4] = 255; row[x * 4 + 1] = 0; row[x * 4 + 2] = 0; row[x * 4 + 3] = 255; }
    while (cinfo.next_scanline < 16) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes data(out, out + size);
    std::free(out);
    auto decoded = decodeImage(data);
    ASSERT_TRUE(decoded) << mediaErrorName(decoded.error());
    const uint8_t* p = decoded->bitmap().pixel(8, 8);
    // The margins of about 15 leave room for JPEG loss and for the conversion from CMYK.
    EXPECT_GT(p[0], 240);
    EXPECT_LT(p[1], 15);
    EXPECT_LT(p[2], 15);
    EXPECT_EQ(p[3], 255);
}

TEST(ImageCodec, GIFFramesDeclaredHugeAreCountedTogether) {
    // A 10 x 10 screen with three frames each declaring 5000 x 5000 pixels and almost no data.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        // 0x88, 0x13 is 5000 with the low byte first, given for both width and height.
        Bytes frame = {0x2C, 0, 0, 0, 0, 0x88, 0x13, 0x88, 0x13, 0, 2, 1, 0x44, 0};
        gif.insert(gif.end(), frame.begin(), frame.end());
    }
    gif.push_back(0x3B);
    EXPECT_EQ(numberOfFrames(gif), 3);
    DecodeLimits limits;
    // One frame is 25 million pixels and two are 50 million, so it is the third, at 75 million,
    // that passes the cap.
    limits.maxTotalPixels = 60'000'000;   // each frame passes alone; together they do not
    EXPECT_EQ(decodeImage(gif, limits).error(), MediaError::TooManyPixels);
}
