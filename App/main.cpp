// The client's entry point: reads the command line, runs the start-up, then hands the main run
// loop to the desktop window, or to the headless runner when there is no display or it is asked for.
//
//   huxlo                              the desktop window
//   huxlo --headless [--screenshot F]  no window; let the start-up settle, write the screen to F
//   huxlo --open-url huxlo://g/123     a link, as the system would hand it over
//   huxlo --push '{"g":"1"}'           a push payload, as if it had just arrived
//   huxlo --headless --commands        headless, driven by commands on standard input (App/Commands.h)
//
// One client runs per home: a start whose data folder already has a running client hands its
// link or push to that client, says so in one line and ends (App/Instance.h).

#include "App/Commands.h"
#include "App/Instance.h"
#include "App/Shell.h"
#include "App/Startup.h"
#include "Platform/Foundation/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

int main(int argc, char** argv) {
    // Everything the client writes (messages, caches, logs, analytics) is its owner's alone.
    ::umask(077);
    HuxloStartup::Options options;
    bool headless = false;
    std::string screenshot;
    double seconds = 3.0;
    bool commands = false;
    for (int i = 1; i < argc; ++i) {
        auto next = [&](const char* flag) -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "huxlo: %s needs a value\n", flag);
                std::exit(2);
            }
            return argv[++i];
        };
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(argv[i], "--screenshot") == 0) {
            screenshot = next("--screenshot");
            headless = true;
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(next("--seconds").c_str());
        } else if (std::strcmp(argv[i], "--open-url") == 0) {
            options.openURL = next("--open-url");
        } else if (std::strcmp(argv[i], "--push") == 0) {
            options.pushPayload = next("--push");
        } else if (std::strcmp(argv[i], "--commands") == 0) {
            commands = true;
            headless = true;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: huxlo [--headless] [--screenshot FILE] [--seconds N] [--open-url URL] [--push JSON] [--commands]\n");
            return 0;
        } else {
            std::fprintf(stderr, "huxlo: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (auto status = HuxloInstance::claimOrHandOver(options)) {
        return *status;
    }
    if (!HuxloStartup::launch(options)) {
        return 1;
    }
    HuxloInstance::startAcceptingHandovers();
    if (!headless && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::printf("huxlo: no display; running headless\n");
        headless = true;
    }
    if (commands) {
        // Runs until a "quit" or the end of the input ends the process.
        std::printf("huxlo: ready for commands\n");
        std::fflush(stdout);
        HuxloCommands::startReadingStandardInput();
        seconds = 1e9;
    }
    int status = 0;
    if (headless || !HuxloShell::runDesktop()) {
        status = HuxloShell::runHeadless(screenshot, seconds);
    }
    // Quit as the platform ends an application: the terminate step has run and every save is
    // already on disk, so the process ends here without tearing down the process-wide objects
    // that network and store threads may still be using.
    Log::flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
