#pragma once
// Turns styled text into a self-contained keyed archive and back, so that the store can keep it
// in a transformable attribute. The archive holds the plain text under "keyString", the list of
// run names (each run's range as "{location, length}") under "keyRanges", and under each run name
// a keyed archive of that run's attributes. Only fonts, colours, the text-colour-from-context
// flag, kern, stroke width, ligature, superscript and underline survive; paragraph styles, glyph
// infos, character shapes and run delegates are left out.

#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Text/NSAttributedString.h"

#include <cstdint>
#include <optional>
#include <vector>

class AttributedStringCoderHelper {
public:
    static void encodeAttributedStringAttributesWithKeyedArchiver(const NSAttributes& attributes, NSKeyedArchiver& archiver);
    // The spelling of the name is the one every caller uses.
    static NSAttributes decodeAttributedStringAttriubtes(const NSKeyedUnarchiver& unarchiver);
    // None when no string is given.
    static std::optional<std::vector<std::uint8_t>> encodeAttributedString(const NSAttributedString* text);
    // None for data that is no archive of this form (or lacks "keyString").
    static std::optional<NSMutableAttributedString> decodeAttributedStringFromData(const std::vector<std::uint8_t>& data);

    // The XML property list of a flat dictionary of texts and numbers (a font descriptor's
    // attributes), and back; none when it is not such a list.
    static std::optional<std::string> propertyListXMLFromDictionary(const nlohmann::json& dictionary);
    static std::optional<nlohmann::json> dictionaryFromPropertyListXML(const std::string& xml);
};
