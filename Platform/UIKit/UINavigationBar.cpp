/*
 * Shows the top item of a stack of navigation items as a back button, left and right views and a
 * title. Changes to the stack, the title style or the tint, and change callbacks from the top
 * item, lead to rebuild(), which discards the item views and makes them again. It then requests
 * layout, and layoutSubviews() gives the new views their positions. The background is a separate
 * subview that survives rebuilds and reads its colours from the bar whenever it draws, so changes
 * to its look only need a redraw.
 */
#include "Platform/UIKit/UINavigationBar.h"

#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageDrawing.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kEdge = 8;
constexpr double kGap = 8;

// Paints the bar's backdrop as a view of its own, so that it can reach above the bar's bounds and
// stay behind the items.
class BarBackground : public UIView {
public:
    using UIView::UIView;
    UINavigationBar* bar = nullptr;
    void drawRect(CGRect rect) override {
        auto ctx = UIGraphicsGetCurrentContext();
        if (!ctx || !bar) return;
        CGRect b = bounds();
        // An image takes the place of any fill; otherwise the bar's tint colour comes before the
        // style's default grey.
        if (auto img = bar->backgroundImage()) {
            UIImageDrawing::drawInRect(img, b);
        } else {
            UIColorPtr fill = bar->barTintColor();
            if (!fill) {
                // Every style other than the default gets the dark fill.
                bool black = bar->barStyle() != UIBarStyleDefault;
                fill = black ? UIColor::colorWithWhiteAlpha(0.1, bar->isTranslucent() ? 0.9 : 1)
                             : UIColor::colorWithWhiteAlpha(0.97, bar->isTranslucent() ? 0.92 : 1);
            }
            ctx->setFillColor(fill->CGColor());
            ctx->fillRect(b);
        }
        // The hairline along the bottom edge.
        ctx->setFillColor(CGColor::gray(0, 0.3));
        ctx->fillRect(CGRectMake(0, b.size.height - 0.5, b.size.width, 0.5));
    }
};
}  // namespace

UINavigationBar::UINavigationBar(CGRect frame) : UIView(frame) {}

// Returns the item's custom view untouched, or makes a new button for it; a null item gives null,
// which rebuild() skips.
std::shared_ptr<UIView> UINavigationBar::viewForItem(const UIBarButtonItemPtr& item, UIColorPtr tint) {
    if (!item) return nullptr;
    if (auto v = item->customView()) return v;
    auto b = UIButton::buttonWithType(UIButtonTypeSystem);
    // The item's own tint outranks the bar's.
    if (item->tintColor()) b->setTintColor(item->tintColor());
    else if (tint) b->setTintColor(tint);
    if (item->image()) b->setImageForState(item->image(), UIControlStateNormal);
    else b->setTitleForState(item->title(), UIControlStateNormal);
    if (item->style() == UIBarButtonItemStyleDone) b->titleLabel()->setFont(UIFont::boldSystemFontOfSize(17));
    else b->titleLabel()->setFont(UIFont::systemFontOfSize(17));
    b->setEnabled(item->isEnabled());
    b->setAccessibilityLabel(item->accessibilityLabel.empty() ? item->title() : item->accessibilityLabel);
    // Held weakly, so the button does not keep its item alive; a tap after the item is gone does
    // nothing.
    std::weak_ptr<UIBarButtonItem> weak = item;
    b->addActionForControlEvents([weak](UIControl&, UIEvent*) {
        if (auto i = weak.lock()) i->trigger();
    }, UIControlEventTouchUpInside);
    b->sizeToFit();
    CGRect f = b->frame();
    // A positive item width replaces the measured one, but neither side goes below 30 points: a
    // width of 20 still gives 30.
    f.size.width = std::max(item->width() > 0 ? item->width() : f.size.width, 30.0);
    f.size.height = std::max(f.size.height, 30.0);
    b->setFrame(f);
    return b;
}

// Points the change callbacks of an item and its bar buttons at rebuild(). Each has a single
// callback slot, so this replaces whatever was set there before.
void UINavigationBar::watch(const UINavigationItemPtr& item) {
    if (!item) return;
    // Items may outlive the bar: they hold it weakly.
    std::weak_ptr<UIResponder> weak = weak_from_this();
    auto again = [weak] {
        if (auto s = weak.lock()) static_cast<UINavigationBar*>(s.get())->rebuild();
    };
    item->onChange = again;
    for (auto& list : {item->leftBarButtonItems(), item->rightBarButtonItems()})
        for (auto& b : list)
            if (b) b->onChange = again;
    if (auto back = item->backBarButtonItem()) back->onChange = again;
}

void UINavigationBar::setItemsAnimated(std::vector<UINavigationItemPtr> items, bool) {
    // Items leaving the bar are disconnected first, so that later changes to them do not rebuild
    // it.
    for (auto& i : items_)
        if (i) i->onChange = nullptr;
    items_ = std::move(items);
    rebuild();
}

void UINavigationBar::pushNavigationItemAnimated(UINavigationItemPtr item, bool) {
    if (!item) return;
    // Only the top item is watched, so the one about to be covered lets go of its callback;
    // rebuild() connects the new top.
    if (auto top = topItem()) top->onChange = nullptr;
    items_.push_back(std::move(item));
    rebuild();
}

UINavigationItemPtr UINavigationBar::popNavigationItemAnimated(bool) {
    if (items_.empty()) return nullptr;
    auto top = items_.back();
    // Disconnected before it is returned, as the caller may go on using the item.
    top->onChange = nullptr;
    items_.pop_back();
    rebuild();
    return top;
}

void UINavigationBar::setBarStyle(UIBarStyle s) {
    barStyle_ = s;
    // The style also decides the default title colour, hence the rebuild; the background persists
    // through it and needs its own redraw.
    rebuild();
    if (background_) background_->setNeedsDisplay();
}
void UINavigationBar::setTranslucent(bool t) {
    translucent_ = t;
    if (background_) background_->setNeedsDisplay();
}
void UINavigationBar::setBarTintColor(UIColorPtr c) {
    barTintColor_ = std::move(c);
    if (background_) background_->setNeedsDisplay();
}
void UINavigationBar::setTitleTextAttributes(std::optional<UIFont> font, UIColorPtr color) {
    titleFont = std::move(font);
    titleColor = std::move(color);
    rebuild();
}
// Only font and colour are taken from the attributes. One that is absent resets its setting, and
// the title goes back to the default.
void UINavigationBar::setTitleTextAttributes(const NSAttributes& attributes) {
    std::optional<UIFont> font;
    if (auto f = attributeValue<UIFont>(attributes, NSFontAttributeName)) font = *f;
    UIColorPtr color;
    if (auto c = foregroundColorAttribute(attributes)) color = UIColor::colorWithCGColor(*c);
    setTitleTextAttributes(font, color);
}

void UINavigationBar::setBackgroundImage(std::shared_ptr<UIImage> image) {
    backgroundImage_ = std::move(image);
    if (background_) background_->setNeedsDisplay();
}
void UINavigationBar::setBackgroundExtension(double e) {
    extension_ = e;
    setNeedsLayout();
}

// Buttons receive their tint when they are made, so a new tint means making them again.
void UINavigationBar::tintColorDidChange() { rebuild(); }

void UINavigationBar::rebuild() {
    // Made on the first rebuild and inserted at index 0, so that all item views lie in front of
    // it.
    if (!background_) {
        auto bg = std::make_shared<BarBackground>();
        bg->bar = this;
        bg->setUserInteractionEnabled(false);
        bg->setContentMode(UIViewContentModeRedraw);
        background_ = bg;
        insertSubviewAtIndex(background_, 0);
    }
    // Old views must be detached here, because custom views and title views belong to items and
    // would otherwise stay on screen after their item is no longer on top.
    for (auto& v : leftViews_) v->removeFromSuperview();
    for (auto& v : rightViews_) v->removeFromSuperview();
    leftViews_.clear();
    rightViews_.clear();
    if (titleView_) titleView_->removeFromSuperview();
    titleView_.reset();
    if (backButton_) backButton_->removeFromSuperview();
    backButton_.reset();

    auto top = topItem();
    // With no items only the background remains.
    if (!top) return setNeedsLayout();
    // Repeated at each rebuild, so bar buttons added since the last one are watched too.
    watch(top);
    UIColorPtr tint = tintColor();
    if (auto t = top->titleView()) {
        titleView_ = t;
    } else {
        // The label is made once and reused; its font, colour and text are set again each time
        // because the item or the style may differ.
        if (!titleLabel_) {
            titleLabel_ = UILabel::create();
            titleLabel_->setTextAlignment(NSTextAlignmentCenter);
        }
        titleLabel_->setFont(titleFont ? *titleFont : UIFont::boldSystemFontOfSize(17));
        titleLabel_->setTextColor(titleColor ? titleColor
                                  : barStyle_ != UIBarStyleDefault ? UIColor::whiteColor()
                                                                   : UIColor::blackColor());
        titleLabel_->setText(top->title());
        titleView_ = titleLabel_;
    }
    addSubview(titleView_);
    auto back = backItem();
    // Left items take the place of the back button unless the top item says they supplement it.
    bool showBack = back && !top->hidesBackButton() && (top->leftBarButtonItems().empty() || top->leftItemsSupplementBackButton());
    if (showBack) {
        // The title comes from the previous item: its back button item if it has one, even with an
        // empty title, then its own title, then "Back".
        std::string title = back->backBarButtonItem() ? back->backBarButtonItem()->title()
                            : !back->title().empty()  ? back->title()
                                                      : "Back";
        auto b = UIButton::buttonWithType(UIButtonTypeSystem);
        b->setTintColor(tint);
        b->setTitleForState("\u2039 " + title, UIControlStateNormal);
        b->titleLabel()->setFont(UIFont::systemFontOfSize(17));
        // Leaves out the chevron, so that only the title is read aloud.
        b->setAccessibilityLabel(title);
        UINavigationBar* self = this;
        b->addActionForControlEvents([self](UIControl&, UIEvent*) {
            // The callback is looked up at the tap, so it may be set or replaced after the button
            // was made.
            if (self->onBack) self->onBack();
        }, UIControlEventTouchUpInside);
        b->sizeToFit();
        backButton_ = b;
        addSubview(b);
    }
    if (!showBack || top->leftItemsSupplementBackButton())
        for (auto& i : top->leftBarButtonItems())
            if (auto v = viewForItem(i, tint)) {
                leftViews_.push_back(v);
                addSubview(v);
            }
    for (auto& i : top->rightBarButtonItems())
        if (auto v = viewForItem(i, tint)) {
            rightViews_.push_back(v);
            addSubview(v);
        }
    setNeedsLayout();
}

// Places views inwards from both edges and gives the title what is left. With a width of 320, a 60
// wide back button moves left to 76 and a 40 wide right item moves right to 264. A 200 wide title
// is then cut to 188, and its centred position of 66 is pushed to 76.
void UINavigationBar::layoutSubviews() {
    CGRect b = bounds();
    // Extends upwards only: with a height of 44 and an extension of 20, it runs from -20 and is 64
    // high.
    if (background_) background_->setFrame(CGRectMake(0, -extension_, b.size.width, b.size.height + extension_));
    double h = b.size.height;
    double left = kEdge;
    auto place = [&](const std::shared_ptr<UIView>& v, double x) {
        CGRect f = v->frame();
        f.origin.x = x;
        f.origin.y = std::floor((h - f.size.height) / 2);
        v->setFrame(f);
    };
    if (backButton_) {
        place(backButton_, left);
        left += backButton_->frame().size.width + kGap;
    }
    for (auto& v : leftViews_) {
        place(v, left);
        left += v->frame().size.width + kGap;
    }
    double right = b.size.width - kEdge;
    // The first right item is the outermost; later ones go further in.
    for (auto& v : rightViews_) {
        right -= v->frame().size.width;
        place(v, right);
        right -= kGap;
    }
    if (titleView_) {
        // The bar's own label is measured for its text, while a title view supplied by the item
        // keeps the size of its frame.
        CGSize s = titleView_ == titleLabel_ ? titleLabel_->sizeThatFits({0, 0}) : titleView_->frame().size;
        double available = std::max(0.0, right - left);
        s.width = std::min(s.width, available);
        // Centred on the whole bar rather than on the free space, and moved only as far as needed
        // to clear the items on either side.
        double x = std::floor((b.size.width - s.width) / 2);
        if (x < left) x = left;
        if (x + s.width > right) x = std::max(left, right - s.width);
        titleView_->setFrame(CGRectMake(x, std::floor((h - s.height) / 2), s.width, s.height));
    }
}

// Draws nothing itself, as the background view does the painting.
void UINavigationBar::drawRect(CGRect) {}

// Takes whatever width is offered; the height is fixed.
CGSize UINavigationBar::sizeThatFits(CGSize size) const { return {size.width, kHeight}; }
