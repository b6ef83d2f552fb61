/*
 * Shows a title, an image and a background picked by control state. Each setter files its value
 * under a state and calls refresh(), which also runs on state changes; it resolves the entries for
 * the current state through lookup() and pushes them into subviews made on first need. refresh()
 * ends by requesting layout, and layoutSubviews() then places those views. Layout and
 * sizeThatFits() share titleSize() and imageSize(), and the title's size depends on the label
 * refresh() has filled.
 */
#include "Platform/UIKit/UIButton.h"

#include <algorithm>
#include <cmath>

UIButton::UIButton(CGRect frame, UIButtonType type) : UIControl(frame), type_(type) {
    setOpaque(false);
}

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
    auto b = std::make_shared<UIButton>(CGRectZero, type);
    if (type == UIButtonTypeContactAdd) b->setTitleForState("+", UIControlStateNormal);
    if (type == UIButtonTypeInfoLight || type == UIButtonTypeInfoDark || type == UIButtonTypeDetailDisclosure)
        b->setTitleForState("i", UIControlStateNormal);
    // Comes after the titles are set so that the glyph counts. A title set later does not resize
    // the button; the caller has to do that.
    if (type != UIButtonTypeCustom) b->sizeToFit();
    return b;
}

// Finds the entry for a state: an exact match first, then the fallbacks, then normal, or null if
// none exists. Disabled and selected together, with entries only for selected and normal, yields
// normal. A key that is present ends the search whatever it holds, an empty title included. The
// pointer leads into the map, so use it before that entry is erased.
template <class T>
const T* UIButton::lookup(const std::map<unsigned, T>& m, UIControlState s) {
    auto it = m.find(unsigned(s));
    if (it != m.end()) return &it->second;
    // Highlighted while selected falls back to highlighted, then selected.
    if ((s & UIControlStateHighlighted) && (s & UIControlStateSelected)) {
        if ((it = m.find(UIControlStateHighlighted)) != m.end()) return &it->second;
        if ((it = m.find(UIControlStateSelected)) != m.end()) return &it->second;
    }
    if (s & UIControlStateDisabled) {
        if ((it = m.find(UIControlStateDisabled)) != m.end()) return &it->second;
    }
    it = m.find(UIControlStateNormal);
    return it != m.end() ? &it->second : nullptr;
}

// Creates the label on first call, even when a caller only wants to look at it. From then on
// refresh() keeps it up to date, title or not.
std::shared_ptr<UILabel> UIButton::titleLabel() {
    if (!titleLabel_) {
        titleLabel_ = UILabel::create();
        titleLabel_->setFont(UIFont::systemFontOfSize(15));
        titleLabel_->setTextAlignment(NSTextAlignmentCenter);
        titleLabel_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
        titleLabel_->setBackgroundColor(nullptr);
        addSubview(titleLabel_);
    }
    return titleLabel_;
}

std::shared_ptr<UIImageView> UIButton::imageView() {
    if (!imageView_) {
        imageView_ = UIImageView::create();
        imageView_->setContentMode(UIViewContentModeCenter);
        // Keeps the title above the image whichever of the two is created first.
        if (titleLabel_) insertSubviewBelowSubview(imageView_, titleLabel_);
        else addSubview(imageView_);
    }
    return imageView_;
}

void UIButton::setTitleForState(const std::string& title, UIControlState state) {
    titles_[unsigned(state)] = title;
    refresh();
}

// Reports only what was set for exactly this state, without the fallbacks of lookup(), as do the
// other getters that take a state. No value means never set, which differs from an empty title.
std::optional<std::string> UIButton::titleForState(UIControlState state) const {
    auto it = titles_.find(unsigned(state));
    if (it != titles_.end()) return it->second;
    return std::nullopt;
}

void UIButton::setAttributedTitleForState(std::optional<NSAttributedString> title, UIControlState state) {
    // Passing no title removes the entry, so the plain title can show again.
    if (title) attributedTitles_[unsigned(state)] = *title;
    else attributedTitles_.erase(unsigned(state));
    refresh();
}

void UIButton::setTitleColorForState(UIColorPtr color, UIControlState state) {
    titleColors_[unsigned(state)] = std::move(color);
    refresh();
}

UIColorPtr UIButton::titleColorForState(UIControlState state) const {
    auto it = titleColors_.find(unsigned(state));
    return it != titleColors_.end() ? it->second : nullptr;
}

void UIButton::setTitleShadowColorForState(UIColorPtr color, UIControlState state) {
    shadowColors_[unsigned(state)] = std::move(color);
    refresh();
}

UIColorPtr UIButton::titleShadowColorForState(UIControlState state) const {
    auto it = shadowColors_.find(unsigned(state));
    return it != shadowColors_.end() ? it->second : nullptr;
}

void UIButton::setImageForState(std::shared_ptr<UIImage> image, UIControlState state) {
    images_[unsigned(state)] = std::move(image);
    refresh();
}

std::shared_ptr<UIImage> UIButton::imageForState(UIControlState state) const {
    auto it = images_.find(unsigned(state));
    return it != images_.end() ? it->second : nullptr;
}

void UIButton::setBackgroundImageForState(std::shared_ptr<UIImage> image, UIControlState state) {
    backgrounds_[unsigned(state)] = std::move(image);
    refresh();
}

std::shared_ptr<UIImage> UIButton::backgroundImageForState(UIControlState state) const {
    auto it = backgrounds_.find(unsigned(state));
    return it != backgrounds_.end() ? it->second : nullptr;
}

std::string UIButton::currentTitle() const {
    // An attributed title wins even when found by fallback: one set for normal hides a plain title
    // set for highlighted.
    if (auto a = lookup(attributedTitles_, state())) return a->string();
    auto t = lookup(titles_, state());
    return t ? *t : std::string();
}

UIColorPtr UIButton::currentTitleColor() const {
    auto c = lookup(titleColors_, state());
    // A null colour stored for the state counts as not set and leads to the defaults below, not to
    // the normal entry.
    if (c && *c) return *c;
    if (type_ == UIButtonTypeCustom) return UIColor::whiteColor();
    auto tint = tintColor();
    // Checked before highlighted, so a disabled button is grey even while pressed.
    if (!isEnabled()) return UIColor::colorWithWhiteAlpha(0.5, 0.5);
    if (isHighlighted()) return tint->colorWithAlphaComponent(0.2);
    return tint;
}

std::shared_ptr<UIImage> UIButton::currentImage() const {
    auto i = lookup(images_, state());
    return i ? *i : nullptr;
}

std::shared_ptr<UIImage> UIButton::currentBackgroundImage() const {
    auto i = lookup(backgrounds_, state());
    return i ? *i : nullptr;
}

void UIButton::refresh() {
    std::string title = currentTitle();
    bool hasAttributed = lookup(attributedTitles_, state()) != nullptr;
    // The label is made only once there is text, but an existing one is updated even for an empty
    // title, so that old text goes away. The image and background views below follow the same
    // rule.
    if (!title.empty() || titleLabel_) {
        auto label = titleLabel();
        if (hasAttributed) label->setAttributedText(*lookup(attributedTitles_, state()));
        else label->setText(title);
        label->setTextColor(currentTitleColor());
        auto shadow = lookup(shadowColors_, state());
        label->setShadowColor(shadow ? *shadow : nullptr);
        // titleSize() reads this flag, so a hidden label takes up no room.
        label->setHidden(title.empty());
    }
    auto image = currentImage();
    if (image || imageView_) {
        auto iv = imageView();
        iv->setImage(image);
        iv->setHidden(!image);
        // A custom button without its own pressed image darkens the normal one.
        bool dim = (isHighlighted() && adjustsImageWhenHighlighted && !imageForState(UIControlStateHighlighted)) ||
                   (!isEnabled() && adjustsImageWhenDisabled && !imageForState(UIControlStateDisabled));
        // The button type plays no part in this. Only an image stored for exactly highlighted or
        // disabled prevents the dimming; one inherited from normal does not. Both conditions
        // together still give 0.5.
        iv->setAlpha(dim ? 0.5 : 1);
    }
    auto bg = currentBackgroundImage();
    if (bg || backgroundView_) {
        if (!backgroundView_) {
            backgroundView_ = UIImageView::create();
            // Index 0 puts the background behind the title and image, which may already exist.
            insertSubviewAtIndex(backgroundView_, 0);
        }
        backgroundView_->setImage(bg);
        backgroundView_->setHidden(!bg);
    }
    setNeedsLayout();
}

void UIButton::stateDidChange() { refresh(); }

void UIButton::tintColorDidChange() {
    // A custom button takes its title colour from its entries or uses white, so a new tint would
    // change nothing there.
    if (type_ != UIButtonTypeCustom) refresh();
}

void UIButton::setContentEdgeInsets(UIEdgeInsets i) {
    contentInsets_ = i;
    setNeedsLayout();
}
// Title and image insets only move or narrow their part during layout; unlike the content insets,
// they do not enter sizeThatFits().
void UIButton::setTitleEdgeInsets(UIEdgeInsets i) {
    titleInsets_ = i;
    setNeedsLayout();
}
void UIButton::setImageEdgeInsets(UIEdgeInsets i) {
    imageInsets_ = i;
    setNeedsLayout();
}

CGSize UIButton::titleSize() const {
    if (!titleLabel_ || titleLabel_->isHidden() || titleLabel_->text().empty()) return {0, 0};
    return titleLabel_->sizeThatFits({0, 0});
}

CGSize UIButton::imageSize() const {
    auto i = currentImage();
    return i ? i->size() : CGSizeZero;
}

CGRect UIButton::contentRectForBounds(CGRect b) const { return UIEdgeInsetsInsetRect(b, contentInsets_); }

namespace {
// Places a group of the given width in the area; centre and any value not listed share the
// default. If the group is wider than the area, centring lets it stick out equally on both sides.
double alignedX(UIControlContentHorizontalAlignment a, CGRect area, double total) {
    switch (a) {
    case UIControlContentHorizontalAlignmentLeft: return area.origin.x;
    case UIControlContentHorizontalAlignmentRight: return area.origin.x + area.size.width - total;
    default: return area.origin.x + (area.size.width - total) / 2;
    }
}
double alignedY(UIControlContentVerticalAlignment a, CGRect area, double h) {
    switch (a) {
    case UIControlContentVerticalAlignmentTop: return area.origin.y;
    case UIControlContentVerticalAlignmentBottom: return area.origin.y + area.size.height - h;
    default: return area.origin.y + (area.size.height - h) / 2;
    }
}
}  // namespace

// Expects a width of at least 0, as both callers ensure. A title wider than that then implies that
// the label exists, so it can be used without a check.
CGSize UIButton::titleSizeWithin(double width) const {
    CGSize ts = titleSize();
    // A title that may take more than one line wraps within the room it has, as the label would
    // lay it out there; one line is cut to the room instead.
    if (ts.width > width && titleLabel_->numberOfLines() != 1) ts = titleLabel_->sizeThatFits({std::max(1.0, width), 0});
    ts.width = std::min(ts.width, width);
    return ts;
}

// Aligns image and title as one group, with the image first. In a content rect 200 wide, an image
// of 20 and a title of 60 centre at x = 60 and the title follows at 80. A title of 300 is limited
// to 180, so the image moves to 0.
CGRect UIButton::imageRectForContentRect(CGRect content) const {
    CGSize is = imageSize();
    CGRect area = UIEdgeInsetsInsetRect(content, imageInsets_);
    CGSize ts = titleSizeWithin(std::max(0.0, content.size.width - is.width));
    if (contentHorizontalAlignment() == UIControlContentHorizontalAlignmentFill)
        return CGRectMake(area.origin.x, alignedY(contentVerticalAlignment(), area, is.height), is.width, is.height);
    double x = alignedX(contentHorizontalAlignment(), area, is.width + ts.width);
    return CGRectMake(x, alignedY(contentVerticalAlignment(), area, is.height), is.width, is.height);
}

// Works out the same group, but within the title's insets, then steps past the image. In the
// example of 200, 20 and 60, a left inset of 10 moves the centred title from 80 to 85: half the
// inset, because the area also gets narrower.
CGRect UIButton::titleRectForContentRect(CGRect content) const {
    CGSize is = imageSize();
    CGRect area = UIEdgeInsetsInsetRect(content, titleInsets_);
    CGSize ts = titleSizeWithin(std::max(0.0, area.size.width - is.width));
    ts.height = std::min(ts.height, std::max(0.0, area.size.height));
    if (contentHorizontalAlignment() == UIControlContentHorizontalAlignmentFill)
        return CGRectMake(area.origin.x + is.width, alignedY(contentVerticalAlignment(), area, ts.height),
                          area.size.width - is.width, ts.height);
    double x = alignedX(contentHorizontalAlignment(), area, is.width + ts.width) + is.width;
    return CGRectMake(x, alignedY(contentVerticalAlignment(), area, ts.height), ts.width, ts.height);
}

// Only places views that exist and creates none. The background works from the full bounds, while
// image and title stay inside the content insets.
void UIButton::layoutSubviews() {
    CGRect b = bounds();
    if (backgroundView_) backgroundView_->setFrame(backgroundRectForBounds(b));
    CGRect content = contentRectForBounds(b);
    if (imageView_) imageView_->setFrame(imageRectForContentRect(content));
    if (titleLabel_) titleLabel_->setFrame(titleRectForContentRect(content));
}

// Ignores the proposed size. An image of 20 x 20 beside a title of 60 x 18 gives 80 x 20, and a
// background image of 100 x 44 raises that to 100 x 44.
CGSize UIButton::sizeThatFits(CGSize) const {
    CGSize is = imageSize(), ts = titleSize();
    double w = is.width + ts.width + contentInsets_.left + contentInsets_.right;
    double h = std::max(is.height, ts.height) + contentInsets_.top + contentInsets_.bottom;
    if (auto bg = currentBackgroundImage()) {
        w = std::max(w, bg->size().width);
        h = std::max(h, bg->size().height);
    }
    // The minimum height needs a visible title, so a button with only an image keeps the image's
    // height.
    if (type_ != UIButtonTypeCustom && h < 30 && ts.height > 0) h = 30;
    // Rounds up so that a fractional text width is not cut off.
    return {std::ceil(w), std::ceil(h)};
}

std::string UIButton::accessibilityLabel() const {
    std::string own = UIView::accessibilityLabel();
    // A label set explicitly wins; otherwise the spoken text follows the title of the current
    // state.
    return own.empty() ? currentTitle() : own;
}

UIAccessibilityTraits UIButton::accessibilityTraits() const {
    UIAccessibilityTraits t = UIView::accessibilityTraits() | UIAccessibilityTraitButton;
    if (!isEnabled()) t |= UIAccessibilityTraitNotEnabled;
    if (isSelected()) t |= UIAccessibilityTraitSelected;
    return t;
}
