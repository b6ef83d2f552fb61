#pragma once
// The emoji-pack manager: emoji images and names by pack and index. So far only what message
// texts need: the size of an inline emoji and an emoji's spoken name.

#include "Platform/CoreGraphics/CGGeometry.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class HXEmojiManager {
public:
    static HXEmojiManager& sharedEmoji();

    // A square whose side is the message font's ascender minus its descender.
    CGSize preferredEmojiSize() const;
    // The emoji's name from the pack's list of names, or the localised hint when there is none.
    std::string transliterationForEmojiPackEmojiIndex(const std::string& packId, long long emojiIndex) const;
    // The list of names of a pack (filled when the pack's catalogue is read).
    void setTransliterationsForEmojiPack(const std::string& packId, std::vector<std::string> names);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> names_;
};
