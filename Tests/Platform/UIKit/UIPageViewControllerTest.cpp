// Pages side by side: a swipe settles on the neighbour the data source gives, and the delegate
// hears of it; the first page has nothing before it.
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UIPageViewController.h"

namespace {

class Pages : public UIPageViewControllerDataSource, public UIPageViewControllerDelegate {
public:
    std::vector<std::shared_ptr<UIViewController>> pages;
    int finished = 0;
    long indexOf(const std::shared_ptr<UIViewController>& c) const {
        for (size_t i = 0; i < pages.size(); ++i) {
            if (pages[i] == c) return long(i);
        }
        return -1;
    }
    std::shared_ptr<UIViewController> pageViewControllerViewControllerBeforeViewController(
        UIPageViewController*, const std::shared_ptr<UIViewController>& c) override {
        long i = indexOf(c);
        return i > 0 ? pages[size_t(i - 1)] : nullptr;
    }
    std::shared_ptr<UIViewController> pageViewControllerViewControllerAfterViewController(
        UIPageViewController*, const std::shared_ptr<UIViewController>& c) override {
        long i = indexOf(c);
        return i >= 0 && size_t(i + 1) < pages.size() ? pages[size_t(i + 1)] : nullptr;
    }
    void pageViewControllerDidFinishAnimatingPreviousViewControllersTransitionCompleted(
        UIPageViewController*, bool, const std::vector<std::shared_ptr<UIViewController>>&, bool completed) override {
        if (completed) ++finished;
    }
};

}  // namespace

class PageViewControllerTest : public UIKitTest {};

TEST_F(PageViewControllerTest, SwipeMovesToTheNextPage) {
    auto window = makeWindow();
    auto pages = std::make_shared<Pages>();
    for (int i = 0; i < 3; ++i) pages->pages.push_back(UIViewController::create());
    auto pager = UIPageViewController::create();
    pager->dataSource = pages;
    pager->delegate = pages;
    window->setRootViewController(pager);
    pager->view()->setFrame(CGRectMake(0, 0, 320, 548));
    pager->setViewControllersDirectionAnimatedCompletion({pages->pages[0]}, UIPageViewControllerNavigationDirectionForward,
                                                         false, nullptr);
    auto scroll = pager->scrollView();
    EXPECT_EQ(scroll->contentSize(), (CGSize{640, 548})) << "nothing before the first page";
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 0);
    window->touchDown({300, 300});
    for (int i = 1; i <= 6; ++i) {
        advance(1.0 / 60);
        window->touchMove({300 - 30.0 * i, 300});
    }
    window->touchUp({120, 300});
    for (int i = 0; i < 120 && scroll->isDecelerating(); ++i) advance(1.0 / 60);
    EXPECT_EQ(pager->viewControllers().front(), pages->pages[1]);
    EXPECT_EQ(pages->finished, 1);
    EXPECT_EQ(scroll->contentSize(), (CGSize{960, 548}));
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 320);
    EXPECT_EQ(pages->pages[1]->view()->frame(), CGRectMake(320, 0, 320, 548));
}
