#pragma once
// A stored object: an entity's row as one context sees it. Properties are read and written by
// name (key-value access); a set always marks the object updated, even when the value is equal
// (callers that want change-only writes compare first). Objects belong to one context and one
// thread; what crosses threads is the objectID.

#include "Platform/CoreData/CDValue.h"
#include "Platform/CoreData/NSManagedObjectID.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class NSEntityDescription;
class NSRelationshipDescription;
class NSManagedObjectContext;
struct CDRowSnapshot;

enum NSSnapshotEventType : unsigned {
    NSSnapshotEventUndoInsertion = 1 << 1,
    NSSnapshotEventUndoDeletion = 1 << 2,
    NSSnapshotEventUndoUpdate = 1 << 3,
    NSSnapshotEventRollback = 1 << 4,
    NSSnapshotEventRefresh = 1 << 5,
    NSSnapshotEventMergePolicy = 1 << 6,
};

class NSManagedObject : public std::enable_shared_from_this<NSManagedObject> {
public:
    NSManagedObject() = default;
    virtual ~NSManagedObject() = default;
    NSManagedObject(const NSManagedObject&) = delete;
    NSManagedObject& operator=(const NSManagedObject&) = delete;

    const NSEntityDescription* entity() const { return entity_; }
    const NSManagedObjectID& objectID() const { return objectID_; }
    // The owning context; none once the object is deleted and saved, or its context reset.
    NSManagedObjectContext* managedObjectContext() const { return context_; }

    // Attributes (and to-one relationships as a managed-object value, to-many as a list of
    // them) by name. An unknown key reads as nil and is ignored when set.
    CDValue valueForKey(const std::string& key) const;
    void setValueForKey(const CDValue& value, const std::string& key);
    // "contact.firstName": through to-one relationships.
    CDValue valueForKeyPath(const std::string& keyPath) const;
    // The same without the change hooks (for accessors that keep their own memos).
    CDValue primitiveValueForKey(const std::string& key) const { return valueForKey(key); }
    void setPrimitiveValueForKey(const CDValue& value, const std::string& key);

    // Relationships.
    std::shared_ptr<NSManagedObject> objectForKey(const std::string& key) const;
    void setObjectForKey(const std::shared_ptr<NSManagedObject>& object, const std::string& key);
    std::vector<std::shared_ptr<NSManagedObject>> objectsForKey(const std::string& key) const;
    void setObjectsForKey(const std::vector<std::shared_ptr<NSManagedObject>>& objects, const std::string& key);
    void addObjectForKey(const std::shared_ptr<NSManagedObject>& object, const std::string& key);
    void removeObjectForKey(const std::shared_ptr<NSManagedObject>& object, const std::string& key);
    // Whether a to-many is already in memory (no store read needed).
    bool hasLoadedToMany(const std::string& key) const;

    // State.
    bool isInserted() const { return inserted_; }
    bool isUpdated() const { return updated_ && !inserted_ && !deleted_; }
    bool isDeleted() const { return deleted_; }
    bool hasChanges() const { return inserted_ || deleted_ || updated_; }
    bool isFault() const { return fault_; }
    // The keys set since the last save or refresh, with their values.
    std::map<std::string, CDValue> changedValues() const;
    std::set<std::string> changedKeys() const;
    // The value as last saved (nil for a new object).
    CDValue committedValueForKey(const std::string& key) const;

    // Hooks for subclasses.
    virtual void initWithEntityInsertIntoManagedObjectContext(const NSEntityDescription* entity,
                                                              NSManagedObjectContext* context) {}
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    virtual void awakeFromSnapshotEvents(unsigned flags) {}
    virtual void willSave() {}
    virtual void didSave() {}
    virtual void prepareForDeletion() {}
    virtual void willTurnIntoFault() {}
    virtual void didTurnIntoFault() {}
    virtual void willChangeValueForKey(const std::string& key) {}
    virtual void didChangeValueForKey(const std::string& key) {}

    virtual std::string description() const;

private:
    friend class NSManagedObjectContext;
    friend class NSFetchedResultsController;

    void fireFault() const;
    void markChanged(int column);
    void setToOne(const NSRelationshipDescription* rel, const std::shared_ptr<NSManagedObject>& target, bool maintainInverse);
    std::vector<std::shared_ptr<NSManagedObject>>& loadToMany(const NSRelationshipDescription* rel) const;
    void toManyInsert(int slot, const std::shared_ptr<NSManagedObject>& o);
    void toManyErase(int slot, const NSManagedObject* o);
    void clearInMemoryState();

    NSManagedObjectContext* context_ = nullptr;
    const NSEntityDescription* entity_ = nullptr;
    NSManagedObjectID objectID_;
    std::shared_ptr<const CDRowSnapshot> snapshot_;
    mutable std::vector<CDValue> values_;
    std::vector<std::uint8_t> changed_;
    std::vector<CDValue> transients_;
    mutable std::vector<std::weak_ptr<NSManagedObject>> toOneObjects_;
    mutable std::vector<std::optional<std::vector<std::shared_ptr<NSManagedObject>>>> toMany_;
    std::vector<std::uint8_t> toManyChanged_;
    mutable bool fault_ = false;
    bool inserted_ = false;
    bool deleted_ = false;
    bool updated_ = false;
    bool deletionPrepared_ = false;
};

using NSManagedObjectPtr = std::shared_ptr<NSManagedObject>;
