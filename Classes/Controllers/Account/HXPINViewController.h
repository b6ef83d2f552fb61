#pragma once
// The PIN the service texted to the sign-up's number: confirming it signs the new account in.
// Numbers outside "+1 " may skip the PIN; a link offers to send it again, to have the service call
// with it, or to verify by sending a text message instead.

#include "Classes/Views/HXBaseViewController.h"
#include "Platform/UIKit/UITextField.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

class HXAlertView;
class HXButton;
class SA_ActionSheet;
class UIButton;
class UILabel;

class HXPINViewController : public HXBaseViewController, public UITextFieldDelegate {
public:
    static std::shared_ptr<HXPINViewController> create() { return std::make_shared<HXPINViewController>(); }

    const std::string& userPhone() const { return userPhone_; }
    void setUserPhone(const std::string& p) { userPhone_ = p; }
    const nlohmann::json& huxloData() const { return huxloData_; }
    void setHuxloData(nlohmann::json record) { huxloData_ = std::move(record); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    unsigned supportedInterfaceOrientations() override;
    std::string backButtonTitle() const { return "back-button-label"; }

    void attemptContinue();
    void skip();
    void noPin();
    void sendRequestToPathAndParams(const std::string& path, const std::optional<nlohmann::json>& params);
    // What a choice on the sheet does (0 send again, 1 call me, 2 text us instead, else nothing).
    void choseNoPinOption(long index);
    bool textFieldShouldReturn(UITextField*) override {
        attemptContinue();
        return false;
    }

    std::shared_ptr<UITextField> pin() const { return pin_; }
    std::shared_ptr<UILabel> headerLabel() const { return header_; }
    bool showsHeaderLabel() const { return showsHeader_; }
    std::shared_ptr<HXButton> continueButton() const { return continueButton_; }
    std::shared_ptr<UIButton> noPinButton() const { return noPinButton_; }
    std::shared_ptr<HXAlertView> alertView() const { return alertView_; }
    std::shared_ptr<SA_ActionSheet> shownActionSheet() const { return shownSheet_; }

private:
    std::shared_ptr<HXPINViewController> self() { return std::static_pointer_cast<HXPINViewController>(shared_from_this()); }
    void showFailure(const std::string& text);

    std::string userPhone_;
    nlohmann::json huxloData_ = nlohmann::json::object();
    std::shared_ptr<UITextField> pin_;
    std::shared_ptr<UILabel> header_;
    bool showsHeader_ = false;
    std::shared_ptr<HXButton> continueButton_;
    std::shared_ptr<UIButton> noPinButton_;
    std::shared_ptr<HXAlertView> alertView_;
    std::shared_ptr<SA_ActionSheet> shownSheet_;
    bool signedIn_ = false;
};
