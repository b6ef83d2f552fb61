#pragma once
// The user's contacts as the service keeps them: every visible relationship in alphabetical
// sections with name and avatar; a tap opens a direct conversation with that person in a sheet.
// Pushed by the settings screen. The list follows the store.

#include "Classes/Views/HXBaseTableViewController.h"

#include <memory>

class HXContactsListViewController : public HXBaseTableViewController {
public:
    explicit HXContactsListViewController(UITableViewStyle style = UITableViewStylePlain) : HXBaseTableViewController(style) {}
    static std::shared_ptr<HXContactsListViewController> initWithStyle(UITableViewStyle style) {
        return std::make_shared<HXContactsListViewController>(style);
    }

    void viewDidLoad() override;
    void setupFetchController() override;
    std::string tableViewTitleForHeaderInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForHeaderInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
};
