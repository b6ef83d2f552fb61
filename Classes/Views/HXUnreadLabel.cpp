#include "Classes/Views/HXUnreadLabel.h"

#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/CAShapeLayer.h"
#include "Platform/UIKit/UIBezierPath.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITextInputTraits.h"

#include <cairo.h>

#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

HXUnreadLabel::HXUnreadLabel(CGRect frame) : UILabel(frame) {
    firstColor = UIColor::colorWithRedGreenBlueAlpha(0.591, 0.921, 0.131, 1);
    secondColor = UIColor::colorWithRedGreenBlueAlpha(0.511, 0.797, 0.113, 1);
    setTextColor(UIColor::whiteColor());
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
    setFont(UIFont::boldSystemFontOfSize(13));
    layer()->setShouldRasterize(true);
    double scale = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 0;
    layer()->setRasterizationScale(scale > 0 ? scale : 1);
}

CGSize HXUnreadLabel::sizeThatFits(CGSize) const {
    double tw = text().empty() ? 0 : NSStringDrawing::sizeWithFont(text(), font()).width;
    return {std::max(minEdgeSize, tw + std::floor(minEdgeSize * 0.5)), minEdgeSize};
}

namespace {

// The pill: the rounded clip around r and the gradient filling it.
void drawPill(CGContext& ctx, CGRect r, const UIColorPtr& first, const UIColorPtr& second) {
    ctx.saveGState();
    ctx.clipToPath(*UIViewHXAdditions::newRoundedPathForRectWithRadius(r, std::floor(r.size.height * 0.5)));
    UIViewHXAdditions::drawGradientInContextForRectWithFirstColorAndSecondColor(ctx, r, first, second);
    ctx.restoreGState();
}

// Pills drawn once per size, scale and colours: every row of a list shows one of a few, and a
// gradient costs far more than copying its pixels. Bounded: emptied when it grows past its limit.
struct PillKey {
    double width, height, scale;
    CGColor first, second;
    bool operator==(const PillKey&) const = default;
};

class PillCache {
public:
    ~PillCache() { clear(); }
    // The pill of the key drawn at the origin of a surface of the key's scale.
    cairo_surface_t* pill(const PillKey& key, const UIColorPtr& first, const UIColorPtr& second) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto& [k, s] : pills_)
            if (k == key) return cairo_surface_reference(s);
        if (pills_.size() >= kLimit) clear();
        int pw = int(std::ceil(key.width * key.scale - 1e-6)), ph = int(std::ceil(key.height * key.scale - 1e-6));
        if (pw <= 0 || ph <= 0 || pw > 4096 || ph > 4096) return nullptr;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
        if (auto ctx = CGContext::createForSurface(s, key.scale))
            drawPill(*ctx, CGRectMake(0, 0, key.width, key.height), first, second);
        cairo_surface_flush(s);
        cairo_surface_set_device_scale(s, key.scale, key.scale);
        pills_.emplace_back(key, s);
        return cairo_surface_reference(s);
    }

private:
    static constexpr std::size_t kLimit = 32;
    void clear() {
        for (auto& [k, s] : pills_) cairo_surface_destroy(s);
        pills_.clear();
    }
    std::mutex mutex_;
    std::vector<std::pair<PillKey, cairo_surface_t*>> pills_;
};

PillCache& pillCache() {
    static PillCache* cache = new PillCache();
    return *cache;
}

// Paints the cached pill for r when the context places r on whole pixels at one scale (a layer's
// drawing); false when it does not, and the pill is to be drawn in place.
bool paintCachedPill(CGContext& ctx, CGRect r, const UIColorPtr& first, const UIColorPtr& second) {
    cairo_t* cr = ctx.cairo();
    if (!cr || !first || !second) return false;
    double sx = 1, sy = 0;
    cairo_user_to_device_distance(cr, &sx, &sy);
    double tx = 0, ty = 1;
    cairo_user_to_device_distance(cr, &tx, &ty);
    if (sy != 0 || tx != 0 || sx != ty || sx <= 0) return false;
    // The scale the target's pixels stand at, with the surface's own device scale.
    double dsx = 1, dsy = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &dsx, &dsy);
    if (dsx != dsy) return false;
    const double scale = sx * dsx;
    double x = r.origin.x, y = r.origin.y;
    cairo_user_to_device(cr, &x, &y);
    x *= dsx, y *= dsy;
    if (x != std::round(x) || y != std::round(y)) return false;
    cairo_surface_t* s = pillCache().pill({r.size.width, r.size.height, scale, first->CGColor(), second->CGColor()}, first, second);
    if (!s) return false;
    cairo_save(cr);
    // The pill's pixels map one to one onto the target's.
    cairo_set_source_surface(cr, s, r.origin.x, r.origin.y);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
    return true;
}

}  // namespace

void HXUnreadLabel::drawRect(CGRect r) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    if (!paintCachedPill(*ctx, r, firstColor, secondColor)) drawPill(*ctx, r, firstColor, secondColor);
    if (text().empty()) return;
    CGSize t = NSStringDrawing::sizeWithFont(text(), font());
    CGSize b = bounds().size;
    ctx->setFillColor((textColor() ? textColor() : UIColor::whiteColor())->CGColor());
    NSStringDrawing::drawInRectWithFont(*ctx, text(), {{std::ceil((b.width - t.width) * 0.5), std::floor((b.height - t.height) * 0.5)}, t},
                                        font(), NSLineBreakByClipping);
}

HXTwoImageLabelView::HXTwoImageLabelView(CGRect frame) : UIView(frame) {
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
    label_ = UILabel::create();
    label_->setNumberOfLines(1);
    label_->setFont(UIFont::boldSystemFontOfSize(12));
    label_->setTextColor(UIColor::whiteColor());
    label_->setBackgroundColor(UIColor::clearColor());
    label_->setOpaque(true);
    label_->layer()->setShouldRasterize(true);
    label_->layer()->setRasterizationScale(1);
    label_->setUserInteractionEnabled(true);
    addSubview(label_);
    badge_ = std::make_shared<HXObservedImageView>(CGRectZero);
    // Through the badge's superview, held weakly: a badge kept elsewhere never reaches a band
    // that has gone.
    badge_->imageDidChange = [badge = std::weak_ptr<HXObservedImageView>(badge_)] {
        auto view = badge.lock();
        auto band = view ? view->superview() : nullptr;
        if (!band) return;
        band->setNeedsLayout();
        band->layoutIfNeeded();
    };
    addSubview(badge_);
    badgeColor_ = UIColor::colorWithWhiteAlpha(0, 0.5);
}

void HXTwoImageLabelView::setBadgeColor(UIColorPtr c) {
    badgeColor_ = c ? std::move(c) : UIColor::colorWithWhiteAlpha(0, 0.5);
    setNeedsDisplay();
}

void HXTwoImageLabelView::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    double indent = 0;
    if (auto image = badge_->image()) {
        CGSize s = image->size();
        badge_->setHidden(false);
        badge_->setFrame({{b.origin.x + 8, std::floor((b.size.height - s.height) * 0.5)}, s});
        indent = s.width + 13;
        label_->setTextAlignment(NSTextAlignmentLeft);
    } else {
        badge_->setHidden(true);
        label_->setTextAlignment(NSTextAlignmentCenter);
    }
    label_->setFrame({{b.origin.x + indent + 8, b.origin.y}, {std::max(0.0, b.size.width - (indent + 16)), b.size.height}});
}

void HXTwoImageLabelView::drawRect(CGRect r) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    ctx->setFillColor(badgeColor_->CGColor());
    ctx->fillRect(r);
    auto mask = CAShapeLayer::layer();
    mask->setFrame(bounds());
    mask->setPath(UIBezierPath::bezierPathWithRoundedRectByRoundingCornersCornerRadii(
        bounds(), UIRectCornerBottomLeft | UIRectCornerBottomRight, {6, 6}));
    layer()->setMask(mask);
}

void HXCopyLabel::copy() {
    // A text never set leaves the pasteboard as it is; an empty text is copied as such.
    if (!textWasSet_) return;
    UIPasteboard::generalPasteboard().setString(text());
}

bool HXCopyLabel::becomeFirstResponder() {
    if (!UILabel::becomeFirstResponder()) return false;
    setHighlighted(true);
    return true;
}
