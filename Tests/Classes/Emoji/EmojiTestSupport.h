#pragma once
// A clean emoji manager per test (no emoji files, no state files, no stored catalogue) on a phone
// screen of scale 2, sprite sheets drawn here the way the service emulator draws them, and pixel
// readers for the cut files.

#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PropertyListFile.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIScreen.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace EmojiTest {

using RGBA = std::array<int, 4>;

// Straight RGBA at a point (points) of a rendered surface, at the surface's own scale; clear
// outside it.
inline RGBA surfacePixel(cairo_surface_t* s, double x, double y) {
    cairo_surface_flush(s);
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(s, &sx, &sy);
    int px = int(std::floor(x * sx)), py = int(std::floor(y * sy));
    if (px < 0 || py < 0 || px >= cairo_image_surface_get_width(s) || py >= cairo_image_surface_get_height(s)) return {};
    const unsigned char* row = cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
    uint32_t v = reinterpret_cast<const uint32_t*>(row)[px];
    return {int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff), int((v >> 24) & 0xff)};
}

// The fill of cell i of a pack's sheet, as the emulator's cellColour draws it.
inline RGBA cellColour(int pack, int index, bool icon) {
    return {(index * 37 + 30) % 256, (pack * 50 + 20) % 256, icon ? 200 : 90, 255};
}

// A vertical strip of `cells` square cells of `side` pixels (plus `extraRows` magenta rows), at
// the given scale: cell i filled with cellColour(pack, i), its top-left quarter white, its
// bottom-right quarter transparent.
inline std::shared_ptr<UIImage> drawSheet(int pack, int cells, int side, bool icon, int extraRows = 0,
                                          double scale = 1) {
    int height = cells * side + extraRows;
    Media::Bitmap bitmap(side, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < side; ++x) {
            int index = y / side;
            int cy = y - index * side;
            RGBA c;
            if (index >= cells) c = {255, 0, 255, 255};
            else if (x < side / 4 && cy < side / 4) c = {255, 255, 255, 255};
            else if (x >= side - side / 4 && cy >= side - side / 4) c = {0, 0, 0, 0};
            else c = cellColour(pack, index, icon);
            uint8_t* p = bitmap.pixel(x, y);
            for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(c[static_cast<size_t>(k)]);
        }
    }
    return UIImage::imageWithBitmap(bitmap, scale);
}

struct Picture {
    int width = 0;
    int height = 0;
    Media::Bitmap bitmap;
    RGBA at(int x, int y) const {
        const uint8_t* p = bitmap.pixel(x, y);
        return {p[0], p[1], p[2], p[3]};
    }
};

// The PNG file decoded, or a zero-sized picture; read from the disk once every write handed to
// the background writer is done.
inline Picture readPicture(const std::string& path) {
    FileSystem::flushBackgroundWrites();
    Picture picture;
    auto decoded = Media::decodeImageFile(path);
    if (!decoded.ok()) return picture;
    if (decoded.value().frames.empty()) return picture;
    picture.bitmap = decoded.value().frames.front().bitmap;
    picture.width = picture.bitmap.width;
    picture.height = picture.bitmap.height;
    return picture;
}

// Expects a cut cell of `side` pixels: the cell's fill in the middle, white top left, clear
// bottom right.
inline void expectCell(const std::string& path, int side, const RGBA& fill) {
    auto p = readPicture(path);
    ASSERT_EQ(p.width, side) << path;
    ASSERT_EQ(p.height, side) << path;
    EXPECT_EQ(p.at(side / 2, side / 2), fill) << path;
    EXPECT_EQ(p.at(2, 2), (RGBA{255, 255, 255, 255})) << path;
    EXPECT_EQ(p.at(side - 2, side - 2)[3], 0) << path;
    EXPECT_EQ(p.at(side - 2, 2), fill) << path;
    EXPECT_EQ(p.at(2, side - 2), fill) << path;
}

// The folder's files on the disk, once every write handed to the background writer is done.
inline std::vector<std::string> folderEntries(const std::string& folder) {
    FileSystem::flushBackgroundWrites();
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Counts the notifications of a name; keeps the last object value that is a string.
class NotificationCounter {
public:
    explicit NotificationCounter(const std::string& name) {
        token_ = NSNotificationCenter::defaultCenter().addObserverForName(name, nullptr, nullptr, [this](const NSNotification& n) {
            std::lock_guard<std::mutex> guard(mutex_);
            ++count_;
            senders_.push_back(n.object);
            if (const auto* text = std::any_cast<std::string>(&n.objectValue)) strings_.push_back(*text);
        });
    }
    ~NotificationCounter() { NSNotificationCenter::defaultCenter().removeObserver(token_); }
    int count() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return count_;
    }
    std::vector<std::string> strings() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return strings_;
    }
    std::vector<const void*> senders() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return senders_;
    }

private:
    mutable std::mutex mutex_;
    int count_ = 0;
    std::vector<const void*> senders_;
    std::vector<std::string> strings_;
    NSNotificationCenter::Token token_;
};

inline void removeEmojiFiles() {
    FileSystem::removeItem(HXEmojiManager::cacheDirectory());
    for (const auto& path : {HXEmojiManager::emojiReferencesSavePath(), HXEmojiManager::emojiTransliterationsSavePath(),
                             HXEmojiManager::recentEmojiListSavePath(), HXEmojiManager::completedKeyboardSpritesPath(),
                             HXEmojiManager::completedIconSpritesPath(), HXEmojiManager::completedInlineSpritesPath(),
                             HXEmojiManager::emojiLastUpdatedPath()}) {
        FileSystem::removeItem(path);
        FileSystem::removeItem(path + ".damaged");
    }
}

// Runs what the image queue was given so far, then the main queue.
inline bool drainImageQueue() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    HXBackgroundManager::sharedManager()->backgroundImageDispatchQueue()->async([done] { done->store(true); });
    bool ok = HuxloTest::waitUntil([done] { return done->load(); }, 60);
    HuxloTest::runFor(0.01);
    return ok;
}

class EmojiManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        HuxloTest::runFor(0.01);
        UIScreen::mainScreen()->setScale(2);
        removeEmojiFiles();
        HXCache::resetForTesting();
        HXCache::sharedCache().saveArrayForKey({}, kHXAllPowerupsCacheKey);
        HXEmojiManager::resetForTesting();
    }

    void TearDown() override {
        HuxloTest::waitUntil([] { return HXEmojiManager::sharedEmoji().downloadsInProgressForTesting() == 0; }, 60);
        drainImageQueue();
        UIScreen::mainScreen()->setScale(2);
    }

    static HXEmojiManager& emoji() { return HXEmojiManager::sharedEmoji(); }
    static std::string folder() { return HXEmojiManager::cacheDirectory(); }

    // The packs whose emoji sheet (inline sprites) or icon sheet was cut, as a save writes them
    // to the manager's state files; sorted.
    static std::vector<std::string> savedPackIds(const std::string& path) {
        emoji().saveRightNow();
        std::vector<std::string> ids;
        auto value = PropertyListFile::read(path);
        EXPECT_TRUE(value && value->array()) << "no list of packs in " << path;
        if (value && value->array())
            for (const auto& entry : *value->array())
                if (auto id = entry.toJSON(); id.is_string()) ids.push_back(id.get<std::string>());
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static std::vector<std::string> cutInlineSprites() { return savedPackIds(HXEmojiManager::completedInlineSpritesPath()); }
    static std::vector<std::string> cutIconSprites() { return savedPackIds(HXEmojiManager::completedIconSpritesPath()); }
    static std::string file(const std::string& name) { return folder() + "/" + name; }
};

// The same against a fresh service emulator: the emoji-pack service and the pack-image storage
// host point at it, and the session holds the demo token.
class EmojiServiceTest : public EmojiManagerTest {
protected:
    void SetUp() override {
        emulator = std::make_unique<HuxloTest::ServiceEmulator>();
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.setObjectForKey(emulator->rootURL() + "/powerup-service/", kHXPowerupServiceBaseURLKey);
        defaults.setObjectForKey(emulator->rootURL(), kHXEmojiPackImageBaseURLKey);
        HXAPIClient::resetSharedClientsForTesting();
        HXSettingsManager::sharedSettings().setToken(HuxloTest::ServiceEmulator::demoToken);
        EmojiManagerTest::SetUp();
    }

    void TearDown() override {
        EmojiManagerTest::TearDown();
        HXAPIClient::resetSharedClientsForTesting();
        emulator.reset();
    }

    // Fetches the catalogue; true once the success or failure block ran.
    bool fetch(bool* succeeded = nullptr) {
        auto done = std::make_shared<std::atomic<int>>(0);
        emoji().getAvailablePowerupsWithBlockFailure([done](const nlohmann::json&) { done->store(1); },
                                                     [done](const Net::NetError&) { done->store(2); });
        bool finished = HuxloTest::waitUntil([done] { return done->load() != 0; }, 60);
        if (succeeded) *succeeded = done->load() == 1;
        return finished;
    }

    // Waits until every download is over and their cuts ran.
    bool settleDownloads() {
        bool ok = HuxloTest::waitUntil([] { return HXEmojiManager::sharedEmoji().downloadsInProgressForTesting() == 0; }, 60);
        return drainImageQueue() && ok;
    }

    size_t requestCount(const std::string& path) const {
        auto seen = emulator->posted(path, "GET");
        return seen.is_array() ? seen.size() : 0;
    }

    std::unique_ptr<HuxloTest::ServiceEmulator> emulator;
};

}  // namespace EmojiTest
