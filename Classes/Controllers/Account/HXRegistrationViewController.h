#pragma once
// The sign-up form: a full name, the e-mail address the look-up found (shown, not editable), a
// password, an optional avatar picked from the photo library, the terms to accept and the choice
// whether the address book may be uploaded. "Continue" uploads the photo when there is one, sends
// the form as an update of the registration, and then ties a phone number to the new account: by a
// text message from this phone quoting the registration's long PIN (then the screen polls the
// service until the account is ready and signs in), or on the phone number screen.

#include "Classes/Views/HXBaseViewController.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UIPopoverController.h"
#include "Platform/UIKit/UITextField.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

class HXAlertView;
class HXButton;
class HXCheckbox;
class HXImageView;
class HXView;
class SA_ActionSheet;
class UIImage;
class UILabel;

class HXRegistrationViewController : public HXBaseViewController,
                                     public UITextFieldDelegate,
                                     public UIImagePickerControllerDelegate,
                                     public UINavigationControllerDelegate,
                                     public UIPopoverControllerDelegate,
                                     public MFMessageComposeViewControllerDelegate {
public:
    HXRegistrationViewController();
    ~HXRegistrationViewController() override;
    static std::shared_ptr<HXRegistrationViewController> create() { return std::make_shared<HXRegistrationViewController>(); }

    const nlohmann::json& huxloData() const { return huxloData_; }
    void setHuxloData(nlohmann::json record) { huxloData_ = std::move(record); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    unsigned supportedInterfaceOrientations() override;

    // ---- the form ----
    void attemptRegister();
    void tappedAvatar();
    void tappedCamera();
    void tappedDoneButton();
    void showTermsAndPrivacyActionSheet();
    void hideCheckboxesAnimated(bool hide, bool animated);
    void avatarUploadSuccessWithAvatarUrl(const std::string& url);
    void avatarUploadFail();

    void textFieldDidBeginEditing(UITextField* textField) override;
    bool textFieldShouldReturn(UITextField* textField) override;
    bool textFieldShouldEndEditing(UITextField*) override { return true; }
    void textFieldDidEndEditing(UITextField*) override {}

    void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController& picker,
                                                            const UIImagePickerMediaInfo& info) override;
    void navigationControllerWillShowViewControllerAnimated(UINavigationController& nav, UIViewController& vc,
                                                            bool animated) override;
    void popoverControllerDidDismissPopover(UIPopoverController& popover) override;

    // ---- the phone confirmation ----
    void startPhoneConfirmationProcess();
    // The text message composer's outcome: sent starts the polling, cancelled leaves the form as it
    // was (continue offers the choice again), failed does nothing more.
    void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                         MessageComposeResult result) override;
    void startLookingForVerifiedAccount();
    void checkForVerification();
    void handleFailedVerification();
    void handleLoginSuccess(const nlohmann::json& answer);
    void showPhoneNumberScreen();

    // ---- what tests and the screen pictures read ----
    std::shared_ptr<HXView> wrapperView() const { return wrapperView_; }
    std::shared_ptr<HXView> formView() const { return formView_; }
    std::shared_ptr<HXView> optionsView() const { return optionsView_; }
    std::shared_ptr<UITextField> name() const { return name_; }
    std::shared_ptr<UITextField> email() const { return email_; }
    std::shared_ptr<UITextField> password() const { return password_; }
    std::shared_ptr<HXImageView> avatar() const { return avatar_; }
    std::shared_ptr<HXCheckbox> syncCheckbox() const { return syncCheckbox_; }
    std::shared_ptr<HXCheckbox> termsCheckbox() const { return termsCheckbox_; }
    std::shared_ptr<UILabel> termsLabel() const { return termsLabel_; }
    std::shared_ptr<HXButton> registerButton() const { return registerButton_; }
    std::shared_ptr<HXAlertView> alertView() const { return alertView_; }
    std::shared_ptr<UIImage> lastSelectedImage() const { return lastSelectedImage_; }
    const std::optional<std::string>& avatarUrl() const { return avatarUrl_; }
    bool showingDoneButton() const { return showingDoneButton_; }
    std::shared_ptr<SA_ActionSheet> shownActionSheet() const { return shownSheet_; }
    std::shared_ptr<UIImagePickerController> shownPicker() const { return shownPicker_; }
    bool isPollingForVerification() const { return polling_; }

private:
    std::shared_ptr<HXRegistrationViewController> self() {
        return std::static_pointer_cast<HXRegistrationViewController>(shared_from_this());
    }
    void presentLibraryPicker(bool viaViewManager);
    void removeDoneButton();

    nlohmann::json huxloData_ = nlohmann::json::object();
    std::shared_ptr<HXView> wrapperView_, formView_, optionsView_, avatarClip_;
    std::shared_ptr<UITextField> name_, email_, password_;
    std::shared_ptr<HXImageView> avatar_;
    std::shared_ptr<UILabel> avatarLabel_, syncLabel_, termsLabel_;
    std::shared_ptr<HXCheckbox> syncCheckbox_, termsCheckbox_;
    std::shared_ptr<HXButton> registerButton_;
    std::shared_ptr<UIPopoverController> photoPopover_;
    bool showingDoneButton_ = false;
    std::shared_ptr<HXAlertView> alertView_;
    std::shared_ptr<UIImage> lastSelectedImage_;
    std::optional<std::string> avatarUrl_;
    double startedLookingForVerification_ = 0;
    std::shared_ptr<SA_ActionSheet> shownSheet_;
    std::shared_ptr<UIImagePickerController> shownPicker_;
    // One polling chain at a time, and one sign-in.
    bool polling_ = false;
    bool signedIn_ = false;
};
