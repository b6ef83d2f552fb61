#pragma once
// The end of the nearby-users strip: an icon, a title and a short text that explain the feature
// or say what stands in its way (Bluetooth off, location or Bluetooth sharing not allowed).

#include "Platform/UIKit/UICollectionView.h"

#include <memory>

class UIImageView;
class UILabel;
class UITextView;

class HXNearbyUsersInfoFooterView : public UICollectionReusableView {
public:
    enum State : int { kReady = 0, kBluetoothOff = 1, kLocationDenied = 2, kBluetoothDenied = 3 };

    explicit HXNearbyUsersInfoFooterView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXNearbyUsersInfoFooterView> initWithFrame(CGRect frame) {
        return std::make_shared<HXNearbyUsersInfoFooterView>(frame);
    }

    const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<UITextView>& descriptionLabel() const { return descriptionLabel_; }
    const std::shared_ptr<UIImageView>& iconView() const { return iconView_; }
    int state() const { return state_; }
    // Sets the texts and the icon of the state; the layout is asked for again only when the state
    // changed.
    void setState(int state);

    void layoutSubviews() override;
    int layoutCount() const { return layoutCount_; }

private:
    std::shared_ptr<UILabel> titleLabel_;
    std::shared_ptr<UITextView> descriptionLabel_;
    std::shared_ptr<UIImageView> iconView_;
    int state_ = kReady;
    int layoutCount_ = 0;
};
