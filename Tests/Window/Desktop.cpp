/*
 * Runs a private X server for tests and reads its windows back as pixels. VirtualDisplay starts
 * Xvfb through ChildProcess, learns the display number from a pipe and keeps one Xlib connection;
 * findWindow gives the id that grab turns into a WindowImage, and xdotool runs as a short-lived
 * child on the same display. ChildProcess sets pid_ to -1 once its process is reaped, and its
 * methods rely on that. X errors land in lastXError, one variable for the whole process.
 */
#include "Tests/Window/Desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace HuxloTest {

// The tolerance holds for each channel on its own: (10, 10, 10) and (12, 8, 10) are near with
// tolerance 2, not with 1.
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// The pixels are row after row without padding and must number width * height, since at() checks x
// and y but not the vector's size.
WindowImage::WindowImage(int width, int height, std::vector<uint32_t> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {}

// Outside the image the answer is (-1, -1, -1), which no pixel can have; inside, a word 0x00ff8000
// reads as (255, 128, 0).
Rgb WindowImage::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {-1, -1, -1};
    const uint32_t p = pixels_[static_cast<size_t>(y) * width_ + x];
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

// Runs are half-open and split on any change of colour: rows 3 and 4 red and row 5 blue, asked as
// 3 to 6, give {3, 5, red} and {5, 6, blue}. An empty range gives no runs.
std::vector<WindowImage::Run> WindowImage::column(int x, int y0, int y1) const {
    std::vector<Run> runs;
    for (int y = y0; y < y1; ++y) {
        const Rgb c = at(x, y);
        if (!runs.empty() && near(runs.back().colour, c, 0)) {
            runs.back().y1 = y + 1;
        } else {
            runs.push_back({y, y + 1, c});
        }
    }
    return runs;
}

bool WindowImage::savePNG(const std::string& path) const {
    // The words are cairo's RGB24 layout already (0x00RRGGBB in native order).
    std::vector<uint32_t> copy = pixels_;
    // The surface borrows the words of `copy`, which must therefore outlive cairo_surface_destroy;
    // the copy also gives cairo the writable pointer it asks for.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(copy.data()), CAIRO_FORMAT_RGB24, width_, height_, width_ * 4);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& environment, const std::string& logFile,
                         int keepOpen) {
    // A child from an earlier start is ended first, or its pid would be overwritten and never
    // reaped.
    stop();
    // Everything the child needs is made before the fork: between fork and exec only
    // async-signal-safe calls run.
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        // Inherited variables named in `environment` are left out here, so a value there replaces
        // the old one and nullopt unsets it.
        if (environment.count(key) == 0) variables.push_back(entry);
    }
    for (const auto& [key, value] : environment) {
        if (value) variables.push_back(key + "=" + *value);
    }
    // These pointers lead into the strings of `variables`, which must not change from here until
    // the exec; the same goes for `args` below.
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    // The program as PATH finds it.
    std::string program = args.at(0);
    // execve does not search PATH, so the search happens here, and a program that is not found
    // makes start fail without a fork.
    if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string rest = path ? path : "/usr/bin:/bin";
        for (size_t start = 0; start <= rest.size();) {
            size_t end = rest.find(':', start);
            if (end == std::string::npos) end = rest.size();
            const std::string candidate = rest.substr(start, end - start) + "/" + args[0];
            if (::access(candidate.c_str(), X_OK) == 0) {
                program = candidate;
                break;
            }
            start = end + 1;
        }
        if (program.find('/') == std::string::npos) return false;
    }
    const pid_t parent = ::getpid();
    // On Linux the death signal set in the child follows the thread that forks, so that thread has
    // to outlive the child.
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Dies with the test, even when the test is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no signal would come; a
        // changed parent pid shows that.
        if (::getppid() != parent) ::_exit(127);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        if (!logFile.empty()) {
            const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
        }
        if (keepOpen >= 0) {
            // The flag is cleared in the child alone: the parent's descriptor stays close-on-exec
            // and does not leak into its other children.
            const int flags = ::fcntl(keepOpen, F_GETFD);
            if (flags >= 0) ::fcntl(keepOpen, F_SETFD, flags & ~FD_CLOEXEC);
        }
        ::execve(program.c_str(), argp.data(), envp.data());
        ::_exit(127);
    }
    // True means that the fork worked. A failing exec shows up later, as exit status 127 from
    // wait().
    pid_ = pid;
    return true;
}

// Reaps the child when it has ended and drops its exit status, so a wait() afterwards answers
// nullopt. ECHILD means there is nothing left to reap.
bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Gives the exit status of a normal end. nullopt stands for no child, an end by signal or a
// timeout; after a timeout the child runs on and pid_ stays set.
std::optional<int> ChildProcess::wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (pid_ > 0) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return std::nullopt;
        }
        if (r < 0 && errno == ECHILD) {
            pid_ = -1;
            return std::nullopt;
        }
        // Looked at after waitpid, so even wait(0) collects a child that has already ended.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

void ChildProcess::stop(double graceSeconds) {
    if (pid_ <= 0) return;
    if (graceSeconds > 0) {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
        while (running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // running() has reaped the child by now. Going on would call kill with -1, which signals
        // every process this user may signal.
        if (pid_ <= 0) return;
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

namespace {

// An X error (a window that went away between finding and reading it) fails that one call
// instead of ending the test process, as Xlib's own handler would.
int lastXError = 0;
int recordXError(Display*, XErrorEvent* event) {
    lastXError = event->error_code;
    return 0;
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for Xvfb");
    // Xvfb writes the display number it chose to this descriptor once it accepts clients.
    const bool started = server_.start({"Xvfb", "-displayfd", std::to_string(pipeEnds[1]), "-screen", "0", "800x1000x24",
                                        "-nolisten", "tcp"},
                                       {}, "", pipeEnds[1]);
    ::close(pipeEnds[1]);
    if (!started) {
        ::close(pipeEnds[0]);
        throw std::runtime_error("Xvfb cannot be started: is it installed (scripts/setup)?");
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The number can arrive in pieces, such as "1" and then "2\n", so only the newline shows that
    // it is complete.
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipeEnds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char chunk[32];
        const ssize_t n = ::read(pipeEnds[0], chunk, sizeof chunk);
        // End of file means Xvfb has gone. It can be seen because the parent closed its own copy
        // of the write end above.
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(pipeEnds[0]);
    if (text.find('\n') == std::string::npos) {
        // The destructor does not run for a constructor that throws, so the server is stopped
        // here.
        server_.stop();
        throw std::runtime_error("Xvfb did not tell its display number within 60 s");
    }
    number_ = std::atoi(text.c_str());
    XSetErrorHandler(recordXError);
    display_ = XOpenDisplay(name().c_str());
    if (display_ == nullptr) {
        server_.stop();
        throw std::runtime_error("cannot connect to Xvfb on " + name());
    }
}

VirtualDisplay::~VirtualDisplay() {
    // The connection closes before the server stops, because Xlib ends the process when it finds a
    // connection broken.
    if (display_ != nullptr) XCloseDisplay(display_);
    // SIGTERM lets the server remove its socket and lock file.
    server_.stop(5);
}

// Looks at the direct children of the root window, viewable ones with exactly this title, and
// answers 0 when there is none.
unsigned long VirtualDisplay::findWindow(const std::string& title) const {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    unsigned long found = 0;
    if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
        char* name = nullptr;
        if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
            if (title == name) found = children[i];
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

std::optional<WindowImage> VirtualDisplay::grab(unsigned long window) const {
    // Cleared so that an error left by an earlier call does not fail this grab.
    lastXError = 0;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes) == 0 || attributes.map_state != IsViewable) return std::nullopt;
    XImage* image = XGetImage(display_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    // Errors arrive asynchronously; the round trip brings them to recordXError before lastXError
    // is read.
    XSync(display_, False);
    if (image == nullptr || lastXError != 0) {
        if (image != nullptr) XDestroyImage(image);
        return std::nullopt;
    }
    std::vector<uint32_t> pixels(static_cast<size_t>(attributes.width) * attributes.height);
    const unsigned long red = image->red_mask, green = image->green_mask, blue = image->blue_mask;
    // Scales a channel of any width to 0..255: with mask 0xf800 the shift is 11 and the top 31, so
    // 16 becomes 16 * 255 / 31 = 131. An empty mask has to return early, as the shift loop would
    // find no set bit.
    auto channel = [](unsigned long pixel, unsigned long mask) {
        if (mask == 0) return 0u;
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        const unsigned long value = (pixel & mask) >> shift, top = mask >> shift;
        return static_cast<unsigned>(value * 255 / top);
    };
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            pixels[static_cast<size_t>(y) * attributes.width + x] =
                (channel(p, red) << 16) | (channel(p, green) << 8) | channel(p, blue);
        }
    }
    XDestroyImage(image);
    return WindowImage(attributes.width, attributes.height, std::move(pixels));
}

// True only when the tool exits with 0 in time. The DISPLAY given here replaces an inherited one,
// so the tool acts on this display and not on the user's.
bool VirtualDisplay::xdotool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess tool;
    if (!tool.start(argv, {{"DISPLAY", name()}})) return false;
    // A tool still running after 30 s is ended by the object.
    const std::optional<int> status = tool.wait(30);
    return status && *status == 0;
}

}  // namespace HuxloTest
