/*
 * Serves two tables from one data source: the full country list and the search results. Both use
 * names in one fixed byte order, taken from the country table, so a row index means the same
 * country when its cell is filled and when it is tapped. Typing replaces the stored results before
 * the results table reloads. A tap passes the code and the name to the delegate, which is held
 * weakly.
 */
#include "Classes/Controllers/Account/HXCountryCodeController.h"

#include "Classes/Foundation/HXInternational.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <algorithm>

// A name that starts with an accented letter sorts after the plain ones: "Å" begins with byte C3,
// above "Z" at 5A.
std::vector<std::string> HXCountryCodeController::sortedCountryNames() {
    std::vector<std::string> names;
    for (const auto& [name, code] : HXInternational::countryCodesMap()) names.push_back(name);
    // Plain comparison of the bytes: UTF-8 keeps the code-point order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> HXCountryCodeController::namesMatching(const std::string& text) {
    const auto options = NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch;
    // Text and names are folded the same way, so "cote" finds "Côte". An empty text is found at
    // position 0 of each name and so returns the full list.
    const std::string needle = NSString::foldedString(text, options);
    std::vector<std::string> out;
    for (const auto& name : sortedCountryNames()) {
        if (NSString::foldedString(name, options).find(needle) != std::string::npos) out.push_back(name);
    }
    return out;
}

void HXCountryCodeController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle(NSLocalizedString("select-country-label"));
    view()->setBackgroundColor(UIColor::whiteColor());
    // The search bar and its controller are made once, even if the view is loaded again.
    if (!searchDisplayController_) {
        auto bar = UISearchBar::create();
        bar->setShowsCancelButton(false);
        bar->sizeToFit();
        tableView()->setTableHeaderView(bar);
        searchDisplayController_ = UISearchDisplayController::initWithSearchBarContentsController(bar, this);
        auto self = std::static_pointer_cast<HXCountryCodeController>(shared_from_this());
        // This controller owns the search controller, so strong references back would close a
        // cycle.
        searchDisplayController_->delegate = std::weak_ptr<UISearchDisplayDelegate>(self);
        searchDisplayController_->searchResultsDataSource = std::weak_ptr<UITableViewDataSource>(self);
        searchDisplayController_->searchResultsDelegate = std::weak_ptr<UITableViewDelegate>(self);
    }
}

void HXCountryCodeController::viewWillAppear(bool animated) {
    UITableViewController::viewWillAppear(animated);
    // The list, search bar first, starts below the bars.
    const CGFloat top = UIViewControllerHXAdditions::generalTopInset(*this);
    tableView()->setContentInset(UIEdgeInsetsMake(top, 0, 0, 0));
    // The offset has to match the inset: with a top of 64 the list scrolls to -64, which rests the
    // search bar just below the bars instead of under them.
    tableView()->setContentOffset(CGPointMake(0, -top));
    auto nav = navigationController();
    // Alone on its stack the picker has no screen to go back to, so a cancel button closes it
    // without reporting a pick.
    if (nav && nav->viewControllers().size() == 1) {
        std::weak_ptr<UIViewController> weak = std::static_pointer_cast<UIViewController>(shared_from_this());
        navigationItem()->setLeftBarButtonItem(
            HXButton::barButtonItemWithTitleTargetAction(NSLocalizedString("cancel-label"), this, [weak](UIControl&, UIEvent*) {
                if (auto s = weak.lock()) UIViewControllerHXAdditions::dismissAnimated(*s);
            }));
    } else {
        UIViewControllerHXAdditions::setBackButton(*this);
    }
}

bool HXCountryCodeController::isResultsTable(UITableView* tableView) const {
    return searchDisplayController_ && tableView == searchDisplayController_->searchResultsTableView().get();
}

NSInteger HXCountryCodeController::tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger) {
    // Before the first search there are no stored results, which counts as zero rows.
    if (isResultsTable(tableView)) return searchResults_ ? NSInteger(searchResults_->size()) : 0;
    return NSInteger(HXInternational::countryCodesMap().size());
}

std::shared_ptr<UITableViewCell> HXCountryCodeController::tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                                       const NSIndexPath& indexPath) {
    auto cell = tableView->dequeueReusableCellWithIdentifier("Cell");
    if (!cell) {
        // Fonts and colours are set once for a new cell; a reused one keeps them and gets only new
        // texts.
        cell = UITableViewCell::create(UITableViewCellStyleValue1, "Cell");
        cell->detailTextLabel()->setFont(UIFont::boldSystemFontOfSize(18));
        cell->detailTextLabel()->setTextColor(UIColor::colorWithRedGreenBlueAlpha(130 / 255.0, 129 / 255.0, 123 / 255.0, 1));
        cell->textLabel()->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.04, 0.144, 0.197, 1));
    }
    // Must be the same list that the selection method indexes, or a tap would report another
    // country than the row shows.
    const auto names = isResultsTable(tableView) ? searchResults_.value_or(std::vector<std::string>{}) : sortedCountryNames();
    if (indexPath.row < names.size()) {
        const std::string& name = names[indexPath.row];
        cell->textLabel()->setText(name);
        // The lookup throws for an unknown name, but these names come from the same table.
        cell->detailTextLabel()->setText("+" + HXInternational::countryCodesMap().at(name));
    }
    return cell;
}

void HXCountryCodeController::tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {
    auto delegate = countryDelegate();
    // The delegate may be gone by now, and then the tap does nothing.
    if (!delegate) return;
    const auto names = isResultsTable(tableView) ? searchResults_.value_or(std::vector<std::string>{}) : sortedCountryNames();
    if (indexPath.row >= names.size()) return;
    const std::string name = names[indexPath.row];
    delegate->countryCodeControllerPickedCountryCodeAndCountry(*this, HXInternational::countryCodesMap().at(name), name);
}

bool HXCountryCodeController::searchDisplayControllerShouldReloadTableForSearchString(UISearchDisplayController*,
                                                                                     const std::string& searchString) {
    searchResults_.reset();
    searchResults_ = namesMatching(searchString);
    // True makes the results table reload, so the new results have to be stored before this
    // returns.
    return true;
}
