/*
 * Sorts a batch of decoded events into lists by kind and applies the lists in a fixed order:
 * typing, read receipts, group messages, direct messages, then memberships. Typing goes to the
 * shared chat client, while receipts and messages change the store under the lock of their message
 * class. Both insert functions take the same path: fetch the known conversations and messages,
 * walk the events against those maps, save, release the lock, then post the unread notification
 * and ask for refreshes. A message whose conversation is not in the store is not inserted and
 * normally leads to an inbox refresh instead.
 */
#include "Classes/Network/HXHandleChatEventOperation.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXChatClient.h"
#include "Classes/Network/HXChatClientTaskRequests.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSNotificationCenter.h"

#include <map>
#include <set>
#include <unordered_map>

namespace {

std::optional<std::string> idText(const nlohmann::json& value) { return HXBaseManagedObject::idString(value); }

// A missing key and a value that is not an object both give none, so callers can pass the null
// that subjectOf returns without checking it first.
std::optional<std::string> fieldId(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return idText(*it);
}

const nlohmann::json& subjectOf(const nlohmann::json& event) {
    // The result is a reference, so the null for a missing subject has to outlive the call. In the
    // other case the reference points into the event, which must then outlive it.
    static const nlohmann::json none;
    if (!event.is_object()) return none;
    auto it = event.find("subject");
    return it == event.end() ? none : *it;
}

std::optional<std::string> guidOf(const nlohmann::json& subject) {
    if (!subject.is_object()) return std::nullopt;
    auto it = subject.find("source_guid");
    // The type check comes before get, which throws for a value that is not a string.
    if (it == subject.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

CDValue textList(const std::vector<std::string>& texts) {
    std::vector<CDValue> values;
    values.reserve(texts.size());
    for (const auto& text : texts) values.emplace_back(text);
    return CDValue(std::move(values));
}

// Keeps the first of equal values and the order of first appearance: 7, 9, 7 becomes 7, 9. The set
// holds its own copy, so moving the value out afterwards does not disturb later comparisons.
std::vector<std::string> distinct(std::vector<std::string> values) {
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (auto& value : values) {
        if (seen.insert(value).second) out.push_back(std::move(value));
    }
    return out;
}

// Decides whether a message may replace the current last one. With no date to beat it may; without
// a date of its own it may not replace a dated one. Equal dates pass, so of two messages with the
// same time the one applied later wins.
bool notEarlier(const std::optional<Date>& date, const std::optional<Date>& than) {
    if (!than) return true;
    if (!date) return false;
    return !(*date < *than);
}

void postUnreadCountChanged() { NSNotificationCenter::defaultCenter().postNotificationName(kHXUnreadCountChanged, nullptr); }

}  // namespace

std::optional<std::string> HXHandleChatEventOperation::subjectId(const nlohmann::json& subject) {
    if (!subject.is_object()) return std::nullopt;
    auto it = subject.find("id");
    if (it == subject.end()) return std::nullopt;
    if (it->is_string()) {
        auto text = it->get<std::string>();
        // One leading "a" is dropped, no more: "a123" gives "123", "aa1" gives "a1", and a lone
        // "a" leaves nothing and counts as no id.
        if (!text.empty() && text[0] == 'a') text.erase(0, 1);
        if (text.empty()) return std::nullopt;
        return text;
    }
    return idText(*it);
}

HXHandleChatEventOperation::KeyLists HXHandleChatEventOperation::keyListsForEvents(const std::vector<nlohmann::json>& events) {
    KeyLists lists;
    for (const auto& event : events) {
        const auto& subject = subjectOf(event);
        if (auto id = subjectId(subject)) lists.ids.push_back(*id);
        if (auto guid = guidOf(subject)) {
            // A message sent from this device is stored under its guid until the send's answer.
            lists.ids.push_back(*guid);
            // The guid goes into both lists because the fetch compares the ids with the stored
            // message id and the guids with the stored source guid. A message is therefore found
            // whichever of the two fields holds it.
            lists.guids.push_back(*guid);
        }
    }
    lists.ids = distinct(std::move(lists.ids));
    lists.guids = distinct(std::move(lists.guids));
    return lists;
}

// Typing events carry their ids at the top level of the event, not inside "subject" as messages
// and receipts do. A missing id is passed on as none.
void HXHandleChatEventOperation::processTypeStart(const nlohmann::json& event) {
    HXChatClient::sharedClient()->addTyperForGroup(fieldId(event, "user_id"), fieldId(event, "group_id"));
}

void HXHandleChatEventOperation::processTypeEnd(const nlohmann::json& event) {
    HXChatClient::sharedClient()->removeTyperForGroup(fieldId(event, "user_id"), fieldId(event, "group_id"));
}

// Typing in a direct conversation is kept by the sender alone, as there is no group to name.
void HXHandleChatEventOperation::processTypeStartDM(const nlohmann::json& event) {
    HXChatClient::sharedClient()->addDMTyper(fieldId(event, "sender_id"));
}

void HXHandleChatEventOperation::processTypeEndDM(const nlohmann::json& event) {
    HXChatClient::sharedClient()->removeDMTyper(fieldId(event, "sender_id"));
}

void HXHandleChatEventOperation::processReadReceipt(const nlohmann::json& event) {
    const auto& subject = subjectOf(event);
    auto userId = fieldId(subject, "user_id");
    if (!userId) return;
    auto messageId = fieldId(subject, "message_id");
    // Stays none when the receipt has no time or an unreadable one; the message is still marked
    // read, with no date.
    std::optional<Date> readAt;
    // The key must be known to exist before the lookup below, since operator[] on a const object
    // may not be used with a missing key.
    if (subject.is_object() && subject.contains("read_at")) {
        const auto& value = subject["read_at"];
        if (value.is_number()) {
            readAt = Date::dateWithTimeIntervalSince1970(value.get<double>());
        } else if (value.is_string()) {
            // The time may arrive as text, such as "1700000000". std::stod throws on text without
            // a number or out of range, and the catch keeps that from ending the whole batch.
            try {
                readAt = Date::dateWithTimeIntervalSince1970(std::stod(value.get<std::string>()));
            } catch (...) {
            }
        }
    }
    auto partner = HXUser::userWithId(userId);
    // Both checks come before the lock is taken, so that an early return cannot leave it held.
    if (!partner || !messageId) return;
    lock(HXDirectMessage::messageLock());
    partner->markMessageReadWithIdAndDate(*messageId, readAt);
    unlock(HXDirectMessage::messageLock());
}

// Holds the line lock from the first fetch to the save. Otherwise another holder of the lock could
// store the same message between the check for it and the insert. There must be no return in
// between without an unlock.
void HXHandleChatEventOperation::insertMessages(const std::vector<nlohmann::json>& events) {
    auto& data = HXDataManager::sharedInstance();
    NSLock& lineLock = HXLine::lineLock();
    lock(lineLock);
    bool needsInboxRefresh = false;
    bool unreadChanged = false;
    bool changed = false;
    std::vector<std::string> groupsToRefresh;

    std::vector<std::string> groupIds;
    for (const auto& event : events) {
        if (auto id = fieldId(subjectOf(event), "group_id")) groupIds.push_back(*id);
    }
    groupIds = distinct(std::move(groupIds));
    std::unordered_map<std::string, std::shared_ptr<HXGroup>> groups;
    if (!groupIds.empty()) {
        auto found = data.entitiesPredicateKeyFieldValuePrefetchPropertiesToFetchSortDescriptorsFetchLimit(
            "HXGroup", "groupId IN $VALUETOKEN", textList(groupIds), {}, {}, {}, 0);
        if (found) {
            for (const auto& object : *found) {
                auto group = std::dynamic_pointer_cast<HXGroup>(object);
                if (group && group->groupId()) groups[*group->groupId()] = group;
            }
        }
    }

    auto keys = keyListsForEvents(events);
    // One map serves both keys: a line is entered under its id and, if it has one, under its guid,
    // so a single lookup by either finds it.
    std::unordered_map<std::string, std::shared_ptr<HXLine>> stored;
    if (!keys.ids.empty() || !keys.guids.empty()) {
        auto found = data.entitiesPredicateKeyVariablesPrefetchSortDescriptorsFetchLimit(
            "HXLine", "lineId IN $IDS OR sourceGuid in $SOURCE_GUIDS",
            {{"IDS", textList(keys.ids)}, {"SOURCE_GUIDS", textList(keys.guids)}}, {}, {}, 0);
        if (found) {
            for (const auto& object : *found) {
                auto line = std::dynamic_pointer_cast<HXLine>(object);
                if (!line) continue;
                if (auto id = line->lineId()) stored[*id] = line;
                if (auto guid = line->sourceGuid()) stored[*guid] = line;
            }
        }
    }

    std::unordered_map<std::string, std::vector<std::string>> sendersOfGroup;
    // Without a known group no event of this slice can be placed, so nothing is inserted and the
    // inbox refresh is left to bring in the groups.
    if (groups.empty()) {
        needsInboxRefresh = true;
    } else {
        const bool centerShowing = HXViewManager::sharedManager().isShowingCenter();
        std::unordered_map<std::string, std::shared_ptr<HXLine>> lastLineOfGroup;
        for (const auto& event : events) {
            // A copy, because the id is rewritten below while the caller's events are const.
            nlohmann::json subject = subjectOf(event);
            if (!subject.is_object()) continue;
            auto id = subjectId(subject);
            if (!id) {
                HXLog("line event without an id, skipped");
                continue;
            }
            // The cleaned id must be in place before updateWithDictionary reads the subject. An
            // event with "a123" is then stored as "123", the form the duplicate check looks for.
            subject["id"] = *id;
            auto groupId = fieldId(subject, "group_id");
            auto groupIt = groupId ? groups.find(*groupId) : groups.end();
            if (groupIt == groups.end()) {
                // Only this event is passed over; messages of known groups in the same slice are
                // still stored.
                needsInboxRefresh = true;
                continue;
            }
            auto group = groupIt->second;
            auto guid = guidOf(subject);
            // Skipping here, before anything is created, also keeps a repeated event from raising
            // the unread count a second time.
            if (stored.count(*id) || (guid && stored.count(*guid))) continue;

            auto line = std::dynamic_pointer_cast<HXLine>(HXLine::insertInDefaultManagedObjectContext());
            if (!line) continue;
            line->updateWithDictionary(subject);
            // A repeat of this event later in the batch finds it here.
            stored[*id] = line;
            if (guid) stored[*guid] = line;

            const bool ownLine = line->isDeviceUser();
            const bool systemLine = line->systemValue();
            // A line counts as seen only if its group is showing and the center view is in front;
            // a group that is open behind another view still gets unread lines. The user's own
            // lines and system lines are never marked here.
            if (!ownLine && !systemLine && !(group->isGroupShowing() && centerShowing)) {
                line->setUnreadValue(true);
                unreadChanged = true;
            }
            line->setTrustedLineValue(false);

            std::shared_ptr<HXMember> member;
            if (auto userId = line->userId()) {
                // The line's user id is matched against the member's global user id. No match
                // leaves the member empty, and the line keeps the name and avatar it came with.
                for (const auto& candidate : group->members()) {
                    auto globalId = candidate->globalUserId();
                    if (globalId && *globalId == *userId) {
                        member = candidate;
                        break;
                    }
                }
            }
            if (member) {
                // The name stored for the member takes precedence over the one in the event, and
                // the chat text is updated after the change because it was set up under the old
                // name.
                if (member->name() != line->name()) {
                    line->setName(member->name());
                    line->updateChatText();
                }
                // Fills a gap only: an avatar sent with the message is kept.
                if (!line->avatarUrl()) line->setAvatarUrl(member->avatarUrl());
            }
            group->addLinesObject(line);
            if (!ownLine && line->unreadValue()) group->setUnreadCountValue(group->unreadCountValue() + 1);
            if (line->failedUploadingValue()) {
                line->setFailedUploadingValue(false);
                group->updateFailedFlag();
            }
            // A system line has its group fetched again after the unlock, once per slice however
            // many such lines there are.
            if (systemLine && std::find(groupsToRefresh.begin(), groupsToRefresh.end(), *groupId) == groupsToRefresh.end()) {
                groupsToRefresh.push_back(*groupId);
            }
            if (!systemLine) {
                auto last = group->lastMessage();
                // Events may arrive out of order. With a last message of 10:00, a line of 9:59 is
                // stored but does not replace it, while one of 10:00 or later does. System lines
                // never become the last message here.
                if (!last || notEarlier(line->createdAt(), last->createdAt())) {
                    group->setLastMessage(line);
                    group->setLastMessageDate(line->createdAt());
                    group->setLastMessageId(line->lineId());
                }
            }
            // The group's detail shows the blurb of its last line of the batch, made once below.
            lastLineOfGroup[*groupId] = line;
            if (member) {
                // A message ends its sender's typing (once per sender and group in a batch).
                if (auto userId = member->globalUserId()) {
                    // The senders are gathered by group so that the chat client gets one call per
                    // group after the save.
                    auto& senders = sendersOfGroup[*groupId];
                    if (std::find(senders.begin(), senders.end(), *userId) == senders.end()) senders.push_back(*userId);
                }
            }
            changed = true;
        }
        // The line used is the last one inserted in event order, system lines included, and not
        // the one with the latest date. The group is sure to be in the map, since a line gets this
        // far only after its group was found there.
        for (const auto& [groupId, line] : lastLineOfGroup) groups[groupId]->setDetail(line->messageBlurb());
    }
    // A slice made up of repeats or unknown groups has changed nothing and costs no save.
    if (changed) data.save();
    for (auto& [groupId, senders] : sendersOfGroup) {
        HXChatClient::sharedClient()->removeTypersForGroup(std::move(senders), groupId);
    }
    // Released before the notification and the requests, so that code they reach can take the line
    // lock without waiting for this function.
    unlock(lineLock);
    if (unreadChanged) postUnreadCountChanged();
    // The inbox refresh stands in for the single group updates, so the two are not both requested.
    if (needsInboxRefresh) {
        HXChatClientTaskRequests::updateInboxAtYourLeisure();
    } else {
        for (const auto& groupId : groupsToRefresh) HXChatClientTaskRequests::updateGroup(groupId);
    }
}

// Follows insertMessages, with the sender as the key to the conversation. The direct message lock
// is held from the first fetch to the unlock near the end, so no return may be added in between
// without releasing it.
void HXHandleChatEventOperation::insertDirectMessages(const std::vector<nlohmann::json>& events) {
    auto& data = HXDataManager::sharedInstance();
    NSLock& messageLock = HXDirectMessage::messageLock();
    lock(messageLock);
    bool needsInboxRefresh = false;
    bool unreadChanged = false;
    bool changed = false;
    const std::string ownId = HXSettingsManager::sharedSettings().user()->userId();

    std::vector<std::string> senderIds;
    for (const auto& event : events) {
        if (auto id = fieldId(subjectOf(event), "sender_id")) senderIds.push_back(*id);
    }
    senderIds = distinct(std::move(senderIds));
    std::unordered_map<std::string, std::shared_ptr<HXUser>> partners;
    if (!senderIds.empty()) {
        auto found = data.entitiesPredicateKeyFieldValuePrefetchPropertiesToFetchSortDescriptorsFetchLimit(
            "HXUser", "userId IN $VALUETOKEN", textList(senderIds), {}, {}, {}, 0);
        if (found) {
            for (const auto& object : *found) {
                auto user = std::dynamic_pointer_cast<HXUser>(object);
                if (user && user->userId()) partners[*user->userId()] = user;
            }
        }
    }

    auto keys = keyListsForEvents(events);
    std::unordered_map<std::string, std::shared_ptr<HXDirectMessage>> stored;
    if (!keys.ids.empty() || !keys.guids.empty()) {
        auto found = data.entitiesPredicateKeyVariablesPrefetchSortDescriptorsFetchLimit(
            "HXDirectMessage", "directMessageId IN $IDS OR sourceGuid in $SOURCE_GUIDS",
            {{"IDS", textList(keys.ids)}, {"SOURCE_GUIDS", textList(keys.guids)}}, {}, {}, 0);
        if (found) {
            for (const auto& object : *found) {
                auto message = std::dynamic_pointer_cast<HXDirectMessage>(object);
                if (!message) continue;
                if (auto id = message->directMessageId()) stored[*id] = message;
                if (auto guid = message->sourceGuid()) stored[*guid] = message;
            }
        }
    }

    std::vector<std::string> typingPartners;
    if (partners.empty()) {
        // A single message sent by the user has no partner to look up under its sender id, so it
        // asks for no refresh. Two events, or one without a sender, do ask when no sender is
        // known.
        const bool onlyOwn = events.size() == 1 && fieldId(subjectOf(events.front()), "sender_id") == ownId;
        if (!onlyOwn) needsInboxRefresh = true;
    } else {
        for (const auto& event : events) {
            nlohmann::json subject = subjectOf(event);
            if (!subject.is_object()) continue;
            auto id = subjectId(subject);
            if (!id) {
                HXLog("direct message event without an id, skipped");
                continue;
            }
            subject["id"] = *id;
            auto senderId = fieldId(subject, "sender_id");
            auto partnerIt = senderId ? partners.find(*senderId) : partners.end();
            if (partnerIt == partners.end()) {
                needsInboxRefresh = true;
                continue;
            }
            auto partner = partnerIt->second;
            auto conversation = HXUser::userWithId(partner->userId());
            auto guid = guidOf(subject);
            // The map grows as messages are inserted, so this catches both messages from the store
            // and repeats within the slice.
            if (stored.count(*id) || (guid && stored.count(*guid))) continue;

            auto message = std::dynamic_pointer_cast<HXDirectMessage>(HXDirectMessage::insertInDefaultManagedObjectContext());
            if (!message) continue;
            message->updateWithDictionary(subject);
            stored[*id] = message;
            if (guid) stored[*guid] = message;

            const bool ownMessage = message->isDeviceUser();
            const bool systemMessage = message->systemValue();
            // Here it is enough that the partner's conversation is showing; unlike for groups, the
            // center view is not consulted.
            if (!ownMessage && !systemMessage && !partner->isUserShowing()) {
                message->setUnreadValue(true);
                unreadChanged = true;
            }
            message->setTrustedLineValue(false);
            if (!message->avatarUrl()) message->setAvatarUrl(partner->avatarUrl());
            partner->addDirectMessagesObject(message);
            // A new message brings the partner into the inbox even if the conversation was not
            // listed before.
            partner->setShowInInboxValue(true);
            if (partner->name() != message->name()) {
                message->setName(partner->name());
                message->updateChatText();
            }
            // The last message, its date and the detail text move together and only forward in
            // time, so a late older message is stored without changing what the conversation
            // shows. System messages leave them alone too.
            if (conversation && !systemMessage && notEarlier(message->createdAt(), conversation->lastMessageDate())) {
                conversation->setLastMessageId(message->directMessageId());
                conversation->setLastMessageDate(message->createdAt());
                conversation->setLastMessage(message);
                conversation->setDetail(message->messageBlurb());
                // The user's own messages are left out, since their avatar is the user's and not
                // the partner's.
                if (!conversation->avatarUrl() && !ownMessage && message->avatarUrl()) {
                    conversation->setAvatarUrl(NSStringHXAdditions::previewPhotoUrl(*message->avatarUrl()));
                }
                if (!ownMessage) conversation->setUnreadCountValue(conversation->unreadCountValue() + 1);
            }
            if (auto partnerId = partner->userId();
                partnerId && std::find(typingPartners.begin(), typingPartners.end(), *partnerId) == typingPartners.end()) {
                typingPartners.push_back(*partnerId);
            }
            changed = true;
        }
    }
    if (changed) data.save();
    // A message ends its sender's typing: once per partner in a batch.
    for (const auto& partnerId : typingPartners) HXChatClient::sharedClient()->removeDMTyper(partnerId);
    // As with group lines, the lock is let go before observers and requests run.
    unlock(messageLock);
    if (unreadChanged) postUnreadCountChanged();
    if (needsInboxRefresh) HXChatClientTaskRequests::updateInboxAtYourLeisure();
}

// Takes the events apart: their contents are moved into the slices, so the caller must not read
// the list afterwards.
void HXHandleChatEventOperation::insertInChunks(std::vector<nlohmann::json>& events,
                                                const std::function<void(const std::vector<nlohmann::json>&)>& insert) {
    // A burst's batch is stored a slice at a time, each saved on its own and its objects let go
    // before the next, so that memory stays bounded by a slice, not by the whole batch.
    for (std::size_t at = 0; at < events.size(); at += kInsertChunkSize) {
        // The last slice may be shorter: 2500 events give 0 to 1000, 1000 to 2000 and 2000 to
        // 2500.
        const std::size_t end = std::min(events.size(), at + kInsertChunkSize);
        std::vector<nlohmann::json> chunk(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(at)),
                                          std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(end)));
        insert(chunk);
        // Resetting drops unsaved changes and the loaded objects, so insert must have saved and
        // must keep no object for the next slice. Its maps are local for that reason, and a repeat
        // in a later slice is caught by the new fetch. After the last slice nothing is reset.
        if (end < events.size()) {
            if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
        }
    }
}

void HXHandleChatEventOperation::performOperation() {
    // A single event may come without a list around it and is treated as a batch of one. Any other
    // payload, null included, ends the operation on the next line.
    if (payload_.is_object()) payload_ = nlohmann::json::array({payload_});
    if (!payload_.is_array()) return;
    if (sliceAhead_) {
        HXLog("Processing Chat Event slice (%zu ahead of the batch's end)", payload_.size());
    } else {
        // With 2000 events stored ahead and 300 in this last part, the log gives 2300.
        HXLog("Processing Chat Event (%zu in the batch)", eventsStoredAhead_ + payload_.size());
    }

    std::vector<nlohmann::json> typeStarts, typeStops, typeStartsDM, typeStopsDM, readReceipts, lines, directMessages;
    std::size_t memberships = 0;
    // The events move into their lists: a burst's batch is not held twice.
    for (auto& event : payload_) {
        if (!event.is_object()) continue;
        auto kind = event.find("event");
        if (kind != event.end() && kind->is_string()) {
            // The name is a reference into the event, so it must not be read once the event has
            // been moved. The else-if chain sees to that, as the move is the last step of its
            // branch.
            const auto& name = kind->get_ref<const std::string&>();
            if (name == "user.typing.start") {
                typeStarts.push_back(std::move(event));
            } else if (name == "user.typing.stop") {
                typeStops.push_back(std::move(event));
            } else if (name == "user.typing.start.dm") {
                typeStartsDM.push_back(std::move(event));
            } else if (name == "user.typing.stop.dm") {
                typeStopsDM.push_back(std::move(event));
            }
            // An event with a text under "event" is done here, even if the name is unknown; its
            // "type" is not looked at.
            continue;
        }
        auto type = event.find("type");
        if (type == event.end() || !type->is_string()) continue;
        const auto& name = type->get_ref<const std::string&>();
        if (name == "read_receipt.create") {
            readReceipts.push_back(std::move(event));
        } else if (name == "line.create") {
            lines.push_back(std::move(event));
        } else if (name == "direct_message.create") {
            directMessages.push_back(std::move(event));
        } else if (name == "membership.create") {
            // Only the number matters: the new groups come with the refresh, not from the event,
            // so nothing is kept of it.
            ++memberships;
        }
    }
    // Typing is applied before the messages, because inserting a message ends its sender's typing.
    // In the reverse order a start and its message in one batch would leave the sender shown as
    // typing. Starts also go before stops, whatever their order in the batch.
    for (const auto& event : typeStarts) processTypeStart(event);
    for (const auto& event : typeStops) processTypeEnd(event);
    for (const auto& event : typeStartsDM) processTypeStartDM(event);
    for (const auto& event : typeStopsDM) processTypeEndDM(event);
    for (const auto& event : readReceipts) processReadReceipt(event);
    insertInChunks(lines, [this](const std::vector<nlohmann::json>& chunk) { insertMessages(chunk); });
    insertInChunks(directMessages, [this](const std::vector<nlohmann::json>& chunk) { insertDirectMessages(chunk); });
    // One refresh covers any number of new memberships.
    if (memberships > 0) HXChatClientTaskRequests::updateInboxAtYourLeisure();
}
