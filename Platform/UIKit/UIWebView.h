#pragma once
// A view that shows web pages. A page is fetched (http and https through the HTTP client, file
// addresses from disk, or handed in as a string), laid out by litehtml at the view's width and
// drawn into a scroll view; tapping a link loads its address. The delegate decides on every load
// before it starts: the first one, each tapped link, each redirect, each step back or forward and
// each reload. Pages never run code: there is no script engine, and the few script expressions
// screens ask for are answered from the page itself (stringByEvaluatingJavaScriptFromString).
//
// Loads keep to the standard safe rules: only http, https, file and about addresses load; a page
// from the network cannot lead to a file address; a redirect leads only to another http or https
// page (one to any other address fails as an address that cannot be shown, and is never put to
// the delegate, which might hand it to another program); headers carrying credentials never follow
// a redirect to another site; the page, its images and its style sheets are fetched with caps on
// their size and number.

#include "Platform/CoreData/NSError.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Net/HTTPHeaders.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UIView.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class UIWebView;
class UIWebViewDocument;
class UITapGestureRecognizer;
namespace UIWebViewLoading {
class Fetch;
struct FetchResult;
}

// A request for an address: its header fields and its time-out (seconds without progress).
class NSURLRequest {
public:
    explicit NSURLRequest(NSURL url, double timeoutInterval = 60) : url_(std::move(url)), timeout_(timeoutInterval) {}
    static NSURLRequest requestWithURL(const NSURL& url) { return NSURLRequest(url); }

    const NSURL& URL() const { return url_; }
    void setURL(NSURL url) { url_ = std::move(url); }
    double timeoutInterval() const { return timeout_; }
    void setTimeoutInterval(double seconds) { timeout_ = seconds; }
    const Net::HTTPHeaders& allHTTPHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const { return headers_.get(field); }
    void setValueForHTTPHeaderField(std::string value, std::string_view field) { headers_.set(field, std::move(value)); }
    void removeHTTPHeaderField(std::string_view field) { headers_.remove(field); }

private:
    NSURL url_;
    double timeout_;
    Net::HTTPHeaders headers_;
};

enum UIWebViewNavigationType : int {
    UIWebViewNavigationTypeLinkClicked = 0,
    UIWebViewNavigationTypeFormSubmitted = 1,
    UIWebViewNavigationTypeBackForward = 2,
    UIWebViewNavigationTypeReload = 3,
    UIWebViewNavigationTypeFormResubmitted = 4,
    UIWebViewNavigationTypeOther = 5,
};

// The web view's own failures (other failures carry the URL error domain and codes of the network
// layer: -999 cancelled, -1001 timed out, -1004 cannot connect, -1011 an HTTP error status, -1016
// a body that is no text, -1103 too large, -1100 no such file).
inline constexpr const char* WebKitErrorDomain = "WebKitErrorDomain";
inline constexpr int WebKitErrorCannotShowMIMEType = 100;
inline constexpr int WebKitErrorCannotShowURL = 101;
inline constexpr int WebKitErrorFrameLoadInterruptedByPolicyChange = 102;
inline constexpr int NSURLErrorFileDoesNotExist = -1100;
// Keys of the error's details.
inline constexpr const char* NSURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";
inline constexpr const char* UIWebViewHTTPStatusCodeErrorKey = "HTTPStatusCode";

class UIWebViewDelegate {
public:
    virtual ~UIWebViewDelegate() = default;
    // Asked before every load; false: nothing loads and nothing else is reported for it.
    virtual bool webViewShouldStartLoadWithRequestNavigationType(UIWebView* webView, const NSURLRequest& request,
                                                                 UIWebViewNavigationType navigationType) {
        return true;
    }
    virtual void webViewDidStartLoad(UIWebView* webView) {}
    // The page, its style sheets and its images are in (images that failed are left out).
    virtual void webViewDidFinishLoad(UIWebView* webView) {}
    // The load ended without a page: the page shown before stays, and so does the history.
    virtual void webViewDidFailLoadWithError(UIWebView* webView, const NSError& error) {}
};

class UIWebView : public UIView {
public:
    explicit UIWebView(CGRect frame = CGRectZero);
    ~UIWebView() override;
    static std::shared_ptr<UIWebView> create(CGRect frame = CGRectZero);

    // Caps on what a page may make the view fetch.
    static constexpr size_t kMaximumPageBytes = 8u << 20;
    static constexpr size_t kMaximumImageBytes = 4u << 20;
    static constexpr size_t kMaximumImages = 64;
    static constexpr size_t kMaximumStyleSheetBytes = 1u << 20;
    static constexpr size_t kMaximumStyleSheets = 16;
    static constexpr int kMaximumRedirects = 16;
    // Images wider or taller than this many pixels are not shown.
    static constexpr int kMaximumImageDimension = 8192;

    std::weak_ptr<UIWebViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<UIWebViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // The scroll view the page is drawn in (its content size is the page's laid-out size).
    std::shared_ptr<UIScrollView> scrollView() const;

    void loadRequest(const NSURLRequest& request);
    // Shows the HTML; relative references resolve against the base address ("about:blank" when
    // there is none, so only absolute ones lead anywhere).
    void loadHTMLStringBaseURL(const std::string& html, const std::optional<NSURL>& baseURL);
    // Ends the load in progress; it is reported as failed with the cancel code (-999).
    void stopLoading();
    // Loads the page shown again.
    void reload();
    void goBack();
    void goForward();
    bool canGoBack() const;
    bool canGoForward() const;
    bool isLoading() const;
    // The request of the page shown (its address after redirects); none before the first page.
    std::optional<NSURLRequest> request() const;

    // No scripts run here. Answers the expressions screens read about the page shown:
    // "document.title", "window.location.href" (also "location.href", "document.location.href",
    // "document.URL") and "navigator.userAgent"; any other script gives "".
    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
    // The page's <title> ("" when it has none or there is no page).
    std::string pageTitle() const;

    // Pages wider than the view are scaled down to its width.
    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool scales);
    // The scale the page is drawn at (1, or less when scaled to fit).
    double pageScale() const { return pageScale_; }

    // Media settings that screens make; pages play no media here, so they are only kept.
    bool allowsInlineMediaPlayback() const { return allowsInlineMediaPlayback_; }
    void setAllowsInlineMediaPlayback(bool allows) { allowsInlineMediaPlayback_ = allows; }
    bool mediaPlaybackRequiresUserAction() const { return mediaPlaybackRequiresUserAction_; }
    void setMediaPlaybackRequiresUserAction(bool required) { mediaPlaybackRequiresUserAction_ = required; }
    bool mediaPlaybackAllowsAirPlay() const { return mediaPlaybackAllowsAirPlay_; }
    void setMediaPlaybackAllowsAirPlay(bool allows) { mediaPlaybackAllowsAirPlay_ = allows; }

    // The user agent requests carry and pages read: the registered user default "UserAgent" when
    // it is set, otherwise the system's own (defaultUserAgent).
    static std::string userAgent();
    static std::string defaultUserAgent();

    // What a tap at the point (view coordinates) does: the link under it, if any, is decided by
    // the delegate and loaded. True when there was a link.
    bool tapAtPoint(CGPoint point);

    void layoutSubviews() override;

private:
    struct Entry {
        NSURLRequest request;
        std::optional<std::string> html;   // for pages handed in as a string
    };
    struct Load;

    void navigate(NSURLRequest request, UIWebViewNavigationType type, int historyIndex,
                  std::optional<std::string> html, bool fromApplication);
    void startFetch(Load& load);
    void receivedPage(uint64_t loadId, UIWebViewLoading::FetchResult result);
    void parsePage(Load& load, std::string html, std::string url);
    void receivedStyleSheet(uint64_t loadId, const std::string& url, UIWebViewLoading::FetchResult result);
    void buildDocument(Load& load);
    void commit(Load& load);
    void receivedImage(uint64_t loadId, const std::string& url, UIWebViewLoading::FetchResult result);
    // Starts fetching a style sheet or an image of the page; the answer goes to `received`.
    void fetchSubresource(Load& load, const std::string& url, std::size_t maximumBytes,
                          void (UIWebView::*received)(uint64_t, const std::string&, UIWebViewLoading::FetchResult));
    void finishIfDone(uint64_t loadId);
    void fail(uint64_t loadId, const NSError& error);
    void cancelFetches(Load& load);
    bool isCurrent(uint64_t loadId) const;
    std::shared_ptr<UIWebViewDelegate> lockedDelegate() const { return delegate_.lock(); }
    NSError errorFor(const std::string& domain, int code, const std::string& description, const std::string& url) const;

    void relayout();
    void updateDocumentView();
    void scrollToFragment(const std::string& url);
    std::string currentURLString() const;

    std::weak_ptr<UIWebViewDelegate> delegate_;
    std::shared_ptr<UIScrollView> scrollView_;
    std::shared_ptr<UIView> documentView_;
    std::shared_ptr<UITapGestureRecognizer> tap_;
    std::shared_ptr<UIWebViewDocument> document_;
    std::string documentURL_;
    std::vector<Entry> history_;
    int historyIndex_ = -1;
    std::unique_ptr<Load> load_;
    uint64_t nextLoadId_ = 1;
    double laidOutWidth_ = -1;
    double pageScale_ = 1;
    bool scalesPageToFit_ = false;
    bool allowsInlineMediaPlayback_ = false;
    bool mediaPlaybackRequiresUserAction_ = true;
    bool mediaPlaybackAllowsAirPlay_ = true;

    friend class UIWebViewDocumentView;
};

using UIWebViewPtr = std::shared_ptr<UIWebView>;
