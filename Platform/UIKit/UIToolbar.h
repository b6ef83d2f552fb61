#pragma once
// A bar of items along the bottom of a screen: buttons, custom views, and fixed or flexible
// spaces that share out the room left.

#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIKitTypes.h"
#include "Platform/UIKit/UIView.h"

#include <vector>

class UIImage;

class UIToolbar : public UIView {
public:
    explicit UIToolbar(CGRect frame = CGRectZero);
    static std::shared_ptr<UIToolbar> create(CGRect frame = CGRectZero) { return std::make_shared<UIToolbar>(frame); }
    static constexpr double kHeight = 44;

    const std::vector<UIBarButtonItemPtr>& items() const { return items_; }
    void setItems(std::vector<UIBarButtonItemPtr> items) { setItemsAnimated(std::move(items), false); }
    void setItemsAnimated(std::vector<UIBarButtonItemPtr> items, bool animated);
    UIBarStyle barStyle() const { return barStyle_; }
    void setBarStyle(UIBarStyle s);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t);
    UIColorPtr barTintColor() const { return barTintColor_; }
    void setBarTintColor(UIColorPtr c);
    void setBackgroundImage(std::shared_ptr<UIImage> image);

    // The views of the items, in order (spaces have none).
    const std::vector<std::shared_ptr<UIView>>& itemViews() const { return views_; }

    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    CGSize sizeThatFits(CGSize size) const override;
    void tintColorDidChange() override { rebuild(); }

private:
    void rebuild();
    std::vector<UIBarButtonItemPtr> items_;
    std::vector<std::shared_ptr<UIView>> views_;   // null for spaces
    UIBarStyle barStyle_ = UIBarStyleDefault;
    bool translucent_ = true;
    UIColorPtr barTintColor_;
    std::shared_ptr<UIImage> backgroundImage_;
};

using UIToolbarPtr = std::shared_ptr<UIToolbar>;
