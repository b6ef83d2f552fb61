#include "Classes/Model/HXUser.h"

#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXModelValues.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXViewManager.h"

#include "Platform/CoreData/NSPredicate.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSString.h"

#include <algorithm>
#include <mutex>

using HXModelValues::member;

namespace {
std::string signedInUserId() {
    auto user = HXSettingsManager::sharedSettings().user();
    return user ? user->userId() : std::string();
}
double createdSeconds(const std::shared_ptr<HXDirectMessage>& m) {
    return m->createdAt().value_or(Date(0)).timeIntervalSince1970();
}
// Compares two ids by the numbers of their digit runs, so 9 sorts before 10.
bool numericLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t si = i, sj = j;
            while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i]))) ++i;
            while (j < b.size() && std::isdigit(static_cast<unsigned char>(b[j]))) ++j;
            std::string da = a.substr(si, i - si), db = b.substr(sj, j - sj);
            da.erase(0, std::min(da.find_first_not_of('0'), da.size()));
            db.erase(0, std::min(db.find_first_not_of('0'), db.size()));
            if (da.size() != db.size()) return da.size() < db.size();
            if (da != db) return da < db;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}
}  // namespace

NSLock& HXUser::userLock() {
    static NSLock* lock = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { lock = new NSLock(); });
    return *lock;
}

std::shared_ptr<HXUser> HXUser::userWithId(const std::optional<std::string>& userId) {
    if (!userId) return nullptr;
    return std::dynamic_pointer_cast<HXUser>(
        HXDataManager::sharedInstance().entityPredicateKeyFieldValue("HXUser", "userId == $VALUETOKEN", CDValue(*userId)));
}

std::shared_ptr<HXUser> HXUser::userWithMessagesById(const std::optional<std::string>& userId) {
    if (!userId) return nullptr;
    return std::dynamic_pointer_cast<HXUser>(HXDataManager::sharedInstance().entityPredicateKeyFieldValuePrefetch(
        "HXUser", "userId == $VALUETOKEN", CDValue(*userId), {"directMessages"}));
}

void HXUser::updateWithDictionary(const nlohmann::json& dictionary) {
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "id"), HXUserAttributes::userId, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "id"), HXChatAttributes::chatId, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "name"), HXChatAttributes::name, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "avatar_url"), HXChatAttributes::avatarUrl, true);
    safeSetDateWithValueForKeyClearIfNil(HXModelValues::dateFromSeconds(member(dictionary, "created_at")), HXChatAttributes::createdAt, false);
    safeSetDateWithValueForKeyClearIfNil(HXModelValues::dateFromSeconds(member(dictionary, "updated_at")), HXChatAttributes::updatedAt, false);
    safeSetStringWithValueForKeyClearIfNil("direct_message", HXChatAttributes::chatType, false);
    safeSetDateWithValueForKeyClearIfNil(HXModelValues::dateFromSeconds(member(member(dictionary, "last_message"), "created_at")),
                                         HXChatAttributes::lastMessageDate, false);
    if (dictionary.is_object() && dictionary.contains("app_installed")) {
        safeSetBooleanWithValueForKeyDefaultIfNil(dictionary["app_installed"], HXUserAttributes::isAppUser, false);
    }
    bool inInbox = !directMessages().empty() || lastMessageDate().has_value();
    safeSetBooleanWithValueForKeyDefaultIfNil(inInbox, HXChatAttributes::showInInbox, false);
}

std::shared_ptr<HXDirectMessage> HXUser::newestWhere(const std::shared_ptr<NSPredicate>& predicate, bool newest) const {
    std::shared_ptr<HXDirectMessage> best;
    for (auto& m : directMessages()) {
        if (predicate && !predicate->evaluateWithObject(m)) continue;
        if (!best || (newest ? createdSeconds(m) > createdSeconds(best) : createdSeconds(m) < createdSeconds(best))) best = m;
    }
    return best;
}

std::shared_ptr<HXDirectMessage> HXUser::firstMessage() const {
    static const auto visible = NSPredicate::predicateWithFormat("hidden == NO and typingNotification == 0");
    return newestWhere(visible, false);
}

std::shared_ptr<HXDirectMessage> HXUser::lastMessage() const {
    static const auto visible = NSPredicate::predicateWithFormat("hidden == NO and typingNotification == 0");
    return newestWhere(visible, true);
}

std::vector<std::shared_ptr<HXDirectMessage>> HXUser::unreadMessages() const {
    std::vector<std::shared_ptr<HXDirectMessage>> out;
    auto found = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
        "HXDirectMessage", "user.userId == $VALUETOKEN AND unread == YES", CDValue(userId()), {}, {}, 0);
    if (!found) return out;
    for (auto& o : *found) {
        if (auto m = std::dynamic_pointer_cast<HXDirectMessage>(o)) out.push_back(m);
    }
    return out;
}

std::vector<std::shared_ptr<HXDirectMessage>> HXUser::sortedMessages() const {
    std::vector<std::shared_ptr<HXDirectMessage>> out;
    for (auto& m : directMessages()) {
        if (!m->hiddenValue()) out.push_back(m);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return createdSeconds(a) < createdSeconds(b); });
    return out;
}

std::shared_ptr<HXDirectMessage> HXUser::lastMessageByOtherUser() const {
    return newestWhere(NSPredicate::predicateWithFormat("userId != %@ and typingNotification == 0", {CDValue(signedInUserId())}), true);
}

std::shared_ptr<HXDirectMessage> HXUser::lastMessageByThisUser() const {
    return newestWhere(NSPredicate::predicateWithFormat("userId == %@ and typingNotification == 0", {CDValue(signedInUserId())}), true);
}

std::shared_ptr<HXDirectMessage> HXUser::lastTrustedMessage() const {
    if (directMessages().empty()) return nullptr;
    static const auto trusted = NSPredicate::predicateWithFormat("unread == 0 and trustedLine == 1 and typingNotification == 0");
    return newestWhere(trusted, true);
}

std::shared_ptr<HXDirectMessage> HXUser::typingEventMessage() const {
    static const auto typing = NSPredicate::predicateWithFormat("typingNotification == YES");
    return newestWhere(typing, true);
}

std::int32_t HXUser::lookupNumberOfUnreadMessages() const {
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) return 0;
    NSFetchRequest request("HXDirectMessage");
    auto self = std::const_pointer_cast<NSManagedObject>(shared_from_this());
    request.setPredicate(NSPredicate::predicateWithFormat("unread == 1 AND user == %@", {CDValue(self)}));
    std::size_t count = context->countForFetchRequest(request);
    if (count == NSManagedObjectContext::NSNotFound) return 0;
    return static_cast<std::int32_t>(count);
}

bool HXUser::isUserShowing() const {
    auto& views = HXViewManager::sharedManager();
    if (!views.lastChatWasUser()) return false;
    auto ref = views.referenceIdForLastChat();
    auto id = userId();
    return ref && id && *ref == *id;
}

void HXUser::markAllMessagesRead() {
    bool changed = false;
    for (auto& m : unreadMessages()) {
        if (m->unreadValue()) {
            m->setUnreadValue(false);
            changed = true;
        }
    }
    if (unreadCountValue() != 0) {
        setUnreadCountValue(0);
        HXDataManager::sharedInstance().save();
        NSNotificationCenter::defaultCenter().postNotificationName(kHXUnreadCountChanged);
    } else if (changed) {
        HXDataManager::sharedInstance().save();
    }
}

void HXUser::markMessageReadWithIdAndDate(const std::string& messageId, const std::optional<Date>& date) {
    bool changed = false;
    auto storedId = lastReadIdByOtherUser();
    auto storedTime = lastReadTimeByOtherUser();
    bool sameDate = (storedTime.has_value() == date.has_value()) &&
                    (!date || storedTime->timeIntervalSince1970() == date->timeIntervalSince1970());
    if (!storedId || *storedId != messageId || !sameDate) {
        setLastReadIdByOtherUser(messageId);
        setLastReadTimeByOtherUser(date);
        changed = true;
    }
    for (auto& m : directMessages()) {
        auto id = m->directMessageId();
        if (id && *id == messageId) {
            if (!m->hasReadReceiptValue()) {
                m->setHasReadReceiptValue(true);
                changed = true;
            }
        } else if (m->hasReadReceiptValue()) {
            m->setHasReadReceiptValue(false);
            changed = true;
        }
    }
    if (changed) HXDataManager::sharedInstance().save();
}

void HXUser::markMessageSentAndSave(const std::shared_ptr<HXDirectMessage>& message, bool save) {
    if (!message) return;
    bool changed = false;
    double at = createdSeconds(message);
    for (auto& m : directMessages()) {
        if (m->lastMessageSentValue() && m != message && createdSeconds(m) < at) {
            m->setLastMessageSentValue(false);
            changed = true;
        }
    }
    if (!message->lastMessageSentValue()) {
        message->setLastMessageSentValue(true);
        changed = true;
    }
    if (changed && save) HXDataManager::sharedInstance().save();
}

std::optional<std::string> HXUser::chatIdWithDelimiter(const std::string& delimiter) const {
    std::string me = signedInUserId();
    auto other = userId();
    if (me.empty() || !other || other->empty()) return std::nullopt;
    const std::string& a = numericLess(*other, me) ? *other : me;
    const std::string& b = numericLess(*other, me) ? me : *other;
    return a + delimiter + b;
}
