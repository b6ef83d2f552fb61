#pragma once
// A one-line text input: typed text replaces the selection (UTF-16 ranges, whole composed
// characters), the delegate may refuse any change, becoming first responder shows the keyboard
// model, and the caret or the placeholder is drawn with the text.
//
// Drawing comes in two steps, so that a subclass may restyle either: drawRect paints the field's
// background (nothing here; border styles live on the layer), then the field draws its text with
// drawTextInRect or its placeholder with drawPlaceholderInRect into the text rectangle
// (editingRectForBounds while editing, textRectForBounds otherwise), then the selection, the caret
// and the clear button over them.
//
// The clear button shows by clearButtonMode while there is text; tapping it asks the delegate's
// textFieldShouldClear, then empties the text and reports the change like typing does.

#include "Platform/Text/NSParagraphStyle.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UITextInputTraits.h"

#include <memory>
#include <string>

class UITextField;
class TextLayout;

enum UITextBorderStyle { UITextBorderStyleNone, UITextBorderStyleLine, UITextBorderStyleBezel, UITextBorderStyleRoundedRect };
enum UITextFieldViewMode { UITextFieldViewModeNever, UITextFieldViewModeWhileEditing, UITextFieldViewModeUnlessEditing,
                           UITextFieldViewModeAlways };

inline constexpr const char* UITextFieldTextDidBeginEditingNotification = "UITextFieldTextDidBeginEditingNotification";
inline constexpr const char* UITextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
inline constexpr const char* UITextFieldTextDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";

class UITextFieldDelegate {
public:
    virtual ~UITextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(UITextField* textField) { return true; }
    virtual void textFieldDidBeginEditing(UITextField* textField) {}
    virtual bool textFieldShouldEndEditing(UITextField* textField) { return true; }
    virtual void textFieldDidEndEditing(UITextField* textField) {}
    virtual bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField* textField, NSRange range,
                                                                         const std::string& string) {
        return true;
    }
    virtual bool textFieldShouldClear(UITextField* textField) { return true; }
    virtual bool textFieldShouldReturn(UITextField* textField) { return true; }
};

class UITextField : public UIControl, public UIKeyInput {
public:
    explicit UITextField(CGRect frame = CGRectZero);
    static std::shared_ptr<UITextField> create(CGRect frame = CGRectZero) { return std::make_shared<UITextField>(frame); }

    std::weak_ptr<UITextFieldDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<UITextFieldDelegate> d) { delegate_ = std::move(d); }

    std::string text() const { return text_; }
    void setText(const std::string& t);   // the caret goes to the end; no delegate question
    std::string placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string& p);
    UIFont font() const { return font_; }
    void setFont(const UIFont& f);
    UIColorPtr textColor() const { return textColor_; }
    void setTextColor(UIColorPtr c);
    NSTextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(NSTextAlignment a);
    UITextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(UITextBorderStyle s);
    UITextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(UITextFieldViewMode m);
    bool clearsOnBeginEditing = false;
    UITextInputTraits traits;
    void setSecureTextEntry(bool s);
    bool isSecureTextEntry() const { return traits.secureTextEntry; }

    // UTF-16 selection; length 0 is the caret.
    NSRange selectedRange() const { return selection_; }
    void setSelectedRange(NSRange r);
    bool isEditing() const { return editing_; }

    std::shared_ptr<UIView> inputView;
    std::shared_ptr<UIView> inputAccessoryView;

    // UIKeyInput: a typed "\n" is the return key.
    bool hasText() const override { return !text_.empty(); }
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    // Replaces a range as typing would (asking the delegate); false when refused.
    bool replaceRangeWithText(NSRange range, const std::string& text);
    // The edit menu's actions.
    void cut();
    void copy();
    void paste();
    void selectAll();
    bool clear();   // the clear button's action; false when the delegate refuses

    // The caret's rectangle in this view (for drawing and for scrolling it into view).
    CGRect caretRect() const;
    // Where the text goes: the bounds inside the border style's inset, less the clear button's
    // place while it shows.
    virtual CGRect textRectForBounds(CGRect bounds) const;
    virtual CGRect editingRectForBounds(CGRect bounds) const { return textRectForBounds(bounds); }
    // The clear button's place at the right end, whether or not it shows.
    virtual CGRect clearButtonRectForBounds(CGRect bounds) const;
    bool isClearButtonShown() const;

    // The text (dots for secure entry) and the placeholder, one line centred vertically in rect.
    virtual void drawTextInRect(CGRect rect);
    virtual void drawPlaceholderInRect(CGRect rect);

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void reloadInputViews() override;
    void layoutSubviews() override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    bool drawLayerInCairo(CALayer& layer, cairo_t* cr) override;

private:
    std::shared_ptr<const TextLayout> layout() const;
    CGRect activeTextRect() const { return editing_ ? editingRectForBounds(bounds()) : textRectForBounds(bounds()); }
    CGPoint textOrigin(CGRect area, CGSize size) const;
    void drawClearButton(CGContext& ctx, CGRect rect);
    std::string shownText() const;
    void textChanged();
    std::weak_ptr<UITextFieldDelegate> delegate_;
    std::string text_, placeholder_;
    UIFont font_;
    UIColorPtr textColor_;
    NSTextAlignment alignment_ = NSTextAlignmentLeft;
    UITextBorderStyle borderStyle_ = UITextBorderStyleNone;
    NSRange selection_{0, 0};
    bool editing_ = false;
    UITextFieldViewMode clearButtonMode_ = UITextFieldViewModeNever;
    bool touchBeganOnClearButton_ = false;
};

using UITextFieldPtr = std::shared_ptr<UITextField>;
