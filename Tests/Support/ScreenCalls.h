#pragma once
// What the view manager was asked to show, read where the client writes it: every entry point
// called from outside leaves a "screens: <call>" line in the diagnostic log (addresses in it
// written as "<address>"). Tests read the lines written since the last clearScreenCalls(), and
// the modal screen on top of the window to check where an address led.

#include "Platform/Foundation/Log.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace HuxloTest {

namespace screencalls {
struct Mark {
    std::string path;
    std::uintmax_t offset = 0;
};
inline Mark& mark() {
    static Mark m;
    return m;
}
inline std::string readFrom(const std::string& path, std::uintmax_t offset) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(std::streamoff(offset));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline std::uintmax_t sizeOf(const std::string& path) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}
}  // namespace screencalls

// Forgets the calls made so far: the next screenCalls() starts here.
inline void clearScreenCalls() {
    auto& m = screencalls::mark();
    m.path = Log::diagnosticLogPath();
    m.offset = screencalls::sizeOf(m.path);
}

// The view manager's calls since the last clear, in the order made.
inline std::vector<std::string> screenCalls() {
    auto& m = screencalls::mark();
    const std::string path = Log::diagnosticLogPath();
    std::string text;
    if (path != m.path) {
        text = screencalls::readFrom(path, 0);
    } else if (screencalls::sizeOf(path) < m.offset) {
        // The log was rolled over (or the caches emptied) since the mark.
        text = screencalls::readFrom(path + ".1", m.offset) + screencalls::readFrom(path, 0);
    } else {
        text = screencalls::readFrom(path, m.offset);
    }
    std::vector<std::string> calls;
    const std::string tag = "$ screens: ";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (auto at = line.find(tag); at != std::string::npos) calls.push_back(line.substr(at + tag.size()));
        start = end + 1;
    }
    return calls;
}

inline bool screenCalled(const std::string& call) {
    auto calls = screenCalls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The screen the topmost modal presentation over a window's root shows (a navigation
// controller's top screen), or null.
inline std::shared_ptr<UIViewController> topModalScreen() {
    std::shared_ptr<UIViewController> top;
    for (const auto& window : UIApplication::sharedApplication()->windows()) {
        if (!window || window->isHidden() || !window->rootViewController()) continue;
        for (auto c = window->rootViewController()->presentedViewController(); c; c = c->presentedViewController()) top = c;
    }
    if (auto nav = std::dynamic_pointer_cast<UINavigationController>(top)) return nav->topViewController();
    return top;
}

}  // namespace HuxloTest
