#include "Classes/Controllers/Chat/HXLocationPickerViewController.h"

#include "Classes/Controllers/Chat/FoursquareManager.h"
#include "Classes/Singletons/HXLocationManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXBaseCell.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXSearchBar.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"

#include <algorithm>
#include <cmath>

namespace {

std::string lower(const std::string& s) { return NSString::lowercaseString(s); }

std::string venueName(const nlohmann::json& venue) {
    if (venue.is_object()) {
        auto n = venue.find("name");
        if (n != venue.end() && n->is_string()) return n->get<std::string>();
    }
    return {};
}

std::string venueAddress(const nlohmann::json& venue) {
    if (!venue.is_object()) return {};
    auto location = venue.find("location");
    if (location == venue.end() || !location->is_object()) return {};
    auto a = location->find("address");
    return a != location->end() && a->is_string() ? a->get<std::string>() : std::string();
}

}  // namespace

double HXLocationPickerViewController::distanceBetweenCoordinates(double lat1, double lon1, double lat2, double lon2,
                                                                  char unit) {
    constexpr double pi = 3.141592653589793;
    auto rad = [](double d) { return d * pi / 180; };
    const double theta = lon1 - lon2;
    double c = std::sin(rad(lat1)) * std::sin(rad(lat2)) + std::cos(rad(lat1)) * std::cos(rad(lat2)) * std::cos(rad(theta));
    // Rounding can put the cosine a hair outside [-1, 1] (identical points), where arccos has no value.
    c = std::clamp(c, -1.0, 1.0);
    double d = std::acos(c) * 180 / pi * 60 * 1.1515;
    if (unit == 'K') return d * 1.609344;
    if (unit == 'N') return d * 0.8684;
    return d;
}

HXLocationPickerViewController::HXLocationPickerViewController() : HXBaseTableViewController(UITableViewStylePlain) {}

HXLocationPickerViewController::~HXLocationPickerViewController() {
    auto& center = NSNotificationCenter::defaultCenter();
    if (locationObserver_) center.removeObserver(locationObserver_);
    if (placemarkObserver_) center.removeObserver(placemarkObserver_);
    if (auto table = tableView()) table->setTableHeaderView(nullptr);
}

void HXLocationPickerViewController::viewDidLoad() {
    setHasSearch(true);
    HXBaseTableViewController::viewDidLoad();
    searchVenues_ = nlohmann::json::array();
    HXLocationManager::sharedManager()->startLocationUpdates();
    refreshVenues(true);
    searchStatus_ = kPrompt;
    setTitle(NSLocalizedString("location-header-label"));
    std::weak_ptr<HXLocationPickerViewController> weak = sharedAs<HXLocationPickerViewController>();
    navigationItem()->setLeftBarButtonItem(HXButton::barButtonItemWithTitleTargetAction(
        NSLocalizedString("cancel-label"), this, [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock()) self->dismissPicker();
        }));
    auto& center = NSNotificationCenter::defaultCenter();
    locationObserver_ = center.addObserverForName(kHXLocationUpdated, nullptr, nullptr, [weak](const NSNotification&) {
        if (auto self = weak.lock()) self->locationManagerUpdated();
    });
    placemarkObserver_ = center.addObserverForName(kHXPlacemarkUpdated, nullptr, nullptr, [weak](const NSNotification&) {
        if (auto self = weak.lock()) self->placemarkUpdated();
    });
    addFooterViewToBalanceCellSeparator();
    if (searchBar) {
        tableView()->setTableHeaderView(searchBar);
        searchBar->setDelegate(sharedAs<UISearchBarDelegate>());
        searchBar->setTintColor(UIColor::colorWithRedGreenBlueAlpha(0.424, 0.459, 0.486, 1));
    }
}

void HXLocationPickerViewController::refreshVenues(bool replaceOnShortcut) {
    std::weak_ptr<HXLocationPickerViewController> weak = sharedAs<HXLocationPickerViewController>();
    auto manager = FoursquareManager::sharedManager();
    manager->refreshVenuesForLocationWithFinishBlock(
        HXLocationManager::sharedManager()->lastKnownLocation(),
        [weak, replaceOnShortcut](const nlohmann::json& venues, bool failed) {
            auto self = weak.lock();
            if (!self) return;
            if (venues.is_array()) {
                self->venues_ = venues;
            } else if (!failed && replaceOnShortcut) {
                auto nearby = FoursquareManager::sharedManager()->nearbyVenues();
                self->venues_ = nearby.is_array() ? nearby : nlohmann::json::array();
            } else {
                return;
            }
            if (auto table = self->tableView()) table->reloadData();
        });
}

void HXLocationPickerViewController::locationManagerUpdated() {
    if (!NSThread::isMainThread()) {
        std::weak_ptr<HXLocationPickerViewController> weak = sharedAs<HXLocationPickerViewController>();
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->locationManagerUpdated();
        });
        return;
    }
    refreshVenues(false);
}

void HXLocationPickerViewController::placemarkUpdated() {
    if (!NSThread::isMainThread()) {
        std::weak_ptr<HXLocationPickerViewController> weak = sharedAs<HXLocationPickerViewController>();
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->placemarkUpdated();
        });
        return;
    }
    if (auto table = tableView()) table->reloadData();
}

void HXLocationPickerViewController::addFooterViewToBalanceCellSeparator() {
    auto footer = UIView::create({{0, 0}, {view()->bounds().size.width, 1}});
    footer->setBackgroundColor(UIColor::colorWithWhiteAlpha(1, 0.3));
    tableView()->setTableFooterView(footer);
}

std::shared_ptr<UITableView> HXLocationPickerViewController::searchResultsTable() const {
    return searchDisplayController ? searchDisplayController->searchResultsTableView() : nullptr;
}

bool HXLocationPickerViewController::isSearchTable(UITableView* table) const {
    return searchDisplayController && table == searchDisplayController->searchResultsTableView().get();
}

NSInteger HXLocationPickerViewController::tableViewNumberOfRowsInSection(UITableView* table, NSInteger) {
    if (isSearchTable(table))
        return static_cast<NSInteger>(searchVenues_.size()) + (searchStatus_ == kResults ? 0 : 1);
    return static_cast<NSInteger>(venues_.size()) + 1;
}

double HXLocationPickerViewController::tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath&) {
    return kRowHeight;
}

std::shared_ptr<UITableViewCell> HXLocationPickerViewController::tableViewCellForRowAtIndexPath(UITableView* table,
                                                                                               const NSIndexPath& indexPath) {
    auto cell = table->dequeueReusableCellWithIdentifier("LocationPickerCell");
    if (!cell) {
        cell = HXBaseCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, "LocationPickerCell");
    }
    auto title = cell->textLabel();
    auto detail = cell->detailTextLabel();
    title->setFont(UIFont::boldSystemFontOfSize(14));
    title->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.380, 0.373, 0.353, 1));
    title->setText("");
    detail->setFont(UIFont::systemFontOfSize(11));
    detail->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.624, 0.620, 0.596, 1));
    detail->setText("");
    detail->setNumberOfLines(1);
    detail->setAdjustsFontSizeToFitWidth(false);
    cell->setAccessoryView(nullptr);
    cell->setBackgroundColor(UIColor::whiteColor());
    cell->setSelectionStyle(UITableViewCellSelectionStyleDefault);
    const std::size_t row = indexPath.row;
    if (isSearchTable(table)) {
        if (row < searchVenues_.size()) {
            title->setText(venueName(searchVenues_[row]));
            detail->setText(venueAddress(searchVenues_[row]));
        } else if (searchStatus_ == kPrompt) {
            title->setText(NSLocalizedString("venue-search-prompt-search"));
            detail->setText(NSLocalizedString("venue-search-prompt-search-detail"));
        } else if (searchStatus_ == kFailed) {
            title->setText(NSLocalizedString("venue-search-failed"));
        } else if (searchStatus_ == kSearching) {
            title->setText(NSLocalizedString("venue-search-searching"));
            auto spinner = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleGray);
            spinner->startAnimating();
            cell->setAccessoryView(spinner);
            cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        }
        return cell;
    }
    if (row == 0) {
        title->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.098, 0.573, 0.765, 1));
        auto manager = HXLocationManager::sharedManager();
        if (manager->lastKnownLocation()) {
            title->setText(NSLocalizedString("current-location-label"));
            detail->setText(manager->locationDescription());
        } else {
            title->setText(NSLocalizedString("location-locate-error-message"));
            detail->setText(NSLocalizedString("please-enable-location-message"));
            detail->setAdjustsFontSizeToFitWidth(true);
        }
        return cell;
    }
    if (row - 1 < venues_.size()) {
        title->setText(venueName(venues_[row - 1]));
        detail->setText(venueAddress(venues_[row - 1]));
    }
    return cell;
}

void HXLocationPickerViewController::dismissPicker() {
    std::shared_ptr<UIViewController> target = navigationController();
    if (!target) target = sharedAs<UIViewController>();
    if (target && target->presentingViewController()) target->dismissViewControllerAnimatedCompletion(true, nullptr);
}

void HXLocationPickerViewController::deselectLater(UITableView* table, const NSIndexPath& indexPath) {
    std::weak_ptr<UIView> weakTable = table ? table->sharedAs<UIView>() : nullptr;
    NSObjectHXAdditions::performBlockAfterDelay(
        [weakTable, indexPath] {
            if (auto t = std::dynamic_pointer_cast<UITableView>(weakTable.lock())) t->deselectRowAtIndexPathAnimated(indexPath, true);
        },
        0.1);
}

void HXLocationPickerViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    const std::size_t row = indexPath.row;
    if (isSearchTable(table)) {
        if (row < searchVenues_.size()) {
            const nlohmann::json venue = searchVenues_[row];
            HXTracker::logEvent("Select_Location");
            if (auto d = delegate_.lock()) d->pickedVenue(venue);
            dismissPicker();
            deselectLater(table, indexPath);
        } else if (searchStatus_ == kPrompt) {
            searchStatus_ = kSearching;
            HXTracker::logEvent("Search_Location_Server");
            searchVenuesOnServerWithString(searchBar ? searchBar->text() : std::string());
            table->reloadRowsAtIndexPathsWithRowAnimation({indexPath}, UITableViewRowAnimationNone);
        }
        return;
    }
    if (row == 0) {
        if (HXLocationManager::sharedManager()->lastKnownLocation()) {
            HXTracker::logEvent("Select_Location");
            if (auto d = delegate_.lock()) d->pickedCurrentLocation();
        } else {
            HXLocationManager::sharedManager()->startLocationUpdates();
        }
        dismissPicker();
        deselectLater(table, indexPath);
        return;
    }
    if (row - 1 < venues_.size()) {
        const nlohmann::json venue = venues_[row - 1];
        HXTracker::logEvent("Select_Location");
        if (auto d = delegate_.lock()) d->pickedVenue(venue);
        dismissPicker();
        deselectLater(table, indexPath);
    }
}

void HXLocationPickerViewController::searchDisplayControllerWillBeginSearch(UISearchDisplayController* controller) {
    auto results = controller->searchResultsTableView();
    results->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    results->separatorStyle = UITableViewCellSeparatorStyleNone;
}

bool HXLocationPickerViewController::searchDisplayControllerShouldReloadTableForSearchString(UISearchDisplayController*,
                                                                                            const std::string& text) {
    searchStatus_ = kPrompt;
    searchVenues_ = nlohmann::json::array();
    const std::string needle = lower(text);
    for (const auto& venue : venues_)
        if (lower(venueName(venue)).find(needle) != std::string::npos) searchVenues_.push_back(venue);
    if (auto results = searchResultsTable()) results->reloadData();
    return true;
}

// The search bar's events go on to the search display controller, which shows the results list.
bool HXLocationPickerViewController::searchBarShouldBeginEditing(UISearchBar* bar) {
    return searchDisplayController ? searchDisplayController->searchBarShouldBeginEditing(bar) : true;
}

void HXLocationPickerViewController::searchBarTextDidChange(UISearchBar* bar, const std::string& text) {
    if (searchDisplayController) searchDisplayController->searchBarTextDidChange(bar, text);
}

void HXLocationPickerViewController::searchBarCancelButtonClicked(UISearchBar* bar) {
    if (searchDisplayController) searchDisplayController->searchBarCancelButtonClicked(bar);
}

void HXLocationPickerViewController::searchBarSearchButtonClicked(UISearchBar* bar) {
    const std::string text = bar ? bar->text() : std::string();
    if (text.empty()) return;
    searchStatus_ = kSearching;
    searchVenuesOnServerWithString(text);
    if (auto results = searchResultsTable()) results->reloadData();
}

void HXLocationPickerViewController::searchVenuesOnServerWithString(const std::string& text) {
    std::weak_ptr<HXLocationPickerViewController> weak = sharedAs<HXLocationPickerViewController>();
    FoursquareManager::sharedManager()->searchVenuesNearLocationWithSearchStringWithFinishBlock(
        HXLocationManager::sharedManager()->lastKnownLocation(), text, [weak](const nlohmann::json& venues, bool) {
            auto self = weak.lock();
            if (!self) return;
            auto results = self->searchResultsTable();
            if (!venues.is_array() || venues.size() < 2) {
                self->searchStatus_ = kFailed;
                if (results) results->reloadData();
                return;
            }
            self->searchStatus_ = kResults;
            self->searchVenues_ = venues;
            if (results) {
                results->reloadData();
                results->setContentOffset({0, -results->contentInset().top});
            }
        });
}
