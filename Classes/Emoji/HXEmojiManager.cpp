#include "Classes/Emoji/HXEmojiManager.h"

#include "Classes/Views/UIFont+HXAdditions.h"

#include "Platform/Foundation/NSLocalizedString.h"

HXEmojiManager& HXEmojiManager::sharedEmoji() {
    static HXEmojiManager manager;
    return manager;
}

CGSize HXEmojiManager::preferredEmojiSize() const {
    UIFont font = UIFontHXAdditions::preferredFontForMessageText();
    CGFloat side = font.ascender() - font.descender();
    return CGSize{side, side};
}

std::string HXEmojiManager::transliterationForEmojiPackEmojiIndex(const std::string& packId, long long emojiIndex) const {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = names_.find(packId);
        if (it != names_.end() && emojiIndex >= 0 && static_cast<std::size_t>(emojiIndex) < it->second.size()) {
            return it->second[static_cast<std::size_t>(emojiIndex)];
        }
    }
    return NSLocalizedString("emoji-button-accessibility-hint");
}

void HXEmojiManager::setTransliterationsForEmojiPack(const std::string& packId, std::vector<std::string> names) {
    std::lock_guard<std::mutex> guard(mutex_);
    names_[packId] = std::move(names);
}
