/*
 * Fetches one message from the service and writes it into the store, as a group line when groupId
 * is set and as a direct message otherwise. start builds the path from the ids and hands the
 * operation itself to the v3 client; performOperation then works from the answer in httpRequest
 * and payloadToProcess. It finds the stored row or makes one, updates it from the answer and ties
 * it to its group or user, holding the lock of that message kind while it writes.
 */
#include "Classes/Network/HXLoadMessageOperation.h"

#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Net/URLEncoding.h"

std::string HXLoadMessageOperation::pathForGroupMessage(const std::string& groupId, const std::string& messageId) {
    return "groups/" + Net::URLEncoding::percentEncodedPathSegment(groupId) + "/messages/" +
           Net::URLEncoding::percentEncodedPathSegment(messageId);
}

std::string HXLoadMessageOperation::pathForDirectMessage(const std::string& messageId, const std::string& userId) {
    return "direct_messages/" + Net::URLEncoding::percentEncodedPathSegment(messageId) +
           "?other_user_id=" + Net::URLEncoding::percentEscape(userId);
}

void HXLoadMessageOperation::start() {
    auto self = std::static_pointer_cast<HXLoadMessageOperation>(shared_from_this());
    // groupId decides the path, so a userId is sent only when there is no group. An absent id
    // becomes an empty segment or query value.
    const std::string path = groupId ? pathForGroupMessage(*groupId, messageId.value_or(""))
                                     : pathForDirectMessage(messageId.value_or(""), userId.value_or(""));
    HXAPIClient::sharedV3Client().getPathParametersAndOperation(path, nlohmann::json::object(), self);
}

void HXLoadMessageOperation::performOperation() {
    // Without a request the status is 0, which the check below counts as a failure.
    const int status = httpRequest ? httpRequest->statusCode() : 0;
    HXLog("httpRequest: %s", httpRequest ? Net::URLEncoding::redactedForLogging(httpRequest->request().url).c_str() : "none");
    HXLog("response: %d", status);
    HXLog("code: %d", status);
    if (status != 200 && status != 304) {
        failed = true;
        return;
    }
    std::shared_ptr<HXGroup> group;
    std::shared_ptr<HXUser> user;
    std::shared_ptr<HXMessage> message;
    // The owner must already be stored: for an unknown group or user the operation ends without
    // storing anything and without setting failed.
    if (groupId) {
        group = HXGroup::groupWithId(groupId);
        if (!group) return;
        message = HXLine::lineWithId(messageId ? nlohmann::json(*messageId) : nlohmann::json());
    }
    if (userId) {
        user = HXUser::userWithId(userId);
        if (!user) return;
        message = HXDirectMessage::messageWithId(messageId ? nlohmann::json(*messageId) : nlohmann::json());
    }
    HXLog("payload: %s", payloadToProcess.is_null() ? "none" : "present");
    const nlohmann::json* body = nullptr;
    if (payloadToProcess.is_object()) {
        auto response = payloadToProcess.find("response");
        if (response != payloadToProcess.end() && response->is_object()) {
            auto found = response->find("message");
            if (found != response->end() && found->is_object()) body = &*found;
        }
    }
    // An answer without an object at response.message changes nothing and isn't marked as failed
    // either.
    if (body == nullptr) return;

    NSLock& kindLock = groupId ? HXLine::lineLock() : HXDirectMessage::messageLock();
    lock(kindLock);
    ++itemsAdded;
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!message) {
        if (groupId) {
            message = HXLine::insertInManagedObjectContext(context);
        } else {
            message = HXDirectMessage::insertInManagedObjectContext(context);
        }
        // Set only on a row made here; a message that was already stored keeps its own value.
        if (message) message->setLoadedAsFavoriteValue(loadingAsFavorite);
    }
    if (!message) {
        // The lock is released by hand, so every way out from here on has to unlock it.
        unlock(kindLock);
        return;
    }
    message->updateWithDictionary(*body);
    // Remembers a new tie to the group or user, so that it alone is enough reason to save; a
    // message already tied to the right one isn't added again.
    bool linked = false;
    if (group) {
        auto line = std::dynamic_pointer_cast<HXLine>(message);
        if (line && line->group() != group) {
            group->addLinesObject(line);
            linked = true;
        }
    }
    if (user) {
        auto direct = std::dynamic_pointer_cast<HXDirectMessage>(message);
        if (direct && direct->user() != user) {
            user->addDirectMessagesObject(direct);
            linked = true;
        }
    }
    // An answer that changes nothing skips the save, and the two save times then stay as they
    // were.
    if (message->isInserted() || message->isUpdated() || linked) {
        preSaveTime = now();
        HXDataManager::sharedInstance().save();
        postSaveTime = now();
    }
    unlock(kindLock);
}
