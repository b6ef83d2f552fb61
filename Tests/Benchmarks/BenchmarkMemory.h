#pragma once
// The process's memory as the kernel counts it, for the benchmarks' memory figures. Run a benchmark
// alone for them: the figures are the whole process's.

#include <fstream>
#include <string>

namespace HuxloBenchmark {

// A line of /proc/self/status ("VmRSS", "VmHWM") in megabytes; -1 where it cannot be read.
inline double statusMegabytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return -1;
}

inline double residentMegabytes() { return statusMegabytes("VmRSS"); }
inline double peakResidentMegabytes() { return statusMegabytes("VmHWM"); }

// Starts the peak over again from the present size, so that what a step adds is seen apart from
// what the set-up before it took.
inline void resetPeakResidentSize() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace HuxloBenchmark
