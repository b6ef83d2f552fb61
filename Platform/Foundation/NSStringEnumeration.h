#pragma once
// Walking a string's words (UTF-16 ranges), as by-words enumeration does: each word's own range
// and its enclosing range, which runs on over the spaces and punctuation up to the next word (the
// first word's also takes what comes before it).

#include "Platform/Foundation/NSRange.h"

#include <functional>
#include <string>

namespace NSString {

void enumerateWordsInRange(const std::u16string& text, NSRange range,
                           const std::function<void(NSRange wordRange, NSRange enclosingRange, bool& stop)>& block);

}  // namespace NSString
