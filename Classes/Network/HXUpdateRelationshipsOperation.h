#pragma once
// Merges one page of the service's relationships (the user's contact list) into the store and
// asks for the next page while pages bring rows. A page is read from the base's payload, whose
// "response" is a list of relationship objects.

#include "Classes/Network/HXBaseOperation.h"

#include <functional>
#include <optional>
#include <string>

class HXUpdateRelationshipsOperation : public HXBaseOperation {
public:
    void performOperation() override;
    void getSomeMoreRecentRelationships();

    // GET "relationships" of the v4 client with "since" = the cursor when there is one; the
    // answer is merged by a new operation.
    static void updateRelationshipsSince(const std::optional<std::string>& since);
    // The pages changed since the newest stored relationship.
    static void updateRecentRelationships();

    // Run after every page (the application task manager considers the automatic direct-message
    // rows there).
    static void setPageCompletionHandler(std::function<void()> handler);
};
