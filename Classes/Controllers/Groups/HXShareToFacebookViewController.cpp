#include "Classes/Controllers/Groups/HXShareToFacebookViewController.h"

#include "Classes/Singletons/FacebookManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/System/FBSession.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITextView.h"

HXShareToFacebookViewController::HXShareToFacebookViewController(const std::string& initialText) {
    composeTextView_ = UITextView::create();
    composeTextView_->setFont(UIFont::systemFontOfSize(17));
    composeTextView_->setContentInset(UIEdgeInsets{10, 0, 10, 0});
    composeTextView_->setText(initialText);
    // The compose area starts below the bar: under a translucent bar its first lines would be
    // hidden behind it.
    edgesForExtendedLayout = UIRectEdgeNone;
}

void HXShareToFacebookViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::whiteColor());
    setTitle(NSLocalizedString("share-on-facebook-label"));
    view()->addSubview(composeTextView_);
    viewWillLayoutSubviews();
}

void HXShareToFacebookViewController::viewWillLayoutSubviews() {
    UIViewController::viewWillLayoutSubviews();
    // Room below for a 216-point keyboard and a 44-point bar, measured on the view as the
    // navigation controller sized it (below its bar).
    const CGSize size = view()->bounds().size;
    composeTextView_->setFrame(CGRectMake(5, 0, size.width - 10, std::max(0.0, size.height - 260)));
}

void HXShareToFacebookViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    composeTextView_->becomeFirstResponder();
    std::weak_ptr<HXShareToFacebookViewController> weak = sharedAs<HXShareToFacebookViewController>();
    navigationItem()->setLeftBarButtonItem(HXButton::barButtonItemWithTitleTargetAction(
        NSLocalizedString("cancel-label"), this, [weak](UIControl&, UIEvent*) { if (auto s = weak.lock()) s->close(); }));
    navigationItem()->setRightBarButtonItem(HXButton::doneBarButtonItemWithTitleTargetAction(
        NSLocalizedString("share-label"), this, [weak](UIControl&, UIEvent*) { if (auto s = weak.lock()) s->share(); }));
}

void HXShareToFacebookViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    if (FBSession::activeSession()->isOpen()) return;
    std::weak_ptr<HXShareToFacebookViewController> weak = sharedAs<HXShareToFacebookViewController>();
    FBSession::openActiveSessionWithReadPermissionsAllowLoginUICompletionHandler(
        FacebookManager::permissions(), true,
        [weak](const std::shared_ptr<FBSession>&, FBSessionState, const std::optional<FBError>& error) {
            if (!error) return;
            NSObjectHXAdditions::performBlockAfterDelay([weak] {
                if (auto s = weak.lock()) UIViewControllerHXAdditions::dismissAnimated(*s);
            }, 0.5);
        });
}

bool HXShareToFacebookViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
    return UIViewControllerHXAdditions::isOrientationSupported(*this, o);
}

unsigned HXShareToFacebookViewController::supportedInterfaceOrientations() {
    return UIViewControllerHXAdditions::defaultSupportedInterfaceOrientations(*this);
}

void HXShareToFacebookViewController::share() {
    if (!FBSession::activeSession()->isOpen()) return;
    // One post at a time: a second tap while the first runs would post the text twice.
    if (posting_) return;
    posting_ = true;
    alertView_ = HXAlertView::showWorkingMessage(NSLocalizedString("sharing-on-facebook"));
    std::weak_ptr<HXShareToFacebookViewController> weak = sharedAs<HXShareToFacebookViewController>();
    FBRequestConnection::startWithGraphPathParametersHTTPMethodCompletionHandler(
        "me/feed", nlohmann::json{{"message", composeTextView_->text()}}, "POST",
        [weak](const nlohmann::json&, const std::optional<FBError>& error) {
            DispatchQueue::main()->async([weak, error] {
                auto s = weak.lock();
                if (!s) return;
                s->posting_ = false;
                if (error) {
                    // The screen stays with the text the user wrote, for another try.
                    if (s->alertView_) s->alertView_->replaceWithGenericFailMessage();
                    s->alertView_.reset();
                    return;
                }
                if (s->alertView_) s->alertView_->replaceWithSuccessMessageAndHideAfter(NSLocalizedString("posted-message"), 1.5);
                s->alertView_.reset();
                HXTracker::logEventWithParameters("Confirm_Share_Group", nlohmann::json{{"type", "Facebook"}});
                UIViewControllerHXAdditions::dismissAnimated(*s);
            });
        });
}

void HXShareToFacebookViewController::close() {
    UIViewControllerHXAdditions::dismissAnimated(*this);
    HXTracker::logEventWithParameters("Cancel_Share_Group", nlohmann::json{{"type", "Facebook"}});
}
