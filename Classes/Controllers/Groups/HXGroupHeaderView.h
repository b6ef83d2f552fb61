#pragma once
// The head of the group details screen: the group's picture as a square over the visible width,
// a set-picture button on it, a dark gradient with the group's name along its bottom and, while
// the group is edited, the name field and (for a group in office mode) a band with the office-mode
// switch across the top. The screen wires the controls; the view sends no requests.

#include "Classes/Views/HXImageView.h"
#include "Platform/UIKit/UIView.h"

#include <memory>

class HXButton;
class HXTextField;
class HXView;
class UILabel;
class UISwitch;

class HXGroupHeaderView : public UIView, public HXImageViewDelegate {
public:
    explicit HXGroupHeaderView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXGroupHeaderView> create();

    const std::shared_ptr<HXImageView>& groupImageView() const { return groupImageView_; }
    const std::shared_ptr<HXButton>& setGroupImageButton() const { return setGroupImageButton_; }
    const std::shared_ptr<UILabel>& groupNameLabel() const { return groupNameLabel_; }
    const std::shared_ptr<HXTextField>& groupNameField() const { return groupNameField_; }
    const std::shared_ptr<UISwitch>& officeModeSwitch() const { return officeModeSwitch_; }
    CGFloat visibleWidth() const { return visibleWidth_; }
    void setVisibleWidth(CGFloat w) { visibleWidth_ = w; setNeedsLayout(); }
    CGFloat leftIndent() const { return leftIndent_; }
    void setLeftIndent(CGFloat x) { leftIndent_ = x; setNeedsLayout(); }
    bool editing() const { return editing_; }
    void setEditing(bool editing);
    // The name label's text and the switch's visibility change the layout.
    void setGroupName(const std::string& name);
    void setOfficeModeSwitchHidden(bool hidden);

    void imageViewLoadedRemoteImage(HXImageView* imageView) override;
    void layoutSubviews() override;

    const std::shared_ptr<HXView>& officeModeBand() const { return officeModeBand_; }
    const std::shared_ptr<UILabel>& officeModeLabel() const { return officeModeLabel_; }
    const std::shared_ptr<HXView>& shadingView() const { return shading_; }

private:
    void build();
    std::shared_ptr<HXImageView> groupImageView_;
    std::shared_ptr<HXButton> setGroupImageButton_;
    std::shared_ptr<UILabel> groupNameLabel_;
    std::shared_ptr<HXTextField> groupNameField_;
    std::shared_ptr<UISwitch> officeModeSwitch_;
    std::shared_ptr<HXView> shading_, officeModeBand_;
    std::shared_ptr<UILabel> officeModeLabel_;
    CGFloat visibleWidth_ = 0, leftIndent_ = 0;
    bool editing_ = false;
};
