/*
 * Turns an attributed string into keyed-archive bytes and back. The encoder walks the text run by
 * run, archives each run's attributes separately, and stores those bytes in the outer archive
 * under the run's range written as text, next to the plain string and the list of range names. The
 * decoder rebuilds the plain string first, then lays each listed run over it. A font travels as a
 * small XML property list and a colour as a model name with components. Attributes outside the
 * handled kinds are not written. Both directions share the same key names and kind tables, so they
 * must change together.
 */
#include "Classes/Model/AttributedStringCoderHelper.h"

#include "Platform/Foundation/NSString.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// A real as the writer prints it, the values that are not numbers included ("nan", "inf").
double realValue(const std::string& text) {
    std::string word;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n') word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // These words are matched before the ordinary number parse. The sign of a NaN is dropped,
    // since printf may print it as "-nan".
    if (word == "nan" || word == "+nan" || word == "-nan") return std::numeric_limits<double>::quiet_NaN();
    if (word == "inf" || word == "+inf" || word == "infinity") return std::numeric_limits<double>::infinity();
    if (word == "-inf" || word == "-infinity") return -std::numeric_limits<double>::infinity();
    return NSString::doubleValue(text);
}

const char* kKeyString = "keyString";
const char* kKeyRanges = "keyRanges";

// Works in a single pass over the input, so the ampersands it adds are not escaped again. Quotes
// stay as they are because the results are placed between tags, not inside XML attributes.
std::string escapeXML(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Reverses escapeXML and also accepts the quot and apos entities. An ampersand without a later
// semicolon, or any other entity, numeric ones included, gives none for the whole text.
std::optional<std::string> unescapeXML(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        auto end = text.find(';', i);
        if (end == std::string::npos) return std::nullopt;
        // For "a&lt;b", i is 1 and end is 4, so two characters from index 2 give "lt". Setting i
        // to end then lets the loop step resume at "b".
        std::string entity = text.substr(i + 1, end - i - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else return std::nullopt;
        i = end;
    }
    return out;
}

// Every model other than RGB is labelled "gray", and the components keep their order, which
// colorFromArchive relies on.
ArchiveValue colorArchive(const CGColor& color) {
    ArchiveValue::Array components;
    for (double c : color.components()) components.emplace_back(c);
    return ArchiveValue(ArchiveValue::Dictionary{{"model", ArchiveValue(color.model() == CGColorSpaceModel::RGB ? "rgb" : "gray")},
                                                 {"components", ArchiveValue(components)}});
}

std::optional<CGColor> colorFromArchive(const ArchiveValue& value) {
    auto model = value.objectForKey("model");
    auto components = value.objectForKey("components");
    if (!model || !model->string() || !components || !components->array()) return std::nullopt;
    std::vector<double> c;
    // Whole numbers are accepted beside reals; one component of another type rejects the colour.
    for (auto& v : *components->array()) {
        if (v.real()) c.push_back(*v.real());
        else if (v.integer()) c.push_back(static_cast<double>(*v.integer()));
        else return std::nullopt;
    }
    // The count must fit the model: four components for rgb, two for gray. The check also keeps
    // the indexing within the vector.
    if (*model->string() == "rgb" && c.size() == 4) return CGColor::rgb(c[0], c[1], c[2], c[3]);
    if (*model->string() == "gray" && c.size() == 2) return CGColor::gray(c[0], c[1]);
    return std::nullopt;
}

// Reduces the numeric alternatives of an attribute value to a double, with true as 1 and false as
// 0. Other types give none, and the encoder then leaves that attribute out.
std::optional<double> numberOf(const NSAttributeValue& value) {
    if (auto b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
    if (auto i = std::get_if<NSInteger>(&value)) return static_cast<double>(*i);
    if (auto d = std::get_if<double>(&value)) return *d;
    return std::nullopt;
}

// The reading counterpart of numberOf: it accepts a real, an integer or a boolean, so the stored
// number type need not match the kind exactly.
std::optional<double> numberFromArchive(const ArchiveValue& value) {
    if (value.real()) return *value.real();
    if (value.integer()) return static_cast<double>(*value.integer());
    if (value.boolean()) return *value.boolean() ? 1.0 : 0.0;
    return std::nullopt;
}

// The encoder and the decoder both loop over these three tables. A name added to one is handled in
// both directions, with the conversion of its table.
const char* const kFloatKinds[] = {kCTKernAttributeName, kCTStrokeWidthAttributeName};
const char* const kIntegerKinds[] = {kCTLigatureAttributeName, kCTSuperscriptAttributeName, kCTUnderlineStyleAttributeName};
const char* const kColorKinds[] = {kCTForegroundColorAttributeName, kCTStrokeColorAttributeName, kCTUnderlineColorAttributeName};

}  // namespace

// Handles only a flat dictionary of strings, numbers and booleans. The tag records the type, so a
// float of 12.0 printed as "12" still comes back as a real.
std::optional<std::string> AttributedStringCoderHelper::propertyListXMLFromDictionary(const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return std::nullopt;
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
        xml += "\t<key>" + escapeXML(it.key()) + "</key>\n";
        const auto& v = it.value();
        if (v.is_string()) {
            xml += "\t<string>" + escapeXML(v.get<std::string>()) + "</string>\n";
        } else if (v.is_number_integer() || v.is_number_unsigned()) {
            xml += "\t<integer>" + NSString::stringValue(v.get<long long>()) + "</integer>\n";
        } else if (v.is_number_float()) {
            // Seventeen significant digits are enough for a double to survive the round trip: 0.1
            // is written as 0.10000000000000001.
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.17g", v.get<double>());
            xml += std::string("\t<real>") + buf + "</real>\n";
        } else if (v.is_boolean()) {
            xml += v.get<bool>() ? "\t<true/>\n" : "\t<false/>\n";
        } else {
            // A null, an array or a nested object fails the whole conversion, so no partial list
            // is returned.
            return std::nullopt;
        }
    }
    xml += "</dict>\n</plist>\n";
    return xml;
}

// A reader for the flat form written above, not a general XML parser. It skips everything before
// the first <dict> and stops at the first </dict>; escaping keeps a literal "</dict>" in a written
// string from ending the list early.
std::optional<nlohmann::json> AttributedStringCoderHelper::dictionaryFromPropertyListXML(const std::string& xml) {
    auto start = xml.find("<dict>");
    auto end = xml.find("</dict>");
    if (start == std::string::npos || end == std::string::npos || end < start) return std::nullopt;
    nlohmann::json out = nlohmann::json::object();
    std::size_t pos = start + 6;
    // Puts the text between the next angle brackets into tag and moves pos past it. It returns
    // false once the next bracket is the closing </dict>, which ends the main loop.
    auto nextTag = [&](std::string& tag) -> bool {
        auto open = xml.find('<', pos);
        if (open == std::string::npos || open >= end) return false;
        auto close = xml.find('>', open);
        if (close == std::string::npos) return false;
        tag = xml.substr(open + 1, close - open - 1);
        pos = close + 1;
        return true;
    };
    // Expects pos just after an opening tag. It returns the unescaped body and leaves pos after
    // the closing tag, ready for nextTag.
    auto textUntil = [&](const std::string& closing) -> std::optional<std::string> {
        auto at = xml.find(closing, pos);
        if (at == std::string::npos || at > end) return std::nullopt;
        std::string body = xml.substr(pos, at - pos);
        pos = at + closing.size();
        return unescapeXML(body);
    };
    std::string tag;
    while (nextTag(tag)) {
        // Entries must alternate between a key and a value. Any other order or an unknown tag
        // rejects the whole list, while a repeated key keeps its last value.
        if (tag != "key") return std::nullopt;
        auto key = textUntil("</key>");
        if (!key || !nextTag(tag)) return std::nullopt;
        if (tag == "string") {
            auto v = textUntil("</string>");
            if (!v) return std::nullopt;
            out[*key] = *v;
        } else if (tag == "integer") {
            auto v = textUntil("</integer>");
            if (!v) return std::nullopt;
            out[*key] = NSString::longLongValue(*v);
        } else if (tag == "real") {
            auto v = textUntil("</real>");
            if (!v) return std::nullopt;
            out[*key] = realValue(*v);
        } else if (tag == "true/") {
            out[*key] = true;
        } else if (tag == "false/") {
            out[*key] = false;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Writes one run's attributes under their own names. Absent attributes get no entry, which lets
// the decoder leave them unset.
void AttributedStringCoderHelper::encodeAttributedStringAttributesWithKeyedArchiver(const NSAttributes& attributes,
                                                                                  NSKeyedArchiver& archiver) {
    if (auto font = attributeValue<UIFont>(attributes, kCTFontAttributeName)) {
        if (auto xml = propertyListXMLFromDictionary(font->fontDescriptorAttributes())) {
            archiver.encodeObjectForKey(ArchiveValue::data(*xml), kCTFontAttributeName);
        } else {
            // An empty value marks a font whose descriptor could not be written. It has no bytes,
            // so the decoder passes over it.
            archiver.encodeObjectForKey(ArchiveValue(), kCTFontAttributeName);
        }
    }
    auto fromContext = attributes.find(kCTForegroundColorFromContextAttributeName);
    if (fromContext != attributes.end()) {
        auto* b = std::get_if<bool>(&fromContext->second);
        // A value that is present but not a boolean is written as false.
        archiver.encodeBoolForKey(b && *b, kCTForegroundColorFromContextAttributeName);
    }
    for (const char* name : kFloatKinds) {
        auto it = attributes.find(name);
        if (it == attributes.end()) continue;
        // Narrowing to float fixes the stored precision: 0.1 becomes about 0.10000000149. The
        // decoder narrows the same way, so repeated round trips do not drift.
        if (auto n = numberOf(it->second)) archiver.encodeDoubleForKey(static_cast<double>(static_cast<float>(*n)), name);
    }
    for (const char* name : kIntegerKinds) {
        auto it = attributes.find(name);
        if (it == attributes.end()) continue;
        // The conversion to 32 bits drops any fraction, so 1.9 is stored as 1.
        if (auto n = numberOf(it->second)) archiver.encodeIntegerForKey(static_cast<std::int32_t>(*n), name);
    }
    for (const char* name : kColorKinds) {
        if (auto color = attributeValue<CGColor>(attributes, name)) archiver.encodeObjectForKey(colorArchive(*color), name);
    }
}

// Each attribute is read independently: one that is missing or unreadable is left out, and the
// others are still returned.
NSAttributes AttributedStringCoderHelper::decodeAttributedStringAttriubtes(const NSKeyedUnarchiver& unarchiver) {
    NSAttributes out;
    if (auto font = unarchiver.decodeObjectForKey(kCTFontAttributeName); font && font->bytes()) {
        std::string xml(font->bytes()->begin(), font->bytes()->end());
        if (auto attributes = dictionaryFromPropertyListXML(xml)) {
            if (auto made = UIFont::fontWithDescriptorAttributes(*attributes, 0)) out[kCTFontAttributeName] = *made;
        }
    }
    // The presence check keeps an absent flag absent instead of adding it as false.
    if (unarchiver.containsValueForKey(kCTForegroundColorFromContextAttributeName)) {
        out[kCTForegroundColorFromContextAttributeName] = unarchiver.decodeBoolForKey(kCTForegroundColorFromContextAttributeName);
    }
    for (const char* name : kFloatKinds) {
        // Reading the number as an object tells a missing entry apart from a stored zero.
        if (auto v = unarchiver.decodeObjectForKey(name)) {
            if (auto n = numberFromArchive(*v)) out[name] = static_cast<double>(static_cast<float>(*n));
        }
    }
    for (const char* name : kIntegerKinds) {
        if (auto v = unarchiver.decodeObjectForKey(name)) {
            if (auto n = numberFromArchive(*v)) out[name] = static_cast<NSInteger>(static_cast<std::int32_t>(*n));
        }
    }
    for (const char* name : kColorKinds) {
        if (auto v = unarchiver.decodeObjectForKey(name)) {
            if (auto color = colorFromArchive(*v)) out[name] = *color;
        }
    }
    return out;
}

// A null pointer gives none. An empty string skips the loop and is archived with an empty range
// list.
std::optional<std::vector<std::uint8_t>> AttributedStringCoderHelper::encodeAttributedString(const NSAttributedString* text) {
    if (!text) return std::nullopt;
    NSKeyedArchiver archiver;
    archiver.encodeObjectForKey(ArchiveValue(text->string()), kKeyString);
    ArchiveValue::Array ranges;
    NSUInteger index = 0;
    while (index < text->length()) {
        NSRange range{0, 0};
        NSAttributes attributes = text->attributesAtIndex(index, &range);
        // An empty range would leave index where it is and repeat the loop forever.
        if (range.length == 0) break;
        NSKeyedArchiver run;
        encodeAttributedStringAttributesWithKeyedArchiver(attributes, run);
        // The name serves as both the archive key and the record of the position. With 11
        // characters and a change after the fifth, the runs are stored under "{0, 5}" and "{5,
        // 6}", and index goes from 0 to 5 to 11.
        std::string name = NSString::NSStringFromRange(range);
        archiver.encodeObjectForKey(ArchiveValue(run.finishEncoding()), name);
        ranges.emplace_back(name);
        index = range.location + range.length;
    }
    archiver.encodeObjectForKey(ArchiveValue(ranges), kKeyRanges);
    return archiver.finishEncoding();
}

// Only an unreadable archive or a missing string gives none. Problems with a single run cost that
// run's attributes, not the text.
std::optional<NSMutableAttributedString> AttributedStringCoderHelper::decodeAttributedStringFromData(const std::vector<std::uint8_t>& data) {
    auto unarchiver = NSKeyedUnarchiver::unarchiverForReadingWithData(data);
    if (!unarchiver) return std::nullopt;
    auto plain = unarchiver->decodeObjectForKey(kKeyString);
    if (!plain || !plain->string()) return std::nullopt;
    NSMutableAttributedString text(*plain->string());
    // Without a range list the plain text is returned with no attributes applied.
    auto ranges = unarchiver->decodeObjectForKey(kKeyRanges);
    if (ranges && ranges->array()) {
        for (auto& name : *ranges->array()) {
            if (!name.string()) continue;
            auto runData = unarchiver->decodeObjectForKey(*name.string());
            if (!runData || !runData->bytes()) continue;
            auto run = NSKeyedUnarchiver::unarchiverForReadingWithData(*runData->bytes());
            if (!run) continue;
            NSRange range = NSString::NSRangeFromString(*name.string());
            // A run that starts at or beyond the end of the text has nothing to apply to.
            if (range.location >= text.length()) continue;
            text.addAttributesRange(decodeAttributedStringAttriubtes(*run), range);
        }
    }
    return text;
}
