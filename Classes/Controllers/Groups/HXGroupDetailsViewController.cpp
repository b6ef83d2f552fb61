#include "Classes/Controllers/Groups/HXGroupDetailsViewController.h"

#include "Classes/Controllers/Groups/HXGroupDetailToolbarView.h"
#include "Classes/Controllers/Groups/HXGroupHeaderView.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXChatClient.h"
#include "Classes/Network/HXUpdateGroupOperation.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXIconButton.h"
#include "Classes/Views/HXTextField.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Platform/CoreData/NSSortDescriptor.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UISwitch.h"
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
}

std::shared_ptr<HXGroupDetailsViewController> HXGroupDetailsViewController::create() {
    auto screen = std::make_shared<HXGroupDetailsViewController>();
    screen->table_ = UITableView::create(CGRectZero, UITableViewStylePlain);
    screen->table_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    screen->toolbar_ = HXGroupDetailToolbarView::initWithFrame(CGRectZero);
    return screen;
}

void HXGroupDetailsViewController::setGroup(std::shared_ptr<HXGroup> group) {
    group_ = std::move(group);
    if (isViewLoaded()) followGroup();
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
        auto s = weak.lock();
        if (s && s->group_) HXViewManager::sharedManager().shareGroupFromView(s->group_, s->shareButton_);
    }, UIControlEventTouchUpInside);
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
        if (group_ && group_->avatarUrl() && !group_->avatarUrl()->empty())
            header_->groupImageView()->setImageWithURLStringPlaceholderImageName(*group_->avatarUrl(), "");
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
            cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        }
        auto mine = ownMember();
        cell->textLabel()->setText(indexPath.row == 0 ? NSLocalizedString("known-in-group-as") + " " + (mine ? mine->name().value_or("") : "")
                                                      : NSLocalizedString("sharable-label"));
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
                if (auto s = weak.lock()) s->editGroup();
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
