#pragma once
// A stack of controllers with a navigation bar over them and an optional tool bar below: push,
// pop, pop to a controller or the root, replace the stack; only the top controller is on screen.
// Animated moves slide over 0.35 s; appearance callbacks go to the controllers that come and go.

#include "Platform/UIKit/UIViewController.h"

#include <functional>
#include <memory>
#include <vector>

class UINavigationBar;
class UIToolbar;
class UINavigationController;

class UINavigationControllerDelegate {
public:
    virtual ~UINavigationControllerDelegate() = default;
    virtual void navigationControllerWillShowViewControllerAnimated(UINavigationController& nav, UIViewController& vc,
                                                                    bool animated) {}
    virtual void navigationControllerDidShowViewControllerAnimated(UINavigationController& nav, UIViewController& vc,
                                                                   bool animated) {}
};

class UINavigationController : public UIViewController {
public:
    UINavigationController();
    explicit UINavigationController(std::shared_ptr<UIViewController> root);
    static std::shared_ptr<UINavigationController> create(std::shared_ptr<UIViewController> root = nullptr);
    // With bars of the given classes (a subclass of the bar draws its own look).
    template <class Bar, class Toolbar = UIToolbar>
    static std::shared_ptr<UINavigationController> createWithNavigationBarClassToolbarClass() {
        auto nav = std::make_shared<UINavigationController>();
        nav->makeBar_ = [] { return std::static_pointer_cast<UINavigationBar>(std::make_shared<Bar>()); };
        nav->makeToolbar_ = [] { return std::static_pointer_cast<UIToolbar>(std::make_shared<Toolbar>()); };
        return nav;
    }

    static constexpr double kTransitionDuration = 0.35;

    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> vcs) { setViewControllersAnimated(std::move(vcs), false); }
    virtual void setViewControllersAnimated(std::vector<std::shared_ptr<UIViewController>> vcs, bool animated);
    std::shared_ptr<UIViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    // The top controller, or what it presents.
    std::shared_ptr<UIViewController> visibleViewController() const;

    virtual void pushViewControllerAnimated(std::shared_ptr<UIViewController> vc, bool animated);
    std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
    std::vector<std::shared_ptr<UIViewController>> popToViewControllerAnimated(const std::shared_ptr<UIViewController>& vc,
                                                                               bool animated);
    std::vector<std::shared_ptr<UIViewController>> popToRootViewControllerAnimated(bool animated);

    std::shared_ptr<UINavigationBar> navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool h) { setNavigationBarHiddenAnimated(h, false); }
    void setNavigationBarHiddenAnimated(bool h, bool animated);
    std::shared_ptr<UIToolbar> toolbar();
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool h) { setToolbarHiddenAnimated(h, false); }
    void setToolbarHiddenAnimated(bool h, bool animated);

    std::shared_ptr<UINavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UINavigationControllerDelegate> d) { delegate_ = std::move(d); }

    // A controller of the stack changed its tool bar items.
    void toolbarItemsChanged(UIViewController* vc, bool animated);
    // The frame the top controller's view gets (bars and the status bar considered).
    CGRect contentFrameFor(const UIViewController& vc);

    void loadView() override;
    void viewDidLayoutSubviews() override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override;
    unsigned supportedInterfaceOrientations() override;
    UIStatusBarStyle preferredStatusBarStyle() const override;
    bool forwardsAppearanceByViewHierarchy() const override { return false; }

protected:
    std::vector<std::shared_ptr<UIViewController>> childrenForAppearance() const override;
    // Subclasses that draw their own bar choose its class before the bar is first made.
    template <class Bar>
    void useNavigationBarClass() {
        makeBar_ = [] { return std::static_pointer_cast<UINavigationBar>(std::make_shared<Bar>()); };
    }

private:
    void transition(std::shared_ptr<UIViewController> from, std::shared_ptr<UIViewController> to, bool push,
                    bool animated, std::vector<std::shared_ptr<UIViewController>> removed);
    void layoutBars();
    void syncBarItems(bool animated);
    double topInset() const;

    std::function<std::shared_ptr<UINavigationBar>()> makeBar_;
    std::function<std::shared_ptr<UIToolbar>()> makeToolbar_;
    std::vector<std::shared_ptr<UIViewController>> stack_;
    std::shared_ptr<UINavigationBar> bar_;
    std::shared_ptr<UIToolbar> toolbar_;
    std::weak_ptr<UINavigationControllerDelegate> delegate_;
    bool barHidden_ = false;
    bool toolbarHidden_ = true;
    int transitions_ = 0;
};

using UINavigationControllerPtr = std::shared_ptr<UINavigationController>;
