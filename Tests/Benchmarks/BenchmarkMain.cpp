// The benchmarks' entry point: like the tests, they run in a fresh HUXLO_HOME of their own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "huxlo-bench-XXXXXX").string();
    char* home = mkdtemp(pattern.data());
    if (home == nullptr) {
        return 2;
    }
    setenv("HUXLO_HOME", home, 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
