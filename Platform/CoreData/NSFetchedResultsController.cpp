/*
 * Keeps a fetch's matches in a sorted array and tells a delegate what differs whenever the context
 * announces changes. performFetch fills entries_, records a copy of each entry in keys_ by object
 * pointer, cuts the array into sections_ and registers one observer that calls apply. From then on
 * apply takes changed objects out, puts current members back under fresh keys, rebuilds the
 * sections and calls the delegate. Lookups in both directions rely on entries_ staying ordered by
 * less and on keys_ and sections_ matching it.
 */
#include "Platform/CoreData/NSFetchedResultsController.h"

#include "Platform/CoreData/NSEntityDescription.h"
#include "Platform/CoreData/NSPersistentStoreCoordinator.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_set>

NSFetchedResultsController::NSFetchedResultsController(std::shared_ptr<NSFetchRequest> fetchRequest,
                                                       NSManagedObjectContextPtr context, std::string sectionNameKeyPath,
                                                       std::string cacheName)
    : request_(std::move(fetchRequest)), context_(std::move(context)), sectionKeyPath_(std::move(sectionNameKeyPath)),
      cacheName_(std::move(cacheName)) {}

NSFetchedResultsController::~NSFetchedResultsController() {
    // The context holds the callback, so it is taken out here or it would stay registered after
    // the controller is gone.
    if (observer_ && context_) context_->removeChangeObserver(observer_);
}

// Snapshots what ordering needs, so comparisons do not read the object again and an object that
// has since changed can still be found under its old values.
NSFetchedResultsController::Entry NSFetchedResultsController::makeEntry(const NSManagedObjectPtr& object) const {
    Entry e;
    e.object = object;
    for (auto& sd : request_->sortDescriptors()) e.key.push_back(sd.sortValueForObject(object.get()));
    e.temporary = object->objectID().isTemporaryID();
    e.row = object->objectID().rowID();
    e.section = sectionNameFor(object.get());
    return e;
}

bool NSFetchedResultsController::less(const Entry& a, const Entry& b) const {
    auto& sorts = request_->sortDescriptors();
    for (size_t i = 0; i < sorts.size(); ++i) {
        int c = sorts[i].compareValues(a.key[i], b.key[i]);
        if (c != 0) return c < 0;
    }
    // Ties go to permanent IDs first and then to the lower row, which fixes the order of equal
    // sort values: rows 4 and 9 with the same name stay 4, 9, and a temporary object follows both.
    if (a.temporary != b.temporary) return !a.temporary;
    return a.row < b.row;
}

std::string NSFetchedResultsController::sectionNameFor(const NSManagedObject* object) const {
    if (sectionKeyPath_.empty()) return {};
    CDValue v = object->valueForKeyPath(sectionKeyPath_);
    return v.isNil() ? std::string() : v.description();
}

std::string NSFetchedResultsController::indexTitleFor(const std::string& name) const {
    if (auto d = delegate_.lock()) {
        std::string t = d->controllerSectionIndexTitleForSectionName(const_cast<NSFetchedResultsController*>(this), name);
        if (!t.empty()) return t;
    }
    if (name.empty()) return {};
    // The first character (a whole UTF-8 sequence), upper-cased when ASCII.
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(name[0]);
    // The lead byte gives the sequence length, so a character is not cut in half: "é" starts with
    // 0xC3 and takes 2 bytes, while "a" takes 1 and becomes "A".
    if (c >= 0xF0) len = 4; else if (c >= 0xE0) len = 3; else if (c >= 0xC0) len = 2;
    std::string t = name.substr(0, len);
    if (len == 1 && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 'a' + 'A');
    return t;
}

// Judges membership from the object's current state. An entity that cannot be resolved by
// reference or by name matches nothing, while a missing predicate lets through whatever passed the
// earlier tests.
bool NSFetchedResultsController::belongs(const NSManagedObjectPtr& object) const {
    if (!object || object->managedObjectContext() != context_.get() || object->isDeleted()) return false;
    auto entity = request_->entity();
    if (!entity && context_->persistentStoreCoordinator())
        entity = context_->persistentStoreCoordinator()->managedObjectModel()->entityNamed(request_->entityName());
    if (!entity || !object->entity()->isKindOfEntity(entity)) return false;
    if (!request_->includesSubentities() && object->entity() != entity) return false;
    return !request_->predicate() || request_->predicate()->evaluateWithObject(object.get());
}

bool NSFetchedResultsController::performFetch(NSError* error) {
    NSFetchRequest plain = *request_;
    // The controller keeps every match; a limit applies to the first fetch only.
    auto result = context_->executeFetchRequest(plain, error);
    // On failure the previous entries, sections and observer stay as they were.
    if (!result) return false;
    entries_.clear();
    keys_.clear();
    entries_.reserve(result->size());
    for (auto& o : *result) entries_.push_back(makeEntry(o));
    // The binary searches need exactly the order that less defines, including its tie-break on
    // IDs, so the fetched order is not relied on.
    std::stable_sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) { return less(a, b); });
    for (auto& e : entries_) keys_[e.object.get()] = e;
    rebuildSections();
    fetched_ = true;
    // A repeated fetch reuses the first observer. Its callback holds a weak pointer, because the
    // controller already holds the context and a strong one back would keep both alive. The
    // controller must be owned by a shared_ptr, as create arranges, or the weak pointer is empty
    // and changes do not arrive.
    if (!observer_) {
        std::weak_ptr<NSFetchedResultsController> weak = weak_from_this();
        auto entity = request_->entity();
        if (!entity && context_->persistentStoreCoordinator())
            entity = context_->persistentStoreCoordinator()->managedObjectModel()->entityNamed(request_->entityName());
        observer_ = context_->addChangeObserver(
            [weak](const NSManagedObjectContext::ObjectChanges& changes) {
                if (auto self = weak.lock()) self->apply(changes);
            },
            entity);
    }
    return true;
}

void NSFetchedResultsController::rebuildSections() {
    sections_.clear();
    if (sectionKeyPath_.empty()) {
        if (!entries_.empty()) sections_.push_back({"", entries_.size(), 0});
        return;
    }
    // A section is a run of neighbours with the same name: A, A, B gives A with start 0 and count
    // 2, then B with start 2 and count 1. The sort order must keep a section's objects together,
    // since A, B, A would give three sections.
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (sections_.empty() || sections_.back().name != entries_[i].section) sections_.push_back({entries_[i].section, 0, i});
        sections_.back().count++;
    }
}

std::optional<std::size_t> NSFetchedResultsController::positionOf(const NSManagedObject* object) const {
    auto it = keys_.find(object);
    if (it == keys_.end()) return std::nullopt;
    // The search uses the recorded key, not the object's present values, because entries_ is still
    // ordered by the recorded ones when apply asks for old positions.
    const Entry& key = it->second;
    auto pos = std::lower_bound(entries_.begin(), entries_.end(), key, [this](const Entry& a, const Entry& b) { return less(a, b); });
    for (; pos != entries_.end() && !less(key, *pos); ++pos) {
        if (pos->object.get() == object) return static_cast<std::size_t>(pos - entries_.begin());
    }
    // Not where its key says (should not happen): a linear look.
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].object.get() == object) return i;
    }
    return std::nullopt;
}

NSIndexPath NSFetchedResultsController::indexPathAt(std::size_t position) const {
    if (sections_.size() <= 1) return NSIndexPath{0, position};
    // Finds the first section that starts past the position and steps back one. With starts 0, 3
    // and 5, position 4 stops at the section starting at 5, so the result is section 1, row 4 - 3
    // = 1.
    auto it = std::upper_bound(sections_.begin(), sections_.end(), position,
                               [](std::size_t p, const Section& s) { return p < s.start; });
    size_t section = static_cast<size_t>(it - sections_.begin()) - 1;
    return NSIndexPath{section, position - sections_[section].start};
}

std::vector<NSManagedObjectPtr> NSFetchedResultsController::fetchedObjects() const {
    std::vector<NSManagedObjectPtr> out;
    out.reserve(entries_.size());
    for (auto& e : entries_) out.push_back(e.object);
    return out;
}

std::size_t NSFetchedResultsController::numberOfObjectsInSection(std::size_t section) const {
    if (section >= sections_.size()) return 0;
    return sections_[section].count;
}

std::vector<NSFetchedResultsSectionInfo> NSFetchedResultsController::sections() const {
    std::vector<NSFetchedResultsSectionInfo> out;
    if (!fetched_) return out;
    if (sections_.empty() && sectionKeyPath_.empty()) {
        out.push_back({});
        return out;
    }
    for (auto& s : sections_) {
        NSFetchedResultsSectionInfo info;
        info.name = s.name;
        info.indexTitle = indexTitleFor(s.name);
        info.numberOfObjects = s.count;
        for (size_t i = 0; i < s.count; ++i) info.objects.push_back(entries_[s.start + i].object);
        out.push_back(std::move(info));
    }
    return out;
}

NSManagedObjectPtr NSFetchedResultsController::objectAtIndexPath(const NSIndexPath& indexPath) const {
    if (indexPath.section >= sections_.size() || indexPath.row >= sections_[indexPath.section].count)
        throw std::out_of_range("no object at index path " + indexPath.description());
    return entries_[sections_[indexPath.section].start + indexPath.row].object;
}

std::optional<NSIndexPath> NSFetchedResultsController::indexPathForObject(const NSManagedObjectPtr& object) const {
    if (!object) return std::nullopt;
    auto pos = positionOf(object.get());
    if (!pos) return std::nullopt;
    return indexPathAt(*pos);
}

std::vector<std::string> NSFetchedResultsController::sectionIndexTitles() const {
    std::vector<std::string> out;
    for (auto& s : sections_) {
        std::string t = indexTitleFor(s.name);
        // Neighbouring sections with the same title share one entry, so "Ada", "Anna", "Bob" give
        // A, B by default. Title positions can therefore differ from section positions.
        if (out.empty() || out.back() != t) out.push_back(t);
    }
    return out;
}

std::size_t NSFetchedResultsController::sectionForSectionIndexTitleAtIndex(const std::string& title, std::size_t index) const {
    for (size_t i = 0; i < sections_.size(); ++i) {
        if (indexTitleFor(sections_[i].name) == title) return i;
    }
    // An unknown title falls back to the given index, held to the last section: index 7 with 3
    // sections gives 2, and no sections gives 0.
    return std::min(index, sections_.empty() ? 0 : sections_.size() - 1);
}

void NSFetchedResultsController::apply(const NSManagedObjectContext::ObjectChanges& changes) {
    if (!fetched_) return;
    struct Change {
        NSManagedObjectPtr object;
        std::optional<NSIndexPath> oldPath;
        std::optional<std::size_t> oldPos;
        bool member = false;
        bool updated = false;
        bool deleted = false;
        Entry entry;
        Entry oldEntry;
    };
    std::vector<Change> list;
    std::unordered_set<const NSManagedObject*> seen;
    auto add = [&](const NSManagedObjectPtr& o, bool updated, bool deleted) {
        // The first report of an object wins. Deletions are added first, so an object listed as
        // both deleted and updated is handled as deleted.
        if (!o || !seen.insert(o.get()).second) return;
        Change c;
        c.object = o;
        c.updated = updated;
        c.deleted = deleted;
        list.push_back(std::move(c));
    };
    for (auto& o : changes.deleted) add(o, false, true);
    for (auto& o : changes.inserted) add(o, false, false);
    for (auto& o : changes.updated) add(o, true, false);
    if (list.empty()) return;

    std::vector<std::string> oldSectionNames;
    for (auto& s : sections_) oldSectionNames.push_back(s.name);
    // Where each changed object is now (before anything moves).
    std::vector<std::size_t> removals;
    for (auto& c : list) {
        c.oldPos = positionOf(c.object.get());
        if (c.oldPos) {
            c.oldEntry = keys_[c.object.get()];
            c.oldPath = indexPathAt(*c.oldPos);
            removals.push_back(*c.oldPos);
        }
        // An update can make an object start or stop matching the predicate, so membership is
        // tested again. Together with oldPos it later decides which kind of change is reported.
        c.member = !c.deleted && belongs(c.object);
        if (c.member) c.entry = makeEntry(c.object);
    }
    bool anything = false;
    for (auto& c : list) anything = anything || c.oldPos || c.member;
    if (!anything) return;
    // Highest positions go first so that the remaining ones stay valid: with 2 and 5, erasing 2
    // first would shift the other object to 4.
    std::sort(removals.rbegin(), removals.rend());
    for (auto p : removals) {
        // The map entry goes first, since its pointer is read from the array slot erased next.
        keys_.erase(entries_[p].object.get());
        entries_.erase(entries_.begin() + static_cast<long>(p));
    }
    // Reinsertion waits until the changed entries are all out, because the search needs an array
    // sorted by recorded keys. An object lands after entries that compare equal.
    for (auto& c : list) {
        if (!c.member) continue;
        auto pos = std::upper_bound(entries_.begin(), entries_.end(), c.entry, [this](const Entry& a, const Entry& b) { return less(a, b); });
        entries_.insert(pos, c.entry);
        keys_[c.object.get()] = c.entry;
    }
    rebuildSections();

    auto delegate = delegate_.lock();
    if (!delegate) return;
    std::vector<std::string> newSectionNames;
    for (auto& s : sections_) newSectionNames.push_back(s.name);
    // The new state is already in place here, so lookups by the delegate, even during will-change,
    // answer with new positions. Old positions arrive as arguments.
    delegate->controllerWillChangeContent(this);
    if (!sectionKeyPath_.empty()) {
        std::set<std::string> oldSet(oldSectionNames.begin(), oldSectionNames.end());
        std::set<std::string> newSet(newSectionNames.begin(), newSectionNames.end());
        // Deleted sections are numbered by the old list, inserted ones by the new list.
        for (size_t i = 0; i < oldSectionNames.size(); ++i) {
            if (!newSet.count(oldSectionNames[i])) {
                NSFetchedResultsSectionInfo info;
                info.name = oldSectionNames[i];
                info.indexTitle = indexTitleFor(info.name);
                delegate->controllerDidChangeSectionAtIndexForChangeType(this, info, i, NSFetchedResultsChangeType::Delete);
            }
        }
        auto all = sections();
        for (size_t i = 0; i < newSectionNames.size(); ++i) {
            if (!oldSet.count(newSectionNames[i]))
                delegate->controllerDidChangeSectionAtIndexForChangeType(this, all[i], i, NSFetchedResultsChangeType::Insert);
        }
    }
    for (auto& c : list) {
        if (c.oldPos && !c.member) {
            delegate->controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(this, c.object, c.oldPath,
                                                                                   NSFetchedResultsChangeType::Delete, std::nullopt);
        } else if (!c.oldPos && c.member) {
            delegate->controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(this, c.object, std::nullopt,
                                                                                   NSFetchedResultsChangeType::Insert,
                                                                                   indexPathForObject(c.object));
        } else if (c.oldPos && c.member) {
            auto newPath = indexPathForObject(c.object);
            // A move needs both a changed key or section and a different path. If another insert
            // merely pushes this row from {0, 3} to {0, 4}, its change goes out as an update at
            // {0, 3}.
            bool keyChanged = c.oldEntry.section != c.entry.section || c.oldEntry.key.size() != c.entry.key.size();
            for (size_t i = 0; !keyChanged && i < c.entry.key.size(); ++i) {
                keyChanged = CDValue::compare(c.oldEntry.key[i], c.entry.key[i]) != 0;
            }
            if (keyChanged && c.oldPath != newPath) {
                delegate->controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(this, c.object, c.oldPath,
                                                                                       NSFetchedResultsChangeType::Move, newPath);
            } else {
                delegate->controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(this, c.object, c.oldPath,
                                                                                       NSFetchedResultsChangeType::Update, std::nullopt);
            }
        }
    }
    delegate->controllerDidChangeContent(this);
}
