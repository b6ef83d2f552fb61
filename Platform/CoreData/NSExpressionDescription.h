#pragma once
// A computed property of a dictionary fetch: a name, a function over a key path ("sum:",
// "count:", "min:", "max:", "average:") and the type of the result.

#include "Platform/CoreData/NSAttributeDescription.h"

#include <string>

class NSExpressionDescription {
public:
    std::string name;
    std::string function;  // "sum:", "count:", "min:", "max:", "average:"
    std::string keyPath;
    NSAttributeType expressionResultType = NSAttributeType::Integer64;

    NSExpressionDescription() = default;
    NSExpressionDescription(std::string n, std::string fn, std::string path, NSAttributeType type)
        : name(std::move(n)), function(std::move(fn)), keyPath(std::move(path)), expressionResultType(type) {}
};
