/*
 * Shows a tweet as a small card, fetched as JSON from the link info service. loadTweetAtURL takes
 * the service address, answers from a cache shared by the tweet views or sends a request, and ends
 * in render or showNotFound. tweetURL_ marks the address now wanted: an answer for another address
 * is ignored, and clear empties it before the view is used again. render also keeps the styled
 * text in status_, which sizeThatFits measures, so the owner is told to resize only after that
 * text is in place.
 */
#include "Classes/Controllers/Chat/HXTwitterInlineView.h"

#include "Classes/Controllers/Chat/HXMessageCell.h"
#include "Classes/Foundation/NSDate+HXAdditions.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSDataDetector.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

#include <cmath>

namespace {
const UIColorPtr& linkGreyText() {
    static auto* c = new UIColorPtr(UIColor::colorWithRedGreenBlueAlpha(0.424, 0.459, 0.486, 1));
    return *c;
}
std::shared_ptr<UIImage> bird() {
    // Drawn from the PDF once and shared by the views. The pointer is never freed, so it stays
    // valid while other statics are destroyed at exit.
    static auto* image = new std::shared_ptr<UIImage>(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "twitter.pdf", {12, 12}, UIColor::colorWithRedGreenBlueAlpha(0.122, 0.612, 0.922, 1)));
    return *image;
}
}  // namespace

// Holds found answers only, under the MD5 of the request address.
HXLinkInfoService::AnswerCache& HXTwitterInlineView::cache() {
    static auto* c = new HXLinkInfoService::AnswerCache();
    return *c;
}

// The link is encoded so that its own question marks and ampersands stay inside the url parameter.
// openHandle later reads the author's page back out of this address, so the parameter's name
// matters there too.
std::string HXTwitterInlineView::requestURLForTweetLink(const std::string& link) {
    return HXLinkInfoService::baseURL() + "/tweet?url=" + NSStringHXAdditions::encodedURLString(link);
}

HXTwitterInlineView::HXTwitterInlineView(CGRect frame) : UIView(frame) {}

std::shared_ptr<HXTwitterInlineView> HXTwitterInlineView::initWithFrame(CGRect frame) {
    auto view = std::make_shared<HXTwitterInlineView>(frame);
    // Must follow make_shared: build takes a weak pointer to the view for the button's action, and
    // inside the constructor that pointer would still be empty.
    view->build();
    return view;
}

void HXTwitterInlineView::build() {
    layer()->setBorderWidth(1);
    layer()->setBorderColor(UIColor::colorWithWhiteAlpha(127 / 255.0, 0.2));
    layer()->setCornerRadius(2);
    setBackgroundColor(UIColor::colorWithWhiteAlpha(0.969, 1));

    notFoundLabel_ = UILabel::create();
    notFoundLabel_->setFont(UIFont::systemFontOfSize(12));
    notFoundLabel_->setTextColor(linkGreyText());
    notFoundLabel_->setTextAlignment(NSTextAlignmentCenter);
    notFoundLabel_->setNumberOfLines(0);
    notFoundLabel_->setBackgroundColor(UIColor::clearColor());
    notFoundLabel_->setText(NSLocalizedString("Could not load tweet"));
    notFoundLabel_->setHidden(true);

    twitterAvatar_ = HXImageView::create({7, 7, 30, 30});
    twitterAvatar_->cornerRadius = 4;
    twitterAvatar_->setClipsToBounds(true);
    twitterAvatar_->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.945, 0.945, 0.933, 1));
    twitterAvatar_->setCacheScopeSalt("coolGray");
    twitterAvatar_->setHidden(true);

    nameLabel_ = UIButton::buttonWithType(UIButtonTypeCustom);
    nameLabel_->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
    nameLabel_->titleLabel()->setFont(UIFont::boldSystemFontOfSize(12));
    nameLabel_->setTitleColorForState(UIColor::colorWithRedGreenBlueAlpha(0.04, 0.144, 0.197, 1), UIControlStateNormal);
    nameLabel_->setBackgroundColor(UIColor::clearColor());
    nameLabel_->setHidden(true);
    handleLabel_ = UIButton::buttonWithType(UIButtonTypeCustom);
    handleLabel_->titleLabel()->setFont(UIFont::systemFontOfSize(12));
    handleLabel_->setTitleColorForState(UIColor::grayColor(), UIControlStateNormal);
    handleLabel_->setHidden(true);

    statusLabel_ = std::make_shared<HXAttributedLabel>();
    statusLabel_->setBackgroundColor(UIColor::clearColor());
    statusLabel_->setHidden(true);

    timeLabel_ = UILabel::create();
    timeLabel_->setFont(UIFont::systemFontOfSize(11));
    timeLabel_->setTextColor(UIColor::grayColor());
    timeLabel_->setTextAlignment(NSTextAlignmentLeft);
    timeLabel_->setBackgroundColor(UIColor::clearColor());
    timeLabel_->setHidden(true);

    twitterGraphicView_ = std::make_shared<UIImageView>(bird());
    twitterGraphicView_->setHidden(true);

    openHandleButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    openHandleButton_->setBackgroundColor(UIColor::clearColor());
    // The button belongs to this view, so a strong capture in its action would keep the view alive
    // for good.
    std::weak_ptr<UIResponder> weak = weak_from_this();
    openHandleButton_->addActionForControlEvents(
        [weak](UIControl&, UIEvent*) {
            if (auto self = std::static_pointer_cast<HXTwitterInlineView>(weak.lock())) self->openHandle();
        },
        UIControlEventTouchUpInside);
    openHandleButton_->setHidden(true);

    spinner_ = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleGray);
    spinner_->setHidesWhenStopped(true);
    spinner_->startAnimating();

    // Order decides stacking. openHandleButton_ goes last so that it lies over the avatar, the
    // name and the handle and takes their taps. notFoundLabel_ is left out here and added by
    // showNotFound when first needed.
    for (const std::shared_ptr<UIView>& v : std::initializer_list<std::shared_ptr<UIView>>{
             spinner_, statusLabel_, twitterAvatar_, timeLabel_, twitterGraphicView_, nameLabel_, handleLabel_, openHandleButton_})
        addSubview(v);
}

// Call this before a tweet is rendered: render picks the text size, 16 here and 13 otherwise, when
// it builds the styled text, and a later switch would not restyle it.
void HXTwitterInlineView::setUpForMessageDetail() {
    isMessageDetail_ = true;
    CGRect f = twitterAvatar_->frame();
    twitterAvatar_->setFrame({f.origin.x, f.origin.y, 40, 40});
    nameLabel_->titleLabel()->setFont(UIFont::boldSystemFontOfSize(14));
    handleLabel_->titleLabel()->setFont(UIFont::systemFontOfSize(14));
}

// Asking again for the address already wanted does nothing, so repeated calls cost no second
// request. A new address replaces the old one at once, which makes any answer still under way for
// the old one stale.
void HXTwitterInlineView::loadTweetAtURL(const std::string& url) {
    if (url.empty() || url == tweetURL_) return;
    tweetURL_ = url;
    spinner_->startAnimating();
    std::weak_ptr<UIResponder> weak = weak_from_this();
    const std::string key = NSStringHXAdditions::md5(url);
    if (auto cached = cache().objectForKey(key)) {
        nlohmann::json tweet = *cached;
        // Even a cached tweet is rendered on a later turn, so the delegate is not called back
        // while the caller is still inside this method. The address is compared again because the
        // view may have been cleared or given another tweet in between.
        DispatchQueue::main()->async([weak, url, tweet] {
            auto self = std::static_pointer_cast<HXTwitterInlineView>(weak.lock());
            if (!self || self->tweetURL_ != url) return;
            self->render(tweet);
        });
        return;
    }
    HXLinkInfoService::get(url, [weak, url, key](const nlohmann::json& answer, HXLinkInfoService::Outcome outcome) {
        const bool found = outcome == HXLinkInfoService::Outcome::Found && answer.is_object();
        // Stored before the view is checked, so the answer serves the next view even if this one
        // is gone or has moved on. Failures are not stored.
        if (found) cache().setObjectForKey(answer, key);
        auto self = std::static_pointer_cast<HXTwitterInlineView>(weak.lock());
        if (!found) HXLog("COULD NOT LOAD TWEET");
        if (!self || self->tweetURL_ != url) return;
        if (found) {
            self->render(answer);
            return;
        }
        self->showNotFound();
        // No answer at all says nothing of the tweet: the same address loads again when the row
        // shows again (an answer without the tweet stays as it is).
        if (outcome == HXLinkInfoService::Outcome::NoAnswer) self->tweetURL_.clear();
    });
}

void HXTwitterInlineView::showNotFound() {
    spinner_->stopAnimating();
    // Added on the first failure and kept afterwards; the check prevents a second insertion.
    if (!notFoundLabel_->superview()) addSubview(notFoundLabel_);
    for (const std::shared_ptr<UIView>& v : std::initializer_list<std::shared_ptr<UIView>>{
             nameLabel_, handleLabel_, statusLabel_, timeLabel_, twitterGraphicView_, twitterAvatar_})
        v->setHidden(true);
    notFoundLabel_->setHidden(false);
    setNeedsLayout();
}

// Fills the card from the service's answer and reveals it. Fields are read one by one, so an
// answer that lacks some of them still shows the rest.
void HXTwitterInlineView::render(const nlohmann::json& tweet) {
    // Gives an empty string for a missing key or a value that is not a string, where a direct
    // conversion of the wrong type would throw.
    auto text = [&](const char* key) {
        auto it = tweet.find(key);
        return it != tweet.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (!text("profile_image_url").empty())
        twitterAvatar_->setImageWithURLStringPlaceholderImageNameAndFadeIn(text("profile_image_url"), "", false);
    nameLabel_->setTitleForState(text("name"), UIControlStateNormal);
    handleLabel_->setTitleForState("@" + text("screen_name"), UIControlStateNormal);
    auto created = tweet.find("created_at");
    // Taken as seconds since 1970, and only if it is a number.
    if (created != tweet.end() && created->is_number())
        timeLabel_->setText(NSDateHXAdditions::friendlyString(Date::dateWithTimeIntervalSince1970(created->get<double>())));
    status_ = NSMutableAttributedString(text("text"), {{NSFontAttributeName, UIFont::systemFontOfSize(isMessageDetail_ ? 16 : 13)},
                                                       {kCTForegroundColorAttributeName, CGColor::gray(0.2)}});
    // Has to run before the label gets its text, because the label is handed a copy made from
    // status_ at that point.
    prepareLinks();
    statusLabel_->setAttributedString(NSAttributedString(*status_));
    for (const std::shared_ptr<UIView>& v : std::initializer_list<std::shared_ptr<UIView>>{
             twitterAvatar_, nameLabel_, handleLabel_, statusLabel_, openHandleButton_, timeLabel_, twitterGraphicView_})
        v->setHidden(false);
    spinner_->stopAnimating();
    notFoundLabel_->setHidden(true);
    // The owner may measure the view during this call, which works because status_ is already set.
    // Layout follows afterwards, so it uses the size the owner has given.
    if (auto d = delegate.lock()) d->twitterInlineViewDidLoadTweet(*this);
    setNeedsLayout();
    layoutIfNeeded();
}

// Colors and underlines the links, phone numbers and addresses found in the text. It changes the
// look only; the characters and their ranges stay as they are.
void HXTwitterInlineView::prepareLinks() {
    if (!status_) return;
    auto detector = NSDataDetector::dataDetectorWithTypes(NSTextCheckingTypeLink | NSTextCheckingTypePhoneNumber |
                                                          NSTextCheckingTypeAddress);
    if (!detector) return;
    for (const auto& match : detector->matchesInString(status_->string())) {
        status_->addAttributeValueRange(kCTForegroundColorAttributeName, HXAttributedLabel::linkColor(), match.range());
        status_->addAttributeValueRange(NSUnderlineStyleAttributeName, NSInteger(1), match.range());
    }
}

// Cuts the author's page out of the request address, between "url=" and "/status". With
// "url=abc/status/1" start is 0 and end is 7, so three characters from position 4 give "abc". If
// either marker is missing, or nothing lies between them, no page opens.
void HXTwitterInlineView::openHandle() {
    auto start = tweetURL_.find("url=");
    auto end = tweetURL_.find("/status");
    if (start == std::string::npos || end == std::string::npos || end <= start + 4) return;
    std::string encoded = tweetURL_.substr(start + 4, end - start - 4);
    // The author's page: the tweet link cut before its status path, read back from the query.
    std::string page = PercentEncoding::decode(encoded).value_or(encoded);
    HXViewManager::sharedManager().showModalWebViewForURLDismissableClearAllOtherModals(page, true, false);
}

// Measures the text at the width layoutSubviews will give its label; another width would break the
// lines differently and the height would be wrong. The text starts at g.p + side + 5 there, so of
// the height returned here g.m + 12 points remain below it for the row with the bird and the time.
// Without a tweet the text counts as zero.
CGSize HXTwitterInlineView::sizeThatFits(CGSize) const {
    HXMessageCell::Geometry g = HXMessageCell::geometry();
    double width = isMessageDetail_ ? bounds().size.width - g.m : g.W - g.p - g.m;
    double textHeight = status_ ? HXSuggestedSizeForAttributedString(NSAttributedString(*status_), {width, 1000}).height : 0;
    return {isMessageDetail_ ? bounds().size.width : g.W - g.p, g.m + 7 + pictureSide() + 10 + g.p + textHeight};
}

void HXTwitterInlineView::layoutSubviews() {
    UIView::layoutSubviews();
    HXMessageCell::Geometry g = HXMessageCell::geometry();
    const double L = bounds().size.width, H = bounds().size.height, p = g.p, side = pictureSide();
    twitterAvatar_->setFrame({p, p, side, side});
    CGSize name = nameLabel_->sizeThatFits({L, 100});
    // Line height is taken as 1.3 times the font size, rounded down: 14 points give 18, 12 points
    // give 15.
    double nameHeight = std::floor(nameLabel_->titleLabel()->font().pointSize() * 1.3);
    nameLabel_->setFrame({p + side + p, (isMessageDetail_ ? 3 : 1) + p, name.width, nameHeight});
    CGSize handle = handleLabel_->sizeThatFits({L, 100});
    double handleHeight = std::floor(handleLabel_->titleLabel()->font().pointSize() * 1.3);
    handleLabel_->setFrame({std::floor(p + side + p), std::floor(nameLabel_->frame().origin.y + nameHeight), handle.width, handleHeight});
    // Spans the whole top strip, so a tap beside the name opens the author's page as well.
    openHandleButton_->setFrame({p, p, L - g.m, side});
    double textTop = p + side + 5;
    // The height stops at zero when the view is still shorter than the space above the text.
    statusLabel_->setFrame({p, textTop, L - g.m, std::max(0.0, H - textTop)});
    CGSize b = twitterGraphicView_->image() ? twitterGraphicView_->image()->size() : CGSize{12, 12};
    // The bird and the time are placed from the bottom edge and both end 6 points above it: the
    // time starts at H - 20 and is 14 high.
    twitterGraphicView_->setFrame({p, H - b.height - 6, b.width, b.height});
    timeLabel_->setFrame({p + b.width + 4, H - 20, L - g.m, 14});
    // Both are centered in the card at their own size, with the origin rounded down to whole
    // points to keep the edges sharp.
    for (const std::shared_ptr<UIView>& v : std::initializer_list<std::shared_ptr<UIView>>{spinner_, notFoundLabel_}) {
        CGSize s = v->sizeThatFits({L, H});
        v->setFrame({std::floor((L - s.width) / 2), std::floor((H - s.height) / 2), s.width, s.height});
    }
}

// Prepares the view for another tweet. Emptying tweetURL_ makes answers under way count as stale
// and lets the same address load again; dropping status_ takes the old text out of sizeThatFits.
// The spinner stays off until the next loadTweetAtURL starts it.
void HXTwitterInlineView::clear() {
    tweetURL_.clear();
    twitterAvatar_->clear();
    nameLabel_->setTitleForState("", UIControlStateNormal);
    handleLabel_->setTitleForState("", UIControlStateNormal);
    status_.reset();
    statusLabel_->setAttributedString(std::nullopt);
    spinner_->stopAnimating();
    for (const std::shared_ptr<UIView>& v : std::initializer_list<std::shared_ptr<UIView>>{
             nameLabel_, handleLabel_, statusLabel_, timeLabel_, twitterGraphicView_, notFoundLabel_})
        v->setHidden(true);
}
