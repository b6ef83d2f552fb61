#pragma once
// The process-wide real-time client. It keeps one WebSocket to the push service and speaks Bayeux
// over it: a handshake, a connect that goes out again as soon as each connect reply arrives (the
// keep-alive), and subscriptions to the user's own channel plus the channel of the conversation on
// screen. A lost socket is reopened after 2.05, 4.05 and then 8.05 s. Events of the user channel
// (and read receipts of a direct conversation's channel while the application is active) are
// collected until 0.5 s pass without another, then handed as one batch to
// HXHandleChatEventOperation on the data queue. Typing on a conversation channel becomes a typing
// row in the store that goes 5.0 s after the typing event.
//
// Threads: socket callbacks arrive on the main thread; start, stop, the background-task steps and
// every delayed call run on the run-loop thread of HXBackgroundManager; the socket is created,
// sent to and closed on the chat queue; typing rows are written on the data queue.
//
// Screens subscribe the conversation they show and pair it with an unsubscribe:
//     HXChatClient::sharedClient()->subscribeToGroup(group);     // "/group/<id>"
//     HXChatClient::sharedClient()->unsubscribeFromGroup(group);
//     HXChatClient::sharedClient()->subscribeToUser(partner);    // "/direct_message/<a>_<b>"
//     HXChatClient::sharedClient()->sendTypeEventForGroupId(groupId);   // at most once a second
#include "Platform/Foundation/NSLock.h"
#include "Platform/Net/WebSocket.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class HXGroup;
class HXLine;
class HXUser;

// User-defaults key: the push-server registration has been made (or refused with status 400).
inline constexpr const char* kHXHasRegisteredWithPushServerKey = "HXHasRegisteredWithPushServer";
// User-defaults key of the push service's base URL (ends in "/"; its "faye" path is the Bayeux
// endpoint) and its default.
inline constexpr const char* kHXPushServiceBaseURLKey = "HXPushServiceBaseURL";
inline constexpr const char* kHXPushServiceBaseURLDefault = "https://push.huxlo.com:443/";

// The longest a batch of user-channel events waits while events keep coming less than the quiet
// period apart.
inline constexpr double kHXChatEventQuietPeriod = 0.5;
inline constexpr double kHXChatEventLongestWait = 2.0;
inline constexpr double kHXTypingRowLifetime = 5.0;
inline constexpr double kHXChatClientBackgroundGrace = 120.0;

using UIBackgroundTaskIdentifier = std::int64_t;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

class HXChatClient : public Net::WebSocketDelegate, public std::enable_shared_from_this<HXChatClient> {
public:
    // A group typer entry: one user id as carried by one typing event. Entries are compared by
    // identity when their own removal comes, by value otherwise.
    using TyperEntry = std::shared_ptr<const std::string>;
    struct TyperRecord {
        std::string userId;
        std::string groupId;
        TyperEntry entry;
    };

    // The application's side of the client, which the application object provides: whether the
    // application is active, and its background tasks (begin returns an identifier, or
    // UIBackgroundTaskInvalid; the expiry handler is called when the system takes the time back).
    struct ApplicationHooks {
        std::function<bool()> isActive;
        std::function<UIBackgroundTaskIdentifier(std::function<void()> expiryHandler)> beginBackgroundTask;
        std::function<void(UIBackgroundTaskIdentifier)> endBackgroundTask;
    };
    static void setApplicationHooks(ApplicationHooks hooks);
    static bool applicationIsActive();

    static std::shared_ptr<HXChatClient> sharedClient();
    // Tests: stops the shared client and makes the next sharedClient() a fresh one.
    static void resetSharedClientForTesting();

    HXChatClient();
    ~HXChatClient() override;

    // ---- the connection ----
    bool isRunning() const;
    void stopBgTask();
    void startBgTask();
    void closeWebsocket();
    void start();
    void stop();
    void stopInALittleBit();
    void stopBgTaskInALittleBit();
    void retryConnectingBackground();
    void retryConnecting();
    void sendPushRegistrationWithFilterAndRegistrationKey(const std::optional<std::string>& filter,
                                                          const std::optional<std::string>& key);
    void sendPushRegistration();
    void sendWebSocketMessageToChannel(nlohmann::json message, const std::string& channel);
    void sendHandshake();
    void sendConnect();
    void subscribeToChannel(const std::string& channel);
    void unsubscribeFromChannel(const std::string& channel);
    void subscribeToCurrentSubscriptions();
    void sendWebSocketConnect();
    void handleHandshake(const nlohmann::json& message);
    void handleConnect(const nlohmann::json& message);
    void handleDisconnect(const nlohmann::json& message);
    void handleSubscribe(const nlohmann::json& message);
    void handleUnsubscribe(const nlohmann::json& message);
    void reconnectOnChatThread();
    // Once connected again after a gap: the inbox and the subscribed conversations fetch what
    // was published while nothing was delivered.
    void catchUpIfNeeded();

    // ---- channels, typing and batching ----
    std::vector<TyperEntry> typersForGroup(const std::string& groupId);  // a copy, taken under the typers lock
    void updateAvatarAndDetailStringForTypersForTypingNotificationWithTypers(const std::shared_ptr<HXLine>& row,
                                                                           const std::vector<std::string>& typers);
    void updateTypingNotificationForGroup(const std::string& groupId);
    void autoRemoveGroupTyper(const TyperRecord& record);
    void primeAutoRemoveGroupTyper(const TyperRecord& record);
    void addTyperForGroup(const std::optional<std::string>& userId, const std::optional<std::string>& groupId);
    void removeGroupTyper(const TyperRecord& record);
    void removeTyperForGroup(const std::optional<std::string>& userId, const std::optional<std::string>& groupId);
    // Ends the typing of every one of these users in the group at once; the typing row is only
    // touched when one of them was typing.
    void removeTypersForGroup(std::vector<std::string> userIds, const std::string& groupId);
    void removeAllDMTypers();
    void removeAllGroupTypers();
    void removeAllTypers();
    void autoRemoveTyperForDM(const std::string& messageId);
    void primeAutoRemoveTyperForDM(const std::string& messageId);
    void addDMTyper(const std::optional<std::string>& userId);
    void removeDMTyper(const std::optional<std::string>& userId);
    void subscribeToGroup(const std::shared_ptr<HXGroup>& group);
    void unsubscribeFromGroup(const std::shared_ptr<HXGroup>& group);
    void subscribeToUser(const std::shared_ptr<HXUser>& user);
    void unsubscribeFromUser(const std::shared_ptr<HXUser>& user);
    void cancelPendingChatEvents();
    void submitPendingChatEventsDelayed();
    void submitPendingChatEvents();
    void handlePayloadForOperationDelayed(nlohmann::json event);
    void handleMessageForChannel(nlohmann::json data, const std::string& channel);
    void sendTypeEventForChannel(const std::string& channel);
    void sendTypeEventForGroupId(const std::string& groupId);
    void sendTypeEventForUserChatId(const std::string& chatId);

    // ---- fields ----
    std::optional<std::string> clientId() const;
    void setClientId(const std::optional<std::string>& clientId);
    bool shouldBeRunning() const;
    double lastStartTime() const;
    double lastReconnectSleep() const;
    std::set<std::string> currentSubscriptions() const;
    std::shared_ptr<Net::WebSocket> webSocket() const;
    UIBackgroundTaskIdentifier bgTask() const { return bgTask_.load(); }
    std::size_t pendingChatEventCount() const;

    // The user channel of the signed-in user ("/user/<id>"), or none without one.
    static std::optional<std::string> userChannel();
    // The push service's "faye" endpoint as a WebSocket URL (https -> wss, http -> ws).
    static std::string fayeURL();

    // Socket callbacks (main thread).
    void webSocketDidOpen(const std::shared_ptr<Net::WebSocket>& webSocket) override;
    void webSocketDidReceiveMessage(const std::shared_ptr<Net::WebSocket>& webSocket, const std::string& message) override;
    void webSocketDidFailWithError(const std::shared_ptr<Net::WebSocket>& webSocket, const Net::NetError& error) override;
    void webSocketDidCloseWithCodeReasonWasClean(const std::shared_ptr<Net::WebSocket>& webSocket, int code,
                                                 const std::string& reason, bool wasClean) override;

private:
    static bool onRunLoopThread();
    void onRunLoop(std::function<void()> fn);
    void onChatQueue(std::function<void()> fn);
    void onDataQueue(std::function<void()> fn);
    bool isCurrentSocket(const std::shared_ptr<Net::WebSocket>& socket) const;
    void handleReply(nlohmann::json& message);
    NSLock& typersLock();
    void deleteGroupTypingRow(const std::shared_ptr<HXLine>& row);

    mutable std::mutex fieldsMutex_;  // the fields shared by the main thread, run-loop thread and chat queue
    std::map<std::string, std::vector<TyperEntry>> currentlyTypingInGroup_;
    bool shouldBeRunning_ = false;
    std::shared_ptr<Net::WebSocket> webSocket_;
    std::set<std::string> currentSubscriptions_;
    std::optional<std::string> clientId_;
    // A connection was up before (so a new one follows a gap), and a gap is still to be caught up.
    bool everConnected_ = false;
    bool needsCatchUp_ = false;
    // When the server last delivered a frame (seconds since 1970), and, for the gap to catch up,
    // that time as it stood when the gap began: nothing published before it was missed.
    double lastFrameReceivedAt_ = 0;
    double gapStartedAfter_ = 0;
    // Notes a gap to catch up (under fieldsMutex_); a second gap before the catch-up keeps the
    // first one's start.
    void noteGapLocked();
    double lastStartTime_ = 0;
    double lastReconnectSleep_ = 1.0;
    std::atomic<UIBackgroundTaskIdentifier> bgTask_{UIBackgroundTaskInvalid};

    mutable std::mutex pendingMutex_;
    std::optional<std::vector<nlohmann::json>> pendingChatEvents_;
    double firstPendingTime_ = 0;  // when the oldest event of the pending batch arrived
    double lastPendingTime_ = 0;   // when the newest one did
    bool batchTimerArmed_ = false;  // the batch's timer is set (or about to be)
    // While the open batch holds only new messages of one kind, its full slices go to the store
    // as they fill; how many of its events went so far.
    bool slicesAhead_ = false;
    int sliceKind_ = 0;
    std::size_t eventsStoredAhead_ = 0;
};
