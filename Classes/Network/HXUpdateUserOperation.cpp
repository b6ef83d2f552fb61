/*
 * Merges one user record from a fetched answer into the local store. Spawning builds the operation
 * and hands it with its request to the API client; performOperation then works on the answer in
 * payloadToProcess and holds the user lock from reading it until the user cache is flushed.
 */
#include "Classes/Network/HXUpdateUserOperation.h"

#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Net/URLEncoding.h"

std::string HXUpdateUserOperation::pathForUserId(const std::string& userId) {
    return "users/" + Net::URLEncoding::percentEncodedPathSegment(userId);
}

std::shared_ptr<HXUpdateUserOperation> HXUpdateUserOperation::spawnForUserIdWithDelegate(
    const std::string& userId, std::weak_ptr<HXBaseOperationDelegate> delegate) {
    auto operation = std::make_shared<HXUpdateUserOperation>();
    operation->userId = userId;
    operation->setDelegate(std::move(delegate));
    HXAPIClient::sharedClient().getPathParametersAndOperation(pathForUserId(userId), nlohmann::json::object(), operation);
    return operation;
}

void HXUpdateUserOperation::performOperation() {
    NSLock& lockOfUsers = HXUser::userLock();
    lock(lockOfUsers);
    // Stays null unless the payload has the shape {"response": {"user": {"id": ...}}} with an id
    // that is not null; otherwise the store and the cache are left alone.
    const nlohmann::json* user = nullptr;
    if (payloadToProcess.is_object()) {
        auto response = payloadToProcess.find("response");
        if (response != payloadToProcess.end() && response->is_object()) {
            auto found = response->find("user");
            if (found != response->end() && found->is_object() && found->contains("id") && !(*found)["id"].is_null()) {
                user = &*found;
            }
        }
    }
    if (user != nullptr) {
        HXLog("updating User");
        auto stored = HXUser::fetchOrInsertWithId((*user)["id"]);
        if (stored) {
            stored->updateWithDictionary(*user);
            // An answer that changes nothing costs no save, and the two save times keep their
            // earlier values.
            if (stored->isInserted() || stored->isUpdated()) {
                preSaveTime = now();
                HXDataManager::sharedInstance().save();
                postSaveTime = now();
            }
        }
        HXUser::flushCache();
    }
    unlock(lockOfUsers);
}
