#pragma once
// A vertically scrolling grid: tiles in rows of a fixed count and row height, inside a padding,
// section after section (each section starts a new row), with one footer view under the last row.
// Only the tiles in view exist; the others go back to a pool by reuse identifier and are handed
// out again (after prepareForReuse) by dequeueReusableTileWithIdentifier. A tap on a tile selects
// it and tells the delegate.

#include "Platform/CoreData/NSIndexPath.h"
#include "Platform/UIKit/UIScrollView.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class UIGridView;
class UITapGestureRecognizer;

class UIGridViewTile : public UIView {
public:
    UIGridViewTile(CGRect frame, std::string reuseIdentifier)
        : UIView(frame), reuseIdentifier_(std::move(reuseIdentifier)) {}
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    virtual void prepareForReuse() {}
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s) { selected_ = s; }

private:
    std::string reuseIdentifier_;
    bool selected_ = false;
};

class UIGridViewDataSource {
public:
    virtual ~UIGridViewDataSource() = default;
    virtual NSInteger numberOfSectionsInGridView(UIGridView& gridView) { (void)gridView; return 1; }
    virtual std::string titleForHeaderOfSectionInGridView(NSInteger section, UIGridView& gridView) {
        (void)section; (void)gridView;
        return {};
    }
    virtual NSInteger numberOfTilesInSectionGridView(NSInteger section, UIGridView& gridView) = 0;
    virtual std::shared_ptr<UIGridViewTile> tileForIndexPathInGridView(const NSIndexPath& indexPath, UIGridView& gridView) = 0;
};

class UIGridViewDelegate {
public:
    virtual ~UIGridViewDelegate() = default;
    virtual void selectedTileAtIndexPathInGridView(const NSIndexPath& indexPath, UIGridView& gridView) {
        (void)indexPath; (void)gridView;
    }
};

class UIGridView : public UIScrollView {
public:
    explicit UIGridView(CGRect frame = CGRectZero);
    static std::shared_ptr<UIGridView> create(CGRect frame = CGRectZero) { return std::make_shared<UIGridView>(frame); }

    void setDataSource(std::weak_ptr<UIGridViewDataSource> d) { dataSource_ = std::move(d); }
    void setGridDelegate(std::weak_ptr<UIGridViewDelegate> d) { gridDelegate_ = std::move(d); }

    int tilesPerRow() const { return tilesPerRow_; }
    void setTilesPerRow(int n);
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    // Around the tiles and between them.
    CGSize padding() const { return padding_; }
    void setPadding(CGSize p);
    const std::shared_ptr<UIView>& footerView() const { return footer_; }
    void setFooterView(std::shared_ptr<UIView> footer);

    // Asks the data source again; the tiles in view are rebuilt.
    void reloadData();
    std::shared_ptr<UIGridViewTile> dequeueReusableTileWithIdentifier(const std::string& identifier);
    // Lets the pooled tiles go.
    void removeReusableTiles() { pool_.clear(); }
    size_t reusableTileCount() const;

    NSInteger numberOfSections() const { return NSInteger(counts_.size()); }
    NSInteger numberOfTilesInSection(NSInteger section) const;
    CGRect frameForTileAtIndexPath(const NSIndexPath& indexPath) const;
    // The tile shown for an index path, when it is in view.
    std::shared_ptr<UIGridViewTile> tileForIndexPath(const NSIndexPath& indexPath) const;
    std::vector<std::shared_ptr<UIGridViewTile>> visibleTiles() const;
    std::optional<NSIndexPath> indexPathForTileAtPoint(CGPoint p) const;

    std::optional<NSIndexPath> selectedIndexPath() const { return selected_; }
    void selectTileAtIndexPath(const NSIndexPath& indexPath);
    void deselectTileAtIndexPathAnimated(const NSIndexPath& indexPath, bool animated);

    void layoutSubviews() override;

protected:
    void contentOffsetDidChange() override { layoutTiles(); }

private:
    struct Key {
        size_t section, row;
        bool operator<(const Key& o) const { return section != o.section ? section < o.section : row < o.row; }
    };
    void layoutTiles();
    void enqueue(const std::shared_ptr<UIGridViewTile>& tile);
    double sectionTop(size_t section) const;
    double tilesHeight() const;
    void tapped(CGPoint p);

    std::weak_ptr<UIGridViewDataSource> dataSource_;
    std::weak_ptr<UIGridViewDelegate> gridDelegate_;
    int tilesPerRow_ = 4;
    double rowHeight_ = 80;
    CGSize padding_{0, 0};
    std::shared_ptr<UIView> footer_;
    std::vector<NSInteger> counts_;
    std::map<Key, std::shared_ptr<UIGridViewTile>> visible_;
    std::map<std::string, std::vector<std::shared_ptr<UIGridViewTile>>> pool_;
    std::optional<NSIndexPath> selected_;
    std::shared_ptr<UITapGestureRecognizer> tap_;
    bool laying_ = false;
};
