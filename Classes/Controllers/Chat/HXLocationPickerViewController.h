#pragma once
// The screen on which the user chooses the location to attach: the current position first, then
// the venues near it from the venue search. The search bar filters those venues by name as the
// user types and offers to ask the service for venues matching the text. The choice goes to the
// delegate and the picker closes itself.

#include "Classes/Controllers/Chat/HXLocationPickerDelegate.h"
#include "Classes/Views/HXBaseTableViewController.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UISearchBar.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

class HXLocationPickerViewController : public HXBaseTableViewController, public UISearchBarDelegate {
public:
    enum SearchStatus { kPrompt = 0, kSearching = 1, kFailed = 2, kResults = 3 };
    static constexpr double kRowHeight = 50;

    HXLocationPickerViewController();
    ~HXLocationPickerViewController() override;
    static std::shared_ptr<HXLocationPickerViewController> create() {
        return std::make_shared<HXLocationPickerViewController>();
    }

    void setDelegate(std::weak_ptr<HXLocationPickerDelegate> d) { delegate_ = std::move(d); }
    const nlohmann::json& venues() const { return venues_; }
    const nlohmann::json& searchVenues() const { return searchVenues_; }
    int searchStatus() const { return searchStatus_; }

    // The great-circle distance in statute miles ('M'), kilometres ('K') or nautical miles ('N').
    static double distanceBetweenCoordinates(double lat1, double lon1, double lat2, double lon2, char unit);

    void viewDidLoad() override;
    void locationManagerUpdated();
    void placemarkUpdated();
    void searchVenuesOnServerWithString(const std::string& text);
    void addFooterViewToBalanceCellSeparator();
    // The search results list (the search display controller's table).
    std::shared_ptr<UITableView> searchResultsTable() const;

    NSInteger numberOfSectionsInTableView(UITableView* tableView) override { (void)tableView; return 1; }
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                    const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

    void searchDisplayControllerWillBeginSearch(UISearchDisplayController* controller) override;
    bool searchDisplayControllerShouldReloadTableForSearchString(UISearchDisplayController* controller,
                                                                 const std::string& searchString) override;
    bool searchBarShouldBeginEditing(UISearchBar* searchBar) override;
    void searchBarTextDidChange(UISearchBar* searchBar, const std::string& searchText) override;
    void searchBarCancelButtonClicked(UISearchBar* searchBar) override;
    void searchBarSearchButtonClicked(UISearchBar* searchBar) override;

private:
    bool isSearchTable(UITableView* table) const;
    void refreshVenues(bool replaceOnShortcut);
    void dismissPicker();
    void deselectLater(UITableView* table, const NSIndexPath& indexPath);

    nlohmann::json venues_ = nlohmann::json::array();
    nlohmann::json searchVenues_ = nlohmann::json::array();
    int searchStatus_ = kPrompt;
    std::weak_ptr<HXLocationPickerDelegate> delegate_;
    NSNotificationCenter::Token locationObserver_, placemarkObserver_;
};
