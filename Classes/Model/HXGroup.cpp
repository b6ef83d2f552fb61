/*
 * Merges the service's group JSON into the stored group and its members, and derives from them
 * what the inbox row shows: kind, standing, preview text, dates, unread count and failed flag. A
 * merge writes the plain attributes first, then the members, then the standing, since each step
 * reads what the one before stored. The member list is merged only when the update time differs
 * from the stored one. Line queries go to the store, while the signed-in user's member, the member
 * names and two lines are cached in the object until cleanStuff drops them.
 */
#include "Classes/Model/HXGroup.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXModelValues.h"
#include "Classes/Singletons/HXAddressBookManager.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXViewManager.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSThread.h"

#include <algorithm>
#include <mutex>
#include <set>

using HXModelValues::member;

namespace {
HXDataManager& store() { return HXDataManager::sharedInstance(); }
// Empty when nobody is signed in.
std::string signedInUserId() {
    auto user = HXSettingsManager::sharedSettings().user();
    return user ? user->userId() : std::string();
}
// A missing stored date equals no instant, so a group without dates always counts as changed.
bool sameInstant(const std::optional<Date>& a, const Date& b) { return a && a->timeIntervalSince1970() == b.timeIntervalSince1970(); }
}  // namespace

// One lock for the whole process, created on first use and never freed.
NSLock& HXGroup::groupLock() {
    static NSLock* lock = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { lock = new NSLock(); });
    return *lock;
}

// Finds the group by id or inserts it, then updates it. A dictionary without a usable id gives
// null and inserts nothing. The insertion goes into the calling thread's context and is not saved
// here.
std::shared_ptr<HXGroup> HXGroup::groupWithDictionary(const nlohmann::json& dictionary) {
    auto id = HXBaseManagedObject::idString(member(dictionary, "id"));
    if (!id) return nullptr;
    auto group = groupWithId(id);
    Date newUpdate = HXModelValues::dateFromSecondsOrEpoch(member(dictionary, "updated_at"));
    std::optional<Date> newestLine;
    const auto& lineTime = member(dictionary, "last_line_created_at");
    // Only a text made of digits counts as the newest line's time here. In any other form
    // newestLine stays empty, and the group is then updated even when updated_at matches.
    if (lineTime.is_string() && NSStringHXAdditions::isOnlyNumbers(lineTime.get<std::string>())) {
        newestLine = HXModelValues::dateFromSeconds(lineTime);
    }
    if (group) {
        // The update is skipped only when both times match. With updated_at 100 stored and sent,
        // but a last line at 90 stored and 95 sent, the update still runs, because a new line need
        // not change the group's own update time.
        bool unchanged = sameInstant(group->updatedAt(), newUpdate) && newestLine && sameInstant(group->lastMessageDate(), *newestLine);
        if (!unchanged) group->updateWithDictionary(dictionary);
        return group;
    }
    group = insertInDefaultManagedObjectContext();
    if (group) group->updateWithDictionary(dictionary);
    return group;
}

// Compares with the stored updatedAt, so it gives a useful answer only before a merge has written
// that attribute.
bool HXGroup::updateTimeUnchanged(const nlohmann::json& dictionary) const {
    return sameInstant(updatedAt(), HXModelValues::dateFromSecondsOrEpoch(member(dictionary, "updated_at")));
}

// "members" wins over "memberships" when both are present. With neither, the stored members stay
// as they are, which differs from an empty list, where updateMembers removes them all.
void HXGroup::mergeMemberList(const nlohmann::json& dictionary) {
    const auto& members = member(dictionary, "members");
    if (!members.is_null()) {
        updateMembers(members);
    } else {
        const auto& memberships = member(dictionary, "memberships");
        if (!memberships.is_null()) updateMembers(memberships);
    }
}

void HXGroup::updateWithDictionary(const nlohmann::json& dictionary) {
    // Taken before updatedAt is written below. Asked afterwards, it would find the new time
    // already stored and the member list would be skipped.
    bool unchanged = updateTimeUnchanged(dictionary);

    // The one id goes into two attributes: groupId for the group lookups here, and chatId for
    // HXChat::chatWithId, which finds conversations of either kind.
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "id"), HXGroupAttributes::groupId, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "id"), HXChatAttributes::chatId, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "name"), HXChatAttributes::name, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "creator_user_id"), HXGroupAttributes::creatorId, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "type"), HXGroupAttributes::groupType, false);
    // The last argument tells the two sorts of field apart. Picture, description, share address
    // and phone number are cleared when the service omits them, whereas id, name, creator and type
    // keep their stored value.
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "image_url"), HXChatAttributes::avatarUrl, true);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "description"), HXGroupAttributes::groupDescription, true);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "share_url"), HXGroupAttributes::shareUrl, true);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "phone_number"), HXChatAttributes::relatedPhoneNumber, true);

    // The creation time is taken once and later dictionaries do not change it.
    if (!createdAt()) {
        safeSetDateWithValueForKeyClearIfNil(HXModelValues::dateFromSeconds(member(dictionary, "created_at")),
                                             HXChatAttributes::createdAt, false);
    }

    Date newUpdate = HXModelValues::dateFromSecondsOrEpoch(member(dictionary, "updated_at"));
    auto storedUpdate = updatedAt();
    if (newUpdate.timeIntervalSince1970() != 0) {
        // The stored time only moves forward: with 200 stored, 150 is ignored and 250 is written.
        if (!storedUpdate || newUpdate.timeIntervalSince1970() > storedUpdate->timeIntervalSince1970()) {
            safeSetDateWithValueForKeyClearIfNil(std::optional<Date>(newUpdate), HXChatAttributes::updatedAt, false);
        }
    } else if (auto created = createdAt()) {
        // A dictionary without an update time makes the creation time stand in for it.
        safeSetDateWithValueForKeyClearIfNil(created, HXChatAttributes::updatedAt, false);
    }

    safeSetBooleanWithValueForKeyDefaultIfNil(member(dictionary, "office_mode"), HXGroupAttributes::officeMode, false);
    // A group the service lists is one of the user's conversations: it belongs in the list
    // (hiding it is the separate hidden flag).
    safeSetBooleanWithValueForKeyDefaultIfNil(true, HXChatAttributes::showInInbox, false);

    const auto& messages = member(dictionary, "messages");
    const auto& lastCreated = member(messages, "last_message_created_at");
    if (lastCreated.is_number()) {
        auto date = HXModelValues::dateFromSeconds(lastCreated);
        auto stored = lastMessageDate();
        // Also moves forward only, so an older summary cannot push back the date of a message
        // already recorded.
        if (date && (!stored || date->timeIntervalSince1970() > stored->timeIntervalSince1970())) {
            safeSetDateWithValueForKeyClearIfNil(date, HXChatAttributes::lastMessageDate, false);
        }
    }

    // Must follow the write of groupType above, because chatTypeForGroup reads the stored type.
    safeSetStringWithValueForKeyClearIfNil(chatTypeForGroup(), HXChatAttributes::chatType, false);

    // Builds the preview text. Nickname "Ann" with text "hi" gives "Ann: hi", and without a
    // nickname the text stands alone. A nickname without text points to a message that has no
    // words, so the last stored line decides between the photo and the location sentence. When
    // nothing fits, blurb stays empty and the stored detail is kept.
    const auto& preview = member(messages, "preview");
    if (preview.is_object()) {
        const auto& nick = member(preview, "nickname");
        const auto& text = member(preview, "text");
        std::optional<std::string> nickname = nick.is_string() ? std::optional<std::string>(nick.get<std::string>()) : std::nullopt;
        std::optional<std::string> body = HXModelValues::textOrNumber(text);
        std::optional<std::string> blurb;
        if (!nickname || nickname->empty()) {
            blurb = body;
        } else if (body && !body->empty()) {
            blurb = *nickname + ": " + *body;
        } else if (auto last = lastLine()) {
            if (last->isPhotoLink() || last->isPhotoPost()) {
                blurb = HXModelValues::format(NSLocalizedString("someone-posted-a-photo-blurb"), {*nickname});
            } else if (last->hasLocationValue()) {
                blurb = HXModelValues::format(NSLocalizedString("someone-shared-location-blurb"), {*nickname});
            }
        }
        if (blurb) safeSetStringWithValueForKeyClearIfNil(*blurb, HXChatAttributes::detail, false);
    }

    // A group without any message is dated by its update time, or else by its creation time.
    if (!lastMessageDate()) {
        if (auto u = updatedAt()) safeSetDateWithValueForKeyClearIfNil(u, HXChatAttributes::lastMessageDate, false);
        else if (auto c = createdAt()) safeSetDateWithValueForKeyClearIfNil(c, HXChatAttributes::lastMessageDate, false);
    }

    // The members come before the standing, because updateMutedStatus looks for the signed-in user
    // among them.
    if (!unchanged) {
        mergeMemberList(dictionary);
        updateMutedStatus();
    }
}

// Reads the second form of the group JSON, which names the creator "creator_id" and the picture
// "avatar_url". Compared with updateWithDictionary it overwrites the creation time when one is
// sent, and it touches neither the preview nor showInInbox.
void HXGroup::updateWithV2Dictionary(const nlohmann::json& dictionary) {
    // As in the other reader, this must be known before updatedAt is overwritten.
    bool unchanged = updateTimeUnchanged(dictionary);

    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "id"), HXGroupAttributes::groupId, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "id"), HXChatAttributes::chatId, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "name"), HXChatAttributes::name, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "creator_id"), HXGroupAttributes::creatorId, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "type"), HXGroupAttributes::groupType, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "avatar_url"), HXChatAttributes::avatarUrl, true);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "description"), HXGroupAttributes::groupDescription, true);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "share_url"), HXGroupAttributes::shareUrl, true);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "phone_number"), HXChatAttributes::relatedPhoneNumber, true);
    safeSetDateWithValueForKeyClearIfNil(HXModelValues::dateFromSeconds(member(dictionary, "created_at")),
                                         HXChatAttributes::createdAt, false);

    Date newUpdate = HXModelValues::dateFromSecondsOrEpoch(member(dictionary, "updated_at"));
    // Written without comparing which is newer: the stored time follows the dictionary, even
    // backwards.
    safeSetDateWithValueForKeyClearIfNil(std::optional<Date>(newUpdate), HXChatAttributes::updatedAt, false);

    safeSetBooleanWithValueForKeyDefaultIfNil(member(dictionary, "office_mode"), HXGroupAttributes::officeMode, false);

    if (!lastMessageDate()) {
        if (updatedAt()) safeSetDateWithValueForKeyClearIfNil(std::optional<Date>(newUpdate), HXChatAttributes::lastMessageDate, false);
        else if (auto c = createdAt()) safeSetDateWithValueForKeyClearIfNil(c, HXChatAttributes::lastMessageDate, false);
    }

    if (!unchanged) {
        mergeMemberList(dictionary);
        // The kind is derived again only when the update time differs, together with the members
        // and the standing.
        safeSetStringWithValueForKeyClearIfNil(chatTypeForGroup(), HXChatAttributes::chatType, false);
        updateMutedStatus();
    }
}

// Makes the stored members match the list: known ids are updated, new ones added, and those no
// longer listed are deleted. A value that is no array changes nothing, while an empty array
// removes every member. creatorId must be stored beforehand, since the creator flag of each member
// is worked out against it.
void HXGroup::updateMembers(const nlohmann::json& list) {
    if (!list.is_array()) return;
    std::set<std::string> listedIds;
    auto current = members();
    for (const auto& json : list) {
        auto id = HXBaseManagedObject::idString(member(json, "id"));
        // A membership without an id cannot be matched on the next read: it is not stored.
        if (!id) continue;
        // Noted before the member is found or created, so the removal pass below spares it.
        listedIds.insert(*id);
        std::shared_ptr<HXMember> found;
        {
            for (auto& m : current) {
                auto mid = m->memberId();
                if (mid && *mid == *id) {
                    found = m;
                    break;
                }
            }
        }
        if (found) {
            found->updateWithDictionary(json);
        } else {
            // A group that is itself still unsaved gets a fresh member row at once. Otherwise
            // HXMember is asked for one by the dictionary.
            if (isInserted()) {
                found = HXMember::insertInDefaultManagedObjectContext();
                if (found) found->updateWithDictionary(json);
            } else {
                found = HXMember::memberWithDictionary(json);
            }
            if (!found) continue;
            addMembersObject(found);
            // Added to the working list too, so a second entry with the same id updates this
            // member instead of adding another.
            current.push_back(found);
        }
        // Compares user ids, not membership ids, and does so after the member has read its JSON.
        // Anyone who is not the creator gets the flag set to false, so a change of creator moves
        // it.
        auto global = found->globalUserId();
        auto creatorIdValue = creatorId();
        bool isCreator = global && creatorIdValue && *global == *creatorIdValue;
        found->safeSetBooleanWithValueForKeyDefaultIfNil(isCreator, HXMemberAttributes::creator, false);
    }
    for (auto& m : members()) {
        auto mid = m->memberId();
        if (!mid || !listedIds.count(*mid)) {
            removeMembersObject(m);
            // The cached signed-in member is dropped as well, otherwise deviceUser could go on
            // returning a member who has left.
            if (deviceUser_.lock() == m) deviceUser_.reset();
            // A membership belongs to its group alone: dropped from the list, its row goes too.
            if (auto* context = m->managedObjectContext()) context->deleteObject(m);
        }
    }
    // The list is now merged, so the adding state ends here and in the main queue's copy of the
    // group.
    setAddingMembersUpdateOnMainQueue(false, true);
}

// Takes the first match with the latest updatedAt in front, among the groups that have the
// signed-in user as a member.
std::shared_ptr<HXGroup> HXGroup::mostRecentlyUpdatedGroup() {
    std::string userId = signedInUserId();
    return std::dynamic_pointer_cast<HXGroup>(store().entityPredicateKeyFieldValuePrefetchSortDescriptors(
        "HXGroup", "ANY members.globalUserId == $VALUETOKEN", CDValue(userId), {}, {NSSortDescriptor("updatedAt", false)}));
}

// Prefetches the members, since callers such as groupWithDictionary go on to walk them.
// groupWithLinesById differs only in prefetching the lines.
std::shared_ptr<HXGroup> HXGroup::groupWithId(const std::optional<std::string>& groupId) {
    if (!groupId) return nullptr;
    return std::dynamic_pointer_cast<HXGroup>(
        store().entityPredicateKeyFieldValuePrefetch("HXGroup", "groupId == $VALUETOKEN", CDValue(*groupId), {"members"}));
}

std::shared_ptr<HXGroup> HXGroup::groupWithLinesById(const std::optional<std::string>& groupId) {
    if (!groupId) return nullptr;
    return std::dynamic_pointer_cast<HXGroup>(
        store().entityPredicateKeyFieldValuePrefetch("HXGroup", "groupId == $VALUETOKEN", CDValue(*groupId), {"lines"}));
}

std::shared_ptr<HXGroup> HXGroup::groupWithPhoneNumber(const std::optional<std::string>& phoneNumber) {
    if (!phoneNumber) return nullptr;
    return std::dynamic_pointer_cast<HXGroup>(
        store().entityPredicateKeyFieldValue("HXGroup", "relatedPhoneNumber == $VALUETOKEN", CDValue(*phoneNumber)));
}

std::shared_ptr<HXGroup> HXGroup::groupWithTopic(const std::optional<std::string>& name) {
    if (!name) return nullptr;
    return std::dynamic_pointer_cast<HXGroup>(store().entityPredicateKeyFieldValue("HXGroup", "name == $VALUETOKEN", CDValue(*name)));
}

// The result is held weakly, so the cache does not keep a member alive. A failed search is not
// remembered, and a member added later is found on the next call.
std::shared_ptr<HXMember> HXGroup::deviceUser() {
    if (auto cached = deviceUser_.lock()) return cached;
    for (auto& m : members()) {
        if (m->isDeviceUser()) {
            deviceUser_ = m;
            return m;
        }
    }
    return nullptr;
}

// Deletes the first member with that membership id in the calling thread's context, and leaves
// saving to the caller.
void HXGroup::deleteMemberWithId(const std::string& memberId) {
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) return;
    for (auto& m : members()) {
        auto mid = m->memberId();
        if (mid && *mid == memberId) {
            if (deviceUser_.lock() == m) deviceUser_.reset();
            context->deleteObject(m);
            return;
        }
    }
}

// Null when the creator is unknown or no longer among the members.
std::shared_ptr<HXMember> HXGroup::creator() const {
    auto id = creatorId();
    if (!id) return nullptr;
    for (auto& m : members()) {
        auto g = m->globalUserId();
        if (g && *g == *id) return m;
    }
    return nullptr;
}

// Visible lines, oldest first. A line without a creation date counts as the epoch and so comes
// first, and lines of the same instant keep their relative order.
std::vector<std::shared_ptr<HXLine>> HXGroup::sortedLines() const {
    std::vector<std::shared_ptr<HXLine>> out;
    for (auto& l : lines()) {
        if (!l->hiddenValue()) out.push_back(l);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a->createdAt().value_or(Date(0)).timeIntervalSince1970() < b->createdAt().value_or(Date(0)).timeIntervalSince1970();
    });
    return out;
}

// Asks the store instead of walking the relationship, so the group's other lines need not be
// loaded. A failed fetch gives an empty list.
std::vector<std::shared_ptr<HXLine>> HXGroup::unreadLines() const {
    std::vector<std::shared_ptr<HXLine>> out;
    auto found = store().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
        "HXLine", "group.groupId == $VALUETOKEN AND unread == YES", CDValue(groupId()), {}, {}, 0);
    if (!found) return out;
    for (auto& o : *found) {
        if (auto l = std::dynamic_pointer_cast<HXLine>(o)) out.push_back(l);
    }
    return out;
}

// Returns the first line matching the format in createdAt order: descending gives the newest,
// ascending the oldest. The format must contain $VALUETOKEN, which is bound to this group's id.
std::shared_ptr<HXLine> HXGroup::newestLineWhere(const std::string& format, bool ascending) const {
    return std::dynamic_pointer_cast<HXLine>(store().entityPredicateKeyFieldValuePrefetchSortDescriptors(
        "HXLine", format, CDValue(groupId()), {}, {NSSortDescriptor("createdAt", ascending)}));
}

// The newest line that is read, trusted and no typing notice. Once found it stays the answer until
// cleanStuff runs or the line object is released, and the check for no lines saves a query.
std::shared_ptr<HXLine> HXGroup::lastTrustedLine() {
    if (auto cached = lastTrustedLine_.lock()) return cached;
    if (lines().empty()) return nullptr;
    auto line = newestLineWhere("group.groupId == $VALUETOKEN AND unread == NO AND trustedLine == YES and typingNotification == NO");
    lastTrustedLine_ = line;
    return line;
}

// Not cached, so a line that has just arrived is seen at once. Typing notices are rows of the same
// entity and have to be excluded by the predicate.
std::shared_ptr<HXLine> HXGroup::lastLine() const {
    return newestLineWhere("group.groupId == $VALUETOKEN AND hidden == NO and typingNotification == 0");
}

std::shared_ptr<HXLine> HXGroup::lastNonSystemLine() const {
    return newestLineWhere("group.groupId == $VALUETOKEN AND hidden == NO AND system == NO and typingNotification == 0");
}

std::shared_ptr<HXLine> HXGroup::firstLine() {
    if (auto cached = firstLine_.lock()) return cached;
    auto line = newestLineWhere("group.groupId == $VALUETOKEN AND hidden == NO and typingNotification == 0", true);
    firstLine_ = line;
    return line;
}

std::optional<std::string> HXGroup::lookupMostRecentLineBlurb() const {
    auto line = lastNonSystemLine();
    if (!line) return std::nullopt;
    return line->messageBlurb();
}

// Counts over the relationship and stores the total. Nothing is saved here.
void HXGroup::updateUnreadCount() {
    std::int64_t count = 0;
    for (auto& l : lines()) {
        if (l->unreadValue()) ++count;
    }
    safeSetLongLongWithValueForKeyClearIfNil(count, HXChatAttributes::unreadCount, false);
}

// Only the signed-in user's newest visible line decides. If the line at 100 failed and the one at
// 120 went through, the flag is false, because the loop stops at 120.
void HXGroup::updateFailedFlag() {
    bool failed = false;
    auto all = lines();
    if (!all.empty()) {
        std::vector<std::shared_ptr<HXLine>> visible;
        for (auto& l : all) {
            if (!l->hiddenValue() && !l->typingNotificationValue()) visible.push_back(l);
        }
        std::stable_sort(visible.begin(), visible.end(), [](const auto& a, const auto& b) {
            return a->createdAt().value_or(Date(0)).timeIntervalSince1970() > b->createdAt().value_or(Date(0)).timeIntervalSince1970();
        });
        for (auto& l : visible) {
            // A line marked for deletion is passed over, and the next older one of the user
            // decides.
            if (l->isDeviceUser() && !l->isDeleted()) {
                failed = l->failedUploadingValue();
                break;
            }
        }
    }
    safeSetBooleanWithValueForKeyDefaultIfNil(failed, HXGroupAttributes::failedSendingLastMessage, false);
}

// Relies on the stored unreadCount: at zero it returns without a query or a save.
void HXGroup::markAllLinesRead() {
    if (unreadCountValue() <= 0) return;
    for (auto& l : unreadLines()) {
        if (l->unreadValue()) l->setUnreadValue(false);
    }
    setUnreadCountValue(0);
    HXDataManager::sharedInstance().save();
}

// First names of the other members, ordered by full name and joined with commas. The text is kept
// until cleanStuff, but a group without members gives none and caches nothing.
std::optional<std::string> HXGroup::memberNames() {
    if (memberNames_) return memberNames_;
    auto all = members();
    if (all.empty()) return std::nullopt;
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->name().value_or("") < b->name().value_or(""); });
    std::string text;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i]->isDeviceUser()) continue;
        std::string first = NSStringHXAdditions::firstName(all[i]->name().value_or(""));
        if (first.empty()) continue;
        text += first;
        // The comma depends on the position in the whole list, including members who are skipped.
        // With Ann, Bob and the signed-in user last, the loop leaves "Ann, Bob, ", and the trim
        // below cuts it to "Ann, Bob".
        if (i + 1 < all.size()) text += ", ";
    }
    if (text.size() >= 2) {
        auto tail = text.substr(text.size() - 2);
        if (tail == ", " || tail == " ,") text.erase(text.size() - 2);
    }
    memberNames_ = text;
    return memberNames_;
}

// Compares the last message date with the newest trusted line already read: a message at 200
// against a line at 150 is unread. Without such a line the answer is true, and without a message
// date it is false.
bool HXGroup::hasUnreadMessages() {
    auto trusted = lastTrustedLine();
    if (!trusted) return true;
    auto last = lastMessageDate();
    auto at = trusted->createdAt();
    if (!last) return false;
    if (!at) return true;
    return last->timeIntervalSince1970() > at->timeIntervalSince1970();
}

std::string HXGroup::description() const {
    auto date = updatedAt();
    return "#" + groupId().value_or("(null)") + " '" + name().value_or("(null)") + "' " + relatedPhoneNumber().value_or("(null)") +
           " creator is " + creatorId().value_or("(null)") + " \n,\nlast updates: " +
           (date ? NSString::stringValue(date->timeIntervalSince1970()) : std::string("(null)")) +
           " unread count: " + NSString::stringValue(static_cast<long long>(unreadCountValue())) +
           "; super description: " + _HXGroup::description();
}

// These values are derived from members and lines and are not stored attributes, so the store does
// not refresh them and they must be dropped by hand.
void HXGroup::cleanStuff() {
    deviceUser_.reset();
    memberNames_.reset();
    firstLine_.reset();
    lastTrustedLine_.reset();
}

// A snapshot event, such as an undo, replaces the attribute values beneath the object, so whatever
// was cached from the old ones is dropped.
void HXGroup::awakeFromSnapshotEvents(unsigned flags) {
    _HXGroup::awakeFromSnapshotEvents(flags);
    cleanStuff();
}

// Copies the signed-in user's own member state into chatState, which the tests of HXChat read. In
// office mode a muted member gives "mutedoffice" and an active one "office", while other states,
// such as an invitation, pass through unchanged. When the user is not among the members, chatState
// stays as it was.
void HXGroup::updateMutedStatus() {
    auto me = deviceUser();
    if (!me) return;
    std::optional<std::string> standing;
    if (officeModeValue()) {
        if (me->isMuted()) standing = "mutedoffice";
        else if (me->isActive()) standing = "office";
        else standing = me->state();
    } else {
        standing = me->state();
    }
    if (standing) safeSetStringWithValueForKeyClearIfNil(*standing, HXChatAttributes::chatState, false);
}

// Anything but "open", a missing type included, counts as "group", which are the two texts
// HXChat::isGroup accepts.
std::string HXGroup::chatTypeForGroup() const { return isOpen() ? "open" : "group"; }

// The last chat must have been a group before its reference id is compared, because that id could
// otherwise belong to a direct conversation.
bool HXGroup::isGroupShowing() const {
    auto& views = HXViewManager::sharedManager();
    if (!views.lastChatWasGroup()) return false;
    auto ref = views.referenceIdForLastChat();
    auto id = groupId();
    return ref && id && *ref == *id;
}

std::shared_ptr<HXLine> HXGroup::typingEventMessage() const {
    return newestLineWhere("group.groupId == $VALUETOKEN AND typingNotification == YES");
}

bool HXGroup::isPrivate() const {
    auto t = groupType();
    return t && *t == "private";
}

bool HXGroup::isOpen() const {
    auto t = groupType();
    return t && *t == "open";
}

// True when the signed-in creator is the only member. While members are being added it stays
// false, so the group does not pass for an empty one in the meantime.
bool HXGroup::hasNoMembers() const {
    auto all = members();
    if (all.size() != 1) return false;
    auto c = creator();
    return c && c->isDeviceUser() && !addingMembers_;
}

// Compares with the placeholder in the current language.
bool HXGroup::hasDefaultGroupName() const {
    auto n = name();
    return n && *n == NSLocalizedString("new-group-name-placeholder");
}

bool HXGroup::sharable() const { return shareUrl().has_value(); }

void HXGroup::prepareForDeletion() {
    _HXGroup::prepareForDeletion();
    // On the main thread only the base's part runs. The caches and the address book entry are
    // handled when the deletion happens on another thread.
    if (NSThread::isMainThread()) return;
    cleanStuff();
    auto phone = relatedPhoneNumber();
    if (!phone) return;
    // The number and the record id are copied out because the block runs later, when this object
    // may already be gone.
    std::string number = *phone;
    std::int64_t recordId = addressBookIdValue();
    HXBackgroundManager::sharedManager()->runBackgroundBlock([number, recordId] {
        HXAddressBookManager::sharedManager().deleteContactsForGroupPhoneNumbersAddressBookIDs({number}, {recordId});
    });
}

// Sets the flag on this instance, then on the main queue's own instance of the same group. A
// managed object belongs to its context, so only the id text crosses the queues and the group is
// looked up again there. Without an id only this instance changes.
void HXGroup::setAddingMembersUpdateOnMainQueue(bool adding, bool /*updateOnMainQueue*/) {
    addingMembers_ = adding;
    auto id = groupId();
    if (!id) return;
    std::string groupIdValue = *id;
    DispatchQueue::main().async([groupIdValue, adding] {
        // Calls the plain setter: calling this method again would queue another block each time,
        // without end.
        if (auto mainGroup = HXGroup::groupWithId(groupIdValue)) mainGroup->setAddingMembers(adding);
    });
}
