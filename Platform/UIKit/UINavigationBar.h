#pragma once
// The bar over a navigation stack: a stack of navigation items, of which the top one shows its
// title (or title view) in the middle and its bar-button items on either side; the item below it
// gives the back button ("‹" and its back item's title, or its title, or "Back").

#include "Platform/Text/NSAttributedString.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIKitTypes.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIView.h"

#include <functional>
#include <vector>

class UIImage;

class UINavigationBar : public UIView {
public:
    explicit UINavigationBar(CGRect frame = CGRectZero);
    static std::shared_ptr<UINavigationBar> create(CGRect frame = CGRectZero) {
        return std::make_shared<UINavigationBar>(frame);
    }
    static constexpr double kHeight = 44;

    const std::vector<UINavigationItemPtr>& items() const { return items_; }
    void setItemsAnimated(std::vector<UINavigationItemPtr> items, bool animated);
    void pushNavigationItemAnimated(UINavigationItemPtr item, bool animated);
    UINavigationItemPtr popNavigationItemAnimated(bool animated);
    UINavigationItemPtr topItem() const { return items_.empty() ? nullptr : items_.back(); }
    UINavigationItemPtr backItem() const { return items_.size() < 2 ? nullptr : items_[items_.size() - 2]; }

    UIBarStyle barStyle() const { return barStyle_; }
    void setBarStyle(UIBarStyle s);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t);
    UIColorPtr barTintColor() const { return barTintColor_; }
    void setBarTintColor(UIColorPtr c);
    // Title text attributes: font and colour (none: bold 17 and black, white on a black bar).
    std::optional<UIFont> titleFont;
    UIColorPtr titleColor;
    void setTitleTextAttributes(std::optional<UIFont> font, UIColorPtr color);
    // From attributes: NSFontAttributeName and NSForegroundColorAttributeName (others are ignored).
    void setTitleTextAttributes(const NSAttributes& attributes);
    std::shared_ptr<UIImage> backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(std::shared_ptr<UIImage> image);
    std::shared_ptr<UIImage> shadowImage;
    // How far the background reaches above the bar (behind the status bar).
    double backgroundExtension() const { return extension_; }
    void setBackgroundExtension(double e);

    // What the back button does (the navigation controller pops).
    std::function<void()> onBack;

    // The views currently shown (for tests and accessibility).
    std::shared_ptr<UIView> titleViewShown() const { return titleView_; }
    std::shared_ptr<UILabel> titleLabel() const { return titleLabel_; }
    std::shared_ptr<UIButton> backButton() const { return backButton_; }
    const std::vector<std::shared_ptr<UIView>>& leftViews() const { return leftViews_; }
    const std::vector<std::shared_ptr<UIView>>& rightViews() const { return rightViews_; }

    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    CGSize sizeThatFits(CGSize size) const override;
    void tintColorDidChange() override;

    // A view for a bar-button item: its custom view, or a system button with its title or image.
    static std::shared_ptr<UIView> viewForItem(const UIBarButtonItemPtr& item, UIColorPtr tint);

private:
    void rebuild();
    void watch(const UINavigationItemPtr& item);

    std::vector<UINavigationItemPtr> items_;
    UIBarStyle barStyle_ = UIBarStyleDefault;
    bool translucent_ = true;
    UIColorPtr barTintColor_;
    std::shared_ptr<UIImage> backgroundImage_;
    double extension_ = 0;
    std::shared_ptr<UIView> background_;
    std::shared_ptr<UIView> titleView_;
    std::shared_ptr<UILabel> titleLabel_;
    std::shared_ptr<UIButton> backButton_;
    std::vector<std::shared_ptr<UIView>> leftViews_, rightViews_;
};

using UINavigationBarPtr = std::shared_ptr<UINavigationBar>;
