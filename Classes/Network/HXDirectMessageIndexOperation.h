#pragma once
// One page of the user's direct-message conversations ("chats" on the main client), merged into
// the stored partners: their profiles, last-message dates and detail lines, unread marks, and
// message loads for recently active conversations.

#include "Classes/Network/HXGroupsIndexOperation.h"

class HXDirectMessageIndexOperation : public HXBaseOperation {
public:
    // Only while a user is signed in; none otherwise.
    static std::shared_ptr<HXDirectMessageIndexOperation> spawnForPagePageSizeWithDelegate(
        std::int32_t page, std::int32_t pageSize, std::weak_ptr<HXBaseOperationDelegate> delegate);
    static std::shared_ptr<HXDirectMessageIndexOperation> spawnForRecentWithDelegate(
        std::weak_ptr<HXBaseOperationDelegate> delegate);
    // Page 1 of a catch-up: every conversation active since `since` (seconds since 1970) gets its
    // newest messages fetched, paging on until one older than that (HXIndexPaging.h).
    static std::shared_ptr<HXDirectMessageIndexOperation> spawnCatchingUpSinceWithDelegate(
        double since, std::weak_ptr<HXBaseOperationDelegate> delegate);
    static NSLock& dmIndexLock();

    void performOperation() override;

    bool spawnedAnotherRequest = false;
    std::int32_t page = 1;
    std::int32_t pageSize = 20;
    std::int32_t usersReturned = 0;
    std::int32_t usersUpdated = 0;
    // Set for the pages of a catch-up.
    std::optional<double> catchUpSince;
};
