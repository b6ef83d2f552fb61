#pragma once
// Stands in place of a conversation or a message that is not in the local store yet: the mascot
// with "Loading" under it while it asks the service for the object; once the answer is stored it
// hands over to the view manager, which replaces it with the real screen, and when the object
// still cannot be found it shows an error text instead (final).
//
// Callers make it, switch the pulse on, set the text, call one of the four preparing operations
// and show it; the request starts when it first appears. Ids from links and pushes that are not
// plausible ids (see isPlausibleId) never reach a request: the screen shows its error at once.

#include "Classes/Network/HXBaseOperationDelegate.h"
#include "Classes/Views/HXBaseViewController.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <string>

class UILabel;

class HXLoadingViewController : public HXBaseViewController, public HXBaseOperationDelegate {
public:
    // How long a found object waits before the hand-over, so the loading screen is seen.
    static constexpr double kHandOverDelay = 0.4;

    static std::shared_ptr<HXLoadingViewController> create();
    HXLoadingViewController();
    ~HXLoadingViewController() override;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didMoveToParentViewController(UIViewController* parent) override;

    bool pulse() const;
    void setPulse(bool pulse);
    std::string message() const;
    void setMessage(const std::string& message);
    bool modal() const { return modal_; }
    void setModal(bool modal) { modal_ = modal; }
    // Pulse off, the text, no title.
    void showError(const std::string& text);

    void setLoadingBlockForGroupWithId(const std::string& groupId);
    void setLoadingBlockForUserWithIdInModal(const std::string& userId, bool inModal);
    void setLoadingBlockForMessageWithIdForUser(const std::string& messageId, const std::string& userId);
    void setLoadingBlockForMessageWithIdForGroup(const std::string& messageId, const std::string& groupId);
    // Runs the load block once.
    void loadWhatever();
    bool hasStartedLoad() const { return hasStartedLoad_; }

    void finishedOperation(HXBaseOperation& operation) override;

    std::shared_ptr<UIImageView> wumble() const { return wumble_; }
    std::shared_ptr<UILabel> status() const { return status_; }

    // Letters, digits, "-" and "_", 1 to 64 characters, and not "." or "..": what the service's
    // ids are made of. Anything else is refused before it reaches a request path.
    static bool isPlausibleId(const std::string& id);

private:
    using Block = std::function<void(HXLoadingViewController&)>;
    using FinishBlock = std::function<void(std::weak_ptr<HXLoadingViewController>)>;
    std::weak_ptr<HXLoadingViewController> weakSelf();
    void refreshInsideNavigation();
    // Main thread: whether the screen still stands in its navigation stack.
    static bool stillOnScreen(const std::weak_ptr<HXLoadingViewController>& screen);
    // Main thread, without waiting: the error text of this key.
    static void showErrorLater(std::weak_ptr<HXLoadingViewController> screen, const std::string& key);

    std::shared_ptr<UIImageView> wumble_;
    std::shared_ptr<UILabel> status_;
    Block loadBlock_;
    FinishBlock operationFinishedBlock_;
    std::mutex finishMutex_;
    bool modal_ = false;
    bool hasStartedLoad_ = false;
    // Kept by the main thread, read on the operation's thread.
    std::atomic<bool> insideNavigation_{false};
};
