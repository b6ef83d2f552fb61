/*
 * Signs a returning person in by email and password with two requests. The first trades the
 * password for a token, the second loads the user with that token, and only when both have worked
 * is the session stored, through HXAccount::signInWithTokenAndUser. A failure at either step ends
 * in showError, which makes the password field usable again. After the sign-in, contact syncing is
 * offered and an open Facebook session may be linked to the account. A separate path asks for a
 * password reset and leaves the session alone.
 */
#include "Classes/Controllers/Account/HXLoginViewController.h"

#include "Classes/Controllers/Account/HXAccountSupport.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXContactUploadManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIControl+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/ClampedNumber.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/System/FBSession.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"

#include <cmath>

namespace {
// Flexible margins on both sides and a fixed width keep a view centred when the screen resizes.
UIViewAutoresizing sides() { return UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin; }
}  // namespace

unsigned HXLoginViewController::supportedInterfaceOrientations() {
    if (NSObjectHXAdditions::isIPhoneOrIPodTouch()) return UIInterfaceOrientationMaskPortrait;
    return UIViewControllerHXAdditions::defaultSupportedInterfaceOrientations(*this);
}

void HXLoginViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    setTitle(NSLocalizedString("welcome-back-label"));
    auto v = view();
    // The button handlers are owned by views this controller owns, so they must not hold it
    // strongly, or neither would be freed.
    std::weak_ptr<HXLoginViewController> weak = self();
    // Each view is created only when missing, while the layout further down runs on each load. The
    // label takes username_ as it stands here, so the name has to be set before the view loads.
    if (!usernameLabel_) {
        usernameLabel_ = UILabel::create();
        usernameLabel_->setText(username_);
        usernameLabel_->setBackgroundColor(UIColor::clearColor());
        usernameLabel_->setFont(UIFont::boldSystemFontOfSize(17));
        usernameLabel_->setTextColor(UIColor::colorWithWhiteAlpha(0.1, 0.8));
        usernameLabel_->setTextAlignment(NSTextAlignmentCenter);
    }
    if (!password_) {
        password_ = std::make_shared<UITextField>();
        password_->setBackgroundColor(UIColor::whiteColor());
        password_->setPlaceholder(NSLocalizedString("placeholder-password"));
        password_->setAccessibilityLabel(NSLocalizedString("placeholder-password"));
        password_->traits.autocapitalizationType = UITextAutocapitalizationTypeNone;
        password_->setSecureTextEntry(true);
        password_->traits.returnKeyType = UIReturnKeyDone;
        // Half of the height of 36 given below, which rounds the ends into half circles.
        password_->layer()->setCornerRadius(18);
        password_->setFont(UIFont::systemFontOfSize(16));
        password_->setTextColor(UIColor::colorWithWhiteAlpha(0.15, 0.8));
        password_->setTextAlignment(NSTextAlignmentCenter);
        password_->setContentVerticalAlignment(UIControlContentVerticalAlignmentCenter);
        password_->setDelegate(std::weak_ptr<UITextFieldDelegate>(self()));
        HXAccount::sizeFieldToFit(*password_);
    }
    if (!loginButton_) {
        loginButton_ = HXButton::create();
        loginButton_->configureGreenFilledInPillButton();
        loginButton_->setTitle(NSLocalizedString("login-label"));
        loginButton_->setTitleFont(UIFont::boldSystemFontOfSize(18));
        loginButton_->setYPadding(8);
        loginButton_->setXPadding(20);
        UIControlHXAdditions::addTargetAction(*loginButton_, this, [weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->attemptLogin();
        });
        loginButton_->sizeToFit();
    }
    if (!passwordButton_) {
        passwordButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
        passwordButton_->setTitleForState(NSLocalizedString("forgot-password-label"), UIControlStateNormal);
        passwordButton_->titleLabel()->setFont(UIFont::boldSystemFontOfSize(12));
        // Zero means no limit, so a long title can wrap in the space left beside the login button.
        passwordButton_->titleLabel()->setNumberOfLines(0);
        passwordButton_->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
        passwordButton_->setTitleColorForState(UIColor::colorWithWhiteAlpha(0.1, 0.6), UIControlStateNormal);
        passwordButton_->setTitleShadowColorForState(UIColor::colorWithWhiteAlpha(1.0, 0.15), UIControlStateNormal);
        passwordButton_->titleLabel()->setShadowOffset(CGSizeMake(0, 1));
        UIControlHXAdditions::addTargetAction(*passwordButton_, this, [weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->forgotPassword();
        });
        passwordButton_->sizeToFit();
    }
    const CGFloat top = UIViewControllerHXAdditions::generalTopInset(*this) + (NSObjectHXAdditions::isIPad() ? 160 : 30);
    // In a view 320 wide, the 250-wide column starts at 160 - 125 = 35.
    const CGFloat left = std::floor(v->bounds().size.width / 2 - 125);
    usernameLabel_->setFrame(CGRectMake(left, top, 250, 24));
    // Going down, the label takes 24 and the gap 24, so the field starts at top + 48; its 36 and
    // another gap of 24 put both buttons at top + 108.
    password_->setFrame(CGRectMake(left, CGRectGetMaxY(usernameLabel_->frame()) + 24, 250, 36));
    // The login button keeps its fitted size and ends flush with the password field, and the reset
    // button gets the rest. With the column at 35 and a button 90 wide, login starts at 285 - 90 =
    // 195 and 250 - 90 = 160 is left for the reset title.
    CGSize button = loginButton_->frame().size;
    loginButton_->setFrame(CGRectMake(CGRectGetMaxX(password_->frame()) - button.width,
                                      CGRectGetMaxY(password_->frame()) + 24, button.width, button.height));
    passwordButton_->setFrame(CGRectMake(password_->frame().origin.x, loginButton_->frame().origin.y,
                                         password_->frame().size.width - button.width, button.height));
    for (const std::shared_ptr<UIView>& child :
         std::initializer_list<std::shared_ptr<UIView>>{usernameLabel_, password_, loginButton_, passwordButton_}) {
        child->setAutoresizingMask(sides());
        v->addSubview(child);
    }
}

void HXLoginViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    auto nav = navigationController();
    // Only a screen alone on its stack gets the cancel button; with others below it, the
    // navigation item is left as it is.
    if (nav && nav->viewControllers().size() == 1) {
        std::weak_ptr<HXLoginViewController> weak = self();
        navigationItem()->setLeftBarButtonItem(
            HXButton::barButtonItemWithTitleTargetAction(NSLocalizedString("cancel-label"), this, [weak](UIControl&, UIEvent*) {
                if (auto s = weak.lock()) s->cancel();
            }));
    }
    // Logged on each appearance, so also when a full-screen modal over this screen closes.
    HXTracker::logEvent("Welcome_back");
}

void HXLoginViewController::viewDidAppear(bool animated) {
    HXBaseViewController::viewDidAppear(animated);
    // The bar may have been hidden by the screen before, and it carries the title and the cancel
    // button.
    if (auto nav = navigationController()) nav->setNavigationBarHiddenAnimated(false, animated);
    if (NSObjectHXAdditions::isIOS7OrHigher()) UIApplication::sharedApplication()->setStatusBarStyle(UIStatusBarStyleLightContent);
    password_->becomeFirstResponder();
}

void HXLoginViewController::cancel() {
    UIViewControllerHXAdditions::popAnimated(*this);
    HXTracker::logEvent("Exit_welcome_back");
}

bool HXLoginViewController::textFieldShouldReturn(UITextField* textField) {
    if (textField == password_.get()) attemptLogin();
    // False keeps the field from its default handling of the return key; the attempt has already
    // been started above.
    return false;
}

// Starts the first of the two requests. An empty password is turned away before anything is sent,
// while one made only of spaces is sent like any other.
void HXLoginViewController::attemptLogin() {
    HXTracker::logEvent("Tap_login_passwordEmail");
    // The password goes as typed: spaces are part of it.
    const std::string typed = password_->text();
    if (typed.empty()) {
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("status-login-enter-valid-credentials"),
                                                           HXAccount::errorImage(), 2.0);
        return;
    }
    // Locked while the requests are out; showError unlocks it, whichever step fails.
    password_->setEnabled(false);
    alertView_ = HXAlertView::showWorkingMessage(NSLocalizedString("status-logging-in"));
    // Keeps the screen alive until the answer has been handled, even if the person leaves it
    // meanwhile.
    auto strong = self();
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        "access_tokens", nlohmann::json{{"grant_type", "password"}, {"password", typed}, {"email", username_}},
        [strong](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            HXLog("Successful log in");
            // The answer is copied into the block, since the callback's reference may be gone by
            // the time the main queue runs it.
            HXAccount::onMain([strong, answer] { strong->handleLoginSuccess(answer); });
        },
        [strong](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            // The cause goes only to the log; the person sees the same message for a wrong
            // password and for a lost connection.
            HXLog("Error: %s", error.description().c_str());
            HXAccount::onMain([strong] { strong->handleLoginFailure(); });
        });
}

// A reply that counts as success but has no usable token ends as an error, since the user can't be
// requested without one. Otherwise the working panel stays up for the second request.
void HXLoginViewController::handleLoginSuccess(const nlohmann::json& answer) {
    const auto& token = HXAccount::member(answer, "response", "access_token");
    if (!token.is_string() || token.get<std::string>().empty()) {
        showError(NSLocalizedString("status-generic-failure"));
        return;
    }
    loadUserWithToken(token.get<std::string>());
}

void HXLoginViewController::handleLoginFailure() { showError(NSLocalizedString("status-error-login")); }
void HXLoginViewController::handleUserFailure() { showError(NSLocalizedString("status-error-login")); }

// Second request of the sign-in. It is built by hand so that a header can be added before it is
// queued.
void HXLoginViewController::loadUserWithToken(const std::string& token) {
    auto& client = HXAPIClient::sharedClient();
    // The new token rides on this one request; the session has none until the user is loaded.
    auto request = client.requestWithMethodPathParameters("GET", "users/me", client.parametersWithTokenIfAvailable(nullptr));
    request.setValueForHTTPHeaderField(token, "X-Access-Token");
    auto strong = self();
    // The token travels on in the success block, because that is where it is needed next, together
    // with the user record.
    client.enqueueHTTPRequestOperation(client.HTTPRequestOperationWithRequestSuccessFailure(
        request,
        HXAPIClient::SuccessBlock([strong, token](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            HXLog("Successful user load");
            HXAccount::onMain([strong, answer, token] { strong->handleUserSuccessWithToken(answer, token); });
        }),
        HXAPIClient::FailureBlock([strong](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            HXLog("Error: %s", error.description().c_str());
            HXAccount::onMain([strong] { strong->handleUserFailure(); });
        })));
}

// Last step of the sign-in. A reply without a user record stores nothing: the new token is dropped
// and another try starts again from the password.
void HXLoginViewController::handleUserSuccessWithToken(const nlohmann::json& answer, const std::string& token) {
    const auto& user = HXAccount::member(answer, "response", "user");
    if (!user.is_object()) {
        showError(NSLocalizedString("status-generic-failure"));
        return;
    }
    if (alertView_) alertView_->hide();
    alertView_.reset();
    // Keep this screen while the bootstrap replaces the account screens.
    auto keep = self();
    // Has to come before the steps below: linkFacebookIfAsked reads the user that is put into the
    // settings here.
    HXAccount::signInWithTokenAndUser(token, user);
    // On a plain navigation stack there is nothing to dismiss; the call is made only when this
    // screen is shown as a modal or shows one itself.
    if (presentedViewController() || presentingViewController()) dismissViewControllerAnimatedCompletion(true, nullptr);
    HXContactUploadManager::sharedManager().promptAboutSyncingContactsToServer();
    HXTracker::logEvent("Returning_users_success");
    HXTracker::logEvent("Finish_registration");
    linkFacebookIfAsked();
}

void HXLoginViewController::linkFacebookIfAsked() {
    if (!saveFacebookCredsAfterLogin_) return;
    auto session = FBSession::activeSession();
    auto user = HXSettingsManager::sharedSettings().user();
    // Linking needs an open session and a user with an id, since the id forms the path. If one is
    // missing, it is skipped without a message and the sign-in stands.
    if (!session || !session->isOpen() || !user || user->userId().empty()) return;
    auto expiry = session->expirationDate();
    // The expiry goes out as text in whole seconds since 1970: 1000.9 becomes "1000", and a
    // missing date becomes "0".
    nlohmann::json body = {
        {"user",
         {{"facebook_access_token", session->accessToken().value_or("")},
          {"facebook_expiration_date",
           std::to_string(clampedInteger<long long>(std::floor(expiry ? expiry->timeIntervalSince1970() : 0)))}}}};
    // The success callback does not hold this screen, as it touches only the shared settings, so
    // linking may finish after the screen is gone. With no failure handler given, a failed link is
    // not reported to the person.
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        "users/" + PercentEncoding::encodePathSegment(user->userId()), body,
        [](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            const auto& record = HXAccount::member(answer, "response", "user");
            if (!record.is_object()) return;
            // The name refers into the answer, but the capture copies the record, so it is still
            // valid when the block runs later.
            HXAccount::onMain([record] {
                auto& settings = HXSettingsManager::sharedSettings();
                // The user is read again here instead of being captured, as the person may have
                // signed out while the request was running.
                if (auto u = settings.user()) {
                    u->updateWithDictionary(record);
                    settings.saveSettings();
                }
            });
        },
        nullptr);
}

void HXLoginViewController::showError(const std::string& text) {
    if (alertView_) alertView_->hide();
    password_->setEnabled(true);
    // The quarter second gives the working panel time to go before the error panel comes up. The
    // block holds only the text, so the message is shown even if the screen has closed by then.
    NSObjectHXAdditions::performBlockAfterDelay(
        [text] { HXAlertView::showAlertMessageWithImageAndHideAfter(text, HXAccount::errorImage(), 2.0); }, 0.25);
}

void HXLoginViewController::forgotPassword() {
    alertView_ = HXAlertView::showGenericWorkingMessage();
    HXTracker::logEvent("Tap_forget_password");
    auto strong = self();
    // The address travels in the query, so it is encoded: a bare "&" in it would begin another
    // parameter.
    const std::string path = "email_password_resets?email=" + PercentEncoding::encodeQueryValue(username_);
    // Both callbacks end here: on the main thread the working panel turns into the result for 3
    // seconds, and the member lets go of it. The capture keeps the screen alive until then.
    auto done = [strong](const std::string& text, std::shared_ptr<UIImage> image) {
        HXAccount::onMain([strong, text, image] {
            if (strong->alertView_) strong->alertView_->replaceMessageWithImageAndHideAfter(text, image, 3.0);
            strong->alertView_.reset();
        });
    };
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        path, nullptr,
        [done](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
            done(NSLocalizedString("password-reset-success-message"), HXAccount::successImage());
        },
        [done](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError&) {
            int status = operation ? operation->statusCode() : 0;
            // An answer can carry 201 or 202 and still arrive through the failure callback; both
            // mean the server took the request, so the person is told it worked.
            if (status == 201 || status == 202) {
                done(NSLocalizedString("password-reset-success-message"), HXAccount::successImage());
            } else {
                // Other statuses end here, as does 0 for a request without a task; the
                // could-not-reach text is the fallback.
                done(HXAPIClient::errorStringForOperationWithDefault(operation,
                                                                     NSLocalizedString("error-status-could-not-reach-huxlo")),
                     HXAccount::errorImage());
            }
        });
}
