#pragma once
// What is new in this version, shown once over the conversation screens.

#include "Classes/Views/HXBaseViewController.h"

#include <memory>

class HXUpgradeLatestViewController : public HXBaseViewController {
public:
    static std::shared_ptr<HXUpgradeLatestViewController> create() { return std::make_shared<HXUpgradeLatestViewController>(); }
};
