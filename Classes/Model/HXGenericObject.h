#pragma once
// A stored object of one of several kinds, told apart by a namespace and keyed by the reference
// id the service gave it; so far the open groups as the service lists them ("open_group").

#include "Classes/Model/_HXGenericObject.h"

#include "Platform/Foundation/NSLock.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXGenericObject : public _HXGenericObject {
public:
    static std::string idKeyName() { return "referenceId"; }
    static NSLock& objectLock();

    using Objects = std::vector<std::shared_ptr<HXGenericObject>>;
    static Objects objectsWithNamespaceAndReferenceIdsSortedByAscending(const std::string& objectNamespace,
                                                                       const std::vector<std::string>& referenceIds,
                                                                       const std::optional<std::string>& sortKey, bool ascending);
    static Objects objectsWithNamespaceAndNotReferenceIdsSortedByAscending(const std::string& objectNamespace,
                                                                          const std::vector<std::string>& referenceIds,
                                                                          const std::optional<std::string>& sortKey, bool ascending);
    static Objects objectsThatAreNotHiddenWithNamespaceAndNotReferenceIdsSortedByAscending(
        const std::string& objectNamespace, const std::vector<std::string>& referenceIds, const std::optional<std::string>& sortKey,
        bool ascending);
    static Objects objectsWithNamespaceSortedByAscending(const std::string& objectNamespace, const std::optional<std::string>& sortKey,
                                                        bool ascending);
    // Not offered: these answer none.
    static std::shared_ptr<HXGenericObject> objectWithDictionaryAndNamespace(const nlohmann::json&, const std::string&) { return nullptr; }
    static std::shared_ptr<HXGenericObject> objectWithIdAndNamespace(const std::string&, const std::string&) { return nullptr; }

    // Reads only the namespace "open_group"; any other leaves the object untouched.
    void updateWithDictionaryAndNamespace(const nlohmann::json& dictionary, const std::string& objectNamespace);

private:
    static Objects fetch(const std::string& format, const std::string& objectNamespace, const std::vector<std::string>* referenceIds,
                         const std::optional<std::string>& sortKey, bool ascending);
};
