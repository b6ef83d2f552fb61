#pragma once
// A horizontally scrolling strip of item views with an optional small title above it. Items are
// sized to fit and placed left to right with padding before, between and after them; they keep
// their own height (centred) or, with resizeItemHeightToBounds, take the strip's full height.

#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UIView.h"

#include <memory>
#include <vector>

class HXGenericCarousel : public UIView {
public:
    explicit HXGenericCarousel(CGRect frame = CGRectZero);
    static std::shared_ptr<HXGenericCarousel> initWithFrame(CGRect frame = CGRectZero) {
        return std::make_shared<HXGenericCarousel>(frame);
    }

    // Shown only when its text is not empty.
    const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<UIScrollView>& scrollView() const { return scrollView_; }
    // In display order.
    const std::vector<std::shared_ptr<UIView>>& items() const { return items_; }

    bool resizeItemHeightToBounds() const { return resizeItemHeightToBounds_; }
    void setResizeItemHeightToBounds(bool r) { resizeItemHeightToBounds_ = r; }
    // Before the first item, between items and after the last; also the title's side margins.
    CGFloat itemPadding() const { return itemPadding_; }
    void setItemPadding(CGFloat p) { itemPadding_ = p; }
    // Between the title and the strip, when the title shows.
    CGFloat titlePadding() const { return titlePadding_; }
    void setTitlePadding(CGFloat p) { titlePadding_ = p; }

    void addItem(std::shared_ptr<UIView> view);
    // At a place among the items (clamped to the ends); removing one outside them does nothing.
    void insertItemAtIndex(std::shared_ptr<UIView> view, int index);
    void removeItemAtIndex(int index);
    void clearItems();
    bool hasItem(const std::shared_ptr<UIView>& view) const;
    // Scrolls just enough to show the item; an index outside the items is ignored.
    void scrollToItemAtIndexAnimated(int index, bool animated);

    void layoutSubviews() override;

private:
    std::shared_ptr<UILabel> titleLabel_;
    std::shared_ptr<UIScrollView> scrollView_;
    std::vector<std::shared_ptr<UIView>> items_;
    bool resizeItemHeightToBounds_ = false;
    CGFloat itemPadding_ = 10;
    CGFloat titlePadding_ = 5;
};
