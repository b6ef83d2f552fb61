#include "Classes/Model/HXBaseManagedObject.h"

#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/ClampedNumber.h"

#include "Platform/CoreData/NSEntityDescription.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Platform/CoreData/NSRelationshipDescription.h"
#include "Platform/Foundation/JSONValue.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSThread.h"

#include <cctype>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_set>

NSManagedObjectContextPtr HXBaseManagedObjectCurrentContext() {
    return HXDataManager::sharedInstance().managedObjectContext();
}

// ---- class operations ----

std::string HXBaseManagedObject::defaultIdKeyName(const std::string& className) {
    std::string rest = className.size() > 2 ? className.substr(2) : std::string();
    for (auto& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return rest + "Id";
}

std::optional<std::string> HXBaseManagedObject::idString(const nlohmann::json& id) {
    if (id.is_string()) return id.get<std::string>();
    if (id.is_number_integer()) return NSString::stringValue(id.get<long long>());
    if (id.is_number_unsigned()) return NSString::stringValue(id.get<unsigned long long>());
    if (id.is_number_float()) return NSString::stringValue(id.get<double>());
    return std::nullopt;
}

HXBaseManagedObject::ThreadCache& HXBaseManagedObject::threadCache() {
    auto& dict = NSThread::currentThread()->threadDictionary();
    auto it = dict.find(kThreadCacheKey);
    if (it == dict.end() || !it->second.has_value()) {
        it = dict.insert_or_assign(kThreadCacheKey, std::make_shared<ThreadCache>()).first;
    }
    auto cache = std::any_cast<std::shared_ptr<ThreadCache>>(&it->second);
    if (!cache) {
        it->second = std::make_shared<ThreadCache>();
        cache = std::any_cast<std::shared_ptr<ThreadCache>>(&it->second);
    }
    return **cache;
}

HXBaseManagedObject::IdMap& HXBaseManagedObject::entityCacheForClassName(const std::string& className) {
    return threadCache()[className];
}

void HXBaseManagedObject::flushCacheForClassName(const std::string& className) { threadCache().erase(className); }

NSManagedObjectPtr HXBaseManagedObject::insertForEntityName(const std::string& entityName, const NSManagedObjectContextPtr& context) {
    if (!context) return nullptr;
    return context->insertNewObjectForEntityForName(entityName);
}

std::vector<std::string> HXBaseManagedObject::flattenIds(const nlohmann::json& ids) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
        if (j.is_array()) {
            for (auto& e : j) walk(e);
            return;
        }
        if (auto s = idString(j); s && seen.insert(*s).second) out.push_back(*s);
    };
    walk(ids);
    return out;
}

void HXBaseManagedObject::handleFetchError(const NSError& error) {
    // Only a file beyond use is rebuilt; a transient read or write error leaves the store (and
    // its pending messages) as it is.
    if (HXDataManager::errorNeedsRebuild(error)) {
        HXApplicationTaskManager::sharedManager().resetCoreDataWithAlert(false);
    }
}

namespace {
// "<idKey> IN $IDS", parsed once per id key.
std::shared_ptr<NSPredicate> idsTemplate(const std::string& idKey) {
    // Never destroyed: background operations may still fetch while the process runs its exit handlers.
    static std::mutex& mutex = *new std::mutex;
    static auto& templates = *new std::unordered_map<std::string, std::shared_ptr<NSPredicate>>;
    std::lock_guard<std::mutex> lock(mutex);
    auto& t = templates[idKey];
    if (!t) t = NSPredicate::predicateWithFormat("%K IN $IDS", {CDValue(idKey)});
    return t;
}
}  // namespace

std::optional<std::vector<NSManagedObjectPtr>> HXBaseManagedObject::fetchWithIds(
    const std::string& entityName, const std::string& idKey, const std::vector<std::string>& ids,
    const std::vector<std::string>& relationshipKeyPaths, const NSManagedObjectContextPtr& context) {
    if (!context) return std::nullopt;
    std::vector<CDValue> values;
    values.reserve(ids.size());
    for (auto& id : ids) values.emplace_back(id);
    NSFetchRequest request(entityName);
    request.setPredicate(idsTemplate(idKey)->predicateWithSubstitutionVariables({{"IDS", CDValue(std::move(values))}}));
    request.setRelationshipKeyPathsForPrefetching(relationshipKeyPaths);
    request.setReturnsObjectsAsFaults(false);
    NSError error;
    auto result = context->executeFetchRequest(request, &error);
    if (!result) handleFetchError(error);
    return result;
}

NSManagedObjectPtr HXBaseManagedObject::fetchOrInsert(const std::string& entityName, const std::string& className,
                                                      const std::string& idKey, const nlohmann::json& id,
                                                      const NSManagedObjectContextPtr& context) {
    auto key = idString(id);
    if (key) {
        auto& map = entityCacheForClassName(className);
        auto it = map.find(*key);
        if (it != map.end()) return it->second;
    }
    if (!context) return nullptr;
    if (key) {
        auto found = fetchWithIds(entityName, idKey, {*key}, {}, context);
        if (found && !found->empty()) {
            auto first = (*found)[0];
            if (found->size() > 1) {
                // Duplicates of an id disappear: keep the first, delete the others at once. What
                // a duplicate owns moves to the kept one first: two threads that make the same
                // conversation at once each give it messages, unsent ones among them, and deleting
                // a duplicate would take its own with it.
                for (size_t i = 1; i < found->size(); ++i) {
                    const auto& duplicate = (*found)[i];
                    for (const auto* rel : duplicate->entity()->relationships()) {
                        if (!rel->toMany || rel->deleteRule != NSDeleteRule::Cascade || !rel->inverseRelationship ||
                            rel->inverseRelationship->toMany) {
                            continue;
                        }
                        for (const auto& owned : duplicate->objectsForKey(rel->name)) first->addObjectForKey(owned, rel->name);
                    }
                    context->deleteObject(duplicate);
                }
                NSError ignored;
                context->save(&ignored);
            }
            return first;
        }
    }
    return context->insertNewObjectForEntityForName(entityName);
}

void HXBaseManagedObject::primeCache(const std::string& entityName, const std::string& className, const std::string& idKey,
                                     const nlohmann::json& ids, const std::vector<std::string>& relationshipKeyPaths,
                                     const NSManagedObjectContextPtr& context) {
    if (!context) return;
    auto flat = flattenIds(ids);
    auto found = fetchWithIds(entityName, idKey, flat, relationshipKeyPaths, context);
    auto& map = entityCacheForClassName(className);
    std::unordered_set<std::string> present;
    if (found) {
        for (auto& o : *found) {
            CDValue v = o->valueForKey(idKey);
            if (!v.isString()) continue;
            present.insert(v.stringValue());
            map[v.stringValue()] = o;
        }
    }
    for (auto& id : flat) {
        if (present.count(id)) continue;
        auto o = context->insertNewObjectForEntityForName(entityName);
        if (!o) continue;
        o->setValueForKey(CDValue(id), idKey);
        map[id] = o;
    }
}

// ---- instance operations ----

void HXBaseManagedObject::updateWithDictionary(const nlohmann::json&) {
    throw std::logic_error("You must override updateWithDictionary: in a subclass");
}

void HXBaseManagedObject::refreshLocally() {
    auto context = HXBaseManagedObjectCurrentContext();
    if (!context) return;
    auto self = shared_from_this();
    if (managedObjectContext() == context.get()) {
        context->refreshObjectMergeChanges(self, true);
        return;
    }
    // An object of another context: its own context does the refresh.
    if (auto own = managedObjectContext()) {
        for (auto& o : own->registeredObjects()) {
            if (o.get() == this) {
                own->refreshObjectMergeChanges(o, true);
                break;
            }
        }
    }
}

namespace {
bool isNumber(const nlohmann::json& v) { return v.is_number() || v.is_boolean(); }
double numberOf(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    return v.get<double>();
}
std::string numberText(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    if (v.is_number_integer()) return NSString::stringValue(v.get<long long>());
    if (v.is_number_unsigned()) return NSString::stringValue(v.get<unsigned long long>());
    return NSString::stringValue(v.get<double>());
}

// What a change-only setter does with a missing value: clears the attribute when asked and it
// holds something; reports whether anything changed.
bool clearWhenAsked(HXBaseManagedObject& object, const CDValue& current, const std::string& key, bool clearIfNil) {
    if (!clearIfNil || current.isNil()) return false;
    object.setValueForKey(CDValue(), key);
    return true;
}
}  // namespace

bool HXBaseManagedObject::safeSetStringWithValueForKeyClearIfNil(const nlohmann::json& value, const std::string& key, bool clearIfNil) {
    std::optional<std::string> text;
    if (value.is_string()) text = value.get<std::string>();
    else if (isNumber(value)) text = numberText(value);
    CDValue current = valueForKey(key);
    if (!text) return clearWhenAsked(*this, current, key, clearIfNil);
    if (current.isString() && current.stringValue() == *text) return false;
    setValueForKey(CDValue(*text), key);
    return true;
}

bool HXBaseManagedObject::safeSetBooleanWithValueForKeyDefaultIfNil(const nlohmann::json& value, const std::string& key, bool defaultIfNil) {
    bool b = defaultIfNil;
    if (isNumber(value)) b = numberOf(value) != 0.0;
    else if (value.is_string()) b = NSString::boolValue(value.get<std::string>());
    CDValue current = valueForKey(key);
    if (current.isNumber() && current.boolValue() == b) return false;
    setValueForKey(CDValue(b), key);
    return true;
}

bool HXBaseManagedObject::setNumberIfChanged(const std::optional<CDValue>& value, const std::string& key, bool clearIfNil) {
    CDValue current = valueForKey(key);
    if (!value) return clearWhenAsked(*this, current, key, clearIfNil);
    if (current.isNumber() && current == *value) return false;
    setValueForKey(*value, key);
    return true;
}

bool HXBaseManagedObject::safeSetIntegerWithValueForKeyClearIfNil(const nlohmann::json& value, const std::string& key, bool clearIfNil) {
    std::optional<CDValue> v;
    if (isNumber(value)) {
        // A whole number keeps its low 32 bits; a fraction is held at the 32-bit limits.
        v = CDValue(static_cast<std::int64_t>(JSONValue::intValue(value)));
    } else if (value.is_string()) {
        v = CDValue(static_cast<std::int64_t>(NSString::intValue(value.get<std::string>())));
    }
    return setNumberIfChanged(v, key, clearIfNil);
}

bool HXBaseManagedObject::safeSetLongLongWithValueForKeyClearIfNil(const nlohmann::json& value, const std::string& key, bool clearIfNil) {
    std::optional<CDValue> v;
    if (value.is_number_integer()) v = CDValue(value.get<std::int64_t>());
    else if (isNumber(value)) {
        v = CDValue(static_cast<std::int64_t>(JSONValue::longLongValue(value)));
    } else if (value.is_string()) {
        v = CDValue(static_cast<std::int64_t>(NSString::longLongValue(value.get<std::string>())));
    }
    return setNumberIfChanged(v, key, clearIfNil);
}

bool HXBaseManagedObject::safeSetDoubleWithValueForKeyClearIfNil(const nlohmann::json& value, const std::string& key, bool clearIfNil) {
    std::optional<CDValue> v;
    if (isNumber(value)) v = CDValue(numberOf(value));
    else if (value.is_string()) v = CDValue(NSString::doubleValue(value.get<std::string>()));
    return setNumberIfChanged(v, key, clearIfNil);
}

bool HXBaseManagedObject::safeSetFloatWithValueForKeyClearIfNil(const nlohmann::json& value, const std::string& key, bool clearIfNil) {
    std::optional<float> f;
    if (isNumber(value)) f = clampedFloat(numberOf(value));
    else if (value.is_string()) f = NSString::floatValue(value.get<std::string>());
    CDValue current = valueForKey(key);
    if (!f) return clearWhenAsked(*this, current, key, clearIfNil);
    // Compared at the attribute's own precision, so an unchanged value is no change.
    if (current.isNumber() && static_cast<float>(current.doubleValue()) == *f) return false;
    setValueForKey(CDValue(static_cast<double>(*f)), key);
    return true;
}

bool HXBaseManagedObject::safeSetDateWithValueForKeyClearIfNil(const std::optional<Date>& value, const std::string& key, bool clearIfNil) {
    CDValue current = valueForKey(key);
    if (!value) return clearWhenAsked(*this, current, key, clearIfNil);
    if (current.kind() == CDValue::Kind::Date && current.dateValue() == *value) return false;
    setValueForKey(CDValue(*value), key);
    return true;
}

bool HXBaseManagedObject::safeSetDateWithValueForKeyClearIfNil(const nlohmann::json& value, const std::string& key, bool clearIfNil) {
    std::optional<Date> date;
    if (isNumber(value)) {
        // A whole number keeps its low 32 bits; a fraction is held at the 32-bit limits.
        date = Date(static_cast<double>(JSONValue::intValue(value)));
    } else if (value.is_string()) {
        date = Date(static_cast<double>(NSString::intValue(value.get<std::string>())));
    }
    return safeSetDateWithValueForKeyClearIfNil(date, key, clearIfNil);
}

// A JSON attribute written only when it changes: a value of the wrong kind clears it when asked.
static bool safeSetJSONForKeyClearIfNil(HXBaseManagedObject& object, const nlohmann::json& value, bool rightKind,
                                        const std::string& key, bool clearIfNil) {
    CDValue current = object.valueForKey(key);
    if (!rightKind) return clearWhenAsked(object, current, key, clearIfNil);
    if (current.kind() == CDValue::Kind::Json && current.jsonValue() == value) return false;
    object.setValueForKey(CDValue::json(value), key);
    return true;
}

bool HXBaseManagedObject::safeSetDictionaryForKeyClearIfNil(const nlohmann::json& dictionary, const std::string& key, bool clearIfNil) {
    return safeSetJSONForKeyClearIfNil(*this, dictionary, dictionary.is_object(), key, clearIfNil);
}

bool HXBaseManagedObject::safeSetArrayForKeyClearIfNil(const nlohmann::json& array, const std::string& key, bool clearIfNil) {
    return safeSetJSONForKeyClearIfNil(*this, array, array.is_array(), key, clearIfNil);
}
