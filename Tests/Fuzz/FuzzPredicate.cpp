// Values from outside bound into store queries: IN lists and comparisons with any bytes, against
// the real store, and formats parsed (a bad format is refused with an exception of its own).
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Tests/Fuzz/FuzzSupport.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    HuxloFuzz::usePrivateHome();
    HXDataManager::sharedInstance().mainContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto texts = HuxloFuzz::pieces(data, size);
    std::vector<CDValue> list;
    for (const auto& text : texts) list.emplace_back(text);
    auto& store = HXDataManager::sharedInstance();
    nlohmann::json variables = {{"VALUETOKEN", texts}, {"TEXT", texts[0]}};
    (void)store.entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
        "HXMessage", "sourceGuid IN $VALUETOKEN OR message == $TEXT", CDValue::json(variables), {}, {}, 5);
    (void)store.entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit("HXMessage", "sourceGuid IN $VALUETOKEN",
                                                                                CDValue(list), {}, {}, 5);
    (void)store.entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
        "HXMessage", "message CONTAINS[cd] $VALUETOKEN", CDValue(texts[0]), {}, {}, 5);
    try {
        auto predicate = NSPredicate::predicateWithFormat(texts[0]);
        if (predicate) (void)predicate->predicateFormat();
    } catch (const std::exception&) {
    }
    return 0;
}
