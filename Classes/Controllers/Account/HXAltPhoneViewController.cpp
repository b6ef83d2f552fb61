/*
 * Asks for a phone number and has the server send a PIN to it. Loading the view builds the form,
 * and each appearance fills in the locale's calling code unless one was picked; a tap on the code
 * opens the country picker, which reports back through the delegate method. Continuing joins code
 * and number, checks the result, posts it under the registration in huxloData_ and, on success,
 * pushes the PIN screen with the same record. That record must therefore be set before the person
 * continues. alertView_ holds the progress panel from the post until its answer.
 */
#include "Classes/Controllers/Account/HXAltPhoneViewController.h"

#include "Classes/Controllers/Account/HXAccountSupport.h"
#include "Classes/Controllers/Account/HXPINViewController.h"
#include "Classes/Foundation/HXInternational.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIControl+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIPopoverController.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <cmath>

unsigned HXAltPhoneViewController::supportedInterfaceOrientations() {
    if (NSObjectHXAdditions::isIPhoneOrIPodTouch()) return UIInterfaceOrientationMaskPortrait;
    return UIViewControllerHXAdditions::defaultSupportedInterfaceOrientations(*this);
}

void HXAltPhoneViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    setTitle(NSLocalizedString("link-phone-label"));
    // The controller owns these controls and they own their handlers, so a strong capture would
    // form a cycle and the screen would never be freed.
    std::weak_ptr<HXAltPhoneViewController> weak = self();
    auto container = HXAccount::addConfirmationFormBox(*this);

    header_ = UILabel::create();
    header_->setText(NSLocalizedString("alt-phone-header-label"));
    header_->setBackgroundColor(UIColor::clearColor());
    header_->setFont(UIFont::boldSystemFontOfSize(14));
    header_->setTextColor(UIColor::colorWithWhiteAlpha(0.553, 1));
    header_->setTextAlignment(NSTextAlignmentCenter);
    header_->setNumberOfLines(3);

    phoneNumber_ = std::make_shared<UITextField>();
    phoneNumber_->setPlaceholder(NSLocalizedString("placeholder-phone-opt"));
    phoneNumber_->setAccessibilityLabel(NSLocalizedString("placeholder-phone-opt"));
    // Only the fitted height lasts: the layout below replaces the width with 280 - 70 = 210.
    HXAccount::configureDigitField(*phoneNumber_, 22, std::weak_ptr<UITextFieldDelegate>(self()));

    countryCode_ = UILabel::create();
    // Stays when the locale yields no calling code; otherwise viewWillAppear replaces it.
    countryCode_->setText("+1");
    countryCode_->setAccessibilityLabel(NSLocalizedString("accessibility-country-code"));
    countryCode_->setFont(UIFont::systemFontOfSize(22));
    countryCode_->setTextColor(UIColor::colorWithWhiteAlpha(0.15, 0.8));
    countryCode_->setAdjustsFontSizeToFitWidth(true);
    countryCode_->setTextAlignment(NSTextAlignmentCenter);
    countryCode_->setEnabled(false);
    countryCode_->setBackgroundColor(UIColor::clearColor());
    // Labels ignore touches by default, so without this the tap recognizer below would hear
    // nothing.
    countryCode_->setUserInteractionEnabled(true);
    countryCode_->addGestureRecognizer(UITapGestureRecognizer::create([weak](UIGestureRecognizer& g) {
        if (g.state() != UIGestureRecognizerStateEnded) return;
        if (auto s = weak.lock()) s->tappedCountryCode();
    }));
    countryCode_->sizeToFit();

    continueButton_ = HXButton::create();
    continueButton_->configureGreenPillButton();
    continueButton_->setTitle(NSLocalizedString("continue-label"));
    continueButton_->setTitleFont(UIFont::boldSystemFontOfSize(18));
    continueButton_->setYPadding(8);
    continueButton_->setXPadding(20);
    UIControlHXAdditions::addTargetAction(*continueButton_, this, [weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->attemptContinue();
    });
    continueButton_->sizeToFit();

    auto row = HXView::create();
    row->setupAsFakeTableWrapper();
    // Draws a one-point divider at x = 60, between the code column (0 to 60) and the number, which
    // starts at 65.
    row->setDrawBlock([](HXView& view, CGContext& context) {
        context.setFillColor(UIColor::colorWithRedGreenBlueAlpha(213 / 255.0, 212 / 255.0, 207 / 255.0, 1)->CGColor());
        context.fillRect(CGRectMake(60, 0, 1, view.bounds().size.height));
    });

    const CGFloat width = container->bounds().size.width;
    CGSize button = continueButton_->frame().size;
    // The form is laid out from the bottom up: the button sits at 132, the row at 132 - 50 - 18 =
    // 64, and the header ends at 64 - 18 = 46. A longer header thus grows upwards and leaves the
    // controls where they are.
    continueButton_->setFrame(CGRectMake(std::floor(width / 2 - button.width / 2), 132, button.width, button.height));
    row->setFrame(CGRectMake(0, continueButton_->frame().origin.y - 50 - 18, 280, 50));
    // Measured with the label's own font and the box's width of 280, so the height allows for the
    // wrapped lines.
    CGSize headerSize = NSStringDrawing::sizeWithFontConstrainedToSize(header_->text(), UIFont::boldSystemFontOfSize(14),
                                                                      CGSizeMake(width, 1000), NSLineBreakByWordWrapping);
    header_->setFrame(CGRectMake(std::floor(width / 2 - headerSize.width / 2), row->frame().origin.y - 18 - headerSize.height,
                                 headerSize.width, headerSize.height));
    const CGFloat rowHeight = row->bounds().size.height;
    const CGFloat codeHeight = countryCode_->frame().size.height, numberHeight = phoneNumber_->frame().size.height;
    // Code and number are each centred by their own height: 27 in a row of 50 gives 11.5, floored
    // to 11.
    countryCode_->setFrame(CGRectMake(0, std::floor((rowHeight - codeHeight) / 2), 60, codeHeight));
    phoneNumber_->setFrame(CGRectMake(65, std::floor((rowHeight - numberHeight) / 2), row->bounds().size.width - 70, numberHeight));
    row->addSubview(countryCode_);
    row->addSubview(phoneNumber_);
    container->addSubview(header_);
    container->addSubview(row);
    container->addSubview(continueButton_);
}

void HXAltPhoneViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    UIViewControllerHXAdditions::setBackButton(*this);
    phoneNumber_->becomeFirstResponder();
    // Without this, coming back from a full-screen picker could put the locale's code over the one
    // just picked.
    if (picked_) return;
    if (auto code = HXInternational::countryCodeForCurrentLocale(); code && !code->empty()) countryCode_->setText("+" + *code);
}

void HXAltPhoneViewController::tappedCountryCode() {
    auto picker = HXCountryCodeController::create();
    picker->setCountryDelegate(std::weak_ptr<HXCountryCodeControllerDelegate>(self()));
    // Held weakly, so remembering the picker does not keep it alive once it is closed.
    shownPicker_ = picker;
    if (NSObjectHXAdditions::isIPad()) {
        // Kept in a member because a popover has to be retained while it is on screen.
        countryCodePopover_ = UIPopoverController::create(picker);
        countryCodePopover_->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(
            countryCode_->frame(), countryCode_->superview(), UIPopoverArrowDirectionLeft, true);
        return;
    }
    // As the only screen of its own navigation controller the picker shows a cancel button. The
    // last argument leaves other modals, such as one holding this screen, in place.
    HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(
        HXNavigationController::navigationControllerWithRootViewController(picker), true, false);
}

void HXAltPhoneViewController::countryCodeControllerPickedCountryCodeAndCountry(HXCountryCodeController& controller,
                                                                               const std::string& code, const std::string&) {
    // Closing mirrors the way the picker was opened: as a modal on a phone, through the popover on
    // a tablet, where the popover is also released.
    if (NSObjectHXAdditions::isIPhoneOrIPodTouch()) {
        UIViewControllerHXAdditions::dismissAnimated(controller);
    } else if (countryCodePopover_) {
        countryCodePopover_->dismissPopoverAnimated(true);
        countryCodePopover_.reset();
    }
    // Tells viewWillAppear to leave the label alone from now on. The code comes without a plus, so
    // "44" is shown as "+44".
    picked_ = true;
    countryCode_->setText("+" + code);
}

void HXAltPhoneViewController::attemptContinue() {
    // The label already has its plus, so "+1" and "555" make "+1 555". This one string is checked,
    // posted and handed to the PIN screen.
    const std::string full = countryCode_->text() + " " + phoneNumber_->text();
    if (!NSStringHXAdditions::isValidPhoneNumber(full)) {
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("enter-valid-number-error-message"), nullptr, 1.5);
        return;
    }
    alertView_ = HXAlertView::showGenericWorkingMessage();
    // Only the calling code goes along with later events; the number itself stays out of analytics.
    const nlohmann::json analytics = {{"CountryCode", countryCode_->text()}};
    // The callbacks hold the screen strongly, so it lives until the answer is handled even if the
    // person has left it, and is let go with them.
    auto strong = self();
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        HXAccount::registrationPath(huxloData_, "/send_pin"), nlohmann::json{{"registration", {{"phone_number", full}}}},
        [strong, full, analytics](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
            // Views may be touched only on the main thread, whichever thread the answer arrives
            // on. The block captures copies, as it may run after the callback has returned.
            HXAccount::onMain([strong, full, analytics] {
                if (strong->alertView_) strong->alertView_->hide();
                strong->alertView_.reset();
                HXTracker::logEvent("Enter_number");
                HXTracker::logSuperData(analytics);
                HXTracker::logEvent("Submit Phone Number");
                auto pin = HXPINViewController::create();
                pin->setUserPhone(full);
                pin->setHuxloData(strong->huxloData_);
                // A screen taken off its stack while waiting has no navigation controller, and
                // then nothing is pushed.
                if (auto nav = strong->navigationController()) nav->pushViewControllerAnimated(pin, true);
            });
        },
        [strong](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError&) {
            // Without a task there is no HTTP status; 0 then takes the branch for other failures.
            const int status = operation ? operation->statusCode() : 0;
            HXAccount::onMain([strong, operation, status] {
                std::string text;
                std::shared_ptr<UIImage> image;
                // A 400 is treated as a refused number: the fallback text asks for a valid one and
                // no image is shown. Other statuses, such as 500 or 0, fall back to the
                // could-not-reach text with the red image.
                if (status == 400) {
                    text = HXAPIClient::errorStringForOperationWithDefault(operation,
                                                                           NSLocalizedString("enter-valid-number-error-message"));
                } else {
                    text = HXAPIClient::errorStringForOperationWithDefault(operation,
                                                                           NSLocalizedString("error-status-could-not-reach-huxlo"));
                    image = HXAccount::errorImage();
                }
                // The working panel itself turns into the error and hides after 2 seconds, so the
                // member can let go of it at once.
                if (strong->alertView_) strong->alertView_->replaceMessageWithImageAndHideAfter(text, image, 2.0);
                strong->alertView_.reset();
            });
        });
}
