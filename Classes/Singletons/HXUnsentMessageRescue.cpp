/*
 * Carries unsent messages across a rebuild of the local store as plain records of attribute
 * values, since managed objects belong to the store that goes away. The way out is setAside, which
 * turns each message, its conversation and its children into records, and keep, which writes those
 * records to one JSON file. The way back is restore, which inserts them into the current store;
 * restoreLeftOver feeds it from the file when an earlier run left one. The file is removed only
 * once a save has succeeded, so an interrupted run can be repeated.
 */
#include "Classes/Singletons/HXUnsentMessageRescue.h"

#include "Classes/Model/HXChat.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/CoreData/NSEntityDescription.h"
#include "Platform/CoreData/NSManagedObject.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <set>

namespace {

// Copies attributes only: relationships are left to the caller, which records them by name. A nil
// attribute gets no entry, so after insert the new object keeps whatever it was created with for
// that key.
HXRescuedObject snapshot(const NSManagedObject& object) {
    HXRescuedObject rescued;
    rescued.entity = object.entity()->name;
    for (const auto* attribute : object.entity()->attributes()) {
        if (attribute->transient) continue;
        CDValue value = object.valueForKey(attribute->name);
        if (!value.isNil()) rescued.values[attribute->name] = value;
    }
    return rescued;
}

// The counterpart of snapshot. The new object has its attributes but no links yet; restore
// connects it to its conversation and children. Null means the entity gave no object, and callers
// test for that.
NSManagedObjectPtr insert(const HXRescuedObject& rescued, NSManagedObjectContext* context) {
    auto object = NSEntityDescription::insertNewObjectForEntityForNameInManagedObjectContext(rescued.entity, context);
    if (!object) return nullptr;
    for (const auto& [key, value] : rescued.values) object->setValueForKey(value, key);
    return object;
}

// The conversation's server id, by which the new store may know it already.
std::string conversationIdOf(const HXRescuedObject& conversation) {
    // The first non-empty string wins, in this order. The key name goes in front so that equal ids
    // of different kinds stay apart: a group 7 gives "groupId:7", a user 7 gives "userId:7". An
    // empty result means the conversation cannot be matched with another one.
    for (const char* key : {"groupId", "userId", "chatId"}) {
        auto it = conversation.values.find(key);
        if (it != conversation.values.end() && it->second.isString() && !it->second.stringValue().empty()) {
            return std::string(key) + ":" + it->second.stringValue();
        }
    }
    return {};
}

std::string rescueFilePath() { return HXDataManager::sharedInstance().applicationDocumentsDirectory() + "/unsent-messages.json"; }

// Each value with its kind, so that it reads back as what it was (a date stays a date).
nlohmann::json encode(const HXRescuedObject& object) {
    // A value becomes an object with one tag, so an integer 5 under "n" is written as {"n":
    // {"int": 5}}. Without the tag a date and a real would both read back as bare numbers.
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [key, value] : object.values) {
        switch (value.kind()) {
            case CDValue::Kind::Bool: values[key] = {{"bool", value.boolValue()}}; break;
            case CDValue::Kind::Integer: values[key] = {{"int", value.int64Value()}}; break;
            case CDValue::Kind::Real: values[key] = {{"real", value.doubleValue()}}; break;
            case CDValue::Kind::String: values[key] = {{"text", value.stringValue()}}; break;
            case CDValue::Kind::Date: values[key] = {{"date", value.dateValue().timeIntervalSince1970()}}; break;
            case CDValue::Kind::Bytes:
                if (auto bytes = value.bytes()) values[key] = {{"bytes", Crypto::base64Encode(Crypto::view(*bytes))}};
                break;
            case CDValue::Kind::Json: values[key] = {{"json", value.jsonValue()}}; break;
            default: break;  // objects of a value transformer have no form on disk
        }
    }
    return {{"entity", object.entity}, {"values", values}};
}

// Throws when "entity" or "values" is absent, which restoreLeftOver catches for the whole file. A
// single value with an unknown tag or the wrong JSON type is less serious: it is left out and the
// rest of the object is still read.
HXRescuedObject decode(const nlohmann::json& j) {
    HXRescuedObject object;
    object.entity = j.at("entity").get<std::string>();
    for (const auto& [key, tagged] : j.at("values").items()) {
        if (!tagged.is_object() || tagged.size() != 1) continue;
        // The names refer into the value itself, not into an iterator that ends with the line.
        const auto entry = tagged.begin();
        const std::string& kind = entry.key();
        const nlohmann::json& v = entry.value();
        if (kind == "bool" && v.is_boolean()) object.values[key] = CDValue(v.get<bool>());
        else if (kind == "int" && v.is_number_integer()) object.values[key] = CDValue(v.get<std::int64_t>());
        else if (kind == "real" && v.is_number()) object.values[key] = CDValue(v.get<double>());
        else if (kind == "text" && v.is_string()) object.values[key] = CDValue(v.get<std::string>());
        else if (kind == "date" && v.is_number()) object.values[key] = CDValue(Date(v.get<double>()));
        else if (kind == "bytes" && v.is_string()) {
            if (auto bytes = Crypto::base64Decode(v.get<std::string>())) object.values[key] = CDValue(std::move(*bytes));
        } else if (kind == "json") object.values[key] = CDValue::json(v);
    }
    return object;
}

}  // namespace

bool HXUnsentMessageRescue::keep(const std::vector<HXRescuedMessage>& messages) {
    // With nothing to keep, no file is written and one already on disk stays as it was; the answer
    // is still true because nothing is at risk.
    if (messages.empty()) return true;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : messages) {
        nlohmann::json children = nlohmann::json::array();
        for (const auto& [key, child] : entry.children) children.push_back({{"key", key}, {"object", encode(child)}});
        list.push_back({{"message", encode(entry.message)},
                        {"conversation", encode(entry.conversation)},
                        {"conversationKey", entry.conversationKey},
                        {"children", children}});
    }
    const bool written = FileSystem::writeAtomically(rescueFilePath(), list.dump(), 0600);
    if (!written) HXLog("the unsent messages could not be written aside before the rebuild");
    return written;
}

void HXUnsentMessageRescue::forget() {
    if (FileSystem::fileExists(rescueFilePath())) FileSystem::removeItem(rescueFilePath());
}

size_t HXUnsentMessageRescue::restoreLeftOver() {
    const auto path = rescueFilePath();
    auto text = FileSystem::readFile(path);
    // No file is the ordinary case: no rebuild was interrupted.
    if (!text) return 0;
    std::vector<HXRescuedMessage> messages;
    try {
        // The whole file is decoded before anything is inserted, so a bad last entry cannot leave
        // the store with half of the messages.
        for (const auto& j : nlohmann::json::parse(*text)) {
            HXRescuedMessage entry;
            entry.message = decode(j.at("message"));
            entry.conversation = decode(j.at("conversation"));
            entry.conversationKey = j.at("conversationKey").get<std::string>();
            for (const auto& child : j.at("children")) {
                entry.children.emplace_back(child.at("key").get<std::string>(), decode(child.at("object")));
            }
            if (!entry.conversationKey.empty()) messages.push_back(std::move(entry));
        }
    } catch (const std::exception& e) {
        // A file this client wrote whole cannot be half there; one that does not read is kept
        // for a person to look at rather than read again at every start.
        HXLog("the unsent messages left by a rebuild could not be read: %s", e.what());
        // Any earlier file of this name makes way, so at most one unreadable file is kept.
        FileSystem::removeItem(path + ".unreadable");
        ::rename(path.c_str(), (path + ".unreadable").c_str());
        return 0;
    }
    HXLog("a rebuild left %d unsent messages aside", static_cast<int>(messages.size()));
    bool saved = false;
    const size_t restored = restore(messages, &saved);
    // When the save failed the file stays and the next start tries again. Messages that did reach
    // the store are then recognised by their client guid and not inserted twice.
    if (saved) forget();
    return restored;
}

std::vector<HXRescuedMessage> HXUnsentMessageRescue::setAside() {
    std::vector<HXRescuedMessage> rescued;
    try {
        auto found = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
            "HXMessage", "pending == 1 OR failedUploading == 1", CDValue(), {}, {}, 0);
        if (!found) return rescued;
        for (const auto& object : *found) {
            auto message = std::dynamic_pointer_cast<HXMessage>(object);
            if (!message) continue;
            HXRescuedMessage entry;
            entry.message = snapshot(*message);
            for (const auto* relationship : message->entity()->relationships()) {
                if (relationship->transient) continue;
                if (relationship->isToMany()) {
                    for (const auto& child : message->objectsForKey(relationship->name)) {
                        // Only the child's own attributes are taken, under the relationship's
                        // name, which restore later uses to add it back to the message.
                        if (child) entry.children.emplace_back(relationship->name, snapshot(*child));
                    }
                } else if (auto chat = std::dynamic_pointer_cast<HXChat>(message->objectForKey(relationship->name))) {
                    // Among the to-one relationships only one that leads to a chat is kept,
                    // together with its name. The name matters as much as the record, because
                    // restore links the message through it.
                    entry.conversation = snapshot(*chat);
                    entry.conversationKey = relationship->name;
                }
            }
            // A message without its conversation could never be shown or sent again.
            if (!entry.conversationKey.empty()) rescued.push_back(std::move(entry));
        }
    } catch (const std::exception& e) {
        HXLog("unsent messages could not be read before the rebuild: %s", e.what());
        // All or nothing: after a failure halfway the caller gets an empty list, not a part that
        // looks complete.
        rescued.clear();
    }
    if (!rescued.empty()) HXLog("set aside %d unsent messages", static_cast<int>(rescued.size()));
    return rescued;
}

size_t HXUnsentMessageRescue::restore(const std::vector<HXRescuedMessage>& messages, bool* saved) {
    // Starts as true only when there is nothing to store. Every early return and exception below
    // therefore reads as "not saved", and restoreLeftOver keeps its file.
    if (saved) *saved = messages.empty();
    if (messages.empty()) return 0;
    auto& data = HXDataManager::sharedInstance();
    auto context = data.managedObjectContext();
    if (!context) return 0;
    size_t restored = 0;
    // Conversations inserted during this call, by their id. Three messages of group 7 share one
    // record through "groupId:7"; conversations without an id are not shared, since two of them
    // could not be told apart.
    std::map<std::string, NSManagedObjectPtr> conversations;
    try {
        for (const auto& entry : messages) {
            // Already there: a start cut short after the new store had them.
            auto guid = entry.message.values.find("sourceGuid");
            // A message without a client guid cannot be compared with the store, so it is
            // inserted.
            if (guid != entry.message.values.end() && guid->second.isString() &&
                HXMessage::messageWithSourceGuid(guid->second.stringValue())) {
                continue;
            }
            const std::string conversationId = conversationIdOf(entry.conversation);
            NSManagedObjectPtr conversation;
            if (auto it = conversations.find(conversationId); !conversationId.empty() && it != conversations.end()) {
                conversation = it->second;
            } else {
                conversation = insert(entry.conversation, context.get());
                if (!conversationId.empty()) conversations[conversationId] = conversation;
            }
            auto message = insert(entry.message, context.get());
            if (!message || !conversation) continue;
            message->setObjectForKey(conversation, entry.conversationKey);
            for (const auto& [key, child] : entry.children) {
                // A child that cannot be created is left out; the message itself is still restored
                // and counted.
                if (auto object = insert(child, context.get())) message->addObjectForKey(object, key);
            }
            ++restored;
        }
        // One save for the whole batch. The count returned below is of messages inserted, so it
        // can be above zero while `saved` is false; callers that delete their copy must go by
        // `saved`.
        const bool stored = data.save();
        if (saved) *saved = stored;
    } catch (const std::exception& e) {
        HXLog("unsent messages could not be restored: %s", e.what());
    }
    HXLog("restored %d unsent messages", static_cast<int>(restored));
    return restored;
}
