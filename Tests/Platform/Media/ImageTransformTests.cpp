/*
 * Checks the bitmap geometry and filter code on small pictures whose right answer can be worked
 * out by hand. The geometry tests mostly label each pixel with its own coordinates, so a result
 * pixel tells which stored pixel landed there; the scaling and colour tests use plain fills or
 * patterns with a known average. The filter tests pass filter lists through the XMP text form as
 * well as building them directly. Sizes are usually asserted before pixels are read, because a
 * wrong size would make the reads land outside the bitmap.
 */
#include "Platform/Media/ImageCodec.h"
#include "Platform/Media/ImageFilters.h"
#include "Platform/Media/ImageTransform.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Media;

namespace {

// The coordinates are cast to one byte, so labels are unique only up to 256 pixels a side; the
// tests here stay at 10 or below.
Bitmap labelled(int w, int h) {
    // Each pixel's red and green carry its own coordinates.
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.pixel(x, y);
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 0;
            p[3] = 255;
        }
    return b;
}

// Reads a label back as (x, y), so a comparison failure prints the stored position that was found.
std::pair<int, int> at(const Bitmap& b, int x, int y) { return {b.pixel(x, y)[0], b.pixel(x, y)[1]}; }

}  // namespace

TEST(ImageTransform, OrientationsMoveCornersWhereTheyBelong) {
    // Unequal sides make a quarter turn visible in the size, and all six pixels have different
    // labels.
    Bitmap s = labelled(3, 2);   // stored pixels
    struct Case {
        ImageOrientation o;
        int w, h;
        std::pair<int, int> topLeft, topRight;   // stored coordinates shown there
    };
    // Two neighbouring corners are enough to tell the eight orientations apart: the top-left has
    // four possible sources, and the top-right then has two. For Down, a half turn, the top-left
    // shows stored (2, 1), the last pixel.
    const Case cases[] = {
        {ImageOrientation::Up, 3, 2, {0, 0}, {2, 0}},
        {ImageOrientation::Down, 3, 2, {2, 1}, {0, 1}},
        {ImageOrientation::UpMirrored, 3, 2, {2, 0}, {0, 0}},
        {ImageOrientation::DownMirrored, 3, 2, {0, 1}, {2, 1}},
        {ImageOrientation::Right, 2, 3, {0, 1}, {0, 0}},     // a clockwise turn: the bottom-left comes to the top-left
        {ImageOrientation::Left, 2, 3, {2, 0}, {2, 1}},
        {ImageOrientation::LeftMirrored, 2, 3, {0, 0}, {0, 1}},
        {ImageOrientation::RightMirrored, 2, 3, {2, 1}, {2, 0}},
    };
    for (const auto& c : cases) {
        // Names the failing orientation by its number, since all cases share the same assertions.
        SCOPED_TRACE(static_cast<int>(c.o));
        Bitmap d = applyOrientation(s, c.o);
        // A wrong size must stop the test here, as the corner reads below depend on it.
        ASSERT_EQ(d.width, c.w);
        ASSERT_EQ(d.height, c.h);
        EXPECT_EQ(at(d, 0, 0), c.topLeft);
        EXPECT_EQ(at(d, d.width - 1, 0), c.topRight);
    }
    // EXIF orientations run from 1 to 8; a value outside that range falls back to Up.
    EXPECT_EQ(orientationFromEXIF(9), ImageOrientation::Up);
    for (int e = 1; e <= 8; ++e) EXPECT_EQ(exifFromOrientation(orientationFromEXIF(e)), e);
}

TEST(ImageTransform, ScalingAveragesWhenShrinkingAndKeepsSolidColours) {
    // A 1-pixel checkerboard shrunk by 2 is an even grey, not a moire of black and white.
    Bitmap board(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Each 2 x 2 block holds two pixels of 255 and two of 0, so its average is 127.5. That
            // is why the halved board is expected at 128 with a tolerance of 1.
            uint8_t v = ((x + y) & 1) ? 255 : 0;
            uint8_t* p = board.pixel(x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    Bitmap half = scale(board, 32, 32);
    ASSERT_EQ(half.width, 32);
    for (int y = 0; y < 32; y += 5)
        for (int x = 0; x < 32; x += 5) EXPECT_NEAR(half.pixel(x, y)[0], 128, 1);
    // Here a result pixel covers about 2.8 x 3.8 source pixels, so black and white no longer
    // balance exactly and the tolerance is wider.
    Bitmap odd = scale(board, 23, 17);
    EXPECT_NEAR(odd.pixel(11, 8)[0], 128, 20);

    Bitmap solid = Bitmap::filled(10, 7, 12, 34, 56);
    // One size shrinks both sides, one enlarges both and one reduces everything to a single pixel.
    // The exact comparison holds only if the weights of each result pixel add up to one, without
    // rounding drift.
    for (auto [w, h] : {std::pair{3, 2}, std::pair{25, 40}, std::pair{1, 1}}) {
        Bitmap s = scale(solid, w, h);
        ASSERT_EQ(s.width, w);
        ASSERT_EQ(s.height, h);
        EXPECT_EQ(s.pixel(w - 1, h - 1)[0], 12);
        EXPECT_EQ(s.pixel(0, 0)[2], 56);
    }
}

TEST(ImageTransform, TransparentEdgesDoNotDarken) {
    // The left two pixels are opaque white and the right two fully transparent. Halving the width
    // gives one result pixel for each pair, so the left must stay pure white and opaque while the
    // right stays invisible.
    Bitmap b(4, 1);
    for (int x = 0; x < 4; ++x) {
        uint8_t* p = b.pixel(x, 0);
        p[0] = 255; p[1] = 255; p[2] = 255;
        p[3] = x < 2 ? 255 : 0;
    }
    // The invisible pixels' colour is black.
    b.pixel(2, 0)[0] = b.pixel(2, 0)[1] = b.pixel(2, 0)[2] = 0;
    b.pixel(3, 0)[0] = b.pixel(3, 0)[1] = b.pixel(3, 0)[2] = 0;
    Bitmap s = scale(b, 2, 1);
    EXPECT_EQ(s.pixel(0, 0)[0], 255);
    EXPECT_EQ(s.pixel(0, 0)[3], 255);
    EXPECT_EQ(s.pixel(1, 0)[3], 0);
}

TEST(ImageTransform, FitAndThumbnail) {
    int w, h;
    // The width is the tighter side: 720 / 3264 applied to 2448 gives 540.
    fitSize(3264, 2448, 720, 720, w, h);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 540);
    fitSize(100, 50, 720, 720, w, h);   // never enlarged
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);

    // A JPEG taken turned (EXIF 6): the thumbnail is upright and within the size.
    Bitmap stored = Bitmap::filled(400, 300, 10, 200, 10);
    auto jpeg = encodeJPEG(stored, 0.8);
    ASSERT_TRUE(jpeg);
    Bytes tagged = {0xFF, 0xD8, 0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                    0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    // The tagged bytes already begin with the two-byte JPEG start marker, so the encoder's own is
    // skipped.
    tagged.insert(tagged.end(), jpeg->begin() + 2, jpeg->end());
    auto thumb = thumbnailFromData(tagged, 100);
    ASSERT_TRUE(thumb) << mediaErrorName(thumb.error());
    // The stored 400 x 300 picture stands 300 x 400 once upright, and fitting that in 100 gives 75
    // x 100. Fitting without turning would give 100 x 75.
    EXPECT_EQ(thumb->width, 75);
    EXPECT_EQ(thumb->height, 100);
    // JPEG is lossy, so the green of 200 is compared with some slack.
    EXPECT_NEAR(thumb->pixel(30, 50)[1], 200, 6);

    EXPECT_EQ(thumbnailFromData(Bytes{1, 2, 3}, 100).error(), MediaError::UnknownFormat);
}

TEST(ImageTransform, CropClipsToTheBitmap) {
    Bitmap b = labelled(10, 10);
    // Only columns 8-9 and rows 7-9 of the requested 5 x 5 area exist, which leaves 2 x 3.
    Bitmap c = crop(b, 8, 7, 5, 5);
    ASSERT_EQ(c.width, 2);
    ASSERT_EQ(c.height, 3);
    EXPECT_EQ(at(c, 0, 0), (std::pair{8, 7}));
    // An area wholly outside, or one with a negative side, gives an empty bitmap rather than an
    // error.
    EXPECT_TRUE(crop(b, 20, 20, 5, 5).empty());
    EXPECT_TRUE(crop(b, 2, 2, -3, 4).empty());
}

TEST(ImageFilters, EditPacketRoundTripsAndAppliesInOrder) {
    std::vector<ImageFilter> filters(2);
    filters[0].kind = ImageFilter::Kind::Crop;
    filters[0].name = "CICrop";
    // y-up: the lower-left 4 x 3 corner.
    filters[0].rectangle[0] = 0; filters[0].rectangle[1] = 0; filters[0].rectangle[2] = 4; filters[0].rectangle[3] = 3;
    filters[1].kind = ImageFilter::Kind::AffineTransform;
    filters[1].name = "CIAffineTransform";
    // The matrix sends (1, 0) to (0, -1), so what pointed right points down.
    double quarter[6] = {0, -1, 1, 0, 0, 0};   // a clockwise quarter turn in y-up coordinates
    std::copy(quarter, quarter + 6, filters[1].transform);

    std::string packet = serializedXMPFromFilterArray(filters);
    // Starts non-empty so that the check below proves a successful parse clears it.
    std::string error = "x";
    auto parsed = filterArrayFromSerializedXMP(packet, &error);
    EXPECT_TRUE(error.empty());
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_TRUE(parsed[0].changesGeometry());
    EXPECT_EQ(parsed[1].transform[1], -1);

    // The order shows in the size: turning first would make the picture 8 x 10, and the crop would
    // then leave 4 x 3 instead of 3 x 4.
    Bitmap b = labelled(10, 8);
    Bitmap out = applyFilters(b, parsed);
    // The crop keeps rows 5-7 and columns 0-3; the turn makes it 3 wide and 4 high.
    ASSERT_EQ(out.width, 3);
    ASSERT_EQ(out.height, 4);
    EXPECT_EQ(at(out, 0, 0), (std::pair{0, 7}));
    EXPECT_EQ(at(out, 2, 0), (std::pair{0, 5}));
}

TEST(ImageFilters, ColourFiltersAndAnArbitraryTurn) {
    Bitmap grey = Bitmap::filled(4, 4, 128, 128, 128);
    Bitmap red = Bitmap::filled(4, 4, 200, 40, 40);
    // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value; the
    // message shows the parser's reason.
    auto parse = [](const std::string& text) {
        std::string error;
        auto f = filterArrayFromSerializedXMP(text, &error);
        EXPECT_TRUE(error.empty()) << error;
        return f;
    };
    // This packet has a namespace prefix and single quotes, the later ones neither, so both
    // spellings must parse. Without saturation the channels become equal.
    Bitmap desaturated = applyFilters(red, parse("<f:filter name='CIColorControls' inputSaturation='0'/>"));
    EXPECT_EQ(desaturated.pixel(0, 0)[0], desaturated.pixel(0, 0)[1]);
    Bitmap brighter = applyFilters(grey, parse("<filter name=\"CIColorControls\" inputBrightness=\"0.1\"/>"));
    // Brightness adds a share of the full range: 128 + 0.1 * 255 is 153.5.
    EXPECT_NEAR(brighter.pixel(1, 1)[0], 154, 1);
    Bitmap contrasty = applyFilters(Bitmap::filled(2, 2, 64, 64, 64), parse("<filter name=\"CIColorControls\" inputContrast=\"2\"/>"));
    // Doubling the distance from the middle takes 64, about 0.25, to roughly 0.
    EXPECT_LT(contrasty.pixel(0, 0)[0], 10);
    Bitmap exposed = applyFilters(grey, parse("<filter name=\"CIExposureAdjust\" inputEV=\"1\"/>"));
    // One exposure step doubles or halves the light. The bounds are one-sided, so the exact tone
    // curve is left open.
    EXPECT_GT(exposed.pixel(0, 0)[0], 170);
    Bitmap darker = applyFilters(grey, parse("<filter name=\"CIExposureAdjust\" inputEV=\"-1\"/>"));
    EXPECT_LT(darker.pixel(0, 0)[0], 100);

    // 45 degrees: the bounding box grows and its corners stay transparent.
    double c = std::sqrt(0.5);
    ImageFilter turn;
    turn.kind = ImageFilter::Kind::AffineTransform;
    turn.name = "CIAffineTransform";
    // A turn of 45 degrees, anticlockwise in y-up coordinates. The box around a turned 20 x 20
    // square is 20 * 1.414, about 28.3, on each side.
    double t[6] = {c, c, -c, c, 0, 0};
    std::copy(t, t + 6, turn.transform);
    Bitmap turned = applyFilter(Bitmap::filled(20, 20, 0, 0, 255), turn);
    EXPECT_NEAR(turned.width, 29, 1);
    EXPECT_EQ(turned.pixel(0, 0)[3], 0);
    EXPECT_EQ(turned.pixel(turned.width / 2, turned.height / 2)[2], 255);
}

TEST(ImageFilters, MalformedPacketsGiveAnEmptyList) {
    // In order: a filter name that is not accepted, three numbers where a rectangle needs four, a
    // value that is no number, a tag that never closes and an attribute without quotes.
    for (const char* bad : {"<filter name=\"CIBlur\"/>", "<filter name=\"CICrop\" inputRectangle=\"1 2 3\"/>",
                            "<filter name=\"CIExposureAdjust\" inputEV=\"lots\"/>", "<filter name=\"CICrop\"",
                            "<filter name=CICrop/>"}) {
        std::string error;
        EXPECT_TRUE(filterArrayFromSerializedXMP(bad, &error).empty()) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    std::string error;
    // A packet without filters also gives an empty list but leaves the error empty, so only the
    // error text tells it from a malformed one.
    EXPECT_TRUE(filterArrayFromSerializedXMP("<x:xmpmeta></x:xmpmeta>", &error).empty());
    EXPECT_TRUE(error.empty());
}
