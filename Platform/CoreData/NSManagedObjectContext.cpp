/*
 * Keeps one context's live objects over a shared store: it turns rows into objects, tracks unsaved
 * edits, writes them in one save and takes in what other contexts saved. A fetched row travels as
 * a snapshot through the coordinator's reconcile into registerObjectFromSnapshot, and registered_
 * holds one object per id. Edits gather in inserted_, updated_ and deleted_ until save hands them
 * to the coordinator as one batch, swaps in permanent ids and fresh snapshots, and tells the
 * listeners. Other contexts merge such a save from its ids alone, through applySavedIDs. updated_
 * holds raw pointers that registered_ keeps alive, so an object has to leave both together.
 */
#include "Platform/CoreData/NSManagedObjectContext.h"

#include "Platform/CoreData/CDRowSnapshot.h"
#include "Platform/CoreData/NSEntityDescription.h"
#include "Platform/CoreData/NSPersistentStoreCoordinator.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSThread.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>

namespace {

// Makes a quoted SQL identifier, so a table or column named like a keyword still parses. The name
// goes in unchanged and must not contain a double quote itself.
std::string quote(const std::string& name) { return "\"" + name + "\""; }

// Guards the listener map and gNextListener. As a function-local static it is built on first use,
// so code that registers a listener during static initialization already finds it ready.
std::mutex& listenersMutex() {
    static std::mutex m;
    return m;
}
// Shared by all contexts of the process and keyed by token. Tokens rise and the map is ordered, so
// save calls the listeners in the order they were added.
std::map<int, std::function<void(NSManagedObjectContext*, const nlohmann::json&)>>& listeners() {
    static std::map<int, std::function<void(NSManagedObjectContext*, const nlohmann::json&)>> l;
    return l;
}
// Read and raised under listenersMutex. Counting starts at 1, so 0 is not handed out as a token.
int gNextListener = 1;

// Lets callers pass null when they don't want the reason; the error is then dropped.
void setError(NSError* error, NSError e) {
    if (error) *error = std::move(e);
}

// Condition that limits a table to the rows of an entity and its subentities. All entities under
// one root share the root's table, so for the root itself there is nothing to filter and the
// result is empty; callers must leave out their AND or WHERE in that case. For kinds A and B with
// alias t0 it gives +t0.Z_ENT IN ('A','B').
std::string kindFilter(const NSEntityDescription* entity, const std::string& alias) {
    if (entity == entity->rootEntity()) return "";
    // In SQLite a leading + keeps a term from being matched to an index on the column, so the
    // query is driven by its other conditions and not by the entity name.
    std::string s = "+" + alias + ".Z_ENT IN (";
    bool first = true;
    for (auto& k : entity->kindNames()) {
        s += (first ? "'" : ",'") + k + "'";
        first = false;
    }
    return s + ")";
}

// A sort key path as SQL, joining through to-one relationships.
bool sortExpression(const NSEntityDescription* entity, const NSSortDescriptor& sd, std::string& joins, int& aliasCounter,
                    std::string& out, std::string& error) {
    // The walk keeps two things in step: the alias of the table reached so far and the entity that
    // describes it. For "contact.firstName" the first round joins the destination table as s1 on
    // s1.Z_PK = t0."contact", and the second finds the attribute and gives s1."firstName" ASC.
    std::string alias = "t0";
    const NSEntityDescription* e = entity;
    std::string key = sd.key();
    size_t start = 0;
    while (true) {
        size_t dot = key.find('.', start);
        std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        auto prop = e->propertyNamed(part);
        if (!prop) {
            error = "sort key '" + key + "' is not a property of " + entity->name;
            return false;
        }
        if (dot == std::string::npos) {
            // The last part must be an attribute with a column. A transient attribute lives in
            // memory and a relationship has no value to order by, so both are refused with an
            // error and not skipped.
            if (prop->attribute && !prop->attribute->transient) {
                out = alias + "." + quote(part);
                if (sd.isCaseInsensitive() && prop->attribute->attributeType == NSAttributeType::String)
                    out = "hx_fold(" + out + ", 1)";
                // The direction is written out even when ascending. The dictionary fetch relies on
                // that: it calls this with an ascending descriptor and cuts the last four
                // characters off again.
                out += sd.ascending() ? " ASC" : " DESC";
                return true;
            }
            error = "sort key '" + key + "' has no column";
            return false;
        }
        // Joining through a to-many would repeat the base row once per child, so the path may pass
        // through to-one relationships only.
        if (!prop->relationship || prop->relationship->toMany) {
            error = "sort key '" + key + "' does not go through to-one relationships";
            return false;
        }
        // The counter belongs to the caller and runs on across several sort keys, so two keys that
        // pass through the same relationship get separate aliases. LEFT JOIN keeps rows whose
        // relationship is empty; an inner join would drop them from the fetch just because of the
        // sort.
        std::string next = "s" + std::to_string(++aliasCounter);
        joins += " LEFT JOIN " + quote(prop->relationship->destinationEntity->tableName()) + " " + next + " ON " + next +
                 ".Z_PK = " + alias + "." + quote(part);
        alias = next;
        e = prop->relationship->destinationEntity;
        start = dot + 1;
    }
}

// Orders objects as the descriptors say, then by row id (temporary ids last), like the SQL.
void sortObjects(std::vector<NSManagedObjectPtr>& objects, const std::vector<NSSortDescriptor>& sorts) {
    // The sort values are read once per object up front, not on each comparison, since reading one
    // may follow a key path. The pairs also hold the objects while the input list is overwritten
    // at the end.
    std::vector<std::pair<std::vector<CDValue>, NSManagedObjectPtr>> keyed;
    keyed.reserve(objects.size());
    for (auto& o : objects) {
        std::vector<CDValue> k;
        for (auto& sd : sorts) k.push_back(sd.sortValueForObject(o.get()));
        keyed.emplace_back(std::move(k), o);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        for (size_t i = 0; i < sorts.size(); ++i) {
            int c = sorts[i].compareValues(a.first[i], b.first[i]);
            if (c != 0) return c < 0;
        }
        // Ties fall back to the id, matching the t0.Z_PK that fetchRows puts at the end of its
        // ORDER BY. With no descriptors this is the whole order.
        return a.second->objectID() < b.second->objectID();
    });
    for (size_t i = 0; i < objects.size(); ++i) objects[i] = keyed[i].second;
}

}  // namespace

NSManagedObjectContext::NSManagedObjectContext(NSManagedObjectContextConcurrencyType type) : type_(type) {}

// Callers may hold objects longer than the context lives, so these are cleared of their in-memory
// state here. An inserted object is also in registered_ and is therefore cleared twice, which
// clearInMemoryState must tolerate.
NSManagedObjectContext::~NSManagedObjectContext() {
    for (auto& [id, o] : registered_) o->clearInMemoryState();
    for (auto& o : inserted_) o->clearInMemoryState();
}

// Ids, snapshots and row values belong to the old store, so everything is dropped before the new
// coordinator is put in, unsaved changes included. reset locks the same mutex again, which works
// because it is recursive.
void NSManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (coordinator_ == coordinator) return;
    reset();
    coordinator_ = std::move(coordinator);
}

// A main-queue context called from another thread sends the block to the main queue and waits for
// it. In the other cases the block runs right here on the calling thread, under the context's
// mutex. The check for the main thread matters: a synchronous dispatch from the main thread to its
// own queue would wait for itself.
void NSManagedObjectContext::performBlockAndWait(const std::function<void()>& block) {
    if (type_ == NSManagedObjectContextConcurrencyType::MainQueueConcurrencyType && !NSThread::isMainThread()) {
        DispatchQueue::main().sync(block);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    block();
}

void NSManagedObjectContext::performBlock(std::function<void()> block) {
    if (type_ == NSManagedObjectContextConcurrencyType::MainQueueConcurrencyType) {
        DispatchQueue::main().async(std::move(block));
        return;
    }
    // The queued block holds the context weakly: if the context is gone by the time the block's
    // turn comes, the block is skipped. This needs a context owned by a shared_ptr; for one that
    // is not, weak_from_this gives an empty pointer and the block would not run.
    std::weak_ptr<NSManagedObjectContext> weak = weak_from_this();
    DispatchQueue::global().async([weak, block = std::move(block)] {
        if (auto self = weak.lock()) self->performBlockAndWait(block);
    });
}

// Gate for the calls that cannot go on without a store: having a coordinator is not enough, it
// must also have a store attached.
bool NSManagedObjectContext::ensureStore(NSError* error) const {
    if (coordinator_ && coordinator_->hasPersistentStore()) return true;
    setError(error, NSError(NSCocoaErrorDomain, NSFileReadUnknownError, {{"reason", "the context has no store"}}));
    return false;
}

// ---- objects ----

namespace {
void prepareObject(NSManagedObject& o, const NSEntityDescription* entity) {
    (void)o;
    (void)entity;
}
}  // namespace

// Creates an object that exists in memory only; the row is written by save. Gives null without an
// entity or a coordinator, since the id needs the coordinator's store id.
NSManagedObjectPtr NSManagedObjectContext::insertNewObjectForEntity(const NSEntityDescription* entity) {
    if (!entity || !coordinator_) return nullptr;
    auto o = NSManagedObjectModel::makeObjectForEntity(entity);
    prepareObject(*o, entity);
    o->context_ = this;
    o->entity_ = entity;
    // The per-object arrays are indexed directly by the model: columnIndex for values_ and
    // changed_, transientIndex for transients_, slotIndex for the relationship arrays. To-one and
    // to-many slots are numbered separately. All arrays must have the entity's sizes before
    // anything reads or sets a property.
    size_t cols = entity->columns().size();
    o->values_.assign(cols, CDValue());
    o->changed_.assign(cols, 0);
    o->transients_.assign(static_cast<size_t>(entity->transientCount()), CDValue());
    o->toOneObjects_.assign(static_cast<size_t>(entity->toOneCount()), {});
    o->toMany_.assign(static_cast<size_t>(entity->toManyCount()), std::nullopt);
    o->toManyChanged_.assign(static_cast<size_t>(entity->toManyCount()), 0);
    // Defaults of the entity's attributes; a new object's to-many relationships start empty.
    for (auto a : entity->attributes()) {
        // Defaults are written straight into the arrays, so they don't raise the changed flags.
        // That loses nothing, because the insert in save sends the whole row and not just the
        // changed columns.
        if (a->defaultValue.isNil()) continue;
        if (a->transient) o->transients_[static_cast<size_t>(a->transientIndex)] = a->defaultValue;
        else o->values_[static_cast<size_t>(a->columnIndex)] = a->defaultValue;
    }
    for (auto r : entity->relationships()) {
        // An unset slot means the to-many has not been read yet, while a present but empty list
        // means it is known to be empty. A new object has no rows pointing at it in the store, so
        // its lists are marked as known from the start.
        if (r->toMany) o->toMany_[static_cast<size_t>(r->slotIndex)].emplace();
    }
    o->inserted_ = true;
    // The temporary id comes from a counter of this context and serves as the map key until save
    // replaces it with the row's own id. It has to be set before the object goes into registered_.
    o->objectID_ = NSManagedObjectID(entity, nextTemporaryID_++, true, coordinator_->storeID());
    registered_[o->objectID_] = o;
    inserted_.push_back(o);
    // The hooks run last, when the object has its arrays, defaults, id and place in the tracking
    // lists, so a subclass may set properties in them.
    o->initWithEntityInsertIntoManagedObjectContext(entity, this);
    o->awakeFromInsert();
    return o;
}

NSManagedObjectPtr NSManagedObjectContext::insertNewObjectForEntityForName(const std::string& entityName) {
    if (!coordinator_) return nullptr;
    return insertNewObjectForEntity(coordinator_->managedObjectModel()->entityNamed(entityName));
}

// Inserted objects are kept out of updated_ because their insert already carries every value. The
// set holds a plain pointer, so whoever removes the object from registered_ must remove it here
// too; forget does both.
void NSManagedObjectContext::noteUpdated(NSManagedObject* object) {
    if (object->context_ == this && !object->inserted_) updated_.insert(object);
}

// Marks the object for deletion; the row goes when save runs, and rollback can still bring the
// object back. An object inserted and deleted before any save stays in both inserted_ and
// deleted_, and save then writes nothing for it.
void NSManagedObjectContext::deleteObject(const NSManagedObjectPtr& object) {
    if (!object || object->context_ != this || object->deleted_) return;
    // The values are loaded before the object is marked, so that prepareForDeletion and the later
    // delete rules see its real properties.
    object->fireFault();
    if (!object->deletionPrepared_) {
        // Set before the hook runs, so the hook is not entered a second time if it leads back here
        // for the same object. Rollback clears it again.
        object->deletionPrepared_ = true;
        object->prepareForDeletion();
    }
    object->deleted_ = true;
    deleted_.push_back(object);
}

NSManagedObjectPtr NSManagedObjectContext::objectRegisteredForID(const NSManagedObjectID& objectID) const {
    auto it = registered_.find(objectID);
    return it == registered_.end() ? nullptr : it->second;
}

// Keeps the rule of one object per row. If the row's object is already here and filled, it is
// returned untouched and the snapshot is not applied, so a fetch cannot overwrite unsaved edits; a
// fault is filled from the snapshot. Otherwise a new object is built, and only then does created
// become true. The coordinator must be set.
NSManagedObjectPtr NSManagedObjectContext::registerObjectFromSnapshot(const std::shared_ptr<const CDRowSnapshot>& snapshot,
                                                                      bool* created) {
    if (created) *created = false;
    NSManagedObjectID id(snapshot->entity, snapshot->rowID, false, coordinator_->storeID());
    auto it = registered_.find(id);
    if (it != registered_.end()) {
        auto& o = it->second;
        if (o->fault_) {
            fillFromSnapshot(o.get(), snapshot);
            o->awakeFromFetch();
        }
        return o;
    }
    auto entity = snapshot->entity;
    auto o = NSManagedObjectModel::makeObjectForEntity(entity);
    o->context_ = this;
    o->entity_ = entity;
    o->objectID_ = id;
    size_t cols = entity->columns().size();
    o->changed_.assign(cols, 0);
    o->transients_.assign(static_cast<size_t>(entity->transientCount()), CDValue());
    // Transients have no column in the snapshot, so a loaded object starts from their defaults, as
    // a new one does.
    for (auto a : entity->attributes()) {
        if (a->transient && !a->defaultValue.isNil()) o->transients_[static_cast<size_t>(a->transientIndex)] = a->defaultValue;
    }
    o->toOneObjects_.assign(static_cast<size_t>(entity->toOneCount()), {});
    o->toMany_.assign(static_cast<size_t>(entity->toManyCount()), std::nullopt);
    o->toManyChanged_.assign(static_cast<size_t>(entity->toManyCount()), 0);
    fillFromSnapshot(o.get(), snapshot);
    // Registered before the hooks run, so a hook that looks up this same row finds this object and
    // does not build a second one.
    registered_.emplace(id, o);
    o->initWithEntityInsertIntoManagedObjectContext(entity, this);
    o->awakeFromFetch();
    if (created) *created = true;
    return o;
}

// Makes the object equal to a saved row: values replaced, changed flags down, no longer a fault.
// It leaves the to-many lists, their changed flags, the updated flag and the transients alone, so
// callers that need those reset do it themselves. The changed array must already have its size.
void NSManagedObjectContext::fillFromSnapshot(NSManagedObject* o, const std::shared_ptr<const CDRowSnapshot>& snapshot) {
    o->snapshot_ = snapshot;
    o->values_ = snapshot->values;
    std::fill(o->changed_.begin(), o->changed_.end(), 0);
    // These are objects found through the old column values; after new values come in they could
    // point to the wrong target, so they are looked up again when needed.
    for (auto& w : o->toOneObjects_) w.reset();
    o->fault_ = false;
}

// Fills a fault on first use. The row is looked up under the root entity because the whole
// hierarchy shares that table.
void NSManagedObjectContext::fulfillFault(NSManagedObject* object) {
    if (!object->fault_ || !coordinator_) return;
    auto root = object->entity_->rootEntity();
    auto snap = coordinator_->snapshotForRow(root, object->objectID_.rowID(), nullptr);
    // Lowered before awakeFromFetch, so property reads inside the hook don't start another fill,
    // and also when the row is missing, so the lookup is not repeated on each read.
    object->fault_ = false;
    if (snap) {
        fillFromSnapshot(object, snap);
        object->awakeFromFetch();
    } else {
        // The row is gone: the object reads as empty.
        object->values_.assign(object->entity_->columns().size(), CDValue());
    }
}

// Finds or makes the object for an id, doing as little reading as it can. For an entity without
// subentities the result may be a fault whose row was not checked; a missing row then shows up
// when the fault is filled. Use existingObjectWithID when the row has to be there.
NSManagedObjectPtr NSManagedObjectContext::objectWithID(const NSManagedObjectID& objectID) {
    if (!objectID.isValid() || !coordinator_) return nullptr;
    if (auto o = objectRegisteredForID(objectID)) return o;
    // A temporary id means something only to the context that made it, and there it would have
    // been found in registered_ above. Ids of another store cannot be answered by this
    // coordinator.
    if (objectID.isTemporaryID() || objectID.storeID() != coordinator_->storeID()) return nullptr;
    auto entity = objectID.entity();
    if (!entity->subentities.empty() || entity->abstract) {
        // The row's own kind decides the object's class: read it now.
        auto snap = coordinator_->snapshotForRow(entity->rootEntity(), objectID.rowID(), nullptr);
        if (!snap) return nullptr;
        return registerObjectFromSnapshot(snap, nullptr);
    }
    // If the coordinator already has the row's snapshot, the object is filled at once and no fault
    // is needed.
    if (auto snap = coordinator_->cachedSnapshot(entity->rootEntity(), objectID.rowID())) {
        return registerObjectFromSnapshot(snap, nullptr);
    }
    // A fault: filled on first use.
    auto o = NSManagedObjectModel::makeObjectForEntity(entity);
    o->context_ = this;
    o->entity_ = entity;
    o->objectID_ = objectID;
    o->fault_ = true;
    size_t cols = entity->columns().size();
    o->values_.assign(cols, CDValue());
    o->changed_.assign(cols, 0);
    o->transients_.assign(static_cast<size_t>(entity->transientCount()), CDValue());
    o->toOneObjects_.assign(static_cast<size_t>(entity->toOneCount()), {});
    o->toMany_.assign(static_cast<size_t>(entity->toManyCount()), std::nullopt);
    o->toManyChanged_.assign(static_cast<size_t>(entity->toManyCount()), 0);
    // Registered while still a fault, so later fetches and prefetches that meet the row fill this
    // object and don't make another.
    registered_.emplace(objectID, o);
    o->initWithEntityInsertIntoManagedObjectContext(entity, this);
    return o;
}

// Unlike objectWithID, this reads the row of an unregistered id right away and gives null with an
// error if there is none.
NSManagedObjectPtr NSManagedObjectContext::existingObjectWithID(const NSManagedObjectID& objectID, NSError* error) {
    if (!ensureStore(error)) return nullptr;
    if (auto o = objectRegisteredForID(objectID)) {
        o->fireFault();
        return o;
    }
    if (!objectID.isValid() || objectID.isTemporaryID() || objectID.storeID() != coordinator_->storeID()) {
        setError(error, NSError(NSCocoaErrorDomain, NSManagedObjectReferentialIntegrityError, {{"reason", "no such object"}}));
        return nullptr;
    }
    NSError readError;
    auto snap = coordinator_->snapshotForRow(objectID.entity()->rootEntity(), objectID.rowID(), &readError);
    if (!snap) {
        // A null snapshot has two causes. A non-zero code means the read itself failed, and that
        // error is passed on; otherwise the read worked and the row is not there.
        if (readError.code() != 0) setError(error, readError);
        else setError(error, NSError(NSCocoaErrorDomain, NSManagedObjectReferentialIntegrityError, {{"reason", "no such object"}}));
        return nullptr;
    }
    return registerObjectFromSnapshot(snap, nullptr);
}

NSManagedObjectID NSManagedObjectContext::managedObjectIDForURIRepresentation(const std::string& uri) const {
    // x-coredata://<store>/<Entity>/p<row>
    const std::string prefix = "x-coredata://";
    if (!coordinator_ || uri.rfind(prefix, 0) != 0) return {};
    size_t a = uri.find('/', prefix.size());
    if (a == std::string::npos) return {};
    size_t b = uri.find('/', a + 1);
    if (b == std::string::npos || b + 2 > uri.size()) return {};
    std::uint64_t store = std::strtoull(uri.substr(prefix.size(), a - prefix.size()).c_str(), nullptr, 10);
    auto entity = coordinator_->managedObjectModel()->entityNamed(uri.substr(a + 1, b - a - 1));
    if (!entity) return {};
    // The letter t marks a temporary id and any other letter counts as permanent. Nothing here
    // checks that the row exists or that the store is this coordinator's; objectWithID compares
    // the store later.
    bool temporary = uri[b + 1] == 't';
    std::int64_t row = std::strtoll(uri.c_str() + b + 2, nullptr, 10);
    return NSManagedObjectID(entity, row, temporary, store);
}

// A listed update counts only while the object's own flag is up. An object inserted and then
// deleted still counts as a change, so save runs and empties the lists.
bool NSManagedObjectContext::hasChanges() const {
    if (!inserted_.empty() || !deleted_.empty()) return true;
    for (auto* o : updated_) {
        if (o->updated_) return true;
    }
    return false;
}

// The three lists below don't overlap: an object inserted and deleted before a save appears in
// none of them, and isUpdated leaves out inserted and deleted objects. They match what save would
// send.
std::vector<NSManagedObjectPtr> NSManagedObjectContext::insertedObjects() const {
    std::vector<NSManagedObjectPtr> out;
    for (auto& o : inserted_) {
        if (!o->deleted_) out.push_back(o);
    }
    return out;
}

std::vector<NSManagedObjectPtr> NSManagedObjectContext::updatedObjects() const {
    std::vector<NSManagedObjectPtr> out;
    for (auto* o : updated_) {
        if (o->isUpdated()) out.push_back(o->shared_from_this());
    }
    return out;
}

std::vector<NSManagedObjectPtr> NSManagedObjectContext::deletedObjects() const {
    std::vector<NSManagedObjectPtr> out;
    for (auto& o : deleted_) {
        if (!o->inserted_) out.push_back(o);
    }
    return out;
}

std::vector<NSManagedObjectPtr> NSManagedObjectContext::registeredObjects() const {
    std::vector<NSManagedObjectPtr> out;
    out.reserve(registered_.size());
    for (auto& [id, o] : registered_) out.push_back(o);
    return out;
}

// Takes an object out of the context. Erasing from registered_ may drop the context's last
// reference and the object is used again after that, so the caller must hold its own shared_ptr.
// inserted_ and deleted_ are not touched; callers clear those themselves.
void NSManagedObjectContext::forget(NSManagedObject* object) {
    updated_.erase(object);
    registered_.erase(object->objectID_);
    object->clearInMemoryState();
}

// Drops all objects and all unsaved changes, without telling the observers. The loop runs on a
// copy of the map, which keeps the objects alive and the iteration valid while they are being
// cleared.
void NSManagedObjectContext::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto all = registered_;
    for (auto& [id, o] : all) o->clearInMemoryState();
    registered_.clear();
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
}

// Returns to the last saved state without reading the store. Inserted objects go first, as they
// have no saved state to return to; deleted ones become live again, and updated ones get the
// values of their snapshot back.
void NSManagedObjectContext::rollback() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& o : inserted_) forget(o.get());
    inserted_.clear();
    for (auto& o : deleted_) {
        o->deleted_ = false;
        o->deletionPrepared_ = false;
    }
    deleted_.clear();
    // The loop uses a copy because awakeFromSnapshotEvents is subclass code and may change
    // updated_ while it runs.
    auto updated = updated_;
    for (auto* o : updated) {
        if (o->snapshot_) fillFromSnapshot(o, o->snapshot_);
        o->updated_ = false;
        std::fill(o->toManyChanged_.begin(), o->toManyChanged_.end(), 0);
        // The lists may contain unsaved additions and removals, so they are thrown away and read
        // again when next asked for.
        for (auto& s : o->toMany_) s.reset();
        o->awakeFromSnapshotEvents(NSSnapshotEventRollback);
    }
    updated_.clear();
}

// Without merging, the object loses its unsaved changes and becomes a fault again, to be read on
// next use. With merging, the row is read now and the unsaved changes stay on top. Inserted
// objects are ignored, since they have no row to refresh from.
void NSManagedObjectContext::refreshObjectMergeChanges(const NSManagedObjectPtr& object, bool mergeChanges) {
    if (!object || object->context_ != this || object->inserted_ || !coordinator_) return;
    auto root = object->entity_->rootEntity();
    if (!mergeChanges) {
        object->willTurnIntoFault();
        updated_.erase(object.get());
        object->updated_ = false;
        object->snapshot_.reset();
        std::fill(object->changed_.begin(), object->changed_.end(), 0);
        std::fill(object->toManyChanged_.begin(), object->toManyChanged_.end(), 0);
        for (auto& s : object->toMany_) s.reset();
        for (auto& w : object->toOneObjects_) w.reset();
        for (auto& t : object->transients_) t = CDValue();
        object->fault_ = true;
        object->didTurnIntoFault();
        return;
    }
    // Re-read the row from the store, then keep this context's unsaved changes over it.
    std::shared_ptr<CDRowSnapshot> fresh;
    std::string sql = "SELECT " + NSPersistentStoreCoordinator::selectColumns(root, "t0") + " FROM " +
                      quote(root->tableName()) + " t0 WHERE t0.Z_PK = ?1";
    coordinator_->read(sql, {CDValue(object->objectID_.rowID())},
                       [&](SQLite::Statement& st) { fresh = coordinator_->snapshotFromStatement(st, root, 0); }, nullptr);
    if (!fresh) return;
    auto snap = coordinator_->reconcile(fresh);
    // A fault has to be filled before the merge. Left as a fault, it would be filled again on
    // first use and the merged values replaced.
    object->fireFault();
    for (size_t i = 0; i < object->values_.size(); ++i) {
        // A column set here keeps its value and the rest follow the store. If the name was set to
        // B here and another context saved C along with a new date, the object ends with name B
        // and the new date.
        if (!object->changed_[i]) object->values_[i] = snap->values[i];
    }
    for (auto r : object->entity_->relationships()) {
        // The same rule for relationships: a cached target or list is dropped so it follows the
        // new row, unless this context changed it.
        if (!r->toMany && !object->changed_[static_cast<size_t>(r->columnIndex)]) object->toOneObjects_[static_cast<size_t>(r->slotIndex)].reset();
        if (r->toMany && !object->toManyChanged_[static_cast<size_t>(r->slotIndex)]) object->toMany_[static_cast<size_t>(r->slotIndex)].reset();
    }
    // Save takes the expected version from this snapshot, so after the refresh a conflict is
    // judged against the row just read and not the older one.
    object->snapshot_ = snap;
    object->awakeFromSnapshotEvents(NSSnapshotEventRefresh);
}

// ---- relationships ----

void NSManagedObjectContext::loadToMany(NSManagedObject* owner, const NSRelationshipDescription* rel) {
    // A to-many has no column on the owner. Its members are the destination rows whose inverse
    // to-one column holds the owner's row id, so the relationship needs an inverse. The stored
    // answer is then corrected by this context's unsaved changes, in both directions: rows moved
    // away are left out, and new or moved objects are added.
    auto slot = static_cast<size_t>(rel->slotIndex);
    auto inv = rel->inverseRelationship;
    auto dest = rel->destinationEntity;
    std::vector<NSManagedObjectPtr> items;
    // An owner that was not saved yet has no row id for other rows to hold, so the store is not
    // asked and only objects in memory can belong to it.
    if (!owner->objectID_.isTemporaryID() && coordinator_ && coordinator_->hasPersistentStore()) {
        std::vector<std::shared_ptr<CDRowSnapshot>> rows;
        auto root = dest->rootEntity();
        std::string filter = kindFilter(dest, "t0");
        std::string sql = "SELECT " + NSPersistentStoreCoordinator::selectColumns(root, "t0") + " FROM " +
                          quote(root->tableName()) + " t0 WHERE t0." + quote(inv->name) + " = ?1" +
                          (filter.empty() ? "" : " AND " + filter) + " ORDER BY t0.Z_PK";
        // The rows are collected first and registered afterwards, so the subclass hooks that
        // registering calls don't run while the statement is still open.
        coordinator_->read(sql, {CDValue(owner->objectID_.rowID())},
                           [&](SQLite::Statement& st) { rows.push_back(coordinator_->snapshotFromStatement(st, root, 0)); },
                           nullptr);
        for (auto& r : rows) {
            auto o = registerObjectFromSnapshot(coordinator_->reconcile(r), nullptr);
            // This context's own change of the back reference wins over the store's.
            if (o->changed_[static_cast<size_t>(inv->columnIndex)]) continue;
            items.push_back(o);
        }
    }
    // Says whether an object in memory now belongs to the owner. The kind check must come first,
    // because the inverse's slot and column indexes fit only objects of the destination entity. A
    // live linked object decides; without one the row id in the column does, which cannot match an
    // owner that still has a temporary id.
    auto pointsHere = [&](NSManagedObject* o) {
        if (!o->entity_->isKindOfEntity(dest)) return false;
        if (auto t = o->toOneObjects_[static_cast<size_t>(inv->slotIndex)].lock()) return t.get() == owner;
        const CDValue& v = o->values_[static_cast<size_t>(inv->columnIndex)];
        return v.kind() == CDValue::Kind::Integer && !owner->objectID_.isTemporaryID() &&
               v.int64Value() == owner->objectID_.rowID();
    };
    for (auto& o : inserted_) {
        if (pointsHere(o.get()) && std::find(items.begin(), items.end(), o) == items.end()) items.push_back(o);
    }
    for (auto* o : updated_) {
        // pointsHere first: it checks the entity, and only objects of the destination have the column.
        if (pointsHere(o) && o->changed_[static_cast<size_t>(inv->columnIndex)]) {
            auto p = o->shared_from_this();
            if (std::find(items.begin(), items.end(), p) == items.end()) items.push_back(p);
        }
    }
    owner->toMany_[slot] = std::move(items);
}

// Loads a relationship path for many objects with one query per relationship and step, in place of
// one per object. The path "contact.company" is split into contact, handled here for all objects,
// and company, handled by the recursive call on the objects reached.
void NSManagedObjectContext::prefetch(const std::vector<NSManagedObjectPtr>& objects, const std::string& keyPath) {
    if (objects.empty() || !coordinator_) return;
    size_t dot = keyPath.find('.');
    std::string first = keyPath.substr(0, dot);
    std::string rest = dot == std::string::npos ? "" : keyPath.substr(dot + 1);
    std::vector<NSManagedObjectPtr> reached;
    // Objects of several entities may share the key (a parent fetch): group by relationship.
    std::map<const NSRelationshipDescription*, std::vector<NSManagedObjectPtr>> byRel;
    for (auto& o : objects) {
        if (!o || !o->entity_) continue;
        if (auto rel = o->entity_->relationshipNamed(first)) byRel[rel].push_back(o);
    }
    for (auto& [rel, owners] : byRel) {
        if (rel->toMany) {
            auto inv = rel->inverseRelationship;
            auto dest = rel->destinationEntity;
            auto root = dest->rootEntity();
            nlohmann::json ids = nlohmann::json::array();
            std::unordered_map<std::int64_t, NSManagedObject*> byRow;
            for (auto& o : owners) {
                // Owners without a row and owners whose list is already in memory are left out, so
                // an existing list with unsaved changes is not replaced.
                if (o->objectID_.isTemporaryID() || o->toMany_[static_cast<size_t>(rel->slotIndex)]) continue;
                ids.push_back(o->objectID_.rowID());
                byRow[o->objectID_.rowID()] = o.get();
            }
            if (!ids.empty()) {
                std::vector<std::shared_ptr<CDRowSnapshot>> rows;
                std::string filter = kindFilter(dest, "t0");
                std::string sql = "SELECT " + NSPersistentStoreCoordinator::selectColumns(root, "t0") + " FROM " +
                                  quote(root->tableName()) + " t0 WHERE t0." + quote(inv->name) +
                                  " IN (SELECT value FROM json_each(?1))" + (filter.empty() ? "" : " AND " + filter) +
                                  " ORDER BY t0.Z_PK";
                // All ids travel as one JSON array in a single parameter, which json_each unpacks.
                // The statement text stays the same for any number of owners and does not run into
                // SQLite's limit on bound parameters.
                coordinator_->read(sql, {CDValue(ids.dump())},
                                   [&](SQLite::Statement& st) { rows.push_back(coordinator_->snapshotFromStatement(st, root, 0)); },
                                   nullptr);
                std::unordered_map<NSManagedObject*, std::vector<NSManagedObjectPtr>> groups;
                // Each owner asked for gets a group before the rows are sorted in. One without
                // children thus ends with an empty list that counts as loaded, and is not queried
                // again later.
                for (auto& [row, owner] : byRow) groups[owner];
                for (auto& r : rows) {
                    auto o = registerObjectFromSnapshot(coordinator_->reconcile(r), nullptr);
                    // The owner is found through the row just read, not through the registered
                    // object, which may be an older one with other values. Where this context
                    // changed the back reference itself, the row is skipped and the loops below
                    // decide.
                    const CDValue& back = r->values[static_cast<size_t>(inv->columnIndex)];
                    auto it = byRow.find(back.int64Value());
                    if (it == byRow.end() || o->changed_[static_cast<size_t>(inv->columnIndex)]) continue;
                    groups[it->second].push_back(o);
                }
                for (auto& [owner, items] : groups) {
                    // Pending changes of this context: as loadToMany does.
                    for (auto& o : inserted_) {
                        if (o->entity_->isKindOfEntity(dest)) {
                            if (auto t = o->toOneObjects_[static_cast<size_t>(inv->slotIndex)].lock();
                                t.get() == owner && std::find(items.begin(), items.end(), o) == items.end())
                                items.push_back(o);
                        }
                    }
                    for (auto* o : updated_) {
                        if (o->entity_->isKindOfEntity(dest) && o->changed_[static_cast<size_t>(inv->columnIndex)]) {
                            auto t = o->toOneObjects_[static_cast<size_t>(inv->slotIndex)].lock();
                            const CDValue& v = o->values_[static_cast<size_t>(inv->columnIndex)];
                            bool here = t ? t.get() == owner
                                          : (v.kind() == CDValue::Kind::Integer && v.int64Value() == owner->objectID_.rowID());
                            auto p = o->shared_from_this();
                            if (here && std::find(items.begin(), items.end(), p) == items.end()) items.push_back(p);
                        }
                    }
                    owner->toMany_[static_cast<size_t>(rel->slotIndex)] = std::move(items);
                }
            }
            if (!rest.empty()) {
                for (auto& o : owners) {
                    // Lists that were in memory before this call count too, so the rest of the
                    // path is also followed for owners the query left out.
                    auto& set = o->toMany_[static_cast<size_t>(rel->slotIndex)];
                    if (set) reached.insert(reached.end(), set->begin(), set->end());
                }
            }
        } else {
            auto dest = rel->destinationEntity;
            auto root = dest->rootEntity();
            nlohmann::json ids = nlohmann::json::array();
            for (auto& o : owners) {
                const CDValue& v = o->values_[static_cast<size_t>(rel->columnIndex)];
                if (v.kind() != CDValue::Kind::Integer) continue;
                NSManagedObjectID id(dest, v.int64Value(), false, coordinator_->storeID());
                auto existing = objectRegisteredForID(id);
                // A filled object needs no read. A registered fault does go into the query, and
                // registerObjectFromSnapshot then fills it in place.
                if (existing && !existing->fault_) continue;
                ids.push_back(v.int64Value());
            }
            if (!ids.empty()) {
                std::vector<std::shared_ptr<CDRowSnapshot>> rows;
                std::string sql = "SELECT " + NSPersistentStoreCoordinator::selectColumns(root, "t0") + " FROM " +
                                  quote(root->tableName()) + " t0 WHERE t0.Z_PK IN (SELECT value FROM json_each(?1))";
                coordinator_->read(sql, {CDValue(ids.dump())},
                                   [&](SQLite::Statement& st) { rows.push_back(coordinator_->snapshotFromStatement(st, root, 0)); },
                                   nullptr);
                // Registering is all that is needed: registered_ keeps the targets alive, while
                // the owners' own links to them are weak.
                for (auto& r : rows) registerObjectFromSnapshot(coordinator_->reconcile(r), nullptr);
            }
            if (!rest.empty()) {
                for (auto& o : owners) {
                    if (auto t = o->objectForKey(first)) reached.push_back(t);
                }
            }
        }
    }
    // The recursion ends when the path is used up. An object reached from several owners may be
    // listed more than once, which costs a repeated id in the query but does not change the
    // result.
    if (!rest.empty()) prefetch(reached, rest);
}

// ---- fetching ----

bool NSManagedObjectContext::fetchRows(const NSFetchRequest& request, const NSEntityDescription* entity,
                                       std::vector<std::shared_ptr<const CDRowSnapshot>>& rows, std::size_t extraLimit,
                                       NSError* error) {
    // Turns a request into one SELECT on the root's table. The predicate and the sort keys both
    // add joins, the entity filter narrows the kinds, and the rows come back as reconciled
    // snapshots. A non-zero extraLimit says that the caller will still add or remove objects and
    // apply the offset itself.
    auto root = entity->rootEntity();
    std::string joins, where;
    std::vector<CDValue> params;
    if (request.predicate()) {
        NSPredicate::SQL sql;
        std::string why;
        if (!request.predicate()->sqlForEntity(entity, sql, &why)) {
            setError(error, NSError(NSCocoaErrorDomain, NSCoreDataError, {{"reason", why}}));
            return false;
        }
        joins = sql.joins;
        where = sql.where;
        params = std::move(sql.parameters);
    }
    std::string order;
    int aliasCounter = 0;
    for (auto& sd : request.sortDescriptors()) {
        std::string expr, why;
        if (!sortExpression(entity, sd, joins, aliasCounter, expr, why)) {
            setError(error, NSError(NSCocoaErrorDomain, NSCoreDataError, {{"reason", why}}));
            return false;
        }
        order += expr + ", ";
    }
    std::string filter = request.includesSubentities() ? kindFilter(entity, "t0") : "t0.Z_ENT = '" + entity->name + "'";
    std::string sql = "SELECT " + NSPersistentStoreCoordinator::selectColumns(root, "t0") + " FROM " +
                      quote(root->tableName()) + " t0" + joins;
    std::string conds = filter;
    // The parentheses keep an OR inside the predicate from escaping the entity filter.
    if (!where.empty()) conds += (conds.empty() ? "" : " AND ") + std::string("(") + where + ")";
    if (!conds.empty()) sql += " WHERE " + conds;
    // The row id closes every order, so rows with equal sort values come back in the same order
    // each time and pages cut by limit and offset don't shift.
    sql += " ORDER BY " + order + "t0.Z_PK";
    if (request.fetchLimit() > 0) {
        // With limit 10 and offset 5 and nothing pending this gives LIMIT 10 OFFSET 5. With
        // extraLimit 3 it gives LIMIT 18 and no OFFSET: the rows to be skipped must come along,
        // because which ones they are is known only after the pending changes are mixed in.
        std::size_t limit = request.fetchLimit() + extraLimit;
        if (extraLimit > 0) limit += request.fetchOffset();
        sql += " LIMIT " + std::to_string(limit);
        if (extraLimit == 0 && request.fetchOffset() > 0) sql += " OFFSET " + std::to_string(request.fetchOffset());
    } else if (request.fetchOffset() > 0 && extraLimit == 0) {
        // SQLite takes OFFSET only after a LIMIT, and -1 stands for no limit.
        sql += " LIMIT -1 OFFSET " + std::to_string(request.fetchOffset());
    }
    std::vector<std::shared_ptr<CDRowSnapshot>> fresh;
    if (!coordinator_->read(sql, params, [&](SQLite::Statement& st) { fresh.push_back(coordinator_->snapshotFromStatement(st, root, 0)); },
                            error))
        return false;
    rows.reserve(fresh.size());
    for (auto& r : fresh) rows.push_back(coordinator_->reconcile(r));
    return true;
}

std::optional<std::vector<NSManagedObjectPtr>> NSManagedObjectContext::executeFetchRequest(const NSFetchRequest& request,
                                                                                            NSError* error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!ensureStore(error)) return std::nullopt;
    const NSEntityDescription* entity = request.entity();
    if (!entity) entity = coordinator_->managedObjectModel()->entityNamed(request.entityName());
    // An entity of another model object is refused like an unknown name, since its column and slot
    // indexes need not fit this store's rows.
    if (!entity || entity->managedObjectModel != coordinator_->managedObjectModel().get()) {
        setError(error, NSError(NSCocoaErrorDomain, NSCoreDataError, {{"reason", "no entity named " + request.entityName()}}));
        return std::nullopt;
    }
    // Pending changes of this context that bear on the result.
    std::vector<NSManagedObjectPtr> pendingInserted;
    std::size_t deletedOfKind = 0;
    if (request.includesPendingChanges()) {
        // Objects inserted here are not in the store yet, so the predicate is run on them in
        // memory. Ones already deleted again are passed over.
        for (auto& o : inserted_) {
            if (o->deleted_ || !o->entity_->isKindOfEntity(entity)) continue;
            if (!request.includesSubentities() && o->entity_ != entity) continue;
            if (!request.predicate() || request.predicate()->evaluateWithObject(o.get())) pendingInserted.push_back(o);
        }
        for (auto& o : deleted_) {
            // Counts without testing the predicate, so it may be higher than the number of rows
            // really dropped below; that only fetches a few rows more.
            if (o->entity_->isKindOfEntity(entity)) ++deletedOfKind;
        }
    }
    bool adjust = !pendingInserted.empty() || deletedOfKind > 0;
    std::vector<std::shared_ptr<const CDRowSnapshot>> rows;
    // Reads enough rows to fill the limit after deleted ones drop out: limit 10 with 2 deletions
    // asks for 13. The extra 1 keeps the number above zero when there are just insertions, which
    // is how fetchRows learns to leave the offset to this method.
    if (!fetchRows(request, entity, rows, adjust ? deletedOfKind + 1 : 0, error)) return std::nullopt;
    std::vector<NSManagedObjectPtr> result;
    result.reserve(rows.size() + pendingInserted.size());
    for (auto& r : rows) {
        auto o = registerObjectFromSnapshot(r, nullptr);
        // The store still has the rows of objects deleted here but not saved, so they have to be
        // taken out by hand.
        if (o->deleted_ && request.includesPendingChanges()) continue;
        result.push_back(o);
    }
    if (adjust) {
        result.insert(result.end(), pendingInserted.begin(), pendingInserted.end());
        // Inserted objects were put at the end and need sorting into place. With deletions alone
        // and no descriptors, the order from SQL still stands.
        if (!request.sortDescriptors().empty() || !pendingInserted.empty()) sortObjects(result, request.sortDescriptors());
        // Offset and limit are applied after mixing and sorting, in that order. The offset is
        // capped at the size, so one past the end gives an empty result.
        std::size_t offset = std::min(request.fetchOffset(), result.size());
        result.erase(result.begin(), result.begin() + static_cast<long>(offset));
        if (request.fetchLimit() > 0 && result.size() > request.fetchLimit()) result.resize(request.fetchLimit());
    }
    // Runs after the cut, so related rows are loaded just for the objects handed back.
    for (auto& path : request.relationshipKeyPathsForPrefetching()) prefetch(result, path);
    return result;
}

// Fetches full objects and returns their ids, so the objects are registered as well. Ids of
// objects not yet saved are temporary and change with the next save.
std::optional<std::vector<NSManagedObjectID>> NSManagedObjectContext::executeObjectIDFetchRequest(const NSFetchRequest& request,
                                                                                                  NSError* error) {
    auto objects = executeFetchRequest(request, error);
    if (!objects) return std::nullopt;
    std::vector<NSManagedObjectID> ids;
    ids.reserve(objects->size());
    for (auto& o : *objects) ids.push_back(o->objectID());
    return ids;
}

// Failure is reported as NSNotFound, so a caller can tell it from a count of zero.
std::size_t NSManagedObjectContext::countForFetchRequest(const NSFetchRequest& request, NSError* error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!ensureStore(error)) return NSNotFound;
    const NSEntityDescription* entity = request.entity();
    if (!entity) entity = coordinator_->managedObjectModel()->entityNamed(request.entityName());
    if (!entity) {
        setError(error, NSError(NSCocoaErrorDomain, NSCoreDataError, {{"reason", "no entity named " + request.entityName()}}));
        return NSNotFound;
    }
    bool pending = false;
    if (request.includesPendingChanges()) {
        // Looks at the kind alone and ignores the predicate. A pending object that does not match
        // just makes the count take the slower way below, with the same rules as a real fetch.
        for (auto& o : inserted_) pending = pending || o->entity_->isKindOfEntity(entity);
        for (auto& o : deleted_) pending = pending || o->entity_->isKindOfEntity(entity);
    }
    // COUNT(*) knows neither this context's unsaved objects nor limit and offset, so in these
    // cases the fetch is run and its result counted.
    if (pending || request.fetchLimit() > 0 || request.fetchOffset() > 0) {
        auto objects = executeFetchRequest(request, error);
        return objects ? objects->size() : NSNotFound;
    }
    auto root = entity->rootEntity();
    std::string joins, where;
    std::vector<CDValue> params;
    if (request.predicate()) {
        NSPredicate::SQL sql;
        std::string why;
        if (!request.predicate()->sqlForEntity(entity, sql, &why)) {
            setError(error, NSError(NSCocoaErrorDomain, NSCoreDataError, {{"reason", why}}));
            return NSNotFound;
        }
        joins = sql.joins;
        where = sql.where;
        params = std::move(sql.parameters);
    }
    std::string conds = request.includesSubentities() ? kindFilter(entity, "t0") : "t0.Z_ENT = '" + entity->name + "'";
    if (!where.empty()) conds += (conds.empty() ? "" : " AND ") + std::string("(") + where + ")";
    std::string sql = "SELECT COUNT(*) FROM " + quote(root->tableName()) + " t0" + joins + (conds.empty() ? "" : " WHERE " + conds);
    std::size_t count = 0;
    if (!coordinator_->read(sql, params, [&](SQLite::Statement& st) { count = static_cast<std::size_t>(st.getColumn(0).getInt64()); },
                            error))
        return NSNotFound;
    return count;
}

// Reads chosen columns or aggregates straight into dictionaries. No objects are registered and
// unsaved changes are not seen, so the values are those of the store. There is no GROUP BY: as
// soon as a computed property is asked for, the whole selection folds into one row.
std::optional<std::vector<NSFetchDictionary>> NSManagedObjectContext::executeDictionaryFetchRequest(
    const NSFetchRequest& request, NSError* error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!ensureStore(error)) return std::nullopt;
    const NSEntityDescription* entity = request.entity();
    if (!entity) entity = coordinator_->managedObjectModel()->entityNamed(request.entityName());
    if (!entity) {
        setError(error, NSError(NSCocoaErrorDomain, NSCoreDataError, {{"reason", "no entity named " + request.entityName()}}));
        return std::nullopt;
    }
    auto root = entity->rootEntity();
    std::string joins, where;
    std::vector<CDValue> params;
    if (request.predicate()) {
        NSPredicate::SQL sql;
        std::string why;
        if (!request.predicate()->sqlForEntity(entity, sql, &why)) {
            setError(error, NSError(NSCocoaErrorDomain, NSCoreDataError, {{"reason", why}}));
            return std::nullopt;
        }
        joins = sql.joins;
        where = sql.where;
        params = std::move(sql.parameters);
    }
    // The selected properties: attributes (through to-one key paths) or computed expressions.
    struct Out {
        std::string name;
        const NSAttributeDescription* attribute = nullptr;
        // Used for computed columns only; a plain column is decoded by its attribute.
        NSAttributeType type = NSAttributeType::Integer64;
        bool computed = false;
    };
    std::vector<Out> outs;
    std::string select;
    // Selected columns take join aliases from s101 on and sort keys from s201 on, because both
    // write into the same joins string. Up to 100 to-one steps among the selected properties stay
    // clear of the sort keys.
    int aliasCounter = 100;
    // Borrows sortExpression to check a key path and add its joins, then walks the path a second
    // time to find the attribute, which the value decoding needs. An empty result means the path
    // is not usable.
    auto columnFor = [&](const std::string& keyPath, const NSAttributeDescription** attr) -> std::string {
        NSSortDescriptor sd(keyPath, true);
        std::string expr, why;
        if (!sortExpression(entity, sd, joins, aliasCounter, expr, why)) return "";
        // For a path over one relationship, s101."name" ASC becomes s101."name".
        expr = expr.substr(0, expr.size() - 4);  // drop " ASC"
        const NSEntityDescription* e = entity;
        size_t start = 0;
        while (true) {
            size_t dot = keyPath.find('.', start);
            std::string part = keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            auto p = e->propertyNamed(part);
            if (dot == std::string::npos) {
                *attr = p ? p->attribute : nullptr;
                break;
            }
            // Needs no null check: sortExpression already accepted every earlier part of the path
            // as a to-one relationship.
            e = p->relationship->destinationEntity;
            start = dot + 1;
        }
        return expr;
    };
    std::vector<NSFetchRequest::PropertyToFetch> props = request.propertiesToFetch();
    // A request that names no properties gets all stored attributes. Transients are left out
    // because they have no column to select.
    if (props.empty()) {
        for (auto a : entity->attributes()) {
            if (!a->transient) props.emplace_back(a->name);
        }
    }
    for (auto& p : props) {
        Out o;
        std::string expr;
        if (auto name = std::get_if<std::string>(&p)) {
            o.name = *name;
            expr = columnFor(*name, &o.attribute);
            if (expr.empty() || !o.attribute) {
                setError(error, NSError(NSCocoaErrorDomain, NSCoreDataError, {{"reason", "cannot fetch property " + *name}}));
                return std::nullopt;
            }
        } else {
            auto& d = std::get<NSExpressionDescription>(p);
            o.name = d.name;
            o.computed = true;
            o.type = d.expressionResultType;
            const NSAttributeDescription* attr = nullptr;
            std::string col = columnFor(d.keyPath, &attr);
            if (col.empty()) {
                setError(error, NSError(NSCocoaErrorDomain, NSCoreDataError, {{"reason", "cannot compute " + d.keyPath}}));
                return std::nullopt;
            }
            std::string fn;
            // TOTAL gives 0.0 over no rows, where SQL's SUM would give NULL, so a sum is present
            // even for an empty selection. MIN, MAX and AVG do give NULL then, and their keys are
            // missing from the dictionary.
            if (d.function == "sum:") fn = "TOTAL";
            else if (d.function == "count:") fn = "COUNT";
            else if (d.function == "min:") fn = "MIN";
            else if (d.function == "max:") fn = "MAX";
            else if (d.function == "average:") fn = "AVG";
            else {
                setError(error, NSError(NSCocoaErrorDomain, NSCoreDataError, {{"reason", "unknown function " + d.function}}));
                return std::nullopt;
            }
            expr = fn + "(" + col + ")";
        }
        select += (select.empty() ? "" : ", ") + expr;
        // Kept in the same order as the select list, so entry i describes result column i.
        outs.push_back(o);
    }
    std::string conds = request.includesSubentities() ? kindFilter(entity, "t0") : "t0.Z_ENT = '" + entity->name + "'";
    if (!where.empty()) conds += (conds.empty() ? "" : " AND ") + std::string("(") + where + ")";
    std::string order;
    int sortAlias = 200;
    for (auto& sd : request.sortDescriptors()) {
        std::string expr, why;
        if (!sortExpression(entity, sd, joins, sortAlias, expr, why)) {
            setError(error, NSError(NSCocoaErrorDomain, NSCoreDataError, {{"reason", why}}));
            return std::nullopt;
        }
        order += (order.empty() ? "" : ", ") + expr;
    }
    std::string sql = std::string("SELECT ") + (request.returnsDistinctResults() ? "DISTINCT " : "") + select + " FROM " +
                      quote(root->tableName()) + " t0" + joins + (conds.empty() ? "" : " WHERE " + conds);
    if (!order.empty()) sql += " ORDER BY " + order;
    if (request.fetchLimit() > 0) sql += " LIMIT " + std::to_string(request.fetchLimit());
    if (request.fetchOffset() > 0) sql += (request.fetchLimit() > 0 ? "" : " LIMIT -1") + std::string(" OFFSET ") + std::to_string(request.fetchOffset());
    std::vector<NSFetchDictionary> result;
    bool ok = coordinator_->read(sql, params, [&](SQLite::Statement& st) {
        NSFetchDictionary row;
        for (size_t i = 0; i < outs.size(); ++i) {
            int idx = static_cast<int>(i);
            if (!outs[i].computed) {
                NSEntityDescription::Column col{outs[i].name, outs[i].attribute, nullptr};
                CDValue v = NSPersistentStoreCoordinator::readColumn(st, idx, col);
                // An empty value leaves its key out of the dictionary, so callers test for the key
                // and not for a nil entry.
                if (!v.isNil()) row[outs[i].name] = v;
                continue;
            }
            SQLite::Column c = st.getColumn(idx);
            if (c.isNull()) continue;
            switch (outs[i].type) {
                case NSAttributeType::Float:
                case NSAttributeType::Double: row[outs[i].name] = CDValue(c.getDouble()); break;
                case NSAttributeType::Date: row[outs[i].name] = CDValue(Date(c.getDouble())); break;
                // Other result types are cut to whole numbers: a TOTAL of 7.0 becomes 7 and an
                // average of 2.5 becomes 2. Ask for Double to keep the fraction.
                default: row[outs[i].name] = CDValue(static_cast<std::int64_t>(c.getDouble())); break;
            }
        }
        result.push_back(std::move(row));
    }, error);
    if (!ok) return std::nullopt;
    return result;
}

// ---- saving ----

void NSManagedObjectContext::propagateDeletes() {
    // Goes by index because deleteObject appends to deleted_ during the walk, which would break an
    // iterator. The appended objects are reached by the same loop, so a cascade runs down to any
    // depth, and it ends on cycles because deleteObject ignores what is already deleted.
    for (size_t i = 0; i < deleted_.size(); ++i) {
        // A copy of the pointer, not a reference: the list may move its storage when a cascade
        // appends to it.
        auto obj = deleted_[i];
        for (auto rel : obj->entity_->relationships()) {
            auto inv = rel->inverseRelationship;
            if (rel->toMany) {
                auto children = obj->objectsForKey(rel->name);
                for (auto& child : children) {
                    if (rel->deleteRule == NSDeleteRule::Cascade) {
                        deleteObject(child);
                    } else if (rel->deleteRule == NSDeleteRule::Nullify && inv && !child->deleted_) {
                        // The child is cleared only if it still points at the deleted object; one
                        // that was given another parent meanwhile keeps it. The inverse is not
                        // maintained, as the other side is going away.
                        if (child->objectForKey(inv->name) == obj) child->setToOne(inv, nullptr, false);
                    }
                }
            } else {
                auto target = obj->objectForKey(rel->name);
                if (!target) continue;
                if (rel->deleteRule == NSDeleteRule::Cascade) {
                    deleteObject(target);
                } else if (rel->deleteRule == NSDeleteRule::Nullify && inv && !target->deleted_) {
                    // When the other side is a to-many, there is no column to clear there. The
                    // object is taken out of the target's list, and the change is marked with -1
                    // in place of a column index.
                    if (inv->toMany) {
                        target->toManyErase(inv->slotIndex, obj.get());
                        target->markChanged(-1);
                    } else if (target->objectForKey(inv->name) == obj) {
                        target->setToOne(inv, nullptr, false);
                    }
                }
            }
        }
    }
}

// Runs in fixed steps: apply delete rules, check denied deletions, call willSave, build the batch,
// write it, then bring objects and lists to the saved state and tell the listeners. A failure up
// to and including the write returns false with the changes still pending, among them deletions
// added by cascades, so the caller can correct them and try again or roll back.
bool NSManagedObjectContext::save(NSError* error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The mutex is recursive and would let a hook on this thread enter save again in the middle of
    // a batch; this flag stops that.
    if (saving_) {
        setError(error, NSError(NSCocoaErrorDomain, NSPersistentStoreSaveError, {{"reason", "save while saving"}}));
        return false;
    }
    if (!hasChanges()) return true;
    if (!ensureStore(error)) return false;
    saving_ = true;
    // Lowers the flag on every way out. It lives until the end of the method, so a save of this
    // same context from didSave, an observer or a listener is refused with an error as well and
    // has to be made later.
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{saving_};

    // Runs before the check for denied deletions, so objects deleted through a cascade are checked
    // too.
    propagateDeletes();
    // Denied deletions.
    for (auto& obj : deleted_) {
        for (auto rel : obj->entity_->relationships()) {
            if (rel->deleteRule != NSDeleteRule::Deny) continue;
            bool has = rel->toMany ? !obj->objectsForKey(rel->name).empty() : obj->objectForKey(rel->name) != nullptr;
            if (has) {
                setError(error, NSError(NSCocoaErrorDomain, NSValidationRelationshipDeniedDeleteError,
                                        {{"reason", obj->entity_->name + "." + rel->name + " denies the deletion"}}));
                return false;
            }
        }
    }
    // willSave may change more: run it until nothing new appears.
    {
        // Each object is told once per save, however many lists or rounds it appears in. Rounds go
        // on while one of them reached a new object, because a hook may insert, change or delete
        // others. The batch is copied out first since the hooks may alter the lists.
        std::unordered_set<NSManagedObject*> told;
        bool more = true;
        while (more) {
            more = false;
            std::vector<NSManagedObjectPtr> batch;
            for (auto& o : inserted_) batch.push_back(o);
            for (auto* o : updated_) batch.push_back(o->shared_from_this());
            for (auto& o : deleted_) batch.push_back(o);
            for (auto& o : batch) {
                if (told.insert(o.get()).second) {
                    o->willSave();
                    more = true;
                }
            }
        }
        // A hook may have deleted objects, whose delete rules have to be applied before the batch
        // is built.
        propagateDeletes();
    }

    NSPersistentStoreCoordinator::Changes changes;
    changes.failOnConflict = mergePolicy_ == NSErrorMergePolicy;
    changes.synchronous = synchronousSaves_;
    std::vector<NSManagedObjectPtr> insertedObjects, updatedObjects, deletedObjects;
    // Copies the column values and puts the live to-one targets over them. A target inserted in
    // this same save has no row id yet, so the object itself goes in as the value. A target that
    // is being deleted is written as nil, so the row does not keep a reference to it.
    auto rowValues = [](NSManagedObject* o) {
        std::vector<CDValue> values = o->values_;
        for (auto rel : o->entity_->relationships()) {
            if (rel->toMany) continue;
            if (auto t = o->toOneObjects_[static_cast<size_t>(rel->slotIndex)].lock()) {
                values[static_cast<size_t>(rel->columnIndex)] = t->deleted_ ? CDValue() : CDValue(t);
            }
        }
        return values;
    };
    for (auto& o : inserted_) {
        if (o->deleted_) continue;
        for (auto a : o->entity_->attributes()) {
            // A required attribute without a value stops the whole save. Nothing has been written
            // at this point.
            if (!a->optional && !a->transient && o->values_[static_cast<size_t>(a->columnIndex)].isNil()) {
                setError(error, NSError(NSCocoaErrorDomain, NSValidationMissingMandatoryPropertyError,
                                        {{"reason", o->entity_->name + "." + a->name + " is required"}}));
                return false;
            }
        }
        NSPersistentStoreCoordinator::InsertRow row;
        row.entity = o->entity_;
        row.values = rowValues(o.get());
        row.object = o.get();
        changes.inserts.push_back(std::move(row));
        insertedObjects.push_back(o);
    }
    for (auto* o : updated_) {
        if (!o->isUpdated() || o->deleted_) continue;
        NSPersistentStoreCoordinator::UpdateRow row;
        row.entity = o->entity_;
        row.rowID = o->objectID_.rowID();
        // The version this context last saw, which lets the coordinator notice that another save
        // changed the row in between; 0 stands for no snapshot.
        row.expectedVersion = o->snapshot_ ? o->snapshot_->version : 0;
        row.previous = o->snapshot_;
        for (size_t i = 0; i < o->changed_.size(); ++i) {
            if (o->changed_[i]) row.changedColumns.push_back(static_cast<int>(i));
        }
        row.values = rowValues(o);
        changes.updates.push_back(std::move(row));
        updatedObjects.push_back(o->shared_from_this());
    }
    for (auto& o : deleted_) {
        // Inserted and deleted without a save between, so there is no row to delete.
        if (o->inserted_) continue;
        changes.deletes.push_back({o->entity_, o->objectID_.rowID()});
        deletedObjects.push_back(o);
    }

    // The coordinator gets the whole batch in one call and fills in the new row ids and snapshots.
    // Until it succeeds, nothing in this context's lists has been changed by the write.
    if (!coordinator_->saveChanges(changes, error)) return false;

    // The new saved state.
    ObjectChanges report;
    // The report for other contexts carries ids as text and no objects, since objects belong to
    // one context and thread. The coordinator's number lets a receiver ignore saves made to
    // another store.
    nlohmann::json info = {{"coordinator", coordinator_->storeID()},
                           {NSInsertedObjectsKey, nlohmann::json::array()},
                           {NSUpdatedObjectsKey, nlohmann::json::array()},
                           {NSDeletedObjectsKey, nlohmann::json::array()},
                           {"updatedKeys", nlohmann::json::object()}};
    for (size_t i = 0; i < changes.inserts.size(); ++i) {
        auto& o = insertedObjects[i];
        // The map is keyed by id, so the entry must go out under the temporary id before the
        // object gets its permanent one. insertedObjects runs parallel to changes.inserts, index
        // for index. All ids are replaced in this first pass, before any object is filled in the
        // second.
        registered_.erase(o->objectID_);
        o->objectID_ = NSManagedObjectID(o->entity_, changes.inserts[i].rowID, false, coordinator_->storeID());
        registered_[o->objectID_] = o;
    }
    for (size_t i = 0; i < changes.inserts.size(); ++i) {
        auto& o = insertedObjects[i];
        fillFromSnapshot(o.get(), changes.inserts[i].snapshot);
        o->inserted_ = false;
        o->updated_ = false;
        std::fill(o->toManyChanged_.begin(), o->toManyChanged_.end(), 0);
        report.inserted.push_back(o);
        info[NSInsertedObjectsKey].push_back(o->objectID_.URIRepresentation());
    }
    for (size_t i = 0; i < changes.updates.size(); ++i) {
        auto& o = updatedObjects[i];
        auto& up = changes.updates[i];
        // Taken before fillFromSnapshot lowers the changed flags; afterwards the list would be
        // empty.
        std::set<std::string> keys = o->changedKeys();
        if (!up.snapshot) {
            // Deleted by another context meanwhile.
            forget(o.get());
            report.deleted.push_back(o);
            info[NSDeletedObjectsKey].push_back(o->objectID_.URIRepresentation());
            continue;
        }
        // fillFromSnapshot drops the to-one links, but the saved row was built from these very
        // links, so they are put back and need no new lookup.
        auto keepTo = o->toOneObjects_;
        fillFromSnapshot(o.get(), up.snapshot);
        o->toOneObjects_ = keepTo;
        o->updated_ = false;
        std::fill(o->toManyChanged_.begin(), o->toManyChanged_.end(), 0);
        report.updated.push_back(o);
        report.updatedKeys[o.get()] = keys;
        std::string uri = o->objectID_.URIRepresentation();
        info[NSUpdatedObjectsKey].push_back(uri);
        info["updatedKeys"][uri] = keys;
    }
    for (auto& o : deletedObjects) {
        report.deleted.push_back(o);
        info[NSDeletedObjectsKey].push_back(o->objectID_.URIRepresentation());
    }
    // Goes over the full list, including objects that were inserted and deleted without ever being
    // saved; those are forgotten too, though not reported.
    for (auto& o : deleted_) {
        forget(o.get());
        o->deleted_ = false;
    }
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
    // Called after the lists are emptied, so a change made in didSave is tracked afresh and waits
    // for the next save.
    for (auto& o : report.inserted) o->didSave();
    for (auto& o : report.updated) o->didSave();
    for (auto& o : report.deleted) o->didSave();

    notifyObservers(report);
    {
        std::vector<std::function<void(NSManagedObjectContext*, const nlohmann::json&)>> ls;
        {
            // The listeners are copied under the lock and called without it, so a listener may add
            // or remove listeners itself. One that another thread removes at this moment may still
            // get this last call.
            std::lock_guard<std::mutex> l(listenersMutex());
            for (auto& [k, f] : listeners()) ls.push_back(f);
        }
        for (auto& f : ls) f(this, info);
    }
    NSNotificationCenter::defaultCenter().postNotification(
        NSNotification(NSManagedObjectContextDidSaveNotification, this, info, std::weak_ptr<NSManagedObjectContext>(weak_from_this())));
    return true;
}

// ---- merging ----

NSManagedObjectContext::SavedIDs NSManagedObjectContext::savedIDsFromUserInfo(const nlohmann::json& info,
                                                                              const NSPersistentStoreCoordinator* coordinator) {
    // Turns the info that save sends back into ids. Entries of the wrong type and ids that don't
    // parse, such as those of an unknown entity, are skipped one by one, so a partly readable
    // report still gives what it can.
    SavedIDs saved;
    if (!info.is_object() || !coordinator) return saved;
    saved.coordinatorID = info.value("coordinator", std::uint64_t(0));
    // A short-lived context used just for its URI parser, which needs a coordinator for the model.
    // The coordinator is assigned directly, and the cast drops const because the member is not
    // const.
    NSManagedObjectContext resolver(NSManagedObjectContextConcurrencyType::ConfinementConcurrencyType);
    resolver.coordinator_ = std::const_pointer_cast<NSPersistentStoreCoordinator>(coordinator->shared_from_this());
    auto read = [&](const char* key, std::vector<NSManagedObjectID>& out) {
        if (!info.contains(key) || !info[key].is_array()) return;
        for (auto& u : info[key]) {
            if (!u.is_string()) continue;
            auto id = resolver.managedObjectIDForURIRepresentation(u.get<std::string>());
            if (id.isValid()) out.push_back(id);
        }
    };
    read(NSInsertedObjectsKey, saved.inserted);
    read(NSUpdatedObjectsKey, saved.updated);
    read(NSDeletedObjectsKey, saved.deleted);
    if (info.contains("updatedKeys") && info["updatedKeys"].is_object()) {
        for (auto& [uri, keys] : info["updatedKeys"].items()) {
            auto id = resolver.managedObjectIDForURIRepresentation(uri);
            if (!id.isValid()) continue;
            std::vector<std::string> k;
            for (auto& x : keys) {
                if (x.is_string()) k.push_back(x.get<std::string>());
            }
            saved.updatedKeys[id] = k;
        }
    }
    resolver.coordinator_.reset();
    return saved;
}

void NSManagedObjectContext::mergeChangesFromContextDidSaveNotification(const NSNotification& notification) {
    if (!coordinator_) return;
    mergeChangesFromSavedIDs(savedIDsFromUserInfo(notification.userInfo, coordinator_.get()));
}

// The mutex is held while the observers run; applySavedIDs takes it a second time, which the
// recursive mutex allows.
void NSManagedObjectContext::mergeChangesFromSavedIDs(const SavedIDs& saved) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ObjectChanges report;
    applySavedIDs(saved, report);
    notifyObservers(report);
}

void NSManagedObjectContext::notifyChangeObservers(const ObjectChanges& changes) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    notifyObservers(changes);
}

// Joins a later report into an earlier one, so the order of the two matters. If the first holds X
// as inserted and the second holds X as updated with the key name, X stays listed as inserted only
// and name is added to its keys.
void NSManagedObjectContext::addChanges(ObjectChanges& into, ObjectChanges&& more) {
    if (into.inserted.empty() && into.updated.empty() && into.deleted.empty()) {
        into = std::move(more);
        return;
    }
    auto erase = [](std::vector<NSManagedObjectPtr>& list, const std::unordered_set<const NSManagedObject*>& gone) {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const NSManagedObjectPtr& o) { return gone.count(o.get()) > 0; }),
                   list.end());
    };
    // A later deletion ends an earlier insertion or update: the object is reported deleted only.
    if (!more.deleted.empty()) {
        std::unordered_set<const NSManagedObject*> gone;
        for (auto& o : more.deleted) gone.insert(o.get());
        erase(into.inserted, gone);
        erase(into.updated, gone);
        for (auto* o : gone) into.updatedKeys.erase(o);
        // Keeps an object that both reports call deleted from being listed twice.
        std::unordered_set<const NSManagedObject*> had;
        for (auto& o : into.deleted) had.insert(o.get());
        for (auto& o : more.deleted) {
            if (had.insert(o.get()).second) into.deleted.push_back(std::move(o));
        }
    }
    std::unordered_set<const NSManagedObject*> known;
    for (auto& o : into.inserted) known.insert(o.get());
    for (auto& o : into.updated) known.insert(o.get());
    for (auto& o : more.inserted) {
        if (known.insert(o.get()).second) into.inserted.push_back(std::move(o));
    }
    // An update of an object reported already (inserted or updated) adds its keys only.
    for (auto& o : more.updated) {
        if (known.insert(o.get()).second) into.updated.push_back(o);
    }
    for (auto& [object, keys] : more.updatedKeys) into.updatedKeys[object].insert(keys.begin(), keys.end());
}

void NSManagedObjectContext::applySavedIDs(const SavedIDs& saved, ObjectChanges& report) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The ids mean nothing in another store, where the same row number would be a different row.
    if (!coordinator_ || saved.coordinatorID != coordinator_->storeID()) return;
    // Drops the loaded to-many lists of the registered parents that a row points to, so they are
    // read again on next use. A list this context changed itself is kept. It takes the values as
    // an argument because a moved row has an old and a new parent.
    auto invalidateParents = [&](NSManagedObject* o, const std::vector<CDValue>& values) {
        for (auto rel : o->entity_->relationships()) {
            if (rel->toMany || !rel->inverseRelationship || !rel->inverseRelationship->toMany) continue;
            const CDValue& v = values[static_cast<size_t>(rel->columnIndex)];
            if (v.kind() != CDValue::Kind::Integer) continue;
            auto parent = objectRegisteredForID(NSManagedObjectID(rel->destinationEntity, v.int64Value(), false, coordinator_->storeID()));
            if (parent && !parent->toManyChanged_[static_cast<size_t>(rel->inverseRelationship->slotIndex)])
                parent->toMany_[static_cast<size_t>(rel->inverseRelationship->slotIndex)].reset();
        }
    };
    for (auto& id : saved.updated) {
        auto o = objectRegisteredForID(id);
        // Rows without an object here need no merging; a later fetch reads them as they are.
        if (!o) continue;
        auto snap = coordinator_->snapshotForRow(id.entity()->rootEntity(), id.rowID(), nullptr);
        if (!snap) continue;
        // A fault has no values to merge and will read the new row on first use. It is reported
        // without keys.
        if (o->fault_) {
            report.updated.push_back(o);
            continue;
        }
        std::set<std::string> keys;
        auto& cols = o->entity_->columns();
        std::vector<CDValue> before = o->values_;
        for (size_t i = 0; i < o->values_.size(); ++i) {
            if (o->changed_[i]) continue;  // the in-memory value wins
            // Only columns that really differ become changed keys and lose their cached link, so
            // setting an equal value elsewhere causes no work here.
            if (!(o->values_[i] == snap->values[i])) {
                keys.insert(cols[i].name);
                o->values_[i] = snap->values[i];
                if (cols[i].relationship) o->toOneObjects_[static_cast<size_t>(cols[i].relationship->slotIndex)].reset();
            }
        }
        auto it = saved.updatedKeys.find(id);
        // The saver's keys are added even if no column differed. This is how changes of a to-many
        // arrive, since it has no column to compare; its loaded list is dropped unless this
        // context changed it.
        if (it != saved.updatedKeys.end()) {
            for (auto& k : it->second) {
                keys.insert(k);
                if (auto rel = o->entity_->relationshipNamed(k); rel && rel->toMany && !o->toManyChanged_[static_cast<size_t>(rel->slotIndex)])
                    o->toMany_[static_cast<size_t>(rel->slotIndex)].reset();
            }
        }
        // Called with the values before and after the merge: for a row moved from parent 3 to
        // parent 5, the first call drops the list of 3 and the second that of 5.
        invalidateParents(o.get(), before);
        invalidateParents(o.get(), o->values_);
        // Moves the version this context expects up to the merged row, so its next save of the
        // object is not measured against the old one.
        o->snapshot_ = snap;
        o->awakeFromSnapshotEvents(NSSnapshotEventRefresh);
        // The hook runs once all columns, lists and the snapshot are in place, so it reads a
        // consistent object.
        for (auto& k : keys) o->didChangeValueForKey(k);
        report.updated.push_back(o);
        report.updatedKeys[o.get()] = keys;
    }
    for (auto& id : saved.inserted) {
        auto snap = coordinator_->snapshotForRow(id.entity()->rootEntity(), id.rowID(), nullptr);
        if (!snap) continue;
        // Parents here whose to-many gains the new row.
        for (auto rel : snap->entity->relationships()) {
            if (rel->toMany || !rel->inverseRelationship || !rel->inverseRelationship->toMany) continue;
            const CDValue& v = snap->values[static_cast<size_t>(rel->columnIndex)];
            if (v.kind() != CDValue::Kind::Integer) continue;
            auto parent = objectRegisteredForID(NSManagedObjectID(rel->destinationEntity, v.int64Value(), false, coordinator_->storeID()));
            if (parent && !parent->toManyChanged_[static_cast<size_t>(rel->inverseRelationship->slotIndex)])
                parent->toMany_[static_cast<size_t>(rel->inverseRelationship->slotIndex)].reset();
        }
        bool wanted = false;
        // A new row becomes an object here only if some observer asked for its kind or, with a
        // null entity, for all kinds. Otherwise just the parents' lists are refreshed and the row
        // is left for a later fetch.
        for (auto& [token, entity] : observerEntities_) wanted = wanted || !entity || snap->entity->isKindOfEntity(entity);
        if (wanted) report.inserted.push_back(registerObjectFromSnapshot(snap, nullptr));
    }
    for (auto& id : saved.deleted) {
        auto o = objectRegisteredForID(id);
        if (!o) continue;
        for (auto rel : o->entity_->relationships()) {
            if (rel->toMany || !rel->inverseRelationship || !rel->inverseRelationship->toMany) continue;
            if (auto parent = o->objectForKey(rel->name)) parent->toManyErase(rel->inverseRelationship->slotIndex, o.get());
            // Removing a row that left is not a change of this context's own.
            if (auto parent = o->objectForKey(rel->name))
                parent->toManyChanged_[static_cast<size_t>(rel->inverseRelationship->slotIndex)] = 0;
        }
        // A row deleted elsewhere also ends this context's own plans for it, unsaved changes
        // included. It leaves the lists before forget clears its state, and o keeps it alive for
        // the report.
        inserted_.erase(std::remove(inserted_.begin(), inserted_.end(), o), inserted_.end());
        deleted_.erase(std::remove(deleted_.begin(), deleted_.end(), o), deleted_.end());
        forget(o.get());
        report.deleted.push_back(o);
    }
}

// The entity limits which newly inserted rows are turned into objects during a merge; null means
// all. It does not filter the calls: each observer gets the whole report and picks out what it
// needs.
int NSManagedObjectContext::addChangeObserver(ChangeObserver observer, const NSEntityDescription* entity) {
    int token = nextObserver_++;
    observers_[token] = std::move(observer);
    observerEntities_[token] = entity;
    return token;
}

void NSManagedObjectContext::removeChangeObserver(int token) {
    observers_.erase(token);
    observerEntities_.erase(token);
}

void NSManagedObjectContext::notifyObservers(const ObjectChanges& changes) {
    if (observers_.empty()) return;
    if (changes.inserted.empty() && changes.updated.empty() && changes.deleted.empty()) return;
    // Runs over a copy, so observers may add or remove observers. One removed during the round is
    // no longer called, and one added during it waits for the next report.
    auto copy = observers_;
    for (auto& [token, fn] : copy) {
        if (observers_.count(token)) fn(changes);
    }
}

// The listener hears the saves of every context in the process. It runs on the thread that saves,
// while that context's mutex is still held, so it should hand longer work on to elsewhere.
int NSManagedObjectContext::addDidSaveListener(std::function<void(NSManagedObjectContext*, const nlohmann::json&)> listener) {
    std::lock_guard<std::mutex> l(listenersMutex());
    int token = gNextListener++;
    listeners()[token] = std::move(listener);
    return token;
}

void NSManagedObjectContext::removeDidSaveListener(int token) {
    std::lock_guard<std::mutex> l(listenersMutex());
    listeners().erase(token);
}
