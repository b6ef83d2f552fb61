#include "App/Instance.h"

#include "Classes/HXAppDelegate.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/System/SingleInstance.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"

#include <cstdio>
#include <memory>
#include <string>

namespace HuxloInstance {

namespace {

// How long a later start waits for the running client to act on what it handed over.
constexpr double kAnswerSeconds = 30.0;

// Held for the life of the process: the lock of the home and the socket later starts reach.
std::unique_ptr<SingleInstance::Owner> gOwner;
// Main thread only.
std::function<void()> gWindowPresenter;

void line(FILE* stream, const std::string& text) {
    std::fprintf(stream, "huxlo: %s\n", text.c_str());
    std::fflush(stream);
}

// On the main thread: the client comes forward and takes what was handed over, as it would
// take a notification the person opened or a link the system handed it.
void present(const SingleInstance::Handover& handover, const std::optional<nlohmann::json>& payload,
             const SingleInstance::Owner::Reply& reply) {
    if (gWindowPresenter) gWindowPresenter();
    auto& app = UIApplicationLifecycle::shared();
    app.enterForeground();
    if (payload) {
        // Opening a notification from outside the window: the client is not the active one while
        // the push is delivered, so the push opens what it is about.
        app.resignActive();
        app.receiveRemoteNotification(*payload);
    }
    if (app.applicationState() != UIApplicationStateActive) app.becomeActive();
    bool accepted = true;
    std::string text = payload ? "it took the push" : "it came forward";
    if (!handover.openURL.empty()) {
        accepted = app.openURL(handover.openURL);
        text = accepted ? (payload ? "it took the push and opened the link" : "it opened the link")
                        : "it did not open the link";
    }
    // Links can carry join tokens: what was handed over is named, never written out.
    line(stdout, std::string("a later start handed over ") +
                     (payload && !handover.openURL.empty() ? "a push and a link"
                      : payload                            ? "a push"
                      : !handover.openURL.empty()          ? "a link"
                                                           : "nothing; coming forward"));
    reply(accepted, text);
}

}  // namespace

std::optional<int> claimOrHandOver(const HuxloStartup::Options& options) {
    const std::string folder = FileSystem::documentsDirectory();
    const SingleInstance::Handover request{options.openURL, options.pushPayload};
    auto start = SingleInstance::claimOrHandOver(folder, request, kAnswerSeconds);
    if (start.owner) {
        gOwner = std::move(start.owner);
        return std::nullopt;
    }
    if (!start.handedOver) {
        line(stderr, "cannot claim " + folder + ": " + start.failure);
        return 1;
    }
    const auto& result = *start.handedOver;
    const std::string who = "a client already runs for " + folder +
                            (result.ownerPid > 0 ? " (process " + std::to_string(result.ownerPid) + ")" : "");
    switch (result.status) {
        case SingleInstance::Result::Status::Delivered:
            line(stdout, who + "; " + result.text);
            return 0;
        case SingleInstance::Result::Status::Refused:
            line(stderr, who + "; " + result.text);
            return 1;
        case SingleInstance::Result::Status::NoAnswer:
        case SingleInstance::Result::Status::NoOwner:
            line(stderr, "another client holds " + folder + " but does not answer: " + result.text);
            return 1;
    }
    return 1;
}

void startAcceptingHandovers() {
    if (!gOwner) return;
    gOwner->startAccepting([](SingleInstance::Handover handover, SingleInstance::Owner::Reply reply) {
        // The same check as a payload given at launch.
        std::optional<nlohmann::json> payload;
        if (!handover.pushPayload.empty()) {
            payload = HXAppDelegate::pushPayloadFromJSONText(handover.pushPayload);
            if (!payload) {
                reply(false, "the push payload is not a JSON object");
                return;
            }
        }
        DispatchQueue::main()->async([handover = std::move(handover), payload = std::move(payload),
                                      reply = std::move(reply)] { present(handover, payload, reply); });
    });
}

void setWindowPresenter(std::function<void()> presenter) { gWindowPresenter = std::move(presenter); }

}  // namespace HuxloInstance
