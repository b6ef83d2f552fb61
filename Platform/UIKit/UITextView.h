#pragma once
// A scrolling, multi-line text input over its own text-layout stack: a text storage holding the
// attributed text, a layout manager (which a subclass may replace to draw glyphs its own way) and
// a text container that follows the view's width. Typed text takes the typing attributes and
// replaces the selection or the marked text (UTF-16 ranges, whole composed characters), the
// delegate may refuse any change, becoming first responder shows the keyboard model, and the
// content grows with the text. It speaks the text-input protocol, so an input method's
// composition shows as marked (underlined) text until it is committed; cut, copy, paste, select
// and select all are offered to the edit menu.

#include "Platform/Text/NSLayoutManager.h"
#include "Platform/Text/NSParagraphStyle.h"
#include "Platform/Text/NSTextContainer.h"
#include "Platform/Text/NSTextStorage.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITextInput.h"
#include "Platform/UIKit/UITextInputTraits.h"

#include <memory>
#include <string>

class UITextView;
class TextLayout;

inline constexpr const char* UITextViewTextDidBeginEditingNotification = "UITextViewTextDidBeginEditingNotification";
inline constexpr const char* UITextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";
inline constexpr const char* UITextViewTextDidEndEditingNotification = "UITextViewTextDidEndEditingNotification";

class UITextViewDelegate : public UIScrollViewDelegate {
public:
    virtual bool textViewShouldBeginEditing(UITextView* textView) { return true; }
    virtual void textViewDidBeginEditing(UITextView* textView) {}
    virtual bool textViewShouldEndEditing(UITextView* textView) { return true; }
    virtual void textViewDidEndEditing(UITextView* textView) {}
    virtual bool textViewShouldChangeTextInRangeReplacementText(UITextView* textView, NSRange range, const std::string& text) {
        return true;
    }
    virtual void textViewDidChange(UITextView* textView) {}
    virtual void textViewDidChangeSelection(UITextView* textView) {}
};

class UITextView : public UIScrollView, public UITextInput {
public:
    // Without a storage the view makes its own stack; with one, it uses the storage's first layout
    // manager and that manager's first text container (a subclass's own stack).
    explicit UITextView(CGRect frame = CGRectZero, std::shared_ptr<NSTextStorage> storage = nullptr);
    ~UITextView() override;
    static std::shared_ptr<UITextView> create(CGRect frame = CGRectZero);

    std::weak_ptr<UITextViewDelegate> textViewDelegate() const { return textDelegate_; }
    void setTextViewDelegate(const std::shared_ptr<UITextViewDelegate>& d);

    virtual std::string text() const;
    virtual void setText(const std::string& t);
    NSAttributedString attributedText() const;
    virtual void setAttributedText(const NSAttributedString& t);
    // The attributes of typed text (the font and colour by default).
    const NSAttributes& typingAttributes() const { return typingAttributes_; }
    void setTypingAttributes(const NSAttributes& a) { typingAttributes_ = a; }
    virtual UIFont font() const { return font_; }
    virtual void setFont(const UIFont& f);
    UIColorPtr textColor() const { return textColor_; }
    void setTextColor(UIColorPtr c);
    bool isEditable() const { return editable_; }
    void setEditable(bool e) { editable_ = e; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool s) { selectable_ = s; }
    UIEdgeInsets textContainerInset{8, 0, 8, 0};
    UITextInputTraits traits;
    std::shared_ptr<UIView> inputView;
    std::shared_ptr<UIView> inputAccessoryView;

    NSTextStorage& textStorage() { return *storage_; }
    const NSTextStorage& textStorage() const { return *storage_; }
    std::shared_ptr<NSLayoutManager> layoutManager() const { return manager_; }
    std::shared_ptr<NSTextContainer> textContainer() const { return container_; }

    NSRange selectedRange() const { return selection_; }
    void setSelectedRange(NSRange r);
    NSRange markedRange() const { return marked_; }
    void scrollRangeToVisible(NSRange r);
    // The caret in the view's (content) coordinates.
    CGRect caretRect();

    bool hasText() const override { return storage_->length() > 0; }
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    // Every edit of the text (typing, backspace, cut, paste, the input system's replacements)
    // comes here; false when it was refused (not editable, or the delegate said no). A subclass
    // that keeps something in step with the text refines it.
    virtual bool replaceRangeWithText(NSRange range, const std::string& text);
    virtual void cut();
    virtual void copy();
    virtual void paste();
    virtual void select();
    virtual void selectAll();
    bool canPerformActionWithSender(const std::string& action, void* sender) const override;
    bool performActionWithSender(const std::string& action, void* sender) override;

    // The text-input protocol.
    std::optional<std::string> textInRange(const std::shared_ptr<UITextRange>& range) const override;
    void replaceRangeWithText(const std::shared_ptr<UITextRange>& range, const std::string& text) override;
    std::shared_ptr<UITextRange> selectedTextRange() const override;
    void setSelectedTextRange(const std::shared_ptr<UITextRange>& range) override;
    std::shared_ptr<UITextRange> markedTextRange() const override;
    void setMarkedTextSelectedRange(const std::string& markedText, NSRange selectedRange) override;
    void unmarkText() override;
    std::shared_ptr<UITextPosition> beginningOfDocument() const override;
    std::shared_ptr<UITextPosition> endOfDocument() const override;
    std::shared_ptr<UITextRange> textRangeFromPositionToPosition(const std::shared_ptr<UITextPosition>& from,
                                                                 const std::shared_ptr<UITextPosition>& to) const override;
    std::shared_ptr<UITextPosition> positionFromPositionOffset(const std::shared_ptr<UITextPosition>& position,
                                                               NSInteger offset) const override;
    std::shared_ptr<UITextPosition> positionFromPositionInDirectionOffset(const std::shared_ptr<UITextPosition>& position,
                                                                          UITextLayoutDirection direction,
                                                                          NSInteger offset) const override;
    UITextComparison comparePositionToPosition(const std::shared_ptr<UITextPosition>& a,
                                               const std::shared_ptr<UITextPosition>& b) const override;
    NSInteger offsetFromPositionToPosition(const std::shared_ptr<UITextPosition>& from,
                                           const std::shared_ptr<UITextPosition>& to) const override;
    std::shared_ptr<UITextInputTokenizer> tokenizer() override;
    std::shared_ptr<UITextPosition> positionWithinRangeFarthestInDirection(const std::shared_ptr<UITextRange>& range,
                                                                           UITextLayoutDirection direction) const override;
    std::shared_ptr<UITextRange> characterRangeByExtendingPositionInDirection(const std::shared_ptr<UITextPosition>& position,
                                                                              UITextLayoutDirection direction) const override;
    CGRect firstRectForRange(const std::shared_ptr<UITextRange>& range) override;
    CGRect caretRectForPosition(const std::shared_ptr<UITextPosition>& position) override;
    std::vector<std::shared_ptr<UITextSelectionRect>> selectionRectsForRange(const std::shared_ptr<UITextRange>& range) override;
    std::shared_ptr<UITextPosition> closestPositionToPoint(CGPoint point) override;
    std::shared_ptr<UITextPosition> closestPositionToPointWithinRange(CGPoint point, const std::shared_ptr<UITextRange>& range) override;
    std::shared_ptr<UITextRange> characterRangeAtPoint(CGPoint point) override;
    std::shared_ptr<UIView> textInputView() const override;
    std::optional<UIFont> textStylingAtPositionInDirection(const std::shared_ptr<UITextPosition>& position,
                                                           UITextStorageDirection direction) const override;

    bool canBecomeFirstResponder() const override { return editable_ || selectable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void reloadInputViews() override;
    bool isEditing() const { return editing_; }
    void layoutSubviews() override;
    void setFrame(CGRect frame) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

    // The current layout of the text (without the container's padding).
    std::shared_ptr<const TextLayout> textLayout() const;
    // Where the text container's (0, 0) lies in the view.
    CGPoint textContainerOrigin() const { return {textContainerInset.left, textContainerInset.top}; }

protected:
    // Lays out and redraws the text (after changes a subclass made on the storage directly).
    void textStorageChanged();
    // The text is drawn otherwise with the same layout (a subclass's layout manager changed what
    // it leaves out): all of it is drawn again.
    void textDrawingChanged();
    // Puts back the marked range after such a change (the same characters, only restyled).
    void restoreMarkedRange(NSRange r) { marked_ = r; }

private:
    class TextContent;
    // What the text content shows: the layout it drew and the selection, marked text and caret.
    struct Drawing {
        bool valid = false;
        std::shared_ptr<const TextLayout> layout;
        std::vector<CGRect> selection, marked;
        CGRect caret = CGRectZero;
    };
    Drawing currentDrawing();
    void relayout();
    void changed();
    void redraw();
    void applyBaseAttributes();
    std::weak_ptr<UITextViewDelegate> textDelegate_;
    std::shared_ptr<NSTextStorage> storage_;
    std::shared_ptr<NSLayoutManager> manager_;
    std::shared_ptr<NSTextContainer> container_;
    std::shared_ptr<UITextInputTokenizer> tokenizer_;
    NSAttributes typingAttributes_;
    UIFont font_;
    UIColorPtr textColor_;
    bool editable_ = true, selectable_ = true, editing_ = false;
    NSRange selection_{0, 0};
    NSRange marked_{NSNotFound, 0};
    std::shared_ptr<UIView> content_;
    Drawing drawn_;
};
