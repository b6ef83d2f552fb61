#pragma once
// Trims the store when the application goes to the background: removes the messages stored only
// for the likes list and, in every conversation with more than 100 visible messages, the oldest
// beyond the newest 100, but none younger than a day. Messages still being sent or that failed to
// send are never removed: they exist only here until the user sends or discards them. Runs inside
// a background task and stops early when that time runs out.

#include "Classes/Network/HXBaseOperation.h"
#include "Platform/Foundation/NSLock.h"

#include <atomic>
#include <cstdint>
#include <functional>

class HXDeleteOldMessagesOperation : public HXBaseOperation {
public:
    static constexpr int kMessagesKeptPerConversation = 100;
    static constexpr double kMinimumAgeSeconds = 86400;
    static constexpr std::int64_t kInvalidBackgroundTask = 0;

    // Keeps two prunes apart.
    static NSLock& deleteLock();

    void performOperation() override;

    std::atomic<std::int64_t> bgTask{kInvalidBackgroundTask};

    // The application's background tasks (set by the application control): begin answers a task
    // id and takes the expiry handler; end gives it back. Default: a task that never expires.
    using BeginBackgroundTask = std::function<std::int64_t(std::function<void()> expiry)>;
    using EndBackgroundTask = std::function<void(std::int64_t)>;
    static void setBackgroundTaskHandlers(BeginBackgroundTask begin, EndBackgroundTask end);

    // Whether a message may go: neither pending nor failed.
    static bool mayDeleteMessage(bool pending, bool failedUploading) { return !pending && !failedUploading; }
};
