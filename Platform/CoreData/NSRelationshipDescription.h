#pragma once
// One relationship of an entity: to-one (kept as the row id of its target) or to-many (the
// inverse's column points back), its inverse and what deleting the source does to it.

#include <string>

class NSEntityDescription;

enum class NSDeleteRule { NoAction, Nullify, Cascade, Deny };

class NSRelationshipDescription {
public:
    std::string name;
    std::string destinationEntityName;
    std::string inverseName;
    bool toMany = false;
    bool optional = true;
    bool transient = false;
    NSDeleteRule deleteRule = NSDeleteRule::Nullify;

    const NSEntityDescription* entity = nullptr;
    const NSEntityDescription* destinationEntity = nullptr;
    const NSRelationshipDescription* inverseRelationship = nullptr;

    // A to-one's column in its root table and its slot among the root's to-one relationships;
    // a to-many's slot among the root's to-many relationships.
    int columnIndex = -1;
    int slotIndex = -1;

    bool isToMany() const { return toMany; }

    static const char* deleteRuleName(NSDeleteRule rule);
    static bool deleteRuleFromName(const std::string& name, NSDeleteRule& rule);
};
