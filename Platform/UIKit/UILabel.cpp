/*
 * Draws and measures text by turning the stored string, plain or attributed, into one attributed
 * string and asking the shared layout cache for its layout. Setters that can alter the layout drop
 * the kept one and request both drawing and layout, while those for colour, state and shadow only
 * request a redraw. Drawing picks the colour and the possibly shrunken font, then keeps the layout
 * it used so that currentLayout() can hand it out. Measuring uses the full-size font, so a label's
 * natural size does not depend on its present bounds.
 */
#include "Platform/UIKit/UILabel.h"

#include "Platform/UIKit/UIGraphics.h"

#include <algorithm>
#include <cmath>

// Redraw mode has the view drawn again when its size changes, which is needed because wrapping,
// truncation, shrinking and centring all depend on the bounds.
UILabel::UILabel(CGRect frame) : UIView(frame), font_(UIFont::systemFontOfSize(17)), textColor_(UIColor::blackColor()) {
    setUserInteractionEnabled(false);
    setContentMode(UIViewContentModeRedraw);
    setOpaque(false);
}

std::string UILabel::text() const { return attributed_ ? attributed_->string() : text_; }

void UILabel::changed() {
    lastLayout_.reset();
    setNeedsDisplay();
    setNeedsLayout();
}

void UILabel::setText(const std::string& t) {
    // The shortcut holds for plain text only. With attributed text set, even an equal string must
    // go through, since it has to remove the attributes.
    if (!attributed_ && t == text_) return;
    text_ = t;
    attributed_.reset();
    changed();
}

std::optional<NSAttributedString> UILabel::attributedText() const {
    if (attributed_) return attributed_;
    // Empty plain text reports no value, but an attributed string that was set, even an empty one,
    // is returned as it is, without the label's attributes filled in.
    if (text_.empty()) return std::nullopt;
    return composed(font_, textColor_);
}

void UILabel::setAttributedText(std::optional<NSAttributedString> t) {
    attributed_ = std::move(t);
    // text_ follows the attributed string, so the two never disagree; clearing the attributed text
    // also clears the plain text.
    if (attributed_) text_ = attributed_->string();
    else text_.clear();
    changed();
}

void UILabel::setFont(const UIFont& f) {
    font_ = f;
    changed();
}
void UILabel::setTextColor(UIColorPtr c) {
    textColor_ = c ? c : UIColor::blackColor();
    setNeedsDisplay();
}
void UILabel::setHighlightedTextColor(UIColorPtr c) {
    highlightedTextColor_ = std::move(c);
    setNeedsDisplay();
}
void UILabel::setHighlighted(bool h) {
    highlighted_ = h;
    setNeedsDisplay();
}
void UILabel::setEnabled(bool e) {
    enabled_ = e;
    setNeedsDisplay();
}
void UILabel::setTextAlignment(NSTextAlignment a) {
    alignment_ = a;
    changed();
}
void UILabel::setLineBreakMode(NSLineBreakMode m) {
    lineBreakMode_ = m;
    changed();
}
void UILabel::setNumberOfLines(NSInteger n) {
    // Negative counts become 0, which means no limit.
    numberOfLines_ = std::max<NSInteger>(0, n);
    changed();
}
void UILabel::setAdjustsFontSizeToFitWidth(bool a) {
    adjustsFontSize_ = a;
    changed();
}
void UILabel::setMinimumScaleFactor(double f) {
    // 0 leaves the factor unset, and effectiveFont() then turns to minimumFontSize_.
    minimumScaleFactor_ = std::clamp(f, 0.0, 1.0);
    changed();
}
void UILabel::setMinimumFontSize(double s) {
    minimumFontSize_ = std::max(0.0, s);
    changed();
}
void UILabel::setShadowColor(UIColorPtr c) {
    shadowColor_ = std::move(c);
    setNeedsDisplay();
}
void UILabel::setShadowOffset(CGSize s) {
    shadowOffset_ = s;
    setNeedsDisplay();
}
void UILabel::setPreferredMaxLayoutWidth(double w) {
    preferredMaxLayoutWidth_ = w;
    changed();
}

// Builds the string that is both measured and drawn. Alignment, break mode, font and colour travel
// as attributes, so a layout made from it needs only a size and line options besides.
NSAttributedString UILabel::composed(const UIFont& font, UIColorPtr color) const {
    NSParagraphStyle para;
    para.alignment = alignment_;
    para.lineBreakMode = lineBreakMode_;
    NSAttributes base{{NSFontAttributeName, font},
                      {NSForegroundColorAttributeName, (color ? color : UIColor::blackColor())->CGColor()},
                      {NSParagraphStyleAttributeName, para}};
    if (!attributed_) return NSAttributedString(text_, base);
    // The label's attributes fill in what the attributed text leaves out.
    NSMutableAttributedString out(*attributed_);
    NSUInteger i = 0, n = attributed_->length();
    while (i < n) {
        NSRange r{0, 0};
        NSAttributes a = attributed_->attributesAtIndex(i, &r);
        // Attributes already in a run win; for example, a run with its own colour keeps it even
        // when the label is highlighted or disabled.
        for (auto& [k, v] : base)
            if (!a.count(k)) a[k] = v;
        out.setAttributesRange(a, r);
        // Jumps to the end of the run just handled. A range that does not reach past i advances by
        // one instead, so the loop always ends.
        i = r.location + r.length > i ? r.location + r.length : i + 1;
    }
    return out;
}

std::shared_ptr<const TextLayout> UILabel::layoutFor(CGSize constraint, const UIFont& font, UIColorPtr color) const {
    TextLayoutOptions options;
    options.maximumNumberOfLines = numberOfLines_;
    options.lineBreakMode = lineBreakMode_;
    return TextLayout::cached(composed(font, color), constraint, options);
}

UIFont UILabel::effectiveFont() const {
    if (!adjustsFontSize_ || numberOfLines_ != 1 || text().empty()) return font_;
    double width = bounds().size.width;
    if (width <= 0) return font_;
    // The scale factor takes precedence over the absolute minimum. With neither set, the floor is
    // the font's own size and nothing shrinks.
    double minSize = minimumScaleFactor_ > 0 ? font_.pointSize() * minimumScaleFactor_
                     : minimumFontSize_ > 0  ? minimumFontSize_
                                              : font_.pointSize();
    UIFont f = font_;
    TextLayoutOptions one;
    one.maximumNumberOfLines = 1;
    // The small tolerance keeps rounding in the repeated subtraction from skipping the floor
    // itself.
    for (double size = font_.pointSize(); size >= minSize - 1e-9; size -= 0.5) {
        f = font_.fontWithSize(size);
        auto l = TextLayout::cached(composed(f, textColor_), {0, 0}, one);
        if (l->size().width <= width) return f;
    }
    return font_.fontWithSize(std::max(minSize, 1.0));
}

CGRect UILabel::textRectForBoundsLimitedToNumberOfLines(CGRect b, NSInteger lines) const {
    if (text().empty()) return CGRectMake(b.origin.x, b.origin.y, 0, 0);
    TextLayoutOptions options;
    options.maximumNumberOfLines = lines;
    options.lineBreakMode = lineBreakMode_;
    auto l = TextLayout::cached(composed(effectiveFont(), textColor_), {b.size.width, b.size.height}, options);
    CGSize s = l->size();
    // Only the width is limited to the given bounds; the height is what the permitted lines take
    // up.
    s.width = std::min(s.width, b.size.width);
    return CGRectMake(b.origin.x, b.origin.y, s.width, s.height);
}

void UILabel::drawTextInRect(CGRect rect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    UIColorPtr color = textColor_;
    if (highlighted_ && highlightedTextColor_) color = highlightedTextColor_;
    // Dimming scales the colour's own alpha, so 0.5 becomes 0.22, and it applies to the
    // highlighted colour too.
    if (!enabled_) color = color->colorWithAlphaComponent(color->alpha() * 0.44);
    UIFont font = effectiveFont();
    std::shared_ptr<const TextLayout> layout;
    if (numberOfLines_ == 1 && (alignment_ == NSTextAlignmentLeft || alignment_ == NSTextAlignmentNatural)) {
        // One line that fits draws as the unwrapped line sizeThatFits measured (a label sized to
        // fit, the common case), so its text is not laid out a second time for the bounds.
        TextLayoutOptions one;
        one.maximumNumberOfLines = 1;
        one.lineBreakMode = NSLineBreakByClipping;
        auto line = TextLayout::cached(composed(font, color), {0, 0}, one);
        // Any hidden text or excess width rejects this layout, because it clips; the one made
        // below applies the label's own break mode.
        if (line->lines().size() == 1 && !line->hasHiddenText() && line->size().width <= rect.size.width) layout = line;
    }
    if (!layout) layout = layoutFor({rect.size.width, rect.size.height}, font, color);
    lastLayout_ = layout;
    double h = layout->size().height;
    // Centred vertically in the bounds; text taller than the bounds starts at the top.
    double y = rect.origin.y + std::max(0.0, (rect.size.height - h) / 2);
    // The shadow needs a layout of its own because colour is part of the laid out string. It is
    // drawn first so that the text lies over it.
    if (shadowColor_ && shadowColor_->alpha() > 0) {
        auto shadowLayout = layoutFor({rect.size.width, rect.size.height}, font, shadowColor_);
        shadowLayout->drawInContext(*ctx, {rect.origin.x + shadowOffset_.width, y + shadowOffset_.height});
    }
    layout->drawInContext(*ctx, {rect.origin.x, y});
}

void UILabel::drawRect(CGRect) {
    if (text().empty()) return;
    drawTextInRect(bounds());
}

// Before the first draw, or after a change dropped the layout, this makes one for the current
// bounds and keeps it.
std::shared_ptr<const TextLayout> UILabel::currentLayout() const {
    if (lastLayout_) return lastLayout_;
    CGRect b = bounds();
    lastLayout_ = layoutFor({b.size.width, b.size.height}, effectiveFont(), textColor_);
    return lastLayout_;
}

CGSize UILabel::sizeThatFits(CGSize size) const {
    if (text().empty()) return {0, 0};
    double width = size.width > 0 ? size.width : 0;
    // A width of 0 means unbounded. A single line is measured whole, with the same clipping
    // options that drawTextInRect() tries first, so both can share one cached layout.
    if (numberOfLines_ == 1) width = 0;
    TextLayoutOptions options;
    options.maximumNumberOfLines = numberOfLines_;
    options.lineBreakMode = numberOfLines_ == 1 ? NSLineBreakByClipping : lineBreakMode_;
    auto l = TextLayout::cached(composed(font_, textColor_), {width, 0}, options);
    CGSize s = l->size();
    // Rounding up, say 52.3 to 53, leaves a label sized to this result wide enough for its line to
    // pass the fit test when drawn.
    return {std::ceil(s.width), std::ceil(s.height)};
}

CGSize UILabel::intrinsicContentSize() const {
    return sizeThatFits({preferredMaxLayoutWidth_ > 0 ? preferredMaxLayoutWidth_ : 0, 0});
}

std::string UILabel::accessibilityLabel() const {
    std::string own = UIView::accessibilityLabel();
    // An explicitly set label takes precedence over the displayed text.
    return own.empty() ? text() : own;
}
