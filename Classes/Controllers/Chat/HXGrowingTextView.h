#pragma once
// The composer's text field: one of the two emoji editors (the TextKit view from system version
// 7.0 on, the older editor before), growing with its text from its minimum height up to its
// maximum (80 points with the TextKit view, seven lines with the older editor) and then
// scrolling, with the emoji button at its right edge. Pasted pictures and GIFs go to the delegate
// as attachments; every change of text posts "HXTextViewDidChange".

#include "Classes/Emoji/HXEmojiTextKitView.h"
#include "Classes/Emoji/ZEBTextView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIView.h"

#include <memory>
#include <string>

class HXGrowingTextView;
class UIImage;

inline constexpr const char* kHXTextViewDidChangeNotification = "HXTextViewDidChange";

class HXGrowingTextViewDelegate {
public:
    virtual ~HXGrowingTextViewDelegate() = default;
    virtual bool respondsToShouldBeginEditing() const { return false; }
    virtual bool growingTextViewShouldBeginEditing(HXGrowingTextView* view) { (void)view; return true; }
    virtual bool growingTextViewShouldEndEditing(HXGrowingTextView* view) { (void)view; return true; }
    virtual void growingTextViewWillBeginEditing(HXGrowingTextView* view) { (void)view; }
    virtual void growingTextViewWillEndEditing(HXGrowingTextView* view) { (void)view; }
    virtual void growingTextViewDidBeginEditing(HXGrowingTextView* view) { (void)view; }
    virtual void growingTextViewDidEndEditing(HXGrowingTextView* view) { (void)view; }
    virtual bool respondsToShouldChangeText() const { return false; }
    virtual bool growingTextViewShouldChangeTextInRangeReplacementText(HXGrowingTextView* view, NSRange range,
                                                                       const std::string& text) {
        (void)view; (void)range; (void)text;
        return true;
    }
    virtual void growingTextViewDidChange(HXGrowingTextView* view) { (void)view; }
    virtual void growingTextViewWillChangeHeight(HXGrowingTextView* view, double height) { (void)view; (void)height; }
    virtual void growingTextViewDidChangeHeight(HXGrowingTextView* view, double height) { (void)view; (void)height; }
    virtual void growingTextViewDidAttachImage(HXGrowingTextView* view, const std::shared_ptr<UIImage>& image) {
        (void)view; (void)image;
    }
    virtual void growingTextViewDidPasteGifURLThumbnail(HXGrowingTextView* view, const std::string& url,
                                                        const std::shared_ptr<UIImage>& thumbnail) {
        (void)view; (void)url; (void)thumbnail;
    }
    virtual bool respondsToShouldReturn() const { return false; }
    virtual bool growingTextViewShouldReturn(HXGrowingTextView* view) { (void)view; return false; }
};

class HXGrowingTextView : public UIView, public HXEmojiTextKitViewDelegate, public ZEBTextViewDelegate {
public:
    static constexpr double kTextKitMaxHeight = 80;
    static constexpr double kEmojiButtonSize = 37;

    explicit HXGrowingTextView(CGRect frame);
    ~HXGrowingTextView() override;
    // Builds the view and wires its editor (the editor's delegate is held weakly, so the view must
    // be owned by a shared pointer first).
    static std::shared_ptr<HXGrowingTextView> initWithFrame(CGRect frame);

    std::string text() const;
    void setText(const std::string& text);
    UIFont font() const;
    void setFont(const UIFont& font);
    void setTextColor(UIColorPtr color) { (void)color; }
    const HXEmojiList& emoji() const;
    void addEmoji(const std::shared_ptr<HXEmoji>& emoji);
    void removeAllEmoji();
    void setTextInputView(const std::shared_ptr<UIView>& view);
    // The custom keyboard shown instead of the system one, while there is one.
    std::shared_ptr<UIView> textInputView() const { return inputView_; }
    void deleteBackward();
    NSRange selectedRange() const;
    void setSelectedRange(NSRange range);

    double minHeight() const { return minHeight_; }
    double maxHeight() const { return maxHeight_; }
    int minNumberOfLines() const { return minNumberOfLines_; }
    int maxNumberOfLines() const { return maxNumberOfLines_; }
    void setMaxNumberOfLines(int n);
    void setMinNumberOfLines(int n);
    UIEdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(UIEdgeInsets insets);
    bool animateHeightChange() const { return animateHeightChange_; }
    void setAnimateHeightChange(bool animate) { animateHeightChange_ = animate; }
    bool shouldAllowFocus() const { return shouldAllowFocus_; }
    void setShouldAllowFocus(bool allow) { shouldAllowFocus_ = allow; }
    void setDelegate(std::weak_ptr<HXGrowingTextViewDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<HXGrowingTextViewDelegate> delegate() const { return delegate_.lock(); }

    // The inner editor, and which kind it is.
    const std::shared_ptr<UIScrollView>& textView() const { return textView_; }
    bool usesTextKit() const { return kit_ != nullptr; }
    const std::shared_ptr<UIButton>& emojiButton() const { return emojiButton_; }

    void sizeToFit() override;
    void setInitialHeight();
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    // Whether the inner editor has the focus.
    bool isFirstResponder() const;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void layoutSubviews() override;
    void setFrame(CGRect frame) override;
    // Re-measures after a change of text (grows, shrinks, turns scrolling on or off).
    void refreshHeight();

    // ---- the TextKit editor's events ----
    bool textViewShouldBeginEditing(UITextView* view) override;
    bool textViewShouldEndEditing(UITextView* view) override;
    void textViewDidBeginEditing(UITextView* view) override;
    void textViewDidEndEditing(UITextView* view) override;
    bool textViewShouldChangeTextInRangeReplacementText(UITextView* view, NSRange range, const std::string& text) override;
    void textViewDidChange(UITextView* view) override;
    void emojiTextViewDidPasteText(HXEmojiTextKitView* view, const std::string& text) override;
    void emojiTextViewDidPasteImage(HXEmojiTextKitView* view, const std::shared_ptr<UIImage>& image) override;
    void emojiTextViewDidPasteGifImageWithURL(HXEmojiTextKitView* view, const std::shared_ptr<UIImage>& image,
                                              const std::string& url) override;
    // ---- the older editor's events ----
    bool zebTextViewShouldBeginEditing(ZEBTextView* view) override;
    void zebTextViewWillEndEditing(ZEBTextView* view) override;
    void zebTextViewDidBeginEditing(ZEBTextView* view) override;
    void zebTextViewDidEndEditing(ZEBTextView* view) override;
    void zebTextViewDidChange(ZEBTextView* view) override;
    void zebTextViewDidPasteImage(ZEBTextView* view, const std::shared_ptr<UIImage>& image) override;
    void zebTextViewDidPasteGifImageWithURL(ZEBTextView* view, const std::shared_ptr<UIImage>& image,
                                            const std::string& url) override;

private:
    HXEmojiTextAdditions& editor() const;
    double measuredHeight() const;
    bool editorHasText() const;
    void resizeTextView(double height);
    void setScrolling(bool on);
    void textChanged();
    double sampleHeight(int lines);
    bool mayBeginEditing();
    void pasteGif(const std::shared_ptr<UIImage>& image, const std::string& url);

    std::shared_ptr<UIScrollView> textView_;
    std::shared_ptr<HXEmojiTextKitView> kit_;
    std::shared_ptr<ZEBTextView> zeb_;
    std::shared_ptr<UIView> emojiButtonBG_;
    std::shared_ptr<UIButton> emojiButton_;
    std::shared_ptr<UIView> inputView_;
    std::weak_ptr<HXGrowingTextViewDelegate> delegate_;
    double minHeight_ = 0;
    double maxHeight_ = 0;
    int minNumberOfLines_ = 1;
    int maxNumberOfLines_ = 7;
    UIEdgeInsets contentInset_{0, 0, 0, 0};
    bool animateHeightChange_ = true;
    bool shouldAllowFocus_ = true;
};
