#include "Classes/Controllers/Groups/HXTokenTextField.h"

#include "Platform/Foundation/NSCharacterSet.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIBezierPath.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kMargin = 12, kGap = 7, kLineStep = 29, kRoomForText = 100;

std::string trimmed(const std::string& text) {
    return NSString::stringByTrimmingCharactersInSet(text, NSCharacterSet::whitespaceCharacterSet());
}
}  // namespace

// ---- _HXTokenObjectView ---------------------------------------------------------------------------

_HXTokenObjectView::_HXTokenObjectView() {
    setFont(UIFont::boldSystemFontOfSize(14));
    setTextColor(UIColor::whiteColor());
    setBackgroundColor(UIColor::clearColor());
    layer()->setShouldRasterize(true);
    layer()->setRasterizationScale(UIScreen::mainScreen()->scale());
    setUserInteractionEnabled(true);
}

CGSize _HXTokenObjectView::sizeThatFits(CGSize) const {
    CGSize text = NSStringDrawing::sizeWithFont(this->text(), font());
    return {std::max(22.0, text.width + 22.0), kHeight};
}

void _HXTokenObjectView::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    auto fill = isHighlighted() ? UIColor::redColor() : UIColor::colorWithRedGreenBlueAlpha(137 / 255.0, 198 / 255.0, 32 / 255.0, 1);
    fill->setFill();
    UIBezierPath::bezierPathWithRoundedRectCornerRadius(b, std::floor(b.size.height / 2))->fill();
    CGSize t = NSStringDrawing::sizeWithFont(text(), font());
    ctx->setFillColor(UIColor::whiteColor()->CGColor());
    NSStringDrawing::drawAtPointWithFont(
        *ctx, text(), {std::floor((b.size.width - t.width) / 2), std::floor((b.size.height - t.height) / 2)}, font());
}

// ---- key handling ----------------------------------------------------------------------------------

bool _HXTokenTextFieldDelegate::textFieldShouldChangeCharactersInRangeReplacementString(UITextField*, NSRange range,
                                                                                      const std::string& string) {
    return field_->shouldChangeCharacters(range, string);
}

bool HXTokenTextField::shouldChangeCharacters(NSRange range, const std::string& replacement) {
    std::string after = NSString::stringByReplacingCharactersInRange(text(), range, replacement);
    if (replacement == ",") {
        std::string clean = cleanText();
        if (!clean.empty())
            if (auto o = owner()) o->tokenFieldWantsToTokenize(this, clean);
        return false;
    }
    if (!tokenViews_.empty() && after.empty()) {
        if (selectedTokenView()) {
            removeTokenObjectAndNotifyDelegate(selectedToken(), true);
        } else {
            selectLastToken();
        }
        return false;
    }
    if (auto o = owner()) o->tokenFieldUpdatedTextTo(this, trimmed(after));
    deselectToken();
    return true;
}

// ---- the field ----------------------------------------------------------------------------------------

HXTokenTextField::HXTokenTextField(CGRect frame) : UITextField(frame) {
    setBackgroundColor(UIColor::whiteColor());
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    setFont(UIFont::systemFontOfSize(15));
    setTextColor(UIColor::colorWithWhiteAlpha(0.3, 1));
    setClipsToBounds(false);
    tokenViews_.reserve(5);
    fieldDelegate_ = std::make_shared<_HXTokenTextFieldDelegate>(this);
    setDelegate(fieldDelegate_);
}

void HXTokenTextField::addTokenObjectWithMasterObjectWithDisplayString(const HXTokenObject& token,
                                                                       const HXTokenObject& master,
                                                                       const std::string& displayString) {
    auto view = std::make_shared<_HXTokenObjectView>();
    view->setText(displayString);
    view->tokenObject = token;
    view->masterObject = master;
    view->sizeToFit();
    tokenViews_.push_back(view);
    std::weak_ptr<_HXTokenObjectView> weakView = view;
    view->addGestureRecognizer(UITapGestureRecognizer::create([this, weakView](UIGestureRecognizer&) {
        if (auto v = weakView.lock()) tappedRecipient(v.get());
    }));
    view->setAlpha(0);
    addSubview(view);
    UIView::animateWithDurationAnimations(0.5, [view] { view->setAlpha(1); });
    layoutTokens();
    clearText();
    removeAllSelections();
    if (auto o = owner()) {
        o->tokenFieldUpdatedTextTo(this, cleanText());
        o->tokenFieldAddedTokenObjectWithMasterObject(this, token, master);
    }
}

void HXTokenTextField::removeTokenObjectAndNotifyDelegate(const HXTokenObject& object, bool notify) {
    if (!object) return;
    std::vector<std::shared_ptr<_HXTokenObjectView>> removed;
    auto it = std::remove_if(tokenViews_.begin(), tokenViews_.end(), [&](const auto& v) {
        bool match = v->tokenObject == object || v->masterObject == object;
        if (match) removed.push_back(v);
        return match;
    });
    tokenViews_.erase(it, tokenViews_.end());
    for (auto& v : removed) v->removeFromSuperview();
    if (notify)
        for (auto& v : removed)
            if (auto o = owner()) o->tokenFieldRemovedTokenObjectWithMasterObject(this, v->tokenObject, v->masterObject);
    clearText();
    if (auto o = owner()) o->tokenFieldUpdatedTextTo(this, cleanText());
    layoutTokens();
    removeAllSelections();
}

bool HXTokenTextField::hasTokenObject(const HXTokenObject& object) const {
    if (!object) return false;
    return std::any_of(tokenViews_.begin(), tokenViews_.end(),
                       [&](const auto& v) { return v->tokenObject == object || v->masterObject == object; });
}

std::vector<HXTokenObject> HXTokenTextField::tokenObjects() const {
    std::vector<HXTokenObject> out;
    for (auto& v : tokenViews_) out.push_back(v->tokenObject);
    return out;
}

std::vector<HXTokenObject> HXTokenTextField::masterObjects() const {
    std::vector<HXTokenObject> out;
    for (auto& v : tokenViews_) out.push_back(v->masterObject);
    return out;
}

std::string HXTokenTextField::cleanText() const { return trimmed(text()); }

void HXTokenTextField::clearText() { setText(tokenViews_.empty() ? "" : " "); }

void HXTokenTextField::selectLastToken() {
    removeAllSelections();
    if (!tokenViews_.empty()) tokenViews_.back()->setHighlighted(true);
    for (auto& v : tokenViews_) v->setNeedsDisplay();
}

void HXTokenTextField::deselectToken() { removeAllSelections(); }

std::shared_ptr<_HXTokenObjectView> HXTokenTextField::selectedTokenView() const {
    for (auto& v : tokenViews_)
        if (v->isHighlighted()) return v;
    return nullptr;
}

HXTokenObject HXTokenTextField::selectedToken() const {
    auto v = selectedTokenView();
    return v ? v->tokenObject : nullptr;
}

bool HXTokenTextField::isLastTokenSelected() const {
    return !tokenViews_.empty() && tokenViews_.back()->isHighlighted();
}

void HXTokenTextField::removeAllSelections() {
    for (auto& v : tokenViews_)
        if (v->isHighlighted()) {
            v->setHighlighted(false);
            v->setNeedsDisplay();
        }
}

void HXTokenTextField::tappedRecipient(_HXTokenObjectView* view) {
    for (auto& v : tokenViews_) {
        bool on = v.get() == view;
        if (v->isHighlighted() != on) {
            v->setHighlighted(on);
            v->setNeedsDisplay();
        }
    }
    clearText();
    if (auto o = owner()) o->tokenFieldUpdatedTextTo(this, cleanText());
    if (!isFirstResponder()) becomeFirstResponder();
}

bool HXTokenTextField::becomeFirstResponder() {
    bool was = isFirstResponder();
    bool became = UITextField::becomeFirstResponder();
    if (became && !was)
        if (auto o = owner()) o->tokenFieldBecameFirstResponder(this);
    return became;
}

CGRect HXTokenTextField::placeholderRectForBounds(CGRect bounds) const {
    if (!tokenViews_.empty()) return CGRectZero;
    CGRect r = editingRectForBounds(bounds);
    r.origin.x += 4;
    r.size.width -= 4;
    return r;
}

CGRect HXTokenTextField::editingRectForBounds(CGRect bounds) const {
    if (tokenViews_.empty())
        return {{bounds.origin.x + kMargin, bounds.origin.y + kMargin},
                {std::max(0.0, bounds.size.width - 2 * kMargin), std::max(0.0, bounds.size.height - 2 * kMargin)}};
    double y = (numberOfLines_ - 1) * kLineStep + 13;
    return {{indent_, y}, {std::max(0.0, bounds.size.width - indent_ - 36), std::max(0.0, bounds.size.height - y - kMargin)}};
}

CGRect HXTokenTextField::textRectForBounds(CGRect bounds) const { return editingRectForBounds(bounds); }

void HXTokenTextField::drawPlaceholderInRect(CGRect rect) {
    if (!tokenViews_.empty()) return;
    UITextField::drawPlaceholderInRect(placeholderRectForBounds(bounds()));
    (void)rect;
}

void HXTokenTextField::layoutSubviews() {
    UITextField::layoutSubviews();
    layoutTokens();
}

void HXTokenTextField::layoutTokens() {
    double available = bounds().size.width - 2 * kMargin;
    double x = kMargin, y = kMargin;
    NSInteger lines = 1;
    for (auto& v : tokenViews_) {
        double w = std::min(v->sizeThatFits(CGSizeZero).width, available);
        if (x + kGap + w > available) {
            y = lines * kLineStep + kMargin;
            lines += 1;
            x = kMargin;
        }
        v->setFrame({{x, y}, {w, _HXTokenObjectView::kHeight}});
        x += w + kGap;
    }
    double indent = x;
    if (x + kRoomForText + kGap > available) {
        lines += 1;
        indent = kMargin;
    }
    if (lines == numberOfLines_ && indent == indent_) return;
    numberOfLines_ = lines;
    indent_ = indent;
    UIView::animateWithDurationAnimations(0.3, [this] {
        CGRect f = frame();
        f.size.height = heightForLines(numberOfLines_);
        setFrame(f);
        if (auto o = owner()) o->tokenFieldNeedsLayout(this);
    });
    setNeedsDisplay();
}
