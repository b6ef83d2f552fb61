#pragma once
// The groups the user has left, as the service reports them, each with a Rejoin button; after a
// rejoin the screen offers to open the group. The list is not stored: it is fetched each time the
// screen loads. Pushed by the settings screen.

#include "Classes/Views/HXBaseTableViewController.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

class HXAlertView;
class HXButton;

class HXFormerGroupsViewController : public HXBaseTableViewController {
public:
    explicit HXFormerGroupsViewController(UITableViewStyle style = UITableViewStylePlain) : HXBaseTableViewController(style) {}
    static std::shared_ptr<HXFormerGroupsViewController> initWithStyle(UITableViewStyle style) {
        return std::make_shared<HXFormerGroupsViewController>(style);
    }

    void viewDidLoad() override;
    void loadGroups();
    NSInteger numberOfSectionsInTableView(UITableView*) override { return 2; }
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath&) override { return 50.0; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    // The Rejoin action of a row's button (its tag is the row).
    void tappedButton(HXButton& button);

    bool loading() const { return loading_; }
    bool failedLoading() const { return failedLoading_; }
    const nlohmann::json& rejoinableGroups() const { return rejoinableGroups_; }

private:
    static std::optional<std::string> groupIdOf(const nlohmann::json& group);
    void rejoined(const std::string& groupId);
    bool loading_ = false, failedLoading_ = false;
    nlohmann::json rejoinableGroups_ = nlohmann::json::array();
    std::shared_ptr<HXAlertView> alert_;
};
