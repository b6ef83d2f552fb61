#include "Classes/Controllers/Chat/HXVideoInlineView.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UILongPressGestureRecognizer.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITextInputTraits.h"

#include <cmath>
#include <mutex>

namespace {
// The play button: a white triangle in a translucent ring.
std::shared_ptr<UIImage> playImage() {
    static std::shared_ptr<UIImage>* image = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        UIGraphicsBeginImageContextWithOptions({60, 60}, false, UIScreen::mainScreen()->scale());
        if (auto ctx = UIGraphicsGetCurrentContext()) {
            ctx->setFillColor(CGColor::gray(0, 0.35));
            ctx->addEllipseInRect({2, 2, 56, 56});
            ctx->fillPath();
            ctx->setStrokeColor(CGColor::whiteColor());
            ctx->setLineWidth(3);
            ctx->addEllipseInRect({3, 3, 54, 54});
            ctx->strokePath();
            ctx->setFillColor(CGColor::whiteColor());
            ctx->moveToPoint(24, 18);
            ctx->addLineToPoint(43, 30);
            ctx->addLineToPoint(24, 42);
            ctx->closePath();
            ctx->fillPath();
        }
        image = new std::shared_ptr<UIImage>(UIGraphicsGetImageFromCurrentImageContext());
        UIGraphicsEndImageContext();
    });
    return *image;
}

// The site badge: a rounded square in the site's colour.
std::shared_ptr<UIImage> badge(const CGColor& colour) {
    UIGraphicsBeginImageContextWithOptions({18, 18}, false, UIScreen::mainScreen()->scale());
    if (auto ctx = UIGraphicsGetCurrentContext()) {
        ctx->setFillColor(colour);
        ctx->addEllipseInRect({1, 1, 16, 16});
        ctx->fillPath();
    }
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}
}  // namespace

HXLinkInfoService::AnswerCache& HXVideoInlineView::cache() {
    static auto* c = new HXLinkInfoService::AnswerCache();
    return *c;
}

HXVideoInlineView::HXVideoInlineView(CGRect frame) : UIView(frame) {}

std::shared_ptr<HXVideoInlineView> HXVideoInlineView::initWithFrame(CGRect frame) {
    auto view = std::make_shared<HXVideoInlineView>(frame);
    view->build();
    return view;
}

void HXVideoInlineView::build() {
    CGRect b = bounds();
    std::weak_ptr<UIResponder> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<HXVideoInlineView>(weak.lock()); };
    videoPreview_ = HXImageView::create(b);
    videoPreview_->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.945, 0.945, 0.933, 1));
    videoPreview_->setCacheScopeSalt("coolGray");
    videoPreview_->setContentMode(UIViewContentModeScaleAspectFill);
    videoPreview_->setClipsToBounds(true);
    blackLayer_ = UIView::create(b);
    blackLayer_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.4));
    blackLayer_->setUserInteractionEnabled(false);
    videoPlayButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    videoPlayButton_->setFrame(b);
    videoPlayButton_->setImageForState(playImage(), UIControlStateNormal);
    videoPlayButton_->setContentMode(UIViewContentModeScaleAspectFit);
    videoPlayButton_->addActionForControlEvents(
        [self](UIControl&, UIEvent*) {
            if (auto s = self()) s->tappedVideo();
        },
        UIControlEventTouchUpInside);
    videoPlayButton_->addGestureRecognizer(UILongPressGestureRecognizer::create([self](UIGestureRecognizer& g) {
        if (auto s = self(); s && g.state() == UIGestureRecognizerStateBegan) s->handleLongPress();
    }));
    backgroundView_ = HXView::create();
    backgroundView_->setHidden(true);
    backgroundView_->setBackgroundColor(UIColor::clearColor());
    backgroundView_->setOpaque(false);
    backgroundView_->setContentMode(UIViewContentModeRedraw);
    backgroundView_->setUserInteractionEnabled(false);
    backgroundView_->setDrawBlock([](HXView& v, CGContext& ctx) {
        UIViewHXAdditions::drawGradientInContextForRectWithColorsAtPositions(
            ctx, v.bounds(), {UIColor::colorWithWhiteAlpha(0, 0), UIColor::colorWithWhiteAlpha(0, 1), UIColor::colorWithWhiteAlpha(0, 1)},
            {0, 0.7, 1.0});
    });
    videoSource_ = HXImageView::create();
    videoSource_->setBackgroundColor(UIColor::clearColor());
    videoSource_->setHidden(true);
    videoTitleLabel_ = UILabel::create();
    videoTitleLabel_->setFont(UIFont::fontWithNameSize("HelveticaNeue-Bold", 13).value_or(UIFont::boldSystemFontOfSize(13)));
    videoTitleLabel_->setTextColor(UIColor::whiteColor());
    videoTitleLabel_->setBackgroundColor(UIColor::clearColor());
    videoTitleLabel_->setUserInteractionEnabled(false);
    for (const std::shared_ptr<UIView>& v : std::initializer_list<std::shared_ptr<UIView>>{
             videoPreview_, blackLayer_, videoPlayButton_, backgroundView_, videoSource_, videoTitleLabel_})
        addSubview(v);
}

void HXVideoInlineView::prepareWithMessage(HXMessage& message) {
    std::string requested = message.uniqueIdForMessage();
    messageId = requested;
    isVimeo = message.isVimeoPost();
    isYouTube = message.isYoutubePost();
    isWebVideo = message.isWebVideoPost();
    isWorldStar = message.isWorldStarPost();
    isVine = message.isVinePost();
    isVideo = message.hasVideoValue();
    videoTitleLabel_->setHidden(true);
    videoSource_->setHidden(true);
    backgroundView_->setHidden(true);
    std::weak_ptr<UIResponder> weak = weak_from_this();
    if (isVideo) {
        if (auto attachment = message.videoAttachment()) {
            videoURL = attachment->url().value_or("");
            videoThumbnailLink = attachment->videoThumbnailURL().value_or("");
        }
        if (!videoPreview_->hasImage() && !videoThumbnailLink.empty())
            videoPreview_->setImageWithURLStringPlaceholderImageNameAndFadeIn(videoThumbnailLink, "", false);
        videoPreview_->setHidden(false);
        videoPlayButton_->setHidden(false);
        return;
    }
    auto finish = [weak, requested](bool thumbnailRequired) {
        return [weak, requested, thumbnailRequired](const std::optional<std::string>& thumbnail, const std::optional<std::string>& title,
                                                    HXLinkInfoService::Outcome outcome) {
            if (auto self = std::static_pointer_cast<HXVideoInlineView>(weak.lock()))
                self->finishLookup(requested, thumbnail, title, outcome, thumbnailRequired);
        };
    };
    if (isVine || isYouTube || isWorldStar) {
        videoSource_->setImage(badge(isYouTube ? CGColor::rgb(0.85, 0.1, 0.1) : isVine ? CGColor::rgb(0.0, 0.7, 0.55)
                                                                                        : CGColor::rgb(0.2, 0.2, 0.2)));
        getGeneralVideoInfoWithBlock(finish(false));
    } else if (isVimeo) {
        videoSource_->setImage(badge(CGColor::rgb(0.1, 0.7, 0.93)));
        getVimeoPreviewLinkWithBlock(finish(true));
    }
}

void HXVideoInlineView::finishLookup(const std::string& requested, const std::optional<std::string>& thumbnail,
                                     const std::optional<std::string>& title, HXLinkInfoService::Outcome outcome,
                                     bool thumbnailRequired) {
    if (messageId != requested) return;
    // Without an answer the link is not known to be broken: nothing is marked, and preparing the
    // view again (the row shown again) asks again.
    if (outcome == HXLinkInfoService::Outcome::NoAnswer) return;
    bool usable = outcome == HXLinkInfoService::Outcome::Found && (thumbnail || (!thumbnailRequired && title));
    if (!usable) {
        if (auto d = delegate.lock()) d->videoInlineViewDidNotLoadVideo(*this);
        return;
    }
    videoThumbnailLink = thumbnail.value_or("");
    videoTitle = title.value_or("");
    videoTitleLabel_->setText(videoTitle);
    if (thumbnail) videoPreview_->setImageWithURLStringPlaceholderImageNameAndFadeIn(*thumbnail, "", false);
    videoTitleLabel_->setHidden(false);
    backgroundView_->setHidden(false);
    videoSource_->setHidden(false);
    setNeedsLayout();
}

namespace {
std::optional<std::string> stringField(const nlohmann::json& answer, const char* key) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
}  // namespace

void HXVideoInlineView::getGeneralVideoInfoWithBlock(InfoBlock block) {
    using Outcome = HXLinkInfoService::Outcome;
    if (videoURL.empty()) {
        HXLog("No videoURL to look up");
        block(std::nullopt, std::nullopt, Outcome::NoPreview);
        return;
    }
    std::string key = NSStringHXAdditions::encodedURLParameterString(videoURL);
    if (auto cached = cache().objectForKey(key)) {
        block(stringField(*cached, "thumbnail_url"), stringField(*cached, "title"), Outcome::Found);
        return;
    }
    HXLinkInfoService::get(HXLinkInfoService::baseURL() + "/info?url=" + key, [key, block](const nlohmann::json& answer, Outcome outcome) {
        if (outcome != Outcome::Found) {
            HXLog(outcome == Outcome::NoAnswer ? "No answer for the video lookup" : "Could not look the video up");
            block(std::nullopt, std::nullopt, outcome);
            return;
        }
        if (!answer.is_null()) cache().setObjectForKey(answer, key);
        block(stringField(answer, "thumbnail_url"), stringField(answer, "title"), Outcome::Found);
    });
}

std::string HXVideoInlineView::getVimeoID() const {
    auto url = NSURL::URLWithString(videoURL);
    return url ? url->lastPathComponent() : std::string();
}

void HXVideoInlineView::getVimeoPreviewLinkWithBlock(InfoBlock block) {
    std::string id = getVimeoID();
    // The id goes into a request path: only digits, as the link test already demands.
    using Outcome = HXLinkInfoService::Outcome;
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
        block(std::nullopt, std::nullopt, Outcome::NoPreview);
        return;
    }
    std::string url = HXLinkInfoService::vimeoBaseURL() + "/api/v2/video/" + id + ".json";
    if (auto cached = cache().objectForKey(url)) {
        block(stringField(*cached, "thumbnail_medium"), stringField(*cached, "title"), Outcome::Found);
        return;
    }
    HXLinkInfoService::get(url, [url, block](const nlohmann::json& answer, Outcome outcome) {
        if (outcome == Outcome::NoAnswer) {
            HXLog("No answer for the video lookup");
            block(std::nullopt, std::nullopt, outcome);
            return;
        }
        if (outcome != Outcome::Found || !answer.is_array() || answer.empty()) {
            block(std::nullopt, std::nullopt, Outcome::NoPreview);
            return;
        }
        cache().setObjectForKey(answer[0], url);
        block(stringField(answer[0], "thumbnail_medium"), stringField(answer[0], "title"), Outcome::Found);
    });
}

void HXVideoInlineView::tappedVideo() {
    if (isVideo) {
        if (videoURL.empty()) return;
        HXViewManager::sharedManager().showVideoForURLString(videoURL);
        return;
    }
    auto app = UIApplication::sharedApplication();
    if (isYouTube && app->canOpenURL("youtube://foo")) {
        app->openURL(videoURL);
        return;
    }
    HXViewManager::sharedManager().showModalWebViewForURLDismissableClearAllOtherModals(videoURL, true, false);
}

void HXVideoInlineView::showSaveProgress(double fraction) {
    if (!videoPreview_) return;
    videoPreview_->maybeSetupDownloadProgress();
    if (videoPlayButton_) videoPlayButton_->setHidden(true);
    if (auto ring = videoPreview_->downloadProgressView()) {
        ring->setHidden(false);
        ring->setValueAnimated(fraction, true);
    }
}

void HXVideoInlineView::endSaveProgress() {
    if (videoPlayButton_) videoPlayButton_->setHidden(false);
    if (videoPreview_ && videoPreview_->downloadProgressView()) videoPreview_->downloadProgressView()->setHidden(true);
}

void HXVideoInlineView::handleLongPress() {
    if (isVideo) {
        if (auto d = delegate.lock()) d->videoInlineViewDidLongPress(*this);
        return;
    }
    auto self = std::static_pointer_cast<HXVideoInlineView>(shared_from_this());
    sheet_ = UIActionSheet::create("", std::static_pointer_cast<UIActionSheetDelegate>(self), NSLocalizedString("Cancel"), "",
                                   {NSLocalizedString("Copy Link")});
    sheet_->showInView(self);
}

void HXVideoInlineView::actionSheetClickedButtonAtIndex(UIActionSheet& sheet, NSInteger index) {
    if (index == sheet.firstOtherButtonIndex() && !videoURL.empty()) UIPasteboard::generalPasteboard().setString(videoURL);
}

void HXVideoInlineView::clear() {
    videoTitle.clear();
    videoPreview_->clear();
    videoURL.clear();
    messageId.reset();
    videoThumbnailLink.clear();
    videoTitleLabel_->setText("");
    backgroundView_->setHidden(true);
}

void HXVideoInlineView::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    for (const std::shared_ptr<UIView>& v : std::initializer_list<std::shared_ptr<UIView>>{videoPreview_, blackLayer_, videoPlayButton_})
        v->setFrame(b);
    double W = b.size.width, B = b.origin.y + b.size.height;
    double h = std::ceil(videoTitleLabel_->sizeThatFits({W - 30, 100}).height);
    videoTitleLabel_->setFrame({27, B - h - 5, W - 30, h});
    backgroundView_->setFrame({0, B - h - 13, W, h + 13});
    videoSource_->setFrame({5, B - h - 6, 18, 18});
}
