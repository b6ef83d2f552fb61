#include "Classes/Controllers/Chat/HXMessageCell.h"

#include "Classes/Controllers/Chat/HXMapSnapshotHelper.h"
#include "Classes/Controllers/Media/HXPhotoViewerViewController.h"

#include "Classes/Foundation/NSDate+HXAdditions.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXCache.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXLikeButton.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIFont+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/Text/TextLayout.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIBezierPath.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr double kAvatar = 34;
constexpr const char* kSpinnerSelector = "maybeShowSpinner";

// Fonts, colours and fixed texts, made once for the class.
struct CellResources {
    UIFont timestampFont = UIFont::boldSystemFontOfSize(12);
    UIFont systemFont = UIFont::systemFontOfSize(14);
    UIFont statusFont = UIFont::boldSystemFontOfSize(10);
    UIColorPtr labelGrey = UIColor::colorWithRedGreenBlueAlpha(0.753, 0.753, 0.725, 1);
    UIColorPtr systemGrey = UIColor::colorWithRedGreenBlueAlpha(0.49, 0.49, 0.459, 1);
    UIColorPtr background = UIColor::colorWithWhiteAlpha(0.925, 1);
    UIColorPtr photoBackground = UIColor::colorWithRedGreenBlueAlpha(0.945, 0.945, 0.933, 1);
    std::string sentText = NSLocalizedString("read-receipt-message-sent");
    std::string readText = NSLocalizedString("read-receipt-read-label");
    std::shared_ptr<UIImage> videoUploadGraphic;
};

const CellResources& resources() {
    static CellResources* r = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { r = new CellResources(); });
    return *r;
}

// The upload badge: a white play triangle in a dark circle.
std::shared_ptr<UIImage> videoUploadGraphic() {
    static std::shared_ptr<UIImage>* image = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        UIGraphicsBeginImageContextWithOptions({44, 44}, false, UIScreen::mainScreen()->scale());
        if (auto ctx = UIGraphicsGetCurrentContext()) {
            ctx->setFillColor(CGColor::gray(0, 0.55));
            ctx->addEllipseInRect({2, 2, 40, 40});
            ctx->fillPath();
            ctx->setFillColor(CGColor::whiteColor());
            ctx->beginPath();
            ctx->moveToPoint(17, 13);
            ctx->addLineToPoint(32, 22);
            ctx->addLineToPoint(17, 31);
            ctx->closePath();
            ctx->fillPath();
        }
        image = new std::shared_ptr<UIImage>(UIGraphicsGetImageFromCurrentImageContext());
        UIGraphicsEndImageContext();
    });
    return *image;
}

// The three bubbles: a rounded body with a small tail at the top-left towards the avatar.
std::shared_ptr<HXView> makeBubble(CGColor fill, CGColor stroke) {
    auto bubble = HXView::create();
    bubble->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    bubble->setDrawBlock([fill, stroke](HXView& view, CGContext& ctx) {
        CGRect b = view.bounds();
        CGRect body{b.origin.x + 6, b.origin.y + 2, b.size.width - 8, b.size.height - 4};
        if (body.size.width <= 0 || body.size.height <= 0) return;
        ctx.setFillColor(fill);
        ctx.setStrokeColor(stroke);
        ctx.setLineWidth(1);
        auto path = UIBezierPath::bezierPathWithRoundedRectCornerRadius(body, 8);
        ctx.beginPath();
        ctx.addPath(path->CGPath());
        ctx.moveToPoint(body.origin.x + 1, body.origin.y + 10);
        ctx.addLineToPoint(b.origin.x, body.origin.y + 14);
        ctx.addLineToPoint(body.origin.x + 1, body.origin.y + 18);
        ctx.closePath();
        ctx.fillPath();
        ctx.beginPath();
        ctx.addPath(path->CGPath());
        ctx.strokePath();
    });
    return bubble;
}

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

HXDirectMessage* asDirectMessage(HXMessage& message) { return dynamic_cast<HXDirectMessage*>(&message); }

bool videoShown(const HXMessage& message) {
    return message.hasVideoValue() || (message.isWebVideoPost() && !message.hasBrokenVideoLinkValue());
}

}  // namespace

HXMessageCell::Geometry HXMessageCell::geometry() {
    if (NSObjectHXAdditions::isIPad()) return {420, 9, 18, 36, 13.5};
    return {234, 7, 14, 28, 10.5};
}

// ---- heights ----------------------------------------------------------------------------------------

CGSize HXMessageCell::messageSizeForMessage(HXMessage& message) {
    if (message.messageHeightValue() > 0 && message.messageWidthValue() > 0)
        return {std::ceil(message.messageWidthValue()), std::ceil(message.messageHeightValue())};
    Geometry g = geometry();
    CGSize size{0, 0};
    if (message.systemValue()) {
        size = NSStringDrawing::sizeWithFontConstrainedToSize(message.message().value_or(""), resources().systemFont,
                                                              {g.W - g.m, 800}, NSLineBreakByWordWrapping);
    } else {
        size = HXSuggestedSizeForAttributedString(NSAttributedString(message.attributedChatTextForSize(true)),
                                                  {g.W - g.m, 20000});
    }
    return {std::ceil(size.width), std::ceil(size.height)};
}

double HXMessageCell::heightOfPhotoForMessage(const HXMessage& message) {
    if (!message.isPhotoPost()) return 0;
    Geometry g = geometry();
    double width = g.W - g.p;
    double ratio = message.firstImageRatioValue();
    if (ratio > 0) {
        double screenLimit = std::floor(UIScreen::mainScreen()->bounds().size.height * 0.75);
        return std::min(std::floor(ratio * width), screenLimit);
    }
    return std::floor(width * 0.75);
}

bool HXMessageCell::shouldShowDeliveryStatusForMessage(HXMessage& message) {
    auto* direct = asDirectMessage(message);
    if (!direct || !message.isDeviceUser()) return false;
    return direct->hasReadReceiptValue() || direct->lastMessageSentValue();
}

double HXMessageCell::heightForMessage(HXMessage& message) {
    return heightForMessageWithTextHeight(message, messageSizeForMessage(message).height);
}

double HXMessageCell::estimatedTextHeightForMessage(HXMessage& message) {
    if (message.messageHeightValue() > 0 && message.messageWidthValue() > 0) return std::ceil(message.messageHeightValue());
    // Lines of the text at an average glyph width of half the font size, without laying it out.
    Geometry g = geometry();
    bool system = message.systemValue();
    double size = system ? 14 : UIFontHXAdditions::preferredFontForMessageText().pointSize();
    double perLine = std::max(1.0, std::floor((g.W - g.m) / (0.5 * size)));
    const std::string text = system ? message.message().value_or("") : message.chatText().value_or("");
    double lines = 0;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        std::string_view paragraph(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        lines += std::max(1.0, std::ceil(double(NSString::length(paragraph)) / perLine));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (system) return std::ceil(lines * std::ceil(size * 1.2));
    return std::ceil(1.35 * size + (lines - 1) * 1.25 * size) + 1;
}

double HXMessageCell::estimatedHeightForMessage(HXMessage& message) {
    return heightForMessageWithTextHeight(message, estimatedTextHeightForMessage(message));
}

double HXMessageCell::heightForMessageWithTextHeight(HXMessage& message, double T) {
    Geometry g = geometry();
    double inner = g.W - g.p;
    if (message.systemValue()) {
        double extra = g.systemExtra;
        if (systemActionForMessage(message) != SystemAction::None) extra += 44;
        return std::max(2 * g.p + kAvatar, T + extra);
    }
    double sum = 4 * g.p + T;
    if (message.isPhotoPost()) sum += heightOfPhotoForMessage(message) + g.p;
    if (message.hasLocationValue()) sum += std::floor(inner * 0.5) + g.p;
    if (videoShown(message)) sum += std::floor(inner * 0.75) + g.p;
    if (message.isTwitterPost()) {
        double h = message.twitterHeightValue();
        sum += (h > 0 ? h : std::floor(inner * 0.5)) + g.p;
    }
    if (message.isGeneralLink() && !message.hasFailedGeneralLinkValue()) {
        double h = message.genLinkHeightValue();
        sum += (h > 0 ? h : 100) + g.p;
    }
    if (shouldShowDeliveryStatusForMessage(message) || nonEmpty(message.detailString())) sum += 20;
    return std::floor(std::max(g.m + kAvatar, sum));
}

void HXMessageCell::clearMeasuredHeights() { TextLayout::clearCache(); }

double HXMessageCell::rowHeightForMessage(HXMessage& message, bool showTimestamp) {
    return std::floor(heightForMessage(message)) + (showTimestamp ? kTimestampBand : 0);
}

// ---- building ---------------------------------------------------------------------------------------

HXMessageCell::HXMessageCell(UITableViewCellStyle style, const std::string& reuseIdentifier)
    : UITableViewCell(style, reuseIdentifier) {}

std::shared_ptr<HXMessageCell> HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyle style,
                                                                           const std::string& reuseIdentifier) {
    auto cell = std::make_shared<HXMessageCell>(style, reuseIdentifier);
    cell->build();
    return cell;
}

HXMessageCell::~HXMessageCell() { cancelPreviousPerformRequests(static_cast<const void*>(this)); }

void HXMessageCell::build() {
    const CellResources& r = resources();
    Geometry g = geometry();
    double inner = g.W - g.p;
    double X = g.m + kAvatar + g.p;
    std::weak_ptr<HXMessageCell> weak = std::static_pointer_cast<HXMessageCell>(shared_from_this());
    auto content = contentView();

    setBackgroundColor(r.background);
    content->setBackgroundColor(r.background);
    auto back = UIView::create();
    back->setBackgroundColor(r.background);
    setBackgroundView(back);
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    setClipsToBounds(true);
    content->setClipsToBounds(true);

    bubbleImage_ = makeBubble(CGColor::whiteColor(), CGColor::gray(0.80));
    deviceBubbleImage_ = makeBubble(CGColor::rgb(0.86, 0.94, 0.99), CGColor::rgb(0.70, 0.84, 0.93));
    systemMessageImage_ = makeBubble(CGColor::gray(0.965), CGColor::gray(0.82));
    for (auto& b : {bubbleImage_, deviceBubbleImage_, systemMessageImage_}) content->addSubview(b);

    messageLabel_ = std::make_shared<HXAttributedLabel>();
    messageLabel_->setBackgroundColor(UIColor::clearColor());
    messageLabel_->textCheckingTypes = NSTextCheckingTypeLink | NSTextCheckingTypePhoneNumber | NSTextCheckingTypeAddress;
    messageLabel_->delegate = std::static_pointer_cast<HXMessageCell>(shared_from_this());
    content->addSubview(messageLabel_);

    avatarImage_ = HXImageView::create({g.p, g.p, kAvatar, kAvatar});
    avatarImage_->setBackgroundColor(r.background);
    avatarImage_->setImageViewType(4);
    avatarImage_->setCanBeOpenedInPhotoViewer(false);
    avatarImage_->setCacheScopeSalt("chatGrayBG");
    avatarImage_->setUserInteractionEnabled(true);
    avatarImage_->setIsAccessibilityElement(true);
    avatarImage_->setAccessibilityHint(NSLocalizedString("start-direct-message-label"));
    avatarImage_->setAccessibilityTraits(UIAccessibilityTraitButton);
    avatarImage_->addGestureRecognizer(UITapGestureRecognizer::create([weak](UIGestureRecognizer&) {
        if (auto self = weak.lock()) self->avatarTapped();
    }));
    content->addSubview(avatarImage_);

    photoImage_ = HXImageView::create({X, 2 * g.p, inner, std::floor(inner * 0.75)});
    photoImage_->setBackgroundColor(r.photoBackground);
    photoImage_->setCacheScopeSalt("coolGray");
    photoImage_->isMessageCellImageView = true;
    photoImage_->forceOpenInPhotoViewerTrue = true;
    photoImage_->animateIfGIF = true;
    photoImage_->setContentMode(UIViewContentModeScaleAspectFill);
    photoImage_->setClipsToBounds(true);
    // A tap opens the picture in the full-screen viewer (a pinch does too, by the image view).
    photoImage_->addGestureRecognizer(UITapGestureRecognizer::create([](UIGestureRecognizer& r) {
        HXPhotoViewerViewController::sharedPhotoViewer().tapped(r);
    }));
    content->addSubview(photoImage_);

    mapImage_ = HXImageView::create({X, 2 * g.p, inner, std::floor(inner * 0.5)});
    mapImage_->setBackgroundColor(r.photoBackground);
    mapImage_->setCacheScopeSalt("coolGray");
    mapImage_->setCanBeOpenedInPhotoViewer(false);
    mapImage_->setContentMode(UIViewContentModeScaleAspectFill);
    mapImage_->setClipsToBounds(true);
    content->addSubview(mapImage_);

    systemLabel_ = UILabel::create();
    systemLabel_->setFont(r.systemFont);
    systemLabel_->setTextColor(r.systemGrey);
    systemLabel_->setTextAlignment(NSTextAlignmentLeft);
    systemLabel_->setNumberOfLines(0);
    systemLabel_->setBackgroundColor(UIColor::clearColor());
    content->addSubview(systemLabel_);

    timestampLabel_ = UILabel::create();
    timestampLabel_->setFont(r.timestampFont);
    timestampLabel_->setTextColor(r.labelGrey);
    timestampLabel_->setTextAlignment(NSTextAlignmentCenter);
    timestampLabel_->setBackgroundColor(r.background);
    content->addSubview(timestampLabel_);

    statusLabel_ = UILabel::create();
    statusLabel_->setFont(r.statusFont);
    statusLabel_->setTextColor(r.labelGrey);
    statusLabel_->setTextAlignment(NSTextAlignmentLeft);
    statusLabel_->setBackgroundColor(UIColor::clearColor());
    content->addSubview(statusLabel_);

    imageStatusLabel_ = UILabel::create();
    imageStatusLabel_->setFont(r.statusFont);
    imageStatusLabel_->setTextColor(r.labelGrey);
    imageStatusLabel_->setTextAlignment(NSTextAlignmentCenter);
    imageStatusLabel_->setNumberOfLines(0);
    imageStatusLabel_->setBackgroundColor(UIColor::clearColor());
    imageStatusLabel_->setHidden(true);
    content->addSubview(imageStatusLabel_);

    likeButton_ = HXLikeButton::create();
    likeButton_->addActionForControlEvents(
        [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock()) self->likeTapped();
        },
        UIControlEventTouchUpInside);
    likeButton_->setAutoresizingMask(UIViewAutoresizingFlexibleRightMargin);
    likeButton_->setAccessibilityLabel(NSLocalizedString("like-button-hint"));
    likeButton_->setBackgroundColor(UIColor::clearColor());
    content->addSubview(likeButton_);

    favoriteLabel_ = UILabel::create();
    favoriteLabel_->setFont(r.statusFont);
    favoriteLabel_->setTextColor(r.labelGrey);
    favoriteLabel_->setTextAlignment(NSTextAlignmentCenter);
    favoriteLabel_->setBackgroundColor(UIColor::clearColor());
    favoriteLabel_->setIsAccessibilityElement(true);
    favoriteLabel_->setUserInteractionEnabled(false);
    content->addSubview(favoriteLabel_);

    retryButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    retryButton_->setImageForState(
        UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
            "error.pdf", {24, 24}, UIColor::colorWithRedGreenBlueAlpha(0.988, 0.675, 0.153, 1)),
        UIControlStateNormal);
    retryButton_->addActionForControlEvents(
        [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock()) self->retryTapped();
        },
        UIControlEventTouchUpInside);
    content->addSubview(retryButton_);

    unhideImageButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    unhideImageButton_->setTitleForState(NSLocalizedString("Image hidden. Tap to unhide."), UIControlStateNormal);
    unhideImageButton_->setTitleColorForState(UIColor::colorWithRedGreenBlueAlpha(0.424, 0.459, 0.486, 1),
                                              UIControlStateNormal);
    unhideImageButton_->titleLabel()->setFont(UIFont::systemFontOfSize(12));
    unhideImageButton_->setBackgroundColor(UIColor::clearColor());
    unhideImageButton_->setHidden(true);
    unhideImageButton_->addActionForControlEvents(
        [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock()) self->unhideImageTapped();
        },
        UIControlEventTouchUpInside);
    content->addSubview(unhideImageButton_);

    sendingMessageSpinner_ = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleGray);
    sendingMessageSpinner_->setHidesWhenStopped(true);
    content->addSubview(sendingMessageSpinner_);

    actionButton_ = std::make_shared<HXButton>();
    actionButton_->configureGreenFilledInPillButton();
    actionButton_->setPillButton(false);
    actionButton_->setCornerRadius(4);
    actionButton_->setTitleFont(UIFont::boldSystemFontOfSize(16));
    actionButton_->setTitle(NSLocalizedString("help-back-in-title"));
    actionButton_->setHidden(true);
    actionButton_->addActionForControlEvents(
        [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock()) self->actionButtonTapped();
        },
        UIControlEventTouchUpInside);
    content->addSubview(actionButton_);

}

// ---- filling ----------------------------------------------------------------------------------------

void HXMessageCell::showNoMessage() {
    avatarImage_->clear();
    photoImage_->clear();
    mapImage_->clear();
    for (const std::shared_ptr<UIView>& v :
         std::initializer_list<std::shared_ptr<UIView>>{messageLabel_, avatarImage_, photoImage_, mapImage_, bubbleImage_,
                                                        deviceBubbleImage_, systemMessageImage_, statusLabel_, systemLabel_,
                                                        retryButton_, favoriteLabel_, unhideImageButton_,
                                                        actionButton_})
        v->setHidden(true);
    sendingMessageSpinner_->stopAnimating();
    likeButton_->setHidden(false);
    likeButton_->setFilled(false);
    setNeedsDisplay();
}

HXMessageCell::SystemAction HXMessageCell::systemActionForMessage(HXMessage& message) {
    if (!message.systemValue() || message.typingNotificationValue() || !NSObjectHXAdditions::canText()) return SystemAction::None;
    if (message.isAutokickSystemMessage()) return message.relationship() ? SystemAction::InviteBack : SystemAction::None;
    return message.hasUndeliverableRecipients() ? SystemAction::TextUnreached : SystemAction::None;
}

void HXMessageCell::setMessage(std::shared_ptr<HXMessage> message) {
    cancelPreviousPerformRequests(static_cast<const void*>(this), kSpinnerSelector, nullptr);
    if (!message) {
        message_.reset();
        showNoMessage();
        return;
    }
    const CellResources& r = resources();
    Geometry g = geometry();
    const double inner = g.W - g.p;
    const double X = g.m + kAvatar + g.p;
    const double cellWidth = bounds().size.width > 0 ? bounds().size.width : UIScreen::mainScreen()->bounds().size.width;

    // 2. Start.
    bool sameMessage = message_ && message_->sourceGuid() == message->sourceGuid();
    message_ = message;
    HXMessage& m = *message;
    const bool typing = m.typingNotificationValue();
    const bool system = m.systemValue() && !typing;
    const bool own = !typing && !system && m.isDeviceUser();
    timestampLabel_->setHidden(!showTimestamp_);
    if (showTimestamp_) {
        timestampLabel_->setText(m.timestamp().value_or(""));
        timestampLabel_->setFrame({0, 2, cellWidth, 20});
    }
    const double y0 = showTimestamp_ ? kTimestampBand : 0;
    avatarImage_->setFrame({g.p, y0 + g.p, kAvatar, kAvatar});
    const bool photo = m.isPhotoPost();
    const double photoH = heightOfPhotoForMessage(m);
    photoImage_->setFrame({X, y0 + 2 * g.p, inner, photoH});
    imageStatusLabel_->setFrame(photoImage_->frame());

    // 3. Media seen by the text and bubble arithmetic.
    const CGSize textSize = messageSizeForMessage(m);
    const double T = textSize.height;
    double textTop = y0 + 2 * g.p;
    double S = T + g.m;
    const double mapH = std::floor(inner * 0.5);
    const double tweetH = m.twitterHeightValue() > 0 ? m.twitterHeightValue() : std::floor(inner * 0.5);
    const double linkH = m.genLinkHeightValue() > 0 ? m.genLinkHeightValue() : 100;
    const double videoH = std::floor(inner * 0.75);
    const bool location = m.hasLocationValue();
    const bool tweet = m.isTwitterPost();
    const bool link = m.isGeneralLink() && !m.hasFailedGeneralLinkValue();
    const bool video = videoShown(m);
    auto grow = [&](bool shown, double h) {
        if (!shown) return;
        textTop += h + g.p;
        S += h + g.p;
    };
    grow(photo, photoH);
    grow(location, mapH);
    grow(tweet, tweetH);
    grow(link, linkH);
    grow(video, videoH);
    actionButton_->setHidden(true);
    actionForTooLargeImage_ = false;
    if (system) {
        switch (systemActionForMessage(m)) {
            case SystemAction::InviteBack:
                actionButton_->setTitle(NSLocalizedString("help-back-in-title"));
                actionButton_->setHidden(false);
                S += 44;
                break;
            case SystemAction::TextUnreached:
                actionButton_->setTitle(NSLocalizedString("invite-via-sms"));
                actionButton_->setHidden(false);
                S += 44;
                break;
            case SystemAction::None: break;
        }
    }

    // 4, 5 (geometry). The video area at the top; v runs below the video and the photo.
    double v = y0;
    if (video) {
        if (!videoPreview_) {
            videoPreview_ = HXVideoInlineView::initWithFrame({X, 2 * g.p, inner, videoH});
            videoPreview_->delegate = std::static_pointer_cast<HXMessageCell>(shared_from_this());
            contentView()->addSubview(videoPreview_);
        }
        if (videoPreview_->messageId != m.uniqueIdForMessage()) videoPreview_->clear();
        videoPreview_->videoURL = m.message().value_or("");
        videoPreview_->setFrame({X, y0 + 2 * g.p, inner, videoH});
        videoPreview_->prepareWithMessage(m);
        videoPreview_->setHidden(false);
        v += videoH + g.p;
    } else if (videoPreview_) {
        videoPreview_->setHidden(true);
    }
    if (photo) v += photoH + g.p;

    // 5. Bubbles and text.
    bubbleImage_->setHidden(typing || own || system);
    deviceBubbleImage_->setHidden(typing || !own || system);
    systemMessageImage_->setHidden(!(system || typing));
    CGRect bubble{g.m + 33, y0 + g.p - 3, typing ? textSize.width + g.systemExtra : g.W + 10, std::max(kAvatar, S) + 6};
    for (auto& b : {bubbleImage_, deviceBubbleImage_, systemMessageImage_}) {
        b->setFrame(bubble);
        b->setNeedsDisplay();
    }
    CGRect textFrame{std::floor(g.m + kAvatar + g.textInset + (typing ? 2 : 0)), textTop + (typing ? 1 : 0), g.W - g.m, T};
    messageLabel_->setFrame(textFrame);
    systemLabel_->setFrame(textFrame);
    messageLabel_->setMessageId(m.uniqueIdForMessage());
    messageLabel_->setIsMessageDetail(false);
    messageLabel_->textCheckingOffset =
        (typing || system) ? 0 : static_cast<std::int32_t>(NSString::length(m.name().value_or("")));
    messageLabel_->setAttributedStringWithEmojiAndEmojiPlaceholder(NSAttributedString(m.attributedChatText()), m.sortedEmoji(),
                                                                   m.emojiPlaceholder());
    messageLabel_->setAccessibilityLabel(accessibilityLabelWithEmoji());
    messageLabel_->setHidden(system);
    systemLabel_->setText(m.message().value_or(""));
    systemLabel_->setHidden(!system);

    // 6. Heart, spinner and retry, all at the heart's place.
    CGRect heart{bubble.origin.x + bubble.size.width - 3, bubble.origin.y, kAvatar, kAvatar};
    likeButton_->setFrame(heart);
    sendingMessageSpinner_->setFrame(heart);
    retryButton_->setFrame(heart);
    favoriteLabel_->setFrame(CGRectOffset(heart, 0, 16));
    const bool failed = m.failedUploadingValue();
    const bool pending = m.pendingValue();
    likeButton_->setHidden(failed || pending || typing);
    if (pending && !failed) {
        double age = m.attemptedAt() ? PlatformClock::now() - m.attemptedAt()->timeIntervalSince1970() : 0;
        if (m.attemptedAt() && age > 1.0) {
            sendingMessageSpinner_->startAnimating();
        } else {
            sendingMessageSpinner_->stopAnimating();
            likeButton_->setHidden(false);
            std::weak_ptr<HXMessageCell> weak = std::static_pointer_cast<HXMessageCell>(shared_from_this());
            performAfterDelay(static_cast<const void*>(this), kSpinnerSelector, 1.0, [weak] {
                if (auto self = weak.lock()) self->maybeShowSpinner();
            });
        }
    } else {
        sendingMessageSpinner_->stopAnimating();
    }
    retryButton_->setHidden(!failed);

    // 7. Avatar.
    if (m.avatarUrl())
        avatarImage_->setImageWithURLStringPlaceholderImageNameAndFadeIn(*m.avatarUrl(), UIImageHXAdditions::defaultAvatarName(),
                                                                         !sameMessage);
    else
        avatarImage_->setImage(UIImage::imageNamed(UIImageHXAdditions::defaultAvatarName()));
    avatarImage_->setAccessibilityLabel(m.name().value_or(""));
    avatarImage_->setHidden(system);

    // 8. Photo.
    if (videoUploadView_) videoUploadView_->setHidden(true);
    unhideImageButton_->setHidden(true);
    if (photo) {
        auto preview = m.uploadImagePreviewData();
        const bool videoUpload = NSString::length(m.uploadVideoPath().value_or("")) >= 2;
        if (m.firstImageTooLargeValue()) {
            photoImage_->clear();
            if (photoImage_->uploadProgressView()) photoImage_->uploadProgressView()->setHidden(true);
            if (photoImage_->downloadProgressView()) photoImage_->downloadProgressView()->setHidden(true);
        } else if (preview && !preview->empty()) {
            double progress = m.uploadMediaProgressValue();
            if (progress > 0 && progress < 1) {
                if (!videoUpload) {
                    photoImage_->maybeSetupDownloadProgress();
                    photoImage_->downloadProgressView()->setHidden(false);
                    photoImage_->downloadProgressView()->setValueAnimated(progress, false);
                    if (photoImage_->uploadProgressView()) photoImage_->uploadProgressView()->setHidden(true);
                } else {
                    if (!videoUploadView_) {
                        videoUploadView_ = std::make_shared<UIImageView>(videoUploadGraphic());
                        videoUploadView_->setHidden(true);
                        contentView()->addSubview(videoUploadView_);
                    }
                    videoUploadView_->setHidden(false);
                    photoImage_->maybeSetupUploadProgress();
                    photoImage_->uploadProgressView()->setHidden(false);
                    photoImage_->uploadProgressView()->setValueAnimated(progress, false);
                    if (photoImage_->downloadProgressView()) photoImage_->downloadProgressView()->setHidden(true);
                }
            } else {
                if (photoImage_->uploadProgressView()) photoImage_->uploadProgressView()->setHidden(true);
                if (photoImage_->downloadProgressView()) photoImage_->downloadProgressView()->setHidden(true);
            }
            photoImage_->setImage(UIImage::imageWithData(*preview, UIScreen::mainScreen()->scale()));
        } else {
            if (photoImage_->uploadProgressView()) photoImage_->uploadProgressView()->setHidden(true);
            photoImage_->setImageWithURLStringPlaceholderImageNameAndFadeIn(
                NSStringHXAdditions::largePhotoUrl(m.firstImageURL().value_or("")), "", false);
        }
        photoImage_->setHidden(false);
        if (m.imageHiddenValue()) {
            photoImage_->setHidden(true);
            if (videoUploadView_) videoUploadView_->setHidden(true);
            unhideImageButton_->setFrame(photoImage_->frame());
            unhideImageButton_->setHidden(false);
        } else if (videoUploadView_ && !videoUploadView_->isHidden() && nonEmpty(m.uploadVideoPath()) && !m.hasVideoValue()) {
            // 11. The badge centred on the thumbnail.
            CGSize s = videoUploadView_->image() ? videoUploadView_->image()->size() : CGSize{44, 44};
            CGRect p = photoImage_->frame();
            videoUploadView_->setFrame({p.origin.x + std::floor((p.size.width - s.width) / 2),
                                        p.origin.y + std::floor((p.size.height - s.height) / 2), s.width, s.height});
        }
    } else {
        photoImage_->setHidden(true);
        photoImage_->clear();
    }

    // 9. Likes.
    updateLikeStatus();

    // 10. Previews and the map.
    if (tweet) {
        if (!tweetView_) {
            tweetView_ = HXTwitterInlineView::initWithFrame({X, 2 * g.p, inner, std::floor(inner * 0.5)});
            auto self = std::static_pointer_cast<HXMessageCell>(shared_from_this());
            tweetView_->delegate = self;
            tweetView_->statusLabel()->delegate = self;
            contentView()->addSubview(tweetView_);
        }
        tweetView_->setFrame({X, v + 2 * g.p, inner, tweetH});
        tweetView_->setHidden(false);
        tweetView_->loadTweetAtURL(HXTwitterInlineView::requestURLForTweetLink(m.message().value_or("")));
    } else if (tweetView_) {
        tweetView_->setHidden(true);
    }
    if (m.isGeneralLink() && !m.hasFailedGeneralLinkValue()) {
        if (!genLinkPreview_) {
            genLinkPreview_ = HXGeneralLinkPreview::initWithFrame({X, 2 * g.p, inner, 100});
            genLinkPreview_->delegate = std::static_pointer_cast<HXMessageCell>(shared_from_this());
            contentView()->addSubview(genLinkPreview_);
        }
        genLinkPreview_->setFrame({X, v + 2 * g.p, inner, linkH});
        if (genLinkPreview_->messageText() != m.message().value_or("")) genLinkPreview_->clear();
        genLinkPreview_->setMessageText(m.message().value_or(""));
        genLinkPreview_->prepareViewWithMessage(m);
        genLinkPreview_->setHidden(false);
    } else if (genLinkPreview_) {
        genLinkPreview_->setHidden(true);
    }
    if (location) {
        CGRect f = mapImage_->frame();
        mapImage_->setFrame({X, v + 2 * g.p, inner, mapH});
        (void)f;
        mapImage_->setCanBeOpenedInPhotoViewer(false);
        mapImage_->setHidden(false);
        auto attachment = m.locationAttachment();
        if (!NSObjectHXAdditions::isIOS7OrHigher()) {
            // The service's static map image of the spot, which already carries its pin.
            if (attachment && nonEmpty(attachment->url()))
                mapImage_->setImageWithURLStringPlaceholderImageNameAndFadeIn(*attachment->url(), "", false);
        } else if (attachment) {
            // A map drawn here around the spot with its pin, cached under the coordinate.
            char key[96];
            std::snprintf(key, sizeof key, "%f,%f", attachment->latValue(), attachment->lngValue());
            const std::string scope = mapImage_->cacheScope();
            if (HXCache::sharedCache().hasImageCacheForURLAndScope(key, scope)) {
                mapImage_->setImageWithURLStringPlaceholderImageNameAndFadeIn(key, "", false);
            } else {
                if (mapImage_->urlString() != key) mapImage_->clear();
                std::weak_ptr<HXMessageCell> weak = std::static_pointer_cast<HXMessageCell>(shared_from_this());
                const std::optional<std::string> reference = m.referenceId();
                const std::string cacheKey = key;
                HXMapSnapshotHelper::getSnapshotForLatitudeAndLongitudeAtSizeWithCompletionBlock(
                    attachment->latValue(), attachment->lngValue(), mapImage_->frame().size,
                    [weak, reference, cacheKey, scope](std::shared_ptr<UIImage> image) {
                        HXCache::sharedCache().saveImageForURLAndScope(image, cacheKey, scope);
                        DispatchQueue::main()->async([weak, reference, cacheKey] {
                            auto cell = weak.lock();
                            if (!cell || !cell->message_ || cell->message_->referenceId() != reference) return;
                            cell->mapImage_->setImageWithURLStringPlaceholderImageNameAndFadeIn(cacheKey, "", true);
                        });
                    });
            }
        }
    } else {
        mapImage_->clear();
        mapImage_->setHidden(true);
    }

    // 11. Status line.
    const bool delivery = shouldShowDeliveryStatusForMessage(m);
    if (delivery || nonEmpty(m.detailString())) {
        std::string text;
        auto* direct = asDirectMessage(m);
        if (delivery && direct) {
            auto partner = direct->user();
            if (direct->hasReadReceiptValue() && partner && partner->lastReadTimeByOtherUser())
                text = r.readText + " - " + NSDateHXAdditions::justTimeOrJustDateString(*partner->lastReadTimeByOtherUser());
            else if (direct->hasReadReceiptValue())
                text = r.readText;
            else
                text = r.sentText;
        } else {
            text = m.detailString().value_or("");
        }
        statusLabel_->setText(text);
        statusLabel_->sizeToFit();
        CGRect s = statusLabel_->frame();
        statusLabel_->setFrame({bubble.origin.x + 10, bubble.origin.y + bubble.size.height + 3, s.size.width, s.size.height});
        statusLabel_->setHidden(false);
    } else {
        statusLabel_->setHidden(true);
    }

    // 12. A photo too large to show.
    if (photo && m.firstImageTooLargeValue()) {
        imageStatusLabel_->setText(NSLocalizedString("image-too-big-blurb"));
        imageStatusLabel_->setHidden(false);
        actionButton_->setTitle(NSLocalizedString("gif-too-large-open-in-browser-button-label"));
        actionButton_->setHidden(false);
        actionForTooLargeImage_ = true;
    } else {
        imageStatusLabel_->setHidden(true);
    }
    setNeedsLayout();
    setNeedsDisplay();
}

void HXMessageCell::layoutSubviews() {
    UITableViewCell::layoutSubviews();
    if (!timestampLabel_) return;
    if (!timestampLabel_->isHidden()) timestampLabel_->setFrame({0, 2, bounds().size.width, 20});
    if (!actionButton_->isHidden()) {
        actionButton_->sizeToFit();
        CGRect b = actionButton_->frame();
        if (actionForTooLargeImage_) {
            CGRect p = photoImage_->frame();
            actionButton_->setFrame({p.origin.x + 10, p.origin.y + p.size.height - 10 - b.size.height, p.size.width - 20,
                                     b.size.height});
        } else {
            CGRect s = systemLabel_->frame();
            actionButton_->setFrame({s.origin.x, s.origin.y + s.size.height + 10, s.size.width, b.size.height});
        }
    }
}

std::string HXMessageCell::statusKind() const {
    if (!message_) return "";
    if (message_->failedUploadingValue()) return "failed";
    if (message_->pendingValue()) return "sending";
    return "";
}

std::shared_ptr<HXView> HXMessageCell::bubble() const {
    if (!systemMessageImage_->isHidden()) return systemMessageImage_;
    if (!deviceBubbleImage_->isHidden()) return deviceBubbleImage_;
    return bubbleImage_;
}

void HXMessageCell::updateLikeStatus() {
    if (!message_) return;
    likeButton_->setOn(message_->favoriteValue());
    std::string count = message_->favoriteString().value_or("");
    if (!count.empty()) {
        likeButton_->setFilled(true);
        favoriteLabel_->setText(count);
        favoriteLabel_->setHidden(false);
        if (NSString::integerValue(count) >= 2) {
            std::string format = NSLocalizedString("number-of-likes-format");
            auto at = format.find("%@");
            favoriteLabel_->setAccessibilityLabel(at == std::string::npos ? format : format.replace(at, 2, count));
        } else {
            favoriteLabel_->setAccessibilityLabel(NSLocalizedString("one-like"));
        }
    } else {
        likeButton_->setFilled(false);
        favoriteLabel_->setHidden(true);
    }
}

void HXMessageCell::maybeShowSpinner() {
    cancelPreviousPerformRequests(static_cast<const void*>(this), kSpinnerSelector, nullptr);
    if (!message_ || !message_->pendingValue() || message_->failedUploadingValue()) return;
    auto at = message_->attemptedAt();
    if (!at || PlatformClock::now() - at->timeIntervalSince1970() <= 1.0) return;
    likeButton_->setHidden(true);
    sendingMessageSpinner_->startAnimating();
}

void HXMessageCell::prepareForReuse() {
    UITableViewCell::prepareForReuse();
    showTimestamp_ = false;
    imageStatusLabel_->setText("");
    imageStatusLabel_->setHidden(true);
    if (tweetView_) tweetView_->clear();
    if (genLinkPreview_) genLinkPreview_->clear();
    if (videoPreview_) videoPreview_->clear();
    photoImage_->clear();
    photoImage_->setAnimationImages({});
    mapImage_->clear();
    avatarImage_->clear();
}

void HXMessageCell::startAnimating() {
    if (photoImage_->animationImages().size() > 1) photoImage_->startAnimating();
}

void HXMessageCell::stopAnimating() {
    if (photoImage_->animationImages().size() > 1) photoImage_->stopAnimating();
}

std::string HXMessageCell::accessibilityLabelWithEmoji() {
    if (!message_) return "";
    std::string spoken = message_->messageAccessibilityString();
    if (message_->systemValue() && !spoken.empty()) return spoken;
    std::string name = message_->name().value_or("");
    if (!spoken.empty()) return name + spoken;
    return name;
}

// ---- reports ----------------------------------------------------------------------------------------

void HXMessageCell::avatarTapped() {
    if (auto d = delegate.lock()) d->messageCellTappedAvatar(this);
}

void HXMessageCell::likeTapped() {
    if (!message_ || message_->failedUploadingValue() || message_->pendingValue() || message_->typingNotificationValue())
        return;
    if (auto d = delegate.lock()) d->messageCellChangedLikeStatus(this, likeButton_->on());
    updateLikeStatus();
}

void HXMessageCell::retryTapped() {
    if (auto d = delegate.lock()) d->messageCellTappedRetrySending(this);
}

void HXMessageCell::actionButtonTapped() {
    if (auto d = delegate.lock()) d->messageCellTappedActionButton(this);
}

void HXMessageCell::unhideImageTapped() { setMarkOnMessage("imageHidden", false); }

void HXMessageCell::hideImage() { setMarkOnMessage("imageHidden", true); }

// Marks set from a row are written on the data queue, in that queue's own context: the message is
// found again there by its unique id (never by the server id, which a line and a direct message may share).
void HXMessageCell::setMarkOnMessage(const std::string& key, bool value) {
    if (!message_) return;
    std::string uniqueId = message_->uniqueIdForMessage();
    HXBackgroundManager::sharedManager()->runBackgroundBlock([uniqueId, key, value] {
        auto message = HXMessage::messageWithId(uniqueId);
        if (!message) return;
        message->setValueForKey(CDValue(value), key);
        if (key != "imageHidden") message->updateChatText();
        HXDataManager::sharedInstance().save();
    });
}

// The card measured at its real height: stored on the message when it changed, which makes the
// chat table lay the row out again.
void HXMessageCell::generalLinkViewDidLoadLink(HXGeneralLinkPreview& view) {
    if (!message_) return;
    Geometry g = geometry();
    CGRect f = view.frame();
    view.setFrame({f.origin.x, f.origin.y, g.W - g.p, 500});
    view.layoutIfNeeded();
    double height = view.sizeThatFits({g.W - g.p, 500}).height;
    view.setFrame({f.origin.x, f.origin.y, g.W - g.p, height});
    if (height != message_->genLinkHeightValue()) {
        message_->setGenLinkHeightValue(height);
        HXDataManager::sharedInstance().save();
    }
}

void HXMessageCell::twitterInlineViewDidLoadTweet(HXTwitterInlineView& view) {
    if (!message_) return;
    Geometry g = geometry();
    CGRect f = view.frame();
    view.setFrame({f.origin.x, f.origin.y, g.W - g.p, 500});
    double height = view.sizeThatFits({g.W - g.p, 500}).height;
    view.setFrame({f.origin.x, f.origin.y, g.W - g.p, height});
    if (height != message_->twitterHeightValue()) {
        message_->setTwitterHeightValue(height);
        HXDataManager::sharedInstance().save();
    }
}

void HXMessageCell::videoInlineViewDidNotLoadVideo(HXVideoInlineView&) { setMarkOnMessage("hasBrokenVideoLink", true); }

void HXMessageCell::videoInlineViewDidLongPress(HXVideoInlineView&) {
    if (auto d = delegate.lock()) d->messageCellDidLongPressVideoButton(this);
}

void HXMessageCell::generalLinkViewDidNotLoadLink(HXGeneralLinkPreview&) { setMarkOnMessage("hasFailedGeneralLink", true); }

void HXMessageCell::attributedLabelTappedLink(HXAttributedLabel&, const NSTextCheckingResult& link) {
    if (auto d = delegate.lock()) d->messageCellTappedLink(this, link);
}

void HXMessageCell::attributedLabelLongPressedLink(HXAttributedLabel&, const NSTextCheckingResult& link) {
    if (auto d = delegate.lock()) d->messageCellLongPressedLink(this, link);
}

// ---- the press-and-hold menu's answers --------------------------------------------------------------

std::string HXMessageCell::getCopyText() {
    if (!message_) return "";
    if (message_->isPhotoPost()) return message_->firstImageURL().value_or("");
    return message_->message().value_or("");
}

std::shared_ptr<UIImage> HXMessageCell::getImageForMenu() {
    if (message_ && nonEmpty(message_->firstImageURL())) {
        auto raw = HXCache::sharedCache().imageForURLAndScope(NSStringHXAdditions::largePhotoUrl(*message_->firstImageURL()),
                                                             "raw.v2");
        if (raw) return raw;
    }
    return photoImage_->image();
}

std::string HXMessageCell::getImageURLForMenu() { return message_ ? message_->firstImageURL().value_or("") : ""; }

std::optional<std::string> HXMessageCell::getVideoURLForMenu() {
    if (!message_) return std::nullopt;
    auto attachment = message_->videoAttachment();
    if (!attachment || !nonEmpty(attachment->url())) return std::nullopt;
    return attachment->url();
}

bool HXMessageCell::shouldShowCopyMenu() {
    if (!message_ || message_->systemValue() || message_->typingNotificationValue()) return false;
    // Pack emoji stand in the text as placeholders, which copy as nothing readable: a text of
    // emoji only offers no copy.
    std::string text = message_->message().value_or("");
    std::string placeholder = NSStringHXAdditions::kEmojiPlaceholder;
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) text.erase(at, placeholder.size());
    auto notSpace = [](unsigned char c) { return !(c == ' ' || c == '\t' || c == '\n' || c == '\r'); };
    return std::any_of(text.begin(), text.end(), notSpace);
}

bool HXMessageCell::shouldShowSaveImageMenu() {
    return message_ && message_->isPhotoPost() && !message_->firstImageTooLargeValue();
}

bool HXMessageCell::canRememe() {
    if (!message_) return false;
    auto attachment = message_->imageAttachment();
    return attachment && nonEmpty(attachment->sourceURL());
}
