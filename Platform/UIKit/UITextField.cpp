#include "Platform/UIKit/UITextField.h"

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Text/NSAttributedString.h"
#include "Platform/Text/TextLayout.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>
#include <cmath>

UITextField::UITextField(CGRect frame)
    : UIControl(frame), font_(UIFont::systemFontOfSize(17)), textColor_(UIColor::blackColor()) {
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
}

void UITextField::setText(const std::string& t) {
    text_ = t;
    selection_ = {NSString::length(text_), 0};
    setNeedsDisplay();
}

void UITextField::setPlaceholder(const std::string& p) {
    placeholder_ = p;
    setNeedsDisplay();
}

void UITextField::setFont(const UIFont& f) {
    font_ = f;
    setNeedsDisplay();
}

void UITextField::setTextColor(UIColorPtr c) {
    textColor_ = std::move(c);
    setNeedsDisplay();
}

void UITextField::setTextAlignment(NSTextAlignment a) {
    alignment_ = a;
    setNeedsDisplay();
}

void UITextField::setBorderStyle(UITextBorderStyle s) {
    borderStyle_ = s;
    if (s == UITextBorderStyleRoundedRect) {
        setBackgroundColor(UIColor::whiteColor());
        layer()->setCornerRadius(5);
        layer()->setBorderWidth(0.5);
        layer()->setBorderColor(UIColor::colorWithWhiteAlpha(0.8, 1));
    } else if (s == UITextBorderStyleLine || s == UITextBorderStyleBezel) {
        layer()->setBorderWidth(1);
        layer()->setBorderColor(UIColor::blackColor());
    }
    setNeedsDisplay();
}

void UITextField::setSecureTextEntry(bool s) {
    traits.secureTextEntry = s;
    setNeedsDisplay();
}

void UITextField::setSelectedRange(NSRange r) {
    selection_ = UITextEditing::clampedRange(text_, r);
    setNeedsDisplay();
}

std::string UITextField::shownText() const {
    if (!traits.secureTextEntry) return text_;
    std::string dots;
    for (size_t i = 0, n = NSString::composedCharacterRanges(text_).size(); i < n; ++i) dots += "\u2022";
    return dots;
}

std::shared_ptr<const TextLayout> UITextField::layout() const {
    NSAttributes a{{NSFontAttributeName, font_}, {NSForegroundColorAttributeName, (textColor_ ? textColor_ : UIColor::blackColor())->CGColor()}};
    return TextLayout::cached(NSAttributedString(shownText(), a), {0, 0});
}

CGRect UITextField::textRectForBounds(CGRect b) const {
    double inset = borderStyle_ == UITextBorderStyleRoundedRect ? 7 : borderStyle_ == UITextBorderStyleNone ? 0 : 3;
    return {{b.origin.x + inset, b.origin.y}, {std::max(0.0, b.size.width - 2 * inset), b.size.height}};
}

CGRect UITextField::caretRect() const {
    auto l = layout();
    CGRect area = textRectForBounds(bounds());
    double lineHeight = std::ceil(font_.lineHeight());
    NSUInteger index = selection_.location + selection_.length;
    if (traits.secureTextEntry) {
        NSUInteger count = 0;
        for (auto& r : NSString::composedCharacterRanges(text_)) {
            if (r.location < index) ++count;
        }
        index = count;
    }
    double x = text_.empty() ? 0 : l->caretRectForIndex(index).origin.x;
    double width = text_.empty() ? 0 : l->size().width;
    double start = alignment_ == NSTextAlignmentCenter ? (area.size.width - width) / 2
                   : alignment_ == NSTextAlignmentRight ? area.size.width - width
                                                        : 0;
    return {{area.origin.x + start + x, area.origin.y + std::floor((area.size.height - lineHeight) / 2)}, {2, lineHeight}};
}

void UITextField::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect area = textRectForBounds(bounds());
    bool showPlaceholder = text_.empty() && !placeholder_.empty();
    std::shared_ptr<const TextLayout> l;
    if (showPlaceholder) {
        NSAttributes a{{NSFontAttributeName, font_}, {NSForegroundColorAttributeName, UIColor::colorWithWhiteAlpha(0.7, 1)->CGColor()}};
        l = TextLayout::cached(NSAttributedString(placeholder_, a), {0, 0});
    } else {
        l = layout();
    }
    CGSize size = l->size();
    double start = alignment_ == NSTextAlignmentCenter ? (area.size.width - size.width) / 2
                   : alignment_ == NSTextAlignmentRight ? area.size.width - size.width
                                                        : 0;
    CGPoint origin{area.origin.x + std::max(0.0, start), area.origin.y + std::floor((area.size.height - size.height) / 2)};
    if (editing_ && selection_.length > 0 && !traits.secureTextEntry) {
        ctx->setFillColorRGB(0, 0.478, 1, 0.25);
        for (auto r : l->rectsForCharacterRange(selection_)) ctx->fillRect({{origin.x + r.origin.x, origin.y + r.origin.y}, r.size});
    }
    if (!text_.empty() || showPlaceholder) l->drawInContext(*ctx, origin);
    if (editing_ && selection_.length == 0) {
        ctx->setFillColorRGB(0, 0.478, 1, 1);
        ctx->fillRect(caretRect());
    }
}

bool UITextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    auto d = delegate_.lock();
    if (d && !d->textFieldShouldBeginEditing(this)) return false;
    if (!UIControl::becomeFirstResponder()) return false;
    editing_ = true;
    if (clearsOnBeginEditing) text_.clear();
    selection_ = {NSString::length(text_), 0};
    UIKeyboard::shared().inputDidBecomeFirstResponder(inputView, inputAccessoryView);
    if (d) d->textFieldDidBeginEditing(this);
    sendActionsForControlEvents(UIControlEventEditingDidBegin);
    NSNotificationCenter::defaultCenter().postNotificationName(UITextFieldTextDidBeginEditingNotification, this);
    setNeedsDisplay();
    return true;
}

bool UITextField::resignFirstResponder() {
    if (!isFirstResponder()) return UIControl::resignFirstResponder();
    auto d = delegate_.lock();
    if (d && !d->textFieldShouldEndEditing(this)) return false;
    if (!UIControl::resignFirstResponder()) return false;
    editing_ = false;
    UIKeyboard::shared().inputDidResignFirstResponder();
    if (d) d->textFieldDidEndEditing(this);
    sendActionsForControlEvents(UIControlEventEditingDidEnd);
    NSNotificationCenter::defaultCenter().postNotificationName(UITextFieldTextDidEndEditingNotification, this);
    setNeedsDisplay();
    return true;
}

void UITextField::textChanged() {
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventEditingChanged);
    NSNotificationCenter::defaultCenter().postNotificationName(UITextFieldTextDidChangeNotification, this);
}

bool UITextField::replaceRangeWithText(NSRange range, const std::string& text) {
    NSRange r = UITextEditing::clampedRange(text_, range);
    if (auto d = delegate_.lock()) {
        if (!d->textFieldShouldChangeCharactersInRangeReplacementString(this, r, text)) return false;
    }
    text_ = UITextEditing::replace(text_, r, text, &selection_);
    textChanged();
    return true;
}

void UITextField::insertText(const std::string& text) {
    if (text == "\n") {
        auto d = delegate_.lock();
        if (!d || d->textFieldShouldReturn(this)) sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
        return;
    }
    // One line: line breaks in pasted or typed text become spaces.
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    replaceRangeWithText(selection_, line);
}

void UITextField::deleteBackward() {
    NSRange r = UITextEditing::rangeForDeleteBackward(text_, selection_);
    if (r.length == 0) return;
    replaceRangeWithText(r, "");
}

void UITextField::cut() {
    if (selection_.length == 0 || traits.secureTextEntry) return;
    UIPasteboard::generalPasteboard().setString(NSString::substringWithRange(text_, selection_));
    replaceRangeWithText(selection_, "");
}

void UITextField::copy() {
    if (selection_.length == 0 || traits.secureTextEntry) return;
    UIPasteboard::generalPasteboard().setString(NSString::substringWithRange(text_, selection_));
}

void UITextField::paste() {
    auto& board = UIPasteboard::generalPasteboard();
    if (board.hasStrings()) insertText(board.string());
}

void UITextField::selectAll() { setSelectedRange({0, NSString::length(text_)}); }

bool UITextField::clear() {
    auto d = delegate_.lock();
    if (d && !d->textFieldShouldClear(this)) return false;
    text_.clear();
    selection_ = {0, 0};
    textChanged();
    return true;
}

void UITextField::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    UIControl::touchesEnded(touches, event);
    if (!isEnabled() || touches.empty()) return;
    if (!isFirstResponder()) {
        becomeFirstResponder();
        return;
    }
    // A tap while editing moves the caret.
    CGPoint p = touches.front()->locationInView(this);
    CGRect area = textRectForBounds(bounds());
    if (traits.secureTextEntry) return;
    auto l = layout();
    NSUInteger index = l->stringIndexForPosition({p.x - area.origin.x, l->size().height / 2});
    setSelectedRange({index, 0});
}
