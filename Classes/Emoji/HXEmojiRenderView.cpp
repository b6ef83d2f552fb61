/*
 * Draws attributed text and lays image views over the boxes its run delegates reserve for emoji.
 * Setting a text hides the old pictures, tops up the pool of image views and empties the measured
 * boxes. The next draw lays the text out, cuts the last line if needed, measures the boxes once
 * and pairs the k-th box with the k-th emoji. A draw that lacked a picture raises a flag, and the
 * sprite notification turns that flag into a layout pass, which requests another draw.
 */
#include "Classes/Emoji/HXEmojiRenderView.h"

#include "Classes/Emoji/HXAttributedStringGlyphInfo.h"
#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Model/HXEmoji.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIGraphics.h"

#include <cmath>

namespace {

constexpr const char* kTruncationMark = "\u2026";

}  // namespace

void HXEmojiRenderView::initialize() {
    auto& queue = ReusableViewQueue::defaultQueue();
    if (!queue.isRegistered(kEmojiImageViewReuseId)) queue.registerClass<HXEmojiRenderImageView>(kEmojiImageViewReuseId);
}

HXEmojiRenderView::HXEmojiRenderView(CGRect frame) : UIView(frame) {
    initialize();
    _emojiSize = HXEmojiManager::sharedEmoji().preferredEmojiSize();
    // Sheets are cut on the image queue; the view answers on the main queue, and only while some
    // picture it placed was missing.
    observation_ = NSNotificationCenter::defaultCenter().addObserverForName(
        kHXEmojiSpritesReadyNotification, nullptr, DispatchQueue::main(), [this](const NSNotification&) { someEmojiSpritesWereLoaded(); });
}

std::shared_ptr<HXEmojiRenderView> HXEmojiRenderView::initWithFrame(CGRect frame) {
    return std::make_shared<HXEmojiRenderView>(frame);
}

HXEmojiRenderView::~HXEmojiRenderView() {
    // The observer block holds a bare this, so it has to be unregistered before the members it
    // reads are destroyed.
    NSNotificationCenter::defaultCenter().removeObserver(observation_);
    auto& queue = ReusableViewQueue::defaultQueue();
    // Iterates over a copy of the subview list, so a change to that list while views are handed
    // back cannot invalidate the loop.
    for (const auto& view : std::vector<std::shared_ptr<UIView>>(subviews()))
        if (view->tag() == HXEmojiRenderImageView::kMarkerTag) queue.enqueueReusableObject(view, kEmojiImageViewReuseId);
    _emojiViews.clear();
}

void HXEmojiRenderView::someEmojiSpritesWereLoaded() {
    if (!_missingEmoji.load()) return;
    // Goes through layout because layoutSubviews requests the redraw, and drawRect is where
    // pictures are looked up and placed.
    setNeedsLayout();
}

NSMutableAttributedString HXEmojiRenderView::emojiFormattedAttributedStringForAttributedStringAndEmojiAndEmojiPlaceholderWithEmojiSize(
    const NSAttributedString& text, const std::vector<std::shared_ptr<HXEmoji>>& emoji, const std::string& placeholder,
    CGSize emojiSize) {
    NSMutableAttributedString copy(text);
    if (emoji.empty() || text.length() == 0) return copy;
    std::u16string marker = NSString::toUTF16(placeholder);
    if (marker.empty()) return copy;
    const std::u16string units = text.utf16();
    // Matching runs over UTF-16 units, the units NSRange counts in. Writing the bound as a sum
    // also keeps a marker longer than the text from wrapping the unsigned subtraction.
    for (NSUInteger i = 0; i + marker.size() <= units.size(); ++i) {
        if (units.compare(i, marker.size(), marker) != 0) continue;
        auto info = std::make_shared<HXAttributedStringGlyphInfo>();
        // For a 20 by 20 emoji the ascent is floor(10) + 4 = 14, the descent 6 and the width 22,
        // so ascent and descent always add up to the emoji height.
        float ascent = static_cast<float>(std::floor(emojiSize.height * 0.5) + 4);
        info->setAscent(ascent);
        info->setDescent(static_cast<float>(emojiSize.height) - ascent);
        info->setWidth(static_cast<float>(emojiSize.width + 2));
        NSRange range{i, marker.size()};
        copy.addAttributeValueRange(kCTForegroundColorAttributeName, CGColor::clearColor(), range);
        copy.addAttributeValueRange(kCTRunDelegateAttributeName,
                                    CTRunDelegate::create(info->ascent(), info->descent(), info->width(), info), range);
    }
    return copy;
}

void HXEmojiRenderView::setAttributedStringWithEmojiAndEmojiPlaceholder(std::optional<NSAttributedString> text,
                                                                        std::vector<std::shared_ptr<HXEmoji>> emoji,
                                                                        std::optional<std::string> placeholder) {
    // Every picture is hidden first because the pool never shrinks: going from five emoji to two
    // leaves three spare views, and drawRect unhides only those it places.
    for (const auto& view : subviews())
        if (view->tag() == HXEmojiRenderImageView::kMarkerTag) view->setHidden(true);
    _missingEmoji = false;
    _emoji = std::move(emoji);
    auto& queue = ReusableViewQueue::defaultQueue();
    initialize();
    while (_emojiViews.size() < _emoji.size()) {
        auto view = std::dynamic_pointer_cast<HXEmojiRenderImageView>(queue.dequeueReusableObjectWithIdentifier(kEmojiImageViewReuseId));
        // The cast gives null both for an empty queue and for a view of another class, and either
        // way a new view is made.
        if (!view) view = HXEmojiRenderImageView::initWithReuseIdentifier(kEmojiImageViewReuseId);
        view->setHidden(true);
        addSubview(view);
        _emojiViews.push_back(view);
    }
    setAttributedString(std::move(text));
    _placeholder = std::move(placeholder);
    // drawRect measures only while this map is empty, so leaving it filled would put the new
    // pictures over the old text's boxes.
    _emojiRects.clear();
    setNeedsDisplay();
}

void HXEmojiRenderView::layoutSubviews() {
    UIView::layoutSubviews();
    setNeedsDisplay();
}

void HXEmojiRenderView::drawRect(CGRect rect) {
    if (!attributedString_) return;
    const NSAttributedString& text = *attributedString_;
    // Without a current context only the drawing is skipped; layout, truncation state and picture
    // placement still take place.
    std::shared_ptr<CGContext> ctx = UIGraphicsGetCurrentContext();
    CGRect b = bounds();

    // The frame: the lines that fit the bounds (in single-line mode as wide as the text's own
    // lines); the view cuts the last one itself.
    TextLayoutOptions options;
    options.lineBreakMode = NSLineBreakByWordWrapping;
    CGSize path{singleLine_ ? kSingleLinePathWidth : b.size.width, b.size.height};
    _frame = TextLayout::cached(text, path, options);
    const auto& lines = _frame->lines();
    std::size_t n = lines.size();
    truncated_ = false;
    auto originOf = [&](std::size_t i) { return CGPoint{b.origin.x + lines[i].origin.x, b.origin.y + lines[i].origin.y}; };
    if (lineBreakMode_ == kTruncateTailLineBreakMode && n > 0) {
        // All lines but the last are drawn as laid out; the last one may have to be cut and is
        // handled below.
        if (ctx)
            for (std::size_t i = 0; i + 1 < n; ++i) _frame->drawLineInContext(*ctx, i, originOf(i));
        const TextLine& last = lines[n - 1];
        // The mark borrows the attributes of the first character so that it matches the text, with
        // a guard for an empty text.
        NSAttributedString mark(kTruncationMark, text.length() > 0 ? text.attributesAtIndex(0) : NSAttributes{});
        NSUInteger start = last.range.location;
        if (start == 0 && _frame->holdsWholeTextOnOneLine()) {
            // The frame's one line is the whole text (a blurb): it is drawn up to where it is cut,
            // with the mark after it, so the text is laid out no second time for the cut.
            auto markLine = TextLayout::cachedLine(mark);
            CGFloat markLineWidth = markLine->lines().empty() ? 0 : markLine->lines().front().width;
            std::optional<TextLayout::Cut> cut = _frame->cutToFit(rect.size.width, markLineWidth);
            CGPoint origin = originOf(0);
            if (cut) {
                truncated_ = true;
                if (ctx) {
                    ctx->saveGState();
                    const CGFloat far = 10000;
                    // The clip's right edge falls exactly where the mark starts. With origin.x 5
                    // and tokenX 180 it begins at -9995 and is 10180 wide, ending at 185. The
                    // large margins leave the other three sides uncut, and restoring the state
                    // afterwards keeps the mark itself from being clipped.
                    ctx->clipToRect(CGRectMake(origin.x - far, b.origin.y - far, far + cut->tokenX, b.size.height + 2 * far));
                    _frame->drawLineInContext(*ctx, 0, origin);
                    ctx->restoreGState();
                    markLine->drawLineInContext(*ctx, 0, {origin.x + cut->tokenX, origin.y});
                }
            } else if (ctx) {
                _frame->drawLineInContext(*ctx, 0, origin);
            }
        } else {
            // Takes everything from the start of the last line to the end of the text, not just
            // that line's range, so text that did not fit the frame still counts as overflow. With
            // a last line starting at 40 in a text of 100, 60 units are passed.
            auto cut = TextLayout::createTruncatedLine(text.attributedSubstringFromRange({start, text.length() - start}),
                                                       rect.size.width, mark);
            if (cut && !cut->lines().empty()) {
                truncated_ = cut->isTruncated();
                if (ctx) cut->drawLineInContext(*ctx, 0, originOf(n - 1));
            } else if (ctx) {
                _frame->drawLineInContext(*ctx, n - 1, originOf(n - 1));
            }
        }
    } else if (ctx) {
        _frame->drawInContext(*ctx, b.origin);
    }

    // Measuring, once per text: the box of every placeholder run, in the view's coordinates.
    if (!_emoji.empty() && _emojiRects.empty()) {
        for (std::size_t i = 0; i < n; ++i) {
            const TextLine& line = lines[i];
            for (const TextRun& run : line.runs) {
                if (!run.runDelegate()) continue;
                CGFloat xo = _frame->offsetForStringIndex(i, run.range.location);
                // Both forms give the top of the box. With baseline 30, ascent 14, descent 6 and
                // height 20, single-line mode gives 30 - 14 = 16 and the other gives 30 + 6 - 20 =
                // 16; they differ only when rounding up a fractional ascent or descent matters.
                CGFloat y = singleLine_ ? rect.origin.y + line.origin.y - std::ceil(run.ascent)
                                        : rect.origin.y + line.origin.y + std::ceil(run.descent) - _emojiSize.height;
                // Keyed by character index, so the ordered map later yields the boxes in text
                // order, which the pairing with _emoji relies on.
                _emojiRects[run.range.location] =
                    CGRectMake(rect.origin.x + line.origin.x + std::ceil(xo), y, _emojiSize.width, _emojiSize.height);
            }
        }
    }

    CGFloat markWidth = 0;
    // Without a default font the mark's width stays 0, and only emoji reaching past the view's
    // full width are left out.
    if (truncated_ && defaultFont_)
        markWidth = TextLayout::cachedLine(NSAttributedString(kTruncationMark, {{NSFontAttributeName, *defaultFont_}}))->size().width;

    // Placing the pictures over the boxes, in character order. What is missing is counted afresh
    // at each placing, so a sheet cut later redraws the view once, not for ever after.
    _missingEmoji = false;
    std::size_t k = 0;
    auto& manager = HXEmojiManager::sharedEmoji();
    for (const auto& [index, box] : _emojiRects) {
        if (k >= _emoji.size() || k >= _emojiViews.size()) break;
        auto picture = _emoji[k] ? manager.emojiForEmojiObject(*_emoji[k]) : nullptr;
        // Tested before the missing flag is set, so an emoji that is cut off never causes a
        // redraw. In a view 200 wide with a mark of 12 the limit is 188, and a box ending at 190
        // stops the placing.
        if (truncated_ && singleLine_ && CGRectGetMaxX(box) > b.size.width - markWidth) break;
        if (!picture) _missingEmoji = true;
        const auto& view = _emojiViews[k];
        view->setFrame(CGRectIntegral(box));
        // A missing picture still gets its view framed and shown, only empty; the redraw after the
        // sprites arrive fills it.
        view->setImage(picture);
        view->setHidden(false);
        ++k;
    }
}
