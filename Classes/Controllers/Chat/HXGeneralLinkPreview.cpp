/*
 * Shows a card for a link in a message, with the page's title, its icon and the address, and
 * opens, copies or hands on the link when touched. The text has to be set before
 * prepareViewWithMessage, since it is the address to look up as well as the key of the shared
 * answer cache. Answers come from that cache or from the link service, pass through one handler,
 * and reach the card only if it still shows the same message. The delegate then learns whether
 * there is a preview. Layout comes before measuring, because the height is read from the frames it
 * sets.
 */
#include "Classes/Controllers/Chat/HXGeneralLinkPreview.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UILongPressGestureRecognizer.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Platform/UIKit/UITextInputTraits.h"

#include <algorithm>
#include <mutex>

namespace {
// The length test must come first, because std::equal reads as many characters of the text as the
// prefix has. The casts are needed since tolower is undefined for negative char values.
bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}
}  // namespace

// One cache for all cards. It is allocated once and never destroyed, so an answer that arrives
// while the program is shutting down still finds it.
HXLinkInfoService::AnswerCache& HXGeneralLinkPreview::cache() {
    static auto* c = new HXLinkInfoService::AnswerCache();
    return *c;
}

// The site icon shown while a page has none: a small grey globe.
std::shared_ptr<UIImage> HXGeneralLinkPreview::defaultFavicon() {
    // Drawn on first use and then shared. call_once keeps two threads from drawing it at the same
    // time.
    static std::shared_ptr<UIImage>* image = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        UIGraphicsBeginImageContextWithOptions({14, 14}, false, UIScreen::mainScreen()->scale());
        if (auto ctx = UIGraphicsGetCurrentContext()) {
            ctx->setStrokeColor(CGColor::gray(0.55));
            ctx->setLineWidth(1.2);
            // The line is 1.2 wide and centred on the edge, so this circle covers 0.9 to 13.1 and
            // is not clipped by the 14 point image.
            ctx->addEllipseInRect({1.5, 1.5, 11, 11});
            ctx->strokePath();
            ctx->addEllipseInRect({4.5, 1.5, 5, 11});
            ctx->strokePath();
            ctx->moveToPoint(1.5, 7);
            ctx->addLineToPoint(12.5, 7);
            ctx->strokePath();
        }
        image = new std::shared_ptr<UIImage>(UIGraphicsGetImageFromCurrentImageContext());
        UIGraphicsEndImageContext();
    });
    return *image;
}

HXGeneralLinkPreview::HXGeneralLinkPreview(CGRect frame) : UIView(frame) {}

// Building is a separate step after make_shared, because weak_from_this is still empty inside the
// constructor and the touch blocks would never find the view.
std::shared_ptr<HXGeneralLinkPreview> HXGeneralLinkPreview::initWithFrame(CGRect frame) {
    auto view = std::make_shared<HXGeneralLinkPreview>(frame);
    view->build();
    return view;
}

double HXGeneralLinkPreview::margin() const { return NSObjectHXAdditions::isIPad() ? 9 : 7; }

void HXGeneralLinkPreview::build() {
    layer()->setBorderWidth(1);
    layer()->setBorderColor(UIColor::colorWithWhiteAlpha(127 / 255.0, 0.2));
    layer()->setCornerRadius(3);
    setBackgroundColor(UIColor::colorWithWhiteAlpha(0.969, 1));
    // The card owns the labels, which own the recognizers and their blocks, so the blocks hold the
    // card weakly to avoid a circle.
    std::weak_ptr<UIResponder> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<HXGeneralLinkPreview>(weak.lock()); };

    linkTitleLabel_ = UILabel::create();
    linkTitleLabel_->setFont(UIFont::boldSystemFontOfSize(13));
    linkTitleLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1));
    linkTitleLabel_->setNumberOfLines(0);
    linkTitleLabel_->setBackgroundColor(UIColor::clearColor());
    linkTitleLabel_->setText(NSLocalizedString("default-web-page-title-with-spaces"));
    fullURL_ = UILabel::create();
    fullURL_->setFont(UIFont::systemFontOfSize(12));
    fullURL_->setTextColor(UIColor::colorWithWhiteAlpha(184 / 255.0, 1));
    fullURL_->setNumberOfLines(0);
    fullURL_->setBackgroundColor(UIColor::clearColor());
    favicon_ = HXImageView::create({margin(), 6, 14, 14});
    favicon_->setBackgroundColor(UIColor::clearColor());
    favicon_->cornerRadius = 2;
    favicon_->setClipsToBounds(true);
    favicon_->setImage(defaultFavicon());
    // Labels ignore touches by default in UIKit, hence the switch. Each label gets recognizers of
    // its own, as a recognizer belongs to one view.
    for (auto& label : {linkTitleLabel_, fullURL_}) {
        label->setUserInteractionEnabled(true);
        label->addGestureRecognizer(UITapGestureRecognizer::create([self](UIGestureRecognizer& g) {
            if (auto s = self(); s && g.state() == UIGestureRecognizerStateEnded) s->openLink();
        }));
        // Acting when the press begins opens the sheet while the finger is still down, and once
        // per press; the tap above waits for its end.
        label->addGestureRecognizer(UILongPressGestureRecognizer::create([self](UIGestureRecognizer& g) {
            if (auto s = self(); s && g.state() == UIGestureRecognizerStateBegan) s->handleLongPress();
        }));
    }
    addSubview(linkTitleLabel_);
    addSubview(favicon_);
    addSubview(fullURL_);
}

// Only the fonts change, each one point larger than in build(). The heights follow at the next
// layout.
void HXGeneralLinkPreview::setUpForMessageDetail() {
    linkTitleLabel_->setFont(UIFont::boldSystemFontOfSize(14));
    fullURL_->setFont(UIFont::systemFontOfSize(13));
}

void HXGeneralLinkPreview::setMessageText(const std::string& text) {
    messageText_ = text;
    fullURL_->setText(text);
}

// May finish before it returns, when the text is empty or its answer is cached; otherwise the
// block runs once the service has answered.
void HXGeneralLinkPreview::prepareViewWithMessage(HXMessage& message) {
    std::string requested = message.uniqueIdForMessage();
    messageId_ = requested;
    std::weak_ptr<UIResponder> weak = weak_from_this();
    getLinkInfoWithBlock([weak, requested](const std::optional<std::string>& favicon, const std::optional<std::string>& title,
                                           HXLinkInfoService::Outcome outcome) {
        auto self = std::static_pointer_cast<HXGeneralLinkPreview>(weak.lock());
        // Cards are reused for other messages. An answer for message A that arrives when the card
        // shows B, or after clear() has emptied the id, is dropped here.
        if (!self || self->messageId_ != requested) return;
        // Without an answer nothing is known of the link: the card keeps its default look and
        // the message stays unmarked, so that showing the row again asks again.
        if (outcome == HXLinkInfoService::Outcome::NoAnswer) return;
        if (outcome == HXLinkInfoService::Outcome::NoPreview) {
            if (auto d = self->delegate.lock()) d->generalLinkViewDidNotLoadLink(*self);
            return;
        }
        if (title) {
            // The label starts at the same left edge as the icon. The five spaces push the first
            // line past the icon, while further lines use the full width.
            self->linkTitle_ = "     " + *title;
            self->linkTitleLabel_->setText(self->linkTitle_);
        }
        // The default icon goes in first, so a reused card does not show the previous page's icon
        // while the new one loads. The test after the load puts it back if no image is set.
        self->favicon_->setImage(defaultFavicon());
        if (favicon && !favicon->empty()) self->favicon_->setImageWithURLStringPlaceholderImageNameAndFadeIn(*favicon, "", false);
        if (!self->favicon_->image()) self->favicon_->setImage(defaultFavicon());
        // The new title may need more lines, so layout is forced before the delegate is told and
        // can ask for the height.
        self->setNeedsLayout();
        self->layoutIfNeeded();
        if (auto d = self->delegate.lock()) d->generalLinkViewDidLoadLink(*self);
    });
}

// Tries the cache before the service. Only answers that were found are stored, so a link that
// failed is asked for again the next time.
void HXGeneralLinkPreview::getLinkInfoWithBlock(LinkInfoBlock block) {
    if (messageText_.empty()) {
        HXLog("No link to look up");
        block(std::nullopt, std::nullopt, HXLinkInfoService::Outcome::NoPreview);
        return;
    }
    if (auto cached = cache().objectForKey(messageText_)) {
        handleResponseWithBlock(*cached, block);
        return;
    }
    std::string link = messageText_;
    // The link is encoded because it travels as a parameter: an "&" within it would otherwise end
    // the url value early.
    std::string url = HXLinkInfoService::baseURL() + "/info?url=" + NSStringHXAdditions::encodedURLParameterString(link);
    std::weak_ptr<UIResponder> weak = weak_from_this();
    HXLinkInfoService::get(url, [weak, link, block](const nlohmann::json& answer, HXLinkInfoService::Outcome outcome) {
        if (outcome != HXLinkInfoService::Outcome::Found) {
            HXLog(outcome == HXLinkInfoService::Outcome::NoAnswer ? "No answer for the link preview" : "Could not load the link preview");
            block(std::nullopt, std::nullopt, outcome);
            return;
        }
        // Stored even if this card is gone by now, so the next card with the same link needs no
        // request.
        if (!answer.is_null()) cache().setObjectForKey(answer, link);
        if (weak.lock()) handleResponseWithBlock(answer, block);
    });
}

// A title that is present but null means there is no preview. A title that is missing, or an
// answer that is not an object, still counts as found, and the card keeps its default title.
void HXGeneralLinkPreview::handleResponseWithBlock(const nlohmann::json& answer, const LinkInfoBlock& block) {
    if (!answer.is_object()) {
        block(std::nullopt, std::nullopt, HXLinkInfoService::Outcome::Found);
        return;
    }
    auto title = answer.find("title");
    if (title != answer.end() && title->is_null()) {
        block(std::nullopt, std::nullopt, HXLinkInfoService::Outcome::NoPreview);
        return;
    }
    std::optional<std::string> t, f;
    if (title != answer.end() && title->is_string()) t = title->get<std::string>();
    auto favicon = answer.find("favicon");
    if (favicon != answer.end() && favicon->is_string()) f = favicon->get<std::string>();
    block(f, t, HXLinkInfoService::Outcome::Found);
}

void HXGeneralLinkPreview::openLink() {
    HXViewManager::sharedManager().showModalWebViewForURLDismissableClearAllOtherModals(messageText_, true, false);
}

std::string HXGeneralLinkPreview::linkWithScheme(const std::string& text) {
    if (startsWithIgnoringCase(text, "http://") || startsWithIgnoringCase(text, "https://")) return text;
    return "http://" + text;
}

void HXGeneralLinkPreview::handleLongPress() {
    // Remembered for the click handler, which must count the buttons as they were when the sheet
    // was built.
    sheetHasChrome_ = UIApplication::sharedApplication()->canOpenURL("googlechrome://");
    std::vector<std::string> buttons = {NSLocalizedString("Open in Safari")};
    if (sheetHasChrome_) buttons.push_back(NSLocalizedString("Open in Chrome"));
    buttons.push_back(NSLocalizedString("Copy"));
    auto self = std::static_pointer_cast<HXGeneralLinkPreview>(shared_from_this());
    sheet_ = UIActionSheet::create("", std::static_pointer_cast<UIActionSheetDelegate>(self), NSLocalizedString("Cancel"), "",
                                   buttons);
    sheet_->showInView(self);
}

// With Chrome the order is Safari 0, Chrome 1, copy 2; without it copy moves up to 1. Other
// indexes do nothing.
void HXGeneralLinkPreview::actionSheetClickedButtonAtIndex(UIActionSheet&, NSInteger index) {
    std::string link = linkWithScheme(messageText_);
    const NSInteger copyIndex = sheetHasChrome_ ? 2 : 1;
    if (index == 0) {
        UIApplication::sharedApplication()->openURL(link);
    } else if (sheetHasChrome_ && index == 1) {
        // The link is a parameter inside another address here, so it is encoded; Safari and the
        // pasteboard get it plain.
        UIApplication::sharedApplication()->openURL("googlechrome-x-callback://x-callback-url/open/?x-source=Huxlo&url=" +
                                                   NSStringHXAdditions::encodedURLParameterString(link) +
                                                   "&x-success=huxlo://");
    } else if (index == copyIndex) {
        UIPasteboard::generalPasteboard().setString(link);
    }
}

// Ignores the size offered and reads the address label's frame, so layout must have run for the
// current text. A label at 24 with a height of 15 and a margin of 7 gives 46.
CGSize HXGeneralLinkPreview::sizeThatFits(CGSize) const {
    CGRect link = fullURL_->frame();
    return {bounds().size.width, link.origin.y + link.size.height + margin()};
}

// Prepares the card for reuse. Emptying the id also makes answers still on their way be dropped,
// and the labels stay hidden until the next layout shows them.
void HXGeneralLinkPreview::clear() {
    messageText_.clear();
    linkTitle_.clear();
    messageId_.reset();
    favicon_->clear();
    favicon_->setImage(defaultFavicon());
    linkTitleLabel_->setText(NSLocalizedString("default-web-page-title-with-spaces"));
    fullURL_->setText("");
    linkTitleLabel_->setHidden(true);
    fullURL_->setHidden(true);
}

void HXGeneralLinkPreview::layoutSubviews() {
    UIView::layoutSubviews();
    const double m = margin();
    const double inset = NSObjectHXAdditions::isIPad() ? 18 : 14;
    const double W = bounds().size.width;
    favicon_->setFrame({m, 6, 14, 14});
    // On a phone with a width of 300 the margin is 7 and the inset 14, so the title gets 300 - 14
    // - 21 = 265 and the address below 286.
    double titleWidth = W - inset - (m + 14);
    CGSize title = linkTitleLabel_->sizeThatFits({titleWidth, 10000});
    linkTitleLabel_->setFrame({m, 5, titleWidth, title.height});
    double linkWidth = W - inset;
    CGSize link = fullURL_->sizeThatFits({linkWidth, 10000});
    // The icon ends at 20, so a title only 16 high still counts as 20 and the address starts at
    // 24, clear of the icon.
    double below = std::max(title.height, 20.0) + 4;
    fullURL_->setFrame({m, below, linkWidth, link.height});
    linkTitleLabel_->setHidden(false);
    fullURL_->setHidden(false);
}
