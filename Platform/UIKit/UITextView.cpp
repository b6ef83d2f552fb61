#include "Platform/UIKit/UITextView.h"

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Text/NSAttributedString.h"
#include "Platform/Text/TextLayout.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>
#include <cmath>

// Draws the text, the selection and the caret in content coordinates.
class UITextView::TextContent : public UIView {
public:
    explicit TextContent(UITextView* owner) : owner_(owner) {
        setBackgroundColor(UIColor::clearColor());
        setOpaque(false);
        setUserInteractionEnabled(false);
    }
    void drawRect(CGRect) override {
        auto ctx = UIGraphicsGetCurrentContext();
        if (!ctx) return;
        auto l = owner_->textLayout();
        CGPoint origin{owner_->textContainerInset.left, owner_->textContainerInset.top};
        NSRange s = owner_->selection_;
        if (owner_->editing_ && s.length > 0) {
            ctx->setFillColorRGB(0, 0.478, 1, 0.25);
            for (auto r : l->rectsForCharacterRange(s)) ctx->fillRect({{origin.x + r.origin.x, origin.y + r.origin.y}, r.size});
        }
        l->drawInContext(*ctx, origin);
        if (owner_->editing_ && s.length == 0) {
            ctx->setFillColorRGB(0, 0.478, 1, 1);
            ctx->fillRect(owner_->caretRect());
        }
    }

private:
    UITextView* owner_;
};

UITextView::UITextView(CGRect frame)
    : UIScrollView(frame), font_(UIFont::systemFontOfSize(17)), textColor_(UIColor::blackColor()) {
    setBackgroundColor(UIColor::whiteColor());
    alwaysBounceVertical = true;
}

std::shared_ptr<UITextView> UITextView::create(CGRect frame) {
    auto v = std::make_shared<UITextView>(frame);
    v->relayout();
    return v;
}

void UITextView::setTextViewDelegate(const std::shared_ptr<UITextViewDelegate>& d) {
    textDelegate_ = d;
    setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(d));
}

std::shared_ptr<const TextLayout> UITextView::textLayout() const {
    NSAttributes a{{NSFontAttributeName, font_}, {NSForegroundColorAttributeName, (textColor_ ? textColor_ : UIColor::blackColor())->CGColor()}};
    double width = std::max(1.0, bounds().size.width - textContainerInset.left - textContainerInset.right);
    return TextLayout::cached(NSAttributedString(text_, a), {width, 0});
}

void UITextView::relayout() {
    if (!content_) {
        content_ = std::make_shared<TextContent>(this);
        addSubview(content_);
    }
    auto l = textLayout();
    double lineHeight = std::ceil(font_.lineHeight());
    double height = std::max(lineHeight, std::ceil(l->size().height)) + textContainerInset.top + textContainerInset.bottom;
    CGSize size{bounds().size.width, height};
    content_->setFrame({{0, 0}, {size.width, std::max(size.height, bounds().size.height)}});
    setContentSize(size);
    content_->setNeedsDisplay();
}

void UITextView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    relayout();
}

void UITextView::setText(const std::string& t) {
    text_ = t;
    selection_ = {NSString::length(text_), 0};
    relayout();
}

void UITextView::setFont(const UIFont& f) {
    font_ = f;
    relayout();
}

void UITextView::setTextColor(UIColorPtr c) {
    textColor_ = std::move(c);
    relayout();
}

void UITextView::setSelectedRange(NSRange r) {
    selection_ = UITextEditing::clampedRange(text_, r);
    if (content_) content_->setNeedsDisplay();
    if (auto d = textDelegate_.lock()) d->textViewDidChangeSelection(this);
}

CGRect UITextView::caretRect() const {
    auto l = textLayout();
    double lineHeight = std::ceil(font_.lineHeight());
    NSUInteger index = selection_.location + selection_.length;
    CGRect c = text_.empty() ? CGRect{{0, 0}, {2, lineHeight}} : l->caretRectForIndex(index);
    return {{textContainerInset.left + c.origin.x, textContainerInset.top + c.origin.y}, {2, c.size.height > 0 ? c.size.height : lineHeight}};
}

void UITextView::scrollRangeToVisible(NSRange r) {
    auto l = textLayout();
    CGRect rect = r.length == 0 ? caretRect() : l->rectForCharacterRange(r);
    if (r.length > 0) rect.origin = {rect.origin.x + textContainerInset.left, rect.origin.y + textContainerInset.top};
    rect.size.height += textContainerInset.bottom;
    scrollRectToVisibleAnimated(rect, false);
}

void UITextView::changed() {
    relayout();
    scrollRangeToVisible(selection_);
    if (auto d = textDelegate_.lock()) d->textViewDidChange(this);
    NSNotificationCenter::defaultCenter().postNotificationName(UITextViewTextDidChangeNotification, this);
}

bool UITextView::replaceRangeWithText(NSRange range, const std::string& text) {
    if (!editable_) return false;
    NSRange r = UITextEditing::clampedRange(text_, range);
    if (auto d = textDelegate_.lock()) {
        if (!d->textViewShouldChangeTextInRangeReplacementText(this, r, text)) return false;
    }
    text_ = UITextEditing::replace(text_, r, text, &selection_);
    changed();
    return true;
}

void UITextView::insertText(const std::string& text) { replaceRangeWithText(selection_, text); }

void UITextView::deleteBackward() {
    NSRange r = UITextEditing::rangeForDeleteBackward(text_, selection_);
    if (r.length > 0) replaceRangeWithText(r, "");
}

void UITextView::cut() {
    if (selection_.length == 0) return;
    UIPasteboard::generalPasteboard().setString(NSString::substringWithRange(text_, selection_));
    replaceRangeWithText(selection_, "");
}

void UITextView::copy() {
    if (selection_.length > 0) UIPasteboard::generalPasteboard().setString(NSString::substringWithRange(text_, selection_));
}

void UITextView::paste() {
    auto& board = UIPasteboard::generalPasteboard();
    if (board.hasStrings()) insertText(board.string());
}

void UITextView::selectAll() { setSelectedRange({0, NSString::length(text_)}); }

bool UITextView::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    auto d = textDelegate_.lock();
    if (editable_ && d && !d->textViewShouldBeginEditing(this)) return false;
    if (!UIScrollView::becomeFirstResponder()) return false;
    editing_ = editable_;
    if (editable_) {
        UIKeyboard::shared().inputDidBecomeFirstResponder(inputView, inputAccessoryView);
        if (d) d->textViewDidBeginEditing(this);
        NSNotificationCenter::defaultCenter().postNotificationName(UITextViewTextDidBeginEditingNotification, this);
    }
    if (content_) content_->setNeedsDisplay();
    return true;
}

void UITextView::reloadInputViews() {
    if (isFirstResponder() && editing_) UIKeyboard::shared().inputDidBecomeFirstResponder(inputView, inputAccessoryView);
}

bool UITextView::resignFirstResponder() {
    if (!isFirstResponder()) return UIScrollView::resignFirstResponder();
    auto d = textDelegate_.lock();
    if (editing_ && d && !d->textViewShouldEndEditing(this)) return false;
    if (!UIScrollView::resignFirstResponder()) return false;
    bool wasEditing = editing_;
    editing_ = false;
    if (wasEditing) {
        UIKeyboard::shared().inputDidResignFirstResponder();
        if (d) d->textViewDidEndEditing(this);
        NSNotificationCenter::defaultCenter().postNotificationName(UITextViewTextDidEndEditingNotification, this);
    }
    if (content_) content_->setNeedsDisplay();
    return true;
}

void UITextView::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    UIScrollView::touchesEnded(touches, event);
    if (touches.empty() || !(editable_ || selectable_)) return;
    if (!isFirstResponder() && !becomeFirstResponder()) return;
    CGPoint p = touches.front()->locationInView(this);   // content coordinates
    auto l = textLayout();
    NSUInteger index = l->stringIndexForPosition({p.x - textContainerInset.left, p.y - textContainerInset.top});
    setSelectedRange({index, 0});
}
