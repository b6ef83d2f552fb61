#pragma once
// A scratch pad of stored objects for one thread: objects are fetched into it, changed,
// inserted and deleted there, and saved together to its coordinator's store. Within one
// context an object id maps to exactly one object. A main-queue context belongs to the main
// thread; a private-queue context to the thread that made it (its performBlockAndWait runs
// the block at once on the calling thread, under the context's lock).
//
// A successful save posts NSManagedObjectContextDidSaveNotification (sender: the context)
// with user info {"inserted", "updated", "deleted": [object URI, ...], "updatedKeys":
// {URI: [key, ...]}, "coordinator": store id}; another context of the same store applies it
// with mergeChangesFromContextDidSaveNotification.

#include "Platform/CoreData/CDValue.h"
#include "Platform/CoreData/NSError.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObject.h"
#include "Platform/CoreData/NSManagedObjectID.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class NSPersistentStoreCoordinator;
struct NSNotification;

inline constexpr const char* NSManagedObjectContextDidSaveNotification = "NSManagedObjectContextDidSaveNotification";
inline constexpr const char* NSInsertedObjectsKey = "inserted";
inline constexpr const char* NSUpdatedObjectsKey = "updated";
inline constexpr const char* NSDeletedObjectsKey = "deleted";

enum class NSManagedObjectContextConcurrencyType { ConfinementConcurrencyType, PrivateQueueConcurrencyType, MainQueueConcurrencyType };

enum class NSMergePolicyType {
    NSErrorMergePolicyType,
    NSMergeByPropertyStoreTrumpMergePolicyType,
    NSMergeByPropertyObjectTrumpMergePolicyType,
    NSOverwriteMergePolicyType,
    NSRollbackMergePolicyType,
};
inline constexpr NSMergePolicyType NSErrorMergePolicy = NSMergePolicyType::NSErrorMergePolicyType;
inline constexpr NSMergePolicyType NSMergeByPropertyObjectTrumpMergePolicy =
    NSMergePolicyType::NSMergeByPropertyObjectTrumpMergePolicyType;
inline constexpr NSMergePolicyType NSMergeByPropertyStoreTrumpMergePolicy =
    NSMergePolicyType::NSMergeByPropertyStoreTrumpMergePolicyType;

using NSFetchDictionary = std::map<std::string, CDValue>;

class NSManagedObjectContext : public std::enable_shared_from_this<NSManagedObjectContext> {
public:
    // The changes a context saved or merged, as objects of this context.
    struct ObjectChanges {
        std::vector<NSManagedObjectPtr> inserted;
        std::vector<NSManagedObjectPtr> updated;
        std::vector<NSManagedObjectPtr> deleted;
        std::unordered_map<const NSManagedObject*, std::set<std::string>> updatedKeys;
    };
    // Told after each save and each merge of this context (the fetched-results controllers).
    using ChangeObserver = std::function<void(const ObjectChanges&)>;

    // The ids and keys a did-save notification carries.
    struct SavedIDs {
        std::uint64_t coordinatorID = 0;
        std::vector<NSManagedObjectID> inserted, updated, deleted;
        std::unordered_map<NSManagedObjectID, std::vector<std::string>> updatedKeys;
    };

    static std::shared_ptr<NSManagedObjectContext> create(NSManagedObjectContextConcurrencyType type) {
        return std::make_shared<NSManagedObjectContext>(type);
    }
    explicit NSManagedObjectContext(NSManagedObjectContextConcurrencyType type);
    ~NSManagedObjectContext();
    NSManagedObjectContext(const NSManagedObjectContext&) = delete;
    NSManagedObjectContext& operator=(const NSManagedObjectContext&) = delete;

    NSManagedObjectContextConcurrencyType concurrencyType() const { return type_; }
    const std::shared_ptr<NSPersistentStoreCoordinator>& persistentStoreCoordinator() const { return coordinator_; }
    void setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator);
    NSMergePolicyType mergePolicy() const { return mergePolicy_; }
    void setMergePolicy(NSMergePolicyType policy) { mergePolicy_ = policy; }
    // Whether a save returns only once its changes are on the disk (the default), or as soon as
    // they are in the store, on the disk a moment later (NSPersistentStoreCoordinator::Changes).
    bool synchronousSaves() const { return synchronousSaves_; }
    void setSynchronousSaves(bool synchronous) { synchronousSaves_ = synchronous; }

    // Runs the block in the context's own place: on the main thread for a main-queue context
    // (waiting for the main queue when called from elsewhere), inline under the context's lock
    // for the others.
    void performBlockAndWait(const std::function<void()>& block);
    // The same without waiting (a main-queue context runs it on the main queue later).
    void performBlock(std::function<void()> block);

    // Objects.
    NSManagedObjectPtr insertNewObjectForEntity(const NSEntityDescription* entity);
    NSManagedObjectPtr insertNewObjectForEntityForName(const std::string& entityName);
    void deleteObject(const NSManagedObjectPtr& object);
    // The object for an id, registering an unfilled one (a fault) when it is not here yet.
    NSManagedObjectPtr objectWithID(const NSManagedObjectID& objectID);
    // The object for an id, filled; none (and code 133000) when the store has no such row.
    NSManagedObjectPtr existingObjectWithID(const NSManagedObjectID& objectID, NSError* error = nullptr);
    NSManagedObjectPtr objectRegisteredForID(const NSManagedObjectID& objectID) const;
    // Resolves an id written as URI text ("x-coredata://...").
    NSManagedObjectID managedObjectIDForURIRepresentation(const std::string& uri) const;

    bool hasChanges() const;
    std::vector<NSManagedObjectPtr> insertedObjects() const;
    std::vector<NSManagedObjectPtr> updatedObjects() const;
    std::vector<NSManagedObjectPtr> deletedObjects() const;
    std::vector<NSManagedObjectPtr> registeredObjects() const;

    // Writes every change in one transaction; false (and the error) when the store refused
    // them, in which case the changes stay in the context.
    bool save(NSError* error = nullptr);
    // Forgets every object (they become invalid) and every unsaved change.
    void reset();
    // Discards unsaved changes of every object.
    void rollback();
    // Re-reads the object from its last saved snapshot; with mergeChanges the unsaved changes
    // are kept over it, without them the object turns into a fault and loses them.
    void refreshObjectMergeChanges(const NSManagedObjectPtr& object, bool mergeChanges);
    // Drops unsaved changes of nothing; for compatibility.
    void processPendingChanges() {}

    // Fetching. None (and the error) when the fetch failed.
    std::optional<std::vector<NSManagedObjectPtr>> executeFetchRequest(const NSFetchRequest& request,
                                                                       NSError* error = nullptr);
    std::optional<std::vector<NSFetchDictionary>> executeDictionaryFetchRequest(const NSFetchRequest& request,
                                                                               NSError* error = nullptr);
    std::optional<std::vector<NSManagedObjectID>> executeObjectIDFetchRequest(const NSFetchRequest& request,
                                                                             NSError* error = nullptr);
    // The platform's NSNotFound when the count failed.
    static constexpr std::size_t NSNotFound = static_cast<std::size_t>(-1);
    std::size_t countForFetchRequest(const NSFetchRequest& request, NSError* error = nullptr);

    // Applies another context's save: unchanged properties of registered objects take the new
    // saved values, properties changed here keep theirs (the in-memory value wins), deleted
    // objects leave, and the change observers hear of it.
    void mergeChangesFromContextDidSaveNotification(const NSNotification& notification);
    void mergeChangesFromSavedIDs(const SavedIDs& saved);
    // The two halves of a merge, for a caller that merges several saves in one pass: applySavedIDs
    // brings the registered objects up to date with one save and adds what changed to `changes`
    // without telling anyone; notifyChangeObservers then tells the change observers (the
    // fetched-results controllers) of all of it at once. addChanges folds a later save's changes
    // into an earlier one's: each object is reported once, as inserted, updated (with the union of
    // its changed keys) or deleted, as it stands after both.
    void applySavedIDs(const SavedIDs& saved, ObjectChanges& changes);
    void notifyChangeObservers(const ObjectChanges& changes);
    static void addChanges(ObjectChanges& into, ObjectChanges&& more);
    static SavedIDs savedIDsFromUserInfo(const nlohmann::json& userInfo, const NSPersistentStoreCoordinator* coordinator);

    // Observers of this context's own saves and merges (main thread for the main context).
    // With an entity, a merge brings rows inserted elsewhere into this context only when they
    // are of that entity (or below it); without one, every inserted row.
    int addChangeObserver(ChangeObserver observer, const NSEntityDescription* entity = nullptr);
    void removeChangeObserver(int token);

    // Observers of every context's did-save (all threads), told synchronously after the
    // notification is posted. Used where a notification center is not wanted (tests).
    static int addDidSaveListener(std::function<void(NSManagedObjectContext*, const nlohmann::json&)> listener);
    static void removeDidSaveListener(int token);

    // Internal.
    void loadToMany(NSManagedObject* owner, const NSRelationshipDescription* relationship);
    void fulfillFault(NSManagedObject* object);
    void noteUpdated(NSManagedObject* object);

private:
    struct Registration;
    NSManagedObjectPtr registerObjectFromSnapshot(const std::shared_ptr<const CDRowSnapshot>& snapshot, bool* created);
    void fillFromSnapshot(NSManagedObject* object, const std::shared_ptr<const CDRowSnapshot>& snapshot);
    void forget(NSManagedObject* object);
    bool fetchRows(const NSFetchRequest& request, const NSEntityDescription* entity,
                   std::vector<std::shared_ptr<const CDRowSnapshot>>& rows, std::size_t extraLimit, NSError* error);
    void prefetch(const std::vector<NSManagedObjectPtr>& objects, const std::string& keyPath);
    void propagateDeletes();
    void notifyObservers(const ObjectChanges& changes);
    bool ensureStore(NSError* error) const;

    NSManagedObjectContextConcurrencyType type_;
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator_;
    NSMergePolicyType mergePolicy_ = NSErrorMergePolicy;
    bool synchronousSaves_ = true;
    std::recursive_mutex mutex_;
    std::unordered_map<NSManagedObjectID, NSManagedObjectPtr> registered_;
    std::vector<NSManagedObjectPtr> inserted_;
    std::unordered_set<NSManagedObject*> updated_;
    std::vector<NSManagedObjectPtr> deleted_;
    std::int64_t nextTemporaryID_ = 1;
    std::map<int, ChangeObserver> observers_;
    std::map<int, const NSEntityDescription*> observerEntities_;
    int nextObserver_ = 1;
    bool saving_ = false;
};

using NSManagedObjectContextPtr = std::shared_ptr<NSManagedObjectContext>;
