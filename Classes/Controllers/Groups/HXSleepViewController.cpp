#include "Classes/Controllers/Groups/HXSleepViewController.h"

#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXBaseCell.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"

namespace {
// A view with a 1-point line along its top or bottom.
std::shared_ptr<UIView> lineView(CGRect frame, const UIColorPtr& color, bool atBottom) {
    auto view = std::make_shared<UIView>(frame);
    view->setBackgroundColor(UIColor::clearColor());
    auto line = std::make_shared<UIView>(CGRectMake(0, atBottom ? frame.size.height - 1 : 0, frame.size.width, 1));
    line->setBackgroundColor(color);
    line->setAutoresizingMask(atBottom ? UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin : UIViewAutoresizingFlexibleWidth);
    view->addSubview(line);
    return view;
}
}  // namespace

void HXSleepViewController::viewDidLoad() {
    HXBaseTableViewController::viewDidLoad();
    setTitle(NSLocalizedString("sleep-label"));
    tableView()->separatorStyle = UITableViewCellSeparatorStyleSingleLine;
    view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1.0));
    durations_ = {1, 2, 6, 8, 12};
    if (NSObjectHXAdditions::isIOS7OrHigher()) tableView()->separatorInset = UIEdgeInsets{0, 0, 0, 0};
    addFooterViewToBalanceCellSeparator();
}

bool HXSleepViewController::isSleeping() const {
    auto user = HXSettingsManager::sharedSettings().user();
    return user && user->isSleeping();
}

void HXSleepViewController::addFooterViewToBalanceCellSeparator() {
    tableView()->setTableFooterView(lineView(CGRectMake(0, 0, tableView()->bounds().size.width, 1),
                                             UIColor::colorWithRedGreenBlueAlpha(0.953, 0.953, 0.941, 1.0), false));
}

NSInteger HXSleepViewController::tableViewNumberOfRowsInSection(UITableView*, NSInteger section) {
    return section == disableSection() ? 0 : NSInteger(durations_.size());
}

double HXSleepViewController::tableViewHeightForFooterInSection(UITableView*, NSInteger section) {
    return section == disableSection() ? 60.0 : 0.0;
}

std::shared_ptr<UIView> HXSleepViewController::tableViewViewForFooterInSection(UITableView* table, NSInteger section) {
    if (section != disableSection()) return nullptr;
    CGFloat width = table->bounds().size.width;
    auto footer = lineView(CGRectMake(0, 0, width, 60), UIColor::colorWithRedGreenBlueAlpha(0.843, 0.835, 0.808, 1.0), true);
    footer->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    auto button = HXButton::create();
    button->setTitle(NSLocalizedString("wake-up-label"));
    button->setTitleFont(UIFont::systemFontOfSize(16));
    button->sizeToFit();
    button->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
    CGRect f = button->frame();
    f.origin.x = std::floor((width - f.size.width - rightIndent()) * 0.5);
    f.origin.y = std::floor((60 - f.size.height) * 0.5);
    button->setFrame(f);
    std::weak_ptr<HXSleepViewController> weak = sharedAs<HXSleepViewController>();
    button->addTargetActionForControlEvents(nullptr, [weak](UIControl&, UIEvent*) {
        if (auto self = weak.lock()) self->wakeUp();
    }, UIControlEventTouchUpInside);
    footer->addSubview(button);
    wakeUpButton_ = button;
    return footer;
}

std::shared_ptr<UITableViewCell> HXSleepViewController::tableViewCellForRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<HXBaseCell>(table->dequeueReusableCellWithIdentifier("NormalCell"));
    if (!cell) {
        cell = HXBaseCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, "NormalCell");
        cell->textLabel()->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.38, 0.373, 0.353, 1.0));
    }
    cell->textLabel()->setText("");
    if (auto detail = cell->detailTextLabel()) detail->setText("");
    cell->setAccessoryView(nullptr);
    if (indexPath.row < durations_.size()) {
        int hours = durations_[indexPath.row];
        const char* key = indexPath.row == 0 ? "sleep-settings-sleep-for-x-hour-label" : "sleep-settings-sleep-for-x-hours-label";
        cell->textLabel()->setText(NSString::stringWithFormat(NSLocalizedString(key), hours));
    }
    return cell;
}

void HXSleepViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    if (NSInteger(indexPath.section) != hourSection() || indexPath.row >= durations_.size()) return;
    sleepForHours(durations_[indexPath.row]);
    std::weak_ptr<UITableView> weakTable = tableView();
    NSIndexPath path = indexPath;
    DispatchQueue::main()->after(0.1, [weakTable, path] {
        if (auto t = weakTable.lock()) t->deselectRowAtIndexPathAnimated(path, true);
    });
    (void)table;
}

void HXSleepViewController::sleepForHours(int hours) {
    auto user = HXSettingsManager::sharedSettings().user();
    if (!user || user->userId().empty()) return;
    auto alert = HXAlertView::showGenericWorkingMessage();
    std::weak_ptr<HXSleepViewController> weak = sharedAs<HXSleepViewController>();
    nlohmann::json body = {{"user", {{"sleep_until", hours}}}};
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        "users/" + Net::URLEncoding::percentEncodedPathSegment(user->userId()), body,
        [weak, alert](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            nlohmann::json record;
            if (answer.is_object() && answer.contains("response") && answer["response"].is_object() &&
                answer["response"].contains("user") && answer["response"]["user"].is_object())
                record = answer["response"]["user"];
            DispatchQueue::main()->async([weak, alert, record] {
                // Without the updated record nothing is known to have changed: the screen stays.
                if (record.is_null()) {
                    if (alert) alert->replaceWithGenericFailMessage();
                    return;
                }
                auto& settings = HXSettingsManager::sharedSettings();
                if (auto me = settings.user()) me->updateWithDictionary(record);
                settings.saveSettings();
                if (alert) alert->hide();
                auto self = weak.lock();
                if (self && self->navigationController()) self->navigationController()->popViewControllerAnimated(true);
            });
        },
        [alert](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
            DispatchQueue::main()->async([alert] {
                if (alert) alert->replaceWithGenericFailMessage();
            });
        });
}
