#pragma once
// What the chat event operation asks of the application task manager: an inbox refresh at its
// leisure and a refresh of one group. The task manager installs its own calls here when it starts; until then
// each request is only logged and counted, so nothing is lost silently and tests can see them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class HXChatClientTaskRequests {
public:
    struct Handlers {
        std::function<void()> updateInboxAtYourLeisure;
        std::function<void(const std::string& groupId)> updateGroup;
    };
    static void setHandlers(Handlers handlers);

    static void updateInboxAtYourLeisure();
    static void updateGroup(const std::string& groupId);

    struct Counts {
        std::uint64_t inbox = 0, group = 0;
    };
    static Counts counts();
    // Tests: forget the handlers and the counts.
    static void resetForTesting();
};
