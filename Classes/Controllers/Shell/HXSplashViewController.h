#pragma once
// The first screen of a person who is not signed in. So far it shows the application's name; the
// ways in (e-mail address, Facebook) join it with the account screens.

#include "Classes/Views/HXBaseViewController.h"

#include <memory>

class UILabel;

class HXSplashViewController : public HXBaseViewController {
public:
    static std::shared_ptr<HXSplashViewController> create() { return std::make_shared<HXSplashViewController>(); }

    void viewDidLoad() override;
    std::shared_ptr<UILabel> nameLabel() const { return nameLabel_; }

private:
    std::shared_ptr<UILabel> nameLabel_;
};
