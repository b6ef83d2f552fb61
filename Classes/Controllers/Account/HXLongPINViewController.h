#pragma once
// Verifying a phone the other way round: the person texts the service's number a message quoting
// the registration's long PIN, and the screen asks the service once a second until it counts as
// verified, then signs in as a confirmed PIN does. The message and the number can be copied or,
// on a phone that texts, sent through the message composer.
//
// HXVerifyPhoneForRegisteredUserViewController serves a signed-in user from the settings: another
// description and message form, no help button, and it polls the user's own record until the
// phone counts as verified, then closes itself.

#include "Classes/Views/HXBaseViewController.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

class HXCopyLabel;
class UIActivityIndicatorView;
class UILabel;

inline constexpr const char* kHXPhoneVerificationHelpURLKey = "HXPhoneVerificationHelpURL";

class HXLongPINViewController : public HXBaseViewController, public MFMessageComposeViewControllerDelegate {
public:
    static std::shared_ptr<HXLongPINViewController> create() { return std::make_shared<HXLongPINViewController>(); }

    const nlohmann::json& huxloData() const { return huxloData_; }
    void setHuxloData(nlohmann::json record) { huxloData_ = std::move(record); }
    const std::optional<std::string>& descriptionOverride() const { return descriptionOverride_; }
    void setDescriptionOverride(std::optional<std::string> d) { descriptionOverride_ = std::move(d); }
    bool hideInfoButton() const { return hideInfoButton_; }
    void setHideInfoButton(bool h) { hideInfoButton_ = h; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    unsigned supportedInterfaceOrientations() override;
    std::string backButtonTitle() const { return "back-button-label"; }

    virtual std::string confirmTemplate() const { return "confirm (%@)"; }
    // The message to send: the template with the long PIN in place of the placeholder.
    std::string messageText() const;
    virtual void checkForVerifiedUser();
    // Schedules the next poll 1.0 s later while the screen is in a navigation stack, for as long
    // as it stays there; one chain at a time.
    void maybeCheckForVerifiedUser();
    void tappedMessage();
    void tappedNumber();
    void sendAsMessage();
    bool canPerformActionWithSender(const std::string& action) const;
    // The composer goes whatever its outcome: only the polling decides when the phone is verified.
    void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                         MessageComposeResult result) override;
    void contactSupport();
    void cancel();

    std::shared_ptr<UILabel> descriptionLabel() const { return descriptionLabel_; }
    std::shared_ptr<HXCopyLabel> messageLabel() const { return messageLabel_; }
    std::shared_ptr<HXCopyLabel> numberLabel() const { return numberLabel_; }
    std::shared_ptr<UILabel> messageHeaderLabel() const { return messageHeaderLabel_; }
    std::shared_ptr<UILabel> numberHeaderLabel() const { return numberHeaderLabel_; }
    std::shared_ptr<UILabel> continueLabel() const { return continueLabel_; }
    std::shared_ptr<UIActivityIndicatorView> spinner() const { return spinner_; }
    bool isPolling() const { return polling_; }

protected:
    std::shared_ptr<HXLongPINViewController> self() {
        return std::static_pointer_cast<HXLongPINViewController>(shared_from_this());
    }
    // The chain goes on after an answer, or ends.
    void pollAnswered();
    void endPolling() { polling_ = false; }
    bool signedIn_ = false;

private:
    void showMenuAtLabel(const std::shared_ptr<HXCopyLabel>& label);

    nlohmann::json huxloData_ = nlohmann::json::object();
    std::optional<std::string> descriptionOverride_;
    bool hideInfoButton_ = false;
    std::shared_ptr<UILabel> descriptionLabel_, messageHeaderLabel_, numberHeaderLabel_, continueLabel_;
    std::shared_ptr<HXCopyLabel> messageLabel_, numberLabel_;
    std::shared_ptr<UIActivityIndicatorView> spinner_;
    bool polling_ = false;
};

class HXVerifyPhoneForRegisteredUserViewController : public HXLongPINViewController {
public:
    static std::shared_ptr<HXVerifyPhoneForRegisteredUserViewController> create() {
        return std::make_shared<HXVerifyPhoneForRegisteredUserViewController>();
    }
    void viewDidLoad() override;
    std::string confirmTemplate() const override { return "confirm [%@]"; }
    void checkForVerifiedUser() override;
};
