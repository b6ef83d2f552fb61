#pragma once
// The value transformer the store model names for styled-text attributes: attributed string to
// archive data when the store writes, and back when it reads. It registers itself under
// "NSAttributedStringValueTransformer". The attribute's value is an NSAttributedString held in
// the value (CDValue::object).

#include "Platform/CoreData/NSValueTransformer.h"

inline constexpr const char* kNSAttributedStringValueTransformerName = "NSAttributedStringValueTransformer";

class NSAttributedStringToNSDataValueTransformer : public NSValueTransformer {
public:
    // Registers one transformer under its name (once per process).
    static void initialize();
    static bool allowsReverseTransformation() { return true; }
    CDBytes transformedValue(const CDValue& value) const override;
    CDValue reverseTransformedValue(const CDBytes& data) const override;
};
