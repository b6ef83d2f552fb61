/*
 * Shows one message in full: sender, date and like button on top, and below them a bubble holding
 * whatever the message carries. setMessage() fills the views and decides which are hidden, then
 * asks for a layout; layoutForWidth() stacks the blocks downwards and gives the total height.
 * Placing and measuring share that one routine, so sizeThatFits() and layoutSubviews() follow the
 * same arithmetic. The shows...() tests and actionButtonPlaced() are used by both the filling and
 * the stacking, which keeps a visible view from lacking a place. A message has to be set before
 * measuring, since without one the height is 0.
 */
#include "Classes/Controllers/Chat/HXMessageDetailHeader.h"

#include "Classes/Controllers/Media/HXPhotoViewerViewController.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include "Classes/Controllers/Chat/HXGeneralLinkPreview.h"
#include "Classes/Controllers/Chat/HXTwitterInlineView.h"
#include "Classes/Controllers/Chat/HXVideoInlineView.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXLikeButton.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIBezierPath.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScreen.h"

#include <cmath>

namespace {
// Takes a pointer and not a value, so the colour is looked up at each drawing and a later change
// needs just a redraw. The bool must live as long as the view can draw; here it is a field of the
// header that holds the view.
std::shared_ptr<HXView> bubble(bool* device) {
    auto view = HXView::create();
    view->setBackgroundColor(UIColor::clearColor());
    view->setOpaque(false);
    view->setDrawBlock([device](HXView& v, CGContext& ctx) {
        CGRect b = v.bounds();
        // Too small to hold the inset outline, as before the first layout.
        if (b.size.width <= 4 || b.size.height <= 4) return;
        // Inset by 1 because half of the line's width falls outside the path and would be cut off
        // at the view's edge.
        auto path = UIBezierPath::bezierPathWithRoundedRectCornerRadius({b.origin.x + 1, b.origin.y + 1, b.size.width - 2, b.size.height - 2}, 8);
        ctx.setFillColor(*device ? CGColor::rgb(0.86, 0.94, 0.99) : CGColor::whiteColor());
        ctx.beginPath();
        ctx.addPath(path->CGPath());
        ctx.fillPath();
        ctx.setStrokeColor(*device ? CGColor::rgb(0.70, 0.84, 0.93) : CGColor::gray(0.8));
        ctx.setLineWidth(1);
        // Filling uses up the context's current path, so it is added again for the outline.
        ctx.beginPath();
        ctx.addPath(path->CGPath());
        ctx.strokePath();
    });
    return view;
}
}  // namespace

HXMessageDetailHeader::HXMessageDetailHeader(CGRect frame) : UIView(frame) {}

std::shared_ptr<HXMessageDetailHeader> HXMessageDetailHeader::initWithFrame(CGRect frame) {
    auto header = std::make_shared<HXMessageDetailHeader>(frame);
    // Runs after make_shared because build() calls shared_from_this(), which needs an owning
    // pointer to exist.
    header->build();
    return header;
}

// Creates every view once; setMessage() later only refills, shows or hides them. The sizes given
// here are provisional, and the clamps to 0 keep a frame narrower than 32 from giving negative
// widths.
void HXMessageDetailHeader::build() {
    const double W = frame().size.width;
    avatarImageView_ = HXImageView::create({10, 10, 57, 57});
    avatarImageView_->setImageViewType(4);
    avatarImageView_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    avatarImageView_->setUserInteractionEnabled(true);
    nicknameLabel_ = UILabel::create();
    nicknameLabel_->setFont(UIFont::boldSystemFontOfSize(16));
    nicknameLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.333, 0.333, 0.302, 1));
    nicknameLabel_->setBackgroundColor(UIColor::clearColor());
    dateLabel_ = UILabel::create();
    dateLabel_->setFont(UIFont::boldSystemFontOfSize(12));
    dateLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.647, 0.647, 0.612, 1));
    dateLabel_->setBackgroundColor(UIColor::clearColor());
    likeButton_ = HXLikeButton::create();
    likeButton_->setAccessibilityHint(NSLocalizedString("like-button-hint"));
    bubbleImageView_ = bubble(&deviceBubble_);
    mapView_ = MKMapView::create();
    mapView_->scrollEnabled = false;
    mapView_->zoomEnabled = false;
    videoPreview_ = HXVideoInlineView::initWithFrame(CGRectZero);
    tweetView_ = HXTwitterInlineView::initWithFrame();
    tweetView_->setUpForMessageDetail();
    tweetView_->statusLabel()->delegate = std::static_pointer_cast<HXMessageDetailHeader>(shared_from_this());
    genLinkView_ = HXGeneralLinkPreview::initWithFrame({0, 0, std::max(0.0, W - 32), 100});
    genLinkView_->setUpForMessageDetail();
    // The square's height matters beyond this point: layoutForWidth() falls back on the image
    // view's current height when a photo's ratio is unknown. A frame 320 wide gives 288 by 288.
    imageView_ = HXImageView::create({16, 87, std::max(0.0, W - 32), std::max(0.0, W - 32)});
    imageView_->setCanBeOpenedInPhotoViewer(true);
    imageView_->forceOpenInPhotoViewerTrue = true;
    imageView_->addGestureRecognizer(UITapGestureRecognizer::create([](UIGestureRecognizer& r) {
        HXPhotoViewerViewController::sharedPhotoViewer().tapped(r);
    }));
    imageView_->isMessageCellImageView = true;
    imageView_->animateIfGIF = true;
    imageView_->setClipsToBounds(true);
    imageView_->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.945, 0.945, 0.933, 1));
    imageView_->setContentMode(UIViewContentModeScaleAspectFill);
    imageStatusLabel_ = UILabel::create();
    imageStatusLabel_->setFont(UIFont::boldSystemFontOfSize(16));
    imageStatusLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.816, 0.816, 0.784, 1));
    imageStatusLabel_->setTextAlignment(NSTextAlignmentCenter);
    imageStatusLabel_->setNumberOfLines(0);
    imageStatusLabel_->setText(NSLocalizedString("image-too-big-blurb"));
    imageStatusLabel_->setHidden(true);
    // A child of the image view, so it moves with the photo and is placed in the photo's own
    // coordinates.
    imageView_->addSubview(imageStatusLabel_);
    systemMessageLabel_ = UILabel::create();
    systemMessageLabel_->setNumberOfLines(0);
    systemMessageLabel_->setFont(UIFont::systemFontOfSize(18));
    systemMessageLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.49, 0.49, 0.459, 1));
    systemMessageLabel_->setBackgroundColor(UIColor::clearColor());
    messageLabel_ = std::make_shared<HXAttributedLabel>();
    messageLabel_->setBackgroundColor(UIColor::clearColor());
    messageLabel_->setUserInteractionEnabled(true);
    actionButton_ = std::make_shared<HXButton>();
    actionButton_->configureGreenFilledInPillButton();
    actionButton_->setPillButton(false);
    actionButton_->setCornerRadius(4);
    actionButton_->setTitleFont(UIFont::boldSystemFontOfSize(16));
    actionButton_->setHidden(true);
    // The order is the stacking order: the bubble comes before the map, cards, photo and texts so
    // that it lies behind them.
    for (const std::shared_ptr<UIView>& v : std::initializer_list<std::shared_ptr<UIView>>{
             avatarImageView_, nicknameLabel_, dateLabel_, likeButton_, bubbleImageView_, mapView_, videoPreview_, tweetView_, genLinkView_,
             imageView_, systemMessageLabel_, messageLabel_, actionButton_})
        addSubview(v);
}

// Like the two tests below, false without a message and for system messages, so callers need no
// test of their own.
bool HXMessageDetailHeader::showsTweet() const { return message_ && !message_->systemValue() && message_->isTwitterPost(); }
bool HXMessageDetailHeader::showsLink() const {
    return message_ && !message_->systemValue() && message_->isGeneralLink() && !message_->hasFailedGeneralLinkValue();
}

// An uploaded video always shows; a linked one while its link is not known to be broken.
bool HXMessageDetailHeader::showsVideo() const {
    return message_ && !message_->systemValue() &&
           (message_->hasVideoValue() || (message_->isWebVideoPost() && !message_->hasBrokenVideoLinkValue()));
}

// The invitation button stands only where the layout places it: on a device that texts, under the
// notice of a removed member whose known person is a phone contact.
bool HXMessageDetailHeader::actionButtonPlaced() const {
    // The null test has to stay first, as the rest reads the message.
    if (!message_ || !message_->systemValue() || !NSObjectHXAdditions::canText() || !message_->isAutokickSystemMessage()) return false;
    auto relationship = message_->relationship();
    return relationship && relationship->isPhoneContact();
}

// Can be called again with another kind of message, as each branch also hides or shows what the
// other one changed. Null is stored and nothing else happens: the views keep their contents, but
// the layout then gives a height of 0.
void HXMessageDetailHeader::setMessage(std::shared_ptr<HXMessage> message) {
    // Stored before anything else because the shows...() tests and actionButtonPlaced() read
    // message_, not the argument.
    message_ = std::move(message);
    if (!message_) return;
    HXMessage& m = *message_;
    dateLabel_->setText(m.timestamp().value_or(""));
    const bool system = m.systemValue();
    if (system) {
        nicknameLabel_->setText(NSLocalizedString("system-message-label"));
        deviceBubble_ = false;
        systemMessageLabel_->setText(m.message().value_or(""));
        systemMessageLabel_->setHidden(false);
        for (const std::shared_ptr<UIView>& v : std::initializer_list<std::shared_ptr<UIView>>{
                 mapView_, imageView_, messageLabel_, videoPreview_, tweetView_, genLinkView_, avatarImageView_})
            v->setHidden(true);
        actionButton_->setTitle(NSLocalizedString("help-back-in-title"));
        // The same test gives the button its frame in layoutForWidth(), so it is not shown without
        // one.
        actionButton_->setHidden(!actionButtonPlaced());
    } else {
        avatarImageView_->setHidden(false);
        // Without an address the placeholder shows: a sender always has a face.
        const std::string avatar = m.avatarUrl().value_or("");
        // An empty address is passed on as it is and not turned into a preview address, which
        // leaves the placeholder to show.
        avatarImageView_->setImageWithURLStringPlaceholderImageName(avatar.empty() ? "" : NSStringHXAdditions::previewPhotoUrl(avatar),
                                                                    UIImageHXAdditions::largeDefaultAvatarName());
        nicknameLabel_->setText(m.name().value_or(""));
        deviceBubble_ = m.isDeviceUser();
        imageView_->setHidden(!m.isPhotoPost());
        if (m.isPhotoPost()) {
            // The first source that applies wins: a photo marked too large shows the notice and no
            // image, then come preview bytes held with the message, and last the large photo from
            // its address. Empty preview data counts as none.
            if (m.firstImageTooLargeValue()) {
                imageStatusLabel_->setHidden(false);
                imageView_->clear();
            } else if (auto preview = m.uploadImagePreviewData(); preview && !preview->empty()) {
                imageView_->setImage(UIImage::imageWithData(*preview, UIScreen::mainScreen()->scale()));
            } else {
                imageView_->setImageWithURLStringPlaceholderImageNameAndFadeIn(
                    NSStringHXAdditions::largePhotoUrl(m.firstImageURL().value_or("")), "", false);
            }
        }
        mapView_->setHidden(!m.hasLocationValue());
        tweetView_->setHidden(!showsTweet());
        // The request address is derived from the message text.
        if (showsTweet()) tweetView_->loadTweetAtURL(HXTwitterInlineView::requestURLForTweetLink(m.message().value_or("")));
        // Only visibility is settled here; the video itself is prepared in layoutForWidth(), once
        // there is a frame for it.
        videoPreview_->setHidden(!showsVideo());
        genLinkView_->setHidden(!showsLink());
        if (showsLink()) {
            genLinkView_->setMessageText(m.message().value_or(""));
            genLinkView_->prepareViewWithMessage(m);
        }
        messageLabel_->setHidden(!m.hasText());
        if (m.hasText()) {
            messageLabel_->setMessageId(m.uniqueIdForMessage());
            messageLabel_->setIsMessageDetail(true);
            // The layout measures this label's attributed string, so it has to be in place before
            // the height is asked for.
            messageLabel_->setAttributedStringWithEmojiAndEmojiPlaceholder(NSAttributedString(m.messageDetailAttributedString()),
                                                                           m.sortedEmoji(), m.emojiPlaceholder());
            messageLabel_->setAccessibilityLabel(m.messageAccessibilityString());
        }
        systemMessageLabel_->setHidden(true);
        actionButton_->setHidden(true);
    }
    likeButton_->setOn(m.favoriteValue());
    // The bubble reads deviceBubble_ only while drawing, and its frame may stay the same, so it
    // must be told to redraw.
    bubbleImageView_->setNeedsDisplay();
    setNeedsLayout();
}

// Walks y down through the blocks that the message has, each adding its height and a gap, and
// returns the height of the whole header. With apply false it measures; a new block must advance y
// in both modes, or the measured height and the layout drift apart.
double HXMessageDetailHeader::layoutForWidth(double W, bool apply) const {
    if (!message_) return 0;
    HXMessage& m = *message_;
    const bool system = m.systemValue();
    // Text starts at 77, which is the avatar's 10 + 57 and a gap of 10; system messages hide the
    // avatar and start at 10. The 60 taken off on the right keeps the labels clear of the like
    // button: at 320 they end at 260 and the button starts at 270.
    const double x0 = system ? 10 : 77;
    CGSize n = nicknameLabel_->sizeThatFits({W - 60 - x0, 100});
    CGSize t = dateLabel_->sizeThatFits({W - 60 - x0, 100});
    if (apply) {
        avatarImageView_->setFrame({10, 10, 57, 57});
        // Centres the two labels as one block on the avatar. With heights of 20 and 15 the spare
        // 22 is halved to 11, so the name starts at 21.
        double top = 10 + std::floor((57 - (n.height + t.height)) / 2);
        nicknameLabel_->setFrame({x0, top, W - 60 - x0, n.height});
        dateLabel_->setFrame({x0, top + n.height, W - 60 - x0, t.height});
        likeButton_->setFrame({W - 50, 18, 40, 40});
    }
    const double top = system ? 77 : 87;
    double y = top;
    if (!system && m.isPhotoPost()) {
        double width = W - 32;
        // The ratio is height over width: at a width of 320 the photo is 288 wide, and a ratio of
        // 0.75 makes it 216 high. A ratio of 0 or less keeps the image view's present height.
        double h = m.firstImageRatioValue() > 0 ? std::floor(width * m.firstImageRatioValue()) : imageView_->frame().size.height;
        if (apply) {
            imageView_->setFrame({16, y, width, h});
            imageStatusLabel_->setFrame({0, 0, width, h});
        }
        y += h + 6;
    }
    if (!system && m.hasLocationValue()) {
        if (apply) mapView_->setFrame({16, y, W - 32, 120});
        // The map's 120 and the usual gap of 6.
        y += 126;
    }
    // For views whose height is known only after they are laid out at the right width: a tall
    // trial frame, a layout, then the measured height. Unlike the other blocks it sets frames even
    // when apply is false.
    auto card = [&](UIView& view) {
        view.setFrame({0, 0, W - 32, 1000});
        view.layoutIfNeeded();
        double h = view.sizeThatFits({W - 32, 1000}).height;
        view.setFrame({16, y, W - 32, h});
        y += h + 6;
    };
    if (showsTweet()) card(*tweetView_);
    if (showsLink()) card(*genLinkView_);
    if (showsVideo()) {
        // Prepared anew on every pass; a cached answer fills it without asking again.
        if (apply) {
            videoPreview_->videoURL = m.message().value_or("");
            videoPreview_->setFrame({16, y, W - 32, 200});
            videoPreview_->prepareWithMessage(m);
        }
        // The height is fixed at 200 plus the gap, so measuring does not have to prepare the
        // video.
        y += 206;
    }
    if (!system && m.hasText()) {
        // The width is the limit that counts; 50000 just leaves room for long texts. Text is inset
        // by 19 on each side, 3 more than the photo and cards.
        double h = HXSuggestedSizeForAttributedString(messageLabel_->attributedString(), {W - 38, 50000}).height;
        if (apply) messageLabel_->setFrame({19, y, W - 38, h});
        y += h + 6;
    }
    // An empty notice takes no room, though its label is not hidden.
    if (system && !m.message().value_or("").empty()) {
        // Measured with the label's own font, so a font change in build() carries over to the
        // height.
        CGSize s = NSStringDrawing::sizeWithFontConstrainedToSize(m.message().value_or(""), systemMessageLabel_->font(),
                                                                  {W - 38, 50000}, NSLineBreakByWordWrapping);
        if (apply) systemMessageLabel_->setFrame({19, y, W - 38, s.height});
        y += s.height + 6;
    }
    if (actionButtonPlaced()) {
        CGSize b = actionButton_->sizeThatFits({W - 38, 100});
        if (apply) actionButton_->setFrame({19, y, W - 38, b.height});
        y += b.height + 10;
    }
    // Reaches 9 above the first block and 9 below y, which already includes the last gap. With
    // only the 216-high photo, y is 309, so the bubble starts at 78 and is 240 high.
    CGRect bubbleFrame{7, top - 9, W - 14, y - top + 18};
    if (apply) bubbleImageView_->setFrame(bubbleFrame);
    // Adds 7 below the bubble, the same as its side margins; the photo example gives 325.
    return bubbleFrame.origin.y + bubbleFrame.size.height + 7;
}

void HXMessageDetailHeader::layoutSubviews() {
    UIView::layoutSubviews();
    // Uses the current bounds, so a change of width stacks everything anew.
    layoutForWidth(bounds().size.width, true);
}

CGSize HXMessageDetailHeader::sizeThatFits(CGSize size) const {
    // The offered height is ignored and the width returned unchanged; only the height is worked
    // out.
    return {size.width, layoutForWidth(size.width, false)};
}

void HXMessageDetailHeader::attributedLabelTappedLink(HXAttributedLabel&, const NSTextCheckingResult& link) {
    // Results that carry no URL are ignored. Taps arrive here from the tweet's status label, whose
    // delegate build() sets.
    if (link.URL) HXViewManager::sharedManager().showModalWebViewForURLDismissableClearAllOtherModals(link.URL->absoluteString(), true, false);
}
