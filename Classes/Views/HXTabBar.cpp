/*
 * Shows a row of tabs and reports a tapped one as a value change. The bar's factory turns icon
 * entries into HXTabView objects, connects their taps to tabHit and selects the first. tabHit
 * looks the sender up in tabs, moves the selection and sends the event. The bar's layoutSubviews
 * shares out the width, and a tab whose frame changes renders its PDF icons again through
 * updateIcons.
 */
#include "Classes/Views/HXTabBar.h"

#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIScreen.h"

#include <cmath>

namespace {
UIColorPtr lightLineColor() { return UIColor::colorWithRedGreenBlueAlpha(0.816, 0.816, 0.784, 1); }
}  // namespace

// Creates iconView and darkLineColor, which updateIcons, setSelectedTab and drawRect use without a
// null check, so both factories call this before they return the tab.
void HXTabView::setUp(const std::string& t, int style) {
    title = t;
    tabViewStyle = style;
    if (!t.empty()) setAccessibilityLabel(t);
    setAccessibilityTraits(UIAccessibilityTraitButton);
    iconView = UIImageView::create();
    addSubview(iconView);
    darkLineColor = style == 0 ? UIColor::blackColor() : lightLineColor();
}

std::shared_ptr<HXTabView> HXTabView::initWithPDFNameHighlightedPDFNameAndTitleWithTabViewStyle(
    const std::string& pdfName, const std::string& highlightedPdfName, const std::string& title, int style) {
    auto tab = std::make_shared<HXTabView>();
    // Only the names are stored here; the images are drawn by updateIcons once setFrame gives the
    // tab a size.
    tab->pdfName = pdfName;
    tab->highlightedPdfName = highlightedPdfName;
    tab->setUp(title, style);
    return tab;
}

std::shared_ptr<HXTabView> HXTabView::initWithIconAndHighlightedIconAndTitleWithTabViewStyle(
    std::shared_ptr<UIImage> icon, std::shared_ptr<UIImage> highlightedIcon, const std::string& title, int style) {
    auto tab = std::make_shared<HXTabView>();
    tab->icon = std::move(icon);
    tab->highlightedIcon = std::move(highlightedIcon);
    tab->setUp(title, style);
    // setUp sets no spoken label for an empty title, so an icon without text gets a general one.
    if (tab->accessibilityLabel().empty()) tab->setAccessibilityLabel(NSLocalizedString("tab-button-default-accessibility-blurb"));
    tab->iconView->setImage(tab->icon);
    return tab;
}

void HXTabView::setFrame(CGRect f) {
    // Compared before the base call overwrites the old frame. An unchanged frame then costs no new
    // PDF rendering.
    bool changed = f != frame();
    UIControl::setFrame(f);
    if (changed) updateIcons();
}

void HXTabView::updateIcons() {
    CGSize size = bounds().size;
    double m = std::min(size.width, size.height);
    // A margin of 20 percent of the shorter side is kept all round: a tab of 80 by 49 leaves 49 -
    // 19.6 = 29.4, so the icon is 29 points square.
    double s = std::floor(m - 2 * 0.2 * m);
    UIColorPtr normal = tabViewStyle == 0 ? UIColor::colorWithWhiteAlpha(0.75, 1) : UIColor::colorWithRedGreenBlueAlpha(0.247, 0.278, 0.325, 1);
    UIColorPtr selected = tabViewStyle == 0 ? UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1)
                                            : UIColor::colorWithRedGreenBlueAlpha(0.941, 0.941, 0.941, 1);
    // A tab too small for an icon keeps the images it has. Tabs made from ready images have empty
    // names and keep theirs at every size.
    if (s > 0) {
        if (!pdfName.empty()) icon = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(pdfName, {s, s}, normal);
        // Without a highlighted PDF the normal one is drawn in the selected colour.
        if (!highlightedPdfName.empty())
            highlightedIcon = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(highlightedPdfName, {s, s}, selected);
        else if (!pdfName.empty())
            highlightedIcon = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(pdfName, {s, s}, selected);
    }
    iconView->setImage(selectedTab_ ? highlightedIcon : icon);
    setNeedsLayout();
}

void HXTabView::setSelectedTab(bool s) {
    selectedTab_ = s;
    iconView->setImage(s ? highlightedIcon : icon);
    // The two images may differ in size, so the icon has to be centred again.
    setNeedsLayout();
    setNeedsDisplay();
}

void HXTabView::layoutSubviews() {
    UIControl::layoutSubviews();
    CGSize b = bounds().size;
    auto image = iconView->image();
    CGSize is = image ? image->size() : CGSize{0, 0};
    iconView->setFrame({{std::floor((b.width - is.width) * 0.5), std::floor((b.height - is.height) * 0.5)}, is});
}

void HXTabView::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    double line = UIViewHXAdditions::thinnestSafeLine();
    if (tabViewStyle == 0) ctx->setFillColorRGB(0.224, 0.259, 0.278, 1);
    else ctx->setFillColorRGB(1, 1, 1, 1);
    ctx->fillRect(b);
    ctx->setFillColor(darkLineColor->CGColor());
    if (tabViewStyle == 0) {
        ctx->fillRect({{0, b.size.height - line}, {b.size.width, line}});
    } else {
        ctx->fillRect({{0, 0}, {b.size.width, line}});
        // The line on the right edge leaves 7 points free at the top and bottom; max keeps its
        // height from going negative in a tab lower than 14 points.
        ctx->fillRect({{b.size.width - line, 7}, {line, std::max(0.0, b.size.height - 14)}});
    }
}

std::string HXTabView::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<HXTabView: ") + address + ">" + " pdfName: " + pdfName + " title: " + title;
}

std::string HXTabView::accessibilityValue() const {
    return NSLocalizedString(selectedTab_ ? "selected-accessibility" : "not-selected-accessibility");
}

std::shared_ptr<HXTabBar> HXTabBar::initWithIconsHighlightedIconsAndTitlesWithTabViewStyleScrollingTabBar(
    const std::vector<HXTabIcon>& icons, const std::optional<std::vector<HXTabIcon>>& highlightedIcons,
    const std::vector<std::string>& titles, int style, bool scrolling) {
    auto bar = std::make_shared<HXTabBar>();
    bar->tabViewStyle = style;
    bar->scrollingTabBar = scrolling;
    if (scrolling) {
        bar->scrollViewContainer = UIScrollView::create();
        bar->scrollViewContainer->showsHorizontalScrollIndicator = false;
        bar->scrollViewContainer->showsVerticalScrollIndicator = false;
        bar->scrollViewContainer->setBackgroundColor(UIColor::clearColor());
        bar->scrollViewContainer->setOpaque(false);
        bar->addSubview(bar->scrollViewContainer);
    }
    // The bar owns the tabs and they own their actions, so a strong pointer in the action would
    // keep the bar alive for good.
    std::weak_ptr<HXTabBar> weak = bar;
    for (size_t i = 0; i < icons.size(); ++i) {
        std::string title = i < titles.size() ? titles[i] : "";
        // Null when there is no highlighted list or it is too short. A PDF tab can do without it,
        // but an image tab is made only when both of its images exist.
        const HXTabIcon* selected = highlightedIcons && i < highlightedIcons->size() ? &(*highlightedIcons)[i] : nullptr;
        std::shared_ptr<HXTabView> tab;
        if (auto* name = std::get_if<std::string>(&icons[i])) {
            const std::string* selectedName = selected ? std::get_if<std::string>(selected) : nullptr;
            tab = HXTabView::initWithPDFNameHighlightedPDFNameAndTitleWithTabViewStyle(*name, selectedName ? *selectedName : "",
                                                                                       title, style);
        } else if (auto* image = std::get_if<std::shared_ptr<UIImage>>(&icons[i]); image && *image && selected) {
            auto* selectedImage = std::get_if<std::shared_ptr<UIImage>>(selected);
            if (selectedImage && *selectedImage)
                tab = HXTabView::initWithIconAndHighlightedIconAndTitleWithTabViewStyle(*image, *selectedImage, title, style);
        }
        // An entry that yields no tab is left out and later ones move up, so selectedIndex_ counts
        // positions in tabs, not in icons.
        if (!tab) continue;
        tab->addActionForControlEvents(
            [weak](UIControl& sender, UIEvent*) {
                if (auto b = weak.lock()) b->tabHit(&sender);
            },
            UIControlEventTouchUpInside);
        bar->tabs.push_back(tab);
        if (scrolling) bar->scrollViewContainer->addSubview(tab);
        else bar->addSubview(tab);
    }
    if (!bar->tabs.empty()) bar->setSelectedIndex(0);
    bar->setBackgroundColor(style == 0 ? UIColor::blackColor() : UIColor::colorWithWhiteAlpha(0.9, 1));
    bar->layer()->setShouldRasterize(true);
    // A rasterized layer is cached at scale 1 by default, which would look blurred on a denser
    // screen.
    double scale = UIScreen::mainScreen()->scale();
    bar->layer()->setRasterizationScale(scale > 0 ? scale : 1);
    return bar;
}

void HXTabBar::setSelectedIndex(NSInteger index) {
    // An index out of range leaves the selection as it was. The sign is tested first because a
    // negative index would turn into a huge size_t.
    if (index < 0 || size_t(index) >= tabs.size()) return;
    for (auto& t : tabs) t->setSelectedTab(false);
    selectedIndex_ = index;
    tabs[size_t(index)]->setSelectedTab(true);
}

void HXTabBar::tabHit(UIControl* sender) {
    auto* tab = dynamic_cast<HXTabView*>(sender);
    if (!tab) return;
    // A touch that ends while the tabs are being scrolled or still glide does not change the
    // selection.
    if (scrollViewContainer && (scrollViewContainer->isTracking() || scrollViewContainer->isDragging() ||
                                scrollViewContainer->isDecelerating()))
        return;
    for (size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i].get() == tab) {
            setSelectedIndex(NSInteger(i));
            // Sent after the index is stored, so a handler reads the new one. Calling
            // setSelectedIndex from code sends nothing.
            sendActionsForControlEvents(UIControlEventValueChanged);
            return;
        }
    }
}

void HXTabBar::scrollToSelectedTab() {
    auto tab = tabViewForIndex(selectedIndex_);
    if (scrollViewContainer && tab) scrollViewContainer->scrollRectToVisibleAnimated(tab->frame(), true);
}

std::shared_ptr<HXTabView> HXTabBar::tabViewForIndex(NSInteger index) const {
    if (index < 0 || size_t(index) >= tabs.size()) return nullptr;
    return tabs[size_t(index)];
}

void HXTabBar::layoutSubviews() {
    UIControl::layoutSubviews();
    CGRect b = bounds();
    if (scrollViewContainer) scrollViewContainer->setFrame(b);
    size_t n = tabs.size();
    // No tabs: nothing to share the width among (and no division by zero).
    if (n == 0) return;
    double t = std::floor(b.size.width / double(n));
    // A fixed tab width counts only in a scrolling bar; at 0 the tabs share the width equally
    // there too.
    if (scrollingTabBar && tabViewWidth_ > 0) t = tabViewWidth_;
    // Inside the scroll container the tabs are placed in its content, which starts at its top.
    double y = scrollingTabBar ? 0 : b.origin.y;
    for (size_t i = 0; i < n; ++i) {
        CGRect f{{t * double(i), y}, {t, b.size.height}};
        // The last tab takes the points lost to rounding down: 320 points for 3 tabs give 106
        // each, and the last becomes 108 wide.
        if (!scrollingTabBar && i + 1 == n) f.size.width += b.size.width - double(n) * t;
        tabs[i]->setFrame(f);
    }
    // The content may be wider than the bar, which is what makes it scroll: 8 tabs of 80 points
    // give 640.
    if (scrollingTabBar && scrollViewContainer) scrollViewContainer->setContentSize({double(n) * t, b.size.height});
}

void HXTabBar::drawRect(CGRect) {
    if (tabViewStyle != 1) return;
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    ctx->setFillColor(lightLineColor()->CGColor());
    ctx->fillRect({{0, 0}, {bounds().size.width, UIViewHXAdditions::thinnestSafeLine()}});
}
