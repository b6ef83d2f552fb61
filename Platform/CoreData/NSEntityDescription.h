#pragma once
// An entity of the model: its name and class, its parent and sub-entities, and every property
// it has (its own and those it inherits). Entities of one inheritance tree share one table,
// the root's; the row's entity column tells the kinds apart.

#include "Platform/CoreData/NSAttributeDescription.h"
#include "Platform/CoreData/NSRelationshipDescription.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class NSManagedObjectContext;
class NSManagedObjectModel;
class NSManagedObject;

class NSEntityDescription {
public:
    struct Property {
        const NSAttributeDescription* attribute = nullptr;
        const NSRelationshipDescription* relationship = nullptr;
    };
    // A column of the root's table: an attribute or a to-one relationship of some entity of
    // the tree.
    struct Column {
        std::string name;
        const NSAttributeDescription* attribute = nullptr;
        const NSRelationshipDescription* relationship = nullptr;
        std::string sqlType() const;
    };

    std::string name;
    std::string managedObjectClassName;
    bool abstract = false;
    const NSEntityDescription* superentity = nullptr;
    std::vector<const NSEntityDescription*> subentities;
    const NSManagedObjectModel* managedObjectModel = nullptr;

    const std::string& className() const { return managedObjectClassName; }
    bool isAbstract() const { return abstract; }
    const NSEntityDescription* rootEntity() const { return root_; }
    bool isKindOfEntity(const NSEntityDescription* other) const;
    // The names stored in the entity column for this entity and every entity below it.
    const std::vector<std::string>& kindNames() const { return kindNames_; }

    // Every property, inherited first, in declared order.
    const std::vector<const NSAttributeDescription*>& attributes() const { return attributes_; }
    const std::vector<const NSRelationshipDescription*>& relationships() const { return relationships_; }
    const Property* propertyNamed(const std::string& key) const;
    const NSAttributeDescription* attributeNamed(const std::string& key) const;
    const NSRelationshipDescription* relationshipNamed(const std::string& key) const;

    // The root table's layout (valid on every entity of the tree).
    const std::string& tableName() const { return root_->name; }
    const std::vector<Column>& columns() const { return root_->columns_; }
    int transientCount() const { return root_->transientCount_; }
    int toOneCount() const { return root_->toOneCount_; }
    int toManyCount() const { return root_->toManyCount_; }
    // Extra indexes of the tree's table, as lists of column names.
    const std::vector<std::vector<std::string>>& compoundIndexes() const { return root_->indexes_; }

    // The entity named so in the model of the context's coordinator.
    static const NSEntityDescription* entityForNameInManagedObjectContext(const std::string& entityName,
                                                                          NSManagedObjectContext* context);
    // A new object of the entity, inserted in the context.
    static std::shared_ptr<NSManagedObject> insertNewObjectForEntityForNameInManagedObjectContext(
        const std::string& entityName, NSManagedObjectContext* context);

private:
    friend class NSManagedObjectModel;
    std::vector<std::unique_ptr<NSAttributeDescription>> ownAttributes_;
    std::vector<std::unique_ptr<NSRelationshipDescription>> ownRelationships_;
    std::vector<const NSAttributeDescription*> attributes_;
    std::vector<const NSRelationshipDescription*> relationships_;
    std::unordered_map<std::string, Property> properties_;
    const NSEntityDescription* root_ = this;
    std::vector<std::string> kindNames_;
    // Root only.
    std::vector<Column> columns_;
    std::vector<std::vector<std::string>> indexes_;
    int transientCount_ = 0;
    int toOneCount_ = 0;
    int toManyCount_ = 0;
};
