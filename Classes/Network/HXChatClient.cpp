/*
 * Keeps one web socket to the push server open, speaks the Faye protocol over it and turns what
 * arrives into stored data. Opening leads to a handshake, a connect and the subscriptions; a
 * refusal or a lost socket leads through a growing back-off to a new start. Events on the user's
 * own channel are gathered into batches for HXHandleChatEventOperation, while typing events make
 * short-lived rows. Delayed calls live on the run-loop thread, typer lists change on the chat
 * queue, store work runs on the data queue and socket callbacks on the main queue. fieldsMutex_
 * guards the connection state, pendingMutex_ the open batch.
 */
#include "Classes/Network/HXChatClient.h"
#include "Classes/Network/HXChatClientTaskRequests.h"

#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXHandleChatEventOperation.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PlatformClock.h"

#include <algorithm>
#include <utility>
#include <cstdio>

namespace {

// 31 years with 8 leap days are 11323 days of 86400 seconds. Subtracting them moves a time counted
// from 1970 to one counted from 2001, the base in which start times are kept.
constexpr double kSecondsFrom1970To2001 = 978307200.0;
// The back-off's extra wait is a single-precision constant.
constexpr float kReconnectExtraWait = 0.05f;
constexpr const char* kTypingDots = "\u25CF \u25CF \u25CF";
// A group has a single typing row that stands for all its typers, so the row carries this fixed
// text where a line would name its sender.
constexpr const char* kGroupTypingRowUserId = "typingNotification";

const std::vector<std::string>& supportedConnectionTypes() {
    static const std::vector<std::string> types{"long-polling", "callback-polling", "iframe", "websocket"};
    return types;
}

double secondsSinceReferenceDate() { return PlatformClock::now() - kSecondsFrom1970To2001; }

// An empty stored token is reported as none, so callers have one test for being signed out. They
// then send nothing, or in webSocketDidOpen() begin with a handshake.
std::optional<std::string> accessToken() {
    auto token = HXSettingsManager::sharedSettings().token();
    if (token.empty()) return std::nullopt;
    return token;
}

std::string signedInUserId() { return HXSettingsManager::sharedSettings().user()->userId(); }

// A non-empty text as it is, a number as its decimal text, anything else none.
std::optional<std::string> idText(const nlohmann::json& value) {
    if (value.is_string()) {
        auto text = value.get<std::string>();
        if (text.empty()) return std::nullopt;
        return text;
    }
    if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
    if (value.is_number_float()) {
        // A whole number sent as 12345.0 becomes "12345", without fraction or exponent, and so
        // equals the same id sent as an integer or as text.
        double d = value.get<double>();
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.0f", d);
        return std::string(buffer);
    }
    return std::nullopt;
}

std::optional<std::string> stringField(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool beginsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string removingEvery(std::string text, const std::string& what) {
    // The search begins again from the front after each erase, so a match formed by joining the
    // two sides is removed too. The searched text must not be empty, since an empty one is found
    // at position 0 for ever. Example: removing "/group/" from "/group/42" leaves "42".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what)) text.erase(at, what.size());
    return text;
}

// This and the other shared objects below are function-local statics, made at first use, so they
// do not depend on the order in which source files are initialised.
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<HXChatClient>& sharedSlot() {
    static std::shared_ptr<HXChatClient> client;
    return client;
}
// The typers lock, made with the shared client.
NSLock& sharedTypersLock() {
    static NSLock lock;
    return lock;
}

std::mutex& hooksMutex() {
    static std::mutex mutex;
    return mutex;
}
HXChatClient::ApplicationHooks& hooks() {
    static HXChatClient::ApplicationHooks value;
    return value;
}
std::atomic<UIBackgroundTaskIdentifier> nextBackgroundTask{1};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Application hooks and the shared instance

void HXChatClient::setApplicationHooks(ApplicationHooks newHooks) {
    std::lock_guard<std::mutex> guard(hooksMutex());
    hooks() = std::move(newHooks);
}

bool HXChatClient::applicationIsActive() {
    // The hook is copied under the mutex and called after its release, so a hook that itself comes
    // back to these functions does not block on a mutex its own thread holds. With no hook
    // installed the application counts as active.
    std::function<bool()> isActive;
    {
        std::lock_guard<std::mutex> guard(hooksMutex());
        isActive = hooks().isActive;
    }
    return isActive ? isActive() : true;
}

std::shared_ptr<HXChatClient> HXChatClient::sharedClient() {
    std::lock_guard<std::mutex> guard(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) {
        sharedTypersLock();
        slot = std::make_shared<HXChatClient>();
    }
    return slot;
}

void HXChatClient::resetSharedClientForTesting() {
    std::shared_ptr<HXChatClient> old;
    {
        std::lock_guard<std::mutex> guard(sharedMutex());
        // The slot is emptied first: from here on sharedClient() makes a new client while the old
        // one is wound down through the local pointer.
        old.swap(sharedSlot());
    }
    if (!old) return;
    {
        std::lock_guard<std::mutex> guard(old->fieldsMutex_);
        // Cleared before the socket goes, so that a reconnect already waiting on the chat queue
        // finds the client stopped and does not bring it up again.
        old->shouldBeRunning_ = false;
        old->clientId_.reset();
    }
    old->closeWebsocket();
    // Its delayed calls live on the run-loop thread.
    const void* target = old.get();
    performOnThread(HXBackgroundManager::backgroundRunLoopThread(), [target] { cancelPreviousPerformRequests(target); },
                    true);
    // Let queued work of the old client finish before the next test starts. A data-queue save
    // waits for its merge on the main thread, so the main thread waits by running its loop.
    auto manager = HXBackgroundManager::sharedManager();
    for (const auto& queue : {manager->backgroundChatDispatchQueue(), manager->backgroundDispatchQueue()}) {
        if (!NSThread::isMainThread()) {
            queue->sync([] {});
            continue;
        }
        // The flag is owned jointly with the queued block, because that block may run after this
        // pass of the loop has ended.
        auto done = std::make_shared<std::atomic<bool>>(false);
        queue->async([done] { done->store(true); });
        NSRunLoop::runUntil([done] { return done->load(); }, 30);
    }
}

HXChatClient::HXChatClient() = default;

HXChatClient::~HXChatClient() { closeWebsocket(); }

// ---------------------------------------------------------------------------------------------
// Threads

bool HXChatClient::onRunLoopThread() {
    return NSThread::currentThread().get() == HXBackgroundManager::backgroundRunLoopThread().get();
}

// Runs the work at once when already on the run-loop thread and posts it otherwise. The methods
// below use it to move themselves over: the first pass posts a call to the same method and
// returns, the second passes the thread check and does the work. The shared pointer captured on
// the way keeps the client alive until then.
void HXChatClient::onRunLoop(std::function<void()> fn) {
    if (onRunLoopThread()) {
        fn();
        return;
    }
    HXBackgroundManager::backgroundRunLoop()->performBlock(std::move(fn));
}

void HXChatClient::onChatQueue(std::function<void()> fn) {
    HXBackgroundManager::sharedManager()->runBackgroundBlockInChatQueue(std::move(fn));
}

void HXChatClient::onDataQueue(std::function<void()> fn) {
    HXBackgroundManager::sharedManager()->runBackgroundBlock(std::move(fn));
}

// ---------------------------------------------------------------------------------------------
// Fields

std::optional<std::string> HXChatClient::clientId() const {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    return clientId_;
}

void HXChatClient::setClientId(const std::optional<std::string>& clientId) {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    clientId_ = clientId;
}

bool HXChatClient::shouldBeRunning() const {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    return shouldBeRunning_;
}

double HXChatClient::lastStartTime() const {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    return lastStartTime_;
}

double HXChatClient::lastReconnectSleep() const {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    return lastReconnectSleep_;
}

std::set<std::string> HXChatClient::currentSubscriptions() const {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    return currentSubscriptions_;
}

std::shared_ptr<Net::WebSocket> HXChatClient::webSocket() const {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    return webSocket_;
}

std::size_t HXChatClient::pendingChatEventCount() const {
    std::lock_guard<std::mutex> guard(pendingMutex_);
    // Events already handed over as slices are no longer counted, so this can be 0 while a batch
    // is still open.
    return pendingChatEvents_ ? pendingChatEvents_->size() : 0;
}

// User 42 gets "/user/42". Without a user id there is no channel, and start() then adds none to
// the subscriptions.
std::optional<std::string> HXChatClient::userChannel() {
    auto userId = signedInUserId();
    if (userId.empty()) return std::nullopt;
    return NSString::stringWithFormat("/user/%@", userId);
}

std::string HXChatClient::fayeURL() {
    auto base = NSUserDefaults::standardUserDefaults()->stringForKey(kHXPushServiceBaseURLKey);
    std::string url = base;
    if (url.empty()) url = kHXPushServiceBaseURLDefault;
    // The path is appended with nothing in between, so the configured base has to end in a slash.
    // Afterwards only the scheme is exchanged: 8 characters are cut for https and 7 for http, and
    // the rest of the URL stays as it was. A base that already has another scheme passes through
    // unchanged.
    url = NSString::stringWithFormat("%@faye", url);
    if (beginsWith(url, "https://")) {
        url = "wss://" + url.substr(8);
    } else if (beginsWith(url, "http://")) {
        url = "ws://" + url.substr(7);
    }
    return url;
}

// Callbacks arrive later on the main queue, so one from a socket that has since been replaced or
// closed can still turn up. Comparing it with the stored socket lets the handlers ignore it; a
// null socket is never the current one.
bool HXChatClient::isCurrentSocket(const std::shared_ptr<Net::WebSocket>& socket) const {
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    return socket && socket == webSocket_;
}

// ---------------------------------------------------------------------------------------------
// The connection

bool HXChatClient::isRunning() const {
    auto socket = webSocket();
    return socket && socket->readyState() == Net::WebSocket::ReadyState::Open;
}

void HXChatClient::startBgTask() {
    auto self = shared_from_this();
    if (!onRunLoopThread()) {
        onRunLoop([self] { self->startBgTask(); });
        return;
    }
    // A stored id means background time is already held, so a further call asks for nothing. The
    // request is made only while the application is active, and the hook itself is called on the
    // main thread.
    if (bgTask_.load() != UIBackgroundTaskInvalid) return;
    if (!applicationIsActive()) return;
    performOnMainThread(
        [self] {
            std::function<UIBackgroundTaskIdentifier(std::function<void()>)> begin;
            {
                std::lock_guard<std::mutex> guard(hooksMutex());
                begin = hooks().beginBackgroundTask;
            }
            // The expiry handler holds the client weakly, so an outstanding background task does
            // not keep the client alive.
            std::weak_ptr<HXChatClient> weak = self;
            auto expiry = [weak] {
                if (auto strong = weak.lock()) strong->stopBgTask();
            };
            // Without a hook an id from the local counter stands in, so the rest of the class sees
            // a held task either way. start() reads the stored id to decide whether it may connect
            // while the application is inactive.
            UIBackgroundTaskIdentifier task = begin ? begin(expiry) : nextBackgroundTask.fetch_add(1);
            self->bgTask_.store(task);
        },
        false);
}

void HXChatClient::stopBgTask() {
    auto self = shared_from_this();
    if (!onRunLoopThread()) {
        onRunLoop([self] { self->stopBgTask(); });
        return;
    }
    if (bgTask_.load() == UIBackgroundTaskInvalid) return;
    performOnMainThread(
        [self] {
            // Checked again here, because two stops can both pass the first check before either
            // reaches the main thread. The later one finds the id already invalid, and the hook is
            // told once.
            auto task = self->bgTask_.load();
            if (task == UIBackgroundTaskInvalid) return;
            std::function<void(UIBackgroundTaskIdentifier)> end;
            {
                std::lock_guard<std::mutex> guard(hooksMutex());
                end = hooks().endBackgroundTask;
            }
            if (end) end(task);
            self->bgTask_.store(UIBackgroundTaskInvalid);
        },
        false);
}

void HXChatClient::closeWebsocket() {
    std::shared_ptr<Net::WebSocket> socket;
    {
        std::lock_guard<std::mutex> guard(fieldsMutex_);
        // Taking the socket out under the mutex gives it to one caller only: a second call finds
        // null and returns. The socket's own methods are then called with the mutex free.
        socket.swap(webSocket_);
    }
    if (!socket) return;
    // The delegate goes before the close, so that a close made on purpose is not reported back as
    // a lost connection, which would start the back-off.
    socket->setDelegate({});
    auto state = socket->readyState();
    if (state != Net::WebSocket::ReadyState::Closing && state != Net::WebSocket::ReadyState::Closed) {
        socket->close();
    }
}

void HXChatClient::start() {
    auto self = shared_from_this();
    if (!onRunLoopThread()) {
        onRunLoop([self] { self->start(); });
        return;
    }
    // A start overrules a stop planned by stopInALittleBit() and takes the place of a back-off
    // start still waiting, so that at most one of these timers is left behind it.
    cancelPreviousPerformRequests(this, "stop", nullptr);
    cancelPreviousPerformRequests(this, "start", nullptr);
    onChatQueue([self] {
        // Neither of these returns plans a retry. Without a token the client stays down until
        // start() is called again, and an inactive application connects only while it holds a
        // background task.
        if (!accessToken()) return;
        if (!applicationIsActive() && self->bgTask_.load() == UIBackgroundTaskInvalid) return;
        double now = secondsSinceReferenceDate();
        // The choice is made under the mutex but carried out after it, since sendConnect() and
        // closeWebsocket() take the same mutex and a std::mutex cannot be locked twice by one
        // thread.
        bool tooSoon = false;
        bool open = false;
        {
            std::lock_guard<std::mutex> guard(self->fieldsMutex_);
            // Example: with the last start at 100 and an interval of 4, a start at 102 is too
            // soon, as 2 < 4. retryConnecting() raises the interval to 8 and plans a start 8.05
            // seconds later, at about 110.05; by then 10.05 seconds have passed, which is not
            // below 8, and the start goes ahead.
            if (now - self->lastStartTime_ < self->lastReconnectSleep_) {
                tooSoon = true;
            } else {
                self->shouldBeRunning_ = true;
                self->lastStartTime_ = now;
                auto channel = userChannel();
                // handleMessageForChannel() drops events of channels that are not in this set, so
                // the user's own channel has to be in it before anything arrives. Being a set, it
                // does not grow with repeated starts.
                if (channel) self->currentSubscriptions_.insert(*channel);
                open = self->webSocket_ && self->webSocket_->readyState() == Net::WebSocket::ReadyState::Open;
            }
        }
        if (tooSoon) {
            // Starts come no closer together than the back-off interval.
            self->retryConnecting();
            return;
        }
        // A socket that is still open is kept and only sent another connect. In any other state it
        // is discarded and a new one is made, which also covers a socket stuck while opening.
        if (open) {
            self->sendConnect();
            return;
        }
        self->closeWebsocket();
        auto socket = Net::WebSocket::create(Net::HTTPRequest("GET", fayeURL()));
        socket->setDelegateQueue(DispatchQueue::main());
        socket->setDelegate(std::static_pointer_cast<Net::WebSocketDelegate>(self));
        {
            // Stored before open(), because the callbacks compare their socket with this field and
            // would ignore the opening of one not yet stored.
            std::lock_guard<std::mutex> guard(self->fieldsMutex_);
            self->webSocket_ = socket;
        }
        socket->open();
        self->sendPushRegistration();
    });
}

void HXChatClient::stop() {
    auto self = shared_from_this();
    if (!onRunLoopThread()) {
        onRunLoop([self] { self->stop(); });
        return;
    }
    // The pending back-off start is cancelled here too, which is why retryConnecting() has to call
    // stop() before it plans its own.
    cancelPreviousPerformRequests(this, "start", nullptr);
    cancelPreviousPerformRequests(this, "stop", nullptr);
    onChatQueue([self] {
        {
            std::lock_guard<std::mutex> guard(self->fieldsMutex_);
            // The subscriptions and the back-off interval are left alone: the next connection
            // takes up the same channels, and a stop does not shorten the wait. Clearing the
            // client id makes that connection begin with a handshake instead of reusing the id.
            self->shouldBeRunning_ = false;
            self->clientId_.reset();
        }
        self->closeWebsocket();
        self->stopBgTask();
    });
}

void HXChatClient::stopInALittleBit() {
    auto self = shared_from_this();
    if (!onRunLoopThread()) {
        onRunLoop([self] { self->stopInALittleBit(); });
        return;
    }
    // Cancelling first means that a repeated call moves the stop further out instead of adding a
    // second one. A start() during the grace period cancels it through the same "stop" key, so a
    // short absence leaves the connection untouched.
    cancelPreviousPerformRequests(this, "stop", nullptr);
    performAfterDelay(this, "stop", kHXChatClientBackgroundGrace, [self] { self->stop(); });
}

void HXChatClient::stopBgTaskInALittleBit() {
    auto self = shared_from_this();
    if (!onRunLoopThread()) {
        onRunLoop([self] { self->stopBgTaskInALittleBit(); });
        return;
    }
    cancelPreviousPerformRequests(this, "stopBgTask", nullptr);
    performAfterDelay(this, "stopBgTask", kHXChatClientBackgroundGrace, [self] { self->stopBgTask(); });
}

void HXChatClient::retryConnectingBackground() {
    auto self = shared_from_this();
    if (!onRunLoopThread()) {
        onRunLoop([self] { self->retryConnectingBackground(); });
        return;
    }
    double wait = 0;
    {
        // The new interval and its timer appear together: whoever reads the interval may count
        // on the retry already being scheduled from the same moment.
        std::lock_guard<std::mutex> guard(fieldsMutex_);
        // From 1 the interval goes to 2, 4 and 8 and then stays at 8, giving waits of about 2.05,
        // 4.05 and 8.05 seconds. The small extra keeps the planned start() clear of its own
        // interval; a timer firing exactly on it could be judged too soon and double the interval
        // again. An opened socket or a granted handshake sets it back to 1.
        if (lastReconnectSleep_ < 8.0) lastReconnectSleep_ *= 2.0;
        wait = lastReconnectSleep_ + static_cast<double>(kReconnectExtraWait);
        performAfterDelay(this, "start", wait, [self] { self->start(); });
    }
    HXLog("(WEBSOCKET) reconnecting in %f s", wait);
}

void HXChatClient::retryConnecting() {
    auto self = shared_from_this();
    // The order matters: stop() cancels any planned start, so run second it would cancel the one
    // being planned. Both steps go to the run-loop thread, which takes them in this order. stop()
    // also forgets the client id, so a retry goes through a fresh handshake.
    stop();
    onRunLoop([self] { self->retryConnectingBackground(); });
}

void HXChatClient::sendPushRegistrationWithFilterAndRegistrationKey(const std::optional<std::string>& filter,
                                                                    const std::optional<std::string>& key) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // The flag is kept in the user defaults and so outlasts the process: once a registration has
    // been accepted, later starts skip the request.
    if (defaults->boolForKey(kHXHasRegisteredWithPushServerKey) || !accessToken()) return;
    nlohmann::json registration{{"service", "huxlo"}};
    if (key) registration["registration_id"] = *key;
    if (filter) registration["filter"] = *filter;
    nlohmann::json body{{"push_registration", registration}};
    auto markRegistered = [] {
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults->setBoolForKey(true, kHXHasRegisteredWithPushServerKey);
        defaults->synchronize();
    };
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        "push_registrations", body,
        HXAPIClient::SuccessBlock([markRegistered](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
            markRegistered();
        }),
        HXAPIClient::FailureBlock([markRegistered](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            // An answer of 400 sets the flag as well, so a request the server rejects as malformed
            // is not sent again with every new socket. Other failures leave it unset, and the next
            // new socket tries again.
            if (error.statusCode == 400) markRegistered();
        }));
}

void HXChatClient::sendPushRegistration() { sendPushRegistrationWithFilterAndRegistrationKey(std::nullopt, std::nullopt); }

void HXChatClient::sendWebSocketMessageToChannel(nlohmann::json message, const std::string& channel) {
    auto socket = webSocket();
    // A message for a socket that is not open is dropped, so callers must not count on delivery.
    // Subscriptions survive this because they are kept in currentSubscriptions_ and sent again
    // after the next handshake.
    if (!socket || socket->readyState() != Net::WebSocket::ReadyState::Open) {
        // Nothing is queued: the connection is (re)started instead.
        start();
        return;
    }
    if (!message.is_object()) message = nlohmann::json::object();
    message["channel"] = channel;
    char id[96];
    std::snprintf(id, sizeof id, "msg_%f_%d", PlatformClock::now(), 1);
    message["id"] = id;
    // The text is built here, on the caller's thread, and the block keeps the socket that was
    // checked above. If the client changes sockets meanwhile, the message goes to the old one and
    // not into a connection whose client id it does not carry.
    onChatQueue([socket, text = message.dump()]() mutable { socket->send(std::move(text)); });
}

void HXChatClient::sendHandshake() {
    // No client id is sent, because the server assigns one in its reply and handleHandshake()
    // stores it for every later message.
    nlohmann::json message{{"version", "1.0"}, {"supportedConnectionTypes", supportedConnectionTypes()}};
    sendWebSocketMessageToChannel(std::move(message), "/meta/handshake");
}

void HXChatClient::sendConnect() {
    nlohmann::json message{{"connectionType", "websocket"}};
    if (auto id = clientId()) message["clientId"] = *id;
    message["supportedConnectionTypes"] = supportedConnectionTypes();
    sendWebSocketMessageToChannel(std::move(message), "/meta/connect");
}

void HXChatClient::subscribeToChannel(const std::string& channel) {
    {
        std::lock_guard<std::mutex> guard(fieldsMutex_);
        // Noted before the checks below, so a channel asked for while there is no client id or
        // token is not lost: subscribeToCurrentSubscriptions() sends it once the handshake has
        // succeeded.
        currentSubscriptions_.insert(channel);
    }
    auto id = clientId();
    auto token = accessToken();
    if (!id || !token) return;
    nlohmann::json message{{"clientId", *id}, {"subscription", channel}, {"ext", {{"access_token", *token}}}};
    sendWebSocketMessageToChannel(std::move(message), "/meta/subscribe");
}

void HXChatClient::unsubscribeFromChannel(const std::string& channel) {
    {
        std::lock_guard<std::mutex> guard(fieldsMutex_);
        // Removed even when nothing can be sent, so that the channel is not taken up again by the
        // next connection, and events still arriving for it are dropped.
        currentSubscriptions_.erase(channel);
    }
    auto id = clientId();
    if (!id) return;
    nlohmann::json message{{"clientId", *id}, {"subscription", channel}};
    sendWebSocketMessageToChannel(std::move(message), "/meta/unsubscribe");
}

void HXChatClient::subscribeToCurrentSubscriptions() {
    // Loops over a copy: subscribeToChannel() locks the same mutex and inserts into the set
    // itself.
    for (const auto& channel : currentSubscriptions()) subscribeToChannel(channel);
}

void HXChatClient::sendWebSocketConnect() { sendConnect(); }

void HXChatClient::handleHandshake(const nlohmann::json& message) {
    auto id = stringField(message, "clientId");
    // Success is judged by the client id, not by the "successful" field. The old id is compared
    // before it is overwritten: a different one marks a gap, while having none, as on the first
    // connection or after stop(), does not by itself.
    if (id) {
        std::lock_guard<std::mutex> guard(fieldsMutex_);
        lastReconnectSleep_ = 1.0;
        // A new client id: the server forgot the old one, and whatever it held for it.
        if (clientId_ && clientId_ != id) noteGapLocked();
        clientId_ = *id;
    } else {
        retryConnecting();
    }
}

void HXChatClient::handleConnect(const nlohmann::json& message) {
    // A reply without the field counts as a refusal and goes into the back-off.
    if (message.value("successful", false) == true) {
        HXLog("(WEBSOCKET) connect success");
    } else {
        HXLog("(WEBSOCKET) connect failed");
        retryConnecting();
    }
}

void HXChatClient::handleDisconnect(const nlohmann::json& message) {
    if (message.value("successful", false) == true) {
        HXLog("(WEBSOCKET) disconnect success");
    } else {
        HXLog("(WEBSOCKET) disconnect failed");
    }
}

namespace {
std::string errorText(const nlohmann::json& message) {
    auto it = message.find("error");
    if (it == message.end()) return "(null)";
    return it->is_string() ? it->get<std::string>() : it->dump();
}
}  // namespace

void HXChatClient::handleSubscribe(const nlohmann::json& message) {
    if (message.value("successful", false) == true) {
        HXLog("(WEBSOCKET) subscribe success");
    } else {
        HXLog("(WEBSOCKET) subscribe failed - %s", errorText(message).c_str());
    }
}

void HXChatClient::handleUnsubscribe(const nlohmann::json& message) {
    if (message.value("successful", false) == true) {
        HXLog("(WEBSOCKET) unsubscribe success");
    } else {
        HXLog("(WEBSOCKET) unsubscribe failed - %s", errorText(message).c_str());
    }
}

void HXChatClient::noteGapLocked() {
    // The caller holds fieldsMutex_. The first gap wins until it has been caught up: if the line
    // went quiet after 100 and dropped again once a handshake reply had moved the last frame to
    // 130, the start stays at 100, and what was sent between the two is still fetched.
    if (!needsCatchUp_) gapStartedAfter_ = lastFrameReceivedAt_;
    needsCatchUp_ = true;
}

// Called when a connect or subscribe is confirmed. Reading and clearing the flag in one locked
// step means that the many subscribe replies after a reconnect cause one catch-up and not one
// each. everConnected_ is set here and not at the opening, so an opening before the first
// confirmation is not taken for a gap.
void HXChatClient::catchUpIfNeeded() {
    bool catchUp = false;
    double lastHeard = 0;
    {
        std::lock_guard<std::mutex> guard(fieldsMutex_);
        everConnected_ = true;
        catchUp = needsCatchUp_;
        needsCatchUp_ = false;
        lastHeard = gapStartedAfter_;
    }
    if (!catchUp) return;
    const auto channels = currentSubscriptions();
    HXLog("(WEBSOCKET) catching up %d channels after a gap", static_cast<int>(channels.size()));
    HXChatClientTaskRequests::catchUp(std::vector<std::string>(channels.begin(), channels.end()), lastHeard);
}

void HXChatClient::reconnectOnChatThread() {
    auto self = shared_from_this();
    onChatQueue([self] {
        self->closeWebsocket();
        // Read on the chat queue, behind any stop() already waiting there, so that a connection
        // ended on purpose is not brought up again.
        if (self->shouldBeRunning()) self->retryConnecting();
    });
}

void HXChatClient::handleReply(nlohmann::json& message) {
    // The /meta/ channels carry the server's answers to this client's own requests. On any other
    // channel a message counts as an event when it has a "data" field and is only logged when it
    // has none.
    auto channel = stringField(message, "channel");
    if (!channel) {
        HXLog("(WEBSOCKET) - Unhandled message type: %s", "(null)");
        return;
    }
    // After a refused handshake or connect the client is already starting over (back-off):
    // a connect without a client id, or on a connect the server refused, would only be refused
    // again and count the back-off twice.
    if (*channel == "/meta/handshake") {
        handleHandshake(message);
        if (clientId()) {
            sendConnect();
            subscribeToCurrentSubscriptions();
        }
    } else if (*channel == "/meta/connect") {
        handleConnect(message);
        if (message.value("successful", false) == true) {
            // The protocol keeps one connect outstanding: the server answers it when it chooses
            // to, and each granted answer is followed at once by the next connect. Leaving this
            // out would end the exchange after the first reply.
            sendConnect();
            catchUpIfNeeded();
        }
    } else if (*channel == "/meta/disconnect") {
        handleDisconnect(message);
    } else if (*channel == "/meta/subscribe") {
        handleSubscribe(message);
        // The server holds connect replies back; a confirmed subscribe shows the connection is up.
        if (message.value("successful", false) == true) catchUpIfNeeded();
    } else if (*channel == "/meta/unsubscribe") {
        handleUnsubscribe(message);
    } else if (auto data = message.find("data"); data != message.end()) {
        // The data moves on: a burst's events are not copied on their way to the batch.
        handleMessageForChannel(std::move(*data), *channel);
    } else {
        HXLog("(WEBSOCKET) - Unhandled message type: %s", channel->c_str());
    }
}

void HXChatClient::webSocketDidOpen(const std::shared_ptr<Net::WebSocket>& socket) {
    if (!isCurrentSocket(socket)) return;
    HXLog("(WEBSOCKET)+++++++++++++++++++++++++++++++++ Websocket Connected");
    bool reuse = false;
    {
        // An opened socket ends the back-off. Once the client has been connected before, any new
        // opening marks a gap, even if the client id is reused, since events may have been sent
        // while no socket was there. The catch-up itself waits until the server confirms a connect
        // or a subscribe.
        std::lock_guard<std::mutex> guard(fieldsMutex_);
        lastReconnectSleep_ = 1.0;
        reuse = clientId_.has_value();
        if (everConnected_) noteGapLocked();
    }
    if (reuse && accessToken()) {
        // The old client id is reused on the new socket.
        sendConnect();
        subscribeToCurrentSubscriptions();
    } else {
        sendHandshake();
    }
}

void HXChatClient::webSocketDidReceiveMessage(const std::shared_ptr<Net::WebSocket>& socket, const std::string& text) {
    if (!isCurrentSocket(socket)) return;
    // Parsing is told not to throw: broken text gives a discarded value, which is logged and
    // dropped, and the connection stays up.
    auto messages = nlohmann::json::parse(text, nullptr, false);
    if (messages.is_discarded()) {
        HXLog("(WEBSOCKET) - frame is not JSON (%zu bytes)", text.size());
        return;
    }
    if (!messages.is_array()) {
        HXLog("(WEBSOCKET) - frame is not a list of messages");
        return;
    }
    // One line a frame: a burst carries thousands of messages.
    HXLog("(WEBSOCKET) - %zu Messages Received", messages.size());
    // Messages are handled in the order of the frame, which matters when a reply and events share
    // one. An entry that is not an object is skipped without losing the rest.
    for (auto& message : messages) {
        if (!message.is_object()) {
            HXLog("(WEBSOCKET) - Unhandled message type: %s", "(not a dictionary)");
            continue;
        }
        handleReply(message);
    }
    // After the frame's own replies: a gap noticed while reading it began before this frame.
    std::lock_guard<std::mutex> guard(fieldsMutex_);
    lastFrameReceivedAt_ = Date::now().timeIntervalSince1970();
}

void HXChatClient::webSocketDidFailWithError(const std::shared_ptr<Net::WebSocket>& socket, const Net::NetError& error) {
    HXLog("(WEBSOCKET)--------------------------------- Websocket Failed With Error %s", error.localizedDescription.c_str());
    // The event is logged for any socket, but only the current one leads to a reconnect; a late
    // report from a replaced socket must not tear down its successor.
    if (isCurrentSocket(socket)) reconnectOnChatThread();
}

void HXChatClient::webSocketDidCloseWithCodeReasonWasClean(const std::shared_ptr<Net::WebSocket>& socket, int code,
                                                           const std::string& reason, bool) {
    HXLog("(WEBSOCKET)--------------------------------- Websocket Closed - %s (%d)", reason.c_str(), code);
    if (isCurrentSocket(socket)) reconnectOnChatThread();
}

// ---------------------------------------------------------------------------------------------
// Channels and batching

void HXChatClient::subscribeToGroup(const std::shared_ptr<HXGroup>& group) {
    if (!group) return;
    // The id is read on the caller's thread and only the finished channel name travels to the chat
    // queue, so the group object is not touched from another thread. A group without an id has no
    // channel, and the call does nothing.
    auto groupId = group->groupId();
    if (!groupId) return;
    auto self = shared_from_this();
    onChatQueue([self, channel = NSString::stringWithFormat("/group/%@", *groupId)] { self->subscribeToChannel(channel); });
}

void HXChatClient::unsubscribeFromGroup(const std::shared_ptr<HXGroup>& group) {
    if (!group) return;
    auto groupId = group->groupId();
    if (!groupId) return;
    auto self = shared_from_this();
    onChatQueue([self, channel = NSString::stringWithFormat("/group/%@", *groupId)] { self->unsubscribeFromChannel(channel); });
}

void HXChatClient::subscribeToUser(const std::shared_ptr<HXUser>& user) {
    if (!user) return;
    // The channel is named after the chat id, not the user id. While the user has no chat id,
    // nothing is subscribed.
    auto chatId = user->serverChatIdForPushServer();
    if (!chatId) return;
    auto self = shared_from_this();
    onChatQueue([self, channel = NSString::stringWithFormat("/direct_message/%@", *chatId)] { self->subscribeToChannel(channel); });
}

void HXChatClient::unsubscribeFromUser(const std::shared_ptr<HXUser>& user) {
    if (!user) return;
    auto chatId = user->serverChatIdForPushServer();
    if (!chatId) return;
    auto self = shared_from_this();
    onChatQueue(
        [self, channel = NSString::stringWithFormat("/direct_message/%@", *chatId)] { self->unsubscribeFromChannel(channel); });
}

void HXChatClient::cancelPendingChatEvents() {
    auto self = shared_from_this();
    if (!onRunLoopThread()) {
        onRunLoop([self] { self->cancelPendingChatEvents(); });
        return;
    }
    // Only the timer is stopped. The gathered events stay in the batch, and because the armed flag
    // is cleared, the next event arms a new timer that sends them along with it.
    cancelPreviousPerformRequests(this, "submitPendingChatEventsDelayed", nullptr);
    std::lock_guard<std::mutex> guard(pendingMutex_);
    batchTimerArmed_ = false;
}

void HXChatClient::submitPendingChatEvents() {
    auto self = shared_from_this();
    if (!onRunLoopThread()) {
        onRunLoop([self] { self->submitPendingChatEvents(); });
        return;
    }
    // The batch goes once a quiet period has passed since its newest event, but never later than
    // the longest wait after its oldest: a steady stream of events less than the quiet period apart
    // would otherwise hold it back for ever. The timer is armed once and, when events came in
    // meanwhile, once more for what is left, rather than re-armed for every event of a burst.
    double delay = 0;
    {
        std::lock_guard<std::mutex> guard(pendingMutex_);
        if (!pendingChatEvents_) {
            batchTimerArmed_ = false;
            return;
        }
        // With a quiet period q and a longest wait w, events at 0 and q/2 are due at 1.5q, or at w
        // if that is sooner. The first timer fires at q, finds half of q still to go and waits
        // once more.
        double due = std::min(lastPendingTime_ + kHXChatEventQuietPeriod, firstPendingTime_ + kHXChatEventLongestWait);
        delay = due - PlatformClock::now();
        batchTimerArmed_ = true;
    }
    // The hand-over takes pendingMutex_ itself, so it is called after the block above has released
    // it.
    if (delay <= 0) {
        submitPendingChatEventsDelayed();
        return;
    }
    // The timer returns to this method and not to the hand-over, so the due time is worked out
    // afresh from the events that came meanwhile. The key is the one that
    // cancelPendingChatEvents() and the hand-over cancel.
    performAfterDelay(this, "submitPendingChatEventsDelayed", delay, [self] { self->submitPendingChatEvents(); });
}

namespace {

// Which kind of new-message event an event is, for the slices stored while a batch is open.
enum class SliceKind { None, Lines, DirectMessages };

SliceKind sliceKindOf(const nlohmann::json& event) {
    // An event that has an "event" field is never sliced, whatever its type says; nor is one whose
    // type is missing or is not text.
    if (!event.is_object() || event.contains("event")) return SliceKind::None;
    auto type = event.find("type");
    if (type == event.end() || !type->is_string()) return SliceKind::None;
    const auto& name = type->get_ref<const std::string&>();
    if (name == "line.create") return SliceKind::Lines;
    if (name == "direct_message.create") return SliceKind::DirectMessages;
    return SliceKind::None;
}

// Runs one handed-over part of a batch on the data queue: the events move into the operation.
void runChatEventOperation(std::vector<nlohmann::json> events, bool sliceAhead, std::size_t storedAhead) {
    // main() is called directly inside the data-queue block, not through the shared operation
    // queue. The data queue is serial, so slices are stored in the order they were handed over.
    HXBackgroundManager::sharedManager()->runBackgroundBlock(
        [batch = nlohmann::json(std::move(events)), sliceAhead, storedAhead]() mutable {
            auto operation = std::make_shared<HXHandleChatEventOperation>(std::move(batch));
            operation->setSliceAheadOfBatchEnd(sliceAhead);
            operation->setEventsStoredAhead(storedAhead);
            operation->main();
        });
}

}  // namespace

void HXChatClient::submitPendingChatEventsDelayed() {
    auto self = shared_from_this();
    if (!onRunLoopThread()) {
        onRunLoop([self] { self->submitPendingChatEventsDelayed(); });
        return;
    }
    cancelPreviousPerformRequests(this, "submitPendingChatEventsDelayed", nullptr);
    std::lock_guard<std::mutex> guard(pendingMutex_);
    std::vector<nlohmann::json> events;
    if (pendingChatEvents_) events = std::move(*pendingChatEvents_);
    // Resetting the optional, and not just emptying the list, is what closes the batch: the next
    // event then finds none open and sets new times and a new kind.
    pendingChatEvents_.reset();
    batchTimerArmed_ = false;
    // The count is taken and zeroed together, so it belongs to this batch alone. With a slice size
    // of c, a batch of 2c + 3 events ends here with 3 events and 2c stored ahead. With exactly 2c
    // the list is empty, yet the operation still runs, as the batch's end has to be made known.
    const std::size_t storedAhead = std::exchange(eventsStoredAhead_, 0);
    if (events.empty() && storedAhead == 0) return;
    // Handed over under the lock, so that it reaches the data queue behind every slice of its
    // batch and ahead of any slice of the next one.
    runChatEventOperation(std::move(events), false, storedAhead);
}

void HXChatClient::handlePayloadForOperationDelayed(nlohmann::json event) {
    const SliceKind kind = sliceKindOf(event);
    bool arm = false;
    {
        std::lock_guard<std::mutex> guard(pendingMutex_);
        double now = PlatformClock::now();
        // An empty optional means that no batch is open. A slice leaves the list empty but
        // present, so later events still join the same batch and keep its first time, on which the
        // longest wait depends.
        if (!pendingChatEvents_) {
            pendingChatEvents_.emplace();
            pendingChatEvents_->reserve(64);
            firstPendingTime_ = now;
            eventsStoredAhead_ = 0;
            slicesAhead_ = kind != SliceKind::None;
            sliceKind_ = static_cast<int>(kind);
        } else if (static_cast<int>(kind) != sliceKind_) {
            // One event of another kind ends slicing for the rest of the batch. Slices already
            // handed over stay counted, and everything after them waits for the end of the batch.
            slicesAhead_ = false;
        }
        lastPendingTime_ = now;
        pendingChatEvents_->push_back(std::move(event));
        // A burst of new messages of one kind is stored a slice at a time while it still arrives,
        // as the batch's operation would store it a slice at a time once the quiet period ended:
        // the same slices in the same order, so that little is left to store when it ends. A
        // batch holding any other event is handed over whole at its end, as the kinds of a batch
        // are applied in their own order.
        if (slicesAhead_ && pendingChatEvents_->size() >= HXHandleChatEventOperation::kInsertChunkSize) {
            std::vector<nlohmann::json> slice;
            // The swap leaves an empty list in place, which keeps the batch open. The slice is
            // handed over under the mutex, so the final part cannot overtake it on the data queue.
            slice.swap(*pendingChatEvents_);
            pendingChatEvents_->reserve(slice.size());
            eventsStoredAhead_ += slice.size();
            runChatEventOperation(std::move(slice), true, 0);
        }
        // Tested and set under the mutex, so a burst posts one call to the run loop and not one
        // for each event. The post itself is made after the release.
        arm = !batchTimerArmed_;
        batchTimerArmed_ = true;
    }
    if (arm) {
        auto self = shared_from_this();
        onRunLoop([self] { self->submitPendingChatEvents(); });
    }
}

void HXChatClient::handleMessageForChannel(nlohmann::json data, const std::string& channel) {
    bool subscribed = false;
    {
        std::lock_guard<std::mutex> guard(fieldsMutex_);
        subscribed = currentSubscriptions_.count(channel) > 0;
    }
    if (!subscribed) {
        // The server still sends for a channel this client has given up, so the unsubscribe is
        // repeated and the event is dropped.
        unsubscribeFromChannel(channel);
        return;
    }
    auto ownChannel = userChannel();
    // The user's own channel is served whether or not the application is active. The cases below
    // it need an active application; otherwise their events end in the log line at the bottom.
    if (ownChannel && channel == *ownChannel) {
        handlePayloadForOperationDelayed(std::move(data));
        return;
    }
    bool active = applicationIsActive();
    auto type = stringField(data, "type");
    bool directChannel = beginsWith(channel, "/direct_message/");
    if (active && directChannel && type == "read_receipt.create") {
        handlePayloadForOperationDelayed(std::move(data));
        return;
    }
    if (active && beginsWith(channel, "/group/") && type == "typing") {
        auto groupId = removingEvery(channel, "/group/");
        // At this point the data is known to be an object, because stringField() gives no type for
        // anything else. value() would throw on a non-object, so the type test has to come first.
        auto userId = idText(data.value("user_id", nlohmann::json()));
        if (userId && !groupId.empty()) addTyperForGroup(userId, groupId);
        return;
    }
    if (active && directChannel && type == "typing") {
        auto userId = idText(data.value("user_id", nlohmann::json()));
        if (userId) {
            addDMTyper(userId);
            return;
        }
    }
    HXLog("not sure what to do with events from this channel : %s", channel.c_str());
}

void HXChatClient::sendTypeEventForChannel(const std::string& channel) {
    auto self = shared_from_this();
    onChatQueue([self, channel] {
        auto token = accessToken();
        // Without a socket a typing notice is simply dropped, since sending it would make
        // sendWebSocketMessageToChannel() start the connection. A socket that exists but is not
        // open still leads to that start.
        if (!self->webSocket() || !token) return;
        nlohmann::json message{{"data", {{"type", "typing"}, {"user_id", signedInUserId()}}}};
        if (auto id = self->clientId()) message["clientId"] = *id;
        message["ext"] = {{"access_token", *token}};
        self->sendWebSocketMessageToChannel(std::move(message), channel);
    });
}

void HXChatClient::sendTypeEventForGroupId(const std::string& groupId) {
    auto socket = webSocket();
    HXLog("(WEBSOCKET) presend: %p - %d", static_cast<const void*>(socket.get()),
          socket ? static_cast<int>(socket->readyState()) : -1);
    sendTypeEventForChannel(NSString::stringWithFormat("/group/%@", groupId));
}

void HXChatClient::sendTypeEventForUserChatId(const std::string& chatId) {
    sendTypeEventForChannel(NSString::stringWithFormat("/direct_message/%@", chatId));
}

// ---------------------------------------------------------------------------------------------
// Typing

NSLock& HXChatClient::typersLock() { return sharedTypersLock(); }

std::vector<HXChatClient::TyperEntry> HXChatClient::typersForGroup(const std::string& groupId) {
    std::lock_guard<NSLock> guard(typersLock());
    // Indexing adds an empty list for a group not seen before, so even this read changes the map
    // and needs the lock. The caller gets a copy of the list.
    return currentlyTypingInGroup_[groupId];
}

void HXChatClient::updateAvatarAndDetailStringForTypersForTypingNotificationWithTypers(
    const std::shared_ptr<HXLine>& row, const std::vector<std::string>& typers) {
    if (!row || typers.empty()) return;
    auto group = row->group();
    std::vector<std::shared_ptr<HXMember>> members;
    if (group) members = group->members();
    auto memberFor = [&](const std::string& userId) -> std::shared_ptr<HXMember> {
        for (const auto& member : members) {
            auto id = member->globalUserId();
            if (id && *id == userId) return member;
        }
        return nullptr;
    };
    // Names are used only when they can be found among the group's members. One typer is named
    // alone, two are both named, three have a text of their own with the first two names, and from
    // four on the rest are counted: 5 typers give two names and the number 3. If either of the
    // first two names is missing, the text without names stays.
    const auto n = static_cast<long long>(typers.size());
    std::string text;
    std::optional<std::string> avatar;
    if (n == 1) {
        text = NSLocalizedString("typing-notification-one-person");
        if (auto member = memberFor(typers[0])) {
            text = NSString::stringWithFormat(NSLocalizedString("typing-notification-one-person-named"), member->name().value_or(""));
            avatar = member->avatarUrl();
        }
    } else {
        auto first = memberFor(typers[0]);
        auto second = memberFor(typers[1]);
        // With several typers the row shows the picture of the first in the list, which is why the
        // caller sorts the list.
        if (first) avatar = first->avatarUrl();
        auto name0 = first ? first->name() : std::nullopt;
        auto name1 = second ? second->name() : std::nullopt;
        if (n == 2) {
            text = NSLocalizedString("typing-notification-two-people");
            if (name0 && name1) text = NSString::stringWithFormat(NSLocalizedString("typing-notification-two-people-named"), *name0, *name1);
        } else {
            text = NSString::stringWithFormat(NSLocalizedString("typing-notification-x-people"), n);
            if (name0 && name1) {
                if (n == 3) {
                    text = NSString::stringWithFormat(NSLocalizedString("typing-notification-3-people-named"), *name0, *name1);
                } else {
                    text = NSString::stringWithFormat(NSLocalizedString("typing-notification-x-people-named"), *name0, *name1, n - 2);
                }
            }
        }
    }
    row->safeSetStringWithValueForKeyClearIfNil(nlohmann::json(text), "detailString", true);
    row->safeSetStringWithValueForKeyClearIfNil(avatar ? nlohmann::json(*avatar) : nlohmann::json(), "avatarUrl", true);
}

void HXChatClient::deleteGroupTypingRow(const std::shared_ptr<HXLine>& row) {
    // The row is taken out of the group before it is deleted, so the group does not go on listing
    // it. Nothing is saved here: callers hold the line lock and save once, after several rows if
    // need be.
    auto group = row->group();
    if (group) group->removeLinesObject(row);
    row->setGroup(nullptr);
    if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->deleteObject(row);
}

void HXChatClient::updateTypingNotificationForGroup(const std::string& groupId) {
    auto self = shared_from_this();
    onDataQueue([self, groupId] {
        std::vector<std::string> typers;
        {
            // The list is read when the block runs, not when the update was asked for, so it shows
            // the latest state. The names are copied and the typers lock is released before the
            // line lock is taken, so this path never holds the two together.
            std::lock_guard<NSLock> guard(self->typersLock());
            for (const auto& entry : self->currentlyTypingInGroup_[groupId]) typers.push_back(*entry);
        }
        // Sorting makes the text and picture depend on who is typing and not on who typed last;
        // otherwise the row would change with each repeated event.
        std::sort(typers.begin(), typers.end());

        std::lock_guard<NSLock> lineGuard(HXLine::lineLock());
        auto group = HXGroup::groupWithId(groupId);
        if (group) {
            // Typers without a row create one, typers with a row refresh it, a row without typers
            // is deleted, and with neither there is nothing to do. A group that is not in the
            // store is passed over.
            auto row = group->typingEventMessage();
            if (!row && !typers.empty()) {
                row = std::dynamic_pointer_cast<HXLine>(HXLine::insertInDefaultManagedObjectContext());
                if (row) {
                    row->setTrustedLineValue(false);
                    row->setLineId(HXMessage::localGuid());
                    row->setSystemValue(false);
                    row->setTypingNotificationValue(true);
                    row->setHiddenValue(false);
                    // The far future keeps the row behind every real message wherever lines are
                    // ordered by creation time.
                    row->setCreatedAt(Date::distantFuture());
                    row->setMessage(std::string(kTypingDots));
                    row->setUserId(std::string(kGroupTypingRowUserId));
                    row->updateChatText();
                    group->addLinesObject(row);
                    self->updateAvatarAndDetailStringForTypersForTypingNotificationWithTypers(row, typers);
                    HXDataManager::sharedInstance().save();
                }
            } else if (row && !typers.empty()) {
                self->updateAvatarAndDetailStringForTypersForTypingNotificationWithTypers(row, typers);
                auto context = HXDataManager::sharedInstance().managedObjectContext();
                // A repeated event from the same typers usually leaves the texts as they were, and
                // then no save is needed.
                if (context && context->hasChanges()) HXDataManager::sharedInstance().save();
            } else if (row) {
                self->deleteGroupTypingRow(row);
                HXDataManager::sharedInstance().save();
            }
        }
    });
}

void HXChatClient::autoRemoveGroupTyper(const TyperRecord& record) {
    auto self = shared_from_this();
    onChatQueue([self, record] {
        {
            std::lock_guard<NSLock> guard(self->typersLock());
            auto& list = self->currentlyTypingInGroup_[record.groupId];
            // Compares the address of the entry, not the user id. Each typing event makes a new
            // entry, so if someone types at 0 and again at 3 seconds, the second event replaces
            // the first entry, the first timer finds nothing to remove and only the second timer
            // ends the typing.
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const TyperEntry& entry) { return entry.get() == record.entry.get(); }),
                       list.end());
        }
        self->updateTypingNotificationForGroup(record.groupId);
    });
}

void HXChatClient::primeAutoRemoveGroupTyper(const TyperRecord& record) {
    auto self = shared_from_this();
    if (!onRunLoopThread()) {
        onRunLoop([self, record] { self->primeAutoRemoveGroupTyper(record); });
        return;
    }
    // The timer of an earlier event for the same user is not cancelled; it fires and finds its
    // entry gone.
    nlohmann::json argument{{"user_id", record.userId}, {"group_id", record.groupId}};
    performAfterDelay(this, "autoRemoveGroupTyper", argument, kHXTypingRowLifetime,
                      [self, record] { self->autoRemoveGroupTyper(record); });
}

void HXChatClient::addTyperForGroup(const std::optional<std::string>& userId, const std::optional<std::string>& groupId) {
    if (!userId || userId->empty() || !groupId || groupId->empty()) return;
    // The signed-in user's own typing, echoed by the server, makes no row.
    if (*userId == signedInUserId()) return;
    TyperRecord record{*userId, *groupId, std::make_shared<const std::string>(*userId)};
    auto self = shared_from_this();
    onChatQueue([self, record] {
        {
            std::lock_guard<NSLock> guard(self->typersLock());
            auto& list = self->currentlyTypingInGroup_[record.groupId];
            // Here the user id is compared, so a user is listed once per group, with the newest
            // entry, whose timer is the one that counts.
            list.erase(std::remove_if(list.begin(), list.end(), [&](const TyperEntry& entry) { return *entry == record.userId; }),
                       list.end());
            list.push_back(record.entry);
        }
        self->updateTypingNotificationForGroup(record.groupId);
    });
    primeAutoRemoveGroupTyper(record);
}

void HXChatClient::removeGroupTyper(const TyperRecord& record) { removeTyperForGroup(record.userId, record.groupId); }

void HXChatClient::removeTyperForGroup(const std::optional<std::string>& userId, const std::optional<std::string>& groupId) {
    if (!userId || !groupId) return;
    removeTypersForGroup({*userId}, *groupId);
}

void HXChatClient::removeTypersForGroup(std::vector<std::string> userIds, const std::string& groupId) {
    if (userIds.empty()) return;
    auto self = shared_from_this();
    onChatQueue([self, userIds = std::move(userIds), groupId] {
        bool removed = false;
        {
            std::lock_guard<NSLock> guard(self->typersLock());
            // Looks the group up without indexing, so asking about a group nobody types in adds no
            // empty list to the map.
            auto found = self->currentlyTypingInGroup_.find(groupId);
            if (found != self->currentlyTypingInGroup_.end()) {
                auto& list = found->second;
                // remove_if moves the entries to keep to the front and returns the new end; a
                // different end means that somebody was taken out. With a, b, c in the list and b
                // to remove, a and c stay and the row is redrawn.
                auto end = std::remove_if(list.begin(), list.end(), [&](const TyperEntry& entry) {
                    return std::find(userIds.begin(), userIds.end(), *entry) != userIds.end();
                });
                removed = end != list.end();
                list.erase(end, list.end());
            }
        }
        // Nobody of these was typing: the typing row already says what it should.
        if (removed) self->updateTypingNotificationForGroup(groupId);
    });
}

namespace {
void deleteDirectTypingRow(const std::shared_ptr<HXDirectMessage>& row) {
    auto partner = row->user();
    if (partner) partner->removeDirectMessagesObject(row);
    row->setUser(nullptr);
    if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->deleteObject(row);
}
}  // namespace

void HXChatClient::removeAllDMTypers() {
    auto self = shared_from_this();
    onDataQueue([self] {
        // Where both locks are needed, the typers lock comes first and the message lock second.
        // Code that takes both must keep that order, or two threads could wait for each other.
        std::lock_guard<NSLock> guard(self->typersLock());
        std::lock_guard<NSLock> messageGuard(HXDirectMessage::messageLock());
        // The rows are found by their stored flag, so typing rows left in the store by an earlier
        // run of the application go too. All are deleted under one lock and written with a single
        // save.
        auto rows = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
            "HXDirectMessage", "typingNotification == 1", CDValue(), {}, {}, 0);
        if (rows && !rows->empty()) {
            for (const auto& object : *rows) {
                if (auto row = std::dynamic_pointer_cast<HXDirectMessage>(object)) deleteDirectTypingRow(row);
            }
            HXDataManager::sharedInstance().save();
        }
    });
}

void HXChatClient::removeAllGroupTypers() {
    auto self = shared_from_this();
    onDataQueue([self] {
        // The lists change on the chat queue, so the clearing is posted there, behind the typing
        // changes already waiting. The stored rows are deleted here on the data queue without
        // waiting for it.
        self->onChatQueue([self] {
            std::lock_guard<NSLock> guard(self->typersLock());
            self->currentlyTypingInGroup_.clear();
        });
        std::lock_guard<NSLock> lineGuard(HXLine::lineLock());
        auto rows = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
            "HXLine", "typingNotification == 1", CDValue(), {}, {}, 0);
        if (rows && !rows->empty()) {
            for (const auto& object : *rows) {
                if (auto row = std::dynamic_pointer_cast<HXLine>(object)) self->deleteGroupTypingRow(row);
            }
            HXDataManager::sharedInstance().save();
        }
    });
}

void HXChatClient::removeAllTypers() {
    removeAllDMTypers();
    removeAllGroupTypers();
}

void HXChatClient::autoRemoveTyperForDM(const std::string& messageId) {
    onDataQueue([messageId] {
        std::lock_guard<NSLock> guard(HXDirectMessage::messageLock());
        // Looked up by id when the timer fires: if the row has gone in the meantime, nothing
        // happens. A later row for the same user has a new id, so an old timer does not find it.
        if (auto row = HXDirectMessage::messageWithId(messageId)) {
            deleteDirectTypingRow(row);
            HXDataManager::sharedInstance().save();
        }
    });
}

void HXChatClient::primeAutoRemoveTyperForDM(const std::string& messageId) {
    auto self = shared_from_this();
    if (!onRunLoopThread()) {
        onRunLoop([self, messageId] { self->primeAutoRemoveTyperForDM(messageId); });
        return;
    }
    performAfterDelay(this, "autoRemoveTyperForDM", nlohmann::json(messageId), kHXTypingRowLifetime,
                      [self, messageId] { self->autoRemoveTyperForDM(messageId); });
}

void HXChatClient::addDMTyper(const std::optional<std::string>& userId) {
    if (!userId || userId->empty() || *userId == signedInUserId()) return;
    auto self = shared_from_this();
    onDataQueue([self, userId = *userId] {
        std::optional<std::string> rowId;
        {
            std::lock_guard<NSLock> guard(HXDirectMessage::messageLock());
            auto partner = HXUser::userWithId(userId);
            // A sender who is not in the store gets no typing row, as the row hangs on the user
            // object.
            if (!partner) return;
            auto row = partner->typingEventMessage();
            // A user has one typing row at a time. If there is one, it is kept as it is and
            // nothing is saved.
            if (!row) {
                row = std::dynamic_pointer_cast<HXDirectMessage>(
                    HXBaseManagedObject::insertForEntityName("HXDirectMessage", HXBaseManagedObjectCurrentContext()));
                if (row) {
                    row->setUserId(userId);
                    row->setAvatarUrl(partner->avatarUrl());
                    row->setName(partner->name());
                    row->setTrustedLineValue(false);
                    row->setSystemValue(false);
                    row->setTypingNotificationValue(true);
                    row->setCreatedAt(Date::distantFuture());
                    row->setMessage(std::string(kTypingDots));
                    row->setDetailString(NSString::stringWithFormat(NSLocalizedString("typing-notification-one-person-named"),
                                                          partner->name().value_or("")));
                    row->setDirectMessageId(HXMessage::localGuid());
                    row->updateChatText();
                    partner->addDirectMessagesObject(row);
                    partner->setShowInInboxValue(true);
                    HXDataManager::sharedInstance().save();
                }
            }
            // Left empty when no row could be made, and then no timer is set. The id is copied out
            // so that the row object itself is not needed after the lock is released.
            rowId = row ? row->directMessageId() : std::nullopt;
        }
        // Without this timer the row would stay until another call removed it, because direct
        // messages have no typer list in memory to expire.
        if (rowId) self->primeAutoRemoveTyperForDM(*rowId);
    });
}

void HXChatClient::removeDMTyper(const std::optional<std::string>& userId) {
    if (!userId) return;
    onDataQueue([userId = *userId] {
        auto partner = HXUser::userWithId(userId);
        if (!partner) return;
        if (auto row = partner->typingEventMessage()) {
            deleteDirectTypingRow(row);
            HXDataManager::sharedInstance().save();
        }
    });
}
