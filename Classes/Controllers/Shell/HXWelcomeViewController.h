#pragma once
// The centre screen of a signed-in user with no conversation to show yet: the mascot picture in
// the upper middle with a short grey text below it.

#include "Classes/Views/HXBaseViewController.h"

#include <memory>

class UILabel;

class HXWelcomeViewController : public HXBaseViewController {
public:
    static std::shared_ptr<HXWelcomeViewController> create() { return std::make_shared<HXWelcomeViewController>(); }

    void viewDidLoad() override;

    std::shared_ptr<UIImageView> wumble() const { return wumble_; }
    std::shared_ptr<UILabel> status() const { return status_; }

private:
    std::shared_ptr<UIImageView> wumble_;
    std::shared_ptr<UILabel> status_;
};
