/*
 * Builds a linked entity model from a JSON description, refusing a malformed one, and works out
 * from it the columns, value slots, indexes and version hash of each entity tree. modelWithJSON
 * does this in passes whose order matters: inherited properties need the parents, inverses need
 * the inherited properties, and the layout needs checked relationships. The model owns its
 * entities and they own their properties; everything else links them by raw pointer, so a
 * description is valid only while its model lives. Alongside are the coercion of values to an
 * attribute's type and a process-wide, mutex-guarded registry of class factories that
 * makeObjectForEntity draws on.
 */
#include "Platform/CoreData/NSManagedObjectModel.h"

#include "Platform/CoreData/NSManagedObject.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/CoreData/NSPersistentStoreCoordinator.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

// ---- attributes and relationships ----

const char* NSAttributeDescription::typeName(NSAttributeType type) {
    // These names are written into the text that modelWithJSON hashes, so renaming one changes the
    // version hash of the models that use that type.
    switch (type) {
        case NSAttributeType::String: return "string";
        case NSAttributeType::Boolean: return "bool";
        case NSAttributeType::Integer16: return "int16";
        case NSAttributeType::Integer32: return "int32";
        case NSAttributeType::Integer64: return "int64";
        case NSAttributeType::Float: return "float";
        case NSAttributeType::Double: return "double";
        case NSAttributeType::Date: return "date";
        case NSAttributeType::Binary: return "binary";
        case NSAttributeType::Transformable: return "transformable";
    }
    return "string";
}

// Matches exact lower-case names; "boolean" is a second spelling that typeName gives back as
// "bool". An unknown name returns false and leaves type as it was, which modelWithJSON turns into
// a failure, so an attribute without a type is refused too.
bool NSAttributeDescription::typeFromName(const std::string& name, NSAttributeType& type) {
    static const std::unordered_map<std::string, NSAttributeType> names = {
        {"string", NSAttributeType::String},       {"bool", NSAttributeType::Boolean},
        {"boolean", NSAttributeType::Boolean},     {"int16", NSAttributeType::Integer16},
        {"int32", NSAttributeType::Integer32},     {"int64", NSAttributeType::Integer64},
        {"float", NSAttributeType::Float},         {"double", NSAttributeType::Double},
        {"date", NSAttributeType::Date},           {"binary", NSAttributeType::Binary},
        {"transformable", NSAttributeType::Transformable},
    };
    auto it = names.find(name);
    if (it == names.end()) return false;
    type = it->second;
    return true;
}

namespace {
// Nothing is held at the ends of the range, whatever the name suggests: the value is cut to the
// narrow type and widened again, so 40000 through int16_t comes out as -25536.
template <typename T>
std::int64_t clampInt(std::int64_t v) {
    // Out-of-range values wrap like the platform's fixed-width numbers do.
    return static_cast<std::int64_t>(static_cast<T>(v));
}
}  // namespace

// Fits a value to the attribute's type. A value of the wrong kind is replaced by an empty one and
// no error is raised, so text given to an Integer32 attribute is dropped, not parsed.
CDValue NSAttributeDescription::coerce(const CDValue& value) const {
    if (value.isNil()) return value;
    switch (attributeType) {
        case NSAttributeType::String:
            return value.isString() ? value : CDValue();
        case NSAttributeType::Boolean:
            return value.isNumber() ? CDValue(value.boolValue()) : CDValue();
        case NSAttributeType::Integer16:
            return value.isNumber() ? CDValue(clampInt<std::int16_t>(value.int64Value())) : CDValue();
        case NSAttributeType::Integer32:
            return value.isNumber() ? CDValue(clampInt<std::int32_t>(value.int64Value())) : CDValue();
        case NSAttributeType::Integer64:
            return value.isNumber() ? CDValue(value.int64Value()) : CDValue();
        case NSAttributeType::Float:
            // The trip through float drops the digits a single-precision number cannot hold: 0.1
            // comes back as about 0.100000001490116, still carried in a double.
            return value.isNumber() ? CDValue(static_cast<double>(static_cast<float>(value.doubleValue())))
                                    : CDValue();
        case NSAttributeType::Double:
            return value.isNumber() ? CDValue(value.doubleValue()) : CDValue();
        case NSAttributeType::Date:
            // A plain number is not taken as a date here, although defaultFromJSON does accept one
            // for a default in the model description.
            if (value.kind() == CDValue::Kind::Date) return value;
            return CDValue();
        case NSAttributeType::Binary:
            return value.kind() == CDValue::Kind::Bytes ? value : CDValue();
        case NSAttributeType::Transformable:
            return value;
    }
    return value;
}

const char* NSRelationshipDescription::deleteRuleName(NSDeleteRule rule) {
    switch (rule) {
        case NSDeleteRule::NoAction: return "noAction";
        case NSDeleteRule::Nullify: return "nullify";
        case NSDeleteRule::Cascade: return "cascade";
        case NSDeleteRule::Deny: return "deny";
    }
    return "nullify";
}

// Leaves rule untouched and returns false for an unknown name. modelWithJSON passes "nullify" when
// the description gives no rule, so it is a misspelt rule that gets refused, not a missing one.
bool NSRelationshipDescription::deleteRuleFromName(const std::string& name, NSDeleteRule& rule) {
    if (name == "noAction") rule = NSDeleteRule::NoAction;
    else if (name == "nullify") rule = NSDeleteRule::Nullify;
    else if (name == "cascade") rule = NSDeleteRule::Cascade;
    else if (name == "deny") rule = NSDeleteRule::Deny;
    else return false;
    return true;
}

// ---- entities ----

std::string NSEntityDescription::Column::sqlType() const {
    // A column stands for either a to-one relationship or an attribute and the other pointer is
    // null, so the relationship has to be tested before attribute is followed.
    if (relationship) return "INTEGER";
    switch (attribute->attributeType) {
        case NSAttributeType::String: return "TEXT";
        case NSAttributeType::Boolean:
        case NSAttributeType::Integer16:
        case NSAttributeType::Integer32:
        case NSAttributeType::Integer64: return "INTEGER";
        case NSAttributeType::Float:
        case NSAttributeType::Double:
        case NSAttributeType::Date: return "REAL";
        case NSAttributeType::Binary:
        case NSAttributeType::Transformable: return "BLOB";
    }
    return "BLOB";
}

// Climbs from this entity to its root, so an entity counts as its own kind and a parent is not of
// its child's kind. The climb ends because modelWithJSON refuses inheritance cycles before it
// first calls this.
bool NSEntityDescription::isKindOfEntity(const NSEntityDescription* other) const {
    for (auto e = this; e; e = e->superentity) {
        if (e == other) return true;
    }
    return false;
}

// One lookup is enough for inherited names as well, because modelWithJSON copies the parent's
// properties into each child's map. The pointer returned leads into that map and is not the
// caller's to free.
const NSEntityDescription::Property* NSEntityDescription::propertyNamed(const std::string& key) const {
    auto it = properties_.find(key);
    return it == properties_.end() ? nullptr : &it->second;
}

// Null means either that the key is unknown or that it names a relationship; relationshipNamed
// mirrors this for attributes.
const NSAttributeDescription* NSEntityDescription::attributeNamed(const std::string& key) const {
    auto p = propertyNamed(key);
    return p ? p->attribute : nullptr;
}

const NSRelationshipDescription* NSEntityDescription::relationshipNamed(const std::string& key) const {
    auto p = propertyNamed(key);
    return p ? p->relationship : nullptr;
}

const NSEntityDescription* NSEntityDescription::entityForNameInManagedObjectContext(
    const std::string& entityName, NSManagedObjectContext* context) {
    // A missing context, a context without a coordinator and an unknown entity name all give null,
    // so the caller cannot tell them apart.
    if (!context) return nullptr;
    auto coordinator = context->persistentStoreCoordinator();
    if (!coordinator) return nullptr;
    return coordinator->managedObjectModel()->entityNamed(entityName);
}

std::shared_ptr<NSManagedObject> NSEntityDescription::insertNewObjectForEntityForNameInManagedObjectContext(
    const std::string& entityName, NSManagedObjectContext* context) {
    auto entity = entityForNameInManagedObjectContext(entityName, context);
    // An unknown name ends here with null and the context is left unchanged.
    if (!entity) return nullptr;
    return context->insertNewObjectForEntity(entity);
}

// ---- the model ----

namespace {

// Mixes in one byte at a time, and the multiplication is meant to wrap in the unsigned type.
// Reading the bytes as unsigned char keeps the result the same where plain char is signed. The
// result becomes the model's version hash, so touching either constant gives existing models a new
// one.
std::uint64_t fnv1a(const std::string& s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// Accepts 1 to 128 characters, a letter or underscore first and then letters, digits and
// underscores: "_note2" passes, "2nd" and "first-name" do not. The casts matter because
// std::isalpha and std::isalnum are undefined for negative char values.
bool validName(const std::string& n) {
    if (n.empty() || n.size() > 128) return false;
    if (!(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
    for (unsigned char c : n) {
        if (!(std::isalnum(c) || c == '_')) return false;
    }
    return true;
}

// Reads a default by the attribute's type: a date has to be a number, a transformable keeps the
// whole JSON value, and a binary attribute gets no default whatever the description says.
CDValue defaultFromJSON(const nlohmann::json& j, NSAttributeType type) {
    if (j.is_null()) return CDValue();
    switch (type) {
        case NSAttributeType::Date:
            if (j.is_number()) return CDValue(Date(j.get<double>()));
            return CDValue();
        case NSAttributeType::Transformable: return CDValue::json(j);
        case NSAttributeType::Binary: return CDValue();
        default: break;
    }
    return CDValue::fromJSONScalar(j);
}

// The mutex and the map below are function-local statics, created on first use, so a factory can
// be registered from another source file's static initialiser whatever order those run in.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, NSManagedObjectModel::ClassFactory>& registry() {
    static std::unordered_map<std::string, NSManagedObjectModel::ClassFactory> r;
    return r;
}

}  // namespace

// Throws std::invalid_argument for a description that breaks a rule, while a field of the wrong
// JSON type lets the JSON library's own exception through. A direct caller has to handle both;
// modelWithContentsOfFile catches them as std::exception. The half-built model is released on the
// way out.
std::shared_ptr<NSManagedObjectModel> NSManagedObjectModel::modelWithJSON(const nlohmann::json& d) {
    auto fail = [](const std::string& why) { throw std::invalid_argument("invalid store model: " + why); };
    if (!d.is_object()) fail("not an object");
    auto model = std::make_shared<NSManagedObjectModel>();
    model->description_ = d;
    model->name_ = d.value("name", std::string("Model"));
    model->version_ = d.value("version", 1);
    if (!d.contains("entities") || !d["entities"].is_array()) fail("no entity list");

    // Holds non-const pointers because the later passes still write to the entities. They stay
    // good while the list grows, since each entity sits on the heap behind a unique_ptr.
    std::unordered_map<std::string, NSEntityDescription*> byName;
    for (auto& je : d["entities"]) {
        if (!je.is_object()) fail("an entity is not an object");
        auto e = std::make_unique<NSEntityDescription>();
        e->name = je.value("name", std::string());
        if (!validName(e->name)) fail("bad entity name '" + e->name + "'");
        if (byName.count(e->name)) fail("entity '" + e->name + "' twice");
        e->managedObjectClassName = je.value("class", e->name);
        e->abstract = je.value("abstract", false);
        e->managedObjectModel = model.get();
        // Attributes and relationships share this set, so one entity cannot use a name for both.
        // Clashes with inherited names have to wait until the parents are linked.
        std::set<std::string> own;
        if (je.contains("attributes")) {
            for (auto& ja : je["attributes"]) {
                auto a = std::make_unique<NSAttributeDescription>();
                a->name = ja.value("name", std::string());
                // rfind with position 0 is a prefix test: "Z_x" is refused, "aZ_" is allowed.
                if (!validName(a->name) || a->name.rfind("Z_", 0) == 0) fail("bad attribute name '" + a->name + "'");
                if (!own.insert(a->name).second) fail("property '" + a->name + "' twice in " + e->name);
                if (!NSAttributeDescription::typeFromName(ja.value("type", std::string()), a->attributeType))
                    fail("attribute '" + e->name + "." + a->name + "' has an unknown type");
                a->optional = ja.value("optional", true);
                a->transient = ja.value("transient", false);
                a->indexed = ja.value("indexed", false);
                a->valueTransformerName = ja.value("transformer", std::string());
                if (ja.contains("default")) a->defaultValue = defaultFromJSON(ja["default"], a->attributeType);
                a->entity = e.get();
                e->ownAttributes_.push_back(std::move(a));
            }
        }
        if (je.contains("relationships")) {
            for (auto& jr : je["relationships"]) {
                auto r = std::make_unique<NSRelationshipDescription>();
                r->name = jr.value("name", std::string());
                if (!validName(r->name) || r->name.rfind("Z_", 0) == 0) fail("bad relationship name '" + r->name + "'");
                if (!own.insert(r->name).second) fail("property '" + r->name + "' twice in " + e->name);
                r->destinationEntityName = jr.value("destination", std::string());
                r->inverseName = jr.value("inverse", std::string());
                r->toMany = jr.value("toMany", false);
                r->optional = jr.value("optional", true);
                std::string rule = jr.value("deleteRule", std::string("nullify"));
                if (!NSRelationshipDescription::deleteRuleFromName(rule, r->deleteRule))
                    fail("relationship '" + e->name + "." + r->name + "' has an unknown delete rule");
                r->entity = e.get();
                e->ownRelationships_.push_back(std::move(r));
            }
        }
        byName[e->name] = e.get();
        model->entities_.push_back(std::move(e));
    }
    // Parents.
    for (size_t i = 0; i < model->entities_.size(); ++i) {
        // The first loop added one entity per list element or threw, so the same index finds an
        // entity and its JSON. Reordering entities_ before the index pass below would break that
        // pairing.
        auto& je = d["entities"][i];
        auto* e = model->entities_[i].get();
        // A null parent, or one that is not a string, makes the entity a root just as a missing
        // one does.
        std::string parent = je.contains("parent") && je["parent"].is_string() ? je["parent"].get<std::string>() : "";
        if (!parent.empty()) {
            auto it = byName.find(parent);
            if (it == byName.end()) fail("entity '" + e->name + "' has an unknown parent '" + parent + "'");
            e->superentity = it->second;
            it->second->subentities.push_back(e);
        }
    }
    // Roots, cycles, inherited properties (parents before children).
    std::vector<NSEntityDescription*> ordered;
    std::set<NSEntityDescription*> done;
    // Adds an entity to the order after its parent, because the recursion comes before the
    // insertion. In a cycle such as A under B under A nobody reaches the insertion, so the depth
    // climbs past 64 and the model is refused; an unvisited chain of 65 ancestors is refused by
    // the same test.
    std::function<void(NSEntityDescription*, int)> visit = [&](NSEntityDescription* e, int depth) {
        if (depth > 64) fail("inheritance cycle at '" + e->name + "'");
        if (done.count(e)) return;
        if (e->superentity) visit(const_cast<NSEntityDescription*>(e->superentity), depth + 1);
        if (done.insert(e).second) ordered.push_back(e);
    };
    for (auto& e : model->entities_) visit(e.get(), 0);
    for (auto* e : ordered) {
        if (e->superentity) {
            auto* p = e->superentity;
            // The parent's lists are already complete because it comes earlier in the order. What
            // is copied are pointers to the same descriptions, so the column and slot numbers
            // given to a parent's property later on are seen from its children too. Inherited
            // properties come first: a parent with a and b and a child with c give the child a, b,
            // c.
            e->root_ = p->root_;
            e->attributes_ = p->attributes_;
            e->relationships_ = p->relationships_;
            e->properties_ = p->properties_;
        } else {
            e->root_ = e;
        }
        for (auto& a : e->ownAttributes_) {
            if (e->properties_.count(a->name)) fail("'" + e->name + "." + a->name + "' hides an inherited property");
            e->attributes_.push_back(a.get());
            e->properties_[a->name] = {a.get(), nullptr};
        }
        for (auto& r : e->ownRelationships_) {
            if (e->properties_.count(r->name)) fail("'" + e->name + "." + r->name + "' hides an inherited property");
            e->relationships_.push_back(r.get());
            e->properties_[r->name] = {nullptr, r.get()};
        }
    }
    // Relationship targets and inverses.
    for (auto& e : model->entities_) {
        // Needs the finished property maps, since an inverse may be a property the destination
        // entity inherits.
        for (auto& r : e->ownRelationships_) {
            auto it = byName.find(r->destinationEntityName);
            if (it == byName.end())
                fail("relationship '" + e->name + "." + r->name + "' has an unknown destination");
            r->destinationEntity = it->second;
            if (!r->inverseName.empty()) {
                auto inv = it->second->relationshipNamed(r->inverseName);
                if (!inv) fail("relationship '" + e->name + "." + r->name + "' has an unknown inverse");
                // The inverse must lead back to this entity, one above it or one below it. Its
                // destination may not be linked yet when its own entity comes later in the list,
                // so the name is looked up in that case.
                if (!e->isKindOfEntity(inv->destinationEntity == nullptr ? byName[inv->destinationEntityName]
                                                                        : inv->destinationEntity) &&
                    !byName[inv->destinationEntityName]->isKindOfEntity(e.get()))
                    fail("the inverse of '" + e->name + "." + r->name + "' points elsewhere");
                r->inverseRelationship = inv;
            }
        }
    }
    for (auto& e : model->entities_) {
        for (auto& r : e->ownRelationships_) {
            // A to-many gets no column in the layout below; what the table records is the to-one
            // column of its inverse. Without an inverse, or with a to-many on both sides, no
            // column would hold the link.
            if (r->toMany) {
                if (!r->inverseRelationship)
                    fail("to-many relationship '" + e->name + "." + r->name + "' needs an inverse");
                if (r->inverseRelationship->toMany)
                    fail("many-to-many relationship '" + e->name + "." + r->name + "' is not supported");
            }
        }
    }
    // Table layout per root: one column per persistent attribute or to-one of the whole tree.
    for (auto* e : ordered) {
        // Columns and counters belong to the root, so a whole tree shares one numbering. If the
        // root declares title and pinned and a child declares body, they take columns 0, 1 and 2.
        // Parents are numbered before their children because of the order of the loop.
        auto* root = const_cast<NSEntityDescription*>(e->root_);
        for (auto& a : e->ownAttributes_) {
            if (a->transient) {
                // Transient attributes are counted on their own and skip the column list, so they
                // leave no gap in the column numbers.
                a->transientIndex = root->transientCount_++;
                continue;
            }
            a->columnIndex = static_cast<int>(root->columns_.size());
            root->columns_.push_back({a->name, a.get(), nullptr});
        }
        for (auto& r : e->ownRelationships_) {
            if (r->toMany) {
                r->slotIndex = root->toManyCount_++;
            } else {
                // A to-one has two numbers: its slot among the tree's to-ones and its column among
                // all columns. The first to-one after two stored attributes gets slot 0 and column
                // 2.
                r->slotIndex = root->toOneCount_++;
                r->columnIndex = static_cast<int>(root->columns_.size());
                root->columns_.push_back({r->name, nullptr, r.get()});
            }
        }
    }
    // Sibling entities may not declare the same column name: their values would mix.
    for (auto& e : model->entities_) {
        // Only roots have columns. The inherited-name check cannot see this clash: two siblings
        // that both declare size inherit nothing from each other, yet both add a column to the
        // root's list. Transient attributes and to-many relationships are not in that list, so
        // siblings may repeat those names.
        if (e->superentity) continue;
        std::set<std::string> names;
        for (auto& c : e->columns_) {
            if (!names.insert(c.name).second)
                fail("two entities of the '" + e->name + "' tree declare '" + c.name + "'");
        }
    }
    // Kind names: the entity and every entity below it.
    for (auto* e : ordered) {
        for (auto* x : ordered) {
            // With Note below Item, Item gets Item and Note, and Note gets just itself. An
            // entity's own name comes first, because those below it follow it in the order.
            // Abstract entities are listed too.
            if (x->isKindOfEntity(e)) e->kindNames_.push_back(x->name);
        }
    }
    // Compound indexes, on the root's table.
    for (size_t i = 0; i < model->entities_.size(); ++i) {
        // Each index is a list of property names, looked up from the entity that declares it, so
        // inherited names work.
        auto& je = d["entities"][i];
        if (!je.contains("indexes")) continue;
        auto* e = model->entities_[i].get();
        auto* root = const_cast<NSEntityDescription*>(e->root_);
        for (auto& ji : je["indexes"]) {
            std::vector<std::string> cols;
            for (auto& c : ji) {
                std::string name = c.get<std::string>();
                auto p = e->propertyNamed(name);
                // Transient attributes and to-many relationships are known properties but have no
                // column to index, so they are refused like unknown names.
                if (!p || (p->attribute && p->attribute->transient) || (p->relationship && p->relationship->toMany))
                    fail("index of '" + e->name + "' names '" + name + "', which has no column");
                cols.push_back(name);
            }
            if (!cols.empty()) root->indexes_.push_back(cols);
        }
    }
    // The version hash: what the tables look like.
    std::ostringstream shape;
    // The hash covers entity names, parents, attribute names and types, the transient and optional
    // marks of attributes, and relationship destinations and to-many marks. Defaults, delete
    // rules, inverses, indexes and the version number are left out, so changing those keeps the
    // hash. Order counts: moving a property within its entity gives a new hash. A root Note with
    // an optional string title adds "Note<{title:string?,}".
    for (auto* e : ordered) {
        shape << e->name << '<' << (e->superentity ? e->superentity->name : "") << '{';
        for (auto& a : e->ownAttributes_)
            shape << a->name << ':' << NSAttributeDescription::typeName(a->attributeType) << (a->transient ? "t" : "")
                  << (a->optional ? "?" : "") << ',';
        for (auto& r : e->ownRelationships_)
            shape << r->name << "->" << r->destinationEntityName << (r->toMany ? "*" : "") << ',';
        shape << '}';
    }
    // Sixteen hex digits and the closing zero byte; the format pads with zeros, so the hash text
    // has the same length for every model.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(shape.str())));
    model->versionHash_ = hex;
    // These lists keep the order of the description, not the parents-first order used above.
    // entityNamed finds nothing until they are filled.
    for (auto& e : model->entities_) {
        model->entityList_.push_back(e.get());
        model->entityByName_[e->name] = e.get();
    }
    return model;
}

// Reports an unreadable file, broken JSON and a refused model alike, with a null result and a
// message. The error pointer may be null, and it is not written to on success.
std::shared_ptr<NSManagedObjectModel> NSManagedObjectModel::modelWithContentsOfFile(const std::string& path,
                                                                                   std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return nullptr;
    }
    try {
        nlohmann::json j = nlohmann::json::parse(in);
        return modelWithJSON(j);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return nullptr;
    }
}

const NSEntityDescription* NSManagedObjectModel::entityNamed(const std::string& name) const {
    auto it = entityByName_.find(name);
    return it == entityByName_.end() ? nullptr : it->second;
}

// A second registration under the same class name replaces the first.
void NSManagedObjectModel::registerClassFactory(const std::string& className, ClassFactory factory) {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[className] = std::move(factory);
}

// Uses the factory of the nearest entity, going upward, whose class is registered, so a child
// without one gets its parent's class, and a plain NSManagedObject is the last resort. The factory
// runs while the registry mutex is held, and that mutex is not recursive: a factory must not
// register classes or call this method, or it would deadlock. It is given no arguments, so the
// object it makes has not been told its entity here.
std::shared_ptr<NSManagedObject> NSManagedObjectModel::makeObjectForEntity(const NSEntityDescription* entity) {
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        for (auto e = entity; e; e = e->superentity) {
            auto it = registry().find(e->managedObjectClassName);
            if (it != registry().end()) return it->second();
        }
    }
    return std::make_shared<NSManagedObject>();
}
