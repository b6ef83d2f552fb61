#pragma once
// The modal people picker: picked people are tokens in the token field at the top; below it the
// address-book contacts mirrored in the store, sectioned by sort letter, narrowed by what the user
// types after a 0.2 s pause (case and accents folded, the text always a bound argument). Text that
// matches nobody becomes a typed-entry row that opens the add-contact form. On Done the picked
// objects go to the delegate, which adds them to a group or invites them.

#include "Classes/Controllers/Groups/HXAddContactViewController.h"
#include "Classes/Controllers/Groups/HXTokenTextField.h"
#include "Classes/Views/HXBaseTableViewController.h"
#include "Platform/Foundation/NSNotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXABContact;
class HXBluetoothProximityManager;
class HXGroup;
class HXUser;
class UICollectionReusableView;
class UICollectionView;
class UICollectionViewCell;
class UICollectionViewFlowLayout;
class HXTokenizedContactSelectorViewController;
class UIScrollView;

class HXTokenizedContactSelectorViewControllerDelegate {
public:
    virtual ~HXTokenizedContactSelectorViewControllerDelegate() = default;
    // true: the delegate dismisses the selector (now or later); false: the selector dismisses itself.
    virtual bool contactSelectorPickedContacts(HXTokenizedContactSelectorViewController* selector,
                                               const std::vector<HXTokenObject>& picked) = 0;
    virtual void contactSelectorCancelledAdd(HXTokenizedContactSelectorViewController* selector) {}
};

class HXTokenizedContactSelectorViewController : public HXBaseTableViewController,
                                                 public HXTokenTextFieldDelegate,
                                                 public HXAddContactViewControllerDelegate {
public:
    explicit HXTokenizedContactSelectorViewController(UITableViewStyle style = UITableViewStylePlain);
    static std::shared_ptr<HXTokenizedContactSelectorViewController> initWithStyle(UITableViewStyle style) {
        return std::make_shared<HXTokenizedContactSelectorViewController>(style);
    }
    // Shows the selector as every caller does: in an always-clipped navigation controller, as a
    // form sheet over the other modals.
    void presentAsFormSheet();

    std::weak_ptr<HXTokenizedContactSelectorViewControllerDelegate> delegate;
    std::int64_t contactTypeToFetch = 0;   // 1: phone numbers only
    std::int64_t pickerMode = 0;           // 0: adding members; 1: inviting

    void setGroup(const std::shared_ptr<HXGroup>& group);
    const std::shared_ptr<HXGroup>& group() const { return group_; }
    const std::shared_ptr<HXTokenTextField>& tokenField() const { return tokenField_; }
    const std::vector<std::string>& memberUserIds() const { return memberUserIds_; }
    const std::optional<std::string>& lastSearchString() const { return lastSearchString_; }
    bool hasList() const { return frc != nullptr; }

    void cancel();
    void returnSelectedContacts();
    void selectedContact(const HXTokenObject& object);
    static HXTokenObject appropriateObjectForContact(const std::shared_ptr<HXABContact>& contact, bool phoneOnly);
    void addNewContactWithContactInfo(const std::string& info);
    void updateFetchWithSearchString(const std::optional<std::string>& text);
    void delayedSearch();
    std::optional<std::string> cleanProposedSearchString() const;
    void maybeShowDoneButton();
    void updateLayout();
    // The kind of the typed-entry row for a text: a number, an address, or a name.
    enum class EntryKind { Phone, Email, Name };
    static EntryKind entryKindForText(const std::string& text);
    bool showsTypedEntryRow();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void scrollViewWillBeginDragging(UIScrollView* scrollView) override;

    // HXTokenTextFieldDelegate
    void tokenFieldNeedsLayout(HXTokenTextField* field) override;
    void tokenFieldBecameFirstResponder(HXTokenTextField* field) override;
    void tokenFieldUpdatedTextTo(HXTokenTextField* field, const std::string& text) override;
    void tokenFieldWantsToTokenize(HXTokenTextField* field, const std::string& text) override;
    void tokenFieldRemovedTokenObjectWithMasterObject(HXTokenTextField* field, const HXTokenObject& token,
                                                      const HXTokenObject& master) override;
    void tokenFieldAddedTokenObjectWithMasterObject(HXTokenTextField* field, const HXTokenObject& token,
                                                    const HXTokenObject& master) override;

    // HXAddContactViewControllerDelegate
    void addContactControllerReturnedContact(HXAddContactViewController* form, const std::shared_ptr<NSManagedObject>& entry) override;
    void addContactControllerCancelled(HXAddContactViewController* form) override;

    // The table.
    NSInteger numberOfSectionsInTableView(UITableView* tableView) override;
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    std::vector<std::string> sectionIndexTitlesForTableView(UITableView* tableView) override;
    std::string tableViewTitleForHeaderInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForHeaderInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                    const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

    // ---- the nearby-users strip (adding members only) ----
    // Nearby users picked minus unpicked, and how many the nearby-users manager has found.
    std::int64_t numberOfNearbyUsersAdded = 0;
    std::int64_t nearbyUsersFound() const;
    const std::shared_ptr<HXBluetoothProximityManager>& proximityManager() const { return proximityManager_; }
    const std::shared_ptr<UICollectionView>& proximityHeaderView() const { return proximityHeaderView_; }
    const std::shared_ptr<UICollectionViewFlowLayout>& proximityHeaderViewLayout() const { return proximityHeaderViewLayout_; }
    const std::vector<std::shared_ptr<HXUser>>& nearbyUsers() const { return nearbyUsers_; }
    bool hasTrackedBeaconPermissionEvent() const { return hasTrackedBeaconPermissionEvent_; }
    void refreshNearbyCollectionView();
    // The footer's state: 0 ready, 1 Bluetooth off, 2 location not allowed, 3 Bluetooth sharing not allowed.
    int nearbyFooterState() const;
    // The strip's data source and delegate.
    NSInteger numberOfItemsInNearbyStrip() const { return NSInteger(nearbyUsers_.size()); }
    std::shared_ptr<UICollectionViewCell> nearbyCellForItemAtIndexPath(UICollectionView* strip, const NSIndexPath& indexPath);
    std::shared_ptr<UICollectionReusableView> nearbyFooterAtIndexPath(UICollectionView* strip, const NSIndexPath& indexPath);
    void nearbyStripDidSelectItemAtIndexPath(UICollectionView* strip, const NSIndexPath& indexPath);
    static constexpr double kNearbyStripHeight = 144;

    static constexpr double kSearchDelay = 0.2;
    static constexpr double kTokenAreaMaxHeight = 80;

private:
    bool phoneOnly() const { return contactTypeToFetch == 1; }
    bool isMemberContact(const std::shared_ptr<HXABContact>& contact) const;
    NSInteger listSections();
    void pickFromList(const std::shared_ptr<HXABContact>& contact, const NSIndexPath& indexPath);
    void logQueueingEvent();
    std::shared_ptr<HXGroup> group_;
    std::shared_ptr<UITableView> contactTableView_;
    std::shared_ptr<HXTokenTextField> tokenField_;
    std::shared_ptr<UIScrollView> tokenScrollView_;
    std::string proposedSearchString_;
    std::optional<std::string> lastSearchString_;
    std::vector<std::string> memberUserIds_;
    bool hasTrackedSearchEvent_ = false;
    std::uint64_t searchGeneration_ = 0;
    void buildNearbyStrip();
    bool showsNearbyStrip() const;
    std::shared_ptr<HXBluetoothProximityManager> proximityManager_;
    std::shared_ptr<UICollectionView> proximityHeaderView_;
    std::shared_ptr<UICollectionViewFlowLayout> proximityHeaderViewLayout_;
    std::shared_ptr<class HXNearbyStripSource> nearbyStripSource_;
    std::vector<std::shared_ptr<HXUser>> nearbyUsers_;
    NSNotificationCenter::Token nearbyObserver_;
    bool hasTrackedBeaconPermissionEvent_ = false;
};
