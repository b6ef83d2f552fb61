/*
 * Turns each request for a screen into a line of text, written to the log and kept in a list in
 * memory. The line is built in a closure that onMain runs at once on the main thread or queues
 * there from another one, so a request made elsewhere may not be in the list yet when its function
 * returns. Besides recording, bootstrap sets the status bar style and showWelcomeView clears the
 * last chat.
 */
#include "Classes/Controllers/Shell/HXViewManager+Screens.h"

#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/UIKit/UIApplication.h"

#include <mutex>

namespace HXViewManagerScreens {
namespace {

// Guards the list behind calls(): record appends on the main thread, while the reading and
// clearing functions run on their caller's thread.
std::mutex gMutex;
// The list is made on first use, so it exists whenever it is asked for. Callers hold gMutex while
// they use the reference.
std::vector<std::string>& calls() {
    static std::vector<std::string> list;
    return list;
}

void record(const std::string& line) {
    HXLog("screens: %s", line.c_str());
    std::lock_guard<std::mutex> guard(gMutex);
    calls().push_back(line);
}

// Runs on the main thread: at once when already there, else queued there without waiting.
void onMain(std::function<void()> fn) {
    // A request made on the main thread is finished when its function returns, and so can overtake
    // requests still queued from other threads.
    if (NSThread::isMainThread()) {
        fn();
    } else {
        DispatchQueue::main()->async(std::move(fn));
    }
}

// Keeps a place in the line for a value that is absent: group 12 without a line gives
// "showGroupAndLine 12 -".
std::string orDash(const std::optional<std::string>& value) { return value ? *value : "-"; }

}  // namespace

void bootstrap() {
    onMain([] {
        // Read when the closure runs, so a queued bootstrap sees the sign-in state of that moment
        // and not of the call.
        bool signedIn = HXSettingsManager::sharedSettings().userIsLoggedIn();
        UIApplication::sharedApplication()->setStatusBarStyle(signedIn ? UIStatusBarStyleLightContent
                                                                       : UIStatusBarStyleDefault);
        record(std::string("bootstrap ") + (signedIn ? "signed-in" : "signed-out"));
    });
}

void cheapBootstrap() { onMain([] { record("cheapBootstrap"); }); }
void openLeftView() { onMain([] { record("openLeftView"); }); }
void showCenter() { onMain([] { record("showCenter"); }); }
void dismissAllModals() { onMain([] { record("dismissAllModals"); }); }

void showWelcomeView() {
    onMain([] {
        HXViewManager::sharedManager().clearLastChat();
        record("showWelcomeView");
    });
}

void showGroupAndLine(const std::string& groupId, const std::optional<std::string>& lineId) {
    // Capturing by value copies the strings behind the references, which may be gone by the time a
    // queued closure runs.
    onMain([=] { record("showGroupAndLine " + groupId + " " + orDash(lineId)); });
}

void showUserAndMessage(const std::string& userId, const std::optional<std::string>& messageId) {
    onMain([=] { record("showUserAndMessage " + userId + " " + orDash(messageId)); });
}

void showGroup(const std::string& groupId) { showGroupAndForceCenterFocus(groupId, true); }

// Both ways of showing a group record the same word: group 12 gives "showGroup 12 centre" with the
// focus forced and "showGroup 12" without.
void showGroupAndForceCenterFocus(const std::string& groupId, bool forceCenterFocus) {
    onMain([=] { record("showGroup " + groupId + (forceCenterFocus ? " centre" : "")); });
}

void showNewGroupViewWithInitialGroupNameAndBrandId(const std::optional<std::string>& name,
                                                    const std::optional<std::string>& brandId) {
    onMain([=] { record("showNewGroupView " + orDash(name) + " " + orDash(brandId)); });
}

void showModalWebViewForURLDismissableClearAllOtherModals(const std::optional<std::string>& url, bool dismissable,
                                                          bool clearAllOtherModals) {
    // Without an address nothing is recorded. The test also makes the dereference inside the
    // closure valid.
    if (!url) return;
    onMain([=] {
        record("showModalWebView " + *url + (dismissable ? " dismissable" : "") +
               (clearAllOtherModals ? " clear" : ""));
    });
}

void presentShareToGroupForImageURL(const std::string& url) {
    onMain([=] { record("presentShareToGroup " + url); });
}

unsigned mainViewControllerSupportedInterfaceOrientations() {
    // Every orientation but upside down, until the root controllers say otherwise.
    return (1u << UIInterfaceOrientationPortrait) | (1u << UIInterfaceOrientationLandscapeLeft) |
           (1u << UIInterfaceOrientationLandscapeRight);
}

// Returns a copy made under the lock, so later requests do not change what the caller holds.
std::vector<std::string> recordedCalls() {
    std::lock_guard<std::mutex> guard(gMutex);
    return calls();
}

void clearRecordedCalls() {
    std::lock_guard<std::mutex> guard(gMutex);
    calls().clear();
}

}  // namespace HXViewManagerScreens
