/*
 * Passes the table style chosen by the caller on to its base class and adds no behaviour of its
 * own; createWithStyle wraps a new instance in a shared pointer.
 */
#pragma once
// The signed-in user's settings, shown as a form sheet.

#include "Classes/Views/HXBaseTableViewController.h"

#include <memory>

class HXDeviceUserSettingsViewController : public HXBaseTableViewController {
public:
    explicit HXDeviceUserSettingsViewController(UITableViewStyle style) : HXBaseTableViewController(style) {}
    static std::shared_ptr<HXDeviceUserSettingsViewController> createWithStyle(UITableViewStyle style) {
        return std::make_shared<HXDeviceUserSettingsViewController>(style);
    }
};
