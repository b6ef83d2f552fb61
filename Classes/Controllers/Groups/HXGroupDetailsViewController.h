#pragma once
// The Members tab of a group's tray: the group's picture and name on top, the members as a grid of
// two tiles per row under a bar with add and share buttons, a footer with clear-history and
// leave (or end) buttons, and a toolbar with the edit/done button and the alerts switch.

#include "Classes/Controllers/Groups/HXTwoImageCell.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Views/HXBaseTableViewController.h"

#include <memory>

class HXGroupDetailToolbarView;
class HXGroupHeaderView;
class HXMember;
class NSTimer;
class UIToolbar;

class HXGroupDetailsViewController : public HXBaseTableViewController, public HXTwoImageCellDelegate {
public:
    HXGroupDetailsViewController();
    ~HXGroupDetailsViewController() override;
    static std::shared_ptr<HXGroupDetailsViewController> create();

    const std::shared_ptr<HXGroup>& group() const { return group_; }
    void setGroup(std::shared_ptr<HXGroup> group);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void appBecameActive() override;

    void setupFetchController() override;
    void controllerWillChangeContent(NSFetchedResultsController*) override {}
    void controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(NSFetchedResultsController*, const NSManagedObjectPtr&,
                                                                       std::optional<NSIndexPath>, NSFetchedResultsChangeType,
                                                                       std::optional<NSIndexPath>) override {}
    void controllerDidChangeContent(NSFetchedResultsController* controller) override;

    void refreshGroup();
    void finishedOperation(HXBaseOperation& operation) override;
    void editGroup();
    void toggleTableEditing();
    void setGroupEditing(bool editing);
    void setCellsEditingAnimated(bool editing, bool animated);
    void endAllEditingAndIgnoreChanges();
    std::shared_ptr<HXMember> firstObjectForIndexPath(const NSIndexPath& indexPath);
    std::shared_ptr<HXMember> secondObjectForIndexPath(const NSIndexPath& indexPath);

    // Actions.
    void muteSwitchChanged();
    void removeMember(const std::shared_ptr<HXMember>& member);
    void tappedMember(const std::shared_ptr<HXMember>& member);
    void clearGroupHistory();
    void clearHistory();
    void leaveOrEndGroup();

    // Table.
    NSInteger numberOfSectionsInTableView(UITableView*) override { return 2; }
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    double tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    double tableViewHeightForHeaderInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, NSInteger section) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

    // HXTwoImageCellDelegate
    void tappedFirstObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell& cell) override;
    void tappedSecondObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell& cell) override;
    void longPressOnFirstObjectForCell(const NSManagedObjectPtr&, HXTwoImageCell&) override { toggleTableEditing(); }
    void longPressOnSecondObjectForCell(const NSManagedObjectPtr&, HXTwoImageCell&) override { toggleTableEditing(); }
    void tappedRemoveButtonForFirstObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell&) override;
    void tappedRemoveButtonForSecondObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell&) override;
    bool shouldShowRemoveButtonForFirstObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell&) override;
    bool shouldShowRemoveButtonForSecondObjectForCell(const NSManagedObjectPtr& object, HXTwoImageCell&) override;

    const std::shared_ptr<HXGroupHeaderView>& headerView() const { return header_; }
    const std::shared_ptr<HXGroupDetailToolbarView>& toolbar() const { return toolbar_; }
    const std::shared_ptr<UIToolbar>& memberHeaderBar() const { return memberBar_; }
    bool shouldSuppressRemovedAlert = false;
    double lastRefresh = 0;

private:
    bool isCreator() const;
    std::shared_ptr<HXMember> ownMember() const;
    void followGroup();
    void tappedTile(const NSManagedObjectPtr& object);
    std::shared_ptr<HXGroup> group_;
    std::shared_ptr<UITableView> table_;
    std::shared_ptr<HXGroupDetailToolbarView> toolbar_;
    std::shared_ptr<HXGroupHeaderView> header_;
    std::shared_ptr<UIToolbar> memberBar_;
    std::shared_ptr<UIView> footer_;
    std::shared_ptr<class HXButton> leaveButton_, clearButton_;
    std::shared_ptr<class HXIconButton> shareButton_, addButton_;
    std::shared_ptr<NSTimer> refreshTimer_;
    bool removalMode_ = false;
    bool toolbarWired_ = false;
};
