/*
 * Drives the application from process start to termination and turns outside events into calls on
 * the shared managers. Installing publishes the delegate under a lock and hooks the network parts
 * to the life-cycle object; launching then runs the reset check, the settings, the window and a
 * bootstrap step that may wait for a later turn of the main queue. Backgrounding and activation
 * are paired through gbgTask_, begun on leaving and ended on return or expiry. Opened links pass
 * the image, session, attribution and own-scheme checks in that order.
 */
#include "Classes/HXAppDelegate.h"

#include "Classes/Controllers/Shell/HXChatListingCell.h"
#include "Classes/Controllers/Groups/HXShareToGroupViewController.h"
#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Foundation/NSURL+HXAdditions.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Network/HXChatClient.h"
#include "Classes/Network/HXSendMessageOperation.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXUnsentMessageRescue.h"
#include "Classes/Singletons/HXAssetManager.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXBeaconProximityManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXGroupMembersManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/System/AdAttribution.h"
#include "Platform/System/CrashReporter.h"
#include "Platform/System/FBSession.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/UIKit/MKMapView.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace {

// Guards only the gDelegate pointer; the fields of the delegate itself are not covered by it.
std::mutex gMutex;
std::shared_ptr<HXAppDelegate> gDelegate;

// The system's own user agent: there is no web view to ask on this machine, so it is the one the
// web view reports for this platform.
constexpr const char* kSystemUserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.51.2 (KHTML, like Gecko) Mobile";
constexpr const char* kBundleIdentifier = "com.huxlo.client";

const char* const kOwnSchemes[] = {"huxlo", "huxlocb", "huxlo3", "huxlo4"};

// The unsigned char parameter matters: std::tolower is undefined for negative values other than
// EOF, and bytes of non-ASCII text can be negative as plain char.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// A key holding JSON null counts as absent, and so does every key when the value is not an object,
// such as the null payload of a launch without a push.
bool hasEntry(const nlohmann::json& dictionary, const char* key) {
    return dictionary.is_object() && dictionary.contains(key) && !dictionary[key].is_null();
}

// An empty value is still returned as present, so callers that need real text must test for
// emptiness themselves.
std::optional<std::string> entry(const std::map<std::string, std::string>& query, const std::string& key) {
    auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    return it->second;
}

// The last path component that names something ("/" alone names nothing).
std::optional<std::string> lastComponent(const NSURL& url) {
    auto last = url.lastPathComponent();
    if (last.empty() || last == "/") return std::nullopt;
    return last;
}

// Text that does not parse or has no host is refused before its scheme is looked at.
bool isWebAddress(const std::string& text) {
    auto url = NSURL::URLWithString(text);
    if (!url || url->host().empty()) return false;
    return url->scheme() == "http" || url->scheme() == "https";
}

}  // namespace

// Answers true whatever the link holds, and the URL entry point passes that answer on as its own.
bool HXAttributionTracker::handleURL(const std::string& url) {
    HXLog("attribution link handled");
    reportEvent("OpenURL", url);
    return true;
}

void HXAttributionTracker::reportEvent(const std::string& event, const std::string& data) {
    events.emplace_back(event, data);
    AdAttribution::reportEvent(event, data);
}

std::shared_ptr<HXAppDelegate> HXAppDelegate::create() { return std::make_shared<HXAppDelegate>(); }

HXAppDelegate::~HXAppDelegate() = default;

std::shared_ptr<HXAppDelegate> HXAppDelegate::sharedDelegate() {
    std::lock_guard<std::mutex> guard(gMutex);
    return gDelegate;
}

// The new delegate is stored before it is registered, so sharedDelegate already returns it if
// either object calls back. gDelegate keeps it alive; a second call replaces the earlier one.
std::shared_ptr<HXAppDelegate> HXAppDelegate::install() {
    auto delegate = create();
    {
        std::lock_guard<std::mutex> guard(gMutex);
        gDelegate = delegate;
    }
    UIApplication::sharedApplication()->setDelegate(delegate);
    UIApplicationLifecycle::shared().setDelegate(delegate);
    // The parts that ask the application object about its state and background time.
    HXChatClient::setApplicationHooks(HXChatClient::ApplicationHooks{
        [] { return UIApplicationLifecycle::shared().applicationState() == UIApplicationStateActive; },
        [](std::function<void()> expiry) {
            return UIApplicationLifecycle::shared().beginBackgroundTaskWithExpirationHandler(std::move(expiry));
        },
        [](UIBackgroundTaskIdentifier identifier) { UIApplicationLifecycle::shared().endBackgroundTask(identifier); }});
    // A function rather than a value, so each call reads the state of that moment and not the one
    // at install time.
    HXSendMessageOperation::setApplicationIsActiveProvider(
        [] { return UIApplicationLifecycle::shared().applicationState() == UIApplicationStateActive; });
    HXSendMessageOperation::setLocalNotificationPresenter([](const HXLocalNotification& notification) {
        UIApplicationLifecycle::shared().presentLocalNotificationNow(
            UILocalNotification{notification.alertBody, notification.userInfo});
    });
    return delegate;
}

void HXAppDelegate::resetForTesting() {
    std::shared_ptr<HXAppDelegate> old;
    {
        std::lock_guard<std::mutex> guard(gMutex);
        // Moved out under the lock but released only at the end of the function, so a destructor
        // never runs while gMutex is held. Holding it until then also keeps the address valid for
        // the observer removal below.
        old = std::move(gDelegate);
    }
    if (old) NSNotificationCenter::defaultCenter().removeObserver(old.get());
    UIApplicationLifecycle::shared().resetForTesting();
}

bool HXAppDelegate::runApplication(const std::string& openURL, const std::string& pushPayloadJSON) {
    nlohmann::json options = nlohmann::json::object();
    if (!pushPayloadJSON.empty()) {
        // Checked before install, so a bad payload returns without replacing the current delegate
        // or starting a launch.
        auto payload = pushPayloadFromJSONText(pushPayloadJSON);
        if (!payload) {
            NSLog("huxlo: the push payload is not a JSON object");
            return false;
        }
        options[UIApplicationLaunchOptionsRemoteNotificationKey] = *payload;
    }
    auto delegate = install();
    auto& lifecycle = UIApplicationLifecycle::shared();
    if (!lifecycle.finishLaunching(options)) return false;
    lifecycle.becomeActive();
    if (!openURL.empty()) {
        // After the bootstrap step, which the phone runs in a later turn of the main queue.
        DispatchQueue::main()->async([openURL] { UIApplicationLifecycle::shared().openURL(openURL); });
    }
    return true;
}

std::optional<nlohmann::json> HXAppDelegate::pushPayloadFromJSONText(const std::string& text) {
    // The false argument turns exceptions off, so malformed or empty text gives a discarded value
    // instead. Valid JSON of another kind is refused too: [1,2] gives none, while {} gives an
    // empty object.
    auto payload = nlohmann::json::parse(text, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) return std::nullopt;
    return payload;
}

// ---------------------------------------------------------------------------------------------
// Launch

bool HXAppDelegate::applicationDidFinishLaunchingWithOptions(const nlohmann::json& launchOptions) {
    // Presence alone decides, not the value. The launch then reports success without having made a
    // window or touched the store.
    if (std::getenv(kHXTestsAreRunningVariable) != nullptr) return true;

    // Comes before the settings and the store are used below, so a damaged store can be wiped
    // first, and a crash in a later step has already been counted.
    handlePossibleReset();
    // The first screens show icons: their PDFs and the PDF reader are made ready meanwhile.
    HXBackgroundManager::sharedManager()->backgroundImageDispatchQueue()->async([] { UIImagePDFImageCreation::prepareRenderer(); });
    // The map screens draw from the same static map service as the location rows.
    MKMapView::setStaticMapBaseURL(HXAttachment::staticMapBaseURL() + "/maps/api/staticmap");
    MKMapView::setStaticMapAPIKey(HXAttachment::staticMapAPIKey());
    auto app = UIApplication::sharedApplication();
    if (NSObjectHXAdditions::isIOS7OrHigher()) app->setStatusBarStyle(UIStatusBarStyleLightContent);

    std::string systemAgent = kSystemUserAgent;
    auto& defaults = NSUserDefaults::standardUserDefaults();
    if (systemAgent.size() > 5) {
        defaults.registerDefaults({{kHXUserAgentKey, systemAgent + " Huxlo"}});
        defaults.synchronize();
    }

    auto& settings = HXSettingsManager::sharedSettings();
    settings.loadFromCache();
    HXTracker::startup();
    HXApplicationTaskManager::installApplicationHandlers();

    HXDataManager::sharedInstance().mainContext();
    HXEmojiManager::sharedEmoji();

    // Stays null when no push started the application; bootstrapStep tells the two cases apart by
    // whether this is an object.
    nlohmann::json payload = nullptr;
    if (launchOptions.is_object() && launchOptions.contains(UIApplicationLaunchOptionsRemoteNotificationKey)) {
        payload = launchOptions[UIApplicationLaunchOptionsRemoteNotificationKey];
    }
    // Done before the window is made and the bootstrap step runs, so the remembered chat is gone
    // by the time the push is handled.
    if (hasEntry(payload, "g") || hasEntry(payload, "u")) HXViewManager::sharedManager().clearLastChat();

    window_ = UIWindow::create(UIScreen::mainScreen()->bounds());
    window_->setRootViewController(HXViewManager::sharedManager().mainViewController());
    window_->setBackgroundColor(UIColor::blackColor());
    window_->makeKeyAndVisible();

    auto me = shared_from_this();
    if (NSObjectHXAdditions::isIPad()) {
        bootstrapStep(payload);
    } else {
        // Only the cheap part runs now; the full step waits for a later turn of the main queue, so
        // launching can return first. The queued block holds the delegate strongly, which keeps it
        // alive until the step has run.
        HXViewManager::sharedManager().cheapBootstrap();
        DispatchQueue::main()->async([me, payload] { me->bootstrapStep(payload); });
    }

    std::weak_ptr<HXAppDelegate> weak = me;
    // One second after launch. The weak reference makes this do nothing if the delegate has been
    // replaced and released by then. A key stored in the user defaults wins over the built-in one,
    // and the user id is attached only when someone is logged in and the id is not empty.
    performBlockAfterDelay(kCrashReporterDelay, [weak] {
        auto delegate = weak.lock();
        if (!delegate) return;
        std::string key = NSUserDefaults::standardUserDefaults().stringForKey(kHXCrashReporterAPIKeyKey);
        CrashReporter::startWithAPIKey(key.empty() ? kHXCrashReporterAPIKeyDefault : key);
        delegate->crashReporterStarted_ = true;
        auto& s = HXSettingsManager::sharedSettings();
        if (s.userIsLoggedIn() && s.user() && !s.user()->userId().empty()) {
            CrashReporter::setCustomValueForKey(s.user()->userId(), "userId");
        }
    });

    // Unsent messages of a store rebuild that a kill cut short come back before the resend.
    if (HXSettingsManager::sharedSettings().userIsLoggedIn()) HXUnsentMessageRescue::restoreLeftOver();
    else HXUnsentMessageRescue::forget();
    HXSendMessageOperation::respawnPendingMessagesOrMarkAsError();
    // The store is opened now, so one that cannot be opened is told at launch (the reads above run
    // on a background queue and may not have tried it yet).
    HXDataManager::sharedInstance().persistentStoreCoordinator();
    HXApplicationTaskManager::sharedManager().noticeStoreOpenError();

    if (NSObjectHXAdditions::isIOS7OrHigher() && !observingTextSize_) {
        // Without this flag, launching the same delegate again would register a second observer.
        observingTextSize_ = true;
        NSNotificationCenter::defaultCenter().addObserver(
            std::weak_ptr<void>(me), UIContentSizeCategoryDidChangeNotification, nullptr,
            [weak](const NSNotification&) {
                if (auto delegate = weak.lock()) delegate->preferredTextSizeUpdated();
            });
    }
    startAttributionTracker();
    return true;
}

void HXAppDelegate::bootstrapStep(const nlohmann::json& launchPayload) {
    // Second half of launching, after the window is up. A push decides what is shown, and its
    // early return keeps the list from opening over that half a second later.
    HXViewManager::sharedManager().bootstrap();
    if (launchPayload.is_object()) {
        HXApplicationTaskManager::sharedManager().handlePushDictionaryLaunching(launchPayload, true);
        return;
    }
    bool remembersLastChat = HXViewManager::sharedManager().referenceIdForLastChat().has_value();
    bool hasInstallation = !NSUserDefaults::standardUserDefaults().objectForKey(kHXInstallationKey).is_null();
    // Either trace, a remembered chat or a stored installation entry, is enough to leave the list
    // closed.
    if (!remembersLastChat && !hasInstallation) {
        // Like the crash reporter's start, the list opens for this launch only: a delegate that
        // is gone by then (replaced by another launch) leaves the screens of the next one alone.
        std::weak_ptr<HXAppDelegate> weak = shared_from_this();
        performBlockAfterDelay(kOpenLeftViewDelay, [weak] {
            if (weak.lock()) HXViewManager::sharedManager().openLeftView();
        });
    }
}

// Only process starts count toward the repeated-launch reset: on the desktop an activation is the
// window shown again, which says nothing about crashes, and quick restores must never wipe the
// store. A crash loop is caught at its fourth start.
void HXAppDelegate::handlePossibleReset() {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    auto count = defaults.integerForKey(kHXLaunchCheckResetCountKey) + 1;
    defaults.setIntegerForKey(count, kHXLaunchCheckResetCountKey);
    // On disk before going on: the count is what catches a start that keeps crashing.
    defaults.flush();
    // Stored counts of 0, 1 and 2 become 1, 2 and 3 and return here; a stored 3 becomes 4, reaches
    // kResetLaunchCount and goes on to the wipe. With the switch on, the wipe happens at any
    // count.
    if (!defaults.boolForKey(kHXResetSwitchKey) && count < kResetLaunchCount) return;
    HXLog("resetting caches and store after %d launches", static_cast<int>(count));
    resetCachesAndStore();
}

void HXAppDelegate::handleResetSwitch() {
    // Does not add to the launch count, so activations alone can never reach the limit.
    if (NSUserDefaults::standardUserDefaults().boolForKey(kHXResetSwitchKey)) resetCachesAndStore();
}

void HXAppDelegate::resetCachesAndStore() {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Both triggers are cleared and flushed before the wipe begins. Should the wipe itself crash,
    // the next start counts from 1 again instead of repeating it at once.
    defaults.setIntegerForKey(0, kHXLaunchCheckResetCountKey);
    defaults.setIntegerForKey(0, kHXResetSwitchKey);
    defaults.flush();
    auto& tasks = HXApplicationTaskManager::sharedManager();
    tasks.resetEmojiCacheWithAlert(false);
    tasks.resetImageCacheWithAlert(false);
    // Only this reset is asked to show an alert, so one wipe does not request three.
    tasks.resetCoreDataWithAlert(true);
}

// Runs at launch and again at each return to the foreground, so openReports counts openings of the
// application and not process starts.
void HXAppDelegate::startAttributionTracker() {
    ensureAttributionTracker();
    attributionTracker_->openReports += 1;
    AdAttribution::reportAppLaunch(attributionTracker_->bundleId);
}

void HXAppDelegate::ensureAttributionTracker() {
    // Created once and then kept, so a changed scheme or client setting takes effect only with a
    // new delegate. An empty setting counts as unset and gets the default. The URL entry point
    // calls this as well, so a link does not depend on the tracker having been started.
    if (!attributionTracker_) {
        auto& defaults = NSUserDefaults::standardUserDefaults();
        attributionTracker_ = std::make_unique<HXAttributionTracker>();
        attributionTracker_->scheme = defaults.stringForKey(kHXAttributionSchemeKey);
        if (attributionTracker_->scheme.empty()) attributionTracker_->scheme = kHXAttributionSchemeDefault;
        attributionTracker_->clientId = defaults.stringForKey(kHXAttributionClientIdKey);
        if (attributionTracker_->clientId.empty()) attributionTracker_->clientId = kHXAttributionClientIdDefault;
        attributionTracker_->bundleId = kBundleIdentifier;
    }
}

// Only marks the change. The costly rebuild waits for the next activation and happens once there,
// however many changes came in between.
void HXAppDelegate::preferredTextSizeUpdated() { hasChangedTextSinceLastLaunch_ = true; }

// ---------------------------------------------------------------------------------------------
// Life-cycle

void HXAppDelegate::applicationDidBecomeActive() {
    // The settings switch still asks for a wipe at the next activation.
    handleResetSwitch();
    // Order matters: text entry ends first, then the context is reset and the kept fonts are
    // dropped, and only then does bootstrap run, so that what it builds uses the new text size.
    // The flag is cleared last.
    if (hasChangedTextSinceLastLaunch_) {
        NSObjectHXAdditions::resignAllResponders();
        if (auto context = HXDataManager::sharedInstance().mainContext()) context->reset();
        HXMessage::resetPreferredFonts();
        HXChatListingCell::resetPreferredFonts();
        HXViewManager::sharedManager().bootstrap();
        hasChangedTextSinceLastLaunch_ = false;
    }
    HXSendMessageOperation::respawnPendingMessagesOrMarkAsError();
    HXTracker::appDidBecomeActive();
    auto background = HXBackgroundManager::sharedManager();
    background->resume();
    background->runBackgroundBlock([] {
        // Login is checked inside the block, so a logout between queuing and running stops the
        // inbox update and the connection.
        if (!HXSettingsManager::sharedSettings().userIsLoggedIn()) return;
        HXApplicationTaskManager::sharedManager().updateInboxRightNow();
        auto client = HXChatClient::sharedClient();
        client->removeAllTypers();
        client->start();
        client->sendWebSocketConnect();
    });
    if (HXSettingsManager::sharedSettings().userIsLoggedIn()) {
        // Takes up again the broadcasting that applicationWillResignActive may have stopped; there
        // may be no proximity manager at all.
        if (auto proximity = HXGroupMembersManager::sharedManager().bluetoothProximityManager()) {
            proximity->startBroadcasting();
        }
    }
    // In front again, the application no longer needs the task begun on entering the background.
    // Marking it invalid lets a late expiry find nothing to end and lets the next move to the
    // background begin a new one.
    if (gbgTask_ != UIBackgroundTaskInvalidIdentifier) {
        UIApplicationLifecycle::shared().endBackgroundTask(gbgTask_);
        gbgTask_ = UIBackgroundTaskInvalidIdentifier;
    }
}

void HXAppDelegate::applicationDidEnterBackground() {
    auto& lifecycle = UIApplicationLifecycle::shared();
    // At most one task is held: entering the background twice without an activation or expiry
    // between keeps the first.
    if (gbgTask_ == UIBackgroundTaskInvalidIdentifier) {
        std::weak_ptr<HXAppDelegate> weak = shared_from_this();
        gbgTask_ = lifecycle.beginBackgroundTaskWithExpirationHandler([weak] {
            auto delegate = weak.lock();
            // The activation may have ended the task already, or the delegate may be gone; either
            // way this handler has nothing left to end. Otherwise it must end the task itself, as
            // the system expects when the time runs out.
            if (!delegate || delegate->gbgTask_ == UIBackgroundTaskInvalidIdentifier) return;
            UIApplicationLifecycle::shared().endBackgroundTask(delegate->gbgTask_);
            delegate->gbgTask_ = UIBackgroundTaskInvalidIdentifier;
        });
    }
    HXTracker::appDidEnterBackground();
    HXEmojiManager::sharedEmoji().saveEventually();
    HXBackgroundManager::sharedManager()->resume();
    auto& tasks = HXApplicationTaskManager::sharedManager();
    tasks.updateUnreadRightNow();
    auto client = HXChatClient::sharedClient();
    client->startBgTask();
    client->stopBgTaskInALittleBit();
    client->stopInALittleBit();
    client->removeAllTypers();
    tasks.deleteOldMessages();
    tasks.deleteIBeaconRandos();
    // Placed after the two deletions, so what they have changed by now is saved along with the
    // rest. The log is flushed last to include lines written by the steps above.
    HXDataManager::sharedInstance().save();
    Log::flush();
}

void HXAppDelegate::applicationWillEnterForeground() {
    startAttributionTracker();
    HXEmojiManager::sharedEmoji().clearCurrentDownloads();
}

void HXAppDelegate::applicationWillResignActive() {
    auto proximity = HXGroupMembersManager::sharedManager().bluetoothProximityManager();
    // Only a beacon manager stops when focus is lost; a proximity manager of another kind goes on
    // until termination. Casting a null pointer gives null, so having no manager is covered by the
    // same test.
    if (std::dynamic_pointer_cast<HXBeaconProximityManager>(proximity)) proximity->stopBroadcasting();
}

void HXAppDelegate::applicationWillTerminate() {
    // Entering the background settles for saveEventually, but here there may be no later turn in
    // which to save.
    HXEmojiManager::sharedEmoji().saveRightNow();
    if (auto proximity = HXGroupMembersManager::sharedManager().bluetoothProximityManager()) proximity->stopBroadcasting();
}

void HXAppDelegate::applicationDidReceiveMemoryWarning() {
    HXCache::sharedCache().clearMemoryCache();
    HXEmojiManager::sharedEmoji().clearMemoryCache();
    HXAssetManager::sharedInstance().clearSavedPhotosPreviews();
}

unsigned HXAppDelegate::applicationSupportedInterfaceOrientationsForWindow(const std::shared_ptr<UIWindow>&) const {
    // Someone logged out on a phone gets portrait only, whatever the main view controller allows.
    // On an iPad, or once logged in, that controller decides.
    if (!HXSettingsManager::sharedSettings().userIsLoggedIn() && NSObjectHXAdditions::isIPhoneOrIPodTouch()) {
        return UIInterfaceOrientationMaskPortrait;
    }
    return HXViewManager::sharedManager().mainViewController()->supportedInterfaceOrientations();
}

// ---------------------------------------------------------------------------------------------
// Pushes, notifications, fetches

void HXAppDelegate::applicationDidReceiveRemoteNotification(const nlohmann::json& payload) {
    // With the application in front, the push is passed on as merely arriving; in any other state
    // it is handled as if it had launched the application.
    bool active = UIApplicationLifecycle::shared().applicationState() == UIApplicationStateActive;
    HXApplicationTaskManager::sharedManager().handlePushDictionaryLaunching(payload, !active);
}

void HXAppDelegate::applicationDidReceiveRemoteNotificationFetchCompletionHandler(const nlohmann::json& payload,
                                                                                 FetchCompletion completion) {
    HXApplicationTaskManager::sharedManager().handleBackgroundPushDictionaryFetchCompletionHandler(payload,
                                                                                                std::move(completion));
}

void HXAppDelegate::applicationDidReceiveLocalNotification(const UILocalNotification& notification) {
    // A notification naming neither entry is ignored. One that does is handled as a launching push
    // even while the application is active, unlike a remote push, and drops the remembered chat
    // first, as a launch does.
    if (!hasEntry(notification.userInfo, "g") && !hasEntry(notification.userInfo, "u")) return;
    HXViewManager::sharedManager().clearLastChat();
    HXApplicationTaskManager::sharedManager().handlePushDictionaryLaunching(notification.userInfo, true);
}

void HXAppDelegate::applicationPerformFetchWithCompletionHandler(FetchCompletion completion) {
    HXApplicationTaskManager::sharedManager().handleBackgroundFetchWithCompletionHandler(std::move(completion));
}

void HXAppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(const std::string& token) {
    isRegisteringForPushNotifications_ = false;
    auto registrationId = NSStringHXAdditions::toCleanPushId(token);
    // The log notes only that a token came, not the token itself.
    HXLog("got apns token");
    HXApplicationTaskManager::sharedManager().handleAPNSToken(registrationId);
}

void HXAppDelegate::applicationDidFailToRegisterForRemoteNotificationsWithError(const std::string&) {
    // Cleared on failure too, or a refused attempt would go on reading as one still under way.
    isRegisteringForPushNotifications_ = false;
}

// ---------------------------------------------------------------------------------------------
// Links

std::map<std::string, std::string> HXAppDelegate::parseQueryString(const std::string& query) {
    // A key given twice keeps its last value: "a=1&a=2" gives a the value 2.
    std::map<std::string, std::string> dictionary;
    size_t start = 0;
    // The <= allows one turn at the very end, whose empty piece is skipped. For "a=1&", of size 4,
    // start goes 0, 4, 5; an empty query takes one turn and gives an empty map.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string piece = query.substr(start, end - start);
        start = end + 1;
        // A piece without "=" or with an escape that does not decode is skipped.
        size_t equals = piece.find('=');
        if (piece.empty() || equals == std::string::npos) continue;
        // Decoding comes after the splitting, so an escaped %26 or %3D stays inside its key or
        // value instead of dividing it.
        auto key = PercentEncoding::decode(piece.substr(0, equals));
        std::string rest = piece.substr(equals + 1);
        // The value ends at a second "=", so "a=b=c" gives a the value b.
        auto value = PercentEncoding::decode(rest.substr(0, rest.find('=')));
        if (!key || !value) continue;
        dictionary[*key] = *value;
    }
    return dictionary;
}

bool HXAppDelegate::applicationOpenURLSourceApplicationAnnotation(const std::string& urlText, const std::string&,
                                                                  const nlohmann::json&) {
    auto parsed = NSURL::URLWithString(urlText);
    if (!parsed) return false;
    const NSURL& url = *parsed;

    std::string extension = url.pathExtension();
    if (extension == "jpeg" || extension == "jpg" || extension == "png" || extension == "gif") {
        // Only local files. The share screen's flow checks the file wherever it lies (off the main
        // thread), keeps a copy in the client's own inbox (as the system places a received file
        // there) and then offers the conversations; the answer does not wait for it.
        if (url.scheme() != "file") {
            HXLog("an image link that is not a local file is not offered for sending");
        } else {
            HXShareToGroupViewController::presentForImageURL(urlText, extension);
        }
    }

    // An image link goes through this and the later checks as well. A link that the session claims
    // goes no further, so it reaches neither the attribution report nor the screens.
    if (FBSession::activeSession()->handleOpenURL(urlText)) return true;

    ensureAttributionTracker();
    std::string lowered = lower(urlText);
    // The words may stand anywhere in the address, in its path for instance, so finding one only
    // leads to the query being read.
    if (lowered.find(kHXAttributionClickIdKey) != std::string::npos ||
        lowered.find(kHXAttributionDeviceIdKey) != std::string::npos) {
        auto query = parseQueryString(url.query().value_or(""));
        // The order is the precedence, and only the first key present is reported:
        // "adclickid=1&addeviceid=2" reports 1. The report does not use up the link, which still
        // goes on to the scheme checks below.
        const std::string keys[] = {upper(kHXAttributionClickIdKey), kHXAttributionClickIdKey, kHXAttributionDeviceIdKey,
                                    upper(kHXAttributionDeviceIdKey)};
        for (const auto& key : keys) {
            if (auto value = entry(query, key)) {
                attributionTracker_->reportEvent("DeepLinkLaunch", *value);
                break;
            }
        }
    }

    // The scheme exactly as written (the URL reader lower-cases it).
    std::string scheme = urlText.substr(0, urlText.find(':'));
    // Compared without regard to case, unlike the application's own schemes below.
    if (lower(scheme) == lower(attributionTracker_->scheme)) return attributionTracker_->handleURL(urlText);

    bool ownScheme = std::any_of(std::begin(kOwnSchemes), std::end(kOwnSchemes),
                                 [&](const char* own) { return scheme == own; });
    // Foreign schemes, and own links while nobody is logged in, are answered with true although
    // nothing is opened. Login is required because the actions behind these links show or join
    // conversations.
    if (!ownScheme) return true;
    if (!HXSettingsManager::sharedSettings().userIsLoggedIn()) return true;
    return handleOwnSchemeURL(url.host(), urlText);
}

bool HXAppDelegate::handleOwnSchemeURL(const std::string& host, const std::string& urlText) {
    // The caller has already parsed this same text, which is what allows the result to be
    // dereferenced untested; any new caller must ensure that too. Below, the host chooses the
    // action, and true means the link was taken even if an id was missing and nothing was shown.
    // Only join_group can answer false.
    auto url = *NSURL::URLWithString(urlText);
    auto query = NSURLHXAdditions::queryAsDictionary(url);
    if (host == "g" || host == "group") {
        if (auto groupId = lastComponent(url)) HXViewManager::sharedManager().showGroupAndLine(*groupId, entry(query, "l"));
        return true;
    }
    if (host == "u" || host == "user") {
        if (auto userId = lastComponent(url)) HXViewManager::sharedManager().showUserAndMessage(*userId, entry(query, "m"));
        return true;
    }
    if (host == "startgroup") {
        auto brand = entry(query, "brand_id");
        // A missing value printed into a link can arrive as any of these three texts, so all of
        // them count as no brand. The group name may be none as well.
        if (brand && (brand->empty() || *brand == "null" || *brand == "<null>")) brand.reset();
        HXViewManager::sharedManager().showNewGroupViewWithInitialGroupNameAndBrandId(lastComponent(url), brand);
        return true;
    }
    if (host == "join_group") {
        auto components = url.pathComponents();
        if (components.size() < 3) return false;
        std::string groupId = components[1];
        std::string token = components.back();
        // A group already known here needs no joining, so the link is turned down before any
        // question is shown.
        if (HXGroup::groupWithId(groupId)) return false;
        // A link must not make the user join a group unasked.
        joinConfirmation_ =
            HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
                NSLocalizedString("join-group-from-link-confirm"), nullptr, NSLocalizedString("cancel-label"), nullptr,
                NSLocalizedString("generic-ok"),
                [groupId, token](HXAlertView&) {
                    // Runs only once the user confirms, when this function has long returned,
                    // hence the captured copies of the id and the token.
                    HXApplicationTaskManager::sharedManager().joinGroupWithJoinToken(groupId, token);
                },
                false);
        return true;
    }
    if (host == "client") {
        auto groupId = entry(query, "gid");
        // Without a group there is nothing to show or to attach a callback to, so the link ends
        // here.
        if (!groupId || groupId->empty()) return true;
        // Stored before the group is shown, so the callback is in place when its screen comes up.
        // A refused callback does not keep the group from being shown.
        if (auto callback = entry(query, "callback")) {
            // Only a web address may be called back: another scheme could start anything on the device.
            if (isWebAddress(*callback)) {
                HXSettingsManager::sharedSettings().setClientCallbackWithTitleForGroupId(*callback, entry(query, "title"),
                                                                                         *groupId);
            } else {
                HXLog("client callback refused: not an http or https address");
            }
        }
        HXViewManager::sharedManager().showGroup(*groupId);
        return true;
    }
    std::optional<std::string> phone;
    // Any other host may be a phone number. It is tried as written and then percent-decoded, since
    // a leading plus may be written as %2B.
    if (NSStringHXAdditions::isValidPhoneNumber(host)) {
        phone = host;
    } else if (auto decoded = PercentEncoding::decode(host); decoded && NSStringHXAdditions::isValidPhoneNumber(*decoded)) {
        phone = decoded;
    }
    if (phone) {
        // Only a number that belongs to a known group with an id opens anything; otherwise the
        // link ends quietly, still answered with true.
        if (auto group = HXGroup::groupWithPhoneNumber(phone); group && group->groupId()) {
            HXViewManager::sharedManager().showGroup(*group->groupId());
        }
    }
    return true;
}
