/*
 * Carries the settings of a fetch from the caller to whatever runs it; it runs nothing and checks
 * no combination of settings. The entity can be given by name or by pointer, and the two setters
 * keep these fields in step. Everything else is an independent value with a default, so the
 * setters may be called in any order.
 */
#pragma once
// What to fetch: an entity, a predicate, sort descriptors, a limit and an offset, relationships
// to load along, and for dictionary results the properties (attributes or computed
// expressions) and whether duplicates collapse.

#include "Platform/CoreData/NSExpressionDescription.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Platform/CoreData/NSSortDescriptor.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

// A declaration is enough because only a pointer is stored; setEntity reads the entity's name and
// so is defined in the source file.
class NSEntityDescription;

enum class NSFetchRequestResultType { ManagedObject, ManagedObjectID, Dictionary, Count };

class NSFetchRequest {
public:
    using PropertyToFetch = std::variant<std::string, NSExpressionDescription>;

    NSFetchRequest() = default;
    // A request made from a name has no entity pointer yet, so entity() is null until setEntity is
    // called.
    explicit NSFetchRequest(std::string entityName) : entityName_(std::move(entityName)) {}
    static std::shared_ptr<NSFetchRequest> fetchRequestWithEntityName(const std::string& name) {
        return std::make_shared<NSFetchRequest>(name);
    }

    const std::string& entityName() const { return entityName_; }
    // The pointer is dropped because it may belong to another name; keeping it would let
    // entityName() and entity() disagree.
    void setEntityName(std::string name) { entityName_ = std::move(name); entity_ = nullptr; }
    const NSEntityDescription* entity() const { return entity_; }
    void setEntity(const NSEntityDescription* entity);

    // The predicate is shared and not copied, so a change made to it elsewhere shows in this
    // request too.
    const std::shared_ptr<NSPredicate>& predicate() const { return predicate_; }
    void setPredicate(std::shared_ptr<NSPredicate> p) { predicate_ = std::move(p); }

    // The getter returns a reference to the request's own list, which the next set replaces; copy
    // it to keep it longer.
    const std::vector<NSSortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
    void setSortDescriptors(std::vector<NSSortDescriptor> s) { sortDescriptors_ = std::move(s); }

    std::size_t fetchLimit() const { return fetchLimit_; }
    void setFetchLimit(std::size_t n) { fetchLimit_ = n; }
    std::size_t fetchOffset() const { return fetchOffset_; }
    void setFetchOffset(std::size_t n) { fetchOffset_ = n; }
    std::size_t fetchBatchSize() const { return fetchBatchSize_; }
    void setFetchBatchSize(std::size_t n) { fetchBatchSize_ = n; }

    const std::vector<std::string>& relationshipKeyPathsForPrefetching() const { return prefetch_; }
    void setRelationshipKeyPathsForPrefetching(std::vector<std::string> p) { prefetch_ = std::move(p); }

    // Objects are always filled when fetched; the flag is kept for callers that set it.
    bool returnsObjectsAsFaults() const { return returnsObjectsAsFaults_; }
    void setReturnsObjectsAsFaults(bool v) { returnsObjectsAsFaults_ = v; }
    bool includesPendingChanges() const { return includesPendingChanges_; }
    void setIncludesPendingChanges(bool v) { includesPendingChanges_ = v; }
    bool includesSubentities() const { return includesSubentities_; }
    void setIncludesSubentities(bool v) { includesSubentities_ = v; }

    NSFetchRequestResultType resultType() const { return resultType_; }
    void setResultType(NSFetchRequestResultType t) { resultType_ = t; }
    const std::vector<PropertyToFetch>& propertiesToFetch() const { return propertiesToFetch_; }
    // A plain string and a computed expression can stand in one list, and their order is kept.
    // Setting the list does not switch resultType to Dictionary; that takes its own call.
    void setPropertiesToFetch(std::vector<PropertyToFetch> p) { propertiesToFetch_ = std::move(p); }
    bool returnsDistinctResults() const { return returnsDistinctResults_; }
    void setReturnsDistinctResults(bool v) { returnsDistinctResults_ = v; }

private:
    std::string entityName_;
    // Not owned: the entity must outlive the request. Null while only a name is known.
    const NSEntityDescription* entity_ = nullptr;
    std::shared_ptr<NSPredicate> predicate_;
    std::vector<NSSortDescriptor> sortDescriptors_;
    std::size_t fetchLimit_ = 0;
    std::size_t fetchOffset_ = 0;
    std::size_t fetchBatchSize_ = 0;
    std::vector<std::string> prefetch_;
    bool returnsObjectsAsFaults_ = true;
    bool includesPendingChanges_ = true;
    bool includesSubentities_ = true;
    NSFetchRequestResultType resultType_ = NSFetchRequestResultType::ManagedObject;
    std::vector<PropertyToFetch> propertiesToFetch_;
    bool returnsDistinctResults_ = false;
};
