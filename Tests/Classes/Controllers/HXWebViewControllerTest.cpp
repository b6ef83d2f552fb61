// The in-app browser against real pages on loopback: its toolbar and when its items are enabled,
// the address share and reload use, addresses handed to the system, failures that show a notice
// and those that do not, the page's title, the share sheet, the bars as drawn; and the view
// manager opening web addresses in it.
#include "Tests/Classes/Views/ViewsTestSupport.h"
#include "Tests/Classes/Views/AlertBoxInWindows.h"
#include "Tests/Platform/UIKit/UIWebViewTestServer.h"

#include "Classes/Controllers/Shell/HXWebViewController.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITextInputTraits.h"
#include "Platform/UIKit/UIToolbar.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Support/ScreenShots.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <fstream>
#include <iterator>
#include <thread>

using HuxloTest::boxInWindows;
using HuxloTest::waitUntil;

namespace {

// Fixture for the browser tests. A test calls showBrowser() to put a browser on screen, then
// loadAndWait() to bring in a page from the loopback server, and then checks the browser, the
// window or the addresses collected in opened. Members are shared between the helpers, so loading
// before showBrowser() would dereference a null browser.
class WebViewControllerTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        // The view manager and the pasteboard outlive a single test, so both are emptied here. The
        // share sheet test compares the pasteboard with an exact string and would otherwise see
        // what an earlier test copied.
        HXViewManager::resetForTesting();
        UIPasteboard::generalPasteboard().clear();
        // The system opener: it can open every address and records what it is asked to open.
        UIApplication::sharedApplication()->setOpenURLHandler([](const std::string&) { return true; },
                                                              [this](const std::string& url) {
                                                                  // The handler captures this fixture and writes into
                                                                  // its vector, so TearDown has to remove the handler
                                                                  // before the fixture is destroyed.
                                                                  opened.push_back(url);
                                                                  return true;
                                                              });
        // With no body margin and blocks 40 pixels high, the links stack at known heights: the
        // first covers y 0 to 40, the second 40 to 80, the third 80 to 120. The tests tap at y 20,
        // 60 and 100, the middle of each, so changing these sizes breaks the taps.
        server.page("/page", "<html><head><title>First page</title></head><body style='margin:0'>"
                             "<a href='/second' style='display:block;width:200px;height:40px'>second</a>"
                             "<a href='tel:+15551234' style='display:block;width:200px;height:40px'>call</a>"
                             "<a href='otherapp://launch' style='display:block;width:200px;height:40px'>app</a>"
                             "</body></html>");
        server.page("/second", "<html><head><title>Second page</title></head><body>two</body></html>");
        server.page("/untitled", "<html><body>no title here</body></html>");
        // A load of this path stays under way until it is stopped, which lets tests act in the
        // middle of a load without racing the server.
        server.route("/hang", {200, {}, "", true});
    }
    void TearDown() override {
        // The window may already be gone, as after the last test of the file, which releases it
        // itself. Otherwise the root controller is detached before the window and then the browser
        // and its navigation controller are let go.
        if (window) window->setRootViewController(nullptr);
        window.reset();
        browser.reset();
        nav.reset();
        HXViewManager::resetForTesting();
        // Drops the handlers that point into this fixture, so that a later test cannot reach its
        // destroyed vector through them.
        UIApplication::sharedApplication()->setOpenURLHandler(nullptr, nullptr);
        ViewsTest::TearDown();
    }

    // A browser in the application's navigation controller, on screen.
    void showBrowser(bool hideDone = false) {
        // Only the default is a browser with a close button. The flag is set before the browser
        // goes into a navigation controller and a window, so it is in place by the time the view
        // is shown.
        browser = HXWebViewController::create();
        browser->setHideDoneButton(hideDone);
        nav = HXNavigationController::navigationControllerWithRootViewController(browser);
        window = makeWindow();
        window->setRootViewController(nav);
        advanceInSteps(0.5);
    }
    // Loads and waits until the page is in (or the load failed).
    void loadAndWait(const std::string& path) {
        // The count is taken before the load starts, because waitForPage() reports success by
        // raising ends above this value. With ends at 0, before is 0 and ends becomes 1 when the
        // page is in.
        int before = ends;
        browser->loadURL(*NSURL::URLWithString(server.url(path)));
        waitForPage(before);
    }
    // The assertion sits in a helper, so a timeout records a failure and leaves only this
    // function. The calling test carries on with its next line.
    void waitForPage(int before) {
        ASSERT_TRUE(waitUntil([&] {
            // Being idle is not enough, since a new web view is idle too, so a request must exist
            // as well. That request may belong to an earlier page: when a redirect is refused, the
            // wait ends with the old page still shown. Tests that depend on the new content
            // therefore also wait for its title.
            if (!browser->webView()->isLoading() && browser->webView()->request()) ends = before + 1;
            return ends > before;
        }, 60)) << "the page never came";
    }
    // The address of the request the web view holds, which is not the same thing as current().
    // This one tells which page is shown, the other which address the controller keeps for share
    // and reload.
    std::string shownAddress() const {
        auto r = browser->webView()->request();
        return r ? r->URL().absoluteString() : "";
    }
    // A point of the page as laid out, in the web view (the page starts below the navigation bar).
    CGPoint onPage(CGFloat x, CGFloat y) const {
        // The scroll view's top inset pushes the page down below the bar. Adding it turns a height
        // within the page into a height within the web view, so y 20 lands in the first link
        // whatever the bar's height.
        return {x, y + browser->webView()->scrollView()->contentInset().top};
    }
    // Gives an empty string while the controller has no address yet, so comparisons need no
    // separate null check.
    std::string current() const { return browser->currentURL() ? browser->currentURL()->absoluteString() : ""; }

    UIWebViewTestServer server;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<HXWebViewController> browser;
    std::shared_ptr<UINavigationController> nav;
    std::vector<std::string> opened;
    // Number of waits that ended with a page in. Only waitForPage() changes it, and callers copy
    // it beforehand to tell a new end from an earlier one.
    int ends = 0;
};

TEST_F(WebViewControllerTest, TheToolbarHoldsBackForwardShareAndReloadAllDisabledBeforeTheFirstPage) {
    showBrowser();
    const auto& items = browser->toolbarItems();
    ASSERT_EQ(items.size(), 9u);
    // A null entry stands for a space. Buttons are at the odd positions 1, 3, 5 and 7 and spaces
    // at the even ones, 0 to 8, which makes nine items for four buttons.
    const UIBarButtonItemPtr expected[] = {nullptr, browser->backButton(), nullptr, browser->forwardButton(), nullptr,
                                           browser->actionButton(), nullptr, browser->refreshButton(), nullptr};
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        if (expected[i]) {
            EXPECT_EQ(items[i], expected[i]);
        } else {
            ASSERT_TRUE(items[i]->isSpace());
            // Positions 0 and 8 are fixed spaces of zero width and 2, 4 and 6 are flexible. The
            // flexible ones share the leftover width, which spreads the four buttons between the
            // two ends.
            bool edge = i == 0 || i == items.size() - 1;
            EXPECT_EQ(items[i]->systemItem(), edge ? UIBarButtonSystemItemFixedSpace : UIBarButtonSystemItemFlexibleSpace);
            if (edge) {
                EXPECT_EQ(items[i]->width(), 0.0);
            }
        }
    }
    for (auto& icon : {browser->backButton(), browser->forwardButton(), browser->refreshButton()}) {
        ASSERT_TRUE(icon->image()) << "the icon resources are there";
        EXPECT_EQ(icon->image()->size().width, 32.0);
        EXPECT_EQ(icon->image()->size().height, 28.0);
        EXPECT_EQ(icon->style(), UIBarButtonItemStylePlain);
    }
    EXPECT_TRUE(browser->actionButton()->isSystemItem());
    EXPECT_EQ(browser->actionButton()->systemItem(), UIBarButtonSystemItemAction);

    for (auto& item : {browser->backButton(), browser->forwardButton(), browser->refreshButton(), browser->actionButton()})
        EXPECT_FALSE(item->isEnabled());
    EXPECT_FALSE(nav->isToolbarHidden());
    // The navigation controller's own toolbar must have taken over the browser's items, beyond the
    // browser merely having a list of them.
    EXPECT_EQ(nav->toolbar()->items().size(), 9u);
    EXPECT_EQ(browser->title(), NSLocalizedString("status-generic-loading"));
    // A key without a translation comes back as the key itself, so the comparison above would pass
    // even with the text absent. This line rules that out.
    EXPECT_NE(browser->title(), "status-generic-loading") << "the key has a text";
    EXPECT_FALSE(browser->hidesBottomBarWhenPushed);
    EXPECT_TRUE(browser->webView()->scalesPageToFit());
    EXPECT_EQ(browser->webView()->superview(), browser->view());
    // The web view refers to its delegate weakly, hence the lock(). The browser owns the view, so
    // a strong reference back would keep both alive.
    EXPECT_EQ(browser->webView()->delegate().lock(), browser);
}

TEST_F(WebViewControllerTest, TheCloseButtonDismissesUnlessItIsHidden) {
    // Presented modally over a root screen, the close item takes the browser away.
    auto root = UIViewController::create();
    window = makeWindow();
    window->setRootViewController(root);
    browser = HXWebViewController::create();
    nav = HXNavigationController::navigationControllerWithRootViewController(browser);
    root->presentViewControllerAnimatedCompletion(nav, false, nullptr);
    advanceInSteps(0.5);
    auto done = browser->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(done);
    // The close item wraps a button as its custom view, so the tap is sent to that button and not
    // triggered on the bar item.
    auto button = std::dynamic_pointer_cast<HXButton>(done->customView());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->title().value_or(""), NSLocalizedString("close-label"));
    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // Lets the dismissal run to its end before the root is asked whether it still presents
    // something.
    advanceInSteps(1.0);
    EXPECT_FALSE(root->presentedViewController());

    auto pushed = HXWebViewController::create();
    pushed->setHideDoneButton(true);
    auto stack = HXNavigationController::navigationControllerWithRootViewController(pushed);
    // Asking for the view makes the controller load it, which is enough to set up the navigation
    // item. No window is needed for this half of the test.
    stack->view();
    EXPECT_FALSE(pushed->navigationItem()->rightBarButtonItem());
}

TEST_F(WebViewControllerTest, APageGivesItsTitleAndEnablesShareReloadAndBack) {
    showBrowser();
    loadAndWait("/page");
    EXPECT_EQ(browser->title(), "First page");
    EXPECT_EQ(current(), server.url("/page"));
    EXPECT_TRUE(browser->refreshButton()->isEnabled());
    EXPECT_TRUE(browser->actionButton()->isEnabled());
    // There is one page in the history at this point, so there is nowhere to go in either
    // direction, although share and reload are already usable.
    EXPECT_FALSE(browser->backButton()->isEnabled());
    EXPECT_FALSE(browser->forwardButton()->isEnabled());

    // A tapped link moves the address; back and forward follow the history.
    int before = ends;
    ASSERT_TRUE(browser->webView()->tapAtPoint(onPage(20, 20)));
    waitForPage(before);
    // The title is waited for separately, because waitForPage() can be satisfied while the
    // controller has yet to take over the new page's title.
    ASSERT_TRUE(waitUntil([&] { return browser->title() == "Second page"; }));
    EXPECT_EQ(current(), server.url("/second"));
    EXPECT_TRUE(browser->backButton()->isEnabled());
    browser->backButton()->trigger();
    ASSERT_TRUE(waitUntil([&] { return browser->title() == "First page"; }, 60));
    EXPECT_EQ(current(), server.url("/page")) << "going back is a navigation of its own";
    // After one step back the history still holds both pages with the first one current, so the
    // two arrows have swapped their states.
    EXPECT_TRUE(browser->forwardButton()->isEnabled());
    EXPECT_FALSE(browser->backButton()->isEnabled());
}

TEST_F(WebViewControllerTest, APageWithoutATitleGetsAnEmptyOne) {
    showBrowser();
    loadAndWait("/untitled");
    // The title must be replaced even when the page offers none. Otherwise the loading text set at
    // the start would stay in the bar.
    EXPECT_EQ(browser->title(), "");
}

TEST_F(WebViewControllerTest, LoadsOfTypeOtherAfterTheFirstKeepTheAddressThatShareAndReloadUse) {
    showBrowser();
    loadAndWait("/page");
    struct Case {
        const char* url;
        UIWebViewNavigationType type;
        // Null means that the address must stay as it was before the row. A row may also name an
        // unchanged address outright, as the redirect row does.
        const char* expected;   // the address afterwards
    };
    // The rows build on each other. The frame leaves /page in place, the link moves the address to
    // /link, the redirect of type Other leaves it at /link, and the form, history and reload rows
    // each move it to their own address. Reordering them changes what is expected.
    const Case cases[] = {
        {"http://127.0.0.1/frame", UIWebViewNavigationTypeOther, nullptr},   // a frame or a script: no change
        {"http://127.0.0.1/link", UIWebViewNavigationTypeLinkClicked, "http://127.0.0.1/link"},
        {"http://127.0.0.1/redirect", UIWebViewNavigationTypeOther, "http://127.0.0.1/link"},
        {"http://127.0.0.1/form", UIWebViewNavigationTypeFormSubmitted, "http://127.0.0.1/form"},
        {"http://127.0.0.1/history", UIWebViewNavigationTypeBackForward, "http://127.0.0.1/history"},
        {"http://127.0.0.1/reload", UIWebViewNavigationTypeReload, "http://127.0.0.1/reload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string before = current();
        NSURLRequest request(*NSURL::URLWithString(c.url));
        // The delegate method is called directly, so no request goes out. This shows that the
        // address is updated in the decision itself, before anything has loaded, and that each of
        // these web addresses is allowed to load.
        EXPECT_TRUE(browser->webViewShouldStartLoadWithRequestNavigationType(browser->webView().get(), request, c.type));
        EXPECT_EQ(current(), c.expected ? std::string(c.expected) : before);
    }

    // The first load sets the address whatever its type.
    auto fresh = HXWebViewController::create();
    NSURLRequest first(*NSURL::URLWithString("http://127.0.0.1/start"));
    fresh->webViewShouldStartLoadWithRequestNavigationType(fresh->webView().get(), first, UIWebViewNavigationTypeOther);
    ASSERT_TRUE(fresh->currentURL());
    EXPECT_EQ(fresh->currentURL()->absoluteString(), "http://127.0.0.1/start");
}

TEST_F(WebViewControllerTest, ATelephoneLinkGoesToTheSystemAndThePageStays) {
    showBrowser();
    loadAndWait("/page");
    // Height 60 falls in the second link, the telephone one. The opener is checked with no wait in
    // between, so the address has to be handed over during the tap itself.
    ASSERT_TRUE(browser->webView()->tapAtPoint(onPage(20, 60)));
    ASSERT_EQ(opened, std::vector<std::string>{"tel:+15551234"});
    EXPECT_FALSE(browser->webView()->isLoading());
    EXPECT_EQ(shownAddress(), server.url("/page"));
    EXPECT_EQ(current(), server.url("/page"));
    EXPECT_EQ(browser->title(), "First page");

    // Another program's address is refused and not handed on, even though the system could open it.
    ASSERT_TRUE(browser->webView()->tapAtPoint(onPage(20, 100)));
    // The count is still the one from the telephone link. The handler would have accepted this
    // address as well, so it is the browser's own choice of schemes that stops it.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_FALSE(browser->webView()->isLoading());
    EXPECT_EQ(current(), server.url("/page"));

    struct Case {
        const char* url;
        bool handedOn;
    };
    // Schemes are matched without regard to case, so SMS: and TEL: count like their lower-case
    // forms. The file address and the huxlo address are turned down and not passed on.
    const Case cases[] = {{"mailto:a@example.com", true}, {"SMS:+1555", true}, {"TEL:911", true},
                          {"file:///etc/passwd", false}, {"huxlo://g/1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        opened.clear();
        NSURLRequest request(*NSURL::URLWithString(c.url));
        EXPECT_FALSE(browser->webViewShouldStartLoadWithRequestNavigationType(browser->webView().get(), request,
                                                                               UIWebViewNavigationTypeLinkClicked));
        EXPECT_EQ(opened.size(), c.handedOn ? 1u : 0u);
        // A tapped link normally moves the address, as the /link row of the earlier test shows. A
        // refused one must not, or share and reload would act on a mail address.
        EXPECT_EQ(current(), server.url("/page"));
    }

    // What the system cannot open is left to the web view.
    UIApplication::sharedApplication()->setOpenURLHandler(nullptr, nullptr);
    NSURLRequest mail(*NSURL::URLWithString("mailto:a@example.com"));
    EXPECT_TRUE(browser->webViewShouldStartLoadWithRequestNavigationType(browser->webView().get(), mail,
                                                                          UIWebViewNavigationTypeLinkClicked));
}

// Only a link the person tapped leaves the client: the same address reached any other way (a
// redirect, a frame, a reload, a step back) is refused and handed to nobody.
TEST_F(WebViewControllerTest, OnlyATappedLinkHandsAnAddressToTheSystem) {
    showBrowser();
    loadAndWait("/page");
    struct Case {
        UIWebViewNavigationType type;
        bool handedOn;
    };
    const Case cases[] = {{UIWebViewNavigationTypeLinkClicked, true},   {UIWebViewNavigationTypeOther, false},
                          {UIWebViewNavigationTypeFormSubmitted, false}, {UIWebViewNavigationTypeBackForward, false},
                          {UIWebViewNavigationTypeReload, false},        {UIWebViewNavigationTypeFormResubmitted, false}};
    // Each navigation type is tried with each address, 18 combinations in all. The answer to the
    // web view is false in all of them, and the type alone decides whether the opener is called.
    for (const auto& c : cases) {
        for (const char* url : {"mailto:someone@example.test?subject=hi&attach=/etc/passwd", "tel:+15551234", "sms:+1555"}) {
            SCOPED_TRACE(std::string(url) + " type " + std::to_string(int(c.type)));
            opened.clear();
            NSURLRequest request(*NSURL::URLWithString(url));
            EXPECT_FALSE(browser->webViewShouldStartLoadWithRequestNavigationType(browser->webView().get(), request, c.type));
            // The address must arrive exactly as it was in the link, query included, and once
            // only.
            EXPECT_EQ(opened, c.handedOn ? std::vector<std::string>{url} : std::vector<std::string>{});
            EXPECT_EQ(current(), server.url("/page"));
        }
    }
}

// A page of the service emulator that answers with a redirect to a mail, telephone or text
// address, opened by the application or reached by a tapped link: nothing reaches the system
// opener, the page shown stays, and the address stays out of the log. A redirect to another web
// page is followed.
TEST_F(WebViewControllerTest, APageRedirectingOutOfTheBrowserStartsNothing) {
    HuxloTest::ServiceEmulator emulator;
    // The target is encoded because it has a query of its own. Left as it is, the & before attach
    // would end the to parameter early and the emulator would redirect to a shortened address.
    auto redirecting = [&](const std::string& to, int status) {
        return emulator.rootURL() + "/redirect?to=" + PercentEncoding::encodeQueryValue(to) +
               "&status=" + std::to_string(status);
    };
    const std::string probe = "mailto:someone@example.test?subject=hi&attach=/etc/passwd";
    showBrowser();
    loadAndWait("/page");
    struct Case {
        std::string to;
        int status;
    };
    // Each of the redirect statuses 301, 302, 303, 307 and 308 appears once, so following or
    // refusing cannot depend on one particular status.
    const Case cases[] = {{probe, 302}, {probe, 301}, {"tel:+15551234", 303}, {"sms:+1555", 307}, {"mailto:x@example.test", 308}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to + " " + std::to_string(c.status));
        opened.clear();
        // Clears any box a previous round has put up, so each round starts from the same screen.
        HXAlertView::resetForTesting();
        const std::string address = redirecting(c.to, c.status);
        int before = ends;
        browser->loadURL(*NSURL::URLWithString(address));
        waitForPage(before);
        EXPECT_TRUE(opened.empty()) << opened.front();
        EXPECT_EQ(browser->title(), "First page");
        EXPECT_EQ(shownAddress(), server.url("/page"));

        // The same redirect behind a link the person taps.
        server.page("/leave", "<html><head><title>Leaving</title></head><body style='margin:0'><a href='" + address +
                                  "' style='display:block;width:200px;height:40px'>away</a></body></html>");
        loadAndWait("/leave");
        ASSERT_EQ(browser->title(), "Leaving");
        before = ends;
        ASSERT_TRUE(browser->webView()->tapAtPoint(onPage(20, 20)));
        // The refused load leaves the old page in place, so no new title or address will appear to
        // wait for. The end of loading is the signal, and only then are the opener and the page
        // checked.
        ASSERT_TRUE(waitUntil([&] { return !browser->webView()->isLoading(); }, 60)) << "the redirect never ended";
        EXPECT_TRUE(opened.empty()) << opened.front();
        EXPECT_EQ(browser->title(), "Leaving");
        EXPECT_EQ(shownAddress(), server.url("/leave"));
        // Brings back the starting page, since the next round expects "First page" to be what
        // survives its redirect.
        loadAndWait("/page");
    }
    // The log is read once, after all rounds, so it covers redirects started by the application as
    // well as those behind a tapped link.
    std::ifstream log(Log::diagnosticLogPath());
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("someone@example.test"), std::string::npos) << "the address stays out of the log";
    EXPECT_EQ(text.find("+15551234"), std::string::npos);

    // A redirect to a page of the web site goes ahead.
    HXAlertView::resetForTesting();
    int before = ends;
    // The target is a path only and resolves against the emulator's root, so the redirect stays
    // within http. This is the counterpart that shows redirects as such are not blocked.
    browser->loadURL(*NSURL::URLWithString(redirecting("/terms", 302)));
    waitForPage(before);
    ASSERT_TRUE(waitUntil([&] { return browser->title() == "Terms of Service"; }, 60));
    EXPECT_EQ(shownAddress(), emulator.rootURL() + "/terms");
    EXPECT_TRUE(opened.empty());
}

TEST_F(WebViewControllerTest, CancelledAndPlugInLoadsShowNoNoticeOtherFailuresDo) {
    showBrowser();
    // A load stopped on its way.
    browser->loadURL(*NSURL::URLWithString(server.url("/hang")));
    // The load must really be under way before it is stopped, otherwise there would be nothing to
    // cancel and the check below would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return browser->webView()->isLoading(); }));
    browser->webView()->stopLoading();
    // Runs the loop briefly so that a failure reported after stopLoading() has returned would
    // still have time to put up a box.
    HuxloTest::runFor(0.1);
    EXPECT_FALSE(HXAlertView::isBoxOnScreen());

    struct Case {
        const char* domain;
        int code;
        bool shows;
    };
    // The domain alone does not decide: WebKitErrorDomain appears with codes that stay quiet, 204
    // and 102, and with 101, which shows a box. NSURLErrorDomain likewise has one row of each
    // kind.
    const Case cases[] = {{"WebKitErrorDomain", 204, false}, {"WebKitErrorDomain", 102, false},
                          {"NSURLErrorDomain", -999, false}, {"WebKitErrorDomain", 101, true},
                          {"NSURLErrorDomain", -1004, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " " + std::to_string(c.code));
        // Without this, the box of a row that shows one would still be on screen when a later row
        // is checked.
        HXAlertView::resetForTesting();
        browser->webViewDidFailLoadWithError(browser->webView().get(),
                                             NSError(c.domain, c.code, {{"NSLocalizedDescription", "It broke"}}));
        EXPECT_EQ(HXAlertView::isBoxOnScreen(), c.shows);
    }

    // A real failure: the page is not there.
    HXAlertView::resetForTesting();
    // No page was registered under this path, so the failure comes through a real load and not
    // through a direct call to the delegate.
    browser->loadURL(*NSURL::URLWithString(server.url("/missing")));
    ASSERT_TRUE(waitUntil([&] { return HXAlertView::isBoxOnScreen(); }, 60));
    auto box = boxInWindows();
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->messageLabel()->text().empty());
    // A failure notice has a single button to acknowledge it. The cancel button and the picture
    // exist in the box but must be hidden.
    EXPECT_FALSE(box->confirmButton()->isHidden());
    EXPECT_EQ(box->confirmButton()->title().value_or(""), NSLocalizedString("generic-ok"));
    EXPECT_TRUE(box->cancelButton()->isHidden());
    EXPECT_TRUE(box->imageView()->isHidden());

    // Without a description the box names the domain and the code.
    HXAlertView::resetForTesting();
    // The description is present but empty, and it has to be treated like a missing one. The text
    // is then built from the domain, a dash and the code, giving "SomeDomain - 42".
    browser->webViewDidFailLoadWithError(browser->webView().get(),
                                         NSError("SomeDomain", 42, {{"NSLocalizedDescription", ""}}));
    box = boxInWindows();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->messageLabel()->text(), "SomeDomain - 42");
}

TEST_F(WebViewControllerTest, ReloadLoadsThePageAgainUnlessALoadIsUnderWay) {
    showBrowser();
    // With no address yet, a refresh must return quietly and send nothing, which the server's
    // empty request list confirms.
    browser->refresh();   // nothing shown yet: nothing to reload
    EXPECT_TRUE(server.requests().empty());
    loadAndWait("/page");
    ASSERT_EQ(server.requestsFor("/page").size(), 1u);

    int before = ends;
    browser->refreshButton()->trigger();
    // The server's count is checked before waitForPage(), because the page already shown meets
    // that function's condition until the new load begins. The count going from 1 to 2 proves that
    // the page was fetched again.
    ASSERT_TRUE(waitUntil([&] { return server.requestsFor("/page").size() == 2; }, 60));
    waitForPage(before);

    // While another page is on its way, reload does nothing.
    browser->loadURL(*NSURL::URLWithString(server.url("/hang")));
    ASSERT_TRUE(waitUntil([&] { return browser->webView()->isLoading(); }));
    browser->refresh();
    // Allows time for an unwanted request to reach the server. Checking the count at once could
    // miss one that was still on its way.
    HuxloTest::runFor(0.2);
    EXPECT_EQ(server.requestsFor("/page").size(), 2u);
    // The refresh must leave the running load alone as well, neither stopping it nor replacing it.
    EXPECT_TRUE(browser->webView()->isLoading());
    browser->webView()->stopLoading();
}

TEST_F(WebViewControllerTest, TheShareSheetOpensInTheBrowserOrCopiesTheAddress) {
    showBrowser();
    loadAndWait("/page");
    struct Case {
        int button;   // 0 open, 1 copy, 2 cancel
        std::vector<std::string> opened;
        std::string pasteboard;
    };
    // Opening hands the address to the system and leaves the pasteboard empty, copying does the
    // reverse, and cancelling does neither. The position of a button in the sheet is its number
    // here, so the order checked below matters.
    const Case cases[] = {{0, {server.url("/page")}, ""}, {1, {}, server.url("/page")}, {2, {}, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        opened.clear();
        UIPasteboard::generalPasteboard().clear();
        browser->actionButton()->trigger();
        auto sheet = browser->shareSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(sheet->isVisible());
        ASSERT_EQ(sheet->numberOfButtons(), 3);
        EXPECT_EQ(sheet->buttonTitleAtIndex(0), NSLocalizedString("open-in-safari-label"));
        EXPECT_EQ(sheet->buttonTitleAtIndex(1), NSLocalizedString("copy-label"));
        EXPECT_EQ(sheet->buttonTitleAtIndex(2), NSLocalizedString("cancel-label"));
        EXPECT_EQ(sheet->cancelButtonIndex(), 2);
        sheet->buttons()[size_t(c.button)]->sendActionsForControlEvents(UIControlEventTouchUpInside);
        advanceInSteps(0.5);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(UIPasteboard::generalPasteboard().string(), c.pasteboard);
        // A separate check is needed because an empty string() alone would not tell an untouched
        // pasteboard from one holding an empty text.
        EXPECT_EQ(UIPasteboard::generalPasteboard().hasStrings(), !c.pasteboard.empty());
    }
}

TEST_F(WebViewControllerTest, TheBarsAreDrawnInTheBrowsersColours) {
    showBrowser();
    loadAndWait("/untitled");
    advanceInSteps(0.5);
    auto tint = nav->toolbar()->tintColor();
    ASSERT_TRUE(tint);
    CGFloat r = 0, g = 0, b = 0, a = 0;
    tint->getRedGreenBlueAlpha(&r, &g, &b, &a);
    // These fractions are the tint that the pixel count further down looks for: 0.510, 0.506 and
    // 0.482 times 255 round to 130, 129 and 123.
    EXPECT_NEAR(r, 0.510, 1e-3);
    EXPECT_NEAR(g, 0.506, 1e-3);
    EXPECT_NEAR(b, 0.482, 1e-3);
    EXPECT_NEAR(a, 1.0, 1e-3);

    cairo_surface_t* s = window->compositedSurface();
    const CGSize screen = UIScreen::mainScreen()->bounds().size;
    RGBA bar = surfacePixel(s, 5, 40);
    EXPECT_TRUE(bar.near(39, 163, 240, 255, 8)) << "navigation bar " << bar.str();
    // A null target view converts to window coordinates, the same space as the composited surface
    // that is sampled.
    CGRect toolbar = nav->toolbar()->convertRectToView(nav->toolbar()->bounds(), nullptr);
    EXPECT_NEAR(CGRectGetMaxY(toolbar), screen.height, 0.5) << "the toolbar is along the bottom";
    EXPECT_EQ(toolbar.size.height, UIToolbar::kHeight);
    // The reload icon, enabled now, is drawn in the bar's grey tint, which stands out on the light bar.
    auto icon = nav->toolbar()->itemViews()[7];
    ASSERT_TRUE(icon);
    CGRect iconFrame = icon->convertRectToView(icon->bounds(), nullptr);
    int tinted = 0;
    // Goes over the icon's whole frame one step at a time and counts pixels within 6 of the tint.
    // Edge pixels blend with the bar and may fall outside that range, so a minimum count is asked
    // for and not an exact shape.
    for (double y = iconFrame.origin.y; y < CGRectGetMaxY(iconFrame); y += 1)
        for (double x = iconFrame.origin.x; x < CGRectGetMaxX(iconFrame); x += 1)
            if (surfacePixel(s, x, y).near(130, 129, 123, 255, 6)) ++tinted;
    // Sampled close to the left edge, away from the icons, to get the colour of the bar itself.
    RGBA plain = surfacePixel(s, 2, toolbar.origin.y + 22);
    EXPECT_GT(plain.r, 200) << "the bar itself is light " << plain.str();
    EXPECT_GT(tinted, 20) << "icon pixels in the tint";
}

TEST_F(WebViewControllerTest, ThePageStartsBelowTheNavigationBarAndEndsAboveTheToolbar) {
    // A red strip marks the first 30 pixels and a blue one the last 30, with 1500 white ones
    // between. The page is 1560 high, so the two ends can be checked separately by scrolling.
    server.page("/long", "<html><body style='margin:0'>"
                         "<div style='height:30px;background:#ff0000'></div>"
                         "<div style='height:1500px;background:#ffffff'></div>"
                         "<div style='height:30px;background:#0000ff'></div></body></html>");
    showBrowser();
    loadAndWait("/long");
    advanceInSteps(0.5);
    cairo_surface_t* s = window->compositedSurface();
    cairo_surface_write_to_png(s, HuxloTest::screenshotPath("web-browser-page-top").c_str());
    CGRect bar = nav->navigationBar()->convertRectToView(nav->navigationBar()->bounds(), nullptr);
    // Ten below the bar falls inside the 30 pixel red strip only if the page starts at the bar's
    // lower edge. A page starting at the top of the screen would have its strip behind the bar.
    RGBA top = surfacePixel(s, 10, CGRectGetMaxY(bar) + 10);
    EXPECT_TRUE(top.near(255, 0, 0, 255, 8)) << "the page's first lines show under the bar " << top.str();

    auto scroll = browser->webView()->scrollView();
    // Goes to the furthest offset the scroll view allows. If that limit ignored the toolbar, the
    // blue strip would end up behind it and the sample above the toolbar would not be blue.
    scroll->setContentOffset(scroll->maximumContentOffset());
    advanceInSteps(0.5);
    // The surface is asked for again because the scrolled page has to be composited first. The
    // toolbar's frame is likewise taken from the current layout.
    s = window->compositedSurface();
    CGRect toolbar = nav->toolbar()->convertRectToView(nav->toolbar()->bounds(), nullptr);
    RGBA bottom = surfacePixel(s, 10, toolbar.origin.y - 10);
    EXPECT_TRUE(bottom.near(0, 0, 255, 255, 8)) << "the page's last lines show above the toolbar " << bottom.str();
}

// The view manager's web-address call.
class ViewManagerWebTest : public WebViewControllerTest {
protected:
    void showRoot() {
        window = makeWindow();
        window->setRootViewController(HXViewManager::sharedManager().mainViewController());
        advanceInSteps(0.5);
    }
    static std::shared_ptr<UIViewController> presented() {
        return HXViewManager::sharedManager().mainViewController()->presentedViewController();
    }
    // Returns null when nothing is presented, when the presented screen is not a navigation
    // controller, or when its first screen is no browser. That makes it usable as a condition to
    // poll while the presentation is pending.
    static std::shared_ptr<HXWebViewController> presentedBrowser() {
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(presented());
        if (!navigation || navigation->viewControllers().empty()) return nullptr;
        return std::dynamic_pointer_cast<HXWebViewController>(navigation->viewControllers().front());
    }
};

TEST_F(ViewManagerWebTest, AWebAddressOpensTheBrowserModallyWithDoneAsDismissable) {
    showRoot();
    auto& views = HXViewManager::sharedManager();
    struct Case {
        std::string url;
        bool dismissable;
    };
    // The second address has its scheme in capitals and must still count as a web address. Both
    // rows ask for the other modals to be cleared, so the second browser replaces the first.
    const Case cases[] = {{server.url("/page"), true}, {"HTTP://127.0.0.1:" + std::to_string(server.port()) + "/second", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        views.showModalWebViewForURLDismissableClearAllOtherModals(c.url, c.dismissable, true);
        advanceInSteps(1.0);
        auto shown = presentedBrowser();
        ASSERT_TRUE(shown);
        // Dismissable is the opposite of hiding the close button: true in the first row gives a
        // close item, false in the second gives none.
        EXPECT_EQ(shown->hideDoneButton(), !c.dismissable);
        EXPECT_EQ(bool(shown->navigationItem()->rightBarButtonItem()), c.dismissable);
        ASSERT_TRUE(waitUntil([&] { return shown->webView()->request().has_value(); }, 60));
        EXPECT_TRUE(opened.empty());
        // The next call clears this one away.
    }
    EXPECT_FALSE(presented()->presentedViewController()) << "clearing leaves one modal screen";

    // Without clearing the browser goes over the top-most screen.
    views.showModalWebViewForURLDismissableClearAllOtherModals(server.url("/untitled"), true, false);
    advanceInSteps(1.0);
    auto over = std::dynamic_pointer_cast<UINavigationController>(presented()->presentedViewController());
    ASSERT_TRUE(over);
    EXPECT_TRUE(std::dynamic_pointer_cast<HXWebViewController>(over->viewControllers().front()));
}

TEST_F(ViewManagerWebTest, OtherAddressesGoToTheSystemOpenerAndNoneDoesNothing) {
    showRoot();
    auto& views = HXViewManager::sharedManager();
    struct Case {
        std::optional<std::string> url;
        std::vector<std::string> opened;
    };
    // Mail and telephone addresses go to the opener. The ftp and otherapp addresses are dropped
    // although the handler would accept them, and an absent address is a valid argument that has
    // no effect.
    const Case cases[] = {
        {"mailto:someone@example.com", {"mailto:someone@example.com"}},
        {"tel:+15551234", {"tel:+15551234"}},
        {"ftp://example.com/file", {}},
        {"otherapp://x", {}},
        {std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("none"));
        opened.clear();
        views.showModalWebViewForURLDismissableClearAllOtherModals(c.url, true, false);
        advanceInSteps(0.5);
        EXPECT_EQ(opened, c.opened);
        EXPECT_FALSE(presented());
    }
    // What the system cannot open stays unopened.
    UIApplication::sharedApplication()->setOpenURLHandler([](const std::string&) { return false; },
                                                          [this](const std::string& url) {
                                                              opened.push_back(url);
                                                              return true;
                                                          });
    opened.clear();
    views.showModalWebViewForURLDismissableClearAllOtherModals("mailto:someone@example.com", true, false);
    EXPECT_TRUE(opened.empty());
}

TEST_F(ViewManagerWebTest, ACallFromAnotherThreadPresentsOnTheMainThread) {
    showRoot();
    std::string url = server.url("/page");
    // The main thread is blocked in join() while the call runs, so the call must return without
    // waiting for the main thread. A version that waited for the presentation to happen would hang
    // here.
    std::thread([url] {
        HXViewManager::sharedManager().showModalWebViewForURLDismissableClearAllOtherModals(url, false, false);
    }).join();
    EXPECT_FALSE(presented()) << "not before the main thread runs it";
    // Time is advanced within the condition, so the queued work and the presentation it starts can
    // both proceed while polling.
    ASSERT_TRUE(waitUntil([&] {
        advanceInSteps(0.05);
        return presentedBrowser() != nullptr;
    }));
    EXPECT_TRUE(presentedBrowser()->hideDoneButton());
}

// The browser, its navigation controller and the root that presents them go when their window
// does, wherever the page's load and the screen's move in or out stand: the page may finish
// before or after the screen leaves, and the animations may never be played out.
TEST_F(ViewManagerWebTest, TheBrowserGoesWithItsWindowWhereverItsPageAndItsMoveStand) {
    struct Case {
        const char* name;
        const char* path;     // "/hang" never answers
        double shownFor;      // seconds of the move in played before the window goes
        bool waitForPage;     // the page is in before the window goes
        bool dismiss;         // dismissed (animated) first, the window going part way through
    };
    const Case cases[] = {
        {"still moving in, page loading", "/hang", 0.05, false, false},
        {"still moving in, page in", "/page", 0.05, true, false},
        {"shown, page in", "/page", 1.0, true, false},
        {"moving out, page in", "/page", 1.0, true, true},
        {"moving out, page loading", "/hang", 1.0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner block because they are read after it, while the strong
        // pointers taken inside it must be gone by then.
        std::weak_ptr<UIViewController> weakRoot, weakNavigation;
        std::weak_ptr<HXWebViewController> weakBrowser;
        {
            showRoot();
            auto& views = HXViewManager::sharedManager();
            std::string url = server.url(c.path);
            // The call is made from another thread, so the presentation is queued and takes place
            // while the main thread polls below, not inside this call.
            std::thread([url] {
                HXViewManager::sharedManager().showModalWebViewForURLDismissableClearAllOtherModals(url, false, false);
            }).join();
            ASSERT_TRUE(waitUntil([&] { return presentedBrowser() != nullptr; })) << "the browser to be presented";
            advanceInSteps(c.shownFor);
            // A local owner that hides the fixture's member of the same name. It must end with the
            // block, or the test itself would keep the browser alive.
            auto browser = presentedBrowser();
            if (c.waitForPage) {
                ASSERT_TRUE(waitUntil([&] { return browser->title() == "First page"; })) << "the page's title";
            }
            if (c.dismiss) {
                views.dismissAllModals();
                advanceInSteps(0.1);
                // Only 0.1 of the animated dismissal has been played, and the root must still
                // report the screen. If it were already gone, the row would no longer test a
                // window lost part way through.
                ASSERT_TRUE(presented()) << "still moving out";
            }
            weakRoot = views.mainViewController();
            weakNavigation = presented();
            weakBrowser = browser;
        }
        // The root is detached and the window released before the view manager is reset, because
        // the manager also gives access to the main view controller and would otherwise keep it.
        window->setRootViewController(nullptr);
        window.reset();
        HXViewManager::resetForTesting();
        // What a stopped run loop leaves: animations that never end.
        CAAnimationScheduler::shared().reset();
        // Releasing the browser may need the run loop to turn, so it is polled for with a limit.
        // The navigation controller and the root get no wait of their own and must be gone by the
        // time the browser is.
        EXPECT_TRUE(waitUntil([&] { return weakBrowser.expired(); }, 10)) << "the browser outlived its window";
        EXPECT_TRUE(weakNavigation.expired()) << "the browser's navigation controller outlived its window";
        EXPECT_TRUE(weakRoot.expired()) << "the root outlived its window";
    }
}

}  // namespace
