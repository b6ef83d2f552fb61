#pragma once
// The welcome a newly registered user sees once, over the conversation screens.

#include "Classes/Views/HXBaseViewController.h"

#include <memory>

class HXNewUserWelcomeViewController : public HXBaseViewController {
public:
    static std::shared_ptr<HXNewUserWelcomeViewController> create() { return std::make_shared<HXNewUserWelcomeViewController>(); }
};
