#pragma once
// A video inside a message: an uploaded video, or a link to a video on one of four sites that makes
// up the whole text. A thumbnail under a dimming layer with a play button; for links, the title on
// a dark strip with the site's badge, from the link-info service (Vine, YouTube, WorldStarHipHop)
// or the video-information lookup (Vimeo). A long press hands an uploaded video to the owner and
// offers Copy Link for a linked one.

#include "Classes/Controllers/Chat/HXLinkInfoService.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class HXImageView;
class HXMessage;
class HXVideoInlineView;
class HXView;
class UIButton;
class UILabel;

// (Spelled as the row's protocol is known.)
class HXVideoInlineViewDelagate {
public:
    virtual ~HXVideoInlineViewDelagate() = default;
    virtual void videoInlineViewDidNotLoadVideo(HXVideoInlineView& view) {}
    virtual void videoInlineViewDidLongPress(HXVideoInlineView& view) {}
};

class HXVideoInlineView : public UIView, public UIActionSheetDelegate {
public:
    explicit HXVideoInlineView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXVideoInlineView> initWithFrame(CGRect frame);

    bool isVine = false, isYouTube = false, isWorldStar = false, isVimeo = false, isWebVideo = false, isVideo = false;
    std::string videoURL;
    std::optional<std::string> messageId;
    std::string videoThumbnailLink;
    std::string videoTitle;
    std::weak_ptr<HXVideoInlineViewDelagate> delegate;

    const std::shared_ptr<HXImageView>& videoPreview() const { return videoPreview_; }
    const std::shared_ptr<UIButton>& videoPlayButton() const { return videoPlayButton_; }
    const std::shared_ptr<UILabel>& videoTitleLabel() const { return videoTitleLabel_; }
    const std::shared_ptr<UIActionSheet>& actionSheet() const { return sheet_; }

    void prepareWithMessage(HXMessage& message);
    // The lookup's end: the thumbnail and title found, the answer that the link has no preview,
    // or no answer (nothing is marked; preparing the view again asks again).
    using InfoBlock = std::function<void(const std::optional<std::string>& thumbnail, const std::optional<std::string>& title,
                                         HXLinkInfoService::Outcome outcome)>;
    void getGeneralVideoInfoWithBlock(InfoBlock block);
    void getVimeoPreviewLinkWithBlock(InfoBlock block);
    std::string getVimeoID() const;
    void tappedVideo();
    // A save of the video in progress: the ring over the thumbnail at the fraction, the play
    // button hidden; and its end, success or failure, that puts the play button back.
    void showSaveProgress(double fraction);
    void endSaveProgress();
    void handleLongPress();
    void actionSheetClickedButtonAtIndex(UIActionSheet& sheet, NSInteger index) override;
    void clear();
    void layoutSubviews() override;

    static HXLinkInfoService::AnswerCache& cache();

private:
    void build();
    void finishLookup(const std::string& requested, const std::optional<std::string>& thumbnail,
                      const std::optional<std::string>& title, HXLinkInfoService::Outcome outcome, bool thumbnailRequired);

    std::shared_ptr<HXImageView> videoPreview_, videoSource_;
    std::shared_ptr<UIView> blackLayer_;
    std::shared_ptr<UIButton> videoPlayButton_;
    std::shared_ptr<HXView> backgroundView_;
    std::shared_ptr<UILabel> videoTitleLabel_;
    std::shared_ptr<UIActionSheet> sheet_;
};
