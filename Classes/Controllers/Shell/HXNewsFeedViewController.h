#pragma once
// The news feed: the service's news page (kept by the settings store) shown in a web view inside
// the centre pane, with a short message when there is none. Seeing it clears the news-unread flag.
// Links the user taps go on: the application's own links to the system, web links to the in-app
// browser presented over the feed; nothing else the page asks for loads.

#include "Classes/Network/HXBaseOperationDelegate.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWebView.h"

#include <memory>

class UILabel;

class HXNewsFeedViewController : public UIViewController, public UIWebViewDelegate, public HXBaseOperationDelegate {
public:
    HXNewsFeedViewController();
    ~HXNewsFeedViewController() override;
    static std::shared_ptr<HXNewsFeedViewController> create() { return std::make_shared<HXNewsFeedViewController>(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    void updateNews();
    void updateNewsNotificationHandler();
    void finishedOperation(HXBaseOperation& operation) override;
    bool webViewShouldStartLoadWithRequestNavigationType(UIWebView* webView, const NSURLRequest& request,
                                                         UIWebViewNavigationType navigationType) override;

    const std::shared_ptr<UIWebView>& webview() const { return webview_; }
    const std::shared_ptr<UILabel>& noNewsLabel() const { return noNewsLabel_; }

private:
    std::shared_ptr<UIWebView> webview_;
    std::shared_ptr<UILabel> noNewsLabel_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
