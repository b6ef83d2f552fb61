/*
 * Shows the rows of a data source in a scroll view with cells for the rows in view only. measure
 * collects counts and heights into sections_, layoutContent turns them into positions, and tile
 * recycles, fetches and places cells, headers and footers for the current bounds. Changes arrive
 * through reloadData, which starts afresh, or through queued updates that applyUpdates maps from
 * old paths to new ones. Estimated rows are measured as they come into view, and the offset is
 * corrected so that the content seems to stand still. Swiping, editing and the delete button share
 * swiping_, swiped_ and deleteButton_.
 */
#include "Platform/UIKit/UITableView.h"

#include "Platform/Foundation/Log.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILongPressGestureRecognizer.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UIPanGestureRecognizer.h"
#include "Platform/UIKit/UIRefreshControl.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>
#include <cmath>

namespace {
// Shared by the cells that move, fade out and come in during an update, so that they run in step.
constexpr double kUpdateDuration = 0.3;
// The index lies over the right edge of the rows: tile gives the cells the full width all the
// same.
constexpr double kIndexWidth = 15;

// The default header or footer of a titled section.
std::shared_ptr<UIView> makeTitleView(const std::string& title, UITableViewStyle style, bool header, double width,
                                      double height) {
    auto v = UIView::create(CGRectMake(0, 0, width, height));
    v->setBackgroundColor(style == UITableViewStylePlain ? UIColor::colorWithWhiteAlpha(0.97, 1) : UIColor::clearColor());
    // Inset by 15 on both sides; a table narrower than 30 points gets a label of width 0 instead
    // of a negative one.
    auto l = UILabel::create(CGRectMake(15, 0, std::max(0.0, width - 30), height));
    l->setText(title);
    l->setBackgroundColor(UIColor::clearColor());
    l->setOpaque(false);
    l->setFont(style == UITableViewStylePlain ? UIFont::boldSystemFontOfSize(header ? 17 : 14) : UIFont::systemFontOfSize(14));
    l->setTextColor(style == UITableViewStylePlain ? UIColor::blackColor() : UIColor::colorWithWhiteAlpha(0.43, 1));
    // tile later sets the frame of the outer view alone, so the label has to follow it by itself.
    l->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    v->addSubview(l);
    return v;
}

// The letters down the right edge: a touch on one scrolls to its section.
class SectionIndexView : public UIView {
public:
    // pick receives the position of a title in the list, not a section number; the table's closure
    // does the translation.
    explicit SectionIndexView(std::function<void(NSInteger)> pick) : pick_(std::move(pick)) {
        setBackgroundColor(UIColor::clearColor());
        setOpaque(false);
    }
    void setTitles(const std::vector<std::string>& titles, UIColorPtr color) {
        // The labels are built anew on every call, so the old ones must leave the view first or
        // they would show through under the new.
        for (auto& l : labels_) l->removeFromSuperview();
        labels_.clear();
        for (auto& t : titles) {
            auto l = UILabel::create();
            l->setText(t);
            l->setFont(UIFont::boldSystemFontOfSize(11));
            l->setTextAlignment(NSTextAlignmentCenter);
            l->setTextColor(color ? color : UIColor::colorWithRedGreenBlueAlpha(0, 0.478, 1, 1));
            l->setBackgroundColor(UIColor::clearColor());
            l->setOpaque(false);
            // Touches then land on this view and not on a label, and pickAt can work out the title
            // from the position.
            l->setUserInteractionEnabled(false);
            addSubview(l);
            labels_.push_back(l);
        }
        setNeedsLayout();
    }
    size_t count() const { return labels_.size(); }
    void layoutSubviews() override {
        CGRect b = bounds();
        // A title gets 14 points, or less if they would not fit, and the block is centred: 10
        // titles in 400 points take 140 and start at 130, while 26 titles in 260 points get 10
        // each and start at 0.
        double h = labels_.empty() ? 0 : std::min(14.0, b.size.height / labels_.size());
        double top = std::floor((b.size.height - h * labels_.size()) / 2);
        for (size_t i = 0; i < labels_.size(); ++i) labels_[i]->setFrame({{0, top + h * i}, {b.size.width, h}});
    }
    void touchesBegan(const UITouchSet& touches, UIEvent*) override { pickAt(touches); }
    void touchesMoved(const UITouchSet& touches, UIEvent*) override { pickAt(touches); }
    // Nothing is left to do on a lift, since touching and moving have scrolled already; the
    // override keeps the base class's handling out.
    void touchesEnded(const UITouchSet&, UIEvent*) override {}
    void touchesCancelled(const UITouchSet&, UIEvent*) override {}

private:
    void pickAt(const UITouchSet& touches) {
        if (touches.empty() || labels_.empty()) return;
        CGPoint p = touches.front()->locationInView(this);
        double h = labels_[0]->frame().size.height;
        double top = labels_[0]->frame().origin.y;
        // Labels without height, as in a view squeezed to nothing, would make the division below
        // meaningless.
        if (h <= 0) return;
        NSInteger i = NSInteger(std::floor((p.y - top) / h));
        // Above the first title picks the first and below the last picks the last. With labels of
        // 14 points from 130, a touch at 165 gives 35 / 14 = 2.5, so index 2.
        i = std::clamp<NSInteger>(i, 0, NSInteger(labels_.size()) - 1);
        pick_(i);
    }
    std::function<void(NSInteger)> pick_;
    std::vector<std::shared_ptr<UILabel>> labels_;
};
}  // namespace

UITableView::UITableView(CGRect frame, UITableViewStyle style) : UIScrollView(frame), style_(style) {
    setBackgroundColor(style == UITableViewStyleGrouped ? UIColor::colorWithRedGreenBlueAlpha(0.937, 0.937, 0.957, 1)
                                                        : UIColor::whiteColor());
    alwaysBounceVertical = true;
    if (style == UITableViewStyleGrouped) {
        // These heights hold for sections without a title whose delegate gives none of its own;
        // see measureSection.
        sectionHeaderHeight = 10;
        sectionFooterHeight = 10;
    }
}

UITableView::~UITableView() = default;

std::shared_ptr<UITableView> UITableView::create(CGRect frame, UITableViewStyle style) {
    auto t = std::make_shared<UITableView>(frame, style);
    // The recognizers need a shared pointer to the table, which does not exist yet while the
    // constructor runs. This call installs them as soon as it does.
    t->didMoveToSuperview();
    return t;
}

void UITableView::setDataSource(std::weak_ptr<UITableViewDataSource> d) {
    dataSource_ = std::move(d);
    // The new source is not asked here but at the next tile or layout. Cells in view whose paths
    // still exist are kept then; reloadData is what replaces them.
    measured_ = false;
    setNeedsLayout();
}

void UITableView::setTableDelegate(const std::shared_ptr<UITableViewDelegate>& d) {
    tableDelegate_ = d;
    // One object serves as both delegates: the scroll view's callbacks go to the same pointer.
    setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(d));
    measured_ = false;
    setNeedsLayout();
}

void UITableView::setTableHeaderView(std::shared_ptr<UIView> v) {
    if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = std::move(v);
    if (tableHeaderView_) addSubview(tableHeaderView_);
    // The sections start below this view, so they all have to move. Just its height is taken from
    // the view; one changed later counts from the next layoutContent on.
    layoutContent();
}

void UITableView::setTableFooterView(std::shared_ptr<UIView> v) {
    if (tableFooterView_) tableFooterView_->removeFromSuperview();
    tableFooterView_ = std::move(v);
    if (tableFooterView_) addSubview(tableFooterView_);
    layoutContent();
}

void UITableView::setBackgroundView(std::shared_ptr<UIView> v) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(v);
    if (backgroundView_) {
        // Lowest of the subviews, with the refresh control directly above it; tile counts on this
        // order when it inserts cells.
        insertSubviewAtIndex(backgroundView_, 0);
        backgroundView_->setFrame(bounds());
    }
}

void UITableView::setRefreshControl(std::shared_ptr<UIRefreshControl> c) {
    if (refreshControl_) refreshControl_->removeFromSuperview();
    refreshControl_ = std::move(c);
    if (refreshControl_) {
        // Sits just above the content, 60 points high, and so comes into view when the table is
        // pulled down past its top.
        refreshControl_->setFrame({{0, -60}, {bounds().size.width, 60}});
        refreshControl_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        insertSubviewAtIndex(refreshControl_, backgroundView_ ? 1 : 0);
    }
}

NSInteger UITableView::numberOfRowsInSection(NSInteger section) const {
    // Answers from the last measurement, not from the data source, so it agrees with the rows on
    // screen. Before the first measurement there are no sections and the answer is 0.
    if (section < 0 || size_t(section) >= sections_.size()) return 0;
    return NSInteger(sections_[size_t(section)].rows());
}

// A negative height, the automatic one among them, means that the table's rowHeight applies; 0 is
// taken as given and hides the row.
double UITableView::measuredHeightOfRow(UITableViewDelegate* d, const NSIndexPath& path) {
    double rh = d ? d->tableViewHeightForRowAtIndexPath(this, path) : UITableViewAutomaticDimension;
    return rh < 0 ? rowHeight : rh;
}

// Builds one section without touching sections_. carried holds heights from before an update by
// new row number, with -1 for unknown; carriedMeasured says whether they count as final or merely
// as estimates.
UITableView::Section UITableView::measureSection(NSInteger s, const std::vector<double>* carried, bool carriedMeasured) {
    Section sec;
    auto ds = dataSource_.lock();
    auto d = tableDelegate_.lock();
    // Without a data source, or with a negative count, the section has no rows.
    NSInteger rows = ds ? std::max<NSInteger>(0, ds->tableViewNumberOfRowsInSection(this, s)) : 0;
    if (ds) {
        sec.headerTitle = ds->tableViewTitleForHeaderInSection(this, s);
        sec.footerTitle = ds->tableViewTitleForFooterInSection(this, s);
    }
    double h = d ? d->tableViewHeightForHeaderInSection(this, s) : UITableViewAutomaticDimension;
    // A negative answer picks the default of the style. In a grouped table a titled header gets
    // 44; an untitled one gets sectionHeaderHeight, and the first section 25 more, so 10 + 25 = 35
    // with the grouped default.
    if (h < 0) {
        bool hasView = false;
        if (style_ == UITableViewStylePlain) h = sec.headerTitle.empty() && !hasView ? 0 : sectionHeaderHeight;
        else h = sec.headerTitle.empty() ? sectionHeaderHeight + (s == 0 ? 25 : 0) : 44;
    }
    sec.header = h;
    double f = d ? d->tableViewHeightForFooterInSection(this, s) : UITableViewAutomaticDimension;
    // Same scheme for the footer, without the extra for the first section: 36 for a titled one in
    // a grouped table, sectionFooterHeight for a titled one in a plain table.
    if (f < 0) {
        if (style_ == UITableViewStylePlain) f = sec.footerTitle.empty() ? 0 : sectionFooterHeight;
        else f = sec.footerTitle.empty() ? sectionFooterHeight : 36;
    }
    sec.footer = f;
    // One entry more than there are rows, measured from below the header: heights 44 and 60 give
    // 0, 44, 104. A row's height is the difference to the next entry, and the last entry is the
    // height of all rows.
    sec.rowTops.resize(size_t(rows) + 1);
    sec.estimated.assign(size_t(rows), 0);
    double y = 0;
    for (NSInteger r = 0; r < rows; ++r) {
        sec.rowTops[size_t(r)] = y;
        NSIndexPath path{size_t(s), size_t(r)};
        double estimate = carried && size_t(r) < carried->size() ? (*carried)[size_t(r)] : -1;
        if (carriedMeasured && estimate >= 0) {
            // Measured before and unchanged since: no need to ask again.
            y += estimate;
            continue;
        }
        if (estimate < 0) {
            // A carried height comes first, then the delegate's estimate, then the table's
            // estimatedRowHeight.
            estimate = d ? d->tableViewEstimatedHeightForRowAtIndexPath(this, path) : UITableViewAutomaticDimension;
            if (estimate < 0) estimate = estimatedRowHeight;
        }
        // An estimate of 0 is none: that row is measured at once. A single estimated row turns
        // estimating_ on for the whole table, which makes tile look for rows to measure.
        if (estimate > 0) {
            sec.estimated[size_t(r)] = 1;
            estimating_ = true;
            y += estimate;
        } else {
            y += measuredHeightOfRow(d.get(), path);
        }
    }
    sec.rowTops[size_t(rows)] = y;
    return sec;
}

void UITableView::measure(const std::vector<std::vector<double>>* carried, bool carriedMeasured) {
    // Set before the data source is asked, so that a callback that leads back into tile does not
    // start a second measurement.
    measured_ = true;
    // Tells measureEstimatedRows, which may be in the middle of its loop, that sections_ has been
    // rebuilt under it.
    ++measureGeneration_;
    // Starts from the table's own setting; measureSection can still turn it on when the delegate
    // gives estimates.
    estimating_ = estimatedRowHeight > 0;
    auto ds = dataSource_.lock();
    NSInteger n = ds ? std::max<NSInteger>(0, ds->numberOfSectionsInTableView(this)) : 0;
    sections_.clear();
    sections_.reserve(size_t(n));
    for (NSInteger s = 0; s < n; ++s)
        sections_.push_back(measureSection(s, carried && size_t(s) < carried->size() ? &(*carried)[size_t(s)] : nullptr,
                                           carriedMeasured));
    // Positions follow from the heights just gathered, and the index needs the row counts, so both
    // come last.
    layoutContent();
    layoutSectionIndex();
}

bool UITableView::isEstimated(const NSIndexPath& p) const {
    // A path outside the table is not estimated, so callers may pass one without a check of their
    // own.
    return p.section < sections_.size() && p.row < sections_[p.section].rows() && sections_[p.section].estimated[p.row];
}

// Picks what must stay put while heights change above or below it. The stored position is the
// distance past the bottom for a bottom anchor, and the distance from the view's top to the row's
// top for a row anchor.
UITableView::Anchor UITableView::chooseAnchor() const {
    CGRect b = bounds();
    double o = b.origin.y;
    UIEdgeInsets inset = contentInset();
    // Resting at (or pulled past) the bottom: the bottom stays, so the last row stays in place.
    bool scrolls = contentSize().height + inset.top + inset.bottom > b.size.height;
    double bottom = maximumContentOffset().y;
    // The distance is kept, not just the fact: pulled 12 past a bottom of 1000, the view ends up
    // at 1042 when the bottom moves to 1030, so the pull is not lost.
    if (scrolls && o >= bottom - 0.5) return {Anchor::Bottom, {}, o - bottom};
    auto rows = indexPathsForRowsInRect(b);
    if (rows.empty()) return {};
    // The top row measured already is what the reader sees; else the top row in view.
    NSIndexPath pick = rows.front();
    // A measured row keeps its height, so holding its top also holds the text below it. If the
    // view shows estimates alone, the top row is held.
    for (auto& p : rows) {
        if (!isEstimated(p)) {
            pick = p;
            break;
        }
    }
    return {Anchor::Row, pick, rectForRowAtIndexPath(pick).origin.y - o};
}

// Replaces estimates with real heights and shifts the offset to match. Returns true if it measured
// something or the table was rebuilt meanwhile, which tells the callers' loops to look again;
// false means there was nothing to do.
bool UITableView::measureEstimatedRows(const std::vector<NSIndexPath>& paths) {
    struct Change {
        size_t section, row;
        double oldBottom, delta;   // content coordinates
    };
    auto d = tableDelegate_.lock();
    // Anchor and target have to be read before a height changes, as they describe positions in the
    // old layout.
    Anchor anchor = chooseAnchor();
    std::optional<CGPoint> target = motionTarget();
    // A motion heading for the bottom must still end there after the content has grown or shrunk,
    // so this is noted while the old bottom is known.
    bool targetAtBottom = target && target->y >= maximumContentOffset().y - 0.5;
    std::vector<Change> changes;
    bool any = false;
    for (auto& p : paths) {
        if (!isEstimated(p)) continue;
        auto& s = sections_[p.section];
        // Cleared before the delegate is asked, so that a path listed twice, or a call back into
        // the table, does not measure the row again.
        s.estimated[p.row] = 0;
        any = true;
        double old = s.rowTops[p.row + 1] - s.rowTops[p.row];
        size_t generation = measureGeneration_;
        double h = measuredHeightOfRow(d.get(), p);
        // The delegate reloaded the table meanwhile: its rows are estimated afresh.
        if (generation != measureGeneration_) return true;
        // A row whose estimate was right needs no shift. The old bottom is kept in content
        // coordinates, to compare with the target of a running motion below.
        if (h != old) changes.push_back({p.section, p.row, s.y + s.header + s.rowTops[p.row + 1], h - old});
    }
    if (changes.empty()) return any;
    // The paths may come out of order, as scrolling to a row lists that row ahead of those around
    // it, while the pass below needs them ascending.
    std::sort(changes.begin(), changes.end(),
              [](const Change& a, const Change& b) { return std::tie(a.section, a.row) < std::tie(b.section, b.row); });
    // One pass per section moves every row below a change by the changes above it.
    for (size_t c = 0; c < changes.size();) {
        auto& s = sections_[changes[c].section];
        size_t end = c;
        while (end < changes.size() && changes[end].section == changes[c].section) ++end;
        double shift = 0;
        size_t next = c;
        // With tops 0, 44, 88, 132, row 0 growing by 16 and row 2 by 6, the shift is 16 for
        // entries 1 and 2 and 22 for entry 3: 0, 60, 104, 154. The entry of a changed row itself
        // moves only by what is above it.
        for (size_t i = changes[c].row + 1; i < s.rowTops.size(); ++i) {
            while (next < end && changes[next].row < i) shift += changes[next++].delta;
            s.rowTops[i] += shift;
        }
        c = end;
    }
    // Sections below a changed one and the content size follow, which the new bottom and the
    // anchor's new place depend on.
    layoutContent();
    double o = contentOffset().y, now = o;
    // A row at 500 under an offset of 480 has position 20. If the rows above it grow by 16 it is
    // at 516, and the offset becomes 496: on screen nothing moved.
    if (anchor.kind == Anchor::Bottom) now = maximumContentOffset().y + anchor.position;
    else if (anchor.kind == Anchor::Row) now = rectForRowAtIndexPath(anchor.path).origin.y - anchor.position;
    if (target) {
        if (targetAtBottom) {
            target->y = maximumContentOffset().y;
        } else {
            for (auto& c : changes) {
                // Rows that end at or above the target push it along: a target of 900 becomes 916
                // when a row ending at 500 grows by 16. Rows further down leave it.
                if (c.oldBottom <= target->y + 0.5) target->y += c.delta;
            }
        }
    }
    // Passed as a distance together with the corrected target, so that a drag or a running scroll
    // goes on from the new place.
    moveContentOffsetCarryingMotion(now - o, target);
    return true;
}

// Limited to 64 rounds, so that a delegate that reloads the table while it is being measured, and
// so brings the estimates back, cannot hold the loop for good.
void UITableView::measureEstimatedRowsInView() {
    // Each round measures at least one row; a shorter row can bring new ones into view.
    for (int round = 0; round < 64; ++round) {
        std::vector<NSIndexPath> pending;
        for (auto& p : indexPathsForRowsInRect(bounds())) {
            if (isEstimated(p)) pending.push_back(p);
        }
        if (pending.empty() || !measureEstimatedRows(pending)) return;
    }
}

// Stacks the table header, the sections and the table footer, and sets the content size. It asks
// nobody for heights, so it is cheap enough to run after each change of a height or of the width.
void UITableView::layoutContent() {
    double width = bounds().size.width;
    double y = 0;
    if (tableHeaderView_) {
        CGRect f = tableHeaderView_->frame();
        tableHeaderView_->setFrame({{0, 0}, {width, f.size.height}});
        y = f.size.height;
    }
    headerHeight_ = y;
    for (auto& s : sections_) {
        // Rows are stored relative to their section, so moving a section takes this one
        // assignment, however many rows it has.
        s.y = y;
        y += s.height();
    }
    if (tableFooterView_) {
        CGRect f = tableFooterView_->frame();
        tableFooterView_->setFrame({{0, y}, {width, f.size.height}});
        y += f.size.height;
    }
    // As wide as the view, so that the table has nothing to scroll sideways.
    setContentSize({width, y});
}

void UITableView::layoutSectionIndex() {
    auto ds = dataSource_.lock();
    std::vector<std::string> titles;
    if (ds) titles = ds->sectionIndexTitlesForTableView(this);
    size_t rows = 0;
    for (auto& s : sections_) rows += s.rows();
    // Too few rows, or no titles, take away an index shown before, so this also serves a table
    // that has shrunk.
    if (titles.empty() || NSInteger(rows) < sectionIndexMinimumDisplayRowCount) {
        if (sectionIndexView_) sectionIndexView_->removeFromSuperview();
        sectionIndexView_.reset();
        return;
    }
    if (!sectionIndexView_) {
        // The table owns the view that owns this closure; a strong pointer here would keep the
        // table alive for good.
        std::weak_ptr<UITableView> weak = sharedAs<UITableView>();
        sectionIndexView_ = std::make_shared<SectionIndexView>([weak](NSInteger i) {
            auto t = weak.lock();
            if (!t) return;
            auto src = t->dataSource_.lock();
            if (!src) return;
            // The titles are asked for again at the touch, and the number checked against them, as
            // the list may have changed since the labels were made.
            auto all = src->sectionIndexTitlesForTableView(t.get());
            if (i < 0 || size_t(i) >= all.size()) return;
            // Titles and sections need not match one to one: the data source says which section a
            // title stands for, and a section that does not exist is ignored.
            NSInteger section = src->tableViewSectionForSectionIndexTitleAtIndex(t.get(), all[size_t(i)], i);
            if (section < 0 || size_t(section) >= t->sections_.size()) return;
            CGRect r = t->rectForSection(section);
            // A section near the end cannot reach the top of the view, so the offset stops at the
            // bottom of the content.
            t->setContentOffset({t->contentOffset().x,
                                 std::min(r.origin.y, t->maximumContentOffset().y)});
        });
        addSubview(sectionIndexView_);
    }
    static_cast<SectionIndexView*>(sectionIndexView_.get())->setTitles(titles, sectionIndexColor);
}

void UITableView::reloadData() {
    ++reloadCount_;
    // The cells go to the pool before the data source is asked for new ones, so that the same
    // reload can use them again.
    for (auto& [path, cell] : visible_) enqueue(cell, path, true);
    visible_.clear();
    // Headers and footers have no pool: tile makes those in view anew, with the current titles.
    for (auto& [s, v] : headers_) v->removeFromSuperview();
    for (auto& [s, v] : footers_) v->removeFromSuperview();
    headers_.clear();
    footers_.clear();
    // After a reload a path may stand for another row, so the selection is not carried over.
    // applyUpdates, which knows where rows went, does keep it.
    selected_.clear();
    hideDeleteConfirmationAnimated(false);
    measure();
    // A shorter list keeps the content offset inside it.
    CGPoint o = contentOffset();
    CGPoint hi = maximumContentOffset();
    // Left alone during a drag, where the finger has the offset.
    if (!isDragging() && o.y > hi.y) setContentOffset({o.x, hi.y});
    // Tiles at once and not at the next layout, so the new cells are there when reloadData
    // returns.
    tile(false);
}

void UITableView::registerCellFactory(const std::string& identifier, std::function<std::shared_ptr<UITableViewCell>()> make) {
    factories_[identifier] = std::move(make);
}

// Takes the cell that was put back last. Null means that the pool has none and the caller makes
// its own; a registered factory is used by the variant with an index path only.
std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto it = pool_.find(identifier);
    if (it != pool_.end() && !it->second.empty()) {
        auto cell = it->second.back();
        it->second.pop_back();
        // Runs as the cell is handed out, before the data source fills it, so that what the row
        // before left behind can be cleared.
        cell->prepareForReuse();
        return cell;
    }
    return nullptr;
}

// Tries the pool, then the factory registered for the identifier, then a default cell, so a caller
// gets a cell even for an identifier that was not registered. The path has no influence.
std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifierForIndexPath(const std::string& identifier,
                                                                                           const NSIndexPath&) {
    if (auto c = dequeueReusableCellWithIdentifier(identifier)) return c;
    auto f = factories_.find(identifier);
    if (f != factories_.end() && f->second) return f->second();
    return UITableViewCell::create(UITableViewCellStyleDefault, identifier);
}

// Takes a cell off the screen and, if it has a reuse identifier, into the pool. tellDelegate is
// false where the delegate has been told already, as after a fade.
void UITableView::enqueue(const std::shared_ptr<UITableViewCell>& cell, const NSIndexPath& path, bool tellDelegate) {
    if (!cell) return;
    cell->removeFromSuperview();
    cell->setHighlighted(false);
    if (tellDelegate) {
        if (auto d = tableDelegate_.lock()) d->tableViewDidEndDisplayingCellForRowAtIndexPath(this, cell, path);
    }
    // A cell without an identifier could not be found again, so it is not kept.
    if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
}

std::shared_ptr<UITableViewCell> UITableView::makeCell(const NSIndexPath& path) {
    auto ds = dataSource_.lock();
    std::shared_ptr<UITableViewCell> cell = ds ? ds->tableViewCellForRowAtIndexPath(this, path) : nullptr;
    // A missing data source or a null answer still gives an empty cell, so tile need not deal with
    // null.
    if (!cell) cell = UITableViewCell::create(UITableViewCellStyleDefault, "");
    return cell;
}

void UITableView::configureSeparator(const std::shared_ptr<UITableViewCell>& cell, const NSIndexPath& path) {
    // The last row of a section in a grouped table goes without a line. An update can change which
    // row is last, which is why tile calls this for cells that stay as well.
    bool last = path.section < sections_.size() && path.row + 1 == sections_[path.section].rows();
    bool show = separatorStyle != UITableViewCellSeparatorStyleNone && !(style_ == UITableViewStyleGrouped && last);
    cell->separatorInset = separatorInset;
    cell->setSeparator(show, separatorColor);
}

CGRect UITableView::rectForSection(NSInteger section) const {
    if (section < 0 || size_t(section) >= sections_.size()) return CGRectZero;
    auto& s = sections_[size_t(section)];
    return {{0, s.y}, {bounds().size.width, s.height()}};
}

CGRect UITableView::rectForRowAtIndexPath(const NSIndexPath& p) const {
    if (p.section >= sections_.size() || p.row >= sections_[p.section].rows()) return CGRectZero;
    auto& s = sections_[p.section];
    // A section at 100 with a header of 20 puts a row whose top is 44 at 164.
    double top = s.y + s.header + s.rowTops[p.row];
    return {{0, top}, {bounds().size.width, s.rowTops[p.row + 1] - s.rowTops[p.row]}};
}

CGRect UITableView::rectForHeaderInSection(NSInteger section) const {
    if (section < 0 || size_t(section) >= sections_.size()) return CGRectZero;
    auto& s = sections_[size_t(section)];
    return {{0, s.y}, {bounds().size.width, s.header}};
}

CGRect UITableView::rectForFooterInSection(NSInteger section) const {
    if (section < 0 || size_t(section) >= sections_.size()) return CGRectZero;
    auto& s = sections_[size_t(section)];
    // Counted up from the end of the section, so the height of the rows is not needed here.
    return {{0, s.y + s.height() - s.footer}, {bounds().size.width, s.footer}};
}

// Finds the rows that overlap the rectangle, in order, by two binary searches, so the cost hardly
// depends on the length of the list. Sharing an edge is not overlapping.
std::vector<NSIndexPath> UITableView::indexPathsForRowsInRect(CGRect r) const {
    std::vector<NSIndexPath> out;
    double top = r.origin.y, bottom = r.origin.y + r.size.height;
    // The first section that ends below the top of the rectangle. The search relies on
    // layoutContent having stacked the sections in order.
    auto first = std::upper_bound(sections_.begin(), sections_.end(), top,
                                  [](double y, const Section& s) { return y < s.y + s.height(); });
    for (auto it = first; it != sections_.end() && it->y < bottom; ++it) {
        size_t si = size_t(it - sections_.begin());
        double base = it->y + it->header;
        size_t n = it->rows();
        if (n == 0) continue;
        // The first row whose bottom is below the top of the rectangle.
        auto rt = std::upper_bound(it->rowTops.begin() + 1, it->rowTops.end(), top - base);
        for (size_t row = size_t(rt - (it->rowTops.begin() + 1)); row < n; ++row) {
            if (base + it->rowTops[row] >= bottom) break;
            // Rows of height 0 are passed over, so they get no cell and cannot be hit.
            if (it->rowTops[row + 1] > it->rowTops[row]) out.push_back({si, row});
        }
    }
    return out;
}

std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint p) const {
    // The sliver of height matters for a point exactly on a row's top edge: with height 0 that row
    // would not count as overlapping.
    auto rows = indexPathsForRowsInRect({{0, p.y}, {1, 0.001}});
    if (rows.empty() || p.x < 0 || p.x > bounds().size.width) return std::nullopt;
    return rows.front();
}

// Compares pointers among the cells in view, so a recycled or foreign cell has no path.
std::optional<NSIndexPath> UITableView::indexPathForCell(const UITableViewCell* cell) const {
    for (auto& [p, c] : visible_) {
        if (c.get() == cell) return p;
    }
    return std::nullopt;
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(const NSIndexPath& p) const {
    // A row out of view has no cell here, though it exists; callers have to expect null.
    auto it = visible_.find(p);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() const {
    std::vector<std::shared_ptr<UITableViewCell>> out;
    // In the order of their paths, as visible_ is sorted by path, whatever the order the cells
    // came in.
    for (auto& [p, c] : visible_) out.push_back(c);
    return out;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const {
    std::vector<NSIndexPath> out;
    for (auto& [p, c] : visible_) out.push_back(p);
    return out;
}

std::shared_ptr<UIView> UITableView::headerViewForSection(NSInteger section) const {
    // Only headers now on screen are held, so a section scrolled away gives null.
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second;
}

// The delegate's view comes first, then one made from the title. Null means that there is nothing
// to show; tile does not remember that and asks again next time.
std::shared_ptr<UIView> UITableView::makeHeaderFooter(NSInteger section, bool header) {
    auto d = tableDelegate_.lock();
    auto& s = sections_[size_t(section)];
    std::shared_ptr<UIView> v = d ? (header ? d->tableViewViewForHeaderInSection(this, section)
                                           : d->tableViewViewForFooterInSection(this, section))
                                  : nullptr;
    if (!v) {
        const std::string& title = header ? s.headerTitle : s.footerTitle;
        double h = header ? s.header : s.footer;
        if (title.empty() || h <= 0) return nullptr;
        v = makeTitleView(title, style_, header, bounds().size.width, h);
    }
    return v;
}

void UITableView::tile(bool animateMoves) {
    // Measuring and moving the content can change the offset, which calls tile again through
    // contentOffsetDidChange. The inner call is dropped and the outer one finishes the work.
    if (tiling_) return;
    tiling_ = true;
    if (!measured_) measure();
    // Taken before the estimates are measured, so that finish can tell whether the correction
    // moved the offset.
    double offsetBefore = contentOffset().y;
    if (estimating_) measureEstimatedRowsInView();
    // Measuring moved the content under the view: whoever follows the scrolling is told.
    auto finish = [this, offsetBefore] {
        if (contentOffset().y != offsetBefore) {
            if (auto d = lockedDelegate()) d->scrollViewDidScroll(this);
        }
    };
    // Read after measuring, which may have moved the offset; earlier bounds would pick the wrong
    // rows.
    CGRect b = bounds();
    double width = b.size.width;
    auto d = tableDelegate_.lock();
    std::vector<NSIndexPath> needed = indexPathsForRowsInRect(b);
    std::set<NSIndexPath> wanted(needed.begin(), needed.end());
    // Cells that left the view are recycled first, so that the rows coming in below can take them
    // from the pool.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (!wanted.count(it->first)) {
            enqueue(it->second, it->first, true);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    bool animate = animateMoves && UIView::areAnimationsEnabled();
    for (auto& p : needed) {
        CGRect f = rectForRowAtIndexPath(p);
        f.size.width = width;
        auto it = visible_.find(p);
        if (it != visible_.end()) {
            // Scrolling does not change a row's place in the content, so frames differ only after
            // heights, widths or rows have changed.
            if (it->second->frame() != f) {
                auto cell = it->second;
                if (animate) UIView::animateWithDurationAnimations(kUpdateDuration, [&] { cell->setFrame(f); });
                else cell->setFrame(f);
            }
            configureSeparator(it->second, p);
            continue;
        }
        auto cell = makeCell(p);
        // The cell has its frame, separator, selection and editing state before the delegate sees
        // it, so the delegate can adjust a cell that is ready, and what it sets is not overwritten
        // here.
        cell->setFrame(f);
        configureSeparator(cell, p);
        // A reused cell may still show the state of another row; selected_ decides.
        cell->setSelectedAnimated(selected_.count(p) != 0, false);
        if (editing_) configureEditing(cell, p);
        cell->setEditingAnimated(editing_, false);
        if (d) d->tableViewWillDisplayCellForRowAtIndexPath(this, cell, p);
        // Above the background and the refresh control but below everything else, so that a new
        // cell does not cover a header, the index or the delete button.
        insertSubviewAtIndex(cell, (backgroundView_ ? 1 : 0) + (refreshControl_ ? 1 : 0));
        cell->layoutIfNeeded();
        // Entered last: while the data source and the delegate are called above,
        // cellForRowAtIndexPath still gives null for this row.
        visible_[p] = cell;
    }
    // Section headers and footers in view; a plain table keeps the header of the top section
    // pinned under the top edge until the section's end pushes it up.
    std::set<NSInteger> shownHeaders, shownFooters;
    // The line where a header pins is below the top inset, not at the edge of the view.
    double top = b.origin.y + contentInset().top;
    for (size_t si = 0; si < sections_.size(); ++si) {
        auto& s = sections_[si];
        // Sections are in order, so none after this one can be in view.
        if (s.y > b.origin.y + b.size.height) break;
        if (s.y + s.height() < b.origin.y) continue;
        NSInteger section = NSInteger(si);
        if (s.header > 0) {
            CGRect hf{{0, s.y}, {width, s.header}};
            if (style_ == UITableViewStylePlain && top > s.y) {
                // A section at 100 with a header of 20, 200 of rows and no footer ends at 320, so
                // end is 300. With the line at 150 the header sits at 150; with it at 310 the
                // header stops at 300 and is pushed out.
                double end = s.y + s.height() - s.footer - s.header;
                hf.origin.y = std::min(top, std::max(s.y, end));
            }
            auto it = headers_.find(section);
            std::shared_ptr<UIView> v = it != headers_.end() ? it->second : makeHeaderFooter(section, true);
            if (v) {
                v->setFrame(hf);
                if (it == headers_.end()) {
                    addSubview(v);
                    headers_[section] = v;
                } else {
                    bringSubviewToFront(v);
                }
                shownHeaders.insert(section);
            }
        }
        if (s.footer > 0) {
            CGRect ff = rectForFooterInSection(section);
            auto it = footers_.find(section);
            std::shared_ptr<UIView> v = it != footers_.end() ? it->second : makeHeaderFooter(section, false);
            if (v) {
                // Footers stay at the end of their section and are not pinned.
                v->setFrame(ff);
                if (it == footers_.end()) {
                    addSubview(v);
                    footers_[section] = v;
                }
                shownFooters.insert(section);
            }
        }
    }
    // Headers that were not shown in this pass are dropped, not pooled, and made again when their
    // section returns.
    for (auto it = headers_.begin(); it != headers_.end();) {
        if (!shownHeaders.count(it->first)) {
            it->second->removeFromSuperview();
            it = headers_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = footers_.begin(); it != footers_.end();) {
        if (!shownFooters.count(it->first)) {
            it->second->removeFromSuperview();
            it = footers_.erase(it);
        } else {
            ++it;
        }
    }
    if (sectionIndexView_) {
        // Set from the bounds' origin on every pass, so the index stands still while the content
        // scrolls under it; the background view below works the same way.
        sectionIndexView_->setFrame({{b.origin.x + width - kIndexWidth, b.origin.y}, {kIndexWidth, b.size.height}});
        bringSubviewToFront(sectionIndexView_);
    }
    if (backgroundView_) backgroundView_->setFrame(b);
    if (deleteButton_) {
        // swiped_ is a row whose confirmation is open, swiping_ one still under the finger; at
        // either stage the button belongs to that row.
        auto row = swiped_ ? swiped_ : swiping_;
        // The row it belongs to scrolled out of view: it goes too.
        if (row && !visible_.count(*row)) {
            // Released on this early way out too, or the table would not tile again.
            tiling_ = false;
            hideDeleteConfirmationAnimated(false);
            finish();
            return;
        }
        bringSubviewToFront(deleteButton_);
    }
    // Released before finish, so that a delegate that scrolls in answer to the callback gets its
    // rows tiled.
    tiling_ = false;
    finish();
}

void UITableView::contentOffsetDidChange() {
    // Each step of a scroll tiles at once, so rows are there as soon as they come into view.
    tile(false);
    if (refreshControl_) refreshControl_->tableDidScroll(this);
}

void UITableView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    if (!measured_) {
        measure();
        tile(false);
    } else {
        tile(false);
    }
}

void UITableView::setFrame(CGRect f) {
    // Compared before the base class takes over the new frame.
    bool widthChanged = f.size.width != frame().size.width;
    UIScrollView::setFrame(f);
    if (widthChanged && measured_) {
        // Heights are kept and not asked for again; only widths and the content size change.
        layoutContent();
        // The cells in view take the new width at once and do not wait for the layout requested
        // below.
        for (auto& [p, c] : visible_) {
            CGRect r = c->frame();
            r.size.width = f.size.width;
            c->setFrame(r);
        }
    }
    setNeedsLayout();
}

void UITableView::setBounds(CGRect b) {
    bool sizeChanged = b.size != bounds().size;
    UIScrollView::setBounds(b);
    // A new origin alone asks for no layout here; a new size may bring in more rows.
    if (sizeChanged) setNeedsLayout();
}

// Batch updates.

void UITableView::beginUpdates() { ++updateDepth_; }

void UITableView::endUpdates() {
    // An end without a begin is ignored. In nested batches only the outermost end applies the
    // updates.
    if (updateDepth_ <= 0) return;
    if (--updateDepth_ == 0) applyUpdates();
}

void UITableView::insertRowsAtIndexPathsWithRowAnimation(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation a) {
    // The paths of insertions are those after the batch, while deletions, reloads and the start of
    // a move use those before it. Outside a batch the call is applied at once, so the data source
    // must hold the new rows already.
    for (auto& p : paths) updates_.push_back({Update::InsertRow, p, {}, 0, a});
    if (updateDepth_ == 0) applyUpdates();
}

void UITableView::deleteRowsAtIndexPathsWithRowAnimation(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation a) {
    for (auto& p : paths) updates_.push_back({Update::DeleteRow, p, {}, 0, a});
    if (updateDepth_ == 0) applyUpdates();
}

void UITableView::reloadRowsAtIndexPathsWithRowAnimation(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation a) {
    for (auto& p : paths) updates_.push_back({Update::ReloadRow, p, {}, 0, a});
    if (updateDepth_ == 0) applyUpdates();
}

void UITableView::moveRowAtIndexPathToIndexPath(const NSIndexPath& from, const NSIndexPath& to) {
    updates_.push_back({Update::MoveRow, from, to, 0, UITableViewRowAnimationNone});
    if (updateDepth_ == 0) applyUpdates();
}

void UITableView::insertSectionsWithRowAnimation(const std::set<NSInteger>& sections, UITableViewRowAnimation a) {
    // Numbers of inserted sections count after the batch; those of deleted and reloaded sections
    // count before it.
    for (auto s : sections) updates_.push_back({Update::InsertSection, {}, {}, s, a});
    if (updateDepth_ == 0) applyUpdates();
}

void UITableView::deleteSectionsWithRowAnimation(const std::set<NSInteger>& sections, UITableViewRowAnimation a) {
    for (auto s : sections) updates_.push_back({Update::DeleteSection, {}, {}, s, a});
    if (updateDepth_ == 0) applyUpdates();
}

void UITableView::reloadSectionsWithRowAnimation(const std::set<NSInteger>& sections, UITableViewRowAnimation a) {
    for (auto s : sections) updates_.push_back({Update::ReloadSection, {}, {}, s, a});
    if (updateDepth_ == 0) applyUpdates();
}

namespace {

// Maps each old row to its new path. A row without a valid target has gone or is to get a new
// cell, and find gives nothing for it.
struct RowMap {
    struct Target {
        NSIndexPath path;
        bool valid = false;
    };
    explicit RowMap(size_t sectionCount) : sections(sectionCount) {}
    void set(const NSIndexPath& from, const NSIndexPath& to) {
        // A path outside the old table is dropped without a word, so a move from a row that did
        // not exist has no effect here.
        if (from.section >= sections.size() || from.row >= sections[from.section].size()) return;
        sections[from.section][from.row] = {to, true};
    }
    std::optional<NSIndexPath> find(const NSIndexPath& from) const {
        if (from.section >= sections.size() || from.row >= sections[from.section].size()) return std::nullopt;
        const Target& t = sections[from.section][from.row];
        if (!t.valid) return std::nullopt;
        return t.path;
    }
    std::vector<std::vector<Target>> sections;
};

}  // namespace

// Brings the table from its old rows to the new ones: works out where sections and rows went,
// checks that against the data source, moves or fades the cells in view, measures, tiles, and
// animates the newcomers in. A mismatch with the data source ends in a full reload.
void UITableView::applyUpdates() {
    // Taken out of the member first, so that updates queued by a callback from here on start a
    // list of their own.
    auto updates = std::move(updates_);
    updates_.clear();
    if (updates.empty()) return;
    // The rows move under it: a confirmation goes before they do.
    hideDeleteConfirmationAnimated(false);
    // Without a measurement there is no old layout to map from.
    if (!measured_) {
        reloadData();
        return;
    }
    auto ds = dataSource_.lock();
    size_t oldSections = sections_.size();
    std::set<NSInteger> deletedSections, insertedSections, reloadedSections;
    // Keyed by path, so a row named twice in a batch counts once and the last animation given
    // holds.
    std::map<NSIndexPath, UITableViewRowAnimation> deletedRows, reloadedRows, insertedRows;
    std::map<NSIndexPath, NSIndexPath> moves;   // old -> new
    std::map<NSInteger, UITableViewRowAnimation> sectionAnimation;
    for (auto& u : updates) {
        switch (u.kind) {
            case Update::InsertRow: insertedRows[u.path] = u.animation; break;
            case Update::DeleteRow: deletedRows[u.path] = u.animation; break;
            case Update::ReloadRow: reloadedRows[u.path] = u.animation; break;
            case Update::MoveRow: moves[u.path] = u.to; break;
            case Update::InsertSection: insertedSections.insert(u.section); sectionAnimation[u.section] = u.animation; break;
            // Deleted sections share the map with inserted ones but count from -1 downwards, so
            // old section 0 is -1 and old section 2 is -3, and they cannot clash with a new
            // section of the same number.
            case Update::DeleteSection: deletedSections.insert(u.section); sectionAnimation[-1 - u.section] = u.animation; break;
            case Update::ReloadSection: reloadedSections.insert(u.section); break;
        }
    }
    NSInteger newSectionCount = ds ? std::max<NSInteger>(0, ds->numberOfSectionsInTableView(this)) : 0;
    // Old section -> new section, for those that stay.
    std::vector<NSInteger> sectionMap(oldSections, -1);
    {
        // Sections that stay fill, in order, the numbers that insertions leave free. From 4
        // sections, with 1 deleted and a new one at 0, the old 0, 2 and 3 become 1, 2 and 3.
        NSInteger j = 0;
        for (size_t s = 0; s < oldSections; ++s) {
            if (deletedSections.count(NSInteger(s))) continue;
            while (insertedSections.count(j)) ++j;
            sectionMap[s] = j++;
        }
        NSInteger expected = NSInteger(oldSections - deletedSections.size() + insertedSections.size());
        bool badInsert = std::any_of(insertedSections.begin(), insertedSections.end(),
                                     [&](NSInteger s) { return s < 0 || s >= newSectionCount; });
        // Checked before anything on screen is touched, so that falling back to reloadData starts
        // from a table still whole.
        if (expected != newSectionCount || badInsert) {
            NSLog("table updates do not match the data (sections %ld, expected %ld): reloading",
                  long(newSectionCount), long(expected));
            reloadData();
            return;
        }
    }
    // Old row -> new row, for the rows that stay (and the moved ones): one array a section, so
    // that a batch over a long list costs a pass over its rows, not a tree of them.
    RowMap rowMap(oldSections);
    for (size_t s = 0; s < oldSections; ++s) rowMap.sections[s].resize(sections_[s].rows());
    std::set<NSIndexPath> incoming;   // new paths that get a new cell
    for (size_t s = 0; s < oldSections; ++s) {
        NSInteger t = sectionMap[s];
        if (t < 0) continue;
        bool reloadAll = reloadedSections.count(NSInteger(s)) != 0;
        size_t oldRows = sections_[s].rows();
        // The places in the new section taken by inserted rows and by rows that move in. The rows
        // that stay get what is left.
        std::set<size_t> newPositions;
        for (auto& [p, a] : insertedRows) {
            if (NSInteger(p.section) == t) newPositions.insert(p.row);
        }
        for (auto& [from, to] : moves) {
            if (NSInteger(to.section) == t) newPositions.insert(to.row);
        }
        // Of 4 rows with row 1 deleted and a new row at 0, the old 0, 2 and 3 become 1, 2 and 3:
        // kept is 3, and with the one new place the data source must report 4.
        size_t j = 0, kept = 0;
        for (size_t r = 0; r < oldRows; ++r) {
            NSIndexPath old{s, r};
            if ((!deletedRows.empty() && deletedRows.count(old)) || (!moves.empty() && moves.count(old))) continue;
            while (!newPositions.empty() && newPositions.count(j)) ++j;
            NSIndexPath now{size_t(t), j++};
            ++kept;
            // A reloaded row keeps its place but gets no entry in the map. So its old cell leaves,
            // tile fetches a new one, and its selection is dropped below.
            if (reloadAll || (!reloadedRows.empty() && reloadedRows.count(old))) incoming.insert(now);
            else rowMap.set(old, now);
        }
        NSInteger have = ds ? ds->tableViewNumberOfRowsInSection(this, t) : 0;
        // Both the number of rows and the places must agree; a row inserted past the end could
        // make the sum come out right and still point nowhere.
        if (NSInteger(kept + newPositions.size()) != have ||
            std::any_of(newPositions.begin(), newPositions.end(), [&](size_t r) { return NSInteger(r) >= have; })) {
            NSLog("table updates do not match the data (section %ld has %ld rows, expected %ld): reloading", long(t),
                  long(have), long(kept + newPositions.size()));
            reloadData();
            return;
        }
    }
    for (auto& [from, to] : moves) {
        // Done after the sections, since a moved row takes the path it was given and not the next
        // free one. One that starts in a deleted section goes with that section.
        if (from.section < oldSections && sectionMap[from.section] >= 0) rowMap.set(from, to);
    }
    // The cells in view: the ones that stay take their new paths; the rest leave.
    bool animate = UIView::areAnimationsEnabled();
    std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> kept;
    for (auto& visibleEntry : visible_) {
        // Named variables, not a structured binding: lambdas below capture them.
        const auto& old = visibleEntry.first;
        auto& cell = visibleEntry.second;
        // The cell changes its path but keeps its old frame for now, so that tile has somewhere to
        // animate it from.
        if (auto m = rowMap.find(old)) {
            kept[*m] = cell;
            continue;
        }
        // The fade also serves the rows of reloaded sections, which have no entry in the three
        // lookups below.
        UITableViewRowAnimation a = UITableViewRowAnimationFade;
        if (auto dr = deletedRows.find(old); dr != deletedRows.end()) a = dr->second;
        else if (auto rr = reloadedRows.find(old); rr != reloadedRows.end()) a = rr->second;
        else if (auto sa = sectionAnimation.find(-1 - NSInteger(old.section)); sa != sectionAnimation.end()) a = sa->second;
        if (!animate || a == UITableViewRowAnimationNone) {
            enqueue(cell, old, true);
            continue;
        }
        std::weak_ptr<UITableView> weak = sharedAs<UITableView>();
        // Told now, as the row no longer exists; the call of enqueue after the fade therefore
        // passes false.
        if (auto d = tableDelegate_.lock()) d->tableViewDidEndDisplayingCellForRowAtIndexPath(this, cell, old);
        UIView::animateWithDurationAnimationsCompletion(
            kUpdateDuration, [&] { cell->setAlpha(0); },
            // The cell stays a subview while it fades, so the table keeps it: a strong capture
            // would keep it and its table alive through an animation that never ends.
            [weak, weakCell = std::weak_ptr<UITableViewCell>(cell), old](bool) {
                auto cell = weakCell.lock();
                if (!cell) return;
                // Made opaque again before it goes into the pool, or the next row to use it would
                // be invisible.
                cell->setAlpha(1);
                if (auto t = weak.lock()) t->enqueue(cell, old, false);
                else cell->removeFromSuperview();
            });
    }
    // From here on visible_ speaks in new paths while sections_ still holds the old layout, until
    // measure runs below.
    visible_ = std::move(kept);
    for (auto& [p, a] : insertedRows) {
        if (!moves.empty()) {
            bool isMoveTarget = false;
            for (auto& [f, to] : moves) isMoveTarget = isMoveTarget || to == p;
            // The row that moved there brings its own cell.
            if (isMoveTarget) continue;
        }
        incoming.insert(p);
    }
    // Selection follows the rows.
    std::set<NSIndexPath> selected;
    for (auto& p : selected_) {
        // Rows deleted or reloaded have no new path and drop out of the selection; the delegate is
        // not told.
        if (auto m = rowMap.find(p)) selected.insert(*m);
    }
    selected_ = std::move(selected);
    // Section numbers and titles may have changed, so tile makes the headers and footers in view
    // again.
    for (auto& [s, v] : headers_) v->removeFromSuperview();
    for (auto& [s, v] : footers_) v->removeFromSuperview();
    headers_.clear();
    footers_.clear();

    {
        // The rows that stay keep their heights: as estimates, measured again when next in view, in
        // a table that estimates; as they are otherwise, so that a change of a few rows of a long
        // list measures those rows only. A row that moves, or whose section moved, is measured
        // again: its height may depend on where it is.
        std::vector<std::vector<double>> carried(static_cast<size_t>(newSectionCount));
        // The old heights have to be read here, before measure clears sections_.
        for (size_t s = 0; s < oldSections; ++s) {
            auto& targets = rowMap.sections[s];
            auto& tops = sections_[s].rowTops;
            for (size_t r = 0; r < targets.size(); ++r) {
                if (!targets[r].valid) continue;
                const NSIndexPath& now = targets[r].path;
                if (now.section >= carried.size()) continue;
                if (!estimating_ && (now.section != s || (!moves.empty() && moves.count(NSIndexPath{s, r})))) continue;
                auto& heights = carried[now.section];
                // Gaps are filled with -1, which measureSection reads as unknown: a height known
                // for row 3 alone gives -1, -1, -1 and then the height.
                if (heights.size() <= now.row) heights.resize(now.row + 1, -1);
                heights[now.row] = tops[r + 1] - tops[r];
            }
        }
        // A row the table estimated and never measured stays an estimate.
        bool carriedMeasured = !estimating_;
        measure(&carried, carriedMeasured);
    }
    CGPoint o = contentOffset();
    CGPoint hi = maximumContentOffset();
    if (!isDragging() && o.y > hi.y) setContentOffset({o.x, hi.y});
    // Cells that stayed slide from their old frames to the new ones; the ones coming in are put in
    // place at once and animated below.
    tile(true);
    // Cells that came in: faded or slid in by their animation.
    if (!animate) return;
    for (auto& visibleEntry : visible_) {
        const auto& p = visibleEntry.first;
        auto& cell = visibleEntry.second;
        UITableViewRowAnimation a = UITableViewRowAnimationNone;
        if (auto ir = insertedRows.find(p); ir != insertedRows.end()) a = ir->second;
        else if (incoming.count(p)) {
            for (auto& [old, anim] : reloadedRows) {
                if (!rowMap.find(old)) a = anim;
            }
            if (insertedSections.count(NSInteger(p.section))) a = sectionAnimation[NSInteger(p.section)];
            if (reloadedSections.count(NSInteger(p.section))) a = UITableViewRowAnimationFade;
        } else {
            // A row that was there before has been moved by tile already.
            continue;
        }
        // The animation of an inserted section goes before one given for a row in it.
        if (insertedSections.count(NSInteger(p.section))) a = sectionAnimation[NSInteger(p.section)];
        if (a == UITableViewRowAnimationNone) continue;
        CGRect f = cell->frame();
        CGRect start = f;
        // The start lies one row's height or width to the side the animation names: from the top,
        // a row of 44 points at 100 begins at 56 and slides down.
        if (a == UITableViewRowAnimationTop) start.origin.y -= f.size.height;
        if (a == UITableViewRowAnimationBottom) start.origin.y += f.size.height;
        if (a == UITableViewRowAnimationLeft) start.origin.x -= f.size.width;
        if (a == UITableViewRowAnimationRight) start.origin.x += f.size.width;
        // The starting state must take effect at once; inside an animation the cell would first
        // glide to its start.
        UIView::performWithoutAnimation([&] {
            cell->setAlpha(0);
            cell->setFrame(start);
        });
        UIView::animateWithDurationAnimations(kUpdateDuration, [&] {
            cell->setAlpha(1);
            cell->setFrame(f);
        });
    }
}

// Scrolling to rows.

double UITableView::offsetForRow(const NSIndexPath& p, UITableViewScrollPosition position) const {
    CGRect r = rectForRowAtIndexPath(p);
    CGRect b = bounds();
    // The height between the insets, which is what the reader can see; all positions below are
    // worked out for that area.
    double visibleHeight = b.size.height - contentInset().top - contentInset().bottom;
    double y = b.origin.y;
    switch (position) {
        case UITableViewScrollPositionTop: y = r.origin.y - contentInset().top; break;
        // A row at 500 of height 50 in a view of 400 without insets gives 500 - (400 - 50) / 2 =
        // 325, which leaves 175 above and below it.
        case UITableViewScrollPositionMiddle: y = r.origin.y - contentInset().top - (visibleHeight - r.size.height) / 2; break;
        case UITableViewScrollPositionBottom: y = CGRectGetMaxY(r) - b.size.height + contentInset().bottom; break;
        case UITableViewScrollPositionNone:
            // Scrolls as little as possible: not at all for a row wholly in view, otherwise just
            // far enough to bring the nearer edge in.
            if (r.origin.y < b.origin.y + contentInset().top) y = r.origin.y - contentInset().top;
            else if (CGRectGetMaxY(r) > b.origin.y + b.size.height - contentInset().bottom)
                y = CGRectGetMaxY(r) - b.size.height + contentInset().bottom;
            break;
    }
    // Rows near the ends cannot reach the place asked for, so the offset stops at the ends of the
    // content.
    return std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
}

void UITableView::scrollToRowAtIndexPathAtScrollPositionAnimated(const NSIndexPath& p, UITableViewScrollPosition position,
                                                                 bool animated) {
    // Rows are checked against sections_, which has to be current; a path outside it is ignored.
    if (!measured_) measure();
    if (!(p.section < sections_.size() && p.row < sections_[p.section].rows())) return;
    if (estimating_) {
        // The row and the rows around it where it will show are measured first, so the motion
        // ends exactly where asked.
        for (int round = 0; round < 64; ++round) {
            CGRect b = bounds();
            std::vector<NSIndexPath> pending;
            if (isEstimated(p)) pending.push_back(p);
            // The place is worked out again in each round, since measuring moves the row and can
            // bring others around it into view.
            for (auto& q : indexPathsForRowsInRect({{0, offsetForRow(p, position)}, b.size})) {
                if (isEstimated(q)) pending.push_back(q);
            }
            if (pending.empty() || !measureEstimatedRows(pending)) break;
        }
    }
    // Computed after the measuring, so it holds for the final heights.
    setContentOffsetAnimated({bounds().origin.x, offsetForRow(p, position)}, animated);
}

void UITableView::scrollToNearestSelectedRowAtScrollPositionAnimated(UITableViewScrollPosition position, bool animated) {
    if (auto p = indexPathForSelectedRow()) scrollToRowAtIndexPathAtScrollPositionAnimated(*p, position, animated);
}

// Selection.

std::optional<NSIndexPath> UITableView::indexPathForSelectedRow() const {
    if (selected_.empty()) return std::nullopt;
    // The set is sorted, so with several rows selected this is the one nearest the top, not the
    // one selected last.
    return *selected_.begin();
}

void UITableView::selectRowAtIndexPathAnimatedScrollPosition(const NSIndexPath& p, bool animated,
                                                             UITableViewScrollPosition position) {
    if (!allowsMultipleSelection) {
        // Goes over a copy, as deselecting erases from selected_ during the loop. The delegate is
        // not told of selections made by code, unlike in selectFromTouch.
        for (auto& old : std::set<NSIndexPath>(selected_)) {
            if (old != p) deselectRowAtIndexPathAnimated(old, animated);
        }
    }
    selected_.insert(p);
    if (auto c = cellForRowAtIndexPath(p)) c->setSelectedAnimated(true, animated);
    if (position != UITableViewScrollPositionNone) scrollToRowAtIndexPathAtScrollPositionAnimated(p, position, animated);
}

void UITableView::deselectRowAtIndexPathAnimated(const NSIndexPath& p, bool animated) {
    // A row out of view is just taken off the set; tile sets the state of its cell when it
    // returns.
    selected_.erase(p);
    if (auto c = cellForRowAtIndexPath(p)) c->setSelectedAnimated(false, animated);
}

void UITableView::selectFromTouch(const NSIndexPath& path) {
    auto d = tableDelegate_.lock();
    // In a table with multiple selection a second tap takes the row out again, without asking
    // tableViewWillSelectRowAtIndexPath.
    if (allowsMultipleSelection && selected_.count(path)) {
        deselectRowAtIndexPathAnimated(path, false);
        if (d) d->tableViewDidDeselectRowAtIndexPath(this, path);
        return;
    }
    // The delegate may answer with another row, which is then selected in place of the tapped one,
    // or with none, which leaves the selection as it is.
    std::optional<NSIndexPath> target = d ? d->tableViewWillSelectRowAtIndexPath(this, path) : path;
    if (!target) return;
    if (!allowsMultipleSelection) {
        for (auto& old : std::set<NSIndexPath>(selected_)) {
            if (old == *target) continue;
            deselectRowAtIndexPathAnimated(old, false);
            // The delegate hears of the rows let go before it hears of the new one.
            if (d) d->tableViewDidDeselectRowAtIndexPath(this, old);
        }
    }
    selected_.insert(*target);
    if (auto c = cellForRowAtIndexPath(*target)) c->setSelectedAnimated(true, false);
    if (d) d->tableViewDidSelectRowAtIndexPath(this, *target);
}

void UITableView::touchesBegan(const UITouchSet& touches, UIEvent*) {
    touched_.reset();
    if (touches.empty()) return;
    // A touch while a confirmation is open does no more than close it: touched_ stays empty, so
    // lifting the finger selects nothing.
    if (swiped_) {
        hideDeleteConfirmation();
        return;
    }
    bool selectable = editing_ ? allowsSelectionDuringEditing : allowsSelection;
    if (!selectable) return;
    auto p = indexPathForRowAtPoint(touches.front()->locationInView(this));
    if (!p) return;
    auto d = tableDelegate_.lock();
    // A row that may not be highlighted cannot be selected by touch either, since touched_ is set
    // only after this.
    if (d && !d->tableViewShouldHighlightRowAtIndexPath(this, *p)) return;
    touched_ = p;
    if (auto c = cellForRowAtIndexPath(*p)) {
        // A style without highlight still lets the row be selected.
        if (c->selectionStyle() != UITableViewCellSelectionStyleNone) c->setHighlighted(true);
    }
}

// The highlight stays while the finger wanders; touchesEnded compares where it started and where
// it lifted.
void UITableView::touchesMoved(const UITouchSet&, UIEvent*) {}

void UITableView::touchesEnded(const UITouchSet& touches, UIEvent*) {
    if (!touched_) return;
    auto p = *touched_;
    // Cleared before the delegate is called, which may reload the table or change its rows.
    touched_.reset();
    if (auto c = cellForRowAtIndexPath(p)) c->setHighlighted(false);
    if (!touches.empty()) {
        auto now = indexPathForRowAtPoint(touches.front()->locationInView(this));
        // Lifting over another row, or over none, cancels the tap.
        if (!now || *now != p) return;
    }
    selectFromTouch(p);
}

void UITableView::touchesCancelled(const UITouchSet&, UIEvent*) {
    if (touched_) {
        if (auto c = cellForRowAtIndexPath(*touched_)) c->setHighlighted(false);
    }
    touched_.reset();
}

// Editing.

void UITableView::setEditingAnimated(bool editing, bool animated) {
    // An open confirmation goes before the mode changes, whichever way it changes.
    hideDeleteConfirmationAnimated(animated);
    editing_ = editing;
    for (auto& [p, c] : visible_) {
        // The style has to be known before the cell enters editing; on leaving it is not needed.
        if (editing) configureEditing(c, p);
        c->setEditingAnimated(editing, animated);
    }
}

void UITableView::configureEditing(const std::shared_ptr<UITableViewCell>& cell, const NSIndexPath& path) {
    auto ds = dataSource_.lock();
    auto d = tableDelegate_.lock();
    UITableViewCellEditingStyle style = UITableViewCellEditingStyleNone;
    // Without a delegate a row that can be edited is offered for deletion; a row that the data
    // source holds back gets no control.
    if (ds && ds->tableViewCanEditRowAtIndexPath(this, path))
        style = d ? d->tableViewEditingStyleForRowAtIndexPath(this, path) : UITableViewCellEditingStyleDelete;
    // The cell keeps this closure, so a strong pointer to the cell would be a cycle. The path is
    // not captured either: editingControlTapped looks it up, as updates may have moved the row.
    std::weak_ptr<UITableView> weak = sharedAs<UITableView>();
    std::weak_ptr<UITableViewCell> weakCell = cell;
    cell->setEditingStyleForTable(style, [weak, weakCell] {
        auto t = weak.lock();
        auto c = weakCell.lock();
        if (t && c) t->editingControlTapped(c.get());
    });
}

void UITableView::editingControlTapped(UITableViewCell* cell) {
    auto p = indexPathForCell(cell);
    if (!p || !editing_) return;
    if (cell->editingStyle() == UITableViewCellEditingStyleInsert) {
        hideDeleteConfirmationAnimated(true);
        // An insertion goes to the data source at once, while a deletion first shows its button
        // and waits for a second tap.
        if (auto ds = dataSource_.lock()) ds->tableViewCommitEditingStyleForRowAtIndexPath(this, UITableViewCellEditingStyleInsert, *p);
        return;
    }
    if (cell->editingStyle() == UITableViewCellEditingStyleDelete) showDeleteConfirmationForRowAtIndexPath(*p);
}

bool UITableView::canSwipeToDelete(const NSIndexPath& p) {
    // While editing, the control of the row does this job, so swiping is off. Otherwise the data
    // source must allow the change and the delegate, if there is one, must name deletion as the
    // style.
    if (editing_) return false;
    if (p.section >= sections_.size() || p.row >= sections_[p.section].rows()) return false;
    auto ds = dataSource_.lock();
    if (!ds || !ds->tableViewCanEditRowAtIndexPath(this, p)) return false;
    auto d = tableDelegate_.lock();
    return !d || d->tableViewEditingStyleForRowAtIndexPath(this, p) == UITableViewCellEditingStyleDelete;
}

std::shared_ptr<UIButton> UITableView::makeDeleteButton(const NSIndexPath& p) {
    auto d = tableDelegate_.lock();
    std::string title = d ? d->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(this, p) : "Delete";
    if (title.empty()) title = "Delete";
    auto button = UIButton::create(CGRectZero);
    button->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(1, 0.231, 0.188, 1));
    button->setTitleForState(title, UIControlStateNormal);
    button->setTitleColorForState(UIColor::whiteColor(), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(17));
    // Wide enough for its title, never narrower than the platform's own.
    double width = std::max(82.0, std::ceil(button->titleLabel()->sizeThatFits({10000, 10000}).width) + 30);
    CGRect r = rectForRowAtIndexPath(p);
    // Begins just outside the right edge, as high as its row; placeDeleteButton draws it in.
    button->setFrame({{r.size.width, r.origin.y}, {width, r.size.height}});
    std::weak_ptr<UITableView> weak = sharedAs<UITableView>();
    button->addActionForControlEvents(
        [weak](UIControl&, UIEvent*) {
            auto t = weak.lock();
            // Acts on the row whose confirmation is open, not on the one it was made for, and does
            // nothing while the swipe is still going on.
            if (!t || !t->swiped_) return;
            NSIndexPath row = *t->swiped_;
            // Hiding clears swiped_, hence the copy above, and comes first because the data source
            // is likely to remove the row in the call below.
            t->hideDeleteConfirmationAnimated(false);
            if (auto src = t->dataSource_.lock())
                src->tableViewCommitEditingStyleForRowAtIndexPath(t.get(), UITableViewCellEditingStyleDelete, row);
        },
        UIControlEventTouchUpInside);
    return button;
}

// Moves the button and the cell together: offset 0 leaves the button hidden past the right edge,
// and minus its width shows it whole. The cell is also told whether the confirmation has settled
// or still follows the finger.
void UITableView::placeDeleteButton(double offset) {
    auto row = swiped_ ? swiped_ : swiping_;
    if (!deleteButton_ || !row) return;
    CGRect r = rectForRowAtIndexPath(*row);
    CGRect f = deleteButton_->frame();
    deleteButton_->setFrame({{r.size.width + offset, r.origin.y}, {f.size.width, r.size.height}});
    if (auto c = cellForRowAtIndexPath(*row)) c->setDeleteConfirmationOffset(offset, swiped_.has_value());
}

void UITableView::showDeleteConfirmationForRowAtIndexPath(const NSIndexPath& p) {
    if (!measured_) measure();
    if (p.section >= sections_.size() || p.row >= sections_[p.section].rows()) return;
    auto ds = dataSource_.lock();
    if (!ds || !ds->tableViewCanEditRowAtIndexPath(this, p)) return;
    auto d = tableDelegate_.lock();
    if (d && d->tableViewEditingStyleForRowAtIndexPath(this, p) != UITableViewCellEditingStyleDelete) return;
    // A swipe on this row leaves its button in place; any other confirmation goes.
    bool continuing = swiping_ == p && deleteButton_;
    if (!continuing) {
        // Also clears swiping_ and deleteButton_, so it has to run before the new button is made.
        hideDeleteConfirmationAnimated(true);
        deleteButton_ = makeDeleteButton(p);
        addSubview(deleteButton_);
    }
    swiping_.reset();
    swiped_ = p;
    double width = deleteButton_->frame().size.width;
    // Without a window there is nobody to watch, so the button goes straight to its place.
    if (UIView::areAnimationsEnabled() && window()) {
        UIView::animateWithDurationAnimations(0.3, [&] { placeDeleteButton(-width); });
    } else {
        placeDeleteButton(-width);
    }
}

void UITableView::hideDeleteConfirmation() { hideDeleteConfirmationAnimated(true); }

void UITableView::hideDeleteConfirmationAnimated(bool animated) {
    // The row is noted before the members are cleared, as its cell has to slide back.
    auto row = swiped_ ? swiped_ : swiping_;
    swiped_.reset();
    swiping_.reset();
    // The state is cleared before the views are touched, so that a tile or another hide in between
    // finds no confirmation open.
    auto button = std::move(deleteButton_);
    deleteButton_.reset();
    if (!button) return;
    auto cell = row ? cellForRowAtIndexPath(*row) : nullptr;
    CGRect f = button->frame();
    // Slides out to the right of the view at the height it has now, even if its row is being
    // removed.
    CGRect gone{{bounds().size.width, f.origin.y}, f.size};
    if (!animated || !UIView::areAnimationsEnabled() || !window()) {
        if (cell) cell->setDeleteConfirmationOffset(0, false);
        button->removeFromSuperview();
        return;
    }
    UIView::animateWithDurationAnimationsCompletion(
        0.3,
        [&] {
            if (cell) cell->setDeleteConfirmationOffset(0, false);
            button->setFrame(gone);
        },
        [weakButton = std::weak_ptr<UIButton>(button)](bool) {
            // Held by the table while it slides out.
            if (auto b = weakButton.lock()) b->removeFromSuperview();
        });
}

// The swipe: a pan that starts mostly sideways and to the left, on a row that can be deleted.

void UITableView::didMoveToSuperview() {
    UIScrollView::didMoveToSuperview();
    ensureSwipeRecognizer();
}

void UITableView::didMoveToWindow() {
    UIScrollView::didMoveToWindow();
    ensureSwipeRecognizer();
}

void UITableView::ensureSwipeRecognizer() {
    // Called from create and from both didMove methods, so it has to do its work once only.
    if (swipe_) return;
    std::weak_ptr<UITableView> weak = sharedAs<UITableView>();
    // Before a shared pointer to the table exists the closures would hold nothing; a later call
    // tries again.
    if (weak.expired()) return;
    swipe_ = UIPanGestureRecognizer::create([weak](UIGestureRecognizer&) {
        if (auto t = weak.lock()) t->handleSwipe();
    });
    swipe_->maximumNumberOfTouches = 1;
    addGestureRecognizer(swipe_);
    menuPress_ = UILongPressGestureRecognizer::create([weak](UIGestureRecognizer&) {
        if (auto t = weak.lock()) t->handleMenuPress();
    });
    addGestureRecognizer(menuPress_);
}

// A row pressed and held shows the edit menu over it, with the commands its delegate performs.
void UITableView::handleMenuPress() {
    // The press reports further states while the finger stays down, and the menu is to open once.
    if (menuPress_->state() != UIGestureRecognizerStateBegan || editing_ || swiped_) return;
    auto d = tableDelegate_.lock();
    if (!d) return;
    auto p = indexPathForRowAtPoint(menuPress_->locationInView(this));
    if (!p || !d->tableViewShouldShowMenuForRowAtIndexPath(this, *p)) return;
    if (touched_) {
        if (auto c = cellForRowAtIndexPath(*touched_)) c->setHighlighted(false);
        touched_.reset();   // the press is not a tap: the row is not selected when it ends
    }
    std::weak_ptr<UITableView> weak = sharedAs<UITableView>();
    NSIndexPath row = *p;
    auto& menu = UIMenuController::sharedMenuController();
    // The shared menu may outlive this table, so both closures hold it weakly and refuse or do
    // nothing once it or its delegate is gone. The row is kept as the path it had at the press.
    menu.canPerform = [weak, row](const std::string& action) {
        auto t = weak.lock();
        auto delegate = t ? t->tableDelegate_.lock() : nullptr;
        return delegate && delegate->tableViewCanPerformActionForRowAtIndexPathWithSender(t.get(), action, row, nullptr);
    };
    menu.perform = [weak, row](const std::string& action) {
        auto t = weak.lock();
        if (auto delegate = t ? t->tableDelegate_.lock() : nullptr)
            delegate->tableViewPerformActionForRowAtIndexPathWithSender(t.get(), action, row, nullptr);
    };
    auto cell = cellForRowAtIndexPath(row);
    // With a cell the menu is tied to that cell; without one it points at the row's rectangle in
    // the table.
    if (cell) menu.setTargetRectInView(cell->bounds(), cell);
    else menu.setTargetRectInView(rectForRowAtIndexPath(row), sharedAs<UIView>());
    menu.setMenuVisibleAnimated(true, true);
}

bool UITableView::swipeWouldBegin(UIPanGestureRecognizer& pan) {
    CGPoint t = pan.translationInView(this);
    // A translation of (-12, 5) is a swipe, (-5, -12) is scrolling, and a pan to the right is
    // neither.
    if (!(t.x < 0 && std::fabs(t.x) > std::fabs(t.y))) return false;
    CGPoint now = pan.locationInView(this);
    // Takes the translation off again to find where the finger came down: from (200, 310) with
    // (-12, 5) that is (212, 305). The row under the start counts, not the one reached since.
    auto p = indexPathForRowAtPoint({now.x - t.x, now.y - t.y});
    return p && canSwipeToDelete(*p);
}

bool UITableView::gestureRecognizerShouldBegin(UIGestureRecognizer& g) {
    // A press and hold is the edit menu's only on a row whose delegate shows one; elsewhere a long
    // touch stays a tap.
    if (menuPress_ && &g == menuPress_.get()) {
        auto d = tableDelegate_.lock();
        auto p = indexPathForRowAtPoint(g.locationInView(this));
        return d && p && !editing_ && d->tableViewShouldShowMenuForRowAtIndexPath(this, *p);
    }
    // Asked when the pan is about to begin; the same test keeps the scrolling pan back below, so
    // exactly one of the two takes such a stroke.
    if (swipe_ && &g == swipe_.get()) return swipeWouldBegin(*swipe_);
    // Sideways on a row that a swipe deletes: the swipe has it, not scrolling.
    if (swipe_ && &g == panGestureRecognizer() && swipe_->isEnabled() && swipeWouldBegin(*panGestureRecognizer()))
        return false;
    return UIScrollView::gestureRecognizerShouldBegin(g);
}

void UITableView::handleSwipe() {
    auto state = swipe_->state();
    CGPoint t = swipe_->translationInView(this);
    if (state == UIGestureRecognizerStateBegan) {
        CGPoint now = swipe_->locationInView(this);
        auto p = indexPathForRowAtPoint({now.x - t.x, now.y - t.y});
        // Closes a confirmation on another row before the members are filled for this one, since
        // it clears them.
        hideDeleteConfirmationAnimated(true);
        if (!p) return;
        swiping_ = p;
        deleteButton_ = makeDeleteButton(*p);
        addSubview(deleteButton_);
    }
    // Something may have closed the swipe meanwhile, such as the row scrolling out of view; the
    // rest of the gesture is then ignored.
    if (!swiping_ || !deleteButton_) return;
    double width = deleteButton_->frame().size.width;
    // A drag back to the right stops at 0, and one to the left stops when the button shows in
    // full.
    double offset = std::clamp(t.x, -width, 0.0);
    if (state == UIGestureRecognizerStateBegan || state == UIGestureRecognizerStateChanged) {
        placeDeleteButton(offset);
        return;
    }
    // Lifted: past half the button, or flicked to the left, the confirmation stays.
    bool shows = state == UIGestureRecognizerStateEnded &&
                 (offset <= -width / 2 || swipe_->velocityInView(this).x < -300);
    // With a button of 82 points, letting go at -41 or beyond opens the confirmation, as does a
    // flick faster than 300 to the left from nearer. The button already drawn in is kept and
    // slides on from where it is.
    if (shows) showDeleteConfirmationForRowAtIndexPath(*swiping_);
    else hideDeleteConfirmationAnimated(true);
}
