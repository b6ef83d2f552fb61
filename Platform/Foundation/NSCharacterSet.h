// A set of Unicode code points, for trimming, splitting and testing strings.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class UnicodeSet;
U_NAMESPACE_END

class NSCharacterSet {
public:
    // U+0020, U+0009 and every other space separator (general category Zs); no line breaks.
    static NSCharacterSet whitespaceCharacterSet();
    // White space plus the line breaks U+000A-U+000D, U+0085, U+2028 and U+2029.
    static NSCharacterSet whitespaceAndNewlineCharacterSet();
    static NSCharacterSet newlineCharacterSet();
    static NSCharacterSet decimalDigitCharacterSet();
    static NSCharacterSet letterCharacterSet();
    static NSCharacterSet alphanumericCharacterSet();
    static NSCharacterSet punctuationCharacterSet();
    static NSCharacterSet uppercaseLetterCharacterSet();
    static NSCharacterSet lowercaseLetterCharacterSet();
    static NSCharacterSet symbolCharacterSet();
    static NSCharacterSet controlCharacterSet();
    static NSCharacterSet characterSetWithCharactersInString(std::string_view characters);
    static NSCharacterSet characterSetWithRange(char32_t first, char32_t count);
    // An ICU set pattern such as "[[:Zs:]\t]"; an invalid pattern gives the empty set.
    static NSCharacterSet characterSetWithPattern(std::string_view pattern);

    // The empty set.
    NSCharacterSet();

    bool characterIsMember(char32_t codePoint) const;
    NSCharacterSet invertedSet() const;
    NSCharacterSet byAddingCharactersInString(std::string_view characters) const;
    NSCharacterSet byRemovingCharactersInString(std::string_view characters) const;
    NSCharacterSet byFormingUnionWithCharacterSet(const NSCharacterSet& other) const;
    bool isEmpty() const;

private:
    explicit NSCharacterSet(std::shared_ptr<const icu::UnicodeSet> set);
    // Frozen, so that one set is read from any number of threads and copies are cheap.
    std::shared_ptr<const icu::UnicodeSet> set_;
};
