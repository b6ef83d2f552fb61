#include "Classes/Controllers/Settings/HXDeviceUserSettingsViewController.h"

#include "Classes/Controllers/Groups/HXContactsListViewController.h"
#include "Classes/Controllers/Groups/HXFormerGroupsViewController.h"
#include "Classes/Controllers/Groups/HXSMSTimerViewController.h"
#include "Classes/Controllers/Groups/HXSleepViewController.h"
#include "Classes/Controllers/Media/HXPhotoViewerViewController.h"
#include "Classes/Controllers/Shell/HXHiddenGroupsViewController.h"
#include "Classes/Controllers/Account/HXAccountSupport.h"
#include "Classes/Controllers/Groups/HXTwitterLoginController.h"
#include "Classes/Controllers/Account/HXLongPINViewController.h"
#include "Classes/Controllers/Onboarding/HXNewUserWelcomeViewController.h"
#include "Classes/Controllers/Onboarding/HXUpgradeLatestViewController.h"
#include "Classes/Controllers/Shell/HXWebViewController.h"
#include "Classes/Foundation/NSDate+HXAdditions.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Foundation/UIDevice+HXAdditions.h"
#include "Classes/HXAppDelegate.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXContactUploadManager.h"
#include "Classes/Singletons/HXDeviceUser.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXBaseCell.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Views/HXTextField.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Classes/Views/UIControl+HXAdditions.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/HTTPTask.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/System/AudioServices.h"
#include "Platform/System/FBSession.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UISwitch.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Platform/UIKit/UITextView.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {
// Whether the application delegate is registering for pushes now (no delegate: no).
bool registeringForPushes() {
    auto delegate = HXAppDelegate::sharedDelegate();
    return delegate && delegate->isRegisteringForPushNotifications();
}

constexpr int kIconTag = 666902;
constexpr const char* kDeveloperTitle = "#) #) #) #) #) #) #) #) #) #) #) #) #) #) #)";

UIColorPtr rgb(double r, double g, double b, double a = 1.0) {
    return UIColor::colorWithRedGreenBlueAlpha(r / 255.0, g / 255.0, b / 255.0, a);
}

std::shared_ptr<HXDeviceUser> currentUser() { return HXSettingsManager::sharedSettings().user(); }

std::string userPath() { return "users/" + Net::URLEncoding::percentEncodedPathSegment(currentUser()->userId()); }

std::shared_ptr<UIImage> redErrorImage() {
    return UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("deleteNoCircle.pdf", CGSizeMake(41, 41), rgb(216, 13, 27));
}

// Hands "response" "user" to the signed-in user and saves the session; false when there is none.
bool storeAnswerUser(const nlohmann::json& answer) {
    const auto& user = HXAccount::member(answer, "response", "user");
    if (!user.is_object()) return false;
    currentUser()->updateWithDictionary(user);
    HXSettingsManager::sharedSettings().saveSettings();
    return true;
}

std::string trimBlanks(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool storedNewUserAlertsDisabled() { return currentUser()->disableStartedUsingNotification(); }
bool storedLikeAlertsDisabled() { return currentUser()->disableFavoriteNotfication(); }

// Section 1 rows: sleep, SMS mode or push, new-user alerts, like alerts.
bool smsModeActive() { return HXSettingsManager::sharedSettings().smsTimerIsActive(); }

}  // namespace

HXDeviceUserSettingsViewController::HXDeviceUserSettingsViewController(UITableViewStyle style)
    : HXBaseTableViewController(style) {}

std::shared_ptr<HXDeviceUserSettingsViewController> HXDeviceUserSettingsViewController::initWithStyle(UITableViewStyle style) {
    auto screen = std::make_shared<HXDeviceUserSettingsViewController>(style);
    auto user = currentUser();
    auto& settings = HXSettingsManager::sharedSettings();
    screen->newUserAlertsSwitch_ = screen->makeSwitch(!user->disableStartedUsingNotification(),
                                                      &HXDeviceUserSettingsViewController::newUserAlertsSwitchChanged);
    screen->likeAlertSwitch_ = screen->makeSwitch(!user->disableFavoriteNotfication(),
                                                  &HXDeviceUserSettingsViewController::likeAlertSwitchChanged);
    screen->smsEnabledSwitch_ = screen->makeSwitch(!settings.destroyedPushRegOnServer(),
                                                   &HXDeviceUserSettingsViewController::smsEnabledSwitchChanged);
    screen->syncContactsSwitch_ = screen->makeSwitch(settings.syncContactsToServer(),
                                                     &HXDeviceUserSettingsViewController::syncContactsSwitchChanged);
    screen->syncGroupsSwitch_ = screen->makeSwitch(settings.syncGroupsToAddressbook(),
                                                   &HXDeviceUserSettingsViewController::syncGroupsSwitchChanged);
    screen->origContactsEnabled_ = settings.syncContactsToServer();
    screen->origSyncGroupsEnabled_ = settings.syncGroupsToAddressbook();

    std::weak_ptr<HXDeviceUserSettingsViewController> weak = screen;
    auto linkButton = [&](const char* icon, void (HXDeviceUserSettingsViewController::*tap)()) {
        auto button = HXButton::create();
        button->setImage(UIImagePDFImageCreation::imageFromPDFNamedAtSize(icon, CGSizeMake(20, 20)));
        button->setCornerRadius(4);
        button->setTitleFont(UIFont::boldSystemFontOfSize(16));
        button->setStrokeColor(nullptr);
        UIControlHXAdditions::addTargetAction(*button, screen.get(), [weak, tap](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) ((*s).*tap)();
        });
        return button;
    };
    screen->facebookButton_ = linkButton("facebook.pdf", &HXDeviceUserSettingsViewController::tappedFacebook);
    screen->twitterButton_ = linkButton("twitter.pdf", &HXDeviceUserSettingsViewController::tappedTwitter);
    screen->updateFacebookButtonState();
    screen->updateTwitterButtonState();
    return screen;
}

std::shared_ptr<UISwitch> HXDeviceUserSettingsViewController::makeSwitch(bool on,
                                                                         void (HXDeviceUserSettingsViewController::*handler)()) {
    auto control = UISwitch::create();
    control->setOnTintColor(rgb(39, 163, 240));
    control->setOn(on);
    // Made while the screen is being created: the handler finds it through the switch's owner.
    UISwitch* raw = control.get();
    control->addTargetActionForControlEvents(
        raw,
        [this, handler](UIControl&, UIEvent*) {
            if (auto s = weakSelf().lock()) ((*s).*handler)();
        },
        UIControlEventValueChanged);
    return control;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void HXDeviceUserSettingsViewController::viewDidLoad() {
    HXBaseTableViewController::viewDidLoad();
    setTitle(NSLocalizedString("settings-label"));
    auto table = tableView();
    table->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    table->separatorStyle = UITableViewCellSeparatorStyleSingleLine;
    auto weak = weakSelf();
    navigationItem()->setRightBarButtonItem(
        HXButton::barButtonItemWithTitleTargetAction(NSLocalizedString("help-label"), this, [weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->help();
        }));
    navigationItem()->setLeftBarButtonItem(
        HXButton::doneBarButtonItemWithTitleTargetAction(NSLocalizedString("close-label"), this, [weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->dismissAnimated();
        }));
}

void HXDeviceUserSettingsViewController::viewWillAppear(bool animated) {
    HXBaseTableViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHiddenAnimated(false, animated);
    if (!headerView_) buildHeader();
    if (!footerView_) buildFooter();
    tableView()->setTableHeaderView(headerView_);
    tableView()->setTableFooterView(footerView_);
    if (currentUser()->verifiedPhone() && verifyNumberButton_) {
        detailLabel_->setHidden(false);
        detailLabel_->setText(NSStringHXAdditions::normalizedPhoneNumber(currentUser()->number()).value_or(currentUser()->number()));
        verifyNumberButton_->removeFromSuperview();
        verifyNumberButton_.reset();
    }
    tableView()->reloadData();
    updateFacebookButtonState();
    updateTwitterButtonState();
}

void HXDeviceUserSettingsViewController::viewDidAppear(bool animated) {
    HXBaseTableViewController::viewDidAppear(animated);
    becomeFirstResponder();
}

void HXDeviceUserSettingsViewController::viewWillDisappear(bool animated) {
    // A name edit still running ends here unsaved: no check, no request.
    if (nameField_ && nameField_->isFirstResponder()) {
        nameField_->setDelegate(std::weak_ptr<UITextFieldDelegate>());
        nameField_->resignFirstResponder();
        nameField_->removeFromSuperview();
        nameField_->setDelegate(std::weak_ptr<UITextFieldDelegate>(self()));
    }
    HXBaseTableViewController::viewWillDisappear(animated);
}

void HXDeviceUserSettingsViewController::dismissAnimated() {
    linkingFacebook_ = false;
    UIViewControllerHXAdditions::dismissAnimated(*this);
    HXContactUploadManager::sharedManager().syncAddressBookIfNeeded();
}

// ---------------------------------------------------------------------------------------------
// Header and footer

void HXDeviceUserSettingsViewController::buildHeader() {
    const CGFloat W = view()->bounds().size.width;
    auto user = currentUser();
    auto weak = weakSelf();
    headerView_ = UIView::create(CGRectMake(0, 0, W, 135));

    avatarView_ = HXImageView::create(CGRectMake(12, 12, 70, 70));
    avatarView_->setImageViewType(4);
    if (auto url = user->avatarUrl(); url && !url->empty()) {
        avatarView_->setImageWithURLStringPlaceholderImageName(NSStringHXAdditions::previewPhotoUrl(*url), "");
    }
    avatarView_->setUserInteractionEnabled(true);
    avatarView_->addGestureRecognizer(UITapGestureRecognizer::create([weak](UIGestureRecognizer&) {
        if (auto s = weak.lock()) s->changeAvatar();
    }));

    nameLabel_ = UILabel::create();
    nameLabel_->setText(user->name());
    nameLabel_->setFont(UIFont::boldSystemFontOfSize(18));
    nameLabel_->setTextColor(rgb(97, 95, 90));
    nameLabel_->setBackgroundColor(UIColor::clearColor());
    nameLabel_->setFrame(CGRectMake(92, 28, W - (rightIndent() + 112), 18));
    nameLabel_->setUserInteractionEnabled(true);
    nameLabel_->addGestureRecognizer(UITapGestureRecognizer::create([weak](UIGestureRecognizer&) {
        if (auto s = weak.lock()) s->tappedName();
    }));

    detailLabel_ = UILabel::create();
    std::string number = NSStringHXAdditions::normalizedPhoneNumber(user->number()).value_or(user->number());
    detailLabel_->setText(number.empty() ? user->emailAddress().value_or("") : number);
    detailLabel_->setFont(UIFont::systemFontOfSize(15));
    detailLabel_->setTextColor(rgb(159, 158, 152));
    detailLabel_->setBackgroundColor(UIColor::clearColor());
    detailLabel_->setFrame(CGRectMake(92, CGRectGetMaxY(nameLabel_->frame()) + 2, nameLabel_->frame().size.width, 18));

    if (!user->hasAnAvatar() && !user->userId().empty()) addAvatarPlaceholder();
    refreshVerifyNumberButton();

    headerView_->addSubview(avatarView_);
    headerView_->addSubview(nameLabel_);
    headerView_->addSubview(detailLabel_);
    if (!NSObjectHXAdditions::isIOS7OrHigher()) {
        auto line = UIView::create(CGRectMake(0, 135 - 1, W, 1));
        line->setBackgroundColor(rgb(215, 213, 206));
        headerView_->addSubview(line);
    }
    if (verifyNumberButton_) {
        headerView_->addSubview(verifyNumberButton_);
        headerView_->bringSubviewToFront(verifyNumberButton_);
    }

    const CGFloat F = view()->frame().size.width;
    facebookButton_->sizeToFit();
    const CGFloat x = std::floor(F / 2 - 145);
    const CGFloat y = CGRectGetMaxY(avatarView_->frame()) + 10;
    const CGFloat h = facebookButton_->frame().size.height;
    facebookButton_->setFrame(CGRectMake(x, y, 140, h));
    twitterButton_->setFrame(CGRectMake(x + 150, y, 140, h));
    headerView_->addSubview(facebookButton_);
    headerView_->addSubview(twitterButton_);

    nameField_ = std::make_shared<HXTextField>();
    nameField_->setFieldStyle(1);
    nameField_->setBackgroundColor(UIColor::whiteColor());
    nameField_->setFont(UIFont::systemFontOfSize(16));
    nameField_->setClearButtonMode(UITextFieldViewModeWhileEditing);
    nameField_->traits.returnKeyType = UIReturnKeyDone;
    nameField_->traits.enablesReturnKeyAutomatically = true;
    nameField_->setDelegate(std::weak_ptr<UITextFieldDelegate>(self()));
}

void HXDeviceUserSettingsViewController::refreshVerifyNumberButton() {
    auto user = currentUser();
    if (!user->verifiedPhone() && !user->userId().empty()) {
        if (!verifyNumberButton_) makeVerifyNumberButton();
        detailLabel_->setHidden(true);
    } else if (verifyNumberButton_) {
        verifyNumberButton_->removeFromSuperview();
        verifyNumberButton_.reset();
        detailLabel_->setHidden(false);
    }
}

void HXDeviceUserSettingsViewController::makeVerifyNumberButton() {
    auto button = HXButton::create();
    button->setImage(UIImagePDFImageCreation::imageFromPDFNamedAtSize("error.pdf", CGSizeMake(14, 14)));
    button->setTitle(NSLocalizedString("verify-number-button"));
    button->setTitleFont(UIFont::boldSystemFontOfSize(12));
    button->setButtonFillColor(rgb(252, 172, 39));
    button->sizeToFit();
    CGRect frame = button->frame();
    frame.origin = detailLabel_->frame().origin;
    button->setFrame(frame);
    auto weak = weakSelf();
    UIControlHXAdditions::addTargetAction(*button, this, [weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->tappedVerifyNumber();
    });
    verifyNumberButton_ = button;
}

void HXDeviceUserSettingsViewController::addAvatarPlaceholder() {
    avatarView_->setAndRenderImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColorAndShadowColorShadowTopAndPadding(
        "contacts.pdf", CGSizeMake(70, 70), rgb(213, 212, 207), rgb(130, 129, 123, 0.15), true, 24));
    avatarWarningView_ = UIImageView::createWithImage(
        UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("error.pdf", CGSizeMake(30, 30), rgb(252, 172, 39)));
    avatarWarningView_->sizeToFit();
    CGSize badge = avatarWarningView_->frame().size;
    // Over the avatar's top-left corner, in the avatar's own coordinates.
    // Worked out in the header's coordinates from the avatar's origin (12, 12), then moved into
    // the avatar's own.
    const CGFloat x = 12 - std::floor(badge.width / 2) - 3, y = 12 - std::floor(badge.height / 2) + 3;
    avatarWarningView_->setFrame(CGRectMake(x - 12, y - 12, badge.width, badge.height));
    avatarView_->setClipsToBounds(false);
    avatarView_->addSubview(avatarWarningView_);
}

void HXDeviceUserSettingsViewController::buildFooter() {
    const CGFloat W = view()->frame().size.width;
    footerView_ = HXView::create(CGRectMake(0, 0, W, 100));
    footerView_->setBackgroundColor(UIColor::clearColor());
    if (!NSObjectHXAdditions::isIOS7OrHigher()) {
        footerView_->setDrawBlock([](HXView& v, CGContext& context) {
            context.setFillColorRGB(243 / 255.0, 243 / 255.0, 240 / 255.0, 1);
            context.fillRect(CGRectMake(v.bounds().origin.x, 0, v.bounds().size.width, 1));
        });
    }
    resetButton_ = HXButton::create();
    resetButton_->setButtonTintColor(rgb(108, 117, 124));
    resetButton_->setTitle(NSLocalizedString("reset-app-label"));
    resetButton_->setPillButton(true);
    resetButton_->setTitleFont(UIFont::boldSystemFontOfSize(16));
    resetButton_->sizeToFit();
    resetButton_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
    CGSize size = resetButton_->frame().size;
    resetButton_->setFrame(CGRectMake(std::floor((W - size.width - rightIndent()) / 2), 30, size.width, size.height));
    UIControlHXAdditions::addTargetAction(*resetButton_, this, [](UIControl&, UIEvent*) {
        HXApplicationTaskManager::sharedManager().resetApp();
    });
    footerView_->addSubview(resetButton_);
}

// ---------------------------------------------------------------------------------------------
// Table

NSInteger HXDeviceUserSettingsViewController::numberOfSectionsInTableView(UITableView*) { return hasShaked_ ? 5 : 4; }

NSInteger HXDeviceUserSettingsViewController::tableViewNumberOfRowsInSection(UITableView*, NSInteger section) {
    switch (section) {
        case 0: return 3;
        case 1: return smsModeActive() ? 2 : 4;
        case 2: return 2;
        case 3: return 2;
        case 4: return hasShaked_ ? 6 : 0;
        default: return 0;
    }
}

double HXDeviceUserSettingsViewController::tableViewHeightForHeaderInSection(UITableView*, NSInteger section) {
    return section == 0 ? 0 : 22;
}

std::string HXDeviceUserSettingsViewController::tableViewTitleForHeaderInSection(UITableView*, NSInteger section) {
    if (!NSObjectHXAdditions::isIOS7OrHigher()) return {};
    switch (section) {
        case 1: return NSLocalizedString("settings-header-alerts");
        case 2: return NSLocalizedString("settings-header-sync");
        case 3: return NSLocalizedString("more-info-label");
        case 4: return kDeveloperTitle;
        default: return {};
    }
}

std::shared_ptr<UIView> HXDeviceUserSettingsViewController::tableViewViewForHeaderInSection(UITableView*, NSInteger section) {
    if (NSObjectHXAdditions::isIOS7OrHigher() || section < 1) return nullptr;
    std::string title;
    switch (section) {
        case 1: title = NSLocalizedString("settings-header-alerts"); break;
        case 2: title = NSLocalizedString("settings-header-sync"); break;
        case 3: title = NSLocalizedString("more-info-label"); break;
        default:
            for (int i = 0; i < 20; ++i) title += "#) ";
    }
    return defaultLightHeaderViewForLabelShowTopLine(title, true);
}

double HXDeviceUserSettingsViewController::tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return 44; }

std::shared_ptr<UITableViewCell> HXDeviceUserSettingsViewController::tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                                                   const NSIndexPath& indexPath) {
    auto cell = tableView->dequeueReusableCellWithIdentifier("SettingsCell");
    if (!cell) {
        cell = std::make_shared<HXBaseCell>(UITableViewCellStyleSubtitle, "SettingsCell");
        cell->textLabel()->setFont(UIFont::boldSystemFontOfSize(14));
        cell->textLabel()->setTextColor(rgb(97, 95, 90));
        cell->detailTextLabel()->setFont(UIFont::systemFontOfSize(11));
        cell->detailTextLabel()->setTextColor(rgb(159, 158, 152));
        cell->setBackgroundColor(UIColor::whiteColor());
    }
    // Nothing of the row this cell showed before stays.
    cell->textLabel()->setText("");
    cell->detailTextLabel()->setText("");
    cell->imageView()->setImage(nullptr);
    cell->setAccessibilityLabel("");
    cell->textLabel()->setAccessibilityLabel("");
    cell->setAccessoryType(UITableViewCellAccessoryNone);
    cell->setAccessoryView(nullptr);
    auto subviews = cell->contentView()->subviews();
    for (const auto& child : subviews) {
        if (child->tag() == kIconTag) child->removeFromSuperview();
    }

    auto icon = [&](const char* name, CGFloat x, CGFloat y) {
        auto image = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(name, CGSizeMake(20, 20),
                                                                                UIColor::colorWithWhiteAlpha(0.5, 1));
        auto view = UIImageView::createWithImage(image);
        view->setFrame(CGRectMake(x, y, 20, 20));
        view->setTag(kIconTag);
        cell->contentView()->addSubview(view);
        cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    };
    auto text = [&](const std::string& main, const std::string& detail) {
        cell->textLabel()->setText(main);
        cell->detailTextLabel()->setText(detail);
    };
    auto switchRow = [&](const std::shared_ptr<UISwitch>& control) {
        cell->setAccessoryView(control);
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    };
    auto disclosure = [&] {
        cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
        cell->setSelectionStyle(UITableViewCellSelectionStyleBlue);
    };
    auto& settings = HXSettingsManager::sharedSettings();
    auto user = currentUser();
    const NSInteger section = indexPath.section, row = indexPath.row;
    if (section == 0) {
        if (row == 0) { text(NSLocalizedString("contacts-label"), ""); icon("contacts.pdf", 10, 11); disclosure(); }
        if (row == 1) { text(NSLocalizedString("Hidden Chats"), ""); icon("hidden.pdf", 10, 12); disclosure(); }
        if (row == 2) { text(NSLocalizedString("groups-left-label"), ""); icon("leftGroups.pdf", 10, 12); disclosure(); }
    } else if (section == 1) {
        if (row == 0) {
            if (user->isSleeping() && user->sleepUntil()) {
                text(NSString::stringWithFormat(NSLocalizedString("sleep-settings-main-label-on"), NSDateHXAdditions::shortTimeFormat(*user->sleepUntil())),
                     NSLocalizedString("sleep-settings-detail-label-on"));
            } else {
                text(NSLocalizedString("sleep-settings-main-label-off"), NSLocalizedString("sleep-label"));
            }
            cell->setAccessibilityLabel(cell->textLabel()->text());
            disclosure();
        } else if (row == 1 && UIDeviceHXAdditions::canSendTexts()) {
            if (settings.smsTimerIsActive()) {
                Date end = settings.smsTimerExpirationDate().value_or(Date::distantFuture());
                if (end == Date::distantFuture()) {
                    text(NSLocalizedString("SMS mode on"), NSLocalizedString("Tap to stop SMS message delivery"));
                } else {
                    double hours = std::floor((end.timeIntervalSince1970() - Date::now().timeIntervalSince1970()) / 3600.0);
                    std::string when = hours >= 24 ? NSDateHXAdditions::shortDateFormat(end) + ", " + NSDateHXAdditions::shortTimeFormat(end)
                                                   : NSDateHXAdditions::shortTimeFormat(end);
                    text(NSString::stringWithFormat(NSLocalizedString("SMS mode on until %@"), when),
                         NSLocalizedString("Tap to stop SMS message delivery"));
                }
            } else {
                text(NSLocalizedString("Receive messages via SMS"), NSLocalizedString("Turn on SMS message delivery"));
            }
            disclosure();
        } else if (row == 1) {
            text(NSLocalizedString("Push Notifications"), NSLocalizedString("Receive push notifications from Huxlo"));
            smsEnabledSwitch_->setOn(!settings.destroyedPushRegOnServer());
            switchRow(smsEnabledSwitch_);
        } else if (row == 2) {
            text(NSLocalizedString("new-user-alert-label"), NSLocalizedString("new-user-alert-detail-label"));
            switchRow(newUserAlertsSwitch_);
        } else if (row == 3) {
            text(NSLocalizedString("alerts-label"), NSLocalizedString("like-alert-detail-label"));
            cell->textLabel()->setAccessibilityLabel(NSLocalizedString("like-alert-label"));
            cell->imageView()->setImage(
                UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("heartFilled.pdf", CGSizeMake(19, 18), UIColor::redColor()));
            switchRow(likeAlertSwitch_);
        }
    } else if (section == 2) {
        if (row == 0) { text(NSLocalizedString("sync-contacts-label"), NSLocalizedString("sync-contacts-description")); switchRow(syncContactsSwitch_); }
        if (row == 1) { text(NSLocalizedString("sync-groups-label"), NSLocalizedString("sync-groups-description")); switchRow(syncGroupsSwitch_); }
    } else if (section == 3) {
        if (row == 0) { text(NSLocalizedString("privacy-label"), ""); cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator); }
        if (row == 1) { text(NSLocalizedString("legal-label"), ""); disclosure(); }
    } else if (section == 4) {
        static const char* const rows[][2] = {{"Clear emoji cache", "Deletes and re-downloads your emoji packs"},
                                              {"Clear image cache", ""},
                                              {"Reset database", ""},
                                              {"Send device info", ""},
                                              {"View upgrade tutorial", ""},
                                              {"View new user tutorial", ""}};
        if (row >= 0 && row < 6) {
            text(NSLocalizedString(rows[row][0]), rows[row][1][0] ? NSLocalizedString(rows[row][1]) : "");
            cell->setSelectionStyle(UITableViewCellSelectionStyleBlue);
        }
    }
    return cell;
}

void HXDeviceUserSettingsViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {
    const NSInteger section = indexPath.section, row = indexPath.row;
    if (section == 3 && row == 0) showPrivacy();
    if (section == 3 && row == 1) legal();
    if (section == 4) {
        switch (row) {
            case 0: resetEmoji(); break;
            case 1: clearImages(); break;
            case 2: resetCoreData(); break;
            case 3: presentDiagnosticsEmail(); break;
            case 4: presentUpgradeTutorial(); break;
            case 5: presentNewUserTutorial(); break;
            default: break;
        }
    }
    // The contact list, hidden chats, former groups, sleep and SMS-mode screens are pushed here;
    // what they change (the sleep's end, SMS mode) is read again when this screen reappears.
    std::shared_ptr<UIViewController> pushed;
    if (section == 0 && row == 0) pushed = HXContactsListViewController::initWithStyle(UITableViewStylePlain);
    if (section == 0 && row == 1) pushed = HXHiddenGroupsViewController::initWithStyle(UITableViewStylePlain);
    if (section == 0 && row == 2) pushed = HXFormerGroupsViewController::initWithStyle(UITableViewStylePlain);
    if (section == 1 && row == 0) pushed = HXSleepViewController::initWithStyle(UITableViewStylePlain);
    if (section == 1 && row == 1 && UIDeviceHXAdditions::canSendTexts()) {
        pushed = HXSMSTimerViewController::initWithStyle(UITableViewStylePlain);
    }
    if (pushed) {
        if (auto nav = navigationController()) nav->pushViewControllerAnimated(pushed, true);
    }
    tableView->deselectRowAtIndexPathAnimated(indexPath, true);
}

// ---------------------------------------------------------------------------------------------
// Pages

void HXDeviceUserSettingsViewController::help() {
    auto browser = HXWebViewController::create();
    // Over https: the page is the service's own and carries nothing to read in the clear.
    if (auto url = NSURL::URLWithString(HXAccount::webSitePage("/help"))) browser->loadURL(*url);
    auto nav = HXNavigationController::navigationControllerWithRootViewController(browser);
    if (auto own = navigationController()) own->presentViewControllerAnimatedCompletion(nav, true, nullptr);
}

void HXDeviceUserSettingsViewController::showPrivacy() {
    auto browser = HXWebViewController::create();
    if (auto url = NSURL::URLWithString(HXAccount::webSitePage("/privacy"))) browser->loadURL(*url);
    browser->setHideDoneButton(true);
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(browser, true);
}

void HXDeviceUserSettingsViewController::legal() {
    auto screen = UIViewController::create();
    std::string text;
    if (auto path = NSBundle::mainBundle().pathForResourceOfType("legal", "txt")) {
        std::ifstream in(*path, std::ios::binary);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        } else {
            HXLog("Legal.txt did not load because %s", "the file could not be read");
        }
    }
    auto textView = UITextView::create(screen->view()->bounds());
    textView->setEditable(false);
    textView->setText(text);
    textView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // The text reaches under the navigation bar; its first lines start below it.
    CGFloat top = UIViewControllerHXAdditions::generalTopInset(*this);
    textView->setContentInset(UIEdgeInsetsMake(top, 0, 0, 0));
    textView->setScrollIndicatorInsets(UIEdgeInsetsMake(top, 0, 0, 0));
    textView->setContentOffset(CGPointMake(0, -top));
    screen->view()->addSubview(textView);
    screen->setTitle(NSLocalizedString("legal-label"));
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(screen, true);
}

// ---------------------------------------------------------------------------------------------
// Name

void HXDeviceUserSettingsViewController::tappedName() {
    if (!nameField_ || !nameLabel_) return;
    nameField_->setText(currentUser()->name());
    nameField_->setFrame(CGRectInset(nameLabel_->frame(), -3, -4));
    if (auto header = nameLabel_->superview()) header->addSubview(nameField_);
    nameField_->becomeFirstResponder();
}

bool HXDeviceUserSettingsViewController::textFieldShouldReturn(UITextField* textField) {
    textField->resignFirstResponder();
    return true;
}

bool HXDeviceUserSettingsViewController::textFieldShouldEndEditing(UITextField* textField) {
    const std::string name = trimBlanks(textField->text());
    if (name.empty()) return true;
    if (NSString::length(name) >= 3 && name.find(' ') != std::string::npos) return true;
    HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("need-full-name-blurb"), redErrorImage(), 1.0);
    return false;
}

void HXDeviceUserSettingsViewController::textFieldDidEndEditing(UITextField* textField) {
    if (textField != nameField_.get()) return;
    const std::string name = trimBlanks(textField->text());
    auto user = currentUser();
    if (name.empty()) {
        nameLabel_->setText(user->name());
    } else if (name != user->name()) {
        nameLabel_->setText(name);
        auto weak = weakSelf();
        HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
            userPath(), nlohmann::json{{"user", {{"name", name}}}},
            [weak](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
                storeAnswerUser(answer);
                HXAccount::onMain([weak] {
                    if (auto s = weak.lock()) s->nameLabel_->setText(currentUser()->name());
                });
            },
            [weak](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
                HXAccount::onMain([weak] {
                    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
                        NSLocalizedString("name-update-failure-message"), redErrorImage(), "", nullptr,
                        NSLocalizedString("generic-ok"), nullptr, true);
                    if (auto s = weak.lock()) s->nameLabel_->setText(currentUser()->name());
                });
            });
    }
    textField->resignFirstResponder();
    textField->removeFromSuperview();
}

// ---------------------------------------------------------------------------------------------
// Avatar

void HXDeviceUserSettingsViewController::changeAvatar() {
    const bool camera = UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera);
    const bool hasAvatar = currentUser()->hasAnAvatar();
    if (!camera && !hasAvatar) {
        chooseFromPhotoLibrary();
        return;
    }
    std::vector<std::string> buttons;
    if (camera) buttons.push_back(NSLocalizedString("take-photo-label"));
    buttons.push_back(NSLocalizedString("choose-photo-label"));
    if (hasAvatar) buttons.push_back(NSLocalizedString("view-avatar-label"));
    auto sheet = SA_ActionSheet::create(NSLocalizedString("set-your-avatar-label"), NSLocalizedString("cancel-label"), "", buttons);
    auto weak = weakSelf();
    sheet->showInViewButtonBlock(view(), [weak, camera, hasAvatar](NSInteger index) {
        auto s = weak.lock();
        if (!s) return;
        NSInteger library = camera ? 1 : 0;
        if (camera && index == 0) {
            auto picker = UIImagePickerController::create();
            picker->setImagePickerDelegate(std::weak_ptr<UIImagePickerControllerDelegate>(s));
            picker->setAllowsEditing(true);
            picker->setSourceType(UIImagePickerControllerSourceTypeCamera);
            picker->setCameraFlashMode(static_cast<UIImagePickerControllerCameraFlashMode>(
                NSUserDefaults::standardUserDefaults().integerForKey("HXFlashMode")));
            s->shownPicker_ = picker;
            HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(picker, true, false);
        } else if (index == library) {
            s->chooseFromPhotoLibrary();
        } else if (hasAvatar && index == library + 1) {
            if (s->avatarView_) HXPhotoViewerViewController::sharedPhotoViewer().showImageFromImageView(*s->avatarView_);
        }
    });
}

void HXDeviceUserSettingsViewController::chooseFromPhotoLibrary() {
    // On the pad a second choice of the library closes its open popover.
    if (NSObjectHXAdditions::isIPad() && photoPopover_) {
        closePhotoPicker(nullptr);
        return;
    }
    auto picker = UIImagePickerController::create();
    picker->setImagePickerDelegate(std::weak_ptr<UIImagePickerControllerDelegate>(self()));
    picker->setSourceType(UIImagePickerControllerSourceTypePhotoLibrary);
    picker->setAllowsEditing(true);
    shownPicker_ = picker;
    if (NSObjectHXAdditions::isIPad() && avatarView_ && avatarView_->superview()) {
        photoPopover_ = UIPopoverController::create(picker);
        photoPopover_->setDelegate(std::static_pointer_cast<UIPopoverControllerDelegate>(sharedAs<HXDeviceUserSettingsViewController>()));
        photoPopover_->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(avatarView_->frame(), avatarView_->superview(),
                                                                                 UIPopoverArrowDirectionLeft, true);
        return;
    }
    HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(picker, true, false);
}

void HXDeviceUserSettingsViewController::closePhotoPicker(UIImagePickerController* picker) {
    // The pad's popover goes with its picker; elsewhere the picker was presented and dismisses itself.
    if (photoPopover_) {
        photoPopover_->dismissPopoverAnimated(true);
        photoPopover_.reset();
    } else if (picker) {
        picker->dismissViewControllerAnimatedCompletion(true, nullptr);
    }
    shownPicker_.reset();
}

void HXDeviceUserSettingsViewController::imagePickerControllerDidCancel(UIImagePickerController& picker) {
    closePhotoPicker(&picker);
}

void HXDeviceUserSettingsViewController::imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController& picker,
                                                                                          const UIImagePickerMediaInfo& info) {
    const bool fromCamera = picker.sourceType() == UIImagePickerControllerSourceTypeCamera;
    closePhotoPicker(&picker);
    auto picked = info.editedImage ? info.editedImage : info.originalImage;
    if (!picked) return;
    auto image = UIImageHXAdditions::scaleAndRotateWithMaxResolution(picked, 800);
    if (fromCamera) {
        HXApplicationTaskManager::sharedManager().saveImageToCameraRoll(image);
        NSUserDefaults::standardUserDefaults().setIntegerForKey(picker.cameraFlashMode(), "HXFlashMode");
    }
    alertView_ = HXAlertView::showWorkingMessage(NSLocalizedString("uploading-message"));
    uploadAvatar(image);
}

void HXDeviceUserSettingsViewController::uploadAvatar(const std::shared_ptr<UIImage>& image) {
    auto weak = weakSelf();
    // The user the photo is for, fixed when it was picked.
    const std::string path = userPath();
    HXAPIClient::sharedPhotoClient().postImageSuccessFailure(
        image,
        [weak, image, path](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            const auto& url = HXAccount::member(answer, "payload", "url");
            if (!url.is_string() || url.get<std::string>().empty()) {
                HXAccount::onMain([weak] { if (auto s = weak.lock()) s->failAvatarUpload(); });
                return;
            }
            HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
                path, nlohmann::json{{"user", {{"avatar_url", url.get<std::string>()}}}},
                [weak, image](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& update) {
                    const bool stored = storeAnswerUser(update);
                    HXAccount::onMain([weak, image, stored] {
                        auto s = weak.lock();
                        if (!s) return;
                        if (stored) {
                            s->finishAvatarUpload(nlohmann::json(), image);
                        } else {
                            s->failAvatarUpload();
                        }
                    });
                },
                [weak](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
                    HXAccount::onMain([weak] { if (auto s = weak.lock()) s->failAvatarUpload(); });
                });
        },
        [weak](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
            HXAccount::onMain([weak] { if (auto s = weak.lock()) s->failAvatarUpload(); });
        });
}

void HXDeviceUserSettingsViewController::finishAvatarUpload(const nlohmann::json&, const std::shared_ptr<UIImage>& image) {
    if (avatarWarningView_) avatarWarningView_->setHidden(true);
    if (alertView_) alertView_->replaceWithSuccessMessageAndHideAfter(NSLocalizedString("upload-success-message"), 1.5);
    alertView_.reset();
    if (auto url = currentUser()->avatarUrl()) {
        const std::string preview = NSStringHXAdditions::previewPhotoUrl(*url);
        avatarView_->forceAndCacheImageForUrlString(image, preview);
        avatarView_->setImageWithURLStringPlaceholderImageName(preview, "");
    }
}

void HXDeviceUserSettingsViewController::failAvatarUpload() {
    if (alertView_) alertView_->replaceWithFailMessageAndHideAfter(NSLocalizedString("upload-failure-message"), 1.5);
    alertView_.reset();
}

// ---------------------------------------------------------------------------------------------
// Linked accounts

void HXDeviceUserSettingsViewController::paintLinkButton(HXButton& button, bool connected, double r, double g, double b,
                                                         double a) {
    auto brand = rgb(r, g, b, a);
    if (connected) {
        button.setTextAndImageColor(UIColor::whiteColor());
        button.setStrokeColor(nullptr);
        button.setButtonBackgroundColor(brand);
        button.setTitle(NSLocalizedString("settings-disconnect-label"));
    } else {
        button.setTextAndImageColor(brand);
        button.setStrokeColor(brand);
        button.setButtonBackgroundColor(UIColor::clearColor());
        button.setTitle(NSLocalizedString("settings-connect-label"));
    }
    // The buttons are 140 pt wide; a longer title is set a little smaller rather than cut off.
    for (CGFloat size = 16; size >= 12; size -= 1) {
        button.setTitleFont(UIFont::boldSystemFontOfSize(size));
        if (button.sizeThatFits(CGSizeZero).width <= 140) break;
    }
}

void HXDeviceUserSettingsViewController::updateFacebookButtonState() {
    if (!facebookButton_) return;
    auto token = currentUser()->facebookAccessToken();
    paintLinkButton(*facebookButton_, token && !token->empty(), 59, 89, 152, 0.8);
}

void HXDeviceUserSettingsViewController::updateTwitterButtonState() {
    if (!twitterButton_) return;
    auto token = currentUser()->twitterAuthToken();
    paintLinkButton(*twitterButton_, token && !token->empty(), 0, 172, 237, 1.0);
}

void HXDeviceUserSettingsViewController::showErrorNotice(const std::shared_ptr<Net::HTTPTask>& operation) {
    const std::string text = HXAPIClient::errorStringForOperationWithDefault(operation, NSLocalizedString("error-status-could-not-reach-huxlo"));
    if (alertView_) {
        alertView_->replaceMessageWithImageAndHideAfter(text, redErrorImage(), 3.0);
    } else {
        HXAlertView::showAlertMessageWithImageAndHideAfter(text, redErrorImage(), 3.0);
    }
    alertView_.reset();
}

void HXDeviceUserSettingsViewController::showUnlinkedNotice() {
    auto done = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("done.pdf", CGSizeMake(38, 45), rgb(94, 154, 29));
    if (alertView_) alertView_->replaceMessageWithImageAndHideAfter(NSLocalizedString("disconnected-label"), done, 2.0);
    alertView_.reset();
}

void HXDeviceUserSettingsViewController::tappedFacebook() {
    auto user = currentUser();
    auto weak = weakSelf();
    if (user->facebookAccessToken() && !user->facebookAccessToken()->empty()) {
        alertView_ = HXAlertView::showGenericWorkingMessage();
        HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
            userPath(),
            nlohmann::json{{"user", {{"facebook_access_token", nullptr}, {"facebook_expiration_date", nullptr}, {"facebook_user_id", nullptr}}}},
            [weak](const std::shared_ptr<Net::HTTPTask>& operation, const nlohmann::json& answer) {
                HXAccount::onMain([weak, operation, answer] {
                    auto s = weak.lock();
                    if (!storeAnswerUser(answer)) {
                        if (s) s->showErrorNotice(operation);
                        return;
                    }
                    FBSession::activeSession()->closeAndClearTokenInformation();
                    currentUser()->clearFacebookCreds();
                    HXSettingsManager::sharedSettings().saveSettings();
                    if (!s) return;
                    s->showUnlinkedNotice();
                    s->updateFacebookButtonState();
                });
            },
            [weak](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError&) {
                HXAccount::onMain([weak, operation] { if (auto s = weak.lock()) s->showErrorNotice(operation); });
            });
        return;
    }
    linkingFacebook_ = true;
    // The session calls back on every later change of its state too: only while this screen
    // lives and is still asking does a change link the account.
    FBSession::openActiveSessionWithReadPermissionsAllowLoginUICompletionHandler(
        {"email"}, true,
        [weak](const std::shared_ptr<FBSession>& session, FBSessionState state, const std::optional<FBError>& error) {
            auto s = weak.lock();
            if (!s || !s->linkingFacebook_) return;
            if (state == FBSessionState::ClosedLoginFailed || state == FBSessionState::Closed) {
                s->linkingFacebook_ = false;
                if (state == FBSessionState::ClosedLoginFailed && error && error->code == 2) {
                    HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("allow-fb-interaction-alert"), nullptr, 4.0);
                }
                return;
            }
            if (state != FBSessionState::Open) return;
            s->linkingFacebook_ = false;
            auto token = session->accessToken();
            if (!token || token->empty()) return;
            std::optional<double> expiry;
            if (auto date = session->expirationDate()) expiry = date->timeIntervalSince1970();
            s->linkFacebookWithSession(*token, expiry);
        });
}

void HXDeviceUserSettingsViewController::linkFacebookWithSession(const std::string& token, std::optional<double> expiry) {
    alertView_ = HXAlertView::showGenericWorkingMessage();
    char seconds[32] = "";
    if (expiry) std::snprintf(seconds, sizeof seconds, "%.0f", *expiry);
    nlohmann::json fields = {{"facebook_access_token", token},
                             {"facebook_expiration_date", expiry ? nlohmann::json(seconds) : nlohmann::json(nullptr)},
                             {"facebook_user_id", nullptr}};
    auto weak = weakSelf();
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        userPath(), nlohmann::json{{"user", fields}},
        [weak, token, expiry](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            // Stored only once the service took the link: a refused link leaves no token behind
            // and the button is not painted connected.
            if (!storeAnswerUser(answer)) {
                auto user = currentUser();
                user->setFacebookAccessToken(token);
                if (expiry) user->setFacebookExpiration(Date::dateWithTimeIntervalSince1970(*expiry));
                HXSettingsManager::sharedSettings().saveSettings();
            }
            HXAccount::onMain([weak] {
                auto s = weak.lock();
                if (!s) return;
                if (s->alertView_) s->alertView_->hide();
                s->alertView_.reset();
                s->updateFacebookButtonState();
            });
        },
        [weak](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError&) {
            HXAccount::onMain([weak, operation] {
                FBSession::activeSession()->closeAndClearTokenInformation();
                auto s = weak.lock();
                if (!s) return;
                s->showErrorNotice(operation);
                s->updateFacebookButtonState();
            });
        });
}

void HXDeviceUserSettingsViewController::tappedTwitter() {
    auto token = currentUser()->twitterAuthToken();
    if (!token || token->empty()) {
        auto login = HXTwitterLoginController::create();
        if (NSObjectHXAdditions::isIPad()) {
            auto nav = UINavigationController::create(login);
            twitterPopover_ = UIPopoverController::create(nav);
            twitterPopover_->setPopoverContentSizeAnimated(CGSizeMake(320, 260), false);
            twitterPopover_->setDelegate(std::static_pointer_cast<UIPopoverControllerDelegate>(sharedAs<HXDeviceUserSettingsViewController>()));
            login->setPresentingPopoverController(twitterPopover_);
            const bool landscape = UIInterfaceOrientationIsLandscape(interfaceOrientation());
            twitterPopover_->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(
                twitterButton_->frame(), twitterButton_->superview(), landscape ? UIPopoverArrowDirectionLeft : UIPopoverArrowDirectionUp, true);
        } else {
            presentViewControllerAnimatedCompletion(HXNavigationController::navigationControllerWithRootViewController(login), true, nullptr);
        }
        return;
    }
    alertView_ = HXAlertView::showGenericWorkingMessage();
    auto weak = weakSelf();
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        userPath(),
        nlohmann::json{{"user", {{"twitter_username", nullptr}, {"twitter_auth_token", nullptr}, {"twitter_auth_token_secret", nullptr}}}},
        [weak](const std::shared_ptr<Net::HTTPTask>& operation, const nlohmann::json& answer) {
            const bool stored = storeAnswerUser(answer);
            HXAccount::onMain([weak, operation, stored] {
                auto s = weak.lock();
                if (!s) return;
                if (!stored) {
                    s->showErrorNotice(operation);
                    return;
                }
                s->showUnlinkedNotice();
                s->updateTwitterButtonState();
            });
        },
        [weak](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError&) {
            HXAccount::onMain([weak, operation] { if (auto s = weak.lock()) s->showErrorNotice(operation); });
        });
}

void HXDeviceUserSettingsViewController::popoverControllerDidDismissPopover(UIPopoverController& popover) {
    if (twitterPopover_.get() == &popover) twitterPopover_.reset();
    if (photoPopover_.get() == &popover) {
        photoPopover_.reset();
        shownPicker_.reset();
    }
    updateTwitterButtonState();
}

void HXDeviceUserSettingsViewController::tappedVerifyNumber() {
    alertView_ = HXAlertView::showGenericWorkingMessage();
    auto weak = weakSelf();
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        "phone_number_verifications", nlohmann::json::object(),
        [weak](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            const auto& found = HXAccount::member(answer, "response", "phone_number_verification");
            nlohmann::json record = found.is_object() ? found : nlohmann::json();
            if (record.is_object() && record.contains("system_phone_number")) record["system_number"] = record["system_phone_number"];
            HXAccount::onMain([weak, record] {
                auto s = weak.lock();
                if (!s) return;
                if (!record.is_object()) {
                    if (s->alertView_) s->alertView_->replaceWithGenericFailMessage();
                    s->alertView_.reset();
                    return;
                }
                auto verify = HXVerifyPhoneForRegisteredUserViewController::create();
                verify->setHuxloData(record);
                if (auto nav = s->navigationController()) nav->pushViewControllerAnimated(verify, true);
                if (s->alertView_) s->alertView_->hide();
                s->alertView_.reset();
            });
        },
        [weak](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
            HXAccount::onMain([weak] {
                auto s = weak.lock();
                if (!s) return;
                if (s->alertView_) s->alertView_->replaceWithGenericFailMessage();
                s->alertView_.reset();
            });
        });
}

// ---------------------------------------------------------------------------------------------
// Switches

void HXDeviceUserSettingsViewController::postUserFlag(const char* key, bool disabled, const std::shared_ptr<UISwitch>& control,
                                                      bool (*stored)()) {
    std::weak_ptr<UISwitch> weakSwitch = control;
    auto back = [weakSwitch, stored] {
        HXAccount::onMain([weakSwitch, stored] {
            if (auto c = weakSwitch.lock()) c->setOn(!stored());
        });
    };
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        userPath(), nlohmann::json{{"user", {{key, disabled}}}},
        [back](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            storeAnswerUser(answer);
            back();
        },
        [back](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) { back(); });
}

void HXDeviceUserSettingsViewController::newUserAlertsSwitchChanged() {
    postUserFlag("disable_started_using_notification", !newUserAlertsSwitch_->isOn(), newUserAlertsSwitch_,
                 &storedNewUserAlertsDisabled);
}

void HXDeviceUserSettingsViewController::likeAlertSwitchChanged() {
    postUserFlag("disable_favorite_notification", !likeAlertSwitch_->isOn(), likeAlertSwitch_, &storedLikeAlertsDisabled);
}

void HXDeviceUserSettingsViewController::smsEnabledSwitchChanged() {
    smsEnabledSwitch_->setEnabled(false);
    auto& settings = HXSettingsManager::sharedSettings();
    auto apnsId = settings.apnsId();
    std::weak_ptr<UISwitch> weakSwitch = smsEnabledSwitch_;
    std::weak_ptr<UITableView> weakTable = tableView();
    if (!apnsId || apnsId->empty()) {
        // No registration yet: the system is asked for one. The switch comes back once that
        // registration settles, whichever way it ends.
        HXApplicationTaskManager::sharedManager().registerForRemoteNotifications();
        // The check holds itself weakly: the pending delayed call keeps it alive, and it goes
        // with the last one instead of keeping itself (and the screen's switch and table) forever.
        auto check = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> weakCheck = check;
        *check = [weakSwitch, weakTable, weakCheck] {
            auto c = weakSwitch.lock();
            if (!c) return;
            if (registeringForPushes()) {
                if (auto again = weakCheck.lock()) NSObjectHXAdditions::performBlockAfterDelay([again] { (*again)(); }, 0.5);
                return;
            }
            c->setEnabled(true);
            if (auto t = weakTable.lock()) t->reloadData();
        };
        NSObjectHXAdditions::performBlockAfterDelay([check] { (*check)(); }, 0.5);
        return;
    }
    const bool turnOn = settings.destroyedPushRegOnServer();
    const std::string path = turnOn ? "push_registrations" : "push_registrations/destroy";
    nlohmann::json body = turnOn ? nlohmann::json{{"push_registration", {{"service", "ios"}, {"registration_id", *apnsId}}}}
                                 : nlohmann::json{{"registration_id", *apnsId}};
    HXLog("push switch path = %s", path.c_str());
    auto finish = [weakSwitch, weakTable] {
        HXAccount::onMain([weakSwitch, weakTable] {
            if (auto t = weakTable.lock()) t->reloadData();
            if (auto c = weakSwitch.lock()) c->setEnabled(true);
        });
    };
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        path, body,
        [path, finish](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
            auto& s = HXSettingsManager::sharedSettings();
            if (path.find("destroy") != std::string::npos) {
                s.setDestroyedPushRegOnServer(true);
            } else {
                HXApplicationTaskManager::sharedManager().registerForRemoteNotifications();
                s.setDestroyedPushRegOnServer(false);
            }
            s.saveSettings();
            HXLog("push switch success %s", path.c_str());
            finish();
        },
        [path, finish](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError& error) {
            const int status = operation ? operation->statusCode() : 0;
            if (status == 404) {
                auto& s = HXSettingsManager::sharedSettings();
                s.setApnsId(std::nullopt);
                s.setDestroyedPushRegOnServer(false);
                s.saveSettings();
            }
            // The request itself carries the session's token: only its path and status are logged.
            HXLog("push switch error: %s op: POST %s (%d)", error.description().c_str(), path.c_str(), status);
            finish();
        });
}

void HXDeviceUserSettingsViewController::syncContactsSwitchChanged() {
    const bool on = syncContactsSwitch_->isOn();
    auto& settings = HXSettingsManager::sharedSettings();
    settings.setSyncContactsToServer(on);
    HXApplicationTaskManager::sharedManager().setServerContactsNeedsSync(on != origContactsEnabled_);
    settings.saveSettings();
}

void HXDeviceUserSettingsViewController::syncGroupsSwitchChanged() {
    const bool on = syncGroupsSwitch_->isOn();
    auto& settings = HXSettingsManager::sharedSettings();
    settings.setSyncGroupsToAddressbook(on);
    HXApplicationTaskManager::sharedManager().setAddressBookGroupsNeedsSync(on != origSyncGroupsEnabled_);
    settings.saveSettings();
}

// ---------------------------------------------------------------------------------------------
// Developer section

void HXDeviceUserSettingsViewController::motionEnded(UIEventSubtype motion, UIEvent*) {
    if (motion != UIEventSubtypeMotionShake) return;
    auto weak = weakSelf();
    HXAccount::onMain([weak] {
        auto s = weak.lock();
        if (!s) return;
        AudioServicesPlaySystemSound(4095);
        s->hasShaked_ = true;
        s->tableView()->reloadData();
    });
}

void HXDeviceUserSettingsViewController::resetEmoji() { HXApplicationTaskManager::sharedManager().resetEmojiCacheWithAlert(true); }
void HXDeviceUserSettingsViewController::clearImages() { HXApplicationTaskManager::sharedManager().resetImageCacheWithAlert(true); }
void HXDeviceUserSettingsViewController::resetCoreData() { HXApplicationTaskManager::sharedManager().resetCoreDataWithAlert(true); }

void HXDeviceUserSettingsViewController::presentUpgradeTutorial() {
    HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(HXUpgradeLatestViewController::create(), true,
                                                                                         false);
}

void HXDeviceUserSettingsViewController::presentNewUserTutorial() {
    HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(HXNewUserWelcomeViewController::create(), true,
                                                                                         false);
}

std::vector<std::string> HXDeviceUserSettingsViewController::diagnosticsLines() {
    auto* device = UIDevice::currentDevice();
    struct utsname names {};
    std::string machine = uname(&names) == 0 ? names.machine : "unknown";
    std::string hardware = uname(&names) == 0 ? std::string(names.sysname) + " " + names.release : "unknown";
    std::uint64_t freeDisk = 0, totalDisk = 0;
    struct statvfs disk {};
    if (statvfs(FileSystem::documentsDirectory().c_str(), &disk) == 0 || statvfs("/", &disk) == 0) {
        freeDisk = std::uint64_t(disk.f_bavail) * disk.f_frsize;
        totalDisk = std::uint64_t(disk.f_blocks) * disk.f_frsize;
    }
    std::uint64_t freeMemory = 0, totalMemory = 0;
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        freeMemory = std::uint64_t(info.freeram) * info.mem_unit;
        totalMemory = std::uint64_t(info.totalram) * info.mem_unit;
    }
    auto apns = HXSettingsManager::sharedSettings().apnsId();
    char disks[96], memory[96];
    std::snprintf(disks, sizeof disks, "Free disk space %" PRIu64 " / %" PRIu64, freeDisk, totalDisk);
    // Memory sizes pass 4 GB: they are printed as unsigned 64-bit numbers.
    std::snprintf(memory, sizeof memory, "Free memory %" PRIu64 " / %" PRIu64, freeMemory, totalMemory);
    return {"OS version: " + device->systemVersion(),
            "User ID " + currentUser()->userId(),
            "APNS token " + (apns && !apns->empty() ? *apns : std::string("(null)")),
            "Hardware info:" + device->model() + " (" + machine + " " + hardware + ")",
            disks,
            memory};
}

void HXDeviceUserSettingsViewController::presentDiagnosticsEmail() {
    alertView_ = HXAlertView::showGenericWorkingMessage();
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXSupportEmailAddressKey);
    const std::string support = value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>()
                                                                                        : std::string(kHXSupportEmailAddressDefault);
    std::string body;
    for (const auto& line : diagnosticsLines()) body += (body.empty() ? "" : "\n") + line;
    const std::string subject = NSString::stringWithFormat("Huxlo device info for %@", currentUser()->emailAddress().value_or("(null)"));
    if (!MFMailComposeViewController::canSendMail()) {
        if (alertView_) alertView_->replaceWithFailMessageAndHideAfter("Unable to send emails from this device. Set up an email acccount in Settings", 2.0);
        alertView_.reset();
        return;
    }
    auto mail = MFMailComposeViewController::create();
    mail->setToRecipients({support});
    mail->setSubject(subject);
    mail->setMessageBodyIsHTML(body, false);
    mail->setMailComposeDelegate(std::static_pointer_cast<MFMailComposeViewControllerDelegate>(sharedAs<HXDeviceUserSettingsViewController>()));
    if (alertView_) alertView_->hide();
    alertView_.reset();
    presentViewControllerAnimatedCompletion(mail, true, nullptr);
}

void HXDeviceUserSettingsViewController::mailComposeControllerDidFinishWithResultError(MFMailComposeViewController& controller,
                                                                                      MFMailComposeResult result,
                                                                                      const std::optional<std::string>&) {
    controller.dismissViewControllerAnimatedCompletion(true, nullptr);
    if (result == MFMailComposeResultSent) {
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("status-generic-success"), nullptr, 2.0);
    } else if (result == MFMailComposeResultFailed) {
        HXAlertView::showAlertMessageWithImageAndHideAfter("Unable to send emails from this device. Set up an email acccount in Settings",
                                                          redErrorImage(), 2.0);
    }
}
