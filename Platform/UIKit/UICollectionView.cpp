#include "Platform/UIKit/UICollectionView.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kUpdateDuration = 0.3;
}  // namespace

UICollectionViewCell::UICollectionViewCell(CGRect frame) : UICollectionReusableView(frame) {
    contentView_ = UIView::create(bounds());
    contentView_->setBackgroundColor(UIColor::clearColor());
    contentView_->setOpaque(false);
    addSubview(contentView_);
}

void UICollectionViewCell::layoutSubviews() {
    UIView::layoutSubviews();
    contentView_->setFrame(bounds());
}

void UICollectionViewLayout::invalidateLayout() {
    if (collectionView_) {
        collectionView_->prepared_ = false;
        collectionView_->setNeedsLayout();
    }
}

// ---- flow layout ----

void UICollectionViewFlowLayout::prepareLayout() {
    items_.clear();
    supplementary_.clear();
    auto* cv = collectionView();
    if (!cv) return;
    bool vertical = scrollDirection == UICollectionViewScrollDirectionVertical;
    CGSize bounds = cv->bounds().size;
    preparedWidth_ = vertical ? bounds.width : bounds.height;
    auto flowDelegate = std::dynamic_pointer_cast<UICollectionViewDelegateFlowLayout>(cv->collectionDelegate().lock());
    double along = 0;   // position along the scrolling axis
    double across = vertical ? bounds.width : bounds.height;
    for (NSInteger s = 0; s < cv->numberOfSections(); ++s) {
        std::vector<UICollectionViewLayoutAttributes> section;
        double header = vertical ? headerReferenceSize.height : headerReferenceSize.width;
        if (header > 0) {
            UICollectionViewLayoutAttributes a;
            a.indexPath = {size_t(s), 0};
            a.elementKind = UICollectionElementKindSectionHeader;
            a.frame = vertical ? CGRect{{0, along}, {bounds.width, header}} : CGRect{{along, 0}, {header, bounds.height}};
            supplementary_.push_back(a);
            along += header;
        }
        along += vertical ? sectionInset.top : sectionInset.left;
        double start = vertical ? sectionInset.left : sectionInset.top;
        double end = across - (vertical ? sectionInset.right : sectionInset.bottom);
        double pos = start, lineThickness = 0;
        NSInteger n = cv->numberOfItemsInSection(s);
        for (NSInteger i = 0; i < n; ++i) {
            NSIndexPath p{size_t(s), size_t(i)};
            CGSize size = itemSize;
            if (flowDelegate) {
                CGSize asked = flowDelegate->collectionViewLayoutSizeForItemAtIndexPath(cv, this, p);
                if (asked.width >= 0) size = asked;
            }
            double extent = vertical ? size.width : size.height;
            double thickness = vertical ? size.height : size.width;
            if (pos > start && pos + extent > end + 0.001) {   // wrap to a new line
                along += lineThickness + minimumLineSpacing;
                pos = start;
                lineThickness = 0;
            }
            UICollectionViewLayoutAttributes a;
            a.indexPath = p;
            a.frame = vertical ? CGRect{{pos, along}, size} : CGRect{{along, pos}, size};
            section.push_back(a);
            pos += extent + minimumInteritemSpacing;
            lineThickness = std::max(lineThickness, thickness);
        }
        along += lineThickness + (vertical ? sectionInset.bottom : sectionInset.right);
        double footer = vertical ? footerReferenceSize.height : footerReferenceSize.width;
        if (footer > 0) {
            UICollectionViewLayoutAttributes a;
            a.indexPath = {size_t(s), 0};
            a.elementKind = UICollectionElementKindSectionFooter;
            a.frame = vertical ? CGRect{{0, along}, {bounds.width, footer}} : CGRect{{along, 0}, {footer, bounds.height}};
            supplementary_.push_back(a);
            along += footer;
        }
        items_.push_back(std::move(section));
    }
    contentSize_ = vertical ? CGSize{bounds.width, along} : CGSize{along, bounds.height};
}

std::vector<UICollectionViewLayoutAttributes> UICollectionViewFlowLayout::layoutAttributesForElementsInRect(CGRect rect) const {
    std::vector<UICollectionViewLayoutAttributes> out;
    for (auto& section : items_) {
        for (auto& a : section) {
            if (CGRectIntersectsRect(a.frame, rect)) out.push_back(a);
        }
    }
    for (auto& a : supplementary_) {
        if (CGRectIntersectsRect(a.frame, rect)) out.push_back(a);
    }
    return out;
}

UICollectionViewLayoutAttributes UICollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(const NSIndexPath& p) const {
    if (p.section < items_.size() && p.item() < items_[p.section].size()) return items_[p.section][p.item()];
    return {};
}

bool UICollectionViewFlowLayout::shouldInvalidateLayoutForBoundsChange(CGRect b) const {
    double width = scrollDirection == UICollectionViewScrollDirectionVertical ? b.size.width : b.size.height;
    return width != preparedWidth_;
}

// ---- the view ----

UICollectionView::UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout) : UIScrollView(frame) {
    setBackgroundColor(UIColor::blackColor());
    setCollectionViewLayout(std::move(layout));
}

UICollectionView::~UICollectionView() {
    if (layout_) layout_->collectionView_ = nullptr;
}

std::shared_ptr<UICollectionView> UICollectionView::create(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout) {
    auto v = std::make_shared<UICollectionView>(frame, std::move(layout));
    v->didMoveToSuperview();
    return v;
}

void UICollectionView::setCollectionViewLayout(std::shared_ptr<UICollectionViewLayout> layout) {
    if (layout_) layout_->collectionView_ = nullptr;
    layout_ = std::move(layout);
    if (layout_) layout_->collectionView_ = this;
    prepared_ = false;
    setNeedsLayout();
}

void UICollectionView::setDataSource(std::weak_ptr<UICollectionViewDataSource> d) {
    dataSource_ = std::move(d);
    reloadData();
}

void UICollectionView::setCollectionDelegate(const std::shared_ptr<UICollectionViewDelegate>& d) {
    collectionDelegate_ = d;
    setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(d));
    prepared_ = false;
    setNeedsLayout();
}

void UICollectionView::registerCellFactory(const std::string& identifier, std::function<std::shared_ptr<UICollectionViewCell>()> make) {
    cellFactories_[identifier] = std::move(make);
}

void UICollectionView::registerSupplementaryFactory(const std::string& kind, const std::string& identifier,
                                                    std::function<std::shared_ptr<UICollectionReusableView>()> make) {
    viewFactories_[kind + "/" + identifier] = std::move(make);
}

std::shared_ptr<UICollectionViewCell> UICollectionView::dequeueReusableCellWithReuseIdentifierForIndexPath(
    const std::string& identifier, const NSIndexPath&) {
    auto& pool = pool_[identifier];
    if (!pool.empty()) {
        auto cell = std::dynamic_pointer_cast<UICollectionViewCell>(pool.back());
        pool.pop_back();
        if (cell) {
            cell->prepareForReuse();
            cell->setSelected(false);
            cell->setHighlighted(false);
            return cell;
        }
    }
    std::shared_ptr<UICollectionViewCell> cell;
    auto f = cellFactories_.find(identifier);
    cell = f != cellFactories_.end() && f->second ? f->second() : std::make_shared<UICollectionViewCell>();
    cell->reuseIdentifier = identifier;
    return cell;
}

std::shared_ptr<UICollectionReusableView> UICollectionView::dequeueReusableSupplementaryViewOfKindWithReuseIdentifierForIndexPath(
    const std::string& kind, const std::string& identifier, const NSIndexPath&) {
    std::string key = kind + "/" + identifier;
    auto& pool = pool_[key];
    if (!pool.empty()) {
        auto v = pool.back();
        pool.pop_back();
        v->prepareForReuse();
        return v;
    }
    auto f = viewFactories_.find(key);
    auto v = f != viewFactories_.end() && f->second ? f->second() : std::make_shared<UICollectionReusableView>();
    v->reuseIdentifier = key;
    return v;
}

NSInteger UICollectionView::numberOfSections() const { return NSInteger(counts_.size()); }

NSInteger UICollectionView::numberOfItemsInSection(NSInteger section) const {
    return section >= 0 && size_t(section) < counts_.size() ? counts_[size_t(section)] : 0;
}

void UICollectionView::prepare() {
    counts_.clear();
    if (auto ds = dataSource_.lock()) {
        NSInteger n = std::max<NSInteger>(0, ds->numberOfSectionsInCollectionView(this));
        for (NSInteger s = 0; s < n; ++s) counts_.push_back(std::max<NSInteger>(0, ds->collectionViewNumberOfItemsInSection(this, s)));
    }
    if (layout_) {
        layout_->prepareLayout();
        setContentSize(layout_->collectionViewContentSize());
    }
    prepared_ = true;
}

void UICollectionView::enqueue(const std::shared_ptr<UICollectionReusableView>& view) {
    view->removeFromSuperview();
    pool_[view->reuseIdentifier].push_back(view);
}

void UICollectionView::reloadData() {
    for (auto& [p, cell] : visible_) enqueue(cell);
    visible_.clear();
    for (auto& [key, view] : supplementary_) enqueue(view);
    supplementary_.clear();
    selected_.clear();
    prepare();
    tile();
}

void UICollectionView::performBatchUpdatesCompletion(const std::function<void()>& updates,
                                                     const std::function<void(bool)>& completion) {
    ++batchDepth_;
    if (updates) updates();
    if (completion) completions_.push_back(completion);
    if (--batchDepth_ > 0) return;
    auto completions = std::move(completions_);
    completions_.clear();
    applyUpdates(std::move(completions));
}

void UICollectionView::record(Update u) {
    updates_.push_back(u);
    if (batchDepth_ == 0) applyUpdates({});
}

void UICollectionView::insertItemsAtIndexPaths(const std::vector<NSIndexPath>& paths) {
    ++batchDepth_;
    for (auto& p : paths) record({Update::InsertItem, p, {}});
    --batchDepth_;
    if (batchDepth_ == 0) applyUpdates({});
}

void UICollectionView::deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& paths) {
    ++batchDepth_;
    for (auto& p : paths) record({Update::DeleteItem, p, {}});
    --batchDepth_;
    if (batchDepth_ == 0) applyUpdates({});
}

void UICollectionView::reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& paths) {
    ++batchDepth_;
    for (auto& p : paths) record({Update::ReloadItem, p, {}});
    --batchDepth_;
    if (batchDepth_ == 0) applyUpdates({});
}

void UICollectionView::moveItemAtIndexPathToIndexPath(const NSIndexPath& from, const NSIndexPath& to) {
    record({Update::MoveItem, from, to});
}

void UICollectionView::insertSections(const std::set<NSInteger>& sections) {
    ++batchDepth_;
    for (auto s : sections) record({Update::InsertSection, {}, {}, s});
    --batchDepth_;
    if (batchDepth_ == 0) applyUpdates({});
}

void UICollectionView::deleteSections(const std::set<NSInteger>& sections) {
    ++batchDepth_;
    for (auto s : sections) record({Update::DeleteSection, {}, {}, s});
    --batchDepth_;
    if (batchDepth_ == 0) applyUpdates({});
}

void UICollectionView::reloadSections(const std::set<NSInteger>& sections) {
    ++batchDepth_;
    for (auto s : sections) record({Update::ReloadSection, {}, {}, s});
    --batchDepth_;
    if (batchDepth_ == 0) applyUpdates({});
}

void UICollectionView::moveSectionToSection(NSInteger from, NSInteger to) {
    record({Update::MoveSection, {}, {}, from, to});
}

void UICollectionView::applyUpdates(std::vector<std::function<void(bool)>> completions) {
    auto updates = std::move(updates_);
    updates_.clear();
    auto finish = [completions = std::move(completions)](bool finished) {
        for (auto& c : completions) {
            if (c) c(finished);
        }
    };
    auto finishSoon = [finish] {
        NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(0, false, std::function<void()>([finish] { finish(true); }));
    };
    if (!layout_) {
        finishSoon();
        return;
    }
    auto ds = dataSource_.lock();
    const size_t oldSections = counts_.size();
    const std::vector<NSInteger> oldCounts = counts_;
    std::vector<NSInteger> newCounts;
    if (ds) {
        NSInteger n = std::max<NSInteger>(0, ds->numberOfSectionsInCollectionView(this));
        for (NSInteger s = 0; s < n; ++s) newCounts.push_back(std::max<NSInteger>(0, ds->collectionViewNumberOfItemsInSection(this, s)));
    }
    const NSInteger newSections = NSInteger(newCounts.size());
    auto mismatch = [&](const std::string& why) {
        NSLog("collection updates do not match the data (%s): reloading", why.c_str());
        reloadData();
        finishSoon();
    };
    auto oldItem = [&](const NSIndexPath& p) { return p.section < oldSections && NSInteger(p.item()) < oldCounts[p.section]; };

    std::set<NSInteger> deletedSections, insertedSections, reloadedSections;
    std::map<NSInteger, NSInteger> movedSections;   // old -> new
    std::set<NSIndexPath> deletedItems, reloadedItems, insertedItems;
    std::map<NSIndexPath, NSIndexPath> movedItems;   // old -> new
    for (auto& u : updates) {
        switch (u.kind) {
            case Update::InsertItem: insertedItems.insert(u.path); break;
            case Update::DeleteItem:
                if (!oldItem(u.path)) return mismatch("no item " + u.path.description() + " to delete");
                deletedItems.insert(u.path);
                break;
            case Update::ReloadItem:
                if (!oldItem(u.path)) return mismatch("no item " + u.path.description() + " to reload");
                reloadedItems.insert(u.path);
                break;
            case Update::MoveItem:
                if (!oldItem(u.path)) return mismatch("no item " + u.path.description() + " to move");
                movedItems[u.path] = u.to;
                break;
            case Update::InsertSection: insertedSections.insert(u.section); break;
            case Update::DeleteSection:
                if (u.section < 0 || size_t(u.section) >= oldSections) return mismatch("no section to delete");
                deletedSections.insert(u.section);
                break;
            case Update::ReloadSection:
                if (u.section < 0 || size_t(u.section) >= oldSections) return mismatch("no section to reload");
                reloadedSections.insert(u.section);
                break;
            case Update::MoveSection:
                if (u.section < 0 || size_t(u.section) >= oldSections) return mismatch("no section to move");
                movedSections[u.section] = u.toSection;
                break;
        }
    }

    // Old section -> new section (-1: deleted). Inserted sections and the targets of moves take
    // their places first; the others keep their order around them.
    std::set<NSInteger> placed = insertedSections;
    for (auto& [from, to] : movedSections) {
        if (deletedSections.count(from) || !placed.insert(to).second) return mismatch("a section moved twice or deleted");
    }
    std::vector<NSInteger> sectionMap(oldSections, -1);
    {
        NSInteger j = 0;
        for (size_t s = 0; s < oldSections; ++s) {
            if (deletedSections.count(NSInteger(s))) continue;
            if (auto m = movedSections.find(NSInteger(s)); m != movedSections.end()) {
                sectionMap[s] = m->second;
                continue;
            }
            while (placed.count(j)) ++j;
            sectionMap[s] = j++;
        }
        NSInteger expected = NSInteger(oldSections - deletedSections.size() + insertedSections.size());
        bool outside = std::any_of(placed.begin(), placed.end(), [&](NSInteger s) { return s < 0 || s >= newSections; });
        if (expected != newSections || outside)
            return mismatch("sections " + std::to_string(newSections) + ", expected " + std::to_string(expected));
    }

    // Items of the sections that stay: old -> new. Reloaded ones get new cells.
    std::map<NSIndexPath, NSIndexPath> itemMap;
    for (auto& [from, to] : movedItems) {
        if (sectionMap[from.section] < 0) return mismatch("an item moved out of a deleted section");
        if (to.section >= size_t(newSections)) return mismatch("an item moved past the sections");
    }
    for (size_t s = 0; s < oldSections; ++s) {
        NSInteger t = sectionMap[s];
        if (t < 0) continue;
        // A reloaded section is shown anew, whatever its count now.
        if (reloadedSections.count(NSInteger(s))) continue;
        std::set<size_t> taken;
        for (auto& p : insertedItems) {
            if (NSInteger(p.section) == t) taken.insert(p.item());
        }
        for (auto& [from, to] : movedItems) {
            if (NSInteger(to.section) == t && !taken.insert(to.item()).second)
                return mismatch("two items put at " + to.description());
        }
        size_t j = 0, kept = 0;
        for (NSInteger i = 0; i < oldCounts[s]; ++i) {
            NSIndexPath old{s, size_t(i)};
            if (deletedItems.count(old) || movedItems.count(old)) continue;
            while (taken.count(j)) ++j;
            NSIndexPath now{size_t(t), j++};
            ++kept;
            if (!reloadedItems.count(old)) itemMap[old] = now;
        }
        NSInteger have = newCounts[size_t(t)];
        if (NSInteger(kept + taken.size()) != have ||
            std::any_of(taken.begin(), taken.end(), [&](size_t i) { return NSInteger(i) >= have; }))
            return mismatch("section " + std::to_string(t) + " has " + std::to_string(have) + " items, expected " +
                            std::to_string(kept + taken.size()));
    }
    for (auto& [from, to] : movedItems) {
        if (!reloadedSections.count(NSInteger(from.section))) itemMap[from] = to;
    }
    for (auto& p : insertedItems) {
        if (p.section >= size_t(newSections) ||
            (insertedSections.count(NSInteger(p.section)) && NSInteger(p.item()) >= newCounts[p.section]))
            return mismatch("no place for " + p.description());
    }

    // The cells of items that stay take their new index paths; the others leave.
    std::map<NSIndexPath, std::shared_ptr<UICollectionViewCell>> kept;
    std::vector<std::shared_ptr<UICollectionReusableView>> leaving;
    for (auto& [old, cell] : visible_) {
        auto m = itemMap.find(old);
        if (m != itemMap.end()) kept[m->second] = cell;
        else leaving.push_back(cell);
    }
    visible_ = std::move(kept);
    std::map<std::pair<std::string, NSIndexPath>, std::shared_ptr<UICollectionReusableView>> keptViews;
    for (auto& [key, view] : supplementary_) {
        size_t s = key.second.section;
        NSInteger t = s < oldSections && !reloadedSections.count(NSInteger(s)) ? sectionMap[s] : -1;
        if (t >= 0) keptViews[{key.first, {size_t(t), key.second.item()}}] = view;
        else leaving.push_back(view);
    }
    supplementary_ = std::move(keptViews);
    std::set<NSIndexPath> selected;
    for (auto& p : selected_) {
        if (auto m = itemMap.find(p); m != itemMap.end()) selected.insert(m->second);
    }
    selected_ = std::move(selected);
    std::set<NSIndexPath> stayed;
    for (auto& [old, now] : itemMap) stayed.insert(now);

    prepare();
    CGPoint o = contentOffset(), lo = minimumContentOffset(), hi = maximumContentOffset();
    if (!isDragging() && (o.x > hi.x || o.y > hi.y))
        setContentOffset({std::max(lo.x, std::min(o.x, hi.x)), std::max(lo.y, std::min(o.y, hi.y))});
    std::weak_ptr<UICollectionView> weak = sharedAs<UICollectionView>();
    UIView::animateWithDurationAnimationsCompletion(
        kUpdateDuration,
        [&] {
            for (auto& v : leaving) v->setAlpha(0);
            // New cells of items that were not there before fade in where they belong.
            appearing_.clear();
            for (auto& a : layout_->layoutAttributesForElementsInRect(bounds())) {
                if (a.isCell() && !stayed.count(a.indexPath) && !visible_.count(a.indexPath)) appearing_.insert(a.indexPath);
            }
            tile();
            appearing_.clear();
        },
        // The views that leave stay subviews while they fade, so the collection keeps them.
        [weak, leaving = std::vector<std::weak_ptr<UICollectionReusableView>>(leaving.begin(), leaving.end()),
         finish](bool finished) {
            auto view = weak.lock();
            for (auto& w : leaving) {
                auto v = w.lock();
                if (!v) continue;
                v->setAlpha(1);
                if (view) view->enqueue(v);
                else v->removeFromSuperview();
            }
            finish(finished);
        });
}

void UICollectionView::tile() {
    if (tiling_ || !layout_) return;
    tiling_ = true;
    if (!prepared_) prepare();
    CGRect b = bounds();
    auto attributes = layout_->layoutAttributesForElementsInRect(b);
    std::set<NSIndexPath> wantedCells;
    std::set<std::pair<std::string, NSIndexPath>> wantedViews;
    for (auto& a : attributes) {
        if (a.isCell()) wantedCells.insert(a.indexPath);
        else wantedViews.insert({a.elementKind, a.indexPath});
    }
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (!wantedCells.count(it->first)) {
            auto cell = it->second;
            auto path = it->first;
            enqueue(cell);
            it = visible_.erase(it);
            if (auto d = collectionDelegate_.lock()) d->collectionViewDidEndDisplayingCellForItemAtIndexPath(this, cell, path);
        } else {
            ++it;
        }
    }
    for (auto it = supplementary_.begin(); it != supplementary_.end();) {
        if (!wantedViews.count(it->first)) {
            enqueue(it->second);
            it = supplementary_.erase(it);
        } else {
            ++it;
        }
    }
    auto ds = dataSource_.lock();
    auto d = collectionDelegate_.lock();
    for (auto& a : attributes) {
        if (a.isCell()) {
            auto it = visible_.find(a.indexPath);
            std::shared_ptr<UICollectionViewCell> cell = it != visible_.end() ? it->second : nullptr;
            if (!cell) {
                if (!ds) continue;
                cell = ds->collectionViewCellForItemAtIndexPath(this, a.indexPath);
                if (!cell) continue;
                cell->setSelected(selected_.count(a.indexPath) != 0);
                if (d) d->collectionViewWillDisplayCellForItemAtIndexPath(this, cell, a.indexPath);
                bool fadeIn = appearing_.count(a.indexPath) != 0;
                // A new cell starts in its place (a reused one does not glide from its old one).
                UIView::performWithoutAnimation([&] {
                    cell->setFrame(a.frame);
                    cell->setAlpha(fadeIn ? 0 : a.alpha);
                });
                insertSubviewAtIndex(cell, 0);
                visible_[a.indexPath] = cell;
            }
            cell->setFrame(a.frame);
            cell->setAlpha(a.alpha);
            cell->setHidden(a.hidden);
        } else {
            auto key = std::make_pair(a.elementKind, a.indexPath);
            auto it = supplementary_.find(key);
            std::shared_ptr<UICollectionReusableView> view = it != supplementary_.end() ? it->second : nullptr;
            if (!view) {
                if (!ds) continue;
                view = ds->collectionViewViewForSupplementaryElementOfKindAtIndexPath(this, a.elementKind, a.indexPath);
                if (!view) continue;
                UIView::performWithoutAnimation([&] { view->setFrame(a.frame); });
                addSubview(view);
                supplementary_[key] = view;
            }
            view->setFrame(a.frame);
        }
    }
    tiling_ = false;
}

void UICollectionView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    if (layout_ && layout_->shouldInvalidateLayoutForBoundsChange(bounds())) prepared_ = false;
    tile();
}

std::vector<std::shared_ptr<UICollectionViewCell>> UICollectionView::visibleCells() const {
    std::vector<std::shared_ptr<UICollectionViewCell>> out;
    for (auto& [p, c] : visible_) out.push_back(c);
    return out;
}

std::vector<NSIndexPath> UICollectionView::indexPathsForVisibleItems() const {
    std::vector<NSIndexPath> out;
    for (auto& [p, c] : visible_) out.push_back(p);
    return out;
}

std::shared_ptr<UICollectionViewCell> UICollectionView::cellForItemAtIndexPath(const NSIndexPath& p) const {
    auto it = visible_.find(p);
    return it == visible_.end() ? nullptr : it->second;
}

std::optional<NSIndexPath> UICollectionView::indexPathForItemAtPoint(CGPoint p) const {
    if (!layout_) return std::nullopt;
    for (auto& a : layout_->layoutAttributesForElementsInRect({p, {1, 1}})) {
        if (a.isCell() && CGRectContainsPoint(a.frame, p)) return a.indexPath;
    }
    return std::nullopt;
}

void UICollectionView::scrollToItemAtIndexPathAnimated(const NSIndexPath& p, bool animated) {
    if (!layout_) return;
    if (!prepared_) prepare();
    scrollRectToVisibleAnimated(layout_->layoutAttributesForItemAtIndexPath(p).frame, animated);
}

void UICollectionView::selectItemAtIndexPath(const NSIndexPath& p) {
    if (!allowsMultipleSelection) {
        for (auto& old : std::set<NSIndexPath>(selected_)) deselectItemAtIndexPath(old);
    }
    selected_.insert(p);
    if (auto c = cellForItemAtIndexPath(p)) c->setSelected(true);
}

void UICollectionView::deselectItemAtIndexPath(const NSIndexPath& p) {
    selected_.erase(p);
    if (auto c = cellForItemAtIndexPath(p)) c->setSelected(false);
}

void UICollectionView::touchesBegan(const UITouchSet& touches, UIEvent*) {
    touched_.reset();
    if (touches.empty()) return;
    touched_ = indexPathForItemAtPoint(touches.front()->locationInView(this));
    if (touched_) {
        if (auto c = cellForItemAtIndexPath(*touched_)) c->setHighlighted(true);
    }
}

void UICollectionView::touchesEnded(const UITouchSet&, UIEvent*) {
    if (!touched_) return;
    auto p = *touched_;
    touched_.reset();
    if (auto c = cellForItemAtIndexPath(p)) c->setHighlighted(false);
    auto d = collectionDelegate_.lock();
    if (d && !d->collectionViewShouldSelectItemAtIndexPath(this, p)) return;
    if (allowsMultipleSelection && selected_.count(p)) {
        deselectItemAtIndexPath(p);
        if (d) d->collectionViewDidDeselectItemAtIndexPath(this, p);
        return;
    }
    selectItemAtIndexPath(p);
    if (d) d->collectionViewDidSelectItemAtIndexPath(this, p);
}

void UICollectionView::touchesCancelled(const UITouchSet&, UIEvent*) {
    if (touched_) {
        if (auto c = cellForItemAtIndexPath(*touched_)) c->setHighlighted(false);
    }
    touched_.reset();
}
