/*
 * Turns a catalogue of packs into emoji images on disk. A fetched list is filtered and cached,
 * items with newer stamps have their sprite sheets downloaded, and each accepted sheet is cut into
 * square cells stored as files named by pack and index. The shared State holds pack sets, keys,
 * stamps and the recent list; it is read from property lists at set-up and written back by a
 * delayed save. An emoji lookup goes from memory to file to an on-demand download, and
 * notifications tell listeners when to look again. Cutting, saving and resetting take gSaveLock,
 * while the plain mutexes are held briefly.
 */
#include "Classes/Emoji/HXEmojiManager.h"

#include "Classes/Foundation/HXThreadSafeMutableArray.h"
#include "Classes/Foundation/HXThreadSafeMutableDictionary.h"
#include "Classes/Foundation/HXThreadSafeMutableSet.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIFont+HXAdditions.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/Foundation/PropertyListFile.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UIScreen.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <list>
#include <sstream>

// ---------------------------------------------------------------------------------------------
// The class-wide state

namespace {

// Decoded emoji images by key; the oldest entries go when it is full, and a memory warning
// empties it (standing in for the system's eviction under memory pressure).
class EvictingImageCache {
public:
    // A hit moves the key to the front of the list, so the back is the key that has gone longest
    // without being read or stored. The splice relinks the node and leaves the iterator kept in
    // the map valid.
    std::shared_ptr<UIImage> objectForKey(const std::string& key) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second.second);
        return it->second.first;
    }
    // A null image is ignored, so a lookup that finds an entry has an image to return. A key
    // already present is replaced in place and moved to the front; the size does not grow, so
    // nothing is evicted.
    void setObjectForKey(const std::shared_ptr<UIImage>& image, const std::string& key) {
        if (!image) return;
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            it->second.first = image;
            order_.splice(order_.begin(), order_, it->second.second);
            return;
        }
        order_.push_front(key);
        entries_[key] = {image, order_.begin()};
        // The map entry goes first because erase reads its key from the list node, which pop_back
        // destroys.
        while (entries_.size() > kHXEmojiImageCacheCapacity) {
            entries_.erase(order_.back());
            order_.pop_back();
        }
    }
    void removeAllObjects() {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.clear();
        order_.clear();
    }

private:
    std::mutex mutex_;
    // Keys, most recently used first. It holds exactly the keys of entries_, so each insertion,
    // eviction and clearing must change both under the mutex.
    std::list<std::string> order_;
    std::unordered_map<std::string, std::pair<std::shared_ptr<UIImage>, std::list<std::string>::iterator>> entries_;
};

using StringSet = HXThreadSafeMutableSet<std::string>;
using JSONDictionary = HXThreadSafeMutableDictionary<std::string, nlohmann::json>;
using JSONArray = HXThreadSafeMutableArray<nlohmann::json>;

constexpr std::size_t kCapacity = 200;

std::string documentsPath(const char* name) { return FileSystem::documentsDirectory() + "/" + name; }

}  // namespace

// What a reset replaces as one object. Code that holds the pointer from state() keeps its own
// State alive, so a download begun before a reset still clears its URL in the set where it was
// entered.
struct HXEmojiManager::State {
    EvictingImageCache emojiImageCache;
    std::string emojiDirectory;
    // Pack id to an object that repeats the id, as in {"12": {"12": [keys]}}, so readers look the
    // id up twice.
    std::shared_ptr<JSONDictionary> emojiReferences = JSONDictionary::threadsafeDictionaryWithCapacity(kCapacity);
    // Pack id to an array of names whose position is the emoji index.
    std::shared_ptr<JSONDictionary> emojiTransliterations = JSONDictionary::threadsafeDictionaryWithCapacity(kCapacity);
    // Holds two stamps per pack under separate keys, "icon-12" and "sprites-12".
    std::shared_ptr<JSONDictionary> lastUpdatedTimes = JSONDictionary::threadsafeDictionaryWithCapacity(kCapacity);
    // Newest first; an entry carries "pack_id", "index" and "key".
    std::shared_ptr<JSONArray> recentEmojiList = JSONArray::threadsafeDictionaryWithCapacity(kCapacity);
    // Packs whose emoji sheet was cut. The next set is the same for icon sheets, and a pack must
    // be in that one to be listed by emojiPacksIds. Both are saved to disk.
    std::shared_ptr<StringSet> inlineSpritePackIds = StringSet::threadsafeSetWithCapacity(kCapacity);
    std::shared_ptr<StringSet> iconSpritePackIds = StringSet::threadsafeSetWithCapacity(kCapacity);
    // Packs whose catalogue item was processed during the life of this State. Like the failed and
    // completed sets, it is not written to disk.
    std::shared_ptr<StringSet> startedPackIds = StringSet::threadsafeSetWithCapacity(kCapacity);
    std::shared_ptr<StringSet> failedPackIds = StringSet::threadsafeSetWithCapacity(kCapacity);
    std::shared_ptr<StringSet> completedPackIds = StringSet::threadsafeSetWithCapacity(kCapacity);
    // The names in the emoji folder when this State was made. Files written later are not added,
    // so it tells what an earlier run left behind.
    std::shared_ptr<StringSet> filesAtStart = StringSet::threadsafeSetWithCapacity(kCapacity);
    std::shared_ptr<StringSet> urlsInProgress = StringSet::threadsafeSetWithCapacity(kCapacity);
    // The last catalogue fetch failed (cleared by the next one that succeeds).
    std::atomic<bool> catalogueFetchFailed{false};
    // Makes "is this URL running? then start it" one step, so that two callers racing for the
    // same sheet start one download.
    std::mutex downloadStartMutex;
};

namespace {

// Guards the pointer below, not the State it points to.
std::mutex gStateMutex;
std::shared_ptr<HXEmojiManager::State> gState;
// Held by saving, by cutting a sheet and by the reset, so that none of them works on state or
// files another is replacing.
std::recursive_mutex gSaveLock;
std::mutex gPowerupsMutex;
// Guarded by gPowerupsMutex and kept outside State, so replacing the State leaves the catalogue as
// it was.
std::vector<nlohmann::json> gAllPowerups;
std::once_flag gPowerupsLoaded;

// A missing file, a folder in its place and an unreadable property list all give nullopt, so the
// caller simply starts with nothing for that file. The error_code overloads report a failed check
// without throwing.
std::optional<nlohmann::json> readStateFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error) || std::filesystem::is_directory(path, error)) return std::nullopt;
    auto value = PropertyListFile::read(path);
    if (!value) return std::nullopt;
    return value->toJSON();
}

void loadStringSet(const std::string& path, StringSet& set) {
    auto json = readStateFile(path);
    if (!json || !json->is_array()) return;
    for (const auto& item : *json)
        if (item.is_string()) set.addObject(item.get<std::string>());
}

// Property lists have no set type, so the members are written as an array. Sorting makes equal
// sets give equal files.
bool writeStringSet(const StringSet& set, const std::string& path) {
    ArchiveValue::Array entries;
    auto members = set.allObjects();
    std::sort(members.begin(), members.end());
    for (const auto& member : members) entries.emplace_back(member);
    return PropertyListFile::write(ArchiveValue(std::move(entries)), path, true);
}

// Builds a State from the files without touching gState, which is why callers can run it before
// taking gStateMutex. The folder is created before it is listed, and the listing is taken before
// this State writes any image.
std::shared_ptr<HXEmojiManager::State> makeState() {
    auto s = std::make_shared<HXEmojiManager::State>();
    s->emojiDirectory = HXEmojiManager::cacheDirectory();
    std::error_code error;
    if (!std::filesystem::is_directory(s->emojiDirectory, error)) {
        std::filesystem::create_directories(s->emojiDirectory, error);
    }
    // With the error_code, a folder that cannot be opened gives an empty range and filesAtStart
    // stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(s->emojiDirectory, error)) {
        s->filesAtStart->addObject(entry.path().filename().string());
    }

    // Each file is read for the shape it is written in; entries of another shape are left out.
    if (auto references = readStateFile(HXEmojiManager::emojiReferencesSavePath()); references && references->is_object()) {
        for (const auto& [packId, inner] : references->items()) {
            // The inner object must repeat the pack id. A pack of another shape is skipped by
            // itself, and the packs after it are still read.
            if (!inner.is_object() || !inner.contains(packId) || !inner[packId].is_array()) continue;
            nlohmann::json keys = nlohmann::json::array();
            for (const auto& key : inner[packId])
                if (key.is_string()) keys.push_back(key);
            s->emojiReferences->setObjectForKey(nlohmann::json{{packId, keys}}, packId);
        }
    }
    if (auto names = readStateFile(HXEmojiManager::emojiTransliterationsSavePath()); names && names->is_object()) {
        for (const auto& [packId, list] : names->items())
            if (list.is_array()) s->emojiTransliterations->setObjectForKey(list, packId);
    }
    if (auto recent = readStateFile(HXEmojiManager::recentEmojiListSavePath()); recent && recent->is_array()) {
        for (const auto& entry : *recent) {
            // An entry that lacks one of the three fields, or has one of another type, is dropped
            // alone; the others keep their order.
            if (!entry.is_object() || !entry.contains("pack_id") || !entry["pack_id"].is_string() ||
                !entry.contains("index") || !entry["index"].is_number_integer() || !entry.contains("key") ||
                !entry["key"].is_string()) {
                continue;
            }
            s->recentEmojiList->addObject(entry);
        }
    }
    loadStringSet(HXEmojiManager::completedIconSpritesPath(), *s->iconSpritePackIds);
    loadStringSet(HXEmojiManager::completedInlineSpritesPath(), *s->inlineSpritePackIds);
    if (auto stamps = readStateFile(HXEmojiManager::emojiLastUpdatedPath()); stamps && stamps->is_object()) {
        for (const auto& [key, stamp] : stamps->items())
            if (stamp.is_number() || stamp.is_string()) s->lastUpdatedTimes->setObjectForKey(stamp, key);
    }
    return s;
}

// The decimal text of a pack id number (12 gives "12"); none for anything but a number.
std::optional<std::string> packIdString(const nlohmann::json& value) {
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
    // A whole float gives the same text as the integer, so 12.0 and 12 name one pack. The bound of
    // 9.0e15 lies below 2^53, up to which a double holds whole numbers exactly, and keeps the cast
    // within range. A value such as 12.5 gives "12.5", which isUsablePackId later refuses for its
    // dot.
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return std::to_string(static_cast<long long>(d));
        std::ostringstream out;
        out << d;
        return out.str();
    }
    return std::nullopt;
}

std::optional<std::string> packIdOfItem(const nlohmann::json& item) {
    // Each contains test comes before the index because operator[] on a const json object with an
    // absent key is undefined behaviour.
    if (!item.is_object() || !item.contains("meta") || !item["meta"].is_object()) return std::nullopt;
    const auto& meta = item["meta"];
    if (!meta.contains("pack_id")) return std::nullopt;
    return packIdString(meta["pack_id"]);
}

bool isEmojiItem(const nlohmann::json& item) {
    return item.is_object() && item.contains("type") && item["type"].is_string() && item["type"].get<std::string>() == "emoji";
}

bool hasValue(const nlohmann::json& item, const char* key) {
    // A JSON null counts as absent, so an item whose "updated_at" is null is treated like one
    // without it.
    return item.is_object() && item.contains(key) && !item[key].is_null();
}

// Stamps compare by their natural order: numbers by value, texts as texts. A text against a
// number compares by the text's number when it is one; otherwise the given stamp counts as newer.
int compareStamps(const nlohmann::json& a, const nlohmann::json& b) {
    auto number = [](const nlohmann::json& v) -> std::optional<double> {
        if (v.is_number()) return v.get<double>();
        if (v.is_string()) {
            const std::string& text = v.get_ref<const std::string&>();
            char* end = nullptr;
            double d = std::strtod(text.c_str(), &end);
            // The text must be a number to its last character: "17" gives 17, while "17a" stops at
            // the letter and gives none. An empty text gives none as well.
            if (!text.empty() && end && *end == '\0') return d;
        }
        return std::nullopt;
    };
    if (a.is_string() && b.is_string()) {
        // Two texts are never turned into numbers. They compare character by character, which puts
        // "10" before "9".
        const auto& x = a.get_ref<const std::string&>();
        const auto& y = b.get_ref<const std::string&>();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    auto x = number(a);
    auto y = number(b);
    // When one side cannot be read as a number the answer is 1, so the pack is fetched again and
    // an update is not missed.
    if (!x || !y) return 1;
    return *x < *y ? -1 : (*x > *y ? 1 : 0);
}

double mainScreenScale() {
    // Falls back to 1 when there is no screen or its scale is not positive. The result is part of
    // the emoji keys, so a different fallback would look for differently named files.
    double scale = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 1.0;
    return scale > 0 ? scale : 1.0;
}

// A key names a file in the emoji folder only when it cannot reach outside it.
bool isFileNameKey(const std::string& key) {
    // A leading dot covers "." and "..", a slash would lead into another folder, and a zero byte
    // would end the path early in C file calls.
    return !key.empty() && key[0] != '.' && key.find('/') == std::string::npos && key.find('\0') == std::string::npos;
}

std::shared_ptr<UIImage> readImageFileAtScreenScale(const std::string& path) {
    if (path.empty() || !FileSystem::fileExists(path)) return nullptr;
    // Also answers a file still on its way to the disk (the icons are written in the background).
    auto file = FileSystem::readRegularFile(path, kHXEmojiFileMaximumBytes);
    if (!file) return nullptr;
    auto decoded = UIImage::imageWithData(file.bytes);
    if (!decoded || !decoded->CGImage()) return nullptr;
    // The decoded pixels are wrapped again with the screen's scale, so a 64 pixel wide file on a
    // scale 2 screen is 32 points wide, the size its cell had when it was cut at that scale.
    return UIImage::imageWithCGImage(decoded->CGImage(), mainScreenScale(), decoded->imageOrientation());
}

void postEmojiReady() {
    // Goes through the main queue even when the caller is already on it, so observers run on the
    // main thread and after the caller has returned, not in the middle of saveRightNow while it
    // holds gSaveLock.
    DispatchQueue::main()->async([] {
        NSNotificationCenter::defaultCenter().postNotification(
            NSNotification(kHXEmojiReadyNotification, &HXEmojiManager::sharedEmoji()));
    });
}

// The sprite descriptors of a list that are used: density exactly 320, numbers for "x" and "y",
// a text "image_url".
std::vector<std::string> usableSpriteURLs(const nlohmann::json& meta, const char* name) {
    std::vector<std::string> urls;
    if (!meta.contains(name) || !meta[name].is_array()) return urls;
    for (const auto& d : meta[name]) {
        if (!d.is_object()) continue;
        if (!d.contains("density") || !d["density"].is_number() || d["density"].get<double>() != 320) continue;
        if (!d.contains("x") || !d["x"].is_number() || !d.contains("y") || !d["y"].is_number()) continue;
        if (!d.contains("image_url") || !d["image_url"].is_string()) continue;
        // A URL listed twice stays in the list twice; downloadSprite ignores it while the first
        // download is running.
        urls.push_back(d["image_url"].get<std::string>());
    }
    return urls;
}

// Describes a sheet as one column of square cells: the width is the side of a cell and the height
// gives their number.
struct SheetGeometry {
    double side = 0;  // points
    long cells = 0;
    double width = 0, height = 0;  // floor of the sheet's size in points
};

// The cells of a sheet, or none when it has no whole cell or is over the limits.
std::optional<SheetGeometry> geometryOfSheet(const std::shared_ptr<UIImage>& sheet, const std::string& packId) {
    // The sheet must not be null; both callers check that first.
    CGSize size = sheet->size();
    SheetGeometry g;
    g.width = std::floor(size.width);
    g.height = std::floor(size.height);
    g.side = g.width;
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(g.side >= 1) || !(g.height >= 1)) return std::nullopt;
    // A 32 by 100 point sheet has floor(100 / 32) = 3 cells, and its last 4 points are not used. A
    // sheet wider than it is high has none and is refused.
    double cells = std::floor(g.height / g.side);
    if (cells < 1) return std::nullopt;
    double scale = sheet->scale() > 0 ? sheet->scale() : 1.0;
    // The side is in points but its limit is in pixels: 100 points at scale 3 count as 300. The
    // number of cells is checked while still a double, before the cast to long, so a huge value
    // cannot overflow it.
    if (g.side * scale > kHXEmojiSpriteMaximumCellPixels || cells > static_cast<double>(kHXEmojiSpriteMaximumCells)) {
        HXLog("sprite sheet of pack %s refused: %.0f x %.0f points", packId.c_str(), size.width, size.height);
        return std::nullopt;
    }
    g.cells = static_cast<long>(cells);
    return g;
}

// Cuts the sheet into its square cells, top to bottom, and hands over each cell `wanted` asks for.
void cutSheet(const std::shared_ptr<UIImage>& sheet, const SheetGeometry& geometry, const std::function<bool(long)>& wanted,
              const std::function<void(long, const std::shared_ptr<UIImage>&)>& take) {
    const double side = geometry.side;
    const double scale = sheet->scale() > 0 ? sheet->scale() : 1.0;
    // One context the size of a single cell serves the whole sheet. It must be closed at the end,
    // so the loop skips cells with continue and has no early return.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(side, side), false, scale);
    auto context = UIGraphicsGetCurrentContext();
    for (long i = 0; i < geometry.cells; ++i) {
        // Asked once for each index, in rising order, and followed by the take for that index
        // before the next is asked. processEmojiSpriteWithPackId relies on this to collect its
        // keys in order.
        if (!wanted(i)) continue;
        // The sheet is shifted up until the wanted cell lies in the context: with a side of 32,
        // cell 2 is drawn at y = -64, and the rows from 64 to 96 land in view.
        UIImageDrawing::drawInRect(sheet, CGRectMake(0, -side * static_cast<double>(i), geometry.width, geometry.height));
        auto image = UIGraphicsGetImageFromCurrentImageContext();
        // The context is transparent, so without clearing, the previous cell would show through
        // the clear parts of the next one.
        if (context) context->clearRect(CGRectMake(0, 0, side, side));
        if (image) take(i, image);
    }
    UIGraphicsEndImageContext();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared instance, class set-up, paths

HXEmojiManager::HXEmojiManager() = default;

// Lets resetForTesting learn whether the shared instance exists without creating it by asking.
std::atomic<bool> gSharedCreated{false};

HXEmojiManager& HXEmojiManager::sharedEmoji() {
    // The static makes the first call build the instance once, with other threads waiting for it.
    // Nothing called in here may call sharedEmoji, since entering the initialisation again is
    // undefined. The instance is never deleted, so late handlers still find it.
    static HXEmojiManager* manager = [] {
        gSharedCreated.store(true);
        auto* m = new HXEmojiManager();
        state();
        loadPowerupsFromCache();
        m->commonInit();
        return m;
    }();
    return *manager;
}

void HXEmojiManager::initialize() {
    // The files are read before the lock is taken, so callers of state() wait only for the pointer
    // to be swapped. Code still holding the old State goes on with it.
    auto fresh = makeState();
    std::lock_guard<std::mutex> guard(gStateMutex);
    gState = std::move(fresh);
}

std::shared_ptr<HXEmojiManager::State> HXEmojiManager::state() {
    {
        std::lock_guard<std::mutex> guard(gStateMutex);
        if (gState) return gState;
    }
    // Two threads arriving together may both read the files. The second check keeps whichever
    // State was stored first and drops the other, so all callers share one.
    auto fresh = makeState();
    std::lock_guard<std::mutex> guard(gStateMutex);
    if (!gState) gState = std::move(fresh);
    return gState;
}

// Fills the catalogue from the last saved answer, so packs can be listed before a new fetch ends.
// The key is first excluded from cache clearing. Without a stored list the catalogue becomes
// empty, and entries that are not objects are left out.
void HXEmojiManager::loadPowerupsFromCache() {
    HXCache::sharedCache().excludeKeyFromCacheClearing(kHXAllPowerupsCacheKey);
    auto stored = HXCache::sharedCache().arrayForKey(kHXAllPowerupsCacheKey);
    std::vector<nlohmann::json> items;
    if (stored) {
        for (const auto& value : *stored) {
            auto item = value.toJSON();
            if (item.is_object()) items.push_back(std::move(item));
        }
    }
    std::lock_guard<std::mutex> guard(gPowerupsMutex);
    gAllPowerups = std::move(items);
}

// These names are the format on disk: after a rename, the data under the old name is no longer
// found at the next start.
std::string HXEmojiManager::cacheDirectory() { return documentsPath("hxEmoji"); }
std::string HXEmojiManager::emojiReferencesSavePath() { return documentsPath("hxEmojiReferences"); }
std::string HXEmojiManager::emojiTransliterationsSavePath() { return documentsPath("hxEmojiTransliterations"); }
std::string HXEmojiManager::recentEmojiListSavePath() { return documentsPath("hxRecentEmoji"); }
std::string HXEmojiManager::completedKeyboardSpritesPath() { return documentsPath("hxKeyboardSprites"); }
std::string HXEmojiManager::completedIconSpritesPath() { return documentsPath("hxIconSprites"); }
std::string HXEmojiManager::completedInlineSpritesPath() { return documentsPath("hxInlineSprites"); }
std::string HXEmojiManager::emojiLastUpdatedPath() { return documentsPath("hxLastUpdated"); }

// The memory cache is emptied first, so the icon check that follows looks at the files. The
// bundled recent-emoji sheet is therefore cut only when its icon is not there yet, as on a first
// start or after clearEverything.
void HXEmojiManager::commonInit() {
    {
        std::lock_guard<std::mutex> guard(cacheMutex_);
        cache_.clear();
    }
    if (!iconForPackId(kHXEmojiRecentEmoji)) {
        processIconSpriteWithPackId(UIImage::imageNamed(kHXRecentEmojiSpriteImageName), kHXEmojiRecentEmoji);
    }
}

void HXEmojiManager::resetForTesting() {
    // Made now for the first time: that is already a fresh set-up from the files.
    if (!gSharedCreated.load()) {
        sharedEmoji();
        return;
    }
    auto& manager = sharedEmoji();
    // Waits for a running save or cut to end before the State is replaced. The mutex is recursive
    // because commonInit may cut the recent-emoji sheet, which locks it again.
    std::lock_guard<std::recursive_mutex> work(gSaveLock);
    // A save still waiting from earlier work must not fire after the reset.
    cancelPreviousPerformRequests(&manager);
    initialize();
    loadPowerupsFromCache();
    manager.commonInit();
}

// ---------------------------------------------------------------------------------------------
// Catalogue

void HXEmojiManager::getAvailablePowerupsWithBlockFailure(PowerupsSuccessBlock success, PowerupsFailureBlock failure) {
    HXAPIClient::sharedPowerupClient().getPathParametersSuccessFailure(
        "powerups", nlohmann::json::object(),
        [success, failure](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& response) {
            handlePowerupsAnswer(response, success, failure);
        },
        [failure](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            HXLog("failed loading powerups: %s", error.localizedDescription.c_str());
            // The flag is set before the notification is posted, so an observer that asks
            // hasLoadingFailure can see it. The catalogue already in memory is left as it was.
            state()->catalogueFetchFailed = true;
            postEmojiReady();
            if (failure) failure(error);
        });
}

// Checks the answer, replaces the catalogue in memory and in the cache, and then offers the emoji
// items for processing. An unusable answer takes the same path as a failed request: flag,
// notification, failure block.
void HXEmojiManager::handlePowerupsAnswer(const nlohmann::json& response, const PowerupsSuccessBlock& success,
                                          const PowerupsFailureBlock& failure) {
    auto& manager = sharedEmoji();
    // An answer without the list is no catalogue: it must not wipe the one we have.
    if (!response.is_object() || !response.contains("powerups") || !response["powerups"].is_array()) {
        HXLog("powerups answer without a list of powerups");
        state()->catalogueFetchFailed = true;
        postEmojiReady();
        if (failure) failure(Net::NetError::urlError(Net::NSURLErrorBadServerResponse));
        return;
    }
    state()->catalogueFetchFailed = false;
    std::vector<nlohmann::json> kept;
    for (const auto& item : response["powerups"]) {
        // The id and the stamp are required; an item without them is logged and left out while the
        // rest of the list is used.
        if (hasValue(item, "id") && hasValue(item, "updated_at")) {
            kept.push_back(item);
        } else {
            HXLog("bad powerup: %s", item.dump().c_str());
        }
    }
    ArchiveValue::Array archived;
    for (const auto& item : kept) archived.push_back(ArchiveValue::fromJSON(item));
    {
        // The list is published before its items are processed, because a finished download looks
        // its pack up here to find the stamp to record.
        std::lock_guard<std::mutex> guard(gPowerupsMutex);
        gAllPowerups = kept;
    }
    HXCache::sharedCache().saveArrayForKey(archived, kHXAllPowerupsCacheKey);
    // Items of other types stay in the catalogue and its cache but start no download.
    for (const auto& item : kept)
        if (isEmojiItem(item)) manager.maybeProcessEmojiPowerupDictionary(item);
    // The success block gets an empty array, not the catalogue; the kept items are read through
    // allPowerups.
    if (success) success(nlohmann::json::array());
}

std::vector<nlohmann::json> HXEmojiManager::allPowerups() const {
    std::lock_guard<std::mutex> guard(gPowerupsMutex);
    return gAllPowerups;
}

// The icon sheet and the emoji sheet have a stamp each because they are downloaded separately, and
// one can succeed without the other.
std::string HXEmojiManager::iconKeyForLastUpdatedPack(const std::string& packId) { return "icon-" + packId; }
std::string HXEmojiManager::spritesKeyForLastUpdatedPack(const std::string& packId) { return "sprites-" + packId; }

namespace {
bool isNewer(const JSONDictionary& stamps, const nlohmann::json& stamp, const std::string& key) {
    // A pack without a stored stamp counts as newer, while an equal stamp does not: 100 against a
    // stored 100 compares as 0 and gives false.
    auto stored = stamps.objectForKey(key);
    if (!stored || stored->is_null()) return true;
    return compareStamps(stamp, *stored) > 0;
}
}  // namespace

bool HXEmojiManager::isTimestampNewerThanLastIconProcessedForPackId(const nlohmann::json& stamp,
                                                                     const std::string& packId) const {
    return isNewer(*state()->lastUpdatedTimes, stamp, iconKeyForLastUpdatedPack(packId));
}

bool HXEmojiManager::isTimestampNewerThanLastSpritesProcessedForPackId(const nlohmann::json& stamp,
                                                                        const std::string& packId) const {
    return isNewer(*state()->lastUpdatedTimes, stamp, spritesKeyForLastUpdatedPack(packId));
}

void HXEmojiManager::saveTimestampForIconsInPackId(const nlohmann::json& stamp, const std::string& packId) {
    // The stamp is null when the catalogue has no item for the pack, as can happen after an
    // on-demand download. Nothing is recorded then, so a later catalogue item still counts as
    // newer.
    if (stamp.is_null()) return;
    state()->lastUpdatedTimes->setObjectForKey(stamp, iconKeyForLastUpdatedPack(packId));
    saveEventually();
}

void HXEmojiManager::saveTimestampForSpritesInPackId(const nlohmann::json& stamp, const std::string& packId) {
    if (stamp.is_null()) return;
    state()->lastUpdatedTimes->setObjectForKey(stamp, spritesKeyForLastUpdatedPack(packId));
    saveEventually();
}

void HXEmojiManager::maybeProcessEmojiPowerupDictionary(const nlohmann::json& item) {
    auto packId = packIdOfItem(item);
    if (!packId || !hasValue(item, "updated_at")) return;
    const auto& stamp = item["updated_at"];
    // One outdated stamp is enough to process the whole item, which asks for both kinds of sheet.
    if (isTimestampNewerThanLastIconProcessedForPackId(stamp, *packId) ||
        isTimestampNewerThanLastSpritesProcessedForPackId(stamp, *packId)) {
        sharedEmoji().processEmojiPowerupDictionary(item);
    }
}

void HXEmojiManager::processEmojiPowerupDictionary(const nlohmann::json& item) {
    if (!item.is_object() || !item.contains("meta") || !item["meta"].is_object()) return;
    const auto& meta = item["meta"];
    if (!meta.contains("pack_id") || !meta["pack_id"].is_number()) return;
    auto packId = packIdString(meta["pack_id"]);
    if (!packId) return;
    auto s = state();
    // The pack is entered before its downloads begin, since saveRightNow measures completion
    // against this set.
    if (!s->startedPackIds->containsObject(*packId)) {
        s->failedPackIds->removeObject(*packId);
        s->startedPackIds->addObject(*packId);
    }
    if (meta.contains("transliterations") && meta["transliterations"].is_array() &&
        !s->emojiTransliterations->objectForKey(*packId)) {
        // The first list stored for a pack is kept; later items do not replace it while this State
        // has one.
        s->emojiTransliterations->setObjectForKey(meta["transliterations"], *packId);
        saveEventually();
    }
    for (const auto& url : usableSpriteURLs(meta, "icon")) downloadIconSpriteAtURLStringForPackId(url, *packId);
    for (const auto& url : usableSpriteURLs(meta, "keyboard")) downloadEmojiSpriteAtURLStringForPackId(url, *packId);
}

// Searches a copy of the catalogue and returns the first emoji item with this id, or a JSON null
// when there is none, so callers test is_object before indexing.
nlohmann::json HXEmojiManager::powerupDictionaryForPackId(const std::string& packId) const {
    for (const auto& item : allPowerups()) {
        if (!isEmojiItem(item)) continue;
        auto id = packIdOfItem(item);
        if (id && *id == packId) return item;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Saving and resetting

void HXEmojiManager::saveRightNow() {
    // Recursive, since clearEverything calls this while already holding the lock.
    std::lock_guard<std::recursive_mutex> guard(gSaveLock);
    auto s = state();
    // A failed write is only logged: the next save writes the whole state again.
    bool ok = s->emojiReferences->writeToFileAtomically(emojiReferencesSavePath(), true);
    // The write stands before "&& ok" on purpose: the other way round, one failed file would
    // short-circuit the writes after it.
    ok = s->emojiTransliterations->writeToFileAtomically(emojiTransliterationsSavePath(), true) && ok;
    ok = s->recentEmojiList->writeToFileAtomically(recentEmojiListSavePath(), true) && ok;
    ok = s->lastUpdatedTimes->writeToFileAtomically(emojiLastUpdatedPath(), true) && ok;
    ok = writeStringSet(*s->iconSpritePackIds, completedIconSpritesPath()) && ok;
    ok = writeStringSet(*s->inlineSpritePackIds, completedInlineSpritesPath()) && ok;
    if (!ok) HXLog("some emoji state files could not be written");

    // A round is complete when each started pack has both sheets cut. With packs 1 and 2 started
    // and only the icon of 2 missing, completed is {1} and nothing is posted; the save after that
    // icon is cut finds the sets equal and posts. Without the count test, two empty sets would be
    // equal and each save would post.
    if (s->startedPackIds->count() > 0) {
        auto started = s->startedPackIds->setCopy();
        auto inlineCut = s->inlineSpritePackIds->setCopy();
        auto iconCut = s->iconSpritePackIds->setCopy();
        StringSet::Set completed;
        for (const auto& packId : started)
            if (inlineCut.count(packId) && iconCut.count(packId)) completed.insert(packId);
        s->completedPackIds->setSet(completed);
        if (completed == started) postEmojiReady();
    }
}

void HXEmojiManager::saveEventually() {
    auto schedule = [this] {
        // Each call drops the waiting save and starts the 2 seconds again, so a burst of changes
        // ends in one write. The name must match the one given to performAfterDelay, or the old
        // request would stay.
        cancelPreviousPerformRequests(this, "delayedSaveEventually", nullptr);
        performAfterDelay(this, "delayedSaveEventually", 2.0, [this] { delayedSaveEventually(); });
    };
    // Cancelling and scheduling happen on the main thread whichever thread asks, so two callers
    // cannot interleave them.
    if (NSThread::isMainThread()) {
        schedule();
    } else {
        DispatchQueue::main()->async(schedule);
    }
}

void HXEmojiManager::delayedSaveEventually() {
    // The delay ends on the main thread; the writing itself is handed to the image queue so that
    // it does not hold up the interface.
    HXBackgroundManager::sharedManager()->runBackgroundBlockInImageQueue([this] { saveRightNow(); });
}

// Empties both image caches and leaves the files, from which later lookups read again.
void HXEmojiManager::clearMemoryCache() {
    {
        std::lock_guard<std::mutex> guard(cacheMutex_);
        cache_.clear();
    }
    state()->emojiImageCache.removeAllObjects();
}

// Forgets the URLs without stopping their requests, which still deliver their sheets. A forgotten
// URL can be started again.
void HXEmojiManager::clearCurrentDownloads() { state()->urlsInProgress->removeAllObjects(); }

void HXEmojiManager::clearEverything() {
    std::lock_guard<std::recursive_mutex> guard(gSaveLock);
    // The files go before initialize, which would otherwise read the old data straight back.
    // Building the new State also creates the folder again, ready for the icons that commonInit
    // cuts.
    FileSystem::removeItem(cacheDirectory());
    for (const auto& path : {emojiReferencesSavePath(), recentEmojiListSavePath(), completedKeyboardSpritesPath(),
                             completedIconSpritesPath(), completedInlineSpritesPath(), emojiLastUpdatedPath()}) {
        FileSystem::removeItem(path);
    }
    initialize();
    commonInit();
    clearMemoryCache();
    clearCurrentDownloads();
    // Writes the new State at once, without the usual delay.
    saveRightNow();
}

// ---------------------------------------------------------------------------------------------
// What the keyboard is told

std::string HXEmojiManager::titleForPackId(const std::string& packId) const {
    // The recent list is not a pack of the catalogue, so its title comes from its own label. For a
    // pack without a name in the catalogue, the default title is built from the id.
    if (packId == kHXEmojiRecentEmoji) return NSLocalizedString("recent-emoji-label");
    for (const auto& item : allPowerups()) {
        auto id = packIdOfItem(item);
        if (id && *id == packId && item.contains("name") && item["name"].is_string()) return item["name"].get<std::string>();
    }
    return NSString::stringWithFormat(NSLocalizedString("emoji-pack-default-title-with-token"), packId);
}

bool HXEmojiManager::hasLoadingFailure() const {
    auto s = state();
    // While a download is running the answer is no, since it may still succeed. Once none is left,
    // one failed pack or a failed catalogue fetch is enough.
    return s->urlsInProgress->count() == 0 && (s->failedPackIds->count() > 0 || s->catalogueFetchFailed.load());
}

bool HXEmojiManager::hasFailedDownloads() const {
    auto s = state();
    // Stricter than hasLoadingFailure about its cause: no catalogue item may have been processed
    // in this State, so the failures come from on-demand downloads.
    return s->failedPackIds->count() > 0 && s->startedPackIds->count() == 0;
}

std::vector<std::string> HXEmojiManager::emojiPacksIds() const {
    auto s = state();
    std::vector<std::pair<long long, std::string>> ids;
    for (const auto& item : allPowerups()) {
        // An item may lack "meta" altogether: looked up, never indexed blindly.
        if (!isEmojiItem(item)) continue;
        auto id = packIdOfItem(item);
        // A pack is listed only once its icon sheet has been cut, so a pack still loading is left
        // out.
        if (!id || !s->iconSpritePackIds->containsObject(*id)) continue;
        // The numeric value is kept beside the text for sorting: as numbers 9 comes before 10, as
        // texts "10" would come first. Packs with equal values keep their catalogue order.
        ids.emplace_back(std::atoll(id->c_str()), *id);
    }
    std::stable_sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> result;
    for (auto& [value, id] : ids) result.push_back(std::move(id));
    return result;
}

// ---------------------------------------------------------------------------------------------
// Sprite download and cutting

bool HXEmojiManager::isUsablePackId(const std::string& packId) {
    // A dash is not allowed because it separates the parts of a key: packIdForKey takes what
    // stands before the first one as the pack id.
    if (packId.empty() || packId.size() > 64) return false;
    return std::all_of(packId.begin(), packId.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    });
}

void HXEmojiManager::downloadIconSpriteAtURLStringForPackId(const std::string& urlString, const std::string& packId) {
    downloadSprite(urlString, packId, false);
}

void HXEmojiManager::downloadEmojiSpriteAtURLStringForPackId(const std::string& urlString, const std::string& packId) {
    if (urlString.empty() || packId.empty()) return;
    downloadSprite(urlString, packId, true);
}

void HXEmojiManager::downloadSprite(const std::string& urlString, const std::string& packId, bool emojiSheet) {
    // The pack id names the cut files: one that could reach outside the emoji folder is refused.
    if (urlString.empty() || !isUsablePackId(packId)) return;
    auto s = state();
    {
        // The lock covers only the check and the mark, and is released before the request is made.
        std::lock_guard<std::mutex> guard(s->downloadStartMutex);
        if (s->urlsInProgress->containsObject(urlString)) return;
        s->urlsInProgress->addObject(urlString);
    }
    HXAPIClient::sharedPhotoClient().getImageForURLStringInCacheScopeSaveImageRatioToLinesShouldDecodeIfGIFFailureProgressWithCompletion(
        urlString, std::nullopt, false, false,
        [s, urlString, packId](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            HXLog("sprite download failed: %s %s", Net::URLEncoding::redactedForLogging(urlString).c_str(),
                  error.localizedDescription.c_str());
            // The failure is recorded before the URL is removed: once no URL is left,
            // hasLoadingFailure must already see the failed pack. The comparison with state()
            // below keeps a download from before a reset from announcing the end of a round that
            // is not its own.
            s->failedPackIds->addObject(packId);
            s->urlsInProgress->removeObject(urlString);
            // The last download of a round failed: the keyboard, which waits for "emoji_ready",
            // learns that loading is over and can offer its retry instead of loading for ever.
            if (s->urlsInProgress->count() == 0 && s == state()) postEmojiReady();
        },
        nullptr,
        [s, urlString, packId, emojiSheet](const std::shared_ptr<UIImage>& image, bool, bool) {
            auto& manager = sharedEmoji();
            // The stamp is looked up when the sheet arrives, so it comes from the catalogue of
            // that moment. A pack not listed there gives a null stamp, which the saving methods
            // ignore.
            nlohmann::json item = manager.powerupDictionaryForPackId(packId);
            nlohmann::json stamp = item.is_object() && item.contains("updated_at") ? item["updated_at"] : nlohmann::json();
            if (emojiSheet) {
                manager.processEmojiSpriteWithPackId(image, packId);
                // Only a sheet that was cut records its stamp, so a bad one is fetched again.
                if (manager.state()->inlineSpritePackIds->containsObject(packId)) {
                    manager.saveTimestampForSpritesInPackId(stamp, packId);
                }
            } else {
                manager.processIconSpriteWithPackId(image, packId);
                if (manager.state()->iconSpritePackIds->containsObject(packId)) {
                    manager.saveTimestampForIconsInPackId(stamp, packId);
                }
            }
            // Needed even when no stamp was recorded, because the keys and the pack sets may have
            // changed.
            manager.saveEventually();
            // The URL stays marked until the sheet is cut, so the same sheet is not fetched twice
            // meanwhile and loading does not look finished too early.
            s->urlsInProgress->removeObject(urlString);
            if (emojiSheet) {
                // Posted for emoji sheets whether or not the sheet could be cut, with the pack id
                // attached so that listeners can tell which pack to look at.
                NSNotificationCenter::defaultCenter().postNotification(
                    NSNotification(kHXEmojiSpritesReadyNotification, nullptr, packId, std::string(packId)));
            }
        });
}

void HXEmojiManager::processEmojiSpriteWithPackId(const std::shared_ptr<UIImage>& sheet, const std::string& packId) {
    if (!sheet || packId.empty() || !isUsablePackId(packId)) return;
    std::lock_guard<std::recursive_mutex> guard(gSaveLock);
    auto geometry = geometryOfSheet(sheet, packId);
    // A refused sheet leaves the pack unmarked, and downloadSprite then records no stamp for it.
    if (!geometry) return;
    auto s = state();
    // Filled by both callbacks, the first for cells already on disk and the second for cells just
    // drawn. With three cells and only cell 1 on disk, key 1 is added between keys 0 and 2, so the
    // list follows the index.
    nlohmann::json keys = nlohmann::json::array();
    cutSheet(
        sheet, *geometry,
        [&](long i) {
            std::string key = keyForEmojiPackEmojiIndex(packId, i);
            // Asks for the files found at start, not those on disk now, so a sheet that arrives
            // again in the same run draws its new cells once more.
            if (!s->filesAtStart->containsObject(key)) return true;
            keys.push_back(key);
            return false;
        },
        [&](long i, const std::shared_ptr<UIImage>& image) {
            std::string key = keyForEmojiPackEmojiIndex(packId, i);
            keys.push_back(key);
            saveEmojiImageForKey(image, key);
        });
    // The keys are stored before the pack is marked as cut, so code that sees the mark also finds
    // the keys.
    s->emojiReferences->setObjectForKey(nlohmann::json{{packId, keys}}, packId);
    s->inlineSpritePackIds->addObject(packId);
}

void HXEmojiManager::processIconSpriteWithPackId(const std::shared_ptr<UIImage>& sheet, const std::string& packId) {
    if (!sheet || packId.empty() || !isUsablePackId(packId)) return;
    std::lock_guard<std::recursive_mutex> guard(gSaveLock);
    auto geometry = geometryOfSheet(sheet, packId);
    if (!geometry) return;
    auto s = state();
    // Cell 0 is the plain icon, and an index above 0 stands for the highlighted one.
    cutSheet(
        sheet, *geometry,
        // An icon file, once written, is never drawn again.
        [&](long i) { return !FileSystem::fileExists(pathForIconForPackIdIsHighlightedIcon(packId, i > 0)); },
        [&](long i, const std::shared_ptr<UIImage>& image) { saveIconForPackIdIsHighlightedIcon(image, packId, i > 0); });
    // Marked even when both icon files were already there and nothing was drawn, since the pack
    // can be shown either way.
    s->iconSpritePackIds->addObject(packId);
}

void HXEmojiManager::saveEmojiImageForKey(const std::shared_ptr<UIImage>& image, const std::string& key) {
    if (!image) return;
    cacheImage(key, image);
    std::string path = pathForEmojiKey(key);
    auto data = UIImagePNGRepresentation(image);
    if (path.empty() || data.empty()) return;
    // Written before returning, unlike the icons, so the write has been tried by the time the pack
    // is marked as cut.
    bool written = FileSystem::writeAtomically(path, data);
    HXLog("wrote emoji %d %s", written ? 1 : 0, path.c_str());
}

void HXEmojiManager::saveIconForPackIdIsHighlightedIcon(const std::shared_ptr<UIImage>& image, const std::string& packId,
                                                        bool highlighted) {
    if (!image) return;
    std::string key = keyForIconForPackIdIsHighlightedIcon(packId, highlighted);
    cacheImage(key, image);
    std::string path = pathForIconForKey(key);
    auto data = UIImagePNGRepresentation(image);
    if (path.empty() || data.empty()) return;
    // The recent-emoji icons are cut on the main thread at start-up: the memory copy above serves
    // at once and the file follows on the writer queue (a failure is logged there).
    FileSystem::writeAtomicallyInBackground(path, data);
}

// Reads cache_, which has no size limit, unlike the State's image cache. It keeps its images until
// clearMemoryCache or commonInit empties it.
std::shared_ptr<UIImage> HXEmojiManager::cachedImage(const std::string& key) const {
    std::lock_guard<std::mutex> guard(cacheMutex_);
    auto it = cache_.find(key);
    return it == cache_.end() ? nullptr : it->second;
}

void HXEmojiManager::cacheImage(const std::string& key, const std::shared_ptr<UIImage>& image) {
    std::lock_guard<std::mutex> guard(cacheMutex_);
    cache_[key] = image;
}

// ---------------------------------------------------------------------------------------------
// Lookup, keys, names, recent list

std::string HXEmojiManager::keyForEmojiPackEmojiIndex(const std::string& packId, long long emojiIndex) const {
    // Pack 12, emoji 3 on a scale 2 screen gives "12-3-emoji-2.000000". With the scale in the
    // name, cells cut for another scale are not taken for these. The text serves as file name and
    // is stored in the references and the recent list, so a changed format would no longer match
    // what is saved.
    return NSString::stringWithFormat("%@-%i-emoji-%f", packId, emojiIndex, mainScreenScale());
}

std::string HXEmojiManager::keyForEmojiObject(const HXEmoji& emoji) const {
    return keyForEmojiPackEmojiIndex(emoji.packId().value_or(""), emoji.emojiIndexValue());
}

std::string HXEmojiManager::pathForEmojiKey(const std::string& key) const {
    // An empty path stands for a refused key; the image reading and saving methods check for it
    // before they touch the disk.
    if (!isFileNameKey(key)) return std::string();
    return state()->emojiDirectory + "/" + key;
}

std::optional<std::string> HXEmojiManager::packIdForKey(const std::string& key) const {
    if (key.empty()) return std::nullopt;
    // Without a dash, find gives npos and the whole key is returned.
    return key.substr(0, key.find('-'));
}

long long HXEmojiManager::packIndexForKey(const std::string& key) const {
    auto dash = key.find('-');
    // For "12-3-emoji-2.000000" the text after the first dash is cut at the next one, leaving "3".
    // A key without a dash gives 0, the same as the first emoji.
    if (dash == std::string::npos) return 0;
    auto rest = key.substr(dash + 1);
    return NSString::intValue(rest.substr(0, rest.find('-')));
}

std::shared_ptr<UIImage> HXEmojiManager::emojiForKey(const std::string& key) {
    auto s = state();
    if (auto image = s->emojiImageCache.objectForKey(key)) return image;
    // A miss is not remembered, so once the sheet has been cut the next call finds the file.
    auto image = readImageFileAtScreenScale(pathForEmojiKey(key));
    if (image) s->emojiImageCache.setObjectForKey(image, key);
    return image;
}

std::shared_ptr<UIImage> HXEmojiManager::emojiForEmojiObject(const HXEmoji& emoji) {
    return emojiForPackIdEmojiIndex(emoji.packId().value_or(""), emoji.emojiIndexValue());
}

std::shared_ptr<UIImage> HXEmojiManager::emojiForPackIdEmojiIndex(const std::string& packId, long long emojiIndex) {
    // When the image is not there, the pack's sheet is requested and this call still returns null;
    // the caller asks again after the sprites-ready notification. Asking for many emoji of one
    // pack builds the same URL, so only one download runs at a time.
    if (auto image = emojiForKey(keyForEmojiPackEmojiIndex(packId, emojiIndex))) return image;
    if (isUsablePackId(packId)) {
        // A base address in the user defaults takes precedence over the built-in one.
        std::string base = NSUserDefaults::standardUserDefaults().stringForKey(kHXEmojiPackImageBaseURLKey);
        if (base.empty()) base = kHXEmojiPackImageBaseURLDefault;
        while (!base.empty() && base.back() == '/') base.pop_back();
        std::string url = base + NSString::stringWithFormat(kHXEmojiOnDemandSpritePathFormat,
                                                            PercentEncoding::encodePathSegment(packId));
        downloadEmojiSpriteAtURLStringForPackId(url, packId);
    }
    return nullptr;
}

std::optional<std::vector<std::string>> HXEmojiManager::emojiForPackId(const std::string& packId) const {
    auto outer = state()->emojiReferences->objectForKey(packId);
    // Nullopt means that no keys are stored for the pack, which is different from a pack whose
    // list is empty.
    if (!outer || !outer->is_object() || !outer->contains(packId) || !(*outer)[packId].is_array()) return std::nullopt;
    std::vector<std::string> keys;
    for (const auto& key : (*outer)[packId])
        if (key.is_string()) keys.push_back(key.get<std::string>());
    return keys;
}

std::shared_ptr<UIImage> HXEmojiManager::iconForPackId(const std::string& packId) {
    return iconForPackIdIsHighlightedIcon(packId, false);
}

std::shared_ptr<UIImage> HXEmojiManager::highlightedIconForPackId(const std::string& packId) {
    return iconForPackIdIsHighlightedIcon(packId, true);
}

std::shared_ptr<UIImage> HXEmojiManager::iconForPackIdIsHighlightedIcon(const std::string& packId, bool highlighted) {
    std::string key = keyForIconForPackIdIsHighlightedIcon(packId, highlighted);
    // Memory comes first because a freshly cut icon is there before its file is finished. Unlike
    // the emoji lookup, this starts no download, so the result is null until the icon sheet has
    // been cut.
    if (auto image = cachedImage(key)) return image;
    return readImageFileAtScreenScale(pathForIconForKey(key));
}

std::string HXEmojiManager::keyForIconForPackIdIsHighlightedIcon(const std::string& packId, bool highlighted) const {
    // Gives "icon-12" or "highlightedIcon-12". The first looks like the key of the icon stamp, but
    // that one belongs to lastUpdatedTimes and this one names a file.
    return std::string(highlighted ? "highlightedIcon" : "icon") + "-" + packId;
}

std::string HXEmojiManager::pathForIconForPackIdIsHighlightedIcon(const std::string& packId, bool highlighted) const {
    return pathForIconForKey(keyForIconForPackIdIsHighlightedIcon(packId, highlighted));
}

std::string HXEmojiManager::pathForIconForKey(const std::string& key) const { return pathForEmojiKey(key); }

CGSize HXEmojiManager::preferredEmojiSize() const {
    UIFont font = UIFontHXAdditions::preferredFontForMessageText();
    // The descender is negative below the baseline, so subtracting it adds its depth: 15 and -4
    // give a side of 19, the height of the text around the emoji.
    CGFloat side = font.ascender() - font.descender();
    return CGSize{side, side};
}

std::string HXEmojiManager::transliterationForEmojiPackEmojiIndex(const std::string& packId, long long emojiIndex) const {
    auto names = state()->emojiTransliterations->objectForKey(packId);
    // The index is tested for being negative before the cast, which would turn -1 into a huge
    // number. An index past the end, or an entry that is not a text, gets the general hint.
    if (names && names->is_array() && emojiIndex >= 0 && static_cast<std::size_t>(emojiIndex) < names->size()) {
        const auto& name = (*names)[static_cast<std::size_t>(emojiIndex)];
        if (name.is_string()) return name.get<std::string>();
    }
    return NSLocalizedString("emoji-button-accessibility-hint");
}

void HXEmojiManager::addEmojiToRecent(const HXEmoji& emoji) {
    addEmojiToRecent(emoji.packId().value_or(""), emoji.emojiIndexValue());
}

void HXEmojiManager::addEmojiToRecent(const std::string& packId, long long emojiIndex) {
    nlohmann::json entry = {{"pack_id", packId}, {"index", emojiIndex}, {"key", keyForEmojiPackEmojiIndex(packId, emojiIndex)}};
    auto& recent = *state()->recentEmojiList;
    // Removing the equal entry first makes a repeated pick move to the front without appearing
    // twice: picking C from A, B, C gives C, A, B. The list reaches the disk with the next save,
    // which is not scheduled here.
    recent.removeObject(entry);
    recent.insertObjectAtIndex(entry, 0);
    std::size_t limit = NSObjectHXAdditions::isIPad() ? kHXRecentEmojiLimitPad : kHXRecentEmojiLimitPhone;
    std::size_t count = recent.count();
    // Cuts from the old end: with a limit of 3 and 4 entries, the range starts at 3 and has length
    // 1.
    if (count > limit) recent.removeObjectsInRange(NSMakeRange(limit, count - limit));
}

std::vector<nlohmann::json> HXEmojiManager::recentlyUsedEmoji() const { return state()->recentEmojiList->arrayCopy(); }

// ---------------------------------------------------------------------------------------------
// Tests

std::size_t HXEmojiManager::downloadsInProgressForTesting() const { return state()->urlsInProgress->count(); }

namespace {
// Takes a copy and sorts it, so tests compare against a fixed order whatever order the set
// returns.
std::vector<std::string> sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}
}  // namespace

std::vector<std::string> HXEmojiManager::startedPackIdsForTesting() const { return sorted(state()->startedPackIds->allObjects()); }
std::vector<std::string> HXEmojiManager::completedPackIdsForTesting() const {
    // As worked out by the last saveRightNow that found started packs; a pack finished since then
    // is not in it yet.
    return sorted(state()->completedPackIds->allObjects());
}
