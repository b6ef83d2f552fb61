#pragma once
// The base of every stored entity: insertion into the calling thread's context, lookup by
// server id with insertion when absent, a per-thread identity cache that a merge primes once for
// a whole batch of ids, and setters that take loosely typed JSON values and write an attribute
// only when its value really changes.
//
// Each entity class derives from its generated attribute base, which derives through
// HXEntityBase<Class, Parent> from its parent's class (a root from HXBaseManagedObject):
//     class HXGroup : public _HXGroup { ... };          // _HXGroup : HXEntityBase<HXGroup, HXChat>
// so that the class operations are typed for the class they are called on:
//     std::shared_ptr<HXGroup> g = HXGroup::fetchOrInsertWithId("42");

#include "Platform/CoreData/NSManagedObject.h"
#include "Platform/CoreData/NSEntityDescription.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/Date.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class HXBaseManagedObject : public NSManagedObject {
public:
    // The thread dictionary key of the per-thread identity cache.
    static constexpr const char* kThreadCacheKey = "HXBaseManagedObjectCache";
    using IdMap = std::unordered_map<std::string, NSManagedObjectPtr>;
    using ThreadCache = std::unordered_map<std::string, IdMap>;

    // ---- untyped class operations (the typed ones of HXEntityBase forward here) ----

    // The id key of a class: its name without the first two characters, lower-cased, + "Id".
    static std::string defaultIdKeyName(const std::string& className);
    // An id as the store keeps it: a text as it is, a number as its decimal text; none otherwise.
    static std::optional<std::string> idString(const nlohmann::json& id);
    static ThreadCache& threadCache();
    static IdMap& entityCacheForClassName(const std::string& className);
    static void flushCacheForClassName(const std::string& className);
    static NSManagedObjectPtr insertForEntityName(const std::string& entityName, const NSManagedObjectContextPtr& context);
    // The objects of the entity whose id key is among the ids ("%K IN %@"), with the
    // relationships prefetched; none when the fetch failed (a file error asks for the store reset).
    static std::optional<std::vector<NSManagedObjectPtr>> fetchWithIds(const std::string& entityName, const std::string& idKey,
                                                                      const std::vector<std::string>& ids,
                                                                      const std::vector<std::string>& relationshipKeyPaths,
                                                                      const NSManagedObjectContextPtr& context);
    static NSManagedObjectPtr fetchOrInsert(const std::string& entityName, const std::string& className, const std::string& idKey,
                                            const nlohmann::json& id, const NSManagedObjectContextPtr& context);
    static void primeCache(const std::string& entityName, const std::string& className, const std::string& idKey,
                           const nlohmann::json& ids, const std::vector<std::string>& relationshipKeyPaths,
                           const NSManagedObjectContextPtr& context);
    // The distinct ids at any depth of a nested list, in no defined order.
    static std::vector<std::string> flattenIds(const nlohmann::json& ids);
    // A failed fetch with a file error code (256, 259, 512) asks for the store to be reset.
    static void handleFetchError(const NSError& error);

    // ---- instance operations ----

    // Reads the service's JSON; every kind read from JSON overrides it. The base's own raises
    // std::logic_error("You must override updateWithDictionary: in a subclass").
    virtual void updateWithDictionary(const nlohmann::json& dictionary);
    // Re-reads the object from the store, keeping its unsaved changes over the stored values.
    void refreshLocally();

    // The change-only setters: each returns true when it wrote the attribute.
    bool safeSetStringWithValueForKeyClearIfNil(const nlohmann::json& value, const std::string& key, bool clearIfNil);
    bool safeSetBooleanWithValueForKeyDefaultIfNil(const nlohmann::json& value, const std::string& key, bool defaultIfNil);
    bool safeSetIntegerWithValueForKeyClearIfNil(const nlohmann::json& value, const std::string& key, bool clearIfNil);
    bool safeSetLongLongWithValueForKeyClearIfNil(const nlohmann::json& value, const std::string& key, bool clearIfNil);
    bool safeSetDoubleWithValueForKeyClearIfNil(const nlohmann::json& value, const std::string& key, bool clearIfNil);
    bool safeSetFloatWithValueForKeyClearIfNil(const nlohmann::json& value, const std::string& key, bool clearIfNil);
    bool safeSetDateWithValueForKeyClearIfNil(const nlohmann::json& value, const std::string& key, bool clearIfNil);
    // A date given as a date.
    bool safeSetDateWithValueForKeyClearIfNil(const std::optional<Date>& value, const std::string& key, bool clearIfNil);
    bool safeSetDictionaryForKeyClearIfNil(const nlohmann::json& dictionary, const std::string& key, bool clearIfNil);
    bool safeSetArrayForKeyClearIfNil(const nlohmann::json& array, const std::string& key, bool clearIfNil);

private:
    bool setNumberIfChanged(const std::optional<CDValue>& value, const std::string& key, bool clearIfNil);
};

// The typed class operations of an entity class T whose parent class is Parent.
template <class T, class Parent>
class HXEntityBase : public Parent {
public:
    static std::string entityName() { return T::kEntityName; }
    static std::string idKeyName() { return HXBaseManagedObject::defaultIdKeyName(T::kEntityName); }

    static std::shared_ptr<T> insertInDefaultManagedObjectContext();
    static std::shared_ptr<T> insertInManagedObjectContext(const NSManagedObjectContextPtr& context) {
        return std::dynamic_pointer_cast<T>(HXBaseManagedObject::insertForEntityName(T::kEntityName, context));
    }
    static const NSEntityDescription* entityInManagedObjectContext(const NSManagedObjectContextPtr& context) {
        return NSEntityDescription::entityForNameInManagedObjectContext(T::kEntityName, context.get());
    }
    static HXBaseManagedObject::ThreadCache& threadCache() { return HXBaseManagedObject::threadCache(); }
    static HXBaseManagedObject::IdMap& entityCache() { return HXBaseManagedObject::entityCacheForClassName(T::kEntityName); }
    static std::shared_ptr<T> cachedObjectWithId(const nlohmann::json& id) {
        auto key = HXBaseManagedObject::idString(id);
        if (!key) return nullptr;
        auto& map = entityCache();
        auto it = map.find(*key);
        return it == map.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
    }
    static std::shared_ptr<T> fetchOrInsertWithId(const nlohmann::json& id);
    static std::shared_ptr<T> fetchOrInsertWithIdManagedObjectContext(const nlohmann::json& id, const NSManagedObjectContextPtr& context) {
        return std::dynamic_pointer_cast<T>(
            HXBaseManagedObject::fetchOrInsert(T::kEntityName, T::kEntityName, T::idKeyName(), id, context));
    }
    // Despite its name it inserts nothing: the stored objects among the ids.
    static std::vector<std::shared_ptr<T>> fetchOrInsertWithIdsRelationshipKeyPathsManagedObjectContext(
        const nlohmann::json& ids, const std::vector<std::string>& relationshipKeyPaths, const NSManagedObjectContextPtr& context) {
        std::vector<std::shared_ptr<T>> out;
        auto found = HXBaseManagedObject::fetchWithIds(T::kEntityName, T::idKeyName(), HXBaseManagedObject::flattenIds(ids),
                                                       relationshipKeyPaths, context);
        if (!found) return out;
        for (auto& o : *found) {
            if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(t);
        }
        return out;
    }
    static std::vector<std::string> flattenIds(const nlohmann::json& ids) { return HXBaseManagedObject::flattenIds(ids); }
    static void primeCacheWithIds(const nlohmann::json& ids);
    static void primeCacheWithIdsManagedObjectContext(const nlohmann::json& ids, const NSManagedObjectContextPtr& context) {
        primeCacheWithIdsRelationshipKeyPathsManagedObjectContext(ids, {}, context);
    }
    static void primeCacheWithIdsRelationshipKeyPathsManagedObjectContext(const nlohmann::json& ids,
                                                                         const std::vector<std::string>& relationshipKeyPaths,
                                                                         const NSManagedObjectContextPtr& context) {
        HXBaseManagedObject::primeCache(T::kEntityName, T::kEntityName, T::idKeyName(), ids, relationshipKeyPaths, context);
    }
    static void flushCache() { HXBaseManagedObject::flushCacheForClassName(T::kEntityName); }
    static std::shared_ptr<T> updateOrInsertWithDictionaryManagedObjectContext(const nlohmann::json& dictionary,
                                                                              const NSManagedObjectContextPtr& context) {
        nlohmann::json id = dictionary.is_object() && dictionary.contains("id") ? dictionary["id"] : nlohmann::json();
        auto object = fetchOrInsertWithIdManagedObjectContext(id, context);
        if (object) object->updateWithDictionary(dictionary);
        return object;
    }
};

// The calling thread's context, from the data manager.
NSManagedObjectContextPtr HXBaseManagedObjectCurrentContext();

template <class T, class Parent>
std::shared_ptr<T> HXEntityBase<T, Parent>::insertInDefaultManagedObjectContext() {
    return insertInManagedObjectContext(HXBaseManagedObjectCurrentContext());
}

template <class T, class Parent>
std::shared_ptr<T> HXEntityBase<T, Parent>::fetchOrInsertWithId(const nlohmann::json& id) {
    return fetchOrInsertWithIdManagedObjectContext(id, HXBaseManagedObjectCurrentContext());
}

template <class T, class Parent>
void HXEntityBase<T, Parent>::primeCacheWithIds(const nlohmann::json& ids) {
    primeCacheWithIdsManagedObjectContext(ids, HXBaseManagedObjectCurrentContext());
}
