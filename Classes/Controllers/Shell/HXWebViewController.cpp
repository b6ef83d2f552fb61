/*
 * Shows web pages inside a navigation controller and keeps the toolbar, title and scroll insets in
 * step with them. create makes the web view and the buttons, viewDidLoad puts them on the screen,
 * and loadURL starts a page. A load first passes the should-start callback, which decides whether
 * it goes on and records currentURL_, the address the share sheet offers. The later load callbacks
 * bring the buttons up to date, and the finish callback also takes over the page's title.
 */
#include "Classes/Controllers/Shell/HXWebViewController.h"

#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITextInputTraits.h"
#include "Platform/UIKit/UIToolbar.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

std::string lowercased(std::string text) {
    // The parameter is an unsigned char because std::tolower is undefined for the negative values
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Searching backwards from position 0 tests the start of the text only, so "HTTPS:" and "http:"
// both match and "mailto:" does not.
bool beginsWithHTTP(const std::string& url) { return lowercased(url).rfind("http", 0) == 0; }

UIColorPtr toolbarTint() { return UIColor::colorWithRedGreenBlueAlpha(0.510, 0.506, 0.482, 1.0); }

// The system draws a toolbar's item images in the bar's tint; white icons would vanish on the
// light bar.
std::shared_ptr<UIImage> toolbarIcon(const char* name) {
    return UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(name, CGSizeMake(32, 28), toolbarTint());
}

}  // namespace

HXWebViewController::HXWebViewController() = default;

HXWebViewController::~HXWebViewController() {
    // Cuts the link for a web view that something else still holds. The pointer is null when the
    // controller was not made by create.
    if (webView_) webView_->setDelegate({});
}

// The delegate and the button handlers need a weak pointer to the controller, which is not to be
// had inside its constructor. A controller made any other way has no web view and no buttons.
std::shared_ptr<HXWebViewController> HXWebViewController::create() {
    auto controller = std::make_shared<HXWebViewController>();
    std::weak_ptr<HXWebViewController> weak = controller;

    auto web = UIWebView::create();
    web->setDelegate(std::weak_ptr<UIWebViewDelegate>(controller));
    web->setScalesPageToFit(true);
    web->setAutoresizingMask(UIViewAutoresizing(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight));
    controller->webView_ = web;

    // Wraps a method as a button handler. The controller owns the buttons and they hold their
    // handlers, so a strong pointer here would keep all of them alive for good. A tap that comes
    // after the controller is gone does nothing.
    auto call = [weak](void (HXWebViewController::*action)()) {
        return [weak, action](UIBarButtonItem&) {
            if (auto self = weak.lock()) ((*self).*action)();
        };
    };
    controller->backButton_ = UIBarButtonItem::itemWithImageStyleAction(toolbarIcon("back.pdf"), UIBarButtonItemStylePlain,
                                                                        call(&HXWebViewController::back));
    controller->forwardButton_ = UIBarButtonItem::itemWithImageStyleAction(
        toolbarIcon("forward.pdf"), UIBarButtonItemStylePlain, call(&HXWebViewController::forward));
    controller->refreshButton_ = UIBarButtonItem::itemWithImageStyleAction(
        toolbarIcon("refresh.pdf"), UIBarButtonItemStylePlain, call(&HXWebViewController::refresh));
    controller->actionButton_ = UIBarButtonItem::itemWithBarButtonSystemItemAction(
        UIBarButtonSystemItemAction, call(&HXWebViewController::actionButtonHit));
    return controller;
}

// The colon is part of the comparison, so "TEL:123" matches and "telnet:" does not.
bool HXWebViewController::isAddressForSystemOpener(const std::string& url) {
    std::string text = lowercased(url);
    for (const char* scheme : {"mailto:", "tel:", "sms:"}) {
        if (text.rfind(scheme, 0) == 0) return true;
    }
    return false;
}

void HXWebViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    webView_->setFrame(view()->bounds());
    view()->addSubview(webView_);

    hidesBottomBarWhenPushed = false;
    auto fixed = [] {
        auto space = UIBarButtonItem::itemWithBarButtonSystemItemAction(UIBarButtonSystemItemFixedSpace, nullptr);
        space->setWidth(0);
        return space;
    };
    auto flexible = [] {
        return UIBarButtonItem::itemWithBarButtonSystemItemAction(UIBarButtonSystemItemFlexibleSpace, nullptr);
    };
    // The flexible spaces share the width left over, which spreads the four buttons across the
    // bar.
    setToolbarItems({fixed(), backButton_, flexible(), forwardButton_, flexible(), actionButton_, flexible(),
                     refreshButton_, fixed()});

    // A view loaded outside a navigation controller has no bars to colour.
    if (auto nav = navigationController()) {
        nav->toolbar()->setTintColor(toolbarTint());
        nav->navigationBar()->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1.0));
    }

    setTitle(NSLocalizedString("status-generic-loading"));

    // Read only while the view loads, so setHideDoneButton has to be called before that.
    if (hideDoneButton_) {
        UIViewControllerHXAdditions::setBackButton(*this);
    } else {
        // The screen owns its navigation item and with it the button, so the handler holds the
        // screen weakly to avoid a cycle.
        std::weak_ptr<UIViewController> weak = sharedAs<UIViewController>();
        navigationItem()->setRightBarButtonItem(HXButton::doneBarButtonItemWithTitleTargetAction(
            NSLocalizedString("close-label"), this, [weak](UIControl&, UIEvent*) {
                if (auto self = weak.lock()) UIViewControllerHXAdditions::dismissAnimated(*self);
            }));
    }

    setEnabledStatusForToolbarItems();
}

void HXWebViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) {
        // The toolbar belongs to the navigation controller and is shared by its stack: it is shown
        // at each appearance, and viewWillDisappear hides it again for the screen that follows.
        nav->setToolbarHiddenAnimated(false, animated);
        nav->setNavigationBarHiddenAnimated(false, false);
    }
    // The insets are measured after the bars are asked to show, since a hidden bar counts as zero.
    // Later layout passes measure again.
    fitPageBetweenBars();
    setEnabledStatusForToolbarItems();
}

void HXWebViewController::viewDidLayoutSubviews() {
    UIViewController::viewDidLayoutSubviews();
    fitPageBetweenBars();
}

// The screen reaches under the navigation bar and the toolbar; the page's scroll insets keep its
// first and last lines clear of them.
void HXWebViewController::fitPageBetweenBars() {
    auto nav = navigationController();
    // Layout can come before the parts are in place. Testing isViewLoaded first keeps view() from
    // loading the view as a side effect.
    if (!webView_ || !nav || !isViewLoaded()) return;
    CGRect bounds = view()->bounds();
    CGFloat top = 0, bottom = 0;
    if (auto bar = nav->navigationBar(); bar && !nav->isNavigationBarHidden()) {
        CGRect frame = bar->convertRectToView(bar->bounds(), view().get());
        // In this view's coordinates the inset is just the part the bar covers: a bar reaching
        // from 0 to 64 gives 64, and one that ends above the view gives 0.
        top = std::max<CGFloat>(0, CGRectGetMaxY(frame) - CGRectGetMinY(bounds));
    }
    if (auto toolbar = nav->toolbar(); toolbar && !nav->isToolbarHidden()) {
        CGRect frame = toolbar->convertRectToView(toolbar->bounds(), view().get());
        // The same at the lower edge: in a view 480 high, a toolbar starting at 436 gives 44.
        bottom = std::max<CGFloat>(0, CGRectGetMaxY(bounds) - CGRectGetMinY(frame));
    }
    auto scroll = webView_->scrollView();
    UIEdgeInsets old = scroll->contentInset();
    // Layout passes come often; with nothing changed the page's scroll position is left alone.
    if (old.top == top && old.bottom == bottom) return;
    // A page at its top has an offset of minus the top inset, so this has to be worked out from
    // the old inset before the new one is set. When the inset goes from 0 to 64, a page at offset
    // 0 counts as at the top and is moved to -64, while one scrolled to 200 is not moved here.
    bool atTop = scroll->contentOffset().y <= -old.top;
    scroll->setContentInset(UIEdgeInsetsMake(top, old.left, bottom, old.right));
    scroll->setScrollIndicatorInsets(UIEdgeInsetsMake(top, 0, bottom, 0));
    if (atTop) scroll->setContentOffset(CGPointMake(scroll->contentOffset().x, -top));
}

void HXWebViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    setEnabledStatusForToolbarItems();
}

void HXWebViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    if (auto nav = navigationController()) nav->setToolbarHiddenAnimated(true, animated);
}

bool HXWebViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) {
    return UIViewControllerHXAdditions::isOrientationSupported(*this, orientation);
}

unsigned HXWebViewController::supportedInterfaceOrientations() {
    return UIViewControllerHXAdditions::defaultSupportedInterfaceOrientations(*this);
}

// Needs the web view that create makes. currentURL_ is not set here but when the load reaches the
// should-start callback.
void HXWebViewController::loadURL(const NSURL& url) { webView_->loadRequest(NSURLRequest::requestWithURL(url)); }

// Back and forward follow the web view's history, while refresh and share wait for the first
// recorded address. Testing the web view covers the buttons too, as create makes them together.
void HXWebViewController::setEnabledStatusForToolbarItems() {
    if (!webView_) return;
    refreshButton_->setEnabled(currentURL_.has_value());
    actionButton_->setEnabled(currentURL_.has_value());
    backButton_->setEnabled(webView_->canGoBack());
    forwardButton_->setEnabled(webView_->canGoForward());
}

// Loads the address of the web view's own request; currentURL_ only decides whether the button is
// enabled. The new request is built from the address alone, so a form's posted data is not sent a
// second time. Nothing happens during a load or before the first one.
void HXWebViewController::refresh() {
    if (!webView_ || webView_->isLoading()) return;
    auto request = webView_->request();
    if (!request) return;
    webView_->loadRequest(NSURLRequest::requestWithURL(request->URL()));
}

void HXWebViewController::back() {
    if (webView_ && webView_->canGoBack()) webView_->goBack();
}

void HXWebViewController::forward() {
    if (webView_ && webView_->canGoForward()) webView_->goForward();
}

void HXWebViewController::actionButtonHit() {
    auto sheet = SA_ActionSheet::create("", NSLocalizedString("cancel-label"), "",
                                        {NSLocalizedString("open-in-safari-label"), NSLocalizedString("copy-label")});
    shareSheet_ = sheet;
    std::weak_ptr<HXWebViewController> weak = std::static_pointer_cast<HXWebViewController>(sharedAs<UIViewController>());
    sheet->showFromBarButtonItemAnimatedButtonBlock(actionButton_, true, [weak](NSInteger index) {
        auto self = weak.lock();
        // The address is read when a choice is made, so a page that has moved on while the sheet
        // was open gives its newer address.
        if (!self || !self->currentURL_) return;
        // The numbers follow the order of the titles given to the sheet: 0 opens the address, 1
        // copies it. Any other index does nothing.
        if (index == 0) {
            UIApplication::sharedApplication()->openURL(self->currentURL_->absoluteString());
        } else if (index == 1) {
            UIPasteboard::generalPasteboard().setString(self->currentURL_->absoluteString());
        }
    });
}

// Returning false cancels the load. An address that does not begin with http is cancelled whenever
// the system could open it, whether or not it is handed over; one the system cannot open goes on
// in the web view like a page.
bool HXWebViewController::webViewShouldStartLoadWithRequestNavigationType(UIWebView*, const NSURLRequest& request,
                                                                         UIWebViewNavigationType navigationType) {
    // currentURL_ still has its earlier value here; when the load goes ahead, the start callback
    // sets the buttons again from the new one.
    setEnabledStatusForToolbarItems();
    const std::string& address = request.URL().absoluteString();
    if (!beginsWithHTTP(address)) {
        auto application = UIApplication::sharedApplication();
        if (application->canOpenURL(address)) {
            // Telephone, mail and text addresses go to the system, and only when the person
            // tapped them: a redirect, a frame or anything else a page starts by itself never
            // starts another program. A page gets no way to start any other program at all, so
            // other addresses the system would take stay unopened. The address is the page's
            // and stays out of the log.
            if (navigationType != UIWebViewNavigationTypeLinkClicked) {
                HXLog("a page asked for an address outside the browser without a tap (navigation type %d): refused",
                      static_cast<int>(navigationType));
            } else if (isAddressForSystemOpener(address)) {
                application->openURL(address);
            }
            return false;
        }
    }
    // The first load sets the address whatever its type. After that, loads of type "other", such
    // as frames, leave it alone: page A is recorded, a frame B inside it changes nothing, and a
    // tapped link to C replaces A.
    if (!currentURL_ || navigationType != UIWebViewNavigationTypeOther) currentURL_ = request.URL();
    return true;
}

void HXWebViewController::webViewDidStartLoad(UIWebView*) { setEnabledStatusForToolbarItems(); }

void HXWebViewController::webViewDidFinishLoad(UIWebView* webView) {
    setEnabledStatusForToolbarItems();
    // Replaces the loading text that viewDidLoad set.
    if (webView) setTitle(webView->stringByEvaluatingJavaScriptFromString("document.title"));
}

void HXWebViewController::webViewDidFailLoadWithError(UIWebView*, const NSError& error) {
    setEnabledStatusForToolbarItems();
    const std::string& domain = error.domain();
    // A load cancelled by the should-start callback can come back as the policy-change error, so
    // that is an expected end and shows no alert. Codes are compared together with their domain,
    // since different domains can use the same number.
    if (domain == WebKitErrorDomain && (error.code() == 204 || error.code() == WebKitErrorFrameLoadInterruptedByPolicyChange))
        return;
    if (domain == "NSURLErrorDomain" && error.code() == -999) return;
    std::string message = error.localizedDescription();
    // An error without a description is shown by its domain and code: domain "Example" with code 7
    // reads "Example - 7". The buffer has room for the longest 64-bit number.
    if (message.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, " - %lld", static_cast<long long>(error.code()));
        message = domain + text;
    }
    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        message, nullptr, "", nullptr, NSLocalizedString("generic-ok"), nullptr, false);
}
