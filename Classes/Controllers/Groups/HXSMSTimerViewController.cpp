#include "Classes/Controllers/Groups/HXSMSTimerViewController.h"

#include "Classes/Foundation/NSDate+HXAdditions.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXBaseCell.h"
#include "Classes/Views/HXButton.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"

#include <cmath>

namespace {
UIColorPtr textColor() { return UIColor::colorWithRedGreenBlueAlpha(0.38, 0.373, 0.353, 1.0); }
bool isAlways(const std::optional<Date>& end) { return end && *end == Date::distantFuture(); }
}  // namespace

// ---- header ----------------------------------------------------------------------------------

HXSMSTimerHeaderView::HXSMSTimerHeaderView(CGRect frame) : HXView(frame) {
    CGFloat width = frame.size.width - 28;
    titleLabel_ = UILabel::create(CGRectMake(14, 14, width, 0));
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(18));
    titleLabel_->setTextColor(textColor());
    titleLabel_->setBackgroundColor(UIColor::clearColor());
    titleLabel_->setNumberOfLines(2);
    titleLabel_->setPreferredMaxLayoutWidth(width);
    subtitleLabel_ = UILabel::create(CGRectMake(14, 0, width, 0));
    subtitleLabel_->setFont(UIFont::systemFontOfSize(14));
    subtitleLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.624, 0.62, 0.596, 1.0));
    subtitleLabel_->setPreferredMaxLayoutWidth(width);
    subtitleLabel_->setNumberOfLines(2);
    subtitleLabel_->setBackgroundColor(UIColor::clearColor());
    actionButton_ = HXButton::create();
    actionButton_->configureLightPillButton();
    addSubview(titleLabel_);
    addSubview(subtitleLabel_);
    addSubview(actionButton_);
}

std::shared_ptr<HXSMSTimerHeaderView> HXSMSTimerHeaderView::initWithFrame(CGRect frame) {
    return std::make_shared<HXSMSTimerHeaderView>(frame);
}

void HXSMSTimerHeaderView::layoutSubviews() {
    HXView::layoutSubviews();
    CGFloat width = bounds().size.width - 28;
    auto fit = [width](UILabel& label, CGFloat y) {
        CGSize size = label.text().empty() ? CGSizeMake(0, 0) : label.sizeThatFits(CGSizeMake(width, 1000));
        label.setFrame(CGRectMake(14, y, std::min<CGFloat>(size.width, width), size.height));
    };
    fit(*titleLabel_, 14);
    fit(*subtitleLabel_, CGRectGetMaxY(titleLabel_->frame()) + 4);
    actionButton_->sizeToFit();
    CGRect f = actionButton_->frame();
    f.origin.x = std::floor((bounds().size.width - f.size.width) / 2);
    f.origin.y = CGRectGetMaxY(subtitleLabel_->frame()) + 10;
    actionButton_->setFrame(f);
}

// ---- screen ----------------------------------------------------------------------------------

HXSMSTimerViewController::HXSMSTimerViewController(UITableViewStyle style) : HXBaseTableViewController(style) {
    intervalsInHours_ = {6, 12, 18, 24, 48};
    auto& settings = HXSettingsManager::sharedSettings();
    auto user = settings.user();
    if (user && user->joinDate() && user->joinDate()->timeIntervalSince1970() < kAlwaysCutOverSince1970) intervalsInHours_.push_back(0);
    smsExpiryDate_ = settings.smsTimerExpirationDate();
}

bool HXSMSTimerViewController::timerIsActive() const { return HXSettingsManager::sharedSettings().smsTimerIsActive(); }

std::string HXSMSTimerViewController::expiryText(const Date& date) {
    return NSString::stringWithFormat("%@, %@", NSDateHXAdditions::shortDateFormat(date), NSDateHXAdditions::shortTimeFormat(date));
}

void HXSMSTimerViewController::viewDidLoad() {
    HXBaseTableViewController::viewDidLoad();
    setTitle(NSLocalizedString("Message via SMS"));
    bool on = timerIsActive();
    bool always = on && isAlways(HXSettingsManager::sharedSettings().smsTimerExpirationDate());
    CGFloat width = tableView()->bounds().size.width;
    header_ = HXSMSTimerHeaderView::initWithFrame(CGRectMake(0, 0, width, on && !always ? 152.0 : 92.0));
    if (!on) {
        header_->titleLabel()->setText(NSLocalizedString("Receive messages via SMS"));
        header_->subtitleLabel()->setText(NSLocalizedString("Use this feature when you are in areas with poor data coverage."));
        header_->actionButton()->setHidden(true);
        tableView()->delaysContentTouches = true;
    } else {
        if (!always) {
            std::string end = smsExpiryDate_ ? expiryText(*smsExpiryDate_) : std::string();
            header_->titleLabel()->setText(NSString::stringWithFormat(NSLocalizedString("Receive messages via SMS until %@"), end));
            auto user = HXSettingsManager::sharedSettings().user();
            std::string number = user ? NSStringHXAdditions::normalizedPhoneNumber(user->number()).value_or(user->number()) : "";
            header_->subtitleLabel()->setText(
                NSString::stringWithFormat(NSLocalizedString("Messages will be sent via text mesage to:\n%@"), number));
        }
        header_->actionButton()->setHidden(false);
        tableView()->delaysContentTouches = false;
    }
    header_->actionButton()->setTitle(NSLocalizedString("Resume push message delivery"));
    std::weak_ptr<HXSMSTimerViewController> weak = sharedAs<HXSMSTimerViewController>();
    header_->actionButton()->addTargetActionForControlEvents(nullptr, [weak](UIControl&, UIEvent*) {
        if (auto self = weak.lock()) self->tappedButton();
    }, UIControlEventTouchUpInside);
    header_->setBackgroundColor(UIColor::whiteColor());
    tableView()->setTableHeaderView(header_);
}

NSInteger HXSMSTimerViewController::tableViewNumberOfRowsInSection(UITableView*, NSInteger) {
    return timerIsActive() ? 0 : NSInteger(intervalsInHours_.size());
}

std::shared_ptr<UITableViewCell> HXSMSTimerViewController::tableViewCellForRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<HXBaseCell>(table->dequeueReusableCellWithIdentifier("Cell"));
    if (!cell) {
        cell = HXBaseCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, "Cell");
        cell->textLabel()->setTextColor(textColor());
        cell->textLabel()->setFont(UIFont::systemFontOfSize(15));
        if (auto detail = cell->detailTextLabel()) detail->setFont(UIFont::systemFontOfSize(11));
        cell->setSelectionStyle(UITableViewCellSelectionStyleBlue);
    }
    if (indexPath.row < intervalsInHours_.size()) {
        int hours = intervalsInHours_[indexPath.row];
        cell->textLabel()->setText(hours < 1 ? NSLocalizedString("Always use SMS")
                                             : NSString::stringWithFormat(NSLocalizedString("Switch to SMS for %@ hours"), std::to_string(hours)));
    }
    return cell;
}

void HXSMSTimerViewController::succeeded(std::function<void()> applyChange) {
    std::weak_ptr<HXSMSTimerViewController> weak = sharedAs<HXSMSTimerViewController>();
    DispatchQueue::main()->async([weak, applyChange] {
        applyChange();
        HXSettingsManager::sharedSettings().saveSettings();
        auto self = weak.lock();
        if (!self) return;
        if (self->alert_) self->alert_->replaceWithGenericSuccessMessage();
        self->alert_.reset();
        DispatchQueue::main()->after(0.4, [weak] {
            auto me = weak.lock();
            if (me && me->navigationController()) me->navigationController()->popToRootViewControllerAnimated(true);
        });
    });
}

void HXSMSTimerViewController::failed() {
    std::weak_ptr<HXSMSTimerViewController> weak = sharedAs<HXSMSTimerViewController>();
    DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->alert_) self->alert_->replaceWithGenericFailMessage();
        self->alert_.reset();
    });
}

void HXSMSTimerViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    if (timerIsActive() || indexPath.row >= intervalsInHours_.size()) return;
    int hours = intervalsInHours_[indexPath.row];
    auto& settings = HXSettingsManager::sharedSettings();
    // Push alerts stop while SMS mode is asked for; they come back if the service refuses.
    unsigned previousTypes = UIApplicationLifecycle::shared().enabledRemoteNotificationTypes();
    alert_ = HXAlertView::showGenericWorkingMessage();
    UIApplicationLifecycle::shared().registerForRemoteNotificationTypes(UIRemoteNotificationTypeNone);
    auto registration = settings.apnsId();
    std::weak_ptr<HXSMSTimerViewController> weak = sharedAs<HXSMSTimerViewController>();
    std::weak_ptr<UITableView> weakTable = tableView();
    NSIndexPath path = indexPath;
    auto onFailure = [weak, previousTypes](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
        HXLog("error: %s", error.localizedDescription.c_str());
        UIApplicationLifecycle::shared().registerForRemoteNotificationTypes(previousTypes);
        if (auto self = weak.lock()) self->failed();
    };
    if (hours >= 1) {
        nlohmann::json body = {{"duration", hours}};
        if (registration) body["registration_id"] = *registration;
        HXAPIClient::sharedV3Client().postPathWithBodySuccessFailure(
            "users/sms_mode", body,
            [weak, weakTable, path, hours](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
                auto self = weak.lock();
                if (!self) return;
                self->succeeded([weakTable, path, hours] {
                    HXSettingsManager::sharedSettings().setSmsTimerExpirationDate(Date::dateWithTimeIntervalSinceNow(hours * 3600.0));
                    if (auto t = weakTable.lock()) t->deselectRowAtIndexPathAnimated(path, true);
                });
            },
            onFailure);
    } else {
        nlohmann::json parameters = nlohmann::json::object();
        if (registration) parameters["registration_id"] = *registration;
        HXAPIClient::sharedClient().postPathParametersSuccessFailure(
            "push_registrations/disable_group_messages", parameters,
            [weak, hadRegistration = bool(registration)](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
                auto self = weak.lock();
                if (!self) return;
                self->succeeded([hadRegistration] {
                    auto& s = HXSettingsManager::sharedSettings();
                    if (auto user = s.user()) user->setSmsDisabled(false);
                    // Without a registration id the service switched nothing off for this device.
                    if (hadRegistration) s.setDestroyedPushRegOnServer(true);
                    s.setSmsTimerExpirationDate(Date::distantFuture());
                });
            },
            onFailure);
    }
    (void)table;
}

void HXSMSTimerViewController::tappedButton() {
    auto& settings = HXSettingsManager::sharedSettings();
    alert_ = HXAlertView::showGenericWorkingMessage();
    UIApplicationLifecycle::shared().registerForRemoteNotificationTypes(UIRemoteNotificationTypeAlert | UIRemoteNotificationTypeBadge |
                                                                        UIRemoteNotificationTypeSound);
    auto registration = settings.apnsId();
    nlohmann::json body = registration ? nlohmann::json{{"registration_id", *registration}} : nlohmann::json();
    std::weak_ptr<HXSMSTimerViewController> weak = sharedAs<HXSMSTimerViewController>();
    HXAPIClient::sharedV3Client().postPathWithBodySuccessFailure(
        "users/sms_mode/delete", body,
        [weak](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
            auto self = weak.lock();
            if (!self) return;
            self->succeeded([] {
                auto& s = HXSettingsManager::sharedSettings();
                if (auto user = s.user()) user->setSmsDisabled(true);
                s.setDestroyedPushRegOnServer(false);
                s.setSmsTimerExpirationDate(std::nullopt);
            });
        },
        [weak](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
            if (auto self = weak.lock()) self->failed();
        });
}
