// What the service sends, merged into a real store: a group's record, a page of its messages
// (newest or older) and real-time frames (the chat event operation).
#include "Classes/Model/HXGroup.h"
#include "Classes/Network/HXHandleChatEventOperation.h"
#include "Classes/Network/HXUpdateVidavAvssagesOperation.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Tests/Fuzz/FuzzSupport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    HuxloFuzz::usePrivateHome();
    HXSettingsManager::sharedSettings().user()->setUserId("1001");
    HXDataManager::sharedInstance().mainContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int kind = data[0] % 4;
    auto json = nlohmann::json::parse(data + 1, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    auto& store = HXDataManager::sharedInstance();
    switch (kind) {
        case 0:
            if (json.is_object()) (void)HXGroup::groupWithDictionary(json);
            break;
        case 1:
        case 2: {
            auto group = HXGroup::fetchOrInsertWithId(std::string("2001"));
            if (group) group->setGroupId(std::string("2001"));
            auto operation = std::make_shared<HXUpdateVidavAvssagesOperation>();
            operation->setGroupId("2001");
            operation->setUpdateMode(kind == 1 ? 1 : 0);
            operation->payloadToProcess = json.is_object() ? json : nlohmann::json();
            operation->performOperation();
            break;
        }
        default: {
            auto operation = std::make_shared<HXHandleChatEventOperation>();
            operation->initWithPayload(json);
            operation->performOperation();
            break;
        }
    }
    store.save();
    // The store stays small: every input starts from what the last few left.
    if (auto context = store.mainContext()) context->reset();
    return 0;
}
