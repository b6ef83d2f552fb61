/*
 * Checks icon rendering, image scaling and GIF coding by looking at real pixels, sizes and files.
 * An icon starts as a JSON drawing, becomes a PDF in the caches directory, is rendered at the main
 * screen's scale and is kept by HXCache under a key, while tinted and shadowed variants go to a
 * separate cache with a fixed limit. The screen scale, both caches, the image queue and the files
 * on disk are shared state, so tests that check pixel dimensions set the scale first and tests
 * that count cache entries depend on what is already there. The scaling and GIF tests build their
 * own bitmaps in memory instead of using the resources.
 */
#include "ViewsTestSupport.h"

#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Views/HXIconSource.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIImage+HXGIF.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Tests/Support/HeldQueue.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/Text/NSStringDrawing.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace {

using namespace UIImagePDFImageCreation;

class IconTest : public ViewsTest {};

TEST_F(IconTest, RendersAnIconAtTheSizeAndScaleAndCachesIt) {
    UIScreen::mainScreen()->setScale(2);
    auto image = imageFromPDFNamedAtSize("refresh.pdf", {40, 40});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 40);
    EXPECT_EQ(image->scale(), 2);
    // The size is in points and the bitmap in pixels, so 40 points at scale 2 give 80 pixels.
    EXPECT_EQ(image->CGImage()->width(), 80);
    // The key holds the name, the size in points and the scale with six decimals, and the disk
    // cache files the rendering under this same string.
    EXPECT_EQ(plainRenderingKey("refresh.pdf", {40, 40}), "PDFIMAGE-refresh.pdf-{40, 40}-2.000000");
    // The disk copy is written on the image queue.
    EXPECT_TRUE(NSRunLoop::runUntil(
        [] { return HXCache::sharedCache().hasImageCacheForURLAndScope("PDFIMAGE-refresh.pdf-{40, 40}-2.000000", "pdf"); }, 60))
        << "the rendering never reached the disk cache";
    // Only the scale changes here, and the key changes with it; otherwise an 80-pixel rendering
    // could be handed out where a 40-pixel one is wanted.
    UIScreen::mainScreen()->setScale(1);
    EXPECT_EQ(plainRenderingKey("refresh.pdf", {40, 40}), "PDFIMAGE-refresh.pdf-{40, 40}-1.000000");
    UIScreen::mainScreen()->setScale(2);
}

// A rendering is kept in memory at once, so the main thread never waits for its file: while the
// image queue is busy the same call answers from memory, and the file that comes afterwards is
// the same picture, read back by a cache that starts from the files.
TEST_F(IconTest, ARenderingServesAtOnceAndItsFileFollowsOnTheImageQueue) {
    UIScreen::mainScreen()->setScale(2);
    // No other test here asks for this drawing at 37 points, so the first call has to render it
    // instead of finding an earlier result.
    const CGSize size{37, 37};
    const std::string key = plainRenderingKey("refresh.pdf", size);
    auto queue = HXBackgroundManager::sharedManager()->backgroundImageDispatchQueue();
    // Blocking the queue keeps the file write waiting behind the held block, which makes the "not
    // yet written" check below certain and not a matter of timing.
    HuxloTest::HeldQueue hold(queue);
    // If the block had not run, a missing file would prove nothing about where the write happens.
    ASSERT_TRUE(hold.held()) << "the image queue never ran the blocking block";
    auto first = imageFromPDFNamedAtSize("refresh.pdf", size);
    ASSERT_TRUE(first);
    EXPECT_FALSE(HXCache::sharedCache().hasImageCacheForURLAndScope(key, "pdf")) << "written while the queue was held";
    // This compares pointers: the second call must return the very same object, not an equal
    // picture.
    EXPECT_EQ(imageFromPDFNamedAtSize("refresh.pdf", size), first) << "the second call rendered again";
    hold.release();
    ASSERT_TRUE(NSRunLoop::runUntil([&] { return HXCache::sharedCache().hasImageCacheForURLAndScope(key, "pdf"); }, 60))
        << "the rendering never reached the disk cache";
    // The empty synchronous block waits its turn behind the work already queued, so no write is
    // still under way when the cache is reset.
    queue->sync([] {});
    // Dropping the memory copy forces the next lookup to read the file. Without this step it could
    // simply return the first image and the comparison would be empty.
    HXCache::resetForTesting();
    auto fromDisk = HXCache::sharedCache().imageForURLAndScope(key, "pdf");
    ASSERT_TRUE(fromDisk) << "the file is no image";
    ASSERT_TRUE(fromDisk->CGImage());
    EXPECT_EQ(fromDisk->CGImage()->width(), first->CGImage()->width());
    int differing = 0, inked = 0;
    // Samples are taken at the middle of each point, 0.5 to 36.5 both ways, which makes 37 x 37 =
    // 1369 comparisons.
    for (double y = 0.5; y < size.height; y += 1) {
        for (double x = 0.5; x < size.width; x += 1) {
            RGBA a = pixelAtPoint(first, x, y), b = pixelAtPoint(fromDisk, x, y);
            if (a.a > 0) ++inked;
            // A small tolerance is allowed, so rounding of colour and alpha on the way through the
            // file does not count as a difference.
            if (!a.near(b.r, b.g, b.b, b.a, 2)) ++differing;
        }
    }
    // Two blank pictures would also match each other, so the comparison only means something if
    // enough samples are inked.
    EXPECT_GT(inked, 20) << "the icon rendered blank";
    EXPECT_EQ(differing, 0) << "the file holds another picture";
    // The lookup above put the image read from disk in memory, and the rendering call must find
    // that same object under the same key.
    EXPECT_EQ(imageFromPDFNamedAtSize("refresh.pdf", size), fromDisk) << "the file was not what served the call";
}

// Every icon name the code asks for ("<name>.pdf" in the sources) and every drawing in the
// resources renders, and none renders blank (or as a solid square). A contact sheet of them all
// goes to build/<preset>/screens/icons.png.
TEST_F(IconTest, EveryIconTheCodeAsksForRendersVisibly) {
    namespace fs = std::filesystem;
    // The set merges drawings from the folder with names found in the sources, drops duplicates
    // and keeps them sorted, so each icon's place on the sheet depends only on the names.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(std::string(HUXLO_RESOURCES_DIR) + "/Icons")) {
        // Drawings are listed by their JSON file but asked for as a PDF: done.json becomes
        // "done.pdf".
        if (entry.path().extension() == ".json") names.insert(entry.path().stem().string() + ".pdf");
    }
    std::set<std::string> asked;
    // Only a complete quoted literal matches. A name with a slash in it, or one put together at
    // run time, is not picked up by this scan.
    const std::regex literal("\"([A-Za-z0-9_-]+\\.pdf)\"");
    for (const char* folder : {"/Classes", "/App"}) {
        for (const auto& entry : fs::recursive_directory_iterator(std::string(HUXLO_SOURCE_DIR) + folder)) {
            auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            std::ifstream in(entry.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Group 1 is the name without its quotes.
            for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) asked.insert((*it)[1]);
        }
    }
    // If the scan matched nothing, the loop below would quietly test the resource folder alone.
    EXPECT_FALSE(asked.empty());
    names.insert(asked.begin(), asked.end());

    UIScreen::mainScreen()->setScale(2);
    const int cell = 48, columns = 10;
    // Rounds up so that a part-filled last row gets its space: 31 names give (31 + 9) / 10 = 4
    // rows.
    const int rows = static_cast<int>((names.size() + columns - 1) / columns);
    // Cells are 48 points and the sheet is drawn at scale 2, so each cell is 96 pixels and the
    // sheet 960 pixels wide.
    Media::Bitmap sheet = Media::Bitmap::filled(columns * cell * 2, rows * cell * 2, 255, 255, 255);
    int index = 0;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // With a plain black mask the shape is carried by the alpha channel alone, which is what
        // the loop below reads.
        auto image = maskedImageFromPDFNamedAtSizeWithColor(name, {40, 40}, UIColor::blackColor());
        ASSERT_TRUE(image) << "no drawing for an icon the code asks for";
        const auto& pixels = *image->CGImage();
        int inked = 0;
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x) {
                int a = pixels.pixelAt(x, y).a;
                if (a > 128) ++inked;
                // An 80-pixel icon in a 96-pixel cell leaves a margin of 8 on each side. Index 12
                // is column 2, row 1, so its top left pixel is (200, 104). A larger rendering
                // would run into the next cell.
                auto* out = sheet.pixel((index % columns) * cell * 2 + 8 + x, (index / columns) * cell * 2 + 8 + y);
                // Black laid over the white sheet by hand: alpha 255 gives 0, alpha 55 gives 200,
                // alpha 0 stays white.
                for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(255 - a);
            }
        }
        // For an 80 x 80 icon the limits mean more than 128 and fewer than 5760 of the 6400
        // pixels. The lower one catches an empty rendering, the upper one a filled square.
        double share = static_cast<double>(inked) / (pixels.width() * pixels.height());
        EXPECT_GT(share, 0.02) << "blank";
        EXPECT_LT(share, 0.9) << "a solid block";
        ++index;
    }
    // build/<preset>/screens, beside the folder of this test binary.
    const auto screens = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "screens";
    fs::create_directories(screens);
    auto png = Media::encodePNG(sheet);
    ASSERT_TRUE(png);
    std::ofstream(screens / "icons.png", std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
}

TEST_F(IconTest, MissingNamesGiveNothingAndCacheNothing) {
    // A name without its extension, an unknown name, a path that climbs out of the icons folder,
    // and an empty name must all be refused alike.
    for (const char* name : {"refresh", "noSuchIcon.pdf", "../Strings/en.pdf", ""}) {
        EXPECT_FALSE(imageFromPDFNamedAtSize(name, {40, 40})) << name;
        // A failure must not be stored either, or the key would later count as a cached image.
        EXPECT_FALSE(HXCache::sharedCache().hasImageCacheForURLAndScope(plainRenderingKey(name, {40, 40}), "pdf")) << name;
    }
    EXPECT_FALSE(maskedImageFromPDFNamedAtSizeWithColor("noSuchIcon.pdf", {40, 40}, UIColor::redColor()));
    // The count covers the whole style cache, so this also needs the cache to be empty when the
    // test starts.
    EXPECT_EQ(styleCacheCount(), 0u);
}

TEST_F(IconTest, MaskedIconIsAnUprightSilhouetteInTheColour) {
    // The check mark's long stroke rises to the top right; its short one starts low on the left.
    auto check = maskedImageFromPDFNamedAtSizeWithColor("done.pdf", {40, 40}, UIColor::redColor());
    ASSERT_TRUE(check);
    // The point lies on the upper part of the long stroke. Drawn upside down, that part of the
    // stroke would be near y 28.5 instead.
    RGBA onStroke = pixelAtPoint(check, 32, 11.5);
    EXPECT_TRUE(onStroke.near(255, 0, 0)) << onStroke.str();
    EXPECT_EQ(pixelAtPoint(check, 8, 8).a, 0) << "the top left is empty when upright";
    EXPECT_EQ(pixelAtPoint(check, 32, 32).a, 0);
    // A heart filled with its drop shadow keeps the fill inside.
    auto heart = imageFromPDFNamedAtSizeWithFillColorShadowColorShadowAtTopInnerShadowColorInnerShadowOffsetInnerShadowSize(
        "heartFilled.pdf", {19, 18}, UIColor::colorWithWhiteAlpha(0.706, 1), UIColor::clearColor(), false, nullptr, {0, 0}, 0);
    ASSERT_TRUE(heart);
    EXPECT_EQ(heart->size().height, 19) << "one point taller for the shadow";
    // White 0.706 is 0.706 x 255 = 180.03, so each channel comes out as 180.
    EXPECT_TRUE(pixelAtPoint(heart, 9.5, 9).near(180, 180, 180)) << pixelAtPoint(heart, 9.5, 9).str();
}

TEST_F(IconTest, StyledVariantsAreCachedApart) {
    auto a = maskedImageFromPDFNamedAtSizeWithColor("add.pdf", {20, 20}, nullptr);
    auto b = maskedImageFromPDFNamedAtSizeWithColor("add.pdf", {20, 20}, UIColor::blackColor());
    auto c = maskedImageFromPDFNamedAtSizeWithColor("add.pdf", {20, 20}, UIColor::blackColor());
    // Pointers are compared again: no colour and black are separate entries even if they should
    // look alike, while two equal requests for black share one image.
    EXPECT_NE(a, b);
    EXPECT_EQ(b, c);
    // The two calls differ only in the last argument, 1 against 2, so that argument has to be part
    // of what tells cached variants apart.
    auto s1 = imageFromPDFNamedAtSizeWithFillColorShadowColorShadowAtTopInnerShadowColorInnerShadowOffsetInnerShadowSize(
        "add.pdf", {20, 20}, UIColor::whiteColor(), UIColor::blackColor(), true, UIColor::blackColor(), {0, 1}, 1);
    auto s2 = imageFromPDFNamedAtSizeWithFillColorShadowColorShadowAtTopInnerShadowColorInnerShadowOffsetInnerShadowSize(
        "add.pdf", {20, 20}, UIColor::whiteColor(), UIColor::blackColor(), true, UIColor::blackColor(), {0, 1}, 2);
    EXPECT_NE(s1, s2) << "inner-shadow sizes differ";
    auto inverted = invertedImageFromPDFNamedAtSize("add.pdf", {20, 20});
    ASSERT_TRUE(inverted);
    // The centre lies on the drawing and (2, 2) outside it, so the drawing must be white and its
    // surroundings black.
    EXPECT_TRUE(pixelAtPoint(inverted, 10, 10).near(255, 255, 255));
    EXPECT_TRUE(pixelAtPoint(inverted, 2, 2).near(0, 0, 0));
}

TEST_F(IconTest, TheStyledVariantsCacheIsBoundedAndEmptiedOnAMemoryWarning) {
    // Starts the count at zero, whatever earlier renderings left behind.
    clearStyleCache();
    // Asks for 40 variants more than the limit. Each step gives a different share of red, so no
    // request is answered by an earlier entry.
    for (std::size_t i = 0; i < kStyleCacheLimit + 40; ++i) {
        auto colour = UIColor::colorWithRedGreenBlueAlpha(static_cast<double>(i) / (kStyleCacheLimit + 40), 0, 0, 1);
        ASSERT_TRUE(maskedImageFromPDFNamedAtSizeWithColor("done.pdf", {10, 10}, colour));
    }
    // Requests past the limit still return an image, yet the number kept does not grow.
    EXPECT_EQ(styleCacheCount(), kStyleCacheLimit);
    UIApplication::sharedApplication()->simulateMemoryWarning();
    EXPECT_EQ(styleCacheCount(), 0u);
    EXPECT_TRUE(maskedImageFromPDFNamedAtSizeWithColor("done.pdf", {10, 10}, UIColor::redColor()));
    // The warning empties the cache but leaves it working, so the next variant is stored as usual.
    EXPECT_EQ(styleCacheCount(), 1u);
}

TEST_F(IconTest, ShadowedSilhouetteSitsOnePointOffItsShadow) {
    auto image = maskedImageFromPDFNamedAtSizeWithColorAndShadowColorShadowTop("add.pdf", {22, 22}, UIColor::whiteColor(),
                                                                               UIColor::blackColor(), false);
    ASSERT_TRUE(image);
    // The fill copy sits at y 0, the shadow at y 1: the bottom end of the vertical bar is shadow.
    CGFloat lastFill = -1, lastAny = -1;
    for (double y = 0; y < 22; y += 0.5) {
        // Walks down the middle column of the 22-point icon, through the vertical bar, in
        // half-point steps.
        RGBA p = pixelAtPoint(image, 11, y);
        if (p.a > 128) lastAny = y;
        // Both copies are opaque, so colour tells them apart: only the white fill has red above
        // 200, while the black shadow counts for the last opaque row alone.
        if (p.a > 128 && p.r > 200) lastFill = y;
    }
    EXPECT_GT(lastAny, lastFill);
    // Samples are half a point apart, so the measured distance is a multiple of 0.5, and the
    // tolerance accepts one step either way from 1.
    EXPECT_NEAR(lastAny - lastFill, 1.0, 0.51);
}

// Made ahead (as at launch), every drawing has its PDF, and asking for an icon afterwards finds
// that PDF instead of making it again; a drawing changed since gets a new one.
TEST_F(IconTest, PDFsMadeAheadServeTheFirstRendering) {
    namespace fs = std::filesystem;
    // Starts without any PDF, so the ones found below must have been made by this run.
    fs::remove_all(fs::path(FileSystem::cachesDirectory()) / "icons");
    // Counting the drawings in the folder, not a fixed number, lets icons be added without
    // touching the test.
    int drawings = 0;
    for (const auto& entry : fs::directory_iterator(std::string(HUXLO_RESOURCES_DIR) + "/Icons")) {
        if (entry.path().extension() == ".json") ++drawings;
    }
    ASSERT_GT(drawings, 10);
    EXPECT_EQ(HXIconSource::makeEveryPDF(), drawings);
    const fs::path made = fs::path(FileSystem::cachesDirectory()) / "icons" / "done.pdf";
    ASSERT_TRUE(fs::is_regular_file(made));
    // The file's time shows whether it is written again: it must stay the same through preparing
    // the renderer and asking for the path.
    auto before = fs::last_write_time(made);
    prepareRenderer();
    auto path = HXIconSource::pathForPDFResource("done", "pdf");
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path), made);
    EXPECT_EQ(fs::last_write_time(made), before) << "the PDF was made again";
    // No other test here uses this size, so the icon has to be rendered now, from the PDF made
    // ahead.
    EXPECT_TRUE(maskedImageFromPDFNamedAtSizeWithColor("done.pdf", {23, 23}, UIColor::redColor()));
    // The drawing is newer than its PDF (as after an update of the application): made again.
    fs::last_write_time(made, fs::last_write_time(fs::path(HUXLO_RESOURCES_DIR) / "Icons" / "done.json") - std::chrono::hours(1));
    // Read back after being set one hour before the drawing's time, so that the comparison below
    // uses the time as the file system stored it.
    auto stale = fs::last_write_time(made);
    // The result is the number of drawings with a PDF, not of PDFs newly made: only done.pdf was
    // set back, yet the full count is expected.
    EXPECT_EQ(HXIconSource::makeEveryPDF(), drawings);
    EXPECT_GT(fs::last_write_time(made), stale);
}

TEST_F(IconTest, DrawingsWithBadPathsMakeNoPDF) {
    // The process id in the folder name keeps test runs going on at the same time out of each
    // other's files.
    std::string dir = std::filesystem::temp_directory_path() / ("hx-icons-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string json = dir + "/bad.json";
    FILE* f = std::fopen(json.c_str(), "w");
    // The path begins with a valid move and then uses X, which is no path command, so the error
    // turns up only after part of the path has been read.
    std::fputs("{\"size\": [10, 10], \"shapes\": [{\"path\": \"M 1 1 X 3\"}]}", f);
    std::fclose(f);
    EXPECT_FALSE(HXIconSource::writePDFFromDrawingFile(json, dir + "/bad.pdf"));
    // A rejected drawing must not leave a partial file, since a later lookup could take it for a
    // finished PDF.
    EXPECT_FALSE(std::filesystem::exists(dir + "/bad.pdf"));
    std::filesystem::remove_all(dir);
}

TEST_F(IconTest, SuggestedTextSize) {
    // No text at all measures zero wide instead of failing.
    EXPECT_EQ(HXSuggestedSizeForAttributedString(std::nullopt, {100, 100}).width, 0);
    auto text = NSStringDrawing::attributedString("Hello there", {});
    CGRect r = NSStringDrawing::boundingRectWithSize(text, {200, 1000});
    CGSize s = HXSuggestedSizeForAttributedString(text, {200, 1000});
    EXPECT_EQ(s.width, std::ceil(r.size.width));
    // The extra point is added before rounding up: a height of 20.3 gives 21.3 and so 22.
    EXPECT_EQ(s.height, std::ceil(r.size.height + 1));
}

// Images.
std::shared_ptr<UIImage> solid(int w, int h, double scale = 1, UIImageOrientation o = UIImageOrientationUp) {
    // The width and height are those of the stored bitmap in pixels, before scale and orientation
    // are taken into account.
    return UIImage::imageWithBitmap(Media::Bitmap::filled(w, h, 10, 200, 30, 255), scale, o);
}

class ImageTest : public ViewsTest {};

TEST_F(ImageTest, ScalingTable) {
    UIScreen::mainScreen()->setScale(2);
    using namespace UIImageHXAdditions;
    // The middle 200 x 200 of the picture is kept and halved, so 100 pixels are lost on the left
    // and on the right.
    auto crop = resizeAndCropTo(solid(400, 200), {100, 100});
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->size().width, 100);
    EXPECT_EQ(crop->size().height, 100);
    EXPECT_EQ(pixelAtPoint(crop, 1, 50).a, 255) << "the centre square fills it";

    // At a ratio of 5 to 1 the result is cut to a square. The 3 to 2 picture below keeps its shape
    // at the same height.
    auto extreme = scaleAndRotateToHeightExceptForExtremeRatios(solid(500, 100), 100);
    EXPECT_EQ(extreme->size().width, 100);
    EXPECT_EQ(extreme->size().height, 100);
    auto usual = scaleAndRotateToHeightExceptForExtremeRatios(solid(150, 100), 100);
    EXPECT_EQ(usual->size().width, 150);
    EXPECT_EQ(usual->size().height, 100);

    // The limit is in points: 200 at scale 2 allows 400 pixels, so 1000 x 500 shrinks to 400 x
    // 200.
    auto photo = scaleAndRotateWithMaxResolution(solid(1000, 500), 200);
    EXPECT_EQ(photo->CGImage()->width(), 400);
    EXPECT_EQ(photo->CGImage()->height(), 200);
    EXPECT_EQ(photo->scale(), 2);
    auto small = scaleAndRotateWithMaxResolution(solid(100, 100), 200);
    EXPECT_EQ(small->CGImage()->width(), 200) << "raised to its own size in points";
    EXPECT_EQ(small->size().width, 100);

    // At scale 1 points and pixels agree, so the swapped sides can be checked directly.
    UIScreen::mainScreen()->setScale(1);
    // The limits are far above the picture's size, so only the turn is tested: 326 x 244 tagged as
    // right becomes 244 x 326 pixels with the turn drawn in and the tag back at up.
    auto turned = scaleAndRotateWithMaxWidthAndMaxHeight(solid(326, 244, 1, UIImageOrientationRight), 5000, 5000);
    EXPECT_EQ(turned->imageOrientation(), UIImageOrientationUp);
    EXPECT_EQ(turned->CGImage()->width(), 244);
    EXPECT_EQ(turned->CGImage()->height(), 326);
    UIScreen::mainScreen()->setScale(2);

    // A value outside the known orientations falls back to up.
    EXPECT_EQ(imageOrientationFromAssetOrientation(9), UIImageOrientationUp);
    EXPECT_EQ(imageOrientationFromAssetOrientation(3), UIImageOrientationRight);
    auto dot = imageWithColor(UIColor::redColor());
    EXPECT_EQ(dot->CGImage()->width(), 1);
    EXPECT_TRUE(pixelAtPoint(dot, 0, 0).near(255, 0, 0));
}

class GIFTest : public ViewsTest {};

TEST_F(GIFTest, RoundTripKeepsDurationAndLoopsForEver) {
    UIScreen::mainScreen()->setScale(2);
    std::vector<std::shared_ptr<UIImage>> frames;
    for (int i = 0; i < 10; ++i) {
        // The red value runs from 0 to 180, so no two frames are alike and the value still fits in
        // a byte.
        frames.push_back(UIImage::imageWithBitmap(Media::Bitmap::filled(40, 30, uint8_t(i * 20), 0, 0, 255), 1));
    }
    auto data = UIImageHXGIF::dataForImagesWithDuration(frames, 2.0);
    ASSERT_TRUE(data);
    EXPECT_EQ(UIImageHXGIF::numberOfFramesForGIFData(*data), 10);
    auto decoded = Media::decodeImage(*data);
    ASSERT_TRUE(decoded);
    // In a GIF a loop count of 0 means repeating without end.
    EXPECT_EQ(decoded->loopCount, 0);
    // Two seconds over ten frames is 0.2 s each. GIF stores delays in hundredths of a second, so
    // 20 is exact and the tolerance can be tiny.
    EXPECT_NEAR(decoded->frames[3].duration, 0.2, 1e-6);
    auto animated = UIImageHXGIF::animatedGIFWithData(*data);
    ASSERT_TRUE(animated);
    EXPECT_EQ(animated->images().size(), 10u);
    EXPECT_NEAR(animated->duration(), 2.0, 1e-6);
    // The animated image encodes back to a GIF, a still one to JPEG.
    auto again = UIImageHXGIF::dataForImage(animated);
    ASSERT_TRUE(again);
    EXPECT_EQ(Media::sniffImageFormat(*again), Media::ImageFormat::GIF);
    auto jpeg = UIImageHXGIF::dataForImage(frames[0]);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(Media::sniffImageFormat(*jpeg), Media::ImageFormat::JPEG);
    // No temporary file is left behind.
    if (std::filesystem::exists(FileSystem::temporaryDirectory())) {
        for (auto& e : std::filesystem::directory_iterator(FileSystem::temporaryDirectory())) {
            // Searching from position 0 backwards can only match at the very start, so the result
            // is 0 exactly when the name begins with "animated".
            EXPECT_NE(e.path().filename().string().rfind("animated", 0), 0u) << "left behind: " << e.path();
        }
    }
}

TEST_F(GIFTest, FramesWithoutDelayAndLargeFrames) {
    UIScreen::mainScreen()->setScale(2);
    std::vector<Media::ImageFrame> frames(3);
    // No duration is set on these frames, so the 0.3 s expected below comes from the decoder's
    // default for three frames.
    for (auto& f : frames) f.bitmap = Media::Bitmap::filled(1200, 800, 0, 0, 255, 255);
    auto data = Media::encodeGIF(frames, 0);
    ASSERT_TRUE(data);
    auto animated = UIImageHXGIF::animatedGIFWithData(*data);
    ASSERT_TRUE(animated);
    EXPECT_NEAR(animated->duration(), 0.3, 1e-6) << "0.1 s a frame without delays";
    CGSize s = animated->images()[0]->size();
    EXPECT_NEAR(s.width, 250, 0.5);
    // The height follows the width: 250 x 800 / 1200 is about 166.7. The half point of tolerance
    // leaves room for rounding to whole pixels.
    EXPECT_NEAR(s.height, 250.0 * 800 / 1200, 0.5);

    std::vector<Media::ImageFrame> small(1);
    small[0].bitmap = Media::Bitmap::filled(400, 300, 0, 0, 255, 255);
    auto kept = UIImageHXGIF::animatedGIFWithData(*Media::encodeGIF(small, 0));
    ASSERT_TRUE(kept);
    // 400 pixels at scale 2 are 200 points, under the 250 that the large frames were reduced to,
    // so this one is not made smaller.
    EXPECT_EQ(kept->images()[0]->size().width, 200);
}

TEST_F(GIFTest, DataThatIsNoImageOrOverTheCaps) {
    std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_EQ(UIImageHXGIF::numberOfFramesForGIFData(junk), 0);
    EXPECT_FALSE(UIImageHXGIF::animatedGIFWithData(junk));
    EXPECT_FALSE(UIImageHXGIF::animatedGIFWithData(std::nullopt));
    // A header that claims a 20000 x 20000 screen is refused before any frame is decoded.
    std::vector<Media::ImageFrame> one(1);
    // Starts from a valid 4 x 4 GIF and changes only its stated sizes, so nothing else can be the
    // reason for refusing it.
    one[0].bitmap = Media::Bitmap::filled(4, 4, 0, 0, 0, 255);
    auto data = *Media::encodeGIF(one, 0);
    // GIF numbers have the low byte first: 0x20 + 0x4E x 256 = 32 + 19968 = 20000.
    data[6] = 0x20; data[7] = 0x4E;   // logical screen width 20000
    data[8] = 0x20; data[9] = 0x4E;   // height 20000
    // and the frame's descriptor says the same (walk past the colour table and the extensions)
    size_t pos = 13;
    // The header and screen descriptor take 13 bytes. If the top flag bit is set a colour table
    // follows, with 2 to the power n + 1 entries of three bytes, n being the low three bits: n = 7
    // gives 768 bytes.
    if (data[10] & 0x80) pos += 3u * (1u << ((data[10] & 7) + 1));
    while (pos < data.size() && data[pos] == 0x21) {
        // Steps over the extension's marker and label. Its data blocks follow, each led by its
        // length, up to a zero byte that the last step skips.
        pos += 2;
        while (pos < data.size() && data[pos] != 0) pos += data[pos] + 1;
        pos += 1;
    }
    // The frame's descriptor reaches from pos to pos + 9, so this keeps the writes below inside
    // the data.
    ASSERT_LT(pos + 9, data.size());
    ASSERT_EQ(data[pos], 0x2C);
    // After the marker come four bytes of position, then width and height, two bytes each.
    data[pos + 5] = 0x20; data[pos + 6] = 0x4E; data[pos + 7] = 0x20; data[pos + 8] = 0x4E;
    EXPECT_FALSE(UIImageHXGIF::animatedGIFWithData(data));
    EXPECT_FALSE(UIImageHXGIF::dataForImagesWithDuration({}, 1.0));
}

}  // namespace
