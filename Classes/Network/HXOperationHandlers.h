#pragma once
// What the request-and-merge steps ask of the rest of the application: loading a conversation's
// messages (the task manager), analytics events (the tracker) and the screen steps after the
// user was removed from the group on screen (the welcome view and the conversation list; the
// notice itself is shown by the operation). The application installs the handlers at start-up;
// until then a request is only logged.

#include <functional>
#include <string>

class HXOperationHandlers {
public:
    using IdHandler = std::function<void(const std::string& id)>;
    using EventHandler = std::function<void(const std::string& eventName)>;
    using ScreenHandler = std::function<void()>;

    static void setUpdateMessagesForGroupHandler(IdHandler handler);
    static void setUpdateMessagesForUserHandler(IdHandler handler);
    static void setLogEventHandler(EventHandler handler);
    // Runs on the main queue: show the welcome view and open the conversation list.
    static void setRemovedFromOpenGroupHandler(ScreenHandler handler);

    static void updateMessagesForGroup(const std::string& groupId);
    static void updateMessagesForUser(const std::string& userId);
    static void logEvent(const std::string& eventName);
    static void removedFromOpenGroup();

    static void resetForTesting();
};
