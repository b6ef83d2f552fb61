#pragma once
// Sends a group's join link to contacts picked from the user's contact list on the service: the
// contacts who use the service, by initial letter, with a search, an all-contacts row that picks
// or clears everyone, and a toolbar button that counts the picked ones.

#include "Classes/Views/HXBaseTableViewController.h"

#include <memory>
#include <string>
#include <vector>

class HXButton;
class HXView;

class HXShareToHuxloViewController : public HXBaseTableViewController {
public:
    explicit HXShareToHuxloViewController(std::string groupId);
    static std::shared_ptr<HXShareToHuxloViewController> initWithGroupId(const std::string& groupId);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void setupFetchController() override;

    void updateSelectedContactsNumber();
    void allContacts();
    void share();
    void close();

    // What the selection holds: the ids of the picked contacts, in the order they were picked.
    std::vector<std::string> selectedRecipientIds();
    bool allRowsSelected();

    NSInteger numberOfSectionsInTableView(UITableView* tableView) override;
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForHeaderInSection(UITableView* tableView, NSInteger section) override;
    std::string tableViewTitleForHeaderInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void tableViewDidDeselectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void searchDisplayControllerWillBeginSearch(UISearchDisplayController* controller) override;
    bool searchDisplayControllerShouldReloadTableForSearchString(UISearchDisplayController* controller,
                                                                 const std::string& searchString) override;

    const std::string& groupId() const { return groupId_; }
    const std::shared_ptr<HXView>& toolbar() const { return toolbar_; }
    const std::shared_ptr<HXButton>& shareButton() const { return shareButton_; }
    const std::shared_ptr<HXView>& allContactsRow() const { return allContactsRow_; }

private:
    std::shared_ptr<NSFetchRequest> relationshipsRequest(const std::string& search) const;
    std::string groupId_;
    std::shared_ptr<HXView> toolbar_;
    std::shared_ptr<HXButton> shareButton_;
    std::shared_ptr<HXView> allContactsRow_;
    std::shared_ptr<UIView> header_;
    std::vector<NSIndexPath> selectionOrder_;
    bool sharing_ = false;
};
