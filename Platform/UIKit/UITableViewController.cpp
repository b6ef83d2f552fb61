/*
 * Ties a table view to a controller that serves as its data source and delegate. The table is made
 * when the view is first loaded or handed in through setTableView, and both ways pass through
 * attach, which also hands over a refresh control set earlier.
 */
#include "Platform/UIKit/UITableViewController.h"

#include "Platform/UIKit/UIScreen.h"

UITableViewController::UITableViewController(UITableViewStyle style) : style_(style) {}

UITableViewController::~UITableViewController() = default;

void UITableViewController::attach(const std::shared_ptr<UITableView>& table) {
    // Needs a controller already held by a shared_ptr, so this cannot run from the constructor.
    auto self = sharedAs<UITableViewController>();
    table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
    table->setTableDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    if (refreshControl_) table->setRefreshControl(refreshControl_);
}

void UITableViewController::loadView() {
    // A table given before loading is kept rather than replaced.
    if (!table_) {
        table_ = UITableView::create(UIScreen::mainScreen()->applicationFrame(), style_);
        table_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    }
    attach(table_);
    setView(table_);
}

std::shared_ptr<UITableView> UITableViewController::tableView() {
    // Asking for the view runs loadView, which fills table_.
    if (!table_) view();
    return table_;
}

void UITableViewController::setTableView(std::shared_ptr<UITableView> table) {
    table_ = std::move(table);
    if (table_) {
        attach(table_);
        setView(table_);
    }
}

void UITableViewController::setRefreshControl(std::shared_ptr<UIRefreshControl> c) {
    refreshControl_ = std::move(c);
    if (table_) table_->setRefreshControl(refreshControl_);
}

void UITableViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    auto t = tableView();
    // Loads the data at the first appearance only; a table that was reloaded and is simply empty
    // is left alone.
    if (t->numberOfSections() == 0 && t->reloadCount() == 0) t->reloadData();
    if (clearsSelectionOnViewWillAppear) {
        for (auto& p : t->indexPathsForSelectedRows()) t->deselectRowAtIndexPathAnimated(p, animated);
    }
}

void UITableViewController::setEditingAnimated(bool editing, bool animated) {
    UIViewController::setEditingAnimated(editing, animated);
    tableView()->setEditingAnimated(editing, animated);
}

std::shared_ptr<UITableViewCell> UITableViewController::tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                                       const NSIndexPath&) {
    auto cell = tableView->dequeueReusableCellWithIdentifier("Cell");
    // A new cell carries the same identifier, so it can be dequeued here later.
    return cell ? cell : UITableViewCell::create(UITableViewCellStyleDefault, "Cell");
}
