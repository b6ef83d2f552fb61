#include "Classes/Controllers/Chat/HXAttributedLabel.h"

#include "Platform/Foundation/NSDataDetector.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UITextInputTraits.h"
#include "Platform/UIKit/UITouch.h"

#include <cmath>

namespace {
constexpr const char* kClearSelector = "clearSelectedRange";
constexpr double kLongPressDelay = 0.3;
constexpr double kClearDelay = 0.5;
constexpr double kLongPressSlop = 15;
}  // namespace

CGColor HXAttributedLabel::pressedLinkColor() { return CGColor::rgb(0.588, 0.776, 0.188, 1.0); }
CGColor HXAttributedLabel::linkColor() { return CGColor::rgb(0.153, 0.639, 0.941, 1.0); }

HXAttributedLabel::HXAttributedLabel(CGRect frame) : HXEmojiRenderView(frame) {
    setAccessibilityTraits(UIAccessibilityTraitStaticText);
}

HXAttributedLabel::~HXAttributedLabel() {
    if (longPressTimer_) longPressTimer_->invalidate();
    cancelPreviousPerformRequests(static_cast<const void*>(this));
}

void HXAttributedLabel::setAttributedString(std::optional<NSAttributedString> text) {
    selectedLinkRange_ = {0, 0};
    HXEmojiRenderView::setAttributedString(std::move(text));
    setNeedsDisplay();
}

std::string HXAttributedLabel::accessibilityHint() const {
    return attributedString() ? attributedString()->string() : std::string();
}

NSUInteger HXAttributedLabel::indexForPoint(CGPoint point) const {
    if (!_frame) return 0;
    const auto layout = _frame;
    const auto& lines = layout->lines();
    CGRect b = bounds();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The layout runs top-down already: a line's baseline from the label's top is its origin's y.
        CGFloat baseline = b.origin.y + lines[i].origin.y;
        if (baseline + 5 > point.y) {
            CGPoint p{point.x - b.origin.x, lines[i].origin.y};
            NSUInteger index = layout->stringIndexForPosition(p);
            NSUInteger end = lines[i].range.location + lines[i].range.length;
            if (index < lines[i].range.location) index = lines[i].range.location;
            if (index > end) index = end;
            return index;
        }
    }
    return 0;
}

std::optional<NSTextCheckingResult> HXAttributedLabel::linkAtCharacterIndex(NSUInteger index) const {
    if (!attributedString()) return std::nullopt;
    const std::string& plain = attributedString()->string();
    NSUInteger length = attributedString()->length();
    if (length == 0) return std::nullopt;
    if (textCheckingOffset < 0 || static_cast<NSUInteger>(textCheckingOffset) >= length) return std::nullopt;
    NSUInteger offset = static_cast<NSUInteger>(textCheckingOffset);
    auto detector = NSDataDetector::dataDetectorWithTypes(textCheckingTypes);
    if (!detector) return std::nullopt;
    std::string searched = NSString::substringFromIndex(plain, offset);
    for (NSTextCheckingResult match : detector->matchesInString(searched)) {
        for (auto& r : match.ranges)
            if (r.location != NSNotFound) r.location += offset;
        NSRange r = match.range();
        // Strictly after the link's start, up to and including its end.
        if (r.location < index && index <= r.location + r.length) return match;
    }
    return std::nullopt;
}

void HXAttributedLabel::colourRange(NSRange range, const CGColor& colour) {
    if (!attributedString() || !textIsMutable_) return;
    if (range.location + range.length > attributedString()->length()) return;
    NSMutableAttributedString text(*attributedString());
    text.addAttributeValueRange(kCTForegroundColorAttributeName, colour, range);
    HXEmojiRenderView::setAttributedString(NSAttributedString(text));
    setNeedsDisplay();
}

void HXAttributedLabel::scheduleClear() {
    auto weak = std::weak_ptr<UIResponder>(weak_from_this());
    performAfterDelay(static_cast<const void*>(this), kClearSelector, kClearDelay, [weak] {
        if (auto self = std::static_pointer_cast<HXAttributedLabel>(weak.lock())) self->clearSelectedRange();
    });
}

void HXAttributedLabel::clearSelectedRange() {
    if (selectedLinkRange_.length > 0 && textIsMutable_ && attributedString() &&
        attributedString()->length() >= selectedLinkRange_.location + selectedLinkRange_.length) {
        colourRange(selectedLinkRange_, linkColor());
    }
    selectedLinkRange_ = {0, 0};
}

void HXAttributedLabel::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    HXEmojiRenderView::touchesBegan(touches, event);
    if (touches.empty()) return;
    firstTouchLocation_ = touches.front()->locationInView(this);
    auto link = linkAtCharacterIndex(indexForPoint(firstTouchLocation_));
    if (!link) return;
    selectedLinkRange_ = link->range();
    if (textIsMutable_) {
        colourRange(selectedLinkRange_, pressedLinkColor());
        if (longPressTimer_) longPressTimer_->invalidate();
        auto weak = std::weak_ptr<UIResponder>(weak_from_this());
        longPressTimer_ = NSTimer::timerWithTimeIntervalRepeatsBlock(kLongPressDelay, false, [weak] {
            if (auto self = std::static_pointer_cast<HXAttributedLabel>(weak.lock())) self->handleLongPress();
        });
        NSRunLoop::currentRunLoop()->addTimer(longPressTimer_, NSRunLoopCommonModes);
        setNeedsDisplay();
    }
    scheduleClear();
}

void HXAttributedLabel::touchesMoved(const UITouchSet& touches, UIEvent* event) {
    HXEmojiRenderView::touchesMoved(touches, event);
    if (touches.empty()) return;
    CGPoint p = touches.front()->locationInView(this);
    if (std::hypot(p.x - firstTouchLocation_.x, p.y - firstTouchLocation_.y) > kLongPressSlop && longPressTimer_)
        longPressTimer_->invalidate();
    auto link = linkAtCharacterIndex(indexForPoint(p));
    if (link && !(link->range() == selectedLinkRange_)) clearSelectedRange();
}

void HXAttributedLabel::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    HXEmojiRenderView::touchesEnded(touches, event);
    if (!touches.empty()) {
        CGPoint p = touches.front()->locationInView(this);
        auto link = linkAtCharacterIndex(indexForPoint(p));
        auto d = delegate.lock();
        if (link && selectedLinkRange_.length > 0 && link->range() == selectedLinkRange_ && d)
            d->attributedLabelTappedLink(*this, *link);
    }
    clearSelectedRange();
    if (longPressTimer_) longPressTimer_->invalidate();
}

void HXAttributedLabel::handleLongPress() {
    auto link = linkAtCharacterIndex(indexForPoint(firstTouchLocation_));
    if (!link) return;
    selectedLinkRange_ = link->range();
    auto d = delegate.lock();
    if (textIsMutable_ && d) d->attributedLabelLongPressedLink(*this, *link);
    scheduleClear();
}

void HXAttributedLabel::copy() {
    if (!attributedString() || attributedString()->string().empty()) return;
    UIPasteboard::generalPasteboard().setString(attributedString()->string());
}
