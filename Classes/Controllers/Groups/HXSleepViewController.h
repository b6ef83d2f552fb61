#pragma once
// Sleep: a do-not-disturb period the service keeps on the user's record. The user picks 1, 2, 6,
// 8 or 12 hours, or, while asleep, wakes up. After a change the screen goes back to settings.

#include "Classes/Views/HXBaseTableViewController.h"

#include <memory>
#include <vector>

class HXButton;

class HXSleepViewController : public HXBaseTableViewController {
public:
    explicit HXSleepViewController(UITableViewStyle style = UITableViewStylePlain) : HXBaseTableViewController(style) {}
    static std::shared_ptr<HXSleepViewController> initWithStyle(UITableViewStyle style) {
        return std::make_shared<HXSleepViewController>(style);
    }

    void viewDidLoad() override;
    const std::vector<int>& durations() const { return durations_; }
    bool isSleeping() const;
    NSInteger hourSection() const { return isSleeping() ? 1 : 0; }
    NSInteger disableSection() const { return isSleeping() ? 0 : -1; }

    NSInteger numberOfSectionsInTableView(UITableView*) override { return isSleeping() ? 2 : 1; }
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForFooterInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

    void sleepForHours(int hours);
    void wakeUp() { sleepForHours(0); }
    void addFooterViewToBalanceCellSeparator();
    // The wake-up button of the footer last made.
    std::shared_ptr<HXButton> wakeUpButton() const { return wakeUpButton_.lock(); }

private:
    std::vector<int> durations_;
    std::weak_ptr<HXButton> wakeUpButton_;
};
