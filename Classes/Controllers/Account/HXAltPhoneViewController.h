#pragma once
// The phone number of a sign-up: a calling code (the device's country, or one picked from the
// country list) and the national number; the service texts a PIN to it, and the PIN screen opens.

#include "Classes/Controllers/Account/HXCountryCodeController.h"
#include "Classes/Views/HXBaseViewController.h"
#include "Platform/UIKit/UITextField.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

class HXAlertView;
class HXButton;
class UILabel;
class UIPopoverController;

class HXAltPhoneViewController : public HXBaseViewController,
                                 public UITextFieldDelegate,
                                 public HXCountryCodeControllerDelegate {
public:
    static std::shared_ptr<HXAltPhoneViewController> create() { return std::make_shared<HXAltPhoneViewController>(); }

    const nlohmann::json& huxloData() const { return huxloData_; }
    void setHuxloData(nlohmann::json record) { huxloData_ = std::move(record); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    unsigned supportedInterfaceOrientations() override;
    std::string backButtonTitle() const { return "back-button-label"; }

    void tappedCountryCode();
    void attemptContinue();
    void countryCodeControllerPickedCountryCodeAndCountry(HXCountryCodeController& controller, const std::string& code,
                                                         const std::string& country) override;
    bool textFieldShouldReturn(UITextField*) override {
        attemptContinue();
        return false;
    }

    std::shared_ptr<UITextField> phoneNumber() const { return phoneNumber_; }
    std::shared_ptr<UILabel> countryCode() const { return countryCode_; }
    std::shared_ptr<HXButton> continueButton() const { return continueButton_; }
    std::shared_ptr<UILabel> headerLabel() const { return header_; }
    std::shared_ptr<HXAlertView> alertView() const { return alertView_; }
    std::shared_ptr<HXCountryCodeController> shownPicker() const { return shownPicker_.lock(); }

private:
    std::shared_ptr<HXAltPhoneViewController> self() {
        return std::static_pointer_cast<HXAltPhoneViewController>(shared_from_this());
    }

    nlohmann::json huxloData_ = nlohmann::json::object();
    std::shared_ptr<UITextField> phoneNumber_;
    std::shared_ptr<UILabel> countryCode_, header_;
    std::shared_ptr<UIPopoverController> countryCodePopover_;
    std::shared_ptr<HXButton> continueButton_;
    std::shared_ptr<HXAlertView> alertView_;
    std::weak_ptr<HXCountryCodeController> shownPicker_;
    // A code picked in the list stays when the person comes back from the PIN screen.
    bool picked_ = false;
};
