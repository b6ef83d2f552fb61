/*
 * Wraps ICU code point sets as immutable values: a set is built, frozen, then held through a
 * shared pointer, so copies of a value read the same set. The named sets are parsed on first use
 * and kept for the life of the process. Methods that derive a new set thaw a copy, change it and
 * freeze the result, leaving their source as it was.
 */
#include "Platform/Foundation/NSCharacterSet.h"

#include <unicode/uniset.h>
#include <unicode/unistr.h>

namespace {

// Takes ownership of the set. All changes must be made before this call, because a frozen set
// ignores later ones.
std::shared_ptr<const icu::UnicodeSet> frozen(icu::UnicodeSet* set) {
    set->freeze();
    return std::shared_ptr<const icu::UnicodeSet>(set);
}

std::shared_ptr<const icu::UnicodeSet> fromPattern(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto* set = new icu::UnicodeSet(icu::UnicodeString::fromUTF8(pattern), status);
    if (U_FAILURE(status)) {
        delete set;
        // The empty set stands in for a pattern that fails to parse, so the pointer is never null
        // and members can dereference it unchecked.
        set = new icu::UnicodeSet();
    }
    return frozen(set);
}

const std::shared_ptr<const icu::UnicodeSet>& emptySet() {
    static const auto set = frozen(new icu::UnicodeSet());
    return set;
}

icu::UnicodeSet* mutableCopy(const icu::UnicodeSet& set) {
    // A plain clone of a frozen set is frozen too, and changes to it would have no effect. The
    // caller owns the result.
    return set.cloneAsThawed();
}

}  // namespace

NSCharacterSet::NSCharacterSet() : set_(emptySet()) {}

NSCharacterSet::NSCharacterSet(std::shared_ptr<const icu::UnicodeSet> set) : set_(std::move(set)) {}

NSCharacterSet NSCharacterSet::whitespaceCharacterSet() {
    // The tab is listed by itself because its category is control, not space separator. The
    // doubled backslash leaves the escape for ICU to read.
    static const auto set = fromPattern("[[:Zs:]\\u0009]");
    return NSCharacterSet(set);
}

NSCharacterSet NSCharacterSet::whitespaceAndNewlineCharacterSet() {
    // Category Z already brings in U+2028 and U+2029; the other line breaks are control characters
    // and must be named.
    static const auto set = fromPattern("[[:Z:]\\u0009-\\u000D\\u0085]");
    return NSCharacterSet(set);
}

NSCharacterSet NSCharacterSet::newlineCharacterSet() {
    static const auto set = fromPattern("[\\u000A-\\u000D\\u0085\\u2028\\u2029]");
    return NSCharacterSet(set);
}

NSCharacterSet NSCharacterSet::decimalDigitCharacterSet() {
    static const auto set = fromPattern("[:Nd:]");
    return NSCharacterSet(set);
}

NSCharacterSet NSCharacterSet::letterCharacterSet() {
    // Marks are included so that a letter written with a separate combining accent, such as e
    // followed by U+0301, passes as a whole.
    static const auto set = fromPattern("[[:L:][:M:]]");
    return NSCharacterSet(set);
}

NSCharacterSet NSCharacterSet::alphanumericCharacterSet() {
    // All number categories count here, so U+00BD (one half) is a member although
    // decimalDigitCharacterSet leaves it out.
    static const auto set = fromPattern("[[:L:][:M:][:N:]]");
    return NSCharacterSet(set);
}

NSCharacterSet NSCharacterSet::punctuationCharacterSet() {
    static const auto set = fromPattern("[:P:]");
    return NSCharacterSet(set);
}

NSCharacterSet NSCharacterSet::uppercaseLetterCharacterSet() {
    // Titlecase letters such as U+01C5 count as uppercase.
    static const auto set = fromPattern("[[:Lu:][:Lt:]]");
    return NSCharacterSet(set);
}

NSCharacterSet NSCharacterSet::lowercaseLetterCharacterSet() {
    static const auto set = fromPattern("[:Ll:]");
    return NSCharacterSet(set);
}

NSCharacterSet NSCharacterSet::symbolCharacterSet() {
    static const auto set = fromPattern("[:S:]");
    return NSCharacterSet(set);
}

NSCharacterSet NSCharacterSet::controlCharacterSet() {
    static const auto set = fromPattern("[[:Cc:][:Cf:]]");
    return NSCharacterSet(set);
}

NSCharacterSet NSCharacterSet::characterSetWithCharactersInString(std::string_view characters) {
    auto* set = new icu::UnicodeSet();
    // addAll enters each character separately, where add would enter the whole text as a single
    // string element.
    set->addAll(icu::UnicodeString::fromUTF8(icu::StringPiece(characters.data(), static_cast<int32_t>(characters.size()))));
    return NSCharacterSet(frozen(set));
}

NSCharacterSet NSCharacterSet::characterSetWithRange(char32_t first, char32_t count) {
    auto* set = new icu::UnicodeSet();
    if (count > 0) {
        char32_t last = first + count - 1;
        // The second test catches a sum that wrapped around 32 bits. A range from 0x10FFF0 with
        // count 0x20 would end at 0x11000F and is cut to 0x10FFFF.
        if (last > 0x10FFFF || last < first) {
            last = 0x10FFFF;
        }
        // A start beyond the last code point leaves the set empty, as a count of 0 does.
        if (first <= 0x10FFFF) {
            set->add(static_cast<UChar32>(first), static_cast<UChar32>(last));
        }
    }
    return NSCharacterSet(frozen(set));
}

NSCharacterSet NSCharacterSet::characterSetWithPattern(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto* set = new icu::UnicodeSet(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), status);
    if (U_FAILURE(status)) {
        delete set;
        return NSCharacterSet();
    }
    return NSCharacterSet(frozen(set));
}

bool NSCharacterSet::characterIsMember(char32_t codePoint) const {
    return set_->contains(static_cast<UChar32>(codePoint));
}

NSCharacterSet NSCharacterSet::invertedSet() const {
    auto* set = mutableCopy(*set_);
    // Inverting the empty set gives every code point.
    set->complement();
    return NSCharacterSet(frozen(set));
}

NSCharacterSet NSCharacterSet::byAddingCharactersInString(std::string_view characters) const {
    auto* set = mutableCopy(*set_);
    set->addAll(icu::UnicodeString::fromUTF8(icu::StringPiece(characters.data(), static_cast<int32_t>(characters.size()))));
    return NSCharacterSet(frozen(set));
}

NSCharacterSet NSCharacterSet::byRemovingCharactersInString(std::string_view characters) const {
    auto* set = mutableCopy(*set_);
    // Characters that are not in the set are ignored.
    set->removeAll(icu::UnicodeString::fromUTF8(icu::StringPiece(characters.data(), static_cast<int32_t>(characters.size()))));
    return NSCharacterSet(frozen(set));
}

NSCharacterSet NSCharacterSet::byFormingUnionWithCharacterSet(const NSCharacterSet& other) const {
    auto* set = mutableCopy(*set_);
    set->addAll(*other.set_);
    return NSCharacterSet(frozen(set));
}

bool NSCharacterSet::isEmpty() const { return set_->isEmpty(); }
