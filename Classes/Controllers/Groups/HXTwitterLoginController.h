#pragma once
// Links the signed-in user's Twitter account: the user's Twitter name and password are exchanged
// with Twitter for an access token and secret (xAuth, signed with OAuth 1.0a), which are then
// stored with the screen name and the tweet and follow choices on the user's record at the
// service. The password is used for that one exchange only: never stored or logged, and the
// field is emptied once the exchange has an answer.

#include "Classes/Views/HXBaseViewController.h"
#include "Platform/UIKit/UITextField.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>

class HXAlertView;
class HXCheckbox;
class UILabel;
class UIPopoverController;
namespace Net {
class HTTPTask;
}

// The application's Twitter consumer key and secret and Twitter's API address are settings
// (user defaults); the key and secret have no built-in value.
inline constexpr const char* kHXTwitterConsumerKeyKey = "HXTwitterConsumerKey";
inline constexpr const char* kHXTwitterConsumerSecretKey = "HXTwitterConsumerSecret";
inline constexpr const char* kHXTwitterAPIBaseURLKey = "HXTwitterAPIBaseURL";
inline constexpr const char* kHXTwitterAPIBaseURLDefault = "https://api.twitter.com/";

class HXTwitterLoginControllerDelegate {
public:
    virtual ~HXTwitterLoginControllerDelegate() = default;
    virtual void dismissedLoginToTwitter() {}
};

class HXTwitterLoginController : public HXBaseViewController, public UITextFieldDelegate {
public:
    HXTwitterLoginController();
    static std::shared_ptr<HXTwitterLoginController> create() { return std::make_shared<HXTwitterLoginController>(); }

    std::shared_ptr<HXTwitterLoginControllerDelegate> loginDelegate() const { return loginDelegate_.lock(); }
    void setLoginDelegate(std::weak_ptr<HXTwitterLoginControllerDelegate> d) { loginDelegate_ = std::move(d); }
    std::shared_ptr<UIPopoverController> presentingPopoverController() const { return presentingPopoverController_.lock(); }
    void setPresentingPopoverController(std::weak_ptr<UIPopoverController> p) { presentingPopoverController_ = std::move(p); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool textFieldShouldReturn(UITextField* field) override;

    void login();
    void cancel();
    void close();
    void handleXAuthResponse(const std::shared_ptr<Net::HTTPTask>& operation);
    void saveTwitterCredentials(const std::map<std::string, std::string>& answer);

    static std::string accessTokenURL();

    const std::shared_ptr<UITextField>& usernameField() const { return usernameField_; }
    const std::shared_ptr<UITextField>& passwordField() const { return passwordField_; }
    const std::shared_ptr<HXCheckbox>& tweetCheckbox() const { return tweetCheckbox_; }
    const std::shared_ptr<HXCheckbox>& followCheckbox() const { return followCheckbox_; }
    const std::shared_ptr<UILabel>& tweetLabel() const { return tweetLabel_; }
    const std::shared_ptr<UILabel>& followLabel() const { return followLabel_; }
    const std::shared_ptr<HXAlertView>& alert() const { return alert_; }
    // Whether an exchange or the storing step is under way (a second Log In waits for it).
    bool isWorking() const { return working_; }

private:
    void showFailure(const std::string& text);
    std::weak_ptr<HXTwitterLoginControllerDelegate> loginDelegate_;
    std::weak_ptr<UIPopoverController> presentingPopoverController_;
    std::shared_ptr<UITextField> usernameField_, passwordField_;
    std::shared_ptr<HXCheckbox> tweetCheckbox_, followCheckbox_;
    std::shared_ptr<UILabel> tweetLabel_, followLabel_;
    std::shared_ptr<HXAlertView> alert_;
    bool working_ = false;
};
