/*
 * Shows web pages: an address or an HTML string is put to the delegate, fetched, joined with its
 * style sheets, entered in the history and drawn where it is in sight. A navigation runs through
 * navigate, startFetch, receivedPage, parsePage and commit, then gathers images until finishIfDone
 * reports the end; fail is the other way out. One load at a time lives in load_, and asynchronous
 * answers carry its number, so isCurrent can drop late ones. Delegate calls may stop or replace
 * the load, so the code checks again before going on with it.
 */
#include "Platform/UIKit/UIWebView.h"

#include "Platform/CoreGraphics/CGImage.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/Net/NetError.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Platform/UIKit/UIWebViewDocument.h"
#include "Platform/UIKit/UIWebViewLoading.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <map>

using UIWebViewLoading::FetchResult;

// The part of the page in sight: it stays over the scroll view's visible rectangle and draws the
// page under it, so a long page never needs one huge drawing.
class UIWebViewDocumentView : public UIView {
public:
    explicit UIWebViewDocumentView(UIWebView* owner) : owner_(owner) {}
    void drawRect(CGRect) override {
        cairo_t* cr = UIGraphicsGetCurrentCairo();
        if (!cr) return;
        CGRect b = bounds();
        // An opaque view paints white first, since a page need not fill its own background;
        // otherwise whatever lies behind the view shows through.
        if (owner_->isOpaque()) {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_rectangle(cr, 0, 0, b.size.width, b.size.height);
            cairo_fill(cr);
        }
        if (!owner_->document_) return;
        double scale = owner_->pageScale_;
        CGRect f = frame();
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, b.size.width, b.size.height);
        cairo_clip(cr);
        cairo_scale(cr, scale, scale);
        // The translation comes after the scaling, so it is given in page units. With a scale of
        // 0.5 and the frame at y 300, the page moves up by 600 units, which is 300 on screen.
        cairo_translate(cr, -f.origin.x / scale, -f.origin.y / scale);
        owner_->document_->draw(cr, CGRectMake(f.origin.x / scale, f.origin.y / scale, f.size.width / scale,
                                               f.size.height / scale));
        cairo_restore(cr);
    }

private:
    // A plain pointer, because the web view owns this view through documentView_; a shared pointer
    // back would keep both alive for good.
    UIWebView* owner_;
};

namespace {

// Passes offset changes on to a callback, through which the web view moves its document view along
// with the scrolling.
class UIWebViewScrollView : public UIScrollView {
public:
    using UIScrollView::UIScrollView;
    std::function<void()> offsetChanged;

protected:
    void contentOffsetDidChange() override {
        if (offsetChanged) offsetChanged();
    }
};

bool isOneOf(const std::string& s, std::initializer_list<const char*> options) {
    return std::any_of(options.begin(), options.end(), [&](const char* o) { return s == o; });
}

// Decodes a picture under limits on bytes, side length and pixels, and gives null when it cannot
// be decoded or comes out empty. receivedPage turns null into a failed load, while receivedImage
// just leaves the picture out.
std::shared_ptr<CGImage> decodePicture(const std::string& bytes, size_t maximumBytes) {
    Media::DecodeLimits limits;
    limits.maxBytes = maximumBytes;
    limits.maxDimension = UIWebView::kMaximumImageDimension;
    // The pixel cap works beside the side limit: a picture of 8192 by 8192 keeps to the sides
    // allowed but has 67,108,864 pixels, which is over 40,000,000.
    limits.maxPixels = 40'000'000;
    limits.maxTotalPixels = 40'000'000;
    Media::DecodeOptions options;
    // Only one frame is used below, so an animated picture appears as a still.
    options.firstFrameOnly = true;
    options.applyOrientation = true;
    auto decoded = Media::decodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), limits, options);
    if (!decoded || decoded->frames.empty() || decoded->bitmap().empty()) return nullptr;
    const Media::Bitmap& bitmap = decoded->bitmap();
    // Four bytes per pixel give the row length; the width is widened to size_t before the
    // multiplication so that it is not done in int.
    return CGImage::createWithRGBA(bitmap.width, bitmap.height, bitmap.rgba.data(), size_t(bitmap.width) * 4,
                                   bitmap.hasTransparency());
}

// Strips blanks and semicolons from the end but only blanks from the start, so " document.title ;
// " becomes "document.title" and can be compared exactly.
std::string trimScript(std::string s) {
    // The character arrives as unsigned because std::isspace is undefined for negative values,
    // which bytes above 127 can be where char is signed.
    auto blank = [](unsigned char c) { return std::isspace(c) || c == ';'; };
    while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
    // For a script of nothing but blanks the loop above has emptied the string, so start is 0 and
    // the result is empty.
    return s.substr(start);
}

}  // namespace

// The state of one navigation, from navigate until finishIfDone or fail destroys it. It outlives
// the commit, because the page's images are still counted and fetched through it.
struct UIWebView::Load {
    // Taken from a counter that only goes up. Callbacks keep this number instead of a pointer to
    // the load, which may be gone when they run.
    uint64_t id = 0;
    NSURLRequest request;
    UIWebViewNavigationType type = UIWebViewNavigationTypeOther;
    int historyIndex = -1;               // the entry a back, forward or reload returns to; -1: a new page
    std::optional<std::string> html;     // a page handed in as a string
    // Counted over the whole chain, since a redirect goes on within the same load.
    int redirects = 0;
    // Set by commit; until then the previous page is still shown and finishIfDone does nothing.
    bool committed = false;
    std::shared_ptr<UIWebViewLoading::Fetch> fetch;
    std::vector<std::shared_ptr<UIWebViewLoading::Fetch>> subresources;
    // Answers still awaited: first those of the style sheets, then, set afresh by commit, those of
    // the images. Failed fetches count down as well, or the load would never end.
    size_t pending = 0;
    // Kept because the document is built a second time from it once the style sheets are in.
    std::string pageHTML;
    std::string pageURL;
    // Sheet text by the address asked for, holding only sheets that arrived and could be decoded.
    std::map<std::string, std::string> styleSheets;
    std::shared_ptr<UIWebViewDocument> document;
    std::map<std::string, std::shared_ptr<CGImage>> images;   // pictures already in (an image page)

    explicit Load(NSURLRequest r) : request(std::move(r)) {}
};

UIWebView::UIWebView(CGRect frame) : UIView(frame) {
    auto scroll = std::make_shared<UIWebViewScrollView>(CGRectMake(0, 0, frame.size.width, frame.size.height));
    scroll->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Captures the bare view, so the destructor has to clear this callback.
    scroll->offsetChanged = [this] { updateDocumentView(); };
    scrollView_ = scroll;
    documentView_ = std::make_shared<UIWebViewDocumentView>(this);
    scrollView_->addSubview(documentView_);
    UIView::addSubview(scrollView_);
    tap_ = UITapGestureRecognizer::create([this](UIGestureRecognizer& g) {
        if (g.state() == UIGestureRecognizerStateRecognized) tapAtPoint(g.locationInView(this));
    });
    addGestureRecognizer(tap_);
    setBackgroundColor(UIColor::whiteColor());
}

// Cancels what is still being fetched without telling the delegate. The scroll view may outlive
// this object, since scrollView() hands out shared pointers, so its callback into the web view is
// removed.
UIWebView::~UIWebView() {
    if (load_) cancelFetches(*load_);
    // The cast holds because the constructor makes scrollView_ as a UIWebViewScrollView and
    // nothing here replaces it.
    static_cast<UIWebViewScrollView*>(scrollView_.get())->offsetChanged = nullptr;
}

std::shared_ptr<UIWebView> UIWebView::create(CGRect frame) { return std::make_shared<UIWebView>(frame); }

std::shared_ptr<UIScrollView> UIWebView::scrollView() const { return scrollView_; }

// Loading ---------------------------------------------------------------------------------------

void UIWebView::loadRequest(const NSURLRequest& request) {
    navigate(request, UIWebViewNavigationTypeOther, -1, std::nullopt, true);
}

void UIWebView::loadHTMLStringBaseURL(const std::string& html, const std::optional<NSURL>& baseURL) {
    // The base address stands in for the page's own: it goes through the same scheme check and
    // delegate question, and becomes the address in the history.
    NSURL url = baseURL ? *baseURL : *NSURL::URLWithString("about:blank");
    navigate(NSURLRequest(url), UIWebViewNavigationTypeOther, -1, html, true);
}

// Goes through navigate like any other load, with the current index passed along so that commit
// overwrites that entry instead of adding one. Does nothing before the first page.
void UIWebView::reload() {
    if (historyIndex_ < 0) return;
    const Entry& entry = history_[size_t(historyIndex_)];
    // The request and HTML are passed by value, so the load does not depend on the history entry
    // staying in place.
    navigate(entry.request, UIWebViewNavigationTypeReload, historyIndex_, entry.html, true);
}

// The history index moves only in commit, so a step back that fails or is refused leaves the
// current position as it was.
void UIWebView::goBack() {
    if (!canGoBack()) return;
    const Entry& entry = history_[size_t(historyIndex_ - 1)];
    navigate(entry.request, UIWebViewNavigationTypeBackForward, historyIndex_ - 1, entry.html, true);
}

void UIWebView::goForward() {
    if (!canGoForward()) return;
    const Entry& entry = history_[size_t(historyIndex_ + 1)];
    navigate(entry.request, UIWebViewNavigationTypeBackForward, historyIndex_ + 1, entry.html, true);
}

bool UIWebView::canGoBack() const { return historyIndex_ > 0; }
// The index is checked first; with no page it is -1, and the sum of 0 would otherwise be compared
// with the history size.
bool UIWebView::canGoForward() const { return historyIndex_ >= 0 && size_t(historyIndex_ + 1) < history_.size(); }
bool UIWebView::isLoading() const { return load_ != nullptr; }

std::optional<NSURLRequest> UIWebView::request() const {
    if (historyIndex_ < 0) return std::nullopt;
    return history_[size_t(historyIndex_)].request;
}

void UIWebView::stopLoading() {
    if (!load_) return;
    // Copied before the call, because fail destroys the load that holds the request.
    std::string url = load_->request.URL().absoluteString();
    fail(load_->id, errorFor(Net::NSURLErrorDomain, Net::NSURLErrorCancelled, "", url));
}

// False both when no load runs and when another has taken its place. Code that called the delegate
// asks this before touching the load again.
bool UIWebView::isCurrent(uint64_t loadId) const { return load_ && load_->id == loadId; }

// Builds an error with a readable text and the failing address. An empty description selects the
// standard text for the domain and code.
NSError UIWebView::errorFor(const std::string& domain, int code, const std::string& description,
                            const std::string& url) const {
    std::string text = description;
    if (text.empty()) {
        if (domain == WebKitErrorDomain) {
            text = code == WebKitErrorCannotShowMIMEType ? "Content with specified MIME type can't be shown"
                   : code == WebKitErrorCannotShowURL    ? "The URL can't be shown"
                                                         : "Frame load interrupted";
        } else {
            text = Net::localizedDescriptionForURLErrorCode(code);
        }
    }
    nlohmann::json info = {{"NSLocalizedDescription", text}, {NSURLErrorFailingURLStringErrorKey, url}};
    return NSError(domain, code, info);
}

// Checks an address, asks the delegate, replaces a running load and starts the new one. A
// historyIndex of -1 means a new page; fromApplication is false for tapped links, which are held
// to the stricter file rule.
void UIWebView::navigate(NSURLRequest request, UIWebViewNavigationType type, int historyIndex,
                         std::optional<std::string> html, bool fromApplication) {
    // Holds the view until the method returns, since a delegate may release its last other
    // reference during a call.
    auto keepAlive = sharedAs<UIWebView>();
    std::string url = request.URL().absoluteString();
    std::string scheme = UIWebViewLoading::schemeOf(url);
    // A page that came from anywhere but the disk never leads to a file.
    if (scheme == "file" && !fromApplication && UIWebViewLoading::schemeOf(documentURL_) != "file") {
        if (auto d = lockedDelegate()) {
            d->webViewDidFailLoadWithError(this, errorFor(WebKitErrorDomain, WebKitErrorCannotShowURL, "", url));
        }
        return;
    }
    // Asked before the running load is touched, so a refusal leaves that load going.
    if (auto d = lockedDelegate()) {
        if (!d->webViewShouldStartLoadWithRequestNavigationType(this, request, type)) return;
    }
    // Checked after the delegate's answer, so the delegate sees links such as "mailto:" and can
    // deal with them itself. If it agrees to the load, the view reports that the address cannot be
    // shown.
    if (!isOneOf(scheme, {"http", "https", "file", "about"})) {
        if (auto d = lockedDelegate()) {
            d->webViewDidFailLoadWithError(this, errorFor(WebKitErrorDomain, WebKitErrorCannotShowURL, "", url));
        }
        return;
    }
    // A link to a place on the page shown moves there without loading anything.
    if (type == UIWebViewNavigationTypeLinkClicked && !load_ && document_ && request.URL().fragment() &&
        UIWebViewLoading::withoutFragment(url) == UIWebViewLoading::withoutFragment(documentURL_)) {
        documentURL_ = url;
        // The current entry takes the new address in place; no entry is added, so going back
        // leaves the page rather than returning to the earlier position on it.
        if (historyIndex_ >= 0) history_[size_t(historyIndex_)].request.setURL(request.URL());
        scrollToFragment(url);
        return;
    }
    if (load_) {
        // The load in progress gives way, reported as cancelled.
        uint64_t previous = load_->id;
        fail(previous, errorFor(Net::NSURLErrorDomain, Net::NSURLErrorCancelled, "", load_->request.URL().absoluteString()));
        if (load_) return;   // the delegate started another load meanwhile; that one stands
    }
    load_ = std::make_unique<Load>(std::move(request));
    // The number is also kept in a local, because the delegate call below may destroy the load.
    uint64_t id = load_->id = nextLoadId_++;
    load_->type = type;
    load_->historyIndex = historyIndex;
    load_->html = std::move(html);
    if (auto d = lockedDelegate()) d->webViewDidStartLoad(this);
    // The delegate may have stopped this load or begun another when told of the start.
    if (!isCurrent(id)) return;
    startFetch(*load_);
}

// Starts fetching the load's current request; called for the first address and again for each
// redirect followed. The callbacks hold the view weakly, so a pending answer does not keep it
// alive.
void UIWebView::startFetch(Load& load) {
    std::weak_ptr<UIWebView> weak = sharedAs<UIWebView>();
    uint64_t id = load.id;
    std::string url = load.request.URL().absoluteString();
    if (load.html || UIWebViewLoading::schemeOf(url) == "about") {
        // Answered on a later turn of the run loop, as a fetched page would be.
        std::string html = load.html.value_or(std::string());
        DispatchQueue::main()->async([weak, id, html, url] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(id)) return;
            self->parsePage(*self->load_, html, url);
        });
        return;
    }
    UIWebViewLoading::FetchRequest fetch;
    fetch.url = url;
    fetch.headers = load.request.allHTTPHeaderFields();
    // Header fields set by the caller win over these defaults.
    if (!fetch.headers.contains("User-Agent")) fetch.headers.set("User-Agent", userAgent());
    if (!fetch.headers.contains("Accept")) fetch.headers.set("Accept", "text/html,application/xhtml+xml,image/*;q=0.8,*/*;q=0.5");
    fetch.timeoutInterval = load.request.timeoutInterval();
    fetch.maximumBytes = kMaximumPageBytes;
    fetch.followRedirects = false;   // each redirect is put to the delegate
    load.fetch = UIWebViewLoading::start(fetch, [weak, id](FetchResult result) {
        if (auto self = weak.lock()) self->receivedPage(id, std::move(result));
    });
}

// Handles the answer for the page itself: failure, redirect, HTTP error, then content. An image or
// plain text is wrapped in a small HTML page, so that everything shown goes through parsePage and
// commit.
void UIWebView::receivedPage(uint64_t id, FetchResult result) {
    if (!isCurrent(id)) return;
    auto keepAlive = sharedAs<UIWebView>();
    Load& load = *load_;
    load.fetch.reset();
    std::string url = load.request.URL().absoluteString();
    if (result.failed()) {
        fail(id, errorFor(result.errorDomain, result.errorCode, result.errorDescription, url));
        return;
    }
    int status = result.statusCode;
    // A 304, or a redirect status without a location, is not followed and goes on to the content
    // handling below.
    if (status >= 300 && status < 400 && status != 304 && !result.location.empty()) {
        auto target = UIWebViewLoading::resolveURL(url, result.location);
        auto targetURL = target ? NSURL::URLWithString(*target) : std::nullopt;
        if (!targetURL) {
            fail(id, errorFor(Net::NSURLErrorDomain, Net::NSURLErrorBadServerResponse, "", url));
            return;
        }
        // The count rises before the comparison, so 16 redirects are followed and the 17th fails.
        if (++load.redirects > kMaximumRedirects) {
            fail(id, errorFor(Net::NSURLErrorDomain, Net::NSURLErrorHTTPTooManyRedirects, "", url));
            return;
        }
        const std::string scheme = targetURL->scheme();
        if (scheme != "http" && scheme != "https") {
            // An answer never leads out of the web: not to the disk, and not to a mail, telephone
            // or any other address that the delegate might hand to another program. The address
            // stays out of the log.
            HXLog("web view: a redirect to a %s address was not followed",
                  scheme == "file" ? "file" : "non-web");
            fail(id, errorFor(WebKitErrorDomain, WebKitErrorCannotShowURL, "", *target));
            return;
        }
        NSURLRequest next(*targetURL, load.request.timeoutInterval());
        // Compared with the address that sent this redirect, not with the first one. Credentials
        // dropped on the way from site A to site B stay dropped if B leads back to A, since each
        // request copies its fields from the one before.
        bool sameSite = UIWebViewLoading::originOf(*target) == UIWebViewLoading::originOf(url);
        for (const auto& [name, value] : load.request.allHTTPHeaderFields().fields()) {
            bool credential = Net::HTTPHeaders::namesEqual(name, "Authorization") ||
                              Net::HTTPHeaders::namesEqual(name, "Proxy-Authorization") ||
                              Net::HTTPHeaders::namesEqual(name, "Cookie");
            if (sameSite || !credential) next.setValueForHTTPHeaderField(value, name);
        }
        if (auto d = lockedDelegate()) {
            bool go = d->webViewShouldStartLoadWithRequestNavigationType(this, next, UIWebViewNavigationTypeOther);
            // The load reference taken above may dangle after the delegate call, so the number is
            // checked and load_ is used from here on.
            if (!isCurrent(id)) return;
            if (!go) {
                fail(id, errorFor(WebKitErrorDomain, WebKitErrorFrameLoadInterruptedByPolicyChange, "", *target));
                return;
            }
        }
        load_->request = std::move(next);
        // The load keeps its number and its redirect count, and the delegate is not told of a
        // start again.
        startFetch(*load_);
        return;
    }
    if (status >= 400 || status < 200) {
        NSError error = errorFor(Net::NSURLErrorDomain, Net::NSURLErrorBadServerResponse,
                                 "The server answered with HTTP status " + std::to_string(status) + ".", url);
        nlohmann::json info = error.userInfo();
        // The status goes into the error's details, so a delegate can tell a 404 from a 500
        // although both carry the same error code.
        info[UIWebViewHTTPStatusCodeErrorKey] = status;
        fail(id, NSError(error.domain(), error.code(), info));
        return;
    }
    std::string pageURL = result.finalURL.empty() ? url : result.finalURL;
    std::string mime = result.mimeType;
    if (mime.empty() || mime == "application/octet-stream") {
        mime = UIWebViewLoading::looksLikeImage(result.body) ? "image/*" : "text/html";
    }
    if (mime.rfind("image/", 0) == 0) {
        auto picture = decodePicture(result.body, kMaximumPageBytes);
        if (!picture) {
            fail(id, errorFor(Net::NSURLErrorDomain, Net::NSURLErrorCannotDecodeContentData, "", url));
            return;
        }
        // Stored under the same address the generated page refers to, so commit finds the picture
        // and does not fetch it a second time.
        load.images[pageURL] = picture;
        parsePage(load,
                  "<html><body style=\"margin:0\"><img src=\"" + UIWebViewLoading::escapeHTML(pageURL) + "\"></body></html>",
                  pageURL);
        return;
    }
    bool plain = mime == "text/plain";
    if (!plain && mime != "text/html" && mime != "application/xhtml+xml") {
        fail(id, errorFor(WebKitErrorDomain, WebKitErrorCannotShowMIMEType, "", url));
        return;
    }
    auto text = UIWebViewLoading::decodeText(result.body, result.charset);
    if (!text) {
        fail(id, errorFor(Net::NSURLErrorDomain, Net::NSURLErrorCannotDecodeContentData, "", url));
        return;
    }
    if (plain) {
        *text = "<html><body><pre style=\"white-space: pre-wrap\">" + UIWebViewLoading::escapeHTML(*text) +
                "</pre></body></html>";
    }
    parsePage(load, std::move(*text), pageURL);
}

// Builds a first document mainly to learn which style sheets it names. Without any to fetch, that
// document is committed as it is; otherwise receivedStyleSheet builds the final one.
void UIWebView::parsePage(Load& load, std::string html, std::string url) {
    load.pageHTML = std::move(html);
    load.pageURL = std::move(url);
    load.document = std::make_shared<UIWebViewDocument>(load.pageHTML, load.pageURL);
    bool fromDisk = UIWebViewLoading::schemeOf(load.pageURL) == "file";
    std::vector<std::string> sheets;
    for (const auto& sheet : load.document->styleSheetURLs()) {
        std::string scheme = UIWebViewLoading::schemeOf(sheet);
        // File style sheets are allowed only for a page that itself came from disk. Sheets beyond
        // the cap are passed over, and the page is shown without them.
        if ((scheme == "http" || scheme == "https" || (scheme == "file" && fromDisk)) && sheets.size() < kMaximumStyleSheets) {
            sheets.push_back(sheet);
        }
    }
    if (sheets.empty()) {
        commit(load);
        return;
    }
    // The page is shown once its style sheets are in, so it is laid out once with them.
    load.pending = sheets.size();
    for (const auto& sheet : sheets) fetchSubresource(load, sheet, kMaximumStyleSheetBytes, &UIWebView::receivedStyleSheet);
}

// Shared by style sheets and images, which differ only in size cap and receiving method. Redirects
// are followed here without asking the delegate, unlike those of the page.
void UIWebView::fetchSubresource(Load& load, const std::string& url, std::size_t maximumBytes,
                                 void (UIWebView::*received)(uint64_t, const std::string&, FetchResult)) {
    UIWebViewLoading::FetchRequest fetch;
    fetch.url = url;
    fetch.headers.set("User-Agent", userAgent());
    fetch.maximumBytes = maximumBytes;
    fetch.followRedirects = true;
    fetch.timeoutInterval = load.request.timeoutInterval();
    std::weak_ptr<UIWebView> weak = sharedAs<UIWebView>();
    uint64_t id = load.id;
    // The answer is handed on with the address asked for, not the one reached after redirects,
    // because the document knows its resources by the former.
    load.subresources.push_back(UIWebViewLoading::start(fetch, [weak, id, url, received](FetchResult result) {
        if (auto self = weak.lock()) ((*self).*received)(id, url, std::move(result));
    }));
}

void UIWebView::receivedStyleSheet(uint64_t id, const std::string& url, FetchResult result) {
    if (!isCurrent(id)) return;
    Load& load = *load_;
    if (!result.failed() && result.statusCode >= 200 && result.statusCode < 300) {
        if (auto text = UIWebViewLoading::decodeText(result.body, result.charset)) load.styleSheets[url] = *text;
    }
    // Reached for failed sheets too, so a missing sheet does not hold the page back.
    if (--load.pending > 0) return;
    // The list is emptied because commit fills it again with the image fetches.
    load.subresources.clear();
    load.document = std::make_shared<UIWebViewDocument>(load.pageHTML, load.pageURL, load.styleSheets);
    commit(load);
}

// Makes the loaded document the page shown: it updates the history, lays the page out, sets the
// scroll position and then starts the image fetches. The old page stays in view until this point.
void UIWebView::commit(Load& load) {
    auto keepAlive = sharedAs<UIWebView>();
    uint64_t id = load.id;
    load.committed = true;
    NSURLRequest committed = load.request;
    // The history keeps the address the page really came from, so a reload goes straight there.
    if (auto final = NSURL::URLWithString(load.pageURL)) committed.setURL(*final);
    Entry entry{committed, load.html};
    if (load.historyIndex < 0 || size_t(load.historyIndex) >= history_.size()) {
        // Drops the entries ahead of the current one before adding the new page. With 4 entries
        // and index 1, the list shrinks to 2, grows to 3 and the index becomes 2. The entry
        // argument is needed because Entry has no default constructor.
        history_.resize(size_t(historyIndex_ + 1), entry);
        history_.push_back(entry);
        historyIndex_ = int(history_.size()) - 1;
    } else {
        historyIndex_ = load.historyIndex;
        history_[size_t(historyIndex_)] = entry;
    }
    document_ = load.document;
    documentURL_ = load.pageURL;
    for (const auto& [address, picture] : load.images) document_->setImage(address, picture);
    // Forces a layout, because relayout skips its work when the width is unchanged, even though
    // the document is new.
    laidOutWidth_ = -1;
    relayout();
    // Back to the top first, since scrollToFragment leaves the offset alone when the address names
    // no anchor on the page. Both follow relayout, which sets the scale and content size they
    // depend on.
    scrollView_->setContentOffset(scrollView_->minimumContentOffset());
    scrollToFragment(documentURL_);
    updateDocumentView();

    bool fromDisk = UIWebViewLoading::schemeOf(documentURL_) == "file";
    std::vector<std::string> wanted;
    for (const auto& address : document_->imageURLs()) {
        if (load.images.count(address)) continue;
        std::string scheme = UIWebViewLoading::schemeOf(address);
        // As with style sheets, a page from the network gets no images from disk. Addresses
        // skipped here do not use up the image cap.
        if (!(scheme == "http" || scheme == "https" || (scheme == "file" && fromDisk))) continue;
        if (wanted.size() >= kMaximumImages) break;
        wanted.push_back(address);
    }
    // The full count is set before the first fetch starts, so an answer cannot bring it to zero
    // while others are still to be requested.
    load.pending = wanted.size();
    for (const auto& address : wanted) fetchSubresource(load, address, kMaximumImageBytes, &UIWebView::receivedImage);
    // Ends the load at once when the page has no images to fetch.
    finishIfDone(id);
}

// Adds one picture to the page already shown. A picture can change the size of the content, so the
// page is laid out and drawn again for each one.
void UIWebView::receivedImage(uint64_t id, const std::string& url, FetchResult result) {
    if (!isCurrent(id)) return;
    if (!result.failed() && result.statusCode >= 200 && result.statusCode < 300) {
        if (auto picture = decodePicture(result.body, kMaximumImageBytes)) {
            document_->setImage(url, picture);
            laidOutWidth_ = -1;
            relayout();
            updateDocumentView();
        }
    }
    if (load_->pending > 0) --load_->pending;
    finishIfDone(id);
}

// Ends the load once the page is committed and no image is awaited.
void UIWebView::finishIfDone(uint64_t id) {
    if (!isCurrent(id) || !load_->committed || load_->pending > 0) return;
    auto keepAlive = sharedAs<UIWebView>();
    // Cleared before the delegate hears of it, so isLoading() is already false and a load started
    // from the callback does not cancel this one.
    load_.reset();
    if (auto d = lockedDelegate()) d->webViewDidFinishLoad(this);
}

// The single way a running load ends without success, including cancellation. The load is gone
// before the delegate is told, so the delegate may start another from the callback.
void UIWebView::fail(uint64_t id, const NSError& error) {
    if (!isCurrent(id)) return;
    auto keepAlive = sharedAs<UIWebView>();
    cancelFetches(*load_);
    load_.reset();
    if (auto d = lockedDelegate()) d->webViewDidFailLoadWithError(this, error);
}

// Cancels and lets go of the page fetch and the style sheet or image fetches; it reports nothing,
// which is left to the caller.
void UIWebView::cancelFetches(Load& load) {
    if (load.fetch) load.fetch->cancel();
    for (auto& f : load.subresources) {
        if (f) f->cancel();
    }
    load.fetch.reset();
    load.subresources.clear();
}

// The page -------------------------------------------------------------------------------------

std::string UIWebView::pageTitle() const {
    return document_ ? document_->title().value_or(std::string()) : std::string();
}

std::string UIWebView::currentURLString() const { return document_ ? documentURL_ : std::string("about:blank"); }

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    std::string s = trimScript(script);
    if (s == "document.title") return pageTitle();
    if (isOneOf(s, {"window.location.href", "location.href", "document.location.href", "document.URL",
                    "window.location.toString()", "document.location.toString()"})) {
        return currentURLString();
    }
    if (isOneOf(s, {"navigator.userAgent", "window.navigator.userAgent"})) return userAgent();
    return "";
}

// Builds the text from the device's model and system version. Dots become underscores, so version
// 1.2 on an iPad gives "CPU OS 1_2", and on a model named "iPhone" "CPU iPhone OS 1_2".
std::string UIWebView::defaultUserAgent() {
    UIDevice* device = UIDevice::currentDevice();
    std::string version = device->systemVersion();
    std::replace(version.begin(), version.end(), '.', '_');
    std::string model = device->model();
    std::string system = model == "iPad" ? "CPU OS " + version : "CPU " + model + " OS " + version;
    return "Mozilla/5.0 (" + model + "; " + system +
           " like Mac OS X) AppleWebKit/537.51.2 (KHTML, like Gecko) Mobile/11D167";
}

std::string UIWebView::userAgent() {
    // Read at each call, so a changed default applies from the next request on.
    std::string registered = NSUserDefaults::standardUserDefaults().stringForKey("UserAgent");
    return registered.empty() ? defaultUserAgent() : registered;
}

void UIWebView::setScalesPageToFit(bool scales) {
    if (scalesPageToFit_ == scales) return;
    scalesPageToFit_ = scales;
    // The width is the same but the scale is not, so the stored width is discarded to get past the
    // early return in relayout.
    laidOutWidth_ = -1;
    relayout();
    updateDocumentView();
}

void UIWebView::layoutSubviews() {
    UIView::layoutSubviews();
    scrollView_->setFrame(bounds());
    relayout();
    updateDocumentView();
}

// Lays the page out at the view's width and sets the drawing scale and content size. The result is
// kept for that width, so whoever changes the document, a picture or the scaling setting must
// reset laidOutWidth_ to -1 first.
void UIWebView::relayout() {
    CGRect b = bounds();
    double width = b.size.width;
    if (!document_) {
        scrollView_->setContentSize(CGSizeMake(width, 0));
        return;
    }
    if (width == laidOutWidth_) return;
    laidOutWidth_ = width;
    CGSize page = document_->layout(std::max(1.0, width), std::max(1.0, b.size.height));
    // Only shrinks, never enlarges. A page 980 wide and 1960 high in a view 320 wide gets a scale
    // of about 0.327 and a content size of 320 by 640.
    pageScale_ = scalesPageToFit_ && page.width > width && width > 0 ? width / page.width : 1.0;
    scrollView_->setContentSize(CGSizeMake(page.width * pageScale_, page.height * pageScale_));
}

// Moves the document view over the visible part and has it redrawn. It runs on each offset change
// and after each layout.
void UIWebView::updateDocumentView() {
    // The scroll callback is set up before the constructor has filled in both members.
    if (!documentView_ || !scrollView_) return;
    // The origin of a scroll view's bounds is its content offset, so this rectangle is already in
    // the coordinates the document view's frame needs.
    CGRect visible = scrollView_->bounds();
    documentView_->setFrame(visible);
    documentView_->setNeedsDisplay();
}

void UIWebView::scrollToFragment(const std::string& url) {
    auto parsed = NSURL::URLWithString(url);
    if (!parsed || !parsed->fragment() || !document_) return;
    auto top = document_->topOfAnchor(*parsed->fragment());
    if (!top) return;
    CGPoint maximum = scrollView_->maximumContentOffset();
    CGPoint minimum = scrollView_->minimumContentOffset();
    // The anchor's position is in page units and is scaled first: 900 at a scale of 0.5 is 450,
    // cut to 400 if that is the furthest offset. The inner max keeps the upper bound from falling
    // below the lower one, which std::clamp does not allow.
    double y = std::clamp(*top * pageScale_, minimum.y, std::max(minimum.y, maximum.y));
    scrollView_->setContentOffset(CGPointMake(scrollView_->contentOffset().x, y));
}

bool UIWebView::tapAtPoint(CGPoint point) {
    if (!document_) return false;
    CGPoint inContent = convertPointToView(point, scrollView_.get());
    // Content coordinates are scaled and the document's are not: at a scale of 0.5, a tap at 100
    // in the content is at 200 on the page.
    auto href = document_->linkAtPoint(CGPointMake(inContent.x / pageScale_, inContent.y / pageScale_));
    if (!href) return false;
    std::string written = *href;
    size_t start = written.find_first_not_of(" \t\r\n");
    // Eleven characters are the length of "javascript:". Leading blanks are skipped and case is
    // ignored, so " JavaScript:x" is recognised too.
    std::string head = start == std::string::npos ? std::string() : written.substr(start, 11);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (head.rfind("javascript:", 0) == 0) return true;   // a page never runs code
    auto target = UIWebViewLoading::resolveURL(document_->baseURL(), written);
    auto url = target ? NSURL::URLWithString(*target) : std::nullopt;
    // An address that cannot be resolved still counts as a link that was hit, so the result is
    // true although nothing loads.
    if (!url) return true;
    navigate(NSURLRequest(*url), UIWebViewNavigationTypeLinkClicked, -1, std::nullopt, false);
    return true;
}
