#pragma once
// The one entry point for sending a message and for sending it again. The chat screen hands it
// the composer's content; it makes up to three messages from it, stores each at once as pending
// (so the screen shows it and a crash or kill never loses it), and queues one operation per
// message on the serial post queue. There each operation makes one attempt: it finds its message
// again by its client guid, makes sure the photo or video is on the service, posts the message
// and applies the answer, or queues a retry, or gives the message up and says so.
//
// Notifications (default centre, no object):
//   "kHXSendMessageNotificationFailure"  userInfo {"source_guid", "chat_id"} (+ "video_data_is_nil": true),
//                                        posted on the post queue's thread;
//   "kHXSendMessageNotificationSuccess"  no userInfo, on the main queue after each successful post.

#include "Classes/Controllers/Chat/HXComposedMessage.h"
#include "Classes/Network/HXBaseOperation.h"
#include "Classes/Network/HXUploadImageOperation.h"
#include "Platform/CoreData/NSManagedObjectID.h"
#include "Platform/Net/NetError.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXMessage;

inline constexpr const char* kHXSendMessageNotificationFailure = "kHXSendMessageNotificationFailure";
inline constexpr const char* kHXSendMessageNotificationSuccess = "kHXSendMessageNotificationSuccess";
inline constexpr const char* kHXHasPostedAMessageKey = "HXHasPostedAMessage";

// A notice shown by the system while the application is not active.
struct HXLocalNotification {
    std::string alertBody;
    std::string alertAction;
    bool hasAction = true;
    nlohmann::json userInfo;
};

class HXSendMessageOperation : public HXBaseOperation {
public:
    // Retries follow at once, or after this many seconds while a photo is still uploading.
    static constexpr double kRetryWaitSeconds = 5.0;
    // The composer's sends join the post queue this long after the tap.
    static constexpr double kSendDelaySeconds = 0.3;
    // A pending message older than this (by its creation time) is failed at launch.
    static constexpr double kRespawnWindowSeconds = 5 * 60;
    // The provisional creation time lies this far ahead, so a new message sorts last.
    static constexpr double kProvisionalTimeOffsetSeconds = 2 * 60 * 60;

    // ---- class operations ----
    // Main thread. True when at least one send was made.
    static bool spawnOperationWithMessageComposerForOwningObjectId(HXComposedMessage& composer,
                                                                  const NSManagedObjectID& objectId);
    // Any thread; false for a missing message.
    static bool spawnOperationWithFailedMessageShouldWait(const std::shared_ptr<HXMessage>& message, bool shouldWait);
    static std::vector<std::shared_ptr<HXMessage>> allPendingMessages();
    static void markMessageNotPendingAndWithError(const std::shared_ptr<HXMessage>& message, bool failed);
    // At launch and activation: resends recent pending messages and fails the others.
    static void respawnPendingMessagesOrMarkAsError();

    // ---- the application around it (set by the application control) ----
    // Whether the application is active; retries happen only then. Default: active.
    static void setApplicationIsActiveProvider(std::function<bool()> provider);
    static bool applicationIsActive();
    // Shows a notice while the application is not active. Default: the system log only.
    static void setLocalNotificationPresenter(std::function<void(const HXLocalNotification&)> presenter);
    // The longer side of the screen in points, which previews are scaled to. Default: the main screen's.
    static void setPreviewMaximumResolution(std::optional<int> points);

    // ---- one send ----
    void createMessage();
    void postImageIfNeeded();
    void postVideoIfNeeded();
    void postMessage();
    nlohmann::json dictionaryForMessage(const std::shared_ptr<HXMessage>& message);
    bool attemptRetryOrFailIfNeeded();
    void performOperation() override;

    // Fields.
    std::shared_ptr<HXMessage> message;
    std::optional<Net::NetError> error;
    bool profile = false;
    bool shouldWaitOnRetry = false;
    std::optional<NSManagedObjectID> objectId;
    std::string messageGuid;
    HXUploadImageObject imageObject;
    std::string messageText;
    std::string venueName;
    std::string videoUUID;
    std::string videoPath;
    std::string imageUUID;
    HXCoordinate coordinate;
    std::vector<HXEmojiPlacement> emoji;

    // Whether an operation for this client guid is queued or running.
    static bool isSendInFlightForGuid(const std::string& guid);

    ~HXSendMessageOperation() override;

    // Tests: the clean state of the class (providers, presenter, pending hand-overs).
    static void resetForTesting();

private:
    // One operation per client guid is queued or running; false when another holds the guid.
    bool claimMessageGuid();
    // True when the message was asked for again while this operation held it.
    bool releaseMessageGuid();
    void profileLine(const char* stage) const;
    void postFailureNotification(bool videoDataIsNil);
    std::string conversationIdForMessage() const;
};
