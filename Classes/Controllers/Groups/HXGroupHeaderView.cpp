#include "Classes/Controllers/Groups/HXGroupHeaderView.h"

#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXTextField.h"
#include "Classes/Views/HXView.h"
#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/CoreGraphics/CGGradient.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UISwitch.h"

#include <cmath>

HXGroupHeaderView::HXGroupHeaderView(CGRect frame) : UIView(frame) {}

std::shared_ptr<HXGroupHeaderView> HXGroupHeaderView::create() {
    auto view = std::make_shared<HXGroupHeaderView>(CGRectZero);
    view->build();
    return view;
}

void HXGroupHeaderView::build() {
    groupImageView_ = HXImageView::create();
    groupImageView_->setImageViewType(0);
    groupImageView_->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1.0));
    groupImageView_->innerBackgroundColor = UIColor::whiteColor();
    groupImageView_->delegate = std::static_pointer_cast<HXGroupHeaderView>(shared_from_this());

    setGroupImageButton_ = HXButton::create();
    setGroupImageButton_->setPillButton(true);
    setGroupImageButton_->setDelayEndTouch(true);
    setGroupImageButton_->setTitle(NSLocalizedString("set-group-avatar-button-label"));
    setGroupImageButton_->setTitleFont(UIFont::boldSystemFontOfSize(15));
    setGroupImageButton_->setButtonBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.7));
    setGroupImageButton_->setTextAndImageColor(UIColor::whiteColor());

    shading_ = HXView::create();
    shading_->setBackgroundColor(UIColor::clearColor());
    shading_->setUserInteractionEnabled(false);
    shading_->setDrawBlock([](HXView& v, CGContext& c) {
        auto gradient = CGGradient::createWithColors({CGColor::gray(0, 0), CGColor::gray(0, 0.5)}, {0.0, 1.0});
        CGRect b = v.bounds();
        c.drawLinearGradient(*gradient, CGPointMake(0, CGRectGetMinY(b)), CGPointMake(0, CGRectGetMaxY(b)));
    });

    groupNameLabel_ = UILabel::create();
    groupNameLabel_->setBackgroundColor(UIColor::clearColor());
    groupNameLabel_->setFont(UIFont::boldSystemFontOfSize(18));
    groupNameLabel_->setTextColor(UIColor::whiteColor());
    groupNameLabel_->setNumberOfLines(0);
    groupNameLabel_->setUserInteractionEnabled(true);

    groupNameField_ = HXTextField::initWithFrame();
    groupNameField_->configureForDarkTray();
    groupNameField_->setStrokeColor(UIColor::clearColor());
    groupNameField_->setStrokeWidth(2);
    groupNameField_->setFont(UIFont::systemFontOfSize(18));
    groupNameField_->setClearButtonMode(UITextFieldViewModeWhileEditing);
    groupNameField_->traits.returnKeyType = UIReturnKeyDone;
    groupNameField_->traits.enablesReturnKeyAutomatically = true;

    officeModeBand_ = HXView::create();
    officeModeBand_->setBackgroundColor(UIColor::clearColor());
    officeModeBand_->setDrawBlock([](HXView& v, CGContext& c) {
        CGRect b = v.bounds();
        c.setGrayFillColor(0, 0.4);
        c.fillRect(b);
        const CGFloat hair = 1.0 / UIScreen::mainScreen()->scale();
        c.fillRect(CGRectMake(0, CGRectGetMaxY(b) - hair, b.size.width, hair));
    });
    officeModeLabel_ = UILabel::create();
    officeModeLabel_->setText(NSLocalizedString("office-mode-switch-description"));
    officeModeLabel_->setTextColor(UIColor::whiteColor());
    officeModeLabel_->setFont(UIFont::boldSystemFontOfSize(13));
    officeModeLabel_->setNumberOfLines(0);
    officeModeLabel_->setBackgroundColor(UIColor::clearColor());
    officeModeSwitch_ = UISwitch::create();
    officeModeSwitch_->setOnTintColor(UIColor::colorWithRedGreenBlueAlpha(0.588, 0.776, 0.188, 1.0));
    officeModeSwitch_->sizeToFit();

    addSubview(groupImageView_);
    addSubview(setGroupImageButton_);
    addSubview(shading_);
    addSubview(groupNameLabel_);
    addSubview(groupNameField_);
    addSubview(officeModeBand_);
    addSubview(officeModeLabel_);
    addSubview(officeModeSwitch_);
}

void HXGroupHeaderView::setGroupName(const std::string& name) {
    groupNameLabel_->setText(name);
    setNeedsLayout();
}

void HXGroupHeaderView::setOfficeModeSwitchHidden(bool hidden) {
    officeModeSwitch_->setHidden(hidden);
    setNeedsLayout();
}

void HXGroupHeaderView::setEditing(bool editing) {
    editing_ = editing;
    std::weak_ptr<HXGroupHeaderView> weak = std::static_pointer_cast<HXGroupHeaderView>(shared_from_this());
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.2, 0, UIViewAnimationOptionAllowUserInteraction,
        [weak] {
            if (auto self = weak.lock()) {
                self->setNeedsLayout();
                self->layoutIfNeeded();
            }
        },
        [weak, editing](bool) {
            auto self = weak.lock();
            if (self && !editing) self->groupNameField_->resignFirstResponder();
        });
}

void HXGroupHeaderView::imageViewLoadedRemoteImage(HXImageView* imageView) {
    if (!imageView || !imageView->hasImage()) return;
    setGroupImageButton_->setTitle(NSLocalizedString("change-group-avatar-button-label"));
    setNeedsLayout();
}

void HXGroupHeaderView::layoutSubviews() {
    UIView::layoutSubviews();
    const CGFloat W = visibleWidth_, L = leftIndent_;
    groupImageView_->setFrame(CGRectMake(L, 0, W, W));
    CGRect avatar = groupImageView_->frame();
    setGroupImageButton_->sizeToFit();
    CGRect b = setGroupImageButton_->frame();
    b.origin = CGPointMake(std::floor(CGRectGetMidX(avatar) - b.size.width / 2), std::floor(CGRectGetMidY(avatar) - b.size.height / 2));
    setGroupImageButton_->setFrame(b);
    const CGFloat H = std::floor(W * 0.3);
    shading_->setFrame(CGRectMake(0, avatar.origin.y + W - H + 1, bounds().size.width, H));
    setGroupImageButton_->setAlpha(1);
    if (editing_) {
        groupNameField_->setAlpha(1);
        officeModeSwitch_->setAlpha(1);
        officeModeLabel_->setAlpha(1);
        officeModeBand_->setAlpha(1);
        groupNameLabel_->setAlpha(0);
    } else {
        if (groupImageView_->hasImage()) setGroupImageButton_->setAlpha(0);
        groupNameField_->setAlpha(0);
        officeModeSwitch_->setAlpha(0);
        officeModeLabel_->setAlpha(0);
        officeModeBand_->setAlpha(0);
        groupNameLabel_->setAlpha(1);
        CGSize size = NSStringDrawing::sizeWithFontConstrainedToSize(groupNameLabel_->text(), groupNameLabel_->font(), CGSizeMake(W - 20, 1000),
                                                    NSLineBreakByWordWrapping);
        groupNameLabel_->setFrame(CGRectMake(L + 10, CGRectGetMaxY(avatar) - 10 - size.height, size.width, size.height));
    }
    groupNameField_->setFrame(CGRectMake(L + 10, avatar.origin.y + W - 50, W - 20, 40));
    if (officeModeSwitch_->isHidden()) {
        officeModeBand_->setHidden(true);
        officeModeLabel_->setHidden(true);
    } else {
        CGFloat sw = officeModeSwitch_->frame().size.width;
        officeModeSwitch_->setFrame(CGRectMake(L + W - (sw + 10), 7, sw, 29));
        officeModeBand_->setFrame(CGRectMake(avatar.origin.x, avatar.origin.y, W, 44));
        officeModeLabel_->setFrame(CGRectMake(avatar.origin.x + 10, avatar.origin.y, W - (sw + 30), 44));
        officeModeBand_->setHidden(false);
        officeModeLabel_->setHidden(false);
    }
}
