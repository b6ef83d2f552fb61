#pragma once
// Turns the value of a transformable attribute into bytes for the store and back. Transformers
// are registered under a name that the model's "transformer" field gives; a transformable
// attribute without a name keeps JSON values (lists, dictionaries, texts, numbers) as JSON.

#include "Platform/CoreData/CDValue.h"

#include <memory>
#include <string>

class NSAttributeDescription;

class NSValueTransformer {
public:
    virtual ~NSValueTransformer() = default;
    // The value to bytes.
    virtual CDBytes transformedValue(const CDValue& value) const = 0;
    // Bytes back to the value; nil when they cannot be read.
    virtual CDValue reverseTransformedValue(const CDBytes& data) const = 0;

    static void setValueTransformerForName(std::shared_ptr<NSValueTransformer> transformer, const std::string& name);
    static std::shared_ptr<NSValueTransformer> valueTransformerForName(const std::string& name);

    static CDBytes encodeForAttribute(const NSAttributeDescription& attribute, const CDValue& value);
    static CDValue decodeForAttribute(const NSAttributeDescription& attribute, const CDBytes& data);
};
