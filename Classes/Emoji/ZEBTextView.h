/*
 * Holds the text as one attributed string, with UTF-16 ranges for selection, marked text and
 * correction, and a separate list of the pack emoji that the placeholders stand for. The input
 * system talks in position and range objects; the small indexed classes wrap plain indexes for it,
 * and a parallel set of NSRange and index methods serves the view's own code. The text is laid out
 * into a shared, read-only layout, and a record of what was last drawn is compared with the
 * current state to decide on redrawing. Ownership runs downwards: the text view owns its content
 * view, while the pointers back to it and out to its delegate are weak.
 */
#pragma once
// The composer's rich text editor before system version 7.0: a scrolling, editable view that lays
// out and draws its text itself and speaks the text-input protocol by hand, with its own caret,
// selection handles, magnifying lens, edit menu, pasteboard handling and spelling corrections.
// Pack emoji stand in the text as one U+FFFD each and are drawn as pictures over invisible,
// emoji-sized boxes.

#include "Classes/Emoji/HXEmojiTextAdditions.h"
#include "Classes/Emoji/ZEBCaretView.h"
#include "Classes/Emoji/ZEBTextWindow.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Text/NSAttributedString.h"
#include "Platform/Text/TextLayout.h"
#include "Platform/UIKit/UIGestureRecognizer.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITextChecker.h"
#include "Platform/UIKit/UITextInput.h"
#include "Platform/UIKit/UITextInputTraits.h"

#include <map>
#include <memory>

// Needed ahead of the full class because the delegate and the content view both name it first.
class ZEBTextView;
class UIImage;
class UILongPressGestureRecognizer;
class UIPanGestureRecognizer;

// Each hook has a default body, so an implementer overrides just what it needs; the two "should"
// questions answer true unless overridden. Deriving from the scroll view's delegate lets one
// object serve both roles. The view arrives as a raw pointer that carries no ownership.
class ZEBTextViewDelegate : public UIScrollViewDelegate {
public:
    virtual bool zebTextViewShouldBeginEditing(ZEBTextView*) { return true; }
    virtual bool zebTextViewShouldEndEditing(ZEBTextView*) { return true; }
    virtual void zebTextViewWillBeginEditing(ZEBTextView*) {}
    virtual void zebTextViewWillEndEditing(ZEBTextView*) {}
    virtual void zebTextViewDidBeginEditing(ZEBTextView*) {}
    virtual void zebTextViewDidEndEditing(ZEBTextView*) {}
    virtual void zebTextViewDidChange(ZEBTextView*) {}
    virtual void zebTextViewDidChangeSelection(ZEBTextView*) {}
    virtual void zebTextViewDidSelectURL(ZEBTextView*, const std::string&) {}
    virtual void zebTextViewDidPasteImage(ZEBTextView*, const std::shared_ptr<UIImage>&) {}
    virtual void zebTextViewDidPasteGifImageWithURL(ZEBTextView*, const std::shared_ptr<UIImage>&, const std::string&) {}
};

// Positions, ranges and selection rectangles by UTF-16 index.
class ZEBIndexedPosition : public UITextIndexedPosition {
public:
    using UITextIndexedPosition::UITextIndexedPosition;
    static std::shared_ptr<ZEBIndexedPosition> positionWithIndex(NSUInteger i) { return std::make_shared<ZEBIndexedPosition>(i); }
};
class ZEBIndexedRange : public UITextIndexedRange {
public:
    using UITextIndexedRange::UITextIndexedRange;
    // A location of NSNotFound becomes a null pointer, so callers must check before dereferencing.
    // Length plays no part in the test: {NSNotFound, 0} gives null, while {5, 0} gives a real,
    // empty range, which is how a caret at index 5 is expressed.
    static std::shared_ptr<ZEBIndexedRange> rangeWithNSRange(NSRange r) {
        return r.location == NSNotFound ? nullptr : std::make_shared<ZEBIndexedRange>(r);
    }
};
class ZEBSelectionRect : public UITextSelectionRect {
public:
    explicit ZEBSelectionRect(CGRect r) : rect_(r) {}
    static std::shared_ptr<ZEBSelectionRect> selectionRectWithCGRect(CGRect r) { return std::make_shared<ZEBSelectionRect>(r); }
    CGRect rect() const override { return rect_; }

private:
    CGRect rect_;
};

// The subview the text is drawn in; it takes no touches.
class ZEBContentView : public UIView {
public:
    explicit ZEBContentView(CGRect frame);
    // Weak because the text view holds this view through a shared pointer; a strong pointer back
    // would form a cycle and neither would be freed. Lock it and check for null before use.
    std::weak_ptr<ZEBTextView> delegate;
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
};

class ZEBTextView : public UIScrollView, public UITextInput, public HXEmojiTextAdditions, public UIGestureRecognizerDelegate {
public:
    static UIColorPtr selectionColor();
    static UIColorPtr caretColor();
    static UIColorPtr spellingSelectionColor();
    static constexpr double kMenuDelayAfterTap = 0.35, kMenuDelayAfterDoubleTap = 0.1, kDoubleTapWindow = 0.6;
    static constexpr double kSpellingMenuDelay = 0.2;

    explicit ZEBTextView(CGRect frame = CGRectZero);
    ~ZEBTextView() override;
    // Gives a view that already has a shared owner. A weak pointer to the view, such as the
    // content view's delegate, can only come from a shared one, and none exists yet while the
    // constructor is running.
    static std::shared_ptr<ZEBTextView> create(CGRect frame = CGRectZero);

    // ---- text model ----
    std::weak_ptr<ZEBTextViewDelegate> delegate() const { return delegate_; }
    // Declaring this overload would hide the scroll view's own setDelegate, so the
    // using-declaration below brings that one back and both can be called on this class. The
    // delegate is kept weakly, so the caller must keep it alive.
    void setDelegate(const std::shared_ptr<ZEBTextViewDelegate>& d);
    using UIScrollView::setDelegate;
    // Returns a reference to the live member, so later edits show through it. Take a copy if the
    // old text is needed after a change.
    const NSAttributedString& attributedString() const { return attributedString_; }
    void setAttributedString(const NSAttributedString& s);
    // Pack emoji appear here only as U+FFFD, so the string alone can't tell one from another;
    // emoji() holds that. The result is a byte string, so UTF-16 ranges are not offsets into it:
    // U+FFFD is one index but three bytes in UTF-8.
    std::string text() const override { return attributedString_.string(); }
    void setText(const std::string& text) override;
    UIFont font() const override { return font_; }
    void setFont(const UIFont& font) override;
    bool isEditable() const { return editable_; }
    void setEditable(bool e);
    NSRange selectedRange() const { return selectedRange_; }
    void setSelectedRange(NSRange r);
    NSRange markedRange() const { return markedRange_; }
    // Stores the range and nothing else: no bounds check, redraw or delegate call happens here, so
    // the caller must pass a range that fits the current text.
    void setMarkedRange(NSRange r) { markedRange_ = r; }
    NSRange correctionRange() const { return correctionRange_; }
    void setCorrectionRange(NSRange r);
    const NSAttributes& defaultAttributes() const { return defaultAttributes_; }
    // Replaces the stored attributes without touching text that is already there.
    void setDefaultAttributes(const NSAttributes& a) { defaultAttributes_ = a; }
    const NSAttributes& correctionAttributes() const { return correctionAttributes_; }
    const std::map<std::string, std::string>& menuItemActions() const { return menuItemActions_; }
    const HXEmojiList& emoji() const override { return emoji_; }
    std::shared_ptr<UIView> hx_textInputView() const { return hxTextInputView_; }
    // This is the view that textInputView() hands to the input system. It is separate from
    // inputView, which setTextInputView() writes, so setting one leaves the other unchanged.
    void setHx_textInputView(const std::shared_ptr<UIView>& v) { hxTextInputView_ = v; }
    std::shared_ptr<ZEBContentView> textContentView() const { return textContentView_; }
    // A plain field, so assigning it has no side effect. As usual in UIKit, a change made while
    // the view is first responder shows after reloadInputViews().
    std::shared_ptr<UIView> inputView;
    UITextInputTraits traits;
    std::shared_ptr<ZEBCaretView> caretView() const { return caretView_; }
    std::shared_ptr<ZEBSelectionView> selectionView() const { return selectionView_; }
    // Returns the stored pointer as it is, which is null until a window has been assigned.
    // zebTextWindow() is the non-const counterpart.
    std::shared_ptr<ZEBTextWindow> textWindow() const { return textWindow_; }
    const std::map<NSUInteger, CGRect>& emojiRects() const { return emojiRects_; }
    bool isEditing() const { return editing_; }
    // The layout is const and shared, so a caller can go on reading the one it holds after the
    // view has moved on to another.
    std::shared_ptr<const TextLayout> frameLayout() const { return frame_; }

    // ---- layout and drawing ----
    void textChanged();
    // Being const, it can't replace the stored layout, so a width can be tried out without
    // disturbing what is on screen.
    CGFloat boundingHeightForWidth(CGFloat width) const;
    void drawContentInRect(CGRect rect);
    void layoutSubviews() override;
    // A text made of a single pack emoji counts as text, since its placeholder gives a length of
    // 1.
    bool hasText() const override { return attributedString_.length() > 0; }
    void drawBoundingRangeAsSelectionCornerRadius(NSRange range, CGFloat radius, CGContext& ctx);
    // The rectangles are taken by value, so the caller's list stays as it was whatever is done to
    // them here.
    void drawPathFromRectsCornerRadius(std::vector<CGRect> rects, CGFloat radius, CGContext& ctx);
    static NSRange rangeIntersectionWithSecond(NSRange a, NSRange b);

    // ---- text input, hit testing, editing ----
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    std::optional<std::string> textInRange(const std::shared_ptr<UITextRange>& range) const override;
    void replaceRangeWithText(const std::shared_ptr<UITextRange>& range, const std::string& text) override;
    // Index form of the method above, for callers that already hold an NSRange and need no range
    // object.
    void replaceRangeWithText(NSRange range, const std::string& text);
    std::shared_ptr<UITextRange> selectedTextRange() const override;
    void setSelectedTextRange(const std::shared_ptr<UITextRange>& range) override;
    // In the text-input protocol null means that no text is marked. The stored range starts at
    // NSNotFound, which rangeWithNSRange() maps to exactly that.
    std::shared_ptr<UITextRange> markedTextRange() const override;
    // By the protocol's convention the selected range counts from the start of the marked text,
    // not of the document: with marked text beginning at 10, {2, 0} means a caret at index 12.
    void setMarkedTextSelectedRange(const std::string& text, NSRange selected) override;
    void unmarkText() override;
    std::shared_ptr<UITextPosition> beginningOfDocument() const override;
    std::shared_ptr<UITextPosition> endOfDocument() const override;
    std::shared_ptr<UITextRange> textRangeFromPositionToPosition(const std::shared_ptr<UITextPosition>& a,
                                                                 const std::shared_ptr<UITextPosition>& b) const override;
    // The offset is signed but indexes are unsigned. Moving by -3 from index 2 would wrap to a
    // huge value in unsigned arithmetic, so limits have to be tested before the result becomes an
    // index.
    std::shared_ptr<UITextPosition> positionFromPositionOffset(const std::shared_ptr<UITextPosition>& p, NSInteger offset) const override;
    std::shared_ptr<UITextPosition> positionFromPositionInDirectionOffset(const std::shared_ptr<UITextPosition>& p,
                                                                          UITextLayoutDirection d, NSInteger offset) const override;
    UITextComparison comparePositionToPosition(const std::shared_ptr<UITextPosition>& a,
                                               const std::shared_ptr<UITextPosition>& b) const override;
    NSInteger offsetFromPositionToPosition(const std::shared_ptr<UITextPosition>& a, const std::shared_ptr<UITextPosition>& b) const override;
    std::shared_ptr<UITextInputTokenizer> tokenizer() override { return tokenizer_; }
    std::shared_ptr<UITextPosition> positionWithinRangeFarthestInDirection(const std::shared_ptr<UITextRange>& r,
                                                                           UITextLayoutDirection d) const override;
    std::shared_ptr<UITextRange> characterRangeByExtendingPositionInDirection(const std::shared_ptr<UITextPosition>& p,
                                                                              UITextLayoutDirection d) const override;
    CGRect firstRectForRange(const std::shared_ptr<UITextRange>& r) override;
    CGRect caretRectForPosition(const std::shared_ptr<UITextPosition>& p) override;
    std::vector<std::shared_ptr<UITextSelectionRect>> selectionRectsForRange(const std::shared_ptr<UITextRange>& r) override;
    std::shared_ptr<UITextPosition> closestPositionToPoint(CGPoint p) override;
    std::shared_ptr<UITextPosition> closestPositionToPointWithinRange(CGPoint p, const std::shared_ptr<UITextRange>&) override;
    std::shared_ptr<UITextRange> characterRangeAtPoint(CGPoint p) override;
    std::shared_ptr<UIView> textInputView() const override { return hxTextInputView_; }
    // The whole text shares one font, so position and direction are ignored and the answer is
    // never empty.
    std::optional<UIFont> textStylingAtPositionInDirection(const std::shared_ptr<UITextPosition>&, UITextStorageDirection) const override {
        return font_;
    }
    NSUInteger closestIndexToPoint(CGPoint p) const;
    NSUInteger closestWhiteSpaceIndexToPoint(CGPoint p) const;
    // The trailing underscore keeps this apart from the protocol method with the same parameter,
    // since C++ can't overload on return type alone. This one returns a plain NSRange instead of a
    // range object.
    NSRange characterRangeAtPoint_(CGPoint p) const;
    NSRange characterRangeAtIndex(NSUInteger index) const;
    CGRect caretRectForIndex(NSUInteger index) const;
    CGRect firstRectForNSRange(NSRange r) const;
    std::vector<std::shared_ptr<UITextSelectionRect>> selectionRectsForNSRange(NSRange r) const;
    bool maybeDeleteTextInRange(NSRange r);
    void nudgeSelectionRange();
    bool canBecomeFirstResponder() const override;
    bool canResignFirstResponder() const override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void reloadInputViews() override;

    // ---- caret, selection, lens, gestures ----
    void selectionChanged();
    std::shared_ptr<ZEBTextWindow> zebTextWindow();
    void tap(UIGestureRecognizer& g);
    void doubleTap(UIGestureRecognizer& g);
    void longPress(UIGestureRecognizer& g);
    void pan(UIGestureRecognizer& g);
    // The zero point is also the field's initial value, so this puts it back to its resting state.
    void clearBeingDoubleTapPoint() { beginDoubleTapPoint_ = CGPointZero; }
    bool gestureRecognizerShouldBegin(UIGestureRecognizer& g) override;
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer& g, UIGestureRecognizer& other) override;

    // ---- emoji ----
    void addEmoji(const std::shared_ptr<HXEmoji>& emoji) override;
    void clearAllEmoji() override;
    void maybeDeleteEmojiInRange(NSRange range) override;
    // Editing ahead of an emoji moves its placeholder: two characters inserted before one at index
    // 4 put it at 6, so an index recorded earlier no longer points at it.
    void maybeUpdateEmojiCharacterIndexes();
    // Sets the public inputView field, not the view returned by textInputView().
    void setTextInputView(const std::shared_ptr<UIView>& view) override { inputView = view; }

    // ---- menu, pasteboard, spelling ----
    void showMenu();
    CGRect menuPresentationRect() const;
    bool canPerformActionWithSender(const std::string& action, void* sender) const override;
    bool performActionWithSender(const std::string& action, void* sender) override;
    void cut();
    void copy();
    void paste();
    void select();
    void selectAll();
    void deleteSelection();
    void menuDidHide();
    void checkSpellingForRange(NSRange range);
    void showCorrectionMenu();
    void showCorrectionMenuForRange(NSRange range);
    void spellingCorrection(const std::string& action);
    void spellCheckMenuEmpty();
    void removeCorrectionAttributesForRange(NSRange range);
    static std::string spellingLanguage();

private:
    void commonSetup();
    // Returns a new string and changes neither the argument nor the view, so the result has to be
    // stored by the caller.
    NSAttributedString formatted(const NSAttributedString& s) const;
    NSInteger lineIndexAtPoint(CGPoint p) const;
    void cutOrDelete(bool toPasteboard);
    void emojiPicturesArrived();
    void observeMenuHide();

    std::weak_ptr<ZEBTextViewDelegate> delegate_;
    NSAttributedString attributedString_;
    NSMutableAttributedString mutableAttributedString_;
    // The working copy is a plain value with no null state, and an empty string is a legitimate
    // text, so a separate flag has to say whether the copy is in use.
    bool hasWorkingCopy_ = false;
    UIFont font_;
    bool editable_ = false;
    // The selection starts as a caret at index 0. The other two start at NSNotFound, meaning none,
    // because {0, 0} would be a real position at the start of the text.
    NSRange selectedRange_{0, 0}, markedRange_{NSNotFound, 0}, correctionRange_{NSNotFound, 0};
    NSAttributes defaultAttributes_, correctionAttributes_;
    std::map<std::string, std::string> menuItemActions_;
    HXEmojiList emoji_;
    std::shared_ptr<UIView> hxTextInputView_;
    std::shared_ptr<ZEBContentView> textContentView_;
    std::shared_ptr<UITextInputTokenizer> tokenizer_;
    std::shared_ptr<const TextLayout> frame_;
    // What the content view shows: the layout, the highlighted ranges and the emoji in order.
    struct Drawn {
        // False until something has been recorded. The other fields' initial values could match
        // the state of a new view, and without this flag that would pass for content already
        // drawn.
        bool valid = false;
        // Holding the drawn layout keeps it alive, so a newer layout can't be given the same
        // address and a pointer comparison stays reliable.
        std::shared_ptr<const TextLayout> frame;
        NSRange selection{NSNotFound, 0}, correction{NSNotFound, 0};
        // Non-owning pointers, fit for comparing identity but not for dereferencing, as an emoji
        // may be gone by then. Their order matters: swapping two pack emoji leaves the same two
        // U+FFFD in the text, and only this list shows the difference.
        std::vector<const HXEmoji*> emoji;
    } drawn_;
    // Redraws what differs from what the content view shows.
    void redrawContent();
    std::shared_ptr<UITextChecker> textChecker_;
    std::shared_ptr<UILongPressGestureRecognizer> longPress_;
    std::shared_ptr<UIPanGestureRecognizer> textSelectionPanGesture_;
    std::shared_ptr<ZEBCaretView> caretView_;
    std::shared_ptr<ZEBSelectionView> selectionView_;
    std::shared_ptr<ZEBTextWindow> textWindow_;
    std::map<NSUInteger, CGRect> emojiRects_;
    CGSize emojiSize_{0, 0};
    CGPoint beginDoubleTapPoint_{0, 0};
    std::string lastMarkedText_;
    // Tells "no marked text remembered" from "the remembered marked text was empty", which the
    // string alone can't express.
    bool hasLastMarkedText_ = false;
    // Current state, as opposed to editable_, which is the permission: a view can be editable
    // without being edited at the moment.
    bool editing_ = false;
    bool ignoreSelectionMenu_ = false;
    bool observingMenu_ = false;
    bool longPressShown_ = false;
    NSNotificationCenter::Token spritesObserver_;
};
