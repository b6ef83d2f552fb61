/*
 * Reduces an object to the value one sort key compares by, then orders two such values through
 * CDValue::compare, with the direction applied last.
 */
#include "Platform/CoreData/NSSortDescriptor.h"

#include "Platform/CoreData/CDStringFolding.h"
#include "Platform/CoreData/NSManagedObject.h"

NSSortDescriptor NSSortDescriptor::sortDescriptorWithKeyAscendingSelector(const std::string& key, bool ascending,
                                                                          const std::string& selector) {
    bool ci = selector == "caseInsensitiveCompare:" || selector == "localizedCaseInsensitiveCompare:" ||
              selector == "localizedStandardCompare:";
    return NSSortDescriptor(key, ascending, ci);
}

CDValue NSSortDescriptor::sortValueForObject(const NSManagedObject* object) const {
    if (!object) return CDValue();
    CDValue v = object->valueForKeyPath(key_);
    // Only texts are folded; under a case-insensitive key a number still compares as it is.
    if (caseInsensitive_ && v.isString()) return CDValue(CDFoldString(v.stringValue(), CDFoldCase));
    if (v.kind() == CDValue::Kind::Date) return CDValue(v.dateValue().timeIntervalSince1970());
    return v;
}

int NSSortDescriptor::compareValues(const CDValue& a, const CDValue& b) const {
    int c = CDValue::compare(a, b);
    // Swapping the sign turns -1 into 1 and leaves 0 alone, so equal values stay equal in a
    // descending sort.
    return ascending_ ? c : -c;
}

int NSSortDescriptor::compareObjects(const NSManagedObject* a, const NSManagedObject* b) const {
    return compareValues(sortValueForObject(a), sortValueForObject(b));
}
