#pragma once
// The in-app browser: one web page filling the screen, its title in the navigation bar, and a
// toolbar with back, forward, share and reload. It always lives in a navigation controller and
// uses that controller's toolbar. Make it with create(), optionally setHideDoneButton(true) when
// it is pushed on a stack (the stack's own back button stays), then loadURL().

#include "Platform/Foundation/NSURL.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWebView.h"

#include <memory>
#include <optional>
#include <string>

class SA_ActionSheet;

class HXWebViewController : public UIViewController, public UIWebViewDelegate {
public:
    HXWebViewController();
    ~HXWebViewController() override;
    // Makes the web view (this screen is its delegate) and the four toolbar items.
    static std::shared_ptr<HXWebViewController> create();

    // Whether an address a tapped link leads to may be handed to the system's opener: mail,
    // telephone and text-message addresses only, so that no page can start other programs through
    // it. Addresses a page leads to by itself (redirects, frames) are never handed on.
    static bool isAddressForSystemOpener(const std::string& url);

    const std::shared_ptr<UIWebView>& webView() const { return webView_; }
    bool hideDoneButton() const { return hideDoneButton_; }
    void setHideDoneButton(bool hide) { hideDoneButton_ = hide; }
    const std::shared_ptr<UIBarButtonItem>& backButton() const { return backButton_; }
    const std::shared_ptr<UIBarButtonItem>& forwardButton() const { return forwardButton_; }
    const std::shared_ptr<UIBarButtonItem>& refreshButton() const { return refreshButton_; }
    const std::shared_ptr<UIBarButtonItem>& actionButton() const { return actionButton_; }
    // The address the user navigated to; share and reload use it.
    const std::optional<NSURL>& currentURL() const { return currentURL_; }
    // The share sheet last shown (none once it has gone).
    std::shared_ptr<SA_ActionSheet> shareSheet() const { return shareSheet_.lock(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;
    unsigned supportedInterfaceOrientations() override;

    void loadURL(const NSURL& url);
    void setEnabledStatusForToolbarItems();
    void refresh();
    void back();
    void forward();
    // The share sheet: open in the system browser, copy the address, cancel.
    void actionButtonHit();

    bool webViewShouldStartLoadWithRequestNavigationType(UIWebView* webView, const NSURLRequest& request,
                                                         UIWebViewNavigationType navigationType) override;
    void webViewDidStartLoad(UIWebView* webView) override;
    void webViewDidFinishLoad(UIWebView* webView) override;
    void webViewDidFailLoadWithError(UIWebView* webView, const NSError& error) override;

private:
    void fitPageBetweenBars();
    std::shared_ptr<UIWebView> webView_;
    bool hideDoneButton_ = false;
    std::shared_ptr<UIBarButtonItem> backButton_, forwardButton_, refreshButton_, actionButton_;
    std::optional<NSURL> currentURL_;
    std::weak_ptr<SA_ActionSheet> shareSheet_;
};
