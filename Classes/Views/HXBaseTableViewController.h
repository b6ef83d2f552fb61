#pragma once
// The base of every table screen whose rows come from the store: a fetched-results controller over
// the main context (built by the subclass in setupFetchController), its change reports turned into
// batched, animated table updates, fetch set-up retried when rows cannot be read, background work
// paused while the user scrolls, indents handed to the rows, and the light section header.

#include "Classes/Views/HXImageView.h"
#include "Classes/Network/HXBaseOperationDelegate.h"
#include "Classes/Views/HXSearchBar.h"
#include "Platform/CoreData/NSFetchedResultsController.h"
#include "Platform/UIKit/UITableViewController.h"

#include <cstdint>
#include <memory>
#include <string>

class UIImageView;

class HXBaseTableViewController : public UITableViewController,
                                  public NSFetchedResultsControllerDelegate,
                                  public HXBaseOperationDelegate,
                                  public UISearchDisplayDelegate,
                                  public HXImageViewDelegate {
public:
    explicit HXBaseTableViewController(UITableViewStyle style = UITableViewStylePlain);
    ~HXBaseTableViewController() override;
    static std::shared_ptr<HXBaseTableViewController> initWithStyle(UITableViewStyle style) {
        return std::make_shared<HXBaseTableViewController>(style);
    }

    virtual void appBecameActive() {}
    virtual void appBecameInactive() {}

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override;
    unsigned supportedInterfaceOrientations() override;

    // The object at the index path of the own table (from frc) or of another one (from searchFrc);
    // none when it cannot be read, which also marks the set-up for a retry.
    virtual NSManagedObjectPtr dataForTableAtIndexPath(UITableView* table, const NSIndexPath& indexPath);
    virtual void setupFetchController() {}
    void safeSetupFetchController();

    NSInteger numberOfSectionsInTableView(UITableView* tableView) override;
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    void tableViewWillDisplayCellForRowAtIndexPath(UITableView* tableView, const std::shared_ptr<UITableViewCell>& cell,
                                                   const NSIndexPath& indexPath) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                    const NSIndexPath& indexPath) override;
    void scrollToBottomAnimated(bool animated);

    void scrollViewDidEndScrollingAnimation(UIScrollView* scrollView) override;
    void scrollViewDidScroll(UIScrollView* scrollView) override;
    void scrollViewWillBeginDragging(UIScrollView* scrollView) override;
    void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;
    bool isNearBottom();
    bool isReallyNearBottom();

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

    // The search table's hooks: typing drops searchFrc (the subclass reloads its own results).
    bool searchDisplayControllerShouldReloadTableForSearchString(UISearchDisplayController* controller,
                                                                 const std::string& searchString) override;
    void searchDisplayControllerWillBeginSearch(UISearchDisplayController* controller) override {}
    void searchDisplayControllerWillEndSearch(UISearchDisplayController* controller) override {}
    void searchDisplayControllerDidEndSearch(UISearchDisplayController* controller) override;

    void imageViewLoadedRemoteImage(HXImageView* imageView) override { (void)imageView; }
    virtual void addFooterViewToBalanceCellSeparatorWithColor(const UIColorPtr& color) {}
    // A header of a light gradient with the text in bold white; with the flag, a dark line on top.
    std::shared_ptr<UIView> defaultLightHeaderViewForLabelShowTopLine(const std::string& text, bool showTopLine);

    CGFloat leftIndent() const { return leftIndent_; }
    void setLeftIndent(CGFloat x) { leftIndent_ = x; }
    CGFloat rightIndent() const { return rightIndent_; }
    void setRightIndent(CGFloat x) { rightIndent_ = x; }
    bool hasSearch() const { return hasSearch_; }
    void setHasSearch(bool h) { hasSearch_ = h; }

    // Fields of the subclasses.
    std::shared_ptr<NSFetchedResultsController> frc;
    std::shared_ptr<NSFetchedResultsController> searchFrc;
    std::shared_ptr<HXSearchBar> searchBar;
    std::shared_ptr<UISearchDisplayController> searchDisplayController;
    uint32_t setupFetchControllerAttemptCount = 0;
    bool _hasThrownExceptionGettingData = false;
    bool controllerIsUpdatingTable = false;
    bool firstTimeShowingData = false;
    bool useReloadDataIfFirstTimeLoadingData = false;
    UITableViewRowAnimation insertRowAnimation = UITableViewRowAnimationBottom;
    bool justUpdatedBottomRow = false;
    bool justInsertedBottomRow = false;
    bool wasNearBottomWhenDataChanged = false;
    bool visible = false;
    bool hasLoaded = false;
    bool ignoreNextSelection = false;

    static constexpr uint32_t kMaximumSetupRetries = 5;
    static constexpr double kSetupRetryDelay = 1.0;

private:
    bool reloadMode() const { return firstTimeShowingData && useReloadDataIfFirstTimeLoadingData; }
    bool isOwnTable(const UITableView* table);
    CGFloat leftIndent_ = 0, rightIndent_ = 0;
    bool hasSearch_ = false;
    std::vector<const void*> observerTokens_;
};
