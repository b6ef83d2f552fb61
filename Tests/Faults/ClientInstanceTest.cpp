// One client per home, on the real client process against the service emulator: a second start
// of a home with a running client hands its link or push to that client, which shows it, and ends
// with one line; a client killed with SIGKILL leaves its home to the next start; a link clicked in
// another program reaches the running client through the desktop entry, as one argument; the demo's
// emulator is shared by runs started side by side.

#include "Tests/Support/ClientProcess.h"
#include "Tests/Support/ServiceEmulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using HuxloTest::ClientProcess;
using HuxloTest::ServiceEmulator;

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A loopback port nothing listens on now.
int unusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

class ClientInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        emulator = std::make_unique<ServiceEmulator>();
        home = std::string(std::getenv("HUXLO_HOME")) + "/instance-" + std::to_string(++homes);
        std::filesystem::create_directories(home);
        ::chmod(home.c_str(), 0700);
        const std::string command = std::string("node '") + HUXLO_SOURCE_DIR + "/scripts/demo-defaults.js' '" + home +
                                    "' '" + emulator->rootURL() + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    void TearDown() override {
        if (HasFailure()) {
            std::string tail = "tail -n 40 '" + home + "/client.log' 1>&2";
            (void)std::system(tail.c_str());
        }
        emulator.reset();
    }

    ClientProcess client() const {
        return ClientProcess(HUXLO_CLIENT_PATH, home, {{"HUXLO_DEMO_ACCESS_TOKEN", ServiceEmulator::demoToken}});
    }

    // A conversation's chat screen is up when the client subscribes to its real-time channel.
    bool waitForChatScreen(const std::string& channel) const { return emulator->waitForSubscriber(channel, 60); }

    std::unique_ptr<ServiceEmulator> emulator;
    std::string home;
    static inline int homes = 0;
};

TEST_F(ClientInstanceTest, ASecondStartHandsItsLinkOrPushToTheRunningClientAndEnds) {
    ClientProcess running(HUXLO_CLIENT_PATH, home, {{"HUXLO_DEMO_ACCESS_TOKEN", ServiceEmulator::demoToken}});
    ASSERT_TRUE(running.start());
    ASSERT_TRUE(emulator->waitForSubscriber("/user/1001", 30)) << "the running client never connected";
    emulator->clearPosted();
    const ClientProcess second(HUXLO_CLIENT_PATH, home, {{"HUXLO_DEMO_ACCESS_TOKEN", ServiceEmulator::demoToken}});

    // A link: the running client opens the group.
    auto run = second.runToEnd({"--open-url", "huxlo://g/2002"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("huxlo: a client already runs for " + home + "/Documents (process " +
                              std::to_string(running.pid()) + "); it opened the link"),
              std::string::npos)
        << run.output;
    // It ended before starting anything of its own.
    EXPECT_EQ(run.output.find("data in"), std::string::npos) << run.output;
    EXPECT_TRUE(running.waitForLine("huxlo: a later start handed over a link", 30));
    EXPECT_TRUE(waitForChatScreen("/group/2002")) << "the group never came up";

    // A push: the running client opens the group it is about.
    run = second.runToEnd({"--push", R"({"g":"2003"})"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("; it took the push"), std::string::npos) << run.output;
    EXPECT_TRUE(waitForChatScreen("/group/2003")) << "the group of the push never came up";

    // What it refuses at launch it refuses when handed over, and the start says so.
    run = second.runToEnd({"--push", "not json"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("the push payload is not a JSON object"), std::string::npos) << run.output;

    // A plain start (a second click on the desktop entry) only brings the client forward.
    run = second.runToEnd({"--headless"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("; it came forward"), std::string::npos) << run.output;

    // The running client kept working through all of it.
    EXPECT_TRUE(running.command("send 2001 still here", "huxlo: ok send still here"));
    EXPECT_TRUE(running.quit());
}

TEST_F(ClientInstanceTest, AClientKilledWithSigkillLeavesItsHomeToTheNextStart) {
    ClientProcess first = client();
    ASSERT_TRUE(first.start());
    first.kill();
    // At once, and again: each start takes the home over and runs as its client.
    for (int round = 0; round < 2; ++round) {
        ClientProcess next = client();
        ASSERT_TRUE(next.start()) << "round " << round;
        EXPECT_FALSE(readText(home + "/client.log").empty());
        if (round == 0) {
            next.kill();
        } else {
            EXPECT_TRUE(next.quit());
        }
    }
    // A start after a clean end is the home's client too.
    ClientProcess last = client();
    ASSERT_TRUE(last.start());
    EXPECT_TRUE(last.quit());
}

// The desktop entry a browser or a mail program starts for a "huxlo:" link, launched by the
// desktop's own launcher (gio). The entry runs scripts/run, which hands the link to the running
// client; a link made to look like a command stays one argument and is refused as it would be on
// the command line.
TEST_F(ClientInstanceTest, ALinkClickedInAnotherProgramReachesTheRunningClientThroughTheDesktopEntry) {
    if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    const std::string entry = readText(std::string(HUXLO_SOURCE_DIR) + "/Resources/Desktop/huxlo-open-link.desktop");
    for (const char* scheme : {"huxlo", "huxlocb", "huxlo3", "huxlo4"}) {
        EXPECT_NE(entry.find(std::string("x-scheme-handler/") + scheme + ";"), std::string::npos) << scheme;
    }
    EXPECT_NE(entry.find("\nExec=HUXLO_CHECKOUT/scripts/run --open-url %u\n"), std::string::npos) << entry;

    // The entry installed as the README says, for a checkout whose client is the one under test.
    const std::string checkout = home + "/checkout";
    std::filesystem::create_directories(checkout + "/scripts");
    std::filesystem::create_directories(checkout + "/build/dev/App");
    std::filesystem::copy_file(std::string(HUXLO_SOURCE_DIR) + "/scripts/run", checkout + "/scripts/run");
    std::filesystem::create_symlink(HUXLO_CLIENT_PATH, checkout + "/build/dev/App/huxlo");
    std::string installed = entry;
    for (size_t at; (at = installed.find("HUXLO_CHECKOUT")) != std::string::npos;) installed.replace(at, 14, checkout);
    const std::string entryPath = home + "/huxlo-open-link.desktop";
    std::ofstream(entryPath) << installed;

    ClientProcess running = client();
    ASSERT_TRUE(running.start());
    ASSERT_TRUE(emulator->waitForSubscriber("/user/1001", 30)) << "the running client never connected";
    emulator->clearPosted();
    auto launch = [&](const std::string& link) {
        const std::string command = "HUXLO_HOME='" + home + "' gio launch '" + entryPath + "' '" + link + "' >>'" + home +
                                    "/launch.log' 2>&1";
        return std::system(command.c_str());
    };

    ASSERT_EQ(launch("huxlo://g/2002"), 0);
    EXPECT_TRUE(running.waitForLine("huxlo: a later start handed over a link", 60)) << readText(home + "/launch.log");
    EXPECT_TRUE(waitForChatScreen("/group/2002")) << readText(home + "/launch.log");

    const std::string marker = home + "/should-not-exist";
    ASSERT_EQ(launch("huxlo://g/2003;touch " + marker + "; $(touch " + marker + ")"), 0);
    EXPECT_TRUE(running.waitForLine("huxlo: a later start handed over a link", 60)) << readText(home + "/launch.log");
    EXPECT_FALSE(std::filesystem::exists(marker));
    for (const auto& request : emulator->posted("", "")) {
        const std::string seen = request.dump();
        if (seen.find("should-not-exist") != std::string::npos || seen.find("touch") != std::string::npos) {
            ADD_FAILURE() << "the refused link reached the service: " << request.value("path", "");
        }
    }
    EXPECT_TRUE(running.quit());
}

// The demo's second run (another home, another account) uses the emulator the first run
// started, so the two clients share one service.
TEST_F(ClientInstanceTest, TheDemosEmulatorIsSharedByRunsStartedSideBySide) {
    const std::string script = std::string(HUXLO_SOURCE_DIR) + "/scripts/service-emulator";
    // An emulator answers on the port: it is used, and nothing else tries to listen there.
    const std::string port = std::to_string(emulator->port());
    auto run = ClientProcess(script, home).runToEnd({port}, 30);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "REUSING " + port + "\n");

    // None answers: this run starts one there, which a later run then uses.
    const std::string freePort = std::to_string(unusedPort());
    ClientProcess first(script, home);
    ASSERT_TRUE(first.startWith({freePort}, "LISTENING " + freePort, 30));
    run = ClientProcess(script, home).runToEnd({freePort}, 30);
    EXPECT_EQ(run.output, "REUSING " + freePort + "\n");
    first.kill();
}

}  // namespace
