#pragma once
// The row of one conversation in the conversation list (and in the share-into-a-group picker):
// avatar, name, a one-line blurb of the last message with its emoji, the unread badge, the muted
// mark over the avatar, the direct-conversation icon before the name, the error mark, and the small
// tag at the top right (office mode). The class-wide text resources the rows share (the message
// font from the user's text size, the name and blurb fonts made from it, the paragraph style whose
// line height follows it, and the tag and blurb colours) are made when first asked for and again
// by `resetPreferredFonts`, after the text size changed. Row heights come from the class alone.

#include "Classes/Views/HXBaseCell.h"
#include "Platform/Text/NSAttributedString.h"
#include "Platform/Text/NSParagraphStyle.h"
#include "Platform/Text/UIFont.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXChat;
class HXEmoji;
class HXEmojiRenderView;
class HXImageView;
class HXUnreadLabel;
class UIColor;
class UIImageView;
class UILabel;

class HXChatListingCell : public HXBaseCell {
public:
    static constexpr double kLineHeightFactor = 1.425;

    struct Resources {
        UIFont messageFont;                 // the preferred font of message text
        UIFont nameFont;                    // "HelveticaNeue-Medium" at the message font's size
        UIFont detailFont;                  // the message font's family, 2 points smaller
        NSParagraphStyle paragraphStyle;    // minimum and maximum line height: message size x 1.425
        std::shared_ptr<UIColor> dateColor;             // the tag, normally
        std::shared_ptr<UIColor> dateHighlightedColor;  // the tag of a highlighted or selected row
        std::shared_ptr<UIColor> detailColor;           // the blurb, normally
        std::shared_ptr<UIColor> detailHighlightedColor;
    };

    // Recomputes the class-wide fonts and line heights from the preferred text size.
    static void resetPreferredFonts();
    // The current set (made on first use). A row being filled keeps the set it started with.
    static std::shared_ptr<const Resources> resources();
    static UIFont messageFont() { return resources()->messageFont; }
    static CGFloat lineHeight() { return resources()->paragraphStyle.minimumLineHeight; }

    HXChatListingCell(UITableViewCellStyle style, const std::string& reuseIdentifier);
    static std::shared_ptr<HXChatListingCell> initWithStyleReuseIdentifier(UITableViewCellStyle style,
                                                                          const std::string& reuseIdentifier);

    // Height of a row for the conversation, measured from its detail and name alone.
    static CGFloat heightForChat(const std::shared_ptr<HXChat>& chat);
    // 0 for no text; otherwise the height the text takes wrapped at the blurb width, rounded up.
    static CGFloat heightForDetailTextFontLineBreakMode(const std::optional<std::string>& text, const UIFont& font,
                                                        NSLineBreakMode mode);
    // The blurb width: 210 on a phone, 190 on a pad; C is 60 more.
    static CGFloat blurbWidth();

    const std::shared_ptr<HXChat>& chat() const { return chat_; }
    void setChat(const std::shared_ptr<HXChat>& chat);
    void setDetailString(const std::string& text);
    bool hideTimestamp() const { return hideTimestamp_; }
    void setHideTimestamp(bool hide) { hideTimestamp_ = hide; }

    void updateDateColor();
    void updateDetailColor();

    void setSelectedAnimated(bool selected, bool animated) override;
    void setHighlightedAnimated(bool highlighted, bool animated) override;
    void layoutSubviews() override;
    void prepareForReuse() override;

    // The subviews, for the list and its tests.
    const std::shared_ptr<HXImageView>& avatarView() const { return avatarView_; }
    const std::shared_ptr<UIImageView>& mutedView() const { return mutedView_; }
    const std::shared_ptr<HXEmojiRenderView>& emojiDetailLabel() const { return emojiDetailLabel_; }
    const std::shared_ptr<UILabel>& topDetailLabel() const { return topDetailLabel_; }
    const std::shared_ptr<HXUnreadLabel>& unreadLabel() const { return unreadLabel_; }
    const std::shared_ptr<UIImageView>& errorView() const { return errorView_; }
    const std::shared_ptr<UIImageView>& dmView() const { return dmView_; }
    // The blurb's text as shown (emoji placeholders included).
    std::string blurbText() const;

private:
    // The one place the blurb is handed to its view: the text with its emoji placements and the
    // placeholder that marks them.
    void showBlurb(const NSAttributedString& text, const std::vector<std::shared_ptr<HXEmoji>>& emoji,
                   const std::optional<std::string>& placeholder);
    NSAttributes detailAttributes();
    bool isActive() const { return isSelected() || isHighlighted(); }

    std::shared_ptr<HXChat> chat_;
    bool hideTimestamp_ = false;
    std::shared_ptr<const Resources> resources_;
    std::shared_ptr<HXImageView> avatarView_;
    std::shared_ptr<UIImageView> mutedView_;
    std::shared_ptr<HXEmojiRenderView> emojiDetailLabel_;
    std::shared_ptr<UILabel> topDetailLabel_;
    std::shared_ptr<HXUnreadLabel> unreadLabel_;
    std::shared_ptr<UIImageView> errorView_;
    std::shared_ptr<UIImageView> dmView_;
};
