#pragma once
// A controller whose view is a table it is the data source and delegate of. It clears the
// selection when it appears and keeps the first responder's row in view above the keyboard.

#include "Platform/UIKit/UIRefreshControl.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>

class UITableViewController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    explicit UITableViewController(UITableViewStyle style = UITableViewStylePlain);
    ~UITableViewController() override;

    std::shared_ptr<UITableView> tableView();
    // Another table (a subclass of the platform's, or one made elsewhere) in place of the own.
    void setTableView(std::shared_ptr<UITableView> table);
    UITableViewStyle tableStyle() const { return style_; }
    bool clearsSelectionOnViewWillAppear = true;
    std::shared_ptr<UIRefreshControl> refreshControl() const { return refreshControl_; }
    void setRefreshControl(std::shared_ptr<UIRefreshControl> c);

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void setEditingAnimated(bool editing, bool animated) override;

    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override { return 0; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                    const NSIndexPath& indexPath) override;

private:
    void attach(const std::shared_ptr<UITableView>& table);
    UITableViewStyle style_;
    std::shared_ptr<UITableView> table_;
    std::shared_ptr<UIRefreshControl> refreshControl_;
};
