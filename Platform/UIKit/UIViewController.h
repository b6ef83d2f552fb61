#pragma once
// A controller of one view and its life cycle: loading (loadView, viewDidLoad), appearing and
// disappearing (will/did, in order, forwarded to child controllers), rotation, memory warnings,
// child controllers, and modal presentation (full screen; form and page sheets on the pad).

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/UIKit/UIKitTypes.h"
#include "Platform/UIKit/UIResponder.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class UIView;
class UIWindow;
class UINavigationController;
class UINavigationItem;
class UIBarButtonItem;

class UIViewController : public UIResponder {
public:
    UIViewController();
    ~UIViewController() override;
    static std::shared_ptr<UIViewController> create() { return std::make_shared<UIViewController>(); }

    // The view, loaded on first use: loadView, then viewDidLoad.
    std::shared_ptr<UIView> view();
    void setView(std::shared_ptr<UIView> view);
    bool isViewLoaded() const { return view_ != nullptr; }
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillUnload() {}
    virtual void viewDidUnload() {}
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}

    // Appearance: begin with true (appearing) or false, then end; the callbacks run once per change
    // and go on to the children when shouldAutomaticallyForwardAppearanceMethods.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    virtual bool shouldAutomaticallyForwardAppearanceMethods() const { return true; }
    // Whether a child's view entering or leaving the window while this controller is on screen
    // makes the child appear or disappear (containers that manage it themselves say no).
    virtual bool forwardsAppearanceByViewHierarchy() const { return shouldAutomaticallyForwardAppearanceMethods(); }
    bool isAppearing() const { return appearance_ == Appearing; }
    bool isVisible() const { return appearance_ == Appeared || appearance_ == Appearing; }
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    bool isMovingToParentViewController() const { return movingToParent_; }
    bool isMovingFromParentViewController() const { return movingFromParent_; }

    std::string title() const { return title_; }
    virtual void setTitle(const std::string& t);
    std::shared_ptr<UINavigationItem> navigationItem();
    std::shared_ptr<UINavigationController> navigationController() const;
    NSInteger tag = 0;

    // Containment.
    std::shared_ptr<UIViewController> parentViewController() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const { return children_; }
    void addChildViewController(std::shared_ptr<UIViewController> child);
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(UIViewController* parent) {}
    virtual void didMoveToParentViewController(UIViewController* parent) {}

    // Modal presentation.
    using Completion = std::function<void()>;
    void presentViewControllerAnimatedCompletion(std::shared_ptr<UIViewController> vc, bool animated,
                                                 Completion completion);
    void dismissViewControllerAnimatedCompletion(bool animated, Completion completion);
    void presentModalViewControllerAnimated(std::shared_ptr<UIViewController> vc, bool animated) {
        presentViewControllerAnimatedCompletion(std::move(vc), animated, nullptr);
    }
    void dismissModalViewControllerAnimated(bool animated) { dismissViewControllerAnimatedCompletion(animated, nullptr); }
    std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<UIViewController> presentingViewController() const;
    std::shared_ptr<UIViewController> modalViewController() const { return presented_; }
    UIModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(UIModalPresentationStyle s) { presentationStyle_ = s; }
    UIModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(UIModalTransitionStyle s) { transitionStyle_ = s; }
    bool definesPresentationContext = false;
    bool modalInPopover = false;

    // Rotation.
    virtual bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o);
    virtual bool shouldAutorotate() { return true; }
    virtual unsigned supportedInterfaceOrientations();
    virtual void willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration);
    virtual void willAnimateRotationToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration);
    virtual void didRotateFromInterfaceOrientation(UIInterfaceOrientation from);
    UIInterfaceOrientation interfaceOrientation() const { return orientation_; }
    void setInterfaceOrientation(UIInterfaceOrientation o);

    // Memory warnings: to this controller, its children and what it presents.
    virtual void didReceiveMemoryWarning() {}
    void deliverMemoryWarning();

    // Sizes and bars.
    CGSize preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(CGSize s) { preferredContentSize_ = s; }
    CGSize contentSizeForViewInPopover() const { return preferredContentSize_; }
    void setContentSizeForViewInPopover(CGSize s) { preferredContentSize_ = s; }
    virtual UIStatusBarStyle preferredStatusBarStyle() const { return UIStatusBarStyleDefault; }
    virtual bool prefersStatusBarHidden() const { return false; }
    void setNeedsStatusBarAppearanceUpdate();
    unsigned edgesForExtendedLayout = UIRectEdgeAll;
    bool automaticallyAdjustsScrollViewInsets = true;
    bool extendedLayoutIncludesOpaqueBars = false;
    bool hidesBottomBarWhenPushed = false;
    bool wantsFullScreenLayout = false;
    const std::vector<std::shared_ptr<UIBarButtonItem>>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) { setToolbarItemsAnimated(std::move(items), false); }
    void setToolbarItemsAnimated(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated);
    bool isEditing() const { return editing_; }
    virtual void setEditingAnimated(bool editing, bool animated) { editing_ = editing; }

    std::shared_ptr<UIResponder> nextResponder() const override;

    // Set by the window whose root this is.
    void setWindowHost(UIWindow* w) { windowHost_ = w; }
    UIWindow* windowHost() const { return windowHost_; }
    // Internal: set by containers while they move a child in or out.
    void setMovingFlags(bool toParent, bool fromParent) {
        movingToParent_ = toParent;
        movingFromParent_ = fromParent;
    }

protected:
    // Children that appearance callbacks go to (default: those whose views are in this view).
    virtual std::vector<std::shared_ptr<UIViewController>> childrenForAppearance() const;
    // The window this controller's view is in, or its host window.
    std::shared_ptr<UIWindow> hostWindow();

private:
    friend class UIView;
    enum AppearanceState { Disappeared, Appearing, Appeared, Disappearing };
    void finishPresentation(std::shared_ptr<UIViewController> vc, Completion completion);

    std::shared_ptr<UIView> view_;
    std::string title_;
    std::shared_ptr<UINavigationItem> navigationItem_;
    std::weak_ptr<UIViewController> parent_;
    std::vector<std::shared_ptr<UIViewController>> children_;
    std::shared_ptr<UIViewController> presented_;
    std::weak_ptr<UIViewController> presenting_;
    UIModalPresentationStyle presentationStyle_ = UIModalPresentationFullScreen;
    UIModalTransitionStyle transitionStyle_ = UIModalTransitionStyleCoverVertical;
    AppearanceState appearance_ = Disappeared;
    bool appearanceAnimated_ = false;
    bool beingPresented_ = false, beingDismissed_ = false;
    bool movingToParent_ = false, movingFromParent_ = false;
    UIInterfaceOrientation orientation_ = UIInterfaceOrientationPortrait;
    CGSize preferredContentSize_ = CGSizeZero;
    std::vector<std::shared_ptr<UIBarButtonItem>> toolbarItems_;
    bool editing_ = false;
    UIWindow* windowHost_ = nullptr;
    // Where a full-screen presentation took this controller's view from.
    std::weak_ptr<UIView> hiddenSuperview_;
    size_t hiddenIndex_ = 0;
    std::shared_ptr<UIView> dimmingView_;
    bool presentedFullScreen_ = false;
};

using UIViewControllerPtr = std::shared_ptr<UIViewController>;
