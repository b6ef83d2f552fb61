// The cache: keys, archived objects, images in memory and on disk with their size limits,
// animated GIFs, and age-based clearing, on the real folders of the test's HUXLO_HOME.
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Tests/Support/HeldQueue.h"
#include "Tests/Support/PhotoLikeBitmap.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIScreen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Cache state lives in two places, the files under the cache's folders and the shared cache
// object, so the fixture clears both around each test. Tests start on a simulated phone at screen
// scale 1, where one point is one pixel and expected sizes can be read straight from the bitmaps.
class HXCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Files an earlier test left for the image queue to write land before the folders go.
        HXBackgroundManager::sharedManager()->backgroundImageDispatchQueue()->sync([] {});
        // Saved objects are written by a separate background queue, so draining the image queue
        // says nothing about them. A write still pending here could put a file back into a folder
        // that has just been removed.
        FileSystem::flushBackgroundWrites();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing. A folder that does not
        // exist yet is no error for remove_all.
        fs::remove_all(HXCache::objectFolder(), ec);
        fs::remove_all(HXCache::imageFolder(), ec);
        // The reset follows the removal because the cache keeps records on disk that outlive its
        // object. A new cache object made while the old files were still there could take over an
        // earlier test's GIF records.
        HXCache::resetForTesting();
        UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPhone);
        UIScreen::mainScreen()->setScale(1.0);
    }
    void TearDown() override {
        // The GIF expiry test leaves a manual clock running, and a failed assertion can end any
        // test early, so the clock and the screen scale are put back here and not in the test
        // bodies.
        PlatformClock::useSystemClock();
        UIScreen::mainScreen()->setScale(2.0);
        HXCache::resetForTesting();
    }
    // Fetches the shared object anew on each call. Several tests call resetForTesting halfway
    // through, and a reference kept from before that would belong to the discarded cache.
    static HXCache& cache() { return HXCache::sharedCache(); }
    // Width and height are pixels, and the size in points is pixels divided by scale: image(4000,
    // 2000, 2.0) measures 2000 by 1000 points.
    static std::shared_ptr<UIImage> image(int w, int h, double scale = 1.0) {
        return UIImage::imageWithBitmap(Media::Bitmap::filled(w, h, 200, 10, 10), scale);
    }
    // Moves the file's modification time back from its present value, which is what the age-based
    // clearing goes by. last_write_time throws when the file is missing, so a save that is written
    // in the background has to be flushed before its file can be aged.
    static void age(const std::string& path, int days) {
        auto t = fs::last_write_time(path) - std::chrono::hours(24 * days);
        fs::last_write_time(path, t);
    }
};

}  // namespace

TEST_F(HXCacheTest, KeysAreReadableAndCollisionFree) {
    // The key is the URL's letters and digits, a dash, a part that tells similar URLs apart, an
    // underscore and the scope. Here "://", ".", "/" and "-" drop out, which leaves
    // "httpsxcomabç1png" before the dash.
    std::string a = cache().keyForURLAndScope("https://x.com/a-b/ç1.png", "thumb");
    // The readable part keeps letters and digits of any script, in order.
    EXPECT_EQ(a.rfind("httpsxcomabç1png-", 0), 0u) << a;
    EXPECT_EQ(a.substr(a.size() - 6), "_thumb");
    // Two URLs that differ only in punctuation no longer share an entry.
    EXPECT_NE(cache().keyForURLAndScope("http://a.b/c", "s"), cache().keyForURLAndScope("http://ab/c", "s"));
    // The scope is part of the identity, so one URL can have a separate entry per scope. The key
    // also has to be the same on each call, or a saved file could not be found again.
    EXPECT_NE(cache().keyForURLAndScope("http://a.b/c", "s"), cache().keyForURLAndScope("http://a.b/c", "t"));
    EXPECT_EQ(cache().keyForURLAndScope("http://a.b/c", "s"), cache().keyForURLAndScope("http://a.b/c", "s"));
    // An empty scope ends in the underscore; a very long URL still makes a short name.
    std::string empty = cache().keyForURLAndScope("http://a", "");
    EXPECT_EQ(empty.back(), '_');
    // Common file systems limit a name to 255 bytes, so 5,000 letters cannot be spelled out in the
    // key. The bound of 200 leaves room below that limit.
    std::string longKey = cache().keyForURLAndScope("http://a/" + std::string(5000, 'x'), "s");
    EXPECT_LT(longKey.size(), 200u);
    std::string video = cache().tmpPathForVideoURL("http://v/1.mp4");
    EXPECT_EQ(fs::path(video).parent_path(), fs::path(HXCache::videoFolder()));
    EXPECT_EQ(fs::path(video).extension(), ".mp4");
    // Names that could leave the folder stay inside it.
    EXPECT_EQ(fs::path(cache().pathForKey("../../etc/passwd")).parent_path(), fs::path(HXCache::objectFolder()));
    // parent_path works on the text of the path, so a separator left in the name would give a
    // deeper parent and fail the comparison, even if the path led back into the folder.
    EXPECT_EQ(fs::path(cache().imagePathForURLAndScope("x", "../..")).parent_path(), fs::path(HXCache::imageFolder()));
}

// Covers the typed reads over one store: the value's type is checked on reading, so a key that
// holds another type answers like a missing one.
TEST_F(HXCacheTest, ArchivedObjects) {
    ArchiveValue::Array history{ArchiveValue("cats"), ArchiveValue("dogs")};
    cache().saveArrayForKey(history, "searchHistoryArrayForMedia");
    auto back = cache().arrayForKey("searchHistoryArrayForMedia");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 2u);
    EXPECT_FALSE(cache().dictionaryForKey("searchHistoryArrayForMedia"));  // a list is no dictionary
    // Neither an absent value nor a null one counts as a deletion. Both saves are ignored, so the
    // two-entry list written above must still be readable.
    cache().saveObjectForKey(std::nullopt, "searchHistoryArrayForMedia");
    cache().saveObjectForKey(ArchiveValue(), "searchHistoryArrayForMedia");
    EXPECT_TRUE(cache().arrayForKey("searchHistoryArrayForMedia"));  // the earlier file stays
    // A file that holds an archived null reads as none.
    NSKeyedArchiver::archiveRootObjectToFile(ArchiveValue(), cache().pathForKey("nothing"));
    EXPECT_FALSE(cache().objectForKey("nothing"));
    EXPECT_FALSE(cache().objectForKey("missing"));
    cache().saveDictionaryForKey({{"k", ArchiveValue(1)}}, "curatedSuggestedMedia");
    EXPECT_EQ(cache().dictionaryForKey("curatedSuggestedMedia")->size(), 1u);
}

// Holds the writer queue still to separate what a save promises at once, that the value can be
// read, from what comes later, its file. Then it lets the queue run and checks that the file
// caught up with the last value.
TEST_F(HXCacheTest, ASavedObjectAnswersAtOnceEvenInANewCacheAndItsFileFollows) {
    const std::string path = cache().pathForKey("curatedSuggestedMedia");
    // Returns -1 for a missing or non-integer value, which none of the saves use, so a bad lookup
    // shows up as a failed comparison and not as a null dereference.
    auto number = [](const ArchiveValue* value) -> std::int64_t {
        return value && value->integer() ? *value->integer() : -1;
    };
    ASSERT_TRUE(FileSystem::flushBackgroundWrites());
    {
        // The queue stays held until the end of this inner block. The flush therefore stands after
        // the block, since it has to wait for the very queue that is held here.
        HuxloTest::HeldQueue held(FileSystem::backgroundWriteQueue());
        ASSERT_TRUE(held.held()) << "the writer queue never ran the holding block";
        // Thirty saves under one key pile up while nothing can be written. The last one has to win
        // both in memory and, later, in the file: an older write landing last would leave a number
        // below 30.
        for (int i = 1; i <= 30; ++i) cache().saveDictionaryForKey({{"n", ArchiveValue(i)}}, "curatedSuggestedMedia");
        auto back = cache().dictionaryForKey("curatedSuggestedMedia");
        ASSERT_TRUE(back);
        EXPECT_EQ(number(&back->at("n")), 30);
        EXPECT_FALSE(fs::exists(path)) << "the save returned before its file was written";
        // The process's next cache object reads the same.
        HXCache::resetForTesting();
        // The file does not exist yet and the first cache object is gone, so the pending value
        // must be reachable from somewhere that outlives the object.
        back = cache().dictionaryForKey("curatedSuggestedMedia");
        ASSERT_TRUE(back);
        EXPECT_EQ(number(&back->at("n")), 30);
    }
    ASSERT_TRUE(FileSystem::flushBackgroundWrites());
    ASSERT_TRUE(fs::exists(path));
    HXCache::resetForTesting();
    // Unarchives the file directly, without the cache, so a value still kept in memory cannot hide
    // a missing or outdated write.
    auto fromFile = NSKeyedUnarchiver::unarchiveObjectWithData(*FileSystem::readFile(path));
    ASSERT_TRUE(fromFile && fromFile->dictionary());
    EXPECT_EQ(number(fromFile->objectForKey("n")), 30);
    auto reread = cache().dictionaryForKey("curatedSuggestedMedia");
    ASSERT_TRUE(reread);
    EXPECT_EQ(number(&reread->at("n")), 30);
}

TEST_F(HXCacheTest, ImagesInMemoryAndOnDisk) {
    cache().saveImageForURLAndScope(image(40, 20), "http://img/1", "full");
    EXPECT_TRUE(cache().hasImageCacheForURLAndScope("http://img/1", "full"));
    EXPECT_TRUE(cache().memoryCachedImageForURLAndScope("http://img/1", "full"));
    cache().clearMemoryCache();
    // The memory lookup does not fall back to the file, which still exists at this point.
    EXPECT_FALSE(cache().memoryCachedImageForURLAndScope("http://img/1", "full"));
    // The image was saved at scale 1, so changing the screen's scale shows which of the two is
    // used on reading: 40 pixels at scale 2 come back as 20 points.
    UIScreen::mainScreen()->setScale(2.0);
    auto back = cache().imageForURLAndScope("http://img/1", "full");
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(back->scale(), 2.0);  // remade at the screen's scale
    EXPECT_DOUBLE_EQ(back->size().width, 20.0);
    // Reading from disk also puts the image back into memory, which the clear above had emptied.
    EXPECT_TRUE(cache().memoryCachedImageForURLAndScope("http://img/1", "full"));
    cache().clearImageCacheForURLAndScope("http://img/1", "full");
    // hasImageCacheForURLAndScope answers for the file alone: it says no here although the image
    // can still be had from memory.
    EXPECT_FALSE(cache().hasImageCacheForURLAndScope("http://img/1", "full"));
    EXPECT_TRUE(cache().memoryCachedImageForURLAndScope("http://img/1", "full"));  // memory stays
    EXPECT_FALSE(cache().imageForURLAndScope("http://img/none", "full"));
    cache().saveImageForURLAndScope(nullptr, "http://img/2", "full");
    EXPECT_FALSE(cache().hasImageCacheForURLAndScope("http://img/2", "full"));
}

// The cache may choose how it encodes a file but may not lose anything: the pixels must match
// exactly, including transparency and the effect of the orientation. The bitmaps are below the
// size limit, so no scaling interferes.
TEST_F(HXCacheTest, APhotoReadBackFromItsFileShowsTheSamePixels) {
    using HuxloTest::photoLikeBitmap;
    struct Case {
        const char* what;
        Media::Bitmap bitmap;
        UIImageOrientation orientation;
    };
    const Case cases[] = {
        {"opaque photo", photoLikeBitmap(160, 120, false), UIImageOrientationUp},
        {"photo with a transparent edge", photoLikeBitmap(90, 70, true), UIImageOrientationUp},
        {"photo taken turned", photoLikeBitmap(64, 40, false), UIImageOrientationRight},
    };
    for (const auto& c : cases) {
        const std::string url = std::string("http://photos/") + c.what;
        auto original = UIImage::imageWithBitmap(c.bitmap, 1.0, c.orientation);
        cache().saveImageForURLAndScope(original, url, "full");
        // Without this the read below could be answered from memory, and the file would go
        // untested.
        cache().clearMemoryCache();
        // The file is a PNG, whatever its compression.
        std::ifstream file(cache().imagePathForURLAndScope(url, "full"), std::ios::binary);
        char signature[8] = {};
        file.read(signature, 8);
        // A PNG file starts with one non-text byte followed by the letters "PNG", hence the offset
        // of 1. The buffer starts zeroed, so a missing or short file fails the comparison.
        EXPECT_EQ(std::string(signature + 1, 3), "PNG") << c.what;
        auto back = cache().imageForURLAndScope(url, "full");
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(back->size(), original->size()) << c.what;
        // Both sides are compared after their orientation is applied. The 64 by 40 bitmap turned
        // right is shown as 40 by 64, and the check holds whether the file keeps turned pixels or
        // an orientation mark.
        const Media::Bitmap shown = original->uprightBitmap(), read = back->uprightBitmap();
        ASSERT_EQ(read.width, shown.width) << c.what;
        ASSERT_EQ(read.height, shown.height) << c.what;
        EXPECT_TRUE(read.rgba == shown.rgba) << c.what;
    }
}

// When the downloaded bytes are already a PNG of exactly the image to be stored, they are written
// unchanged. Scaling or another source format breaks that match, and the file is then encoded
// anew.
TEST_F(HXCacheTest, ADownloadedPNGKeptAsItIsOnlyWhenNothingWasChanged) {
    // A file that cannot be opened gives an empty vector, which the size check in the loop
    // reports.
    auto fileBytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        bool keptAsItIs;
        double expectWidth;  // points, at scale 1
    };
    // The second case is a PNG too, but its 2000 pixels come down to 1500, so the original bytes
    // would show a larger image than memory holds. The JPEG keeps its size but not its bytes,
    // because the cache's files are PNGs.
    const Case cases[] = {
        {"a PNG", *Media::encodePNG(Media::Bitmap::filled(60, 40, 10, 120, 200)), true, 60},
        {"a PNG over the size limit", *Media::encodePNG(Media::Bitmap::filled(2000, 1000, 10, 120, 200)), false, 1500},
        {"a JPEG", *Media::encodeJPEG(Media::Bitmap::filled(60, 40, 200, 120, 10), 0.9), false, 60},
    };
    for (const auto& c : cases) {
        const std::string url = std::string("http://downloads/") + c.what;
        auto decoded = UIImage::imageWithData(c.data);
        ASSERT_TRUE(decoded) << c.what;
        cache().saveImageDecodedFromDataForURLAndScope(decoded, c.data, url, "full");
        const auto file = fileBytes(cache().imagePathForURLAndScope(url, "full"));
        ASSERT_GE(file.size(), 8u) << c.what;
        EXPECT_EQ(Media::sniffImageFormat(file), Media::ImageFormat::PNG) << c.what;
        // Checks both directions: equal bytes where they should be kept, and different ones where
        // a new encoding is due.
        EXPECT_EQ(file == c.data, c.keptAsItIs) << c.what;
        // What the file shows is what was in memory.
        auto inMemory = cache().memoryCachedImageForURLAndScope(url, "full");
        ASSERT_TRUE(inMemory) << c.what;
        EXPECT_DOUBLE_EQ(inMemory->size().width, c.expectWidth) << c.what;
        cache().clearMemoryCache();
        auto back = cache().imageForURLAndScope(url, "full");
        ASSERT_TRUE(back) << c.what;
        EXPECT_TRUE(back->uprightBitmap().rgba == inMemory->uprightBitmap().rgba) << c.what;
    }
    // No image, nothing stored.
    cache().saveImageDecodedFromDataForURLAndScope(nullptr, cases[0].data, "http://downloads/none", "full");
    EXPECT_FALSE(cache().hasImageCacheForURLAndScope("http://downloads/none", "full"));
}

// The limit applies to the longer side in pixels, 1500 on a phone and 2300 on a pad, and the other
// side follows in proportion. The table gives bitmap sizes in pixels and expected sizes in points.
TEST_F(HXCacheTest, LargeImagesAreScaledDownBeforeCaching) {
    struct Case {
        const char* what;
        bool pad;
        double screenScale;
        double imageScale;
        int w, h;
        const char* url;
        double expectW, expectH;  // points
    };
    // In the scale 2 row, 4000 by 2000 pixels shrink to 1500 by 750, which is 750 by 375 points.
    // In the pad row, 1000 × 2300 / 3000 is about 766.7, so the comparison allows a difference of
    // one point. The last row has the size of the first and stays whole because of its URL.
    const Case cases[] = {
        {"phone, scale 1", false, 1.0, 1.0, 2000, 1000, "http://i/a", 1500, 750},
        {"phone, scale 2", false, 2.0, 2.0, 4000, 2000, "http://i/b", 750, 375},
        {"portrait limited by height", false, 1.0, 1.0, 1000, 3000, "http://i/c", 500, 1500},
        {"pad allows more", true, 1.0, 1.0, 3000, 1000, "http://i/d", 2300, 767},
        {"small stays", false, 1.0, 1.0, 800, 600, "http://i/e", 800, 600},
        {"emoji sheets stay whole", false, 1.0, 1.0, 2000, 1000, "http://x/powerups/sheet.png", 2000, 1000},
    };
    for (auto& c : cases) {
        // The limit depends on the device and the screen, so both are set before the save.
        UIDevice::currentDevice()->setSimulatedIdiom(c.pad ? UIUserInterfaceIdiomPad : UIUserInterfaceIdiomPhone);
        UIScreen::mainScreen()->setScale(c.screenScale);
        cache().saveImageForURLAndScope(image(c.w, c.h, c.imageScale), c.url, "s");
        auto stored = cache().memoryCachedImageForURLAndScope(c.url, "s");
        ASSERT_TRUE(stored) << c.what;
        EXPECT_NEAR(stored->size().width, c.expectW, 1.0) << c.what;
        EXPECT_NEAR(stored->size().height, c.expectH, 1.0) << c.what;
        EXPECT_TRUE(cache().hasImageCacheForURLAndScope(c.url, "s")) << c.what;
    }
}

TEST_F(HXCacheTest, AnimatedGIFs) {
    std::string url = "http://gif/1.gif";
    EXPECT_FALSE(cache().hasGIFCacheForURL(""));
    cache().cacheGIFFramesWithDurationForURL({image(4, 4), image(4, 4), image(4, 4)}, 0.9, url);
    EXPECT_TRUE(cache().hasGIFCacheForURL(url));
    // Frames are numbered from 0, so index 2 is the last of the three.
    EXPECT_TRUE(fs::exists(cache().pathForGifURLAtFrameIndex(url, 2)));
    // The records survive a restart.
    HXCache::resetForTesting();
    auto animated = cache().animatedGIFImageForURL(url);
    ASSERT_TRUE(animated);
    EXPECT_EQ(animated->images().size(), 3u);
    EXPECT_DOUBLE_EQ(animated->duration(), 0.9);
    // One frame, or no duration: the record goes on the first rebuild.
    cache().cacheGIFFramesWithDurationForURL({image(4, 4)}, 1.0, "http://gif/one");
    // The order of these two checks matters: it is the failed rebuild that drops the record, so
    // asking for the record first would test something else.
    EXPECT_FALSE(cache().animatedGIFImageForURL("http://gif/one"));
    EXPECT_FALSE(cache().hasGIFCacheForURL("http://gif/one"));
    cache().cacheGIFFramesWithDurationForURL({image(4, 4), image(4, 4)}, 0.0, "http://gif/zero");
    EXPECT_FALSE(cache().animatedGIFImageForURL("http://gif/zero"));
    EXPECT_FALSE(cache().hasGIFCacheForURL("http://gif/zero"));
    // A missing frame: none, and the record stays.
    fs::remove(cache().pathForGifURLAtFrameIndex(url, 1));
    EXPECT_FALSE(cache().animatedGIFImageForURL(url));
    EXPECT_TRUE(cache().hasGIFCacheForURL(url));
    // A frame that is not there cannot be written: no record at all.
    cache().cacheGIFFramesWithDurationForURL({image(4, 4), nullptr}, 1.0, "http://gif/broken");
    EXPECT_FALSE(cache().hasGIFCacheForURL("http://gif/broken"));
}

TEST_F(HXCacheTest, ClearingByAgeKeepsExcludedNames) {
    cache().saveImageForURLAndScope(image(2, 2), "http://old", "s");
    cache().saveImageForURLAndScope(image(2, 2), "http://new", "s");
    std::string oldPath = cache().imagePathForURLAndScope("http://old", "s");
    // This file is written past the cache, straight into its folder, so its name is exactly the
    // one given to the exclusion below.
    std::string kept = (fs::path(HXCache::imageFolder()) / "keep-me").string();
    std::ofstream(kept) << "x";
    age(oldPath, 10);
    age(kept, 10);
    cache().excludeKeyFromCacheClearing("keep-me");
    cache().clearOldCachedImagesFromDisk();
    EXPECT_FALSE(fs::exists(oldPath));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(cache().hasImageCacheForURLAndScope("http://new", "s"));
    // Objects age out after 20 days; the cache's own records never do.
    cache().saveArrayForKey({ArchiveValue(1)}, "recent");
    cache().saveArrayForKey({ArchiveValue(1)}, "stale");
    ASSERT_TRUE(FileSystem::flushBackgroundWrites());  // the files on disk, to be aged
    // 21 days lies just beyond the 20-day limit, and the 10 days of the next file would be too old
    // for an image but not for an object.
    age(cache().pathForKey("stale"), 21);
    age(cache().pathForKey("recent"), 10);
    age(cache().pathForKey(HXCache::kGIFRecordsKey), 30);
    cache().clearOldCachedObjectsFromDisk();
    // The object was saved in this same process, so the clearing must not leave a copy in memory
    // that still answers after the file is gone.
    EXPECT_FALSE(cache().objectForKey("stale"));
    EXPECT_TRUE(cache().objectForKey("recent"));
    EXPECT_TRUE(fs::exists(cache().pathForKey(HXCache::kGIFRecordsKey)));
    // Everything at once.
    cache().clearAllCachedImages();
    // Excluded names are spared by age-based clearing only: "keep-me" survived above and is gone
    // here. The folder itself stays, as is_empty throws on a missing path.
    EXPECT_TRUE(fs::is_empty(HXCache::imageFolder()));
    EXPECT_FALSE(cache().memoryCachedImageForURLAndScope("http://new", "s"));
}

TEST_F(HXCacheTest, GIFRecordsExpireAfterSevenDays) {
    // GIF records carry their time from PlatformClock, not from file dates, so the days can pass
    // by moving the clock.
    PlatformClock::useManualClock(1.7e9);
    cache().cacheGIFFramesWithDurationForURL({image(2, 2), image(2, 2)}, 1.0, "http://gif/a");
    PlatformClock::advance(6 * 86400.0);
    cache().cacheGIFFramesWithDurationForURL({image(2, 2), image(2, 2)}, 1.0, "http://gif/b");
    PlatformClock::advance(2 * 86400.0);
    // The clearing runs on day 8. The first GIF is then 8 days old and goes, while the second,
    // cached on day 6, is 2 days old and stays.
    cache().clearOldGifCaches();
    EXPECT_FALSE(cache().hasGIFCacheForURL("http://gif/a"));
    EXPECT_TRUE(cache().hasGIFCacheForURL("http://gif/b"));
    // A new cache object has to read the records from disk, so this shows that the removal was
    // written there too.
    HXCache::resetForTesting();
    EXPECT_FALSE(cache().hasGIFCacheForURL("http://gif/a"));  // saved
}
