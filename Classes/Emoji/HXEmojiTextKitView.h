#pragma once
// The composer's emoji text view from system version 7.0 on: a text view over its own layout stack
// whose layout manager leaves the placeholders of pack emoji undrawn; each placeholder is widened
// by kerning and an image view with the emoji's picture is laid over it. Pasted text, images and
// GIFs are reported to the delegate.

#include "Classes/Emoji/HXEmojiLayoutManager.h"
#include "Classes/Emoji/HXEmojiTextAdditions.h"
#include "Platform/CoreData/NSManagedObjectID.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UITextView.h"

#include <map>
#include <memory>
#include <optional>

class HXEmojiTextKitView;
class UIImage;

class HXEmojiTextKitViewDelegate : public UITextViewDelegate {
public:
    virtual void emojiTextViewDidPasteText(HXEmojiTextKitView* view, const std::string& text) {}
    virtual void emojiTextViewDidPasteImage(HXEmojiTextKitView* view, const std::shared_ptr<UIImage>& image) {}
    virtual void emojiTextViewDidPasteGifImageWithURL(HXEmojiTextKitView* view, const std::shared_ptr<UIImage>& image,
                                                      const std::string& url) {}
};

class HXEmojiTextKitView : public UITextView, public HXEmojiTextAdditions, public NSLayoutManagerDelegate {
public:
    static constexpr NSInteger kEmojiImageViewTag = 43478392;
    static constexpr double kCaretReshowDelay = 0.1;

    explicit HXEmojiTextKitView(CGRect frame = CGRectZero);
    ~HXEmojiTextKitView() override;
    static std::shared_ptr<HXEmojiTextKitView> create(CGRect frame);

    std::weak_ptr<HXEmojiTextKitViewDelegate> delegate() const { return delegate_; }
    void setDelegate(const std::shared_ptr<HXEmojiTextKitViewDelegate>& d);
    using UIScrollView::setDelegate;

    const std::optional<NSParagraphStyle>& paragraphStyle() const { return paragraphStyle_; }
    const HXEmojiList& emoji() const override { return *emoji_; }
    const std::map<NSManagedObjectID, std::shared_ptr<UIImageView>>& emojiViewCache() const { return emojiViewCache_; }
    NSRange lastSelectedRange() const { return lastSelectedRange_; }
    bool hideCursor() const { return hideCursor_; }
    std::shared_ptr<HXEmojiLayoutManager> emojiLayoutManager() const { return emojiLayoutManager_; }

    void addEmoji(const std::shared_ptr<HXEmoji>& emoji) override;
    void clearAllEmoji() override;
    void maybeDeleteEmojiInRange(NSRange range) override;
    void maybeUpdateEmojiCharacterIndexes();
    bool canPerformActionWithSender(const std::string& action, void* sender) const override;
    void paste() override;
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    void cut() override;
    // Drops the emoji whose placeholders the edit replaces, and refuses an edit that would carry a
    // placeholder past the index its emoji can hold (the placeholder and its emoji stay together).
    bool replaceRangeWithText(NSRange range, const std::string& text) override;
    using UITextView::replaceRangeWithText;
    void setMarkedTextSelectedRange(const std::string& markedText, NSRange selectedRange) override;
    std::string text() const override { return UITextView::text(); }
    void setText(const std::string& text) override;
    void setTextInputView(const std::shared_ptr<UIView>& view) override;
    UIFont font() const override { return UITextView::font(); }
    void setFont(const UIFont& font) override;
    void updateAttributes();
    void updateEmojiLayout();
    void layoutSubviews() override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    CGRect caretRectForPosition(const std::shared_ptr<UITextPosition>& position) override;

private:
    HXEmojiTextKitView(CGRect frame, std::shared_ptr<NSTextStorage> storage);
    bool attributesAreUpToDate() const;
    void emojiPicturesArrived();
    std::weak_ptr<HXEmojiTextKitViewDelegate> delegate_;
    std::shared_ptr<HXEmojiLayoutManager> emojiLayoutManager_;
    std::optional<NSParagraphStyle> paragraphStyle_;
    std::shared_ptr<HXEmojiList> emoji_ = std::make_shared<HXEmojiList>();
    std::map<NSManagedObjectID, std::shared_ptr<UIImageView>> emojiViewCache_;
    NSRange lastSelectedRange_{0, 0};
    bool hideCursor_ = false;
    std::uint64_t acceptedEdits_ = 0;
    NSNotificationCenter::Token spritesObserver_;
};
