#pragma once
// A filter over stored objects, written in the platform's predicate format:
//   comparisons  ==  =  !=  <>  <  <=  >  >=  IN  CONTAINS  BEGINSWITH  ENDSWITH  LIKE  MATCHES  BETWEEN
//   options      [c] (case), [d] (diacritics), [cd]
//   logic        AND  &&  OR  ||  NOT  !  ( )  TRUEPREDICATE  FALSEPREDICATE
//   operands     key paths (through to-one relationships; ANY/ALL/NONE over a to-many; @count),
//                SELF, NULL/nil, YES/NO/TRUE/FALSE, numbers, quoted texts, { lists },
//                %@ (a value, a list or an object), %K (a key path), %d %i %ld %lld %u %f (numbers),
//                $NAME (a variable filled by predicateWithSubstitutionVariables)
// A predicate is parsed once, compiled once per entity to SQL text whose values are all bound
// parameters, and can also be evaluated in memory on an object; both give the same answer.

#include "Platform/CoreData/CDValue.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NSEntityDescription;
class NSManagedObject;
struct CDPredicateNode;
struct CDCompiledPredicate;

class NSPredicate {
public:
    // Throws std::invalid_argument when the format cannot be read or lacks arguments.
    static std::shared_ptr<NSPredicate> predicateWithFormat(const std::string& format,
                                                            std::vector<CDValue> arguments = {});
    template <typename... Args>
    static std::shared_ptr<NSPredicate> predicateWithFormatArgs(const std::string& format, Args&&... args) {
        return predicateWithFormat(format, std::vector<CDValue>{CDValue(std::forward<Args>(args))...});
    }
    static std::shared_ptr<NSPredicate> predicateWithValue(bool value);
    static std::shared_ptr<NSPredicate> andPredicateWithSubpredicates(
        const std::vector<std::shared_ptr<NSPredicate>>& subpredicates);
    static std::shared_ptr<NSPredicate> orPredicateWithSubpredicates(
        const std::vector<std::shared_ptr<NSPredicate>>& subpredicates);
    static std::shared_ptr<NSPredicate> notPredicateWithSubpredicate(const std::shared_ptr<NSPredicate>& p);

    // The same predicate with its $variables filled. The parsed form and its SQL are shared.
    std::shared_ptr<NSPredicate> predicateWithSubstitutionVariables(const std::map<std::string, CDValue>& variables) const;

    // In memory, on an object (its key paths) or on a plain value (SELF).
    bool evaluateWithObject(const NSManagedObject* object) const;
    bool evaluateWithObject(const std::shared_ptr<NSManagedObject>& object) const {
        return evaluateWithObject(object.get());
    }
    bool evaluateWithValue(const CDValue& value) const;

    std::string predicateFormat() const;

    // The SQL condition for rows of the entity's table (alias t0), with the values to bind
    // in order (?1 ... ?n). False (and the reason) when the predicate does not fit the entity.
    struct SQL {
        std::string joins;
        std::string where;
        std::vector<CDValue> parameters;
    };
    bool sqlForEntity(const NSEntityDescription* entity, SQL& out, std::string* error = nullptr) const;

    // Internal: the parsed form.
    struct Template;
    NSPredicate(std::shared_ptr<Template> t, std::shared_ptr<const std::map<std::string, CDValue>> bindings)
        : template_(std::move(t)), bindings_(std::move(bindings)) {}

private:
    // The parts joined by AND (or OR), their bindings carried over (the first part's win on a
    // shared name); no parts give the predicate of `emptyValue`.
    static std::shared_ptr<NSPredicate> compoundPredicate(const std::vector<std::shared_ptr<NSPredicate>>& subs,
                                                          bool conjunction, bool emptyValue);
    std::shared_ptr<Template> template_;
    std::shared_ptr<const std::map<std::string, CDValue>> bindings_;
};
