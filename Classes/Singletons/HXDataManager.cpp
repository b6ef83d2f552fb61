#include "Classes/Singletons/HXDataManager.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HuxloEntityRegistration.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"

#include "Platform/CoreData/NSEntityDescription.h"
#include "Platform/CoreData/NSExpressionDescription.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PlatformClock.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <utility>

namespace {

// The shared instance is made once and never destroyed: work on the queues' threads may hold it
// at any time, also while the process exits or while its store is replaced.
std::once_flag gInstanceOnce;
HXDataManager* gInstance = nullptr;

// The context of the innermost open scope on this thread (see ThreadContextScope).
thread_local NSManagedObjectContextPtr tScopeContext;

// User-defaults keys of the sync steps that a rebuilt or destroyed store invalidates.
constexpr const char* kLastAddressBookScan = "HXLastAddressBookScan";
constexpr const char* kTimeLastDidFullRefresh = "HXTimeLastDidFullRefresh";
constexpr const char* kTimeLastDidFullRefreshGroups = "HXTimeLastDidFullRefreshGroups";
constexpr const char* kTimeLastDidFullRefreshDMs = "HXTimeLastDidFullRefreshDMs";
// The view manager's record of the conversation shown last ("group-<id>" or "user-<id>").
constexpr const char* kLastChatViewed = "HXLastChatViewed";


// The SQLite file with its log and shared-memory index. A stale log left beside a new file
// would be replayed into it, so all three go together.
void removeStoreFiles(const std::string& path, bool logFailures) {
    const char* suffixes[] = {"", "-wal", "-shm"};
    const char* names[] = {"db file", "db wal file", "db shm file"};
    for (int i = 0; i < 3; ++i) {
        std::error_code ec;
        std::string p = path + suffixes[i];
        std::filesystem::remove(p, ec);
        if (ec && logFailures) HXLog("couldn't delete %s %s", names[i], ec.message().c_str());
    }
}

// Background saves waiting to be merged into the main context, in the order they were saved.
struct PendingMerge {
    std::weak_ptr<NSManagedObjectContext> context;
    NSManagedObjectContext::SavedIDs ids;
};
struct PendingMerges {
    std::mutex mutex;
    std::deque<PendingMerge> saves;
};
PendingMerges& pendingMerges() {
    // Never destroyed: a saving thread may still hand a save over while the process ends.
    static auto* merges = new PendingMerges;
    return *merges;
}

std::optional<std::string> lastChatViewed() {
    auto v = NSUserDefaults::standardUserDefaults().objectForKey(kLastChatViewed);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

}  // namespace

HXDataManager& HXDataManager::sharedInstance() {
    std::call_once(gInstanceOnce, [] { gInstance = new HXDataManager; });
    return *gInstance;
}

HXDataManager::ThreadContextScope::ThreadContextScope(NSManagedObjectContextPtr context)
    : previous_(std::exchange(tScopeContext, std::move(context))) {}

HXDataManager::ThreadContextScope::~ThreadContextScope() { tScopeContext = std::move(previous_); }

HXDataManager::HXDataManager() {
    NSNotificationCenter::defaultCenter().addObserver(&observerOwner_, NSManagedObjectContextDidSaveNotification, nullptr,
                                                      [this](const NSNotification& n) { mergeChanges(n); });
}

HXDataManager::~HXDataManager() { NSNotificationCenter::defaultCenter().removeObserver(&observerOwner_); }

void HXDataManager::resetForTesting() {
    auto& m = sharedInstance();
    // What the dropped stack owned goes after the locks are released (a context's last
    // reference may be here).
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    NSManagedObjectContextPtr main;
    {
        std::lock_guard<std::recursive_mutex> lock(m.storeLock_);
        coordinator = std::move(m.persistentStoreCoordinator_);
        m.persistentStoreCoordinator_.reset();
        m.openError_.reset();
        m.openRetryAfter_ = 0;
        m.openFailures_ = 0;
        std::lock_guard<std::mutex> cl(m.contextLock_);
        main = std::move(m.mainContext_);
        m.mainContext_.reset();
    }
    {
        std::lock_guard<std::mutex> lock(m.cacheLock_);
        m.templateCache_.clear();
        m.templateParses_ = 0;
    }
    // As after a rebuild, contexts other threads still hold fail from now on rather than
    // writing into the file the next test opens again.
    if (coordinator) coordinator->removePersistentStore();
    NSThread::currentThread()->threadDictionary().erase(kThreadContextKey);
    NSThread::currentThread()->threadDictionary().erase(kThreadFetchRequestKey);
}

// ---- the store ----

std::string HXDataManager::applicationDocumentsDirectory() { return FileSystem::documentsDirectory(); }

std::string HXDataManager::storeFilePath() {
    return (std::filesystem::path(applicationDocumentsDirectory()) / kStoreFileName).string();
}

bool HXDataManager::hasDatabaseFile() { return std::filesystem::exists(storeFilePath()); }

std::shared_ptr<NSManagedObjectModel> HXDataManager::managedObjectModel() {
    std::lock_guard<std::recursive_mutex> lock(storeLock_);
    if (!managedObjectModel_) {
        static std::once_flag registered;
        std::call_once(registered, [] { registerHuxloEntityClasses(); });
        std::string error;
        managedObjectModel_ = NSManagedObjectModel::modelWithContentsOfFile(std::string(HUXLO_RESOURCES_DIR) + "/Model/Huxlo.json", &error);
        if (!managedObjectModel_) NSLog("HXDataManager - cannot load the store model: %@", error);
    }
    return managedObjectModel_;
}

std::optional<NSError> HXDataManager::storeOpenError() {
    std::lock_guard<std::recursive_mutex> lock(storeLock_);
    return openError_;
}

bool HXDataManager::errorNeedsRebuild(const NSError& error) {
    auto c = error.code();
    return c == NSFileReadCorruptFileError || c == NSPersistentStoreIncompatibleVersionHashError;
}

std::shared_ptr<NSPersistentStoreCoordinator> HXDataManager::persistentStoreCoordinator() {
    std::lock_guard<std::recursive_mutex> lock(storeLock_);
    if (persistentStoreCoordinator_) return persistentStoreCoordinator_;
    // A store that failed to open a moment ago is not tried on every access.
    if (openError_ && PlatformClock::now() < openRetryAfter_) return nullptr;
    NSLog("HXDataManager - creating new persistentStoreCoordinator_");
    auto model = managedObjectModel();
    if (!model) {
        openError_ = NSError(NSCocoaErrorDomain, NSFileReadUnknownError, {{"reason", "no store model"}});
        return nullptr;
    }
    auto failed = [this](const NSError& error) {
        openError_ = error;
        double delay = kOpenRetryDelay;
        for (int i = 0; i < openFailures_ && delay < kOpenRetryMaximumDelay; ++i) delay *= 2;
        openRetryAfter_ = PlatformClock::now() + std::min(delay, kOpenRetryMaximumDelay);
        ++openFailures_;
    };
    std::string path = storeFilePath();
    nlohmann::json options = {{NSMigratePersistentStoresAutomaticallyOption, true}, {NSInferMappingModelAutomaticallyOption, true}};
    auto coordinator = NSPersistentStoreCoordinator::create(model);
    NSError error;
    if (!coordinator->addPersistentStoreWithTypeConfigurationURLOptions(NSSQLiteStoreType, "", path, options, &error)) {
        NSLog("Unresolved error %@, %@", error.description(), error.userInfo().dump());
        if (!errorNeedsRebuild(error)) {
            // The file may be fine (its folder unreadable for now, the disk full): it keeps the
            // pending messages, so it stays, and the open is tried again after the back-off.
            NSLog("HXDataManager - the store could not be opened; keeping it and trying again later");
            failed(error);
            return nullptr;
        }
        NSLog("HXDataManager - re-creating new persistentStoreCoordinator_");
        coordinator.reset();
        removeStoreFiles(path, true);
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(kLastAddressBookScan);
        float last = defaults.floatForKey(kTimeLastDidFullRefresh);
        if (last > 0) {
            defaults.setFloatForKey(static_cast<float>(Date::now().timeIntervalSince1970() - 300.0), kTimeLastDidFullRefresh);
        } else {
            defaults.removeObjectForKey(kTimeLastDidFullRefresh);
        }
        defaults.removeObjectForKey(kTimeLastDidFullRefreshGroups);
        defaults.removeObjectForKey(kTimeLastDidFullRefreshDMs);
        // The store files are gone: a crash must not leave these saying they are filled.
        defaults.flush();
        coordinator = NSPersistentStoreCoordinator::create(model);
        NSError again;
        if (!coordinator->addPersistentStoreWithTypeConfigurationURLOptions(NSSQLiteStoreType, "", path, nullptr, &again)) {
            // Reported, not ignored: without a store there is no coordinator and no context;
            // the failure is remembered, and the open tried again after the back-off.
            NSLog("HXDataManager - could not open the rebuilt store: %@, %@", again.description(), again.userInfo().dump());
            failed(again);
            return nullptr;
        }
    }
    openError_.reset();
    openFailures_ = 0;
    openRetryAfter_ = 0;
    persistentStoreCoordinator_ = coordinator;
    return persistentStoreCoordinator_;
}

NSManagedObjectContextPtr HXDataManager::mainContext() {
    std::lock_guard<std::mutex> lock(contextLock_);
    return mainContext_;
}

NSManagedObjectContextPtr HXDataManager::managedObjectContext() {
    bool isMain = NSThread::isMainThread();
    if (!isMain && tScopeContext) {
        // Work begun on an earlier store ends on it (its requests fail there), and neither opens
        // nor uses the store that replaced it.
        std::shared_ptr<NSPersistentStoreCoordinator> current;
        {
            std::lock_guard<std::recursive_mutex> lock(storeLock_);
            current = persistentStoreCoordinator_;
        }
        if (tScopeContext->persistentStoreCoordinator() != current) return tScopeContext;
    }
    auto coordinator = persistentStoreCoordinator();
    if (!coordinator) return nullptr;
    std::lock_guard<std::mutex> lock(contextLock_);
    if (!mainContext_ || mainContext_->persistentStoreCoordinator() != coordinator) {
        mainContext_ = NSManagedObjectContext::create(NSManagedObjectContextConcurrencyType::MainQueueConcurrencyType);
        mainContext_->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy);
        mainContext_->setPersistentStoreCoordinator(coordinator);
    }
    if (isMain) return mainContext_;
    auto& dict = NSThread::currentThread()->threadDictionary();
    auto it = dict.find(kThreadContextKey);
    if (it != dict.end()) {
        if (auto ctx = std::any_cast<NSManagedObjectContextPtr>(&it->second); ctx && *ctx &&
                                                                              (*ctx)->persistentStoreCoordinator() == coordinator) {
            return *ctx;
        }
        dict.erase(it);
    }
    auto ctx = NSManagedObjectContext::create(NSManagedObjectContextConcurrencyType::PrivateQueueConcurrencyType);
    ctx->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy);
    ctx->setPersistentStoreCoordinator(coordinator);
    // What the user makes (a message to send, a conversation hidden) is saved in the main
    // context, which waits for the disk at every save, so a message is on the disk as pending
    // before its send starts. The other threads save what the service answered, thousands of
    // saves in a first sync: they do not wait for the disk at each one; a kill loses none of them
    // and the log reaches the disk within a fraction of a second.
    ctx->setSynchronousSaves(false);
    dict[kThreadContextKey] = ctx;
    return ctx;
}

void HXDataManager::mergeChanges(const NSNotification& notification) {
    if (NSThread::isMainThread()) return;
    NSManagedObjectContextPtr main = mainContext();
    if (!main || !main->persistentStoreCoordinator()) return;
    // Only saves of the current store: a context of an earlier coordinator is ignored.
    const auto& info = notification.userInfo;
    if (!info.is_object() || info.value("coordinator", std::uint64_t(0)) != main->persistentStoreCoordinator()->storeID()) return;
    if (notification.object == main.get()) return;
    // The ids are read here, on the saving thread; the main thread only applies them.
    auto& queue = pendingMerges();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.saves.push_back(
            {main, NSManagedObjectContext::savedIDsFromUserInfo(info, main->persistentStoreCoordinator().get())});
    }
    // The saving thread waits until the main context holds its changes; it need not wait for the
    // screens that follow them (the fetched-results controllers and their tables), which are told
    // right after in the same main-thread pass, before anything the saver does next reaches the
    // main thread. Saves of several threads that wait at once are merged in one pass, and the
    // screens hear of them together.
    DispatchQueue::main().syncReleasingEarly([](const std::function<void()>& release) {
        std::deque<PendingMerge> saves;
        {
            auto& queue = pendingMerges();
            std::lock_guard<std::mutex> lock(queue.mutex);
            saves.swap(queue.saves);
        }
        std::vector<std::pair<NSManagedObjectContextPtr, NSManagedObjectContext::ObjectChanges>> merged;
        for (auto& save : saves) {
            auto main = save.context.lock();
            if (!main) continue;
            if (merged.empty() || merged.back().first != main) merged.push_back({main, {}});
            NSManagedObjectContext::ObjectChanges changes;
            main->applySavedIDs(save.ids, changes);
            NSManagedObjectContext::addChanges(merged.back().second, std::move(changes));
        }
        release();
        for (auto& [main, changes] : merged) main->notifyChangeObservers(changes);
    });
}

bool HXDataManager::save() {
    bool isMain = NSThread::isMainThread();
    auto ctx = managedObjectContext();
    if (!ctx) return false;  // no store: nothing can be saved
    if (!ctx->hasChanges()) return true;
    NSError error;
    if (ctx->save(&error)) return true;
    NSLog("Unresolved error %@, %@", error.description(), error.userInfo().dump());
    // A background thread drops the failed changes with its context; the main context keeps
    // them for the next save.
    if (!isMain) NSThread::currentThread()->threadDictionary().erase(kThreadContextKey);
    return false;
}

void HXDataManager::destroyDatabase() {
    std::lock_guard<std::recursive_mutex> lock(storeLock_);
    // The old store is closed before its files go: contexts still holding it (late work on other
    // threads) then fail instead of opening the path again, where the new store will be.
    if (persistentStoreCoordinator_) persistentStoreCoordinator_->removePersistentStore();
    removeStoreFiles(storeFilePath(), true);
    persistentStoreCoordinator_.reset();
    {
        std::lock_guard<std::mutex> cl(contextLock_);
        mainContext_.reset();
    }
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(kLastAddressBookScan);
    defaults.flush();
}

// ---- the general fetch ----

std::shared_ptr<NSPredicate> HXDataManager::templateFor(const std::string& format) {
    {
        std::lock_guard<std::mutex> lock(cacheLock_);
        auto it = templateCache_.find(format);
        if (it != templateCache_.end()) return it->second;
    }
    // Parsed outside the lock; a race parses twice and keeps one.
    std::shared_ptr<NSPredicate> parsed;
    try {
        parsed = NSPredicate::predicateWithFormat(format);
    } catch (const std::exception& e) {
        HXLog("Error: %s", e.what());
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(cacheLock_);
    ++templateParses_;
    auto [it, inserted] = templateCache_.emplace(format, parsed);
    return it->second;
}

const NSEntityDescription* HXDataManager::entityDescriptionFor(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(cacheLock_);
        auto it = entityCache_.find(name);
        if (it != entityCache_.end()) return it->second;
    }
    auto model = managedObjectModel();
    const NSEntityDescription* entity = model ? model->entityNamed(name) : nullptr;
    if (entity) {
        std::lock_guard<std::mutex> lock(cacheLock_);
        entityCache_[name] = entity;
    }
    return entity;
}

NSFetchRequest& HXDataManager::threadFetchRequest() {
    auto& dict = NSThread::currentThread()->threadDictionary();
    auto it = dict.find(kThreadFetchRequestKey);
    if (it != dict.end()) {
        if (auto r = std::any_cast<std::shared_ptr<NSFetchRequest>>(&it->second); r && *r) return **r;
    }
    auto r = std::make_shared<NSFetchRequest>();
    dict[kThreadFetchRequestKey] = r;
    return *r;
}

namespace {
std::map<std::string, CDValue> variablesFrom(const CDValue& value) {
    std::map<std::string, CDValue> vars;
    if (value.kind() == CDValue::Kind::Json && value.jsonValue().is_object()) {
        for (auto& [k, v] : value.jsonValue().items()) vars[k] = CDValue::fromJSONScalar(v);
    } else {
        vars["VALUETOKEN"] = value;
    }
    return vars;
}
}  // namespace

std::optional<HXDataManager::Objects> HXDataManager::generalFetch(const std::string& entityName, const std::string& predicateKey,
                                                                  const std::shared_ptr<NSPredicate>& predicate,
                                                                  const std::vector<std::string>& prefetch,
                                                                  const std::vector<NSFetchRequest::PropertyToFetch>& propertiesToFetch,
                                                                  const std::vector<NSSortDescriptor>& sortDescriptors,
                                                                  std::int32_t fetchLimit) {
    (void)predicateKey;
    auto ctx = managedObjectContext();
    if (!ctx) return std::nullopt;
    auto entity = entityDescriptionFor(entityName);
    if (!entity) return std::nullopt;
    NSFetchRequest& request = threadFetchRequest();
    request.setReturnsObjectsAsFaults(false);
    request.setRelationshipKeyPathsForPrefetching(prefetch);
    request.setEntity(entity);
    request.setPredicate(predicate);
    request.setSortDescriptors(sortDescriptors);
    request.setPropertiesToFetch(propertiesToFetch);
    request.setFetchLimit(fetchLimit > 0 ? static_cast<std::size_t>(fetchLimit) : 0);
    request.setFetchOffset(0);
    request.setResultType(NSFetchRequestResultType::ManagedObject);
    NSError error;
    auto result = ctx->executeFetchRequest(request, &error);
    if (!result) {
        if (errorNeedsRebuild(error)) HXApplicationTaskManager::sharedManager().resetCoreDataWithAlert(false);
        return std::nullopt;
    }
    return result;
}

std::optional<HXDataManager::Objects> HXDataManager::entitiesPredicateKeyFieldValuePrefetchPropertiesToFetchSortDescriptorsFetchLimit(
    const std::string& entity, const std::string& predicateKey, const CDValue& fieldValue, const std::vector<std::string>& prefetch,
    const std::vector<NSFetchRequest::PropertyToFetch>& propertiesToFetch, const std::vector<NSSortDescriptor>& sortDescriptors,
    std::int32_t fetchLimit) {
    std::shared_ptr<NSPredicate> predicate;
    if (!predicateKey.empty()) {
        predicate = templateFor(predicateKey);
        if (!predicate) return std::nullopt;
        if (!fieldValue.isNil()) predicate = predicate->predicateWithSubstitutionVariables(variablesFrom(fieldValue));
    }
    return generalFetch(entity, predicateKey, predicate, prefetch, propertiesToFetch, sortDescriptors, fetchLimit);
}

std::optional<HXDataManager::Objects> HXDataManager::entitiesPredicateKeyVariablesPrefetchSortDescriptorsFetchLimit(
    const std::string& entity, const std::string& predicateKey, const std::map<std::string, CDValue>& variables,
    const std::vector<std::string>& prefetch, const std::vector<NSSortDescriptor>& sortDescriptors, std::int32_t fetchLimit) {
    std::shared_ptr<NSPredicate> predicate;
    if (!predicateKey.empty()) {
        predicate = templateFor(predicateKey);
        if (!predicate) return std::nullopt;
        predicate = predicate->predicateWithSubstitutionVariables(variables);
    }
    return generalFetch(entity, predicateKey, predicate, prefetch, {}, sortDescriptors, fetchLimit);
}

std::optional<HXDataManager::Objects> HXDataManager::entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
    const std::string& entity, const std::string& predicateKey, const CDValue& fieldValue, const std::vector<std::string>& prefetch,
    const std::vector<NSSortDescriptor>& sortDescriptors, std::int32_t fetchLimit) {
    return entitiesPredicateKeyFieldValuePrefetchPropertiesToFetchSortDescriptorsFetchLimit(entity, predicateKey, fieldValue, prefetch,
                                                                                            {}, sortDescriptors, fetchLimit);
}

NSManagedObjectPtr HXDataManager::entityPredicateKeyFieldValuePrefetchSortDescriptors(const std::string& entity,
                                                                                      const std::string& predicateKey,
                                                                                      const CDValue& fieldValue,
                                                                                      const std::vector<std::string>& prefetch,
                                                                                      const std::vector<NSSortDescriptor>& sortDescriptors) {
    auto r = entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(entity, predicateKey, fieldValue, prefetch, sortDescriptors, 1);
    if (!r || r->empty()) return nullptr;
    return (*r)[0];
}

NSManagedObjectPtr HXDataManager::entityPredicateKeyFieldValuePrefetch(const std::string& entity, const std::string& predicateKey,
                                                                       const CDValue& fieldValue, const std::vector<std::string>& prefetch) {
    return entityPredicateKeyFieldValuePrefetchSortDescriptors(entity, predicateKey, fieldValue, prefetch, {});
}

NSManagedObjectPtr HXDataManager::entityPredicateKeyFieldValue(const std::string& entity, const std::string& predicateKey,
                                                               const CDValue& fieldValue) {
    return entityPredicateKeyFieldValuePrefetchSortDescriptors(entity, predicateKey, fieldValue, {}, {});
}

// ---- fixed queries ----

HXDataManager::Objects HXDataManager::simpleFetch(const std::string& entity, std::shared_ptr<NSPredicate> predicate,
                                                  const std::vector<NSSortDescriptor>& sorts, bool* failed,
                                                  const std::vector<std::string>& prefetch) {
    if (failed) *failed = false;
    auto r = generalFetch(entity, "", predicate, prefetch, {}, sorts, 0);
    if (!r) {
        if (failed) *failed = true;
        return {};
    }
    return *r;
}

std::int32_t HXDataManager::count(const std::string& entity, std::shared_ptr<NSPredicate> predicate) {
    auto ctx = managedObjectContext();
    if (!ctx) return 0;
    NSFetchRequest request(entity);
    request.setPredicate(std::move(predicate));
    return static_cast<std::int32_t>(ctx->countForFetchRequest(request));
}

void HXDataManager::deleteAllEntitiesOfTypeWithPredicate(const NSEntityDescription* entity, std::shared_ptr<NSPredicate> predicate) {
    auto ctx = managedObjectContext();
    if (ctx && entity) {
        NSFetchRequest request;
        request.setEntity(entity);
        request.setPredicate(std::move(predicate));
        NSError error;
        if (auto objects = ctx->executeFetchRequest(request, &error)) {
            for (auto& o : *objects) ctx->deleteObject(o);
        }
    }
    save();
}

void HXDataManager::deleteAllEntitiesOfType(const NSEntityDescription* entity) { deleteAllEntitiesOfTypeWithPredicate(entity, nullptr); }

std::int32_t HXDataManager::numberOfChats() { return count("HXChat", nullptr); }

std::int32_t HXDataManager::numberOfGroups() {
    return count("HXGroup", NSPredicate::predicateWithFormat("chatType != %@", {CDValue("your_first_group_cell")}));
}

HXDataManager::Objects HXDataManager::allGroups() { return allGroupsWithPrefetch(false); }

HXDataManager::Objects HXDataManager::allGroupsWithPrefetch(bool prefetch) {
    return simpleFetch("HXGroup", nullptr, {}, nullptr, prefetch ? std::vector<std::string>{"members"} : std::vector<std::string>{});
}

HXDataManager::Objects HXDataManager::allABContacts() { return simpleFetch("HXABContact", nullptr, {}); }

std::optional<HXDataManager::Objects> HXDataManager::allChatsDesc(std::size_t fetchLimit) {
    auto ctx = managedObjectContext();
    if (!ctx) return std::nullopt;
    NSFetchRequest request("HXChat");
    request.setPredicate(NSPredicate::predicateWithFormat("chatType != %@ && chatType != %@",
                                                          {CDValue("your_first_group_cell"), CDValue("direct_message_auto")}));
    request.setSortDescriptors({NSSortDescriptor("lastMessageDate", false)});
    if (fetchLimit > 0) request.setFetchLimit(fetchLimit);
    NSError error;
    auto r = ctx->executeFetchRequest(request, &error);
    if (!r) {
        HXLog("Error: %@", error.description());
        return std::nullopt;
    }
    return r;
}

HXDataManager::Objects HXDataManager::allHiddenChats() {
    return simpleFetch("HXChat", NSPredicate::predicateWithFormat("hidden == 1"), {NSSortDescriptor("lastMessageDate", false)});
}

HXDataManager::Objects HXDataManager::allChatsNotInInbox() {
    return simpleFetch("HXChat", NSPredicate::predicateWithFormat("showInInbox == 0"), {NSSortDescriptor("lastMessageDate", false)});
}

HXDataManager::Objects HXDataManager::allRelationships() {
    return simpleFetch("HXRelationship", nullptr, {NSSortDescriptor("name", true)});
}

HXDataManager::Objects HXDataManager::allRelationshipsThatAreAppUsers() {
    return simpleFetch("HXRelationship", NSPredicate::predicateWithFormat("isAppUser == 1"), {NSSortDescriptor("name", true)});
}

NSManagedObjectPtr HXDataManager::lastGroupOrUser() {
    // The view manager's reading of the conversation shown last: "group-<id>" or "user-<id>".
    auto last = lastChatViewed();
    if (!last) return nullptr;
    auto dash = last->find('-');
    if (dash == std::string::npos) return nullptr;
    std::string id = last->substr(dash + 1);
    if (last->rfind("group", 0) == 0) {
        if (id.empty()) return nullptr;
        return entityPredicateKeyFieldValuePrefetch("HXGroup", "groupId == $VALUETOKEN", CDValue(id), {"members"});
    }
    if (last->rfind("user", 0) == 0) {
        if (id.empty()) return nullptr;
        return entityPredicateKeyFieldValue("HXUser", "userId == $VALUETOKEN", CDValue(id));
    }
    return nullptr;
}

NSManagedObjectPtr HXDataManager::lastUpdatedGroupOrUserObject() {
    if (numberOfChats() < 1) return nullptr;
    return entityPredicateKeyFieldValuePrefetchSortDescriptors("HXChat", "", CDValue(), {}, {NSSortDescriptor("lastMessageDate", false)});
}

NSManagedObjectPtr HXDataManager::lastUpdatedGroup() {
    if (numberOfGroups() < 1) return nullptr;
    return entityPredicateKeyFieldValuePrefetchSortDescriptors("HXGroup", "", CDValue(), {}, {NSSortDescriptor("lastMessageDate", false)});
}

std::int32_t HXDataManager::numberOfUnreadMessagesExceptForChat(const NSManagedObjectPtr& chat) {
    auto ctx = managedObjectContext();
    if (!ctx) return 0;
    NSFetchRequest request("HXChat");
    request.setResultType(NSFetchRequestResultType::Dictionary);
    request.setPropertiesToFetch({NSExpressionDescription("unreadSum", "sum:", "unreadCount", NSAttributeType::Integer64)});
    if (chat) {
        request.setPredicate(NSPredicate::predicateWithFormat("chatId != %@ && hidden == %@", {chat->valueForKey("chatId"), CDValue(0)}));
    } else {
        request.setPredicate(NSPredicate::predicateWithFormat("hidden == %@", {CDValue(0)}));
    }
    NSError error;
    auto rows = ctx->executeDictionaryFetchRequest(request, &error);
    if (!rows) {
        NSLog("Error: %@", error.description());
        return 0;
    }
    if (rows->empty()) return 0;
    auto it = (*rows)[0].find("unreadSum");
    if (it == (*rows)[0].end() || !it->second.isNumber()) return 0;
    auto total = static_cast<std::int32_t>(it->second.int64Value());
    HXLog("adding %d unread from %d objects %@", total, static_cast<int>(rows->size()), it->second.description());
    return total;
}

std::int32_t HXDataManager::numberOfABContacts() { return count("HXABContact", nullptr); }
std::int32_t HXDataManager::numberOfRelationships() { return count("HXRelationship", nullptr); }

std::int32_t HXDataManager::numberOfEntities(const NSEntityDescription* entity) {
    auto ctx = managedObjectContext();
    if (!ctx || !entity) return 0;
    NSFetchRequest request;
    request.setEntity(entity);
    return static_cast<std::int32_t>(ctx->countForFetchRequest(request));
}

void HXDataManager::deleteGroups() { deleteAllEntitiesOfType(entityDescriptionFor("HXGroup")); }
void HXDataManager::deleteABContacts() { deleteAllEntitiesOfType(entityDescriptionFor("HXABContact")); }
void HXDataManager::deleteRelationships() { deleteAllEntitiesOfType(entityDescriptionFor("HXRelationship")); }
void HXDataManager::deleteLines() { deleteAllEntitiesOfType(entityDescriptionFor("HXLine")); }

void HXDataManager::deleteLinesForGroup(const std::string& groupId) {
    deleteAllEntitiesOfTypeWithPredicate(entityDescriptionFor("HXLine"),
                                         NSPredicate::predicateWithFormat("group.groupId == %@", {CDValue(groupId)}));
}

NSManagedObjectPtr HXDataManager::contactByABRecordID(std::int32_t recordID) {
    if (recordID == 0) return nullptr;
    return entityPredicateKeyFieldValuePrefetch("HXABContact", "addressBookId == $VALUETOKEN",
                                                CDValue(static_cast<std::int64_t>(recordID)), {"emailAddresses", "phoneNumbers"});
}

NSManagedObjectPtr HXDataManager::phoneNumberContactBySyncGUID(const std::string& guid) {
    if (guid.empty()) return nullptr;
    return entityPredicateKeyFieldValuePrefetch("HXABPhoneNumber", "syncGUID == $VALUETOKEN", CDValue(guid), {"contact"});
}

namespace {
std::string normalized(const std::string& number) {
    return NSStringHXAdditions::normalizedPhoneNumber(number).value_or(number);
}
}  // namespace

NSManagedObjectPtr HXDataManager::phoneNumberContactByPhoneNumber(const std::string& phoneNumber) {
    if (phoneNumber.empty()) return nullptr;
    return entityPredicateKeyFieldValuePrefetch("HXABPhoneNumber", "phoneNumber == $VALUETOKEN", CDValue(normalized(phoneNumber)),
                                                {"contact"});
}

NSManagedObjectPtr HXDataManager::emailAddressContactByEmailAddress(const std::string& emailAddress) {
    if (emailAddress.empty()) return nullptr;
    return entityPredicateKeyFieldValuePrefetch("HXABEmailAddress", "emailAddress == $VALUETOKEN",
                                                CDValue(NSString::lowercaseString(emailAddress)), {"contact"});
}

std::optional<HXDataManager::Objects> HXDataManager::phoneNumberContactsByPhoneNumber(const std::string& phoneNumber) {
    if (phoneNumber.empty()) return std::nullopt;
    return entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit("HXABPhoneNumber", "phoneNumber == $VALUETOKEN",
                                                                           CDValue(normalized(phoneNumber)), {}, {}, 0);
}

std::optional<HXDataManager::Objects> HXDataManager::emailAddressContactsByEmailAddress(const std::string& emailAddress) {
    if (emailAddress.empty()) return std::nullopt;
    return entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit("HXABEmailAddress", "emailAddress == $VALUETOKEN",
                                                                           CDValue(NSString::lowercaseString(emailAddress)), {}, {}, 0);
}

HXDataManager::Objects HXDataManager::searchChats(const std::string& text) {
    return simpleFetch("HXChat", NSPredicate::predicateWithFormat("name contains[cd] %@", {CDValue(text)}),
                       {NSSortDescriptor("lastMessageDate", false)});
}

namespace {
std::vector<NSSortDescriptor> contactNameSort() {
    return {NSSortDescriptor("contact.firstName", true, true), NSSortDescriptor("contact.lastName", true, true)};
}
}  // namespace

HXDataManager::Objects HXDataManager::searchEmail(const std::string& text) {
    std::shared_ptr<NSPredicate> p;
    if (!text.empty()) {
        CDValue t(text);
        p = NSPredicate::predicateWithFormat(
            "contact.firstName CONTAINS[cd] %@ OR contact.lastName CONTAINS[cd] %@ OR contact.fullName CONTAINS[cd] %@ OR "
            "emailAddress CONTAINS[cd] %@",
            {t, t, t, t});
    }
    return simpleFetch("HXABEmailAddress", p, contactNameSort());
}

HXDataManager::Objects HXDataManager::searchContactsOmittingRelationships(const std::string& text, const Objects& relationships) {
    std::vector<CDValue> numbers;
    for (auto& r : relationships) {
        if (!r || !r->entity() || r->entity()->name != "HXRelationship") continue;
        CDValue phone = r->valueForKey("phoneNumber");
        if (!phone.isString() || phone.stringValue().empty()) continue;
        numbers.emplace_back(normalized(phone.stringValue()));
    }
    std::shared_ptr<NSPredicate> p;
    if (!text.empty()) {
        CDValue t(text);
        const char* base =
            "contact.firstName CONTAINS[cd] %@ OR contact.lastName CONTAINS[cd] %@ OR contact.fullName CONTAINS[cd] %@ OR "
            "phoneNumber CONTAINS[cd] %@";
        if (!numbers.empty()) {
            p = NSPredicate::predicateWithFormat("(" + std::string(base) + ") AND NOT (phoneNumber IN %@)",
                                                 {t, t, t, t, CDValue(numbers)});
        } else {
            p = NSPredicate::predicateWithFormat(base, {t, t, t, t});
        }
    }
    return simpleFetch("HXABPhoneNumber", p, contactNameSort());
}

HXDataManager::Objects HXDataManager::searchRelationships(const std::string& text) {
    std::shared_ptr<NSPredicate> p;
    if (text.empty()) {
        p = NSPredicate::predicateWithFormat("hidden == 0");
    } else {
        CDValue t(text);
        p = NSPredicate::predicateWithFormat(
            "(name CONTAINS[cd] %@ OR phoneNumber CONTAINS[cd] %@ OR contact.fullName CONTAINS[cd] %@) AND hidden == 0", {t, t, t});
    }
    return simpleFetch("HXRelationship", p, {NSSortDescriptor("name", true, true)});
}

HXDataManager::Objects HXDataManager::searchAllContactTypes(const std::string& text) {
    if (NSStringHXAdditions::mightBeAnEmailForceAt(text)) return searchEmail(text);
    Objects all = searchRelationships(text);
    Objects contacts = searchContactsOmittingRelationships(text, all);
    Objects emails = searchEmail(text);
    all.insert(all.end(), contacts.begin(), contacts.end());
    all.insert(all.end(), emails.begin(), emails.end());
    return all;
}
