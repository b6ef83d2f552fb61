// Stored attributed strings: the keyed archive and the property lists of their font attributes.
#include "Classes/Model/AttributedStringCoderHelper.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"

#include <cstdint>
#include <string>
#include <vector>

// The whole input goes uncut to each reader in turn, so a seed may be either an archive or an XML
// property list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    (void)AttributedStringCoderHelper::decodeAttributedStringFromData(bytes);
    // The second key is asked for whatever the first one returned.
    if (auto archive = NSKeyedUnarchiver::unarchiverForReadingWithData(bytes)) {
        (void)archive->decodeObjectForKey("keyString");
        (void)archive->decodeObjectForKey("keyRanges");
    }
    // The explicit length keeps zero bytes inside the text instead of ending it there.
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Only a list that parsed is written back, and the result is not compared with the input.
    if (auto dictionary = AttributedStringCoderHelper::dictionaryFromPropertyListXML(text)) {
        (void)AttributedStringCoderHelper::propertyListXMLFromDictionary(*dictionary);
    }
    return 0;
}
