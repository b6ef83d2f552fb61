#include "Classes/Controllers/Groups/HXNameNewGroupViewController.h"

#include "Classes/Model/HXGroup.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButtonCarousel.h"
#include "Classes/Views/HXTextField.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSCharacterSet.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIWindow.h"

#include <cmath>

namespace {
std::string trimmed(const std::string& text) {
    return NSString::stringByTrimmingCharactersInSet(text, NSCharacterSet::whitespaceCharacterSet());
}
}  // namespace

HXNameNewGroupViewController::HXNameNewGroupViewController(std::optional<std::string> groupName,
                                                           std::optional<std::string> brandId)
    : HXBaseTableViewController(UITableViewStylePlain), initialGroupName_(std::move(groupName)), brandId_(std::move(brandId)) {}

HXNameNewGroupViewController::~HXNameNewGroupViewController() {
    if (isObserving_) NSNotificationCenter::defaultCenter().removeObserver(this);
    if (alertView_) alertView_->hide();
}

bool HXNameNewGroupViewController::isOnScreen() const { return navigationController() != nullptr; }

void HXNameNewGroupViewController::viewDidLoad() {
    HXBaseTableViewController::viewDidLoad();
    tableView()->separatorStyle = UITableViewCellSeparatorStyleNone;

    newGroupNameField_ = HXTextField::initWithFrame({{0, 0}, {180, 30}});
    newGroupNameField_->setBackgroundColor(UIColor::whiteColor());
    newGroupNameField_->traits.returnKeyType = UIReturnKeyDone;
    newGroupNameField_->setPlaceholder(NSLocalizedString("group-name-placeholder"));
    newGroupNameField_->setClipsToBounds(false);
    newGroupNameField_->setFieldStyle(1);
    newGroupNameField_->setTintColor(UIColor::colorWithRedGreenBlueAlpha(108 / 255.0, 117 / 255.0, 124 / 255.0, 1));
    if (initialGroupName_ && !initialGroupName_->empty()) newGroupNameField_->setText(*initialGroupName_);
    newGroupNameField_->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(sharedAs<HXNameNewGroupViewController>()));
    navigationItem()->setTitleView(newGroupNameField_);

    auto hint = UILabel::create();
    hint->setText(NSLocalizedString("name-your-group-popup"));
    hint->setFont(UIFont::boldSystemFontOfSize(16));
    hint->setTextColor(UIColor::colorWithWhiteAlpha(0.553, 1));
    hint->setTextAlignment(NSTextAlignmentCenter);
    hint->setBackgroundColor(UIColor::clearColor());
    hint->sizeToFit();
    newGroupNamePopover_ = HXGenericPopoverView::create({{std::floor(view()->bounds().size.width / 2 - 120), 5}, {240, 70}});
    newGroupNamePopover_->hideShadow = true;
    newGroupNamePopover_->mainSubview = hint;
    newGroupNamePopover_->addSubview(hint);
    newGroupNamePopover_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
    newGroupNamePopover_->setAlpha(0);
    view()->addSubview(newGroupNamePopover_);
    auto bubble = newGroupNamePopover_;
    UIView::animateWithDurationAnimations(0.3, [bubble] { bubble->setAlpha(1); });

    if (!isObserving_) {
        isObserving_ = true;
        std::weak_ptr<HXNameNewGroupViewController> weak = sharedAs<HXNameNewGroupViewController>();
        NSNotificationCenter::defaultCenter().addObserver(this, UIKeyboardDidChangeFrameNotification, nullptr,
                                                          [weak](const NSNotification& n) {
                                                              auto self = weak.lock();
                                                              if (!self) return;
                                                              self->showGroupSuggestionsWithFrame(UIKeyboard::frameFromUserInfo(
                                                                  n.userInfo, UIKeyboardFrameEndUserInfoKey));
                                                          });
    }
}

void HXNameNewGroupViewController::viewDidAppear(bool animated) {
    HXBaseTableViewController::viewDidAppear(animated);
    if (newGroupNameField_ && newGroupNameField_->superview() && HXViewManager::sharedManager().isShowingCenter())
        newGroupNameField_->becomeFirstResponder();
}

// ---- suggestions ----------------------------------------------------------------------------------------------

void HXNameNewGroupViewController::showGroupSuggestionsWithFrame(CGRect keyboardFrame) {
    if (created_ || addMembersPopover_ || !isViewLoaded()) return;   // only while naming
    auto main = HXViewManager::sharedManager().mainViewController();
    auto window = main && main->isViewLoaded() ? main->view()->window() : view()->window();
    CGRect local = view()->convertRectFromView(keyboardFrame, window.get());
    double top = local.origin.y;
    double width = view()->bounds().size.width;
    if (!buttonCarousel_) {
        buttonCarousel_ = HXButtonCarousel::initWithFrame({{0, top}, {width, 60}});
        buttonCarousel_->scrollView()->showsHorizontalScrollIndicator = true;
        buttonCarousel_->scrollView()->setScrollIndicatorInsets({0, 10, -12, 0});
        buttonCarousel_->scrollView()->setClipsToBounds(false);
        std::weak_ptr<HXNameNewGroupViewController> weak = sharedAs<HXNameNewGroupViewController>();
        for (int i = 1; i <= 6; ++i) {
            std::string title = NSLocalizedString("group-suggestion-" + std::to_string(i));
            buttonCarousel_->addButtonWithTitleTargetSelector(title, this, [weak, title](UIControl&, UIEvent*) {
                if (auto self = weak.lock()) self->tappedGroupSuggestion(title);
            });
        }
        buttonCarousel_->setAlpha(0);
        buttonCarousel_->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
        view()->addSubview(buttonCarousel_);
    }
    bool shown = NSObjectHXAdditions::isIPad() || !NSObjectHXAdditions::isCurrentlyLandscape();
    CGRect target = buttonCarousel_->frame();
    target.origin.x = 0;
    target.size.width = width;
    target.origin.y = shown ? top - target.size.height - 10 : view()->bounds().size.height;
    auto carousel = buttonCarousel_;
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.2, 0, UIViewAnimationOptionAllowUserInteraction | UIViewAnimationOptionBeginFromCurrentState,
        [carousel, target, shown] {
            carousel->setFrame(target);
            carousel->setAlpha(shown ? 1 : 0);
        },
        nullptr);
}

void HXNameNewGroupViewController::tappedGroupSuggestion(const std::string& title) {
    if (!title.empty() && newGroupNameField_) newGroupNameField_->setText(title);
}

// ---- the name ------------------------------------------------------------------------------------------------

bool HXNameNewGroupViewController::textFieldShouldChangeCharactersInRangeReplacementString(UITextField* field, NSRange range,
                                                                                          const std::string& string) {
    if (field != newGroupNameField_.get()) return true;
    std::string after = NSString::stringByReplacingCharactersInRange(field->text(), range, string);
    return NSString::length(after) <= kMaximumNameLength;
}

bool HXNameNewGroupViewController::textFieldShouldReturn(UITextField* field) {
    if (trimmed(field->text()).empty()) return false;
    tappedReturnKey_ = true;
    field->resignFirstResponder();
    return true;
}

void HXNameNewGroupViewController::textFieldDidEndEditing(UITextField* field) {
    std::string name = trimmed(field->text());
    if (name.empty() || !tappedReturnKey_) return;
    tappedReturnKey_ = false;
    setTitle(name);
    navigationItem()->setTitleView(nullptr);
    if (newGroupNamePopover_) {
        newGroupNamePopover_->removeFromSuperview();
        newGroupNamePopover_.reset();
    }
    addMembersPopover_ = HXAddMembersPopoverView::showInViewWithTopInsetForGroupWithGroupNamePlaceHolderAnimated(view(), 0, nullptr,
                                                                                                          name, true);
    auto self = sharedAs<HXNameNewGroupViewController>();
    addMembersPopover_->delegate = std::static_pointer_cast<HXGenericPopoverViewDelegate>(self);
    addMembersPopover_->addMembersDelegate = std::static_pointer_cast<HXAddMembersPopoverDelegate>(self);
    if (buttonCarousel_) {
        buttonCarousel_->setAlpha(0);
        buttonCarousel_->removeFromSuperview();
    }
    startGroupRequest();
}

// ---- creating the group ----------------------------------------------------------------------------------------

void HXNameNewGroupViewController::startGroupRequest() {
    startedNewGroupRequest_ = true;
    ++attempts_;
    nlohmann::json group = {{"type", "private"}, {"name", newGroupNameField_ ? newGroupNameField_->text() : ""}, {"avatar_url", nullptr}};
    if (brandId_ && !brandId_->empty()) group["brand_id"] = *brandId_;
    HXTracker::logEvent("Name_New_Group");
    std::weak_ptr<HXNameNewGroupViewController> weak = sharedAs<HXNameNewGroupViewController>();
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        "groups", {{"group", group}},
        [weak](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            HXLog("Created a group");
            const nlohmann::json* found = nullptr;
            if (answer.is_object() && answer.contains("response") && answer["response"].is_object() &&
                answer["response"].contains("group") && answer["response"]["group"].is_object())
                found = &answer["response"]["group"];
            if (!found) {
                // The service said yes without naming the group: it may well exist, so asking
                // again could make a second one. This attempt ends here.
                DispatchQueue::main()->async([weak] {
                    if (auto self = weak.lock()) self->failedForGood();
                });
                return;
            }
            auto context = HXDataManager::sharedInstance().managedObjectContext();
            auto stored = HXGroup::insertInManagedObjectContext(context);
            stored->updateWithV2Dictionary(*found);
            HXDataManager::sharedInstance().save();
            std::string id = stored->groupId().value_or("");
            HXTracker::logEventWithGroupAndParameters("Created_Group", stored, std::nullopt);
            NSNotificationCenter::defaultCenter().postNotificationName("kHXEventNewGroupEvent");
            DispatchQueue::main()->async([weak, id] {
                auto self = weak.lock();
                if (!self) return;
                self->groupId_ = id;
                self->handleSuccess();
            });
        },
        [weak](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
            HXLog("Failed creating a group %s", error.localizedDescription.c_str());
            DispatchQueue::main()->async([weak] {
                if (auto self = weak.lock()) self->handleError();
            });
        });
}

void HXNameNewGroupViewController::handleSuccess() {
    startedNewGroupRequest_ = false;
    created_ = true;
    if (alertView_) {
        alertView_->hide();
        alertView_.reset();
    }
    if (!isOnScreen()) return;
    group_ = HXGroup::groupWithId(groupId_);
    if (addMembersPopover_) addMembersPopover_->setGroup(group_);
    bool waiting = addMembersPopover_ && addMembersPopover_->isWaitingOnGroupCreation();
    bool selecting = addMembersPopover_ && addMembersPopover_->isShowingTheContactSelector();
    if (!waiting && !selecting) {
        HXViewManager::sharedManager().showGroupAndForceCenterFocus(groupId_, true);
    } else if (waiting && !selecting) {
        addMembersPopover_->addMembersRetry();
    }
}

void HXNameNewGroupViewController::handleError() {
    startedNewGroupRequest_ = false;
    if (!isOnScreen() || attempts_ >= kMaximumAttempts) {
        failedForGood();
        return;
    }
    // A growing pause between attempts: 0.3 s, 0.6 s, 1.2 s, ...
    double delay = kFirstRetryDelay * std::pow(2.0, attempts_ - 1);
    std::weak_ptr<HXNameNewGroupViewController> weak = sharedAs<HXNameNewGroupViewController>();
    NSObjectHXAdditions::performBlockAfterDelay(
        [weak] {
            auto self = weak.lock();
            // Nobody would see a group created after the user left.
            if (!self || !self->isOnScreen()) return;
            self->startGroupRequest();
        },
        delay);
}

void HXNameNewGroupViewController::failedForGood() {
    startedNewGroupRequest_ = false;
    if (alertView_) {
        alertView_->hide();
        alertView_.reset();
    }
    auto icon = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "deleteNoCircle.pdf", {41, 41}, UIColor::colorWithRedGreenBlueAlpha(216 / 255.0, 13 / 255.0, 27 / 255.0, 1));
    HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("failed-creating-group-blurb"), icon, 2.0);
    if (isOnScreen()) leaveToWelcome();
}

void HXNameNewGroupViewController::leaveToWelcome() {
    HXViewManager::sharedManager().showWelcomeView();
    HXViewManager::sharedManager().openLeftView();
}

void HXNameNewGroupViewController::popoverViewTappedCloseButton(HXGenericPopoverView*) {
    HXTracker::logEventWithGroupAndParameters("Exit_AddShare_Modal", group_, std::nullopt);
    bool waiting = addMembersPopover_ && addMembersPopover_->isWaitingOnGroupCreation();
    if (!waiting && (group_ || !startedNewGroupRequest_)) {
        if (group_ && group_->groupId()) HXViewManager::sharedManager().showGroupAndForceCenterFocus(*group_->groupId(), true);
        else leaveToWelcome();
        return;
    }
    if (!alertView_) alertView_ = HXAlertView::showGenericWorkingMessage();
}

void HXNameNewGroupViewController::addMembersPopoverAddedContacts(HXAddMembersPopoverView*) {
    if (group_ && group_->groupId()) HXViewManager::sharedManager().showGroupAndForceCenterFocus(*group_->groupId(), true);
    else leaveToWelcome();
}
