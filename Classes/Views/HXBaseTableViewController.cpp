/*
 * Feeds a table from a fetched-results controller and keeps the two in step. Each appearance of
 * the screen runs the subclass's set-up, and a read that fails during it drops the controller and
 * schedules another try. Later changes arrive as a bracket: the will-change call records the state
 * before the change and opens a batch, the object and section calls add to it, and the did-change
 * call closes it. The first load can instead skip the batch and reload once, and that choice must
 * stay the same through the whole bracket. The search table uses the same data methods with its
 * own results controller.
 */
#include "Classes/Views/HXBaseTableViewController.h"

#include "Classes/Network/HXBaseOperation.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Views/HXBaseCell.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIScrollView+HXAdditions.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"

#include <cmath>
#include <exception>

// Both observers are registered under this object's address and capture a raw pointer to it, so
// the destructor has to remove them under the same address.
HXBaseTableViewController::HXBaseTableViewController(UITableViewStyle style) : UITableViewController(style) {
    auto& center = NSNotificationCenter::defaultCenter();
    center.addObserver(static_cast<const void*>(this), UIApplicationDidBecomeActiveNotification, nullptr,
                       [this](const NSNotification&) { appBecameActive(); });
    center.addObserver(static_cast<const void*>(this), UIApplicationDidEnterBackgroundNotification, nullptr,
                       [this](const NSNotification&) { appBecameInactive(); });
}

HXBaseTableViewController::~HXBaseTableViewController() {
    // Clears this controller from every pending operation, the REST clients' included.
    HXBaseOperation::clearDelegateFromAnyOperations(static_cast<const HXBaseOperationDelegate*>(this));
    NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    // The results controller is shared and may outlive this object, so it must not keep reporting
    // to it.
    if (frc) frc->setDelegate({});
}

void HXBaseTableViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    if (NSObjectHXAdditions::isIOS7OrHigher()) edgesForExtendedLayout = UIRectEdgeNone;
    view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1.0));
    // The search flag is read only here, so a subclass has to set it before the view loads. A bar
    // or search controller it has already supplied is kept.
    if (hasSearch_) {
        if (!searchBar) {
            searchBar = HXSearchBar::create(CGRectZero);
            searchBar->setShowsCancelButton(false);
            searchBar->setTintColor(UIColor::colorWithRedGreenBlueAlpha(0.757, 0.772, 0.807, 1.0));
            searchBar->sizeToFit();
        }
        if (!searchDisplayController) {
            // Needs the controller to be held by a shared pointer already, because the search
            // controller's delegate and data source are handed over as shared pointers.
            auto self = sharedAs<HXBaseTableViewController>();
            searchDisplayController = UISearchDisplayController::initWithSearchBarContentsController(searchBar, this);
            searchDisplayController->delegate = std::static_pointer_cast<UISearchDisplayDelegate>(self);
            searchDisplayController->searchResultsDataSource = std::static_pointer_cast<UITableViewDataSource>(self);
            searchDisplayController->searchResultsDelegate = std::static_pointer_cast<UITableViewDelegate>(self);
        }
        tableView()->setTableHeaderView(searchBar);
    }
    // The insets are taken once, at load. Changing an indent later reaches rows as they are
    // displayed, but not the scroll indicators.
    tableView()->setScrollIndicatorInsets({0, leftIndent_, 0, rightIndent_});
}

void HXBaseTableViewController::viewDidAppear(bool animated) {
    UITableViewController::viewDidAppear(animated);
    visible = true;
    safeSetupFetchController();
}

void HXBaseTableViewController::viewWillDisappear(bool animated) {
    UITableViewController::viewWillDisappear(animated);
    visible = false;
}

bool HXBaseTableViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
    return UIViewControllerHXAdditions::isOrientationSupported(*this, o);
}

unsigned HXBaseTableViewController::supportedInterfaceOrientations() {
    return UIViewControllerHXAdditions::defaultSupportedInterfaceOrientations(*this);
}

bool HXBaseTableViewController::isOwnTable(const UITableView* table) {
    return table && table == tableView().get();
}

NSManagedObjectPtr HXBaseTableViewController::dataForTableAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    try {
        auto& controller = isOwnTable(table) ? frc : searchFrc;
        // Thrown so that a missing controller takes the same path as a failed read: logged,
        // flagged and answered with null.
        if (!controller) throw std::out_of_range("no results controller for the table");
        return controller->objectAtIndexPath(indexPath);
    } catch (const std::exception& e) {
        HXLog("caught exception trying to grab data for a table: %s", e.what());
        _hasThrownExceptionGettingData = true;
        return nullptr;
    }
}

void HXBaseTableViewController::safeSetupFetchController() {
    // Cleared first, so that only reads failing while setupFetchController runs lead to a retry.
    _hasThrownExceptionGettingData = false;
    setupFetchController();
    if (!_hasThrownExceptionGettingData) return;
    // Counting from zero, attempts 0 to 4 each schedule one more try a second later; a sixth
    // failure finds the count at 5 and stops.
    if (setupFetchControllerAttemptCount >= kMaximumSetupRetries) {
        HXLog("giving up on retrying. this keeps happening: %s", "HXFetchFail: Too many attempts");
        return;
    }
    ++setupFetchControllerAttemptCount;
    if (frc) frc->setDelegate({});
    frc.reset();
    // With the controller gone the section count is zero, so the reload empties the table instead
    // of leaving rows that nothing backs.
    tableView()->reloadData();
    // The pending retry keeps the controller alive until it has run.
    auto self = sharedAs<HXBaseTableViewController>();
    NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(kSetupRetryDelay, false, [self](const std::shared_ptr<NSTimer>&) {
        self->safeSetupFetchController();
    });
}

NSInteger HXBaseTableViewController::numberOfSectionsInTableView(UITableView* table) {
    auto& controller = isOwnTable(table) ? frc : searchFrc;
    return controller ? NSInteger(controller->numberOfSections()) : 0;
}

NSInteger HXBaseTableViewController::tableViewNumberOfRowsInSection(UITableView* table, NSInteger section) {
    auto& controller = isOwnTable(table) ? frc : searchFrc;
    // The negative test comes before the conversion to an unsigned type, where -1 would turn into
    // a huge index.
    if (!controller || section < 0 || size_t(section) >= controller->numberOfSections()) return 0;
    return NSInteger(controller->numberOfObjectsInSection(size_t(section)));
}

void HXBaseTableViewController::tableViewWillDisplayCellForRowAtIndexPath(UITableView* table,
                                                                         const std::shared_ptr<UITableViewCell>& cell,
                                                                         const NSIndexPath&) {
    if (!isOwnTable(table)) return;
    if (auto* base = dynamic_cast<HXBaseCell*>(cell.get())) {
        // Set at display time because a reused cell may carry older indents, and because the left
        // indent is computed from the icon the row holds by then.
        base->setLeftIndent(leftIndent_);
        base->setRightIndent(rightIndent_);
    }
}

std::shared_ptr<UITableViewCell> HXBaseTableViewController::tableViewCellForRowAtIndexPath(UITableView* table,
                                                                                          const NSIndexPath& indexPath) {
    auto cell = table->dequeueReusableCellWithIdentifier("Cell");
    if (!cell) cell = UITableViewCell::create(UITableViewCellStyleDefault, "Cell");
    auto object = dataForTableAtIndexPath(table, indexPath);
    // Written even when the object cannot be read, so a reused cell does not show the text of
    // another row.
    cell->textLabel()->setText(object ? object->description() : "");
    return cell;
}

void HXBaseTableViewController::scrollToBottomAnimated(bool animated) {
    UIScrollViewHXAdditions::scrollToBottomAnimated(*tableView(), animated);
}

// Reached after an animated scroll started by code, such as scrollToBottomAnimated, and not after
// one made by a finger.
void HXBaseTableViewController::scrollViewDidEndScrollingAnimation(UIScrollView*) {
    HXBackgroundManager::sharedManager()->resume();
}

void HXBaseTableViewController::scrollViewDidScroll(UIScrollView*) {
    HXBackgroundManager::sharedManager()->resumeInABit();
}

void HXBaseTableViewController::scrollViewWillBeginDragging(UIScrollView*) {
    HXBackgroundManager::sharedManager()->suspendAndResumeWhenIdle();
}

// A drag released without momentum has no deceleration and does not get here; it relies on the
// calls made when dragging began and while scrolling.
void HXBaseTableViewController::scrollViewDidEndDecelerating(UIScrollView*) {
    HXBackgroundManager::sharedManager()->resume();
}

bool HXBaseTableViewController::isNearBottom() { return UIScrollViewHXAdditions::isNearBottom(*tableView()); }

bool HXBaseTableViewController::isReallyNearBottom() { return UIScrollViewHXAdditions::isReallyNearBottom(*tableView()); }

void HXBaseTableViewController::controllerWillChangeContent(NSFetchedResultsController*) {
    auto table = tableView();
    // Has to be settled before reloadMode() is asked below. An empty table means a first load,
    // whose new rows appear without animation.
    firstTimeShowingData = table->visibleCells().empty();
    controllerIsUpdatingTable = true;
    justUpdatedBottomRow = false;
    justInsertedBottomRow = false;
    // Measured before any row changes, since the insertions would move the bottom away.
    wasNearBottomWhenDataChanged = isNearBottom();
    if (!reloadMode()) table->beginUpdates();
}

void HXBaseTableViewController::controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(
    NSFetchedResultsController*, const NSManagedObjectPtr&, std::optional<NSIndexPath> indexPath,
    NSFetchedResultsChangeType type, std::optional<NSIndexPath> newIndexPath) {
    auto table = tableView();
    NSIndexPath at = newIndexPath.value_or(NSIndexPath{0, 0});
    long long rows = tableViewNumberOfRowsInSection(table.get(), NSInteger(at.section));
    // The last two rows count as the bottom: with 10 rows, row 8 and above. The comparison is
    // signed, so with a single row the limit is -1 and any row qualifies.
    if (static_cast<long long>(at.row) >= rows - 2) {
        justUpdatedBottomRow = true;
        if (type == NSFetchedResultsChangeType::Insert) justInsertedBottomRow = true;
    }
    // The bottom-row flags above are kept in both modes, but no batch is open in reload mode, so
    // the table itself is left alone.
    if (reloadMode()) return;
    switch (type) {
        case NSFetchedResultsChangeType::Insert:
            if (newIndexPath)
                table->insertRowsAtIndexPathsWithRowAnimation(
                    {*newIndexPath}, firstTimeShowingData ? UITableViewRowAnimationNone : insertRowAnimation);
            break;
        case NSFetchedResultsChangeType::Delete:
            if (indexPath) table->deleteRowsAtIndexPathsWithRowAnimation({*indexPath}, UITableViewRowAnimationFade);
            break;
        case NSFetchedResultsChangeType::Move:
            // Shown as a fade out at the old place and a fade in at the new one.
            if (indexPath) table->deleteRowsAtIndexPathsWithRowAnimation({*indexPath}, UITableViewRowAnimationFade);
            // Within a batch the table reads deletions against the old rows and insertions against
            // the new ones, so both paths are passed on as reported.
            if (newIndexPath) table->insertRowsAtIndexPathsWithRowAnimation({*newIndexPath}, UITableViewRowAnimationFade);
            break;
        case NSFetchedResultsChangeType::Update:
            if (indexPath) table->reloadRowsAtIndexPathsWithRowAnimation({*indexPath}, UITableViewRowAnimationNone);
            break;
    }
}

void HXBaseTableViewController::controllerDidChangeSectionAtIndexForChangeType(NSFetchedResultsController*,
                                                                              const NSFetchedResultsSectionInfo&,
                                                                              std::size_t sectionIndex,
                                                                              NSFetchedResultsChangeType type) {
    // Section changes follow the same mode as row changes; kinds other than insert and delete are
    // ignored here.
    if (reloadMode()) return;
    auto animation = firstTimeShowingData ? UITableViewRowAnimationNone : UITableViewRowAnimationFade;
    auto table = tableView();
    if (type == NSFetchedResultsChangeType::Insert) table->insertSectionsWithRowAnimation({NSInteger(sectionIndex)}, animation);
    else if (type == NSFetchedResultsChangeType::Delete)
        table->deleteSectionsWithRowAnimation({NSInteger(sectionIndex)}, animation);
}

void HXBaseTableViewController::controllerDidChangeContent(NSFetchedResultsController*) {
    auto table = tableView();
    // Ends what controllerWillChangeContent began: endUpdates must pair with its beginUpdates. The
    // first-time flag is cleared only afterwards, because reloadMode() depends on it.
    if (reloadMode()) table->reloadData();
    else table->endUpdates();
    controllerIsUpdatingTable = false;
    firstTimeShowingData = false;
}

bool HXBaseTableViewController::searchDisplayControllerShouldReloadTableForSearchString(UISearchDisplayController*,
                                                                                        const std::string&) {
    searchFrc.reset();
    // False tells the search controller not to reload its table now. Until a subclass assigns new
    // results, the search table counts zero sections.
    return false;
}

void HXBaseTableViewController::searchDisplayControllerDidEndSearch(UISearchDisplayController*) { searchFrc.reset(); }

std::shared_ptr<UIView> HXBaseTableViewController::defaultLightHeaderViewForLabelShowTopLine(const std::string& text,
                                                                                             bool showTopLine) {
    auto header = HXView::create();
    header->setBackgroundColor(UIColor::clearColor());
    header->setOpaque(false);
    // Copied into the block, which runs whenever the header draws, long after the caller's string
    // may be gone.
    std::string label = text;
    header->setDrawBlock([label](HXView& view, CGContext& context) {
        CGRect b = view.bounds();
        double x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
        UIViewHXAdditions::drawGradientInContextForRectWithFirstColorAndSecondColor(
            context, b, UIColor::colorWithRedGreenBlueAlpha(0.782, 0.778, 0.760, 0.95),
            UIColor::colorWithRedGreenBlueAlpha(0.724, 0.720, 0.702, 0.95));
        context.setGrayFillColor(1, 0.2);
        context.fillRect({{x, y}, {w, 1}});
        context.setGrayFillColor(0, 0.2);
        context.fillRect({{x, h - 1}, {w, 1}});
        UIFont font = UIFont::boldSystemFontOfSize(14);
        double textHeight = NSStringDrawing::sizeWithFont(label, font).height;
        // Saving the state confines the shadow and the white fill to the text.
        context.saveGState();
        context.setShadowWithColor({0, -1}, 0, CGColor::gray(0, 0.2));
        context.setGrayFillColor(1, 1);
        // Centres the text and rounds down to a whole point: a height of 23 with text 18 high
        // gives floor(2.5) = 2. A width of 320 leaves 300 for the text, 10 free on each side, and
        // longer text is cut at its tail.
        NSStringDrawing::drawInRectWithFont(context, label, {{10, std::floor((h - textHeight) / 2)}, {w - 20, textHeight}}, font,
                                            NSLineBreakByTruncatingTail);
        context.restoreGState();
    });
    if (showTopLine) {
        // Lies one point above the header's own bounds. The flexible width lets it follow the
        // header once the table sizes it, and the flexible bottom margin keeps it at the top.
        auto line = UIView::create({{0, -1}, {header->bounds().size.width, 1}});
        line->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.35));
        line->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleBottomMargin);
        header->addSubview(line);
    }
    return header;
}
