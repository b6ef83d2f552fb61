#pragma once
// The client's own composer for posting a text to the signed-in user's Facebook feed through
// the Facebook session: the text starts as the group's invitation and can be edited first. One
// post runs at a time; a post that fails keeps the screen and its text for another try.

#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>

class HXAlertView;
class UITextView;

class HXShareToFacebookViewController : public UIViewController {
public:
    explicit HXShareToFacebookViewController(const std::string& initialText);
    static std::shared_ptr<HXShareToFacebookViewController> initWithInitialText(const std::string& text) {
        return std::make_shared<HXShareToFacebookViewController>(text);
    }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override;
    unsigned supportedInterfaceOrientations() override;

    void share();
    void close();

    const std::shared_ptr<UITextView>& composeTextView() const { return composeTextView_; }
    const std::shared_ptr<HXAlertView>& alertView() const { return alertView_; }
    bool isPosting() const { return posting_; }

private:
    std::shared_ptr<UITextView> composeTextView_;
    std::shared_ptr<HXAlertView> alertView_;
    bool posting_ = false;
};
