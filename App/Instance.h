#pragma once
// One client per home. A start first claims its data folder; when another client already runs
// there, the start hands its link or push payload to that client (or only asks it to come
// forward), writes one line saying so and ends, so two clients never write one store, one set of
// user defaults, one keychain file or one cache.

#include "App/Startup.h"

#include <functional>
#include <optional>

namespace HuxloInstance {

// Claims the home for this process, or hands the request to the client that runs there. None
// when this process goes on as the home's client; otherwise the exit status of this start.
std::optional<int> claimOrHandOver(const HuxloStartup::Options& options);

// After the launch: what later starts hand over reaches the application object on the main
// thread, through the entry points a link or a push reaches at launch.
void startAcceptingHandovers();

// The desktop window's way of coming forward (restored and raised) when a later start asks for
// the client; called on the main thread. None: nothing to bring forward (headless).
void setWindowPresenter(std::function<void()> presenter);

}  // namespace HuxloInstance
