#pragma once
// The platform's search bar, able to keep its cancel button as it is whatever it is asked.

#include "Platform/UIKit/UISearchBar.h"

class HXSearchBar : public UISearchBar {
public:
    using UISearchBar::UISearchBar;
    static std::shared_ptr<HXSearchBar> create(CGRect frame = CGRectZero) { return std::make_shared<HXSearchBar>(frame); }
    bool ignoreChangesToHidingCancelButton = false;
    void setShowsCancelButton(bool s) override {
        if (!ignoreChangesToHidingCancelButton) UISearchBar::setShowsCancelButton(s);
    }
    void setShowsCancelButtonAnimated(bool s, bool animated) override {
        if (!ignoreChangesToHidingCancelButton) UISearchBar::setShowsCancelButtonAnimated(s, animated);
    }
};
