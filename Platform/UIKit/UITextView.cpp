/*
 * Shows and edits the text of an NSTextStorage, laid out by a layout manager and drawn by a
 * content subview inside the scroll view. Typing, deleting, cutting and pasting meet in
 * replaceRangeWithText(), which asks the delegate, alters the storage, moves the selection and
 * calls changed() to lay out, scroll and notify. The selection and the marked text are UTF-16
 * ranges in which a location of NSNotFound means none. Painting leaves a snapshot in drawn_, and
 * redraw() compares it with the present state to repaint just the differences. The content view
 * exists from the first relayout() on.
 */
#include "Platform/UIKit/UITextView.h"

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSStringEnumeration.h"
#include "Platform/Text/NSAttributedString.h"
#include "Platform/Text/TextLayout.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>
#include <cmath>

namespace {

// Carries one rectangle, already in content coordinates, from selectionRectsForRange() to its
// callers.
class SelectionRect : public UITextSelectionRect {
public:
    explicit SelectionRect(CGRect r) : r_(r) {}
    CGRect rect() const override { return r_; }

private:
    CGRect r_;
};

}  // namespace

// Draws the selection, the text, the marked text's underline and the caret in content coordinates:
// of the text, the lines that reach into the rectangle asked for (after an edit, the lines it
// changed and the old and new caret).
class UITextView::TextContent : public UIView {
public:
    // The owner is held as a plain pointer, so it must be alive whenever this view draws.
    explicit TextContent(UITextView* owner) : owner_(owner) {
        setBackgroundColor(UIColor::clearColor());
        setOpaque(false);
        // Touches have to reach the text view, whose touchesEnded() places the caret.
        setUserInteractionEnabled(false);
    }
    void drawRect(CGRect rect) override {
        auto ctx = UIGraphicsGetCurrentContext();
        if (!ctx) return;
        UITextView& v = *owner_;
        CGPoint origin = v.textContainerOrigin();
        // The snapshot describes the whole content even when rect is a small part of it. That
        // holds because redraw() has marked the differing places beforehand; a change made without
        // marking them would be taken for painted.
        v.drawn_ = v.currentDrawing();
        for (CGRect r : v.drawn_.selection) {
            ctx->setFillColorRGB(0, 0.478, 1, 0.25);
            ctx->fillRect(r);
        }
        // The layout manager expects container coordinates, so the origin is taken off: with an
        // origin of y 8, a rectangle at y 100 asks for glyphs at y 92. The glyphs are then drawn
        // with the origin added again.
        NSRange glyphs = v.manager_->glyphRangeForBoundingRectInTextContainer(CGRectOffset(rect, -origin.x, -origin.y), v.container_.get());
        if (glyphs.length > 0) {
            v.manager_->drawBackgroundForGlyphRangeAtPoint(glyphs, origin, *ctx);
            v.manager_->drawGlyphsForGlyphRangeAtPoint(glyphs, origin, *ctx);
        }
        for (CGRect r : v.drawn_.marked) {
            ctx->setFillColorRGB(0, 0.478, 1, 0.8);
            ctx->fillRect(r);
        }
        if (!CGRectIsEmpty(v.drawn_.caret)) {
            ctx->setFillColorRGB(0, 0.478, 1, 1);
            ctx->fillRect(v.drawn_.caret);
        }
    }

private:
    UITextView* owner_;
};

// Builds the picture of selection, underline and caret from the current state without painting it.
// Both drawRect() and redraw() use it, which keeps the two sides of the comparison alike.
// Selection and caret appear only while editing_ is set and exclude each other by the selection's
// length; the marked text does not depend on editing_.
UITextView::Drawing UITextView::currentDrawing() {
    Drawing d;
    d.layout = textLayout();
    d.valid = true;
    NSRange s = selection_;
    if (editing_ && s.location != NSNotFound && s.length > 0)
        for (auto& r : selectionRectsForRange(UITextIndexedRange::rangeWithNSRange(s))) d.selection.push_back(r->rect());
    if (marked_.location != NSNotFound && marked_.length > 0) {
        // Rectangles from the layout need both the container's origin and the layout's own. The
        // underline is the lowest 1.5 points of each: a rectangle ending at y 20 gives a strip
        // from 18.5 to 20 before the origins are added.
        CGPoint origin = textContainerOrigin(), lo = manager_->layoutOrigin();
        for (CGRect r : d.layout->rectsForCharacterRange(marked_))
            d.marked.push_back(CGRectMake(origin.x + lo.x + r.origin.x, origin.y + lo.y + CGRectGetMaxY(r) - 1.5, r.size.width, 1.5));
    }
    if (editing_ && s.location != NSNotFound && s.length == 0) {
        CGRect caret = caretRectForPosition(UITextIndexedPosition::positionWithIndex(s.location));
        if (!CGRectIsEmpty(caret)) d.caret = caret;
    }
    return d;
}

// A given storage is adopted when it already has a layout manager with a text container, and the
// first of each is used. Otherwise a new, empty set of the three is built and connected.
UITextView::UITextView(CGRect frame, std::shared_ptr<NSTextStorage> storage)
    : UIScrollView(frame), font_(UIFont::systemFontOfSize(17)), textColor_(UIColor::blackColor()) {
    setBackgroundColor(UIColor::whiteColor());
    alwaysBounceVertical = true;
    if (storage && !storage->layoutManagers().empty() && !storage->layoutManagers().front()->textContainers().empty()) {
        storage_ = storage;
        manager_ = storage->layoutManagers().front();
        container_ = manager_->textContainers().front();
    } else {
        storage_ = NSTextStorage::create();
        manager_ = std::make_shared<NSLayoutManager>();
        container_ = NSTextContainer::create({0, NSTextContainer::kUnlimitedHeight});
        manager_->addTextContainer(container_);
        storage_->addLayoutManager(manager_);
    }
    // The container made above starts with width 0; this flag lets relayout() give it the width of
    // the view.
    container_->widthTracksTextView = true;
    typingAttributes_ = {{NSFontAttributeName, font_}, {NSForegroundColorAttributeName, textColor_->CGColor()}};
}

UITextView::~UITextView() = default;

// The constructor does not create the content view. The first relayout() does, and it runs here
// once a shared_ptr owns the object.
std::shared_ptr<UITextView> UITextView::create(CGRect frame) {
    auto v = std::make_shared<UITextView>(frame);
    v->relayout();
    return v;
}

// One object serves as both text and scroll delegate. The text side is locked at each use, so
// textDelegate_ does not keep it alive.
void UITextView::setTextViewDelegate(const std::shared_ptr<UITextViewDelegate>& d) {
    textDelegate_ = d;
    setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(d));
}

std::string UITextView::text() const { return storage_->string(); }

NSAttributedString UITextView::attributedText() const { return NSAttributedString(*storage_); }

std::shared_ptr<const TextLayout> UITextView::textLayout() const { return manager_->textLayout(); }

// Fits the container, the content view and the scrollable size to the text and the bounds. The
// width has to be set before the used rectangle is read, because line breaks and so the height
// depend on it.
void UITextView::relayout() {
    if (!content_) {
        content_ = std::make_shared<TextContent>(this);
        addSubview(content_);
    }
    // Bounds 320 wide with insets of 5 on both sides leave 310. The lower limit of 1 covers bounds
    // narrower than the insets.
    double width = std::max(1.0, bounds().size.width - textContainerInset.left - textContainerInset.right);
    if (container_->widthTracksTextView) container_->setSize({width, container_->size().height});
    CGRect used = manager_->usedRectForTextContainer(container_.get());
    double lineHeight = std::ceil(font_.lineHeight());
    // An empty text still takes one line of the font, so there is room for the caret.
    double height = std::max(lineHeight, std::ceil(used.size.height)) + textContainerInset.top + textContainerInset.bottom;
    CGSize size{bounds().size.width, height};
    // The content view fills at least the bounds, while the scrollable size follows the text: text
    // 60 high in a view 200 high gives a frame of 200 and a content height of 60.
    content_->setFrame({{0, 0}, {size.width, std::max(size.height, bounds().size.height)}});
    setContentSize(size);
    redraw();
}

// Asks for a repaint of the places where the state differs from the snapshot in drawn_. Without a
// valid snapshot there is nothing to compare with, so the whole content is marked. Callers change
// the selection, marked range or editing_ first and call this afterwards.
void UITextView::redraw() {
    if (!content_) return;
    if (!drawn_.valid || !drawn_.layout) {
        content_->setNeedsDisplay();
        return;
    }
    // What is on screen against what would be drawn now: only where they differ.
    Drawing now = currentDrawing();
    // The null rectangle is the neutral start for a union: the first one added becomes the result,
    // whereas a zero rectangle would stretch it to the origin.
    CGRect dirty = CGRectNull;
    CGRect lines = now.layout->rectOfLinesChangedFrom(*drawn_.layout);
    if (!CGRectIsNull(lines)) {
        CGPoint o = textContainerOrigin(), lo = manager_->layoutOrigin();
        // Changed lines are marked over the full width, so that remains of a longer old line are
        // erased too.
        dirty = CGRectMake(0, o.y + lo.y + lines.origin.y, content_->bounds().size.width, lines.size.height);
    }
    auto add = [&](CGRect r) {
        // Each rectangle grows by one point on every side to cover soft edges: {10, 20, 2, 18}
        // becomes {9, 19, 4, 20}.
        if (!CGRectIsNull(r) && !CGRectIsEmpty(r)) dirty = CGRectUnion(dirty, CGRectInset(r, -1, -1));
    };
    if (now.caret != drawn_.caret) {
        add(now.caret);
        // The old place is needed as well as the new one, or the former caret would stay on
        // screen. The same goes for selection and marked text below.
        add(drawn_.caret);
    }
    if (now.selection != drawn_.selection) {
        for (CGRect r : now.selection) add(r);
        for (CGRect r : drawn_.selection) add(r);
    }
    if (now.marked != drawn_.marked) {
        for (CGRect r : now.marked) add(r);
        for (CGRect r : drawn_.marked) add(r);
    }
    if (!CGRectIsNull(dirty)) content_->setNeedsDisplayInRect(dirty);
}

// Discards the snapshot, for changes of appearance that a comparison of layouts and rectangles
// would not show. Until the next drawRect() takes a new one, redraw() also marks everything.
void UITextView::textDrawingChanged() {
    drawn_.valid = false;
    if (content_) content_->setNeedsDisplay();
}

void UITextView::textStorageChanged() { relayout(); }

void UITextView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    relayout();
}

void UITextView::setFrame(CGRect frame) {
    UIScrollView::setFrame(frame);
    // Before content_ exists, the first relayout() is still to come and will read the new bounds
    // itself.
    if (content_) relayout();
}

// Carries font and colour into the attributes given to text inserted later. Other keys stay as
// they are, and a null colour counts as black.
void UITextView::applyBaseAttributes() {
    typingAttributes_[NSFontAttributeName] = font_;
    typingAttributes_[NSForegroundColorAttributeName] = (textColor_ ? textColor_ : UIColor::blackColor())->CGColor();
}

// Replaces everything and puts the caret at the end. The old selection and marked range are
// dropped because they could point past the new text. Neither the delegate nor the notification
// centre is told from here, unlike after an edit through changed().
void UITextView::setText(const std::string& t) {
    storage_->setAttributedString(NSAttributedString(t, typingAttributes_));
    selection_ = {storage_->length(), 0};
    marked_ = {NSNotFound, 0};
    relayout();
}

// The text keeps its own attributes, but typingAttributes_ is not taken from them, so what is
// typed next has the view's attributes.
void UITextView::setAttributedText(const NSAttributedString& t) {
    storage_->setAttributedString(t);
    selection_ = {storage_->length(), 0};
    marked_ = {NSNotFound, 0};
    relayout();
}

void UITextView::setFont(const UIFont& f) {
    font_ = f;
    applyBaseAttributes();
    // The font is laid over the whole text and replaces fonts that single ranges had.
    if (storage_->length() > 0) storage_->addAttributeValueRange(NSFontAttributeName, f, {0, storage_->length()});
    relayout();
}

void UITextView::setTextColor(UIColorPtr c) {
    textColor_ = std::move(c);
    // This must come before the storage is updated, since the colour applied there is read back
    // from typingAttributes_.
    applyBaseAttributes();
    if (storage_->length() > 0)
        storage_->addAttributeValueRange(NSForegroundColorAttributeName, typingAttributes_[NSForegroundColorAttributeName],
                                         {0, storage_->length()});
    relayout();
}

// NSNotFound is kept as no selection; other ranges are clamped and widened to whole characters.
// The delegate hears of each call, even if the range stays the same, so a delegate that sets the
// selection in its callback has to end the recursion itself.
void UITextView::setSelectedRange(NSRange r) {
    if (r.location == NSNotFound) {
        selection_ = r;
    } else {
        selection_ = UITextEditing::clampedRange(storage_->string(), r);
    }
    redraw();
    if (auto d = textDelegate_.lock()) d->textViewDidChangeSelection(this);
}

CGRect UITextView::caretRect() {
    // With a selected range the caret rectangle is that of its end: {4, 3} asks for index 7. No
    // selection falls back to the start of the text.
    NSUInteger index = selection_.location == NSNotFound ? 0 : selection_.location + selection_.length;
    CGRect c = manager_->caretRectForCharacterIndex(index);
    double lineHeight = std::ceil(font_.lineHeight());
    CGPoint o = textContainerOrigin();
    // A caret rectangle without height gets the font's line height, so that it stays visible.
    // Rectangles from manager_ take the container's origin alone, while those from textLayout()
    // also need layoutOrigin().
    return {{o.x + c.origin.x, o.y + c.origin.y}, {2, c.size.height > 0 ? c.size.height : lineHeight}};
}

void UITextView::scrollRangeToVisible(NSRange r) {
    if (r.location == NSNotFound) return;
    CGRect rect;
    if (r.length == 0) {
        // caretRect() reads selection_, so the range is put there for the call and the real
        // selection restored at once. Neither the delegate nor redraw() is involved.
        NSRange keep = selection_;
        selection_ = r;
        rect = caretRect();
        selection_ = keep;
    } else {
        rect = manager_->boundingRectForGlyphRangeInTextContainer(manager_->glyphRangeForCharacterRange(r), container_.get());
        rect.origin = {rect.origin.x + textContainerInset.left, rect.origin.y + textContainerInset.top};
    }
    // The added height brings the bottom inset into view below the last line.
    rect.size.height += textContainerInset.bottom;
    scrollRectToVisibleAnimated(rect, false);
}

// Finishes an edit once storage, selection and marked range are final. Layout comes first, as
// scrolling depends on the new content size and caret; the delegate and the notification follow,
// so their receivers meet a consistent view.
void UITextView::changed() {
    relayout();
    // A text view that does not scroll keeps its text where it is (whoever holds it sizes it to fit).
    if (isScrollEnabled()) scrollRangeToVisible(selection_);
    if (auto d = textDelegate_.lock()) d->textViewDidChange(this);
    NSNotificationCenter::defaultCenter().postNotificationName(UITextViewTextDidChangeNotification, this);
}

// Returns false with nothing changed if the view is not editable or the delegate refuses. The
// range is clamped before the question, so the delegate sees the range that will really be
// replaced, possibly wider than the one passed in.
bool UITextView::replaceRangeWithText(NSRange range, const std::string& text) {
    if (!editable_) return false;
    NSRange r = UITextEditing::clampedRange(storage_->string(), range);
    if (auto d = textDelegate_.lock()) {
        if (!d->textViewShouldChangeTextInRangeReplacementText(this, r, text)) return false;
    }
    storage_->replaceCharactersInRangeWithAttributedString(r, NSAttributedString(text, typingAttributes_));
    // The caret lands behind the new text, counted in UTF-16 units: replacing {4, 3} with two
    // units puts it at 6. Any composition ends here too.
    selection_ = {r.location + NSString::length(text), 0};
    marked_ = {NSNotFound, 0};
    changed();
    return true;
}

void UITextView::insertText(const std::string& text) {
    // During a composition the final text takes the place of the marked text, not of the selection
    // inside it.
    if (marked_.location != NSNotFound) {
        replaceRangeWithText(marked_, text);
        return;
    }
    // Without a selection the text is appended.
    if (selection_.location == NSNotFound) selection_ = {storage_->length(), 0};
    replaceRangeWithText(selection_, text);
}

void UITextView::deleteBackward() {
    // Marked text is removed as a whole rather than by its last character.
    if (marked_.location != NSNotFound && marked_.length > 0) {
        replaceRangeWithText(marked_, "");
        return;
    }
    if (selection_.location == NSNotFound) return;
    NSRange r = UITextEditing::rangeForDeleteBackward(storage_->string(), selection_);
    // At the start of the text the range is empty, and the delegate is not asked about an edit
    // that does nothing.
    if (r.length > 0) replaceRangeWithText(r, "");
}

void UITextView::cut() {
    if (selection_.location == NSNotFound || selection_.length == 0) return;
    // The text must be fetched before the removal, which collapses the selection.
    UIPasteboard::generalPasteboard().setString(NSString::substringWithRange(storage_->string(), selection_));
    replaceRangeWithText(selection_, "");
}

void UITextView::copy() {
    if (selection_.location != NSNotFound && selection_.length > 0)
        UIPasteboard::generalPasteboard().setString(NSString::substringWithRange(storage_->string(), selection_));
}

// A string is preferred to a URL if the pasteboard has both. Going through insertText() lets the
// pasted text replace marked or selected text and gives the delegate its say.
void UITextView::paste() {
    auto& board = UIPasteboard::generalPasteboard();
    if (board.hasStrings())
        insertText(board.string());
    else if (auto url = board.URL())
        insertText(*url);
}

// Selects the word at the start of the selection. Both edges count: the word {4, 3} is found from
// index 4 up to 7, so a caret directly behind it works. Where two words touch, the first one
// reported wins; with no match the selection stays.
void UITextView::select() {
    if (selection_.location == NSNotFound) return;
    NSRange word{NSNotFound, 0};
    NSString::enumerateWordsInRange(storage_->utf16(), {0, storage_->length()}, [&](NSRange w, NSRange, bool& stop) {
        if (selection_.location >= w.location && selection_.location <= NSMaxRange(w)) {
            word = w;
            stop = true;
        }
    });
    if (word.location != NSNotFound) setSelectedRange(word);
}

void UITextView::selectAll() { setSelectedRange({0, storage_->length()}); }

// Decides which menu items apply now. Cutting and pasting need an editable view, copying just a
// range; selecting a word is offered while no range exists, and selecting all until the whole text
// is covered.
bool UITextView::canPerformActionWithSender(const std::string& action, void*) const {
    bool range = selection_.location != NSNotFound && selection_.length > 0;
    if (action == "cut:") return editable_ && range;
    if (action == "copy:") return range;
    if (action == "paste:") {
        auto& b = UIPasteboard::generalPasteboard();
        return editable_ && (b.hasStrings() || b.hasURLs());
    }
    if (action == "select:") return !range && storage_->length() > 0;
    if (action == "selectAll:") return storage_->length() > 0 && !(selection_.location == 0 && selection_.length == storage_->length());
    return false;
}

// Runs the action without consulting canPerformActionWithSender(). True means that the name is
// known, not that something changed: copying without a range also returns true.
bool UITextView::performActionWithSender(const std::string& action, void*) {
    if (action == "cut:") cut();
    else if (action == "copy:") copy();
    else if (action == "paste:") paste();
    else if (action == "select:") select();
    else if (action == "selectAll:") selectAll();
    else return false;
    return true;
}

// ---- the text-input protocol ----

std::optional<std::string> UITextView::textInRange(const std::shared_ptr<UITextRange>& range) const {
    NSRange r = UITextRangeNSRange(range);
    // A range reaching past the end gives no text instead of a shortened one. The check also
    // protects substr(), which throws when its start lies beyond the string.
    if (r.location == NSNotFound || NSMaxRange(r) > storage_->length()) return std::nullopt;
    return NSString::fromUTF16(std::u16string_view(storage_->utf16()).substr(r.location, r.length));
}

void UITextView::replaceRangeWithText(const std::shared_ptr<UITextRange>& range, const std::string& text) {
    NSRange r = UITextRangeNSRange(range);
    if (r.location != NSNotFound) replaceRangeWithText(r, text);
}

std::shared_ptr<UITextRange> UITextView::selectedTextRange() const { return UITextIndexedRange::rangeWithNSRange(selection_); }

void UITextView::setSelectedTextRange(const std::shared_ptr<UITextRange>& range) {
    NSRange r = UITextRangeNSRange(range);
    // A range without a location sets the caret to the start here, whereas setSelectedRange()
    // would keep it as no selection.
    setSelectedRange(r.location == NSNotFound ? NSRange{0, 0} : r);
}

std::shared_ptr<UITextRange> UITextView::markedTextRange() const { return UITextIndexedRange::rangeWithNSRange(marked_); }

// Shows text still being composed. It replaces the previous marked text, or the selection when a
// composition begins, and empty text ends the marking. The delegate is not asked for permission,
// but changed() reports the result.
void UITextView::setMarkedTextSelectedRange(const std::string& markedText, NSRange selectedRange) {
    if (!editable_) return;
    NSRange r = marked_.location != NSNotFound ? marked_ : selection_;
    if (r.location == NSNotFound) r = {storage_->length(), 0};
    r = UITextEditing::clampedRange(storage_->string(), r);
    NSUInteger len = NSString::length(markedText);
    storage_->replaceCharactersInRangeWithAttributedString(r, NSAttributedString(markedText, typingAttributes_));
    marked_ = len > 0 ? NSRange{r.location, len} : NSRange{NSNotFound, 0};
    // The selection passed in counts from the start of the marked text and is limited to it: with
    // three units marked at 4, {1, 5} becomes {5, 2}. NSNotFound puts the caret behind the marked
    // text.
    NSUInteger at = std::min(selectedRange.location == NSNotFound ? len : selectedRange.location, len);
    selection_ = {r.location + at, std::min(selectedRange.length, len - at)};
    changed();
}

// Accepts the composition as it stands: the text remains in the storage, and the redraw removes
// the underline.
void UITextView::unmarkText() {
    if (marked_.location == NSNotFound) return;
    marked_ = {NSNotFound, 0};
    redraw();
}

std::shared_ptr<UITextPosition> UITextView::beginningOfDocument() const { return UITextIndexedPosition::positionWithIndex(0); }

std::shared_ptr<UITextPosition> UITextView::endOfDocument() const {
    return UITextIndexedPosition::positionWithIndex(storage_->length());
}

std::shared_ptr<UITextRange> UITextView::textRangeFromPositionToPosition(const std::shared_ptr<UITextPosition>& from,
                                                                         const std::shared_ptr<UITextPosition>& to) const {
    NSUInteger a = UITextPositionIndex(from), b = UITextPositionIndex(to);
    if (a == NSNotFound || b == NSNotFound) return nullptr;
    // The two positions may come in either order: 7 and 3 give {3, 4}, as 3 and 7 do.
    return UITextIndexedRange::rangeWithNSRange({std::min(a, b), a > b ? a - b : b - a});
}

std::shared_ptr<UITextPosition> UITextView::positionFromPositionOffset(const std::shared_ptr<UITextPosition>& position,
                                                                       NSInteger offset) const {
    NSUInteger i = UITextPositionIndex(position);
    if (i == NSNotFound) return nullptr;
    NSInteger n = static_cast<NSInteger>(i) + offset;
    // A target outside the text gives null, while the position right behind the last character is
    // valid.
    if (n < 0 || n > static_cast<NSInteger>(storage_->length())) return nullptr;
    return UITextIndexedPosition::positionWithIndex(static_cast<NSUInteger>(n));
}

std::shared_ptr<UITextPosition> UITextView::positionFromPositionInDirectionOffset(const std::shared_ptr<UITextPosition>& position,
                                                                                  UITextLayoutDirection direction,
                                                                                  NSInteger offset) const {
    NSUInteger i = UITextPositionIndex(position);
    if (i == NSNotFound) return nullptr;
    NSInteger n = static_cast<NSInteger>(i);
    if (direction == UITextLayoutDirectionLeft) n -= offset;
    if (direction == UITextLayoutDirectionRight) n += offset;
    // Here a move too far stops at the edge: from 8 in a text of 10, five to the right gives 10,
    // where positionFromPositionOffset() would return null.
    n = std::clamp<NSInteger>(n, 0, static_cast<NSInteger>(storage_->length()));
    return UITextIndexedPosition::positionWithIndex(static_cast<NSUInteger>(n));
}

UITextComparison UITextView::comparePositionToPosition(const std::shared_ptr<UITextPosition>& a,
                                                       const std::shared_ptr<UITextPosition>& b) const {
    NSUInteger x = UITextPositionIndex(a), y = UITextPositionIndex(b);
    return x < y ? UITextOrderedAscending : x > y ? UITextOrderedDescending : UITextOrderedSame;
}

NSInteger UITextView::offsetFromPositionToPosition(const std::shared_ptr<UITextPosition>& from,
                                                   const std::shared_ptr<UITextPosition>& to) const {
    // Both indexes become signed before the subtraction, so going from 7 to 3 gives -4 instead of
    // a huge unsigned number.
    return static_cast<NSInteger>(UITextPositionIndex(to)) - static_cast<NSInteger>(UITextPositionIndex(from));
}

std::shared_ptr<UITextInputTokenizer> UITextView::tokenizer() {
    // Made on first use and then kept; it receives a plain pointer to this view.
    if (!tokenizer_) tokenizer_ = std::make_shared<UITextInputStringTokenizer>(this);
    return tokenizer_;
}

std::shared_ptr<UITextPosition> UITextView::positionWithinRangeFarthestInDirection(const std::shared_ptr<UITextRange>& range,
                                                                                   UITextLayoutDirection direction) const {
    if (!range) return nullptr;
    return direction == UITextLayoutDirectionRight || direction == UITextLayoutDirectionDown ? range->end() : range->start();
}

std::shared_ptr<UITextRange> UITextView::characterRangeByExtendingPositionInDirection(const std::shared_ptr<UITextPosition>& position,
                                                                                      UITextLayoutDirection direction) const {
    NSUInteger i = UITextPositionIndex(position);
    if (i == NSNotFound) return nullptr;
    // Going left or up takes the unit before the position, so 5 gives {4, 1}; otherwise it is the
    // unit behind it. At the matching edge of the text there is none, hence null.
    if (direction == UITextLayoutDirectionLeft || direction == UITextLayoutDirectionUp)
        return i == 0 ? nullptr : UITextIndexedRange::rangeWithNSRange({i - 1, 1});
    return i >= storage_->length() ? nullptr : UITextIndexedRange::rangeWithNSRange({i, 1});
}

CGRect UITextView::firstRectForRange(const std::shared_ptr<UITextRange>& range) {
    NSRange r = UITextRangeNSRange(range);
    if (r.location == NSNotFound) return CGRectNull;
    auto rects = selectionRectsForRange(range);
    // An empty range has no selection rectangles, so the caret's place stands in for them.
    if (rects.empty()) return CGRectOffset(manager_->caretRectForCharacterIndex(r.location), textContainerInset.left, textContainerInset.top);
    return rects.front()->rect();
}

CGRect UITextView::caretRectForPosition(const std::shared_ptr<UITextPosition>& position) {
    NSUInteger i = UITextPositionIndex(position);
    // The empty rectangle is what currentDrawing() recognises as no caret to draw.
    if (i == NSNotFound) return CGRectZero;
    CGRect c = manager_->caretRectForCharacterIndex(i);
    CGPoint o = textContainerOrigin();
    double lineHeight = std::ceil(font_.lineHeight());
    return {{o.x + c.origin.x, o.y + c.origin.y}, {2, c.size.height > 0 ? c.size.height : lineHeight}};
}

// Gives the rectangles the layout reports for the range, moved into content coordinates. An empty
// range gives none.
std::vector<std::shared_ptr<UITextSelectionRect>> UITextView::selectionRectsForRange(const std::shared_ptr<UITextRange>& range) {
    std::vector<std::shared_ptr<UITextSelectionRect>> out;
    NSRange r = UITextRangeNSRange(range);
    if (r.location == NSNotFound || r.length == 0) return out;
    CGPoint o = textContainerOrigin(), lo = manager_->layoutOrigin();
    for (CGRect rect : textLayout()->rectsForCharacterRange(r))
        out.push_back(std::make_shared<SelectionRect>(CGRectOffset(rect, o.x + lo.x, o.y + lo.y)));
    return out;
}

// The reverse of caretRectForPosition(): the origin is subtracted to get from content to container
// coordinates.
std::shared_ptr<UITextPosition> UITextView::closestPositionToPoint(CGPoint point) {
    CGPoint o = textContainerOrigin();
    return UITextIndexedPosition::positionWithIndex(manager_->characterIndexForInsertionAtPoint({point.x - o.x, point.y - o.y}));
}

std::shared_ptr<UITextPosition> UITextView::closestPositionToPointWithinRange(CGPoint point, const std::shared_ptr<UITextRange>& range) {
    NSUInteger i = UITextPositionIndex(closestPositionToPoint(point));
    NSRange r = UITextRangeNSRange(range);
    // The end of the range is allowed, as a caret may stand behind its last character: for {2, 3},
    // index 9 becomes 5.
    if (r.location != NSNotFound) i = std::clamp<NSUInteger>(i, r.location, NSMaxRange(r));
    return UITextIndexedPosition::positionWithIndex(i);
}

std::shared_ptr<UITextRange> UITextView::characterRangeAtPoint(CGPoint point) {
    CGPoint o = textContainerOrigin();
    NSUInteger g = manager_->glyphIndexForPointInTextContainer({point.x - o.x, point.y - o.y}, container_.get());
    if (g >= manager_->numberOfGlyphs()) return nullptr;
    // The glyph is mapped back to characters because one glyph can stand for several, as a
    // ligature does.
    return UITextIndexedRange::rangeWithNSRange(manager_->characterRangeForGlyphRange({g, 1}));
}

std::shared_ptr<UIView> UITextView::textInputView() const {
    return std::const_pointer_cast<UITextView>(sharedAs<UITextView>());
}

std::optional<UIFont> UITextView::textStylingAtPositionInDirection(const std::shared_ptr<UITextPosition>& position,
                                                                   UITextStorageDirection) const {
    NSUInteger i = UITextPositionIndex(position);
    // At the end of the text there is no character to read attributes from, so the view's own font
    // is returned.
    if (i != NSNotFound && i < storage_->length()) {
        NSAttributes attributes = storage_->attributesAtIndex(i);
        if (auto* f = attributeValue<UIFont>(attributes, NSFontAttributeName)) return *f;
    }
    return font_;
}

// ---- responder ----

bool UITextView::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    auto d = textDelegate_.lock();
    // The delegate is asked before the responder changes, so a refusal leaves everything as it
    // was.
    if (editable_ && d && !d->textViewShouldBeginEditing(this)) return false;
    if (!UIScrollView::becomeFirstResponder()) return false;
    // A view that is not editable can still become first responder, but then without keyboard,
    // caret or editing callbacks. The flag is set before the delegate is called, so a redraw from
    // there already shows the caret.
    editing_ = editable_;
    if (editable_) {
        UIKeyboard::shared().inputDidBecomeFirstResponder(inputView, inputAccessoryView, traits);
        if (d) d->textViewDidBeginEditing(this);
        NSNotificationCenter::defaultCenter().postNotificationName(UITextViewTextDidBeginEditingNotification, this);
    }
    redraw();
    return true;
}

void UITextView::reloadInputViews() {
    // Registering again passes on the current input views and traits while editing.
    if (isFirstResponder() && editing_) UIKeyboard::shared().inputDidBecomeFirstResponder(inputView, inputAccessoryView, traits);
}

bool UITextView::resignFirstResponder() {
    if (!isFirstResponder()) return UIScrollView::resignFirstResponder();
    auto d = textDelegate_.lock();
    if (editing_ && d && !d->textViewShouldEndEditing(this)) return false;
    if (!UIScrollView::resignFirstResponder()) return false;
    // Remembered because editing_ is cleared before the keyboard, the delegate and the observers
    // are told.
    bool wasEditing = editing_;
    editing_ = false;
    if (marked_.location != NSNotFound) unmarkText();
    if (wasEditing) {
        UIKeyboard::shared().inputDidResignFirstResponder();
        if (d) d->textViewDidEndEditing(this);
        NSNotificationCenter::defaultCenter().postNotificationName(UITextViewTextDidEndEditingNotification, this);
    }
    redraw();
    return true;
}

// Turns a finished touch into focus, a caret position or the edit menu. If the view cannot become
// first responder, the selection stays untouched.
void UITextView::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    UIScrollView::touchesEnded(touches, event);
    if (touches.empty() || !(editable_ || selectable_)) return;
    // Read before focus is requested, so that the tap that focuses the view places the caret and
    // does not open the menu, even if it hits the old caret position.
    bool wasFirst = isFirstResponder();
    if (!wasFirst && !becomeFirstResponder()) return;
    CGPoint p = touches.front()->locationInView(this);   // content coordinates
    NSUInteger index = UITextPositionIndex(closestPositionToPoint(p));
    auto& menu = UIMenuController::sharedMenuController();
    if (wasFirst && selection_.length == 0 && index == selection_.location && !menu.isMenuVisible()) {
        // A tap on the caret offers the edit menu there.
        menu.setTargetRectInView(caretRect(), sharedAs<UIView>());
        menu.setMenuVisibleAnimated(true, true);
        return;
    }
    if (menu.isMenuVisible()) menu.setMenuVisibleAnimated(false, true);
    // The composition has to end before the caret moves, or the next insertText() would replace
    // the marked text instead of inserting at the new place.
    if (marked_.location != NSNotFound) unmarkText();
    // The index may move: setSelectedRange() shifts a caret inside a composed character to its
    // end.
    setSelectedRange({index, 0});
}
