/*
 * Queries stored objects by namespace and fills an open group's object from the service's JSON.
 * The four public queries differ only in their predicate text and go through one private fetch,
 * which binds the predicate's variables, adds the sort order and casts the results. Updating goes
 * through the change-only setters of the base, so reading the same JSON again leaves unchanged
 * attributes unwritten.
 */
#include "Classes/Model/HXGenericObject.h"

#include "Classes/Model/HXModelValues.h"
#include "Classes/Singletons/HXDataManager.h"

#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"

#include <mutex>

using HXModelValues::member;

NSLock& HXGenericObject::objectLock() {
    // A function-local pointer that is filled once and never freed: every caller gets the same
    // lock, and it outlives static destruction.
    static NSLock* lock = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { lock = new NSLock(); });
    return *lock;
}

// The format must name $NAMESPACE, and may name $REF_IDS only when referenceIds is given, because
// the variable is bound only then. A null pointer means no id condition at all, which differs from
// an empty list: "IN" with an empty list matches nothing, and "NOT IN" excludes nothing.
HXGenericObject::Objects HXGenericObject::fetch(const std::string& format, const std::string& objectNamespace,
                                                const std::vector<std::string>* referenceIds, const std::optional<std::string>& sortKey,
                                                bool ascending) {
    std::map<std::string, CDValue> variables{{"NAMESPACE", CDValue(objectNamespace)}};
    if (referenceIds) {
        std::vector<CDValue> ids(referenceIds->begin(), referenceIds->end());
        variables["REF_IDS"] = CDValue(std::move(ids));
    }
    std::vector<NSSortDescriptor> sorts;
    // Without a sort key the order of the result is undefined.
    if (sortKey) sorts.emplace_back(*sortKey, ascending);
    Objects out;
    auto found = HXDataManager::sharedInstance().entitiesPredicateKeyVariablesPrefetchSortDescriptorsFetchLimit(
        "HXGenericObject", format, variables, {}, sorts, 0);
    // A failed fetch looks the same to the caller as one without matches: an empty list.
    if (!found) return out;
    for (auto& o : *found) {
        if (auto g = std::dynamic_pointer_cast<HXGenericObject>(o)) out.push_back(g);
    }
    return out;
}

HXGenericObject::Objects HXGenericObject::objectsWithNamespaceAndReferenceIdsSortedByAscending(
    const std::string& objectNamespace, const std::vector<std::string>& referenceIds, const std::optional<std::string>& sortKey,
    bool ascending) {
    return fetch("objectNamespace == $NAMESPACE AND referenceId IN $REF_IDS", objectNamespace, &referenceIds, sortKey, ascending);
}

HXGenericObject::Objects HXGenericObject::objectsWithNamespaceAndNotReferenceIdsSortedByAscending(
    const std::string& objectNamespace, const std::vector<std::string>& referenceIds, const std::optional<std::string>& sortKey,
    bool ascending) {
    return fetch("objectNamespace == $NAMESPACE AND NOT (referenceId IN $REF_IDS)", objectNamespace, &referenceIds, sortKey, ascending);
}

HXGenericObject::Objects HXGenericObject::objectsThatAreNotHiddenWithNamespaceAndNotReferenceIdsSortedByAscending(
    const std::string& objectNamespace, const std::vector<std::string>& referenceIds, const std::optional<std::string>& sortKey,
    bool ascending) {
    return fetch("objectNamespace == $NAMESPACE AND NOT (referenceId IN $REF_IDS) and hidden == 0", objectNamespace, &referenceIds,
                 sortKey, ascending);
}

HXGenericObject::Objects HXGenericObject::objectsWithNamespaceSortedByAscending(const std::string& objectNamespace,
                                                                               const std::optional<std::string>& sortKey, bool ascending) {
    return fetch("objectNamespace == $NAMESPACE", objectNamespace, nullptr, sortKey, ascending);
}

void HXGenericObject::updateWithDictionaryAndNamespace(const nlohmann::json& dictionary, const std::string& objectNamespace) {
    if (objectNamespace != "open_group") return;
    const auto& meta = member(dictionary, "meta");
    safeSetStringWithValueForKeyClearIfNil(objectNamespace, HXGenericObjectAttributes::objectNamespace, false);
    // The reference id that the queries match on is the group_id inside "meta", not a top-level id
    // of the dictionary.
    safeSetStringWithValueForKeyClearIfNil(member(meta, "group_id"), HXGenericObjectAttributes::referenceId, false);
    safeSetDateWithValueForKeyClearIfNil(HXModelValues::dateFromSeconds(member(dictionary, "created_at")),
                                         HXGenericObjectAttributes::createdAt, false);
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "topic"), HXGenericObjectAttributes::name, false);
    // A missing avatar clears the stored picture address, whereas a missing topic, date or group
    // id leaves the stored value as it is.
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "avatar_url"), HXGenericObjectAttributes::relatedImageURL, true);
    // The whole dictionary is kept, so fields without an attribute of their own stay available.
    // The guard keeps a list or a bare value from taking its place.
    if (dictionary.is_object()) safeSetDictionaryForKeyClearIfNil(dictionary, HXGenericObjectAttributes::originalData, false);
    std::string creator = HXModelValues::textOrNumber(member(meta, "creator_name")).value_or("");
    safeSetStringWithValueForKeyClearIfNil(HXModelValues::format(NSLocalizedString("created-by-template"), {creator}),
                                           HXGenericObjectAttributes::detail2, false);
    // The detail text is a count and a localised word: three ids give "3 " and the plural word,
    // one id gives "1 " and the singular. A missing or empty list clears the text, so an earlier
    // count does not stay behind.
    const auto& users = member(meta, "user_ids");
    if (users.is_array() && !users.empty()) {
        std::string word = NSLocalizedString(users.size() == 1 ? "member-singular" : "members-plural");
        safeSetStringWithValueForKeyClearIfNil(NSString::stringValue(static_cast<unsigned long long>(users.size())) + " " + word,
                                               HXGenericObjectAttributes::detail, false);
    } else {
        safeSetStringWithValueForKeyClearIfNil(nullptr, HXGenericObjectAttributes::detail, true);
    }
}
