#pragma once
// The card under a message whose whole text is a link to one tweet: the author's picture, name and
// handle, the tweet's text with its links, a bird and the tweet's age, from the link-info service's
// tweet path. Parsed answers are kept in a process-wide memory cache keyed by the request's digest.

#include "Classes/Controllers/Chat/HXAttributedLabel.h"
#include "Classes/Controllers/Chat/HXLinkInfoService.h"
#include "Platform/UIKit/UIView.h"

#include <memory>
#include <optional>
#include <string>

class HXImageView;
class HXTwitterInlineView;
class UIActivityIndicatorView;
class UIButton;
class UIImageView;
class UILabel;

class HXTwitterInlineViewDelegate {
public:
    virtual ~HXTwitterInlineViewDelegate() = default;
    virtual void twitterInlineViewDidLoadTweet(HXTwitterInlineView& view) {}
};

class HXTwitterInlineView : public UIView {
public:
    explicit HXTwitterInlineView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXTwitterInlineView> initWithFrame(CGRect frame = CGRectZero);

    std::weak_ptr<HXTwitterInlineViewDelegate> delegate;
    const std::shared_ptr<HXAttributedLabel>& statusLabel() const { return statusLabel_; }
    const std::string& tweetURL() const { return tweetURL_; }
    bool isMessageDetail() const { return isMessageDetail_; }

    // The request address of a tweet link: the service base, "/tweet?url=" and the link.
    static std::string requestURLForTweetLink(const std::string& link);

    void setUpForMessageDetail();
    void loadTweetAtURL(const std::string& url);
    void openHandle();
    void prepareLinks();
    void layoutSubviews() override;
    CGSize sizeThatFits(CGSize size) const override;
    void clear();

    const std::shared_ptr<UIButton>& nameLabel() const { return nameLabel_; }
    const std::shared_ptr<UIButton>& handleLabel() const { return handleLabel_; }
    const std::shared_ptr<UILabel>& timeLabel() const { return timeLabel_; }
    const std::shared_ptr<UILabel>& notFoundLabel() const { return notFoundLabel_; }
    const std::shared_ptr<UIActivityIndicatorView>& spinner() const { return spinner_; }
    const std::shared_ptr<HXImageView>& twitterAvatar() const { return twitterAvatar_; }
    const std::shared_ptr<UIImageView>& twitterGraphicView() const { return twitterGraphicView_; }

    static HXLinkInfoService::AnswerCache& cache();

private:
    void build();
    void render(const nlohmann::json& tweet);
    void showNotFound();
    double pictureSide() const { return isMessageDetail_ ? 40 : 30; }

    std::string tweetURL_;
    std::optional<NSMutableAttributedString> status_;
    bool isMessageDetail_ = false;
    std::shared_ptr<HXAttributedLabel> statusLabel_;
    std::shared_ptr<HXImageView> twitterAvatar_;
    std::shared_ptr<UIButton> nameLabel_, handleLabel_, openHandleButton_;
    std::shared_ptr<UILabel> timeLabel_, notFoundLabel_;
    std::shared_ptr<UIImageView> twitterGraphicView_;
    std::shared_ptr<UIActivityIndicatorView> spinner_;
};
