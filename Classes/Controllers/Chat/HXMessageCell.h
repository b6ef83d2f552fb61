#pragma once
// One row of the chat table: a group line or direct message, a system notice or the temporary
// typing row. The cell places every subview itself by fixed arithmetic when it is given a message;
// the same arithmetic is offered as class operations on the stored message alone, so the table
// knows every row's height before any cell exists.

#include "Classes/Controllers/Chat/HXAttributedLabel.h"
#include "Classes/Controllers/Chat/HXCopyCapable.h"
#include "Classes/Controllers/Chat/HXGeneralLinkPreview.h"
#include "Classes/Controllers/Chat/HXTwitterInlineView.h"
#include "Classes/Controllers/Chat/HXVideoInlineView.h"
#include "Classes/Views/HXMessageCellMenuTarget.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <memory>
#include <optional>
#include <string>

class HXMessage;
class HXMessageCell;
class HXImageView;
class HXLikeButton;
class HXButton;
class HXView;
class UIActivityIndicatorView;
class UIButton;
class UIImageView;
class UILabel;

class HXMessageCellDelegate {
public:
    virtual ~HXMessageCellDelegate() = default;
    virtual void messageCellTappedRetrySending(HXMessageCell* cell) {}
    virtual void messageCellTappedAvatar(HXMessageCell* cell) {}
    virtual void messageCellChangedLikeStatus(HXMessageCell* cell, bool liked) {}
    virtual void messageCellTappedLink(HXMessageCell* cell, const NSTextCheckingResult& link) {}
    virtual void messageCellLongPressedLink(HXMessageCell* cell, const NSTextCheckingResult& link) {}
    virtual void messageCellTappedActionButton(HXMessageCell* cell) {}
    virtual void messageCellDidLongPressVideoButton(HXMessageCell* cell) {}
};

class HXMessageCell : public UITableViewCell,
                      public HXMessageCellMenuTarget,
                      public HXAttributedLabelDelegate,
                      public HXCopyCapable,
                      public HXGeneralLinkPreviewDelegate,
                      public HXTwitterInlineViewDelegate,
                      public HXVideoInlineViewDelagate {
public:
    static constexpr const char* kReuseIdentifier = "Cell";
    static constexpr double kTimestampBand = 25;

    // The idiom's geometry: content width W, spacing p, margin m, system extra, text inset.
    struct Geometry {
        double W, p, m, systemExtra, textInset;
    };
    static Geometry geometry();

    HXMessageCell(UITableViewCellStyle style, const std::string& reuseIdentifier);
    static std::shared_ptr<HXMessageCell> initWithStyleReuseIdentifier(UITableViewCellStyle style,
                                                                       const std::string& reuseIdentifier);
    ~HXMessageCell() override;

    // Row heights from the stored message alone.
    static double heightForMessage(HXMessage& message);
    static CGSize messageSizeForMessage(HXMessage& message);
    static double heightOfPhotoForMessage(const HXMessage& message);
    static bool shouldShowDeliveryStatusForMessage(HXMessage& message);
    // The row's height in the table: the height rounded down, plus the band when shown.
    static double rowHeightForMessage(HXMessage& message, bool showTimestamp);
    static double heightForMessage(const std::shared_ptr<HXMessage>& message) { return message ? heightForMessage(*message) : 0; }
    static constexpr double kTimestampHeight = kTimestampBand;
    // A guess of heightForMessage that lays out no text (the text's lines from its length), for a
    // long table to place the rows it has not shown yet; the cached text size when there is one.
    static double estimatedHeightForMessage(HXMessage& message);
    // Forgets the measured text layouts, so that the next heights measure every text again.
    static void clearMeasuredHeights();
    static double contentWidth() { return geometry().W; }

    std::shared_ptr<HXMessage> message() const { return message_; }
    void setMessage(std::shared_ptr<HXMessage> message);
    bool showTimestamp() const override { return showTimestamp_; }
    void setShowTimestamp(bool s) { showTimestamp_ = s; }
    std::weak_ptr<HXMessageCellDelegate> delegate;
    void setDelegate(std::weak_ptr<HXMessageCellDelegate> d) { delegate = std::move(d); }
    // What the row shows of its delivery: "", "sending" or "failed".
    std::string statusKind() const;

    void updateLikeStatus();
    void maybeShowSpinner();
    void prepareForReuse() override;
    void layoutSubviews() override;
    std::shared_ptr<HXImageView> mainImage() const { return photoImage_; }
    void startAnimating();
    void stopAnimating();
    std::string accessibilityLabelWithEmoji();

    // Control targets.
    void avatarTapped();
    void likeTapped();
    void retryTapped();
    void actionButtonTapped();
    void unhideImageTapped();

    // HXAttributedLabelDelegate
    void attributedLabelTappedLink(HXAttributedLabel& label, const NSTextCheckingResult& link) override;
    void attributedLabelLongPressedLink(HXAttributedLabel& label, const NSTextCheckingResult& link) override;

    // HXGeneralLinkPreviewDelegate
    void generalLinkViewDidLoadLink(HXGeneralLinkPreview& view) override;
    void generalLinkViewDidNotLoadLink(HXGeneralLinkPreview& view) override;

    // HXVideoInlineViewDelagate
    void videoInlineViewDidNotLoadVideo(HXVideoInlineView& view) override;
    void videoInlineViewDidLongPress(HXVideoInlineView& view) override;

    // HXTwitterInlineViewDelegate
    void twitterInlineViewDidLoadTweet(HXTwitterInlineView& view) override;

    // HXCopyCapable
    std::string getCopyText() override;
    std::shared_ptr<UIImage> getImageForMenu() override;
    std::shared_ptr<HXImageView> imageViewForMenu() override { return photoImage_; }
    std::string getImageURLForMenu() override;
    std::optional<std::string> getVideoURLForMenu() override;
    bool shouldShowCopyMenu() override;
    bool shouldShowSaveImageMenu() override;
    bool canRememe() override;
    void hideImage() override;

    // The subviews, for the chat screen and tests.
    const std::shared_ptr<HXView>& bubbleImage() const { return bubbleImage_; }
    // The bubble shown for the row's kind.
    std::shared_ptr<HXView> bubble() const;
    const std::shared_ptr<HXView>& deviceBubbleImage() const { return deviceBubbleImage_; }
    const std::shared_ptr<HXView>& systemMessageImage() const { return systemMessageImage_; }
    const std::shared_ptr<HXAttributedLabel>& messageLabel() const { return messageLabel_; }
    const std::shared_ptr<HXImageView>& avatarImage() const { return avatarImage_; }
    const std::shared_ptr<HXImageView>& photoImage() const { return photoImage_; }
    const std::shared_ptr<HXImageView>& mapImage() const { return mapImage_; }
    const std::shared_ptr<UILabel>& systemLabel() const { return systemLabel_; }
    const std::shared_ptr<UILabel>& timestampLabel() const { return timestampLabel_; }
    const std::shared_ptr<UILabel>& statusLabel() const { return statusLabel_; }
    const std::shared_ptr<UILabel>& imageStatusLabel() const { return imageStatusLabel_; }
    const std::shared_ptr<HXLikeButton>& likeButton() const { return likeButton_; }
    const std::shared_ptr<UILabel>& favoriteLabel() const { return favoriteLabel_; }
    const std::shared_ptr<UIButton>& retryButton() const { return retryButton_; }
    const std::shared_ptr<UIButton>& unhideImageButton() const { return unhideImageButton_; }
    const std::shared_ptr<UIActivityIndicatorView>& sendingMessageSpinner() const { return sendingMessageSpinner_; }
    const std::shared_ptr<HXButton>& actionButton() const { return actionButton_; }
    const std::shared_ptr<UIImageView>& videoUploadView() const { return videoUploadView_; }
    const std::shared_ptr<HXGeneralLinkPreview>& genLinkPreview() const { return genLinkPreview_; }
    const std::shared_ptr<HXTwitterInlineView>& tweetView() const { return tweetView_; }
    const std::shared_ptr<HXVideoInlineView>& videoPreview() const { return videoPreview_; }

private:
    static double heightForMessageWithTextHeight(HXMessage& message, double textHeight);
    static double estimatedTextHeightForMessage(HXMessage& message);
    void build();
    void showNoMessage();
    void setMarkOnMessage(const std::string& key, bool value);
    // What the action button of a system row offers on a device that texts: the invitation back of
    // a removed member (only when the member's relationship is known, else no one could be
    // invited), or the text to the members the service could not reach.
    enum class SystemAction { None, InviteBack, TextUnreached };
    static SystemAction systemActionForMessage(HXMessage& message);

    std::shared_ptr<HXMessage> message_;
    bool showTimestamp_ = false;
    std::shared_ptr<HXView> bubbleImage_, deviceBubbleImage_, systemMessageImage_;
    std::shared_ptr<HXAttributedLabel> messageLabel_;
    std::shared_ptr<HXImageView> avatarImage_, photoImage_, mapImage_;
    std::shared_ptr<UILabel> systemLabel_, timestampLabel_, statusLabel_, imageStatusLabel_, favoriteLabel_;
    std::shared_ptr<HXLikeButton> likeButton_;
    std::shared_ptr<UIButton> retryButton_, unhideImageButton_;
    std::shared_ptr<UIActivityIndicatorView> sendingMessageSpinner_;
    std::shared_ptr<HXButton> actionButton_;
    std::shared_ptr<UIImageView> videoUploadView_;
    std::shared_ptr<HXGeneralLinkPreview> genLinkPreview_;
    std::shared_ptr<HXTwitterInlineView> tweetView_;
    std::shared_ptr<HXVideoInlineView> videoPreview_;
    bool actionForTooLargeImage_ = false;
};
