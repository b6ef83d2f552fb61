#pragma once
// The one place the client reports usage from. This first form only remembers the signed-in
// user's id; the analytics services are wired in behind the same operations.

#include <string>

class HXTracker {
public:
    // Tells the analytics services who is signed in; an empty id is ignored.
    static void setUserID(const std::string& userId);
    static std::string currentUserID();
};
