#pragma once
// The emoji-pack manager: fetches the pack catalogue from the emoji-pack service, downloads each
// pack's two sprite sheets (the tab icon in its normal and highlighted form, and the emoji), cuts
// them into one PNG file per cell in the "hxEmoji" folder of the documents directory, keeps its
// state in files beside that folder, and answers emoji images, icons, names and the recent list
// by pack id and emoji index.
//
// State shared by every instance (the pack tables, the sets of cut, started, failed and completed
// packs, the downloads in progress, the recent list) lives in one bundle that the class set-up
// makes and `clearEverything` replaces. Work that began with the old bundle keeps it for its own
// bookkeeping; cutting, saving and replacing the bundle exclude each other.
//
// Notifications: "emoji_ready" (sender: the manager) on the main queue when every pack started in
// this run has both sprites cut, and after a failed catalogue fetch; "emoji_sprites_ready" on the
// image queue after an emoji sheet was cut, with the pack id (a string) as `objectValue`.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/Net/NetError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class HXEmoji;
class UIImage;

inline constexpr const char* kHXEmojiReadyNotification = "emoji_ready";
inline constexpr const char* kHXEmojiSpritesReadyNotification = "emoji_sprites_ready";
// The pseudo pack of the keyboard's recent tab: an icon, no catalogue item, no emoji sheet.
inline constexpr const char* kHXEmojiRecentEmoji = "kHXEmojiRecentEmoji";
// The object-store key of the catalogue.
inline constexpr const char* kHXAllPowerupsCacheKey = "allPowerups";
// The image resource cut as the recent tab's icon sheet.
inline constexpr const char* kHXRecentEmojiSpriteImageName = "recentEmojiSprite";
// The pack-image storage host that on-demand emoji sheets come from (a setting, as every
// service address is), and the path of a pack's emoji sheet there.
inline constexpr const char* kHXEmojiPackImageBaseURLKey = "HXEmojiPackImageBaseURL";
inline constexpr const char* kHXEmojiPackImageBaseURLDefault = "https://packs.huxlo.com";
inline constexpr const char* kHXEmojiOnDemandSpritePathFormat = "/emoji/%@/keyboard.xhdpi.80x80.png";

// Limits on a sprite sheet from the network, checked before it is cut: the cell side in pixels
// and the number of cells. Emoji indexes are 16-bit, and real sheets have 80-pixel cells.
inline constexpr double kHXEmojiSpriteMaximumCellPixels = 512;
inline constexpr long kHXEmojiSpriteMaximumCells = 1024;
// The largest emoji or icon file read back from the emoji folder.
inline constexpr std::size_t kHXEmojiFileMaximumBytes = 4u * 1024 * 1024;
// Decoded emoji images kept in memory at most (the oldest go first).
inline constexpr std::size_t kHXEmojiImageCacheCapacity = 600;
// The recent list's length: on a phone, on a pad.
inline constexpr std::size_t kHXRecentEmojiLimitPhone = 17;
inline constexpr std::size_t kHXRecentEmojiLimitPad = 59;

class HXEmojiManager {
public:
    using PowerupsSuccessBlock = std::function<void(const nlohmann::json& array)>;
    using PowerupsFailureBlock = std::function<void(const Net::NetError& error)>;

    // ---- the shared instance and the class set-up ----
    static HXEmojiManager& sharedEmoji();
    // Makes the state bundle afresh from the files (runs once before first use, and again from
    // clearEverything).
    static void initialize();

    static std::string cacheDirectory();
    static std::string emojiReferencesSavePath();
    static std::string emojiTransliterationsSavePath();
    static std::string recentEmojiListSavePath();
    static std::string completedKeyboardSpritesPath();
    static std::string completedIconSpritesPath();
    static std::string completedInlineSpritesPath();
    static std::string emojiLastUpdatedPath();

    // ---- catalogue, processing, saving, reset ----
    void commonInit();
    // GET "powerups" on the emoji-pack service; the handlers run on the data queue.
    void getAvailablePowerupsWithBlockFailure(PowerupsSuccessBlock success, PowerupsFailureBlock failure);
    // The catalogue answer as the fetch's success reads it: the kept items replace the catalogue,
    // are stored, and every emoji pack among them passes the processing decision. An answer
    // without a list of powerups counts as a failed fetch and leaves the catalogue as it is.
    static void handlePowerupsAnswer(const nlohmann::json& response, const PowerupsSuccessBlock& success,
                                     const PowerupsFailureBlock& failure);
    // A snapshot of the catalogue (items in the service's order).
    std::vector<nlohmann::json> allPowerups() const;
    void saveRightNow();
    // One save 2.0 s after the last call (the timer on the main run loop, the save on the image queue).
    void saveEventually();
    void delayedSaveEventually();
    void clearMemoryCache();
    void clearEverything();
    void clearCurrentDownloads();
    std::string titleForPackId(const std::string& packId) const;
    bool hasFailedDownloads() const;
    // Loading ended in a failure: no sheet is downloading, and a sheet download or the last
    // catalogue fetch failed (the keyboard then offers its retry rather than a spinner).
    bool hasLoadingFailure() const;
    std::vector<std::string> emojiPacksIds() const;
    // The first "emoji" item whose pack id is this one; null when none.
    nlohmann::json powerupDictionaryForPackId(const std::string& packId) const;
    static std::string iconKeyForLastUpdatedPack(const std::string& packId);
    static std::string spritesKeyForLastUpdatedPack(const std::string& packId);
    bool isTimestampNewerThanLastIconProcessedForPackId(const nlohmann::json& stamp, const std::string& packId) const;
    bool isTimestampNewerThanLastSpritesProcessedForPackId(const nlohmann::json& stamp, const std::string& packId) const;
    void saveTimestampForIconsInPackId(const nlohmann::json& stamp, const std::string& packId);
    void saveTimestampForSpritesInPackId(const nlohmann::json& stamp, const std::string& packId);
    void maybeProcessEmojiPowerupDictionary(const nlohmann::json& item);
    void processEmojiPowerupDictionary(const nlohmann::json& item);

    // ---- sprite download and cutting ----
    void downloadIconSpriteAtURLStringForPackId(const std::string& urlString, const std::string& packId);
    void downloadEmojiSpriteAtURLStringForPackId(const std::string& urlString, const std::string& packId);
    void processEmojiSpriteWithPackId(const std::shared_ptr<UIImage>& sheet, const std::string& packId);
    void processIconSpriteWithPackId(const std::shared_ptr<UIImage>& sheet, const std::string& packId);
    void saveEmojiImageForKey(const std::shared_ptr<UIImage>& image, const std::string& key);
    void saveIconForPackIdIsHighlightedIcon(const std::shared_ptr<UIImage>& image, const std::string& packId,
                                            bool highlighted);

    // ---- lookup, keys, names, recent list ----
    std::string keyForEmojiPackEmojiIndex(const std::string& packId, long long emojiIndex) const;
    std::string keyForEmojiObject(const HXEmoji& emoji) const;
    // The file of a key in the emoji folder; empty for a key that would leave the folder.
    std::string pathForEmojiKey(const std::string& key) const;
    std::optional<std::string> packIdForKey(const std::string& key) const;
    long long packIndexForKey(const std::string& key) const;
    std::shared_ptr<UIImage> emojiForKey(const std::string& key);
    // The image, or none while it is missing (the pack's emoji sheet is then downloaded).
    std::shared_ptr<UIImage> emojiForEmojiObject(const HXEmoji& emoji);
    std::shared_ptr<UIImage> emojiForPackIdEmojiIndex(const std::string& packId, long long emojiIndex);
    // The pack's emoji keys in index order, or none.
    std::optional<std::vector<std::string>> emojiForPackId(const std::string& packId) const;
    std::shared_ptr<UIImage> iconForPackId(const std::string& packId);
    std::shared_ptr<UIImage> highlightedIconForPackId(const std::string& packId);
    std::shared_ptr<UIImage> iconForPackIdIsHighlightedIcon(const std::string& packId, bool highlighted);
    std::string keyForIconForPackIdIsHighlightedIcon(const std::string& packId, bool highlighted) const;
    std::string pathForIconForPackIdIsHighlightedIcon(const std::string& packId, bool highlighted) const;
    std::string pathForIconForKey(const std::string& key) const;
    // A square whose side is the message font's ascender minus its descender.
    CGSize preferredEmojiSize() const;
    // The emoji's name from the pack's list of names, or the localised hint when there is none.
    std::string transliterationForEmojiPackEmojiIndex(const std::string& packId, long long emojiIndex) const;
    void addEmojiToRecent(const HXEmoji& emoji);
    void addEmojiToRecent(const std::string& packId, long long emojiIndex);
    // Entries {"pack_id", "index", "key"}, most recent first.
    std::vector<nlohmann::json> recentlyUsedEmoji() const;

    // A pack id that may name files and request paths: letters, digits and "_" only.
    static bool isUsablePackId(const std::string& packId);

    // Tests: forget the in-memory state and set up again from the files, as a relaunch does (the
    // catalogue is read back from the object store). Pending debounced saves are dropped.
    static void resetForTesting();
    // Tests: downloads in progress in the current state.
    std::size_t downloadsInProgressForTesting() const;
    std::vector<std::string> startedPackIdsForTesting() const;
    std::vector<std::string> completedPackIdsForTesting() const;

    // The class-wide state bundle (defined with the code).
    struct State;

private:
    HXEmojiManager();
    static std::shared_ptr<State> state();
    std::shared_ptr<UIImage> cachedImage(const std::string& key) const;
    void cacheImage(const std::string& key, const std::shared_ptr<UIImage>& image);
    void downloadSprite(const std::string& urlString, const std::string& packId, bool emojiSheet);
    static void loadPowerupsFromCache();

    mutable std::mutex cacheMutex_;
    std::unordered_map<std::string, std::shared_ptr<UIImage>> cache_;
};
