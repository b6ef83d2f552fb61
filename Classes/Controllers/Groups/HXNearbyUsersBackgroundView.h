#pragma once
// A titled background for the nearby-users strip: a small centred heading along its top.

#include "Platform/UIKit/UIView.h"

#include <memory>

class UILabel;

class HXNearbyUsersBackgroundView : public UIView {
public:
    explicit HXNearbyUsersBackgroundView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXNearbyUsersBackgroundView> initWithFrame(CGRect frame) {
        return std::make_shared<HXNearbyUsersBackgroundView>(frame);
    }
    const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<UILabel> titleLabel_;
};
