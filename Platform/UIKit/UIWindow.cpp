/*
 * Feeds touches to views and gesture recognisers, hosts the root view controller and paints the
 * window's layer tree with Cairo. A touch enters through touchDown, touchMove, touchUp or
 * touchCancel; handleTouches updates the live touches and the recognisers of the current sequence,
 * and deliver then calls recognisers first and views second. Painting goes through
 * compositedSurface or compositeOpaquelyInto, which both prepare the layers and end in paintInto.
 * paintInto remembers the last target and the change counts it painted at, so that later calls can
 * skip the work or limit it to what changed.
 */
#include "Platform/UIKit/UIWindow.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/CAAnimationScheduler.h"
#include "Platform/UIKit/CARenderer.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIEvent.h"
#include "Platform/UIKit/UIGestureRecognizer.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIViewController.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {
// Both limits are inclusive. The interval runs from the lift of the last touch to the next touch
// down, in the units of PlatformClock::now().
constexpr double kMultiTapInterval = 0.35;
constexpr double kMultiTapDistance = 45;
}  // namespace

// Sets the layer's flag directly and not through setHidden, so building a window registers nothing
// with the application and posts no notification. It stays out of sight until it is shown.
UIWindow::UIWindow(CGRect frame) : UIView(frame) { layer()->setHidden(true); }

UIWindow::UIWindow() : UIWindow(UIScreen::mainScreen()->bounds()) {}

// Only the window's own surface is released; a target passed to compositeOpaquelyInto belongs to
// the caller.
UIWindow::~UIWindow() {
    if (surface_) cairo_surface_destroy(surface_);
}

std::shared_ptr<UIWindow> UIWindow::create(CGRect frame) { return std::make_shared<UIWindow>(frame); }
std::shared_ptr<UIWindow> UIWindow::create() { return std::make_shared<UIWindow>(); }

// No layer property changes here although the stacking of windows may, so the change has to be
// announced by hand.
void UIWindow::setWindowLevel(UIWindowLevel l) {
    level_ = l;
    CALayer::noteWholeChange();
}

void UIWindow::registerVisibility() {
    auto app = UIApplication::sharedApplication();
    if (isHidden()) app->windowDidBecomeHidden(this);
    else app->windowDidBecomeVisible(sharedAs<UIWindow>());
}

// Setting the same value again ends early, so appearance calls and notifications come once per
// real change. The application is told first, then the root controller, then observers.
void UIWindow::setHidden(bool h) {
    bool was = isHidden();
    UIView::setHidden(h);
    if (was == h) return;
    registerVisibility();
    if (root_) {
        root_->beginAppearanceTransition(!h, false);
        root_->endAppearanceTransition();
    }
    NSNotificationCenter::defaultCenter().postNotificationName(
        h ? UIWindowDidBecomeHiddenNotification : UIWindowDidBecomeVisibleNotification, this);
    if (h && isKeyWindow()) {
        // The key window went away: the highest visible normal window takes over.
        auto ws = UIApplication::sharedApplication()->windows();
        // Ends up as the last other window in the list. With no other window it stays null, and
        // null is what the application is handed.
        std::shared_ptr<UIWindow> next;
        for (auto& w : ws)
            if (w.get() != this) next = w;
        UIApplication::sharedApplication()->windowDidBecomeKey(next);
    }
}

// The application hears of the new key window before the window's visibility notices go out.
void UIWindow::makeKeyAndVisible() {
    makeKeyWindow();
    setHidden(false);
}

void UIWindow::makeKeyWindow() { UIApplication::sharedApplication()->windowDidBecomeKey(sharedAs<UIWindow>()); }

bool UIWindow::isKeyWindow() const { return UIApplication::sharedApplication()->keyWindow().get() == this; }

// Swaps controllers in a fixed order: the old one leaves completely before the new one is
// attached. Appearance calls are made only while the window is visible; otherwise setHidden makes
// them when it is shown.
void UIWindow::setRootViewController(std::shared_ptr<UIViewController> vc) {
    if (vc == root_) return;
    auto old = root_;
    bool visible = !isHidden();
    if (old) {
        if (visible) old->beginAppearanceTransition(false, false);
        // The check keeps a view that was never loaded from being created just to be removed.
        if (old->isViewLoaded()) old->view()->removeFromSuperview();
        if (visible) old->endAppearanceTransition();
        old->setWindowHost(nullptr);
    }
    root_ = vc;
    if (vc) {
        // The host is set before view() is asked for, so code that runs while the view loads can
        // already find its window.
        vc->setWindowHost(this);
        auto v = vc->view();
        // Before 7.0 the status bar is opaque and the root's view starts below it.
        bool below = UIDevice::currentDevice()->coreFoundationVersionNumber() < 847.18 &&
                     !UIApplication::sharedApplication()->isStatusBarHidden() && !vc->wantsFullScreenLayout;
        CGRect f = bounds();
        // In a window 320 by 480 this leaves the view at y 20 with a height of 460.
        if (below) {
            f.origin.y += 20;
            f.size.height -= 20;
        }
        v->setFrame(f);
        v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        if (visible) vc->beginAppearanceTransition(true, false);
        addSubview(v);
        auto o = UIApplication::sharedApplication()->statusBarOrientation();
        // Layout starts out as portrait, so a device already turned needs a rotation without
        // animation. It falls inside the appearance transition, before the screen is told it has
        // appeared.
        if (o != UIInterfaceOrientationPortrait) rotateToOrientation(o, UIInterfaceOrientationPortrait, 0);
        if (visible) vc->endAppearanceTransition();
    }
}

// The window ends the chain of views and passes what none of them handled on to the application.
std::shared_ptr<UIResponder> UIWindow::nextResponder() const { return UIApplication::sharedApplication(); }

// Turns the root's view inside a window that itself keeps its portrait bounds. The controller
// hears that the rotation will happen, then that it is being animated, then that it is done; if it
// refuses the orientation, nothing happens at all.
void UIWindow::rotateToOrientation(UIInterfaceOrientation o, UIInterfaceOrientation old, double duration) {
    if (!root_) return;
    if (!root_->shouldAutorotate() ||
        !(root_->supportedInterfaceOrientations() & (1u << unsigned(o))))
        return;
    root_->willRotateToInterfaceOrientationDuration(o, duration);
    double angle = 0;
    switch (o) {
    case UIInterfaceOrientationPortraitUpsideDown: angle = M_PI; break;
    case UIInterfaceOrientationLandscapeLeft: angle = -M_PI / 2; break;
    case UIInterfaceOrientationLandscapeRight: angle = M_PI / 2; break;
    default: break;
    }
    auto v = root_->view();
    CGRect b = bounds();
    // Sides are swapped for landscape because the view is measured before its rotation. A window
    // of 320 by 480 gives bounds of 480 by 320, which cover 320 by 480 again once turned by a
    // quarter.
    CGSize size = UIInterfaceOrientationIsLandscape(o) ? CGSize{b.size.height, b.size.width} : b.size;
    // Captures locals by reference, so it has to run before this method returns; the completion
    // block, which runs later, copies what it needs.
    auto apply = [&] {
        // Placed by transform, bounds and centre, since the frame of a view with a rotation does
        // not describe its own size.
        v->setTransform(CGAffineTransformMakeRotation(angle));
        v->setBounds(CGRectMake(0, 0, size.width, size.height));
        v->setCenter({CGRectGetMidX(b), CGRectGetMidY(b)});
        root_->willAnimateRotationToInterfaceOrientationDuration(o, duration);
        v->layoutIfNeeded();
        // The keyboard turns with the interface, before the screens hear the rotation ended.
        UIKeyboard::shared().followInterfaceOrientation();
    };
    // Recorded before `apply` runs, so layout and the keyboard step inside it can already see the
    // new orientation.
    root_->setInterfaceOrientation(o);
    if (duration > 0) {
        // The turn lives on the root's own view: holding the root strongly in its end would make
        // the screen own itself while the turn is never played out.
        std::weak_ptr<UIViewController> weakRoot = root_;
        UIView::animateWithDurationAnimationsCompletion(duration, apply, [weakRoot, old](bool) {
            if (auto root = weakRoot.lock()) root->didRotateFromInterfaceOrientation(old);
        });
    } else {
        UIView::performWithoutAnimation(apply);
        root_->didRotateFromInterfaceOrientation(old);
    }
}

// Touches.

void UIWindow::touchDown(CGPoint p, int id) { handleTouches(UITouchPhaseBegan, {{id, p}}); }
void UIWindow::touchMove(CGPoint p, int id) { handleTouches(UITouchPhaseMoved, {{id, p}}); }
void UIWindow::touchUp(CGPoint p, int id) { handleTouches(UITouchPhaseEnded, {{id, p}}); }
// A cancel carries no position of its own, so the last known one is reported. An identifier that
// isn't down is ignored.
void UIWindow::touchCancel(int id) {
    auto it = touches_.find(id);
    if (it != touches_.end()) handleTouches(UITouchPhaseCancelled, {{id, it->second->location_}});
}
// Both halves are delivered before this returns. Two calls in quick succession at one spot make
// the second a tap with a count of 2.
void UIWindow::tapAt(CGPoint p) {
    touchDown(p);
    touchUp(p);
}

// Works in stages: update or create the touches, rebuild the recogniser sequence if touches began,
// deliver, then forget touches that ended. Points that lead to no change drop out, and if none
// remain nothing is delivered.
void UIWindow::handleTouches(UITouchPhase phase, const std::vector<TouchPoint>& points) {
    auto self = sharedAs<UIWindow>();
    double now = PlatformClock::now();
    UIEvent event;
    event.timestamp_ = now;
    std::vector<std::shared_ptr<UITouch>> changed;
    // Must be read before the loop, which adds to touches_.
    bool startsSequence = touches_.empty() && phase == UITouchPhaseBegan;
    std::vector<std::shared_ptr<UIGestureRecognizer>> newGestures;
    auto app = UIApplication::sharedApplication();

    for (auto& tp : points) {
        if (phase == UITouchPhaseBegan) {
            if (touches_.count(tp.identifier)) continue;
            // Only new touches are held back; those already down go on to move and end, so their
            // views are not left waiting.
            if (app->isIgnoringInteractionEvents()) continue;
            auto t = std::make_shared<UITouch>();
            t->identifier_ = tp.identifier;
            t->phase_ = UITouchPhaseBegan;
            t->timestamp_ = now;
            t->location_ = t->previousLocation_ = tp.location;
            t->window_ = self;
            // With a lift at time 10.0 at (100, 100), a touch at 10.3 at (120, 130) lies about 36
            // away and counts as the second tap. At 10.4 it would start again from 1.
            bool again = now - lastTapTime_ <= kMultiTapInterval &&
                         std::hypot(tp.location.x - lastTapPoint_.x, tp.location.y - lastTapPoint_.y) <= kMultiTapDistance;
            t->tapCount_ = again ? lastTapCount_ + 1 : 1;
            auto hit = hitTestWithEvent(tp.location, &event);
            // Exclusive touch: a touch on an exclusive view while others are down (or any touch while
            // an exclusive view has one) goes nowhere.
            bool blocked = false;
            for (auto& [id, other] : touches_) {
                auto ov = other->view();
                if ((ov && ov->isExclusiveTouch() && ov != hit) || (hit && hit->isExclusiveTouch() && ov != hit))
                    blocked = true;
            }
            // A blocked touch is never entered in touches_, so its later moves and its lift find
            // no entry and are ignored too.
            if (blocked) continue;
            // A further finger on a view that takes one touch is still tracked and still reaches
            // recognisers; just the view doesn't hear of it.
            if (hit && !hit->isMultipleTouchEnabled()) {
                for (auto& [id, other] : touches_)
                    if (other->view() == hit) t->deliverToView_ = false;
            }
            // Fixed for the life of the touch: moves outside the view still go to it.
            t->view_ = hit;
            // Climbs from the view hit to the root, so inner recognisers are listed ahead of outer
            // ones. Each must be enabled, pass the hit view's veto if it belongs to an ancestor,
            // and pass its own delegate.
            for (auto v = hit; v; v = v->superview()) {
                for (auto& g : v->gestureRecognizers()) {
                    if (!g->isEnabled()) continue;
                    // One that finished its own gesture and only waits for another to fail is done
                    // with touches.
                    if (g->isWaitingForOthers() && g->trackedTouches().empty()) continue;
                    if (v != hit && !hit->allowsGestureRecognizerOfAncestor(*g)) continue;
                    if (auto d = g->delegate(); d && !d->gestureRecognizerShouldReceiveTouch(*g, *t)) continue;
                    t->gestures_.push_back(g);
                    newGestures.push_back(g);
                }
            }
            touches_[tp.identifier] = t;
            changed.push_back(t);
        } else {
            auto it = touches_.find(tp.identifier);
            if (it == touches_.end()) continue;
            auto& t = it->second;
            // The old position has to be saved before the new one overwrites it.
            t->previousLocation_ = t->location_;
            t->location_ = tp.location;
            t->timestamp_ = now;
            t->phase_ = phase;
            changed.push_back(t);
        }
    }
    if (changed.empty()) return;

    if (phase == UITouchPhaseBegan) {
        // The recognisers of this sequence: those of the earlier one still waiting (for a second
        // tap) stay when the new touch reaches them too; the others fail.
        std::vector<std::shared_ptr<UIGestureRecognizer>> all;
        for (auto& w : gestureSequence_) {
            auto g = w.lock();
            if (!g) continue;
            bool again = std::find(newGestures.begin(), newGestures.end(), g) != newGestures.end();
            // While another finger is down the sequence goes on, so its recognisers stay even if
            // the new touch misses them. Only a first finger clears out earlier ones.
            if (again || g->isWaitingForOthers() || !startsSequence) all.push_back(g);
            else g->abandonIfWaiting();
        }
        for (auto& g : newGestures)
            if (std::find(all.begin(), all.end(), g) == all.end()) all.push_back(g);
        gestureSequence_.clear();
        for (auto& g : all) gestureSequence_.push_back(g);
        // Given out after the list is complete, so each recogniser knows every other one it may
        // compete with or wait for.
        for (auto& g : all) g->setPeers(gestureSequence_);
    }
    // The event lists all fingers that are down, including those that didn't change; deliver gets
    // the changed ones separately.
    for (auto& [id, t] : touches_) event.touches_.push_back(t);
    deliver(phase, changed, event);

    if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled) {
        for (auto& t : changed) {
            // Removed only after delivery, so handlers still find the ending touch in the event.
            touches_.erase(t->identifier_);
            // A cancelled touch leaves the tap record alone and so can neither start nor extend a
            // multiple tap.
            if (phase == UITouchPhaseEnded) {
                lastTapTime_ = now;
                lastTapPoint_ = t->location_;
                lastTapCount_ = t->tapCount_;
            }
        }
    }
    // Comes after the views were served, so a recogniser keeps its final state throughout the
    // delivery. Those still unfinished stay in the sequence for the next touch.
    for (auto& w : gestureSequence_)
        if (auto g = w.lock()) g->resetIfFinished();
}

// Hands one phase to everyone concerned. Each recogniser and each view gets a single call with all
// of its changed touches, so two fingers moved together arrive as one change.
void UIWindow::deliver(UITouchPhase phase, const std::vector<std::shared_ptr<UITouch>>& changed, UIEvent& event) {
    // Recognisers first, each with its share of the changed touches.
    for (auto& w : gestureSequence_) {
        auto g = w.lock();
        if (!g) continue;
        UITouchSet share;
        for (auto& t : changed) {
            bool mine = std::any_of(t->gestures_.begin(), t->gestures_.end(),
                                    [&](auto& x) { return x.lock() == g; });
            if (mine) share.push_back(t);
        }
        if (share.empty()) continue;
        // Tracking starts before touchesBegan and stops after the last call, so the tracked
        // touches include the current ones while a handler runs.
        if (phase == UITouchPhaseBegan)
            for (auto& t : share) g->beginTracking(t);
        // A recogniser that has reached its end gets no more calls, yet its tracking is still
        // closed below; otherwise it would hold on to lifted touches.
        if (!g->isTerminal()) {
            switch (phase) {
            case UITouchPhaseBegan: g->touchesBegan(share, &event); break;
            case UITouchPhaseMoved:
            case UITouchPhaseStationary: g->touchesMoved(share, &event); break;
            case UITouchPhaseEnded: g->touchesEnded(share, &event); break;
            case UITouchPhaseCancelled: g->touchesCancelled(share, &event); break;
            }
        }
        if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled)
            for (auto& t : share) g->stopTracking(t);
    }
    // Then the views, grouped by view.
    std::vector<std::shared_ptr<UIView>> views;
    // Lists each view once, in the order of its first touch. The shared pointers keep a view alive
    // even if a handler removes it from the window.
    for (auto& t : changed) {
        auto v = t->view();
        if (v && t->deliverToView_ && std::find(views.begin(), views.end(), v) == views.end()) views.push_back(v);
    }
    for (auto& v : views) {
        UITouchSet mine;
        for (auto& t : changed)
            if (t->view() == v && t->deliverToView_) mine.push_back(t);
        if (mine.empty()) continue;
        switch (phase) {
        case UITouchPhaseBegan:
            // Marked before the call, so it already holds while the view's own handler runs.
            for (auto& t : mine) t->viewBegan_ = true;
            v->touchesBegan(mine, &event);
            break;
        case UITouchPhaseMoved:
        case UITouchPhaseStationary: v->touchesMoved(mine, &event); break;
        case UITouchPhaseEnded: v->touchesEnded(mine, &event); break;
        case UITouchPhaseCancelled: v->touchesCancelled(mine, &event); break;
        }
    }
}

// Sends an existing event straight to deliver without touching touches_ or the tap record. The
// first touch's phase is used for all, so the event should hold touches in one phase.
void UIWindow::sendEvent(UIEvent& event) {
    std::vector<std::shared_ptr<UITouch>> changed(event.allTouches().begin(), event.allTouches().end());
    if (!changed.empty()) deliver(changed.front()->phase_, changed, event);
}

// Compositing.

bool UIWindow::needsComposite() const { return !surface_ || changedSincePainting(surface_); }

// Compares the target by address only. A different target counts as changed because damage is kept
// for just one surface, and a running animation counts even when no layer was altered.
bool UIWindow::changedSincePainting(const void* target) const {
    return lastTarget_ != target || surfaceGeneration_ != CALayer::changeGeneration() ||
           CAAnimationScheduler::shared().hasAnimationShownIn(*layer());
}

// The surface stays the window's own and is replaced when the pixel size changes, so callers
// should ask again and not keep the pointer. Preparing comes before the test so that anything it
// alters is counted.
cairo_surface_t* UIWindow::compositedSurface() {
    auto l = layer();
    CARenderer::prepare(*l);
    if (surface_ && !needsComposite()) return surface_;
    double scale = UIScreen::mainScreen()->scale();
    CGRect b = bounds();
    // Rounded up so that a part of a pixel at the edge has room: 100.3 points at scale 2 need 201
    // pixels. At least one pixel is kept for an empty window.
    int pw = std::max(1, int(std::ceil(b.size.width * scale))), ph = std::max(1, int(std::ceil(b.size.height * scale)));
    bool whole = false;
    if (!surface_ || cairo_image_surface_get_width(surface_) != pw || cairo_image_surface_get_height(surface_) != ph) {
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
        // Lets all drawing be in points; a target from outside needs the same scale, as paintInto
        // draws in points too.
        cairo_surface_set_device_scale(surface_, scale, scale);
        whole = true;
    }
    // Adds up over several composites until takeCompositeDamage collects it.
    compositeDamage_ = CGRectUnion(compositeDamage_, paintInto(surface_, whole));
    return surface_;
}

// Paints straight into the caller's surface, without the window's own in between. False means the
// window is hidden or may let something show through, and nothing was drawn. True with a null
// rectangle means the target is already up to date.
bool UIWindow::compositeOpaquelyInto(cairo_surface_t* target, bool whole, CGRect* painted) {
    *painted = CGRectNull;
    auto l = layer();
    CARenderer::prepare(*l);
    if (l->isHidden() || !CARenderer::paintsWholeBoundsOpaquely(*l)) return false;
    if (!whole && !changedSincePainting(target)) return true;
    *painted = paintInto(target, whole);
    return true;
}

// Finds the area to repaint, draws the tree clipped to it and answers that area in points, null if
// nothing was drawn. Taking turns between two targets makes every call a full repaint.
CGRect UIWindow::paintInto(cairo_surface_t* target, bool whole) {
    auto l = layer();
    const double scale = UIScreen::mainScreen()->scale();
    const CGRect b = bounds();
    // Damage counts from the last composite, which went into that surface only.
    if (lastTarget_ != target) whole = true;
    lastTarget_ = target;
    bool wasHidden = l->isHidden();
    if (wasHidden) {
        // Render a hidden window too when asked for its pixels (showing it for that is no change).
        const bool damaged = l->damaged_;
        l->setHidden(false);
        l->damaged_ = damaged;
    }
    // Only what changed is painted again, over the last frame; while anything animates out of its
    // model's place (and for the frame after, whose presentation the model's places do not tell)
    // everything is. A look that animates in place is damage where its layer stands.
    const bool animating = CARenderer::subtreeAnimatesPlaces(*l);
    CGRect damage = CARenderer::collectDamage(*l);
    // An infinite rectangle stands for damage that could not be bounded.
    if (animating || lastCompositeAnimated_ || surfaceWholeGeneration_ != CALayer::wholeChangeGeneration() ||
        CGRectIsInfinite(damage))
        whole = true;
    lastCompositeAnimated_ = animating;
    surfaceWholeGeneration_ = CALayer::wholeChangeGeneration();
    // The surface holds the window's bounds space from its origin, as the screen places it.
    const CGRect surfaceRect{{0, 0}, b.size};
    CGRect area = surfaceRect;
    if (!whole) {
        // Damage wholly outside the window gives a null area, and the drawing below is skipped.
        area = CGRectIntersection(damage, surfaceRect);
        if (!CGRectIsNull(area)) {
            // Out to whole pixels, and one more for edges drawn smooth across a pixel.
            const double x0 = std::floor(area.origin.x * scale) - 1, y0 = std::floor(area.origin.y * scale) - 1;
            const double x1 = std::ceil(CGRectGetMaxX(area) * scale) + 1, y1 = std::ceil(CGRectGetMaxY(area) * scale) + 1;
            area = CGRectIntersection(CGRectMake(x0 / scale, y0 / scale, (x1 - x0) / scale, (y1 - y0) / scale), surfaceRect);
        }
    }
    CGRect painted = CGRectNull;
    if (!CGRectIsNull(area) && area.size.width > 0 && area.size.height > 0) {
        cairo_t* cr = cairo_create(target);
        if (!whole) {
            // The clip bounds the clearing as well as the drawing; without it the rest of the last
            // frame would be wiped.
            cairo_rectangle(cr, area.origin.x, area.origin.y, area.size.width, area.size.height);
            cairo_clip(cr);
        }
        // What the tree paints opaquely over the whole window needs no clearing first.
        if (!CARenderer::paintsWholeBoundsOpaquely(*l)) {
            // Old pixels must go first where the tree is translucent, or it would blend with its
            // own last frame.
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        }
        // The window draws in its own bounds space: undo its position in the screen.
        CGAffineTransform t = CGAffineTransformInvert(l->transformToSuperlayer());
        // Cairo's matrix takes its six values in the same order as CGAffineTransform, so they
        // carry over directly.
        cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
        cairo_transform(cr, &m);
        CARenderer::render(cr, *l);
        cairo_destroy(cr);
        // Needed before anyone reads the pixels directly, as Cairo may still hold drawing back.
        cairo_surface_flush(target);
        painted = area;
    }
    if (wasHidden) {
        l->setHidden(true);
        l->damaged_ = false;
    }
    // Read at the very end, so that showing and hiding the layer above is not taken for a new
    // change next time.
    surfaceGeneration_ = CALayer::changeGeneration();
    return painted;
}

// Hands each damaged area out once: the caller must use it, as the record starts again from
// nothing.
CGRect UIWindow::takeCompositeDamage() {
    CGRect d = compositeDamage_;
    compositeDamage_ = CGRectNull;
    return d;
}

// Brings the surface up to date first, so the picture shows the current state, for a hidden window
// too. Its size is in pixels, not points.
bool UIWindow::renderToPNG(const std::string& path) {
    cairo_surface_t* s = compositedSurface();
    return cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
}
