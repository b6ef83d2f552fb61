#pragma once
// Draws attributed text in which every pack emoji stands as one placeholder character: each
// placeholder is laid out as an invisible box the size of an emoji (a run delegate), and an image
// view showing that emoji's picture is laid over the box. The conversation row shows its blurb
// through it in single-line mode; the chat screen's attributed label derives from it.
//
// In single-line mode lines break only where the text breaks them. With the tail line-break mode
// (4, the default) the last line that fits is cut at the drawn width with "…", and in single-line
// mode an emoji reaching past the width less that mark is left out, with every emoji after it.
// Emoji pictures still missing are filled in when "emoji_sprites_ready" says a sheet was cut.

#include "Classes/Emoji/HXEmojiRenderImageView.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Text/NSAttributedString.h"
#include "Platform/Text/TextLayout.h"
#include "Platform/UIKit/UIView.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXEmoji;

class HXEmojiRenderView : public UIView {
public:
    static constexpr const char* kEmojiImageViewReuseId = "emojiImageViewReuseId";
    static constexpr CGFloat kSingleLinePathWidth = 10000.0;
    static constexpr NSInteger kTruncateTailLineBreakMode = 4;

    explicit HXEmojiRenderView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXEmojiRenderView> initWithFrame(CGRect frame);
    ~HXEmojiRenderView() override;

    // Registers the emoji picture view with the shared reuse queue (done by every new view when
    // missing, so a reset queue is filled again).
    static void initialize();

    // A copy of the text in which every placeholder is an invisible box of the emoji's size
    // (ascent floor(h / 2) + 4, descent h - ascent, width w + 2); unchanged without emoji.
    static NSMutableAttributedString emojiFormattedAttributedStringForAttributedStringAndEmojiAndEmojiPlaceholderWithEmojiSize(
        const NSAttributedString& text, const std::vector<std::shared_ptr<HXEmoji>>& emoji, const std::string& placeholder,
        CGSize emojiSize);

    // An already formatted text, its emoji in character order and its placeholder.
    void setAttributedStringWithEmojiAndEmojiPlaceholder(std::optional<NSAttributedString> text,
                                                         std::vector<std::shared_ptr<HXEmoji>> emoji,
                                                         std::optional<std::string> placeholder);
    void someEmojiSpritesWereLoaded();

    void layoutSubviews() override;
    void drawRect(CGRect rect) override;

    const std::optional<NSAttributedString>& attributedString() const { return attributedString_; }
    virtual void setAttributedString(std::optional<NSAttributedString> text) { attributedString_ = std::move(text); }
    const std::optional<UIFont>& defaultFont() const { return defaultFont_; }
    void setDefaultFont(std::optional<UIFont> font) { defaultFont_ = std::move(font); }
    NSInteger lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(NSInteger mode) { lineBreakMode_ = mode; }
    const std::optional<std::string>& messageId() const { return messageId_; }
    void setMessageId(std::optional<std::string> id) { messageId_ = std::move(id); }
    bool isMessageDetail() const { return isMessageDetail_; }
    void setIsMessageDetail(bool detail) { isMessageDetail_ = detail; }
    bool isSingleLine() const { return singleLine_; }
    void setSingleLine(bool single) { singleLine_ = single; }

    // What the last draw laid out and placed (tests, and subclasses that hit-test the text).
    const std::vector<std::shared_ptr<HXEmojiRenderImageView>>& emojiViews() const { return _emojiViews; }
    const std::map<NSUInteger, CGRect>& emojiRects() const { return _emojiRects; }
    bool hasMissingEmoji() const { return _missingEmoji.load(); }
    bool wasTruncated() const { return truncated_; }
    CGSize emojiSize() const { return _emojiSize; }

protected:
    // The layout of the last draw: the lines in the view's coordinates, kept for hit testing.
    std::shared_ptr<const TextLayout> _frame;

private:
    std::optional<NSAttributedString> attributedString_;
    std::optional<UIFont> defaultFont_;
    NSInteger lineBreakMode_ = kTruncateTailLineBreakMode;
    std::optional<std::string> messageId_;
    bool isMessageDetail_ = false;
    bool singleLine_ = false;

    std::vector<std::shared_ptr<HXEmoji>> _emoji;
    std::vector<std::shared_ptr<HXEmojiRenderImageView>> _emojiViews;
    std::map<NSUInteger, CGRect> _emojiRects;
    CGSize _emojiSize{};
    std::optional<std::string> _placeholder;
    std::atomic<bool> _missingEmoji{false};
    bool truncated_ = false;
    NSNotificationCenter::Token observation_;
};
