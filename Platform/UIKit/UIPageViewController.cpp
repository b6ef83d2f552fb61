#include "Platform/UIKit/UIPageViewController.h"

#include "Platform/UIKit/UIScreen.h"

#include <cmath>

void UIPageViewController::loadView() {
    scroll_ = UIScrollView::create(UIScreen::mainScreen()->applicationFrame());
    scroll_->pagingEnabled = true;
    scroll_->showsHorizontalScrollIndicator = false;
    scroll_->showsVerticalScrollIndicator = false;
    scroll_->bounces = true;
    scroll_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    scroll_->setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(sharedAs<UIPageViewController>()));
    setView(scroll_);
}

std::vector<std::shared_ptr<UIViewController>> UIPageViewController::viewControllers() const {
    if (!current_) return {};
    return {current_};
}

void UIPageViewController::place(const std::shared_ptr<UIViewController>& c, int slot) {
    if (!c) return;
    CGSize size = scroll_->bounds().size;
    double page = size.width + interPageSpacing;
    if (c->parentViewController().get() != this) addChildViewController(c);
    auto v = c->view();
    v->setFrame({{slot * page, 0}, size});
    if (v->superviewPointer() != scroll_.get()) scroll_->addSubview(v);
}

void UIPageViewController::arrange() {
    if (!scroll_ || !current_) return;
    auto source = dataSource.lock();
    auto keep = std::vector<std::shared_ptr<UIViewController>>{before_, current_, after_};
    before_ = source ? source->pageViewControllerViewControllerBeforeViewController(this, current_) : nullptr;
    after_ = source ? source->pageViewControllerViewControllerAfterViewController(this, current_) : nullptr;
    for (auto& old : keep) {
        if (old && old != before_ && old != current_ && old != after_) {
            old->view()->removeFromSuperview();
            old->removeFromParentViewController();
        }
    }
    CGSize size = scroll_->bounds().size;
    double page = size.width + interPageSpacing;
    int slot = 0;
    if (before_) place(before_, slot++);
    int currentSlot = slot;
    place(current_, slot++);
    if (after_) place(after_, slot++);
    scroll_->setContentSize({slot * page - interPageSpacing, size.height});
    scroll_->setContentOffset({currentSlot * page, 0});
}

void UIPageViewController::setViewControllersDirectionAnimatedCompletion(
    const std::vector<std::shared_ptr<UIViewController>>& controllers, UIPageViewControllerNavigationDirection, bool,
    std::function<void(bool)> completion) {
    view();
    current_ = controllers.empty() ? nullptr : controllers.front();
    arrange();
    if (completion) completion(true);
}

void UIPageViewController::viewDidLayoutSubviews() {
    UIViewController::viewDidLayoutSubviews();
    arrange();
}

void UIPageViewController::scrollViewDidEndDecelerating(UIScrollView*) {
    double page = scroll_->bounds().size.width + interPageSpacing;
    if (page <= 0 || !current_) return;
    int slot = int(std::lround(scroll_->contentOffset().x / page));
    int currentSlot = before_ ? 1 : 0;
    if (slot == currentSlot) return;
    auto previous = current_;
    current_ = slot < currentSlot ? before_ : after_;
    if (!current_) {
        current_ = previous;
        return;
    }
    arrange();
    if (auto d = delegate.lock())
        d->pageViewControllerDidFinishAnimatingPreviousViewControllersTransitionCompleted(this, true, {previous}, true);
}
