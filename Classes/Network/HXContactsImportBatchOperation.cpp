/*
 * Finds the relationship list in the payload, then merges its entries and saves the store under
 * one hold of the relationship lock; a missing or empty list returns before the lock is taken.
 */
#include "Classes/Network/HXContactsImportBatchOperation.h"

#include "Classes/Model/HXRelationship.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/Log.h"

void HXContactsImportBatchOperation::performOperation() {
    if (!payloadToProcess.is_object()) return;
    auto response = payloadToProcess.find("response");
    if (response == payloadToProcess.end()) return;
    // Points into payloadToProcess, which must stay unchanged while the loop runs.
    const nlohmann::json* list = nullptr;
    if (response->is_array()) {
        list = &*response;
    } else if (response->is_object() && response->contains("relationships") && (*response)["relationships"].is_array()) {
        list = &(*response)["relationships"];
    }
    if (!list || list->empty()) return;
    lock(HXRelationship::relationshipLock());
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        // Only entries that yield a relationship count: of five entries with one non-object and
        // one refused, three are counted.
        if (HXRelationship::relationshipWithDictionary(entry)) ++relationshipsMerged;
    }
    itemsAdded = relationshipsMerged;
    HXDataManager::sharedInstance().save();
    unlock(HXRelationship::relationshipLock());
    HXLog("merged %d relationships of an imported batch", relationshipsMerged);
}
