#pragma once
// The group tray: the right tray of a group's conversation (members, details and actions). Until
// its tabs are built it shows the Members screen, the group details, over its whole area.

#include "Classes/Controllers/Groups/HXGroupDetailsViewController.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Views/HXBaseTableViewController.h"

#include <memory>

class HXGroupTrayViewController : public HXBaseTableViewController {
public:
    HXGroupTrayViewController() : HXBaseTableViewController(UITableViewStylePlain) {}
    static std::shared_ptr<HXGroupTrayViewController> create() { return std::make_shared<HXGroupTrayViewController>(); }

    const std::shared_ptr<HXGroup>& group() const { return group_; }
    virtual void setGroup(std::shared_ptr<HXGroup> group) {
        group_ = std::move(group);
        groupDetails()->setGroup(group_);
    }
    const std::shared_ptr<HXGroupDetailsViewController>& groupDetails() {
        if (!groupDetails_) {
            groupDetails_ = HXGroupDetailsViewController::create();
            if (group_) groupDetails_->setGroup(group_);
        }
        return groupDetails_;
    }

    // A plain view holds the tab's screen; the base class keeps a table of its own, unused.
    void loadView() override {
        setTableView(UITableView::create(CGRectZero, UITableViewStylePlain));
        setView(UIView::create(CGRectMake(0, 0, 320, 568)));
    }
    void viewWillAppear(bool animated) override {
        HXBaseTableViewController::viewWillAppear(animated);
        if (auto nav = navigationController()) nav->setNavigationBarHiddenAnimated(true, animated);
        auto& details = groupDetails();
        details->setLeftIndent(leftIndent());
        details->setRightIndent(rightIndent());
        CGRect b = view()->bounds();
        details->view()->setFrame(CGRectMake(b.origin.x + leftIndent(), b.origin.y, b.size.width - leftIndent(), b.size.height));
        details->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        if (details->view()->superview() != view()) view()->addSubview(details->view());
        details->viewWillAppear(animated);
    }
    void viewDidAppear(bool animated) override {
        UIViewController::viewDidAppear(animated);
        if (groupDetails_) groupDetails_->viewDidAppear(animated);
    }
    void viewWillDisappear(bool animated) override {
        UIViewController::viewWillDisappear(animated);
        if (groupDetails_) groupDetails_->viewWillDisappear(animated);
    }
    void viewDidDisappear(bool animated) override {
        HXBaseTableViewController::viewDidDisappear(animated);
        if (groupDetails_) groupDetails_->viewDidDisappear(animated);
    }

private:
    std::shared_ptr<HXGroup> group_;
    std::shared_ptr<HXGroupDetailsViewController> groupDetails_;
};
