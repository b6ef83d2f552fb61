/*
 * Turns attributed strings into archive bytes for the store and back, leaving the byte format to
 * AttributedStringCoderHelper. Text that gives no archive becomes empty data, and data that cannot
 * be decoded becomes an empty value.
 */
#include "Classes/Model/NSAttributedStringToNSDataValueTransformer.h"

#include "Classes/Model/AttributedStringCoderHelper.h"

#include <mutex>

void NSAttributedStringToNSDataValueTransformer::initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        NSValueTransformer::setValueTransformerForName(std::make_shared<NSAttributedStringToNSDataValueTransformer>(),
                                                       kNSAttributedStringValueTransformerName);
    });
}

CDBytes NSAttributedStringToNSDataValueTransformer::transformedValue(const CDValue& value) const {
    const NSAttributedString* text = nullptr;
    if (auto* any = value.objectValue()) {
        // std::any_cast matches the exact stored type and not a base class, so the mutable string
        // needs a test of its own beside the plain one.
        if (auto* m = std::any_cast<NSMutableAttributedString>(any)) text = m;
        else if (auto* a = std::any_cast<NSAttributedString>(any)) text = a;
    }
    return AttributedStringCoderHelper::encodeAttributedString(text).value_or(CDBytes());
}

CDValue NSAttributedStringToNSDataValueTransformer::reverseTransformedValue(const CDBytes& data) const {
    auto text = AttributedStringCoderHelper::decodeAttributedStringFromData(data);
    if (!text) return CDValue();
    return CDValue::object(NSAttributedString(*text));
}
