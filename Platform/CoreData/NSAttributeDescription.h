#pragma once
// One attribute of an entity: its name, storage type, optionality, default, whether it is
// transient (kept in memory only) or indexed, and for a transformable attribute the name of
// the value transformer that turns its value into bytes and back.

#include "Platform/CoreData/CDValue.h"

#include <string>

class NSEntityDescription;

enum class NSAttributeType {
    String,
    Boolean,
    Integer16,
    Integer32,
    Integer64,
    Float,
    Double,
    Date,
    Binary,
    Transformable,
};

class NSAttributeDescription {
public:
    std::string name;
    NSAttributeType attributeType = NSAttributeType::String;
    bool optional = true;
    bool transient = false;
    bool indexed = false;
    CDValue defaultValue;
    // For a transformable attribute: the registered transformer; empty keeps the value as JSON.
    std::string valueTransformerName;
    // The entity that declares the attribute.
    const NSEntityDescription* entity = nullptr;

    // Where the value lives: a column of the root entity's table, or a transient slot.
    int columnIndex = -1;
    int transientIndex = -1;

    bool isTransient() const { return transient; }
    bool isOptional() const { return optional; }
    bool isIndexed() const { return indexed; }

    // The type's name in the model format ("string", "bool", "int16", ...).
    static const char* typeName(NSAttributeType type);
    static bool typeFromName(const std::string& name, NSAttributeType& type);
    // A value converted to what the attribute stores (an integer attribute given a text keeps
    // nothing; an integer given 7.9 stores 7; a float is rounded to single precision).
    CDValue coerce(const CDValue& value) const;
};
