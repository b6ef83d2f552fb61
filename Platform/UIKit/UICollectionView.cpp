#include "Platform/UIKit/UICollectionView.h"

#include "Platform/UIKit/UITouch.h"

#include <algorithm>
#include <cmath>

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

void UICollectionView::reloadData() {
    for (auto& [p, cell] : visible_) {
        cell->removeFromSuperview();
        pool_[cell->reuseIdentifier].push_back(cell);
    }
    visible_.clear();
    for (auto& [key, view] : supplementary_) {
        view->removeFromSuperview();
        pool_[view->reuseIdentifier].push_back(view);
    }
    supplementary_.clear();
    selected_.clear();
    prepare();
    tile();
}

void UICollectionView::performBatchUpdatesCompletion(const std::function<void()>& updates,
                                                     const std::function<void(bool)>& completion) {
    if (updates) updates();
    // Cells whose items may have moved are asked for again; the visible ones are reused from the pool.
    reloadData();
    if (completion) completion(true);
}

void UICollectionView::insertItemsAtIndexPaths(const std::vector<NSIndexPath>&) { prepared_ = false; }
void UICollectionView::deleteItemsAtIndexPaths(const std::vector<NSIndexPath>&) { prepared_ = false; }
void UICollectionView::reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& paths) {
    for (auto& p : paths) {
        auto it = visible_.find(p);
        if (it == visible_.end()) continue;
        it->second->removeFromSuperview();
        pool_[it->second->reuseIdentifier].push_back(it->second);
        visible_.erase(it);
    }
    tile();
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
            it->second->removeFromSuperview();
            pool_[it->second->reuseIdentifier].push_back(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = supplementary_.begin(); it != supplementary_.end();) {
        if (!wantedViews.count(it->first)) {
            it->second->removeFromSuperview();
            pool_[it->second->reuseIdentifier].push_back(it->second);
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
