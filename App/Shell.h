#pragma once
// The two shells around the one main run loop: a desktop window (SDL2) that shows the composited
// screen and turns the mouse and keys into touches and text, and a headless runner that lets the
// start-up settle and writes the screen to a PNG.

#include <string>

namespace HuxloShell {

// Runs the desktop window until it is closed; false when no window could be opened.
bool runDesktop();

// Runs the main run loop until the screen settles (at least `seconds`), then writes the screen to
// `screenshotPath` when one is given. Returns the process exit code.
int runHeadless(const std::string& screenshotPath, double seconds);

}  // namespace HuxloShell
