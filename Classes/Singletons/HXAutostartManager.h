#pragma once
// Automatic direct-message rows: so that a new user's conversation list is not empty, a
// ready-to-start row is put in the inbox for every contact who already uses the service, when
// the feature flags allow it for new or for existing users. Also the clean-up of people met only
// through a nearby beacon. Jobs of the application task manager.

#include <atomic>
#include <functional>

inline constexpr const char* kHXFinishedAutostart = "finished_autostart";
inline constexpr const char* kHXAutostartChatType = "direct_message_auto";

class HXAutostartManager {
public:
    static constexpr double kRetryDelay = 1.0;

    static HXAutostartManager& sharedManager();

    void checkNeedsAutoFillWithBlock(std::function<void(bool)> block);
    void maybeAutoFillChatsWithRelationships();
    void autoFillChatsWithRelationships();
    void deleteIBeaconRandos();

    // Whether the user counts as new and whether the rows are wanted, from the settings now.
    static bool autoFillWanted();

    bool isLoadingAutostartDMs() const { return isLoadingAutostartDMs_.load(); }
    void setIsLoadingAutostartDMs(bool loading) { isLoadingAutostartDMs_ = loading; }
    // The object "finished_autostart" is posted with (the task manager); this object by default.
    const void* notificationSender = this;
    // Whether a relationships fetch is under way (the task manager's relationships operation).
    std::function<bool()> relationshipsOperationRunning;

    static void resetForTesting();

private:
    std::atomic<bool> isLoadingAutostartDMs_{false};
};
