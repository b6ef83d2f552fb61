#pragma once
// One nearby user in the contact selector's strip: a round 80-point avatar with the name under it;
// picked users are drawn at half opacity with a white check mark over the avatar.

#include "Platform/UIKit/UICollectionView.h"

#include <memory>

class HXImageView;
class UIImageView;
class UILabel;

class HXNearbyUserCell : public UICollectionViewCell {
public:
    explicit HXNearbyUserCell(CGRect frame = CGRectZero);
    static std::shared_ptr<HXNearbyUserCell> initWithFrame(CGRect frame) { return std::make_shared<HXNearbyUserCell>(frame); }

    const std::shared_ptr<HXImageView>& avatarImageView() const { return avatarImageView_; }
    const std::shared_ptr<UILabel>& usernameLabel() const { return usernameLabel_; }
    const std::shared_ptr<UIImageView>& checkmarkView() const { return checkmarkView_; }

    void layoutSubviews() override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;   // no look of its own

private:
    std::shared_ptr<HXImageView> avatarImageView_;
    std::shared_ptr<UILabel> usernameLabel_;
    std::shared_ptr<UIImageView> checkmarkView_;
};
