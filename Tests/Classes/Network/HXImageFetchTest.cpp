// Images fetched from the emulator's image store into the cache: no session token on the way,
// the cache answering before the network, animated GIFs, the size and frame limits that mark
// messages, and answers that are no picture.
#include "Tests/Classes/Network/RestTestFixture.h"

#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/UIKit/UIImage.h"

#include <atomic>

using namespace HuxloTest;

namespace {

// Gathers the outcome of one image request. The callbacks capture this object, so it has to stay
// alive until one of the two final callbacks has run, which is why the tests wait for done before
// they read anything. Nothing is reset between runs: each request gets a Fetch of its own.
struct Fetch {
    std::atomic<bool> done{false};
    std::shared_ptr<UIImage> image;
    bool animated = false;
    bool fullSize = false;
    std::optional<Net::NetError> error;
    std::atomic<bool> sawTooLarge{false};
    std::atomic<bool> callbacksOnImageQueue{true};

    void run(const std::string& url, std::optional<std::string> scope, bool saveRatio, bool decodeGIF) {
        HXAPIClient::sharedClient().getImageForURLStringInCacheScopeSaveImageRatioToLinesShouldDecodeIfGIFFailureProgressWithCompletion(
            url, std::move(scope), saveRatio, decodeGIF,
            [this](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& e) {
                note();
                error = e;
                // Set last in both final callbacks: the plain fields are written before this
                // atomic, so a thread that has seen done as true can read them without a lock.
                done = true;
            },
            [this](int64_t, int64_t, int64_t, bool tooLarge) {
                // Latched: a later progress report without the flag does not clear it.
                if (tooLarge) sawTooLarge = true;
            },
            [this](const std::shared_ptr<UIImage>& i, bool a, bool f) {
                note();
                image = i;
                animated = a;
                fullSize = f;
                done = true;
            });
    }
    // Called from the failure and completion callbacks but not from progress. One call on another
    // queue turns the flag false for good.
    void note() {
        if (!HXBackgroundManager::sharedManager()->backgroundImageDispatchQueue()->isCurrent()) {
            callbacksOnImageQueue = false;
        }
    }
};

std::string pngBytes(int width, int height) {
    auto bytes = Media::encodePNG(Media::Bitmap::filled(width, height, 200, 40, 40));
    return std::string(bytes->begin(), bytes->end());
}

std::string gifBytes(int frames) {
    std::vector<Media::ImageFrame> list;
    for (int i = 0; i < frames; ++i) {
        list.push_back({Media::Bitmap::filled(4, 2, static_cast<uint8_t>(i), 0, 0), 0.05});
    }
    auto bytes = Media::encodeGIF(list);
    return std::string(bytes->begin(), bytes->end());
}

// A stored group message whose first image is the address.
void storeMessageWithImage(const std::string& url) {
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    auto line = HXLine::insertInManagedObjectContext(context);
    line->setLineId(std::string("img-line"));
    line->setFirstImageURL(url);
    // Starts above zero so that a test can see the height being cleared when a ratio is saved.
    line->setMessageHeightValue(120);
    ASSERT_TRUE(HXDataManager::sharedInstance().save());
}

// Resets the context first, so the line is read from the store again and shows what the fetch
// saved, not the state left by the insert. Gives null if the line is not stored.
std::shared_ptr<HXLine> storedLine() {
    if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
    return HXLine::lineWithId(std::string("img-line"));
}

}  // namespace

class HXImageFetchTest : public RestTest {};

TEST_F(HXImageFetchTest, ImagesComeWithoutTheSessionTokenAndRecordTheirRatio) {
    const std::string url = emulator->putImage(pngBytes(40, 20), "image/png");
    storeMessageWithImage(url);
    Fetch fetch;
    // The message holds the bare address while the request adds ".large", so the ratio reaches the
    // message only if the suffix is taken off before the lookup.
    fetch.run(url + ".large", std::string("small"), true, true);
    ASSERT_TRUE(waitUntil([&] { return fetch.done.load(); }, 60));
    ASSERT_TRUE(fetch.image) << (fetch.error ? fetch.error->description() : "");
    EXPECT_FALSE(fetch.animated);
    EXPECT_TRUE(fetch.fullSize);
    EXPECT_TRUE(fetch.callbacksOnImageQueue.load());
    auto line = storedLine();
    ASSERT_TRUE(line);
    // Height over width: 20 / 40 = 0.5.
    EXPECT_FLOAT_EQ(line->firstImageRatioValue(), 0.5f);
    // The 120 stored before the fetch was measured without the ratio, so saving the ratio clears
    // it.
    EXPECT_EQ(line->messageHeightValue(), 0);

    auto requests = emulator->posted("/image-store/");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0]["token"].is_null());
    EXPECT_TRUE(requests[0]["app_id"].is_null());
    EXPECT_TRUE(requests[0]["query"].empty());

    // Cached now: a small scope that misses answers with the full-size image, without the network.
    Fetch cached;
    cached.run(url + ".large", std::string("small"), false, true);
    ASSERT_TRUE(waitUntil([&] { return cached.done.load(); }, 60));
    EXPECT_TRUE(cached.image);
    EXPECT_TRUE(cached.fullSize);
    // Still the one request of the first fetch, so the cache gave this answer.
    EXPECT_EQ(emulator->posted("/image-store/").size(), 1u);

    // No scope: always downloads.
    Fetch uncached;
    uncached.run(url + ".large", std::nullopt, false, true);
    ASSERT_TRUE(waitUntil([&] { return uncached.done.load(); }, 60));
    EXPECT_TRUE(uncached.image);
    EXPECT_EQ(emulator->posted("/image-store/").size(), 2u);
}

// Tests both sides of the frame limit: 199 frames animate, 200 give a still picture and a mark on
// the message.
TEST_F(HXImageFetchTest, GIFsUpToTheFrameLimitAnimateAndLongerOnesAreMarkedTooLarge) {
    const std::string short199 = emulator->putImage(gifBytes(199), "image/gif");
    const std::string long200 = emulator->putImage(gifBytes(200), "image/gif");
    storeMessageWithImage(long200);

    Fetch animated;
    animated.run(short199, std::string(kHXImageCacheFullSizeScope), false, true);
    Fetch still;
    // Neither request asks for ratios, so the mark checked below does not depend on that flag. The
    // ".preview" suffix again has to lead back to the message stored under the bare address.
    still.run(long200 + ".preview", std::string(kHXImageCacheFullSizeScope), false, true);
    ASSERT_TRUE(waitUntil([&] { return animated.done && still.done; }, 60));
    ASSERT_TRUE(animated.image);
    EXPECT_TRUE(animated.animated);
    EXPECT_EQ(animated.image->images().size(), 199u);
    ASSERT_TRUE(still.image);
    EXPECT_FALSE(still.animated);
    // A still result carries no frame list, although its source has 200 frames.
    EXPECT_TRUE(still.image->images().empty());
    EXPECT_TRUE(storedLine()->firstImageTooLargeValue());

    // The animated one comes from the frame cache next time.
    EXPECT_TRUE(HXCache::sharedCache().hasGIFCacheForURL(short199));
    Fetch again;
    again.run(short199, std::string(kHXImageCacheFullSizeScope), false, true);
    ASSERT_TRUE(waitUntil([&] { return again.done.load(); }, 60));
    EXPECT_TRUE(again.animated);
    // An answer from the frame cache does not report full size, even though the full-size scope
    // was asked for.
    EXPECT_FALSE(again.fullSize);
}

TEST_F(HXImageFetchTest, DownloadsOverTheByteLimitAreCutOffWhileArriving) {
    // A PNG header with more bytes behind it than the limit allows.
    std::string big = pngBytes(8, 8);
    // The zeros follow a complete 8 x 8 picture, so the body is 200000 bytes over the limit but
    // can still be decoded when it is read to its end.
    big.resize(static_cast<size_t>(kHXImageMaximumBytes) + 200000, '\0');
    const std::string url = emulator->putImage(big, "image/png");
    storeMessageWithImage(url);

    // The full-size address on the image store marks nothing.
    Fetch plain;
    // Asking for ratios alone, without GIF decoding, is enough to put the byte limit in force.
    plain.run(url, std::nullopt, true, false);
    ASSERT_TRUE(waitUntil([&] { return plain.done.load(); }, 60));
    ASSERT_TRUE(plain.error);
    // The cut-off reaches the caller as a cancelled request; the progress flag is what tells it
    // from other cancellations.
    EXPECT_TRUE(plain.error->isCancellation());
    EXPECT_TRUE(plain.sawTooLarge.load());
    EXPECT_FALSE(storedLine()->firstImageTooLargeValue());

    // The same image under its ".large" address marks the message of the full-size address.
    Fetch large;
    large.run(url + ".large", std::nullopt, true, false);
    ASSERT_TRUE(waitUntil([&] { return large.done.load(); }, 60));
    ASSERT_TRUE(large.error);
    EXPECT_TRUE(large.error->isCancellation());
    // Polled, because the mark may be saved after the failure callback has run. Each try resets
    // the context and reads the line anew.
    EXPECT_TRUE(waitUntil([] { return storedLine()->firstImageTooLargeValue(); }, 60));

    // Neither ratios nor GIFs asked for: the whole body is read.
    Fetch whole;
    whole.run(url, std::nullopt, false, false);
    ASSERT_TRUE(waitUntil([&] { return whole.done.load(); }, 60));
    EXPECT_FALSE(whole.sawTooLarge.load());
    ASSERT_TRUE(whole.image) << (whole.error ? whole.error->description() : "");
    EXPECT_EQ(whole.image->size().width, 8);
}

TEST_F(HXImageFetchTest, AnswersThatAreNoPictureEndInAFailure) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* type;
    };
    // A header claiming more pixels than any screen needs is refused before its pixels are read.
    std::string huge = pngBytes(2, 2);
    // Width and height live at bytes 16..23 of the header chunk: make it 60000 x 60000.
    const unsigned char side[4] = {0x00, 0x00, 0xEA, 0x60};
    for (int i = 0; i < 4; ++i) {
        huge[16 + i] = static_cast<char>(side[i]);
        huge[20 + i] = static_cast<char>(side[i]);
    }
    // The three bodies go wrong at different depths. The text has no PNG signature. The 40 bytes
    // hold the signature (8) and the whole header chunk (25) but only 7 bytes of what follows. The
    // last has a full body with a changed size in its header.
    const std::vector<Case> cases = {
        {"text", "this is not an image", "image/png"},
        {"truncated png", pngBytes(30, 30).substr(0, 40), "image/png"},
        {"too many pixels", huge, "image/png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = emulator->putImage(c.bytes, c.type);
        Fetch fetch;
        fetch.run(url, std::string(kHXImageCacheFullSizeScope), true, true);
        ASSERT_TRUE(waitUntil([&] { return fetch.done.load(); }, 60));
        EXPECT_FALSE(fetch.image);
        ASSERT_TRUE(fetch.error);
        // The same code for all three, so callers need not tell the kinds of bad picture apart.
        EXPECT_EQ(fetch.error->code, Net::NSURLErrorCannotDecodeContentData);
        // A refused body must not enter the cache, or later requests for the address would be
        // answered from it.
        EXPECT_FALSE(HXCache::sharedCache().hasImageCacheForURLAndScope(url, kHXImageCacheFullSizeScope));
    }
}

TEST_F(HXImageFetchTest, AGIFOfExactlyTheByteLimitIsNeitherCutOffNorAnimated) {
    std::string gif = gifBytes(3);
    // Tests the edge where the two rules differ: a body is cut off only above the limit, but a GIF
    // animates only below it. With 3 frames the frame limit plays no part, so the size alone keeps
    // this one still.
    gif.resize(static_cast<size_t>(kHXImageMaximumBytes), '\0');
    const std::string url = emulator->putImage(gif, "image/gif");
    storeMessageWithImage(url);
    Fetch fetch;
    fetch.run(url + ".large", std::string(kHXImageCacheFullSizeScope), true, true);
    ASSERT_TRUE(waitUntil([&] { return fetch.done.load(); }, 60));
    ASSERT_TRUE(fetch.image) << (fetch.error ? fetch.error->description() : "");
    EXPECT_FALSE(fetch.sawTooLarge.load());
    EXPECT_FALSE(fetch.animated);
    // Losing the animation because of its size does not mark the message, unlike a GIF with too
    // many frames.
    EXPECT_FALSE(storedLine()->firstImageTooLargeValue());
    EXPECT_FLOAT_EQ(storedLine()->firstImageRatioValue(), 0.5f);
}
