#pragma once
// The first screen of a person who is not signed in: the logo above, and below it the two ways in,
// connecting with Facebook or typing an e-mail address. The address is looked up on the service: a
// new one opens the sign-up form, a known one the log-in screen. Facebook hands its token to the
// service, which answers with a new sign-up, the account already linked (signed in at once), or a
// conflict (the Facebook address goes to the log-in screen, which links Facebook afterwards).

#include "Classes/Views/HXBaseViewController.h"
#include "Platform/UIKit/UITextField.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

class HXAlertView;
class HXButton;
class UIImageView;
class UILabel;
namespace Net {
class HTTPTask;
}

class HXSplashViewController : public HXBaseViewController, public UITextFieldDelegate {
public:
    static std::shared_ptr<HXSplashViewController> create() { return std::make_shared<HXSplashViewController>(); }
    ~HXSplashViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) override;
    void willAnimateRotationToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) override;
    unsigned supportedInterfaceOrientations() override;

    void tappedFacebookButton();
    void tappedContinueButton() { maybeStartLookup(); }
    void tappedCancelButton();

    void textFieldDidBeginEditing(UITextField* textField) override;
    bool textFieldShouldReturn(UITextField* textField) override { return maybeStartLookup(); }

    bool maybeStartLookup();
    void startLookup();
    void startFacebookLookup();
    void getDetailsFromFacebook();
    void handleLookupErrorForOperation(const std::shared_ptr<Net::HTTPTask>& operation);
    void maybeShowAStillWorkingMessage();
    void showLoginWithEmailSaveFacebookCreds(const std::string& email, bool saveFacebookCreds);
    void showRegistrationWithRecord(const nlohmann::json& record);

    void setupInitialLayout();
    void setupEmailLayout();
    void setupHiddenLayout();

    std::shared_ptr<HXButton> facebookButton() const { return facebookButton_; }
    std::shared_ptr<UILabel> orLabel() const { return orLabel_; }
    std::shared_ptr<UITextField> emailField() const { return emailField_; }
    std::shared_ptr<HXButton> continueButton() const { return continueButton_; }
    std::shared_ptr<HXButton> cancelRegisterButton() const { return cancelRegisterButton_; }
    std::shared_ptr<UIImageView> logoImageView() const { return logoImageView_; }
    std::shared_ptr<HXAlertView> alertView() const { return alertView_; }
    bool waitingOnAResponse() const { return waitingOnAResponse_; }
    int facebookRetryCount() const { return facebookRetryCount_; }

private:
    std::shared_ptr<HXSplashViewController> self();
    void signInExistingFacebookAccount(const nlohmann::json& answer);

    std::shared_ptr<HXButton> facebookButton_, continueButton_, cancelRegisterButton_;
    std::shared_ptr<UILabel> orLabel_;
    std::shared_ptr<UITextField> emailField_;
    std::shared_ptr<UIImageView> logoImageView_;
    std::shared_ptr<HXAlertView> alertView_;
    bool waitingOnAResponse_ = false;
    int facebookRetryCount_ = 0;
};
