#include "Classes/Controllers/Groups/HXGroupDetailsViewController.h"

#include "Classes/Controllers/Groups/HXGroupDetailToolbarView.h"
#include "Classes/Controllers/Groups/HXGroupHeaderView.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXABEmailAddress.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXChatClient.h"
#include "Classes/Network/HXUpdateGroupOperation.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXGroupMembersManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXBaseCell.h"
#include "Classes/Views/HXIconButton.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Classes/Views/HXTextField.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Platform/CoreData/NSSortDescriptor.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UISwitch.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIToolbar.h"

#include <cmath>

namespace {
UIColorPtr trayColor() { return UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1.0); }
std::string formatted(std::string format, const std::vector<std::string>& values) {
    size_t from = 0;
    for (const auto& v : values) {
        auto at = format.find("%@", from);
        if (at == std::string::npos) break;
        format.replace(at, 2, v);
        from = at + v.size();
    }
    return format;
}
std::string deviceUserId() {
    auto user = HXSettingsManager::sharedSettings().user();
    return user ? user->userId() : std::string();
}
}  // namespace

HXGroupDetailsViewController::HXGroupDetailsViewController() : HXBaseTableViewController(UITableViewStylePlain) {}

HXGroupDetailsViewController::~HXGroupDetailsViewController() {
    if (refreshTimer_) refreshTimer_->invalidate();
    if (auto context = observedContext_.lock()) context->removeChangeObserver(groupObserver_);
    if (header_) header_->groupImageView()->delegate = {};
}

std::shared_ptr<HXGroupDetailsViewController> HXGroupDetailsViewController::create() {
    auto screen = std::make_shared<HXGroupDetailsViewController>();
    screen->table_ = UITableView::create(CGRectZero, UITableViewStylePlain);
    screen->table_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    screen->toolbar_ = HXGroupDetailToolbarView::initWithFrame(CGRectZero);
    // On the phone, editing ends whenever the deck starts moving or settles on the conversation.
    if (!NSObjectHXAdditions::isIPad()) {
        std::weak_ptr<HXGroupDetailsViewController> weak = screen;
        for (const char* name : {kHXiPhoneAnimatedToCenter, kHXiPhoneStartedTrayAnimation})
            NSNotificationCenter::defaultCenter().addObserver(std::weak_ptr<void>(screen), name, nullptr, [weak](const NSNotification&) {
                if (auto s = weak.lock()) s->endAllEditingAndIgnoreChanges();
            });
    }
    return screen;
}

void HXGroupDetailsViewController::setGroup(std::shared_ptr<HXGroup> group) {
    group_ = std::move(group);
    // The group's picture, name, share link and office mode are followed through the saves and
    // merges of its store context; each change reaches the views on a later turn of the main queue.
    auto* raw = group_ ? group_->managedObjectContext() : nullptr;
    std::shared_ptr<NSManagedObjectContext> context = raw ? raw->shared_from_this() : nullptr;
    if (context != observedContext_.lock()) {
        if (auto old = observedContext_.lock()) old->removeChangeObserver(groupObserver_);
        groupObserver_ = 0;
        observedContext_.reset();
        if (context) {
            std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
            groupObserver_ = context->addChangeObserver([weak](const NSManagedObjectContext::ObjectChanges& changes) {
                auto s = weak.lock();
                if (!s || !s->group_) return;
                auto found = changes.updatedKeys.find(s->group_.get());
                if (found == changes.updatedKeys.end()) return;
                std::set<std::string> keys;
                for (const char* key : {"avatarUrl", "name", "shareUrl", "officeMode"})
                    if (found->second.count(key)) keys.insert(key);
                if (keys.empty()) return;
                DispatchQueue::main()->async([weak, keys] {
                    if (auto s = weak.lock()) s->groupChangedKeys(keys);
                });
            });
            observedContext_ = context;
        }
    }
    if (isViewLoaded()) followGroup();
}

void HXGroupDetailsViewController::groupChangedKeys(const std::set<std::string>& keys) {
    if (!group_ || !header_) return;
    if (keys.count("avatarUrl")) {
        header_->setGroupImageButton()->setAlpha(0);
        loadHeaderAvatar();
        // The picture may not be ready at its address at once: look again shortly.
        std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
        performBlockAfterDelay(2.0, [weak] {
            if (auto s = weak.lock()) s->loadHeaderAvatar();
        });
    }
    if (keys.count("name")) {
        const std::string name = group_->name().value_or("");
        header_->groupNameField()->setText(name);
        header_->setGroupName(name);
        setTitle(name);
    }
    if (keys.count("shareUrl")) {
        if (shareSwitch_) shareSwitch_->setOnAnimated(group_->sharable(), true);
        shareButton_->setHidden(!(group_->sharable() || isCreator()));
    }
    if (keys.count("officeMode")) {
        header_->setOfficeModeSwitchHidden(!group_->officeModeValue());
        header_->officeModeSwitch()->setOn(group_->officeModeValue());
    }
}

void HXGroupDetailsViewController::loadHeaderAvatar() {
    if (!header_ || !group_) return;
    auto url = group_->avatarUrl();
    if (url && !url->empty())
        header_->groupImageView()->setImageWithURLStringPlaceholderImageName(NSStringHXAdditions::largePhotoUrl(*url), "");
}

std::string HXGroupDetailsViewController::ownMemberName() const {
    auto mine = ownMember();
    return mine ? mine->name().value_or("") : std::string();
}

void HXGroupDetailsViewController::loadView() {
    setTableView(table_);
    auto view = UIView::create(CGRectMake(0, 0, 320, 568));
    view->addSubview(table_);
    view->addSubview(toolbar_);
    setView(view);
}

bool HXGroupDetailsViewController::isCreator() const {
    auto creator = group_ ? group_->creator() : nullptr;
    return creator && creator->globalUserId() == std::optional<std::string>(deviceUserId());
}

std::shared_ptr<HXMember> HXGroupDetailsViewController::ownMember() const {
    if (!group_) return nullptr;
    const std::string me = deviceUserId();
    for (auto& m : group_->members())
        if (m && m->globalUserId() == std::optional<std::string>(me)) return m;
    return nullptr;
}

void HXGroupDetailsViewController::viewDidLoad() {
    HXBaseTableViewController::viewDidLoad();
    table_->separatorStyle = UITableViewCellSeparatorStyleNone;
    table_->setBackgroundColor(trayColor());
    leaveButton_ = HXButton::create();
    leaveButton_->setDelayEndTouch(true);
    leaveButton_->configureDestructiveTrayPillButton();
    leaveButton_->setTitle(NSLocalizedString(isCreator() ? "end-group-label" : "leave-group-label"));
    clearButton_ = HXButton::create();
    clearButton_->configureSubtleTrayPillButton();
    clearButton_->setTitle(NSLocalizedString("Clear Chat History"));
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    leaveButton_->addTargetActionForControlEvents(nullptr, [weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->leaveOrEndGroup();
    }, UIControlEventTouchUpInside);
    clearButton_->addTargetActionForControlEvents(nullptr, [weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->clearGroupHistory();
    }, UIControlEventTouchUpInside);
    shareButton_ = HXIconButton::initWithPDFNamedAndHighLightPDFNamedWithIconTintColorAtSize(
        "shareCircle.pdf", "shareCircleActive.pdf", UIColor::colorWithWhiteAlpha(0.8, 1.0), CGSizeMake(32, 32));
    shareButton_->setAccessibilityLabel(NSLocalizedString("share-group-label"));
    shareButton_->addTargetActionForControlEvents(nullptr, [weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->shareMenu();
    }, UIControlEventTouchUpInside);
    nicknameField_ = HXTextField::initWithFrame();
    nicknameField_->configureForDarkTray();
    nicknameField_->setFont(UIFont::systemFontOfSize(18));
    nicknameField_->setCornerRadius(6);
    nicknameField_->setClearButtonMode(UITextFieldViewModeWhileEditing);
    nicknameField_->traits.returnKeyType = UIReturnKeyDone;
    nicknameField_->traits.enablesReturnKeyAutomatically = true;
    nicknameField_->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(sharedAs<HXGroupDetailsViewController>()));
    nicknameField_->setText(ownMemberName());
    nicknameLabel_ = UILabel::create();
    nicknameLabel_->setText(NSLocalizedString("known-in-group-as"));
    nicknameLabel_->setFont(UIFont::systemFontOfSize(12));
    nicknameLabel_->setTextAlignment(NSTextAlignmentCenter);
    nicknameLabel_->setTextColor(UIColor::colorWithWhiteAlpha(1.0, 0.647));
    nicknameLabel_->setBackgroundColor(UIColor::clearColor());
    nicknameLabel_->setNumberOfLines(0);
    shareSwitch_ = UISwitch::create();
    shareSwitch_->addTargetActionForControlEvents(nullptr, [weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->sharableSwitchChanged();
    }, UIControlEventValueChanged);
    UIEdgeInsets inset = table_->contentInset();
    inset.bottom += 44;
    table_->setContentInset(inset);
    UIEdgeInsets indicators = table_->scrollIndicatorInsets();
    indicators.bottom += 44;
    table_->setScrollIndicatorInsets(indicators);
}

void HXGroupDetailsViewController::viewWillAppear(bool animated) {
    HXBaseTableViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHiddenAnimated(true, animated);
    CGRect b = view()->bounds();
    table_->setFrame(b);
    toolbar_->setFrame(CGRectMake(0, b.size.height - 44, b.size.width, 44));
    toolbar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    const CGFloat L = leftIndent(), W = b.size.width - leftIndent();
    toolbar_->setLeftIndent(L);
    toolbar_->setVisibleWidth(W);
    auto mine = ownMember();
    toolbar_->setMuteSwitchOnAnimated(!(mine && mine->isMuted()), false);
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    if (!toolbarWired_) {
        toolbarWired_ = true;
        toolbar_->groupEditButton()->addTargetActionForControlEvents(nullptr, [weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->editGroup();
        }, UIControlEventTouchUpInside);
        toolbar_->muteSwitch()->addTargetActionForControlEvents(nullptr, [weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->muteSwitchChanged();
        }, UIControlEventValueChanged);
    }
    if (!header_) {
        header_ = HXGroupHeaderView::create();
        header_->setVisibleWidth(W);
        header_->setFrame(CGRectMake(0, 0, b.size.width, W));
        header_->setLeftIndent(L);
        header_->layoutIfNeeded();
        header_->groupNameField()->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(sharedAs<HXGroupDetailsViewController>()));
        header_->groupNameLabel()->setUserInteractionEnabled(true);
        header_->groupNameLabel()->addGestureRecognizer(UITapGestureRecognizer::create([weak](UIGestureRecognizer&) {
            if (auto s = weak.lock()) s->changeGroupName();
        }));
        header_->groupImageView()->setUserInteractionEnabled(true);
        header_->groupImageView()->addGestureRecognizer(UITapGestureRecognizer::create([weak](UIGestureRecognizer&) {
            if (auto s = weak.lock()) s->changeGroupAvatarWithConfirmOrCancelEdit();
        }));
        header_->setGroupImageButton()->addTargetActionForControlEvents(nullptr, [weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->changeGroupAvatar();
        }, UIControlEventTouchUpInside);
        header_->officeModeSwitch()->addTargetActionForControlEvents(nullptr, [weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->officeModeSwitchChanged();
        }, UIControlEventValueChanged);
        if (group_ && group_->avatarUrl() && !group_->avatarUrl()->empty()) {
            loadHeaderAvatar();
            header_->setGroupImageButton()->setAlpha(0);
        }
    }
    if (!memberBar_) {
        memberBar_ = UIToolbar::create(CGRectMake(0, 0, b.size.width, 44));
        memberBar_->setBarStyle(UIBarStyleBlack);
        memberBar_->setTranslucent(true);
        memberBar_->setOpaque(true);
        addButton_ = HXIconButton::initWithPDFNamedAndHighLightPDFNamedWithIconTintColorAtSize(
            "add.pdf", "addActive.pdf", UIColor::colorWithWhiteAlpha(0.8, 1.0), CGSizeMake(32, 32));
        addButton_->setAccessibilityLabel("Add Member");
        addButton_->setFrame(CGRectMake(b.size.width - 48, 0, 38, 44));
        addButton_->addTargetActionForControlEvents(nullptr, [weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->addMember();
        }, UIControlEventTouchUpInside);
        shareButton_->setFrame(CGRectMake(b.size.width - 96, 0, 38, 44));
        auto title = UILabel::create(CGRectMake(L + 10, 0, W - 38 - 38 - 40, 42));
        title->setText(NSLocalizedString("members-label"));
        title->setFont(UIFont::boldSystemFontOfSize(15));
        title->setTextColor(UIColor::whiteColor());
        title->setBackgroundColor(UIColor::clearColor());
        memberBar_->addSubview(title);
        memberBar_->addSubview(shareButton_);
        memberBar_->addSubview(addButton_);
    }
    if (!footer_) {
        footer_ = UIView::create(CGRectMake(0, 0, b.size.width, 105));
        footer_->setBackgroundColor(UIColor::clearColor());
        auto line = UIView::create(CGRectMake(0, 8, b.size.width, 0.5));
        line->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.4));
        footer_->addSubview(line);
        clearButton_->sizeToFit();
        leaveButton_->sizeToFit();
        CGRect c = clearButton_->frame(), l = leaveButton_->frame();
        clearButton_->setFrame(CGRectMake(std::floor(L + W / 2 - c.size.width / 2), 105 - 54 - c.size.height, c.size.width, c.size.height));
        leaveButton_->setFrame(CGRectMake(std::floor(L + W / 2 - l.size.width / 2), 105 - 14 - l.size.height, l.size.width, l.size.height));
        footer_->addSubview(clearButton_);
        footer_->addSubview(leaveButton_);
    }
    table_->setTableHeaderView(header_);
    if (group_) table_->setTableFooterView(footer_);
    followGroup();
}

void HXGroupDetailsViewController::followGroup() {
    if (!group_ || !header_) return;
    const std::string name = group_->name().value_or("");
    header_->setGroupName(name);
    header_->groupNameField()->setText(name);
    setTitle(name);
    header_->setOfficeModeSwitchHidden(!group_->officeModeValue());
    header_->officeModeSwitch()->setOn(group_->officeModeValue());
    shareButton_->setHidden(!(group_->sharable() || isCreator()));
    if (shareSwitch_ && shareSwitch_->isEnabled()) shareSwitch_->setOn(group_->sharable());
}

void HXGroupDetailsViewController::viewDidAppear(bool animated) {
    HXBaseTableViewController::viewDidAppear(animated);
    if (refreshTimer_) refreshTimer_->invalidate();
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    refreshTimer_ = performBlockAfterDelay(5.0, [weak] {
        if (auto s = weak.lock()) s->refreshGroup();
    });
    HXTracker::logEvent("View_Group_Members");
}

void HXGroupDetailsViewController::viewWillDisappear(bool animated) {
    HXBaseTableViewController::viewWillDisappear(animated);
    if (refreshTimer_) refreshTimer_->invalidate();
    refreshTimer_.reset();
}

void HXGroupDetailsViewController::appBecameActive() {
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    performBlockAfterDelay(5.0, [weak] {
        auto s = weak.lock();
        if (s && s->group_ && s->navigationController()) s->refreshGroup();
    });
}

void HXGroupDetailsViewController::setupFetchController() {
    if (frc) return;
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context || !group_) {
        _hasThrownExceptionGettingData = true;
        return;
    }
    auto request = NSFetchRequest::fetchRequestWithEntityName("HXMember");
    // Members who were removed or left stay in the store from the group's member list; they are
    // no longer members and get no tile.
    request->setPredicate(NSPredicate::predicateWithFormat(
        "group == %@ AND (state == nil OR NOT (state IN %@))",
        {CDValue(std::static_pointer_cast<NSManagedObject>(group_)), CDValue(std::vector<CDValue>{CDValue(std::string("removed")), CDValue(std::string("exited"))})}));
    request->setSortDescriptors({NSSortDescriptor("name", true, true)});
    request->setReturnsObjectsAsFaults(false);
    frc = NSFetchedResultsController::create(request, context, "", "");
    frc->performFetch();
    table_->reloadData();
    frc->setDelegate(std::static_pointer_cast<NSFetchedResultsControllerDelegate>(sharedAs<HXGroupDetailsViewController>()));
}

void HXGroupDetailsViewController::controllerDidChangeContent(NSFetchedResultsController*) {
    table_->reloadData();
    followGroup();
}

std::shared_ptr<HXMember> HXGroupDetailsViewController::firstObjectForIndexPath(const NSIndexPath& indexPath) {
    size_t i = indexPath.row * 2;
    if (!frc || i >= frc->numberOfObjects()) return nullptr;
    return std::dynamic_pointer_cast<HXMember>(frc->objectAtIndexPath(NSIndexPath{0, i}));
}

std::shared_ptr<HXMember> HXGroupDetailsViewController::secondObjectForIndexPath(const NSIndexPath& indexPath) {
    size_t i = indexPath.row * 2 + 1;
    if (!frc || i >= frc->numberOfObjects()) return nullptr;
    return std::dynamic_pointer_cast<HXMember>(frc->objectAtIndexPath(NSIndexPath{0, i}));
}

NSInteger HXGroupDetailsViewController::tableViewNumberOfRowsInSection(UITableView*, NSInteger section) {
    if (section == 0) return header_ && header_->editing() ? (isCreator() ? 2 : 1) : 0;
    size_t n = frc ? frc->numberOfObjects() : 0;
    return NSInteger((n + 1) / 2);
}

double HXGroupDetailsViewController::tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) {
    if (indexPath.section == 0) return 80;
    return HXTwoImageCell::tileSide() + 10;
}

double HXGroupDetailsViewController::tableViewHeightForHeaderInSection(UITableView*, NSInteger section) {
    return section == 1 ? 44 : 0;
}

std::shared_ptr<UIView> HXGroupDetailsViewController::tableViewViewForHeaderInSection(UITableView*, NSInteger section) {
    return section == 1 ? std::static_pointer_cast<UIView>(memberBar_) : nullptr;
}

void HXGroupDetailsViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {
    tableView->deselectRowAtIndexPathAnimated(indexPath, true);
}

std::shared_ptr<UITableViewCell> HXGroupDetailsViewController::tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                                             const NSIndexPath& indexPath) {
    if (indexPath.section == 0) {
        auto cell = std::dynamic_pointer_cast<HXBaseCell>(tableView->dequeueReusableCellWithIdentifier("AltCell"));
        if (!cell) {
            cell = HXBaseCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, "AltCell");
            cell->setupDarkBackground();
            cell->textLabel()->setFont(UIFont::boldSystemFontOfSize(16));
            cell->textLabel()->setTextColor(UIColor::whiteColor());
            cell->detailTextLabel()->setFont(UIFont::systemFontOfSize(12));
            cell->detailTextLabel()->setTextColor(UIColor::colorWithWhiteAlpha(1.0, 0.65));
            cell->detailTextLabel()->setNumberOfLines(0);
            cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        }
        // One reuse identifier serves both rows: each takes back the other's controls.
        if (indexPath.row == 0) {
            const CGFloat L = leftIndent(), W = table_->bounds().size.width - leftIndent();
            cell->textLabel()->setText("");
            cell->detailTextLabel()->setText("");
            cell->setAccessoryView(nullptr);
            nicknameLabel_->setFrame(CGRectMake(L + 10, 10, W - 20, 18));
            nicknameField_->setFrame(CGRectMake(L + 10, 35, W - 20, 36));
            cell->contentView()->addSubview(nicknameLabel_);
            cell->contentView()->addSubview(nicknameField_);
        } else {
            if (nicknameField_->superview() == cell->contentView()) {
                nicknameLabel_->removeFromSuperview();
                nicknameField_->removeFromSuperview();
            }
            cell->textLabel()->setText(NSLocalizedString("sharable-label"));
            cell->detailTextLabel()->setText(NSLocalizedString("sharable-switch-description"));
            if (group_ && shareSwitch_->isEnabled()) shareSwitch_->setOn(group_->sharable());
            cell->setAccessoryView(shareSwitch_);
        }
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<HXTwoImageCell>(tableView->dequeueReusableCellWithIdentifier("Cell"));
    if (!cell) {
        cell = HXTwoImageCell::initWithStyleReuseIdentifier(UITableViewCellStyleDefault, "Cell");
        cell->delegate = std::static_pointer_cast<HXTwoImageCellDelegate>(sharedAs<HXGroupDetailsViewController>());
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    }
    cell->setLeftIndent(leftIndent());
    const std::string me = deviceUserId();
    auto creator = group_ ? group_->creator() : nullptr;
    for (int side = 0; side < 2; ++side) {
        auto member = side == 0 ? firstObjectForIndexPath(indexPath) : secondObjectForIndexPath(indexPath);
        if (!member) {
            if (side == 0) cell->setFirstImageURLStringAndPlaceholderImageNameAndTitleForObject("", "", "", nullptr);
            else cell->setSecondImageURLStringAndPlaceholderImageNameAndTitleForObject("", "", "", nullptr);
            continue;
        }
        const std::string url = member->avatarUrl().value_or("");
        const std::string name = member->name().value_or("");
        const bool isMe = member->globalUserId() == std::optional<std::string>(me);
        std::shared_ptr<UIImage> badge;
        UIColorPtr badgeColor;
        if (member->isAutokickedValue() && !isMe) {
            badge = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("error.pdf", CGSizeMake(18, 18), UIColor::whiteColor());
            badgeColor = UIColor::colorWithRedGreenBlueAlpha(0.988, 0.675, 0.153, 1.0);
        } else if (member->isMuted()) {
            badge = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("muteOn.pdf", CGSizeMake(18, 18), UIColor::whiteColor());
            badgeColor = UIColor::colorWithRedGreenBlueAlpha(0.847, 0.051, 0.106, 0.8);
        }
        const bool isTheCreator = creator && creator == member;
        auto creatorColor = UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1.0);
        if (side == 0) {
            cell->setFirstImageURLStringAndPlaceholderImageNameAndTitleForObject(url, "newDefaultAvatarLarge", name, member);
            cell->setBadgeForFirstImageWithImageAndBadgeColor(badge, badgeColor);
            cell->setTitleForFirstImageWithBackgroundColor(isTheCreator ? NSLocalizedString("creator-label") : "", creatorColor);
        } else {
            cell->setSecondImageURLStringAndPlaceholderImageNameAndTitleForObject(url, "newDefaultAvatarLarge", name, member);
            cell->setBadgeForSecondImageWithImageAndBadgeColor(badge, badgeColor);
            cell->setTitleForSecondImageWithBackgroundColor(isTheCreator ? NSLocalizedString("creator-label") : "", creatorColor);
        }
    }
    cell->setHxEditing(removalMode_);
    return cell;
}

// ---- editing ----

void HXGroupDetailsViewController::setCellsEditingAnimated(bool editing, bool animated) {
    // After a batch of row changes the rows on screen are placed again first, so every one of
    // them hears of the mode.
    table_->layoutIfNeeded();
    for (auto& c : table_->visibleCells())
        if (auto cell = std::dynamic_pointer_cast<HXTwoImageCell>(c)) cell->setHxEditingAnimated(editing, animated);
}

void HXGroupDetailsViewController::setGroupEditing(bool editing) {
    if (!header_) return;
    header_->setEditing(editing);
    toolbar_->setEditing(editing);
    std::vector<NSIndexPath> rows{NSIndexPath{0, 0}};
    if (isCreator()) rows.push_back(NSIndexPath{0, 1});
    table_->beginUpdates();
    if (editing) table_->insertRowsAtIndexPathsWithRowAnimation(rows, UITableViewRowAnimationFade);
    else table_->deleteRowsAtIndexPathsWithRowAnimation(rows, UITableViewRowAnimationFade);
    table_->endUpdates();
}

void HXGroupDetailsViewController::toggleTableEditing() {
    removalMode_ = !removalMode_;
    table_->setEditingAnimated(removalMode_, true);
    setCellsEditingAnimated(removalMode_, true);
    toolbar_->setEditing(removalMode_);
}

void HXGroupDetailsViewController::editGroup() {
    if (!header_) return;
    if (removalMode_ && !header_->editing()) {
        removalMode_ = false;
        table_->setEditingAnimated(false, true);
        setCellsEditingAnimated(false, true);
        toolbar_->setEditing(false);
        return;
    }
    const bool editing = !header_->editing();
    toolbar_->setEditing(editing);
    // Rows the batch below lays out already show the new removal mode.
    removalMode_ = editing;
    setGroupEditing(editing);
    table_->setEditingAnimated(editing, true);
    setCellsEditingAnimated(editing, true);
    if (editing) HXTracker::logEventWithGroupAndParameters("Edit_Group", group_, std::nullopt);
}

void HXGroupDetailsViewController::endAllEditingAndIgnoreChanges() {
    if (header_ && header_->editing()) {
        if (group_) header_->groupNameField()->setText(group_->name().value_or(""));
        if (nicknameField_) nicknameField_->setText(ownMemberName());
        setGroupEditing(false);
    }
    if (removalMode_) {
        removalMode_ = false;
        table_->setEditingAnimated(false, false);
        setCellsEditingAnimated(false, true);
    }
    toolbar_->setEditing(false);
}

// ---- refresh ----

void HXGroupDetailsViewController::refreshGroup() {
    if (!group_ || !group_->groupId()) return;
    const double now = PlatformClock::now();
    if (now - lastRefresh <= 60.0) return;
    lastRefresh = now;
    HXUpdateGroupOperation::spawnForGroupIdWithDelegate(*group_->groupId(),
                                                        std::static_pointer_cast<HXBaseOperationDelegate>(sharedAs<HXGroupDetailsViewController>()));
}

void HXGroupDetailsViewController::finishedOperation(HXBaseOperation& operation) {
    auto* update = dynamic_cast<HXUpdateGroupOperation*>(&operation);
    if (!update || !update->groupNotFound()) return;
    std::optional<std::string> groupId = update->groupId;
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    // One not-found answer may be a passing fault of the service: a second look confirms it
    // before the group and its messages are deleted here.
    DispatchQueue::main()->async([weak, groupId] {
        auto s = weak.lock();
        if (!s || s->shouldSuppressRemovedAlert || !groupId) return;
        s->shouldSuppressRemovedAlert = true;
        HXAPIClient::sharedV3Client().getPathParametersSuccessFailure(
            HXUpdateGroupOperation::pathForGroupId(*groupId), nlohmann::json::object(),
            [weak](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
                // Still there: the first answer was wrong; the handling may run again later.
                DispatchQueue::main()->async([weak] {
                    if (auto s = weak.lock()) s->shouldSuppressRemovedAlert = false;
                });
            },
            [groupId](const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError&) {
                if (!task || task->statusCode() != 404) return;
                if (auto stored = HXGroup::groupWithId(groupId)) {
                    stored->managedObjectContext()->deleteObject(stored);
                    HXDataManager::sharedInstance().save();
                }
                DispatchQueue::main()->async([] {
                    auto& views = HXViewManager::sharedManager();
                    views.clearLastChat();
                    views.showWelcomeView();
                    views.openLeftView();
                    auto image = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
                        "deleteNoCircle.pdf", CGSizeMake(41, 41), UIColor::colorWithRedGreenBlueAlpha(0.847, 0.051, 0.106, 1.0));
                    HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("removed-from-group-blurb"), image, 2.0);
                });
            });
    });
}

// ---- members ----

void HXGroupDetailsViewController::tappedTile(const NSManagedObjectPtr& object) {
    if (removalMode_) {
        endAllEditingAndIgnoreChanges();
        return;
    }
    if (auto member = std::dynamic_pointer_cast<HXMember>(object)) tappedMember(member);
}
void HXGroupDetailsViewController::tappedFirstObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell&) { tappedTile(object); }
void HXGroupDetailsViewController::tappedSecondObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell&) { tappedTile(object); }

void HXGroupDetailsViewController::tappedMember(const std::shared_ptr<HXMember>& member) {
    if (member->globalUserId() == std::optional<std::string>(deviceUserId())) {
        std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
        HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
            NSLocalizedString("Change your nickname\nin this group?"), nullptr, NSLocalizedString("cancel-label"), nullptr,
            NSLocalizedString("change-label"), [weak](HXAlertView&) {
                auto s = weak.lock();
                if (!s) return;
                s->editGroup();
                s->table_->setContentOffsetAnimated(CGPointMake(0, -s->table_->contentInset().top), true);
                performBlockAfterDelay(0.3, [weak] {
                    if (auto s = weak.lock(); s && s->nicknameField_) s->nicknameField_->becomeFirstResponder();
                });
            }, false);
        return;
    }
    if (header_ && header_->editing()) setGroupEditing(false);
    if (member->globalUserId()) HXViewManager::sharedManager().showUserInModalAnimatedClearAllOtherModals(*member->globalUserId(), true, true);
}

bool HXGroupDetailsViewController::shouldShowRemoveButtonForFirstObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell&) {
    auto member = std::dynamic_pointer_cast<HXMember>(object);
    if (!member || !group_) return false;
    return member->globalUserId() != std::optional<std::string>(deviceUserId()) && group_->creator() != member;
}
bool HXGroupDetailsViewController::shouldShowRemoveButtonForSecondObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell& cell) {
    return shouldShowRemoveButtonForFirstObjectForCell(object, cell);
}
void HXGroupDetailsViewController::tappedRemoveButtonForFirstObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell&) {
    if (auto member = std::dynamic_pointer_cast<HXMember>(object)) removeMember(member);
}
void HXGroupDetailsViewController::tappedRemoveButtonForSecondObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell&) {
    if (auto member = std::dynamic_pointer_cast<HXMember>(object)) removeMember(member);
}

void HXGroupDetailsViewController::removeMember(const std::shared_ptr<HXMember>& member) {
    if (!group_ || !group_->groupId() || !member->memberId()) return;
    const std::string groupId = *group_->groupId(), memberId = *member->memberId();
    const std::string name = member->name().value_or("");
    const std::string message = formatted(NSLocalizedString("remove-member-confirm-message"), {name, group_->name().value_or("")});
    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        message, nullptr, NSLocalizedString("cancel-label"), nullptr, NSLocalizedString("remove-label"),
        [groupId, memberId, name](HXAlertView& box) {
            box.replaceWithWorkingMessage(formatted(NSLocalizedString("remove-member-working-message"), {name}));
            std::weak_ptr<HXAlertView> weakBox = std::static_pointer_cast<HXAlertView>(box.shared_from_this());
            HXAPIClient::sharedClient().postPathParametersSuccessFailure(
                "groups/" + Net::URLEncoding::percentEncodedPathSegment(groupId) + "/memberships/" + Net::URLEncoding::percentEncodedPathSegment(memberId) + "/destroy",
                nlohmann::json::object(),
                [groupId, memberId, weakBox](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
                    if (auto group = HXGroup::groupWithId(groupId)) {
                        HXGroup::groupLock().lock();
                        group->refreshLocally();
                        group->deleteMemberWithId(memberId);
                        HXDataManager::sharedInstance().save();
                        HXGroup::groupLock().unlock();
                    }
                    DispatchQueue::main()->async([weakBox] {
                        if (auto b = weakBox.lock()) b->replaceWithSuccessMessageAndHideAfter(NSLocalizedString("remove-member-success-message"), 1.5);
                    });
                },
                [weakBox](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
                    DispatchQueue::main()->async([weakBox] {
                        if (auto b = weakBox.lock()) b->replaceWithFailMessageAndHideAfter(NSLocalizedString("remove-member-failure-message"), 1.5);
                    });
                });
        },
        true);
}

void HXGroupDetailsViewController::muteSwitchChanged() {
    auto mine = ownMember();
    if (!group_ || !group_->groupId() || !mine) return;
    toolbar_->setMuteSwitchEnabled(false);
    const std::string groupId = *group_->groupId();
    const bool active = mine->isActive();
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    auto settle = [weak](bool succeeded) {
        DispatchQueue::main()->async([weak, succeeded] {
            auto s = weak.lock();
            if (!s) return;
            auto own = s->ownMember();
            const bool muted = own && own->isMuted();
            s->toolbar_->setMuteSwitchOnAnimated(!muted, false);
            s->toolbar_->setMuteSwitchEnabled(true);
            if (!succeeded) return;
            auto& defaults = NSUserDefaults::standardUserDefaults();
            const char* flag = muted ? "kHXHasShownMuteNotification" : "kHXHasShownUnuteNotification";
            if (!defaults.boolForKey(flag)) {
                HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString(muted ? "mute-notification" : "unmute-notification"), nullptr, 2.0);
                defaults.setBoolForKey(true, flag);
            }
            HXTracker::logEventWithGroupAndParameters(muted ? "Mute_Group_On" : "Mute_Group_Off", s->group_, std::nullopt);
        });
    };
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        "groups/" + Net::URLEncoding::percentEncodedPathSegment(groupId) + (active ? "/memberships/mute" : "/memberships/activate"),
        nlohmann::json::object(),
        [settle](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            if (answer.is_object()) {
                auto membership = answer.value("response", nlohmann::json::object()).value("membership", nlohmann::json());
                if (membership.is_object() && membership.contains("id")) {
                    std::optional<std::string> id = membership["id"].is_string() ? std::optional<std::string>(membership["id"].get<std::string>())
                                                                                  : std::nullopt;
                    if (auto member = HXMember::memberWithId(id)) {
                        member->updateWithV2Dictionary(membership);
                        HXDataManager::sharedInstance().save();
                    }
                }
            }
            settle(true);
        },
        [settle](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) { settle(false); });
}

void HXGroupDetailsViewController::clearGroupHistory() {
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        NSLocalizedString("Clear all messages for this group?"), nullptr, NSLocalizedString("cancel-label"), nullptr,
        NSLocalizedString("Clear"), [weak](HXAlertView&) {
            HXTracker::logEvent("Clear_Group_Chat");
            performBlockAfterDelay(0.3, [weak] {
                if (auto s = weak.lock()) s->clearHistory();
            });
        }, true);
}

void HXGroupDetailsViewController::clearHistory() {
    if (!group_ || !group_->groupId()) return;
    const std::string groupId = *group_->groupId();
    auto box = HXAlertView::showGenericWorkingMessage();
    std::weak_ptr<HXAlertView> weakBox = box;
    HXBackgroundManager::sharedManager()->runBackgroundBlock([groupId, weakBox] {
        HXLog("clearing group history");
        if (auto g = HXGroup::groupWithId(groupId)) HXChatClient::sharedClient()->unsubscribeFromGroup(g);
        auto resubscribe = [groupId] {
            if (auto g = HXGroup::groupWithId(groupId)) HXChatClient::sharedClient()->subscribeToGroup(g);
        };
        HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
            "groups/" + Net::URLEncoding::percentEncodedPathSegment(groupId) + "/clear_history", nlohmann::json::object(),
            [groupId, weakBox, resubscribe](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
                HXLog("cleared on api");
                HXBackgroundManager::sharedManager()->runBackgroundBlock([groupId, weakBox, resubscribe] {
                    if (auto g = HXGroup::groupWithId(groupId)) {
                        auto lines = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
                            "HXLine", "group == $VALUETOKEN", CDValue(std::static_pointer_cast<NSManagedObject>(g)), {}, {}, 0);
                        if (lines)
                            for (auto& l : *lines) l->setValueForKey(CDValue(1), "hidden");
                        g->setDetail(std::nullopt);
                        HXDataManager::sharedInstance().save();
                    }
                    DispatchQueue::main()->async([weakBox] {
                        if (auto b = weakBox.lock()) b->replaceWithGenericSuccessMessage();
                    });
                    resubscribe();
                });
            },
            [weakBox, resubscribe](const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError&) {
                HXLog("failed clear history req %d", task ? task->statusCode() : 0);
                DispatchQueue::main()->async([weakBox] {
                    if (auto b = weakBox.lock()) b->replaceWithGenericFailMessage();
                });
                resubscribe();
            });
    });
}

void HXGroupDetailsViewController::leaveOrEndGroup() {
    if (!group_ || !group_->groupId()) return;
    const bool creator = isCreator();
    const std::string groupId = *group_->groupId(), name = group_->name().value_or("");
    auto mine = ownMember();
    const std::optional<std::string> membershipId = mine ? mine->memberId() : std::nullopt;
    HXTracker::logEventWithGroupAndParameters(creator ? "Tap_End_Group" : "Tap_Leave_Group", group_, std::nullopt);
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        NSLocalizedString(creator ? "delete-group-confirmation-message" : "leave-group-confirmation-message"), nullptr,
        NSLocalizedString("cancel-label"), nullptr, NSLocalizedString(creator ? "end-group-label" : "leave-group-label"),
        [weak, creator, groupId, name, membershipId](HXAlertView& box) {
            auto s = weak.lock();
            if (!s) return;
            s->shouldSuppressRemovedAlert = true;
            box.replaceWithWorkingMessage("Leaving group.");
            HXTracker::logEventWithGroupAndParameters(creator ? "Confirm_End_Group" : "Confirm_Leave_Group", s->group_, std::nullopt);
            std::string path;
            if (creator) {
                box.replaceWithWorkingMessage(formatted(NSLocalizedString("ending-group-alert"), {name}));
                path = "groups/" + Net::URLEncoding::percentEncodedPathSegment(groupId) + "/destroy";
            } else if (membershipId) {
                box.replaceWithWorkingMessage(formatted(NSLocalizedString("leaving-group-alert"), {name}));
                path = "groups/" + Net::URLEncoding::percentEncodedPathSegment(groupId) + "/memberships/" + Net::URLEncoding::percentEncodedPathSegment(*membershipId) + "/destroy";
            } else {
                // Without a stored membership there is nothing to send: say so rather than leave
                // the working notice up.
                box.replaceWithFailMessageAndHideAfter(NSLocalizedString("leave-group-fail-alert"), 1.5);
                return;
            }
            std::weak_ptr<HXAlertView> weakBox = std::static_pointer_cast<HXAlertView>(box.shared_from_this());
            HXAPIClient::sharedClient().postPathParametersSuccessFailure(
                path, nlohmann::json::object(),
                [creator, groupId, name, weakBox](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
                    // Touches stay off only between the deck moving and the welcome view; the
                    // guard turns them back on even if a step below returns early.
                    auto ignoring = std::make_shared<bool>(false);
                    DispatchQueue::main()->async([ignoring] {
                        auto& views = HXViewManager::sharedManager();
                        views.showCenter();
                        views.openLeftView();
                        UIApplication::sharedApplication()->beginIgnoringInteractionEvents();
                        *ignoring = true;
                    });
                    auto group = HXGroup::groupWithId(groupId);
                    HXTracker::logEventWithGroupAndParameters(creator ? "End_Group" : "Leave_Group", group, std::nullopt);
                    if (group) {
                        group->managedObjectContext()->deleteObject(group);
                        HXDataManager::sharedInstance().save();
                    }
                    HXViewManager::sharedManager().clearLastChat();
                    DispatchQueue::main()->async([creator, name, weakBox, ignoring] {
                        if (auto b = weakBox.lock())
                            b->replaceWithSuccessMessageAndHideAfter(
                                formatted(NSLocalizedString(creator ? "ended-group-success-alert" : "leave-group-success-alert"), {name}), 1.5);
                        HXViewManager::sharedManager().showWelcomeView();
                        if (*ignoring) UIApplication::sharedApplication()->endIgnoringInteractionEvents();
                    });
                },
                [creator, weakBox](const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError&) {
                    std::string text = HXAPIClient::errorStringForOperationWithDefault(
                        task, NSLocalizedString(creator ? "ended-group-fail-alert" : "leave-group-fail-alert"));
                    DispatchQueue::main()->async([weakBox, text] {
                        if (auto b = weakBox.lock()) b->replaceWithFailMessageAndHideAfter(text, 1.5);
                    });
                });
        },
        true);
}

// ---- settings of the group ----

namespace {
std::string groupPath(const std::string& groupId) { return "groups/" + Net::URLEncoding::percentEncodedPathSegment(groupId); }

// Applies the answer's "response.group" to the group stored in the calling thread's context;
// false when the answer carries no group.
bool updateGroupFromAnswer(const nlohmann::json& answer) {
    if (!answer.is_object()) return false;
    auto response = answer.find("response");
    if (response == answer.end() || !response->is_object()) return false;
    auto group = response->find("group");
    if (group == response->end() || !group->is_object() || !group->contains("id")) return false;
    const auto& id = (*group)["id"];
    std::optional<std::string> groupId = id.is_string() ? std::optional<std::string>(id.get<std::string>())
                                         : id.is_number_integer() ? std::optional<std::string>(std::to_string(id.get<long long>()))
                                                                  : std::nullopt;
    auto stored = HXGroup::groupWithId(groupId);
    if (!stored) return false;
    stored->updateWithV2Dictionary(*group);
    HXDataManager::sharedInstance().save();
    return true;
}

// What the members request takes of a picked token.
std::optional<HXGroupMembersManager::PickedItem> pickedItem(const HXTokenObject& object) {
    if (auto r = std::dynamic_pointer_cast<HXRelationship>(object)) return r;
    if (auto p = std::dynamic_pointer_cast<HXABPhoneNumber>(object)) return p;
    if (auto e = std::dynamic_pointer_cast<HXABEmailAddress>(object)) return e;
    if (auto u = std::dynamic_pointer_cast<HXUser>(object)) return u;
    return std::nullopt;
}

// A stored membership updated from the answer's "response.membership".
void updateMembershipFromAnswer(const nlohmann::json& answer) {
    if (!answer.is_object()) return;
    auto membership = answer.value("response", nlohmann::json::object()).value("membership", nlohmann::json());
    if (!membership.is_object() || !membership.contains("id")) return;
    const auto& id = membership["id"];
    std::optional<std::string> memberId = id.is_string() ? std::optional<std::string>(id.get<std::string>())
                                          : id.is_number_integer() ? std::optional<std::string>(std::to_string(id.get<long long>()))
                                                                   : std::nullopt;
    if (auto member = HXMember::memberWithId(memberId)) {
        member->updateWithV2Dictionary(membership);
        HXDataManager::sharedInstance().save();
    }
}
}  // namespace

void HXGroupDetailsViewController::changeGroupName() {
    if (!header_) return;
    if (!header_->editing()) editGroup();
    header_->groupNameField()->becomeFirstResponder();
}

bool HXGroupDetailsViewController::textFieldShouldChangeCharactersInRangeReplacementString(UITextField* field, NSRange range,
                                                                                          const std::string& string) {
    if (!header_ || field != header_->groupNameField().get()) return true;
    return NSString::length(NSString::stringByReplacingCharactersInRange(field->text(), range, string)) < 61;
}

void HXGroupDetailsViewController::textFieldDidBeginEditing(UITextField*) {
    if (table_->numberOfRowsInSection(0) > 0)
        table_->scrollToRowAtIndexPathAtScrollPositionAnimated(NSIndexPath{0, 0}, UITableViewScrollPositionMiddle, true);
}

bool HXGroupDetailsViewController::textFieldShouldReturn(UITextField* field) {
    if (field == nicknameField_.get()) {
        field->resignFirstResponder();
        endAllEditingAndIgnoreChanges();
        return true;
    }
    if (!header_ || field != header_->groupNameField().get() || !group_ || !group_->groupId()) return true;
    const std::string name = NSStringHXAdditions::trimWhitespace(field->text());
    if (name.empty()) return false;
    if (name == group_->name().value_or("")) {
        field->resignFirstResponder();
        return false;
    }
    field->setText(name);
    auto box = HXAlertView::showWorkingMessage(NSLocalizedString("updating-message"));
    std::weak_ptr<HXAlertView> weakBox = box;
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    auto finish = [weak, weakBox](bool succeeded) {
        DispatchQueue::main()->async([weak, weakBox, succeeded] {
            if (auto b = weakBox.lock()) {
                if (succeeded) b->replaceWithSuccessMessageAndHideAfter(NSLocalizedString("update-success-message"), 1.5);
                else b->replaceWithFailMessageAndHideAfter(NSLocalizedString("update-failure-message"), 1.5);
            }
            if (auto s = weak.lock()) s->endAllEditingAndIgnoreChanges();
        });
    };
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        groupPath(*group_->groupId()), nlohmann::json{{"group", {{"name", name}}}},
        // A success whose answer holds no group changed nothing here: it is shown as a failure
        // rather than leaving the working notice up.
        [finish](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) { finish(updateGroupFromAnswer(answer)); },
        [finish](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) { finish(false); });
    return true;
}

void HXGroupDetailsViewController::textFieldDidEndEditing(UITextField* field) {
    if (field != nicknameField_.get()) return;
    const std::string nickname = NSStringHXAdditions::trimWhitespace(field->text());
    if (nickname.empty()) {
        field->setText(ownMemberName());
        return;
    }
    if (nickname != ownMemberName() && view()->isUserInteractionEnabled()) updateNickname();
}

void HXGroupDetailsViewController::updateNickname() {
    auto mine = ownMember();
    if (!group_ || !group_->groupId() || !mine || !mine->memberId() || !nicknameField_) return;
    const std::string nickname = NSStringHXAdditions::trimWhitespace(nicknameField_->text());
    if (nickname.empty() || nickname == ownMemberName()) return;
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    auto settle = [weak] {
        DispatchQueue::main()->async([weak] {
            if (auto s = weak.lock()) s->nicknameField_->setText(s->ownMemberName());
        });
    };
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        groupPath(*group_->groupId()) + "/memberships/" + Net::URLEncoding::percentEncodedPathSegment(*mine->memberId()),
        nlohmann::json{{"membership", {{"nickname", nickname}}}},
        [settle](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            updateMembershipFromAnswer(answer);
            settle();
        },
        [settle](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) { settle(); });
}

void HXGroupDetailsViewController::officeModeSwitchChanged() {
    if (!group_ || !group_->groupId() || !header_) return;
    header_->officeModeSwitch()->setEnabled(false);
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    auto settle = [weak] {
        DispatchQueue::main()->async([weak] {
            if (auto s = weak.lock()) s->header_->officeModeSwitch()->setEnabled(true);
        });
    };
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        groupPath(*group_->groupId()), nlohmann::json{{"group", {{"office_mode", false}}}},
        [settle](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            updateGroupFromAnswer(answer);
            settle();
        },
        [settle](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) { settle(); });
}

void HXGroupDetailsViewController::sharableSwitchChanged() {
    if (!group_ || !group_->groupId() || !shareSwitch_) return;
    const bool on = shareSwitch_->isOn();
    // The switch waits for its answer: a second change before it would race the first, and the
    // later answer could leave the link in the state the user left first.
    shareSwitch_->setEnabled(false);
    if (table_->numberOfRowsInSection(0) > 1)
        table_->reloadRowsAtIndexPathsWithRowAnimation({NSIndexPath{0, 1}}, UITableViewRowAnimationNone);
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    auto settle = [weak] {
        DispatchQueue::main()->async([weak] {
            auto s = weak.lock();
            if (!s || !s->group_) return;
            s->shareSwitch_->setEnabled(true);
            s->shareSwitch_->setOnAnimated(s->group_->sharable(), true);
            s->shareButton_->setHidden(!(s->group_->sharable() || s->isCreator()));
        });
    };
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        groupPath(*group_->groupId()), nlohmann::json{{"group", {{"share", on}}}},
        [settle](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            updateGroupFromAnswer(answer);
            settle();
        },
        [settle](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) { settle(); });
}

void HXGroupDetailsViewController::shareMenu() {
    if (group_) HXViewManager::sharedManager().shareGroupFromView(group_, shareButton_);
}

// ---- the group's picture ----

void HXGroupDetailsViewController::changeGroupAvatarWithConfirmOrCancelEdit() {
    if (header_ && header_->editing()) {
        endAllEditingAndIgnoreChanges();
        return;
    }
    if (!NSObjectHXAdditions::isIPad()) {
        changeGroupAvatar();
        return;
    }
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        NSLocalizedString("change-group-photo-prompt"), nullptr, NSLocalizedString("cancel-label"), nullptr,
        NSLocalizedString("change-label"), [weak](HXAlertView& box) {
            box.hide();
            if (auto s = weak.lock()) s->changeGroupAvatar();
        }, false);
}

void HXGroupDetailsViewController::changeGroupAvatar() {
    HXTracker::logEventWithGroupAndParameters("Tap_Set_Group_Photo", group_, std::nullopt);
    if (NSObjectHXAdditions::isIPad()) {
        // The set-picture button opens and closes the library popover.
        if (photoPopover_) {
            closePhotoPopover(true);
            return;
        }
        auto picker = UIImagePickerController::create();
        picker->setAllowsEditing(true);
        picker->setSourceType(UIImagePickerControllerSourceTypePhotoLibrary);
        picker->setImagePickerDelegate(std::static_pointer_cast<UIImagePickerControllerDelegate>(sharedAs<HXGroupDetailsViewController>()));
        picker->setDelegate(std::static_pointer_cast<UINavigationControllerDelegate>(sharedAs<HXGroupDetailsViewController>()));
        shownPicker_ = picker;
        // The album list is already the picker's screen: it is not announced as shown.
        if (auto first = picker->topViewController()) navigationControllerWillShowViewControllerAnimated(*picker, *first, false);
        photoPopover_ = UIPopoverController::create(picker);
        photoPopover_->setDelegate(std::static_pointer_cast<UIPopoverControllerDelegate>(sharedAs<HXGroupDetailsViewController>()));
        auto button = header_ ? header_->setGroupImageButton() : nullptr;
        auto anchor = button && button->superview() ? button->superview() : view();
        photoPopover_->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(button ? button->frame() : CGRectZero, anchor,
                                                                                     UIPopoverArrowDirectionUp, true);
        return;
    }
    const bool camera = UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera);
    std::vector<std::string> buttons;
    if (camera) buttons.push_back(NSLocalizedString("take-photo-label"));
    buttons.push_back(NSLocalizedString("choose-photo-label"));
    buttons.push_back(NSLocalizedString("search-for-image-label"));
    auto sheet = SA_ActionSheet::create(NSLocalizedString("change-group-photo-prompt"), NSLocalizedString("cancel-label"), "", buttons);
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    auto host = HXViewManager::sharedManager().mainViewController();
    sheet->showInViewButtonBlock(host && host->view() ? host->view() : view(), [weak, camera](NSInteger index) {
        auto s = weak.lock();
        if (!s) return;
        const NSInteger choose = camera ? 1 : 0;
        if (index == choose + 1) {
            HXTracker::logEventWithGroupAndParameters("Search_For_Group_Photo", s->group_, std::nullopt);
            auto search = HXMediaSearchViewController::create();
            search->setOnlyShowImageSearch(true);
            search->setDelegate(std::static_pointer_cast<HXMediaSearchViewControllerDelegate>(s));
            auto navigation = HXNavigationController::navigationControllerWithRootViewControllerAndAlwaysClipNavigationBar(search, true);
            navigation->setModalPresentationStyle(UIModalPresentationFormSheet);
            HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(navigation, true, false);
        } else if (index == choose) {
            HXTracker::logEventWithGroupAndParameters("Choose_Group_Photo", s->group_, std::nullopt);
            s->presentImagePicker(UIImagePickerControllerSourceTypePhotoLibrary);
        } else if (camera && index == 0 && UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera)) {
            HXTracker::logEventWithGroupAndParameters("Take_Group_Photo", s->group_, std::nullopt);
            s->presentImagePicker(UIImagePickerControllerSourceTypeCamera);
        }
    });
}

void HXGroupDetailsViewController::closePhotoPopover(bool animated) {
    if (!photoPopover_) return;
    auto popover = photoPopover_;
    photoPopover_.reset();
    popover->dismissPopoverAnimated(animated);
}

void HXGroupDetailsViewController::popoverControllerDidDismissPopover(UIPopoverController& popover) {
    if (photoPopover_.get() == &popover) photoPopover_.reset();
}

void HXGroupDetailsViewController::navigationControllerWillShowViewControllerAnimated(UINavigationController& nav, UIViewController& vc,
                                                                                   bool) {
    // The picker's album list and album screens get a search button and, with a camera, a
    // camera button.
    if (&nav != shownPicker_.get() || (!dynamic_cast<UIImagePickerLibraryViewController*>(&vc) &&
                                       !dynamic_cast<UIImagePickerAlbumViewController*>(&vc)))
        return;
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    std::vector<std::shared_ptr<UIBarButtonItem>> items{
        UIBarButtonItem::itemWithBarButtonSystemItemAction(UIBarButtonSystemItemSearch, [weak](UIBarButtonItem&) {
            if (auto s = weak.lock()) s->tappedMediaSearchOniPad();
        })};
    if (UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera))
        items.push_back(UIBarButtonItem::itemWithBarButtonSystemItemAction(UIBarButtonSystemItemCamera, [weak](UIBarButtonItem&) {
            if (auto s = weak.lock()) s->tappedCamera();
        }));
    vc.view();   // loaded first, so that its own bar items do not replace these
    vc.navigationItem()->setRightBarButtonItems(items);
}

void HXGroupDetailsViewController::tappedMediaSearchOniPad() {
    closePhotoPopover(false);
    auto search = HXMediaSearchViewController::create();
    search->setOnlyShowImageSearch(true);
    search->setPreferredContentSize(CGSizeMake(320, 500));
    search->setDelegate(std::static_pointer_cast<HXMediaSearchViewControllerDelegate>(sharedAs<HXGroupDetailsViewController>()));
    auto navigation = HXNavigationController::navigationControllerWithRootViewControllerAndAlwaysClipNavigationBar(search, true);
    navigation->setNavigationBarHidden(true);
    photoPopover_ = UIPopoverController::create(navigation);
    photoPopover_->setPopoverContentSizeAnimated(CGSizeMake(320, 500), false);
    photoPopover_->setDelegate(std::static_pointer_cast<UIPopoverControllerDelegate>(sharedAs<HXGroupDetailsViewController>()));
    auto button = header_ ? header_->setGroupImageButton() : nullptr;
    auto anchor = button && button->superview() ? button->superview() : view();
    photoPopover_->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(button ? button->frame() : CGRectZero, anchor,
                                                                                 UIPopoverArrowDirectionUp, false);
}

void HXGroupDetailsViewController::tappedCamera() {
    closePhotoPopover(false);
    presentImagePicker(UIImagePickerControllerSourceTypeCamera);
}

void HXGroupDetailsViewController::presentImagePicker(UIImagePickerControllerSourceType source) {
    auto picker = UIImagePickerController::create();
    picker->setAllowsEditing(true);
    picker->setImagePickerDelegate(std::static_pointer_cast<UIImagePickerControllerDelegate>(sharedAs<HXGroupDetailsViewController>()));
    picker->setSourceType(source);
    if (source == UIImagePickerControllerSourceTypeCamera)
        picker->setCameraFlashMode(static_cast<UIImagePickerControllerCameraFlashMode>(
            NSUserDefaults::standardUserDefaults().integerForKey("HXFlashMode")));
    shownPicker_ = picker;
    HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(picker, true, true);
}

void HXGroupDetailsViewController::imagePickerControllerDidCancel(UIImagePickerController& picker) {
    HXTracker::logEventWithGroupAndParameters("Cancel_Set_Group_Photo", group_, std::nullopt);
    if (photoPopover_) closePhotoPopover(true);
    else picker.dismissViewControllerAnimatedCompletion(true, nullptr);
    shownPicker_.reset();
}

void HXGroupDetailsViewController::imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController& picker,
                                                                                      const UIImagePickerMediaInfo& info) {
    HXTracker::logEventWithGroupAndParameters("Use_Photo", group_, std::nullopt);
    HXViewManager::sharedManager().dismissAllModals();
    closePhotoPopover(true);
    if (picker.sourceType() == UIImagePickerControllerSourceTypeCamera) {
        if (info.originalImage) HXApplicationTaskManager::sharedManager().saveImageToCameraRoll(info.originalImage);
        NSUserDefaults::standardUserDefaults().setIntegerForKey(picker.cameraFlashMode(), "HXFlashMode");
    }
    auto keep = shownPicker_;
    shownPicker_.reset();
    uploadNewGroupAvatar(info.editedImage);
}

void HXGroupDetailsViewController::mediaSearchViewControllerDidSelectImageAndSourceURL(HXMediaSearchViewController&,
                                                                                       std::shared_ptr<UIImage> image, const std::string&) {
    closePhotoPopover(true);
    uploadNewGroupAvatar(image);
}

void HXGroupDetailsViewController::mediaSearchViewControllerDidPickedMemedAssetAndSourceImageAsset(HXMediaSearchViewController&,
                                                                                                   std::shared_ptr<UIImage> meme,
                                                                                                   HXMemeSourceObject) {
    closePhotoPopover(true);
    if (meme) uploadNewGroupAvatar(meme);
}

void HXGroupDetailsViewController::uploadNewGroupAvatar(const std::shared_ptr<UIImage>& image) {
    if (!image || !group_ || !group_->groupId()) return;
    auto box = HXAlertView::showWorkingMessage(NSLocalizedString("uploading-message"));
    std::weak_ptr<HXAlertView> weakBox = box;
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    HXAPIClient::sharedPhotoClient().postImageSuccessFailure(
        image,
        [weak, weakBox, image](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            std::string url;
            if (answer.is_object()) {
                auto payload = answer.value("payload", nlohmann::json::object());
                if (payload.is_object() && payload.contains("url") && payload["url"].is_string()) url = payload["url"].get<std::string>();
            }
            // The stored picture may take a moment to be served at its address: the update waits
            // a second on a main-queue timer, holding no queue meanwhile.
            DispatchQueue::main()->async([weak, weakBox, image, url] {
                performBlockAfterDelay(1.0, [weak, weakBox, image, url] {
                    auto s = weak.lock();
                    if (!s) return;
                    if (url.empty()) s->failAvatarUpload(weakBox);
                    else s->sendAvatarUpdate(url, image, weakBox);
                });
            });
        },
        [weak, weakBox](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
            DispatchQueue::main()->async([weak, weakBox] {
                if (auto s = weak.lock()) s->failAvatarUpload(weakBox);
            });
        });
}

void HXGroupDetailsViewController::sendAvatarUpdate(const std::string& url, const std::shared_ptr<UIImage>& image,
                                                    const std::weak_ptr<HXAlertView>& weakBox) {
    if (!group_ || !group_->groupId()) return failAvatarUpload(weakBox);
    std::weak_ptr<HXGroupDetailsViewController> weak = sharedAs<HXGroupDetailsViewController>();
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        groupPath(*group_->groupId()), nlohmann::json{{"group", {{"avatar_url", url}}}},
        [weak, weakBox, image, url](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            // The picked picture shows at once under its new address, without a download.
            DispatchQueue::main()->async([weak, image, url] {
                auto s = weak.lock();
                if (!s || !s->header_) return;
                const std::string large = NSStringHXAdditions::largePhotoUrl(url);
                s->header_->groupImageView()->forceAndCacheImageForUrlString(image, large);
                s->header_->groupImageView()->setImageWithURLStringPlaceholderImageName(large, "");
            });
            const bool stored = updateGroupFromAnswer(answer);
            DispatchQueue::main()->async([weak, weakBox, stored] {
                auto b = weakBox.lock();
                if (!stored) {
                    if (b) b->replaceWithFailMessageAndHideAfter(NSLocalizedString("upload-failure-message"), 1.5);
                    return;
                }
                if (b) b->replaceWithSuccessMessageAndHideAfter(NSLocalizedString("upload-success-message"), 1.5);
                auto s = weak.lock();
                if (s && s->header_ && s->header_->editing()) s->endAllEditingAndIgnoreChanges();
            });
        },
        [weak, weakBox](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
            DispatchQueue::main()->async([weak, weakBox] {
                if (auto s = weak.lock()) s->failAvatarUpload(weakBox);
            });
        });
}

void HXGroupDetailsViewController::failAvatarUpload(const std::weak_ptr<HXAlertView>& weakBox) {
    if (auto b = weakBox.lock()) b->replaceWithFailMessageAndHideAfter(NSLocalizedString("upload-failure-message"), 1.5);
}

// ---- adding members ----

void HXGroupDetailsViewController::addMember() {
    if (!group_) return;
    contactSelector_ = HXTokenizedContactSelectorViewController::initWithStyle(UITableViewStylePlain);
    contactSelector_->delegate =
        std::static_pointer_cast<HXTokenizedContactSelectorViewControllerDelegate>(sharedAs<HXGroupDetailsViewController>());
    contactSelector_->setGroup(group_);
    contactSelector_->presentAsFormSheet();
}

bool HXGroupDetailsViewController::contactSelectorPickedContacts(HXTokenizedContactSelectorViewController* selector,
                                                                 const std::vector<HXTokenObject>& picked) {
    auto keep = contactSelector_ && contactSelector_.get() == selector ? contactSelector_ : nullptr;
    contactSelector_.reset();
    if (!group_) return false;
    std::vector<HXGroupMembersManager::PickedItem> items;
    for (auto& object : picked)
        if (auto item = pickedItem(object)) items.push_back(*item);
    HXApplicationTaskManager::sharedManager().addMembersToGroupForContactSelector(items, group_, keep);
    return true;
}

void HXGroupDetailsViewController::contactSelectorCancelledAdd(HXTokenizedContactSelectorViewController*) {
    contactSelector_.reset();
    HXTracker::logEventWithGroupAndParameters("Cancel_Add_Members_to_Group", group_, std::nullopt);
}
