#pragma once
// What a shell drives: the screen's composited pixels (every visible window by level, then the
// status bar) and the input that reaches the windows (touches or mouse in screen points, typed
// text for the first responder). The desktop shell shows renderFrame() in its window whenever
// needsFrame() says so; the headless runner writes it to a PNG.
//
// A desktop shell's loop, in outline (one thread, the main run loop):
//   main run loop's wake-up handler (other threads) -> push an event that ends the shell's wait
//   loop:
//     for each pending window event:
//       mouse button down / motion with the button held / up  -> pointerDown / pointerMove / pointerUp,
//                                                                 in points (window pixels / zoom)
//       text input (UTF-8)                                     -> keyText
//       backspace, return                                      -> keyBackspace, keyReturn
//       text editing (an input method's composition)           -> keyMarkedText
//       Ctrl+X, C, V, A                                        -> keyCommand("cut:"), ...
//     while (NSRunLoop::mainRunLoop()->runOnce(0)) {}          // main queue, timers, animations
//     if (host.needsFrame()) {
//       cairo_surface_t* s = host.renderFrame();               // ARGB32 premultiplied, opaque
//       show s in the window (scaled to points)
//     }
//     wait for a window event at most host.secondsToWait(longest)
// The headless runner builds its windows the same way and calls settleAndWritePNG(path).

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIWindow.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

class UIScreenHost {
public:
    static UIScreenHost& shared();

    // The screen at its scale (ARGB32, device scale set); owned by the host, valid until the next call.
    cairo_surface_t* renderFrame();
    // True when something on screen changed since the last frame, or an animation that shows is
    // running (one inside a hidden or transparent view changes nothing on screen).
    bool needsFrame() const;
    // How long a shell may wait for input before its next turn of the main run loop: 0 when work
    // is queued on the loop or a frame is due, the rest of the frame interval while an animation
    // shows, otherwise until the loop's next timer; never more than `longest`. Work posted to the
    // main run loop from another thread during the wait reaches the shell through the loop's
    // wake-up handler (NSRunLoop::setWakeUpHandler).
    double secondsToWait(double longest) const;
    static constexpr double frameInterval = 1.0 / 60;
    bool writePNG(const std::string& path);
    // The headless runner's step: runs the calling thread's run loop for at least `minimumSeconds`,
    // then until no animation runs (at most `maximumSeconds` in all, real time), and writes the frame.
    bool settleAndWritePNG(const std::string& path, double minimumSeconds = 1.0, double maximumSeconds = 10.0);
    // Pixel size of the frame (the screen's points times its scale).
    int pixelWidth() const;
    int pixelHeight() const;
    bool drawsStatusBar = true;

    // Input in screen points. A touch goes to the highest visible window that takes it and stays
    // with that window until it ends.
    void touches(UITouchPhase phase, const std::vector<UIWindow::TouchPoint>& points);
    void pointerDown(CGPoint p) { touches(UITouchPhaseBegan, {{0, p}}); }
    void pointerMove(CGPoint p) { touches(UITouchPhaseMoved, {{0, p}}); }
    void pointerUp(CGPoint p) { touches(UITouchPhaseEnded, {{0, p}}); }
    void pointerCancel();
    bool isPointerDown() const { return owners_.count(0) != 0; }
    // A mouse click as the desktop window delivers one: the window has drawn (and so laid out)
    // what changed before the button goes down, and lays out again before it comes up. A driver
    // without a window (the headless runner's commands) clicks through this, so that views placed
    // by their next layout (a grid filled when a tab was chosen) take the click as in the window.
    void click(CGPoint p);
    // Typed text and editing keys for the first responder when it takes text; false when nothing did.
    bool keyText(const std::string& utf8);
    bool keyBackspace();
    bool keyReturn() { return keyText("\n"); }
    // An input method's composition so far (empty when it was cancelled), with the caret's place
    // in it in UTF-16 units; it shows as marked text until the composed text arrives by keyText.
    bool keyMarkedText(const std::string& utf8, int cursor);
    // An edit command for the responder chain from the first responder; false when none took it.
    bool keyCommand(const std::string& action);
    // Where the first responder's caret is on the screen (for the input method's candidate list),
    // or none.
    bool firstResponderCaretRect(CGRect* rect) const;
    // A shake of the device (the desktop's Ctrl+Shift+S): a motion begins and ends at the first
    // responder, or the key window when there is none; false when nobody was there to get it.
    bool shake();

    // The mouse wheel: scrolls the innermost scroll view under the pointer that can move that way
    // by the given points (its offset kept within its content), as a wheel or trackpad does on a
    // desktop. False when nothing under the pointer scrolls.
    bool scrollWheel(CGPoint p, double dx, double dy);
    // Ctrl and the wheel pinch around the pointer: two fingers begin 60 points apart, spread (or
    // close) by a tenth for each notch and lift once the wheel has rested for pinchRestSeconds.
    void pinchWheel(CGPoint p, double notches);
    static constexpr double pinchRestSeconds = 0.3;

    std::shared_ptr<UIWindow> windowForPoint(CGPoint p) const;
    void reset();

private:
    UIScreenHost() = default;
    void drawStatusBar(struct _cairo* cr);
    cairo_surface_t* surface_ = nullptr;
    // The status bar's drawing, in its own frame, kept for the look it was drawn with.
    struct StatusBarLook {
        double width = 0, scale = 0;
        bool modern = false, light = false;
        bool operator==(const StatusBarLook&) const = default;
    };
    cairo_surface_t* statusBar_ = nullptr;
    StatusBarLook statusBarLook_;
    uint64_t generation_ = 0;
    // Whether the last frame drew the status bar, and in which system's look.
    struct StatusBarShown {
        bool drawn = true, modern = true;
        bool operator==(const StatusBarShown&) const = default;
    };
    StatusBarShown statusBarShown_;
    // The windows the last frame showed, where and how (plain: not turned or scaled).
    struct Shown {
        const void* window;
        CGRect frame;
        double alpha;
        bool plain;
        bool operator==(const Shown& o) const {
            return window == o.window && frame == o.frame && alpha == o.alpha && plain == o.plain;
        }
    };
    std::vector<Shown> shown_;
    uint64_t wholeGeneration_ = 0;
    double lastFrameStart_ = -1e9;   // monotonic seconds
    std::map<int, std::weak_ptr<UIWindow>> owners_;
    std::vector<UIWindow::TouchPoint> pinchFingers() const;
    void endPinch();
    bool pinching_ = false;
    CGPoint pinchCentre_{};
    double pinchSpread_ = 1;
    std::shared_ptr<class NSTimer> pinchRest_;
};
