#pragma once
// One entry of the signed-in user's contact list on the service: the person, why they are
// connected (reason bits), whether they use the app, two notification preferences, and the link
// to the store's mirror of an address-book person.

#include "Classes/Model/_HXRelationship.h"

#include "Platform/Foundation/NSLock.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXRelationship : public _HXRelationship {
public:
    static NSLock& relationshipLock();
    static std::optional<std::vector<std::string>> globalIdsOfRelationships();
    static std::shared_ptr<HXRelationship> relationshipWithDictionary(const nlohmann::json& dictionary);
    static std::shared_ptr<HXRelationship> relationshipWithId(const std::optional<std::string>& relationshipId);
    static std::shared_ptr<HXRelationship> relationshipWithUserId(const std::optional<std::string>& userId);
    static std::shared_ptr<HXRelationship> relationshipWithPhoneNumber(const std::optional<std::string>& phoneNumber);
    static std::shared_ptr<HXRelationship> mostRecentlyUpdatedRelationship();

    void updateWithDictionary(const nlohmann::json& dictionary) override;
    // The cache is never consulted; kept for the callers that pass one.
    void updateWithDictionaryWithPhoneNumberCache(const nlohmann::json& dictionary, const nlohmann::json& cache);
    void createContactIfNotThere();

    bool isInMutualGroup() const;
    bool isPhoneContact() const;
    bool isOnlyARelationshipBecauseOfBeingInLocalAddressBook() const;
    bool isBecauseOfRequestApproved() const;
    bool isTwitterFriend() const;
    bool isFacebookFriend() const;
    bool isFoursquareFriend() const;
    bool hasDefaultName() const;
    std::optional<std::string> avatarCacheKey();
    std::optional<std::string> previewCacheKey() const;
    void updateSortLetter();
    std::optional<std::string> relationshipReason() const;
    std::optional<std::string> internationalizedNumber() const;
    bool hasSameCountryCodeThanDeviceUser() const;
    void cleanStuff() { cachedAvatarCacheKey_.reset(); }
    void awakeFromFetch() override;
    void awakeFromSnapshotEvents(unsigned flags) override;

private:
    std::int32_t reasonBits() const { return reasonValue(); }
    std::optional<std::string> cachedAvatarCacheKey_;
};
