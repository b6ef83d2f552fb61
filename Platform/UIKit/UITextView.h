#pragma once
// A scrolling, multi-line text input: typed text replaces the selection (UTF-16 ranges, whole
// composed characters, line breaks kept), the delegate may refuse any change, becoming first
// responder shows the keyboard model, and the content grows with the text.

#include "Platform/Text/NSParagraphStyle.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIScrollView.h"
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

class UITextView : public UIScrollView, public UIKeyInput {
public:
    explicit UITextView(CGRect frame = CGRectZero);
    static std::shared_ptr<UITextView> create(CGRect frame = CGRectZero);

    std::weak_ptr<UITextViewDelegate> textViewDelegate() const { return textDelegate_; }
    void setTextViewDelegate(const std::shared_ptr<UITextViewDelegate>& d);

    std::string text() const { return text_; }
    void setText(const std::string& t);
    UIFont font() const { return font_; }
    void setFont(const UIFont& f);
    UIColorPtr textColor() const { return textColor_; }
    void setTextColor(UIColorPtr c);
    bool isEditable() const { return editable_; }
    void setEditable(bool e) { editable_ = e; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool s) { selectable_ = s; }
    UIEdgeInsets textContainerInset{8, 4, 8, 4};
    UITextInputTraits traits;
    std::shared_ptr<UIView> inputView;
    std::shared_ptr<UIView> inputAccessoryView;

    NSRange selectedRange() const { return selection_; }
    void setSelectedRange(NSRange r);
    void scrollRangeToVisible(NSRange r);
    // The caret in content coordinates.
    CGRect caretRect() const;

    bool hasText() const override { return !text_.empty(); }
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    bool replaceRangeWithText(NSRange range, const std::string& text);
    void cut();
    void copy();
    void paste();
    void selectAll();

    bool canBecomeFirstResponder() const override { return editable_ || selectable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void reloadInputViews() override;
    bool isEditing() const { return editing_; }
    void layoutSubviews() override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

    std::shared_ptr<const TextLayout> textLayout() const;

private:
    class TextContent;
    void relayout();
    void changed();
    std::weak_ptr<UITextViewDelegate> textDelegate_;
    std::string text_;
    UIFont font_;
    UIColorPtr textColor_;
    bool editable_ = true, selectable_ = true, editing_ = false;
    NSRange selection_{0, 0};
    std::shared_ptr<UIView> content_;
};
