// The emoji-pack catalogue and its sprite sheets: the catalogue answer read as the fetch reads it
// (items kept or dropped, stored, each emoji pack's descriptors tested and its sheets asked for),
// then a sheet decoded as the image getter decodes a download and cut into icons and emoji as
// a finished download is, and what the keyboard and the text views ask for afterwards.
// Input: the catalogue's JSON, a zero byte, the sheet's bytes (PNG, JPEG or GIF).
#include "Classes/Emoji/HXEmojiManager.h"
#include "Platform/UIKit/UIImage.h"
#include "Tests/Fuzz/FuzzSupport.h"

#include <nlohmann/json.hpp>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    HuxloFuzz::usePrivateHome();
    HuxloFuzz::useManualClock();
    (void)HXEmojiManager::sharedEmoji();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parts = HuxloFuzz::pieces(data, size, 2);
    auto& manager = HXEmojiManager::sharedEmoji();
    static int runs = 0;
    // The emoji folder and the state stay small: every so many inputs start from nothing.
    if (++runs % 200 == 0) manager.clearEverything();

    auto catalogue = nlohmann::json::parse(parts[0], nullptr, false);
    if (!catalogue.is_discarded()) HXEmojiManager::handlePowerupsAnswer(catalogue, nullptr, nullptr);
    // No sheet download is answered here: the next input may ask for the same addresses again.
    manager.clearCurrentDownloads();

    std::string packId = "12";
    for (const auto& id : manager.emojiPacksIds()) packId = id;
    for (const auto& item : manager.allPowerups()) {
        if (item.is_object() && item.contains("meta") && item["meta"].is_object() && item["meta"].contains("pack_id") &&
            item["meta"]["pack_id"].is_number_integer())
            packId = std::to_string(item["meta"]["pack_id"].get<long long>());
    }
    if (parts.size() > 1) {
        const std::string& bytes = parts[1];
        auto sheet = UIImage::imageWithData(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        if (sheet) {
            manager.processIconSpriteWithPackId(sheet, packId);
            manager.processEmojiSpriteWithPackId(sheet, packId);
        }
    }
    for (const auto& id : manager.emojiPacksIds()) {
        (void)manager.titleForPackId(id);
        (void)manager.iconForPackId(id);
        (void)manager.highlightedIconForPackId(id);
        if (auto keys = manager.emojiForPackId(id)) {
            for (std::size_t i = 0; i < keys->size() && i < 3; ++i) {
                (void)manager.emojiForKey((*keys)[i]);
                (void)manager.transliterationForEmojiPackEmojiIndex(id, static_cast<long long>(i));
            }
        }
    }
    (void)manager.powerupDictionaryForPackId(packId);
    (void)manager.hasFailedDownloads();
    manager.saveRightNow();
    HuxloFuzz::drainMainQueue();
    return 0;
}
