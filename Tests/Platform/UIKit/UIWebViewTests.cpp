// The web view against a real HTTP server on loopback: the delegate's decisions on every load,
// history, titles, redirects, failures and cancellations, file and string pages, and pages drawn
// into the window's surface, where a tap on a link loads it.
#include "UIKitTestSupport.h"
#include "UIWebViewTestServer.h"

#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/UIKit/UIWebView.h"
#include "Tests/Support/TestRunLoop.h"

#include <filesystem>
#include <fstream>

namespace {

// Writes every delegate call into one ordered list of strings, which lets a test compare a whole
// sequence at once. The other lists keep the details that the strings leave out.
class Recorder : public UIWebViewDelegate {
public:
    struct Decision {
        std::string url;
        UIWebViewNavigationType type;
    };
    std::vector<std::string> events;
    std::vector<Decision> decisions;
    std::vector<NSError> errors;
    std::vector<Net::HTTPHeaders> decidedHeaders;
    // When this is empty, every load is allowed. A test sets it to refuse certain loads, often
    // only after its first pages have been loaded.
    std::function<bool(const NSURLRequest&, UIWebViewNavigationType)> decide;
    int finished = 0;

    bool webViewShouldStartLoadWithRequestNavigationType(UIWebView*, const NSURLRequest& request,
                                                         UIWebViewNavigationType type) override {
        // The address, type and header fields are noted before the decision is made, so refused
        // loads are counted among the decisions too.
        decisions.push_back({request.URL().absoluteString(), type});
        decidedHeaders.push_back(request.allHTTPHeaderFields());
        bool go = decide ? decide(request, type) : true;
        events.push_back(std::string(go ? "should " : "refused ") + request.URL().absoluteString());
        return go;
    }
    void webViewDidStartLoad(UIWebView*) override { events.push_back("start"); }
    void webViewDidFinishLoad(UIWebView*) override {
        ++finished;
        events.push_back("finish");
    }
    void webViewDidFailLoadWithError(UIWebView*, const NSError& error) override {
        errors.push_back(error);
        events.push_back("fail " + error.domain() + " " + std::to_string(error.code()));
    }
    // Only the last event counts, and failures are matched by their first four letters. A load
    // refused at the outset leaves "refused ..." as the last event and therefore never counts as
    // ended.
    bool ended() const { return !events.empty() && (events.back() == "finish" || events.back().rfind("fail", 0) == 0); }
};

class WebViewTest : public UIKitTest {
protected:
    // The stored defaults are reset before the web view is made, and again in TearDown, so a user
    // agent registered by one test does not reach the next.
    void SetUp() override {
        UIKitTest::SetUp();
        NSUserDefaults::resetStandardUserDefaults();
        window = makeWindow();
        web = UIWebView::create(CGRectMake(0, 0, 320, 480));
        window->addSubview(web);
        delegate = std::make_shared<Recorder>();
        web->setDelegate(delegate);
    }
    void TearDown() override {
        web.reset();
        window.reset();
        NSUserDefaults::resetStandardUserDefaults();
        UIKitTest::TearDown();
    }

    // The address must be one that NSURL can parse, as the result is dereferenced without a check.
    static NSURLRequest requestFor(const std::string& url) { return NSURLRequest(*NSURL::URLWithString(url)); }

    // Loads and waits for the load to end (finished or failed).
    void load(const std::string& url) {
        // The count is taken before the request because loadRequest reports its first events
        // before it returns. This helper suits loads that start; one the delegate refuses outright
        // would wait the full 60 seconds and fail.
        size_t before = delegate->events.size();
        web->loadRequest(requestFor(url));
        waitForEnd(before);
    }
    // An earlier load's "finish" may still be the last event, so the list must also have grown
    // beyond the given count. Without that, a second load would seem to have ended at once. A
    // failed assertion here leaves only this helper, and the calling test carries on.
    void waitForEnd(size_t before = 0) {
        ASSERT_TRUE(HuxloTest::waitUntil([&] { return delegate->events.size() > before && delegate->ended(); }, 60))
            << "the load never ended";
    }
    // This goes through the window's touch handling, with time advanced between down and up,
    // whereas tapAtPoint asks the web view directly.
    void tap(CGPoint p) {
        window->touchDown(p);
        advance(0.05);
        window->touchUp(p);
    }
    cairo_surface_t* render() { return window->compositedSurface(); }

    // Each test gets a server of its own on a fresh port. It is declared first and so destroyed
    // last, after the web view has been released.
    UIWebViewTestServer server;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIWebView> web;
    std::shared_ptr<Recorder> delegate;
};

// Several tests depend on this layout: the red box fills y 0 to 50, the link y 50 to 90 across x 0
// to 200, and the large text starts at y 90. Changing a size here moves the points they sample and
// tap.
const char* kLinkPage = R"(<html><head><title>First page</title></head>
<body style="margin:0">
<div style="background-color:#ff0000; width:100px; height:50px"></div>
<a href="/second" style="display:block; background-color:#00ff00; width:200px; height:40px">Second</a>
<p style="font-size:40px; margin:0">WWWW</p>
</body></html>)";

TEST_F(WebViewTest, LoadsAPageAndReportsEachStepWithTheTitle) {
    server.page("/first", kLinkPage);
    // Before any load there is no request, yet the address already reads as about:blank.
    EXPECT_FALSE(web->request().has_value());
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("window.location.href"), "about:blank");
    web->loadRequest(requestFor(server.url("/first")));
    EXPECT_TRUE(web->isLoading()) << "loading from the moment the load was allowed";
    waitForEnd();

    // The full list is compared, so a doubled "start" or a stray extra event would fail the test
    // as well.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"should " + server.url("/first"), "start", "finish"}));
    EXPECT_EQ(delegate->decisions.at(0).type, UIWebViewNavigationTypeOther);
    EXPECT_FALSE(web->isLoading());
    ASSERT_TRUE(web->request().has_value());
    EXPECT_EQ(web->request()->URL().absoluteString(), server.url("/first"));
    EXPECT_EQ(web->pageTitle(), "First page");
    EXPECT_FALSE(web->canGoBack());
    EXPECT_FALSE(web->canGoForward());

    // What screens read through scripts, answered without running any.
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "First page");
    // Surrounding spaces and a closing semicolon do not keep a known expression from being
    // recognised. Anything else, such as the assignment below, gives an empty string and leaves
    // the title alone.
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString(" window.location.href; "), server.url("/first"));
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("navigator.userAgent"), UIWebView::defaultUserAgent());
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("alert('x'); document.title = 'y'"), "");
    EXPECT_EQ(web->pageTitle(), "First page");

    auto sent = server.requestsFor("/first");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].headers["user-agent"], UIWebView::defaultUserAgent());
    EXPECT_EQ(sent[0].headers.count("authorization"), 0u);
}

// Runs of white space shrink to one space, the ends are trimmed and entities are decoded: the
// third case turns a line break, a tab and "&amp;" into "Fish & Chips".
TEST_F(WebViewTest, TitlesReadAsTheDocumentGivesThem) {
    struct Case {
        std::string html;
        std::string title;
    };
    std::vector<Case> cases = {
        {"<html><body>No title here</body></html>", ""},
        {"<html><head><title></title></head></html>", ""},
        {"<title>\n  Fish &amp;\t Chips  </title>", "Fish & Chips"},
        {"<title>Caf\xC3\xA9 \xF0\x9F\x98\x80</title>", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].html);
        // Every case has its own path but shares one web view, so each title must replace the one
        // before it.
        std::string path = "/titled" + std::to_string(i);
        server.page(path, cases[i].html);
        load(server.url(path));
        EXPECT_EQ(delegate->events.back(), "finish");
        EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), cases[i].title);
    }
    // The page before this one had a title, so the empty answer shows that a blank page clears it.
    load("about:blank");
    EXPECT_EQ(delegate->events.back(), "finish");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("window.location.href"), "about:blank");
}

TEST_F(WebViewTest, ARefusedLoadLoadsNothingAndReportsNothingMore) {
    server.page("/first", kLinkPage);
    delegate->decide = [](const NSURLRequest&, UIWebViewNavigationType) { return false; };
    // This calls loadRequest directly because a refusal is no end that load() could wait for. The
    // short run afterwards gives a late event or fetch the chance to show itself.
    web->loadRequest(requestFor(server.url("/first")));
    EXPECT_FALSE(web->isLoading());
    HuxloTest::runFor(0.2);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"refused " + server.url("/first")}));
    EXPECT_TRUE(server.requests().empty()) << "nothing was fetched";
    EXPECT_FALSE(web->request().has_value());
}

TEST_F(WebViewTest, TheRenderedPageShowsItsBoxesAndText) {
    server.page("/first", kLinkPage);
    load(server.url("/first"));
    cairo_surface_t* s = render();
    EXPECT_TRUE(pixelAt(s, 50, 25).near(255, 0, 0)) << pixelAt(s, 50, 25).str();
    EXPECT_TRUE(pixelAt(s, 150, 70).near(0, 255, 0)) << "the link's box " << pixelAt(s, 150, 70).str();
    EXPECT_TRUE(pixelAt(s, 250, 25).near(255, 255, 255)) << "the page's white " << pixelAt(s, 250, 25).str();
    // The big black text below the link: some dark pixels in its line, none below it.
    int dark = 0, darkBelow = 0;
    // The rows start just below the link's lower edge at y 90. Of the 200 by 43 pixels looked at,
    // more than 200 must be dark, which leaves room for differences between fonts.
    for (int y = 92; y < 135; ++y) {
        for (int x = 0; x < 200; ++x) {
            Pixel p = pixelAt(s, x, y);
            if (p.r < 60 && p.g < 60 && p.b < 60) ++dark;
        }
    }
    for (int y = 200; y < 300; ++y) {
        for (int x = 0; x < 200; x += 2) {
            Pixel p = pixelAt(s, x, y);
            if (p.r < 60 && p.g < 60 && p.b < 60) ++darkBelow;
        }
    }
    EXPECT_GT(dark, 200);
    EXPECT_EQ(darkBelow, 0);
    // The content is as wide as the view, as nothing on the page is wider. The height must exceed
    // 120, since box and link take 90 and the 40-pixel text comes below them.
    EXPECT_NEAR(web->scrollView()->contentSize().width, 320, 0.5);
    EXPECT_GT(web->scrollView()->contentSize().height, 120);
}

TEST_F(WebViewTest, ATappedLinkIsDecidedAsALinkAndLoadsThenHistoryGoesBackAndForward) {
    server.page("/first", kLinkPage);
    server.page("/second", "<html><head><title>Second page</title></head><body>Two</body></html>");
    load(server.url("/first"));
    render();
    // Taken before the tap, because the tap itself may already add events. The point (150, 70)
    // lies inside the link's box.
    size_t before = delegate->events.size();
    tap({150, 70});
    waitForEnd(before);
    ASSERT_EQ(delegate->decisions.size(), 2u);
    EXPECT_EQ(delegate->decisions[1].url, server.url("/second"));
    EXPECT_EQ(delegate->decisions[1].type, UIWebViewNavigationTypeLinkClicked);
    EXPECT_EQ(web->pageTitle(), "Second page");
    EXPECT_TRUE(web->canGoBack());
    EXPECT_FALSE(web->canGoForward());

    // A tap beside the link does nothing.
    before = delegate->decisions.size();
    tap({300, 20});
    HuxloTest::runFor(0.1);
    EXPECT_EQ(delegate->decisions.size(), before);

    before = delegate->events.size();
    web->goBack();
    waitForEnd(before);
    EXPECT_EQ(delegate->decisions.back().type, UIWebViewNavigationTypeBackForward);
    EXPECT_EQ(delegate->decisions.back().url, server.url("/first"));
    EXPECT_EQ(web->pageTitle(), "First page");
    // Going back moves the position within the history and adds no entry: the first page is again
    // the oldest, and the second waits ahead of it.
    EXPECT_FALSE(web->canGoBack());
    EXPECT_TRUE(web->canGoForward());

    before = delegate->events.size();
    web->goForward();
    waitForEnd(before);
    EXPECT_EQ(delegate->decisions.back().type, UIWebViewNavigationTypeBackForward);
    EXPECT_EQ(web->pageTitle(), "Second page");

    before = delegate->events.size();
    web->reload();
    waitForEnd(before);
    EXPECT_EQ(delegate->decisions.back().type, UIWebViewNavigationTypeReload);
    EXPECT_EQ(delegate->decisions.back().url, server.url("/second"));
    // The three fetches are the tapped link, the step forward and the reload, so neither of the
    // last two is answered from a stored copy. The reload also keeps the place in the history,
    // which is why going back remains possible.
    EXPECT_EQ(server.requestsFor("/second").size(), 3u);
    EXPECT_TRUE(web->canGoBack());
}

TEST_F(WebViewTest, ANewPageAfterGoingBackDropsTheForwardPages) {
    server.page("/a", "<title>A</title>");
    server.page("/b", "<title>B</title>");
    server.page("/c", "<title>C</title>");
    load(server.url("/a"));
    load(server.url("/b"));
    load(server.url("/c"));
    size_t before = delegate->events.size();
    web->goBack();
    waitForEnd(before);
    before = delegate->events.size();
    web->goBack();
    waitForEnd(before);
    EXPECT_EQ(web->pageTitle(), "A");
    EXPECT_TRUE(web->canGoForward());
    // The history is A, B, C with A current. Loading C from there cuts off B and the old C,
    // leaving A, C, so one step back leads to A and not to B.
    load(server.url("/c"));
    EXPECT_EQ(web->pageTitle(), "C");
    EXPECT_FALSE(web->canGoForward());
    before = delegate->events.size();
    web->goBack();
    waitForEnd(before);
    EXPECT_EQ(web->pageTitle(), "A");
    EXPECT_FALSE(web->canGoBack());
}

TEST_F(WebViewTest, TheDelegateDecidesOnARefusedBackStepAndTheHistoryStays) {
    server.page("/a", "<title>A</title>");
    server.page("/b", "<title>B</title>");
    load(server.url("/a"));
    load(server.url("/b"));
    // Set only after both pages are loaded, and refuses nothing but steps through the history. The
    // refusal takes effect within goBack, so the checks below need no wait.
    delegate->decide = [](const NSURLRequest&, UIWebViewNavigationType type) {
        return type != UIWebViewNavigationTypeBackForward;
    };
    web->goBack();
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(web->pageTitle(), "B");
    EXPECT_TRUE(web->canGoBack());
}

TEST_F(WebViewTest, RedirectsArePutToTheDelegateAsOtherLoads) {
    // The Location is a bare path and must be resolved against the redirecting address before the
    // delegate sees it. Afterwards the request and the address both name the final page.
    server.redirect("/old", "/new");
    server.page("/new", "<title>New</title>");
    load(server.url("/old"));
    ASSERT_EQ(delegate->decisions.size(), 2u);
    EXPECT_EQ(delegate->decisions[1].url, server.url("/new"));
    EXPECT_EQ(delegate->decisions[1].type, UIWebViewNavigationTypeOther);
    EXPECT_EQ(delegate->events.back(), "finish");
    EXPECT_EQ(web->request()->URL().absoluteString(), server.url("/new"));
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("window.location.href"), server.url("/new"));
}

TEST_F(WebViewTest, ARefusedRedirectInterruptsTheLoadAndThePageStays) {
    server.page("/a", "<title>A</title>");
    server.redirect("/old", "/refused");
    load(server.url("/a"));
    // The load of /old itself is allowed and only its target refused, so the load has already
    // started and must end with an error. That error is what lets load() return here.
    delegate->decide = [](const NSURLRequest& r, UIWebViewNavigationType) { return r.URL().path() != "/refused"; };
    load(server.url("/old"));
    ASSERT_FALSE(delegate->errors.empty());
    EXPECT_EQ(delegate->errors.back().domain(), WebKitErrorDomain);
    EXPECT_EQ(delegate->errors.back().code(), WebKitErrorFrameLoadInterruptedByPolicyChange);
    EXPECT_EQ(web->pageTitle(), "A");
    // The redirecting address never joined the history, so A is still its only page. The target
    // was not requested either, because the delegate is asked before the fetch.
    EXPECT_FALSE(web->canGoBack());
    EXPECT_TRUE(server.requestsFor("/refused").empty());
}

// A redirect leads only to another web page: one to any other address is never put to the
// delegate (which might hand it to another program), whether the load was the application's or
// a tapped link; the load fails and the page shown stays.
TEST_F(WebViewTest, ARedirectOutOfTheWebIsNeverPutToTheDelegate) {
    server.page("/a", "<title>A</title><a href='/leave' style='display:block;width:200px;height:40px'>go</a>");
    const char* targets[] = {"mailto:someone@example.test?subject=hi&attach=/etc/passwd", "tel:+15551234", "sms:+1555",
                             "javascript:alert(1)", "file:///etc/passwd", "huxlo://g/1", "data:text/html,hi"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        // The same path gets a new target in each round, and /a is loaded again so that every
        // round starts from the same page. The records are cleared afterwards to hold only what
        // the redirect causes.
        server.redirect("/leave", target);
        load(server.url("/a"));
        delegate->decisions.clear();
        delegate->errors.clear();
        load(server.url("/leave"));
        ASSERT_EQ(delegate->decisions.size(), 1u) << "only the load of the redirecting page itself";
        EXPECT_EQ(delegate->decisions[0].url, server.url("/leave"));
        ASSERT_EQ(delegate->errors.size(), 1u);
        EXPECT_EQ(delegate->errors[0].domain(), WebKitErrorDomain);
        EXPECT_EQ(delegate->errors[0].code(), WebKitErrorCannotShowURL);
        EXPECT_EQ(web->pageTitle(), "A");

        // A tapped link that is answered with such a redirect fares the same.
        delegate->decisions.clear();
        size_t before = delegate->events.size();
        // The link is 200 by 40 pixels at the top of the page, so (20, 20) lies inside it even
        // with a usual body margin of 8. The tap must succeed before the wait, or no event would
        // follow.
        ASSERT_TRUE(web->tapAtPoint(CGPointMake(20, 20)));
        waitForEnd(before);
        ASSERT_EQ(delegate->decisions.size(), 1u);
        EXPECT_EQ(delegate->decisions[0].type, UIWebViewNavigationTypeLinkClicked);
        EXPECT_EQ(delegate->errors.back().code(), WebKitErrorCannotShowURL);
        EXPECT_EQ(web->pageTitle(), "A");
    }
}

TEST_F(WebViewTest, CredentialsNeverFollowARedirectToAnotherSiteNorALinkOfThePage) {
    // A second server on the same host has another port, and that alone makes it another site. It
    // records for itself what arrives there.
    UIWebViewTestServer other;
    other.page("/landing", "<title>Elsewhere</title>");
    server.redirect("/away", other.url("/landing"));
    server.page("/home", "<body style='margin:0'><a href='" + other.url("/landing") +
                             "' style='display:block;width:200px;height:40px'>out</a></body>");
    auto request = requestFor(server.url("/away"));
    request.setValueForHTTPHeaderField("Bearer session-token", "Authorization");
    // An ordinary field serves as the counterpart: it must survive the redirect, which shows that
    // the credentials are removed on purpose and the fields are not simply all dropped.
    request.setValueForHTTPHeaderField("yes", "X-Plain");
    web->loadRequest(request);
    waitForEnd();
    ASSERT_EQ(server.requestsFor("/away").size(), 1u);
    EXPECT_EQ(server.requestsFor("/away")[0].headers["authorization"], "Bearer session-token");
    auto landed = other.requestsFor("/landing");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].headers.count("authorization"), 0u) << "the token stays with the host it was meant for";
    EXPECT_EQ(landed[0].headers["x-plain"], "yes");
    // The request offered to the delegate for the redirect already lacks the token, so a delegate
    // that passes it on would not carry the token along.
    EXPECT_FALSE(delegate->decidedHeaders.back().contains("Authorization"));

    auto home = requestFor(server.url("/home"));
    home.setValueForHTTPHeaderField("Bearer session-token", "Authorization");
    web->loadRequest(home);
    // The count is taken after loadRequest and so includes what that call has reported already;
    // the wait needs a further event from the run loop.
    waitForEnd(delegate->events.size());
    render();
    size_t before = delegate->events.size();
    // The page was fetched with a token, but a load started from its link begins without it. The
    // other server's second recorded request proves this.
    tap({100, 20});
    waitForEnd(before);
    landed = other.requestsFor("/landing");
    ASSERT_EQ(landed.size(), 2u);
    EXPECT_EQ(landed[1].headers.count("authorization"), 0u);
}

TEST_F(WebViewTest, FailuresAreReportedWithClearErrorsAndLeaveThePageShown) {
    server.page("/start", "<title>Start</title>");
    server.route("/missing", {404, {{"Content-Type", "text/html"}}, "<h1>Not Found</h1>"});
    // The explicit length of 9 keeps the zero byte: six characters of "<html>" and three control
    // bytes. The declared type is HTML, so only the content can cause the failure.
    server.route("/binary", {200, {{"Content-Type", "text/html"}}, std::string("<html>\0\x01\x02", 9)});
    server.route("/pdf", {200, {{"Content-Type", "application/pdf"}}, "%PDF-1.4"});
    UIWebViewTestServer::Answer huge{200, {{"Content-Type", "text/html"}}, "<html>"};
    // Only the announced length is over the limit, while six bytes are sent and the connection is
    // held open. The error must therefore come from the header, without waiting for the body.
    huge.announcedLength = long(UIWebView::kMaximumPageBytes) + 1000;
    server.route("/huge", huge);
    server.redirect("/loop", "/loop");
    int closedPort = 0;
    {
        // A server that starts and ends within this block leaves behind a port number on which
        // nothing listens any more.
        UIWebViewTestServer gone;
        closedPort = gone.port();
    }
    struct Case {
        std::string url;
        std::string domain;
        int code;
    };
    std::vector<Case> cases = {
        {server.url("/missing"), "NSURLErrorDomain", -1011},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", "NSURLErrorDomain", -1004},
        {server.url("/binary"), "NSURLErrorDomain", -1016},
        {server.url("/pdf"), WebKitErrorDomain, WebKitErrorCannotShowMIMEType},
        {server.url("/huge"), "NSURLErrorDomain", -1103},
        {server.url("/loop"), "NSURLErrorDomain", -1007},
        {"file:///nonexistent/page.html", "NSURLErrorDomain", NSURLErrorFileDoesNotExist},
        {"ftp://127.0.0.1/file", WebKitErrorDomain, WebKitErrorCannotShowURL},
    };
    // A good page is loaded first, so that each failure has something to leave untouched: title,
    // request and history are checked after every case.
    load(server.url("/start"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Errors pile up over the whole loop, so each case must add exactly one. This would also
        // catch a failure reported twice.
        size_t before = delegate->errors.size();
        load(c.url);
        ASSERT_EQ(delegate->errors.size(), before + 1);
        const NSError& e = delegate->errors.back();
        EXPECT_EQ(e.domain(), c.domain);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_FALSE(e.localizedDescription().empty());
        EXPECT_FALSE(web->isLoading());
        EXPECT_EQ(web->pageTitle(), "Start");
        EXPECT_EQ(web->request()->URL().absoluteString(), server.url("/start"));
        EXPECT_FALSE(web->canGoBack());
    }
    // The first error belongs to /missing, because the start page loaded without one. Its details
    // carry the status as a number and the failing address as a string.
    EXPECT_EQ(delegate->errors.front().userInfo()[UIWebViewHTTPStatusCodeErrorKey], 404);
    EXPECT_EQ(delegate->errors.front().userInfo()[NSURLErrorFailingURLStringErrorKey], server.url("/missing"));
}

TEST_F(WebViewTest, StoppingOrReplacingALoadReportsItCancelled) {
    server.route("/slow", {200, {}, "", true});
    server.page("/quick", "<title>Quick</title>");
    web->loadRequest(requestFor(server.url("/slow")));
    // Waiting until the server has the request makes sure that the load is stopped on the network
    // and not before it was sent.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return !server.requestsFor("/slow").empty(); }));
    web->stopLoading();
    EXPECT_FALSE(web->isLoading());
    // The cancellation is reported within stopLoading, so it can be checked without running the
    // loop.
    EXPECT_EQ(delegate->events.back(), "fail NSURLErrorDomain -999");
    web->stopLoading();
    EXPECT_EQ(delegate->errors.size(), 1u) << "nothing to stop the second time";

    delegate->events.clear();
    web->loadRequest(requestFor(server.url("/slow")));
    web->loadRequest(requestFor(server.url("/quick")));
    waitForEnd();
    // The new load is put to the delegate while the old one is still running. Only once it is
    // allowed is the old one reported cancelled, and then the new one starts. A different order in
    // the implementation would break this comparison.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"should " + server.url("/slow"), "start",
                                                          "should " + server.url("/quick"),
                                                          "fail NSURLErrorDomain -999", "start", "finish"}));
    EXPECT_EQ(web->pageTitle(), "Quick");
    EXPECT_FALSE(web->canGoBack()) << "the cancelled page never joined the history";
}

TEST_F(WebViewTest, HTMLStringsLoadAsAboutBlankOrAtTheirBaseAddress) {
    // Without a base address the delegate is asked about about:blank, and the string goes through
    // the same decision, start and finish as a fetched page.
    web->loadHTMLStringBaseURL("<html><head><title>News</title></head><body>Hello</body></html>", std::nullopt);
    waitForEnd();
    EXPECT_EQ(delegate->decisions.at(0).url, "about:blank");
    EXPECT_EQ(delegate->decisions.at(0).type, UIWebViewNavigationTypeOther);
    EXPECT_EQ(web->pageTitle(), "News");
    EXPECT_EQ(delegate->events.back(), "finish");

    // With a base address, relative links and images resolve against it.
    auto png = Media::encodePNG(Media::Bitmap::filled(40, 30, 0, 0, 255));
    server.route("/img/blue.png", {200, {{"Content-Type", "image/png"}}, std::string(png->begin(), png->end())});
    server.page("/docs/next", "<title>Next</title>");
    size_t before = delegate->events.size();
    // Against /docs/index.html, "../img/blue.png" becomes /img/blue.png and "next" becomes
    // /docs/next. Both routes were set above, so a wrongly resolved reference would get the
    // server's 404 page.
    web->loadHTMLStringBaseURL("<body style='margin:0'><img src='../img/blue.png'><br>"
                               "<a href='next' style='display:block;width:100px;height:30px'>next</a></body>",
                               *NSURL::URLWithString(server.url("/docs/index.html")));
    waitForEnd(before);
    EXPECT_EQ(server.requestsFor("/img/blue.png").size(), 1u);
    cairo_surface_t* s = render();
    EXPECT_TRUE(pixelAt(s, 20, 15).near(0, 0, 255)) << pixelAt(s, 20, 15).str();
    before = delegate->events.size();
    // The picture is 30 pixels high and the link follows beneath it, so y 45 falls in the link.
    ASSERT_TRUE(web->tapAtPoint({20, 45}));
    waitForEnd(before);
    EXPECT_EQ(delegate->decisions.back().url, server.url("/docs/next"));
    EXPECT_EQ(web->pageTitle(), "Next");

    // Back to the string page: it shows again without a fetch.
    before = delegate->events.size();
    web->goBack();
    waitForEnd(before);
    EXPECT_EQ(delegate->decisions.back().url, server.url("/docs/index.html"));
    // The server has no route for this address, so a fetch would also have ended in an error. The
    // page comes from the kept string.
    EXPECT_TRUE(server.requestsFor("/docs/index.html").empty());
}

TEST_F(WebViewTest, ImagesAreFetchedWithCapsAndAnImageAddressShowsThePicture) {
    auto png = Media::encodePNG(Media::Bitmap::filled(60, 20, 0, 0, 255));
    std::string bytes(png->begin(), png->end());
    server.route("/blue.png", {200, {{"Content-Type", "image/png"}}, bytes});
    UIWebViewTestServer::Answer big{200, {{"Content-Type", "image/png"}}, bytes};
    // The bytes are those of the good picture, so only the announced length, ten above the limit,
    // can keep it from being drawn.
    big.announcedLength = long(UIWebView::kMaximumImageBytes) + 10;
    server.route("/big.png", big);
    server.route("/broken.png", {200, {{"Content-Type", "image/png"}}, "not a picture"});
    server.page("/pictures", "<body style='margin:0'><img src='/blue.png'><img src='/big.png' width='30' height='20'>"
                             "<img src='/broken.png'></body>");
    load(server.url("/pictures"));
    EXPECT_EQ(delegate->events.back(), "finish") << "images that fail do not fail the page";
    cairo_surface_t* s = render();
    // The first picture covers x 0 to 60 and the oversized one, given a width of 30, x 60 to 90.
    // The points 30 and 75 lie in the middle of each.
    EXPECT_TRUE(pixelAt(s, 30, 10).near(0, 0, 255)) << pixelAt(s, 30, 10).str();
    EXPECT_FALSE(pixelAt(s, 75, 10).near(0, 0, 255)) << "the picture over the cap is not drawn";

    // Here the picture is the page itself, drawn at the top left at its own size of 60 by 20, with
    // white beside it. It joins the history like any other page.
    load(server.url("/blue.png"));
    EXPECT_EQ(delegate->events.back(), "finish");
    s = render();
    EXPECT_TRUE(pixelAt(s, 5, 5).near(0, 0, 255)) << pixelAt(s, 5, 5).str();
    EXPECT_TRUE(pixelAt(s, 100, 5).near(255, 255, 255));
    EXPECT_TRUE(web->canGoBack());
}

TEST_F(WebViewTest, FilePagesLoadButAPageFromTheNetworkCannotLeadToOne) {
    // HUXLO_HOME must be set in the environment, as a string cannot be built from a null pointer.
    std::string folder = std::string(std::getenv("HUXLO_HOME")) + "/webview-files";
    std::filesystem::create_directories(folder);
    // Each stream is a temporary that closes at the end of its statement, so the file is complete
    // on disk before it is loaded.
    std::ofstream(folder + "/local.html") << "<title>Local</title><body><a href='other.html'>other</a></body>";
    std::ofstream(folder + "/other.html") << "<title>Other local</title>";
    std::string local = NSURL::fileURLWithPath(folder + "/local.html").absoluteString();
    load(local);
    EXPECT_EQ(web->pageTitle(), "Local");
    // A file page may lead to its neighbours.
    size_t before = delegate->events.size();
    ASSERT_TRUE(web->tapAtPoint({20, 15}));
    waitForEnd(before);
    EXPECT_EQ(web->pageTitle(), "Other local");

    server.page("/evil", "<body style='margin:0'><a href='" + local +
                             "' style='display:block;width:200px;height:40px'>local</a></body>");
    load(server.url("/evil"));
    size_t decisions = delegate->decisions.size();
    before = delegate->events.size();
    ASSERT_TRUE(web->tapAtPoint({50, 20}));
    // The tap reports the failure before it returns, and the delegate is not asked first. No
    // "should" event appears, and the page from the network stays in place.
    EXPECT_EQ(delegate->decisions.size(), decisions) << "not even offered";
    ASSERT_GT(delegate->events.size(), before);
    EXPECT_EQ(delegate->events.back(), "fail WebKitErrorDomain 101");
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("location.href"), server.url("/evil"));

    // Nor can an answer of the network redirect to one.
    server.redirect("/to-disk", local);
    decisions = delegate->decisions.size();
    load(server.url("/to-disk"));
    // For a redirect the first request is an ordinary web address and is offered as usual; only
    // its target on the disk is turned down unseen.
    EXPECT_EQ(delegate->decisions.size(), decisions + 1) << "only the first request was offered";
    EXPECT_EQ(delegate->events.back(), "fail WebKitErrorDomain 101");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("location.href"), server.url("/evil"));
}

TEST_F(WebViewTest, ScriptLinksDoNothingAndOtherSchemesAreTheDelegatesToTake) {
    server.page("/links", "<body style='margin:0'>"
                          "<a href='javascript:alert(1)' style='display:block;width:200px;height:40px'>js</a>"
                          "<a href='tel:5551234' style='display:block;width:200px;height:40px'>call</a>"
                          "<a href='#bottom' style='display:block;width:200px;height:40px'>down</a>"
                          "<div style='height:2000px'></div><p id='bottom'>Bottom</p></body>");
    load(server.url("/links"));
    size_t decisions = delegate->decisions.size();
    // The three links are stacked 40 pixels high each, at y 0, 40 and 80. The tap counts as
    // handled although nothing is loaded and the delegate is not asked.
    EXPECT_TRUE(web->tapAtPoint({50, 20}));
    EXPECT_EQ(delegate->decisions.size(), decisions) << "a script link is no load";

    std::vector<std::string> handedToTheSystem;
    // Takes the telephone address for itself and refuses it as a load, while all others go ahead.
    // The single added event below shows that such a refusal is not followed by an error.
    delegate->decide = [&](const NSURLRequest& r, UIWebViewNavigationType) {
        if (r.URL().scheme() == "tel") {
            handedToTheSystem.push_back(r.URL().absoluteString());
            return false;
        }
        return true;
    };
    size_t events = delegate->events.size();
    EXPECT_TRUE(web->tapAtPoint({50, 60}));
    EXPECT_EQ(handedToTheSystem, (std::vector<std::string>{"tel:5551234"}));
    EXPECT_EQ(delegate->events.size(), events + 1) << "only the refusal";
    EXPECT_FALSE(web->isLoading());

    // A link to a place on the page scrolls there without a load.
    EXPECT_TRUE(web->tapAtPoint({50, 100}));
    // The delegate is asked about the jump as about any link. Once allowed, it changes the address
    // and the scroll position only: the target lies beyond y 2000, and the server still has just
    // the one request.
    EXPECT_EQ(delegate->decisions.back().type, UIWebViewNavigationTypeLinkClicked);
    EXPECT_FALSE(web->isLoading());
    EXPECT_GT(web->scrollView()->contentOffset().y, 1000);
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("window.location.href"), server.url("/links#bottom"));
    EXPECT_EQ(server.requestsFor("/links").size(), 1u);
}

TEST_F(WebViewTest, WidePagesScaleToFitWhenAsked) {
    server.page("/wide", "<body style='margin:0'><div style='width:640px;height:100px;background-color:#0000ff'>"
                         "</div></body>");
    load(server.url("/wide"));
    EXPECT_NEAR(web->scrollView()->contentSize().width, 640, 0.5);
    EXPECT_DOUBLE_EQ(web->pageScale(), 1);
    // The view is 320 wide and the page 640, so the scale becomes 320 / 640 = 0.5 and the content
    // 320 by 50. This applies to the page already loaded, without another fetch.
    web->setScalesPageToFit(true);
    EXPECT_DOUBLE_EQ(web->pageScale(), 0.5);
    EXPECT_NEAR(web->scrollView()->contentSize().width, 320, 0.5);
    EXPECT_NEAR(web->scrollView()->contentSize().height, 50, 0.5);
    cairo_surface_t* s = render();
    // At half size the blue box ends at y 50, so one point is sampled just above that edge and one
    // just below, both near the right side.
    EXPECT_TRUE(pixelAt(s, 310, 45).near(0, 0, 255)) << pixelAt(s, 310, 45).str();
    EXPECT_TRUE(pixelAt(s, 310, 55).near(255, 255, 255)) << pixelAt(s, 310, 55).str();
}

TEST_F(WebViewTest, ALongPageDrawsWhatIsScrolledIntoView) {
    server.page("/long", "<body style='margin:0'><div style='height:3000px'></div>"
                         "<div style='height:100px;background-color:#ff0000'></div></body>");
    load(server.url("/long"));
    EXPECT_NEAR(web->scrollView()->contentSize().height, 3100, 0.5);
    cairo_surface_t* s = render();
    EXPECT_TRUE(pixelAt(s, 100, 400).near(255, 255, 255));
    // With an offset of 2700 the red box, which starts at 3000 on the page, appears at y 300 to
    // 400 of the view. The offset is taken as given, though the page's end would meet the lower
    // edge of the 480-high view at 2620 already.
    web->scrollView()->setContentOffset({0, 2700});
    s = render();
    EXPECT_TRUE(pixelAt(s, 100, 350).near(255, 0, 0)) << pixelAt(s, 100, 350).str();
    EXPECT_TRUE(pixelAt(s, 100, 250).near(255, 255, 255));
}

TEST_F(WebViewTest, TheRegisteredUserAgentIsSentAndRead) {
    NSUserDefaults::standardUserDefaults().registerDefaults({{"UserAgent", "Custom/1.0 Huxlo"}});
    // The registered value is read when it is asked for, before any page has been loaded, and the
    // request sent later carries the same one.
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("navigator.userAgent"), "Custom/1.0 Huxlo");
    server.page("/ua", "<title>UA</title>");
    load(server.url("/ua"));
    EXPECT_EQ(server.requestsFor("/ua").at(0).headers["user-agent"], "Custom/1.0 Huxlo");
    EXPECT_NE(UIWebView::defaultUserAgent().find("iPhone OS 7_1"), std::string::npos);
    // A web view of no size that never loaded answers too.
    NSUserDefaults::resetStandardUserDefaults();
    auto bare = UIWebView::create();
    EXPECT_EQ(bare->stringByEvaluatingJavaScriptFromString("navigator.userAgent"), UIWebView::defaultUserAgent());
    EXPECT_GT(bare->stringByEvaluatingJavaScriptFromString("navigator.userAgent").size(), 5u);
}

TEST_F(WebViewTest, StyleSheetsOfThePageAreAppliedBeforeItShows) {
    server.route("/style.css", {200, {{"Content-Type", "text/css"}}, "#box { background-color: #00ff00; }"});
    server.page("/styled", "<html><head><link rel='stylesheet' href='/style.css'></head>"
                           "<body style='margin:0'><div id='box' style='height:50px'></div></body></html>");
    load(server.url("/styled"));
    EXPECT_EQ(server.requestsFor("/style.css").size(), 1u);
    // The box has a height but no colour of its own, so green at this point can only come from the
    // fetched style sheet.
    cairo_surface_t* s = render();
    EXPECT_TRUE(pixelAt(s, 100, 25).near(0, 255, 0)) << pixelAt(s, 100, 25).str();
}

TEST_F(WebViewTest, AWebViewGoneMidLoadTellsNoOne) {
    server.route("/slow", {200, {}, "", true});
    web->loadRequest(requestFor(server.url("/slow")));
    // The request has to be on its way before the view goes, or there would be no answer
    // outstanding that could come back to it.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return !server.requestsFor("/slow").empty(); }));
    web->removeFromSuperview();
    // The window's hold was given up on the line before, and this drops the test's own. The
    // fixture still holds the delegate, so a late report would be recorded; the last event must
    // remain "start".
    web.reset();
    HuxloTest::runFor(0.1);
    EXPECT_EQ(delegate->events.back(), "start");
}

}  // namespace
