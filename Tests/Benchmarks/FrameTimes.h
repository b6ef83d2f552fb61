// Times of single frames, for the figures a person feels while scrolling: the mean frame and the
// slowest 1 % of frames, each as real time and as the main thread's own CPU time (which a busy
// machine inflates less), reported as counters and printed beside their aims.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <string>
#include <vector>

namespace HuxloBenchmark {

class FrameTimes {
public:
    struct Mark {
        double wall = 0;
        double cpu = 0;
    };

    static Mark now() {
        timespec w{}, c{};
        clock_gettime(CLOCK_MONOTONIC, &w);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c);
        return {w.tv_sec * 1e3 + w.tv_nsec / 1e6, c.tv_sec * 1e3 + c.tv_nsec / 1e6};
    }

    // One frame, from `start` until now.
    void add(const Mark& start) {
        Mark end = now();
        wall_.push_back(end.wall - start.wall);
        cpu_.push_back(end.cpu - start.cpu);
    }
    std::size_t count() const { return wall_.size(); }

    // Counters (milliseconds): mean, 99th percentile and the mean of the slowest 1 % of frames, in
    // real and CPU time; and a line with the figures beside the aims.
    void report(benchmark::State& state, const std::string& what, double aimMeanMs, double aimSlowestMs) const {
        if (wall_.empty()) return;
        Figures wall = figures(wall_), cpu = figures(cpu_);
        state.counters["frames"] = double(wall_.size());
        state.counters["mean_ms"] = wall.mean;
        state.counters["p99_ms"] = wall.p99;
        state.counters["slowest1pct_ms"] = wall.slowest;
        state.counters["max_ms"] = wall.max;
        state.counters["cpu_mean_ms"] = cpu.mean;
        state.counters["cpu_slowest1pct_ms"] = cpu.slowest;
        auto verdict = [](double figure, double aim) { return figure <= aim ? "meets" : "ABOVE"; };
        std::printf("%s: %zu frames; mean %.2f ms (CPU %.2f) [aim %s%.1f: %s]; slowest 1%% %.2f ms, p99 %.2f, "
                    "max %.2f (CPU %.2f) [aim under %.1f: %s]\n",
                    what.c_str(), wall_.size(), wall.mean, cpu.mean, aimMeanMs > 0 ? "at most " : "", aimMeanMs,
                    aimMeanMs > 0 ? verdict(wall.mean, aimMeanMs) : "-", wall.slowest, wall.p99, wall.max, cpu.slowest,
                    aimSlowestMs, verdict(wall.slowest, aimSlowestMs));
        std::fflush(stdout);
    }

private:
    struct Figures {
        double mean = 0, p99 = 0, slowest = 0, max = 0;
    };
    static Figures figures(std::vector<double> times) {
        std::sort(times.begin(), times.end());
        Figures f;
        f.mean = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
        f.max = times.back();
        f.p99 = times[std::min(times.size() - 1, std::size_t(double(times.size()) * 0.99))];
        std::size_t slow = std::max<std::size_t>(1, times.size() / 100);
        f.slowest = std::accumulate(times.end() - long(slow), times.end(), 0.0) / double(slow);
        return f;
    }
    std::vector<double> wall_, cpu_;
};

}  // namespace HuxloBenchmark
