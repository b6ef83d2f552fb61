#pragma once
// The view manager: builds and switches the root screens and opens conversations. So far only
// its memory of the conversation shown last (the user-defaults value "HXLastChatViewed",
// "group-<id>" or "user-<id>") and whether the conversation pane is on screen.

#include <optional>
#include <string>

inline constexpr const char* kHXLastChatViewedKey = "HXLastChatViewed";

class HXViewManager {
public:
    static HXViewManager& sharedManager();

    bool lastChatWasGroup() const;
    bool lastChatWasUser() const;
    // The part of "HXLastChatViewed" after its first "-"; none when missing, not a text, or without "-".
    std::optional<std::string> referenceIdForLastChat() const;
    void clearLastChat();
    // Whether the conversation pane is on screen (tests set it while there are no screens).
    bool isShowingCenter() const { return showingCenter_; }
    void setShowingCenterForTesting(bool showing) { showingCenter_ = showing; }

private:
    bool showingCenter_ = true;
};
