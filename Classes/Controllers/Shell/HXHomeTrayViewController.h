#pragma once
// The conversation list (the home tray): every group and direct conversation in the inbox, newest
// activity first. The left tray of the phone's deck and the left pane of the pad.

#include "Classes/Views/HXBaseTableViewController.h"

#include <memory>

class HXHomeTrayViewController : public HXBaseTableViewController {
public:
    HXHomeTrayViewController() : HXBaseTableViewController(UITableViewStylePlain) {}
    static std::shared_ptr<HXHomeTrayViewController> create() { return std::make_shared<HXHomeTrayViewController>(); }

    // Forgets the selected row (the view manager asks when no conversation is open any more).
    virtual void clearSelection();
};
