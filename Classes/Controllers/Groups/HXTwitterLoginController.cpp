#include "Classes/Controllers/Groups/HXTwitterLoginController.h"

#include "Classes/Foundation/NSURL+HXAdditions.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXDeviceUser.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXCheckbox.h"
#include "Classes/Views/HXNavTitle.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/Net/OAuth1.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIPopoverController.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

namespace {

std::string setting(const char* key, const std::string& fallback = {}) {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(key);
    return value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>() : fallback;
}

std::shared_ptr<UIImage> redFailureIcon() {
    return UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "deleteNoCircle.pdf", CGSizeMake(41, 41), UIColor::colorWithRedGreenBlueAlpha(0.847, 0.051, 0.106, 1));
}

std::shared_ptr<UITextField> makeField(const std::string& placeholder, UIReturnKeyType key) {
    auto field = UITextField::create();
    field->setPlaceholder(placeholder);
    field->setContentVerticalAlignment(UIControlContentVerticalAlignmentCenter);
    field->traits.autocapitalizationType = UITextAutocapitalizationTypeNone;
    field->traits.returnKeyType = key;
    field->setFont(UIFont::systemFontOfSize(18));
    field->setBackgroundColor(UIColor::whiteColor());
    field->setBorderStyle(UITextBorderStyleRoundedRect);
    return field;
}

std::shared_ptr<UILabel> makeRowLabel(const std::string& text) {
    auto label = UILabel::create();
    label->setFont(UIFont::systemFontOfSize(16));
    label->setTextColor(UIColor::grayColor());
    label->setBackgroundColor(UIColor::clearColor());
    label->setText(text);
    label->setUserInteractionEnabled(true);
    return label;
}

}  // namespace

HXTwitterLoginController::HXTwitterLoginController() {
    usernameField_ = makeField(NSLocalizedString("twitter-username-label"), UIReturnKeyNext);
    passwordField_ = makeField(NSLocalizedString("twitter-password-label"), UIReturnKeyDone);
    passwordField_->setSecureTextEntry(true);
    tweetCheckbox_ = HXCheckbox::create();
    followCheckbox_ = HXCheckbox::create();
    followCheckbox_->setChecked(true);
    tweetLabel_ = makeRowLabel(NSLocalizedString("user-auto-tweet-description-label"));
    followLabel_ = makeRowLabel(NSLocalizedString("follow-huxlo-twitter-label"));
}

std::string HXTwitterLoginController::accessTokenURL() {
    std::string base = setting(kHXTwitterAPIBaseURLKey, kHXTwitterAPIBaseURLDefault);
    if (base.back() != '/') base += '/';
    return base + "oauth/access_token";
}

void HXTwitterLoginController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    setTitle(NSLocalizedString("twitter-label"));
    const double width = view()->bounds().size.width;
    auto titleView = HXNavTitle::initWithFrame(CGRectMake(0, 0, std::floor(width / 2), 44));
    titleView->titleLabel()->setText(NSLocalizedString("twitter-label"));
    titleView->imageView()->setImage(
        UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("twitter.pdf", CGSizeMake(24, 24), UIColor::whiteColor()));
    navigationItem()->setTitleView(titleView);
    if (NSObjectHXAdditions::isIOS7OrHigher()) {
        if (auto nav = navigationController()) {
            auto blue = UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 0.7);
            nav->navigationBar()->setBarTintColor(blue);
            nav->navigationBar()->setBackgroundColor(blue);
        }
        edgesForExtendedLayout = UIRectEdgeNone;
    }

    std::weak_ptr<HXTwitterLoginController> weak = sharedAs<HXTwitterLoginController>();
    auto onCancel = [weak](UIControl&, UIEvent*) { if (auto s = weak.lock()) s->cancel(); };
    auto onLogin = [weak](UIControl&, UIEvent*) { if (auto s = weak.lock()) s->login(); };
    if (!NSObjectHXAdditions::isIPad() || NSObjectHXAdditions::isIOS7OrHigher()) {
        navigationItem()->setLeftBarButtonItem(HXButton::barButtonItemWithTitleTargetAction(NSLocalizedString("cancel-label"), this, onCancel));
        navigationItem()->setRightBarButtonItem(HXButton::doneBarButtonItemWithTitleTargetAction(NSLocalizedString("login-label"), this, onLogin));
    } else {
        navigationItem()->setLeftBarButtonItem(UIBarButtonItem::itemWithTitleStyleAction(
            NSLocalizedString("cancel-label"), UIBarButtonItemStylePlain, [weak](UIBarButtonItem&) { if (auto s = weak.lock()) s->cancel(); }));
        navigationItem()->setRightBarButtonItem(UIBarButtonItem::itemWithTitleStyleAction(
            NSLocalizedString("login-label"), UIBarButtonItemStyleDone, [weak](UIBarButtonItem&) { if (auto s = weak.lock()) s->login(); }));
    }

    auto self = std::static_pointer_cast<UITextFieldDelegate>(sharedAs<HXTwitterLoginController>());
    double y = 10;
    usernameField_->setFrame(CGRectMake(10, y, 300, 45));
    usernameField_->setDelegate(self);
    y += 45 + 10;
    passwordField_->setFrame(CGRectMake(10, y, 300, 45));
    passwordField_->setDelegate(self);
    y += 45 + 10;
    tweetCheckbox_->setFrame(CGRectMake(20, y, 30, 30));
    tweetLabel_->setFrame(CGRectMake(60, y, 250, 30));
    y += 30 + 10;
    followCheckbox_->setFrame(CGRectMake(20, y, 30, 30));
    followLabel_->setFrame(CGRectMake(60, y, 250, 30));
    auto tweet = tweetCheckbox_;
    auto follow = followCheckbox_;
    tweetLabel_->addGestureRecognizer(UITapGestureRecognizer::create([tweet](UIGestureRecognizer&) { tweet->toggle(); }));
    followLabel_->addGestureRecognizer(UITapGestureRecognizer::create([follow](UIGestureRecognizer&) { follow->toggle(); }));
    for (const auto& v : std::vector<std::shared_ptr<UIView>>{usernameField_, passwordField_, tweetCheckbox_, tweetLabel_,
                                                                followCheckbox_, followLabel_}) {
        view()->addSubview(v);
    }
}

void HXTwitterLoginController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    usernameField_->becomeFirstResponder();
}

bool HXTwitterLoginController::textFieldShouldReturn(UITextField* field) {
    if (field == usernameField_.get()) {
        passwordField_->becomeFirstResponder();
        return true;
    }
    login();
    passwordField_->resignFirstResponder();
    return false;
}

void HXTwitterLoginController::showFailure(const std::string& text) {
    working_ = false;
    if (alert_) alert_->replaceMessageWithImageAndHideAfter(text, redFailureIcon(), 2.0);
    else HXAlertView::showAlertMessageWithImageAndHideAfter(text, redFailureIcon(), 2.0);
    alert_.reset();
}

void HXTwitterLoginController::login() {
    if (working_) return;  // one exchange at a time: a second tap would link twice
    const Net::OAuth1::Parameters parameters{{"x_auth_username", usernameField_->text()},
                                             {"x_auth_password", passwordField_->text()},
                                             {"x_auth_mode", "client_auth"}};
    alert_ = HXAlertView::showGenericWorkingMessage();
    working_ = true;
    const Net::OAuth1::Credentials app{setting(kHXTwitterConsumerKeyKey), setting(kHXTwitterConsumerSecretKey), "", ""};
    const std::string url = accessTokenURL();
    auto header = app.consumerKey.empty() || app.consumerSecret.empty()
                      ? std::nullopt
                      : Net::OAuth1::authorizationHeader("POST", url, parameters, app);
    if (!header) {
        HXLog("twitter login is not configured (consumer key, secret or address)");
        passwordField_->setText("");
        showFailure(NSLocalizedString("failed-twitter-auth-blurb"));
        return;
    }
    Net::HTTPRequest request("POST", url);
    request.setValueForHTTPHeaderField(*header, "Authorization");
    request.setValueForHTTPHeaderField("application/x-www-form-urlencoded; charset=utf-8", "Content-Type");
    request.setHTTPBody(Net::OAuth1::formBody(parameters));
    // Twitter's own host: none of the service client's headers, token or parameters go along.
    auto client = Net::HTTPClient::clientWithBaseURL(url);
    client->setCallbackQueue(DispatchQueue::main());
    std::weak_ptr<HXTwitterLoginController> weak = sharedAs<HXTwitterLoginController>();
    auto finished = [weak, client](const std::shared_ptr<Net::HTTPTask>& task) {
        if (auto s = weak.lock()) s->handleXAuthResponse(task);
    };
    auto task = client->HTTPRequestOperationWithRequestSuccessFailure(
        request, finished, [finished](const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError&) { finished(task); });
    client->enqueueHTTPRequestOperation(task);
}

void HXTwitterLoginController::handleXAuthResponse(const std::shared_ptr<Net::HTTPTask>& operation) {
    // The password has done its one job.
    passwordField_->setText("");
    const std::string body = operation ? operation->responseData() : std::string();
    if (body.find("oauth_token") == std::string::npos) {
        HXLog("twitter exchange refused (status %d)", operation ? operation->statusCode() : 0);
        showFailure(NSLocalizedString("failed-twitter-auth-blurb"));
        return;
    }
    saveTwitterCredentials(NSURLHXAdditions::queryStringAsDictionary(body));
}

void HXTwitterLoginController::saveTwitterCredentials(const std::map<std::string, std::string>& answer) {
    auto field = [&](const char* key) -> nlohmann::json {
        auto it = answer.find(key);
        return it == answer.end() ? nlohmann::json(nullptr) : nlohmann::json(it->second);
    };
    nlohmann::json fields{{"twitter_username", field("screen_name")},
                          {"twitter_auth_token", field("oauth_token")},
                          {"twitter_auth_token_secret", field("oauth_token_secret")}};
    if (tweetCheckbox_->checked()) fields["twitter_share"] = "true";
    if (followCheckbox_->checked()) fields["twitter_follow_huxlo"] = "true";
    auto user = HXSettingsManager::sharedSettings().user();
    const std::string userId = user ? user->userId() : std::string();
    working_ = true;
    std::weak_ptr<HXTwitterLoginController> weak = sharedAs<HXTwitterLoginController>();
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        "users/" + Net::URLEncoding::percentEncodedPathSegment(userId), nlohmann::json{{"user", fields}},
        [weak](const std::shared_ptr<Net::HTTPTask>& operation, const nlohmann::json& response) {
            nlohmann::json record;
            if (response.is_object() && response.contains("response") && response["response"].is_object() &&
                response["response"].contains("user") && response["response"]["user"].is_object()) {
                record = response["response"]["user"];
            }
            DispatchQueue::main()->async([weak, operation, record] {
                auto s = weak.lock();
                if (record.is_null()) {
                    if (s) s->showFailure(HXAPIClient::errorStringForOperationWithDefault(operation, NSLocalizedString("failed-twitter-auth-blurb")));
                    return;
                }
                if (auto me = HXSettingsManager::sharedSettings().user()) me->updateWithDictionary(record);
                HXSettingsManager::sharedSettings().saveSettings();
                if (!s) return;
                s->working_ = false;
                if (s->alert_) s->alert_->hide();
                s->alert_.reset();
                s->close();
            });
        },
        [weak](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError&) {
            DispatchQueue::main()->async([weak, operation] {
                if (auto s = weak.lock())
                    s->showFailure(HXAPIClient::errorStringForOperationWithDefault(operation, NSLocalizedString("failed-twitter-auth-blurb")));
            });
        });
}

void HXTwitterLoginController::cancel() {
    if (auto d = loginDelegate()) d->dismissedLoginToTwitter();
    close();
}

void HXTwitterLoginController::close() {
    auto keep = sharedAs<HXTwitterLoginController>();
    if (NSObjectHXAdditions::isIPad()) {
        if (auto popover = presentingPopoverController()) {
            popover->dismissPopoverAnimated(true);
            // Code-made dismissals are not announced by the platform; the presenter still needs to hear.
            if (auto d = popover->delegate()) d->popoverControllerDidDismissPopover(*popover);
            return;
        }
    }
    if (auto nav = navigationController()) nav->dismissViewControllerAnimatedCompletion(true, nullptr);
    else dismissViewControllerAnimatedCompletion(true, nullptr);
}
