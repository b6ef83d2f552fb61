#pragma once
// The top of the message detail screen: the sender's avatar, name and time, the like button, and a
// bubble holding what the message carries, top to bottom: photo, map, tweet, link card, video, text, and
// for the notice of a removed member the button that invites them back by text message. Its height
// is the height its own layout takes.

#include "Classes/Controllers/Chat/HXAttributedLabel.h"
#include "Platform/UIKit/MKMapView.h"
#include "Platform/UIKit/UIView.h"

#include <memory>

class HXButton;
class HXGeneralLinkPreview;
class HXImageView;
class HXLikeButton;
class HXMessage;
class HXTwitterInlineView;
class HXVideoInlineView;
class HXView;
class UILabel;

class HXMessageDetailHeader : public UIView, public HXAttributedLabelDelegate {
public:
    explicit HXMessageDetailHeader(CGRect frame = CGRectZero);
    static std::shared_ptr<HXMessageDetailHeader> initWithFrame(CGRect frame);

    const std::shared_ptr<HXMessage>& message() const { return message_; }
    void setMessage(std::shared_ptr<HXMessage> message);
    void layoutSubviews() override;
    CGSize sizeThatFits(CGSize size) const override;
    void attributedLabelTappedLink(HXAttributedLabel& label, const NSTextCheckingResult& link) override;

    const std::shared_ptr<HXImageView>& avatarImageView() const { return avatarImageView_; }
    const std::shared_ptr<HXLikeButton>& likeButton() const { return likeButton_; }
    const std::shared_ptr<HXImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<MKMapView>& mapView() const { return mapView_; }
    const std::shared_ptr<HXTwitterInlineView>& tweetView() const { return tweetView_; }
    const std::shared_ptr<HXGeneralLinkPreview>& genLinkView() const { return genLinkView_; }
    const std::shared_ptr<HXVideoInlineView>& videoPreview() const { return videoPreview_; }
    const std::shared_ptr<HXAttributedLabel>& messageLabel() const { return messageLabel_; }
    const std::shared_ptr<HXButton>& actionButton() const { return actionButton_; }
    const std::shared_ptr<UILabel>& nicknameLabel() const { return nicknameLabel_; }
    const std::shared_ptr<UILabel>& dateLabel() const { return dateLabel_; }
    const std::shared_ptr<UILabel>& systemMessageLabel() const { return systemMessageLabel_; }
    const std::shared_ptr<HXView>& bubbleImageView() const { return bubbleImageView_; }
    bool usesDeviceUserBubble() const { return deviceBubble_; }

private:
    void build();
    // Lays the parts out for a width (moving them only when asked) and answers the height used.
    double layoutForWidth(double W, bool apply) const;
    bool actionButtonPlaced() const;
    bool showsTweet() const;
    bool showsLink() const;
    bool showsVideo() const;

    std::shared_ptr<HXMessage> message_;
    std::shared_ptr<HXImageView> avatarImageView_, imageView_;
    std::shared_ptr<MKMapView> mapView_;
    std::shared_ptr<HXLikeButton> likeButton_;
    std::shared_ptr<HXTwitterInlineView> tweetView_;
    std::shared_ptr<HXGeneralLinkPreview> genLinkView_;
    std::shared_ptr<HXVideoInlineView> videoPreview_;
    std::shared_ptr<HXAttributedLabel> messageLabel_;
    std::shared_ptr<HXButton> actionButton_;
    std::shared_ptr<UILabel> nicknameLabel_, dateLabel_, systemMessageLabel_, imageStatusLabel_;
    std::shared_ptr<HXView> bubbleImageView_;
    bool deviceBubble_ = false;
};
