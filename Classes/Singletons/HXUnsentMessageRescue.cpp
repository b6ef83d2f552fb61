#include "Classes/Singletons/HXUnsentMessageRescue.h"

#include "Classes/Model/HXChat.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/CoreData/NSEntityDescription.h"
#include "Platform/CoreData/NSManagedObject.h"
#include "Platform/Foundation/Log.h"

#include <exception>

namespace {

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

NSManagedObjectPtr insert(const HXRescuedObject& rescued, NSManagedObjectContext* context) {
    auto object = NSEntityDescription::insertNewObjectForEntityForNameInManagedObjectContext(rescued.entity, context);
    if (!object) return nullptr;
    for (const auto& [key, value] : rescued.values) object->setValueForKey(value, key);
    return object;
}

// The conversation's server id, by which the new store may know it already.
std::string conversationIdOf(const HXRescuedObject& conversation) {
    for (const char* key : {"groupId", "userId", "chatId"}) {
        auto it = conversation.values.find(key);
        if (it != conversation.values.end() && it->second.isString() && !it->second.stringValue().empty()) {
            return std::string(key) + ":" + it->second.stringValue();
        }
    }
    return {};
}

}  // namespace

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
                        if (child) entry.children.emplace_back(relationship->name, snapshot(*child));
                    }
                } else if (auto chat = std::dynamic_pointer_cast<HXChat>(message->objectForKey(relationship->name))) {
                    entry.conversation = snapshot(*chat);
                    entry.conversationKey = relationship->name;
                }
            }
            // A message without its conversation could never be shown or sent again.
            if (!entry.conversationKey.empty()) rescued.push_back(std::move(entry));
        }
    } catch (const std::exception& e) {
        HXLog("unsent messages could not be read before the rebuild: %s", e.what());
        rescued.clear();
    }
    if (!rescued.empty()) HXLog("set aside %d unsent messages", static_cast<int>(rescued.size()));
    return rescued;
}

size_t HXUnsentMessageRescue::restore(const std::vector<HXRescuedMessage>& messages) {
    if (messages.empty()) return 0;
    auto& data = HXDataManager::sharedInstance();
    auto context = data.managedObjectContext();
    if (!context) return 0;
    size_t restored = 0;
    std::map<std::string, NSManagedObjectPtr> conversations;
    try {
        for (const auto& entry : messages) {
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
                if (auto object = insert(child, context.get())) message->addObjectForKey(object, key);
            }
            ++restored;
        }
        data.save();
    } catch (const std::exception& e) {
        HXLog("unsent messages could not be restored: %s", e.what());
    }
    HXLog("restored %d unsent messages", static_cast<int>(restored));
    return restored;
}
