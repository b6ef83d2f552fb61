/*
 * Wraps a text editor in a field that grows with its text, with an emoji button at its right.
 * Exactly one of two editors exists, kit_ from iOS 7 on and zeb_ before that; textView_ points to
 * the same object for what both share. Typing and text set by code meet in textChanged, where
 * refreshHeight measures the text, keeps the height between minHeight_ and maxHeight_, and
 * switches scrolling on at the maximum. The editors' callbacks are passed on to one delegate under
 * common names. Fields are made with initWithFrame, because the editors' delegates need a shared
 * pointer that does not exist inside the constructor.
 */
#include "Classes/Controllers/Chat/HXGrowingTextView.h"

#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/CALayer.h"

#include <cmath>

namespace {

UIColorPtr brandBlue() { return UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1); }

}  // namespace

HXGrowingTextView::HXGrowingTextView(CGRect frame) : UIView(frame) {
    const CGRect inner{{0, 0}, frame.size};
    if (NSObjectHXAdditions::isIOS7OrHigher()) {
        kit_ = HXEmojiTextKitView::create(inner);
        kit_->textContainerInset = {8, 0, 8, 0};
        kit_->traits.autocapitalizationType = UITextAutocapitalizationTypeSentences;
        textView_ = kit_;
    } else {
        zeb_ = ZEBTextView::create(inner);
        zeb_->traits.autocapitalizationType = UITextAutocapitalizationTypeSentences;
        zeb_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleRightMargin);
        textView_ = zeb_;
    }
    // The field grows instead of scrolling at first; setScrolling turns this on when the largest
    // height is reached.
    textView_->setScrollEnabled(false);
    textView_->bounces = true;
    textView_->scrollsToTop = false;
    textView_->setContentInset({0, 0, 0, 0});
    textView_->showsHorizontalScrollIndicator = false;
    textView_->setBackgroundColor(UIColor::clearColor());
    textView_->setScrollIndicatorInsets({10, 0, 8, 3});
    textView_->setContentMode(UIViewContentModeRedraw);
    addSubview(textView_);

    // A strip as tall as the field, added before the button so that it lies beneath it.
    // layoutSubviews gives it its place.
    emojiButtonBG_ = UIView::create(CGRectZero);
    emojiButtonBG_->setBackgroundColor(UIColor::clearColor());
    addSubview(emojiButtonBG_);
    emojiButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    emojiButton_->imageView()->setContentMode(UIViewContentModeScaleToFill);
    emojiButton_->setAccessibilityHint(NSLocalizedString("emoji-button-accessibility-hint"));
    const CGSize icon{20, 20};
    auto grey = UIColor::colorWithWhiteAlpha(0.8, 1);
    emojiButton_->setImageForState(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("emoji.pdf", icon, grey),
                                   UIControlStateNormal);
    emojiButton_->setImageForState(
        UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("emojiActive.pdf", icon, grey),
        UIControlStateHighlighted);
    emojiButton_->setImageForState(
        UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("emoji.pdf", icon, brandBlue()),
        UIControlStateSelected);
    emojiButton_->setFrame({{0, 0}, {kEmojiButtonSize, kEmojiButtonSize}});
    emojiButton_->setImageEdgeInsets({3, 0, 0, -1});
    // The flexible left and top margins keep the button at the bottom right while the field grows
    // upwards or widens.
    emojiButton_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleTopMargin);
    addSubview(emojiButton_);

    // The height given at creation becomes the smallest height for good; later frames and line
    // limits don't change it.
    minHeight_ = frame.size.height;
    setBackgroundColor(UIColor::clearColor());
    layer()->setCornerRadius(3);
    layer()->setBorderWidth(UIViewHXAdditions::thinnestSafeLine());
    layer()->setBorderColor(UIColor::colorWithWhiteAlpha(0.65, 1));
    // While one of these three tracks a touch, no other view in the window gets touches, so a tap
    // on the button can't overlap with one in the text.
    setExclusiveTouch(true);
    emojiButton_->setExclusiveTouch(true);
    textView_->setExclusiveTouch(true);
}

std::shared_ptr<HXGrowingTextView> HXGrowingTextView::initWithFrame(CGRect frame) {
    auto view = std::make_shared<HXGrowingTextView>(frame);
    if (view->kit_) {
        view->kit_->setDelegate(std::static_pointer_cast<HXEmojiTextKitViewDelegate>(view));
    } else {
        view->zeb_->setDelegate(std::static_pointer_cast<ZEBTextViewDelegate>(view));
        // The older editor lays out its first line only after its first edit.
        view->zeb_->insertText(" ");
        view->zeb_->deleteBackward();
    }
    // Has to come after the delegate is set: for the older editor this measures sample text and
    // then attaches the delegate again through the shared pointer.
    view->setMaxNumberOfLines(7);
    return view;
}

// An editor may still be held elsewhere when the field goes, so its delegate is cleared to keep it
// from calling back into a destroyed object.
HXGrowingTextView::~HXGrowingTextView() {
    if (kit_) kit_->setDelegate(std::shared_ptr<HXEmojiTextKitViewDelegate>());
    if (zeb_) zeb_->setDelegate(std::shared_ptr<ZEBTextViewDelegate>());
}

// Gives both editors one interface for text, font and emoji. It dereferences without a check,
// which relies on the constructor having made one of them.
HXEmojiTextAdditions& HXGrowingTextView::editor() const {
    if (kit_) return *kit_;
    return *zeb_;
}

std::string HXGrowingTextView::text() const { return editor().text(); }

// Calls textChanged itself, so text set by code resizes the field and posts the notification just
// as typing does.
void HXGrowingTextView::setText(const std::string& text) {
    editor().setText(text);
    textChanged();
}

UIFont HXGrowingTextView::font() const { return editor().font(); }

// Line heights depend on the font, so both limits are applied again; the older editor's largest
// height is measured anew in the new font.
void HXGrowingTextView::setFont(const UIFont& font) {
    editor().setFont(font);
    setMaxNumberOfLines(maxNumberOfLines_);
    setMinNumberOfLines(minNumberOfLines_);
}

const HXEmojiList& HXGrowingTextView::emoji() const { return editor().emoji(); }

void HXGrowingTextView::addEmoji(const std::shared_ptr<HXEmoji>& emoji) {
    editor().addEmoji(emoji);
    textChanged();
}

void HXGrowingTextView::removeAllEmoji() { editor().clearAllEmoji(); }

void HXGrowingTextView::setTextInputView(const std::shared_ptr<UIView>& view) {
    inputView_ = view;
    editor().setTextInputView(view);
}

void HXGrowingTextView::deleteBackward() {
    if (kit_)
        kit_->deleteBackward();
    else
        zeb_->deleteBackward();
}

NSRange HXGrowingTextView::selectedRange() const { return kit_ ? kit_->selectedRange() : zeb_->selectedRange(); }

void HXGrowingTextView::setSelectedRange(NSRange range) {
    if (kit_)
        kit_->setSelectedRange(range);
    else
        zeb_->setSelectedRange(range);
}

// ---------------------------------------------------------------------------------------------
// Line limits

double HXGrowingTextView::sampleHeight(int lines) {
    // The height the editor takes for a sample of that many lines, measured without telling anyone.
    const std::string saved = editor().text();
    // The first line is a dash and each further line adds a break, so 3 gives "-", "|W|", "|W|" on
    // three lines. One or less gives the single dash.
    std::string sample = "-";
    for (int i = 1; i < lines; ++i) sample += "\n|W|";
    if (kit_) {
        // The delegate is detached and the editor hidden while the sample is in it, so neither the
        // sample nor the restored text is reported as an edit or seen on screen. The delegate goes
        // back only after the saved text does.
        kit_->setDelegate(std::shared_ptr<HXEmojiTextKitViewDelegate>());
        kit_->setHidden(true);
        // The qualified call goes straight to the base class's setter, past any override in the
        // emoji editor.
        kit_->UITextView::setText(sample);
        double h = measuredHeight();
        kit_->UITextView::setText(saved);
        kit_->setHidden(false);
        kit_->setDelegate(sharedAs<HXEmojiTextKitViewDelegate>());
        return h;
    }
    zeb_->setDelegate(std::shared_ptr<ZEBTextViewDelegate>());
    zeb_->setHidden(true);
    zeb_->setText(sample);
    // The content size follows from layout, so layout is forced before it is read; otherwise it
    // could still describe the saved text.
    zeb_->layoutIfNeeded();
    double h = zeb_->contentSize().height;
    zeb_->setText(saved);
    zeb_->setHidden(false);
    zeb_->setDelegate(sharedAs<ZEBTextViewDelegate>());
    return h;
}

// The TextKit editor has a fixed largest height, and n is merely remembered for it. The older
// editor takes the height of n sample lines.
void HXGrowingTextView::setMaxNumberOfLines(int n) {
    if (kit_)
        maxHeight_ = kTextKitMaxHeight;
    else {
        maxHeight_ = sampleHeight(n);
        sizeToFit();
    }
    maxNumberOfLines_ = n;
}

void HXGrowingTextView::setMinNumberOfLines(int n) {
    (void)sampleHeight(n);   // minHeight keeps the value it got at creation
    sizeToFit();
    minNumberOfLines_ = n;
}

// The insets themselves are applied by layoutSubviews and resizeTextView, which both read
// contentInset_.
void HXGrowingTextView::setContentInset(UIEdgeInsets insets) {
    contentInset_ = insets;
    setMaxNumberOfLines(maxNumberOfLines_);
    setMinNumberOfLines(minNumberOfLines_);
}

// Only an empty field goes back to its smallest height. One with text is left to refreshHeight,
// which knows how much room the text needs.
void HXGrowingTextView::sizeToFit() {
    if (!editor().text().empty()) return;
    CGRect f = frame();
    f.size.height = minHeight_;
    UIView::setFrame(f);
}

// Reports the present height without changing it, so the delegate can lay itself out before the
// first edit.
void HXGrowingTextView::setInitialHeight() {
    if (auto d = delegate()) d->growingTextViewDidChangeHeight(this, frame().size.height);
}

// ---------------------------------------------------------------------------------------------
// Height

bool HXGrowingTextView::editorHasText() const { return kit_ ? kit_->hasText() : zeb_->hasText(); }

double HXGrowingTextView::measuredHeight() const {
    if (kit_) {
        const NSUInteger length = kit_->textStorage().length();
        // The length is unsigned, so length - 1 below would wrap around on empty text. The 0
        // returned here becomes minHeight_ in refreshHeight.
        if (length == 0) return 0;
        auto manager = kit_->layoutManager();
        // The last glyph (of the last character: glyphs and characters differ where clusters
        // hold several units), and after a final line break the empty line the caret stands on,
        // which the glyph of the line break does not reach: measured without it, a Return left
        // the new line out of the field while the caret went there.
        NSRange last = manager->glyphRangeForCharacterRange({length - 1, 1});
        CGRect r = manager->boundingRectForGlyphRangeInTextContainer(last, kit_->textContainer().get());
        // Say the last glyph lies at y 40 with height 20: the bottom is 60. If the text ends in a
        // line break, the empty line after it may reach from 60 to 80, so the bottom becomes 80
        // and the result 95.
        double bottom = r.origin.y + r.size.height;
        CGRect extra = manager->extraLineFragmentRect();
        if (!CGRectIsEmpty(extra)) bottom = std::max(bottom, CGRectGetMaxY(extra));
        return bottom + 15;
    }
    return zeb_->contentSize().height;
}

// Turning scrolling on acts only when it was off, so the indicators flash and the caret is sought
// once per change, not at each keystroke. Turning it off can be repeated freely.
void HXGrowingTextView::setScrolling(bool on) {
    if (on && !textView_->isScrollEnabled()) {
        textView_->setScrollEnabled(true);
        textView_->flashScrollIndicators();
        // From now on the text scrolls: the caret's line comes into view.
        if (kit_) kit_->scrollRangeToVisible(kit_->selectedRange());
    } else if (!on) {
        textView_->setScrollEnabled(false);
    }
}

// Takes the measured height, raised to minHeight_ and capped at maxHeight_, and resizes only if
// the editor's height differs. With limits 34 and 100 and a height of 80, text measuring 130 gives
// 100 and scrolling; cut back to 60, the field shrinks to 60 and stops scrolling.
void HXGrowingTextView::refreshHeight() {
    double measured = measuredHeight();
    double newHeight = (measured < minHeight_ || !editorHasText()) ? minHeight_ : measured;
    const double current = textView_->frame().size.height;
    if (current > maxHeight_) newHeight = maxHeight_;
    if (current != newHeight) {
        if (newHeight > maxHeight_ && current <= maxHeight_) newHeight = maxHeight_;
        if (newHeight <= maxHeight_) {
            if (animateHeightChange_) {
                // The completion runs after the animation, when the field may be gone, hence the
                // weak pointer. With animation the delegate hears of the new height only then;
                // without it, at once.
                std::weak_ptr<HXGrowingTextView> weak = sharedAs<HXGrowingTextView>();
                UIView::animateWithDurationDelayOptionsAnimationsCompletion(
                    0.1, 0, UIViewAnimationOptionAllowUserInteraction | UIViewAnimationOptionBeginFromCurrentState,
                    [this, newHeight] { resizeTextView(newHeight); },
                    [weak, newHeight](bool) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (auto d = self->delegate()) d->growingTextViewDidChangeHeight(self.get(), newHeight);
                    });
            } else {
                resizeTextView(newHeight);
                if (auto d = delegate()) d->growingTextViewDidChangeHeight(this, newHeight);
            }
        }
        // Comes after the resize, so the caret's line is sought in the field's new size.
        setScrolling(newHeight >= maxHeight_);
    }
    // A field that holds its whole text shows it from the top: text scrolled while the field was
    // smaller, or at its largest before it was emptied, would hide its first line.
    if (!textView_->isScrollEnabled() && textView_->contentOffset() != CGPointZero) textView_->setContentOffsetAnimated(CGPointZero, false);
    // Sent on every call, whether the height changed or not, since the text may change without
    // needing more room.
    if (auto d = delegate()) d->growingTextViewDidChange(this);
}

void HXGrowingTextView::resizeTextView(double height) {
    // The delegate is told before any frame moves, so it can still read the old height from the
    // field.
    if (auto d = delegate()) d->growingTextViewWillChangeHeight(this, height);
    CGRect f = frame();
    f.size.height = height;
    UIView::setFrame(f);
    textView_->setFrame({{contentInset_.left, contentInset_.top - contentInset_.bottom},
                         {f.size.width - (contentInset_.left + contentInset_.right + emojiButton_->frame().size.width - 2),
                          height}});
    // Called directly instead of being left to the next layout pass, so that the button and its
    // strip move in the same step, and in the same animation, as the field.
    layoutSubviews();
}

// The delegate is told of the change inside refreshHeight, so it hears of it before the
// notification's observers do.
void HXGrowingTextView::textChanged() {
    refreshHeight();
    NSNotificationCenter::defaultCenter().postNotificationName(kHXTextViewDidChangeNotification, this);
}

// ---------------------------------------------------------------------------------------------
// Layout and focus

void HXGrowingTextView::layoutSubviews() {
    UIView::layoutSubviews();
    const CGRect b = bounds();
    const double buttonWidth = emojiButton_->frame().size.width;
    // The editor gets the width left of the button plus 2 points. With a width of 300, no insets
    // and a 40-point button it is 262 wide; the button starts at 262 and reaches 2 points past the
    // right edge.
    CGRect engine{{contentInset_.left, 0},
                  {b.size.width - (contentInset_.left + contentInset_.right + buttonWidth - 2), b.size.height}};
    textView_->setFrame(engine);
    CGRect button = emojiButton_->frame();
    button.origin.x = engine.origin.x + b.size.width - (buttonWidth - 2);
    // The button stays at the bottom, beside the last line, however tall the field gets.
    button.origin.y = engine.origin.y + engine.size.height - button.size.height;
    emojiButton_->setFrame(button);
    emojiButtonBG_->setFrame({{button.origin.x, engine.origin.y}, {button.size.width, engine.size.height}});
}

// Only asks for layout: the editor follows the new frame in the next pass, and no height limit is
// changed.
void HXGrowingTextView::setFrame(CGRect frame) {
    UIView::setFrame(frame);
    setNeedsLayout();
}

// The inner editor is what takes the keyboard, so its answer is the one returned; isFirstResponder
// asks it too.
bool HXGrowingTextView::becomeFirstResponder() {
    UIView::becomeFirstResponder();
    return textView_->becomeFirstResponder();
}

bool HXGrowingTextView::resignFirstResponder() {
    UIView::resignFirstResponder();
    return textView_->resignFirstResponder();
}

bool HXGrowingTextView::isFirstResponder() const { return textView_->isFirstResponder(); }

void HXGrowingTextView::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    (void)touches;
    (void)event;
    // A touch that ends on the field itself, outside the editor, starts editing as well.
    textView_->becomeFirstResponder();
}

// Shared by both editors. shouldAllowFocus_ can veto the delegate's yes, but not turn its no into
// a yes. The delegate hears that editing will begin only when it really may.
bool HXGrowingTextView::mayBeginEditing() {
    auto d = delegate();
    bool may = shouldAllowFocus_;
    if (d && d->respondsToShouldBeginEditing()) may = d->growingTextViewShouldBeginEditing(this) && shouldAllowFocus_;
    if (may && d) d->growingTextViewWillBeginEditing(this);
    return may;
}

// The delegate gets the link with a thumbnail limited to 200, not the full image. Without an image
// it still gets the link, with a null thumbnail.
void HXGrowingTextView::pasteGif(const std::shared_ptr<UIImage>& image, const std::string& url) {
    auto thumbnail = image ? UIImageHXAdditions::scaleAndRotateWithMaxResolution(image, 200) : nullptr;
    if (auto d = delegate()) d->growingTextViewDidPasteGifURLThumbnail(this, url, thumbnail);
}

// ---------------------------------------------------------------------------------------------
// The TextKit editor

bool HXGrowingTextView::textViewShouldBeginEditing(UITextView*) { return mayBeginEditing(); }

bool HXGrowingTextView::textViewShouldEndEditing(UITextView*) {
    auto d = delegate();
    // Without a delegate nothing objects, and editing may end.
    return d ? d->growingTextViewShouldEndEditing(this) : true;
}

void HXGrowingTextView::textViewDidBeginEditing(UITextView*) {
    if (auto d = delegate()) d->growingTextViewDidBeginEditing(this);
}

void HXGrowingTextView::textViewDidEndEditing(UITextView*) {
    if (auto d = delegate()) d->growingTextViewDidEndEditing(this);
}

bool HXGrowingTextView::textViewShouldChangeTextInRangeReplacementText(UITextView*, NSRange range, const std::string& text) {
    kit_->setNeedsLayout();
    // Deleting in an empty field changes nothing, so it is refused without asking the delegate.
    if (!kit_->hasText() && text.empty()) return false;
    auto d = delegate();
    // A delegate that judges text changes decides alone: it is not asked about Return separately
    // and has to handle "\n" in this call.
    if (d && d->respondsToShouldChangeText()) return d->growingTextViewShouldChangeTextInRangeReplacementText(this, range, text);
    if (text == "\n" && d && d->respondsToShouldReturn() && d->growingTextViewShouldReturn(this)) {
        // An accepted Return closes the keyboard, and the false below keeps the line break out of
        // the text.
        kit_->resignFirstResponder();
        return false;
    }
    return true;
}

void HXGrowingTextView::textViewDidChange(UITextView*) { textChanged(); }

// Measures the pasted text by itself, at the editor's width. If that alone exceeds the largest
// height, the field goes there in one step without animation; shorter text is left to the usual
// height change. A measured 120.2 counts as 122, one point added and then rounded up.
void HXGrowingTextView::emojiTextViewDidPasteText(HXEmojiTextKitView*, const std::string& text) {
    if (kit_->frame().size.height >= maxHeight_) return;
    NSAttributes attributes{{NSFontAttributeName, kit_->font()}};
    CGRect r = NSStringDrawing::boundingRectWithSize(text, {kit_->frame().size.width, 20000},
                                                     NSStringDrawingUsesLineFragmentOrigin, attributes);
    double h = std::ceil(r.size.height + 1);
    if (h > maxHeight_) {
        resizeTextView(maxHeight_);
        // setScrolling(true) does its work only from the off state, so scrolling is switched off
        // first to make sure the caret is brought into view.
        textView_->setScrollEnabled(false);
        setScrolling(true);
    }
}

void HXGrowingTextView::emojiTextViewDidPasteImage(HXEmojiTextKitView*, const std::shared_ptr<UIImage>& image) {
    if (auto d = delegate()) d->growingTextViewDidAttachImage(this, image);
}

void HXGrowingTextView::emojiTextViewDidPasteGifImageWithURL(HXEmojiTextKitView*, const std::shared_ptr<UIImage>& image,
                                                             const std::string& url) {
    pasteGif(image, url);
}

// ---------------------------------------------------------------------------------------------
// The older editor

bool HXGrowingTextView::zebTextViewShouldBeginEditing(ZEBTextView*) { return mayBeginEditing(); }

// Only the older editor reports that editing will end, and it can't be refused here; the TextKit
// editor asks whether it may end instead. A delegate serving both can't count on either call.
void HXGrowingTextView::zebTextViewWillEndEditing(ZEBTextView*) {
    if (auto d = delegate()) d->growingTextViewWillEndEditing(this);
}

void HXGrowingTextView::zebTextViewDidBeginEditing(ZEBTextView*) {
    if (auto d = delegate()) d->growingTextViewDidBeginEditing(this);
}

void HXGrowingTextView::zebTextViewDidEndEditing(ZEBTextView*) {
    if (auto d = delegate()) d->growingTextViewDidEndEditing(this);
}

// Joins the same path as the TextKit editor, so height and notification behave alike for both.
void HXGrowingTextView::zebTextViewDidChange(ZEBTextView*) { textChanged(); }

void HXGrowingTextView::zebTextViewDidPasteImage(ZEBTextView*, const std::shared_ptr<UIImage>& image) {
    if (auto d = delegate()) d->growingTextViewDidAttachImage(this, image);
}

void HXGrowingTextView::zebTextViewDidPasteGifImageWithURL(ZEBTextView*, const std::shared_ptr<UIImage>& image,
                                                           const std::string& url) {
    pasteGif(image, url);
}
