// A desktop of its own for the window test: a virtual X display (Xvfb on a display number it
// picks itself), the pixels of a window read back from it, input synthesized with xdotool as a
// person's mouse and keyboard would give it, and child processes that die with the test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace HuxloTest {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Whether two colours differ by at most `tolerance` in each channel.
bool near(Rgb a, Rgb b, int tolerance = 8);
std::string describe(Rgb c);

// What a window showed at one moment, one 0x00RRGGBB word a pixel.
class WindowImage {
public:
    WindowImage(int width, int height, std::vector<uint32_t> pixels);
    int width() const { return width_; }
    int height() const { return height_; }
    Rgb at(int x, int y) const;
    // How many pixels of the rectangle hold a colour that `test` accepts.
    template <class Test>
    int count(int x0, int y0, int x1, int y1, Test test) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (test(at(x, y))) ++n;
        return n;
    }
    // The runs of one colour down the column x from y0 up to (not including) y1.
    struct Run {
        int y0, y1;  // y1 exclusive
        Rgb colour;
        int length() const { return y1 - y0; }
    };
    std::vector<Run> column(int x, int y0, int y1) const;
    bool savePNG(const std::string& path) const;

private:
    int width_, height_;
    std::vector<uint32_t> pixels_;
};

// A process started for the test. It gets SIGKILL when the test process ends, however it ends,
// and when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is looked up on PATH. `environment` changes the test's own environment: a value of
    // nullopt removes the variable. Standard output and error go to `logFile` (appended), or are
    // the test's own when it is empty. `keepOpen` is a descriptor the child inherits as it is.
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& environment,
               const std::string& logFile = "", int keepOpen = -1);
    bool running();
    // Waits up to `seconds` for the process to end; its exit status, or none when it is still running
    // (or ended by a signal).
    std::optional<int> wait(double seconds);
    // Ends the process: SIGTERM, then SIGKILL when it has not ended within `graceSeconds`.
    void stop(double graceSeconds = 0);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Xvfb on a free display number, and a connection to it for reading windows.
class VirtualDisplay {
public:
    VirtualDisplay();  // throws std::runtime_error when the server does not start
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    std::string name() const { return ":" + std::to_string(number_); }
    // The mapped top-level window with this title, or 0.
    unsigned long findWindow(const std::string& title) const;
    // The window's pixels as they are on the display now; none when it cannot be read.
    std::optional<WindowImage> grab(unsigned long window) const;
    // Runs xdotool on this display with the arguments; false when it failed or took over 30 s.
    bool xdotool(const std::vector<std::string>& arguments) const;

private:
    ChildProcess server_;
    int number_ = -1;
    Display* display_ = nullptr;
};

}  // namespace HuxloTest
