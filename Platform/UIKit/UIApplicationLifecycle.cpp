/*
 * Moves the application between active, inactive and background, and passes system events to a
 * weakly held delegate and, for state changes and termination, to notification observers. One
 * mutex guards all the fields. It isn't recursive, so methods copy what they need under the lock
 * and release it before calling a delegate, handler or presenter, which may then call back into
 * this object. The usual round is finishLaunching, becomeActive, enterBackground, enterForeground
 * and becomeActive again, since coming to the foreground alone leaves the application inactive.
 */
#include "Platform/UIKit/UIApplicationLifecycle.h"

#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSUserDefaults.h"

UIApplicationLifecycle& UIApplicationLifecycle::shared() {
    // Allocated and never deleted, so the object and its mutex stay valid for calls made while
    // other statics are destroyed at exit.
    static UIApplicationLifecycle* lifecycle = new UIApplicationLifecycle();
    return *lifecycle;
}

void UIApplicationLifecycle::setDelegate(std::weak_ptr<UIApplicationLifecycleDelegate> delegate) {
    std::lock_guard<std::mutex> guard(mutex_);
    delegate_ = std::move(delegate);
}

// Returns a strong pointer, which keeps the delegate alive during the caller's call even if its
// owner lets go meanwhile. The lock is released on return, before that call begins.
std::shared_ptr<UIApplicationLifecycleDelegate> UIApplicationLifecycle::delegate() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return delegate_.lock();
}

UIApplicationState UIApplicationLifecycle::applicationState() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

void UIApplicationLifecycle::setState(UIApplicationState state) {
    std::lock_guard<std::mutex> guard(mutex_);
    state_ = state;
}

bool UIApplicationLifecycle::finishLaunching(const nlohmann::json& launchOptions) {
    setState(UIApplicationStateInactive);
    auto d = delegate();
    // With no delegate the launch counts as successful.
    return d ? d->applicationDidFinishLaunchingWithOptions(launchOptions) : true;
}

void UIApplicationLifecycle::becomeActive() {
    setState(UIApplicationStateActive);
    if (auto d = delegate()) d->applicationDidBecomeActive();
    NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidBecomeActiveNotification, this);
}

void UIApplicationLifecycle::resignActive() {
    // Nothing is announced unless the application was active, so a second call is silent.
    if (applicationState() != UIApplicationStateActive) return;
    // The delegate is called while the state is still active; observers of the notification below
    // already read inactive.
    if (auto d = delegate()) d->applicationWillResignActive();
    setState(UIApplicationStateInactive);
    NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationWillResignActiveNotification, this);
}

void UIApplicationLifecycle::enterBackground() {
    if (applicationState() == UIApplicationStateBackground) return;
    // From active, the delegate hears will-resign-active and then did-enter-background. From
    // inactive, this call returns at once and just the second is sent.
    resignActive();
    setState(UIApplicationStateBackground);
    if (auto d = delegate()) d->applicationDidEnterBackground();
    NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidEnterBackgroundNotification, this);
}

void UIApplicationLifecycle::enterForeground() {
    if (applicationState() != UIApplicationStateBackground) return;
    // Here the notification comes before the delegate call, and both see the background state,
    // because the state changes last.
    NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationWillEnterForegroundNotification, this);
    if (auto d = delegate()) d->applicationWillEnterForeground();
    setState(UIApplicationStateInactive);
}

void UIApplicationLifecycle::terminate() {
    // The delegate and the observers go first, so that settings and files they write in answer are
    // included in the flushes below.
    if (auto d = delegate()) d->applicationWillTerminate();
    NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationWillTerminateNotification, this);
    // The process may end right after: what was handed to the background writer goes to disk now.
    NSUserDefaults::standardUserDefaults().flush();
    // Comes after the flush of the defaults, so any file write which that flush hands over is
    // covered too.
    FileSystem::flushBackgroundWrites();
}

void UIApplicationLifecycle::receiveMemoryWarning() {
    if (auto d = delegate()) d->applicationDidReceiveMemoryWarning();
}

void UIApplicationLifecycle::receiveRemoteNotification(const nlohmann::json& payload) {
    if (auto d = delegate()) d->applicationDidReceiveRemoteNotification(payload);
}

void UIApplicationLifecycle::receiveRemoteNotificationWithFetch(
    const nlohmann::json& payload, UIApplicationLifecycleDelegate::FetchCompletion completion) {
    if (auto d = delegate()) {
        d->applicationDidReceiveRemoteNotificationFetchCompletionHandler(payload, std::move(completion));
    } else if (completion) {
        // With no delegate to take over the completion, it is answered here, so the caller still
        // gets a result. A null completion is skipped.
        completion(UIBackgroundFetchResultNoData);
    }
}

void UIApplicationLifecycle::performBackgroundFetch(UIApplicationLifecycleDelegate::FetchCompletion completion) {
    if (auto d = delegate()) {
        d->applicationPerformFetchWithCompletionHandler(std::move(completion));
    } else if (completion) {
        completion(UIBackgroundFetchResultNoData);
    }
}

void UIApplicationLifecycle::receiveLocalNotification(const UILocalNotification& notification) {
    if (auto d = delegate()) d->applicationDidReceiveLocalNotification(notification);
}

bool UIApplicationLifecycle::openURL(const std::string& url, const std::string& sourceApplication) {
    auto d = delegate();
    return d ? d->applicationOpenURLSourceApplicationAnnotation(url, sourceApplication, nullptr) : false;
}

UIBackgroundTaskIdentifierValue UIApplicationLifecycle::beginBackgroundTaskWithExpirationHandler(
    std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Numbers start at 1 and go up, so a task never gets 0, the value of
    // UIBackgroundTaskInvalidIdentifier. A null handler is accepted and the task still counts as
    // held.
    auto identifier = nextTask_++;
    tasks_[identifier] = std::move(handler);
    return identifier;
}

void UIApplicationLifecycle::endBackgroundTask(UIBackgroundTaskIdentifierValue identifier) {
    std::lock_guard<std::mutex> guard(mutex_);
    // An unknown or already ended identifier erases nothing.
    tasks_.erase(identifier);
}

size_t UIApplicationLifecycle::backgroundTaskCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return tasks_.size();
}

void UIApplicationLifecycle::expireBackgroundTasks() {
    std::map<UIBackgroundTaskIdentifierValue, std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Handlers run from a copy with the lock released, because a handler typically calls
        // endBackgroundTask(), which takes the same mutex and changes tasks_.
        tasks = tasks_;
    }
    for (auto& [identifier, handler] : tasks) {
        if (handler) handler();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // Removes the tasks whose handlers didn't end them, and leaves those begun meanwhile. With
    // tasks 1 and 2 held, if the handler of 1 begins task 3, just 3 remains.
    for (auto& [identifier, handler] : tasks) tasks_.erase(identifier);
}

std::string UIApplicationLifecycle::standInDeviceTokenDescription() {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    std::string hex = defaults.stringForKey(kUIRemoteNotificationStandInTokenKey);
    // A stored text of 8 or more characters is used as it is. A missing or shorter one is replaced
    // by 32 bytes, which make 64 hex digits, and saved, so later calls describe the same token.
    if (hex.size() < 8) {
        auto bytes = Crypto::randomBytes(32).value_or(Crypto::Bytes(32, 0x5a));
        hex = Crypto::hexString(bytes);
        defaults.setStringForKey(hex, kUIRemoteNotificationStandInTokenKey);
        defaults.synchronize();
    }
    std::string description = "<";
    for (size_t i = 0; i < hex.size(); ++i) {
        // Puts a space before every eighth digit except the first: "0a1b2c3d4e5f6071" becomes
        // "<0a1b2c3d 4e5f6071>". A 64-digit token gives 8 groups with 7 spaces.
        if (i > 0 && i % 8 == 0) description += ' ';
        description += hex[i];
    }
    return description + ">";
}

void UIApplicationLifecycle::registerForRemoteNotificationTypes(unsigned types) {
    std::optional<std::string> failure;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        enabledTypes_ = types;
        ++registrationRequests_;
        // Copied at the time of the request, so changing the failure setting before the main queue
        // runs doesn't alter this answer.
        failure = registrationFailure_;
    }
    // An empty mask is stored and counted as a request, but the delegate gets no answer.
    if (types == UIRemoteNotificationTypeNone) return;
    // Capturing this is sound because the shared object is never deleted. The delegate is looked
    // up when the block runs, so one set in the meantime gets the answer; if there is none, the
    // answer is dropped.
    DispatchQueue::main()->async([this, failure] {
        auto d = delegate();
        if (!d) return;
        if (failure) {
            d->applicationDidFailToRegisterForRemoteNotificationsWithError(*failure);
        } else {
            d->applicationDidRegisterForRemoteNotificationsWithDeviceToken(standInDeviceTokenDescription());
        }
    });
}

unsigned UIApplicationLifecycle::enabledRemoteNotificationTypes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return enabledTypes_;
}

int UIApplicationLifecycle::registrationRequestCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return registrationRequests_;
}

void UIApplicationLifecycle::setRegistrationFailureForTesting(std::optional<std::string> error) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Stays in force for each later registration until it is set to an empty optional or reset.
    registrationFailure_ = std::move(error);
}

void UIApplicationLifecycle::presentLocalNotificationNow(const UILocalNotification& notification) {
    std::function<void(const UILocalNotification&)> presenter;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Recorded whether or not a presenter is set, so presentedLocalNotifications() also lists
        // the ones that were just logged.
        presented_.push_back(notification);
        presenter = presenter_;
    }
    if (presenter) {
        presenter(notification);
    } else {
        NSLog("notification: %s", notification.alertBody.c_str());
    }
}

std::vector<UILocalNotification> UIApplicationLifecycle::presentedLocalNotifications() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Returns a copy made under the lock, which later notifications don't change.
    return presented_;
}

void UIApplicationLifecycle::setLocalNotificationPresenter(std::function<void(const UILocalNotification&)> presenter) {
    std::lock_guard<std::mutex> guard(mutex_);
    presenter_ = std::move(presenter);
}

void UIApplicationLifecycle::resetForTesting() {
    std::lock_guard<std::mutex> guard(mutex_);
    delegate_.reset();
    state_ = UIApplicationStateInactive;
    // Held tasks are dropped without running their handlers. nextTask_ keeps its value, so an
    // identifier from before the reset can't end a task begun after it.
    tasks_.clear();
    enabledTypes_ = 0;
    registrationRequests_ = 0;
    registrationFailure_.reset();
    presented_.clear();
    presenter_ = nullptr;
}
