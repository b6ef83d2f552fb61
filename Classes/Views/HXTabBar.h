#pragma once
// A row of equal tabs reporting which one the user picked (value changed, then read
// selectedIndex); optionally in a horizontally scrolling container with a fixed tab width. A tab
// is an icon centred on a flat background with hairlines; its title is read only by assistive
// technologies.

#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIScrollView.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class HXTabView : public UIControl {
public:
    HXTabView() : UIControl(CGRectZero) {}
    static std::shared_ptr<HXTabView> initWithPDFNameHighlightedPDFNameAndTitleWithTabViewStyle(
        const std::string& pdfName, const std::string& highlightedPdfName, const std::string& title, int style);
    static std::shared_ptr<HXTabView> initWithIconAndHighlightedIconAndTitleWithTabViewStyle(
        std::shared_ptr<UIImage> icon, std::shared_ptr<UIImage> highlightedIcon, const std::string& title, int style);

    std::string pdfName, highlightedPdfName, title;
    std::shared_ptr<UIImage> icon, highlightedIcon;
    std::shared_ptr<UIImageView> iconView;
    int tabViewStyle = 0;
    UIColorPtr darkLineColor;

    bool selectedTab() const { return selectedTab_; }
    void setSelectedTab(bool s);
    void updateIcons();

    void setFrame(CGRect f) override;
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    std::string description() const;
    bool isAccessibilityElement() const override { return true; }
    std::string accessibilityValue() const override;

private:
    void setUp(const std::string& title, int style);
    bool selectedTab_ = false;
};

// An icon entry: a PDF name or an image (or nothing).
using HXTabIcon = std::variant<std::monostate, std::string, std::shared_ptr<UIImage>>;

class HXTabBar : public UIControl {
public:
    HXTabBar() : UIControl(CGRectZero) {}
    static std::shared_ptr<HXTabBar> initWithIconsHighlightedIconsAndTitlesWithTabViewStyleScrollingTabBar(
        const std::vector<HXTabIcon>& icons, const std::optional<std::vector<HXTabIcon>>& highlightedIcons,
        const std::vector<std::string>& titles, int style, bool scrollingTabBar);

    std::vector<std::shared_ptr<HXTabView>> tabs;
    bool scrollingTabBar = false;
    std::shared_ptr<UIScrollView> scrollViewContainer;
    int tabViewStyle = 0;

    NSInteger selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(NSInteger index);
    void tabHit(UIControl* sender);
    void scrollToSelectedTab();
    NSInteger numberOfTabs() const { return NSInteger(tabs.size()); }
    std::shared_ptr<HXTabView> tabViewForIndex(NSInteger index) const;
    double tabViewWidth() const { return tabViewWidth_; }
    void setTabViewWidth(double w) { tabViewWidth_ = w; }

    void layoutSubviews() override;
    void drawRect(CGRect rect) override;

private:
    NSInteger selectedIndex_ = 0;
    double tabViewWidth_ = 0;
};
