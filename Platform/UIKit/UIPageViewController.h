#pragma once
// Pages of controllers side by side in a paging scroll view: the data source gives the page before
// and after the current one, a swipe settles on a neighbour, and the delegate hears when a
// transition finished. Only the scroll style is built.

#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <vector>

class UIPageViewController;

enum UIPageViewControllerNavigationDirection { UIPageViewControllerNavigationDirectionForward,
                                               UIPageViewControllerNavigationDirectionReverse };

class UIPageViewControllerDataSource {
public:
    virtual ~UIPageViewControllerDataSource() = default;
    virtual std::shared_ptr<UIViewController> pageViewControllerViewControllerBeforeViewController(
        UIPageViewController* pageViewController, const std::shared_ptr<UIViewController>& viewController) = 0;
    virtual std::shared_ptr<UIViewController> pageViewControllerViewControllerAfterViewController(
        UIPageViewController* pageViewController, const std::shared_ptr<UIViewController>& viewController) = 0;
};

class UIPageViewControllerDelegate {
public:
    virtual ~UIPageViewControllerDelegate() = default;
    virtual void pageViewControllerDidFinishAnimatingPreviousViewControllersTransitionCompleted(
        UIPageViewController* pageViewController, bool finished,
        const std::vector<std::shared_ptr<UIViewController>>& previousViewControllers, bool completed) {}
};

class UIPageViewController : public UIViewController, public UIScrollViewDelegate {
public:
    UIPageViewController() = default;
    static std::shared_ptr<UIPageViewController> create() { return std::make_shared<UIPageViewController>(); }

    std::weak_ptr<UIPageViewControllerDataSource> dataSource;
    std::weak_ptr<UIPageViewControllerDelegate> delegate;
    double interPageSpacing = 0;
    std::vector<std::shared_ptr<UIViewController>> viewControllers() const;
    void setViewControllersDirectionAnimatedCompletion(const std::vector<std::shared_ptr<UIViewController>>& controllers,
                                                       UIPageViewControllerNavigationDirection direction, bool animated,
                                                       std::function<void(bool)> completion);
    std::shared_ptr<UIScrollView> scrollView() const { return scroll_; }
    // Told of every scroll of the paging scroll view, whose delegate the controller stays.
    std::weak_ptr<UIScrollViewDelegate> scrollViewObserver;

    void loadView() override;
    void viewDidLayoutSubviews() override;
    void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;
    void scrollViewDidScroll(UIScrollView* scrollView) override {
        if (auto observer = scrollViewObserver.lock()) observer->scrollViewDidScroll(scrollView);
    }
    void scrollViewDidEndScrollingAnimation(UIScrollView* scrollView) override { scrollViewDidEndDecelerating(scrollView); }

private:
    void arrange();
    void place(const std::shared_ptr<UIViewController>& c, int slot);
    std::shared_ptr<UIScrollView> scroll_;
    std::shared_ptr<UIViewController> current_, before_, after_;
};
