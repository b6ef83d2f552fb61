#pragma once
// The conversation list (the home tray): every group and direct conversation in the inbox, newest
// activity first, with an unread count per row; a section header that doubles as the inbox-refresh
// indicator and holds the mark-all-read button; the platform's pull-to-refresh; a search of
// conversations and contacts on top; a bottom bar with start-group, news and settings; hiding a
// conversation by swiping its row; the footer with the invite button and the build. The left tray
// of the phone's deck and the left pane of the pad. The row of the open conversation stays selected.

#include "Classes/Controllers/Groups/HXTokenizedContactSelectorViewController.h"
#include "Classes/Controllers/Shell/HXHomeTrayTableFooterView.h"
#include "Classes/Views/HXBaseTableViewController.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"

#include <memory>
#include <string>
#include <vector>

class HXButton;
class HXChat;
class HXIconButton;
class UIActivityIndicatorView;
class UIImageView;
class UILabel;
class UIToolbar;

class HXHomeTrayViewController : public HXBaseTableViewController,
                                 public HXHomeTrayTableFooterViewDelegate,
                                 public HXTokenizedContactSelectorViewControllerDelegate,
                                 public MFMessageComposeViewControllerDelegate {
public:
    HXHomeTrayViewController();
    ~HXHomeTrayViewController() override;
    // Makes the list and registers its observations.
    static std::shared_ptr<HXHomeTrayViewController> create();

    // Forgets the selected row (the view manager asks when no conversation is open any more).
    virtual void clearSelection() { clearAllSelections(true); }
    void clearAllSelections(bool animated);
    // On the main queue: selects the row of the open conversation and deselects any other.
    void makeSureRightCellIsSelectedAnimated(bool animated);
    // The first-group check, 0.4 s from now (a pending one is replaced).
    void maybeShowFirstGroupCell();
    bool showsNewGroupCell() const { return showsNewGroupCell_; }

    // ---- the view's life ----
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // ---- the fetch and the table ----
    void setupFetchController() override;
    NSManagedObjectPtr dataForTableAtIndexPath(UITableView* table, const NSIndexPath& indexPath) override;
    NSInteger numberOfSectionsInTableView(UITableView* tableView) override;
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    double tableViewHeightForHeaderInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, NSInteger section) override;
    void tableViewWillDisplayCellForRowAtIndexPath(UITableView* tableView, const std::shared_ptr<UITableViewCell>& cell,
                                                   const NSIndexPath& indexPath) override;
    std::optional<NSIndexPath> tableViewWillSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    bool tableViewCanEditRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    UITableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    std::string tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(UITableView* tableView,
                                                                          const NSIndexPath& indexPath) override;
    void tableViewCommitEditingStyleForRowAtIndexPath(UITableView* tableView, UITableViewCellEditingStyle style,
                                                      const NSIndexPath& indexPath) override;

    // ---- store changes (only those of the list's own controller) ----
    void controllerWillChangeContent(NSFetchedResultsController* controller) override;
    void controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(NSFetchedResultsController* controller,
                                                                       const NSManagedObjectPtr& object,
                                                                       std::optional<NSIndexPath> indexPath,
                                                                       NSFetchedResultsChangeType type,
                                                                       std::optional<NSIndexPath> newIndexPath) override;
    void controllerDidChangeSectionAtIndexForChangeType(NSFetchedResultsController* controller,
                                                        const NSFetchedResultsSectionInfo& sectionInfo,
                                                        std::size_t sectionIndex, NSFetchedResultsChangeType type) override;
    void controllerDidChangeContent(NSFetchedResultsController* controller) override;

    // ---- search ----
    void searchDisplayControllerWillBeginSearch(UISearchDisplayController* controller) override;
    bool searchDisplayControllerShouldReloadTableForSearchString(UISearchDisplayController* controller,
                                                                 const std::string& searchString) override;
    void searchDisplayControllerDidEndSearch(UISearchDisplayController* controller) override;
    // Sections of the search results, each {"results": rows}.
    struct SearchSection {
        std::vector<NSManagedObjectPtr> results;
    };
    const std::vector<SearchSection>& searchResults() const { return searchResults_; }

    // ---- the bottom bar, the header, the footer ----
    void setupOtherViews();
    void updateNewsBar();
    void updateSearchBarFrame();
    void updateSettingsAlertViewVisibility();
    void tappedNews();
    void tappedSettings();
    void markEverythingRead();
    void userPulledToRefresh();
    void handleInboxBegin();
    void handleInboxEnd();
    void handleAutostartBegin();
    void handleAutostartEnd();
    void updateUnread();
    void footerViewDidTapInvite(HXHomeTrayTableFooterView* footer) override;
    // The invite flow: the selector in its phone-only invite mode, then the text composer.
    bool contactSelectorPickedContacts(HXTokenizedContactSelectorViewController* selector,
                                       const std::vector<HXTokenObject>& picked) override;
    void contactSelectorCancelledAdd(HXTokenizedContactSelectorViewController* selector) override;
    void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                         MessageComposeResult result) override;
    const std::shared_ptr<HXTokenizedContactSelectorViewController>& inviteSelector() const { return inviteSelector_; }

    const std::shared_ptr<UITableView>& homeTableView() const { return homeTableView_; }
    const std::shared_ptr<UIToolbar>& toolBarView() const { return toolBarView_; }
    const std::shared_ptr<HXButton>& startGroupButton() const { return startGroupButton_; }
    const std::shared_ptr<HXIconButton>& newsButton() const { return newsButton_; }
    const std::shared_ptr<HXIconButton>& settingsButton() const { return settingsButton_; }
    const std::shared_ptr<UIImageView>& settingsAlertView() const { return settingsAlertView_; }
    const std::shared_ptr<HXButton>& markAllReadButton() const { return markAllReadButton_; }
    const std::shared_ptr<HXHomeTrayTableFooterView>& footerView() const { return footerView_; }
    const std::shared_ptr<UILabel>& headerLabel() const { return headerLabel_; }
    const std::shared_ptr<UILabel>& headerLabelLoading() const { return headerLabelLoading_; }
    const std::shared_ptr<UIActivityIndicatorView>& headerSpinner() const { return headerSpinner_; }
    bool isShowingNews() const { return isShowingNews_; }

    // The id and values of the placeholder first-group row.
    static constexpr const char* kFirstGroupId = "-666";
    static constexpr const char* kFirstGroupChatType = "your_first_group_cell";

private:
    std::shared_ptr<HXTokenizedContactSelectorViewController> inviteSelector_;
    void registerObservations();
    // The conversation open in the centre, as the view manager remembers it: read once for a pass
    // over every row, not once a row.
    struct OpenConversation {
        std::optional<std::string> reference;
        bool group = false;
        bool user = false;
    };
    static OpenConversation openConversation();
    static bool isOpenConversation(const NSManagedObjectPtr& object, const OpenConversation& open);
    bool isOpenConversation(const NSManagedObjectPtr& object) const;
    void showFirstGroupCellDelayed();
    void removeNewGroupCell();
    void maybeSwapWelcome();
    void openSearchResult(const NSManagedObjectPtr& object);
    void updateUnreadBackgroundThread();
    void updateUnreadBackgroundThreadDelayed();
    bool isSearchTable(const UITableView* table) const;

    std::shared_ptr<UITableView> homeTableView_;
    std::vector<SearchSection> searchResults_;
    bool isShowingNews_ = false;
    bool justSelectedSomethingFromSearchResults_ = false;
    bool showsNewGroupCell_ = false;
    std::shared_ptr<UILabel> headerLabel_, headerLabelLoading_;
    std::shared_ptr<UIActivityIndicatorView> headerSpinner_;
    std::shared_ptr<HXHomeTrayTableFooterView> footerView_;
    std::shared_ptr<UIToolbar> toolBarView_;
    std::shared_ptr<HXButton> startGroupButton_;
    std::shared_ptr<HXIconButton> newsButton_, settingsButton_;
    std::shared_ptr<UIImageView> settingsAlertView_;
    std::shared_ptr<HXButton> markAllReadButton_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
