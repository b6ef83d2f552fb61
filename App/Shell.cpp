#include "App/Shell.h"

#include "App/Instance.h"

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITextInputTraits.h"

#include <SDL2/SDL.h>
#include <cairo.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace HuxloShell {

namespace {

// A minimised or hidden window is the application in the background; shown again, it comes to
// the foreground and becomes active.
void followWindow(const SDL_WindowEvent& event) {
    auto& lifecycle = UIApplicationLifecycle::shared();
    switch (event.event) {
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
            if (lifecycle.applicationState() != UIApplicationStateBackground) lifecycle.enterBackground();
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
            if (lifecycle.applicationState() == UIApplicationStateBackground) {
                lifecycle.enterForeground();
                lifecycle.becomeActive();
            }
            break;
        default:
            break;
    }
}

// Shows frames in the window through its own surface: the X server's shared memory, no GL. A
// software GL renderer (what a virtual or GPU-less display offers) keeps threads and large
// buffers for nothing more than a copy of the frame.
class WindowPresenter {
public:
    explicit WindowPresenter(SDL_Window* window) : window_(window) {}
    ~WindowPresenter() {
        if (staging_) cairo_surface_destroy(staging_);
    }
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

    // The frame (at the screen's scale) scaled into the window, which is as large as the screen in
    // points. False when the window has no surface to show it in.
    bool present(cairo_surface_t* frame) {
        SDL_Surface* target = SDL_GetWindowSurface(window_);
        if (target == nullptr) return false;
        const bool direct = target->format->format == SDL_PIXELFORMAT_RGB888 ||
                            target->format->format == SDL_PIXELFORMAT_ARGB8888;
        if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
        cairo_surface_t* out = nullptr;
        if (direct) {
            out = cairo_image_surface_create_for_data(static_cast<unsigned char*>(target->pixels), CAIRO_FORMAT_RGB24,
                                                      target->w, target->h, target->pitch);
        } else {
            if (!staging_ || cairo_image_surface_get_width(staging_) != target->w ||
                cairo_image_surface_get_height(staging_) != target->h) {
                if (staging_) cairo_surface_destroy(staging_);
                staging_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, target->w, target->h);
            }
            out = cairo_surface_reference(staging_);
        }
        cairo_t* cr = cairo_create(out);
        // The frame's device scale makes it as large as the screen in points; a window of another
        // size stretches it.
        double sx = 1, sy = 1;
        cairo_surface_get_device_scale(frame, &sx, &sy);
        const double pointsWide = cairo_image_surface_get_width(frame) / sx;
        const double pointsHigh = cairo_image_surface_get_height(frame) / sy;
        if (pointsWide > 0 && pointsHigh > 0) cairo_scale(cr, target->w / pointsWide, target->h / pointsHigh);
        cairo_set_source_surface(cr, frame, 0, 0);
        // Bilinear at half size averages each 2 x 2 block of the frame.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(out);
        if (!direct) {
            SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(
                cairo_image_surface_get_data(out), target->w, target->h, 32, cairo_image_surface_get_stride(out),
                SDL_PIXELFORMAT_RGB888);
            if (from != nullptr) {
                SDL_BlitSurface(from, nullptr, target, nullptr);
                SDL_FreeSurface(from);
            }
        }
        cairo_surface_destroy(out);
        if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
        return SDL_UpdateWindowSurface(window_) == 0;
    }

    // Shows the last frame again (the window was uncovered).
    void refresh() { SDL_UpdateWindowSurface(window_); }

private:
    SDL_Window* window_;
    cairo_surface_t* staging_ = nullptr;
};

}  // namespace

bool runDesktop() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "huxlo: no display (%s)\n", SDL_GetError());
        return false;
    }
    // On X11 the window's surface is the server's shared memory; elsewhere (where the video driver
    // has no surface of its own) SDL backs it with a renderer.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::strcmp(driver, "x11") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    UIScreenHost& host = UIScreenHost::shared();
    const int width = host.pixelWidth();
    const int height = host.pixelHeight();
    // The window is as large as the screen in points; the frame, drawn at the screen's scale, is
    // shown scaled into it, so mouse positions in the window are points.
    const double scale = UIScreen::mainScreen()->scale();
    const int windowWidth = static_cast<int>(width / scale);
    const int windowHeight = static_cast<int>(height / scale);
    SDL_Window* window = SDL_CreateWindow("Huxlo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, windowWidth,
                                          windowHeight, SDL_WINDOW_SHOWN);
    if (window == nullptr) {
        std::fprintf(stderr, "huxlo: no window (%s)\n", SDL_GetError());
        SDL_Quit();
        return false;
    }
    if (SDL_GetWindowSurface(window) == nullptr) {
        std::fprintf(stderr, "huxlo: the window has no surface to draw in (%s)\n", SDL_GetError());
        SDL_DestroyWindow(window);
        SDL_Quit();
        return false;
    }
    WindowPresenter presenter(window);
    SDL_StartTextInput();
    // A later start of this home brings the window forward.
    HuxloInstance::setWindowPresenter([window] {
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window);
        SDL_RaiseWindow(window);
    });
    // Text crosses between the client's pasteboard and the desktop clipboard.
    UIPasteboard::setDesktopClipboard({[]() -> std::optional<std::string> {
                                           if (!SDL_HasClipboardText()) return std::nullopt;
                                           char* text = SDL_GetClipboardText();
                                           if (text == nullptr) return std::nullopt;
                                           std::string out(text);
                                           SDL_free(text);
                                           return out;
                                       },
                                       [](const std::string& text) { SDL_SetClipboardText(text.c_str()); }});

    // The shell waits for window events; work posted to the main run loop from another thread
    // (main-queue blocks, store merges, timers) ends that wait at once through an event of its own.
    // The main thread itself looks at the loop again before it waits, so it posts nothing.
    const Uint32 wakeEventType = SDL_RegisterEvents(1);
    auto wakePending = std::make_shared<std::atomic<bool>>(false);
    auto mainLoop = NSRunLoop::mainRunLoop();
    const auto shellThread = std::this_thread::get_id();
    if (wakeEventType != static_cast<Uint32>(-1)) {
        mainLoop->setWakeUpHandler([wakeEventType, wakePending, shellThread] {
            if (std::this_thread::get_id() == shellThread || wakePending->exchange(true)) return;
            SDL_Event wake{};
            wake.type = wakeEventType;
            SDL_PushEvent(&wake);
        });
    }

    SDL_Rect imeRect{0, 0, 0, 0};
    auto point = [](int x, int y) { return CGPointMake(x, y); };
    bool running = true;
    bool pointerDown = false;
    auto handle = [&](const SDL_Event& event) {
        if (event.type == wakeEventType) {
            wakePending->store(false);
            return;
        }
        switch (event.type) {
            case SDL_QUIT:
                running = false;
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED) presenter.refresh();
                followWindow(event.window);
                break;
            case SDL_MOUSEBUTTONDOWN:
                pointerDown = true;
                host.pointerDown(point(event.button.x, event.button.y));
                break;
            case SDL_MOUSEMOTION:
                if (pointerDown) {
                    host.pointerMove(point(event.motion.x, event.motion.y));
                }
                break;
            case SDL_MOUSEBUTTONUP:
                pointerDown = false;
                host.pointerUp(point(event.button.x, event.button.y));
                break;
            case SDL_MOUSEWHEEL: {
                // The wheel scrolls what is under the pointer; with Ctrl held it pinches there.
                int mx = 0, my = 0;
                SDL_GetMouseState(&mx, &my);
                double notches = event.wheel.y, sideways = event.wheel.x;
                if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                    notches = -notches;
                    sideways = -sideways;
                }
                if (SDL_GetModState() & KMOD_CTRL) {
                    host.pinchWheel(point(mx, my), notches);
                } else {
                    host.scrollWheel(point(mx, my), 40.0 * sideways, -40.0 * notches);
                }
                break;
            }
            case SDL_TEXTINPUT:
                host.keyText(event.text.text);
                break;
            case SDL_TEXTEDITING:
                // The input method's composition: marked text until it is committed.
                host.keyMarkedText(event.edit.text, event.edit.start);
                break;
            case SDL_KEYDOWN:
                if ((event.key.keysym.mod & KMOD_CTRL) && (event.key.keysym.mod & KMOD_SHIFT) &&
                    event.key.keysym.sym == SDLK_s) {
                    host.shake();  // the desktop's stand-in for shaking the device
                } else if (event.key.keysym.mod & KMOD_CTRL) {
                    switch (event.key.keysym.sym) {
                        case SDLK_x: host.keyCommand("cut:"); break;
                        case SDLK_c: host.keyCommand("copy:"); break;
                        case SDLK_v: host.keyCommand("paste:"); break;
                        case SDLK_a: host.keyCommand("selectAll:"); break;
                        default: break;
                    }
                } else if (event.key.keysym.sym == SDLK_BACKSPACE) {
                    host.keyBackspace();
                } else if (event.key.keysym.sym == SDLK_RETURN) {
                    host.keyReturn();
                }
                break;
            default:
                break;
        }
    };

    // Longest wait with nothing due: the loop looks around now and then even so.
    constexpr double kLongestWait = 1.0;
    // Passes of the main run loop in a row before the window's events are looked at again, so
    // work that keeps queueing more never keeps input waiting.
    constexpr int kPassesBeforeInput = 64;
    while (running) {
        SDL_Event event;
        while (running && SDL_PollEvent(&event)) handle(event);
        if (!running) break;
        // Timers, main-queue blocks and animations' ends, until nothing more is due now (the last
        // pass tells the loop's idle observers).
        for (int pass = 0; pass < kPassesBeforeInput && mainLoop->runOnce(0); ++pass) {
        }
        // The input method's candidate list opens by the caret.
        CGRect caret;
        if (host.firstResponderCaretRect(&caret)) {
            SDL_Rect r{static_cast<int>(caret.origin.x), static_cast<int>(caret.origin.y), static_cast<int>(caret.size.width),
                       static_cast<int>(caret.size.height)};
            if (r.x != imeRect.x || r.y != imeRect.y || r.h != imeRect.h) {
                imeRect = r;
                SDL_SetTextInputRect(&imeRect);
            }
        }
        // A frame only when something on screen changed or an animation shows.
        if (host.needsFrame()) presenter.present(host.renderFrame());
        // At rest this waits for input, the next timer or work from another thread.
        const double wait = host.secondsToWait(kLongestWait);
        if (wait > 0 && SDL_WaitEventTimeout(&event, static_cast<int>(std::ceil(wait * 1000)))) handle(event);
    }
    mainLoop->setWakeUpHandler({});
    UIApplicationLifecycle::shared().terminate();
    UIPasteboard::setDesktopClipboard({});
    HuxloInstance::setWindowPresenter({});
    SDL_DestroyWindow(window);
    SDL_Quit();
    return true;
}

int runHeadless(const std::string& screenshotPath, double seconds) {
    UIScreenHost& host = UIScreenHost::shared();
    int status = 0;
    if (!screenshotPath.empty()) {
        if (host.settleAndWritePNG(screenshotPath, seconds, seconds + 10.0)) {
            std::printf("huxlo: wrote %s (%d x %d)\n", screenshotPath.c_str(), host.pixelWidth(), host.pixelHeight());
        } else {
            std::fprintf(stderr, "huxlo: could not write %s\n", screenshotPath.c_str());
            status = 1;
        }
    } else {
        // Waits for work, a timer or the end, as the window does: nothing runs at rest.
        NSRunLoop::mainRunLoop()->runUntilDate(Date::now().dateByAddingTimeInterval(seconds));
    }
    UIApplicationLifecycle::shared().terminate();
    return status;
}

}  // namespace HuxloShell
