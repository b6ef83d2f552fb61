/*
 * Keeps one table of named transformers for the whole process and uses it to turn attribute values
 * into bytes and back. The name is looked up at each call, so a transformer set later takes effect
 * from the next value on.
 */
#include "Platform/CoreData/NSValueTransformer.h"

#include "Platform/CoreData/NSAttributeDescription.h"

#include <mutex>
#include <unordered_map>

namespace {
std::mutex& registryMutex() {
    // Built at first use, so registering from another file's static initialiser finds it ready.
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, std::shared_ptr<NSValueTransformer>>& registry() {
    static std::unordered_map<std::string, std::shared_ptr<NSValueTransformer>> r;
    return r;
}
}  // namespace

void NSValueTransformer::setValueTransformerForName(std::shared_ptr<NSValueTransformer> transformer,
                                                    const std::string& name) {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[name] = std::move(transformer);
}

std::shared_ptr<NSValueTransformer> NSValueTransformer::valueTransformerForName(const std::string& name) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(name);
    // The caller gets its own share, so replacing the entry later does not destroy a transformer
    // in use.
    return it == registry().end() ? nullptr : it->second;
}

CDBytes NSValueTransformer::encodeForAttribute(const NSAttributeDescription& attribute, const CDValue& value) {
    if (!attribute.valueTransformerName.empty()) {
        if (auto t = valueTransformerForName(attribute.valueTransformerName)) return t->transformedValue(value);
    }
    // Invalid UTF-8 in a text is written as the replacement character instead of throwing.
    std::string text = value.toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return CDBytes(text.begin(), text.end());
}

CDValue NSValueTransformer::decodeForAttribute(const NSAttributeDescription& attribute, const CDBytes& data) {
    if (!attribute.valueTransformerName.empty()) {
        if (auto t = valueTransformerForName(attribute.valueTransformerName)) return t->reverseTransformedValue(data);
        return CDValue(data);
    }
    try {
        auto j = nlohmann::json::parse(data.begin(), data.end());
        if (j.is_array() || j.is_object()) return CDValue::json(std::move(j));
        // A bare text or number comes back as a plain value, not wrapped as JSON.
        return CDValue::fromJSONScalar(j);
    } catch (...) {
        return CDValue();
    }
}
