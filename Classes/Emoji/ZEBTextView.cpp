/*
 * Runs an editable text view that mixes text with emoji pictures and draws its own highlights,
 * caret and spelling menus. An edit changes a mutable copy of the string and hands it to
 * setAttributedString, which lays it out through textChanged; only then does the edit set the new
 * selection, and the content view calls back to paint. Each emoji is one placeholder character in
 * the text and one entry in emoji_, paired by order, so entries go before their text is deleted
 * and the rest are renumbered afterwards. The selected, marked and correction ranges count UTF-16
 * units of that string, and a location of NSNotFound means there is no range.
 */
#include "Classes/Emoji/ZEBTextView.h"

#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Emoji/HXEmojiRenderView.h"
#include "Classes/Views/UIScrollView+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSStringEnumeration.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UILongPressGestureRecognizer.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UIPanGestureRecognizer.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

using namespace HXEmojiTextAdditionsSupport;

namespace {
// The style (thick, 2) and the pattern (dot, 256) occupy different bits, so one attribute value
// carries both.
constexpr int kMisspeltUnderline = NSUnderlineStyleThick | NSUnderlinePatternDot;   // 258
// Besides the line feed and carriage return this takes the Unicode line separator, paragraph
// separator and next-line characters. A text that ends in one of them gets extra content height
// and a caret place below its last line.
bool isNewline(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0x85; }
// True for a range that covers something. A caret such as {5, 0} gives false and a selection such
// as {5, 2} gives true; a not-found location gives false whatever its length.
bool has(NSRange r) { return r.location != NSNotFound && r.length > 0; }
}  // namespace

// Built on the first call and kept, because the drawing code asks for it in every pass. The two
// colours below work the same way.
UIColorPtr ZEBTextView::selectionColor() {
    static auto c = UIColor::colorWithRedGreenBlueAlpha(0.8, 0.867, 0.929, 1.0);
    return c;
}
UIColorPtr ZEBTextView::caretColor() {
    static auto c = UIColor::colorWithRedGreenBlueAlpha(0.259, 0.42, 0.949, 1.0);
    return c;
}
UIColorPtr ZEBTextView::spellingSelectionColor() {
    static auto c = UIColor::colorWithRedGreenBlueAlpha(1.0, 0.851, 0.851, 1.0);
    return c;
}

// ---- the content view ----

ZEBContentView::ZEBContentView(CGRect frame) : UIView(frame) {
    // Touches pass through to the text view beneath, where the gesture recognizers are attached.
    setUserInteractionEnabled(false);
    setBackgroundColor(UIColor::whiteColor());
}

// When this view is laid out, its owner measures the text again for the present width. The owner
// is locked for each call, so a content view that outlives it skips the step.
void ZEBContentView::layoutSubviews() {
    if (auto d = delegate.lock()) d->textChanged();
    UIView::layoutSubviews();
}

// UIKit has already made the drawing context current here. The rectangle is passed on because the
// owner draws only the lines and pictures that reach into it.
void ZEBContentView::drawRect(CGRect rect) {
    if (auto d = delegate.lock()) d->drawContentInRect(rect);
}

// ---- creation and the text model ----

ZEBTextView::ZEBTextView(CGRect frame) : UIScrollView(frame), font_(UIFont::systemFontOfSize(17)) {}

// The sprites observer was registered under its own token, so removing the observers of this
// object does not cover it. The selection handles sit in a reference view outside the editor and
// would stay on screen if they were not taken out here.
ZEBTextView::~ZEBTextView() {
    NSNotificationCenter::defaultCenter().removeObserver(this);
    if (spritesObserver_) NSNotificationCenter::defaultCenter().removeObserver(spritesObserver_);
    cancelPreviousPerformRequests(this);
    if (selectionView_) selectionView_->removeFromSuperviewWithHandles();
}

// The setup hands weak references to this view to gestures and observers. Those need an owning
// shared pointer, which does not exist yet while the constructor runs, so creation takes two
// steps.
std::shared_ptr<ZEBTextView> ZEBTextView::create(CGRect frame) {
    auto v = std::make_shared<ZEBTextView>(frame);
    v->commonSetup();
    return v;
}

void ZEBTextView::commonSetup() {
    auto self = sharedAs<ZEBTextView>();
    std::weak_ptr<ZEBTextView> weak = self;
    // The content view does not exist yet, so textChanged stops at its null check and nothing is
    // laid out by this call or by setFont below.
    setText("");
    alwaysBounceVertical = true;
    setEditable(true);
    setFont(UIFont::systemFontOfSize(17));
    setBackgroundColor(UIColor::whiteColor());
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setClipsToBounds(true);
    CGRect b = bounds();
    // Insets of 10 at each side and 8 at the top: bounds of 320 x 200 give a content view at (10,
    // 8) of 300 x 176. textChanged later keeps the origin and the width and replaces the height.
    textContentView_ = std::make_shared<ZEBContentView>(CGRectMake(10, 8, b.size.width - 20, b.size.height - 24));
    textContentView_->setAutoresizingMask(autoresizingMask());
    textContentView_->delegate = self;
    textContentView_->layer()->setShadowOpacity(0);
    textContentView_->setBackgroundColor(UIColor::clearColor());
    textContentView_->setOpaque(false);
    addSubview(textContentView_);

    auto gestureDelegate = std::static_pointer_cast<UIGestureRecognizerDelegate>(self);
    longPress_ = UILongPressGestureRecognizer::create([weak](UIGestureRecognizer& g) {
        if (auto s = weak.lock()) s->longPress(g);
    });
    longPress_->setDelegate(gestureDelegate);
    auto doubleTapG = UITapGestureRecognizer::create([weak](UIGestureRecognizer& g) {
        if (auto s = weak.lock()) s->doubleTap(g);
    });
    doubleTapG->setNumberOfTapsRequired(2);
    doubleTapG->setDelegate(gestureDelegate);
    auto tapG = UITapGestureRecognizer::create([weak](UIGestureRecognizer& g) {
        if (auto s = weak.lock()) s->tap(g);
    });
    tapG->setDelegate(gestureDelegate);
    textSelectionPanGesture_ = UIPanGestureRecognizer::create([weak](UIGestureRecognizer& g) {
        if (auto s = weak.lock()) s->pan(g);
    });
    textSelectionPanGesture_->setDelegate(gestureDelegate);
    // The scroll view's own pan waits for the selection pan to fail. The selection pan refuses to
    // begin unless a tap has just left its point in beginDoubleTapPoint_, so a plain drag scrolls
    // while a tap followed by a drag selects. The loop is there to match the raw pointer with the
    // list's own entry.
    if (panGestureRecognizer()) {
        for (auto& g : gestureRecognizers())
            if (g.get() == panGestureRecognizer()) g->requireGestureRecognizerToFail(textSelectionPanGesture_);
    }
    addGestureRecognizer(longPress_);
    // The single tap of a double tap's second touch is handled first, so the word stays selected.
    addGestureRecognizer(tapG);
    addGestureRecognizer(doubleTapG);
    addGestureRecognizer(textSelectionPanGesture_);

    emoji_.clear();
    emojiRects_.clear();
    // One size serves both the box that formatted reserves in the line and the picture drawn into
    // it, so the two stay equal.
    emojiSize_ = HXEmojiManager::sharedEmoji().preferredEmojiSize();
    // Pictures that were missing are drawn once their sheet is cut.
    spritesObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
        kHXEmojiSpritesReadyNotification, nullptr, DispatchQueue::main(), [weak](const NSNotification&) {
            if (auto s = weak.lock()) s->emojiPicturesArrived();
        });
}

// The boxes already have their full size in the layout, so late pictures need a repaint but no new
// layout. Everything is marked, since redrawContent would find no difference to act on.
void ZEBTextView::emojiPicturesArrived() {
    if (!emoji_.empty() && textContentView_) textContentView_->setNeedsDisplay();
}

// The same object is kept twice: the base class uses it for scrolling callbacks, and delegate_
// keeps the wider type for the text callbacks.
void ZEBTextView::setDelegate(const std::shared_ptr<ZEBTextViewDelegate>& d) {
    UIScrollView::setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(d));
    delegate_ = d;
}

// The attributes are used for text added from now on. The layout is measured again at once because
// the font's line height and ascent also enter the content height.
void ZEBTextView::setFont(const UIFont& font) {
    font_ = font;
    defaultAttributes_ = {{NSFontAttributeName, font}, {NSForegroundColorAttributeName, CGColor::gray(0, 1)}};
    textChanged();
}

NSAttributedString ZEBTextView::formatted(const NSAttributedString& s) const {
    // Each placeholder becomes an invisible character in a box of emoji size.
    return HXEmojiRenderView::emojiFormattedAttributedStringForAttributedStringAndEmojiAndEmojiPlaceholderWithEmojiSize(
        s, emoji_, kHXEmojiPlaceholder, emojiSize_);
}

// The input delegate is told before and after because this change comes from the program and not
// from the keyboard. The keyboard's own entries, insertText and deleteBackward, do not tell it.
void ZEBTextView::setText(const std::string& text) {
    auto d = inputDelegate_.lock();
    if (d) d->textWillChange(this);
    setAttributedString(NSAttributedString(text, defaultAttributes_));
    mutableAttributedString_ = NSMutableAttributedString(attributedString_);
    // With no text, 0 is the one valid caret place, so the old range is dropped and the caret is
    // moved straight away.
    if (text.empty()) {
        selectedRange_ = {0, 0};
        selectionChanged();
    }
    clearAllEmoji();
    if (d) d->textDidChange(this);
}

// The string is replaced here and nowhere else. The selection is left alone, so a caller that
// changed the length must set a fitting range afterwards. The delegate also hears of changes that
// touch attributes alone, such as a spelling underline that comes or goes.
void ZEBTextView::setAttributedString(const NSAttributedString& s) {
    attributedString_ = emoji_.empty() ? s : formatted(s);
    textChanged();
    if (auto d = delegate_.lock()) d->zebTextViewDidChange(this);
}

// Editing needs a caret view, a tokenizer and a spelling checker, and switching it off drops all
// three. The methods that use the caret or the checker therefore test the pointer first.
void ZEBTextView::setEditable(bool e) {
    if (e) {
        // A repeated call with true keeps the present caret view, which may be on screen. A new
        // one starts hidden, and becomeFirstResponder shows it.
        if (!caretView_) {
            caretView_ = ZEBCaretView::create(CGRectZero);
            caretView_->setHidden(true);
        }
        tokenizer_ = std::make_shared<UITextInputStringTokenizer>(this);
        textChecker_ = UITextChecker::create();
        mutableAttributedString_ = NSMutableAttributedString();
        correctionAttributes_ = {{NSUnderlineStyleAttributeName, static_cast<NSInteger>(kMisspeltUnderline)},
                                 {NSUnderlineColorAttributeName, CGColor::rgb(1, 0, 0, 1)}};
    } else {
        if (caretView_) caretView_->removeFromSuperview();
        caretView_.reset();
        correctionAttributes_.clear();
        textChecker_.reset();
        tokenizer_.reset();
        mutableAttributedString_ = NSMutableAttributedString();
    }
    editable_ = e;
}

// ---- layout and drawing ----

CGFloat ZEBTextView::boundingHeightForWidth(CGFloat width) const {
    // Laid out from the last layout: an edit lays out again only the lines it reaches.
    return TextLayout::cached(attributedString_, {width, 0}, {}, frame_)->size().height;
}

// Fits the content view and the scrollable area to the present string, makes the layout that
// drawing and hit tests use, and marks what has to be repainted. An open menu is closed first
// because it points at a place in the old layout.
void ZEBTextView::textChanged() {
    auto& menu = UIMenuController::sharedMenuController();
    if (menu.isMenuVisible()) menu.setMenuVisibleAnimated(false, false);
    if (!textContentView_) return;
    const std::u16string& t = attributedString_.utf16();
    bool endsWithNewline = !t.empty() && isNewline(t.back());
    CGRect cf = textContentView_->frame();
    CGFloat h = boundingHeightForWidth(cf.size.width);
    // UIKit's descender is negative, so ascender minus descender is the full glyph height. With a
    // line height of 21, ascender 16 and descender -4, the leading is 21 - 20 = 1. A text height
    // of 20 then becomes 21, while an empty text's 0 is below 1 + 4 and becomes 0 + 16 - 4 = 12,
    // so the view keeps some height.
    CGFloat leading = font_.lineHeight() - (font_.ascender() - font_.descender());
    CGFloat H = h < leading + std::fabs(font_.descender()) ? h + font_.ascender() + font_.descender() : h + leading;
    textContentView_->setFrame(CGRectIntegral(CGRectMake(cf.origin.x, cf.origin.y, cf.size.width, H)));
    // A newline at the end of the text opens a line that the layout does not contain. One more
    // line height lets the view scroll down to the caret that caretRectForIndex puts there.
    setContentSize({frame().size.width, H + (endsWithNewline ? font_.lineHeight() : 0)});
    // During an edit this still sees the selection from before it, as callers set the new range
    // after the text. selectionChanged then scrolls the new caret into view.
    if (selectedRange_.location != NSNotFound && NSMaxRange(selectedRange_) == t.size()) UIScrollViewHXAdditions::scrollToBottomAnimated(*this, true);
    // Made after the frame is set, so it uses the width the content view really has once its
    // rectangle was rounded to whole points.
    frame_ = TextLayout::cached(attributedString_, {textContentView_->bounds().size.width, 0}, {}, frame_);
    redrawContent();
    if (caretView_) caretView_->setNeedsDisplay();
}

// Compares the present state with the snapshot drawContentInRect took of its last pass, and marks
// just the lines that differ. Without a snapshot or a layout there is nothing to compare, so the
// whole view is marked.
void ZEBTextView::redrawContent() {
    if (!textContentView_) return;
    std::vector<const HXEmoji*> emoji;
    for (auto& e : emoji_) emoji.push_back(e.get());
    // The emoji are compared as pointers in list order. Pictures are matched to boxes by that
    // order, so one added or removed entry can change the picture in later boxes whose lines did
    // not change.
    if (!drawn_.valid || !drawn_.frame || !frame_ || emoji != drawn_.emoji) {
        textContentView_->setNeedsDisplay();
        return;
    }
    CGFloat width = textContentView_->bounds().size.width;
    CGRect dirty = CGRectNull;
    CGRect lines = frame_->rectOfLinesChangedFrom(*drawn_.frame);
    // The strip takes the full width because a highlight may reach the right edge even where the
    // text is short.
    if (!CGRectIsNull(lines)) dirty = CGRectMake(0, lines.origin.y, width, lines.size.height);
    // The lines a highlighted range covers, in a layout.
    auto band = [&](const TextLayout& layout, NSRange r) {
        if (!has(r)) return;
        for (const TextLine& line : layout.lines())
            if (NSIntersectionRange(line.range, r).length > 0 || (line.range.length == 1 && NSLocationInRange(line.range.location, r)))
                dirty = CGRectUnion(dirty, CGRectMake(0, line.top - 1, width, line.height + 2));
    };
    // The new range is looked up in the new layout and the old range in the old layout, where it
    // was painted; leaving out either would leave a stale or a missing highlight. All strips join
    // into one rectangle, so a selection that moves from the first line to the third repaints the
    // second too.
    if (selectedRange_ != drawn_.selection) {
        band(*frame_, selectedRange_);
        band(*drawn_.frame, drawn_.selection);
    }
    if (correctionRange_ != drawn_.correction) {
        band(*frame_, correctionRange_);
        band(*drawn_.frame, drawn_.correction);
    }
    if (!CGRectIsNull(dirty)) textContentView_->setNeedsDisplayInRect(dirty);
}

// The caret and the selection handles are placed by hand from the text layout, so they are placed
// anew after a layout pass.
void ZEBTextView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    selectionChanged();
}

// NSIntersectionRange answers {0, 0} when two ranges do not meet, which reads like a place at the
// start of the text. Turning it into a not-found location lets the caller skip such lines with one
// test.
NSRange ZEBTextView::rangeIntersectionWithSecond(NSRange a, NSRange b) {
    NSRange r = NSIntersectionRange(a, b);
    return r.length == 0 ? NSRange{NSNotFound, 0} : r;
}

// Joins the rectangles of a range, one per line from top to bottom, into a single path and fills
// it once. With three lines in a width of 300, a first rectangle (120, 0, 60, 20) widens to 180,
// and a last one at y 60 leaves the band (0, 20, 300, 40) between them. The rectangles in the
// middle are not added themselves, because that band covers them.
void ZEBTextView::drawPathFromRectsCornerRadius(std::vector<CGRect> rects, CGFloat r, CGContext& ctx) {
    if (rects.empty()) return;
    CGFloat width = textContentView_->bounds().size.width;
    CGRect F = rects.front(), L = rects.back();
    // When the range runs on to another line, its first line is highlighted up to the right edge.
    if (rects.size() > 1) F.size.width = width - F.origin.x;
    auto add = [&](CGRect q) {
        if (r > 0) {
            CGPath p;
            p.addRoundedRect(q, r, r);
            ctx.addPath(p);
        } else {
            ctx.addRect(q);
        }
    };
    ctx.beginPath();
    // y down: F is the top line, L the bottom one, and the band lies between them.
    add(L);
    add(F);
    if (rects.size() > 1) {
        CGRect M;
        M.origin.x = rects.size() == 2 ? std::min(CGRectGetMinX(L), CGRectGetMinX(F)) : 0;
        M.origin.y = F.origin.y + F.size.height;
        M.size.width = rects.size() == 2 ? M.origin.x + std::min(CGRectGetMaxX(L), CGRectGetMaxX(F)) : width;
        M.size.height = std::max<CGFloat>(L.origin.y - (F.origin.y + F.size.height), 0);
        if (M.size.height > 0) add(M);
    }
    ctx.fillPath();
}

// Collects one rectangle for each line the range touches and lets drawPathFromRectsCornerRadius
// join them. The fill colour must already be set in the context.
void ZEBTextView::drawBoundingRangeAsSelectionCornerRadius(NSRange g, CGFloat radius, CGContext& ctx) {
    if (!has(g) || !frame_) return;
    std::vector<CGRect> rects;
    const auto& lines = frame_->lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        NSRange I = rangeIntersectionWithSecond(line.range, g);
        if (I.location == NSNotFound) continue;
        CGFloat x0 = frame_->offsetForStringIndex(i, I.location), x1 = frame_->offsetForStringIndex(i, NSMaxRange(I));
        // A line of one unit is usually a bare newline with hardly any width of its own. It gets
        // the full width, so a selected blank line is still visible.
        CGFloat w = line.range.length == 1 ? textContentView_->bounds().size.width : x1 - x0;
        // The line's origin is its baseline and y grows downwards, so the top of the box is the
        // baseline less the ascent.
        rects.push_back(CGRectMake(x0 + line.origin.x, line.origin.y - line.ascent, w, line.ascent + line.descent));
    }
    drawPathFromRectsCornerRadius(rects, radius, ctx);
}

// Paints in layers: the selection, the spelling highlight, the text lines, then the emoji
// pictures. The highlights have to come first or they would cover the text.
void ZEBTextView::drawContentInRect(CGRect R) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx || !frame_) return;
    ctx->setFillColor(selectionColor()->CGColor());
    drawBoundingRangeAsSelectionCornerRadius(selectedRange_, 0, *ctx);
    ctx->setFillColor(spellingSelectionColor()->CGColor());
    drawBoundingRangeAsSelectionCornerRadius(correctionRange_, 2.0, *ctx);
    // This snapshot is what redrawContent compares against next time. Any new state that changes
    // the picture has to be recorded here and compared there, or the view keeps showing the old
    // one.
    drawn_.valid = true;
    drawn_.frame = frame_;
    drawn_.selection = selectedRange_;
    drawn_.correction = correctionRange_;
    drawn_.emoji.clear();
    for (auto& e : emoji_) drawn_.emoji.push_back(e.get());
    emojiRects_.clear();
    const auto& lines = frame_->lines();
    // Every line's emoji boxes are measured; only the lines that reach into R are drawn (the
    // content is redrawn where an edit changed it).
    auto [first, last] = frame_->linesDrawingInBand(CGRectGetMinY(R), CGRectGetMaxY(R));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        if (i >= first && i < last) frame_->drawLineInContext(*ctx, i, line.origin);
        for (const TextRun& run : line.runs) {
            if (!run.runDelegate()) continue;
            // y down: the box's bottom sits its descent below the baseline.
            emojiRects_[run.range.location] = CGRectMake(R.origin.x * 0 + line.origin.x + std::ceil(run.x),
                                                         line.origin.y + std::ceil(run.descent) - emojiSize_.height, emojiSize_.width,
                                                         emojiSize_.height);
        }
    }
    // The k-th box in text order belongs to the k-th entry of emoji_, so that list must stay
    // sorted by character index. k moves on for boxes outside R as well, otherwise a partial
    // repaint would draw the wrong pictures. Boxes without an entry are left empty.
    std::size_t k = 0;
    for (auto& [index, rect] : emojiRects_) {
        if (k >= emoji_.size()) break;
        if (CGRectIntersectsRect(rect, R))
            if (auto picture = HXEmojiManager::sharedEmoji().emojiForEmojiObject(*emoji_[k])) UIImageDrawing::drawInRect(picture, rect);
        ++k;
    }
}

// ---- hit testing and geometry ----

NSInteger ZEBTextView::lineIndexAtPoint(CGPoint p) const {
    if (!frame_) return -1;
    const auto& lines = frame_->lines();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].origin.y + lines[i].descent > p.y) return static_cast<NSInteger>(i);
    return -1;
}

// The point comes in this view's coordinates and is converted before the search. Below the last
// line, or without a layout, the answer is the end of the text.
NSUInteger ZEBTextView::closestIndexToPoint(CGPoint p) const {
    CGPoint q = convertPointToView(p, textContentView_.get());
    NSInteger li = lineIndexAtPoint(q);
    if (li < 0) return attributedString_.length();
    const TextLine& line = frame_->lines()[li];
    // The baseline replaces the touched y, so the index is looked up on the chosen line however
    // far above or below it the finger was.
    return frame_->stringIndexForPosition({q.x, line.origin.y});
}

// Takes a point in the content view's coordinates and returns the word there, or the word with its
// trailing space when the point is in the space. In "hello  you" the first word is {0, 5} and its
// enclosing range {0, 7}, so index 3 gives {0, 5} and index 6 gives {0, 7}. A point below the text
// gives a not-found range.
NSRange ZEBTextView::characterRangeAtPoint_(CGPoint p) const {
    NSInteger li = lineIndexAtPoint(p);
    if (li < 0) return {NSNotFound, 0};
    const TextLine& line = frame_->lines()[li];
    NSUInteger i = frame_->stringIndexForPosition({p.x, line.origin.y});
    NSRange out{NSNotFound, 0};
    NSString::enumerateWordsInRange(attributedString_.utf16(), line.range, [&](NSRange w, NSRange e, bool& stop) {
        if (i >= e.location && i <= NSMaxRange(e)) {
            out = (i >= w.location && i <= NSMaxRange(w)) ? w : e;
            stop = true;
        }
    });
    return out;
}

// Moves a touch to the nearer edge of its word, so taps place the caret between words. In "hello
// world" the first word with its space is {0, 6} and its middle is 3: index 2 goes to 0 and index
// 4 goes to 5. In the second, {6, 5}, index 8 goes to 6 and index 9 to 11. An index that no word
// encloses goes to the end of the text.
NSUInteger ZEBTextView::closestWhiteSpaceIndexToPoint(CGPoint p) const {
    CGPoint q = convertPointToView(p, textContentView_.get());
    NSUInteger len = attributedString_.length();
    NSInteger li = lineIndexAtPoint(q);
    if (li < 0) return len;
    const TextLine& line = frame_->lines()[li];
    NSUInteger L = line.range.location, n = line.range.length;
    NSUInteger i = frame_->stringIndexForPosition({q.x, line.origin.y});
    if (L == NSNotFound || i >= len) return len;
    // A line of a single unit holds no word to measure, and an index at the line's start is
    // already an edge.
    if (n <= 1 || i == L) return L;
    if (i < L + n) {
        NSUInteger result = len;
        bool found = false;
        NSString::enumerateWordsInRange(attributedString_.utf16(), line.range, [&](NSRange w, NSRange e, bool& stop) {
            if (e.location <= i && i < NSMaxRange(e)) {
                result = i > e.location + e.length / 2 ? NSMaxRange(w) : w.location;
                found = stop = true;
            }
        });
        return found ? result : len;
    }
    // Past the end of a line that closes with a newline, the place before the newline is taken.
    // The place after it belongs to the next line, and the caret would jump down.
    return attributedString_.utf16()[L + n - 1] == u'\n' ? L + n - 1 : L + n;
}

// Returns the word that contains the index or ends at it, without the surrounding space. In "hello
// world" index 5 gives {0, 5} and index 6 gives {6, 5}; between two spaces the result is not
// found. An index on the border of two lines is looked up in both, and a word found in the later
// line wins.
NSRange ZEBTextView::characterRangeAtIndex(NSUInteger index) const {
    NSRange out{NSNotFound, 0};
    if (!frame_) return out;
    for (const TextLine& line : frame_->lines()) {
        if (line.range.length <= 1 || index < line.range.location || index > NSMaxRange(line.range)) continue;
        NSString::enumerateWordsInRange(attributedString_.utf16(), line.range, [&](NSRange w, NSRange, bool& stop) {
            if (w.location <= index && index <= NSMaxRange(w)) {
                out = w;
                stop = true;
            }
        });
    }
    return out;
}

// Gives the caret's rectangle in the content view's coordinates. An empty text has no line to
// measure, so the font supplies the height; a missing layout gets a fixed 3 x 18 bar at the
// origin.
CGRect ZEBTextView::caretRectForIndex(NSUInteger index) const {
    const std::u16string& t = attributedString_.utf16();
    if (t.empty() && index == 0) return CGRectMake(textContentView_ ? textContentView_->bounds().origin.x : 0, 0, 3.0, font_.lineHeight());
    if (!frame_ || frame_->lines().empty()) return CGRectMake(0, 0, 3.0, 18.0);
    const auto& lines = frame_->lines();
    // After a closing newline the caret belongs on a line that the layout does not have, so it is
    // placed right under the last one. The text cannot be empty here, because an empty text with
    // index 0 has already returned.
    if (index == t.size() && isNewline(t.back())) {
        const TextLine& last = lines.back();
        return CGRectMake(last.origin.x, std::floor(last.top + last.height), 3.0, std::ceil(last.ascent + last.descent));
    }
    // An index past the end, which includes NSNotFound, is treated as the end of the text.
    index = std::min<NSUInteger>(index, t.size());
    CGRect out = CGRectMake(0, 0, 3.0, 18.0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        NSUInteger L = line.range.location, n = line.range.length;
        // Both ends of a line count as inside it, and the loop goes on after a match. With lines
        // {0, 6} and {6, 5}, index 6 fits both and the later one wins, so the caret stands at the
        // start of the second line.
        if (index < L || index > L + n) continue;
        CGFloat x;
        // The far end of a selection on a one-unit line goes to the right edge, to agree with the
        // full-width highlight drawn there. Otherwise such a line after a line feed puts the caret
        // at its left.
        if (has(selectedRange_) && index != selectedRange_.location && n == 1)
            x = textContentView_->bounds().size.width - 3.0;
        else if (n == 1 && index > 0 && t[index - 1] == u'\n')
            x = 0;
        else
            x = frame_->offsetForStringIndex(i, index);
        // y down: 18 high, its bottom at the line's descent below the baseline.
        out = CGRectMake(line.origin.x + x, std::floor(line.origin.y + line.descent) - 18.0, 3.0, 18.0);
    }
    return out;
}

// Measures just the part of the range on the line that holds its start. With lines {0, 6} and {6,
// 5} the range {4, 5} is cut at 6, so the rectangle spans indexes 4 to 6. A start at or past the
// end of the text fits no line and gives CGRectNull, which callers can test for.
CGRect ZEBTextView::firstRectForNSRange(NSRange r) const {
    if (!frame_) return CGRectNull;
    const auto& lines = frame_->lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        if (r.location < line.range.location || r.location >= NSMaxRange(line.range)) continue;
        CGFloat x0 = frame_->offsetForStringIndex(i, r.location);
        CGFloat x1 = frame_->offsetForStringIndex(i, std::min(NSMaxRange(line.range), NSMaxRange(r)));
        return CGRectMake(line.origin.x + x0 + 16, line.origin.y - line.ascent, x1 - x0, line.ascent + 2 * line.descent);
    }
    return CGRectNull;
}

// Returns a single rectangle, for the line that holds the start of the range, or an empty list
// when no line holds it. An empty range inside a line gives a rectangle of width 0.
std::vector<std::shared_ptr<UITextSelectionRect>> ZEBTextView::selectionRectsForNSRange(NSRange r) const {
    if (!frame_) return {};
    const auto& lines = frame_->lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        if (r.location < line.range.location || r.location >= NSMaxRange(line.range)) continue;
        CGFloat x0 = frame_->offsetForStringIndex(i, r.location);
        CGFloat x1 = frame_->offsetForStringIndex(i, std::min(NSMaxRange(line.range), NSMaxRange(r)));
        return {ZEBSelectionRect::selectionRectWithCGRect(
            CGRectMake(line.origin.x + x0, line.origin.y - line.ascent, x1 - x0, line.ascent + 2 * line.descent))};
    }
    return {};
}

// ---- the text-input protocol ----

std::optional<std::string> ZEBTextView::textInRange(const std::shared_ptr<UITextRange>& range) const {
    // Ranges count UTF-16 units while the returned string is UTF-8, so the cut is made before the
    // conversion. A range outside the string gives no value, whereas an empty range inside it
    // gives an empty string.
    NSRange r = UITextRangeNSRange(range);
    if (r.location == NSNotFound || NSMaxRange(r) > attributedString_.length()) return std::nullopt;
    return NSString::fromUTF16(std::u16string_view(attributedString_.utf16()).substr(r.location, r.length));
}

void ZEBTextView::replaceRangeWithText(const std::shared_ptr<UITextRange>& range, const std::string& text) {
    NSRange r = UITextRangeNSRange(range);
    if (r.location != NSNotFound) replaceRangeWithText(r, text);
}

// Replaces a range and works out where the selection belongs afterwards. The emoji list is not
// touched, so a caller whose range may hold placeholders removes their entries first and renumbers
// afterwards, as spellingCorrection does.
void ZEBTextView::replaceRangeWithText(NSRange g, const std::string& text) {
    NSRange s = selectedRange_;
    NSUInteger tl = NSString::length(text);
    bool replaced = false;
    // The list is left as it is here; an edit that would carry one of its placeholders past the
    // index its emoji can hold is refused.
    if (g.location != NSNotFound && !fitsWithinLimit(emoji_.size(), attributedString_.utf16(), g, NSString::toUTF16(text))) return;
    // The text itself is not needed here: getting a value at all shows that the range lies inside
    // the string.
    if (textInRange(ZEBIndexedRange::rangeWithNSRange(g))) {
        mutableAttributedString_.replaceCharactersInRangeWithAttributedString(g, NSAttributedString(text, defaultAttributes_));
        replaced = true;
    }
    setAttributedString(mutableAttributedString_);
    // The caret keeps a valid place after the replacement, so later keystrokes still land: a
    // selection before the range stays, one after it moves with the text, and one the range
    // overlapped (or none) becomes a caret after the new text.
    if (replaced) {
        // With {4, 3} replaced by 5 units, a selection {2, 1} ends before 4 and stays, {9, 0}
        // moves to 9 + 5 - 3 = 11, and {5, 1} overlaps and becomes the caret {9, 0}. The
        // subtraction cannot go below zero, since a selection after the range starts at least the
        // range's length into the text.
        if (s.location != NSNotFound && NSMaxRange(s) <= g.location) {
            // before the range: unchanged
        } else if (s.location != NSNotFound && s.location >= NSMaxRange(g)) {
            s.location = s.location + tl - g.length;
        } else {
            s = {g.location + tl, 0};
        }
    }
    if (s.location == NSNotFound || NSMaxRange(s) > attributedString_.length()) s = {attributedString_.length(), 0};
    setSelectedRange(s);
}

std::shared_ptr<UITextRange> ZEBTextView::selectedTextRange() const { return ZEBIndexedRange::rangeWithNSRange(selectedRange_); }

// A range without a location puts the caret at the start instead of leaving the view with no
// selection.
void ZEBTextView::setSelectedTextRange(const std::shared_ptr<UITextRange>& range) {
    NSRange r = UITextRangeNSRange(range);
    setSelectedRange(r.location == NSNotFound ? NSRange{0, 0} : r);
}

std::shared_ptr<UITextRange> ZEBTextView::markedTextRange() const { return ZEBIndexedRange::rangeWithNSRange(markedRange_); }

// Takes the provisional text of an input method and replaces the marked text, or else the
// selection, or else inserts at the caret. Composing "ni" at index 3 marks {3, 2}; a following
// "nih" replaces it and marks {3, 3}. An empty text ends the composition.
void ZEBTextView::setMarkedTextSelectedRange(const std::string& T, NSRange R) {
    // The flag tells "nothing received yet" apart from a last text that was empty, so a first call
    // with an empty text still gets through.
    if (hasLastMarkedText_ && T == lastMarkedText_) return;
    NSRange S = selectedRange_, M = markedRange_;
    NSUInteger tl = NSString::length(T);
    NSUInteger len = attributedString_.length();
    {
        // The marked text or selection it replaces, or where it goes in: refused whole when it
        // would carry a placeholder past the index its emoji can hold.
        NSRange r = (M.location != NSNotFound && M.location < len) ? M
                    : has(S)                                       ? S
                    : NSRange{(len == 0 || S.location == NSNotFound) ? 0 : std::min(S.location, len), 0};
        if (!fitsWithinLimit(emoji_.size(), attributedString_.utf16(), r, NSString::toUTF16(T))) return;
    }
    lastMarkedText_ = T;
    hasLastMarkedText_ = true;
    mutableAttributedString_ = NSMutableAttributedString(attributedString_);
    if (M.location != NSNotFound && !T.empty()) {
        // A marked range that starts at or past the end of the text has nothing to replace, so the
        // new text is inserted instead, at most at the end.
        if (len > 0 && M.location < len)
            mutableAttributedString_.replaceCharactersInRangeWithAttributedString(M, NSAttributedString(T, defaultAttributes_));
        else
            mutableAttributedString_.insertAttributedStringAtIndex(NSAttributedString(T, defaultAttributes_), std::min(S.location, len));
        M.length = tl;
    } else if (has(S)) {
        mutableAttributedString_.replaceCharactersInRangeWithAttributedString(S, NSAttributedString(T, defaultAttributes_));
        M = {S.location, tl};
    } else {
        NSUInteger at = (len == 0 || S.location == NSNotFound) ? 0 : std::min(S.location, len);
        if (M.location != NSNotFound && T.empty() && M.location < len) {
            // A composition cancelled: its text goes.
            mutableAttributedString_.deleteCharactersInRange(M);
            at = M.location;
        } else {
            mutableAttributedString_.insertAttributedStringAtIndex(NSAttributedString(T, defaultAttributes_), at);
        }
        M = {at, tl};
    }
    setAttributedString(mutableAttributedString_);
    markedRange_ = tl > 0 ? M : NSRange{NSNotFound, 0};
    // R is relative to the marked text and has to be shifted into the whole string. With marked
    // text at 3 and a caret R of {3, 0} the selection becomes {6, 0}; a location beyond the marked
    // text is held at its end.
    setSelectedRange({M.location + (R.location == NSNotFound ? tl : std::min(R.location, tl)), R.length});
}

// Accepts the composition: the characters stay in the text, their range is forgotten, and the
// caret goes to the end of the text.
void ZEBTextView::unmarkText() {
    if (markedRange_.location == NSNotFound) return;
    markedRange_ = {NSNotFound, markedRange_.length};
    setSelectedRange({attributedString_.length(), 0});
}

std::shared_ptr<UITextPosition> ZEBTextView::beginningOfDocument() const { return ZEBIndexedPosition::positionWithIndex(0); }
std::shared_ptr<UITextPosition> ZEBTextView::endOfDocument() const {
    return ZEBIndexedPosition::positionWithIndex(attributedString_.length());
}

// The two positions may come in either order. 7 and 3 give {3, 4}, the same as 3 and 7.
std::shared_ptr<UITextRange> ZEBTextView::textRangeFromPositionToPosition(const std::shared_ptr<UITextPosition>& a,
                                                                          const std::shared_ptr<UITextPosition>& b) const {
    NSUInteger x = UITextPositionIndex(a), y = UITextPositionIndex(b);
    if (x == NSNotFound || y == NSNotFound) return nullptr;
    return ZEBIndexedRange::rangeWithNSRange({std::min(x, y), x > y ? x - y : y - x});
}

// A result outside the text gives null, so a caller can tell that there is no such position. The
// variant with a direction below stops at the text's ends instead: three to the left of 2 gives 0.
std::shared_ptr<UITextPosition> ZEBTextView::positionFromPositionOffset(const std::shared_ptr<UITextPosition>& p, NSInteger offset) const {
    NSInteger n = static_cast<NSInteger>(UITextPositionIndex(p)) + offset;
    if (n < 0 || n > static_cast<NSInteger>(attributedString_.length())) return nullptr;
    return ZEBIndexedPosition::positionWithIndex(static_cast<NSUInteger>(n));
}

std::shared_ptr<UITextPosition> ZEBTextView::positionFromPositionInDirectionOffset(const std::shared_ptr<UITextPosition>& p,
                                                                                   UITextLayoutDirection d, NSInteger offset) const {
    NSInteger n = static_cast<NSInteger>(UITextPositionIndex(p));
    if (d == UITextLayoutDirectionLeft) n -= offset;
    if (d == UITextLayoutDirectionRight) n += offset;
    n = std::clamp<NSInteger>(n, 0, static_cast<NSInteger>(attributedString_.length()));
    return ZEBIndexedPosition::positionWithIndex(static_cast<NSUInteger>(n));
}

UITextComparison ZEBTextView::comparePositionToPosition(const std::shared_ptr<UITextPosition>& a,
                                                        const std::shared_ptr<UITextPosition>& b) const {
    NSUInteger x = UITextPositionIndex(a), y = UITextPositionIndex(b);
    return x < y ? UITextOrderedAscending : x > y ? UITextOrderedDescending : UITextOrderedSame;
}

// Both indexes are made signed before the subtraction, so a second position that comes earlier
// gives a negative distance: from 5 to 2 is -3.
NSInteger ZEBTextView::offsetFromPositionToPosition(const std::shared_ptr<UITextPosition>& a, const std::shared_ptr<UITextPosition>& b) const {
    return static_cast<NSInteger>(UITextPositionIndex(b)) - static_cast<NSInteger>(UITextPositionIndex(a));
}

std::shared_ptr<UITextPosition> ZEBTextView::positionWithinRangeFarthestInDirection(const std::shared_ptr<UITextRange>& r,
                                                                                    UITextLayoutDirection d) const {
    if (!r) return nullptr;
    return d == UITextLayoutDirectionRight || d == UITextLayoutDirectionDown ? r->end() : r->start();
}

std::shared_ptr<UITextRange> ZEBTextView::characterRangeByExtendingPositionInDirection(const std::shared_ptr<UITextPosition>& p,
                                                                                       UITextLayoutDirection d) const {
    NSUInteger i = UITextPositionIndex(p);
    if (d == UITextLayoutDirectionLeft || d == UITextLayoutDirectionUp) return ZEBIndexedRange::rangeWithNSRange({i - 1, 1});
    return ZEBIndexedRange::rangeWithNSRange({i, 1});
}

CGRect ZEBTextView::firstRectForRange(const std::shared_ptr<UITextRange>& r) {
    CGRect rect = firstRectForNSRange(UITextRangeNSRange(r));
    if (!CGRectIsNull(rect)) rect.origin.x += contentInset().left;
    return rect;
}

CGRect ZEBTextView::caretRectForPosition(const std::shared_ptr<UITextPosition>& p) { return caretRectForIndex(UITextPositionIndex(p)); }

std::vector<std::shared_ptr<UITextSelectionRect>> ZEBTextView::selectionRectsForRange(const std::shared_ptr<UITextRange>& r) {
    NSRange n = UITextRangeNSRange(r);
    return selectionRectsForNSRange(n.location == NSNotFound ? NSRange{0, 0} : n);
}

std::shared_ptr<UITextPosition> ZEBTextView::closestPositionToPoint(CGPoint p) {
    return ZEBIndexedPosition::positionWithIndex(closestIndexToPoint(p));
}
std::shared_ptr<UITextPosition> ZEBTextView::closestPositionToPointWithinRange(CGPoint p, const std::shared_ptr<UITextRange>&) {
    return closestPositionToPoint(p);
}
std::shared_ptr<UITextRange> ZEBTextView::characterRangeAtPoint(CGPoint p) {
    return ZEBIndexedRange::rangeWithNSRange(characterRangeAtPoint_(p));
}

// ---- editing ----

void ZEBTextView::insertText(const std::string& text) {
    // The views and the layout belong to the main thread, so a call from another one is queued
    // there and returns at once. The text is captured by value, and the view weakly, so waiting
    // input does not keep it alive.
    if (!NSThread::isMainThread()) {
        std::weak_ptr<ZEBTextView> weak = sharedAs<ZEBTextView>();
        DispatchQueue::main()->async([weak, text] {
            if (auto s = weak.lock()) s->insertText(text);
        });
        return;
    }
    // These are copies of the state before the edit. The code below changes S and M, and they are
    // stored after the new text is in place.
    NSRange S = selectedRange_, M = markedRange_;
    NSAttributedString N(text, defaultAttributes_);
    NSUInteger len = attributedString_.length();
    NSRange C = correctionRange_;
    // What the text will lose: the correction word, the marked text, the selection, or nothing.
    NSRange replaced = (has(C) && NSMaxRange(C) < len) ? C
                       : M.location != NSNotFound  ? M
                       : S.location == NSNotFound  ? NSRange{len, 0}
                                                   : (S.length > 0 ? S : NSRange{S.location, 0});
    // An edit that would carry a placeholder past the index its emoji can hold is refused whole.
    if (!fitsWithinLimit(emojiKeptByEdit(emoji_, replaced), attributedString_.utf16(), replaced, N.utf16())) return;
    mutableAttributedString_ = NSMutableAttributedString(attributedString_);
    // These branches repeat the conditions that chose `replaced` above. The two must be changed
    // together, or the limit check would measure a different edit from the one made here.
    if (has(C) && NSMaxRange(C) < len) {
        // The emoji entries go while the placeholders are still in the mutable string, because
        // maybeDeleteEmojiInRange looks for them there and does nothing when it finds none.
        maybeDeleteEmojiInRange(C);
        mutableAttributedString_.replaceCharactersInRangeWithAttributedString(C, N);
        S = {C.location + N.length(), 0};
        setCorrectionRange({NSNotFound, 0});
    } else if (M.location == NSNotFound) {
        if (S.location == NSNotFound) S = {len, 0};   // no selection: the text's end
        if (S.length > 0) {
            maybeDeleteEmojiInRange(S);
            if (NSMaxRange(S) <= len) {
                mutableAttributedString_.replaceCharactersInRangeWithAttributedString(S, N);
                S = {S.location + N.length(), 0};
            }
        } else if (S.location <= len) {
            mutableAttributedString_.insertAttributedStringAtIndex(N, S.location);
            S.location += N.length();
        }
    } else {
        maybeDeleteEmojiInRange(M);
        mutableAttributedString_.replaceCharactersInRangeWithAttributedString(M, N);
        S = {M.location + N.length(), 0};
        M = {NSNotFound, 0};
    }
    // The order matters: renumbering reads the placeholders of the new string, and the caret can
    // be placed only once the new layout exists.
    setAttributedString(mutableAttributedString_);
    maybeUpdateEmojiCharacterIndexes();
    markedRange_ = M;
    setSelectedRange(S);
    // Old spelling underlines are wiped from the whole text, and the words beside the caret are
    // then checked when something longer than one unit, a space or a newline came in. After a
    // space completes "teh " the caret is at 4, the text's end, so the word at index 3, {0, 3}, is
    // checked. In mid-text the word at the caret is checked as well.
    removeCorrectionAttributesForRange({0, attributedString_.length()});
    if (N.length() > 1 || text == " " || text == "\n") {
        NSUInteger caret = selectedRange_.location;
        if (caret < attributedString_.length()) checkSpellingForRange(characterRangeAtIndex(caret));
        if (caret > 0) checkSpellingForRange(characterRangeAtIndex(caret - 1));
    }
}

// Turns a bare caret into the range of the character before it, so that deleting has something to
// remove. After a surrogate pair at 2 and 3 the caret {4, 0} becomes {2, 2}, which keeps half a
// pair from being left behind. The field is written directly, so no selection view comes up for a
// range that lasts for one deletion.
void ZEBTextView::nudgeSelectionRange() {
    if (selectedRange_.location != NSNotFound && selectedRange_.length == 0 && selectedRange_.location > 0) {
        // The whole character before the caret (a surrogate pair or a letter with its marks).
        NSRange whole = UITextEditing::rangeForDeleteBackward(attributedString_.string(), selectedRange_);
        selectedRange_ = whole.length > 0 ? whole : NSRange{selectedRange_.location - 1, 1};
    }
}

// Deletes from the mutable string and says whether the range was acceptable, so deleteBackward can
// try its next candidate. An empty text, a missing location, a range past the end and {0, 0} are
// refused. The emoji entries are removed before the characters they belong to.
bool ZEBTextView::maybeDeleteTextInRange(NSRange r) {
    NSUInteger len = mutableAttributedString_.length();
    if (len == 0 || r.location == NSNotFound || NSMaxRange(r) > len || (r.location == 0 && r.length == 0)) return false;
    maybeDeleteEmojiInRange(r);
    mutableAttributedString_.deleteCharactersInRange(r);
    return true;
}

void ZEBTextView::deleteBackward() {
    if (!NSThread::isMainThread()) {
        std::weak_ptr<ZEBTextView> weak = sharedAs<ZEBTextView>();
        DispatchQueue::main()->async([weak] {
            if (auto s = weak.lock()) s->deleteBackward();
        });
        return;
    }
    // From here on the selection is a real range, unless the caret is at the very start or there
    // is none. What gets deleted is the correction word if there is one, else the marked text,
    // else this range.
    nudgeSelectionRange();
    NSRange S = selectedRange_, M = markedRange_, C = correctionRange_;
    mutableAttributedString_ = NSMutableAttributedString(attributedString_);
    if (has(C) && maybeDeleteTextInRange(C)) {
        S = {C.location, 0};
        C = {NSNotFound, 0};
    } else if (M.location != NSNotFound && maybeDeleteTextInRange(M)) {
        M = {NSNotFound, 0};
    } else if (maybeDeleteTextInRange(S)) {
        if (S.location != NSNotFound) S = {S.location, 0};
    }
    if (mutableAttributedString_.length() == 0) S = {0, 0};
    setAttributedString(NSAttributedString(mutableAttributedString_));
    maybeUpdateEmojiCharacterIndexes();
    setSelectedRange(S);
    markedRange_ = M;
    setCorrectionRange(C);
}

// ---- the responder ----

bool ZEBTextView::canBecomeFirstResponder() const {
    // The delegate can refuse while the view is editable. The cast is needed because its callback
    // takes a view that is not const.
    if (auto d = delegate_.lock(); d && editable_) return d->zebTextViewShouldBeginEditing(const_cast<ZEBTextView*>(this));
    return true;
}

bool ZEBTextView::canResignFirstResponder() const {
    if (auto d = delegate_.lock(); d && editable_) return d->zebTextViewShouldEndEditing(const_cast<ZEBTextView*>(this));
    return true;
}

bool ZEBTextView::becomeFirstResponder() {
    if (!editable_) return false;
    if (isFirstResponder()) return true;
    // Set before selectionChanged runs below, because that method puts the caret into the content
    // view only while editing_ is true.
    editing_ = true;
    auto d = delegate_.lock();
    if (d) d->zebTextViewWillBeginEditing(this);
    bool ok = UIScrollView::becomeFirstResponder();
    if (ok) {
        UIKeyboard::shared().inputDidBecomeFirstResponder(inputView, nullptr, traits);
        selectionChanged();
        if (caretView_) caretView_->setHidden(false);
    }
    if (d) d->zebTextViewDidBeginEditing(this);
    return ok;
}

// Clearing editing_ first makes selectionChanged take the caret out. A view that is not editable
// agrees at once, without telling its delegate.
bool ZEBTextView::resignFirstResponder() {
    if (!editable_) return true;
    editing_ = false;
    auto d = delegate_.lock();
    if (d) d->zebTextViewWillEndEditing(this);
    selectionChanged();
    // Read before the base class gives up the status, because afterwards the answer would be no.
    // The keyboard is told only if this view really had it.
    bool was = isFirstResponder();
    bool ok = UIScrollView::resignFirstResponder();
    if (ok && was) UIKeyboard::shared().inputDidResignFirstResponder();
    if (d) d->zebTextViewDidEndEditing(this);
    if (caretView_) caretView_->setHidden(true);
    return ok;
}

void ZEBTextView::reloadInputViews() {
    if (isFirstResponder() && editing_) UIKeyboard::shared().inputDidBecomeFirstResponder(inputView, nullptr, traits);
}

// ---- caret and selection display ----

void ZEBTextView::setSelectedRange(NSRange r) {
    selectedRange_ = r;
    selectionChanged();
}

// Brings the caret view, the selection view and the long press into line with selectedRange_. An
// empty range shows the caret, if the view is being edited, and a longer one shows the selection
// view in its place. With no range the selection view is left as it is. Call it after the layout
// is up to date, since the positions come from there.
void ZEBTextView::selectionChanged() {
    if (!textContentView_) return;
    if (!editing_ && caretView_) caretView_->removeFromSuperview();
    ignoreSelectionMenu_ = false;
    if (selectedRange_.location != NSNotFound && selectedRange_.length == 0) {
        if (selectionView_) {
            selectionView_->removeFromSuperviewWithHandles();
            selectionView_.reset();
        }
        if (caretView_ && editing_) {
            if (!caretView_->superview()) {
                textContentView_->addSubview(caretView_);
                redrawContent();
            }
            caretView_->setFrame(caretRectForIndex(selectedRange_.location));
            caretView_->delayBlink();
            // The area to reveal starts two line heights above the caret, so some text before it
            // stays in view. With a line height of 20, a caret at y 100 that is 18 high asks for y
            // 60 and a height of 58.
            CGRect visible = caretView_->frame();
            visible.origin.y -= 2 * font_.lineHeight();
            visible.size.height += 2 * font_.lineHeight();
            scrollRectToVisibleAnimated(textContentView_->convertRectToView(visible, this), true);
        }
        redrawContent();
        if (longPress_) longPress_->minimumPressDuration = 0.5;
    } else if (has(selectedRange_)) {
        // With a selection shown the press counts at once, so its ends can be dragged without a
        // wait. gestureRecognizerShouldBegin then keeps touches away from the selection out of
        // this recognizer. A bare caret brings the half second back.
        if (longPress_) longPress_->minimumPressDuration = 0.0;
        if (caretView_) caretView_->removeFromSuperview();
        if (!selectionView_) {
            selectionView_ = ZEBSelectionView::create(textContentView_->bounds());
            // Given before the ends are placed, because the round handles live in that reference
            // view.
            selectionView_->setReferenceView(hxTextInputView_);
            textContentView_->addSubview(selectionView_);
        }
        selectionView_->setBeginCaretEndCaret(caretRectForIndex(selectedRange_.location), caretRectForIndex(NSMaxRange(selectedRange_)));
        redrawContent();
    }
    if (markedRange_.location != NSNotFound) redrawContent();
    if (caretView_) caretView_->setNeedsDisplay();
}

// Supplies the window that longPress uses to show the text near the finger. A window of this type
// that the application already has is taken over before a new one is made.
std::shared_ptr<ZEBTextWindow> ZEBTextView::zebTextWindow() {
    if (!textWindow_) {
        for (auto& w : UIApplication::sharedApplication()->windows())
            if (auto t = std::dynamic_pointer_cast<ZEBTextWindow>(w)) {
                textWindow_ = t;
                t->setFrame(UIScreen::mainScreen()->bounds());
                break;
            }
        if (!textWindow_) textWindow_ = ZEBTextWindow::create(UIScreen::mainScreen()->bounds());
    }
    // Done on each call, because longPress hides the window when the touch ends.
    textWindow_->setWindowLevel(UIWindowLevelStatusBar);
    textWindow_->setHidden(false);
    return textWindow_;
}

// ---- gestures ----

void ZEBTextView::tap(UIGestureRecognizer& g) {
    // The first tap in an editable view only starts editing. Placing the caret and opening menus
    // wait for later taps.
    if (editable_ && !isFirstResponder()) {
        becomeFirstResponder();
        return;
    }
    CGPoint p = g.locationInView(this);
    // Remembered for kDoubleTapWindow seconds as the possible start of a drag selection, which pan
    // reads. An older timer is cancelled first, or it would clear this newer point too early.
    beginDoubleTapPoint_ = p;
    std::weak_ptr<ZEBTextView> weak = sharedAs<ZEBTextView>();
    cancelPreviousPerformRequests(this, "clearBeingDoubleTapPoint", nullptr);
    performAfterDelay(this, "clearBeingDoubleTapPoint", kDoubleTapWindow, [weak] {
        if (auto s = weak.lock()) s->clearBeingDoubleTapPoint();
    });
    cancelPreviousPerformRequests(this, "showMenu", nullptr);
    cancelPreviousPerformRequests(this, "showCorrectionMenu", nullptr);
    setCorrectionRange({NSNotFound, 0});
    // The selection collapses to its start without a display update, which setSelectedRange below
    // makes anyway. The comparison further down then works against a caret.
    if (has(selectedRange_)) selectedRange_ = {selectedRange_.location, 0};
    NSUInteger i = closestWhiteSpaceIndexToPoint(p);
    auto& menu = UIMenuController::sharedMenuController();
    // An open menu is closed by the tap. A tap where the caret already stands asks for the edit
    // menu, and a tap elsewhere asks for spelling help on the word there. Both wait, so that a
    // second tap can still cancel them.
    if (menu.isMenuVisible()) {
        menu.setMenuVisibleAnimated(false, true);
    } else if (i == selectedRange_.location) {
        performAfterDelay(this, "showMenu", kMenuDelayAfterTap, [weak] {
            if (auto s = weak.lock()) s->showMenu();
        });
    } else if (editing_) {
        performAfterDelay(this, "showCorrectionMenu", kMenuDelayAfterTap, [weak] {
            if (auto s = weak.lock()) s->showCorrectionMenu();
        });
    }
    auto d = inputDelegate_.lock();
    if (d) d->selectionWillChange(this);
    // Tapping ends a composition: the characters stay in the text and only the mark goes.
    markedRange_ = {NSNotFound, 0};
    setSelectedRange({i, 0});
    if (d) d->selectionDidChange(this);
}

// Selects the word at the touch. The single tap also sees the second touch and may have scheduled
// a menu, so both pending menus are cancelled before doubleTap schedules its own. A touch that
// resolves to the end of the text selects nothing.
void ZEBTextView::doubleTap(UIGestureRecognizer& g) {
    cancelPreviousPerformRequests(this, "showMenu", nullptr);
    cancelPreviousPerformRequests(this, "showCorrectionMenu", nullptr);
    NSUInteger i = closestWhiteSpaceIndexToPoint(g.locationInView(this));
    NSRange w = characterRangeAtIndex(i);
    if (has(w) && i != attributedString_.length() && g.state() == UIGestureRecognizerStateEnded) {
        auto d = inputDelegate_.lock();
        if (d) d->selectionWillChange(this);
        setSelectedRange(w);
        if (d) d->selectionDidChange(this);
        std::weak_ptr<ZEBTextView> weak = sharedAs<ZEBTextView>();
        if (!UIMenuController::sharedMenuController().isMenuVisible())
            performAfterDelay(this, "showMenu", kMenuDelayAfterDoubleTap, [weak] {
                if (auto s = weak.lock()) s->showMenu();
            });
    }
}

void ZEBTextView::pan(UIGestureRecognizer& g) {
    auto st = g.state();
    if ((st == UIGestureRecognizerStateBegan || st == UIGestureRecognizerStateChanged) && beginDoubleTapPoint_.x != 0 &&
        beginDoubleTapPoint_.y != 0) {
        // The timer set by the tap would clear the start point in the middle of the drag, so it is
        // stopped. The point is cleared when the gesture ends.
        cancelPreviousPerformRequests(this, "clearBeingDoubleTapPoint", nullptr);
        UIMenuController::sharedMenuController().setMenuVisibleAnimated(false, true);
        NSUInteger a = closestWhiteSpaceIndexToPoint(g.locationInView(this));
        NSUInteger b = closestWhiteSpaceIndexToPoint(beginDoubleTapPoint_);
        // The drag may run either way from the start point: from 6 to 12 and from 12 to 6 both
        // give {6, 6}.
        setSelectedRange({std::min(a, b), a > b ? a - b : b - a});
    }
    if (st == UIGestureRecognizerStateEnded || st == UIGestureRecognizerStateCancelled || st == UIGestureRecognizerStateFailed) {
        beginDoubleTapPoint_ = CGPointZero;
        if (st == UIGestureRecognizerStateEnded && has(selectedRange_)) showMenu();
    }
}

// Follows a held finger in one of two ways. Without a selection the caret moves with it; with one,
// an end of the selection is dragged. The magnifying window is updated on each move and put away
// when the touch ends.
void ZEBTextView::longPress(UIGestureRecognizer& g) {
    auto st = g.state();
    if (st == UIGestureRecognizerStateBegan || st == UIGestureRecognizerStateChanged) {
        if (!isFirstResponder() && canBecomeFirstResponder()) becomeFirstResponder();
        UIMenuController::sharedMenuController().setMenuVisibleAnimated(false, true);
        CGPoint p = g.locationInView(this);
        if (!selectionView_ && caretView_) caretView_->show();
        auto window = zebTextWindow();
        window->updateWindowTransform();
        window->setType(selectionView_ ? 1 : 0);
        NSUInteger i = closestIndexToPoint({p.x, std::min(p.y, frame().size.height - font_.lineHeight())});
        NSUInteger len = attributedString_.length();
        CGRect lensRect;
        if (!selectionView_) {
            setSelectedRange({i, 0});
            CGPoint q = g.locationInView(window.get());
            CGSize cs = caretView_ ? caretView_->frame().size : CGSizeMake(3, 18);
            lensRect = CGRectMake(q.x + frame().origin.x, q.y - frame().origin.y, cs.width, cs.height);
        } else {
            NSRange s = selectedRange_;
            // The end to drag is chosen once, at the start, and kept for the whole gesture. For
            // {10, 6} the middle is 13, so a touch at 15 takes the right end and one at 12 the
            // left. Choosing again on each move could swap the ends under the finger.
            if (st == UIGestureRecognizerStateBegan) window->setSelectionType(s.location + s.length / 2 < i ? 1 : 0);
            NSUInteger caret;
            if (window->selectionType() == 1) {
                NSUInteger beyond = i < s.location ? len : i;
                // At least one unit stays selected, because an empty range would make
                // selectionChanged remove the selection view during the drag. With {10, 6} in a
                // text of 40, index 20 gives {10, 10} and index 10 gives {10, 1}.
                NSUInteger l = std::max<NSUInteger>(1, std::min(beyond - s.location, len - s.location));
                setSelectedRange({s.location, l});
                caret = s.location + l;
            } else {
                NSUInteger end = NSMaxRange(s);
                // The right end stays fixed and the start stops one unit before it: with {10, 6}
                // the end is 16, so index 30 gives start 15 and the range {15, 1}.
                NSUInteger start = std::min<NSUInteger>(i, end > 0 ? end - 1 : 0);
                setSelectedRange({start, std::min(end - start, len)});
                caret = start;
            }
            // The magnifier follows the end that moved and not the finger, which may be some way
            // off the text.
            lensRect = textContentView_->convertRectToView(caretRectForIndex(caret), window.get());
        }
        if (!longPressShown_) {
            longPressShown_ = true;
            window->showFromViewRect(textContentView_, lensRect);
        } else {
            window->renderWithContentViewFromRect(textContentView_, lensRect);
        }
        return;
    }
    longPressShown_ = false;
    // The caret was held solid by show during the press, so its blink has to be started again.
    if (caretView_) caretView_->delayBlink();
    if (textWindow_) textWindow_->hide(true);
    textWindow_.reset();
    // The empty marked text once sent here would replace the user's selection: it is left out.
    if (st == UIGestureRecognizerStateEnded && selectedRange_.location != NSNotFound) showMenu();
}

bool ZEBTextView::gestureRecognizerShouldBegin(UIGestureRecognizer& g) {
    if (&g == longPress_.get() && has(selectedRange_) && selectionView_) {
        // A negative inset enlarges the area by 20 points on each side, so the ends can be caught
        // by a finger that lands just beside them.
        CGRect area = CGRectInset(textContentView_->convertRectToView(selectionView_->frame(), this), -20, -20);
        return CGRectContainsPoint(area, g.locationInView(this));
    }
    // The selection pan begins only while the point of a recent tap is remembered; CGPointZero
    // means there is none. Otherwise it fails and the scroll view's pan takes the drag.
    if (&g == textSelectionPanGesture_.get()) return !(beginDoubleTapPoint_.x == 0 && beginDoubleTapPoint_.y == 0);
    return true;
}

bool ZEBTextView::gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer& g, UIGestureRecognizer& other) {
    if (&g == panGestureRecognizer()) UIMenuController::sharedMenuController().setMenuVisibleAnimated(false, true);
    // A pan other than the scroll view's own is the one that selects text. It may run beside a
    // tap, because its start point comes from that tap.
    bool gPan = dynamic_cast<UIPanGestureRecognizer*>(&g) && &g != panGestureRecognizer();
    // The single and the double tap both see the second touch of a double tap: the first places
    // the caret, the second selects the word there.
    bool taps = dynamic_cast<UITapGestureRecognizer*>(&g) && dynamic_cast<UITapGestureRecognizer*>(&other);
    return taps || (gPan && dynamic_cast<UITapGestureRecognizer*>(&other));
}

// ---- emoji ----

void ZEBTextView::addEmoji(const std::shared_ptr<HXEmoji>& e) {
    if (!e) return;
    // An emoji replaces the selection just as typed text does. The deletion is finished first,
    // with the list renumbered, so the index taken below refers to the shortened text.
    if (has(selectedRange_)) {
        mutableAttributedString_ = NSMutableAttributedString(attributedString_);
        NSRange s = selectedRange_;
        maybeDeleteTextInRange(s);
        setAttributedString(NSAttributedString(mutableAttributedString_));
        maybeUpdateEmojiCharacterIndexes();
        setSelectedRange({s.location, 0});
    }
    NSUInteger at = selectedRange_.location == NSNotFound ? attributedString_.length() : selectedRange_.location;
    // An index the emoji cannot carry is refused rather than wrapped; so is a placeholder that
    // would push a listed one past that index.
    if (at > kMaximumCharacterIndex) return;
    if (!fitsWithinLimit(emoji_.size() + 1, attributedString_.utf16(), {at, 0}, u"\uFFFD")) return;
    e->setCharacterIndexValue(static_cast<std::int16_t>(at));
    // The entries at or after the new place make room before the list is sorted. Adding at 5 to
    // entries at 2 and 5 moves the second to 6, and the list becomes 2, 5, 6.
    for (auto& x : emoji_)
        if (x->characterIndexValue() >= e->characterIndexValue()) x->setCharacterIndexValue(x->characterIndexValue() + 1);
    emoji_.push_back(e);
    sortByCharacterIndex(emoji_);
    // The entry has to be in the list before the placeholder enters the text, because
    // setAttributedString gives placeholders their boxes only when the list is not empty.
    insertText(kHXEmojiPlaceholder);
}

void ZEBTextView::clearAllEmoji() {
    emoji_.clear();
    emojiRects_.clear();
}

// Must run before the characters are deleted, because the placeholders are looked for in the
// mutable string.
void ZEBTextView::maybeDeleteEmojiInRange(NSRange g) {
    if (g.location == NSNotFound || NSMaxRange(g) > mutableAttributedString_.length() || g.length == 0) return;
    if (!containsPlaceholder(mutableAttributedString_.utf16(), g) || emoji_.empty()) return;
    // Boxes are keyed by character index. A negative index is raised to 0 first, since it would
    // turn into a huge key when made unsigned.
    for (auto& e : removeEmojiInRange(emoji_, g)) emojiRects_.erase(static_cast<NSUInteger>(std::max<int>(0, e->characterIndexValue())));
}

// Call after setAttributedString: the new indexes are read from the placeholders in the finished
// string.
void ZEBTextView::maybeUpdateEmojiCharacterIndexes() { updateCharacterIndexes(emoji_, attributedString_.utf16()); }

// ---- menu, pasteboard, spelling ----

void ZEBTextView::showMenu() {
    auto& menu = UIMenuController::sharedMenuController();
    if (menu.isMenuVisible()) menu.setMenuVisibleAnimated(false, true);
    std::weak_ptr<ZEBTextView> weak = sharedAs<ZEBTextView>();
    // Opening waits for the next turn of the main queue, so the menu points at the selection as it
    // stands after the current event has been handled.
    DispatchQueue::main()->async([weak] {
        auto s = weak.lock();
        if (!s) return;
        auto& menu = UIMenuController::sharedMenuController();
        // Spelling suggestions from an earlier correction menu are still listed here and would
        // show up in the edit menu.
        menu.menuItems.clear();
        menu.setTargetRectInView(s->menuPresentationRect(), s);
        menu.update();
        menu.setMenuVisibleAnimated(true, true);
    });
}

// Picks what the menu points at: the selection if there is one, else the word being corrected
// while editing, else the caret.
CGRect ZEBTextView::menuPresentationRect() const {
    CGRect r = caretView_ ? textContentView_->convertRectToView(caretView_->frame(), this) : CGRectZero;
    if (has(selectedRange_)) {
        if (selectionView_) return textContentView_->convertRectToView(selectionView_->frame(), this);
        return firstRectForNSRange(selectedRange_);
    }
    if (editing_ && has(correctionRange_)) return firstRectForNSRange(correctionRange_);
    return r;
}

bool ZEBTextView::canPerformActionWithSender(const std::string& action, void*) const {
    // While a word is being corrected, only actions whose name starts with spellCheckMenu are
    // allowed, so cut, copy and paste do not appear among the suggestions.
    if (has(correctionRange_) || correctionRange_.length > 0 || ignoreSelectionMenu_)
        return action.rfind("spellCheckMenu", 0) == 0;
    bool range = has(selectedRange_);
    if (action == "cut:") return range && editing_;
    if (action == "copy:") return range;
    // Selecting is offered only from a bare caret in a text that is not empty.
    if (action == "select:" || action == "selectAll:") return !range && selectedRange_.location != NSNotFound && hasText();
    if (action == "paste:") {
        auto& b = UIPasteboard::generalPasteboard();
        return editing_ && (b.containsPasteboardTypes({kUTTypeUTF8PlainText, kUTTypeText, kUTTypeURL}) || b.hasImages());
    }
    if (action == "delete:") return false;
    return false;
}

bool ZEBTextView::performActionWithSender(const std::string& action, void*) {
    if (action == "cut:") cut();
    else if (action == "copy:") copy();
    else if (action == "paste:") paste();
    else if (action == "select:") select();
    else if (action == "selectAll:") selectAll();
    else if (action == "delete:") deleteSelection();
    else if (action == "spellCheckMenuEmpty:") spellCheckMenuEmpty();
    else if (action.rfind("spellCheckMenu_", 0) == 0) spellingCorrection(action);
    else return false;
    return true;
}

void ZEBTextView::copy() {
    if (!has(selectedRange_)) return;
    // The plain string goes out without its attributes, and an emoji in the range goes out as its
    // placeholder character.
    UIPasteboard::generalPasteboard().setValueForPasteboardType(NSString::substringWithRange(attributedString_.string(), selectedRange_),
                                                                kUTTypeText);
}

// Copies first, if asked to, because the range is gone afterwards. The emoji entries then go
// before their characters, and the rest are renumbered from the new string.
void ZEBTextView::cutOrDelete(bool toPasteboard) {
    if (!has(selectedRange_)) return;
    NSRange s = selectedRange_;
    if (toPasteboard) copy();
    mutableAttributedString_ = NSMutableAttributedString(attributedString_);
    maybeDeleteEmojiInRange(s);
    mutableAttributedString_.deleteCharactersInRange(s);
    auto d = inputDelegate_.lock();
    if (d) d->textWillChange(this);
    setAttributedString(mutableAttributedString_);
    maybeUpdateEmojiCharacterIndexes();
    if (d) d->textDidChange(this);
    setSelectedRange({s.location, 0});
}

void ZEBTextView::cut() { cutOrDelete(true); }
void ZEBTextView::deleteSelection() { cutOrDelete(false); }

// Text is preferred over an image, and an image over a bare address. Images are not put into the
// text: the delegate receives them, with the address as well when the board holds a GIF and has
// one. Without a delegate they are ignored.
void ZEBTextView::paste() {
    auto& board = UIPasteboard::generalPasteboard();
    if (board.hasStrings()) {
        // Every placeholder of the text belongs to a listed emoji; pasted ones would pair wrongly.
        auto text = pastedText(board);
        if (!text) return;
        insertText(*text);
        textChanged();
    } else if (board.hasImages()) {
        auto d = delegate_.lock();
        auto url = board.URL();
        if (url && board.valueForPasteboardType(kUTTypeGIF)) {
            if (d) d->zebTextViewDidPasteGifImageWithURL(this, board.image(), *url);
        } else if (d) {
            d->zebTextViewDidPasteImage(this, board.image());
        }
    } else if (board.hasURLs()) {
        std::string s = board.string();
        if (s.empty()) s = board.URL().value_or("");
        if (!s.empty()) insertText(stringByRemovingPlaceholders(s));
    }
}

// Listens once for the menu to close. Choosing Select or Select All closes the menu, and
// menuDidHide then opens it again for the new selection. The flag prevents a second registration
// when both are used in a row.
void ZEBTextView::observeMenuHide() {
    if (observingMenu_) return;
    observingMenu_ = true;
    std::weak_ptr<ZEBTextView> weak = sharedAs<ZEBTextView>();
    NSNotificationCenter::defaultCenter().addObserver(this, UIMenuControllerDidHideMenuNotification, nullptr, [weak](const NSNotification&) {
        if (auto s = weak.lock()) s->menuDidHide();
    });
}

void ZEBTextView::select() {
    // The caret's frame is in the content view's coordinates, which characterRangeAtPoint_
    // expects, so no conversion is made.
    CGPoint centre = caretView_ ? CGPointMake(CGRectGetMidX(caretView_->frame()), CGRectGetMidY(caretView_->frame())) : CGPointZero;
    setSelectedRange(characterRangeAtPoint_(centre));
    observeMenuHide();
}

// Selects everything but the white space at both ends: "  hi there " gives {2, 8}. A text of white
// space alone leaves no selection.
void ZEBTextView::selectAll() {
    std::string trimmed = NSString::stringByTrimmingCharactersInSet(attributedString_.string(), NSCharacterSet::whitespaceAndNewlineCharacterSet());
    NSRange r = trimmed.empty() ? NSRange{NSNotFound, 0} : NSString::rangeOfString(attributedString_.string(), trimmed);
    setSelectedRange(r);
    observeMenuHide();
}

void ZEBTextView::menuDidHide() {
    // Removed before the menu is shown again, or each later closing would reopen it.
    NSNotificationCenter::defaultCenter().removeObserver(this, UIMenuControllerDidHideMenuNotification, nullptr);
    observingMenu_ = false;
    if (selectionView_) showMenu();
}

// US English if the checker offers it, else the first language it lists. An empty list still gives
// a usable code.
std::string ZEBTextView::spellingLanguage() {
    auto langs = UITextChecker::availableLanguages();
    return langs.empty() ? "en_US" : (std::find(langs.begin(), langs.end(), "en_US") != langs.end() ? "en_US" : langs.front());
}

// Underlines misspelt words up to the one at g. The search starts one unit before g: for a word at
// 10 it starts at 9, and a hit that begins after 10 ends the loop. A word is marked only if the
// checker has an answer for its guesses, and the text is set again only if an underline was really
// added, which saves a layout.
void ZEBTextView::checkSpellingForRange(NSRange g) {
    if (!textChecker_) return;
    mutableAttributedString_ = NSMutableAttributedString(attributedString_);
    const std::string& s = attributedString_.string();
    NSUInteger n = attributedString_.length();
    std::string lang = spellingLanguage();
    if (n > 0 && g.location != NSNotFound) {
        NSInteger start = std::max<NSInteger>(static_cast<NSInteger>(g.location) - 1, 0);
        while (true) {
            NSRange w = textChecker_->rangeOfMisspelledWordInStringRangeStartingAtWrapLanguage(s, {0, n - 1}, start, false, lang);
            if (w.location == NSNotFound || w.location > g.location) break;
            if (textChecker_->guessesForWordRangeInStringLanguage(w, s, lang)) mutableAttributedString_.addAttributesRange(correctionAttributes_, w);
            // On by the word's length less one, and at least one: a one-letter word does not loop.
            start = static_cast<NSInteger>(w.location) + std::max<NSInteger>(1, static_cast<NSInteger>(w.length) - 1);
            if (start >= static_cast<NSInteger>(n)) break;
        }
    }
    if (!(attributedString_ == mutableAttributedString_)) setAttributedString(mutableAttributedString_);
}

// Moves the spelling highlight. Setting a word removes the caret and the word's underline and
// prepares the menu of suggestions; clearing it brings the caret back if the view is being edited
// and nothing is selected. The field is stored first because the menu's position is worked out
// from it.
void ZEBTextView::setCorrectionRange(NSRange c) {
    NSRange previous = correctionRange_;
    correctionRange_ = c;
    if (c == previous && c.location == NSNotFound && c.length == 0) return;
    if (has(c)) {
        if (caretView_) caretView_->removeFromSuperview();
        removeCorrectionAttributesForRange(c);
        showCorrectionMenuForRange(c);
    } else if (caretView_ && !caretView_->superview() && editing_ && selectedRange_.length == 0) {
        textContentView_->addSubview(caretView_);
        caretView_->delayBlink();
    }
    redrawContent();
}

// Runs some time after a tap, so it reads the caret as it is by then. The search is limited to the
// word there, words of one unit are skipped, and a correctly spelt word clears any earlier
// highlight.
void ZEBTextView::showCorrectionMenu() {
    if (!editing_ || !textChecker_) return;
    NSRange w = characterRangeAtIndex(selectedRange_.location);
    if (w.location == NSNotFound || w.length < 2) return;
    NSRange m = textChecker_->rangeOfMisspelledWordInStringRangeStartingAtWrapLanguage(attributedString_.string(), w, 0, true,
                                                                                       spellingLanguage());
    setCorrectionRange(m.location == NSNotFound ? NSRange{NSNotFound, 0} : m);
}

void ZEBTextView::showCorrectionMenuForRange(NSRange c) {
    if (!has(c)) return;
    NSUInteger len = attributedString_.length();
    if (c.location >= len) return;
    // The range may come from before an edit, so it is cut to the present text: {8, 5} in a text
    // of 10 becomes {8, 2}.
    c.length = std::min(c.length, len - c.location);
    removeCorrectionAttributesForRange(c);
    auto& menu = UIMenuController::sharedMenuController();
    if (menu.isMenuVisible()) return;
    // Makes canPerformActionWithSender accept the spelling actions alone until the selection next
    // changes.
    ignoreSelectionMenu_ = true;
    auto guesses = textChecker_ ? textChecker_->guessesForWordRangeInStringLanguage(c, attributedString_.string(), spellingLanguage())
                                : std::nullopt;
    menu.setTargetRectInView(menuPresentationRect(), sharedAs<UIView>());
    std::vector<UIMenuItem> items;
    if (guesses && !guesses->empty()) {
        for (const std::string& guess : *guesses) {
            // A menu item carries only an action name, so each guess gets a name made from its
            // hash, and the map leads back from that name to the word. The mask keeps 31 bits, so
            // the number prints without a minus sign. The prefix is what the two action methods
            // look for.
            std::string name = NSString::stringWithFormat("spellCheckMenu_%i:", static_cast<int>(std::hash<std::string>()(guess) & 0x7fffffff));
            menuItemActions_[name] = guess;
            items.push_back({guess, name, nullptr});
            if (items.size() == 4) break;
        }
    } else {
        items.push_back({"No Replacements Found", "spellCheckMenuEmpty:", nullptr});
    }
    menu.menuItems = items;
    std::weak_ptr<ZEBTextView> weak = sharedAs<ZEBTextView>();
    // The queued block looks at the view only to learn whether it still exists, so no menu opens
    // for an editor that has gone.
    DispatchQueue::main()->after(kSpellingMenuDelay, [weak] {
        if (weak.lock()) UIMenuController::sharedMenuController().setMenuVisibleAnimated(true, true);
    });
}

// Swaps the misspelt word for the chosen guess. An unknown action name changes no text, but the
// highlight and the suggestions are cleared in either case.
void ZEBTextView::spellingCorrection(const std::string& action) {
    NSRange r = has(correctionRange_) ? correctionRange_ : characterRangeAtIndex(selectedRange_.location);
    if (has(r)) {
        auto it = menuItemActions_.find(action);
        if (it != menuItemActions_.end()) {
            std::string replacement = it->second;
            auto d = inputDelegate_.lock();
            if (d) d->textWillChange(this);
            // replaceRangeWithText edits the mutable string as it stands, so that string is first
            // made equal to the present text.
            mutableAttributedString_ = NSMutableAttributedString(attributedString_);
            maybeDeleteEmojiInRange(r);
            replaceRangeWithText(r, replacement);
            maybeUpdateEmojiCharacterIndexes();
            if (d) d->textDidChange(this);
            removeCorrectionAttributesForRange({r.location, NSString::length(replacement)});
        }
    }
    correctionRange_ = {NSNotFound, 0};
    setCorrectionRange({NSNotFound, 0});
    menuItemActions_.clear();
    UIMenuController::sharedMenuController().menuItems.clear();
}

void ZEBTextView::spellCheckMenuEmpty() { setCorrectionRange({NSNotFound, 0}); }

// Takes spelling underlines off a range, which is first cut to the text: {8, 5} in a text of 10
// becomes {8, 2}. The work is done on a copy, so the string and its layout are replaced only if
// something changed.
void ZEBTextView::removeCorrectionAttributesForRange(NSRange g) {
    NSUInteger len = attributedString_.length();
    if (len == 0 || g.location == NSNotFound) return;
    NSMutableAttributedString copy(attributedString_);
    NSRange clean{std::min(g.location, len - 1), 0};
    clean.length = std::min(g.length, len - clean.location);
    copy.removeAttributeRange(NSUnderlineStyleAttributeName, clean);
    if (copy == attributedString_) return;   // nothing to take off: no new layout
    setAttributedString(copy);
}
