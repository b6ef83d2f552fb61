/*
 * Shows a message and the number to text it to, and polls the service until the phone counts as
 * verified. viewDidLoad builds the views from the registration record, so that record has to be
 * set before the view loads. viewDidAppear opens the edit menu and starts a chain in which a
 * delayed checkForVerifiedUser sends a request and its answer, through pollAnswered, schedules the
 * next. The polling_ flag keeps that chain single, and signedIn_ ends it for good. The subclass at
 * the end replaces only the texts and the check, and reuses the rest of the chain.
 */
#include "Classes/Controllers/Account/HXLongPINViewController.h"

#include "Classes/Controllers/Account/HXAccountSupport.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXUnreadLabel.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UILongPressGestureRecognizer.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"

#include <algorithm>
#include <cmath>

namespace {
// Ties the menu item to canPerformActionWithSender, which compares action names as strings; both
// have to use this one constant or the item is refused.
constexpr const char* kSendAction = "sendAsMessage:";
}

unsigned HXLongPINViewController::supportedInterfaceOrientations() {
    if (NSObjectHXAdditions::isIPhoneOrIPodTouch()) return UIInterfaceOrientationMaskPortrait;
    return UIViewControllerHXAdditions::defaultSupportedInterfaceOrientations(*this);
}

// Replaces only the first placeholder: with "confirm (%@)" and a PIN of 1234 the two characters at
// index 9 give way to "confirm (1234)". A record without the PIN leaves the brackets empty, and a
// template without a placeholder is returned as it stands. confirmTemplate is virtual, so a
// subclass changes the wording here.
std::string HXLongPINViewController::messageText() const {
    std::string text = confirmTemplate();
    auto at = text.find("%@");
    if (at != std::string::npos) text.replace(at, 2, HXAccount::recordString(huxloData_, "long_pin").value_or(""));
    return text;
}

void HXLongPINViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    setTitle(NSLocalizedString("text-us-instead-label"));
    UIViewControllerHXAdditions::setBackButton(*this);
    // The closures below end up in views and bar items that this controller owns, so they hold it
    // weakly; a strong pointer would form a cycle and keep the screen alive.
    std::weak_ptr<HXLongPINViewController> weak = self();
    if (auto left = navigationItem()->leftBarButtonItem()) {
        left->setAction([weak](UIBarButtonItem&) {
            if (auto s = weak.lock()) s->cancel();
        });
    }
    auto v = view();
    const bool pad = NSObjectHXAdditions::isIPad();
    auto caption = [](const char* key, NSTextAlignment alignment, CGFloat size) {
        auto label = UILabel::create();
        label->setText(NSLocalizedString(key));
        label->setBackgroundColor(UIColor::clearColor());
        label->setFont(UIFont::boldSystemFontOfSize(size));
        label->setTextColor(UIColor::colorWithWhiteAlpha(0.1, 0.6));
        label->setTextAlignment(alignment);
        return label;
    };
    descriptionLabel_ = caption("text-us-instead-description-message", NSTextAlignmentCenter, 12);
    // The override has to be in place before the label is measured further down, since its frame
    // is computed from the text it holds then.
    if (descriptionOverride_) descriptionLabel_->setText(*descriptionOverride_);
    descriptionLabel_->setNumberOfLines(4);
    continueLabel_ = caption("text-us-instead-working-message", NSTextAlignmentCenter, 17);
    messageHeaderLabel_ = caption("text-us-instead-header-1", NSTextAlignmentRight, 18);
    numberHeaderLabel_ = caption("text-us-instead-header-2", NSTextAlignmentRight, 18);

    // Fills the label member through a reference and attaches a long press that calls the given
    // member function, so both boxes share one look and differ only in text and handler.
    auto box = [&](std::shared_ptr<HXCopyLabel>& label, const std::string& text, void (HXLongPINViewController::*action)()) {
        label = HXCopyLabel::create();
        label->setText(text);
        label->setFont(UIFont::boldSystemFontOfSize(18));
        label->setTextAlignment(NSTextAlignmentCenter);
        label->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.424, 0.459, 0.486, 1));
        label->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.04, 0.144, 0.197, 0.03));
        label->layer()->setBorderWidth(1);
        label->layer()->setBorderColor(UIColor::colorWithRedGreenBlueAlpha(0.04, 0.144, 0.197, 0.1));
        label->layer()->setCornerRadius(10);
        label->setClipsToBounds(true);
        // UIKit labels ignore touches by default; without this the long press would never arrive.
        label->setUserInteractionEnabled(true);
        auto press = UILongPressGestureRecognizer::create([weak, action](UIGestureRecognizer& g) {
            // A long press reports began, changed and ended in turn; acting on began alone opens
            // the menu once per press.
            if (g.state() != UIGestureRecognizerStateBegan) return;
            if (auto s = weak.lock()) ((*s).*action)();
        });
        press->minimumPressDuration = 0.2;
        label->addGestureRecognizer(press);
    };
    box(messageLabel_, messageText(), &HXLongPINViewController::tappedMessage);
    box(numberLabel_, HXAccount::recordString(huxloData_, "system_number").value_or(""), &HXLongPINViewController::tappedNumber);

    // Centres a column 320 points wide and rounds down to whole points: a view 375 wide gives
    // 187.5 - 160 = 27.5, so x is 27. The flexible side margins keep it centred when the width
    // changes.
    auto container = UIView::create(CGRectMake(std::floor(v->bounds().size.width / 2 - 160),
                                               UIViewControllerHXAdditions::generalTopInset(*this) + (pad ? 100 : 0), 320, 400));
    container->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
    v->addSubview(container);
    // Measured with the same bold 12 point font the caption was given; the two sizes must change
    // together or the text will not fit its frame. The same holds for the 18 point headers below.
    CGSize described = NSStringDrawing::sizeWithFontConstrainedToSize(descriptionLabel_->text(), UIFont::boldSystemFontOfSize(12),
                                                                     CGSizeMake(240, 1000), NSLineBreakByWordWrapping);
    descriptionLabel_->setFrame(CGRectMake(std::floor(320 / 2 - described.width / 2), 50, described.width, described.height));
    // The wider header sets the column for both rows. With W = 80 a header spans x 15 to 95 and
    // its box 115 to 305, which leaves a 20 point gap and equal 15 point margins in the 320
    // column.
    const CGFloat W = std::max(NSStringDrawing::sizeWithFont(messageHeaderLabel_->text(), UIFont::boldSystemFontOfSize(18)).width,
                               NSStringDrawing::sizeWithFont(numberHeaderLabel_->text(), UIFont::boldSystemFontOfSize(18)).width);
    // The description starts at y = 50, so the first row lies 60 points under its end. A
    // description 30 high gives t = 140, with rows at 140 and 225 and the waiting line at 310.
    const CGFloat t = described.height + 110;
    messageHeaderLabel_->setFrame(CGRectMake(15, t, W, 45));
    messageLabel_->setFrame(CGRectMake(W + 35, t, 270 - W, 45));
    numberHeaderLabel_->setFrame(CGRectMake(15, t + 85, W, 45));
    numberLabel_->setFrame(CGRectMake(W + 35, t + 85, 270 - W, 45));

    spinner_ = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleGray);
    continueLabel_->sizeToFit();
    const CGSize spin = spinner_->frame().size, label = continueLabel_->frame().size;
    // Spinner, a 10 point gap and the caption are centred as one group: widths of 20 and 150 make
    // 180, so the group starts at x = 70 and the caption at 100.
    const CGFloat groupWidth = spin.width + 10 + label.width;
    const CGFloat left = std::floor(320 / 2 - groupWidth / 2);
    continueLabel_->setFrame(CGRectMake(left + spin.width + 10, t + 170, label.width, label.height));
    spinner_->setFrame(CGRectMake(left, std::floor(CGRectGetMidY(continueLabel_->frame()) - spin.height / 2), spin.width, spin.height));
    for (const std::shared_ptr<UIView>& child : std::initializer_list<std::shared_ptr<UIView>>{
             descriptionLabel_, messageHeaderLabel_, messageLabel_, numberHeaderLabel_, numberLabel_, spinner_, continueLabel_}) {
        container->addSubview(child);
    }
    if (!hideInfoButton_) {
        auto info = UIButton::buttonWithType(UIButtonTypeInfoLight);
        info->addActionForControlEvents(
            [weak](UIControl&, UIEvent*) {
                if (auto s = weak.lock()) s->contactSupport();
            },
            UIControlEventTouchUpInside);
        info->sizeToFit();
        navigationItem()->setRightBarButtonItem(UIBarButtonItem::itemWithCustomView(info));
    }
    spinner_->startAnimating();
}

void HXLongPINViewController::viewDidAppear(bool animated) {
    HXBaseViewController::viewDidAppear(animated);
    // Opens the menu on the message without waiting for a press. It is done here and not in
    // viewDidLoad because the label must be on screen to become first responder.
    tappedMessage();
    maybeCheckForVerifiedUser();
}

void HXLongPINViewController::viewWillDisappear(bool animated) {
    HXBaseViewController::viewWillDisappear(animated);
    // The menu is shared by the whole application, so it would otherwise stay up over the next
    // screen.
    auto& menu = UIMenuController::sharedMenuController();
    if (menu.isMenuVisible()) menu.setMenuVisibleAnimated(false, false);
}

// Polling needs no explicit stop: once the screen has left its navigation stack, the next
// pollAnswered ends the chain.
void HXLongPINViewController::cancel() {
    UIViewControllerHXAdditions::popAnimated(*this);
    HXTracker::logEvent("Cancel_text_us");
}

// ---------------------------------------------------------------------------------------------
// The edit menu

bool HXLongPINViewController::canPerformActionWithSender(const std::string& action) const {
    return action == kSendAction && NSObjectHXAdditions::canText();
}

void HXLongPINViewController::showMenuAtLabel(const std::shared_ptr<HXCopyLabel>& label) {
    auto& menu = UIMenuController::sharedMenuController();
    if (label->isFirstResponder()) label->resignFirstResponder();
    label->becomeFirstResponder();
    menu.setTargetRectInView(label->bounds(), label);
    std::weak_ptr<HXLongPINViewController> weak = self();
    std::weak_ptr<HXCopyLabel> weakLabel = label;
    // The send item carries its own closure, which is why perform below handles only the copy
    // action and ignores other names.
    menu.menuItems = {UIMenuItem{NSLocalizedString("text-us-instead-send-via-messages"), kSendAction, [weak] {
                                     if (auto s = weak.lock()) s->sendAsMessage();
                                 }}};
    menu.canPerform = [weak](const std::string& action) {
        auto s = weak.lock();
        // Copying needs nothing from the controller and stays allowed; sending needs it alive and
        // a device that can text.
        return action == "copy:" || (s && s->canPerformActionWithSender(action));
    };
    menu.perform = [weakLabel](const std::string& action) {
        if (action != "copy:") return;
        if (auto l = weakLabel.lock()) l->copy();
    };
    menu.setMenuVisibleAnimated(true, true);
}

void HXLongPINViewController::tappedMessage() {
    // While a menu is up a further press is ignored, so the menu does not jump from one label to
    // the other.
    if (UIMenuController::sharedMenuController().isMenuVisible()) return;
    showMenuAtLabel(messageLabel_);
}

void HXLongPINViewController::tappedNumber() {
    if (UIMenuController::sharedMenuController().isMenuVisible() || numberLabel_->isFirstResponder()) return;
    showMenuAtLabel(numberLabel_);
}

void HXLongPINViewController::sendAsMessage() {
    HXLog("Send in messages");
    // Checked again here because the method is public and can be called without going through the
    // menu. A missing or empty number also ends it, so no composer opens without a recipient.
    if (!NSObjectHXAdditions::canText()) return;
    auto recipient = HXAccount::recordString(huxloData_, "system_number");
    if (!recipient || recipient->empty()) return;
    auto composer = MFMessageComposeViewController::create();
    composer->setMessageComposeDelegate(std::static_pointer_cast<MFMessageComposeViewControllerDelegate>(self()));
    composer->setRecipients({*recipient});
    composer->setBody(messageText());
    HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(composer, true, false);
}

void HXLongPINViewController::messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                                             MessageComposeResult result) {
    controller.dismissViewControllerAnimatedCompletion(true, nullptr);
    HXLog("did finish :%d", int(result));
}

void HXLongPINViewController::contactSupport() {
    HXTracker::logEvent("Help");
    // A stored address wins only if it is a non-empty string; a missing value, another type or an
    // empty string falls back to the page on the web site.
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXPhoneVerificationHelpURLKey);
    std::string address = value.is_string() && !value.get<std::string>().empty()
                              ? value.get<std::string>()
                              : HXAccount::webSitePage("/phone_verification_support");
    HXViewManager::sharedManager().showModalWebViewForURLDismissableClearAllOtherModals(address, true, false);
}

// ---------------------------------------------------------------------------------------------
// Polling

void HXLongPINViewController::maybeCheckForVerifiedUser() {
    if (signedIn_ || polling_) return;
    if (!navigationController()) return;
    // Set before the delay starts, so a second viewDidAppear within that second finds the flag and
    // does not begin a parallel chain.
    polling_ = true;
    std::weak_ptr<HXLongPINViewController> weak = self();
    performAfterDelay(this, "checkForVerifiedUser", 1.0, [weak] {
        if (auto s = weak.lock()) s->checkForVerifiedUser();
    });
}

// Called on the main thread after each answer that did not finish the job. The next request is
// scheduled only now, so requests never overlap: an answer that takes 0.4 s puts their starts
// about 1.4 s apart.
void HXLongPINViewController::pollAnswered() {
    if (!polling_ || signedIn_) return;
    if (!navigationController()) {
        // Clearing the flag lets a later viewDidAppear start a new chain if the screen is shown
        // again.
        polling_ = false;
        return;
    }
    std::weak_ptr<HXLongPINViewController> weak = self();
    performAfterDelay(this, "checkForVerifiedUser", 1.0, [weak] {
        if (auto s = weak.lock()) s->checkForVerifiedUser();
    });
}

void HXLongPINViewController::checkForVerifiedUser() {
    // The callbacks hold the screen strongly, so it lives until the answer is handled, while the
    // delay between polls holds it only weakly.
    auto strong = self();
    HXAPIClient::sharedClient().getPathParametersSuccessFailure(
        HXAccount::registrationPath(huxloData_), nullptr,
        [strong](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            // The answer is captured by copy because the reference may not outlive the network
            // callback.
            HXAccount::onMain([strong, answer] {
                const bool verified = HXAccount::member(answer, "response", "user").is_object() &&
                                      HXAccount::member(answer, "response", "access_token").is_string();
                // The user object, the token and a successful sign-in are all required; if one is
                // missing the chain goes on. The signedIn_ test comes before the call so that a
                // late answer cannot sign in twice.
                if (verified && !strong->signedIn_ && HXAccount::signInWithAnswer(answer)) {
                    strong->signedIn_ = true;
                    strong->polling_ = false;
                    return;
                }
                strong->pollAnswered();
            });
        },
        [strong](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
            // A failed request counts the same as not verified yet: nothing is shown and the
            // polling continues.
            HXAccount::onMain([strong] { strong->pollAnswered(); });
        });
}

// ---------------------------------------------------------------------------------------------
// A signed-in user's phone

void HXVerifyPhoneForRegisteredUserViewController::viewDidLoad() {
    // Both values are read while the base class builds its views, so they have to be set before
    // its viewDidLoad runs.
    setHideInfoButton(true);
    setDescriptionOverride(NSLocalizedString("verify-phone-for-registered-user-blurb"));
    HXLongPINViewController::viewDidLoad();
}

void HXVerifyPhoneForRegisteredUserViewController::checkForVerifiedUser() {
    // With nobody logged in there is no record to ask for, so the chain ends, but the screen stays
    // open.
    if (!HXSettingsManager::sharedSettings().userIsLoggedIn()) {
        endPolling();
        return;
    }
    auto strong = std::static_pointer_cast<HXVerifyPhoneForRegisteredUserViewController>(self());
    HXAPIClient::sharedClient().getPathParametersSuccessFailure(
        "users/me", nullptr,
        [strong](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            HXLog("Successfully verified user");
            HXAccount::onMain([strong, answer] {
                auto& settings = HXSettingsManager::sharedSettings();
                auto user = settings.user();
                const auto& record = HXAccount::member(answer, "response", "user");
                // Only an answer that says so counts: a record without "verified" proves nothing.
                bool verifiedNow = false;
                if (record.is_object() && user) {
                    // These are copies taken before the update, because updateWithDictionary
                    // changes the same user object in place and the old values would be lost for
                    // the comparison.
                    const auto name = user->name();
                    const auto avatar = user->avatarUrl();
                    const bool verified = user->verifiedPhone();
                    user->updateWithDictionary(record);
                    settings.saveSettings();
                    // Posts when the name, avatar or verified state changed, and also whenever the
                    // earlier name was empty or the avatar was absent, even if the record brought
                    // nothing new.
                    if (name.empty() || user->name() != name || !avatar || user->avatarUrl() != avatar || user->verifiedPhone() != verified) {
                        NSNotificationCenter::defaultCenter().postNotificationName(kHXDeviceUserEvent);
                    }
                    auto v = record.find("verified");
                    // The type is tested first because nlohmann's get<bool> throws on a value that
                    // is not a boolean.
                    verifiedNow = v != record.end() && v->is_boolean() && v->get<bool>();
                }
                if (verifiedNow) {
                    // Returning without pollAnswered, with the flag cleared, means no further
                    // request is scheduled while the screen animates away.
                    strong->endPolling();
                    UIViewControllerHXAdditions::popAnimated(*strong);
                    return;
                }
                strong->pollAnswered();
            });
        },
        [strong](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
            HXAccount::onMain([strong] { strong->pollAnswered(); });
        });
}
