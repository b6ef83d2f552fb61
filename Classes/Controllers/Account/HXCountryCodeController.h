#pragma once
// A searchable list of countries with their international calling codes, from the country table.
// The picker never closes itself: its delegate hears the pick and closes it.

#include "Platform/UIKit/UISearchBar.h"
#include "Platform/UIKit/UITableViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXCountryCodeController;

class HXCountryCodeControllerDelegate {
public:
    virtual ~HXCountryCodeControllerDelegate() = default;
    // The code is digits without "+", as the country table holds it.
    virtual void countryCodeControllerPickedCountryCodeAndCountry(HXCountryCodeController& controller,
                                                                 const std::string& code, const std::string& country) {}
};

class HXCountryCodeController : public UITableViewController, public UISearchDisplayDelegate {
public:
    HXCountryCodeController() : UITableViewController(UITableViewStylePlain) {}
    static std::shared_ptr<HXCountryCodeController> create() { return std::make_shared<HXCountryCodeController>(); }

    std::shared_ptr<HXCountryCodeControllerDelegate> countryDelegate() const { return countryDelegate_.lock(); }
    void setCountryDelegate(std::weak_ptr<HXCountryCodeControllerDelegate> d) { countryDelegate_ = std::move(d); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    bool searchDisplayControllerShouldReloadTableForSearchString(UISearchDisplayController* controller,
                                                                 const std::string& searchString) override;

    // The table's names in plain code-point order.
    static std::vector<std::string> sortedCountryNames();
    // The sorted names that contain the text, ignoring case and diacritics.
    static std::vector<std::string> namesMatching(const std::string& text);

    std::shared_ptr<UISearchDisplayController> searchDisplayController() const { return searchDisplayController_; }
    const std::optional<std::vector<std::string>>& searchResults() const { return searchResults_; }

private:
    bool isResultsTable(UITableView* tableView) const;

    std::weak_ptr<HXCountryCodeControllerDelegate> countryDelegate_;
    std::shared_ptr<UISearchDisplayController> searchDisplayController_;
    std::optional<std::vector<std::string>> searchResults_;
};
