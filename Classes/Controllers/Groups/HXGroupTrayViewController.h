#pragma once
// The group tray: the right tray of a group's conversation (members, details and actions).

#include "Classes/Model/HXGroup.h"
#include "Classes/Views/HXBaseTableViewController.h"

#include <memory>

class HXGroupTrayViewController : public HXBaseTableViewController {
public:
    HXGroupTrayViewController() : HXBaseTableViewController(UITableViewStylePlain) {}
    static std::shared_ptr<HXGroupTrayViewController> create() { return std::make_shared<HXGroupTrayViewController>(); }

    const std::shared_ptr<HXGroup>& group() const { return group_; }
    virtual void setGroup(std::shared_ptr<HXGroup> group) { group_ = std::move(group); }

private:
    std::shared_ptr<HXGroup> group_;
};
