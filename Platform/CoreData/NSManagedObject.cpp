/*
 * Holds one object's values and relationships and keeps both ends of a relationship in step. Reads
 * use the entity description to find an index into the value or relationship arrays, and stored
 * properties load the row first if the object is still a fault. Writes to stored values end in
 * markChanged, which flags the column and informs the context. To-one targets are cached weakly
 * beside a row ID column, while to-many sets hold strong pointers and load on demand. Relationship
 * edits meet in setToOne, which the to-many methods call on the member object.
 */
#include "Platform/CoreData/NSManagedObject.h"

#include "Platform/CoreData/CDRowSnapshot.h"
#include "Platform/CoreData/NSEntityDescription.h"
#include "Platform/CoreData/NSManagedObjectContext.h"

#include <algorithm>

void NSManagedObject::fireFault() const {
    if (!fault_) return;
    if (context_) context_->fulfillFault(const_cast<NSManagedObject*>(this));
    fault_ = false;
}

// Column -1 marks the object as updated without flagging a column, as the far end of a to-many
// change needs. The context is told when updated_ first turns true, and not for inserted objects.
void NSManagedObject::markChanged(int column) {
    if (column >= 0 && static_cast<size_t>(column) < changed_.size()) changed_[static_cast<size_t>(column)] = 1;
    if (!updated_) {
        updated_ = true;
        if (context_ && !inserted_) context_->noteUpdated(this);
    }
}

CDValue NSManagedObject::valueForKey(const std::string& key) const {
    if (!entity_) return CDValue();
    auto prop = entity_->propertyNamed(key);
    if (!prop) return CDValue();
    if (prop->attribute) {
        auto a = prop->attribute;
        if (a->transient) {
            return static_cast<size_t>(a->transientIndex) < transients_.size() ? transients_[static_cast<size_t>(a->transientIndex)]
                                                                              : CDValue();
        }
        fireFault();
        return static_cast<size_t>(a->columnIndex) < values_.size() ? values_[static_cast<size_t>(a->columnIndex)] : CDValue();
    }
    if (!prop->relationship->toMany) return CDValue(objectForKey(key));
    std::vector<CDValue> items;
    for (auto& o : objectsForKey(key)) items.emplace_back(o);
    return CDValue(std::move(items));
}

// For "a.b.c" it follows the to-one "a" and resolves "b.c" on the target. Steps before the last
// must be to-one relationships; an attribute, a to-many or an unset target there gives an empty
// value.
CDValue NSManagedObject::valueForKeyPath(const std::string& keyPath) const {
    size_t dot = keyPath.find('.');
    if (dot == std::string::npos) return valueForKey(keyPath);
    auto next = objectForKey(keyPath.substr(0, dot));
    if (!next) return CDValue();
    return next->valueForKeyPath(keyPath.substr(dot + 1));
}

void NSManagedObject::setValueForKey(const CDValue& value, const std::string& key) {
    if (!entity_) return;
    auto prop = entity_->propertyNamed(key);
    if (!prop) return;
    if (prop->relationship) {
        if (prop->relationship->toMany) {
            std::vector<NSManagedObjectPtr> objects;
            for (auto& v : value.arrayValue()) {
                if (auto o = v.managedObject()) objects.push_back(o);
            }
            setObjectsForKey(objects, key);
        } else {
            setObjectForKey(value.managedObject(), key);
        }
        return;
    }
    willChangeValueForKey(key);
    setPrimitiveValueForKey(value, key);
    didChangeValueForKey(key);
}

void NSManagedObject::setPrimitiveValueForKey(const CDValue& value, const std::string& key) {
    if (!entity_) return;
    auto a = entity_->attributeNamed(key);
    if (!a) return;
    if (a->transient) {
        if (static_cast<size_t>(a->transientIndex) < transients_.size()) transients_[static_cast<size_t>(a->transientIndex)] = value;
        return;
    }
    fireFault();
    values_[static_cast<size_t>(a->columnIndex)] = a->coerce(value);
    markChanged(a->columnIndex);
}

NSManagedObjectPtr NSManagedObject::objectForKey(const std::string& key) const {
    if (!entity_) return nullptr;
    auto rel = entity_->relationshipNamed(key);
    if (!rel || rel->toMany) return nullptr;
    fireFault();
    auto slot = static_cast<size_t>(rel->slotIndex);
    if (auto t = toOneObjects_[slot].lock()) return t;
    const CDValue& v = values_[static_cast<size_t>(rel->columnIndex)];
    if (v.kind() != CDValue::Kind::Integer || !context_) return nullptr;
    auto coordinatorID = objectID_.storeID();
    auto target = context_->objectWithID(NSManagedObjectID(rel->destinationEntity, v.int64Value(), false, coordinatorID));
    toOneObjects_[slot] = target;
    return target;
}

void NSManagedObject::setToOne(const NSRelationshipDescription* rel, const NSManagedObjectPtr& target, bool maintainInverse) {
    fireFault();
    auto old = objectForKey(rel->name);
    if (old == target && changed_[static_cast<size_t>(rel->columnIndex)]) {
        // Same target again: still a set.
        markChanged(rel->columnIndex);
        return;
    }
    willChangeValueForKey(rel->name);
    auto slot = static_cast<size_t>(rel->slotIndex);
    toOneObjects_[slot] = target;
    // A target with a temporary ID leaves the column empty, so objectForKey can reach it through
    // the weak pointer in toOneObjects_ but not by row ID.
    if (target && !target->objectID().isTemporaryID()) values_[static_cast<size_t>(rel->columnIndex)] = CDValue(target->objectID().rowID());
    else values_[static_cast<size_t>(rel->columnIndex)] = CDValue();
    markChanged(rel->columnIndex);
    didChangeValueForKey(rel->name);
    // The inner calls pass false for maintainInverse, which stops the two ends from setting each
    // other without end.
    if (!maintainInverse || old == target) return;
    auto inv = rel->inverseRelationship;
    if (!inv) return;
    auto self = shared_from_this();
    if (inv->toMany) {
        // Moves this object from the old target's set to the new one's. Neither owner has a column
        // for the set, hence the -1.
        if (old) {
            old->toManyErase(inv->slotIndex, this);
            old->markChanged(-1);
        }
        if (target) {
            target->toManyInsert(inv->slotIndex, self);
            target->markChanged(-1);
        }
    } else {
        if (old && old->objectForKey(inv->name).get() == this) old->setToOne(inv, nullptr, false);
        if (target) {
            // With A paired to X and B to Y, pointing A at Y clears X, then clears B as the
            // previous partner of Y, and last points Y at A. Without the middle step both A and B
            // would claim Y.
            auto previous = target->objectForKey(inv->name);
            if (previous && previous.get() != this) previous->setToOne(rel, nullptr, false);
            target->setToOne(inv, self, false);
        }
    }
}

void NSManagedObject::setObjectForKey(const NSManagedObjectPtr& object, const std::string& key) {
    if (!entity_) return;
    auto rel = entity_->relationshipNamed(key);
    if (!rel || rel->toMany) return;
    setToOne(rel, object, true);
}

std::vector<NSManagedObjectPtr>& NSManagedObject::loadToMany(const NSRelationshipDescription* rel) const {
    auto slot = static_cast<size_t>(rel->slotIndex);
    if (!toMany_[slot]) {
        if (context_) context_->loadToMany(const_cast<NSManagedObject*>(this), rel);
        // An empty optional means not loaded, which differs from a loaded set with no members. The
        // slot is filled here even without a context, so the dereference below holds.
        if (!toMany_[slot]) toMany_[slot].emplace();
    }
    return *toMany_[slot];
}

std::vector<NSManagedObjectPtr> NSManagedObject::objectsForKey(const std::string& key) const {
    if (!entity_) return {};
    auto rel = entity_->relationshipNamed(key);
    if (!rel || !rel->toMany) return {};
    fireFault();
    auto& items = loadToMany(rel);
    std::vector<NSManagedObjectPtr> out;
    out.reserve(items.size());
    for (auto& o : items) {
        // Deleted objects may still sit in the cached set and are left out of the copy. Returning
        // a copy also lets setObjectsForKey remove members while it loops over the result.
        if (!o->isDeleted()) out.push_back(o);
    }
    return out;
}

bool NSManagedObject::hasLoadedToMany(const std::string& key) const {
    auto rel = entity_ ? entity_->relationshipNamed(key) : nullptr;
    return rel && rel->toMany && toMany_[static_cast<size_t>(rel->slotIndex)].has_value();
}

void NSManagedObject::toManyInsert(int slot, const NSManagedObjectPtr& o) {
    // The flag is set even when the set is not loaded, so changedKeys still reports the
    // relationship.
    toManyChanged_[static_cast<size_t>(slot)] = 1;
    auto& set = toMany_[static_cast<size_t>(slot)];
    if (!set) return;  // loaded on demand, with this change included
    if (std::find(set->begin(), set->end(), o) == set->end()) set->push_back(o);
}

void NSManagedObject::toManyErase(int slot, const NSManagedObject* o) {
    auto& set = toMany_[static_cast<size_t>(slot)];
    toManyChanged_[static_cast<size_t>(slot)] = 1;
    if (!set) return;
    set->erase(std::remove_if(set->begin(), set->end(), [&](const NSManagedObjectPtr& x) { return x.get() == o; }), set->end());
}

void NSManagedObject::addObjectForKey(const NSManagedObjectPtr& object, const std::string& key) {
    if (!entity_ || !object) return;
    auto rel = entity_->relationshipNamed(key);
    if (!rel || !rel->toMany || !rel->inverseRelationship) return;
    fireFault();
    // The set is not loaded for this: adding a message to a conversation of thousands must not
    // read them all. A set loaded later includes the object through its back reference.
    object->setToOne(rel->inverseRelationship, shared_from_this(), true);
    // When setToOne has already inserted the object, the duplicate check in toManyInsert makes
    // this second call harmless. It matters when the object already pointed here, since setToOne
    // then returns before touching the set.
    toManyInsert(rel->slotIndex, object);
}

void NSManagedObject::removeObjectForKey(const NSManagedObjectPtr& object, const std::string& key) {
    if (!entity_ || !object) return;
    auto rel = entity_->relationshipNamed(key);
    if (!rel || !rel->toMany || !rel->inverseRelationship) return;
    fireFault();
    // The back reference is cleared only if it points here; otherwise the object belongs to
    // another owner and must keep that link.
    if (object->objectForKey(rel->inverseRelationship->name).get() == this) {
        object->setToOne(rel->inverseRelationship, nullptr, true);
    }
    toManyErase(rel->slotIndex, object.get());
}

void NSManagedObject::setObjectsForKey(const std::vector<NSManagedObjectPtr>& objects, const std::string& key) {
    auto current = objectsForKey(key);
    // Works by difference, so shared members are left alone: going from a, b, c to b, d removes a
    // and c and adds d.
    for (auto& o : current) {
        if (std::find(objects.begin(), objects.end(), o) == objects.end()) removeObjectForKey(o, key);
    }
    for (auto& o : objects) {
        if (std::find(current.begin(), current.end(), o) == current.end()) addObjectForKey(o, key);
    }
}

std::set<std::string> NSManagedObject::changedKeys() const {
    std::set<std::string> keys;
    if (!entity_) return keys;
    auto& cols = entity_->columns();
    for (size_t i = 0; i < changed_.size(); ++i) {
        if (changed_[i]) keys.insert(cols[i].name);
    }
    for (auto r : entity_->relationships()) {
        if (r->toMany && toManyChanged_[static_cast<size_t>(r->slotIndex)]) keys.insert(r->name);
    }
    return keys;
}

std::map<std::string, CDValue> NSManagedObject::changedValues() const {
    std::map<std::string, CDValue> out;
    // Reads current values, so a changed to-many that is not yet loaded gets loaded here.
    for (auto& k : changedKeys()) out[k] = valueForKey(k);
    return out;
}

CDValue NSManagedObject::committedValueForKey(const std::string& key) const {
    if (!entity_ || !snapshot_) return CDValue();
    auto p = entity_->propertyNamed(key);
    if (!p) return CDValue();
    // A to-many has no column and gives an empty value, and a to-one gives its stored column
    // value, not the object.
    int col = p->attribute ? p->attribute->columnIndex : (p->relationship->toMany ? -1 : p->relationship->columnIndex);
    if (col < 0 || static_cast<size_t>(col) >= snapshot_->values.size()) return CDValue();
    return snapshot_->values[static_cast<size_t>(col)];
}

// Releases the strong pointers in toMany_, which could otherwise keep related objects alive. With
// the weak pointers reset and no context, a to-one lookup can no longer resolve its row ID and
// returns null.
void NSManagedObject::clearInMemoryState() {
    context_ = nullptr;
    for (auto& s : toMany_) s.reset();
    for (auto& w : toOneObjects_) w.reset();
}

std::string NSManagedObject::description() const {
    std::string s = "<" + (entity_ ? entity_->managedObjectClassName : std::string("NSManagedObject")) + ": " +
                    objectID_.URIRepresentation();
    // Returns before any attribute is read, since valueForKey would fire the fault just to print
    // it.
    if (fault_) return s + "; data: <fault>>";
    s += "; data: {";
    if (entity_) {
        bool first = true;
        for (auto a : entity_->attributes()) {
            s += (first ? "" : ", ") + a->name + " = " + valueForKey(a->name).description();
            first = false;
        }
    }
    return s + "}>";
}
