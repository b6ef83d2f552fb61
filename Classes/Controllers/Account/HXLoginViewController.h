#pragma once
// The password screen for an address that already has an account: the address and typed password
// are exchanged for an access token, the account's record is loaded with it, and only then are
// both kept in the session and the signed-in screens shown; a failure on the way keeps nothing.
// It also asks the service to mail a password reset.

#include "Classes/Views/HXBaseViewController.h"
#include "Platform/UIKit/UITextField.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

class HXAlertView;
class HXButton;
class UIButton;
class UILabel;

class HXLoginViewController : public HXBaseViewController, public UITextFieldDelegate {
public:
    static std::shared_ptr<HXLoginViewController> create() { return std::make_shared<HXLoginViewController>(); }

    const std::string& username() const { return username_; }
    void setUsername(const std::string& u) { username_ = u; }
    bool saveFacebookCredsAfterLogin() const { return saveFacebookCredsAfterLogin_; }
    void setSaveFacebookCredsAfterLogin(bool s) { saveFacebookCredsAfterLogin_ = s; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    unsigned supportedInterfaceOrientations() override;

    void attemptLogin();
    void forgotPassword();
    void cancel();
    // The steps of the log-in road; each on the main thread. The token travels from the token
    // answer to the user load and reaches the session only with the loaded user.
    void handleLoginSuccess(const nlohmann::json& answer);
    void handleLoginFailure();
    void loadUserWithToken(const std::string& token);
    void handleUserSuccessWithToken(const nlohmann::json& answer, const std::string& token);
    void handleUserFailure();
    void showError(const std::string& text);

    bool textFieldShouldEndEditing(UITextField*) override { return true; }
    bool textFieldShouldReturn(UITextField* textField) override;

    std::shared_ptr<UILabel> usernameLabel() const { return usernameLabel_; }
    std::shared_ptr<UITextField> password() const { return password_; }
    std::shared_ptr<HXButton> loginButton() const { return loginButton_; }
    std::shared_ptr<UIButton> passwordButton() const { return passwordButton_; }
    std::shared_ptr<HXAlertView> alertView() const { return alertView_; }

private:
    std::shared_ptr<HXLoginViewController> self() {
        return std::static_pointer_cast<HXLoginViewController>(shared_from_this());
    }
    void linkFacebookIfAsked();

    std::string username_;
    bool saveFacebookCredsAfterLogin_ = false;
    std::shared_ptr<UILabel> usernameLabel_;
    std::shared_ptr<UITextField> password_;
    std::shared_ptr<HXButton> loginButton_;
    std::shared_ptr<UIButton> passwordButton_;
    std::shared_ptr<HXAlertView> alertView_;
};
