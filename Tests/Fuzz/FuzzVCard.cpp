// Address-book files written by other programs: read, written back, read again. What the client
// did not change must come back the same.
#include "Platform/System/VCard.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto first = VCard::read(text);
    std::string written = VCard::write(first.people);
    for (const auto& skipped : first.skippedCardTexts) written += VCard::writeSkipped(skipped);
    auto second = VCard::read(written);
    if (second.people.size() != first.people.size()) std::abort();
    if (VCard::write(second.people) != VCard::write(first.people)) std::abort();
    return 0;
}
