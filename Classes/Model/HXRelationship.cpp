#include "Classes/Model/HXRelationship.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXModelValues.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"

#include <mutex>

using HXModelValues::member;

namespace {
const char* kDefaultName = "n/a";

std::shared_ptr<HXRelationship> single(const char* format, const std::optional<std::string>& value) {
    if (!value) return nullptr;
    return std::dynamic_pointer_cast<HXRelationship>(
        HXDataManager::sharedInstance().entityPredicateKeyFieldValue("HXRelationship", format, CDValue(*value)));
}
}  // namespace

NSLock& HXRelationship::relationshipLock() {
    static NSLock* lock = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { lock = new NSLock(); });
    return *lock;
}

std::optional<std::vector<std::string>> HXRelationship::globalIdsOfRelationships() {
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) return std::nullopt;
    NSFetchRequest request("HXRelationship");
    request.setResultType(NSFetchRequestResultType::Dictionary);
    request.setPropertiesToFetch({std::string("userId")});
    request.setReturnsDistinctResults(true);
    auto rows = context->executeDictionaryFetchRequest(request);
    if (!rows) return std::nullopt;
    std::vector<std::string> ids;
    for (auto& row : *rows) {
        auto it = row.find("userId");
        if (it != row.end() && it->second.isString()) ids.push_back(it->second.stringValue());
    }
    return ids;
}

std::shared_ptr<HXRelationship> HXRelationship::relationshipWithDictionary(const nlohmann::json& dictionary) {
    auto row = relationshipWithId(HXBaseManagedObject::idString(member(dictionary, "id")));
    if (!row) {
        const auto& related = member(dictionary, "related");
        const auto& relatedUser = member(related, "user_id");
        if (!relatedUser.is_null()) row = relationshipWithUserId(HXBaseManagedObject::idString(relatedUser));
    }
    if (!row && !member(dictionary, "id").is_null() && !member(member(dictionary, "related"), "name").is_null()) {
        row = insertInDefaultManagedObjectContext();
    }
    if (row) row->updateWithDictionary(dictionary);
    return row;
}

std::shared_ptr<HXRelationship> HXRelationship::relationshipWithId(const std::optional<std::string>& relationshipId) {
    return single("relationshipId == $VALUETOKEN", relationshipId);
}
std::shared_ptr<HXRelationship> HXRelationship::relationshipWithUserId(const std::optional<std::string>& userId) {
    return single("userId == $VALUETOKEN", userId);
}
std::shared_ptr<HXRelationship> HXRelationship::relationshipWithPhoneNumber(const std::optional<std::string>& phoneNumber) {
    return single("phoneNumber == $VALUETOKEN", phoneNumber);
}

std::shared_ptr<HXRelationship> HXRelationship::mostRecentlyUpdatedRelationship() {
    return std::dynamic_pointer_cast<HXRelationship>(HXDataManager::sharedInstance().entityPredicateKeyFieldValuePrefetchSortDescriptors(
        "HXRelationship", "updatedAtISO8601 != NULL", CDValue(), {}, {NSSortDescriptor("updatedAtISO8601", false)}));
}

void HXRelationship::updateWithDictionary(const nlohmann::json& dictionary) {
    updateWithDictionaryWithPhoneNumberCache(dictionary, nullptr);
}

void HXRelationship::updateWithDictionaryWithPhoneNumberCache(const nlohmann::json& dictionary, const nlohmann::json&) {
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "id"), HXRelationshipAttributes::relationshipId, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "name"), HXRelationshipAttributes::name, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "user_id"), HXRelationshipAttributes::userId, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "avatar_url"), HXRelationshipAttributes::avatarUrl, false);
    safeSetIntegerWithValueForKeyClearIfNil(member(dictionary, "reason"), HXRelationshipAttributes::reason, false);
    safeSetBooleanWithValueForKeyDefaultIfNil(member(dictionary, "app_installed"), HXRelationshipAttributes::isAppUser, false);
    safeSetBooleanWithValueForKeyDefaultIfNil(member(dictionary, "notify_direct_messages"), HXRelationshipAttributes::notifyDirectMessages, false);
    safeSetBooleanWithValueForKeyDefaultIfNil(member(dictionary, "notify_open_groups"), HXRelationshipAttributes::notifyOpenGroups, false);
    safeSetBooleanWithValueForKeyDefaultIfNil(member(dictionary, "hidden"), HXRelationshipAttributes::hidden, false);
    safeSetDateWithValueForKeyClearIfNil(HXModelValues::dateFromSeconds(member(dictionary, "created_at")), HXRelationshipAttributes::createdAt, false);
    safeSetDateWithValueForKeyClearIfNil(HXModelValues::dateFromSeconds(member(dictionary, "updated_at")), HXRelationshipAttributes::updatedAt, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "updated_at_iso8601"), HXRelationshipAttributes::updatedAtISO8601, false);
    safeSetDateWithValueForKeyClearIfNil(HXModelValues::dateFromSeconds(member(dictionary, "app_install_requested_at")),
                                         HXRelationshipAttributes::appInstallRequestSentAt, false);

    auto currentName = name();
    if (currentName && *currentName != kDefaultName) {
        auto c = contact();
        if (c && !c->addressBookId()) {
            c->safeSetStringWithValueForKeyClearIfNil(*currentName, HXABContactAttributes::fullName, false);
            c->safeSetStringWithValueForKeyClearIfNil(NSStringHXAdditions::firstName(*currentName), HXABContactAttributes::firstName, false);
            c->updateSortLetter();
        }
    } else if (!currentName) {
        setName(std::string(kDefaultName));
    }

    const auto& guid = member(dictionary, "guid");
    if (dictionary.is_object() && dictionary.contains("guid")) {
        std::string guidText = HXModelValues::textOrNumber(guid).value_or("");
        HXLog("guid: %s", guidText.c_str());
        auto previous = contact();
        std::shared_ptr<HXABPhoneNumber> number;
        if (!guidText.empty()) {
            number = std::dynamic_pointer_cast<HXABPhoneNumber>(HXDataManager::sharedInstance().phoneNumberContactBySyncGUID(guidText));
        }
        std::shared_ptr<HXABContact> next = number ? number->contact() : nullptr;
        if (next != previous) setContact(next);
        safeSetStringWithValueForKeyClearIfNil(number ? nlohmann::json(number->phoneNumber().value_or("")) : nlohmann::json(),
                                               HXRelationshipAttributes::phoneNumber, true);
        if (previous && previous != next && previous->addressBookIdValue() == 0) {
            previous->setRelationship(nullptr);
            if (auto* context = previous->managedObjectContext()) {
                for (auto& o : context->registeredObjects()) {
                    if (o == previous) {
                        context->deleteObject(o);
                        break;
                    }
                }
            }
        }
    }

    updateSortLetter();
    createContactIfNotThere();
}

void HXRelationship::createContactIfNotThere() {
    if (contact()) return;
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) return;
    auto c = HXABContact::insertInManagedObjectContext(context);
    if (!c) return;
    std::string full = name().value_or("");
    auto parts = NSString::componentsSeparatedByString(full, " ");
    if (parts.size() < 2) {
        c->setFirstName(full);
        c->setLastName(std::string());
    } else {
        std::string first;
        std::string last;
        const std::string& lastPart = parts.back();
        bool any = false;
        for (auto& p : parts) {
            if (p == lastPart) {
                last = p;
                continue;
            }
            first += any ? " " + p : p;
            any = true;
        }
        c->setFirstName(first);
        c->setLastName(last);
    }
    c->setFullName(full);
    c->updateSortLetter();
    if (auto phone = phoneNumber()) {
        auto number = HXABPhoneNumber::insertInManagedObjectContext(context);
        if (number) {
            number->setPhoneNumber(NSStringHXAdditions::normalizedPhoneNumber(*phone).value_or(*phone));
            number->setLabel(NSLocalizedString("generic-phone-label"));
            number->setHasNotifiedServerAboutContact(true);
            c->addPhoneNumbersObject(number);
        }
    }
    setContact(c);
}

bool HXRelationship::isInMutualGroup() const { return reasonBits() & 1; }
bool HXRelationship::isPhoneContact() const {
    auto p = phoneNumber();
    return (reasonBits() & 2) && p && !p->empty();
}
bool HXRelationship::isOnlyARelationshipBecauseOfBeingInLocalAddressBook() const { return reasonBits() == 2; }
bool HXRelationship::isBecauseOfRequestApproved() const { return reasonBits() & 4; }
bool HXRelationship::isTwitterFriend() const { return reasonBits() & 8; }
bool HXRelationship::isFacebookFriend() const { return reasonBits() & 16; }
bool HXRelationship::isFoursquareFriend() const { return reasonBits() & 32; }
bool HXRelationship::hasDefaultName() const {
    auto n = name();
    return n && *n == kDefaultName;
}

std::optional<std::string> HXRelationship::avatarCacheKey() {
    auto url = avatarUrl();
    if (url && !cachedAvatarCacheKey_) cachedAvatarCacheKey_ = NSStringHXAdditions::md5(NSStringHXAdditions::avatarPhotoUrl(*url));
    return cachedAvatarCacheKey_;
}

std::optional<std::string> HXRelationship::previewCacheKey() const {
    auto url = avatarUrl();
    if (!url) return std::nullopt;
    return NSStringHXAdditions::md5(NSStringHXAdditions::previewPhotoUrl(*url));
}

void HXRelationship::updateSortLetter() {
    std::string n = name().value_or("");
    std::string letter = "~";
    // A person the service sent no name for files with the unnamed, not under "N".
    if (!n.empty() && n != kDefaultName) {
        std::string first = NSString::substringWithRange(n, NSString::rangeOfComposedCharacterSequenceAtIndex(n, 0));
        if (first.size() == 1 && NSStringHXAdditions::isOnlyAlpha(first)) letter = NSString::uppercaseString(first);
    }
    safeSetStringWithValueForKeyClearIfNil(letter, HXRelationshipAttributes::sortLetter, false);
}

std::optional<std::string> HXRelationship::relationshipReason() const {
    auto c = contact();
    if (c && c->addressBookIdValue() != 0) {
        auto full = c->fullName();
        if (full != name()) return HXModelValues::format(NSLocalizedString("in-address-book-as-name"), {full.value_or("")});
        return NSLocalizedString("in-address-book-blurb");
    }
    if (isInMutualGroup()) return NSLocalizedString("in-group-together-blurb");
    if (isFacebookFriend()) return NSLocalizedString("friend-on-facebook-blurb");
    if (isTwitterFriend()) return NSLocalizedString("twitter-friend-blurb");
    if (isFoursquareFriend()) return NSLocalizedString("friend-on-foursquare-blurb");
    return std::nullopt;
}

std::optional<std::string> HXRelationship::internationalizedNumber() const {
    auto p = phoneNumber();
    if (!p) return std::nullopt;
    return NSStringHXAdditions::normalizedPhoneNumber(*p);
}

bool HXRelationship::hasSameCountryCodeThanDeviceUser() const {
    auto user = HXSettingsManager::sharedSettings().user();
    auto code = user ? user->countryCode() : std::nullopt;
    auto p = phoneNumber();
    if (!code || !p) return false;
    return p->rfind(*code, 0) == 0 || p->rfind("+" + *code, 0) == 0;
}

void HXRelationship::awakeFromFetch() {
    _HXRelationship::awakeFromFetch();
    avatarCacheKey();
}

void HXRelationship::awakeFromSnapshotEvents(unsigned flags) {
    _HXRelationship::awakeFromSnapshotEvents(flags);
    cleanStuff();
    avatarCacheKey();
}
