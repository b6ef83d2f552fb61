#pragma once
// The Members tab of a group's tray: the group's picture and name on top, the members as a grid of
// two tiles per row under a bar with add and share buttons, a footer with clear-history and
// leave (or end) buttons, and a toolbar with the edit/done button and the alerts switch.

#include "Classes/Controllers/Groups/HXTokenizedContactSelectorViewController.h"
#include "Classes/Controllers/Groups/HXTwoImageCell.h"
#include "Classes/Controllers/Media/HXMediaSearchViewController.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Views/HXBaseTableViewController.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UIPopoverController.h"
#include "Platform/UIKit/UITextField.h"

#include <memory>
#include <set>
#include <string>

class HXGroupDetailToolbarView;
class HXGroupHeaderView;
class HXMember;
class HXTextField;
class NSTimer;
class UILabel;
class UISwitch;
class UIToolbar;

class HXGroupDetailsViewController : public HXBaseTableViewController,
                                     public HXTwoImageCellDelegate,
                                     public UITextFieldDelegate,
                                     public UIImagePickerControllerDelegate,
                                     public HXTokenizedContactSelectorViewControllerDelegate,
                                     public HXMediaSearchViewControllerDelegate,
                                     public UINavigationControllerDelegate,
                                     public UIPopoverControllerDelegate {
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

    // Settings of the group and of one's own membership.
    void changeGroupName();
    void changeGroupAvatarWithConfirmOrCancelEdit();
    void changeGroupAvatar();
    void presentImagePicker(UIImagePickerControllerSourceType source);
    void uploadNewGroupAvatar(const std::shared_ptr<UIImage>& image);
    void updateNickname();
    void officeModeSwitchChanged();
    void sharableSwitchChanged();
    void shareMenu();
    void addMember();

    // UITextFieldDelegate: the header's name field and the nickname field.
    bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField* field, NSRange range, const std::string& string) override;
    void textFieldDidBeginEditing(UITextField* field) override;
    bool textFieldShouldReturn(UITextField* field) override;
    void textFieldDidEndEditing(UITextField* field) override;

    // The pad's picker popover: search and camera buttons on its album screens.
    void tappedMediaSearchOniPad();
    void tappedCamera();
    void navigationControllerWillShowViewControllerAnimated(UINavigationController& nav, UIViewController& vc, bool animated) override;
    void popoverControllerDidDismissPopover(UIPopoverController& popover) override;
    const std::shared_ptr<UIPopoverController>& photoPopover() const { return photoPopover_; }

    // UIImagePickerControllerDelegate
    void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController& picker, const UIImagePickerMediaInfo& info) override;
    void imagePickerControllerDidCancel(UIImagePickerController& picker) override;

    // HXMediaSearchViewControllerDelegate
    void mediaSearchViewControllerDidSelectImageAndSourceURL(HXMediaSearchViewController&, std::shared_ptr<UIImage> image,
                                                             const std::string&) override;
    void mediaSearchViewControllerDidPickedMemedAssetAndSourceImageAsset(HXMediaSearchViewController&, std::shared_ptr<UIImage> meme,
                                                                         HXMemeSourceObject) override;

    // HXTokenizedContactSelectorViewControllerDelegate
    bool contactSelectorPickedContacts(HXTokenizedContactSelectorViewController* selector,
                                       const std::vector<HXTokenObject>& picked) override;
    void contactSelectorCancelledAdd(HXTokenizedContactSelectorViewController* selector) override;

    // Actions on members and the group.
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
    const std::shared_ptr<HXTextField>& nicknameField() const { return nicknameField_; }
    const std::shared_ptr<UILabel>& nicknameLabel() const { return nicknameLabel_; }
    const std::shared_ptr<UISwitch>& shareSwitch() const { return shareSwitch_; }
    const std::shared_ptr<class HXIconButton>& shareButton() const { return shareButton_; }
    const std::shared_ptr<class HXIconButton>& addButton() const { return addButton_; }
    const std::shared_ptr<UIImagePickerController>& shownPicker() const { return shownPicker_; }
    const std::shared_ptr<HXTokenizedContactSelectorViewController>& contactSelector() const { return contactSelector_; }
    bool shouldSuppressRemovedAlert = false;
    double lastRefresh = 0;

private:
    bool isCreator() const;
    std::shared_ptr<HXMember> ownMember() const;
    void followGroup();
    void groupChangedKeys(const std::set<std::string>& keys);
    void loadHeaderAvatar();
    std::string ownMemberName() const;
    void sendAvatarUpdate(const std::string& url, const std::shared_ptr<UIImage>& image, const std::weak_ptr<class HXAlertView>& box);
    void failAvatarUpload(const std::weak_ptr<class HXAlertView>& box);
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
    std::shared_ptr<HXTextField> nicknameField_;
    std::shared_ptr<UILabel> nicknameLabel_;
    std::shared_ptr<UISwitch> shareSwitch_;
    std::shared_ptr<UIImagePickerController> shownPicker_;
    std::shared_ptr<UIPopoverController> photoPopover_;
    void closePhotoPopover(bool animated);
    std::shared_ptr<HXTokenizedContactSelectorViewController> contactSelector_;
    int groupObserver_ = 0;
    std::weak_ptr<class NSManagedObjectContext> observedContext_;
    bool removalMode_ = false;
    bool toolbarWired_ = false;
};
