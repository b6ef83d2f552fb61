#pragma once
// What the real-time client and the message merges ask of the application task manager: an inbox
// refresh at its leisure, a refresh of one group, and fresh message pages of a group or of a
// direct conversation. The task manager installs its own calls here when it starts; until then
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
        std::function<void(const std::string& groupId)> updateMessagesForGroup;
        std::function<void(const std::string& userId)> updateMessagesForUser;
    };
    static void setHandlers(Handlers handlers);

    static void updateInboxAtYourLeisure();
    static void updateGroup(const std::string& groupId);
    static void updateMessagesForGroup(const std::string& groupId);
    static void updateMessagesForUser(const std::string& userId);

    struct Counts {
        std::uint64_t inbox = 0, group = 0, messagesForGroup = 0, messagesForUser = 0;
    };
    static Counts counts();
    // Tests: forget the handlers and the counts.
    static void resetForTesting();
};
