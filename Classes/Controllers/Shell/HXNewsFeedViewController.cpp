/*
 * Shows the news page cached in the settings and keeps it current while the screen lives. Loading
 * the view subscribes to the news notification and asks for an update; the notification and the
 * finished operation both end in updateNewsNotificationHandler, which moves to the main queue and
 * has updateNews read the cache again. The page never passes through the operation callback
 * itself. A separate path filters what the web view may load and sends tapped links elsewhere.
 */
#include "Classes/Controllers/Shell/HXNewsFeedViewController.h"

#include "Classes/Controllers/Shell/HXWebViewController.h"
#include "Classes/Network/HXBaseOperation.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Net/HTTPTask.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// Schemes are case-insensitive, so "HTTPS" must compare equal to "https". The unsigned char
// matters because std::tolower is undefined for negative values.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The application's own link schemes.
bool isOwnScheme(const std::string& scheme) {
    return scheme == "huxlo" || scheme == "huxlocb" || scheme == "huxlo3" || scheme == "huxlo4";
}

}  // namespace

HXNewsFeedViewController::HXNewsFeedViewController() {
    webview_ = UIWebView::create(CGRectZero);
    webview_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    noNewsLabel_ = UILabel::create(CGRectZero);
    noNewsLabel_->setText(NSLocalizedString("empty-news-feed-label"));
    noNewsLabel_->setFont(UIFont::boldSystemFontOfSize(12));
    noNewsLabel_->setBackgroundColor(UIColor::clearColor());
    noNewsLabel_->setNumberOfLines(0);
    noNewsLabel_->setTextColor(UIColor::colorWithWhiteAlpha(0.553, 1.0));
    noNewsLabel_->setTextAlignment(NSTextAlignmentCenter);
}

HXNewsFeedViewController::~HXNewsFeedViewController() {
    // The address of alive_ is the observer's identity, matching the weak pointer registered in
    // viewDidLoad.
    NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(alive_.get()));
    // The cast selects the delegate base, the same interface under which viewDidLoad hands this
    // screen to the update; with several bases its address can differ from that of the whole
    // object.
    HXBaseOperation::clearDelegateFromAnyOperations(static_cast<const HXBaseOperationDelegate*>(this));
}

void HXNewsFeedViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (NSObjectHXAdditions::isIOS7OrHigher()) edgesForExtendedLayout = UIRectEdgeNone;
    view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1.0));
    // Done here and not in the constructor, because a shared pointer to the screen does not exist
    // until construction is over.
    webview_->setDelegate(std::static_pointer_cast<UIWebViewDelegate>(sharedAs<HXNewsFeedViewController>()));
    // The label goes in first and so lies beneath the web view: hiding the web view is all it
    // takes to reveal the message.
    view()->addSubview(noNewsLabel_);
    view()->addSubview(webview_);
    setTitle(NSLocalizedString("news-label"));
    // A weak capture, so that the notification center does not keep the screen alive.
    std::weak_ptr<HXNewsFeedViewController> weak = sharedAs<HXNewsFeedViewController>();
    NSNotificationCenter::defaultCenter().addObserver(std::weak_ptr<void>(alive_), kHXNewsUpdate, nullptr,
                                                      [weak](const NSNotification&) {
                                                          if (auto self = weak.lock()) self->updateNewsNotificationHandler();
                                                      });
    HXApplicationTaskManager::sharedManager().updateNewsWithDelegate(
        std::static_pointer_cast<HXBaseOperationDelegate>(sharedAs<HXNewsFeedViewController>()));
}

void HXNewsFeedViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    CGRect bounds = view()->bounds();
    webview_->setFrame(bounds);
    // 600 is just room to wrap in; sizeToFit then shrinks the label to its text, and the fitted
    // size is centred. In bounds of 320 by 480 the text may be 256 wide; if it fits in 200 by 30,
    // the origin becomes 60, 225.
    noNewsLabel_->setFrame({{0, 0}, {std::floor(bounds.size.width * 0.8), 600}});
    noNewsLabel_->sizeToFit();
    CGSize size = noNewsLabel_->frame().size;
    noNewsLabel_->setFrame({{std::floor((bounds.size.width - size.width) / 2), std::floor((bounds.size.height - size.height) / 2)}, size});
    updateNews();
}

void HXNewsFeedViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    auto& settings = HXSettingsManager::sharedSettings();
    settings.setNewsUnread(false);
    settings.saveSettings();
    HXTracker::logEvent("View_News_Feed");
}

void HXNewsFeedViewController::updateNews() {
    auto html = HXSettingsManager::sharedSettings().cachedNewsFeedHTML();
    if (html && !html->empty()) {
        // Without a base URL the page's address is about:blank, which is the address the load
        // filter below lets through.
        webview_->loadHTMLStringBaseURL(*html, std::nullopt);
        webview_->setHidden(false);
    } else {
        webview_->setHidden(true);
    }
}

// May be called on any thread, since the views are touched only in the queued block. A screen
// destroyed before the block runs is skipped.
void HXNewsFeedViewController::updateNewsNotificationHandler() {
    std::weak_ptr<HXNewsFeedViewController> weak = sharedAs<HXNewsFeedViewController>();
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->updateNews();
    });
}

void HXNewsFeedViewController::finishedOperation(HXBaseOperation& operation) {
    // A request that is absent or did not answer 200 leaves the unread flag alone, but the view is
    // refreshed either way from whatever is cached.
    if (operation.httpRequest && operation.httpRequest->statusCode() == 200) {
        auto& settings = HXSettingsManager::sharedSettings();
        settings.setNewsUnread(false);
        settings.saveSettings();
    }
    updateNewsNotificationHandler();
}

// The order of the tests matters: the page's own load is not a tapped link, so it must be let
// through before the navigation type is checked. "about:blank#top" passes as a fragment, while
// "about:blankx" does not.
bool HXNewsFeedViewController::webViewShouldStartLoadWithRequestNavigationType(UIWebView*, const NSURLRequest& request,
                                                                               UIWebViewNavigationType navigationType) {
    const std::string& address = request.URL().absoluteString();
    std::string scheme = lowercased(request.URL().scheme());
    // The stored page itself (and its own fragments) is the one thing that loads in place.
    if (address == "about:blank" || address.rfind("about:blank#", 0) == 0) return true;
    // Anything the page starts by itself goes nowhere; only a link the user tapped is followed.
    if (navigationType != UIWebViewNavigationTypeLinkClicked) return false;
    if (isOwnScheme(scheme)) {
        UIApplication::sharedApplication()->openURL(address);
        // False keeps the news page in place while the system handles the link.
        return false;
    }
    // Other schemes, such as mailto, match neither branch and end at the final return, so tapping
    // them opens nothing.
    if (scheme == "http" || scheme == "https") {
        auto browser = HXWebViewController::create();
        browser->loadURL(request.URL());
        presentViewControllerAnimatedCompletion(HXNavigationController::navigationControllerWithRootViewController(browser), true,
                                                nullptr);
    }
    return false;
}
