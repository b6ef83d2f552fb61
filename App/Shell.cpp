#include "App/Shell.h"

#include "App/Instance.h"

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITextInputTraits.h"

#include <SDL2/SDL.h>
#include <cairo.h>

#include <cstdio>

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

}  // namespace

bool runDesktop() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "huxlo: no display (%s)\n", SDL_GetError());
        return false;
    }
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
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (renderer == nullptr) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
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
    SDL_Rect imeRect{0, 0, 0, 0};
    auto point = [](int x, int y) { return CGPointMake(x, y); };

    bool running = true;
    bool pointerDown = false;
    while (running) {
        NSRunLoop::mainRunLoop()->runOnce(1.0 / 60);
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            switch (event.type) {
                case SDL_QUIT:
                    running = false;
                    break;
                case SDL_WINDOWEVENT:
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
        if (host.needsFrame()) {
            cairo_surface_t* frame = host.renderFrame();
            cairo_surface_flush(frame);
            SDL_UpdateTexture(texture, nullptr, cairo_image_surface_get_data(frame),
                              cairo_image_surface_get_stride(frame));
            SDL_RenderClear(renderer);
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
            SDL_RenderPresent(renderer);
        }
    }
    UIApplicationLifecycle::shared().terminate();
    NSUserDefaults::standardUserDefaults().synchronize();
    UIPasteboard::setDesktopClipboard({});
    HuxloInstance::setWindowPresenter({});
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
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
        NSRunLoop::runUntil([] { return false; }, seconds);
    }
    UIApplicationLifecycle::shared().terminate();
    NSUserDefaults::standardUserDefaults().synchronize();
    return status;
}

}  // namespace HuxloShell
