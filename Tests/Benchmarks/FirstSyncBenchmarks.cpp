// The first sync of a large account on the real client: the huxlo process, headless and driven
// through its commands, signs in against the service emulator holding 2,000 groups and 200
// direct-message partners, and pages them all into an empty store while its conversation list
// follows. Measured: the time from the process's start until every group is in the store file,
// and how long the main thread keeps a person waiting meanwhile, as the answer time of a command
// sent every few milliseconds (a command is answered on the main thread, so a stall of the main
// thread delays the answer by as much). Both figures are printed beside their aims.
// HUXLO_BENCHMARK_CLIENT names another huxlo binary to measure instead of this build's.
#include "Tests/Support/ServiceEmulator.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using HuxloTest::ServiceEmulator;

namespace {

constexpr int kGroups = 2000;
constexpr int kPartners = 200;
constexpr double kAimSeconds = 5.0;
constexpr double kAimStallMilliseconds = 100.0;
constexpr double kProbeInterval = 0.005;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The client process with a pipe to its commands and one from its answers.
class Client {
public:
    explicit Client(std::string home) : home_(std::move(home)) {}
    ~Client() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
    }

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
            // Another build of the client can be measured beside this one's.
            const char* other = std::getenv("HUXLO_BENCHMARK_CLIENT");
            const char* path = other && *other ? other : HUXLO_CLIENT_PATH;
            ::execl(path, path, "--commands", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        return true;
    }

    bool send(const std::string& line) {
        const std::string text = line + "\n";
        return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The next whole line of the answers, or false after the timeout.
    bool readLine(std::string& line, double timeout) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
        while (true) {
            size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    const std::string& home() const { return home_; }

private:
    std::string home_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

// Groups in the store file, read as another process would; -1 before the file has its table.
int storedGroups(const std::string& path) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM HXChat WHERE Z_ENT = 'HXGroup'", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

void BM_FirstSyncOfTheRealClient(benchmark::State& state) {
    for (auto _ : state) {
        ServiceEmulator emulator;
        // With the demo fixture's three groups and two partners.
        emulator.generate(kGroups - 3, kPartners - 2, 1);
        static int runs = 0;
        const std::string home = std::string(std::getenv("HUXLO_HOME")) + "/first-sync-" + std::to_string(++runs);
        std::filesystem::create_directories(home);
        const std::string defaults = std::string("node '") + HUXLO_SOURCE_DIR + "/scripts/demo-defaults.js' '" + home +
                                     "' '" + emulator.rootURL() + "' >/dev/null";
        if (std::system(defaults.c_str()) != 0) {
            state.SkipWithError("the client's settings could not be written");
            return;
        }
        const std::string store = home + "/Documents/Huxlo.sqlite";

        Client client(home);
        const auto started = Clock::now();
        if (!client.start()) {
            state.SkipWithError("the client did not start");
            return;
        }
        std::string line;
        bool ready = false;
        while (!ready && client.readLine(line, 60)) ready = line.rfind("huxlo: ready for commands", 0) == 0;
        if (!ready) {
            state.SkipWithError("the client never became ready for commands");
            return;
        }
        const double readyAfter = secondsSince(started);

        // The probe: a command every few milliseconds, each answered in order on the main thread.
        std::mutex probeMutex;
        std::deque<Clock::time_point> outstanding;
        std::vector<double> latencies;
        std::atomic<bool> probing{true};
        std::thread reader([&] {
            std::string answer;
            while (client.readLine(answer, 120)) {
                if (answer.rfind("huxlo: error unknown command probe", 0) != 0) continue;
                std::lock_guard<std::mutex> lock(probeMutex);
                if (outstanding.empty()) continue;
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - outstanding.front()).count());
                outstanding.pop_front();
                if (!probing && outstanding.empty()) return;
            }
        });

        double syncedAfter = -1;
        auto lastPoll = Clock::now() - std::chrono::seconds(1);
        while (secondsSince(started) < 600) {
            {
                std::lock_guard<std::mutex> lock(probeMutex);
                // A probe still waiting stands for the stall; no need to pile more behind it.
                if (outstanding.size() < 2) {
                    outstanding.push_back(Clock::now());
                    client.send("probe");
                }
            }
            if (Clock::now() - lastPoll > std::chrono::milliseconds(20)) {
                lastPoll = Clock::now();
                if (storedGroups(store) >= kGroups) {
                    syncedAfter = secondsSince(started);
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(kProbeInterval));
        }
        // Half a second more of probing: the last merges land on the main thread after the rows.
        const auto tail = Clock::now();
        while (secondsSince(tail) < 0.5) {
            {
                std::lock_guard<std::mutex> lock(probeMutex);
                if (outstanding.size() < 2) {
                    outstanding.push_back(Clock::now());
                    client.send("probe");
                }
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(kProbeInterval));
        }
        probing = false;
        client.send("quit");
        reader.join();
        if (syncedAfter < 0) {
            state.SkipWithError("not every group reached the store within 600 s");
            return;
        }
        std::vector<double> sorted = latencies;
        std::sort(sorted.begin(), sorted.end());
        const double worst = sorted.empty() ? 0 : sorted.back();
        const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        const auto over = std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms > kAimStallMilliseconds; });
        state.SetIterationTime(syncedAfter);
        state.counters["synced_s"] = syncedAfter;
        state.counters["aim_s"] = kAimSeconds;
        state.counters["ready_s"] = readyAfter;
        state.counters["worst_stall_ms"] = worst;
        state.counters["aim_stall_ms"] = kAimStallMilliseconds;
        state.counters["median_answer_ms"] = median;
        state.counters["answers_over_aim"] = static_cast<double>(over);
        state.counters["probes"] = static_cast<double>(sorted.size());
        std::printf("first sync of %d groups and %d partners: %.2f s (aim at most %.1f s); longest main-thread wait "
                    "%.1f ms (aim at most %.0f ms), %ld of %zu probes over it\n",
                    kGroups, kPartners, syncedAfter, kAimSeconds, worst, kAimStallMilliseconds, static_cast<long>(over),
                    sorted.size());
    }
}
BENCHMARK(BM_FirstSyncOfTheRealClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
