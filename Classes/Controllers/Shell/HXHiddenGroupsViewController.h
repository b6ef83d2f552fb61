#pragma once
// Hidden chats: the conversations the user hid from the conversation list, each with an Unhide
// button that puts it back into the list and then offers to open it. Pushed by the settings screen.

#include "Classes/Views/HXBaseTableViewController.h"

#include <memory>

class HXButton;

class HXHiddenGroupsViewController : public HXBaseTableViewController {
public:
    explicit HXHiddenGroupsViewController(UITableViewStyle style = UITableViewStylePlain) : HXBaseTableViewController(style) {}
    static std::shared_ptr<HXHiddenGroupsViewController> initWithStyle(UITableViewStyle style) {
        return std::make_shared<HXHiddenGroupsViewController>(style);
    }

    void viewDidLoad() override;
    void setupFetchController() override;
    NSInteger numberOfSectionsInTableView(UITableView* tableView) override { return 1; }
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override { return 44.0; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    // The Unhide action of a row's button (its string id is the conversation's id).
    void tappedButton(HXButton& button);
    bool isEmpty() const;

private:
    bool loaded_ = false;
};
