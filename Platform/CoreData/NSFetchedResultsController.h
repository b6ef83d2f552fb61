#pragma once
// The results of a fetch kept in step with a context: sorted, optionally in sections by a key
// path, with index paths both ways, and a delegate told of each change as the context saves or
// merges (will-change, each object's insert/delete/move/update and each section's
// insert/delete, did-change). A change costs a binary search per changed object, not a refetch.

#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSIndexPath.h"
#include "Platform/CoreData/NSManagedObjectContext.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class NSFetchedResultsController;

enum class NSFetchedResultsChangeType { Insert = 1, Delete = 2, Move = 3, Update = 4 };

class NSFetchedResultsSectionInfo {
public:
    std::string name;
    std::string indexTitle;
    std::size_t numberOfObjects = 0;
    std::vector<NSManagedObjectPtr> objects;
};

class NSFetchedResultsControllerDelegate {
public:
    virtual ~NSFetchedResultsControllerDelegate() = default;
    virtual void controllerWillChangeContent(NSFetchedResultsController* controller) {}
    // A delete carries only the old index path, an insert only the new one, an update only the
    // old one, a move both.
    virtual void controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(
        NSFetchedResultsController* controller, const NSManagedObjectPtr& object, std::optional<NSIndexPath> indexPath,
        NSFetchedResultsChangeType type, std::optional<NSIndexPath> newIndexPath) {}
    virtual void controllerDidChangeSectionAtIndexForChangeType(NSFetchedResultsController* controller,
                                                                const NSFetchedResultsSectionInfo& sectionInfo,
                                                                std::size_t sectionIndex, NSFetchedResultsChangeType type) {}
    virtual void controllerDidChangeContent(NSFetchedResultsController* controller) {}
    // The index title of a section; empty keeps the default (the name's first letter, upper-cased).
    virtual std::string controllerSectionIndexTitleForSectionName(NSFetchedResultsController* controller,
                                                                  const std::string& sectionName) {
        return {};
    }
};

class NSFetchedResultsController : public std::enable_shared_from_this<NSFetchedResultsController> {
public:
    static std::shared_ptr<NSFetchedResultsController> create(std::shared_ptr<NSFetchRequest> fetchRequest,
                                                              NSManagedObjectContextPtr context,
                                                              std::string sectionNameKeyPath = {},
                                                              std::string cacheName = {}) {
        return std::make_shared<NSFetchedResultsController>(std::move(fetchRequest), std::move(context),
                                                            std::move(sectionNameKeyPath), std::move(cacheName));
    }
    NSFetchedResultsController(std::shared_ptr<NSFetchRequest> fetchRequest, NSManagedObjectContextPtr context,
                               std::string sectionNameKeyPath, std::string cacheName);
    ~NSFetchedResultsController();

    const std::shared_ptr<NSFetchRequest>& fetchRequest() const { return request_; }
    const NSManagedObjectContextPtr& managedObjectContext() const { return context_; }
    const std::string& sectionNameKeyPath() const { return sectionKeyPath_; }
    const std::string& cacheName() const { return cacheName_; }

    std::weak_ptr<NSFetchedResultsControllerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<NSFetchedResultsControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Runs the fetch; afterwards the controller follows the context's saves and merges.
    bool performFetch(NSError* error = nullptr);

    std::vector<NSManagedObjectPtr> fetchedObjects() const;
    std::size_t numberOfObjects() const { return entries_.size(); }
    std::size_t numberOfSections() const { return fetched_ ? std::max<std::size_t>(sections_.size(), sectionKeyPath_.empty() ? 1 : 0) : 0; }
    std::size_t numberOfObjectsInSection(std::size_t section) const;
    std::vector<NSFetchedResultsSectionInfo> sections() const;
    // Throws std::out_of_range for an index path outside the results.
    NSManagedObjectPtr objectAtIndexPath(const NSIndexPath& indexPath) const;
    std::optional<NSIndexPath> indexPathForObject(const NSManagedObjectPtr& object) const;
    std::vector<std::string> sectionIndexTitles() const;
    std::size_t sectionForSectionIndexTitleAtIndex(const std::string& title, std::size_t index) const;

private:
    struct Entry {
        NSManagedObjectPtr object;
        std::vector<CDValue> key;
        bool temporary = false;
        std::int64_t row = 0;
        std::string section;
    };
    struct Section {
        std::string name;
        std::size_t count = 0;
        std::size_t start = 0;
    };
    Entry makeEntry(const NSManagedObjectPtr& object) const;
    bool less(const Entry& a, const Entry& b) const;
    std::optional<std::size_t> positionOf(const NSManagedObject* object) const;
    std::string sectionNameFor(const NSManagedObject* object) const;
    void rebuildSections();
    NSIndexPath indexPathAt(std::size_t position) const;
    void apply(const NSManagedObjectContext::ObjectChanges& changes);
    bool belongs(const NSManagedObjectPtr& object) const;
    std::string indexTitleFor(const std::string& name) const;

    std::shared_ptr<NSFetchRequest> request_;
    NSManagedObjectContextPtr context_;
    std::string sectionKeyPath_;
    std::string cacheName_;
    std::weak_ptr<NSFetchedResultsControllerDelegate> delegate_;
    std::vector<Entry> entries_;
    std::unordered_map<const NSManagedObject*, Entry> keys_;
    std::vector<Section> sections_;
    int observer_ = 0;
    bool fetched_ = false;
};
