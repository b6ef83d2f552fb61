#pragma once
// A vertical list of sections of rows. Only the rows in view have cells; a cell that scrolls out
// goes to a pool by its reuse identifier and comes back from dequeueReusableCellWithIdentifier.
// Heights come from rowHeight or the delegate and are summed once per reload; batch updates
// (insert, delete, move and reload of rows and sections between beginUpdates and endUpdates)
// move the cells that stay and animate the ones that come and go.
// With an estimated row height (estimatedRowHeight, or the delegate's estimate for a row) a
// reload asks only the estimates, and a row is measured when it first comes into view; the
// content size takes the measured height, and the content in view stays where it is: the rows
// already measured keep their place on screen, and a table resting at its bottom stays there, so
// a scroll to the last row lands exactly on it. A row that stays through a batch update keeps its
// height as its estimate and is measured again when next in view. Without estimates, a row that
// stays in its place through a batch update keeps the height it was measured at; inserted,
// reloaded and moved rows are measured, so an update costs the rows it names, not the table.

#include "Platform/CoreData/NSIndexPath.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class UITableView;
class UIRefreshControl;
class UIButton;
class UIPanGestureRecognizer;

enum UITableViewStyle { UITableViewStylePlain, UITableViewStyleGrouped };

enum UITableViewRowAnimation {
    UITableViewRowAnimationFade,
    UITableViewRowAnimationRight,
    UITableViewRowAnimationLeft,
    UITableViewRowAnimationTop,
    UITableViewRowAnimationBottom,
    UITableViewRowAnimationNone,
    UITableViewRowAnimationMiddle,
    UITableViewRowAnimationAutomatic = 100,
};

enum UITableViewScrollPosition {
    UITableViewScrollPositionNone,
    UITableViewScrollPositionTop,
    UITableViewScrollPositionMiddle,
    UITableViewScrollPositionBottom,
};

enum UITableViewCellSeparatorStyle {
    UITableViewCellSeparatorStyleNone,
    UITableViewCellSeparatorStyleSingleLine,
    UITableViewCellSeparatorStyleSingleLineEtched,
};

// A height the delegate answers when it has none of its own for that row or section.
constexpr double UITableViewAutomaticDimension = -1;

class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;
    virtual NSInteger numberOfSectionsInTableView(UITableView* tableView) { return 1; }
    virtual NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) = 0;
    virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                            const NSIndexPath& indexPath) = 0;
    virtual std::string tableViewTitleForHeaderInSection(UITableView* tableView, NSInteger section) { return {}; }
    virtual std::string tableViewTitleForFooterInSection(UITableView* tableView, NSInteger section) { return {}; }
    virtual std::vector<std::string> sectionIndexTitlesForTableView(UITableView* tableView) { return {}; }
    virtual NSInteger tableViewSectionForSectionIndexTitleAtIndex(UITableView* tableView, const std::string& title,
                                                                 NSInteger index) {
        return index;
    }
    // Whether the row takes part in editing: the control of editing mode and the swipe that shows
    // the delete confirmation. False unless answered (unlike the platform's default), so that a
    // list whose data source commits nothing never offers a delete.
    virtual bool tableViewCanEditRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) { return false; }
    // The delete confirmation's button was tapped (delete), or the insert control (insert).
    virtual void tableViewCommitEditingStyleForRowAtIndexPath(UITableView* tableView, UITableViewCellEditingStyle style,
                                                              const NSIndexPath& indexPath) {}
    virtual bool tableViewCanMoveRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) { return false; }
    virtual void tableViewMoveRowAtIndexPathToIndexPath(UITableView* tableView, const NSIndexPath& from,
                                                        const NSIndexPath& to) {}
};

class UITableViewDelegate : public UIScrollViewDelegate {
public:
    // A cheap guess of a row's height, measured for real when the row comes into view.
    // UITableViewAutomaticDimension: the table's estimatedRowHeight; 0: no estimate, measure now.
    virtual double tableViewEstimatedHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {
        return UITableViewAutomaticDimension;
    }
    // UITableViewAutomaticDimension: use the table's rowHeight (or the default section heights).
    virtual double tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {
        return UITableViewAutomaticDimension;
    }
    virtual double tableViewHeightForHeaderInSection(UITableView* tableView, NSInteger section) {
        return UITableViewAutomaticDimension;
    }
    virtual double tableViewHeightForFooterInSection(UITableView* tableView, NSInteger section) {
        return UITableViewAutomaticDimension;
    }
    virtual std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, NSInteger section) {
        return nullptr;
    }
    virtual std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView* tableView, NSInteger section) {
        return nullptr;
    }
    virtual void tableViewWillDisplayCellForRowAtIndexPath(UITableView* tableView,
                                                           const std::shared_ptr<UITableViewCell>& cell,
                                                           const NSIndexPath& indexPath) {}
    virtual void tableViewDidEndDisplayingCellForRowAtIndexPath(UITableView* tableView,
                                                                const std::shared_ptr<UITableViewCell>& cell,
                                                                const NSIndexPath& indexPath) {}
    // Another index path to select instead, or none to select nothing.
    virtual std::optional<NSIndexPath> tableViewWillSelectRowAtIndexPath(UITableView* tableView,
                                                                         const NSIndexPath& indexPath) {
        return indexPath;
    }
    virtual void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {}
    virtual void tableViewDidDeselectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {}
    virtual bool tableViewShouldHighlightRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {
        return true;
    }
    virtual UITableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(UITableView* tableView,
                                                                               const NSIndexPath& indexPath) {
        return UITableViewCellEditingStyleDelete;
    }
    virtual std::string tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(UITableView* tableView,
                                                                                   const NSIndexPath& indexPath) {
        return "Delete";
    }
    virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {}
    // The edit menu of a row pressed and held: shown only when the delegate says so; it offers the
    // standard commands the delegate can perform ("copy:", "cut:", "paste:", "select:",
    // "selectAll:") and runs the chosen one through the delegate.
    virtual bool tableViewShouldShowMenuForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {
        return false;
    }
    virtual bool tableViewCanPerformActionForRowAtIndexPathWithSender(UITableView* tableView, const std::string& action,
                                                                     const NSIndexPath& indexPath, const void* sender) {
        return false;
    }
    virtual void tableViewPerformActionForRowAtIndexPathWithSender(UITableView* tableView, const std::string& action,
                                                                  const NSIndexPath& indexPath, const void* sender) {}
};

class UITableView : public UIScrollView {
public:
    explicit UITableView(CGRect frame = CGRectZero, UITableViewStyle style = UITableViewStylePlain);
    ~UITableView() override;
    static std::shared_ptr<UITableView> create(CGRect frame = CGRectZero, UITableViewStyle style = UITableViewStylePlain);

    UITableViewStyle style() const { return style_; }
    std::weak_ptr<UITableViewDataSource> dataSource() const { return dataSource_; }
    void setDataSource(std::weak_ptr<UITableViewDataSource> d);
    std::weak_ptr<UITableViewDelegate> tableDelegate() const { return tableDelegate_; }
    // Also the scroll view's delegate.
    void setTableDelegate(const std::shared_ptr<UITableViewDelegate>& d);

    double rowHeight = 44;
    // Above 0: rows the delegate gives no estimate of take this one until they come into view.
    double estimatedRowHeight = 0;
    double sectionHeaderHeight = 22;
    double sectionFooterHeight = 22;
    UITableViewCellSeparatorStyle separatorStyle = UITableViewCellSeparatorStyleSingleLine;
    UIColorPtr separatorColor;
    UIEdgeInsets separatorInset{0, 15, 0, 0};
    bool allowsSelection = true;
    bool allowsMultipleSelection = false;
    bool allowsSelectionDuringEditing = false;
    NSInteger sectionIndexMinimumDisplayRowCount = 0;
    UIColorPtr sectionIndexColor;

    std::shared_ptr<UIView> tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(std::shared_ptr<UIView> v);
    std::shared_ptr<UIView> tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(std::shared_ptr<UIView> v);
    std::shared_ptr<UIView> backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<UIView> v);

    // Data.
    virtual void reloadData();
    size_t reloadCount() const { return reloadCount_; }
    NSInteger numberOfSections() const { return NSInteger(sections_.size()); }
    NSInteger numberOfRowsInSection(NSInteger section) const;
    std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
    // Registered classes: a dequeue of the identifier makes a cell with this when the pool is empty.
    void registerCellFactory(const std::string& identifier, std::function<std::shared_ptr<UITableViewCell>()> make);
    std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifierForIndexPath(const std::string& identifier,
                                                                                    const NSIndexPath& indexPath);

    // Batch updates. Deletions and reloads name rows as they were before the batch; insertions as
    // they will be after it.
    virtual void beginUpdates();
    virtual void endUpdates();
    virtual void insertRowsAtIndexPathsWithRowAnimation(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation a);
    virtual void deleteRowsAtIndexPathsWithRowAnimation(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation a);
    virtual void reloadRowsAtIndexPathsWithRowAnimation(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation a);
    virtual void moveRowAtIndexPathToIndexPath(const NSIndexPath& from, const NSIndexPath& to);
    virtual void insertSectionsWithRowAnimation(const std::set<NSInteger>& sections, UITableViewRowAnimation a);
    virtual void deleteSectionsWithRowAnimation(const std::set<NSInteger>& sections, UITableViewRowAnimation a);
    virtual void reloadSectionsWithRowAnimation(const std::set<NSInteger>& sections, UITableViewRowAnimation a);
    bool isUpdating() const { return updateDepth_ > 0; }

    // Geometry and what shows.
    CGRect rectForSection(NSInteger section) const;
    CGRect rectForRowAtIndexPath(const NSIndexPath& indexPath) const;
    CGRect rectForHeaderInSection(NSInteger section) const;
    CGRect rectForFooterInSection(NSInteger section) const;
    std::optional<NSIndexPath> indexPathForRowAtPoint(CGPoint p) const;
    std::optional<NSIndexPath> indexPathForCell(const UITableViewCell* cell) const;
    std::vector<NSIndexPath> indexPathsForRowsInRect(CGRect r) const;
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(const NSIndexPath& indexPath) const;
    std::vector<std::shared_ptr<UITableViewCell>> visibleCells() const;
    std::vector<NSIndexPath> indexPathsForVisibleRows() const;
    std::shared_ptr<UIView> headerViewForSection(NSInteger section) const;
    void scrollToRowAtIndexPathAtScrollPositionAnimated(const NSIndexPath& indexPath, UITableViewScrollPosition position,
                                                        bool animated);
    void scrollToNearestSelectedRowAtScrollPositionAnimated(UITableViewScrollPosition position, bool animated);

    // Selection.
    std::optional<NSIndexPath> indexPathForSelectedRow() const;
    std::vector<NSIndexPath> indexPathsForSelectedRows() const { return {selected_.begin(), selected_.end()}; }
    void selectRowAtIndexPathAnimatedScrollPosition(const NSIndexPath& indexPath, bool animated,
                                                    UITableViewScrollPosition position);
    void deselectRowAtIndexPathAnimated(const NSIndexPath& indexPath, bool animated);

    // Editing. In editing mode every row that can be edited shows the control of its editing style
    // at its left edge: delete (a tap shows the delete confirmation) or insert (a tap commits the
    // insert). Outside editing mode a leftward swipe on a row that can be edited with the delete
    // style slides it aside to show the delete confirmation, titled by the delegate. Tapping the
    // button commits the delete; a touch anywhere else hides it.
    bool isEditing() const { return editing_; }
    void setEditingAnimated(bool editing, bool animated);
    void setEditing(bool editing) { setEditingAnimated(editing, false); }
    void showDeleteConfirmationForRowAtIndexPath(const NSIndexPath& indexPath);
    std::optional<NSIndexPath> rowShowingDeleteConfirmation() const { return swiped_; }
    void hideDeleteConfirmation();
    // The confirmation's button while one shows.
    std::shared_ptr<UIButton> deleteConfirmationButton() const { return deleteButton_; }

    // The pull-to-refresh control at the top (set by the table controller).
    std::shared_ptr<UIRefreshControl> refreshControl() const { return refreshControl_; }
    void setRefreshControl(std::shared_ptr<UIRefreshControl> c);

    void layoutSubviews() override;
    void setFrame(CGRect f) override;
    void setBounds(CGRect b) override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    bool gestureRecognizerShouldBegin(UIGestureRecognizer& g) override;
    void didMoveToSuperview() override;
    void didMoveToWindow() override;

protected:
    void contentOffsetDidChange() override;

private:
    struct Section {
        double y = 0;                 // top of the section, content coordinates
        double header = 0, footer = 0;
        std::vector<double> rowTops;  // relative to the end of the header; one more than rows (the end)
        std::vector<char> estimated;  // per row: its height is an estimate, to be measured in view
        std::string headerTitle, footerTitle;
        size_t rows() const { return rowTops.empty() ? 0 : rowTops.size() - 1; }
        double height() const { return header + (rowTops.empty() ? 0 : rowTops.back()) + footer; }
    };
    struct Update {
        enum Kind { InsertRow, DeleteRow, ReloadRow, MoveRow, InsertSection, DeleteSection, ReloadSection } kind;
        NSIndexPath path, to;
        NSInteger section = 0;
        UITableViewRowAnimation animation = UITableViewRowAnimationNone;
    };

    // carried: per new section, the heights that rows kept through a batch update had (below 0:
    // none); they become those rows' estimates.
    // carriedMeasured: the carried heights are measured ones, kept as they are (a table that does
    // not estimate), not estimates.
    void measure(const std::vector<std::vector<double>>* carried = nullptr, bool carriedMeasured = false);
    Section measureSection(NSInteger s, const std::vector<double>* carried = nullptr, bool carriedMeasured = false);
    double measuredHeightOfRow(UITableViewDelegate* d, const NSIndexPath& path);
    bool isEstimated(const NSIndexPath& path) const;
    // What stays still on screen while estimated rows are measured.
    struct Anchor {
        enum Kind { None, Bottom, Row } kind = None;
        NSIndexPath path;
        double position = 0;   // Bottom: the offset past the bottom; Row: the row's top on screen
    };
    Anchor chooseAnchor() const;
    // Measures those of the rows that are still estimates, correcting the positions below them
    // and the offset by the anchor; true when any was measured.
    bool measureEstimatedRows(const std::vector<NSIndexPath>& paths);
    // Measures every estimated row in view, as often as measuring brings new rows into it.
    void measureEstimatedRowsInView();
    double offsetForRow(const NSIndexPath& indexPath, UITableViewScrollPosition position) const;
    void layoutContent();
    void tile(bool animateMoves);
    void enqueue(const std::shared_ptr<UITableViewCell>& cell, const NSIndexPath& path, bool tellDelegate);
    std::shared_ptr<UITableViewCell> makeCell(const NSIndexPath& path);
    void applyUpdates();
    std::shared_ptr<UIView> makeHeaderFooter(NSInteger section, bool header);
    void configureSeparator(const std::shared_ptr<UITableViewCell>& cell, const NSIndexPath& path);
    void layoutSectionIndex();
    void selectFromTouch(const NSIndexPath& path);
    void configureEditing(const std::shared_ptr<UITableViewCell>& cell, const NSIndexPath& path);
    void editingControlTapped(UITableViewCell* cell);
    bool canSwipeToDelete(const NSIndexPath& path);
    bool swipeWouldBegin(UIPanGestureRecognizer& pan);
    void ensureSwipeRecognizer();
    void handleMenuPress();
    void handleSwipe();
    // The confirmation's button for the row, placed at the offset the row has slid by.
    std::shared_ptr<UIButton> makeDeleteButton(const NSIndexPath& path);
    void placeDeleteButton(double offset);
    void hideDeleteConfirmationAnimated(bool animated);

    UITableViewStyle style_;
    std::weak_ptr<UITableViewDataSource> dataSource_;
    std::weak_ptr<UITableViewDelegate> tableDelegate_;
    std::vector<Section> sections_;
    double headerHeight_ = 0;
    bool measured_ = false;
    bool estimating_ = false;   // some row's height was an estimate at the last measure
    size_t measureGeneration_ = 0;
    size_t reloadCount_ = 0;
    std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> visible_;
    std::map<NSInteger, std::shared_ptr<UIView>> headers_, footers_;
    std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> pool_;
    std::map<std::string, std::function<std::shared_ptr<UITableViewCell>()>> factories_;
    std::set<NSIndexPath> selected_;
    std::shared_ptr<UIView> tableHeaderView_, tableFooterView_, backgroundView_;
    std::shared_ptr<UIView> sectionIndexView_;
    std::shared_ptr<UIRefreshControl> refreshControl_;
    int updateDepth_ = 0;
    std::vector<Update> updates_;
    std::optional<NSIndexPath> touched_;
    bool editing_ = false;
    std::optional<NSIndexPath> swiped_;   // the row showing its confirmation
    std::optional<NSIndexPath> swiping_;  // the row under a swipe that goes on
    std::shared_ptr<UIButton> deleteButton_;
    std::shared_ptr<UIPanGestureRecognizer> swipe_;
    std::shared_ptr<class UILongPressGestureRecognizer> menuPress_;
    bool tiling_ = false;
};

using UITableViewPtr = std::shared_ptr<UITableView>;
