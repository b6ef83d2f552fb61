#pragma once
// A window: the root of a view tree on the screen, at a level (normal, status bar, alert). It holds
// the root controller, takes the touches the shells deliver, and composites its layer tree into
// one image surface at the screen's scale.

#include "Platform/UIKit/UIView.h"

#include <map>
#include <string>
#include <vector>

class UIViewController;
class UIGestureRecognizer;
class UITouch;
enum UITouchPhase : int;

class UIWindow : public UIView {
public:
    explicit UIWindow(CGRect frame);
    UIWindow();   // the main screen's bounds
    ~UIWindow() override;
    static std::shared_ptr<UIWindow> create(CGRect frame);
    static std::shared_ptr<UIWindow> create();

    UIWindowLevel windowLevel() const { return level_; }
    void setWindowLevel(UIWindowLevel l);
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    virtual void becomeKeyWindow() {}
    virtual void resignKeyWindow() {}
    void setHidden(bool h) override;

    std::shared_ptr<UIViewController> rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<UIViewController> vc);

    std::shared_ptr<UIResponder> nextResponder() const override;

    // Touches in window coordinates. Each finger has an identifier; a phase applies to the listed
    // fingers, the others stay where they are.
    struct TouchPoint {
        int identifier;
        CGPoint location;
    };
    void handleTouches(UITouchPhase phase, const std::vector<TouchPoint>& points);
    void touchDown(CGPoint p, int identifier = 0);
    void touchMove(CGPoint p, int identifier = 0);
    void touchUp(CGPoint p, int identifier = 0);
    void touchCancel(int identifier = 0);
    // A tap at a point: down and up at once.
    void tapAt(CGPoint p);
    bool hasActiveTouches() const { return !touches_.empty(); }
    void sendEvent(UIEvent& event);

    // Rotates the root controller's view for a new interface orientation (called by the
    // application when the status bar turns).
    void rotateToOrientation(UIInterfaceOrientation o, UIInterfaceOrientation old, double duration);

    // Compositing: the window's pixels (its bounds at the screen's scale). The surface is owned by
    // the window and stays valid until the next composite or the window's end.
    cairo_surface_t* compositedSurface();
    bool needsComposite() const;
    // Composites the window straight into `target` (the window's bounds in pixels at the screen's
    // scale, as a screen shows it) when its tree paints every pixel of its bounds opaquely, so no
    // copy of the window's own surface is made. Only what changed since the window last painted
    // that same target is painted again (everything when `whole`, or when it painted elsewhere in
    // between); `painted` gets that area in bounds space, null when nothing changed. False, with
    // nothing painted, when the tree leaves pixels of its bounds uncovered.
    bool compositeOpaquelyInto(cairo_surface_t* target, bool whole, CGRect* painted);
    // Where the window's pixels changed since the last call (its bounds space; its bounds when it
    // was painted whole), for a screen that repaints only that; null when nothing changed.
    CGRect takeCompositeDamage();
    // Renders the window now and writes it to a PNG file; false when writing failed.
    bool renderToPNG(const std::string& path);

private:
    void deliver(UITouchPhase phase, const std::vector<std::shared_ptr<UITouch>>& changed, UIEvent& event);
    void registerVisibility();

    UIWindowLevel level_ = UIWindowLevelNormal;
    std::shared_ptr<UIViewController> root_;
    std::map<int, std::shared_ptr<UITouch>> touches_;
    std::vector<std::weak_ptr<UIGestureRecognizer>> gestureSequence_;
    double lastTapTime_ = -1e9;
    CGPoint lastTapPoint_ = CGPointZero;
    int lastTapCount_ = 0;
    // Whether the window's pixels may differ from what it last painted into `target`.
    bool changedSincePainting(const void* target) const;
    // Paints what changed into `target` (everything when `whole`); the area painted, or null.
    CGRect paintInto(cairo_surface_t* target, bool whole);
    cairo_surface_t* surface_ = nullptr;
    // The surface the window painted last (its own or a screen's): only that one holds what the
    // damage since then is measured against.
    const void* lastTarget_ = nullptr;
    uint64_t surfaceGeneration_ = 0;
    uint64_t surfaceWholeGeneration_ = 0;
    bool lastCompositeAnimated_ = false;
    CGRect compositeDamage_ = CGRectNull;
};

using UIWindowPtr = std::shared_ptr<UIWindow>;
