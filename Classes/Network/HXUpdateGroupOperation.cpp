#include "Classes/Network/HXUpdateGroupOperation.h"

#include "Classes/Model/HXGroup.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/JSONValue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Net/URLEncoding.h"

std::string HXUpdateGroupOperation::pathForGroupId(const std::string& groupId) {
    return "groups/" + Net::URLEncoding::percentEncodedPathSegment(groupId);
}

std::shared_ptr<HXUpdateGroupOperation> HXUpdateGroupOperation::spawnForGroupIdWithDelegate(
    const std::string& groupId, std::weak_ptr<HXBaseOperationDelegate> delegate) {
    auto operation = std::make_shared<HXUpdateGroupOperation>();
    operation->groupId = groupId;
    operation->setDelegate(std::move(delegate));
    HXAPIClient::sharedV3Client().getPathParametersAndOperation(pathForGroupId(groupId), nlohmann::json::object(),
                                                                operation);
    return operation;
}

void HXUpdateGroupOperation::performOperation() {
    if (!groupId) return;
    if (payloadToProcess.is_object()) {
        NSLock& lockOfGroups = HXGroup::groupLock();
        lock(lockOfGroups);
        auto response = payloadToProcess.find("response");
        if (response != payloadToProcess.end() && response->is_object() && response->contains("group_id")) {
            HXLog("updating group");
            auto group = HXGroup::fetchOrInsertWithId((*response)["group_id"]);
            if (group) {
                group->updateWithDictionary(*response);
                if (group->isInserted() || group->isUpdated()) {
                    preSaveTime = now();
                    HXDataManager::sharedInstance().save();
                    postSaveTime = now();
                }
            }
            HXGroup::flushCache();
        } else {
            auto meta = payloadToProcess.find("meta");
            auto statusCode = payloadToProcess.find("statusCode");
            if (meta != payloadToProcess.end() && meta->is_object() && meta->contains("code") &&
                statusCode != payloadToProcess.end()) {
                int status = 0;
                if (statusCode->is_number()) status = JSONValue::intValue(*statusCode);
                if (statusCode->is_string()) status = std::atoi(statusCode->get<std::string>().c_str());
                if (status == 404) {
                    failed = true;
                    failureDescription = kHXGroupNotFound;
                }
            }
        }
        unlock(lockOfGroups);
        return;
    }
    if (httpRequest && httpRequest->statusCode() == 404) {
        failed = true;
        failureDescription = kHXGroupNotFound;
    }
}
