// Every harness reads the leak checker's list of system-library leaks from the source tree, as the
// test executables do: memory those libraries keep for the life of the process is no finding.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" HUXLO_SOURCE_DIR "/Tests/Support/lsan.supp";
}
