#pragma once
// One membership: one user in one group, with the nickname and avatar the user has there and
// the membership's state. A user who belongs to several groups has one membership in each;
// globalUserId ties them to the user.

#include "Classes/Model/_HXMember.h"

#include "Platform/Foundation/NSLock.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class HXMember : public _HXMember {
public:
    // The lock of this membership object (no step takes it).
    NSLock& userLock();
    // The member with the JSON's "id", or a new one, with the JSON read into it.
    static std::shared_ptr<HXMember> memberWithDictionary(const nlohmann::json& dictionary);
    // The membership JSON of the group index and single-group refresh.
    void updateWithDictionary(const nlohmann::json& dictionary) override;
    // The membership JSON of the answers to membership requests.
    void updateWithV2Dictionary(const nlohmann::json& dictionary);
    void cleanStuff();
    static std::shared_ptr<HXMember> memberWithId(const std::optional<std::string>& memberId);

    bool isDeviceUser();
    std::optional<std::string> avatarCacheKey();
    std::optional<std::string> previewCacheKey() const;
    bool requiresName() const;
    bool isMuted() const;
    bool isActive() const;
    bool isInvited() const;
    bool isRemoved() const;
    bool isExited() const;
    bool isPending() const;
    std::string description() const override;

    void initWithEntityInsertIntoManagedObjectContext(const NSEntityDescription* entity, NSManagedObjectContext* context) override;
    void awakeFromSnapshotEvents(unsigned flags) override;

private:
    bool stateIs(const char* value) const;
    void updateGroupStanding();

    std::mutex lockGuard_;
    std::unique_ptr<NSLock> userLock_;
    std::optional<std::string> cachedAvatarCacheKey_;
    int deviceUser_ = -1;
};
