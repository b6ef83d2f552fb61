#include "Classes/Controllers/Groups/HXShareToHuxloViewController.h"

#include "Classes/Controllers/Groups/HXMultiSelectCell.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Platform/CoreData/NSSortDescriptor.h"
#include "Platform/CoreGraphics/CGGradient.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Net/HTTPTask.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace {

void verticalGradient(CGContext& c, CGRect rect, const CGColor& top, const CGColor& bottom) {
    auto gradient = CGGradient::createWithColors({top, bottom}, {0.0, 1.0});
    c.saveGState();
    c.addRect(rect);
    c.clip();
    c.drawLinearGradient(*gradient, CGPointMake(0, CGRectGetMinY(rect)), CGPointMake(0, CGRectGetMaxY(rect)));
    c.restoreGState();
}

}  // namespace

HXShareToHuxloViewController::HXShareToHuxloViewController(std::string groupId)
    : HXBaseTableViewController(UITableViewStylePlain), groupId_(std::move(groupId)) {
    clearsSelectionOnViewWillAppear = false;
}

std::shared_ptr<HXShareToHuxloViewController> HXShareToHuxloViewController::initWithGroupId(const std::string& groupId) {
    auto screen = std::make_shared<HXShareToHuxloViewController>(groupId);
    std::weak_ptr<HXShareToHuxloViewController> weak = screen;
    screen->shareButton_ = HXButton::create();
    screen->shareButton_->configureGreenFilledInPillButton();
    screen->shareButton_->setTitle(NSLocalizedString("select-contacts-label"));
    screen->shareButton_->setTitleFont(UIFont::boldSystemFontOfSize(16));
    screen->shareButton_->setXPadding(10);
    screen->shareButton_->setYPadding(6);
    screen->shareButton_->setEnabled(false);
    screen->shareButton_->addTargetActionForControlEvents(screen.get(), [weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->share();
    }, UIControlEventTouchUpInside);

    screen->toolbar_ = HXView::create();
    screen->toolbar_->setDrawBlock([](HXView& v, CGContext& c) {
        const CGRect b = v.bounds();
        verticalGradient(c, b, CGColor::rgb(0.89, 0.89, 0.894, 1), CGColor::rgb(0.788, 0.796, 0.816, 1));
        c.setFillColor(CGColor::rgb(0.631, 0.639, 0.659, 1));
        c.fillRect(CGRectMake(0, 0, b.size.width, 1));
        c.setFillColor(CGColor::gray(1, 0.2));
        c.fillRect(CGRectMake(0, 1, b.size.width, 1));
    });
    screen->toolbar_->addSubview(screen->shareButton_);

    screen->allContactsRow_ = HXView::create();
    screen->allContactsRow_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    screen->allContactsRow_->setDrawBlock([weak](HXView& v, CGContext& c) {
        auto s = weak.lock();
        if (!s) return;
        const CGRect b = v.bounds();
        const CGRect circle = CGRectMake(10, std::floor((b.size.height - 25) / 2), 25, 25);
        const bool all = s->allRowsSelected();
        HXDrawSelectionCircle(c, circle, all);
        if (!all && !s->tableView()->indexPathsForSelectedRows().empty()) {
            c.setGrayFillColor(0.6, 1);
            c.fillRect(CGRectMake(15, circle.origin.y + 10, 15, 4));
        }
        c.setFillColor(CGColor::rgb(0.606, 0.609, 0.57, 1));
        const UIFont font = UIFont::systemFontOfSize(16);
        const std::string text = NSLocalizedString("all-huxlo-contacts-label");
        const CGSize size = NSStringDrawing::sizeWithFont(text, font);
        NSStringDrawing::drawInRectWithFont(c, text, CGRectMake(45, std::floor((b.size.height - size.height) / 2), std::max(0.0, b.size.width - 55), size.height),
                                            font, NSLineBreakByTruncatingTail, NSTextAlignmentLeft);
    });
    screen->allContactsRow_->setUserInteractionEnabled(true);
    screen->allContactsRow_->addGestureRecognizer(UITapGestureRecognizer::create([weak](UIGestureRecognizer&) {
        if (auto s = weak.lock()) s->allContacts();
    }));
    return screen;
}

void HXShareToHuxloViewController::loadView() {
    HXBaseTableViewController::loadView();
    auto table = tableView();
    auto container = UIView::create(table->frame());
    container->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setView(container);
}

void HXShareToHuxloViewController::viewDidLoad() {
    setHasSearch(true);
    HXBaseTableViewController::viewDidLoad();
    setTitle(NSLocalizedString("share-to-huxlo-title"));
    auto table = tableView();
    table->separatorStyle = UITableViewCellSeparatorStyleNone;
    table->allowsMultipleSelection = true;
    table->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    std::weak_ptr<HXShareToHuxloViewController> weak = sharedAs<HXShareToHuxloViewController>();
    navigationItem()->setLeftBarButtonItem(HXButton::barButtonItemWithTitleTargetAction(
        NSLocalizedString("cancel-label"), this, [weak](UIControl&, UIEvent*) { if (auto s = weak.lock()) s->close(); }));
    if (searchBar) searchBar->setTintColor(UIColor::colorWithRedGreenBlueAlpha(0.835, 0.831, 0.812, 1));
    view()->addSubview(table);
    view()->addSubview(toolbar_);
    setupFetchController();
    HXApplicationTaskManager::sharedManager().updateRecentRelationships();
}

std::shared_ptr<NSFetchRequest> HXShareToHuxloViewController::relationshipsRequest(const std::string& search) const {
    auto request = NSFetchRequest::fetchRequestWithEntityName("HXRelationship");
    if (search.empty()) {
        request->setPredicate(NSPredicate::predicateWithFormat("isAppUser == YES AND hidden == 0"));
    } else {
        request->setPredicate(NSPredicate::predicateWithFormatArgs("name CONTAINS[cd] %@ AND isAppUser == YES AND hidden == 0", search));
    }
    request->setSortDescriptors({NSSortDescriptor("sortLetter", true), NSSortDescriptor("name", true)});
    request->setReturnsObjectsAsFaults(false);
    return request;
}

void HXShareToHuxloViewController::setupFetchController() {
    if (frc) return;
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) return;
    frc = NSFetchedResultsController::create(relationshipsRequest(""), context, "sortLetter", "");
    frc->performFetch();
    tableView()->reloadData();
    frc->setDelegate(std::static_pointer_cast<NSFetchedResultsControllerDelegate>(sharedAs<HXShareToHuxloViewController>()));
}

void HXShareToHuxloViewController::viewWillAppear(bool animated) {
    HXBaseTableViewController::viewWillAppear(animated);
    const CGRect b = view()->bounds();
    auto table = tableView();
    table->setFrame(b);
    toolbar_->setFrame(CGRectMake(0, b.size.height - 44, b.size.width, 44));
    UIEdgeInsets insets = table->contentInset();
    insets.bottom = 44;
    table->setContentInset(insets);
    if (!header_) header_ = UIView::create();
    header_->setFrame(CGRectMake(0, 0, b.size.width, 88));
    // The search bar moves from the table's header into this one.
    if (table->tableHeaderView() != header_) table->setTableHeaderView(nullptr);
    if (searchBar) {
        searchBar->setFrame(CGRectMake(0, 0, b.size.width, 44));
        header_->addSubview(searchBar);
    }
    allContactsRow_->setFrame(CGRectMake(0, 44, b.size.width, 44));
    header_->addSubview(allContactsRow_);
    table->setTableHeaderView(header_);
    updateSelectedContactsNumber();
}

bool HXShareToHuxloViewController::allRowsSelected() {
    auto table = tableView();
    NSInteger rows = 0;
    for (NSInteger s = 0; s < table->numberOfSections(); ++s) rows += table->numberOfRowsInSection(s);
    return rows > 0 && NSInteger(table->indexPathsForSelectedRows().size()) == rows;
}

std::vector<std::string> HXShareToHuxloViewController::selectedRecipientIds() {
    auto selected = tableView()->indexPathsForSelectedRows();
    // The order in which the rows were picked, then any the table selected by itself.
    std::vector<NSIndexPath> ordered;
    for (const auto& p : selectionOrder_) {
        if (std::find(selected.begin(), selected.end(), p) != selected.end() && std::find(ordered.begin(), ordered.end(), p) == ordered.end())
            ordered.push_back(p);
    }
    for (const auto& p : selected) {
        if (std::find(ordered.begin(), ordered.end(), p) == ordered.end()) ordered.push_back(p);
    }
    std::vector<std::string> ids;
    for (const auto& p : ordered) {
        auto relationship = std::dynamic_pointer_cast<HXRelationship>(frc ? frc->objectAtIndexPath(p) : nullptr);
        if (relationship && relationship->userId()) ids.push_back(*relationship->userId());
    }
    return ids;
}

void HXShareToHuxloViewController::updateSelectedContactsNumber() {
    allContactsRow_->setNeedsDisplay();
    const size_t n = tableView()->indexPathsForSelectedRows().size();
    if (n > 0) {
        shareButton_->setTitle(NSString::stringWithFormat(
            NSLocalizedString(n == 1 ? "share-with-huxlo-contacts-label-singular" : "share-with-huxlo-contacts-label-plural"), int(n)));
        shareButton_->setEnabled(!sharing_);
    } else {
        shareButton_->setTitle(NSLocalizedString("select-contacts-label"));
        shareButton_->setEnabled(false);
    }
    shareButton_->sizeToFit();
    const CGSize bar = toolbar_->bounds().size;
    const CGSize size = shareButton_->bounds().size;
    shareButton_->setFrame(CGRectMake(std::floor((bar.width - size.width) / 2), std::floor((bar.height - size.height) / 2), size.width, size.height));
}

void HXShareToHuxloViewController::allContacts() {
    auto table = tableView();
    if (allRowsSelected()) {
        for (const auto& p : table->indexPathsForSelectedRows()) table->deselectRowAtIndexPathAnimated(p, true);
        selectionOrder_.clear();
    } else {
        for (NSInteger s = 0; s < table->numberOfSections(); ++s) {
            for (NSInteger r = 0; r < table->numberOfRowsInSection(s); ++r) {
                auto p = NSIndexPath::indexPathForRowInSection(r, s);
                table->selectRowAtIndexPathAnimatedScrollPosition(p, true, UITableViewScrollPositionNone);
                if (std::find(selectionOrder_.begin(), selectionOrder_.end(), p) == selectionOrder_.end()) selectionOrder_.push_back(p);
            }
        }
    }
    updateSelectedContactsNumber();
}

void HXShareToHuxloViewController::share() {
    const auto ids = selectedRecipientIds();
    if (ids.empty() || sharing_) return;
    sharing_ = true;
    shareButton_->setEnabled(false);
    auto box = HXAlertView::showWorkingMessage(NSLocalizedString("sharing-working-message"));
    std::weak_ptr<HXShareToHuxloViewController> weak = sharedAs<HXShareToHuxloViewController>();
    auto succeeded = [weak, box] {
        DispatchQueue::main()->async([weak, box] {
            if (box) box->replaceWithGenericSuccessMessage();
            HXTracker::logEventWithParameters("Confirm_Share_Group", nlohmann::json{{"type", "Huxlo"}});
            if (auto s = weak.lock()) {
                s->sharing_ = false;
                UIViewControllerHXAdditions::dismissAnimated(*s);
            }
        });
    };
    // The list goes as one form field, "recipient_ids[]" once per id.
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        "groups/" + Net::URLEncoding::percentEncodedPathSegment(groupId_) + "/huxlo_shares", nlohmann::json{{"recipient_ids", ids}},
        [succeeded](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) { succeeded(); },
        [succeeded, weak, box](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError&) {
            if (operation && operation->statusCode() == 201) return succeeded();
            DispatchQueue::main()->async([weak, box] {
                if (box) box->replaceWithGenericFailMessage();
                if (auto s = weak.lock()) {
                    s->sharing_ = false;
                    s->updateSelectedContactsNumber();
                }
            });
        });
}

void HXShareToHuxloViewController::close() {
    UIViewControllerHXAdditions::dismissAnimated(*this);
    HXTracker::logEventWithParameters("Cancel_Share_Group", nlohmann::json{{"type", "Huxlo"}});
}

NSInteger HXShareToHuxloViewController::numberOfSectionsInTableView(UITableView* table) {
    return HXBaseTableViewController::numberOfSectionsInTableView(table);
}

NSInteger HXShareToHuxloViewController::tableViewNumberOfRowsInSection(UITableView* table, NSInteger section) {
    return HXBaseTableViewController::tableViewNumberOfRowsInSection(table, section);
}

double HXShareToHuxloViewController::tableViewHeightForHeaderInSection(UITableView*, NSInteger) {
    return frc && frc->sections().size() >= 5 ? 20.0 : 0.0;
}

std::string HXShareToHuxloViewController::tableViewTitleForHeaderInSection(UITableView* table, NSInteger section) {
    auto controller = table == tableView().get() ? frc : searchFrc;
    if (!controller) return {};
    auto titles = controller->sectionIndexTitles();
    return section >= 0 && size_t(section) < titles.size() ? titles[size_t(section)] : std::string();
}

std::shared_ptr<UIView> HXShareToHuxloViewController::tableViewViewForHeaderInSection(UITableView* table, NSInteger section) {
    if (tableViewHeightForHeaderInSection(table, section) <= 0) return nullptr;
    const std::string title = tableViewTitleForHeaderInSection(table, section);
    auto header = HXView::create(CGRectMake(0, 0, table->bounds().size.width, 20));
    header->setDrawBlock([title](HXView& v, CGContext& c) {
        const CGRect b = v.bounds();
        verticalGradient(c, b, CGColor::rgb(0.782, 0.778, 0.76, 0.95), CGColor::rgb(0.724, 0.72, 0.702, 0.95));
        c.setFillColor(CGColor::gray(1, 0.2));
        c.fillRect(CGRectMake(0, 0, b.size.width, 1));
        c.setFillColor(CGColor::gray(0, 0.2));
        c.fillRect(CGRectMake(0, b.size.height - 1, b.size.width, 1));
        const UIFont font = UIFont::boldSystemFontOfSize(14);
        const CGSize size = NSStringDrawing::sizeWithFont(title, font);
        const double y = std::floor((b.size.height - size.height) / 2);
        c.setFillColor(CGColor::gray(0, 0.2));
        NSStringDrawing::drawInRectWithFont(c, title, CGRectMake(10, y - 1, std::max(0.0, b.size.width - 20), size.height), font);
        c.setFillColor(CGColor::gray(1, 1));
        NSStringDrawing::drawInRectWithFont(c, title, CGRectMake(10, y, std::max(0.0, b.size.width - 20), size.height), font);
    });
    header->setClipsToBounds(false);
    auto line = UIView::create(CGRectMake(0, -1, table->bounds().size.width, 1));
    line->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.35));
    header->addSubview(line);
    return header;
}

std::shared_ptr<UITableViewCell> HXShareToHuxloViewController::tableViewCellForRowAtIndexPath(UITableView* table,
                                                                                             const NSIndexPath& indexPath) {
    const bool main = table == tableView().get();
    auto reused = table->dequeueReusableCellWithIdentifier("LikerCell");
    std::shared_ptr<HXHomeTrayCell> cell = std::dynamic_pointer_cast<HXHomeTrayCell>(reused);
    if (!cell) {
        if (main) {
            auto multi = HXMultiSelectCell::initWithStyleReuseIdentifier(UITableViewCellStyleDefault, "LikerCell");
            multi->setSelectionStyle(UITableViewCellSelectionStyleNone);
            multi->shouldIndentWhileEditing = true;
            cell = multi;
        } else {
            cell = HXHomeTrayCell::initWithStyleReuseIdentifier(UITableViewCellStyleDefault, "LikerCell");
        }
        cell->setupLightContactStyle();
        cell->textLabel()->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.38, 0.373, 0.353, 1));
    }
    auto relationship = std::dynamic_pointer_cast<HXRelationship>(dataForTableAtIndexPath(table, indexPath));
    if (!relationship) return cell;
    cell->textLabel()->setText(relationship->name().value_or(""));
    if (!main) {
        cell->setImageUrlStringAndPlaceholderImageName(NSStringHXAdditions::avatarPhotoUrl(relationship->avatarUrl().value_or("")),
                                                       UIImageHXAdditions::defaultAvatarName());
    }
    return cell;
}

void HXShareToHuxloViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    if (table == tableView().get()) {
        selectionOrder_.push_back(indexPath);
        updateSelectedContactsNumber();
        return;
    }
    // A search result picks (or unpicks) the same contact in the main list, and the search ends.
    auto relationship = dataForTableAtIndexPath(table, indexPath);
    auto main = tableView();
    if (relationship && frc) {
        if (auto path = frc->indexPathForObject(relationship)) {
            auto selected = main->indexPathsForSelectedRows();
            if (std::find(selected.begin(), selected.end(), *path) != selected.end()) {
                main->deselectRowAtIndexPathAnimated(*path, false);
            } else {
                main->selectRowAtIndexPathAnimatedScrollPosition(*path, false, UITableViewScrollPositionNone);
                selectionOrder_.push_back(*path);
            }
        }
    }
    updateSelectedContactsNumber();
    if (searchDisplayController) searchDisplayController->setActiveAnimated(false, false);
}

void HXShareToHuxloViewController::tableViewDidDeselectRowAtIndexPath(UITableView* table, const NSIndexPath&) {
    if (table == tableView().get()) {
        updateSelectedContactsNumber();
    } else if (searchDisplayController) {
        searchDisplayController->setActiveAnimated(false, false);
    }
}

void HXShareToHuxloViewController::searchDisplayControllerWillBeginSearch(UISearchDisplayController* controller) {
    if (auto results = controller->searchResultsTableView()) {
        results->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
        results->separatorStyle = UITableViewCellSeparatorStyleNone;
    }
}

bool HXShareToHuxloViewController::searchDisplayControllerShouldReloadTableForSearchString(UISearchDisplayController*,
                                                                                          const std::string& searchString) {
    searchFrc.reset();
    if (!searchString.empty()) {
        auto context = HXDataManager::sharedInstance().managedObjectContext();
        if (context) {
            searchFrc = NSFetchedResultsController::create(relationshipsRequest(searchString), context, "sortLetter", "");
            searchFrc->performFetch();
        }
    }
    return true;
}
