/*
 * Runs the welcome screen, where a person types an e-mail address or connects with Facebook, and
 * the service's answer picks the next screen. Three layout methods move one fixed set of views
 * between hidden, initial and e-mail states, mostly inside animations. Both look-ups post to the
 * service and finish on the main thread: a registration record opens the sign-up form, status 409
 * leads to the log-in screen, and other failures show a message and bring the form back. The
 * waiting flag and the alert box are shared by both paths, and leaving the screen takes the box
 * down.
 */
#include "Classes/Controllers/Account/HXSplashViewController.h"

#include "Classes/Controllers/Account/HXAccountSupport.h"
#include "Classes/Controllers/Account/HXLoginViewController.h"
#include "Classes/Controllers/Account/HXRegistrationViewController.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXContactUploadManager.h"
#include "Classes/Singletons/HXInstallationManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIControl+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/System/FBSession.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"

#include <cmath>

namespace {

// Names the delayed "still working" call. Scheduling in startLookup and cancelling in
// viewWillDisappear must use the same key, or the cancel finds nothing.
constexpr const char* kStillWorking = "maybeShowAStillWorkingMessage";

// With the left, right and top margins flexible, a view stays centred and keeps its distance from
// the bottom edge when the parent is resized between layouts.
UIViewAutoresizing sidesAndTop() {
    return UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin | UIViewAutoresizingFlexibleTopMargin;
}

// Rounds down so a control starts on a whole point: in a width of 320, a control 101 wide gives
// 160 - 50.5 = 109.5 and is placed at 109.
CGFloat centredX(CGFloat width, const std::shared_ptr<UIView>& control) {
    return std::floor(width / 2 - control->frame().size.width / 2);
}

// Moves a view without touching its size, so the sizes measured by sizeToFit in viewDidLoad carry
// through every layout.
void place(const std::shared_ptr<UIView>& view, CGFloat x, CGFloat y) {
    CGRect f = view->frame();
    f.origin = CGPointMake(x, y);
    view->setFrame(f);
}

}  // namespace

// Delayed calls are filed under this object's address, so they are dropped before that address
// stops being valid. The pending block holds only a weak pointer and would not have kept the
// controller alive.
HXSplashViewController::~HXSplashViewController() { cancelPreviousPerformRequests(this); }

// Works only while a shared_ptr owns the controller, so it can't be used in the constructor or the
// destructor.
std::shared_ptr<HXSplashViewController> HXSplashViewController::self() {
    return std::static_pointer_cast<HXSplashViewController>(shared_from_this());
}

void HXSplashViewController::loadView() {
    HXBaseViewController::loadView();
    view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    view()->setAlpha(1);
}

// Phones and iPods are held to portrait, which leaves the rotation handlers below mainly to the
// iPad.
unsigned HXSplashViewController::supportedInterfaceOrientations() {
    if (NSObjectHXAdditions::isIPhoneOrIPodTouch()) return UIInterfaceOrientationMaskPortrait;
    return UIViewControllerHXAdditions::defaultSupportedInterfaceOrientations(*this);
}

void HXSplashViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    auto v = view();
    // The controller owns the buttons and the buttons own their action blocks. A strong pointer in
    // those blocks would close a cycle and neither side would be released.
    std::weak_ptr<HXSplashViewController> weak = self();
    auto makeButton = [&](std::shared_ptr<HXButton>& button, void (HXButton::*preset)(), const char* title,
                          CGFloat fontSize, CGFloat yPadding, CGFloat xPadding, void (HXSplashViewController::*action)()) {
        // An existing button is kept, so running viewDidLoad again neither replaces it nor adds a
        // second action to it.
        if (button) return;
        button = HXButton::create();
        ((*button).*preset)();
        button->setAutoresizingMask(sidesAndTop());
        button->setTitle(NSLocalizedString(title));
        button->setTitleFont(UIFont::boldSystemFontOfSize(fontSize));
        button->setYPadding(yPadding);
        button->setXPadding(xPadding);
        UIControlHXAdditions::addTargetAction(*button, this, [weak, action](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) ((*s).*action)();
        });
        // Comes last because the size follows from the title, font and padding set above. The
        // layouts read this size and never measure again.
        button->sizeToFit();
    };
    makeButton(facebookButton_, &HXButton::configureFacebookPillButton, "connect-with-facebook-label", 18, 10, 20,
               &HXSplashViewController::tappedFacebookButton);
    makeButton(continueButton_, &HXButton::configureGreenFilledInPillButton, "continue-label", 16, 8, 16,
               &HXSplashViewController::tappedContinueButton);
    makeButton(cancelRegisterButton_, &HXButton::configureTopLitLightPillButton, "cancel-label", 16, 8, 16,
               &HXSplashViewController::tappedCancelButton);

    if (!orLabel_) {
        orLabel_ = UILabel::create();
        orLabel_->setText(NSLocalizedString("or-label"));
        orLabel_->setAutoresizingMask(sidesAndTop());
        orLabel_->setBackgroundColor(UIColor::clearColor());
        orLabel_->setFont(UIFont::boldSystemFontOfSize(14));
        orLabel_->setTextColor(UIColor::colorWithWhiteAlpha(0.6, 1));
        orLabel_->setTextAlignment(NSTextAlignmentCenter);
        orLabel_->sizeToFit();
    }
    if (!emailField_) {
        emailField_ = std::make_shared<UITextField>(CGRectMake(0, 0, 240, 36));
        emailField_->setBackgroundColor(UIColor::whiteColor());
        emailField_->setAutoresizingMask(sidesAndTop());
        // Half the height makes the ends fully round: a field 36 high gets a radius of 18.
        emailField_->layer()->setCornerRadius(std::floor(emailField_->frame().size.height / 2));
        emailField_->setPlaceholder(NSLocalizedString("placeholder-enter-email-address"));
        emailField_->setFont(UIFont::systemFontOfSize(16));
        emailField_->setTextColor(UIColor::colorWithWhiteAlpha(0.15, 0.8));
        emailField_->traits.returnKeyType = UIReturnKeyNext;
        emailField_->traits.keyboardType = UIKeyboardTypeEmailAddress;
        emailField_->traits.autocapitalizationType = UITextAutocapitalizationTypeNone;
        emailField_->traits.autocorrectionType = UITextAutocorrectionTypeNo;
        emailField_->setTextAlignment(NSTextAlignmentCenter);
        emailField_->setContentVerticalAlignment(UIControlContentVerticalAlignmentCenter);
        emailField_->setDelegate(std::weak_ptr<UITextFieldDelegate>(self()));
        // A person who signed out finds the last address filled in.
        if (auto user = HXSettingsManager::sharedSettings().user()) emailField_->setText(user->emailAddress().value_or(""));
    }
    if (!logoImageView_) {
        logoImageView_ = std::make_shared<UIImageView>(UIImage::imageNamed("welcomeLogo"));
        logoImageView_->sizeToFit();
        // The logo has a flexible bottom margin where the other views have a flexible top one, so
        // on a resize it keeps its distance from the top edge.
        logoImageView_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                            UIViewAutoresizingFlexibleBottomMargin);
    }
    // Later children lie on top. The e-mail field comes after the continue and cancel buttons
    // because the initial layout puts all three on the same row, with the field over the buttons.
    for (const std::shared_ptr<UIView>& child : std::initializer_list<std::shared_ptr<UIView>>{
             facebookButton_, orLabel_, continueButton_, cancelRegisterButton_, emailField_, logoImageView_}) {
        v->addSubview(child);
    }
    // The installation reaches the service before anybody signs in.
    HXInstallationManager::makeSureInstallationOnTheServerIsUpToDate();
}

// ---------------------------------------------------------------------------------------------
// Layouts

void HXSplashViewController::setupInitialLayout() {
    // The logo is centred in the upper half of the view, and the Facebook button, the "or" label
    // and the field form a column centred in the lower half. Positions are worked out from the
    // current bounds, so this can be called again after any size change.
    const CGFloat s = NSObjectHXAdditions::isIPad() ? 15 : 10;
    const CGRect b = view()->bounds();
    const CGFloat W = b.size.width, M = std::floor(b.size.height / 2);
    logoImageView_->setAlpha(1);
    facebookButton_->setAlpha(1);
    orLabel_->setAlpha(1);
    emailField_->setAlpha(1);
    continueButton_->setAlpha(0);
    cancelRegisterButton_->setAlpha(0);
    place(logoImageView_, centredX(W, logoImageView_), std::floor((M - logoImageView_->frame().size.height) / 2));
    const CGFloat column = facebookButton_->frame().size.height + orLabel_->frame().size.height +
                           emailField_->frame().size.height + 2 * s;
    // For a view 480 high, M is 240. With heights of 40, 17 and 36 and a gap of 10, the column is
    // 113, so top is 240 + floor(127 / 2) = 303. The button then ends at 343, the label runs from
    // 353 to 370 and the field starts at 380.
    const CGFloat top = M + std::floor((M - column) / 2);
    place(facebookButton_, centredX(W, facebookButton_), top);
    place(orLabel_, centredX(W, orLabel_), CGRectGetMaxY(facebookButton_->frame()) + s);
    const CGFloat fieldY = CGRectGetMaxY(orLabel_->frame()) + s;
    place(emailField_, centredX(W, emailField_), fieldY);
    // The two buttons wait invisibly at the field's right and left ends, so the change to the
    // e-mail layout slides them out from beneath it. Both read the field's frame, which therefore
    // has to be placed first.
    place(continueButton_, CGRectGetMaxX(emailField_->frame()) - continueButton_->frame().size.width, fieldY);
    place(cancelRegisterButton_, emailField_->frame().origin.x, fieldY);
}

// The layout while the address is being edited. The field moves near the top, leaving the lower
// part of the screen to the keyboard, and the logo, Facebook button and label fade out above the
// top edge.
void HXSplashViewController::setupEmailLayout() {
    const CGFloat W = view()->bounds().size.width;
    logoImageView_->setAlpha(0);
    facebookButton_->setAlpha(0);
    orLabel_->setAlpha(0);
    continueButton_->setAlpha(1);
    cancelRegisterButton_->setAlpha(1);
    emailField_->setAlpha(1);
    place(logoImageView_, centredX(W, logoImageView_), -logoImageView_->frame().size.height);
    place(facebookButton_, centredX(W, facebookButton_), -40);
    place(orLabel_, centredX(W, orLabel_), -40);
    place(emailField_, centredX(W, emailField_), NSObjectHXAdditions::isIPad() ? 200 : 90);
    // Measured from the field's new frame: on a phone the field sits at 90 and is 36 high, so the
    // buttons go to 90 + 36 + 30 = 156.
    const CGFloat y = CGRectGetMaxY(emailField_->frame()) + 30;
    place(continueButton_, CGRectGetMaxX(emailField_->frame()) - continueButton_->frame().size.width, y);
    place(cancelRegisterButton_, emailField_->frame().origin.x, y);
}

// The starting point for the entrance and the resting place during an e-mail look-up. The logo
// waits just above the top edge and everything else just below the bottom one, so the next
// animated layout slides them in from there.
void HXSplashViewController::setupHiddenLayout() {
    const CGFloat W = view()->bounds().size.width;
    const CGFloat bottom = view()->frame().size.height;
    for (const std::shared_ptr<UIView>& child : std::initializer_list<std::shared_ptr<UIView>>{
             facebookButton_, orLabel_, continueButton_, cancelRegisterButton_, emailField_, logoImageView_}) {
        child->setAlpha(0);
    }
    place(logoImageView_, centredX(W, logoImageView_), -logoImageView_->frame().size.height);
    place(facebookButton_, centredX(W, facebookButton_), bottom);
    place(orLabel_, centredX(W, orLabel_), bottom);
    place(emailField_, centredX(W, emailField_), bottom);
    place(continueButton_, CGRectGetMaxX(emailField_->frame()) - continueButton_->frame().size.width, bottom);
    place(cancelRegisterButton_, emailField_->frame().origin.x, bottom);
}

// ---------------------------------------------------------------------------------------------
// Appearing and leaving

void HXSplashViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHiddenAnimated(true, animated);
    if (NSObjectHXAdditions::isIOS7OrHigher() && !NSObjectHXAdditions::isIPad()) {
        UIApplication::sharedApplication()->setStatusBarStyle(UIStatusBarStyleDefault);
    }
    // Set without animation before the screen is visible, so viewDidAppear has something to
    // animate from. This also happens on coming back from a pushed screen, which replays the
    // entrance.
    setupHiddenLayout();
}

void HXSplashViewController::viewDidAppear(bool animated) {
    HXBaseViewController::viewDidAppear(animated);
    std::weak_ptr<HXSplashViewController> weak = self();
    UIView::animateWithDurationAnimations(0.3, [weak] {
        if (auto s = weak.lock()) s->setupInitialLayout();
    });
    HXTracker::logEvent("Welcome_Screen");
    HXTracker::logEvent("View Welcome Screen");
}

// The delayed message is cancelled first, so it can't put a new box over the next screen once the
// current one has been hidden.
void HXSplashViewController::viewWillDisappear(bool animated) {
    HXBaseViewController::viewWillDisappear(animated);
    cancelPreviousPerformRequests(this, kStillWorking, nullptr);
    if (alertView_) alertView_->hide();
    alertView_.reset();
}

void HXSplashViewController::willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) {
    HXBaseViewController::willRotateToInterfaceOrientationDuration(o, duration);
    // Runs before the bounds change. The call in the next method repeats the layout with the new
    // bounds, inside the rotation's own animation. Either way the screen returns to the initial
    // layout, even if the address was being edited.
    setupInitialLayout();
}

void HXSplashViewController::willAnimateRotationToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) {
    HXBaseViewController::willAnimateRotationToInterfaceOrientationDuration(o, duration);
    setupInitialLayout();
}

// ---------------------------------------------------------------------------------------------
// Editing the address

void HXSplashViewController::textFieldDidBeginEditing(UITextField*) {
    HXTracker::logEvent("Tap_Email_box");
    std::weak_ptr<HXSplashViewController> weak = self();
    UIView::animateWithDurationAnimations(0.3, [weak] {
        if (auto s = weak.lock()) s->setupEmailLayout();
    });
}

void HXSplashViewController::tappedCancelButton() {
    HXTracker::logEvent("Cancel_email_box");
    emailField_->resignFirstResponder();
    std::weak_ptr<HXSplashViewController> weak = self();
    UIView::animateWithDurationAnimations(0.3, [weak] {
        if (auto s = weak.lock()) s->setupInitialLayout();
    });
}

// Returns true when a look-up started and also when the field was empty, and false only for text
// that isn't a valid address. The empty and the malformed case show different messages.
bool HXSplashViewController::maybeStartLookup() {
    const std::string text = NSStringHXAdditions::trimWhitespace(emailField_->text());
    emailField_->setText(text);
    if (NSStringHXAdditions::isValidEmailAddress(text)) {
        startLookup();
        return true;
    }
    HXAlertView::showAlertMessageWithImageAndHideAfter(
        NSLocalizedString(text.empty() ? "enter-an-email-message" : "status-login-enter-email-password-credentials"),
        nullptr, 2.0);
    return text.empty();
}

void HXSplashViewController::maybeShowAStillWorkingMessage() {
    // The answer may have arrived within the two seconds before this call, and then there is
    // nothing left to wait for.
    if (!waitingOnAResponse_) return;
    // The box is kept so that a later failure can turn it into the error message instead of
    // showing a second one. If no box comes back, the previous value stays.
    if (auto box = HXAlertView::showWorkingMessage(NSLocalizedString("still-looking-up-email"))) alertView_ = box;
}

void HXSplashViewController::startLookup() {
    HXTracker::logEvent("Enter_email");
    emailField_->resignFirstResponder();
    // Set before the request goes out, so an answer can only clear it afterwards.
    waitingOnAResponse_ = true;
    const std::string email = emailField_->text();
    nlohmann::json parameters = {{"registration",
                                  {{"email", email},
                                   {"platform", "ios"},
                                   {"device_id", HXSettingsManager::sharedSettings().deviceId().value_or("")}}}};
    // The request's handlers hold a strong pointer, so the controller lives until the answer has
    // been handled. The timer and the animation below need no such hold and use a weak one.
    auto strong = self();
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        "registrations/email_create", parameters,
        [strong](const std::shared_ptr<Net::HTTPTask>& operation, const nlohmann::json& answer) {
            HXLog("registration SUCCESS");
            auto record = HXAccount::registrationRecord(answer, true);
            // The flag, the alert and the navigation are touched on the main thread only, so the
            // handler passes its results there by value.
            HXAccount::onMain([strong, record, operation] {
                strong->waitingOnAResponse_ = false;
                if (record) {
                    strong->showRegistrationWithRecord(*record);
                } else {
                    strong->handleLookupErrorForOperation(operation);
                }
            });
        },
        [strong, email](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError& error) {
            HXLog("Failure response: %s", error.description().c_str());
            int status = operation ? operation->statusCode() : 0;
            HXAccount::onMain([strong, status, operation, email] {
                strong->waitingOnAResponse_ = false;
                // 409 means the address already has an account, so the person goes to log in with
                // the address as it was sent, not as the field may read by now.
                if (status == 409) {
                    strong->showLoginWithEmailSaveFacebookCreds(email, false);
                } else {
                    strong->handleLookupErrorForOperation(operation);
                }
            });
        });
    std::weak_ptr<HXSplashViewController> weak = strong;
    performAfterDelay(this, kStillWorking, 2.0, [weak] {
        if (auto s = weak.lock()) s->maybeShowAStillWorkingMessage();
    });
    // The form stays out of sight while the request runs. On a failure,
    // handleLookupErrorForOperation brings it back.
    UIView::animateWithDurationAnimations(0.5, [weak] {
        if (auto s = weak.lock()) s->setupHiddenLayout();
    });
}

// The common end of both look-ups when no screen can follow. The operation may be null, as
// signInExistingFacebookAccount passes it, and the default text is supplied for when no better one
// can be read.
void HXSplashViewController::handleLookupErrorForOperation(const std::shared_ptr<Net::HTTPTask>& operation) {
    const std::string text =
        HXAPIClient::errorStringForOperationWithDefault(operation, NSLocalizedString("error-status-could-not-reach-huxlo"));
    if (alertView_) {
        alertView_->replaceMessageWithImageAndHideAfter(text, HXAccount::errorImage(), 2.0);
        // The box hides itself after two seconds, so the pointer is dropped now and a later
        // look-up can't write into a box on its way out.
        alertView_.reset();
    } else {
        HXAlertView::showAlertMessageWithImageAndHideAfter(text, HXAccount::errorImage(), 2.0);
    }
    std::weak_ptr<HXSplashViewController> weak = self();
    // The two-second delay matches the time the message is shown, so the form slides back as the
    // message goes away.
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.3, 2.0, UIViewAnimationOptionAllowUserInteraction,
        [weak] {
            if (auto s = weak.lock()) s->setupInitialLayout();
        },
        nullptr);
}

void HXSplashViewController::showLoginWithEmailSaveFacebookCreds(const std::string& email, bool saveFacebookCreds) {
    auto login = HXLoginViewController::create();
    login->setUsername(email);
    login->setSaveFacebookCredsAfterLogin(saveFacebookCreds);
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(login, true);
}

void HXSplashViewController::showRegistrationWithRecord(const nlohmann::json& record) {
    auto registration = HXRegistrationViewController::create();
    registration->setHuxloData(record);
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(registration, true);
}

// ---------------------------------------------------------------------------------------------
// Facebook

void HXSplashViewController::tappedFacebookButton() {
    HXTracker::logEvent("Connect_Facebook");
    HXTracker::logEvent("Facebook Signup");
    std::weak_ptr<HXSplashViewController> weak = self();
    FBSession::openActiveSessionWithReadPermissionsAllowLoginUICompletionHandler(
        {"email"}, true,
        [weak](const std::shared_ptr<FBSession>& session, FBSessionState state, const std::optional<FBError>&) {
            auto s = weak.lock();
            if (!s) return;
            // Only an open session goes on to the service. A closed one has its token cleared so
            // the next tap starts afresh, and only a failed log-in also explains itself with a
            // message. Other states are ignored.
            if (state == FBSessionState::Open) {
                if (auto box = HXAlertView::showWorkingMessage(NSLocalizedString("working-label"))) s->alertView_ = box;
                s->startFacebookLookup();
            } else if (state == FBSessionState::Closed || state == FBSessionState::ClosedLoginFailed) {
                if (auto active = FBSession::activeSession()) active->closeAndClearTokenInformation();
                // The session handed to the handler need not be the active one, so it is closed
                // separately when the two differ.
                if (session && session != FBSession::activeSession()) session->closeAndClearTokenInformation();
                if (state == FBSessionState::ClosedLoginFailed) {
                    HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("allow-fb-interaction-alert"),
                                                                       nullptr, 4.0);
                }
            }
        });
}

// Sends the Facebook token instead of an address. Three successful answers are told apart in
// order: a registration record opens the sign-up form, an access token together with a user signs
// in at once, and anything else is treated as an error.
void HXSplashViewController::startFacebookLookup() {
    waitingOnAResponse_ = true;
    auto session = FBSession::activeSession();
    nlohmann::json parameters = {
        {"registration",
         {{"facebook_access_token", session ? session->accessToken().value_or("") : std::string()},
          {"platform", "ios"},
          {"device_id", HXSettingsManager::sharedSettings().deviceId().value_or("")}}}};
    auto strong = self();
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        "registrations/facebook_create", parameters,
        [strong](const std::shared_ptr<Net::HTTPTask>& operation, const nlohmann::json& answer) {
            HXLog("registration SUCCESS");
            auto record = HXAccount::registrationRecord(answer, true);
            HXAccount::onMain([strong, record, answer, operation] {
                strong->waitingOnAResponse_ = false;
                if (record) {
                    HXTracker::logEvent("Success_Facebook_new");
                    strong->showRegistrationWithRecord(*record);
                } else if (HXAccount::member(answer, "response", "access_token").is_string() &&
                           HXAccount::member(answer, "response", "user").is_object()) {
                    strong->signInExistingFacebookAccount(answer);
                } else {
                    strong->handleLookupErrorForOperation(operation);
                }
            });
        },
        [strong](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError& error) {
            HXLog("Failure response: %s", error.description().c_str());
            int status = operation ? operation->statusCode() : 0;
            HXAccount::onMain([strong, status, operation] {
                strong->waitingOnAResponse_ = false;
                if (status == 409) {
                    // As with an e-mail look-up, 409 leads to the log-in screen, but here the
                    // address isn't known yet and has to be asked of Facebook first.
                    strong->getDetailsFromFacebook();
                } else {
                    strong->handleLookupErrorForOperation(operation);
                }
                HXTracker::logEventWithParameters("Facebook Connected", nlohmann::json{{"Facebook Connected", "FALSE"}});
            });
        });
}

void HXSplashViewController::signInExistingFacebookAccount(const nlohmann::json& answer) {
    // Read before signing in, so the choice made further down rests on the value from before this
    // sign-in.
    const bool hasUsedVersion44 =
        NSUserDefaults::standardUserDefaults().boolForKey("kHXUserFlagHasUsedVersion44");
    HXTracker::logEvent("Success_Facebook_existing");
    HXTracker::logEvent("Finish_registration");
    if (!HXAccount::signInWithAnswer(answer)) {
        // The request itself succeeded, so no failed operation exists to take an error text from.
        handleLookupErrorForOperation(nullptr);
        return;
    }
    auto user = HXSettingsManager::sharedSettings().user();
    HXTracker::logEventWithParameters(
        "Facebook Connected", nlohmann::json{{"$email", user && user->emailAddress() ? *user->emailAddress() : "unknown email"}});
    if (hasUsedVersion44) {
        NSObjectHXAdditions::performBlockAfterDelay([] { HXViewManager::sharedManager().openLeftView(); }, 0.3);
    }
    if (alertView_) alertView_->hide();
    alertView_.reset();
    HXContactUploadManager::sharedManager().promptAboutSyncingContactsToServer();
}

void HXSplashViewController::getDetailsFromFacebook() {
    auto session = FBSession::activeSession();
    if (!session) return;
    auto strong = self();
    // The strong pointer keeps the controller alive through the request and through any repeats
    // started from this handler.
    session->requestMe([strong](const nlohmann::json& profile, const std::optional<FBError>& error) {
        const auto& email = profile.is_object() && profile.contains("email") ? profile["email"] : nlohmann::json();
        // An address counts only if the request had no error and the profile holds a non-empty
        // string. A missing field becomes a JSON null above and fails the string test.
        const bool usable = !error && email.is_string() && !email.get<std::string>().empty();
        if (!usable) {
            HXLog("FB request failed: %s", error ? error->message.c_str() : "the profile has no e-mail address");
            // A profile without an address would send an empty log-in: it counts as a failure.
            strong->facebookRetryCount_ += 1;
            // Only request errors are repeated, since asking again wouldn't add an address to a
            // profile that has none. Counting from 0, failures 1 to 4 send the request again and
            // the fifth gives up, which makes five requests in all.
            if (strong->facebookRetryCount_ <= 4 && error) {
                strong->getDetailsFromFacebook();
                return;
            }
            if (strong->alertView_) {
                strong->alertView_->replaceWithFailMessageAndHideAfter(
                    NSLocalizedString("facebook-registration-failure-message"), 2.0);
            } else {
                HXAlertView::showAlertMessageWithImageAndHideAfter(
                    NSLocalizedString("facebook-registration-failure-message"), HXAccount::errorImage(), 2.0);
            }
            strong->alertView_.reset();
            strong->setupInitialLayout();
            return;
        }
        if (strong->alertView_) strong->alertView_->replaceWithGenericSuccessMessage();
        HXLog("fb end");
        // The true asks the log-in screen to save the Facebook credentials once the log-in
        // succeeds; the plain e-mail path passes false.
        strong->showLoginWithEmailSaveFacebookCreds(email.get<std::string>(), true);
    });
}
