#pragma once
// The local store: the model, the SQLite file "Huxlo.sqlite" in Documents with its coordinator,
// the main thread's context and one context per other thread. It keeps the main context up to
// date with what other threads save (merged on the main thread while the saver waits), rebuilds
// the store when it cannot be opened, deletes it on request, and answers the store queries every
// part of the program uses.

#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/CoreData/NSManagedObjectModel.h"
#include "Platform/CoreData/NSPersistentStoreCoordinator.h"
#include "Platform/Foundation/NSNotification.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class HXDataManager {
public:
    // The per-thread keys of the thread dictionary.
    static constexpr const char* kThreadContextKey = "managedObjectContext__";
    static constexpr const char* kThreadFetchRequestKey = "coreDataHelperNSFetchedRequest";
    static constexpr const char* kStoreFileName = "Huxlo.sqlite";

    using Objects = std::vector<NSManagedObjectPtr>;

    static HXDataManager& sharedInstance();

    // ---- the store and its contexts ----

    // The calling thread's context; none when no store could be set up.
    NSManagedObjectContextPtr managedObjectContext();
    std::shared_ptr<NSManagedObjectModel> managedObjectModel();
    std::string storeFilePath();
    // The coordinator, created and the store opened (or rebuilt) on first use; none when even
    // the rebuilt store could not be opened (then `storeOpenError` says why).
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator();
    bool hasDatabaseFile();
    void destroyDatabase();
    // Saves the calling thread's context when it has changes; false when the save failed.
    bool save();
    std::string applicationDocumentsDirectory();
    NSManagedObjectContextPtr mainContext();
    void mergeChanges(const NSNotification& notification);
    std::optional<NSError> storeOpenError();
    // Whether a store error means the file itself is beyond use (corrupt, not a database, or of a
    // model it cannot be migrated from), so that only a rebuild helps. Transient errors (a file
    // that cannot be opened or read just now, a full disk) never delete the store.
    static bool errorNeedsRebuild(const NSError& error);
    // After a failed open the store is not tried again until this long has passed; it doubles
    // with each failure in a row up to the maximum.
    static constexpr double kOpenRetryDelay = 5.0;
    static constexpr double kOpenRetryMaximumDelay = 300.0;

    // ---- the general fetch ----
    // A value that is a JSON object is a dictionary of template variables; nil uses the template
    // as it is; any other value fills $VALUETOKEN.

    NSManagedObjectPtr entityPredicateKeyFieldValue(const std::string& entity, const std::string& predicateKey,
                                                    const CDValue& fieldValue);
    NSManagedObjectPtr entityPredicateKeyFieldValuePrefetch(const std::string& entity, const std::string& predicateKey,
                                                            const CDValue& fieldValue, const std::vector<std::string>& prefetch);
    NSManagedObjectPtr entityPredicateKeyFieldValuePrefetchSortDescriptors(const std::string& entity, const std::string& predicateKey,
                                                                           const CDValue& fieldValue,
                                                                           const std::vector<std::string>& prefetch,
                                                                           const std::vector<NSSortDescriptor>& sortDescriptors);
    std::optional<Objects> entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
        const std::string& entity, const std::string& predicateKey, const CDValue& fieldValue,
        const std::vector<std::string>& prefetch, const std::vector<NSSortDescriptor>& sortDescriptors, std::int32_t fetchLimit);
    std::optional<Objects> entitiesPredicateKeyFieldValuePrefetchPropertiesToFetchSortDescriptorsFetchLimit(
        const std::string& entity, const std::string& predicateKey, const CDValue& fieldValue,
        const std::vector<std::string>& prefetch, const std::vector<NSFetchRequest::PropertyToFetch>& propertiesToFetch,
        const std::vector<NSSortDescriptor>& sortDescriptors, std::int32_t fetchLimit);
    // The same with the variables given as a map (values that JSON cannot hold: objects, dates).
    std::optional<Objects> entitiesPredicateKeyVariablesPrefetchSortDescriptorsFetchLimit(
        const std::string& entity, const std::string& predicateKey, const std::map<std::string, CDValue>& variables,
        const std::vector<std::string>& prefetch, const std::vector<NSSortDescriptor>& sortDescriptors, std::int32_t fetchLimit);

    // ---- the fixed queries ----

    void deleteAllEntitiesOfTypeWithPredicate(const NSEntityDescription* entity, std::shared_ptr<NSPredicate> predicate);
    void deleteAllEntitiesOfType(const NSEntityDescription* entity);
    std::int32_t numberOfChats();
    std::int32_t numberOfGroups();
    Objects allGroups();
    Objects allGroupsWithPrefetch(bool prefetch);
    Objects allABContacts();
    // Every conversation but the placeholder and automatic rows, the latest first; with a limit,
    // only that many of the latest.
    std::optional<Objects> allChatsDesc(std::size_t fetchLimit = 0);
    Objects allHiddenChats();
    Objects allChatsNotInInbox();
    Objects allRelationships();
    Objects allRelationshipsThatAreAppUsers();
    NSManagedObjectPtr lastGroupOrUser();
    NSManagedObjectPtr lastChat() { return lastGroupOrUser(); }
    NSManagedObjectPtr lastUpdatedGroupOrUserObject();
    NSManagedObjectPtr lastUpdatedGroup();
    std::int32_t numberOfUnreadMessagesExceptForChat(const NSManagedObjectPtr& chat);
    std::int32_t numberOfUnreadMessages() { return numberOfUnreadMessagesExceptForChat(nullptr); }
    std::int32_t numberOfUnreadMessagesExceptCurrent() { return numberOfUnreadMessagesExceptForChat(lastChat()); }
    std::int32_t numberOfABContacts();
    std::int32_t numberOfRelationships();
    std::int32_t numberOfEntities(const NSEntityDescription* entity);
    void deleteGroups();
    void deleteABContacts();
    void deleteRelationships();
    void deleteLines();
    void deleteLinesForGroup(const std::string& groupId);
    NSManagedObjectPtr contactByABRecordID(std::int32_t recordID);
    NSManagedObjectPtr phoneNumberContactBySyncGUID(const std::string& guid);
    NSManagedObjectPtr phoneNumberContactByPhoneNumber(const std::string& phoneNumber);
    NSManagedObjectPtr emailAddressContactByEmailAddress(const std::string& emailAddress);
    std::optional<Objects> phoneNumberContactsByPhoneNumber(const std::string& phoneNumber);
    std::optional<Objects> emailAddressContactsByEmailAddress(const std::string& emailAddress);
    Objects searchChats(const std::string& text);
    Objects searchEmail(const std::string& text);
    Objects searchContactsOmittingRelationships(const std::string& text, const Objects& relationships);
    Objects searchRelationships(const std::string& text);
    Objects searchAllContactTypes(const std::string& text);

    // Work that began on a thread's context ends on it. While a scope is open on a thread (the
    // data queue's blocks, the REST client's callbacks), that thread's requests answer the
    // scope's context even after the store was rebuilt or destroyed: the late work then fails on
    // the closed old store instead of mixing its objects into the new one. Scopes nest.
    class ThreadContextScope {
    public:
        explicit ThreadContextScope(NSManagedObjectContextPtr context);
        ~ThreadContextScope();
        ThreadContextScope(const ThreadContextScope&) = delete;
        ThreadContextScope& operator=(const ThreadContextScope&) = delete;

    private:
        NSManagedObjectContextPtr previous_;
    };

    // ---- tests ----
    // Drops the stack (coordinator, main context, this thread's context, caches) and the open
    // state, so a test starts as a fresh process would. The instance and its model stay: work
    // still running from an earlier test may hold the instance (as work of an earlier store does
    // at run time).
    static void resetForTesting();
    // Test hook: how many times the general fetch parsed a template.
    std::size_t templateParseCount() const { return templateParses_; }

    HXDataManager();
    // Never runs for the shared instance, which lives for the process.
    ~HXDataManager();
    HXDataManager(const HXDataManager&) = delete;
    HXDataManager& operator=(const HXDataManager&) = delete;

private:
    std::shared_ptr<NSPredicate> templateFor(const std::string& format);
    const NSEntityDescription* entityDescriptionFor(const std::string& name);
    NSFetchRequest& threadFetchRequest();
    std::optional<Objects> generalFetch(const std::string& entity, const std::string& predicateKey,
                                        const std::shared_ptr<NSPredicate>& predicate, const std::vector<std::string>& prefetch,
                                        const std::vector<NSFetchRequest::PropertyToFetch>& propertiesToFetch,
                                        const std::vector<NSSortDescriptor>& sortDescriptors, std::int32_t fetchLimit);
    Objects simpleFetch(const std::string& entity, std::shared_ptr<NSPredicate> predicate,
                        const std::vector<NSSortDescriptor>& sorts, bool* failed = nullptr, const std::vector<std::string>& prefetch = {});
    std::int32_t count(const std::string& entity, std::shared_ptr<NSPredicate> predicate);

    std::shared_ptr<NSManagedObjectModel> managedObjectModel_;
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator_;
    NSManagedObjectContextPtr mainContext_;
    std::optional<NSError> openError_;
    double openRetryAfter_ = 0;  // platform-clock time; guarded by storeLock_
    int openFailures_ = 0;       // in a row; guarded by storeLock_
    std::recursive_mutex storeLock_;
    std::mutex contextLock_;
    std::mutex cacheLock_;
    std::unordered_map<std::string, std::shared_ptr<NSPredicate>> templateCache_;
    std::unordered_map<std::string, const NSEntityDescription*> entityCache_;
    std::size_t templateParses_ = 0;
    int observerOwner_ = 0;
};
