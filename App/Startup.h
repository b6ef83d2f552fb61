#pragma once
// The start-up the shells run before they hand over the main run loop.

#include <string>

namespace HuxloStartup {

struct Options {
    std::string openURL;      // a link handed over on the command line
    std::string pushPayload;  // a push payload (JSON) handed over on the command line
};

// Runs the launch on the main thread; false when the client cannot start.
bool launch(const Options& options);

}  // namespace HuxloStartup
