/*
 * Holds one line of text with a UTF-16 selection, edits it for the keyboard, the edit menu and
 * touches, and paints it over the control's background. Inserting, deleting and cutting meet in
 * replaceRangeWithText, where the delegate can refuse, and pass on to textChanged, which tells
 * listeners; setText writes the text without either. Drawing, the caret and tap handling each ask
 * layout() and textOrigin() again instead of keeping geometry, so they agree as long as they use
 * the same rectangle. editing_ is switched only by gaining or losing first responder, and it
 * selects that rectangle and whether a selection or caret is painted.
 */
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

// A change made by the program is silent: neither the EditingChanged event nor the did-change
// notification is sent, unlike edits that end in textChanged.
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

// The range goes through clampedRange against the current text before it is stored, because cut,
// copy and replacement later use selection_ as it stands.
void UITextField::setSelectedRange(NSRange r) {
    selection_ = UITextEditing::clampedRange(text_, r);
    setNeedsDisplay();
}

// Secure entry gives one bullet for each composed character, not for each UTF-16 unit, so an emoji
// of two units shows as one dot. Indexes into this string therefore differ from indexes into
// text_, and a caller that mixes the two has to convert.
std::string UITextField::shownText() const {
    if (!traits.secureTextEntry) return text_;
    std::string dots;
    for (size_t i = 0, n = NSString::composedCharacterRanges(text_).size(); i < n; ++i) dots += "\u2022";
    return dots;
}

// Lays out what is shown, dots included, never the secret text behind them. A null text colour
// falls back to black here, so setTextColor may be given null.
std::shared_ptr<const TextLayout> UITextField::layout() const {
    NSAttributes a{{NSFontAttributeName, font_}, {NSForegroundColorAttributeName, (textColor_ ? textColor_ : UIColor::blackColor())->CGColor()}};
    return TextLayout::cached(NSAttributedString(shownText(), a), {0, 0});
}

void UITextField::setClearButtonMode(UITextFieldViewMode m) {
    clearButtonMode_ = m;
    setNeedsDisplay();
}

// Empty text hides the button in every mode. textRectForBounds asks this too, so the text area
// widens again as soon as the field is emptied.
bool UITextField::isClearButtonShown() const {
    if (text_.empty()) return false;
    switch (clearButtonMode_) {
        case UITextFieldViewModeNever: return false;
        case UITextFieldViewModeWhileEditing: return editing_;
        case UITextFieldViewModeUnlessEditing: return !editing_;
        case UITextFieldViewModeAlways: return true;
    }
    return false;
}

namespace {
constexpr double kClearButtonSide = 19;
constexpr double kClearButtonRightMargin = 6;
constexpr double kClearButtonTextGap = 3;
}  // namespace

// With bounds 200 wide and 31 high at the origin, x is 200 - 6 - 19 = 175 and y is (31 - 19) / 2 =
// 6. Drawing, hit testing and the text's width all use this rectangle, so an override moves them
// together.
CGRect UITextField::clearButtonRectForBounds(CGRect b) const {
    return {{b.origin.x + b.size.width - kClearButtonRightMargin - kClearButtonSide,
             b.origin.y + (b.size.height - kClearButtonSide) / 2},
            {kClearButtonSide, kClearButtonSide}};
}

// In bounds 200 wide with the rounded border, the inset of 7 leaves x = 7 and width 186. With the
// clear button at 175 the text must end at 172, so the width drops to 165. Both widths stop at
// zero in a field too narrow for its insets.
CGRect UITextField::textRectForBounds(CGRect b) const {
    double inset = borderStyle_ == UITextBorderStyleRoundedRect ? 7 : borderStyle_ == UITextBorderStyleNone ? 0 : 3;
    CGRect r{{b.origin.x + inset, b.origin.y}, {std::max(0.0, b.size.width - 2 * inset), b.size.height}};
    if (isClearButtonShown()) {
        double end = clearButtonRectForBounds(b).origin.x - kClearButtonTextGap;
        r.size.width = std::max(0.0, std::min(r.size.width, end - r.origin.x));
    }
    return r;
}

// Text of width 40 in an area of 100 starts at 30 when centred and at 60 when right-aligned. Text
// of width 120 would give a negative start, which is raised to 0 so that its beginning stays at
// the area's left edge. The vertical offset is rounded down to a whole point.
CGPoint UITextField::textOrigin(CGRect area, CGSize size) const {
    double start = alignment_ == NSTextAlignmentCenter ? (area.size.width - size.width) / 2
                   : alignment_ == NSTextAlignmentRight ? area.size.width - size.width
                                                        : 0;
    return {area.origin.x + std::max(0.0, start), area.origin.y + std::floor((area.size.height - size.height) / 2)};
}

CGRect UITextField::caretRect() const {
    auto l = layout();
    CGRect area = activeTextRect();
    double lineHeight = std::ceil(font_.lineHeight());
    // The caret stands at the end of the selection, which is the caret itself when the length is
    // 0.
    NSUInteger index = selection_.location + selection_.length;
    // Turns the index into text_ into an index into the dots by counting the composed characters
    // that start before it. For a letter, a two-unit emoji and a letter, the starts are 0, 1 and
    // 3, so a caret at 3 comes after two dots.
    if (traits.secureTextEntry) {
        NSUInteger count = 0;
        for (auto& r : NSString::composedCharacterRanges(text_)) {
            if (r.location < index) ++count;
        }
        index = count;
    }
    // Empty text counts as zero width, so the caret of a centred field stands in the middle. The
    // height comes from the font rather than the layout and so is the same with or without text.
    double x = text_.empty() ? 0 : l->caretRectForIndex(index).origin.x;
    CGPoint origin = textOrigin(area, text_.empty() ? CGSizeZero : l->size());
    return {{origin.x + x, area.origin.y + std::floor((area.size.height - lineHeight) / 2)}, {2, lineHeight}};
}

// Places the text inside the rectangle it is given, while the caret, the selection and taps use
// activeTextRect. To move the text, a subclass should override the rectangle methods, or these
// would part from the glyphs.
void UITextField::drawTextInRect(CGRect rect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx || text_.empty()) return;
    auto l = layout();
    l->drawInContext(*ctx, textOrigin(rect, l->size()));
}

void UITextField::drawPlaceholderInRect(CGRect rect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx || placeholder_.empty()) return;
    NSAttributes a{{NSFontAttributeName, font_}, {NSForegroundColorAttributeName, UIColor::colorWithWhiteAlpha(0.7, 1)->CGColor()}};
    auto l = TextLayout::cached(NSAttributedString(placeholder_, a), {0, 0});
    l->drawInContext(*ctx, textOrigin(rect, l->size()));
}

void UITextField::drawClearButton(CGContext& ctx, CGRect r) {
    ctx.setFillColorRGB(0.7, 0.7, 0.7, 1);
    ctx.fillEllipseInRect(r);
    double cx = r.origin.x + r.size.width / 2, cy = r.origin.y + r.size.height / 2, arm = 3.5;
    ctx.setStrokeColorRGB(1, 1, 1, 1);
    ctx.setLineWidth(1.5);
    ctx.moveToPoint(cx - arm, cy - arm);
    ctx.addLineToPoint(cx + arm, cy + arm);
    ctx.moveToPoint(cx + arm, cy - arm);
    ctx.addLineToPoint(cx - arm, cy + arm);
    ctx.strokePath();
}

bool UITextField::drawLayerInCairo(CALayer& l, cairo_t* cr) {
    // Only the view's own layer is painted here; any other layer is reported as not drawn.
    if (&l != layer().get()) return false;
    auto ctx = UIGraphicsGetCurrentContext();
    // Without a current graphics context the text cannot be drawn, so only the control's own
    // drawing takes place.
    if (!ctx) return UIControl::drawLayerInCairo(l, cr);
    // The background first, with its own state, so that its clips and colours do not reach the text.
    ctx->saveGState();
    UIControl::drawLayerInCairo(l, cr);
    ctx->restoreGState();
    CGRect area = activeTextRect();
    // The selection tint is laid down before the text, so the glyphs stay on top of it. Secure
    // entry skips it because selection_ counts units of text_, which do not match positions among
    // the dots.
    if (editing_ && selection_.length > 0 && !traits.secureTextEntry) {
        auto layout = this->layout();
        CGPoint origin = textOrigin(area, layout->size());
        ctx->saveGState();
        ctx->setFillColorRGB(0, 0.478, 1, 0.25);
        for (auto r : layout->rectsForCharacterRange(selection_)) ctx->fillRect({{origin.x + r.origin.x, origin.y + r.origin.y}, r.size});
        ctx->restoreGState();
    }
    ctx->saveGState();
    if (!text_.empty()) drawTextInRect(area);
    else if (!placeholder_.empty()) drawPlaceholderInRect(area);
    ctx->restoreGState();
    // The caret comes after the text so that glyphs do not cover it, and it appears in an empty
    // field too, next to the placeholder.
    if (editing_ && selection_.length == 0) {
        ctx->saveGState();
        ctx->setFillColorRGB(0, 0.478, 1, 1);
        ctx->fillRect(caretRect());
        ctx->restoreGState();
    }
    if (isClearButtonShown()) {
        ctx->saveGState();
        drawClearButton(*ctx, clearButtonRectForBounds(bounds()));
        ctx->restoreGState();
    }
    return true;
}

void UITextField::layoutSubviews() {
    UIControl::layoutSubviews();
    // The text's place follows the layout (subclasses move it by their insets).
    setNeedsDisplay();
}

bool UITextField::becomeFirstResponder() {
    // Asking again while already first responder succeeds without repeating the delegate calls,
    // the clearing or the notifications.
    if (isFirstResponder()) return true;
    // Locking the weak delegate once keeps it alive through the whole method, even if a callback
    // drops its last other owner.
    auto d = delegate_.lock();
    if (d && !d->textFieldShouldBeginEditing(this)) return false;
    if (!UIControl::becomeFirstResponder()) return false;
    // The editing state, text and caret are settled before anyone is told, so the delegate, the
    // control's targets and the observers, called in that order, see a field already in editing.
    editing_ = true;
    if (clearsOnBeginEditing) text_.clear();
    selection_ = {NSString::length(text_), 0};
    UIKeyboard::shared().inputDidBecomeFirstResponder(inputView, inputAccessoryView, traits);
    if (d) d->textFieldDidBeginEditing(this);
    sendActionsForControlEvents(UIControlEventEditingDidBegin);
    NSNotificationCenter::defaultCenter().postNotificationName(UITextFieldTextDidBeginEditingNotification, this);
    setNeedsDisplay();
    return true;
}

// Shows changed input views at once during editing. At other times nothing is needed, since
// becomeFirstResponder passes the current ones.
void UITextField::reloadInputViews() {
    if (isFirstResponder()) UIKeyboard::shared().inputDidBecomeFirstResponder(inputView, inputAccessoryView, traits);
}

bool UITextField::resignFirstResponder() {
    if (!isFirstResponder()) return UIControl::resignFirstResponder();
    auto d = delegate_.lock();
    // A refusal here leaves the field first responder with editing_ and the keyboard untouched.
    if (d && !d->textFieldShouldEndEditing(this)) return false;
    if (!UIControl::resignFirstResponder()) return false;
    // Cleared before the callbacks, so that isEditing() is already false in textFieldDidEndEditing
    // and the next drawing uses textRectForBounds.
    editing_ = false;
    UIKeyboard::shared().inputDidResignFirstResponder();
    if (d) d->textFieldDidEndEditing(this);
    sendActionsForControlEvents(UIControlEventEditingDidEnd);
    NSNotificationCenter::defaultCenter().postNotificationName(UITextFieldTextDidEndEditingNotification, this);
    setNeedsDisplay();
    return true;
}

// The common end of an edit. Call it only after text_ and selection_ both hold their new values,
// because targets and observers run inside it and may read them.
void UITextField::textChanged() {
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventEditingChanged);
    NSNotificationCenter::defaultCenter().postNotificationName(UITextFieldTextDidChangeNotification, this);
}

bool UITextField::replaceRangeWithText(NSRange range, const std::string& text) {
    // Clamping comes first so that the delegate is asked about the very range that will be
    // replaced.
    NSRange r = UITextEditing::clampedRange(text_, range);
    if (auto d = delegate_.lock()) {
        // The delegate is asked while text_ still holds the old text. A refusal leaves text and
        // selection as they are and sends no events.
        if (!d->textFieldShouldChangeCharactersInRangeReplacementString(this, r, text)) return false;
    }
    // The call receives selection_ by pointer, so the selection is updated together with the text.
    text_ = UITextEditing::replace(text_, r, text, &selection_);
    textChanged();
    return true;
}

void UITextField::insertText(const std::string& text) {
    // A lone line break is the return key and never enters the text. Without a delegate it counts
    // as accepted; this method does not itself end editing, it only sends EditingDidEndOnExit.
    if (text == "\n") {
        auto d = delegate_.lock();
        if (!d || d->textFieldShouldReturn(this)) sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
        return;
    }
    // One line: line breaks in pasted or typed text become spaces.
    std::string line = text;
    // "a\nb" becomes "a b". Replacing single bytes is sound in UTF-8, where a line-break byte
    // cannot occur inside a longer character.
    std::replace(line.begin(), line.end(), '\n', ' ');
    replaceRangeWithText(selection_, line);
}

void UITextField::deleteBackward() {
    NSRange r = UITextEditing::rangeForDeleteBackward(text_, selection_);
    // An empty range means there is nothing to delete, so the delegate is not asked and no change
    // is reported.
    if (r.length == 0) return;
    replaceRangeWithText(r, "");
}

void UITextField::cut() {
    // Secure text must not reach the pasteboard, so cut and copy both stop here, as they do
    // without a selection.
    if (selection_.length == 0 || traits.secureTextEntry) return;
    // The substring is taken before the replacement, which changes both text_ and selection_.
    UIPasteboard::generalPasteboard().setString(NSString::substringWithRange(text_, selection_));
    replaceRangeWithText(selection_, "");
}

void UITextField::copy() {
    if (selection_.length == 0 || traits.secureTextEntry) return;
    UIPasteboard::generalPasteboard().setString(NSString::substringWithRange(text_, selection_));
}

void UITextField::paste() {
    auto& board = UIPasteboard::generalPasteboard();
    // Going through insertText gives pasted text the same line-break handling and delegate
    // question as typed text.
    if (board.hasStrings()) insertText(board.string());
}

void UITextField::selectAll() { setSelectedRange({0, NSString::length(text_)}); }

// Asks textFieldShouldClear in place of the question about changed characters, so it bypasses
// replaceRangeWithText and has to reset the selection itself.
bool UITextField::clear() {
    auto d = delegate_.lock();
    if (d && !d->textFieldShouldClear(this)) return false;
    text_.clear();
    selection_ = {0, 0};
    textChanged();
    return true;
}

void UITextField::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    // Remembers where the touch began, since touchesEnded needs both ends on the button before it
    // clears.
    touchBeganOnClearButton_ = !touches.empty() && isEnabled() && isClearButtonShown() &&
                               CGRectContainsPoint(clearButtonRectForBounds(bounds()), touches.front()->locationInView(this));
    UIControl::touchesBegan(touches, event);
}

void UITextField::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    UIControl::touchesEnded(touches, event);
    // The flag is copied and reset before the early returns, so it cannot carry over into a later
    // touch.
    bool onClearButton = touchBeganOnClearButton_;
    touchBeganOnClearButton_ = false;
    if (!isEnabled() || touches.empty()) return;
    CGPoint p = touches.front()->locationInView(this);
    if (onClearButton) {
        // A tap on the clear button clears; a touch that left it does nothing.
        if (isClearButtonShown() && CGRectContainsPoint(clearButtonRectForBounds(bounds()), p)) clear();
        return;
    }
    // The first tap only starts editing, which leaves the caret at the end of the text; placing it
    // by touch takes a further tap.
    if (!isFirstResponder()) {
        becomeFirstResponder();
        return;
    }
    // A tap while editing moves the caret.
    CGRect area = activeTextRect();
    // A position among the dots is no index into text_, so taps leave the caret of a secure field
    // where it is.
    if (traits.secureTextEntry) return;
    auto l = layout();
    CGPoint origin = textOrigin(area, l->size());
    // The point is moved into the layout's coordinates, and its height is replaced by the middle
    // of the line, so a tap above or below the glyphs still finds the character at that x.
    NSUInteger index = l->stringIndexForPosition({p.x - origin.x, l->size().height / 2});
    setSelectedRange({index, 0});
}
