/*
 * Runs a screen's life: it loads the view on demand, tracks appearance as a small state machine,
 * keeps child controllers, and puts one controller over another inside the same window. Ownership
 * runs downward, with parents holding children and presenters holding what they present, while the
 * links back up are weak. A presentation begins the appearance changes, adds the view, and then
 * finishPresentation ends them; a dismissal mirrors this and must also cope with a presentation
 * still in motion. Appearance calls work in pairs, a begin followed by an end, and the end reuses
 * the animated flag stored by the begin.
 */
#include "Platform/UIKit/UIViewController.h"

#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>

namespace {
constexpr double kModalDuration = 0.4;
bool isPad() { return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad; }
}  // namespace

UIViewController::UIViewController() = default;

// The view is shared and can outlive its controller, so its pointer back is cleared here. The
// check leaves the pointer alone when the view has since been given to another controller.
UIViewController::~UIViewController() {
    if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
}

// An override of loadView may return without setting a view, in which case a plain one of screen
// size steps in. viewDidLoad runs once view_ is set, so it can call view() freely; a loadView
// override that calls view() before setView would recurse without end.
std::shared_ptr<UIView> UIViewController::view() {
    if (!view_) {
        loadView();
        if (!view_) setView(UIView::create(UIScreen::mainScreen()->bounds()));
        viewDidLoad();
    }
    return view_;
}

// The old view is detached before the new one is attached, so two views never both point here
// through this call. Passing null unloads: isViewLoaded turns false, and the next view() loads
// again and repeats viewDidLoad.
void UIViewController::setView(std::shared_ptr<UIView> view) {
    if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
    view_ = std::move(view);
    if (view_) view_->setViewController(this);
}

void UIViewController::loadView() {
    auto v = UIView::create(UIScreen::mainScreen()->bounds());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setView(v);
}

// The early returns make a repeated begin harmless and keep it from the children too. A begin in
// the opposite direction is accepted midway: Disappearing can turn straight into Appearing, so
// viewWillAppear may follow viewWillDisappear with no viewDidDisappear between. The state changes
// before the callback, so a nested call with the same direction does nothing.
void UIViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
        if (appearance_ == Appearing || appearance_ == Appeared) return;
        // Loads the view now, so that viewDidLoad comes before viewWillAppear.
        view();
        appearance_ = Appearing;
        appearanceAnimated_ = animated;
        viewWillAppear(animated);
    } else {
        if (appearance_ == Disappearing || appearance_ == Disappeared) return;
        appearance_ = Disappearing;
        appearanceAnimated_ = animated;
        viewWillDisappear(animated);
    }
    if (shouldAutomaticallyForwardAppearanceMethods())
        for (auto& c : childrenForAppearance()) c->beginAppearanceTransition(appearing, animated);
}

// Only a pending change can end; a second call finds Appeared or Disappeared and returns without a
// callback. After begin(true, true), for example, the first end calls viewDidAppear(true) and the
// next does nothing.
void UIViewController::endAppearanceTransition() {
    if (appearance_ == Appearing) {
        appearance_ = Appeared;
        viewDidAppear(appearanceAnimated_);
    } else if (appearance_ == Disappearing) {
        appearance_ = Disappeared;
        viewDidDisappear(appearanceAnimated_);
    } else {
        return;
    }
    if (shouldAutomaticallyForwardAppearanceMethods())
        for (auto& c : childrenForAppearance()) c->endAppearanceTransition();
}

// Returns a separate list, so callbacks may add or remove children while the caller loops over it.
// Testing isViewLoaded first keeps this from loading the views of children that were never shown.
std::vector<std::shared_ptr<UIViewController>> UIViewController::childrenForAppearance() const {
    std::vector<std::shared_ptr<UIViewController>> out;
    for (auto& c : children_)
        if (c->isViewLoaded() && view_ && c->view_->isDescendantOfView(view_.get())) out.push_back(c);
    return out;
}

// The title flows one way, from controller to navigation item. An item not yet made picks up
// title_ when navigationItem() creates it.
void UIViewController::setTitle(const std::string& t) {
    title_ = t;
    if (navigationItem_) navigationItem_->setTitle(t);
}

std::shared_ptr<UINavigationItem> UIViewController::navigationItem() {
    if (!navigationItem_) {
        navigationItem_ = std::make_shared<UINavigationItem>(title_);
    }
    return navigationItem_;
}

// The search starts at the parent, so a navigation controller asked for its own gets an enclosing
// one or null, not itself.
std::shared_ptr<UINavigationController> UIViewController::navigationController() const {
    for (auto p = parent_.lock(); p; p = p->parent_.lock())
        if (auto nav = std::dynamic_pointer_cast<UINavigationController>(p)) return nav;
    return nullptr;
}

// A child has one parent at a time: leaving the old one, with its
// didMoveToParentViewController(nullptr), comes before willMoveToParentViewController for the new
// one. didMoveToParentViewController(this) is not sent here.
void UIViewController::addChildViewController(std::shared_ptr<UIViewController> child) {
    if (!child || child.get() == this) return;
    if (child->parent_.lock().get() == this) return;
    child->removeFromParentViewController();
    child->willMoveToParentViewController(this);
    children_.push_back(child);
    child->parent_ = sharedAs<UIViewController>();
}

void UIViewController::removeFromParentViewController() {
    auto parent = parent_.lock();
    if (!parent) return;
    // The parent's list may hold the last strong reference; without this one, the erase could
    // destroy the object while its method still runs.
    auto self = sharedAs<UIViewController>();
    auto& list = parent->children_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    parent_.reset();
    didMoveToParentViewController(nullptr);
}

// Climbs through the containers, since the link sits on the controller that was presented. If A
// presents navigation controller N and N contains B, B has no link of its own, but its parent N
// leads to A.
std::shared_ptr<UIViewController> UIViewController::presentingViewController() const {
    for (const UIViewController* c = this; c;) {
        if (auto p = c->presenting_.lock()) return p;
        auto parent = c->parent_.lock();
        c = parent.get();
    }
    return nullptr;
}

// The order matters: a view's real window comes first, then the window this is root of, then the
// parent's and the presenter's answers. The later steps serve controllers whose view is not loaded
// or is out of the window, as a covered presenter's is.
std::shared_ptr<UIWindow> UIViewController::hostWindow() {
    if (view_)
        if (auto w = view_->window()) return w;
    if (windowHost_) return windowHost_->sharedAs<UIWindow>();
    if (auto p = parent_.lock()) return p->hostWindow();
    if (auto p = presenting_.lock()) return p->hostWindow();
    return nullptr;
}

void UIViewController::presentViewControllerAnimatedCompletion(std::shared_ptr<UIViewController> vc, bool animated,
                                                               Completion completion) {
    if (!vc) return;
    // The presentation belongs to the outermost container (or to one that defines the context).
    UIViewController* presenter = this;
    while (!presenter->definesPresentationContext && presenter->parent_.lock()) presenter = presenter->parent_.lock().get();
    // A presenter shows one controller at a time, and a controller that is already presented or
    // has a parent is refused. Refusal is silent: the completion does not run.
    if (presenter->presented_ || vc->presenting_.lock() || vc->parent_.lock()) return;
    auto presenterPtr = presenter->sharedAs<UIViewController>();
    presenter->presented_ = vc;
    vc->presenting_ = presenterPtr;
    vc->beingPresented_ = true;

    auto window = presenter->hostWindow();
    auto v = vc->view();
    if (!window) {
        vc->beingPresented_ = false;
        if (completion) completion();
        return;
    }
    UIModalPresentationStyle style = vc->presentationStyle_;
    // Sheets exist only on the pad. A form sheet on a phone gives sheet false and full true, so it
    // covers the screen; on the pad it gives sheet true and full false, and the presenter stays
    // visible behind it.
    bool sheet = isPad() && (style == UIModalPresentationFormSheet || style == UIModalPresentationPageSheet);
    bool full = !sheet && style != UIModalPresentationOverFullScreen && style != UIModalPresentationCustom;
    vc->presentedFullScreen_ = full;

    // Match the orientation of what is on screen.
    auto root = window->rootViewController();
    // Takes over the root's transform and its bounds size, which is measured before the transform.
    // With a 768x1024 window and a root turned a quarter, bounds are 1024x768; the same size,
    // transform and centre make the new view cover the same area.
    CGAffineTransform t = root && root->isViewLoaded() ? root->view()->transform() : CGAffineTransformIdentity;
    CGRect wb = window->bounds();
    CGSize space = root && root->isViewLoaded() ? root->view()->bounds().size : wb.size;
    // Over what the root shows (below the status bar before 7.0).
    CGPoint centre = root && root->isViewLoaded() && root->view()->superview() ? root->view()->center()
                                                                              : CGPoint{CGRectGetMidX(wb), CGRectGetMidY(wb)};
    if (sheet) centre = {CGRectGetMidX(wb), CGRectGetMidY(wb)};
    CGSize size = space;
    if (sheet) {
        // A page sheet takes the full height of the space: with a 1024x768 root it measures
        // 768x768.
        size = style == UIModalPresentationFormSheet ? CGSize{540, 620} : CGSize{768, space.height};
        auto dim = UIView::create(wb);
        dim->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.4));
        dim->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        vc->dimmingView_ = dim;
    }
    v->setTransform(t);
    v->setBounds(CGRectMake(0, 0, size.width, size.height));
    v->setCenter(centre);

    // Only a full-screen presentation makes the presenter disappear. Both begins run before the
    // view is added, and the dimming view goes in first so that it lies beneath the sheet.
    if (full) presenter->beginAppearanceTransition(false, animated);
    vc->beginAppearanceTransition(true, animated);
    if (vc->dimmingView_) window->addSubview(vc->dimmingView_);
    window->addSubview(v);

    // The animation belongs to the presented view's layer, which the presented screen owns: what
    // it runs at its end holds both screens weakly, or a screen would own itself until then (for
    // ever when the animation is never played out).
    std::weak_ptr<UIViewController> weakPresenter = presenterPtr, weakPresented = vc;
    auto done = [weakPresenter, weakPresented, completion]() {
        auto presenting = weakPresenter.lock();
        auto presented = weakPresented.lock();
        if (presenting && presented) {
            presenting->finishPresentation(presented, completion);
            return;
        }
        if (presented) presented->beingPresented_ = false;
        if (completion) completion();
    };
    if (animated) {
        if (vc->transitionStyle_ == UIModalTransitionStyleCrossDissolve) {
            v->setAlpha(0);
            UIView::animateWithDurationAnimationsCompletion(kModalDuration, [v] { v->setAlpha(1); },
                                                            [done](bool) { done(); });
        } else {
            // Starts one window height lower and slides up: in a 1024-high window, a centre at y
            // 512 starts at 1536.
            v->setCenter({centre.x, centre.y + wb.size.height});
            UIView::animateWithDurationAnimationsCompletion(kModalDuration, [v, centre] { v->setCenter(centre); },
                                                            [done](bool) { done(); });
        }
    } else {
        // Without animation everything ends inside this call, so the completion runs before the
        // present method returns.
        done();
    }
}

void UIViewController::finishPresentation(std::shared_ptr<UIViewController> vc, Completion completion) {
    if (presented_ != vc || vc->beingDismissed_) {
        // Dismissed while it still moved in (a quick tap on its close button): the dismissal has
        // the presenter on screen again and ends the appearance changes; hiding the presenter
        // now would leave nothing on screen.
        vc->beingPresented_ = false;
        if (completion) completion();
        return;
    }
    if (vc->presentedFullScreen_ && view_) {
        // The presenter's view leaves the screen while covered.
        if (auto sv = view_->superview()) {
            // The index must be found before the view is removed; the dismissal uses it to restore
            // the stacking order.
            auto& subs = sv->subviews();
            hiddenIndex_ = size_t(std::find(subs.begin(), subs.end(), view_) - subs.begin());
            hiddenSuperview_ = sv;
            view_->removeFromSuperview();
        }
    }
    // Matches the begin made for a full-screen presentation, so the presenter's viewDidDisappear
    // comes before the new screen's viewDidAppear.
    if (vc->presentedFullScreen_) endAppearanceTransition();
    vc->endAppearanceTransition();
    vc->beingPresented_ = false;
    if (completion) completion();
}

// Works from either side: a controller that presents something dismisses that, otherwise the
// search goes up to whoever presented it or its container.
void UIViewController::dismissViewControllerAnimatedCompletion(bool animated, Completion completion) {
    std::shared_ptr<UIViewController> presenter;
    if (presented_) {
        presenter = sharedAs<UIViewController>();
    } else {
        presenter = presentingViewController();
    }
    if (!presenter || !presenter->presented_) return;
    auto target = presenter->presented_;
    if (target->beingDismissed_) return;
    // Whatever the target presents goes first, without animation.
    if (target->presented_) target->dismissViewControllerAnimatedCompletion(false, nullptr);
    target->beingDismissed_ = true;
    bool full = target->presentedFullScreen_;
    if (full) {
        if (auto sv = presenter->hiddenSuperview_.lock()) {
            // Puts the presenter's view back under the leaving one. If it was at index 0 below the
            // presented view, it returns to 0 and is uncovered as the other moves away. When the
            // dismissal overtakes the presentation, the view was never taken out and this step is
            // skipped.
            sv->insertSubviewAtIndex(presenter->view(), presenter->hiddenIndex_);
            presenter->hiddenSuperview_.reset();
        }
        presenter->beginAppearanceTransition(true, animated);
    }
    target->beginAppearanceTransition(false, animated);
    // Ends a dismissal: with the presenter (which may have gone meanwhile) and the leaving screen.
    auto finishDismissal = [](const std::shared_ptr<UIViewController>& presenter, const std::shared_ptr<UIViewController>& target,
                              bool full, const Completion& completion) {
        // A screen that leaves while it still moves in ends that move now, so that whoever presented
        // it hears the end of the presentation before the screen can go.
        if (target->beingPresented_ && target->isViewLoaded()) target->view()->layer()->removeAllAnimations();
        if (target->isViewLoaded()) target->view()->removeFromSuperview();
        if (target->dimmingView_) target->dimmingView_->removeFromSuperview();
        target->dimmingView_.reset();
        target->endAppearanceTransition();
        if (presenter) {
            if (full) presenter->endAppearanceTransition();
            // This may drop the last owning link to the target; the callers keep their own strong
            // pointer, so the lines below can still use it.
            presenter->presented_.reset();
        }
        target->presenting_.reset();
        target->beingDismissed_ = false;
        if (completion) completion();
    };
    auto v = target->view();
    // A view outside any window has nothing to animate, so the dismissal then ends at once.
    if (animated && v->window()) {
        CGRect wb = v->window()->bounds();
        // As with the presentation: the move out belongs to the leaving view's layer, so its end
        // holds the screens and the views weakly.
        std::weak_ptr<UIViewController> weakPresenter = presenter, weakTarget = target;
        std::weak_ptr<UIView> weakView = v, weakDimming = target->dimmingView_;
        auto end = [finishDismissal, weakPresenter, weakTarget, weakView, weakDimming, full, completion] {
            auto presenting = weakPresenter.lock();
            if (auto leaving = weakTarget.lock()) {
                finishDismissal(presenting, leaving, full, completion);
                return;
            }
            // The screen went with its presenter; its views still leave the window.
            if (auto view = weakView.lock()) view->removeFromSuperview();
            if (auto dimming = weakDimming.lock()) dimming->removeFromSuperview();
            if (completion) completion();
        };
        if (target->transitionStyle_ == UIModalTransitionStyleCrossDissolve) {
            UIView::animateWithDurationAnimationsCompletion(kModalDuration, [v] { v->setAlpha(0); },
                                                            [end, weakView](bool) {
                                                                end();
                                                                // The fade left alpha at 0. It is restored after the
                                                                // view has left the window, because a later slide-in
                                                                // presentation does not set alpha and would show
                                                                // nothing.
                                                                if (auto view = weakView.lock()) view->setAlpha(1);
                                                            });
        } else {
            CGPoint c = v->center();
            UIView::animateWithDurationAnimationsCompletion(
                kModalDuration, [v, c, wb] { v->setCenter({c.x, c.y + wb.size.height}); },
                [end, weakView, c](bool) {
                    end();
                    if (auto view = weakView.lock()) view->setCenter(c);
                });
        }
    } else {
        finishDismissal(presenter, target, full, completion);
    }
}

bool UIViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
    return o == UIInterfaceOrientationPortrait || isPad();
}

unsigned UIViewController::supportedInterfaceOrientations() {
    return isPad() ? UIInterfaceOrientationMaskAll : UIInterfaceOrientationMaskAllButUpsideDown;
}

// The rotation callbacks reach children only through these base versions, so an override that
// skips the base call cuts its children off. Presented controllers are not told here, though
// setInterfaceOrientation does reach them.
void UIViewController::willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double d) {
    for (auto& c : children_) c->willRotateToInterfaceOrientationDuration(o, d);
}

void UIViewController::willAnimateRotationToInterfaceOrientationDuration(UIInterfaceOrientation o, double d) {
    for (auto& c : children_) c->willAnimateRotationToInterfaceOrientationDuration(o, d);
}

void UIViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation from) {
    for (auto& c : children_) c->didRotateFromInterfaceOrientation(from);
}

void UIViewController::setInterfaceOrientation(UIInterfaceOrientation o) {
    orientation_ = o;
    for (auto& c : children_) c->setInterfaceOrientation(o);
    if (presented_) presented_->setInterfaceOrientation(o);
}

void UIViewController::deliverMemoryWarning() {
    didReceiveMemoryWarning();
    // Loops over a copy, because a child's handler may change children_ and invalidate the
    // iteration.
    auto children = children_;
    for (auto& c : children) c->deliverMemoryWarning();
    if (presented_) presented_->deliverMemoryWarning();
}

void UIViewController::setNeedsStatusBarAppearanceUpdate() {
    auto app = UIApplication::sharedApplication();
    app->setStatusBarStyle(preferredStatusBarStyle());
}

void UIViewController::setToolbarItemsAnimated(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated) {
    // Stored before the navigation controller is told, so that it finds the new items if it asks
    // for them.
    toolbarItems_ = std::move(items);
    if (auto nav = navigationController()) nav->toolbarItemsChanged(this, animated);
}

// Gives the view's superview, not the view, so that events move outward past this controller. With
// no superview the chain goes on to the parent, then the presenter, and otherwise ends with null.
std::shared_ptr<UIResponder> UIViewController::nextResponder() const {
    if (view_) {
        if (auto s = view_->superview()) return s;
    }
    if (auto p = parent_.lock()) return p;
    if (auto p = presenting_.lock()) return p;
    return nullptr;
}
