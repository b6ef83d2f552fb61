#include "Platform/UIKit/UIToolbar.h"

#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UINavigationBar.h"

#include <algorithm>
#include <cmath>

UIToolbar::UIToolbar(CGRect frame) : UIView(frame) { setContentMode(UIViewContentModeRedraw); }

void UIToolbar::setItemsAnimated(std::vector<UIBarButtonItemPtr> items, bool) {
    for (auto& i : items_)
        if (i) i->onChange = nullptr;
    items_ = std::move(items);
    rebuild();
}

void UIToolbar::setBarStyle(UIBarStyle s) {
    barStyle_ = s;
    setNeedsDisplay();
}
void UIToolbar::setTranslucent(bool t) {
    translucent_ = t;
    setNeedsDisplay();
}
void UIToolbar::setBarTintColor(UIColorPtr c) {
    barTintColor_ = std::move(c);
    setNeedsDisplay();
}
void UIToolbar::setBackgroundImage(std::shared_ptr<UIImage> image) {
    backgroundImage_ = std::move(image);
    setNeedsDisplay();
}

void UIToolbar::rebuild() {
    for (auto& v : views_)
        if (v) v->removeFromSuperview();
    views_.clear();
    std::weak_ptr<UIResponder> weak = weak_from_this();
    for (auto& i : items_) {
        if (!i) continue;
        i->onChange = [weak] {
            if (auto s = weak.lock()) static_cast<UIToolbar*>(s.get())->rebuild();
        };
        if (i->isSpace()) {
            views_.push_back(nullptr);
            continue;
        }
        auto v = UINavigationBar::viewForItem(i, tintColor());
        views_.push_back(v);
        if (v) addSubview(v);
    }
    setNeedsLayout();
}

void UIToolbar::layoutSubviews() {
    CGRect b = bounds();
    const double edge = 12, gap = 10;
    double used = 0;
    int flexible = 0;
    size_t n = 0;
    for (size_t k = 0; k < items_.size() && k < views_.size(); ++k) {
        auto& i = items_[k];
        if (i->isSpace()) {
            if (i->systemItem() == UIBarButtonSystemItemFlexibleSpace) ++flexible;
            else used += i->width();
        } else if (views_[k]) {
            used += views_[k]->frame().size.width;
            ++n;
        }
    }
    double gaps = n > 1 ? gap * double(n - 1) : 0;
    double room = std::max(0.0, b.size.width - 2 * edge - used - gaps);
    double flex = flexible > 0 ? room / flexible : 0;
    double x = edge;
    bool first = true;
    for (size_t k = 0; k < items_.size() && k < views_.size(); ++k) {
        auto& i = items_[k];
        if (i->isSpace()) {
            x += i->systemItem() == UIBarButtonSystemItemFlexibleSpace ? flex : i->width();
            continue;
        }
        auto& v = views_[k];
        if (!v) continue;
        if (!first) x += gap;
        first = false;
        CGRect f = v->frame();
        f.origin = {std::floor(x), std::floor((b.size.height - f.size.height) / 2)};
        v->setFrame(f);
        x += f.size.width;
    }
}

void UIToolbar::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    if (backgroundImage_) {
        UIImageDrawing::drawInRect(backgroundImage_, b);
    } else {
        UIColorPtr fill = barTintColor_;
        // A translucent bar lets what lies under it show only faintly: without the blur of a
        // frosted bar, more would leave text under the bar legible and in the way.
        if (!fill)
            fill = barStyle_ != UIBarStyleDefault ? UIColor::colorWithWhiteAlpha(0.1, translucent_ ? 0.95 : 1)
                                                  : UIColor::colorWithWhiteAlpha(0.97, translucent_ ? 0.97 : 1);
        ctx->setFillColor(fill->CGColor());
        ctx->fillRect(b);
    }
    ctx->setFillColor(CGColor::gray(0, 0.3));
    ctx->fillRect(CGRectMake(0, 0, b.size.width, 0.5));
}

CGSize UIToolbar::sizeThatFits(CGSize size) const { return {size.width, kHeight}; }
