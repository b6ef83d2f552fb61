#pragma once
// The store model: the entities with their attributes and relationships, read from a
// versioned JSON description (see Resources/Model/README.md for the format), and the registry
// that maps an entity's class name to the C++ class that represents its objects.

#include "Platform/CoreData/NSEntityDescription.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class NSError;

class NSManagedObjectModel {
public:
    using ClassFactory = std::function<std::shared_ptr<NSManagedObject>()>;

    // Reads a model from its JSON description; throws std::invalid_argument with a readable
    // reason when the description is not a valid model.
    static std::shared_ptr<NSManagedObjectModel> modelWithJSON(const nlohmann::json& description);
    // Reads the file; none (and the reason in `error`) when it is missing or invalid.
    static std::shared_ptr<NSManagedObjectModel> modelWithContentsOfFile(const std::string& path,
                                                                         std::string* error = nullptr);

    const std::string& name() const { return name_; }
    int version() const { return version_; }
    const std::vector<const NSEntityDescription*>& entities() const { return entityList_; }
    const NSEntityDescription* entityNamed(const std::string& name) const;
    // A digest of everything that shapes the tables: equal digests need no migration.
    const std::string& versionHash() const { return versionHash_; }
    const nlohmann::json& jsonDescription() const { return description_; }

    // Class registry (process-wide): which C++ class makes the objects of a class name.
    static void registerClassFactory(const std::string& className, ClassFactory factory);
    template <typename T>
    static void registerClass(const std::string& className) {
        registerClassFactory(className, [] { return std::make_shared<T>(); });
    }
    // The object for an entity: its class's factory, else the nearest parent's, else a plain
    // managed object.
    static std::shared_ptr<NSManagedObject> makeObjectForEntity(const NSEntityDescription* entity);

private:
    std::string name_;
    int version_ = 1;
    std::string versionHash_;
    nlohmann::json description_;
    std::vector<std::unique_ptr<NSEntityDescription>> entities_;
    std::vector<const NSEntityDescription*> entityList_;
    std::unordered_map<std::string, const NSEntityDescription*> entityByName_;
};
