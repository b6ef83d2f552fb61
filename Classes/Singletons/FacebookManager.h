#pragma once
// The Facebook permissions the client asks for when it opens a Facebook session to post a
// group's link. The session itself is the client package's (Platform/System/FBSession).

#include <string>
#include <vector>

class FacebookManager {
public:
    // A new list on every call.
    static std::vector<std::string> permissions();
    void appBecameActive();
    static FacebookManager& sharedManager();

    FacebookManager();
    ~FacebookManager();
};
