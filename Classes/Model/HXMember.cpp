/*
 * Reads membership JSON in two shapes into the stored attributes and answers questions about the
 * membership's state and avatar. The older shape gives a muted flag, which is turned into a state
 * text; the newer one brings the state as text, and the state tests compare against that one
 * stored string. Both readers end by having the group work out its muted standing again, once the
 * new values are in place. Whether the member is the signed-in user and the avatar's cache key are
 * remembered in the object.
 */
#include "Classes/Model/HXMember.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXModelValues.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"

#include "Platform/Foundation/Log.h"

using HXModelValues::member;

// Made on first use; lockGuard_ sees to it that two threads asking at once get the same lock.
NSLock& HXMember::userLock() {
    std::lock_guard<std::mutex> guard(lockGuard_);
    if (!userLock_) userLock_ = std::make_unique<NSLock>();
    return *userLock_;
}

std::shared_ptr<HXMember> HXMember::memberWithDictionary(const nlohmann::json& dictionary) {
    auto object = memberWithId(HXBaseManagedObject::idString(member(dictionary, "id")));
    if (!object) object = insertInDefaultManagedObjectContext();
    if (!object) return nullptr;
    object->updateWithDictionary(dictionary);
    HXLog("%s", object->description().c_str());
    return object;
}

void HXMember::updateWithDictionary(const nlohmann::json& dictionary) {
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "id"), HXMemberAttributes::memberId, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "nickname"), HXMemberAttributes::name, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "user_id"), HXMemberAttributes::globalUserId, false);
    safeSetBooleanWithValueForKeyDefaultIfNil(member(dictionary, "autokicked"), HXMemberAttributes::isAutokicked, false);
    // image_url is read after avatar_url and so wins when both are text; when neither is, the
    // stored address stays.
    const auto& avatar = member(dictionary, "avatar_url");
    if (avatar.is_string()) safeSetStringWithValueForKeyClearIfNil(avatar, HXMemberAttributes::avatarUrl, false);
    const auto& image = member(dictionary, "image_url");
    if (image.is_string()) safeSetStringWithValueForKeyClearIfNil(image, HXMemberAttributes::avatarUrl, false);
    const auto& muted = member(dictionary, "muted");
    // The flag may come as a boolean, a number or text, and a missing key or null counts as not
    // muted. This shape therefore writes only "muted" or "active", which replaces a finer state
    // such as "invited" read earlier from the newer shape.
    bool isMutedNow = false;
    if (muted.is_boolean()) isMutedNow = muted.get<bool>();
    else if (muted.is_number()) isMutedNow = muted.get<double>() != 0;
    else if (muted.is_string()) isMutedNow = NSString::boolValue(muted.get<std::string>());
    safeSetStringWithValueForKeyClearIfNil(isMutedNow ? "muted" : "active", HXMemberAttributes::state, false);
    updateGroupStanding();
}

void HXMember::updateWithV2Dictionary(const nlohmann::json& dictionary) {
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "id"), HXMemberAttributes::memberId, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "nickname"), HXMemberAttributes::name, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "user_id"), HXMemberAttributes::globalUserId, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "state"), HXMemberAttributes::state, false);
    safeSetBooleanWithValueForKeyDefaultIfNil(member(dictionary, "autokicked"), HXMemberAttributes::isAutokicked, false);
    const auto& avatar = member(dictionary, "avatar_url");
    if (avatar.is_string()) safeSetStringWithValueForKeyClearIfNil(avatar, HXMemberAttributes::avatarUrl, false);
    updateGroupStanding();
}

void HXMember::updateGroupStanding() {
    // A member not yet linked to a group has no standing to pass on.
    if (auto g = group()) g->updateMutedStatus();
}

void HXMember::cleanStuff() { cachedAvatarCacheKey_.reset(); }

std::shared_ptr<HXMember> HXMember::memberWithId(const std::optional<std::string>& memberId) {
    if (!memberId) return nullptr;
    return std::dynamic_pointer_cast<HXMember>(
        HXDataManager::sharedInstance().entityPredicateKeyFieldValue("HXMember", "memberId == $VALUETOKEN", CDValue(*memberId)));
}

void HXMember::initWithEntityInsertIntoManagedObjectContext(const NSEntityDescription* entity, NSManagedObjectContext* context) {
    _HXMember::initWithEntityInsertIntoManagedObjectContext(entity, context);
    // -1 stands for undecided, 0 for no and 1 for yes.
    deviceUser_ = -1;
}

// Only a yes is final. A no is worked out again on the next call, so it can still turn once the
// user id has been read or somebody has signed in. An empty signed-in id matches no member, not
// even one whose own id is empty.
bool HXMember::isDeviceUser() {
    if (deviceUser_ == 1) return true;
    auto user = HXSettingsManager::sharedSettings().user();
    std::string signedIn = user ? user->userId() : std::string();
    auto global = globalUserId();
    bool yes = !signedIn.empty() && global && *global == signedIn;
    deviceUser_ = yes ? 1 : 0;
    return yes;
}

std::optional<std::string> HXMember::avatarCacheKey() {
    auto url = avatarUrl();
    if (url && !cachedAvatarCacheKey_) {
        cachedAvatarCacheKey_ = NSStringHXAdditions::md5(NSStringHXAdditions::avatarPhotoUrl(*url));
    }
    return cachedAvatarCacheKey_;
}

std::optional<std::string> HXMember::previewCacheKey() const {
    auto url = avatarUrl();
    if (!url) return std::nullopt;
    return NSStringHXAdditions::md5(NSStringHXAdditions::previewPhotoUrl(*url));
}

// A member without a state answers no to each of the state tests below.
bool HXMember::stateIs(const char* value) const {
    auto s = state();
    return s && *s == value;
}
bool HXMember::requiresName() const { return stateIs("requires_name"); }
bool HXMember::isMuted() const { return stateIs("muted"); }
bool HXMember::isActive() const { return stateIs("active"); }
bool HXMember::isInvited() const { return stateIs("invited"); }
bool HXMember::isRemoved() const { return stateIs("removed"); }
bool HXMember::isExited() const { return stateIs("exited"); }
// Rests on the autokicked attribute and not on the state, so a member can be pending and active at
// once.
bool HXMember::isPending() const { return isAutokickedValue(); }

std::string HXMember::description() const {
    return "#" + memberId().value_or("(null)") + " '" + name().value_or("(null)") + "' creator: " +
           (creatorValue() ? "YES" : "NO") + " muted: " + (isMuted() ? "YES" : "NO");
}

void HXMember::awakeFromSnapshotEvents(unsigned flags) {
    _HXMember::awakeFromSnapshotEvents(flags);
    // The old key has to go first: avatarCacheKey computes only when nothing is cached, and would
    // otherwise hand back the key of the address before the snapshot.
    cleanStuff();
    avatarCacheKey();
}
