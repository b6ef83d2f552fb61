// The real client process (the huxlo binary, headless, driven through its commands) against the
// service emulator, killed with SIGKILL at random points and started again: before its sends
// leave, while they are on the wire, after they landed, within seconds of a start and twice in a
// row. Afterwards the emulator's record and the store file must hold every message exactly once,
// none pending or failed. Also: one background and foreground cycle without a kill, and Bayeux
// restarts between bursts of events.
//
// Every run prints its seed. HUXLO_FAULT_SEED replays one seed; HUXLO_FAULT_RUNS sets how many
// seeds the kill test goes through (CI runs a few; scripts/test --faults runs more).

#include "Tests/Support/ServiceEmulator.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using HuxloTest::ServiceEmulator;

namespace {

constexpr const char* kGroupId = "2001";

// Bounds of real time, generous: with many builds beside it a start of the client, one command
// or the last sends can take many times what they take on an idle machine. A run that goes well
// never waits for them.
constexpr double kStartBound = 120;    // a start until the client takes commands; a resubscription
constexpr double kCommandBound = 60;   // one command's answer
constexpr double kSettleBound = 300;   // every message on the service, none pending

// One client process: its standard input takes commands, its standard output gives answers.
class ClientProcess {
public:
    explicit ClientProcess(std::string home) : home_(std::move(home)) {}
    ~ClientProcess() { kill(); }

    bool start() {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const std::string log = home_ + "/client.log";
            int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err >= 0) ::dup2(err, 2);
            ::close(in[1]);
            ::close(out[0]);
            ::setenv("HUXLO_HOME", home_.c_str(), 1);
            ::setenv("HUXLO_KEYCHAIN", "file", 1);
            ::setenv("HUXLO_DEMO_ACCESS_TOKEN", ServiceEmulator::demoToken, 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::execl(HUXLO_CLIENT_PATH, HUXLO_CLIENT_PATH, "--commands", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        buffer_.clear();
        return waitForLine("huxlo: ready for commands", kStartBound).has_value();
    }

    bool command(const std::string& line, const std::string& expected, double timeout = kCommandBound) {
        const std::string text = line + "\n";
        if (::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
        return waitForLine(expected, timeout).has_value();
    }

    std::optional<std::string> waitForLine(const std::string& prefix, double timeout) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (true) {
            for (size_t newline; (newline = buffer_.find('\n')) != std::string::npos;) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                if (line.rfind(prefix, 0) == 0) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || stdout_ < 0) return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        closePipes();
    }

    // "quit": the terminate step, then the process ends by itself.
    bool quit() {
        bool ok = command("quit", "huxlo: ok quit", kCommandBound);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        closePipes();
        return ok;
    }

private:
    void closePipes() {
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
        stdin_ = stdout_ = -1;
    }

    std::string home_;
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::string buffer_;
};

struct Tally {
    std::map<std::string, int> service;  // text -> copies on the service
    std::map<std::string, int> store;    // text -> rows in the store file
    int pendingOrFailed = 0;             // rows of this run still pending or failed
};

class ClientFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        emulator = std::make_unique<ServiceEmulator>();
        home = std::string(std::getenv("HUXLO_HOME")) + "/client-" + std::to_string(++homes);
        std::filesystem::create_directories(home);
        const std::string command = std::string("node '") + HUXLO_SOURCE_DIR + "/scripts/demo-defaults.js' '" + home + "' '" +
                                    emulator->rootURL() + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    void TearDown() override {
        if (HasFailure()) {
            std::string tail = "tail -n 40 '" + home + "/client.log' 1>&2";
            (void)std::system(tail.c_str());
        }
        emulator.reset();
    }

    // Every message of the group on the service, page by page back to the first.
    std::vector<nlohmann::json> serviceMessages() {
        std::vector<nlohmann::json> all;
        std::string before;
        for (int pages = 0; pages < 200; ++pages) {
            auto page = emulator->get("/v3/groups/2001/messages" + (before.empty() ? "" : "?before_id=" + before)).json();
            const auto& messages = page["response"]["messages"];
            if (!messages.is_array() || messages.empty()) break;
            all.insert(all.begin(), messages.begin(), messages.end());
            before = messages[0]["id"].get<std::string>();
        }
        return all;
    }

    Tally tally(const std::string& prefix) {
        Tally t;
        for (const auto& message : serviceMessages()) {
            if (!message["text"].is_string()) continue;
            const auto text = message["text"].get<std::string>();
            if (text.rfind(prefix, 0) == 0) ++t.service[text];
        }
        sqlite3* db = nullptr;
        const std::string path = home + "/Documents/Huxlo.sqlite";
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            const char* sql = "SELECT message, pending, failedUploading FROM HXMessage WHERE message LIKE ?1";
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
                const std::string like = prefix + "%";
                sqlite3_bind_text(statement, 1, like.c_str(), -1, SQLITE_TRANSIENT);
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    ++t.store[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))];
                    if (sqlite3_column_int(statement, 1) != 0 || sqlite3_column_int(statement, 2) != 0) ++t.pendingOrFailed;
                }
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return t;
    }

    // Waits until every text is on the service, and the store holds none pending.
    bool settle(const std::vector<std::string>& texts, const std::string& prefix, double timeout = kSettleBound) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (std::chrono::steady_clock::now() < deadline) {
            Tally t = tally(prefix);
            size_t there = 0;
            for (const auto& text : texts) there += t.service.count(text);
            if (there == texts.size() && t.pendingOrFailed == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return false;
    }

    std::unique_ptr<ServiceEmulator> emulator;
    std::string home;
    static inline int homes = 0;
};

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

}  // namespace

// 100 messages over runs killed at random points. Lost: a message that never reached the
// service. Doubled: a message on the service or in the store more than once.
TEST_F(ClientFaultsTest, KilledAtRandomPointsEveryMessageReachesTheServiceOnce) {
    const int runs = envInt("HUXLO_FAULT_RUNS", 2);
    const int fixedSeed = envInt("HUXLO_FAULT_SEED", 0);
    int totalLost = 0, totalDoubled = 0, totalKills = 0;
    for (int run = 0; run < (fixedSeed ? 1 : runs); ++run) {
        const unsigned seed = fixedSeed ? static_cast<unsigned>(fixedSeed) : std::random_device{}() % 1000000 + 1;
        std::printf("fault run %d: seed %u (replay with HUXLO_FAULT_SEED=%u)\n", run + 1, seed, seed);
        std::fflush(stdout);
        if (run > 0) {
            TearDown();
            SetUp();
        }
        std::mt19937 random(seed);
        // Posts take a while, so that kills land while they are on the wire.
        emulator->delayNext(40, -1, "groups/2001/messages");
        const std::string prefix = "fault-" + std::to_string(seed) + "-";
        std::vector<std::string> acknowledged;
        int kills = 0;
        ClientProcess client(home);
        while (acknowledged.size() < 100) {
            ASSERT_TRUE(client.start()) << "seed " << seed;
            const int kind = static_cast<int>(random() % 5);
            if (kind > 0) {
                const int burst = static_cast<int>(random() % 20) + 1;
                for (int i = 0; i < burst && acknowledged.size() < 100; ++i) {
                    const std::string text = prefix + std::to_string(acknowledged.size());
                    ASSERT_TRUE(client.command("send 2001 " + text, "huxlo: ok send " + text)) << "seed " << seed;
                    acknowledged.push_back(text);
                }
            }
            // kind 0: killed right after a start (often twice in a row); otherwise before, during
            // or after the posts.
            std::this_thread::sleep_for(std::chrono::milliseconds(kind == 0 ? random() % 200 : random() % 1500));
            client.kill();
            ++kills;
        }
        ASSERT_TRUE(client.start());
        const bool settled = settle(acknowledged, prefix);
        EXPECT_TRUE(client.quit());
        Tally t = tally(prefix);
        int lost = 0, doubled = 0;
        std::string lostTexts;
        for (const auto& text : acknowledged) {
            if (!t.service.count(text)) {
                ++lost;
                lostTexts += "\n  " + text + (t.store.count(text) ? " (in the store, neither pending nor failed)" : " (not in the store)");
            }
            if (t.service[text] > 1) ++doubled;
            if (t.store.count(text) && t.store[text] > 1) ++doubled;
        }
        std::printf("fault run %d: seed %u, %d kills, 100 messages, %d lost, %d doubled, %d pending or failed\n", run + 1,
                    seed, kills, lost, doubled, t.pendingOrFailed);
        std::fflush(stdout);
        EXPECT_TRUE(settled) << "seed " << seed;
        EXPECT_EQ(lost, 0) << "seed " << seed << ", lost:" << lostTexts;
        if (lost > 0 || !settled) {
            // The home (store, log) goes with the test process: a copy stays for a look.
            const auto kept = std::filesystem::temp_directory_path() / ("huxlo-fault-home-" + std::to_string(seed));
            std::error_code ec;
            std::filesystem::remove_all(kept, ec);
            std::filesystem::copy(home, kept, std::filesystem::copy_options::recursive, ec);
            std::printf("fault run %d: the client's home is kept in %s\n", run + 1, kept.c_str());
        }
        EXPECT_EQ(doubled, 0) << "seed " << seed;
        EXPECT_EQ(t.pendingOrFailed, 0) << "seed " << seed;
        totalLost += lost;
        totalDoubled += doubled;
        totalKills += kills;
    }
    std::printf("fault runs: %d, kills %d, lost %d, doubled %d\n", fixedSeed ? 1 : runs, totalKills, totalLost, totalDoubled);
}

// One trip to the background and back while 100 messages go out: each is sent once.
TEST_F(ClientFaultsTest, ABackgroundAndForegroundCycleSendsEveryMessageOnce) {
    emulator->delayNext(20, -1, "groups/2001/messages");
    ClientProcess client(home);
    ASSERT_TRUE(client.start());
    std::vector<std::string> texts;
    for (int i = 0; i < 100; ++i) {
        texts.push_back("cycle-" + std::to_string(i));
        ASSERT_TRUE(client.command("send 2001 " + texts.back(), "huxlo: ok send " + texts.back()));
        if (i == 40) {
            ASSERT_TRUE(client.command("background", "huxlo: ok background"));
            ASSERT_TRUE(client.command("foreground", "huxlo: ok foreground"));
        }
    }
    ASSERT_TRUE(settle(texts, "cycle-"));
    EXPECT_TRUE(client.quit());
    Tally t = tally("cycle-");
    for (const auto& text : texts) {
        EXPECT_EQ(t.service[text], 1) << text;
        EXPECT_EQ(t.store[text], 1) << text;
    }
    EXPECT_EQ(t.pendingOrFailed, 0);
}

// Bursts of events from other members with Bayeux restarts between them, some published while the
// client is reconnecting: once connected again, every event is in the store.
TEST_F(ClientFaultsTest, BayeuxRestartsBetweenBurstsLoseNoEvent) {
    ClientProcess client(home);
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(emulator->waitForSubscriber("/user/1001", kStartBound));
    std::vector<std::string> texts;
    auto burst = [&](int round, int count) {
        for (int i = 0; i < count; ++i) {
            texts.push_back("burst-" + std::to_string(round) + "-" + std::to_string(i));
            emulator->injectMessage({{"group_id", kGroupId}, {"user_id", "1002"}, {"text", texts.back()}});
        }
    };
    burst(0, 15);
    for (int round = 1; round <= 3; ++round) {
        emulator->restartBayeux();
        burst(round, 10);  // while the client waits to reconnect
        ASSERT_TRUE(emulator->waitForSubscriber("/user/1001", kStartBound)) << "reconnected after restart " << round;
    }
    bool all = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSettleBound);
    while (!all && std::chrono::steady_clock::now() < deadline) {
        Tally t = tally("burst-");
        all = true;
        for (const auto& text : texts) all = all && t.store.count(text);
        if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(client.quit());
    Tally t = tally("burst-");
    int missing = 0;
    for (const auto& text : texts) {
        if (!t.store.count(text)) ++missing;
        EXPECT_LE(t.store[text], 1) << text;
    }
    std::printf("bayeux restarts: 3, events %zu, missing from the store %d\n", texts.size(), missing);
    EXPECT_EQ(missing, 0);
}
