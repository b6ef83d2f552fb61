#pragma once
// One sort key of a fetch: a key path (through to-one relationships), ascending or descending,
// optionally case-insensitive (the platform's caseInsensitiveCompare:). Sorting in SQL and in
// memory give the same order.

#include "Platform/CoreData/CDValue.h"

#include <string>
#include <vector>

class NSManagedObject;

class NSSortDescriptor {
public:
    NSSortDescriptor() = default;
    NSSortDescriptor(std::string key, bool ascending, bool caseInsensitive = false)
        : key_(std::move(key)), ascending_(ascending), caseInsensitive_(caseInsensitive) {}

    static NSSortDescriptor sortDescriptorWithKeyAscending(const std::string& key, bool ascending) {
        return NSSortDescriptor(key, ascending);
    }
    // The selector form: "caseInsensitiveCompare:" (or "localizedCaseInsensitiveCompare:")
    // sorts without regard to case; "compare:" or empty as usual.
    static NSSortDescriptor sortDescriptorWithKeyAscendingSelector(const std::string& key, bool ascending,
                                                                   const std::string& selector);

    const std::string& key() const { return key_; }
    bool ascending() const { return ascending_; }
    bool isCaseInsensitive() const { return caseInsensitive_; }

    // The value the descriptor sorts by, as compared (folded when case-insensitive).
    CDValue sortValueForObject(const NSManagedObject* object) const;
    // -1, 0 or 1, with the descriptor's direction applied.
    int compareValues(const CDValue& a, const CDValue& b) const;
    int compareObjects(const NSManagedObject* a, const NSManagedObject* b) const;

private:
    std::string key_;
    bool ascending_ = true;
    bool caseInsensitive_ = false;
};
