#pragma once
// The signed-in user's settings: the header with the avatar, the name (edited in place), the phone
// number or a verify-number button, and the Facebook and Twitter link buttons; rows for contacts,
// hidden chats, former groups, sleep and SMS mode; the alert and sync switches; the privacy and
// legal pages; the reset-app button below. A shake adds a section of repair tools and the device
// report mail. Each presentation is a new screen, so everything starts afresh.
//
// Request answers arrive on the REST client's queue: the stored user is updated and saved there
// under its own lock, and every view, switch and notice is touched on the main queue only. The
// callbacks hold the screen weakly: a closed screen shows nothing more.

#include "Platform/MessageUI/MFMailComposeViewController.h"
#include "Platform/UIKit/UIPopoverController.h"
#include "Classes/Views/HXBaseTableViewController.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UITextField.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Net {
class HTTPTask;
}
class HXAlertView;
class HXButton;
class HXImageView;
class HXTextField;
class HXView;
class UIImageView;
class UILabel;
class UISwitch;
class UIView;

inline constexpr const char* kHXSupportEmailAddressKey = "HXSupportEmailAddress";
inline constexpr const char* kHXSupportEmailAddressDefault = "support@huxlo.com";

class HXDeviceUserSettingsViewController : public HXBaseTableViewController,
                                           public UITextFieldDelegate,
                                           public UIImagePickerControllerDelegate,
                                           public UIPopoverControllerDelegate,
                                           public MFMailComposeViewControllerDelegate {
public:
    explicit HXDeviceUserSettingsViewController(UITableViewStyle style);
    // Builds the switches and link buttons and records the sync settings as they are now.
    static std::shared_ptr<HXDeviceUserSettingsViewController> initWithStyle(UITableViewStyle style);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool canBecomeFirstResponder() const override { return true; }
    void motionEnded(UIEventSubtype motion, UIEvent* event) override;
    // Closes the screen, then applies changed sync switches.
    void dismissAnimated();

    // ---- table ----
    NSInteger numberOfSectionsInTableView(UITableView* tableView) override;
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForHeaderInSection(UITableView* tableView, NSInteger section) override;
    std::string tableViewTitleForHeaderInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                    const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

    // ---- pages ----
    void help();
    void legal();
    void showPrivacy();

    // ---- profile ----
    void tappedName();
    bool textFieldShouldReturn(UITextField* textField) override;
    bool textFieldShouldEndEditing(UITextField* textField) override;
    void textFieldDidEndEditing(UITextField* textField) override;
    void changeAvatar();
    void chooseFromPhotoLibrary();
    void imagePickerControllerDidCancel(UIImagePickerController& picker) override;
    void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController& picker,
                                                            const UIImagePickerMediaInfo& info) override;

    // ---- linked accounts and phone ----
    void updateFacebookButtonState();
    void updateTwitterButtonState();
    void tappedFacebook();
    void tappedTwitter();
    // The Twitter login's popover on the pad went away (a tap outside, or the login's own close).
    void popoverControllerDidDismissPopover(UIPopoverController& popover) override;
    std::shared_ptr<UIPopoverController> twitterPopover() const { return twitterPopover_; }
    // The pad's photo-library popover of the avatar, while it is shown.
    std::shared_ptr<UIPopoverController> photoPopover() const { return photoPopover_; }
    void tappedVerifyNumber();

    // ---- switches ----
    void newUserAlertsSwitchChanged();
    void likeAlertSwitchChanged();
    void smsEnabledSwitchChanged();
    void syncContactsSwitchChanged();
    void syncGroupsSwitchChanged();

    // ---- developer section ----
    void resetEmoji();
    void clearImages();
    void resetCoreData();
    void presentDiagnosticsEmail();
    void presentUpgradeTutorial();
    void presentNewUserTutorial();
    // The device report's six lines, in order.
    static std::vector<std::string> diagnosticsLines();
    // The mail composer's answer to the device report.
    void mailComposeControllerDidFinishWithResultError(MFMailComposeViewController& controller, MFMailComposeResult result,
                                                       const std::optional<std::string>& error) override;

    // ---- what tests and the screen share ----
    bool hasShaked() const { return hasShaked_; }
    std::shared_ptr<UIView> headerView() const { return headerView_; }
    std::shared_ptr<UILabel> nameLabel() const { return nameLabel_; }
    std::shared_ptr<UILabel> detailLabel() const { return detailLabel_; }
    std::shared_ptr<HXTextField> nameField() const { return nameField_; }
    std::shared_ptr<HXImageView> avatarView() const { return avatarView_; }
    std::shared_ptr<UIImageView> avatarWarningView() const { return avatarWarningView_; }
    std::shared_ptr<HXButton> verifyNumberButton() const { return verifyNumberButton_; }
    std::shared_ptr<HXButton> facebookButton() const { return facebookButton_; }
    std::shared_ptr<HXButton> twitterButton() const { return twitterButton_; }
    std::shared_ptr<HXButton> resetButton() const { return resetButton_; }
    std::shared_ptr<UISwitch> smsEnabledSwitch() const { return smsEnabledSwitch_; }
    std::shared_ptr<UISwitch> likeAlertSwitch() const { return likeAlertSwitch_; }
    std::shared_ptr<UISwitch> newUserAlertsSwitch() const { return newUserAlertsSwitch_; }
    std::shared_ptr<UISwitch> syncGroupsSwitch() const { return syncGroupsSwitch_; }
    std::shared_ptr<UISwitch> syncContactsSwitch() const { return syncContactsSwitch_; }
    std::shared_ptr<UIImagePickerController> shownPicker() const { return shownPicker_; }

private:
    void closePhotoPicker(UIImagePickerController* picker);
    std::shared_ptr<HXDeviceUserSettingsViewController> self() { return sharedAs<HXDeviceUserSettingsViewController>(); }
    std::weak_ptr<HXDeviceUserSettingsViewController> weakSelf() { return self(); }
    void buildHeader();
    void buildFooter();
    void refreshVerifyNumberButton();
    void makeVerifyNumberButton();
    void addAvatarPlaceholder();
    void paintLinkButton(HXButton& button, bool connected, double r, double g, double b, double a);
    void linkFacebookWithSession(const std::string& token, std::optional<double> expiry);
    void showErrorNotice(const std::shared_ptr<Net::HTTPTask>& operation);
    void showUnlinkedNotice();
    void postUserFlag(const char* key, bool disabled, const std::shared_ptr<UISwitch>& control,
                      bool (*stored)());
    void uploadAvatar(const std::shared_ptr<UIImage>& image);
    void finishAvatarUpload(const nlohmann::json& answer, const std::shared_ptr<UIImage>& image);
    void failAvatarUpload();
    std::shared_ptr<UISwitch> makeSwitch(bool on, void (HXDeviceUserSettingsViewController::*handler)());

    std::shared_ptr<UIView> headerView_;
    std::shared_ptr<HXImageView> avatarView_;
    std::shared_ptr<UIImageView> avatarWarningView_;
    std::shared_ptr<UILabel> nameLabel_;
    std::shared_ptr<UILabel> detailLabel_;
    std::shared_ptr<HXTextField> nameField_;
    std::shared_ptr<HXButton> verifyNumberButton_;
    std::shared_ptr<HXButton> facebookButton_;
    std::shared_ptr<HXButton> twitterButton_;
    std::shared_ptr<UIPopoverController> twitterPopover_;
    std::shared_ptr<UIPopoverController> photoPopover_;
    std::shared_ptr<HXView> footerView_;
    std::shared_ptr<HXButton> resetButton_;
    std::shared_ptr<UISwitch> smsEnabledSwitch_, likeAlertSwitch_, newUserAlertsSwitch_, syncGroupsSwitch_,
        syncContactsSwitch_;
    bool origSyncGroupsEnabled_ = false;
    bool origContactsEnabled_ = false;
    bool hasShaked_ = false;
    // A Facebook link is being asked for: the session's later state changes are this screen's only
    // while it is set, and only while the screen lives.
    bool linkingFacebook_ = false;
    std::shared_ptr<HXAlertView> alertView_;
    std::shared_ptr<UIImagePickerController> shownPicker_;
};
