#include "Classes/Controllers/Groups/HXAddMembersPopoverView.h"

#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Classes/Model/HXABEmailAddress.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXGroupMembersManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScreen.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kWidth = 300, kHeight = 204;

std::shared_ptr<UILabel> blurbLabel(double y, double width, const std::string& key) {
    auto label = UILabel::create({{0, y}, {width, 30}});
    label->setFont(UIFont::boldSystemFontOfSize(12));
    label->setTextColor(UIColor::colorWithWhiteAlpha(0.553, 1));
    label->setTextAlignment(NSTextAlignmentCenter);
    label->setBackgroundColor(UIColor::clearColor());
    label->setText(NSLocalizedString(key));
    return label;
}

void centre(UIView& view, double width, double y) {
    view.sizeToFit();
    CGRect f = view.frame();
    f.origin = {std::floor((width - f.size.width) / 2), y};
    view.setFrame(f);
}

std::optional<HXGroupMembersManager::PickedItem> pickedItem(const HXTokenObject& object) {
    if (auto r = std::dynamic_pointer_cast<HXRelationship>(object)) return r;
    if (auto p = std::dynamic_pointer_cast<HXABPhoneNumber>(object)) return p;
    if (auto e = std::dynamic_pointer_cast<HXABEmailAddress>(object)) return e;
    if (auto u = std::dynamic_pointer_cast<HXUser>(object)) return u;
    return std::nullopt;
}
}  // namespace

HXAddMembersPopoverView::HXAddMembersPopoverView(CGRect frame) : HXGenericPopoverView(frame) {
    shareButton_ = HXButton::create();
    setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                        UIViewAutoresizingFlexibleBottomMargin);
    hideShadow = true;
    showCloseButton = true;
    setSpikeHeight(0);
    spikeAlignment = 2;
    setUserInteractionEnabled(true);
    layer()->setShouldRasterize(true);
    layer()->setRasterizationScale(UIScreen::mainScreen()->scale());
}

HXAddMembersPopoverView::~HXAddMembersPopoverView() { NSNotificationCenter::defaultCenter().removeObserver(this); }

std::shared_ptr<HXAddMembersPopoverView> HXAddMembersPopoverView::initWithFrame(CGRect frame) {
    auto popover = std::make_shared<HXAddMembersPopoverView>(frame);
    popover->delegate = std::static_pointer_cast<HXGenericPopoverViewDelegate>(popover);
    std::weak_ptr<HXAddMembersPopoverView> weak = popover;
    NSNotificationCenter::defaultCenter().addObserver(popover.get(), kHXiPhoneAnimatedToLeft, nullptr, [weak](const NSNotification&) {
        if (auto self = weak.lock()) self->leaveUncreatedGroupWarning();
    });
    popover->refreshInnerView();
    return popover;
}

std::shared_ptr<HXAddMembersPopoverView> HXAddMembersPopoverView::showInViewWithTopInsetForGroupWithGroupNamePlaceHolderAnimated(
    const std::shared_ptr<UIView>& view, double topInset, const std::shared_ptr<HXGroup>& group,
    const std::optional<std::string>& placeholder, bool animated) {
    double width = view ? view->bounds().size.width : kWidth;
    // Centred horizontally, its top 8 points below the inset.
    auto popover = initWithFrame({{std::floor((width - kWidth) / 2), topInset + 8}, {kWidth, kHeight}});
    popover->groupNamePlaceHolder = placeholder;
    popover->setGroup(group);
    if (view) view->addSubview(popover);
    if (animated) {
        popover->setAlpha(0);
        UIView::animateWithDurationAnimations(0.3, [popover] { popover->setAlpha(1); });
    }
    return popover;
}

void HXAddMembersPopoverView::refreshInnerView() {
    double width = bounds().size.width - 2 * cornerRadius;
    auto content = UIView::create({{cornerRadius, 0}, {width, bounds().size.height}});
    content->setBackgroundColor(UIColor::clearColor());

    auto add = HXButton::create();
    add->configureGreenFilledInPillButton();
    add->setTitle(NSLocalizedString("add-members-label"));
    add->setImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("add.pdf", {20, 23}, UIColor::whiteColor()));
    add->setTitleFont(UIFont::boldSystemFontOfSize(20));
    add->setXPadding(12);
    add->setYPadding(6);
    centre(*add, width, 24);
    std::weak_ptr<HXAddMembersPopoverView> weak = sharedAs<HXAddMembersPopoverView>();
    add->addTargetActionForControlEvents(
        this, [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock()) self->addMembers();
        },
        UIControlEventTouchUpInside);
    content->addSubview(add);

    onlyMemberLabel_ = blurbLabel(62, width, "group-create-only-member-blurb");
    content->addSubview(onlyMemberLabel_);

    shareButton_->configureGreenFilledInPillButton();
    shareButton_->setTitle(NSLocalizedString("share-group-label"));
    shareButton_->setImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("share.pdf", {18, 18}, UIColor::whiteColor()));
    shareButton_->setTitleFont(UIFont::boldSystemFontOfSize(14));
    shareButton_->setXPadding(12);
    shareButton_->setYPadding(7);
    centre(*shareButton_, width, 110);
    content->addSubview(shareButton_);

    shareLabel_ = blurbLabel(147, width, "group-create-generate-share-url-blurb");
    content->addSubview(shareLabel_);

    if (mainSubview) mainSubview->removeFromSuperview();
    mainSubview = content;
    addSubview(content);
    setNeedsLayout();
}

void HXAddMembersPopoverView::setGroup(const std::shared_ptr<HXGroup>& group) {
    group_ = group;
    if (contactSelector_) contactSelector_->setGroup(group);
    refreshInnerView();
}

void HXAddMembersPopoverView::hideAnimated(bool animated) {
    if (!animated) {
        removeFromSuperview();
        return;
    }
    auto keep = sharedAs<HXAddMembersPopoverView>();
    UIView::animateWithDurationAnimationsCompletion(
        0.2,
        [keep] {
            keep->setAlpha(0);
            keep->setTransform(CGAffineTransformMakeScale(0.1, 0.1));
        },
        [keep](bool) { keep->removeFromSuperview(); });
}

void HXAddMembersPopoverView::addMembers() {
    HXTracker::logEventWithGroupAndParameters("Tap_Add_Members", group_, std::nullopt);
    showingSelector_ = true;
    contactSelector_ = HXTokenizedContactSelectorViewController::initWithStyle(UITableViewStylePlain);
    contactSelector_->delegate = std::static_pointer_cast<HXTokenizedContactSelectorViewControllerDelegate>(sharedAs<HXAddMembersPopoverView>());
    contactSelector_->setGroup(group_);
    contactSelector_->presentAsFormSheet();
}

bool HXAddMembersPopoverView::contactSelectorPickedContacts(HXTokenizedContactSelectorViewController* selector,
                                                            const std::vector<HXTokenObject>& picked) {
    auto keepSelector = contactSelector_;
    contactSelector_.reset();
    showingSelector_ = false;
    // The popover's screen has gone: the selector closes itself rather than staying open with
    // nobody to add its people.
    if (!superview()) return false;
    for (auto& object : picked)
        if (object && std::find(pickedContacts_.begin(), pickedContacts_.end(), object) == pickedContacts_.end())
            pickedContacts_.push_back(object);
    if (group_) {
        addMembersForContactSelector(keepSelector && keepSelector.get() == selector ? keepSelector : nullptr);
        return true;
    }
    shareButton_->configureWarningPillButton();
    shareButton_->setTitle(NSLocalizedString("Try again"));
    shareButton_->setImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("refresh.pdf", {18, 18}, UIColor::whiteColor()));
    centre(*shareButton_, bounds().size.width - 2 * cornerRadius, 110);
    std::weak_ptr<HXAddMembersPopoverView> weak = sharedAs<HXAddMembersPopoverView>();
    shareButton_->addTargetActionForControlEvents(
        this, [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock()) self->addMembersRetry();
        },
        UIControlEventTouchUpInside);
    shareLabel_->setText(NSLocalizedString("retry-adding-members"));
    bool one = pickedContacts_.size() == 1;
    onlyMemberLabel_->setText(NSString::formatWithArguments(
        NSLocalizedString(one ? "member-waiting-to-be-added" : "member-waiting-to-be-added-plural"),
        {(long long)pickedContacts_.size()}));
    showUnableToAddBox();
    return false;
}

void HXAddMembersPopoverView::showUnableToAddBox() {
    auto icon = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "deleteNoCircle.pdf", {41, 41}, UIColor::colorWithRedGreenBlueAlpha(216 / 255.0, 13 / 255.0, 27 / 255.0, 1));
    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        NSLocalizedString("unable-to-add-members"), icon, "", nullptr, NSLocalizedString("generic-ok"),
        [](HXAlertView& box) { box.hide(); }, true);
}

void HXAddMembersPopoverView::contactSelectorCancelledAdd(HXTokenizedContactSelectorViewController*) {
    contactSelector_.reset();
    showingSelector_ = false;
    if (group_ && group_->groupId()) HXViewManager::sharedManager().showGroupAndForceCenterFocus(*group_->groupId(), true);
    HXTracker::logEventWithGroupAndParameters("Cancel_Add_Members_to_Group", group_, std::nullopt);
}

void HXAddMembersPopoverView::addMembersRetry() {
    if (!superview()) return;
    if (group_) addMembersForContactSelector(nullptr);
    else showUnableToAddBox();
}

void HXAddMembersPopoverView::addMembersForContactSelector(const std::shared_ptr<HXTokenizedContactSelectorViewController>& selector) {
    auto keep = sharedAs<HXAddMembersPopoverView>();
    std::vector<HXGroupMembersManager::PickedItem> items;
    for (auto& object : pickedContacts_)
        if (auto item = pickedItem(object)) items.push_back(*item);
    HXGroupMembersManager::sharedManager().addMembersToGroupForContactSelector(items, group_, selector);
    if (auto d = addMembersDelegate.lock()) d->addMembersPopoverAddedContacts(this);
    pickedContacts_.clear();
    showingSelector_ = false;
}

void HXAddMembersPopoverView::leaveUncreatedGroupWarning() {
    if (!isWaitingOnGroupCreation()) return;
    auto icon = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "warning.pdf", {41, 41}, UIColor::colorWithRedGreenBlueAlpha(252 / 255.0, 172 / 255.0, 39 / 255.0, 1));
    HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("leave-uncreated-group-warning"), icon, 5.0);
}

void HXAddMembersPopoverView::popoverViewTappedCloseButton(HXGenericPopoverView*) {
    HXTracker::logEventWithGroupAndParameters("Exit_AddShare_Modal", group_, std::nullopt);
    hideAnimated(true);
}
