#pragma once
// What the real-time client and its event operation ask of the application task manager: an
// inbox refresh at its leisure, a refresh of one group, and a catch-up after a gap in the
// connection. The task manager installs its own calls here when it starts; until then each request
// is only logged and counted, so nothing is lost silently and tests can see them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HXChatClientTaskRequests {
public:
    struct Handlers {
        std::function<void()> updateInboxAtYourLeisure;
        std::function<void(const std::string& groupId)> updateGroup;
        // After the connection was down or the server gave a new client id: fetch what was
        // published meanwhile for the inbox and for each of these subscribed channels. Nothing
        // published before `lastHeard` (seconds since 1970, by this device's clock: when the
        // server last delivered anything before the gap) was missed.
        std::function<void(const std::vector<std::string>& channels, double lastHeard)> catchUp;
    };
    static void setHandlers(Handlers handlers);

    static void updateInboxAtYourLeisure();
    static void updateGroup(const std::string& groupId);
    static void catchUp(const std::vector<std::string>& channels, double lastHeard);

    struct Counts {
        std::uint64_t inbox = 0, group = 0, catchUp = 0;
    };
    static Counts counts();
    // Tests: forget the handlers and the counts.
    static void resetForTesting();
};
