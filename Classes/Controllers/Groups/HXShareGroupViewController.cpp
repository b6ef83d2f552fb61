#include "Classes/Controllers/Groups/HXShareGroupViewController.h"

#include "Classes/Controllers/Groups/HXShareButton.h"
#include "Classes/Controllers/Groups/HXShareToFacebookViewController.h"
#include "Classes/Controllers/Groups/HXShareToHuxloViewController.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/FacebookManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXDeviceUser.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/MessageUI/SLComposeViewController.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/System/FBSession.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UISwitch.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace {

UIColorPtr rgb(double r, double g, double b) { return UIColor::colorWithRedGreenBlueAlpha(r, g, b, 1); }

std::shared_ptr<UIImage> redFailureIcon() {
    return UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("deleteNoCircle.pdf", CGSizeMake(41, 41),
                                                                          rgb(0.847, 0.051, 0.106));
}

void logChannel(const char* event, const std::string& type) { HXTracker::logEventWithParameters(event, nlohmann::json{{"type", type}}); }

}  // namespace

std::string HXShareGroupViewController::linkWithSource(const std::string& shareURL, const std::string& source) {
    if (source.empty()) return shareURL;
    // Before a fragment, and as a parameter of its own beside any query the link has.
    const auto hash = shareURL.find('#');
    std::string head = shareURL.substr(0, hash);
    const std::string tail = hash == std::string::npos ? std::string() : shareURL.substr(hash);
    const bool hasQuery = head.find('?') != std::string::npos;
    const bool endsOpen = !head.empty() && (head.back() == '?' || head.back() == '&');
    head += (endsOpen ? "" : hasQuery ? "&" : "?");
    return head + "source=" + Net::URLEncoding::percentEscape(source) + tail;
}

HXShareGroupViewController::HXShareGroupViewController(const std::shared_ptr<HXGroup>& group) : group_(group) {
    if (group_) {
        groupId_ = group_->groupId().value_or("");
        shareURL_ = group_->shareUrl().value_or("");
        lastSharable_ = group_->sharable();
    }
}

HXShareGroupViewController::~HXShareGroupViewController() { NSNotificationCenter::defaultCenter().removeObserver(&saveObserver_); }

std::shared_ptr<HXShareGroupViewController> HXShareGroupViewController::initWithGroup(const std::shared_ptr<HXGroup>& group) {
    auto screen = std::make_shared<HXShareGroupViewController>(group);
    screen->buildViews();
    // The link follows the stored group: every save may have changed it; the second turn of the
    // main queue comes after the save's merge into the main context.
    std::weak_ptr<HXShareGroupViewController> weak = screen;
    NSNotificationCenter::defaultCenter().addObserver(&screen->saveObserver_, NSManagedObjectContextDidSaveNotification, nullptr,
                                                      [weak](const NSNotification&) {
                                                          DispatchQueue::main()->async([weak] {
                                                              DispatchQueue::main()->async([weak] {
                                                                  auto s = weak.lock();
                                                                  if (!s || !s->group_) return;
                                                                  auto fresh = HXGroup::groupWithId(s->groupId_);
                                                                  if (fresh) s->group_ = fresh;
                                                                  if (s->group_->shareUrl().value_or("") == s->shareURL_ &&
                                                                      s->group_->sharable() == s->lastSharable_) {
                                                                      return;
                                                                  }
                                                                  s->updateSharableState();
                                                                  s->layoutViews();
                                                              });
                                                          });
                                                      });
    return screen;
}

bool HXShareGroupViewController::isCreator() const {
    if (!group_) return false;
    auto creator = group_->creator();
    return creator && creator->isDeviceUser();
}

void HXShareGroupViewController::buildViews() {
    std::weak_ptr<HXShareGroupViewController> weak = sharedAs<HXShareGroupViewController>();
    sharableBackground_ = UIView::create();
    sharableBackground_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.85, 1));
    sharableLabel_ = UILabel::create();
    sharableLabel_->setText(NSLocalizedString("sharable-label"));
    sharableLabel_->setFont(UIFont::boldSystemFontOfSize(16));
    sharableLabel_->setTextColor(UIColor::darkGrayColor());
    sharableLabel_->setBackgroundColor(UIColor::clearColor());
    sharableSwitch_ = UISwitch::create();
    sharableSwitch_->setOnTintColor(rgb(0.588, 0.776, 0.188));
    sharableSwitch_->addTargetActionForControlEvents(this, [weak](UIControl&, UIEvent*) {
        if (auto s = weak.lock()) s->sharableSwitchChanged();
    }, UIControlEventValueChanged);

    linkLabel_ = UILabel::create();
    linkLabel_->setText(shareURL_);
    linkLabel_->setFont(UIFont::boldSystemFontOfSize(14));
    linkLabel_->setTextColor(UIColor::colorWithWhiteAlpha(0.29, 1));
    linkLabel_->setTextAlignment(NSTextAlignmentCenter);
    linkLabel_->setBackgroundColor(UIColor::clearColor());
    linkLabel_->setUserInteractionEnabled(true);
    linkLabel_->addGestureRecognizer(UITapGestureRecognizer::create([weak](UIGestureRecognizer&) {
        if (auto s = weak.lock()) s->copyLink();
    }));

    linkDescription_ = UILabel::create();
    linkDescription_->setNumberOfLines(0);
    linkDescription_->setTextAlignment(NSTextAlignmentCenter);
    linkDescription_->setFont(UIFont::systemFontOfSize(13));
    linkDescription_->setTextColor(rgb(0.42, 0.416, 0.396));
    linkDescription_->setBackgroundColor(UIColor::clearColor());

    shareLabel_ = HXView::create();
    shareLabel_->setBackgroundColor(UIColor::clearColor());
    shareLabel_->setDrawBlock([](HXView& v, CGContext& c) {
        const CGRect b = v.bounds();
        const std::string text = NSString::uppercaseString(NSLocalizedString("share-buttons-title"));
        const UIFont font = UIFont::boldSystemFontOfSize(12);
        CGSize size = NSStringDrawing::sizeWithFontConstrainedToSize(text, font, CGSizeMake(std::floor(b.size.width * 0.8), 100),
                                                                     NSLineBreakByTruncatingTail);
        size.width = std::min(size.width, std::floor(b.size.width * 0.8));
        const CGRect area = CGRectMake(15, 0, std::max(0.0, b.size.width - 30), b.size.height);
        const CGRect textRect = CGRectMake(area.origin.x + std::floor((area.size.width - size.width) / 2),
                                           std::floor((b.size.height - size.height) / 2), size.width, size.height);
        c.setFillColor(UIColor::darkGrayColor()->CGColor());
        NSStringDrawing::drawInRectWithFont(c, text, textRect, font, NSLineBreakByTruncatingTail, NSTextAlignmentCenter);
        c.setGrayFillColor(0.6, 1);
        const double mid = std::floor(b.size.height / 2);
        c.fillRect(CGRectMake(0, mid, std::max(0.0, textRect.origin.x - 10), 1));
        const double right = textRect.origin.x + textRect.size.width + 10;
        c.fillRect(CGRectMake(right, mid, std::max(0.0, b.size.width - right), 1));
    });

    struct ButtonStyle {
        std::shared_ptr<HXShareButton>* slot;
        const char* caption;
        const char* icon;
        UIColorPtr colour;
        double inset;
        void (HXShareGroupViewController::*action)();
    };
    const ButtonStyle styles[] = {
        {&facebookButton_, "facebook-label", "facebook.pdf", rgb(0.294, 0.376, 0.541), 18, &HXShareGroupViewController::facebookShare},
        {&twitterButton_, "twitter-label", "twitter.pdf", rgb(0.31, 0.725, 0.875), 15, &HXShareGroupViewController::twitterShare},
        {&copyButton_, "copy-label", "copy.pdf", rgb(0.494, 0.525, 0.537), 19, &HXShareGroupViewController::copyLink},
        {&mailButton_, "mail-label", "email.pdf", rgb(0.149, 0.584, 0.89), 15, &HXShareGroupViewController::mailShare},
        {&messageButton_, "message-label", "message.pdf", rgb(0.169, 0.729, 0.188), 18, &HXShareGroupViewController::messageShare},
        {&huxloButton_, "contacts-label", "contacts.pdf", rgb(0.157, 0.706, 0.922), 17, &HXShareGroupViewController::huxloShare},
    };
    for (const auto& style : styles) {
        auto button = HXShareButton::create();
        button->label()->setText(NSLocalizedString(style.caption));
        button->setBottomGradientColor(style.colour);
        button->setImageInset(style.inset);
        button->setPdfName(style.icon);
        auto action = style.action;
        button->addTargetActionForControlEvents(this, [weak, action](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) ((*s).*action)();
        }, UIControlEventTouchUpInside);
        *style.slot = button;
    }
}

void HXShareGroupViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTitle(NSLocalizedString("share-group-label"));
    std::weak_ptr<HXShareGroupViewController> weak = sharedAs<HXShareGroupViewController>();
    navigationItem()->setLeftBarButtonItem(HXButton::barButtonItemWithTitleTargetAction(
        NSLocalizedString("close-label"), this, [weak](UIControl&, UIEvent*) { if (auto s = weak.lock()) s->close(); }));
    if (NSObjectHXAdditions::isIOS7OrHigher()) edgesForExtendedLayout = UIRectEdgeNone;
    view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    if (isCreator()) {
        view()->addSubview(sharableBackground_);
        view()->addSubview(sharableLabel_);
        view()->addSubview(sharableSwitch_);
    }
    for (const auto& v : std::vector<std::shared_ptr<UIView>>{linkLabel_, linkDescription_, shareLabel_, facebookButton_, twitterButton_,
                                                                copyButton_, mailButton_, messageButton_, huxloButton_}) {
        view()->addSubview(v);
    }
}

void HXShareGroupViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    layoutViews();
}

void HXShareGroupViewController::layoutViews() {
    const CGRect b = view()->bounds();
    const double W = b.size.width;
    double y = 10;
    if (isCreator()) {
        sharableBackground_->setFrame(CGRectMake(0, 0, W, 44));
        sharableLabel_->setFrame(CGRectMake(15, 0, std::floor(W * 0.7), 44));
        sharableSwitch_->sizeToFit();
        const CGSize s = sharableSwitch_->bounds().size;
        sharableSwitch_->setFrame(CGRectMake(W - 15 - s.width, std::floor((44 - s.height) / 2), s.width, s.height));
        sharableSwitch_->setOnAnimated(group_ && group_->sharable(), false);
        y = 54;
    }
    updateSharableState();
    const bool sharable = group_ && group_->sharable();
    if (sharable) {
        linkLabel_->setHidden(false);
        linkLabel_->setText(shareURL_);
        linkLabel_->setFrame(CGRectMake(15, y, W - 30, 28));
        y += 28;
        linkDescription_->setText(NSLocalizedString("sharable-link-description"));
    } else {
        linkLabel_->setHidden(true);
        linkDescription_->setText(NSLocalizedString("sharable-switch-description"));
    }
    const CGSize text = NSStringDrawing::sizeWithFontConstrainedToSize(linkDescription_->text(), linkDescription_->font(),
                                                                       CGSizeMake(W - 30, 500));
    linkDescription_->setFrame(CGRectMake(15, y, W - 30, text.height));
    y += text.height + 10;
    shareLabel_->setFrame(CGRectMake(0, y, W, 25));
    shareLabel_->setNeedsDisplay();
    y += 25;
    const double cell = std::floor(W / 3);
    const std::shared_ptr<HXShareButton> grid[2][3] = {{facebookButton_, twitterButton_, copyButton_},
                                                       {mailButton_, messageButton_, huxloButton_}};
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            grid[row][col]->setFrame(CGRectMake(col * cell + 10, y + row * cell, std::max(0.0, cell - 20), cell));
        }
    }
}

void HXShareGroupViewController::updateSharableState() {
    if (!group_) return;
    shareURL_ = group_->shareUrl().value_or("");
    lastSharable_ = group_->sharable();
    sharableSwitch_->setOnAnimated(lastSharable_, true);
    for (const auto& button : {facebookButton_, twitterButton_, messageButton_, mailButton_, copyButton_, huxloButton_}) {
        button->setEnabled(lastSharable_);
    }
}

void HXShareGroupViewController::sharableSwitchChanged() {
    if (groupId_.empty()) return;
    const bool on = sharableSwitch_->isOn();
    sharableSwitch_->setEnabled(false);
    std::weak_ptr<HXShareGroupViewController> weak = sharedAs<HXShareGroupViewController>();
    const std::string groupId = groupId_;
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        "groups/" + Net::URLEncoding::percentEncodedPathSegment(groupId), nlohmann::json{{"group", {{"share", on}}}},
        [weak, groupId, on](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            const bool hasGroup = answer.is_object() && answer.contains("response") && answer["response"].is_object() &&
                                  answer["response"].contains("group") && answer["response"]["group"].is_object();
            if (hasGroup) {
                if (auto stored = HXGroup::groupWithId(groupId)) {
                    stored->updateWithV2Dictionary(answer["response"]["group"]);
                    HXDataManager::sharedInstance().save();
                }
            }
            DispatchQueue::main()->async([weak, hasGroup, on] {
                if (auto s = weak.lock()) s->sharableSwitch_->setEnabled(true);
                if (hasGroup) HXTracker::logEvent(on ? "Shareable_on" : "Shareable_off");
            });
        },
        [weak](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
            DispatchQueue::main()->async([weak] {
                auto s = weak.lock();
                if (!s) return;
                s->sharableSwitch_->setEnabled(true);
                // The switch shows what the group holds again.
                s->layoutViews();
            });
        });
}

std::optional<std::string> HXShareGroupViewController::shareMessageTruncatedToLengthIncludeAtSymbolBeforeHuxloLabelSource(
    std::int64_t limit, bool includeAt, const std::string& source) const {
    if (shareURL_.empty()) return std::nullopt;
    const std::string link = linkWithSource(shareURL_, source);
    const std::string label = (includeAt ? "@" : "") + NSLocalizedString("huxlo-label");
    const std::string format = NSLocalizedString("share-group-default-share-message");
    const std::string name = group_ ? group_->name().value_or("") : std::string();
    std::string text = NSString::stringWithFormat(format, name, label, link);
    if (limit <= 0 || std::int64_t(NSString::length(text)) <= limit) return text;
    const std::int64_t fixed = std::int64_t(NSString::length(NSString::stringWithFormat(format, std::string(), label, link)));
    // The name gets what the rest leaves, never less than nothing; a cut never splits a character.
    const std::int64_t room = std::max<std::int64_t>(0, limit - fixed);
    const std::string ellipsis = "...";
    std::string cut;
    if (room >= 3) {
        NSUInteger keep = NSUInteger(room - 3);
        if (keep > 0 && keep < NSString::length(name)) {
            const NSRange composed = NSString::rangeOfComposedCharacterSequenceAtIndex(name, keep);
            if (composed.location < keep) keep = composed.location;
        }
        cut = NSString::substringToIndex(name, keep) + ellipsis;
    } else {
        cut = ellipsis.substr(0, size_t(room));
    }
    return NSString::stringWithFormat(format, cut, label, link);
}

void HXShareGroupViewController::presentSocialComposer(const std::string& serviceType, const std::string& text,
                                                       const std::string& channel) {
    auto composer = SLComposeViewController::composeViewControllerForServiceType(serviceType);
    if (!composer) return;
    composer->setInitialText(text);
    composer->setCompletionHandler([channel](SLComposeViewControllerResult result) {
        DispatchQueue::main()->async([channel, result] {
            logChannel(result == SLComposeViewControllerResultDone ? "Confirm_Share_Group" : "Cancel_Share_Group", channel);
        });
    });
    auto presenter = navigationController() ? std::static_pointer_cast<UIViewController>(navigationController())
                                            : sharedAs<UIViewController>();
    presenter->presentViewControllerAnimatedCompletion(composer, true, nullptr);
}

void HXShareGroupViewController::facebookShare() {
    auto text = shareMessageTruncatedToLengthIncludeAtSymbolBeforeHuxloLabelSource(0, false, "Facebook");
    if (!text) return;
    logChannel("Tap_Share_Group_Modal", "Facebook");
    if (SLComposeViewController::isAvailableForServiceType(SLServiceTypeFacebook)) {
        presentSocialComposer(SLServiceTypeFacebook, *text, "Facebook");
        return;
    }
    if (FBSession::activeSession()->isOpen()) {
        auto composer = HXShareToFacebookViewController::initWithInitialText(*text);
        auto presenter = navigationController() ? std::static_pointer_cast<UIViewController>(navigationController())
                                                : sharedAs<UIViewController>();
        presenter->presentViewControllerAnimatedCompletion(HXNavigationController::navigationControllerWithRootViewController(composer),
                                                           true, nullptr);
        return;
    }
    linkFacebookThenShare();
}

void HXShareGroupViewController::linkFacebookThenShare() {
    std::weak_ptr<HXShareGroupViewController> weak = sharedAs<HXShareGroupViewController>();
    FBSession::openActiveSessionWithPublishPermissionsDefaultAudienceAllowLoginUICompletionHandler(
        FacebookManager::permissions(), FBSessionDefaultAudience::Everyone, true,
        [weak](const std::shared_ptr<FBSession>& session, FBSessionState state, const std::optional<FBError>& error) {
            if (error || state != FBSessionState::Open || !session) return;
            auto user = HXSettingsManager::sharedSettings().user();
            if (!user) return;
            const auto token = session->accessToken();
            const auto expiry = session->expirationDate();
            user->setFacebookAccessToken(token);
            user->setFacebookExpiration(expiry);
            HXSettingsManager::sharedSettings().saveSettings();
            auto box = HXAlertView::showGenericWorkingMessage();
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.0f", expiry ? expiry->timeIntervalSince1970() : 0.0);
            nlohmann::json fields{{"facebook_access_token", token.value_or("")},
                                  {"facebook_expiration_date", std::string(seconds)},
                                  {"facebook_user_id", nullptr}};
            HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
                "users/" + Net::URLEncoding::percentEncodedPathSegment(user->userId()), nlohmann::json{{"user", fields}},
                [weak, box](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
                    nlohmann::json record;
                    if (answer.is_object() && answer.contains("response") && answer["response"].is_object() &&
                        answer["response"].contains("user") && answer["response"]["user"].is_object()) {
                        record = answer["response"]["user"];
                    }
                    DispatchQueue::main()->async([weak, box, record] {
                        if (record.is_object()) {
                            if (auto me = HXSettingsManager::sharedSettings().user()) me->updateWithDictionary(record);
                            HXSettingsManager::sharedSettings().saveSettings();
                        }
                        if (auto s = weak.lock()) s->facebookShare();
                        if (box) box->hide();
                    });
                },
                [box](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError&) {
                    FBSession::activeSession()->closeAndClearTokenInformation();
                    DispatchQueue::main()->async([box, operation] {
                        const std::string text = HXAPIClient::errorStringForOperationWithDefault(
                            operation, NSLocalizedString("error-status-could-not-reach-huxlo"));
                        if (box) box->replaceMessageWithImageAndHideAfter(text, redFailureIcon(), 3.0);
                    });
                });
        });
}

void HXShareGroupViewController::twitterShare() {
    auto text = shareMessageTruncatedToLengthIncludeAtSymbolBeforeHuxloLabelSource(140, true, "Twitter");
    if (!text || !SLComposeViewController::isAvailableForServiceType(SLServiceTypeTwitter)) return;
    logChannel("Tap_Share_Group_Modal", "Twitter");
    presentSocialComposer(SLServiceTypeTwitter, *text, "Twitter");
}

void HXShareGroupViewController::messageShare() {
    auto text = shareMessageTruncatedToLengthIncludeAtSymbolBeforeHuxloLabelSource(160, false, "Message");
    if (!text) return;
    if (NSObjectHXAdditions::isIPad() || !MFMessageComposeViewController::canSendText()) {
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("text-not-available-message"), nullptr, 2.0);
        return;
    }
    logChannel("Tap_Share_Group_Modal", "Message");
    auto composer = MFMessageComposeViewController::create();
    composer->setMessageComposeDelegate(std::static_pointer_cast<MFMessageComposeViewControllerDelegate>(sharedAs<HXShareGroupViewController>()));
    composer->setBody(*text);
    presentViewControllerAnimatedCompletion(composer, true, nullptr);
}

void HXShareGroupViewController::mailShare() {
    auto text = shareMessageTruncatedToLengthIncludeAtSymbolBeforeHuxloLabelSource(0, false, "Mail");
    if (!text || !MFMailComposeViewController::canSendMail()) return;
    logChannel("Tap_Share_Group_Modal", "Mail");
    auto composer = MFMailComposeViewController::create();
    composer->setMessageBodyIsHTML(*text, false);
    composer->setMailComposeDelegate(std::static_pointer_cast<MFMailComposeViewControllerDelegate>(sharedAs<HXShareGroupViewController>()));
    presentViewControllerAnimatedCompletion(composer, true, nullptr);
}

void HXShareGroupViewController::copyLink() {
    if (shareURL_.empty()) return;
    logChannel("Tap_Share_Group_Modal", "Copy");
    UIPasteboard::generalPasteboard().setValueForPasteboardType(linkWithSource(shareURL_, "Copy"), "public.text");
    HXAlertView::showAlertMessageWithImageAndHideAfter(
        NSLocalizedString("share-url-copy-success-message"),
        UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("done.pdf", CGSizeMake(38, 45), rgb(0.369, 0.604, 0.114)), 2.0);
}

void HXShareGroupViewController::huxloShare() {
    if (groupId_.empty()) return;
    logChannel("Tap_Share_Group_Modal", "Huxlo");
    auto screen = HXShareToHuxloViewController::initWithGroupId(groupId_);
    auto presenter = navigationController() ? std::static_pointer_cast<UIViewController>(navigationController())
                                            : sharedAs<UIViewController>();
    presenter->presentViewControllerAnimatedCompletion(HXNavigationController::navigationControllerWithRootViewController(screen), true,
                                                       nullptr);
}

void HXShareGroupViewController::close() {
    HXTracker::logEvent("Close_Share_Group");
    UIViewControllerHXAdditions::dismissAnimated(*this);
}

void HXShareGroupViewController::mailComposeControllerDidFinishWithResultError(MFMailComposeViewController& controller,
                                                                              MFMailComposeResult result,
                                                                              const std::optional<std::string>&) {
    controller.dismissViewControllerAnimatedCompletion(true, nullptr);
    switch (result) {
        case MFMailComposeResultCancelled: logChannel("Cancel_Share_Group", "Mail"); break;
        case MFMailComposeResultSaved: break;
        case MFMailComposeResultSent: logChannel("Confirm_Share_Group", "Mail"); break;
        case MFMailComposeResultFailed:
            HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("email-send-failure-message"), redFailureIcon(), 2.0);
            break;
    }
}

void HXShareGroupViewController::messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                                                MessageComposeResult result) {
    controller.dismissViewControllerAnimatedCompletion(true, nullptr);
    switch (result) {
        case MessageComposeResultCancelled: logChannel("Cancel_Share_Group", "Message"); break;
        case MessageComposeResultSent: logChannel("Confirm_Share_Group", "Message"); break;
        case MessageComposeResultFailed:
            HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("message-send-failure-message"), nullptr, 2.0);
            logChannel("Cancel_Share_Group", "Message");
            break;
    }
}
