// The real client in a real desktop window: the huxlo process on a virtual X display of its own,
// against the service emulator, driven only by synthesized mouse and keyboard input (xdotool) and
// checked on screenshots of its window, as a person would see each step: the colours of rows,
// bubbles, bars and keys at their places. Every wait polls the window until the expected state
// shows (60 s at most, with a message naming what was awaited), so a loaded machine only slows it.
// The pictures of each walk go to build/<preset>/screens/window-*.png.

#include "Tests/Support/ScreenShots.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Window/Desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using HuxloTest::near;
using HuxloTest::Rgb;
using HuxloTest::ServiceEmulator;
using HuxloTest::WindowImage;

namespace {

constexpr double kPatience = 60;  // seconds for any one step to show

// The colours the screens draw (the phone's 320 x 568 points, one window pixel a point).
constexpr Rgb kListBackground{57, 66, 71};
constexpr Rgb kChatBackground{236, 236, 236};
constexpr Rgb kComposerBar{246, 246, 246};
constexpr Rgb kOwnBubble{220, 240, 253};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kKeyboard{209, 213, 219};
constexpr Rgb kGroupedBackground{236, 236, 236};
constexpr Rgb kFacebookBlue{97, 122, 173};

bool isBarBlue(Rgb c) { return c.b > 200 && c.r < 90 && c.g > 140 && c.g < 200; }
bool isGreen(Rgb c) { return c.g > 170 && c.r < 170 && c.b < 80; }
bool isDark(Rgb c) { return c.r < 110 && c.g < 110 && c.b < 110; }

// The conversation list fills the window with its rows: an avatar square at the left of each
// 61-point row.
int listAvatars(const WindowImage& shot) {
    int avatars = 0;
    for (const auto& run : shot.column(14, 94, 521)) {
        if (run.length() >= 36 && run.length() <= 44 && !near(run.colour, kListBackground, 10)) ++avatars;
    }
    return avatars;
}

bool listShown(const WindowImage& shot) { return near(shot.at(5, 300), kListBackground, 10) && listAvatars(shot) >= 7; }

// The chat screen: its blue bar across the whole top, the chat's grey below it, the composer.
bool chatShown(const WindowImage& shot) {
    return isBarBlue(shot.at(5, 58)) && isBarBlue(shot.at(316, 58)) && near(shot.at(5, 66), kChatBackground, 4);
}

// The keyboard's ground between two keys of the first row, and the space bar left of its label
// (the bar is shorter on the e-mail layout, which has "@" and "." beside it).
bool keyboardShown(const WindowImage& shot) {
    return near(shot.at(160, 356), kKeyboard, 4) && near(shot.at(60, 540), kWhite, 4);
}

// Where the composer's bar begins (the first run of its grey below the navigation bar), or the
// window's height.
int composerTop(const WindowImage& shot) {
    for (const auto& run : shot.column(160, 64, shot.height())) {
        if (run.length() >= 4 && near(run.colour, kComposerBar, 2)) return run.y0;
    }
    return shot.height();
}

// The message bubbles between the bar and the composer, top to bottom, as their right edges
// show them: 'W' a white one (somebody else's), 'O' the user's own light blue one.
std::string bubbles(const WindowImage& shot) {
    std::string kinds;
    for (const auto& run : shot.column(282, 64, composerTop(shot))) {
        if (run.length() < 20) continue;
        if (near(run.colour, kWhite, 2)) kinds += 'W';
        else if (near(run.colour, kOwnBubble, 6)) kinds += 'O';
    }
    return kinds;
}

// Dark pixels (typed text or a password's dots) in a rectangle.
int darkPixels(const WindowImage& shot, int x0, int y0, int x1, int y1) { return shot.count(x0, y0, x1, y1, isDark); }

// The centre of the pixels in a rectangle that `test` accepts (a button of that colour), or none
// when there are fewer than `least` of them.
std::optional<std::pair<int, int>> centreOf(const WindowImage& shot, int x0, int y0, int x1, int y1,
                                            const std::function<bool(Rgb)>& test, long least) {
    long sx = 0, sy = 0, n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (test(shot.at(x, y))) {
                sx += x;
                sy += y;
                ++n;
            }
    if (n < least) return std::nullopt;
    return std::make_pair(static_cast<int>(sx / n), static_cast<int>(sy / n));
}

std::optional<std::pair<int, int>> greenCentre(const WindowImage& shot, int x0, int y0, int x1, int y1) {
    return centreOf(shot, x0, y0, x1, y1, isGreen, 800);
}

// The composer's send arrow, blue once there is something to send.
std::optional<std::pair<int, int>> sendArrow(const WindowImage& shot) {
    const int top = composerTop(shot);
    return centreOf(shot, 262, top, 320, std::min(top + 60, shot.height()), [](Rgb c) { return c.b > 200 && c.r < 120; }, 60);
}

// The grouped table of the settings screen down its right edge: white rows of 44 points with
// hairlines between the rows of one section and the table's grey between sections.
struct TableSections {
    std::vector<int> rows;   // rows of each section wholly in view, top to bottom
    int greyBelowLast = 0;   // the grey from the last whole section to the window's bottom
    bool lastReachesBottom = false;
};

TableSections tableSections(const WindowImage& shot) {
    TableSections table;
    int rows = 0;
    bool open = false, partial = false;
    const auto runs = shot.column(310, 64, shot.height());
    for (const auto& run : runs) {
        if (run.length() >= 30 && near(run.colour, kWhite, 2)) {
            if (!open) {
                open = true;
                rows = 0;
                partial = run.y0 <= 64;  // begins under the bar: not wholly in view
            }
            ++rows;
            if (run.y1 >= shot.height()) table.lastReachesBottom = true;
        } else if (run.length() >= 6 && near(run.colour, kGroupedBackground, 2)) {
            if (open && !partial) table.rows.push_back(rows);
            open = false;
            table.greyBelowLast = run.y1 >= shot.height() ? run.length() : 0;
        }
    }
    if (open) table.lastReachesBottom = true;
    return table;
}

std::string describe(const TableSections& t) {
    std::ostringstream out;
    out << "sections of";
    for (int r : t.rows) out << ' ' << r;
    out << " rows, " << t.greyBelowLast << " points of grey below";
    return out.str();
}

std::string tail(const std::string& path, size_t lines) {
    std::ifstream in(path);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
    return out;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name_ = info->name();
        try {
            display_ = std::make_unique<HuxloTest::VirtualDisplay>();
            emulator_ = std::make_unique<ServiceEmulator>();
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
        home_ = std::string(std::getenv("HUXLO_HOME")) + "/window-" + name_;
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
    }

    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "-- the client's log:\n%s", tail(home_ + "/client.log", 40).c_str());
        client_.stop(2);
        emulator_.reset();
        display_.reset();
    }

    // The home as scripts/run prepares it: the service addresses point at this run's emulator.
    // A newcomer's home is scripts/run --signed-out's.
    void prepareHome(bool newcomer) {
        std::string command = std::string("node '") + HUXLO_SOURCE_DIR + "/scripts/demo-defaults.js' '" + home_ + "' '" +
                              emulator_->rootURL() + "'" + (newcomer ? " --signed-out" : "") + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Starts the client on the virtual display (signed in as the demo user, or as a newcomer with
    // no session) and waits for its window.
    void startClient(bool signedIn) {
        prepareHome(!signedIn);
        ASSERT_FALSE(HasFatalFailure());
        std::map<std::string, std::optional<std::string>> environment{
            {"HUXLO_HOME", home_},
            {"HUXLO_KEYCHAIN", std::string("file")},
            {"DISPLAY", display_->name()},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", std::string("x11")},
            {"HUXLO_DEVICE", std::nullopt},
            {"HUXLO_DEMO_ACCESS_TOKEN", signedIn ? std::optional<std::string>(ServiceEmulator::demoToken) : std::nullopt},
            // The virtual display's session has no message bus. Said so, the window's libraries
            // find none at once; left unset, they would fork the already threaded client to start
            // one, and the sanitizers' allocator can deadlock in such a child before its exec,
            // leaving the client waiting without a window.
            {"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=") + home_ + "/no-session-bus"},
        };
        ASSERT_TRUE(client_.start({HUXLO_CLIENT_PATH}, environment, home_ + "/client.log")) << "cannot start " HUXLO_CLIENT_PATH;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
        while ((window_ = display_->findWindow("Huxlo")) == 0) {
            ASSERT_TRUE(client_.running()) << "the client ended before it showed its window";
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no \"Huxlo\" window within " << kPatience << " s";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Keys go where a person's would: to the window they clicked into.
        display_->xdotool({"windowfocus", std::to_string(window_)});
        auto first = display_->grab(window_);
        ASSERT_TRUE(first) << "the window cannot be read";
        ASSERT_EQ(first->width(), 320) << "the window is the phone's screen in points";
        ASSERT_EQ(first->height(), 568);
    }

    // Polls the window until `shows` holds; saves that picture as window-NAME.png. On the way,
    // `between` runs before each new look (a person scrolling on until the end shows).
    std::optional<WindowImage> waitFor(const std::string& what, const std::function<bool(const WindowImage&)>& shows,
                                       const std::string& picture = "", const std::function<void()>& between = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
        std::optional<WindowImage> last;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!client_.running()) {
                ADD_FAILURE() << "the client ended while waiting for " << what;
                return std::nullopt;
            }
            if (auto shot = display_->grab(window_)) {
                if (shows(*shot)) {
                    if (!picture.empty()) shot->savePNG(HuxloTest::screenshotPath("window-" + picture));
                    return shot;
                }
                last = std::move(shot);
            }
            if (between) between();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        std::string saved = "(no picture could be read)";
        if (last) {
            saved = HuxloTest::screenshotPath("window-" + name_ + "-timed-out");
            last->savePNG(saved);
        }
        ADD_FAILURE() << "waited " << kPatience << " s for " << what << "; the window's last picture: " << saved;
        return std::nullopt;
    }

    // As waitFor, and the state has stopped changing: `measure` gives the same value on two looks
    // in a row (typed keys still arriving change it).
    std::optional<WindowImage> waitForSteady(const std::string& what, const std::function<bool(const WindowImage&)>& shows,
                                             const std::function<long(const WindowImage&)>& measure,
                                             const std::string& picture = "") {
        std::optional<long> previous;
        return waitFor(what + ", no longer changing", [&](const WindowImage& s) {
            if (!shows(s)) {
                previous.reset();
                return false;
            }
            const long now = measure(s);
            const bool steady = previous && *previous == now;
            previous = now;
            return steady;
        }, picture);
    }

    void click(int x, int y) {
        ASSERT_TRUE(display_->xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y),
                                       "click", "1"}))
            << "xdotool could not click at " << x << ", " << y;
    }
    void type(const std::string& text) {
        ASSERT_TRUE(display_->xdotool({"type", "--delay", "40", "--", text})) << "xdotool could not type " << text;
    }
    void key(const std::string& keys) {
        ASSERT_TRUE(display_->xdotool({"key", keys})) << "xdotool could not press " << keys;
    }
    // Wheel notches down (positive) or up with the pointer at x, y.
    void wheel(int x, int y, int notches) {
        display_->xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y), "click",
                           "--repeat", std::to_string(std::abs(notches)), "--delay", "20", notches > 0 ? "5" : "4"});
    }

    // The top row is the newest conversation, "Weekend hike" (group 2001); its newest message is
    // Bruno's, in a white bubble. Pictures go to window-PREFIX-chat.png and -bounce.png.
    void openWeekendHike(const std::string& prefix) {
        click(150, 125);
        auto chat = waitFor(
            "the group's chat over the whole window (its blue bar across the top, Bruno's white bubble last)",
            [](const WindowImage& s) { return chatShown(s) && !bubbles(s).empty() && bubbles(s).back() == 'W'; },
            prefix + "-chat");
        ASSERT_TRUE(chat);
        // The first group chat of an installation slides aside once, a second after it arrived, to
        // show that the group tray is there; a person waits for it to come back before going on.
        // (It may come and go between two looks: then the chat is simply back in place.)
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        bool bounced = false;
        while (!bounced && std::chrono::steady_clock::now() < until) {
            if (auto s = display_->grab(window_)) {
                bounced = isBarBlue(s->at(5, 58)) && !isBarBlue(s->at(316, 58));
                if (bounced) s->savePNG(HuxloTest::screenshotPath("window-" + prefix + "-bounce"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Back in place and still: a tap while the chat still slides is not taken.
        ASSERT_TRUE(waitForSteady("the chat back in place after the tray's bounce", chatShown, [](const WindowImage& s) {
            long right = 319;
            while (right > 0 && !isBarBlue(s.at(static_cast<int>(right), 58))) --right;
            return right;
        }));
    }

    // Clicks at x, y until `shows` holds, as a person taps again when a tap went unheard (one that
    // lands as an animation ends); the last try waits as long as waitFor and fails as it does.
    std::optional<WindowImage> clickUntil(int x, int y, const std::string& what,
                                          const std::function<bool(const WindowImage&)>& shows) {
        // The first try waits long enough that a heard tap has shown what it does, so a second tap
        // never lands on what the first one brought up.
        click(x, y);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (auto shot = display_->grab(window_); shot && shows(*shot)) return shot;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        click(x, y);
        return waitFor(what, shows);
    }

    // A press held for 1.2 s, as a finger resting on the row.
    void hold(int x, int y) {
        ASSERT_TRUE(display_->xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y),
                                       "mousedown", "1", "sleep", "1.2", "mouseup", "1"}))
            << "xdotool could not hold at " << x << ", " << y;
    }

    // The demo user's conversation list, as the signed-in client opens on it.
    void waitForList(const std::string& picture) {
        auto list = waitFor("the conversation list with its rows (dark list, an avatar in each of seven rows)", listShown,
                            picture);
        ASSERT_TRUE(list);
    }

    // The messages of the group on the service with this text.
    int serviceCopies(const std::string& groupId, const std::string& text) {
        int copies = 0;
        const auto page = emulator_->get("/v3/groups/" + groupId + "/messages").json();
        for (const auto& message : page["response"]["messages"]) {
            if (message["text"] == text) ++copies;
        }
        return copies;
    }
    int postsOf(const std::string& groupId, const std::string& text) {
        int posts = 0;
        for (const auto& request : emulator_->posted("groups/" + groupId + "/messages", "POST")) {
            if (request["body"]["message"]["text"] == text) ++posts;
        }
        return posts;
    }

    std::string name_;
    std::string home_;
    std::unique_ptr<HuxloTest::VirtualDisplay> display_;
    std::unique_ptr<ServiceEmulator> emulator_;
    HuxloTest::ChildProcess client_;
    unsigned long window_ = 0;
};

// The signed-in deck: a conversation opened from the list, a message typed on the desktop
// keyboard and sent (it reaches the service once), a message from another member arriving in the
// open chat, and the group tray opened from the bar.
TEST_F(WindowTest, DeckSendsReceivesAndOpensTheTray) {
    ASSERT_NO_FATAL_FAILURE(startClient(true));
    ASSERT_NO_FATAL_FAILURE(waitForList("deck-list"));

    ASSERT_NO_FATAL_FAILURE(openWeekendHike("deck"));

    ASSERT_TRUE(clickUntil(140, 545, "the keyboard under the composer", keyboardShown));
    // Short enough for one line of the composer.
    const std::string text = "Window " + std::to_string(std::random_device{}() % 100000);
    type(text);
    auto typed = waitForSteady(
        "the typed text in the composer above the keyboard",
        [](const WindowImage& s) {
            const int top = composerTop(s);
            return chatShown(s) && keyboardShown(s) && top < 352 && darkPixels(s, 50, top + 4, 230, 350) >= 60 &&
                   sendArrow(s);
        },
        [](const WindowImage& s) { return darkPixels(s, 50, composerTop(s) + 4, 230, 350); }, "deck-typed");
    ASSERT_TRUE(typed);

    // The send arrow at the composer's right end, blue now.
    const auto arrow = sendArrow(*typed);
    click(arrow->first, arrow->second);
    auto sent = waitFor(
        "the sent message's light blue bubble last above the composer, the composer emptied (the arrow was clicked at " +
            std::to_string(arrow->first) + ", " + std::to_string(arrow->second) + ")",
        [](const WindowImage& s) {
            const int top = composerTop(s);
            return chatShown(s) && !bubbles(s).empty() && bubbles(s).back() == 'O' &&
                   darkPixels(s, 50, top + 4, 230, std::min(top + 44, s.height())) < 20;
        },
        "deck-sent");
    ASSERT_TRUE(sent);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
    while (serviceCopies("2001", text) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(serviceCopies("2001", text), 1) << "the message typed in the window is on the service in group 2001";

    // Alice writes in the same group; the open chat shows it below the user's own.
    ASSERT_TRUE(emulator_->waitForSubscriber("/user/1001", kPatience)) << "the client's real-time subscription";
    emulator_->injectMessage({{"group_id", "2001"}, {"user_id", "1002"}, {"text", "Seen it from the emulator"}});
    auto received = waitFor(
        "Alice's white bubble below the user's own light blue one",
        [](const WindowImage& s) {
            const std::string b = bubbles(s);
            return b.size() >= 2 && b.substr(b.size() - 2) == "OW";
        },
        "deck-received");
    ASSERT_TRUE(received);

    // The bar's group button slides the chat aside for the group tray.
    click(304, 42);
    auto tray = waitFor(
        "the group tray's dark panel at the right, the chat's bar at the left edge",
        [](const WindowImage& s) {
            return near(s.at(200, 150), kListBackground, 10) && near(s.at(200, 250), kListBackground, 10) &&
                   isBarBlue(s.at(20, 58));
        },
        "deck-tray");
    ASSERT_TRUE(tray);

    EXPECT_EQ(postsOf("2001", text), 1) << "the message was posted once";
    EXPECT_EQ(serviceCopies("2001", text), 1) << "the service holds the message once";
}

// The settings screen from the conversation list's settings button; Ctrl+Shift+S (the shake)
// adds the developer section: six rows between the last section and the reset button.
TEST_F(WindowTest, SettingsShowTheDeveloperSectionAfterTheShake) {
    ASSERT_NO_FATAL_FAILURE(startClient(true));
    ASSERT_NO_FATAL_FAILURE(waitForList(""));

    // The gear at the right of the list's bottom bar.
    click(238, 546);
    auto settings = waitFor(
        "the settings screen (its blue bar with the green close button, the grouped table)",
        [](const WindowImage& s) {
            return isBarBlue(s.at(160, 22)) && s.count(8, 26, 64, 58, isGreen) > 600 && near(s.at(5, 300), kWhite, 2);
        },
        "settings");
    ASSERT_TRUE(settings);

    // Scrolled to the end: the last section, "more info", has its two rows, the reset button below.
    auto atEnd = [](const WindowImage& s) {
        const auto t = tableSections(s);
        return t.greyBelowLast >= 60 && !t.lastReachesBottom && !t.rows.empty();
    };
    auto end = waitFor("the end of the settings table", atEnd, "settings-end", [&] { wheel(160, 400, 10); });
    ASSERT_TRUE(end);
    EXPECT_EQ(tableSections(*end).rows.back(), 2) << describe(tableSections(*end));

    key("ctrl+shift+s");
    auto developer = waitFor(
        "the developer section's six rows at the end of the table",
        [&](const WindowImage& s) { return atEnd(s) && tableSections(s).rows.back() == 6; }, "settings-developer",
        [&] { wheel(160, 400, 10); });
    ASSERT_TRUE(developer);
    const auto t = tableSections(*developer);
    ASSERT_GE(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[t.rows.size() - 2], 2) << "the developer section follows \"more info\": " << describe(t);
}

// A newcomer: the splash screen, the address of an account and Continue, the log-in screen and
// its password, the what's-new slides of a new installation, and the deck.
TEST_F(WindowTest, SignedOutStartLogsInThroughTheSplash) {
    ASSERT_NO_FATAL_FAILURE(startClient(false));
    auto splash = waitFor(
        "the splash screen (the green logo above, the Facebook button and the e-mail field below)",
        [](const WindowImage& s) {
            return s.count(84, 90, 236, 172, isGreen) > 4000 && near(s.at(40, 390), kFacebookBlue, 12) &&
                   near(s.at(150, 450), kWhite, 2);
        },
        "signed-out-splash");
    ASSERT_TRUE(splash);

    click(160, 464);
    auto email = waitFor(
        "the e-mail layout: the field at the top with Cancel and Continue under it, the keyboard",
        [](const WindowImage& s) {
            return near(s.at(60, 108), kWhite, 2) && greenCentre(s, 160, 150, 300, 200) && keyboardShown(s);
        });
    ASSERT_TRUE(email);
    // The desktop keyboard types the words; the "@" and the "." come from the on-screen e-mail
    // layout's keys beside the space bar, as a person with only a mouse would type them.
    type("demo");
    click(196, 541);
    type("huxlo");
    click(236, 541);
    type("test");
    auto typed = waitForSteady(
        "the address in the field",
        [](const WindowImage& s) { return s.count(45, 95, 275, 121, [](Rgb c) { return c.r < 130; }) >= 80; },
        [](const WindowImage& s) { return s.count(45, 95, 275, 121, [](Rgb c) { return c.r < 130; }); },
        "signed-out-email");
    ASSERT_TRUE(typed);
    const auto proceed = greenCentre(*typed, 160, 150, 300, 200);
    ASSERT_TRUE(proceed);
    click(proceed->first, proceed->second);

    auto login = waitFor(
        "the log-in screen: the blue bar, the password field with the keyboard up, the green log-in button",
        [](const WindowImage& s) {
            return isBarBlue(s.at(160, 22)) && near(s.at(60, 160), kWhite, 2) && greenCentre(s, 170, 195, 300, 245) &&
                   keyboardShown(s);
        },
        "signed-out-login");
    ASSERT_TRUE(login);
    type("demo-password");
    auto dots = waitForSteady(
        "the password's dots in the field", [](const WindowImage& s) { return darkPixels(s, 40, 145, 280, 175) >= 40; },
        [](const WindowImage& s) { return darkPixels(s, 40, 145, 280, 175); });
    ASSERT_TRUE(dots);
    const auto logIn = greenCentre(*dots, 170, 195, 300, 245);
    ASSERT_TRUE(logIn);
    click(logIn->first, logIn->second);

    // A log-in on a new installation shows what is new, once; its done button is at the bottom right.
    auto whatsNewShown = [](const WindowImage& s) {
        const Rgb background = s.at(20, 300);
        int picture = 0;
        for (const auto& run : s.column(160, 150, 450)) {
            if (near(run.colour, kWhite, 2)) picture = std::max(picture, run.length());
        }
        return background.b > 150 && background.r < 60 && picture >= 150;
    };
    auto whatsNew = waitFor("the what's-new slides (the blue background, the first slide's white picture)", whatsNewShown,
                            "signed-out-whats-new");
    ASSERT_TRUE(whatsNew);
    click(284, 543);
    // A click while the slides still slide in is not taken: a person clicks Done again when the
    // slides are still there a moment later.
    auto lastClick = std::chrono::steady_clock::now();
    auto deck = waitFor("the conversation list with its rows after the slides' Done", listShown, "signed-out-deck", [&] {
        if (std::chrono::steady_clock::now() - lastClick < std::chrono::seconds(3)) return;
        if (auto s = display_->grab(window_); s && whatsNewShown(*s)) {
            click(284, 543);
            lastClick = std::chrono::steady_clock::now();
        }
    });
    ASSERT_TRUE(deck);
}

// Press and hold on message rows: a held photo raises its sheet over the dimmed chat, and Cancel
// puts it away; a held text row raises the edit menu above its bubble, whose Copy puts the text
// on the clipboard, where pasting it into the composer finds it.
TEST_F(WindowTest, HeldPhotoAndTextRowsRaiseTheirSheetAndMenu) {
    ASSERT_NO_FATAL_FAILURE(startClient(true));
    ASSERT_NO_FATAL_FAILURE(waitForList(""));
    ASSERT_NO_FATAL_FAILURE(openWeekendHike("held"));

    // Chen's photo, above the location and Bruno's last message: the tallest run down the middle
    // of the chat that is neither the chat's grey, a bubble's white nor a map's light ground.
    auto photoIn = [](const WindowImage& s) -> std::optional<std::pair<int, int>> {
        const int top = composerTop(s);
        for (const auto& run : s.column(170, 64, top)) {
            const Rgb c = run.colour;
            if (run.length() >= 30 && !near(c, kChatBackground, 12) && !near(c, kWhite, 12) && c.r + c.g + c.b < 500)
                return std::make_pair(170, (run.y0 + run.y1) / 2);
        }
        return std::nullopt;
    };
    auto chat = waitFor("Chen's photo in the chat", [&](const WindowImage& s) { return chatShown(s) && photoIn(s); }, "",
                        [&] { wheel(160, 300, -1); });
    ASSERT_TRUE(chat);
    const auto photo = *photoIn(*chat);
    hold(photo.first, photo.second);
    // The sheet's light buttons at the bottom over the chat dimmed by the sheet's shade.
    auto sheetShown = [](const WindowImage& s) {
        const Rgb shaded = s.at(4, 300);
        return shaded.r < 170 && shaded.r > 100 && near(s.at(160, 546), Rgb{247, 247, 247}, 6) &&
               s.count(20, 300, 300, 560, [](Rgb c) { return near(c, Rgb{247, 247, 247}, 6); }) > 20000;
    };
    auto sheet = waitFor("the photo's sheet (its buttons at the bottom, the chat shaded behind)", sheetShown, "held-photo-sheet");
    ASSERT_TRUE(sheet);
    // Cancel is the last button, at the bottom.
    click(160, 546);
    ASSERT_TRUE(waitFor("the chat without the sheet after Cancel", [](const WindowImage& s) {
        return chatShown(s) && near(s.at(4, 300), kChatBackground, 6);
    }));

    // Bruno's message, the last white bubble above the composer.
    auto last = waitFor("Bruno's bubble last above the composer", [&](const WindowImage& s) {
        return chatShown(s) && !bubbles(s).empty() && bubbles(s).back() == 'W';
    }, "", [&] { wheel(160, 300, 10); });
    ASSERT_TRUE(last);
    int bubbleTop = 0, bubbleBottom = 0;
    for (const auto& run : last->column(282, 64, composerTop(*last))) {
        if (run.length() >= 20 && near(run.colour, kWhite, 2)) {
            bubbleTop = run.y0;
            bubbleBottom = run.y1;
        }
    }
    ASSERT_GT(bubbleBottom, bubbleTop);
    hold(170, (bubbleTop + bubbleBottom) / 2);
    // The menu's dark bar above the bubble, its white title on it.
    auto menuBar = [bubbleTop](const WindowImage& s) -> std::optional<std::pair<int, int>> {
        const int y0 = std::max(64, bubbleTop - 60);
        return centreOf(s, 0, y0, 320, bubbleTop, [](Rgb c) { return c.r < 60 && c.g < 60 && c.b < 60; }, 400);
    };
    auto menu = waitFor("the edit menu's dark bar above Bruno's bubble", [&](const WindowImage& s) { return menuBar(s).has_value(); },
                        "held-text-menu");
    ASSERT_TRUE(menu);
    const auto copy = *menuBar(*menu);
    EXPECT_GT(menu->count(copy.first - 30, copy.second - 8, copy.first + 30, copy.second + 8,
                          [](Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }),
              15)
        << "the menu's white title";
    click(copy.first, copy.second);
    ASSERT_TRUE(waitFor("the menu gone after Copy", [&](const WindowImage& s) { return chatShown(s) && !menuBar(s); }));

    // Pasted into the composer, the copied text fills more than one line's worth of ink.
    ASSERT_TRUE(clickUntil(140, 545, "the keyboard under the composer", keyboardShown));
    key("ctrl+v");
    auto pasted = waitForSteady(
        "Bruno's words pasted into the composer",
        [](const WindowImage& s) {
            const int top = composerTop(s);
            return keyboardShown(s) && top < 352 && darkPixels(s, 50, top + 4, 230, 350) >= 150;
        },
        [](const WindowImage& s) { return darkPixels(s, 50, composerTop(s) + 4, 230, 350); }, "held-text-pasted");
    ASSERT_TRUE(pasted);
}

}  // namespace
