#include "Platform/UIKit/UIGridView.h"

#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

UIGridView::UIGridView(CGRect frame) : UIScrollView(frame) {
    alwaysBounceVertical = true;
    showsHorizontalScrollIndicator = false;
    tap_ = UITapGestureRecognizer::create([this](UIGestureRecognizer& r) {
        if (r.state() == UIGestureRecognizerStateEnded) tapped(r.locationInView(this));
    });
    addGestureRecognizer(tap_);
}

void UIGridView::setTilesPerRow(int n) {
    tilesPerRow_ = std::max(1, n);
    setNeedsLayout();
}

void UIGridView::setRowHeight(double h) {
    rowHeight_ = std::max(1.0, h);
    setNeedsLayout();
}

void UIGridView::setPadding(CGSize p) {
    padding_ = p;
    setNeedsLayout();
}

void UIGridView::setFooterView(std::shared_ptr<UIView> footer) {
    if (footer_ && footer_ != footer) footer_->removeFromSuperview();
    footer_ = std::move(footer);
    if (footer_) addSubview(footer_);
    setNeedsLayout();
}

void UIGridView::reloadData() {
    counts_.clear();
    if (auto ds = dataSource_.lock()) {
        NSInteger sections = std::max<NSInteger>(0, ds->numberOfSectionsInGridView(*this));
        for (NSInteger s = 0; s < sections; ++s) counts_.push_back(std::max<NSInteger>(0, ds->numberOfTilesInSectionGridView(s, *this)));
    }
    for (auto& [key, tile] : visible_) enqueue(tile);
    visible_.clear();
    if (selected_ && (selected_->section >= counts_.size() || NSInteger(selected_->row) >= counts_[selected_->section]))
        selected_.reset();
    layoutTiles();
}

std::shared_ptr<UIGridViewTile> UIGridView::dequeueReusableTileWithIdentifier(const std::string& identifier) {
    auto it = pool_.find(identifier);
    if (it == pool_.end() || it->second.empty()) return nullptr;
    auto tile = it->second.back();
    it->second.pop_back();
    tile->prepareForReuse();
    return tile;
}

size_t UIGridView::reusableTileCount() const {
    size_t n = 0;
    for (const auto& [id, tiles] : pool_) n += tiles.size();
    return n;
}

void UIGridView::enqueue(const std::shared_ptr<UIGridViewTile>& tile) {
    tile->removeFromSuperview();
    tile->setSelected(false);
    auto& list = pool_[tile->reuseIdentifier()];
    if (list.size() < 64) list.push_back(tile);
}

NSInteger UIGridView::numberOfTilesInSection(NSInteger section) const {
    return section >= 0 && size_t(section) < counts_.size() ? counts_[size_t(section)] : 0;
}

double UIGridView::sectionTop(size_t section) const {
    double y = padding_.height;
    for (size_t s = 0; s < section && s < counts_.size(); ++s) {
        y += std::ceil(double(counts_[s]) / tilesPerRow_) * rowHeight_;
    }
    return y;
}

double UIGridView::tilesHeight() const { return sectionTop(counts_.size()); }

CGRect UIGridView::frameForTileAtIndexPath(const NSIndexPath& indexPath) const {
    double W = bounds().size.width;
    double columnWidth = std::max(0.0, (W - padding_.width * (tilesPerRow_ + 1)) / tilesPerRow_);
    size_t column = indexPath.row % size_t(tilesPerRow_), row = indexPath.row / size_t(tilesPerRow_);
    double x = padding_.width + column * (columnWidth + padding_.width);
    double y = sectionTop(indexPath.section) + row * rowHeight_;
    return {std::floor(x), std::floor(y), std::floor(columnWidth), std::max(0.0, rowHeight_ - padding_.height)};
}

std::shared_ptr<UIGridViewTile> UIGridView::tileForIndexPath(const NSIndexPath& indexPath) const {
    auto it = visible_.find({indexPath.section, indexPath.row});
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<UIGridViewTile>> UIGridView::visibleTiles() const {
    std::vector<std::shared_ptr<UIGridViewTile>> tiles;
    for (const auto& [key, tile] : visible_) tiles.push_back(tile);
    return tiles;
}

std::optional<NSIndexPath> UIGridView::indexPathForTileAtPoint(CGPoint p) const {
    for (const auto& [key, tile] : visible_) {
        if (CGRectContainsPoint(tile->frame(), p)) return NSIndexPath{key.section, key.row};
    }
    return std::nullopt;
}

void UIGridView::selectTileAtIndexPath(const NSIndexPath& indexPath) {
    if (selected_) {
        if (auto old = tileForIndexPath(*selected_)) old->setSelected(false);
    }
    selected_ = indexPath;
    if (auto tile = tileForIndexPath(indexPath)) tile->setSelected(true);
}

void UIGridView::deselectTileAtIndexPathAnimated(const NSIndexPath& indexPath, bool) {
    if (auto tile = tileForIndexPath(indexPath)) tile->setSelected(false);
    if (selected_ && selected_->section == indexPath.section && selected_->row == indexPath.row) selected_.reset();
}

void UIGridView::tapped(CGPoint p) {
    auto path = indexPathForTileAtPoint(p);
    if (!path) return;
    selectTileAtIndexPath(*path);
    if (auto d = gridDelegate_.lock()) d->selectedTileAtIndexPathInGridView(*path, *this);
}

void UIGridView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    layoutTiles();
}

void UIGridView::layoutTiles() {
    if (laying_) return;
    laying_ = true;
    CGRect b = bounds();
    double footerHeight = footer_ ? footer_->frame().size.height : 0;
    double height = tilesHeight() + footerHeight;
    if (contentSize().width != b.size.width || contentSize().height != height) setContentSize({b.size.width, height});
    if (footer_) {
        CGRect f = footer_->frame();
        footer_->setFrame({0, tilesHeight(), b.size.width, f.size.height});
    }
    // What lies in view, with one row of margin either way.
    double top = b.origin.y - rowHeight_, bottom = b.origin.y + b.size.height + rowHeight_;
    std::map<Key, bool> wanted;
    for (size_t s = 0; s < counts_.size(); ++s) {
        double y0 = sectionTop(s);
        NSInteger rows = NSInteger(std::ceil(double(counts_[s]) / tilesPerRow_));
        NSInteger firstRow = std::max<NSInteger>(0, NSInteger(std::floor((top - y0) / rowHeight_)));
        NSInteger lastRow = std::min<NSInteger>(rows - 1, NSInteger(std::floor((bottom - y0) / rowHeight_)));
        for (NSInteger r = firstRow; r <= lastRow; ++r) {
            for (NSInteger c = 0; c < tilesPerRow_; ++c) {
                NSInteger i = r * tilesPerRow_ + c;
                if (i >= counts_[s]) break;
                wanted[{s, size_t(i)}] = true;
            }
        }
    }
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (!wanted.count(it->first)) {
            enqueue(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    auto ds = dataSource_.lock();
    for (const auto& [key, yes] : wanted) {
        NSIndexPath path{key.section, key.row};
        auto it = visible_.find(key);
        std::shared_ptr<UIGridViewTile> tile = it == visible_.end() ? nullptr : it->second;
        if (!tile && ds) {
            tile = ds->tileForIndexPathInGridView(path, *this);
            if (!tile) continue;
            visible_[key] = tile;
            insertSubviewAtIndex(tile, 0);
            tile->setSelected(selected_ && selected_->section == key.section && selected_->row == key.row);
        }
        if (tile) tile->setFrame(frameForTileAtIndexPath(path));
    }
    laying_ = false;
}
