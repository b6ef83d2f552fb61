#pragma once
// One page of the user's groups ("groups" on the v3 client), merged into the stored groups.
// A page decides whether the next is wanted, marks groups with new messages unread, asks for the
// messages of recently active groups and keeps the full-refresh markers in the user defaults.

#include "Classes/Network/HXBaseOperation.h"

#include <cstdint>
#include <memory>
#include <optional>

inline constexpr const char* kHXTimeLastDidFullRefresh = "HXTimeLastDidFullRefresh";
inline constexpr const char* kHXTimeLastDidFullRefreshGroups = "HXTimeLastDidFullRefreshGroups";
inline constexpr const char* kHXTimeLastDidFullRefreshDMs = "HXTimeLastDidFullRefreshDMs";
inline constexpr const char* kHXUserFlagJustRegistered = "kHXUserFlagJustRegistered";

class HXGroupsIndexOperation : public HXBaseOperation {
public:
    // Only while a user is signed in; none otherwise.
    static std::shared_ptr<HXGroupsIndexOperation> spawnForPagePageSizeWithDelegate(
        std::int32_t page, std::int32_t pageSize, std::weak_ptr<HXBaseOperationDelegate> delegate);
    static std::shared_ptr<HXGroupsIndexOperation> spawnForRecentWithDelegate(std::weak_ptr<HXBaseOperationDelegate> delegate);
    // Page 1 of a catch-up: every group active since `since` (seconds since 1970) gets its newest
    // messages fetched, paging on until a group older than that (HXIndexPaging.h).
    static std::shared_ptr<HXGroupsIndexOperation> spawnCatchingUpSinceWithDelegate(
        double since, std::weak_ptr<HXBaseOperationDelegate> delegate);
    static NSLock& groupIndexLock();

    void performOperation() override;

    bool spawnedAnotherRequest = false;
    std::int32_t page = 1;
    std::int32_t pageSize = 20;
    std::int32_t groupsReturned = 0;
    std::int32_t groupsUpdated = 0;
    // Set for the pages of a catch-up.
    std::optional<double> catchUpSince;
};
