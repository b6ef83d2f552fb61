/*
 * Composes the visible windows and the status bar into one kept cairo image, and turns raw input
 * into touches, text and scrolling for the windows. needsFrame() compares the CALayer change
 * counter with the one saved at the last frame, and renderFrame() repaints just the damaged places
 * while windows, bar and size stand as before. Touches pass through one table, owners_, which ties
 * a finger to the window that took it until the finger lifts; the mouse is finger 0 and the
 * wheel's pinch uses two ids of its own. The state has no locks, so calls belong on one thread.
 */
#include "Platform/UIKit/UIScreenHost.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UITextInput.h"

#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/CAAnimationScheduler.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/CARenderer.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIEvent.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScrollView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

// Touch ids of the wheel's two pinching fingers, apart from the mouse's finger 0.
static constexpr int kPinchFingerA = 9001, kPinchFingerB = 9002;

// Made at the first call and never deleted, so references to the host, and the `this` held by the
// pinch timer, stay valid until the process ends.
UIScreenHost& UIScreenHost::shared() {
    static UIScreenHost* host = new UIScreenHost();
    return *host;
}

// Rounds up so that a fraction of a pixel still gets a whole one: 320 points at scale 2 give 640,
// while 375 at scale 1.5 would give 562.5 and so 563. renderFrame() compares this size with its
// surface to see whether it needs a new one.
int UIScreenHost::pixelWidth() const {
    auto s = UIScreen::mainScreen();
    return int(std::ceil(s->bounds().size.width * s->scale()));
}

int UIScreenHost::pixelHeight() const {
    auto s = UIScreen::mainScreen();
    return int(std::ceil(s->bounds().size.height * s->scale()));
}

bool UIScreenHost::needsFrame() const {
    // No surface means no frame was drawn yet; a different generation means a layer changed since
    // the last one. Either answers without a walk over the windows.
    if (!surface_ || generation_ != CALayer::changeGeneration()) return true;
    // Only an animation that shows needs frames: a spinner left turning in a hidden or
    // transparent view changes no pixel.
    auto& scheduler = CAAnimationScheduler::shared();
    for (auto& w : UIApplication::sharedApplication()->windows())
        if (!w->isHidden() && scheduler.hasAnimationShownIn(*w->layer())) return true;
    return false;
}

double UIScreenHost::secondsToWait(double longest) const {
    auto loop = NSRunLoop::mainRunLoop();
    if (loop->hasPendingBlocks()) return 0;
    double wait = longest;
    if (needsFrame()) {
        // A changed layer is drawn at once; the wait is paced only when an animation alone asks
        // for frames. With the last frame begun at 10.000 and the time now 10.010, about 0.0067 s
        // remain.
        if (generation_ != CALayer::changeGeneration() || !surface_) return 0;
        // An animation runs: the next frame comes one frame interval after the last one began.
        wait = std::min(wait, lastFrameStart_ + frameInterval - PlatformClock::monotonicNow());
    }
    // Timer dates are on the wall clock and frame starts on the monotonic one, so each is measured
    // against its own clock. The earlier of the two wins, and the max below turns an overdue one
    // into 0.
    if (auto next = loop->nextFireDate()) wait = std::min(wait, next->secondsSince1970 - PlatformClock::now());
    return std::max(0.0, wait);
}

cairo_surface_t* UIScreenHost::renderFrame() {
    // Taken before any painting, so the cost of a frame counts within its interval: one that takes
    // 5 ms leaves about 11.7 ms to wait.
    lastFrameStart_ = PlatformClock::monotonicNow();
    auto screen = UIScreen::mainScreen();
    double scale = screen->scale();
    int pw = pixelWidth(), ph = pixelHeight();
    bool whole = false;
    if (!surface_ || cairo_image_surface_get_width(surface_) != pw || cairo_image_surface_get_height(surface_) != ph) {
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
        cairo_surface_set_device_scale(surface_, scale, scale);
        whole = true;
    }
    auto windows = UIApplication::sharedApplication()->windows();
    // The status bar is painted over what changed; whether and how it shows is part of what the
    // pixels outside that hold.
    const bool modern = UIDevice::currentDevice()->coreFoundationVersionNumber() >= 847.18;
    const StatusBarShown bar{drawsStatusBar, modern};
    if (!(bar == statusBarShown_)) whole = true;
    statusBarShown_ = bar;
    const CGRect screenRect{{0, 0}, screen->bounds().size};
    // One window alone, over the whole screen as it stands, paints straight into the screen's
    // surface when its tree covers it opaquely: no copy of its pixels a frame.
    UIWindow* alone = nullptr;
    // Leaves `alone` set only when exactly one window is visible; a second one clears it and ends
    // the search.
    for (auto& w : windows) {
        if (w->isHidden()) continue;
        if (alone) {
            alone = nullptr;
            break;
        }
        alone = w.get();
    }
    if (alone && alone->alpha() >= 1 && CGAffineTransformIsIdentity(alone->transform()) &&
        CGRectEqualToRect(alone->frame(), screenRect)) {
        const std::vector<Shown> shown{{alone, alone->frame(), alone->alpha(), true}};
        const bool repaintAll = whole || shown != shown_ || wholeGeneration_ != CALayer::wholeChangeGeneration();
        CGRect painted = CGRectNull;
        // When this declines, the general path below takes over. shown_ and wholeGeneration_ are
        // therefore updated only on success, since the comparison down there still needs the old
        // values.
        if (alone->compositeOpaquelyInto(surface_, repaintAll, &painted)) {
            shown_ = shown;
            wholeGeneration_ = CALayer::wholeChangeGeneration();
            // The bar is blended over the window, so it goes only where the window has just been
            // painted afresh. Drawn again over its own old pixels, the soft edges of its text
            // would grow heavier with each frame.
            if (drawsStatusBar && !CGRectIsNull(painted)) {
                cairo_t* cr = cairo_create(surface_);
                cairo_rectangle(cr, painted.origin.x, painted.origin.y, painted.size.width, painted.size.height);
                cairo_clip(cr);
                drawStatusBar(cr);
                cairo_destroy(cr);
            }
            cairo_surface_flush(surface_);
            // Read after painting, so that changes made by layout during the frame count as shown
            // and do not ask for another frame.
            generation_ = CALayer::changeGeneration();
            return surface_;
        }
    }
    // Only the places where a shown window changed are painted again, while the same windows
    // stand where they stood; anything else repaints the screen.
    std::vector<Shown> shown;
    std::vector<std::pair<UIWindow*, cairo_surface_t*>> surfaces;   // each window composited once a frame
    CGRect damage = CGRectNull;
    for (auto& w : windows) {
        if (w->isHidden()) continue;
        surfaces.emplace_back(w.get(), w->compositedSurface());   // lays out and redraws what changed
        CGRect d = w->takeCompositeDamage();
        const CGRect f = w->frame();
        // Damage comes in the window's own coordinates: a change at (10, 10) in a window at (0,
        // 100) damages (10, 110) on the screen.
        if (!CGRectIsNull(d)) damage = CGRectUnion(damage, CGRectOffset(d, f.origin.x, f.origin.y));
        shown.push_back({w.get(), f, w->alpha(), CGAffineTransformIsIdentity(w->transform())});
    }
    // A window that moved, went or changed its alpha affects pixels that no window's own damage
    // covers, so the whole screen is painted.
    if (shown != shown_ || wholeGeneration_ != CALayer::wholeChangeGeneration()) whole = true;
    // Damage is only shifted by the frame's origin above, which does not place it rightly for a
    // turned or scaled window.
    for (auto& s : shown)
        if (!s.plain) whole = true;
    shown_ = std::move(shown);
    wholeGeneration_ = CALayer::wholeChangeGeneration();
    cairo_t* cr = cairo_create(surface_);
    if (!whole) {
        // Null damage means nothing changed inside the windows. As an empty rectangle it clips all
        // drawing away and the last frame's pixels stay.
        if (CGRectIsNull(damage)) damage = CGRectZero;
        cairo_rectangle(cr, damage.origin.x, damage.origin.y, damage.size.width, damage.size.height);
        cairo_clip(cr);
    }
    // Black where no window paints. A bottom window that covers the screen with opaque pixels
    // of its own is copied instead, with no black under it.
    const bool opaqueBottom = !shown_.empty() && shown_.front().plain && shown_.front().alpha >= 1 &&
                              CGRectContainsRect(shown_.front().frame, screenRect) &&
                              CARenderer::paintsWholeBoundsOpaquely(*surfaces.front().first->layer());
    // shown_ and surfaces were filled in the same loop, so their fronts are the same window, the
    // lowest. Without an opaque bottom the black must go down first, or translucent windows would
    // blend with the last frame.
    if (!opaqueBottom) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
    }
    for (auto& [w, ws] : surfaces) {
        CGRect f = w->frame();
        cairo_save(cr);
        // Keeps the paint inside the window's frame. The restore drops this clip again while the
        // damage clip set earlier stays in force for the next window.
        cairo_rectangle(cr, f.origin.x, f.origin.y, f.size.width, f.size.height);
        cairo_clip(cr);
        cairo_set_source_surface(cr, ws, f.origin.x, f.origin.y);
        // With no black beneath, this window replaces the old pixels outright instead of blending
        // with them. The others are blended over it in list order.
        if (opaqueBottom && w == surfaces.front().first) {
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_paint(cr);
        } else {
            cairo_paint_with_alpha(cr, w->alpha());
        }
        cairo_restore(cr);
    }
    if (drawsStatusBar) drawStatusBar(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    generation_ = CALayer::changeGeneration();
    return surface_;
}

namespace {

// The bar in its own frame (y down from its top edge, `width` long), over what is beneath it.
void drawStatusBarContents(cairo_t* cr, double scale, double width, bool modern, bool light) {
    if (!modern) {
        // Before 7.0 the bar is opaque and the screens start below it.
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, 0, 0, width, 20);
        cairo_fill(cr);
    }
    // One grey level serves the text, the dots and the battery: 1 is white, 0 is black.
    double g = light ? 1 : 0;
    auto ctx = CGContext::createForCairo(cr, scale);
    NSParagraphStyle para;
    para.alignment = NSTextAlignmentCenter;
    NSAttributes attrs{{NSFontAttributeName, UIFont::boldSystemFontOfSize(12)},
                       {NSForegroundColorAttributeName, CGColor::gray(g, 1)},
                       {NSParagraphStyleAttributeName, para}};
    NSStringDrawing::drawInRect(*ctx, "9:41", CGRectMake(0, 3, width, 16), attrs);
    // Signal dots on the left, the battery on the right.
    cairo_set_source_rgba(cr, g, g, g, 1);
    // Centres fall at x = 8, 14.5, 21, 27.5 and 34, so dots 5 points wide stand 1.5 points apart.
    for (int i = 0; i < 5; ++i) {
        cairo_arc(cr, 8 + i * 6.5, 10, 2.5, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    cairo_set_line_width(cr, 1);
    // The half points put the 1-point stroke on whole points. At width 320 the outline covers 288
    // to 311, the filling 290 to 309 with a one-point gap inside the outline, and the tip starts
    // at 311.
    cairo_rectangle(cr, width - 31.5, 5.5, 22, 9);
    cairo_stroke(cr);
    cairo_rectangle(cr, width - 30, 7, 19, 6);
    cairo_fill(cr);
    cairo_rectangle(cr, width - 9, 8, 1.5, 4);
    cairo_fill(cr);
}

}  // namespace

void UIScreenHost::drawStatusBar(cairo_t* cr) {
    auto app = UIApplication::sharedApplication();
    if (app->isStatusBarHidden()) return;
    CGSize screen = UIScreen::mainScreen()->bounds().size;
    // The bar runs along the top of the interface, turned with it.
    double angle = 0;
    switch (app->statusBarOrientation()) {
    case UIInterfaceOrientationPortraitUpsideDown: angle = M_PI; break;
    case UIInterfaceOrientationLandscapeLeft: angle = -M_PI / 2; break;
    case UIInterfaceOrientationLandscapeRight: angle = M_PI / 2; break;
    default: break;
    }
    bool landscape = UIInterfaceOrientationIsLandscape(app->statusBarOrientation());
    double width = landscape ? screen.height : screen.width;
    double height = landscape ? screen.width : screen.height;
    bool modern = UIDevice::currentDevice()->coreFoundationVersionNumber() >= 847.18;
    // The older look has a black bar on which dark text would vanish, so light is forced there
    // whatever style the app asks for.
    bool light = app->statusBarStyle() == UIStatusBarStyleLightContent || !modern;
    double scale = UIScreen::mainScreen()->scale();
    if (scale <= 0) scale = 1;
    // Drawn once for its look and copied onto every frame: the same few shapes and a line of text
    // laid out and drawn again each frame cost more than the copy.
    const StatusBarLook look{width, scale, modern, light};
    if (!statusBar_ || !(look == statusBarLook_)) {
        if (statusBar_) cairo_surface_destroy(statusBar_);
        // 320 points at scale 2 make 640 x 40 pixels. The max keeps a width of zero from giving an
        // image without pixels.
        statusBar_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, int(std::ceil(width * scale))),
                                                int(std::ceil(20 * scale)));
        cairo_t* bar = cairo_create(statusBar_);
        // The context is scaled for the drawing, and the surface gets its device scale only
        // afterwards: with both in force the shapes would be scaled twice. The device scale then
        // makes 40 rows of pixels count as 20 points when the image is copied.
        cairo_scale(bar, scale, scale);
        drawStatusBarContents(bar, scale, width, modern, light);
        cairo_destroy(bar);
        cairo_surface_flush(statusBar_);
        cairo_surface_set_device_scale(statusBar_, scale, scale);
        statusBarLook_ = look;
    }
    cairo_save(cr);
    // Turns the bar about the screen's middle. For LandscapeLeft on 320 x 568 the bar is 568 long;
    // its left end starts at (-284, -160) from the middle, turns to (-160, 284) and lands at (0,
    // 568), so the bar runs up the left edge.
    cairo_translate(cr, screen.width / 2, screen.height / 2);
    cairo_rotate(cr, angle);
    cairo_translate(cr, -width / 2, -height / 2);
    cairo_set_source_surface(cr, statusBar_, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

bool UIScreenHost::writePNG(const std::string& path) {
    cairo_surface_t* s = renderFrame();
    return cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

bool UIScreenHost::settleAndWritePNG(const std::string& path, double minimumSeconds, double maximumSeconds) {
    double start = PlatformClock::monotonicNow();
    NSRunLoop::runUntil([&] { return PlatformClock::monotonicNow() - start >= minimumSeconds; }, minimumSeconds + 1);
    // What the first wait used comes off the total: after 1 s of 10, 9 remain. A minimum longer
    // than the maximum is still run in full, and then nothing is left for the second wait.
    double left = std::max(0.0, maximumSeconds - (PlatformClock::monotonicNow() - start));
    NSRunLoop::runUntil([] { return !CAAnimationScheduler::shared().hasEndingAnimations(); }, left);
    return writePNG(path);
}

std::shared_ptr<UIWindow> UIScreenHost::windowForPoint(CGPoint p) const {
    auto windows = UIApplication::sharedApplication()->windows();
    // Goes from the end of the list, since renderFrame() paints later windows over earlier ones.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        auto& w = *it;
        if (w->isHidden() || !w->isUserInteractionEnabled()) continue;
        CGRect f = w->frame();
        if (!CGRectContainsPoint(f, p)) continue;
        CGPoint local{p.x - f.origin.x, p.y - f.origin.y};
        // A window whose hit test finds no view lets the point fall through to the window below.
        if (w->hitTestWithEvent(local, nullptr)) return w;
    }
    return nullptr;
}

void UIScreenHost::touches(UITouchPhase phase, const std::vector<UIWindow::TouchPoint>& points) {
    // Group the points by the window that owns (or takes) each finger.
    std::map<UIWindow*, std::pair<std::shared_ptr<UIWindow>, std::vector<UIWindow::TouchPoint>>> byWindow;
    for (auto& tp : points) {
        std::shared_ptr<UIWindow> w;
        if (phase == UITouchPhaseBegan) {
            // A finger that is already down keeps its window; a second begin with the same id is
            // dropped.
            if (owners_.count(tp.identifier)) continue;
            w = windowForPoint(tp.location);
            if (!w) continue;
            owners_[tp.identifier] = w;
        } else {
            auto it = owners_.find(tp.identifier);
            if (it == owners_.end()) continue;
            w = it->second.lock();
            // Forgotten even when the window has died meanwhile; otherwise the id would stay taken
            // and its next begin would be dropped.
            if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled) owners_.erase(it);
            if (!w) continue;
        }
        CGRect f = w->frame();
        auto& entry = byWindow[w.get()];
        // Keeps the window alive while its handlers run, as owners_ holds only weak pointers.
        entry.first = w;
        entry.second.push_back({tp.identifier, {tp.location.x - f.origin.x, tp.location.y - f.origin.y}});
    }
    // Sent once the points are sorted, so two pinching fingers on one window arrive in a single
    // call.
    for (auto& [raw, entry] : byWindow) entry.first->handleTouches(phase, entry.second);
}

void UIScreenHost::click(CGPoint p) {
    auto layOut = [] {
        for (auto& w : UIApplication::sharedApplication()->windows())
            if (!w->isHidden()) w->layoutIfNeeded();
    };
    layOut();
    pointerDown(p);
    layOut();
    // The release goes through owners_ to the window that took the press, even if the layout in
    // between moved its views.
    pointerUp(p);
}

void UIScreenHost::pointerCancel() {
    auto it = owners_.find(0);
    if (it == owners_.end()) return;
    auto w = it->second.lock();
    // Removed before the window hears of it, so a handler that asks isPointerDown() gets false.
    owners_.erase(it);
    if (w) w->touchCancel(0);
}

bool UIScreenHost::keyText(const std::string& utf8) {
    // Casting an empty pointer gives an empty one, so a missing first responder and one that takes
    // no text both end in false.
    auto input = std::dynamic_pointer_cast<UIKeyInput>(UIResponder::currentFirstResponder());
    if (!input) return false;
    input->insertText(utf8);
    return true;
}

bool UIScreenHost::keyBackspace() {
    auto input = std::dynamic_pointer_cast<UIKeyInput>(UIResponder::currentFirstResponder());
    if (!input) return false;
    input->deleteBackward();
    return true;
}

bool UIScreenHost::keyMarkedText(const std::string& utf8, int cursor) {
    auto input = std::dynamic_pointer_cast<UITextInput>(UIResponder::currentFirstResponder());
    if (!input) return false;
    // A negative cursor is raised to 0 before the cast, which would otherwise make it a huge
    // unsigned number and put the caret at the end. In a text of 3 units, -1 gives 0 and 9 gives
    // 3.
    NSUInteger at = std::min<NSUInteger>(static_cast<NSUInteger>(std::max(cursor, 0)), NSString::length(utf8));
    input->setMarkedTextSelectedRange(utf8, {at, 0});
    return true;
}

bool UIScreenHost::keyCommand(const std::string& action) {
    auto target = UIResponder::targetForAction(action, nullptr);
    if (!target) return false;
    // The menu is hidden only once a target is found. The result is then whatever the target
    // returns for the action.
    UIMenuController::sharedMenuController().setMenuVisibleAnimated(false, false);
    return target->performActionWithSender(action, nullptr);
}

bool UIScreenHost::firstResponderCaretRect(CGRect* rect) const {
    auto responder = UIResponder::currentFirstResponder();
    auto input = std::dynamic_pointer_cast<UITextInput>(responder);
    if (!input) return false;
    auto range = input->selectedTextRange();
    auto view = input->textInputView();
    // The rectangle is written only past this check, so a false result leaves the caller's value
    // as it was. For a selection the caret is taken at the range's end.
    if (!range || !view) return false;
    CGRect c = input->caretRectForPosition(range->end());
    *rect = view->convertRectToView(c, nullptr);
    if (auto w = view->window()) {
        rect->origin.x += w->frame().origin.x;
        rect->origin.y += w->frame().origin.y;
    }
    return true;
}

bool UIScreenHost::shake() {
    std::shared_ptr<UIResponder> target = UIResponder::currentFirstResponder();
    if (!target) target = UIApplication::sharedApplication()->keyWindow();
    if (!target) return false;
    // The event lives on the stack for the two calls below, so a responder must not keep its
    // pointer.
    UIEvent event;
    event.type_ = UIEventTypeMotion;
    event.subtype_ = UIEventSubtypeMotionShake;
    event.timestamp_ = PlatformClock::monotonicNow();
    target->motionBegan(UIEventSubtypeMotionShake, &event);
    target->motionEnded(UIEventSubtypeMotionShake, &event);
    return true;
}

bool UIScreenHost::scrollWheel(CGPoint p, double dx, double dy) {
    auto w = windowForPoint(p);
    if (!w) return false;
    CGRect f = w->frame();
    auto view = w->hitTestWithEvent({p.x - f.origin.x, p.y - f.origin.y}, nullptr);
    for (; view; view = view->superview()) {
        auto scroll = std::dynamic_pointer_cast<UIScrollView>(view);
        if (!scroll || !scroll->isScrollEnabled()) continue;
        CGPoint offset = scroll->contentOffset();
        CGPoint lo = scroll->minimumContentOffset(), hi = scroll->maximumContentOffset();
        // std::clamp needs lo not above hi, which maximumContentOffset() ensures. At offset 100
        // with a limit of 120, a dy of 50 gives 120.
        CGPoint moved{std::clamp(offset.x + dx, lo.x, hi.x), std::clamp(offset.y + dy, lo.y, hi.y)};
        if (moved.x == offset.x && moved.y == offset.y) continue;  // at its end: the one around it may move
        scroll->setContentOffset(moved);
        return true;
    }
    return false;
}

std::vector<UIWindow::TouchPoint> UIScreenHost::pinchFingers() const {
    // At spread 1 each finger is 30 points from the centre; one notch makes the spread 1.1, so 33
    // points each and 66 apart.
    double half = 30 * pinchSpread_;
    return {{kPinchFingerA, {pinchCentre_.x - half, pinchCentre_.y}}, {kPinchFingerB, {pinchCentre_.x + half, pinchCentre_.y}}};
}

void UIScreenHost::pinchWheel(CGPoint p, double notches) {
    // The centre stays where the pinch began, and later values of p are ignored until the fingers
    // lift. The begin is sent at spread 1, so the move after it has a distance to be measured
    // against.
    if (!pinching_) {
        pinching_ = true;
        pinchCentre_ = p;
        pinchSpread_ = 1;
        touches(UITouchPhaseBegan, pinchFingers());
    }
    // Notches multiply, so one out and one in come back to the same spread. The limits keep the
    // fingers between 6 and 600 points apart.
    pinchSpread_ = std::clamp(pinchSpread_ * std::pow(1.1, notches), 0.1, 10.0);
    touches(UITouchPhaseMoved, pinchFingers());
    // A new notch replaces the timer, so the rest is counted from the last one.
    if (pinchRest_) pinchRest_->invalidate();
    pinchRest_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(pinchRestSeconds, false, std::function<void()>([this] { endPinch(); }));
}

void UIScreenHost::endPinch() {
    if (!pinching_) return;
    pinching_ = false;
    if (pinchRest_) pinchRest_->invalidate();
    pinchRest_.reset();
    touches(UITouchPhaseEnded, pinchFingers());
}

// Forgets the fingers without sending the windows an end or a cancel. The pinch's centre and
// spread can stay, since the next pinch sets both.
void UIScreenHost::reset() {
    owners_.clear();
    pinching_ = false;
    if (pinchRest_) pinchRest_->invalidate();
    pinchRest_.reset();
}
