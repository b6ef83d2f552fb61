#pragma once
// A scrolling grid of items placed by a layout object: the flow layout (rows of items wrapping at
// the edge, section insets, spacing, headers and footers by kind) or a custom layout that answers
// the attributes of the elements in a rectangle (the waterfall and grid views use that hook).
// Only the items in view have cells, reused by identifier.

#include "Platform/CoreData/NSIndexPath.h"
#include "Platform/UIKit/UIScrollView.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class UICollectionView;

inline constexpr const char* UICollectionElementKindSectionHeader = "UICollectionElementKindSectionHeader";
inline constexpr const char* UICollectionElementKindSectionFooter = "UICollectionElementKindSectionFooter";

struct UICollectionViewLayoutAttributes {
    NSIndexPath indexPath;
    std::string elementKind;   // empty for a cell
    CGRect frame = CGRectZero;
    double alpha = 1;
    bool hidden = false;
    double zIndex = 0;
    bool isCell() const { return elementKind.empty(); }
};

class UICollectionReusableView : public UIView {
public:
    explicit UICollectionReusableView(CGRect frame = CGRectZero) : UIView(frame) {}
    std::string reuseIdentifier;
    virtual void prepareForReuse() {}
};

class UICollectionViewCell : public UICollectionReusableView {
public:
    explicit UICollectionViewCell(CGRect frame = CGRectZero);
    std::shared_ptr<UIView> contentView() const { return contentView_; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s) { selected_ = s; }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool h) { highlighted_ = h; }
    void layoutSubviews() override;

private:
    std::shared_ptr<UIView> contentView_;
    bool selected_ = false, highlighted_ = false;
};

// The hook every layout implements.
class UICollectionViewLayout {
public:
    virtual ~UICollectionViewLayout() = default;
    UICollectionView* collectionView() const { return collectionView_; }
    virtual void prepareLayout() {}
    virtual CGSize collectionViewContentSize() const = 0;
    virtual std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) const = 0;
    virtual UICollectionViewLayoutAttributes layoutAttributesForItemAtIndexPath(const NSIndexPath& indexPath) const = 0;
    virtual bool shouldInvalidateLayoutForBoundsChange(CGRect newBounds) const { return false; }
    void invalidateLayout();

private:
    friend class UICollectionView;
    UICollectionView* collectionView_ = nullptr;
};

enum UICollectionViewScrollDirection { UICollectionViewScrollDirectionVertical, UICollectionViewScrollDirectionHorizontal };

class UICollectionViewDelegateFlowLayout;

class UICollectionViewFlowLayout : public UICollectionViewLayout {
public:
    CGSize itemSize{50, 50};
    double minimumLineSpacing = 10;
    double minimumInteritemSpacing = 10;
    UIEdgeInsets sectionInset{0, 0, 0, 0};
    CGSize headerReferenceSize{0, 0}, footerReferenceSize{0, 0};
    UICollectionViewScrollDirection scrollDirection = UICollectionViewScrollDirectionVertical;

    void prepareLayout() override;
    CGSize collectionViewContentSize() const override { return contentSize_; }
    std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) const override;
    UICollectionViewLayoutAttributes layoutAttributesForItemAtIndexPath(const NSIndexPath& indexPath) const override;
    bool shouldInvalidateLayoutForBoundsChange(CGRect newBounds) const override;

private:
    std::vector<std::vector<UICollectionViewLayoutAttributes>> items_;
    std::vector<UICollectionViewLayoutAttributes> supplementary_;
    CGSize contentSize_{0, 0};
    double preparedWidth_ = -1;
};

class UICollectionViewDataSource {
public:
    virtual ~UICollectionViewDataSource() = default;
    virtual NSInteger numberOfSectionsInCollectionView(UICollectionView* collectionView) { return 1; }
    virtual NSInteger collectionViewNumberOfItemsInSection(UICollectionView* collectionView, NSInteger section) = 0;
    virtual std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView,
                                                                                      const NSIndexPath& indexPath) = 0;
    virtual std::shared_ptr<UICollectionReusableView> collectionViewViewForSupplementaryElementOfKindAtIndexPath(
        UICollectionView* collectionView, const std::string& kind, const NSIndexPath& indexPath) {
        return nullptr;
    }
};

class UICollectionViewDelegate : public UIScrollViewDelegate {
public:
    virtual void collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, const NSIndexPath& indexPath) {}
    virtual void collectionViewDidDeselectItemAtIndexPath(UICollectionView* collectionView, const NSIndexPath& indexPath) {}
    virtual void collectionViewWillDisplayCellForItemAtIndexPath(UICollectionView* collectionView,
                                                                 const std::shared_ptr<UICollectionViewCell>& cell,
                                                                 const NSIndexPath& indexPath) {}
    // A cell scrolled out of view (it goes back to the reuse pool).
    virtual void collectionViewDidEndDisplayingCellForItemAtIndexPath(UICollectionView* collectionView,
                                                                      const std::shared_ptr<UICollectionViewCell>& cell,
                                                                      const NSIndexPath& indexPath) {}
    // Asked before a tap selects an item.
    virtual bool collectionViewShouldSelectItemAtIndexPath(UICollectionView* collectionView, const NSIndexPath& indexPath) {
        return true;
    }
};

// Sizes per item and per section, asked of the delegate when it adopts this.
class UICollectionViewDelegateFlowLayout : public UICollectionViewDelegate {
public:
    // A negative width means: use the layout's itemSize.
    virtual CGSize collectionViewLayoutSizeForItemAtIndexPath(UICollectionView* collectionView,
                                                              UICollectionViewLayout* layout, const NSIndexPath& indexPath) {
        return {-1, -1};
    }
};

class UICollectionView : public UIScrollView {
public:
    UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout);
    static std::shared_ptr<UICollectionView> create(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout);
    ~UICollectionView() override;

    std::shared_ptr<UICollectionViewLayout> collectionViewLayout() const { return layout_; }
    void setCollectionViewLayout(std::shared_ptr<UICollectionViewLayout> layout);
    std::weak_ptr<UICollectionViewDataSource> dataSource() const { return dataSource_; }
    void setDataSource(std::weak_ptr<UICollectionViewDataSource> d);
    std::weak_ptr<UICollectionViewDelegate> collectionDelegate() const { return collectionDelegate_; }
    void setCollectionDelegate(const std::shared_ptr<UICollectionViewDelegate>& d);

    void registerCellFactory(const std::string& identifier, std::function<std::shared_ptr<UICollectionViewCell>()> make);
    void registerSupplementaryFactory(const std::string& kind, const std::string& identifier,
                                      std::function<std::shared_ptr<UICollectionReusableView>()> make);
    std::shared_ptr<UICollectionViewCell> dequeueReusableCellWithReuseIdentifierForIndexPath(const std::string& identifier,
                                                                                             const NSIndexPath& indexPath);
    std::shared_ptr<UICollectionReusableView> dequeueReusableSupplementaryViewOfKindWithReuseIdentifierForIndexPath(
        const std::string& kind, const std::string& identifier, const NSIndexPath& indexPath);

    void reloadData();
    // Batch updates. The block changes the data and names the changes; deletions, reloads and the
    // sources of moves name items and sections as they were before the batch, insertions and the
    // targets of moves as they are after it. The cells of items that stay are kept and glide to
    // their new places, new ones fade in and deleted ones fade out, all on the platform clock;
    // the completion then runs with whether the animations ran to their end. Changes that do not
    // add up to the data source's new counts reload everything instead. Each change made outside
    // a batch is a batch of its own.
    void performBatchUpdatesCompletion(const std::function<void()>& updates, const std::function<void(bool)>& completion);
    void insertItemsAtIndexPaths(const std::vector<NSIndexPath>& paths);
    void deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& paths);
    void reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& paths);
    void moveItemAtIndexPathToIndexPath(const NSIndexPath& from, const NSIndexPath& to);
    void insertSections(const std::set<NSInteger>& sections);
    void deleteSections(const std::set<NSInteger>& sections);
    void reloadSections(const std::set<NSInteger>& sections);
    void moveSectionToSection(NSInteger from, NSInteger to);

    NSInteger numberOfSections() const;
    NSInteger numberOfItemsInSection(NSInteger section) const;
    std::vector<std::shared_ptr<UICollectionViewCell>> visibleCells() const;
    std::vector<NSIndexPath> indexPathsForVisibleItems() const;
    std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(const NSIndexPath& indexPath) const;
    std::optional<NSIndexPath> indexPathForItemAtPoint(CGPoint p) const;
    void scrollToItemAtIndexPathAnimated(const NSIndexPath& indexPath, bool animated);
    std::vector<NSIndexPath> indexPathsForSelectedItems() const { return {selected_.begin(), selected_.end()}; }
    void selectItemAtIndexPath(const NSIndexPath& indexPath);
    void deselectItemAtIndexPath(const NSIndexPath& indexPath);
    bool allowsMultipleSelection = false;

    void layoutSubviews() override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

protected:
    void contentOffsetDidChange() override { tile(); }

private:
    friend class UICollectionViewLayout;
    struct Update {
        enum Kind { InsertItem, DeleteItem, ReloadItem, MoveItem, InsertSection, DeleteSection, ReloadSection, MoveSection } kind;
        NSIndexPath path, to;
        NSInteger section = 0, toSection = 0;
    };
    void prepare();
    void tile();
    void record(Update u);
    void applyUpdates(std::vector<std::function<void(bool)>> completions);
    void enqueue(const std::shared_ptr<UICollectionReusableView>& view);
    int batchDepth_ = 0;
    std::vector<Update> updates_;
    std::vector<std::function<void(bool)>> completions_;
    std::set<NSIndexPath> appearing_;   // items whose new cells fade in on the next tile
    std::shared_ptr<UICollectionViewLayout> layout_;
    std::weak_ptr<UICollectionViewDataSource> dataSource_;
    std::weak_ptr<UICollectionViewDelegate> collectionDelegate_;
    std::vector<NSInteger> counts_;
    bool prepared_ = false;
    std::map<NSIndexPath, std::shared_ptr<UICollectionViewCell>> visible_;
    std::map<std::pair<std::string, NSIndexPath>, std::shared_ptr<UICollectionReusableView>> supplementary_;
    std::map<std::string, std::vector<std::shared_ptr<UICollectionReusableView>>> pool_;
    std::map<std::string, std::function<std::shared_ptr<UICollectionViewCell>()>> cellFactories_;
    std::map<std::string, std::function<std::shared_ptr<UICollectionReusableView>()>> viewFactories_;
    std::set<NSIndexPath> selected_;
    std::optional<NSIndexPath> touched_;
    bool tiling_ = false;
};
