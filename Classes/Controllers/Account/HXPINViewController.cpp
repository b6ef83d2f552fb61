/*
 * Builds the PIN entry screen in code and turns its buttons into requests about one sign-up
 * record. The phone number and the record have to be set before the view loads, since the title,
 * the skip button and the request paths are taken from them. Continue and skip both go through
 * sendRequestToPathAndParams, which signs the user in from the answer and then refuses further
 * requests of that kind. The link below them opens a sheet whose choices ask for the PIN again or
 * move on to another screen, without signing in. These paths share alertView_, the progress box
 * that a request puts up and its answer replaces and lets go.
 */
#include "Classes/Controllers/Account/HXPINViewController.h"

#include "Classes/Controllers/Account/HXAccountSupport.h"
#include "Classes/Controllers/Account/HXLongPINViewController.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Classes/Views/UIControl+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"

#include <cmath>

// Phones stay upright here, while other devices follow the app-wide default.
unsigned HXPINViewController::supportedInterfaceOrientations() {
    if (NSObjectHXAdditions::isIPhoneOrIPodTouch()) return UIInterfaceOrientationMaskPortrait;
    return UIViewControllerHXAdditions::defaultSupportedInterfaceOrientations(*this);
}

void HXPINViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    setTitle(userPhone_);
    // The controller owns the buttons, so their handlers hold it weakly. A strong pointer in them
    // could keep the controller and its buttons alive through each other.
    std::weak_ptr<HXPINViewController> weak = self();
    // rfind with position 0 is a prefix test. "+1 555 0100" gives 0 and gets no skip button, while
    // "+44 20 7946" gives npos and gets one. The blank counts, so "+15550100" is treated as a
    // number outside the prefix.
    if (userPhone_.rfind("+1 ", 0) != 0) {
        navigationItem()->setRightBarButtonItem(
            HXButton::barButtonItemWithTitleTargetAction(NSLocalizedString("skip-label"), this, [weak](UIControl&, UIEvent*) {
                if (auto s = weak.lock()) s->skip();
            }));
    }
    auto container = HXAccount::addConfirmationFormBox(*this);

    header_ = UILabel::create();
    header_->setText(NSLocalizedString("alt-phone-pin-header-label"));
    header_->setBackgroundColor(UIColor::clearColor());
    header_->setFont(UIFont::systemFontOfSize(42));
    header_->setTextColor(UIColor::colorWithWhiteAlpha(0.553, 0.7));
    header_->setTextAlignment(NSTextAlignmentCenter);
    // The caption is measured now because the layout further down reads its size to decide whether
    // it fits in the row.
    header_->sizeToFit();

    pin_ = std::make_shared<UITextField>();
    pin_->setAccessibilityLabel(NSLocalizedString("placeholder-pin"));
    HXAccount::configureDigitField(*pin_, 42, std::weak_ptr<UITextFieldDelegate>(self()));

    continueButton_ = HXButton::create();
    continueButton_->configureGreenFilledInPillButton();
    continueButton_->setTitle(NSLocalizedString("continue-label"));
    continueButton_->setTitleFont(UIFont::boldSystemFontOfSize(18));
    continueButton_->setYPadding(8);
    continueButton_->setXPadding(20);
    UIControlHXAdditions::addTargetAction(*continueButton_, this, [weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->attemptContinue();
    });
    continueButton_->sizeToFit();

    noPinButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    noPinButton_->setTitleForState(NSLocalizedString("no-pin-label"), UIControlStateNormal);
    noPinButton_->setAccessibilityLabel("Haven't received PIN?");
    noPinButton_->titleLabel()->setFont(UIFont::boldSystemFontOfSize(12));
    noPinButton_->setTitleColorForState(UIColor::colorWithWhiteAlpha(0.1, 0.6), UIControlStateNormal);
    noPinButton_->setTitleShadowColorForState(UIColor::colorWithWhiteAlpha(1.0, 0.15), UIControlStateNormal);
    noPinButton_->titleLabel()->setShadowOffset(CGSizeMake(0, 1));
    UIControlHXAdditions::addTargetAction(*noPinButton_, this, [weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->noPin();
    });
    noPinButton_->sizeToFit();

    const CGFloat width = container->bounds().size.width;
    // The 200 point row is centred and floored to whole points: a container 320 wide puts it at x
    // = 60.
    auto row = HXView::create(CGRectMake(std::floor(width / 2 - 100), 20, 200, 60));
    row->setupAsFakeTableWrapper();
    container->addSubview(row);
    const CGFloat rowHeight = row->bounds().size.height, rowWidth = row->bounds().size.width;
    const CGSize headerSize = header_->frame().size;
    header_->setFrame(CGRectMake(5, std::floor((rowHeight - headerSize.height) / 2), headerSize.width, headerSize.height));
    // Four zeros in the field's own 42 point size stand for the widest PIN the layout plans for. A
    // change of the field's font size has to be repeated here.
    const CGFloat fourDigits = NSStringDrawing::sizeWithFont("0000", UIFont::systemFontOfSize(42)).width;
    const CGFloat pinHeight = pin_->frame().size.height;
    if (headerSize.width > rowWidth - fourDigits) {
        // The caption does not fit beside a four-digit PIN: it becomes the field's placeholder.
        showsHeader_ = false;
        pin_->setFrame(CGRectMake(5, std::floor((rowHeight - pinHeight) / 2), rowWidth - 10, pinHeight));
        pin_->setPlaceholder(header_->text());
    } else {
        // The caption takes its natural width at the left and the field starts 5 points after it,
        // with 15 points beyond the four digits. showsHeader_ records which of the two layouts was
        // chosen.
        showsHeader_ = true;
        row->addSubview(header_);
        pin_->setFrame(CGRectMake(CGRectGetMaxX(header_->frame()) + 5, std::floor((rowHeight - pinHeight) / 2), fourDigits + 15,
                                  pinHeight));
    }
    row->addSubview(pin_);
    // From here down each control is placed from the bottom of the one above plus 17 points, so
    // the frames have to be set in this order: row, button, link.
    CGSize button = continueButton_->frame().size;
    continueButton_->setFrame(
        CGRectMake(std::floor(width / 2 - button.width / 2), CGRectGetMaxY(row->frame()) + 17, button.width, button.height));
    CGSize link = noPinButton_->frame().size;
    noPinButton_->setFrame(
        CGRectMake(std::floor(width / 2 - link.width / 2), CGRectGetMaxY(continueButton_->frame()) + 17, link.width, link.height));
    container->addSubview(continueButton_);
    container->addSubview(noPinButton_);
}

void HXPINViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    UIViewControllerHXAdditions::setBackButton(*this);
    // Focus is taken at each appearance, not just at load, so the keyboard also returns when the
    // user comes back from a screen pushed on top.
    pin_->becomeFirstResponder();
}

void HXPINViewController::attemptContinue() {
    // The text goes out as typed, with no check of length or emptiness, and it is left to the
    // service to judge it. The service expects it nested, as in {"registration": {"pin": "1234"}}.
    nlohmann::json params = {{"registration", {{"pin", pin_->text()}}}};
    HXTracker::logEvent("Enter_pin");
    HXTracker::logEventWithParameters("Send Verification SMS", nlohmann::json{{"Source", "Main Flow"}});
    sendRequestToPathAndParams(HXAccount::registrationPath(huxloData_, "/confirm"), params);
}

void HXPINViewController::skip() {
    HXTracker::logEvent("Skip_Pin_Flow");
    // Skipping sends no fields. The nullopt becomes a JSON null body in
    // sendRequestToPathAndParams, and the answer is handled like that of a confirmed PIN.
    sendRequestToPathAndParams(HXAccount::registrationPath(huxloData_, "/skip_pin"), std::nullopt);
}

// Turns the working box into the error if one is up, else opens a new box for it. The pointer is
// dropped in both cases, so that a later result cannot write into a box that is already on its way
// out.
void HXPINViewController::showFailure(const std::string& text) {
    if (alertView_) {
        alertView_->replaceMessageWithImageAndHideAfter(text, HXAccount::errorImage(), 2.0);
    } else {
        HXAlertView::showAlertMessageWithImageAndHideAfter(text, HXAccount::errorImage(), 2.0);
    }
    alertView_.reset();
}

void HXPINViewController::sendRequestToPathAndParams(const std::string& path, const std::optional<nlohmann::json>& params) {
    // Once an answer has signed the user in, further taps on continue or skip send nothing.
    if (signedIn_) return;
    alertView_ = HXAlertView::showGenericWorkingMessage();
    // Unlike the button handlers, the request holds the controller strongly, so that it is still
    // there when the answer comes even if the screen has been left.
    auto strong = self();
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        path, params ? *params : nlohmann::json(nullptr),
        [strong](const std::shared_ptr<Net::HTTPTask>& operation, const nlohmann::json& answer) {
            // State and views are touched inside onMain blocks, and what the block needs from the
            // answer is copied into it.
            HXAccount::onMain([strong, operation, answer] {
                // The flag is tested first, so signInWithAnswer does not run again when an earlier
                // answer has already signed the user in.
                if (!strong->signedIn_ && HXAccount::signInWithAnswer(answer)) {
                    strong->signedIn_ = true;
                    if (strong->alertView_) strong->alertView_->replaceWithGenericSuccessMessage();
                    strong->alertView_.reset();
                    HXTracker::logEventWithParameters("Submit PIN", nlohmann::json{{"Success", "True"}});
                    return;
                }
                // A request that succeeded but whose answer does not sign in ends here too, with
                // the service's own error text if the operation carries one and the general text
                // otherwise.
                strong->showFailure(HXAPIClient::errorStringForOperationWithDefault(
                    operation, NSLocalizedString("error-status-could-not-reach-huxlo")));
                HXTracker::logEventWithParameters("Submit PIN", nlohmann::json{{"Success", "False"}});
            });
        },
        [strong](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError& error) {
            HXLog("failed : %s", error.description().c_str());
            HXAccount::onMain([strong, operation] {
                strong->showFailure(HXAPIClient::errorStringForOperationWithDefault(
                    operation, NSLocalizedString("error-status-could-not-reach-huxlo")));
            });
        });
}

void HXPINViewController::noPin() {
    auto sheet = SA_ActionSheet::create("", NSLocalizedString("cancel-label"), "",
                                        {NSLocalizedString("send-pin-again-label"), NSLocalizedString("call-with-pin-label"),
                                         NSLocalizedString("text-us-instead-label")});
    shownSheet_ = sheet;
    std::weak_ptr<HXPINViewController> weak = self();
    sheet->showInViewButtonBlock(view(), [weak](NSInteger index) {
        if (auto s = weak.lock()) {
            // The sheet is let go before the choice is carried out, so shownSheet_ is already
            // empty when that choice opens something else.
            s->shownSheet_.reset();
            s->choseNoPinOption(long(index));
        }
    });
}

void HXPINViewController::choseNoPinOption(long index) {
    auto strong = self();
    // Makes the pair of handlers that sending again and calling share; they differ just in the
    // success text. The handler keeps the bare pointer and reads it after this method has
    // returned, so successKey has to be a string literal or something that lives as long.
    auto outcome = [strong](const char* successKey) {
        return std::make_pair(
            HXAPIClient::SuccessBlock([strong, successKey](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
                HXAccount::onMain([strong, successKey] {
                    // The body of the answer is not looked at: a successful request is enough. If
                    // the box has gone by then, nothing is shown.
                    if (strong->alertView_) {
                        strong->alertView_->replaceMessageWithImageAndHideAfter(NSLocalizedString(successKey),
                                                                                HXAccount::successImage(), 2.0);
                    }
                    strong->alertView_.reset();
                });
            }),
            HXAPIClient::FailureBlock([strong](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError&) {
                HXAccount::onMain([strong, operation] {
                    strong->showFailure(HXAPIClient::errorStringForOperationWithDefault(
                        operation, NSLocalizedString("error-status-could-not-reach-huxlo")));
                });
            }));
    };
    if (index == 0) {
        alertView_ = HXAlertView::showGenericWorkingMessage();
        HXTracker::logEvent("Resend_pin");
        HXTracker::logEventWithParameters("Send Verification SMS", nlohmann::json{{"Pin Failure", "Resend Pin"}});
        // This body nests the number under "registration", whereas the call request below sends it
        // at the top level. The two forms are not interchangeable.
        auto [success, failure] = outcome("pin-resent-label");
        HXAPIClient::sharedClient().postPathParametersSuccessFailure(
            HXAccount::registrationPath(huxloData_, "/send_pin"), nlohmann::json{{"registration", {{"phone_number", userPhone_}}}},
            success, failure);
    } else if (index == 1) {
        alertView_ = HXAlertView::showGenericWorkingMessage();
        HXTracker::logEvent("Call_with_pin");
        HXTracker::logEventWithParameters("Call With PIN", nlohmann::json{{"Source", "Call you with PIN"}});
        auto [success, failure] = outcome("call-with-pin-initiated-label");
        // A path from the root of the service's host (the base has no path of its own).
        HXAPIClient::sharedClient().postPathParametersSuccessFailure("/pin_callback_request",
                                                                     nlohmann::json{{"phone_number", userPhone_}}, success, failure);
    } else if (index == 2) {
        HXTracker::logEvent("Text_us_instead");
        HXTracker::logEventWithParameters("Send Verification SMS", nlohmann::json{{"Source", "Text Us Instead"}});
        auto longPin = HXLongPINViewController::create();
        // The next screen works on the same sign-up, so the record is handed over before the push.
        // Without a navigation controller nothing is shown.
        longPin->setHuxloData(huxloData_);
        if (auto nav = navigationController()) nav->pushViewControllerAnimated(longPin, true);
    }
}
