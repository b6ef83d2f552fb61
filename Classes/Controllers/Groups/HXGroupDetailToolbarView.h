#pragma once
// The bar at the bottom of the group details screen: the edit/done button on the left, the alerts
// switch with its icon on the right.

#include "Platform/UIKit/UIToolbar.h"

#include <memory>

class HXButton;
class UIImageView;
class UISwitch;

class HXGroupDetailToolbarView : public UIToolbar {
public:
    explicit HXGroupDetailToolbarView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXGroupDetailToolbarView> initWithFrame(CGRect frame = CGRectZero);

    const std::shared_ptr<HXButton>& groupEditButton() const { return groupEditButton_; }
    const std::shared_ptr<UISwitch>& muteSwitch() const { return muteSwitch_; }
    const std::shared_ptr<UIImageView>& alertsIcon() const { return icon_; }
    bool editing() const { return editing_; }
    void setEditing(bool editing) { editing_ = editing; setNeedsLayout(); }
    void setMuteSwitchEnabled(bool enabled);
    void setMuteSwitchOnAnimated(bool on, bool animated);
    CGFloat visibleWidth() const { return visibleWidth_; }
    void setVisibleWidth(CGFloat w) { visibleWidth_ = w; setNeedsLayout(); }
    CGFloat leftIndent() const { return leftIndent_; }
    void setLeftIndent(CGFloat x) { leftIndent_ = x; setNeedsLayout(); }
    void layoutSubviews() override;

private:
    void build();
    std::shared_ptr<HXButton> groupEditButton_;
    std::shared_ptr<UISwitch> muteSwitch_;
    std::shared_ptr<UIImageView> icon_;
    CGFloat visibleWidth_ = 0, leftIndent_ = 0;
    bool editing_ = false;
};
