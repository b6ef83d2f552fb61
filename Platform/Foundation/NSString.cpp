/*
 * Implements string operations as free functions over UTF-8 text, while indexes, lengths and
 * NSRange values count UTF-16 units. decodeNext is the common way in: length, the index
 * conversions, substringWithRange and the character-set functions step through text with it, so
 * they agree on how an invalid byte counts. Case mapping and composed characters go through ICU by
 * way of toUTF16 and fromUTF16. Comparison and search first turn text into a FoldedText, whose
 * source ranges lead from folded characters back to UTF-16 positions. The only state kept between
 * calls is one break iterator and two collators per thread. Formatting parses the format itself
 * and leaves the numbers to snprintf.
 */
#include "Platform/Foundation/NSString.h"

#include "Platform/Foundation/ClampedNumber.h"
#include "Platform/Foundation/NSLocale.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace NSString {

namespace {

// ---- UTF-8 decoding: one code point at a time, each invalid byte read as U+FFFD ----

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at pos and advances pos past it.
char32_t decodeNext(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    // need is the number of continuation bytes, cp starts with the payload bits of the lead byte,
    // and min is the smallest code point that deserves this length. For E2 82 AC need is 2 and cp
    // goes 0x02, 0x82, 0x20AC.
    std::size_t need;
    char32_t cp;
    char32_t min;
    // C0 and C1 are left out because they could only begin overlong forms, and leads above F4
    // because they would pass U+10FFFF. They and stray continuation bytes reach the last branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // The bytes left include the lead byte, so need + 1 of them are required. A cut-off sequence
    // advances by one byte only; its remaining bytes are then decoded on their own, each giving
    // another U+FFFD.
    if (text.size() - pos <= need) {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // A well-shaped sequence can still be invalid: E0 80 80 is an overlong zero, ED A0 80 is the
    // surrogate U+D800 and F4 90 80 80 is U+110000. Advancing one byte here makes the first two
    // count as three replacements, the last as four.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += need + 1;
    return cp;
}

// UTF-16 units one code point takes: two above U+FFFF, where a surrogate pair is needed, otherwise
// one. U+FFFD counts as one, so an invalid byte is one unit long.
inline unsigned unitsOf(char32_t cp) { return cp >= 0x10000 ? 2u : 1u; }

// Writes one to four bytes by the size of cp and checks nothing else. A caller must keep
// surrogates and values above U+10FFFF out, or the output is not valid UTF-8.
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// ---- number scanning ----

bool isSkippedSpace(char32_t cp) {
    // 0x09 to 0x0D covers tab, line feed, vertical tab, form feed and carriage return. ASCII is
    // settled here and in the next test, so ICU is asked about other characters only.
    if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D)) {
        return true;
    }
    if (cp < 0x80) {
        return false;
    }
    return cp == 0x85 || u_isUWhiteSpace(static_cast<UChar32>(cp));
}

// The byte offset of the first character after leading white space and line breaks.
std::size_t skipSpace(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Decoding moves a copy of pos, so the first character that is not space stays unread and
        // the returned offset points at its first byte.
        std::size_t next = pos;
        char32_t cp = decodeNext(text, next);
        if (!isSkippedSpace(cp)) {
            break;
        }
        pos = next;
    }
    return pos;
}

// Reads [sign]digits after leading space, saturating at the limits of the 64-bit or 32-bit range.
template <typename T>
T scanInteger(std::string_view text) {
    std::size_t pos = skipSpace(text);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulate as a negative number so that the minimum value fits.
    using Limits = std::numeric_limits<T>;
    T value = 0;
    bool saturated = false;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        if (saturated) {
            continue;
        }
        int digit = text[pos] - '0';
        // Tests whether value * 10 - digit would pass the minimum before computing it. For 32 bits
        // with value -214748364, digit 8 gives a bound of -214748364 and is accepted, reaching
        // -2147483648; digit 9 gives -214748363, since division truncates toward zero, and
        // saturates.
        if (value < (Limits::min() + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated) {
        return negative ? Limits::min() : Limits::max();
    }
    if (negative) {
        return value;
    }
    // "2147483648" fits the negative accumulator but has no positive 32-bit counterpart, so
    // negating it would overflow. It becomes the maximum instead. Text without digits leaves value
    // at 0 and returns 0.
    if (value == Limits::min()) {
        return Limits::max();
    }
    return -value;
}

// ---- ICU helpers ----

icu::UnicodeString toICU(std::string_view text) {
    // toUTF16 has already replaced invalid bytes, so ICU receives well-formed UTF-16. The
    // UnicodeString constructor copies the units, which lets the local buffer go at return.
    std::u16string units = toUTF16(text);
    return icu::UnicodeString(reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()));
}

// The length is passed along because ICU's buffer need not end in a zero unit. Lone surrogates
// come out as U+FFFD through fromUTF16.
std::string fromICU(const icu::UnicodeString& text) {
    return fromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(text.getBuffer()),
                                         static_cast<std::size_t>(text.length())));
}

// A character break iterator per thread (they are not safe to share), remade when the locale changes.
icu::BreakIterator* characterIterator() {
    // Made with the root locale and then kept for the thread, so character boundaries do not
    // follow the current locale. After a failed creation the pointer stays null and the next call
    // tries again. The iterator still refers to the last text it was given, so a caller has to
    // call setText first and keep that UnicodeString alive while it walks.
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    if (!iterator) {
        UErrorCode status = U_ZERO_ERROR;
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            iterator.reset();
        }
    }
    return iterator.get();
}

// A collator of the current locale per thread.
icu::Collator* collator(bool caseInsensitive) {
    struct Entry {
        std::unique_ptr<icu::Collator> collator;
        std::string locale;
    };
    // One slot per strength, so alternating between the two localized comparisons does not rebuild
    // a collator each time. The pointer returned stays owned by the slot and is good until a later
    // call on the thread rebuilds it.
    thread_local Entry entries[2];
    Entry& entry = entries[caseInsensitive ? 1 : 0];
    std::string locale = NSLocale::currentLocaleIdentifier();
    // The stored identifier is compared on each call, which is how a change of locale reaches
    // threads that already have a collator. After a failure the slot is empty, so the next call
    // tries again, while the caller falls back to the plain comparison.
    if (!entry.collator || entry.locale != locale) {
        UErrorCode status = U_ZERO_ERROR;
        entry.collator.reset(icu::Collator::createInstance(icu::Locale(locale.c_str()), status));
        if (U_FAILURE(status)) {
            entry.collator.reset();
            return nullptr;
        }
        // Secondary strength ignores case but still tells accents apart; tertiary also tells case
        // apart.
        entry.collator->setStrength(caseInsensitive ? icu::Collator::SECONDARY : icu::Collator::TERTIARY);
        entry.locale = locale;
    }
    return entry.collator.get();
}

// ---- folding for comparison and search ----

struct FoldedText {
    // The three vectors run in parallel, one entry per folded character. One source character can
    // give several entries with the same range, as "é" decomposed into e and U+0301 does, or none
    // at all when a mark is dropped. Code that maps a match back must therefore check that it does
    // not split such a group.
    std::vector<char32_t> chars;
    // For each folded character, the UTF-16 range of the source character it came from.
    std::vector<std::uint32_t> sourceStart;
    std::vector<std::uint32_t> sourceEnd;
};

// Appends the folded form of one code point to out: possibly several characters, possibly none.
// ASCII has no decomposition and a simple case mapping, so it skips ICU.
void foldCodePoint(char32_t cp, NSStringCompareOptions options, std::vector<char32_t>& out) {
    bool literal = (options & NSLiteralSearch) != 0;
    bool caseless = (options & NSCaseInsensitiveSearch) != 0;
    bool diacriticless = (options & NSDiacriticInsensitiveSearch) != 0;
    if (cp < 0x80) {
        if (caseless && cp >= 'A' && cp <= 'Z') {
            cp += 'a' - 'A';
        }
        out.push_back(cp);
        return;
    }
    icu::UnicodeString piece(static_cast<UChar32>(cp));
    // Decomposing makes "é" and e followed by U+0301 fold to the same characters. A
    // diacritic-insensitive fold needs it even with the literal option, because a mark can only be
    // dropped once it stands apart from its letter. If ICU has no normalizer, the piece stays as
    // it is.
    if (!literal || diacriticless) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        if (U_SUCCESS(status)) {
            piece = nfd->normalize(piece, status);
        }
    }
    // This is full case folding and may lengthen the text: "ß" becomes "ss", two entries that
    // share one source range.
    if (caseless) {
        piece.foldCase(U_FOLD_CASE_DEFAULT);
    }
    for (int32_t i = 0; i < piece.length();) {
        UChar32 c = piece.char32At(i);
        i += U16_LENGTH(c);
        // Only non-spacing marks are dropped. A mark that stands as its own code point in the
        // source then gives no entry, a gap that rangeOfString closes when it builds its result.
        if (diacriticless && u_charType(c) == U_NON_SPACING_MARK) {
            continue;
        }
        out.push_back(static_cast<char32_t>(c));
    }
}

// Folds code point by code point and records the UTF-16 range each result came from. With default
// options "aé" gives a at [0, 1), then e and U+0301 both at [1, 2). The reserved sizes are
// estimates, since folding can add characters.
FoldedText fold(std::string_view text, NSStringCompareOptions options) {
    FoldedText folded;
    folded.chars.reserve(text.size());
    folded.sourceStart.reserve(text.size());
    folded.sourceEnd.reserve(text.size());
    std::uint32_t unit = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = decodeNext(text, pos);
        std::uint32_t next = unit + unitsOf(cp);
        std::size_t before = folded.chars.size();
        foldCodePoint(cp, options, folded.chars);
        for (std::size_t i = before; i < folded.chars.size(); ++i) {
            folded.sourceStart.push_back(unit);
            folded.sourceEnd.push_back(next);
        }
        unit = next;
    }
    return folded;
}

// Looks only at the sign, so it takes the result of a string compare or a difference of any size.
NSComparisonResult toResult(int c) { return c < 0 ? NSOrderedAscending : (c > 0 ? NSOrderedDescending : NSOrderedSame); }

// Scalar view of a text as code points with their UTF-16 starts.
struct Scalars {
    std::vector<char32_t> chars;
    std::vector<std::uint32_t> starts;  // one more entry: the total length
};

// The extra last entry of starts lets starts[i + 1] - starts[i] give the length of the last
// character too. For empty text chars is empty and starts holds a single 0.
Scalars scalars(std::string_view text) {
    Scalars s;
    std::uint32_t unit = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = decodeNext(text, pos);
        s.chars.push_back(cp);
        s.starts.push_back(unit);
        unit += unitsOf(cp);
    }
    s.starts.push_back(unit);
    return s;
}

}  // namespace

// ---- number readings ----

std::int32_t intValue(std::string_view text) { return scanInteger<std::int32_t>(text); }

NSInteger integerValue(std::string_view text) { return scanInteger<std::int64_t>(text); }

long long longLongValue(std::string_view text) { return scanInteger<long long>(text); }

// Marks out the longest leading [sign]digits[.digits][exponent] by hand and hands just that part
// to from_chars. Requiring a digit keeps out "inf" and "nan", which from_chars would accept. Text
// after the number is ignored and text without one gives 0; "5." and ".5" both count as numbers.
double doubleValue(std::string_view text) {
    std::size_t pos = skipSpace(text);
    std::size_t start = pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        ++pos;
    }
    std::size_t mantissaStart = pos;
    bool digits = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        ++pos;
        digits = true;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            ++pos;
            digits = true;
        }
    }
    if (!digits) {
        return 0.0;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        // The exponent is looked at through a separate index and taken only when a digit follows,
        // so "2em" and "2e+" both read as 2.
        std::size_t exponent = pos + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
            ++exponent;
        }
        if (exponent < text.size() && text[exponent] >= '0' && text[exponent] <= '9') {
            pos = exponent;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                ++pos;
            }
        }
    }
    bool negative = text[start] == '-';
    double value = 0.0;
    // Starts after the sign because from_chars does not accept a leading '+'. The sign is put back
    // at the end, so "-0" gives negative zero.
    auto result = std::from_chars(text.data() + mantissaStart, text.data() + pos, value);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone when out of range: tell overflow from underflow by the exponent.
        std::string_view number = text.substr(mantissaStart, pos - mantissaStart);
        std::size_t e = number.find_first_of("eE");
        // The exponent is read saturating: its digits may be more than any integer holds.
        long long exponent = 0;
        if (e != std::string_view::npos) {
            std::size_t i = e + 1;
            bool negativeExponent = i < number.size() && number[i] == '-';
            if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
            for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
                // The cap is applied at each step, so the product stays near ten thousand million
                // at most and cannot overflow however many digits follow.
                exponent = std::min<long long>(exponent * 10 + (number[i] - '0'), 1000000000LL);
            }
            if (negativeExponent) exponent = -exponent;
        }
        // A result out of range implies a nonzero digit in the mantissa, since zero times any
        // power is still zero, so this search finds one before the exponent.
        std::size_t firstSignificant = number.find_first_of("123456789");
        std::size_t point = number.find('.');
        // Without a decimal point, the point is taken to sit at the end of the mantissa: before
        // the 'e', or at the end of the number.
        if (point == std::string_view::npos || point > (e == std::string_view::npos ? number.size() : e)) {
            point = e == std::string_view::npos ? number.size() : e;
        }
        // Estimates the decimal magnitude as the exponent plus the distance from the first nonzero
        // digit to the point. "1e400" gives 400 + 1 = 401 and so infinity; "0.001e-400" gives -400
        // - 3 = -403 and so zero. Only the sign matters, because the limits of a double lie
        // hundreds of powers away from 0.
        long long magnitude = exponent + (firstSignificant < point ? static_cast<long long>(point - firstSignificant)
                                                                   : -static_cast<long long>(firstSignificant - point));
        value = magnitude > 0 ? HUGE_VAL : 0.0;
    } else if (result.ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

// Narrows through clampedFloat rather than a cast, because converting a double outside float's
// range is undefined behaviour.
float floatValue(std::string_view text) { return clampedFloat(doubleValue(text)); }

// The first character after space decides for letters, so "Yes", "true" and even "tomorrow" are
// true. Otherwise an optional sign and leading zeros are passed over and a digit from 1 to 9 must
// follow: "-1" and "007" are true, "0", "0.5" and "no" are false.
bool boolValue(std::string_view text) {
    std::size_t pos = skipSpace(text);
    if (pos >= text.size()) {
        return false;
    }
    char c = text[pos];
    if (c == 'Y' || c == 'y' || c == 'T' || c == 't') {
        return true;
    }
    if (c == '+' || c == '-') {
        ++pos;
    }
    while (pos < text.size() && text[pos] == '0') {
        ++pos;
    }
    return pos < text.size() && text[pos] >= '1' && text[pos] <= '9';
}

std::string stringValue(long long value) { return std::to_string(value); }

std::string stringValue(unsigned long long value) { return std::to_string(value); }

std::string stringValue(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    // Negative zero equals 0.0 as well, so it prints "0" without a sign.
    if (value == 0.0) {
        return "0";
    }
    // Whole numbers up to 2^53 print without a fraction or exponent, as the platform's numbers do.
    if (std::fabs(value) < 9007199254740992.0 && std::trunc(value) == value) {
        return std::to_string(static_cast<long long>(value));
    }
    // to_chars without a precision writes the shortest text that reads back as the same double,
    // about two dozen characters at the longest, so the buffer has room to spare and the result
    // needs no error check.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // to_chars writes "1e+20" and "1e-07"; keep that form (two exponent digits at least, as printf does).
    std::size_t e = text.find('e');
    if (e != std::string::npos) {
        std::string mantissa = text.substr(0, e);
        std::string exponent = text.substr(e + 1);
        char sign = '+';
        if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) {
            sign = exponent[0];
            exponent.erase(0, 1);
        }
        if (exponent.size() < 2) {
            exponent.insert(0, 2 - exponent.size(), '0');
        }
        text = mantissa + "e" + sign + exponent;
    }
    return text;
}

// ---- UTF-16 ----

NSUInteger length(std::string_view text) {
    NSUInteger units = 0;
    std::size_t pos = 0;
    const std::size_t size = text.size();
    while (pos < size) {
        // ASCII bytes are counted without decoding, purely for speed. The total must equal the
        // number of units toUTF16 produces, because ranges are clamped against it: "a😀" is five
        // bytes but three units.
        unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            ++pos;
            ++units;
            continue;
        }
        units += unitsOf(decodeNext(text, pos));
    }
    return units;
}

std::u16string toUTF16(std::string_view text) {
    std::u16string out;
    // The byte count is an upper bound for the units: one to three bytes give one unit and four
    // bytes give two.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = decodeNext(text, pos);
        if (cp >= 0x10000) {
            // Splits the 20 bits above 0x10000 into two halves of ten. U+1F600 leaves 0xF600,
            // whose high part 0x3D gives D83D and whose low part 0x200 gives DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string fromUTF16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        // A lead surrogate counts as half of a pair only when a trail follows at once; the bound
        // is tested before text[i + 1] is read. A surrogate left alone becomes U+FFFD below, so
        // the output stays valid UTF-8.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            char32_t cp = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            appendUTF8(out, cp);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUTF8(out, kReplacement);
        } else {
            appendUTF8(out, unit);
        }
    }
    return out;
}

// Walks from the start on each call, so reading a whole text index by index takes quadratic time.
// Either half of a surrogate pair can be asked for. An index past the end gives 0, the same value
// as a real NUL character.
char16_t characterAtIndex(std::string_view text, NSUInteger index) {
    NSUInteger unit = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = decodeNext(text, pos);
        if (cp >= 0x10000) {
            char32_t v = cp - 0x10000;
            if (unit == index) {
                return static_cast<char16_t>(0xD800 + (v >> 10));
            }
            if (unit + 1 == index) {
                return static_cast<char16_t>(0xDC00 + (v & 0x3FF));
            }
            unit += 2;
        } else {
            if (unit == index) {
                return static_cast<char16_t>(cp);
            }
            unit += 1;
        }
    }
    return 0;
}

// An index on the second half of a surrogate pair gives the offset where the pair's character
// starts, so the result is never inside a character. Indexes at or past the end give the size of
// the text.
std::size_t utf8OffsetForUTF16Index(std::string_view text, NSUInteger index) {
    NSUInteger unit = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t cp = decodeNext(text, pos);
        NSUInteger next = unit + unitsOf(cp);
        if (index < next) {
            return start;
        }
        unit = next;
    }
    return text.size();
}

// The reverse of utf8OffsetForUTF16Index. An offset in the middle of a multi-byte character gives
// the index of that character, and one at or past the end gives the total number of units.
NSUInteger utf16IndexForUTF8Offset(std::string_view text, std::size_t offset) {
    NSUInteger unit = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t cp = decodeNext(text, pos);
        if (offset < pos) {
            (void)start;
            return unit;
        }
        unit += unitsOf(cp);
    }
    return unit;
}

std::string substringWithRange(std::string_view text, NSRange range) {
    NSUInteger total = length(text);
    if (range.location >= total) {
        return std::string();
    }
    // Compares the length with what is left instead of adding first, because location + length
    // could wrap for a huge length such as NSNotFound.
    NSUInteger end = range.length > total - range.location ? total : range.location + range.length;
    // Fast path: both ends fall on character boundaries.
    std::string out;
    NSUInteger unit = 0;
    std::size_t pos = 0;
    while (pos < text.size() && unit < end) {
        std::size_t start = pos;
        char32_t cp = decodeNext(text, pos);
        NSUInteger units = unitsOf(cp);
        NSUInteger next = unit + units;
        // A character wholly inside the range is copied as its original bytes, so invalid bytes
        // survive unchanged. A pair that is cut gives U+FFFD instead: on "😀", the range {1, 1}
        // returns that one character.
        if (unit >= range.location && next <= end) {
            out.append(text.substr(start, pos - start));
        } else if (next > range.location && unit < end) {
            // The range cuts a surrogate pair: the half on our side is a lone surrogate.
            appendUTF8(out, kReplacement);
        }
        unit = next;
    }
    return out;
}

// NSNotFound serves as a length larger than what is left, which substringWithRange cuts at the end
// of the text. An index at or past the end gives an empty string.
std::string substringFromIndex(std::string_view text, NSUInteger index) {
    return substringWithRange(text, NSRange{index, NSNotFound});
}

std::string substringToIndex(std::string_view text, NSUInteger index) {
    return substringWithRange(text, NSRange{0, index});
}

// Returns the user-visible characters in order, as adjoining UTF-16 ranges that together cover the
// text. For e, U+0301, a the result is {0, 2}, {2, 1}.
std::vector<NSRange> composedCharacterRanges(std::string_view text) {
    std::vector<NSRange> ranges;
    if (text.empty()) {
        return ranges;
    }
    icu::UnicodeString units = toICU(text);
    icu::BreakIterator* iterator = characterIterator();
    if (iterator == nullptr) {
        // No break data: fall back to one range per code point.
        for (int32_t i = 0; i < units.length();) {
            int32_t n = U16_LENGTH(units.char32At(i));
            ranges.push_back(NSRange{static_cast<NSUInteger>(i), static_cast<NSUInteger>(n)});
            i += n;
        }
        return ranges;
    }
    iterator->setText(units);
    int32_t start = iterator->first();
    // Each boundary closes one range and opens the next. The iterator reads from units, so that
    // string has to live until the loop ends.
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
        ranges.push_back(NSRange{static_cast<NSUInteger>(start), static_cast<NSUInteger>(end - start)});
    }
    return ranges;
}

NSRange rangeOfComposedCharacterSequenceAtIndex(std::string_view text, NSUInteger index) {
    icu::UnicodeString units = toICU(text);
    NSUInteger total = static_cast<NSUInteger>(units.length());
    // An index at or past the end gives an empty range at the end, and keeps positions outside the
    // text away from the iterator and from charAt.
    if (index >= total) {
        return NSRange{total, 0};
    }
    icu::BreakIterator* iterator = characterIterator();
    if (iterator == nullptr) {
        int32_t start = static_cast<int32_t>(index);
        // Without break data the answer is a single code point. An index on a trail surrogate
        // steps back to its lead so that the range holds the whole pair.
        if (start > 0 && U16_IS_TRAIL(units.charAt(start)) && U16_IS_LEAD(units.charAt(start - 1))) --start;
        return NSRange{static_cast<NSUInteger>(start), static_cast<NSUInteger>(U16_LENGTH(units.char32At(start)))};
    }
    iterator->setText(units);
    // The first boundary after the index, then the one before it (ICU moves an index inside a
    // surrogate pair to the pair's start, so preceding() would skip the pair's own boundary).
    int32_t end = iterator->following(static_cast<int32_t>(index));
    if (end == icu::BreakIterator::DONE) end = units.length();
    // end is the first boundary after the index, so the boundary before it lies at or before the
    // index, and the two enclose the character that holds it.
    int32_t start = iterator->previous();
    if (start == icu::BreakIterator::DONE) start = 0;
    return NSRange{static_cast<NSUInteger>(start), static_cast<NSUInteger>(end - start)};
}

NSRange rangeOfComposedCharacterSequencesForRange(std::string_view text, NSRange range) {
    std::vector<NSRange> ranges = composedCharacterRanges(text);
    NSUInteger total = ranges.empty() ? 0 : NSMaxRange(ranges.back());
    // Both ends are cut to the text first. A location past the end therefore gives an empty range
    // at the end.
    NSUInteger start = std::min(range.location, total);
    NSUInteger end = range.length > total - start ? total : start + range.length;
    NSUInteger outStart = start;
    NSUInteger outEnd = end;
    for (const NSRange& r : ranges) {
        if (NSLocationInRange(start, r)) {
            outStart = r.location;
        }
        // Uses the last unit inside the range, not the one after it, so a range that ends exactly
        // on a boundary is not widened. The test for end > 0 stops the subtraction from wrapping.
        if (end > 0 && NSLocationInRange(end - 1, r)) {
            outEnd = NSMaxRange(r);
        }
    }
    // An empty range stays empty and only moves to the start of its character. Inside a two-unit
    // character {1, 0} becomes {0, 0}; without this step it would grow to {0, 2}.
    if (range.length == 0) {
        outEnd = outStart;
    }
    return NSRange{outStart, outEnd - outStart};
}

// Writes the form "{5, 3}", which NSRangeFromString reads back.
std::string NSStringFromRange(NSRange range) {
    return "{" + std::to_string(range.location) + ", " + std::to_string(range.length) + "}";
}

NSRange NSRangeFromString(std::string_view text) {
    // The first two runs of digits, as the platform reads them: "{5, 3}", "5 3" and "x5y3" all give {5, 3}.
    NSUInteger values[2] = {0, 0};
    // Counts the numbers found so far. A number that is missing leaves its 0, so "7" gives {7, 0}
    // and text without digits gives {0, 0}.
    int found = 0;
    std::size_t i = 0;
    while (i < text.size() && found < 2) {
        if (text[i] >= '0' && text[i] <= '9') {
            NSUInteger v = 0;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                v = v * 10 + static_cast<NSUInteger>(text[i] - '0');
                ++i;
            }
            values[found++] = v;
        } else {
            ++i;
        }
    }
    return NSRange{values[0], values[1]};
}

// ---- comparison and search ----

NSComparisonResult compare(std::string_view a, std::string_view b, NSStringCompareOptions options) {
    // A plain literal comparison orders by UTF-16 unit, not by code point. The two differ above
    // U+FFFF: U+10000 begins with the unit D800 and so sorts before U+FF61.
    if ((options & (NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch)) == 0 && (options & NSLiteralSearch)) {
        std::u16string ua = toUTF16(a);
        std::u16string ub = toUTF16(b);
        return toResult(ua.compare(ub));
    }
    // From here on the order is that of folded code points, independent of locale. Without the
    // literal option, precomposed and decomposed spellings compare as the same.
    FoldedText fa = fold(a, options);
    FoldedText fb = fold(b, options);
    if (options & NSNumericSearch) {
        // Runs of ASCII digits compare by their value.
        std::size_t i = 0;
        std::size_t j = 0;
        auto isDigit = [](char32_t c) { return c >= '0' && c <= '9'; };
        while (i < fa.chars.size() && j < fb.chars.size()) {
            if (isDigit(fa.chars[i]) && isDigit(fb.chars[j])) {
                std::size_t ie = i;
                std::size_t je = j;
                while (ie < fa.chars.size() && isDigit(fa.chars[ie])) ++ie;
                while (je < fb.chars.size() && isDigit(fb.chars[je])) ++je;
                // Leading zeros are passed over, but the last digit always stays, so "0" and "000"
                // are equal and "007" equals "7".
                std::size_t is = i;
                std::size_t js = j;
                while (is + 1 < ie && fa.chars[is] == '0') ++is;
                while (js + 1 < je && fb.chars[js] == '0') ++js;
                // Without leading zeros the run with more digits is the larger number, and runs of
                // equal length compare digit by digit. Nothing is converted to an integer, so long
                // runs cannot overflow. "file10" against "file9" has 2 digits against 1 and is
                // descending.
                if (ie - is != je - js) {
                    return (ie - is) < (je - js) ? NSOrderedAscending : NSOrderedDescending;
                }
                for (; is < ie; ++is, ++js) {
                    if (fa.chars[is] != fb.chars[js]) {
                        return fa.chars[is] < fb.chars[js] ? NSOrderedAscending : NSOrderedDescending;
                    }
                }
                i = ie;
                j = je;
                continue;
            }
            if (fa.chars[i] != fb.chars[j]) {
                return fa.chars[i] < fb.chars[j] ? NSOrderedAscending : NSOrderedDescending;
            }
            ++i;
            ++j;
        }
        // One text has run out with no difference found; the one with characters left is greater.
        // "a1b" against "a1" gives 1 - 0, descending.
        return toResult(static_cast<int>(i < fa.chars.size()) - static_cast<int>(j < fb.chars.size()));
    }
    if (std::lexicographical_compare(fa.chars.begin(), fa.chars.end(), fb.chars.begin(), fb.chars.end())) {
        return NSOrderedAscending;
    }
    if (fa.chars == fb.chars) {
        return NSOrderedSame;
    }
    return NSOrderedDescending;
}

NSComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b) {
    return compare(a, b, NSCaseInsensitiveSearch);
}

NSComparisonResult localizedCompare(std::string_view a, std::string_view b) {
    icu::Collator* c = collator(false);
    if (c == nullptr) {
        return compare(a, b);
    }
    UErrorCode status = U_ZERO_ERROR;
    // Passes the UTF-8 bytes to ICU directly, without converting to UTF-16. The ICU results are
    // -1, 0 and 1, which toResult maps by sign.
    UCollationResult r = c->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return toResult(static_cast<int>(r));
}

NSComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    icu::Collator* c = collator(true);
    if (c == nullptr) {
        return caseInsensitiveCompare(a, b);
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = c->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return toResult(static_cast<int>(r));
}

NSRange rangeOfString(std::string_view text, std::string_view needle, NSStringCompareOptions options,
                      std::optional<NSRange> searchRange) {
    const NSRange notFound{NSNotFound, 0};
    if (needle.empty() || text.empty()) {
        return notFound;
    }
    FoldedText hay = fold(text, options);
    FoldedText pin = fold(needle, options);
    // The needle can fold away entirely, for example a lone combining mark in a
    // diacritic-insensitive search. It then counts as not found, and the code below can rely on at
    // least one character.
    if (pin.chars.empty()) {
        return notFound;
    }
    NSUInteger total = hay.sourceEnd.empty() ? 0 : hay.sourceEnd.back();
    NSRange limit{0, total};
    if (searchRange) {
        NSUInteger start = std::min(searchRange->location, total);
        NSUInteger end = searchRange->length > total - start ? total : start + searchRange->length;
        limit = NSRange{start, end - start};
    }
    // Folded positions whose source lies inside the search range.
    std::size_t first = 0;
    while (first < hay.chars.size() && hay.sourceStart[first] < limit.location) ++first;
    // first and last bound the folded characters whose whole source lies in the search range. A
    // surrogate pair that the range cuts in half is left out at either end.
    std::size_t last = first;
    while (last < hay.chars.size() && hay.sourceEnd[last] <= NSMaxRange(limit)) ++last;
    // Besides ending hopeless searches early, this keeps the subtraction for maxStart below from
    // wrapping.
    if (last - first < pin.chars.size()) {
        return notFound;
    }
    const bool literal = (options & NSLiteralSearch) != 0;
    const bool diacriticless = (options & NSDiacriticInsensitiveSearch) != 0;
    // The unfolded text is needed only to look at combining marks after a match. A literal search
    // does not do that and saves the second decoding.
    Scalars source = literal ? Scalars{} : scalars(text);
    // The index in source of the code point that starts at a UTF-16 index (or the count at the end).
    auto scalarAt = [&](NSUInteger unit) {
        auto it = std::lower_bound(source.starts.begin(), source.starts.end(), static_cast<std::uint32_t>(unit));
        return static_cast<std::size_t>(it - source.starts.begin());
    };
    // Combining marks begin at U+0300, so the comparison spares the ICU lookup for most Latin
    // text.
    auto isMark = [](char32_t cp) { return cp >= 0x300 && u_getCombiningClass(static_cast<UChar32>(cp)) != 0; };
    auto matchesAt = [&](std::size_t i) {
        // Reads as many entries from hay as pin has, so i must not exceed maxStart; the loops and
        // the anchored case below keep to that.
        if (!std::equal(pin.chars.begin(), pin.chars.end(), hay.chars.begin() + static_cast<std::ptrdiff_t>(i))) {
            return false;
        }
        // A match must start and end on whole source characters.
        if (i > 0 && hay.sourceStart[i - 1] == hay.sourceStart[i]) return false;
        // Entries with the same source start belong to one source character. In a case-insensitive
        // search "ß" is held as two s entries, so "ss" matches it whole while a single "s" is
        // refused.
        std::size_t end = i + pin.chars.size();
        if (end < hay.chars.size() && hay.sourceStart[end] == hay.sourceStart[end - 1]) return false;
        // Without the literal option a match may not end in the middle of a letter and its combining marks.
        if (!literal && !diacriticless) {
            // Looks at the source character right after the match. "cafe" is therefore not found
            // in cafe followed by U+0301, just as the check above refuses it in the precomposed
            // "café".
            std::size_t next = scalarAt(hay.sourceEnd[end - 1]);
            if (next < source.chars.size() && isMark(source.chars[next])) return false;
        }
        return true;
    };
    // Turns folded positions back into a UTF-16 range of the source, whose length can differ from
    // the needle's. Searching "cafe" without regard to diacritics in cafe followed by U+0301
    // returns {0, 5}, the mark included.
    auto rangeAt = [&](std::size_t i) {
        std::size_t end = i + pin.chars.size() - 1;
        NSUInteger location = hay.sourceStart[i];
        NSUInteger stop = hay.sourceEnd[end];
        // Marks that folded away right after the match belong to it (diacritic-insensitive search).
        if (diacriticless && !literal) {
            for (std::size_t k = scalarAt(stop); k < source.chars.size() && isMark(source.chars[k]); ++k) {
                stop = source.starts[k + 1];
            }
        }
        return NSRange{location, stop - location};
    };
    bool backwards = (options & NSBackwardsSearch) != 0;
    bool anchored = (options & NSAnchoredSearch) != 0;
    std::size_t maxStart = last - pin.chars.size();
    // An anchored search tries a single position: the start of the search range, or its end when
    // searching backwards.
    if (anchored) {
        std::size_t i = backwards ? maxStart : first;
        return matchesAt(i) ? rangeAt(i) : notFound;
    }
    if (backwards) {
        // The test compares before it decrements, so the body runs from maxStart down to first and
        // the unsigned index is not used after it could wrap, even when first is 0.
        for (std::size_t i = maxStart + 1; i-- > first;) {
            if (matchesAt(i)) return rangeAt(i);
        }
    } else {
        for (std::size_t i = first; i <= maxStart; ++i) {
            if (matchesAt(i)) return rangeAt(i);
        }
    }
    return notFound;
}

// Follows the rules of rangeOfString, so an empty needle is not contained in any text.
bool containsString(std::string_view text, std::string_view needle) {
    return rangeOfString(text, needle).location != NSNotFound;
}

// Case is matched by ICU's default folding and does not depend on the current locale.
bool localizedCaseInsensitiveContainsString(std::string_view text, std::string_view needle) {
    return rangeOfString(text, needle, NSCaseInsensitiveSearch).location != NSNotFound;
}

// Compares bytes, so a precomposed and a decomposed "é" do not match here although rangeOfString
// can match them. An empty prefix gives false.
bool hasPrefix(std::string_view text, std::string_view prefix) {
    return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

// The size is checked first because the subtraction would wrap for a suffix longer than the text.
// An empty suffix gives false.
bool hasSuffix(std::string_view text, std::string_view suffix) {
    return !suffix.empty() && text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The root locale keeps the result the same for each user; under Turkish rules "I" would become a
// dotless i.
std::string lowercaseString(std::string_view text) {
    icu::UnicodeString s = toICU(text);
    s.toLower(icu::Locale::getRoot());
    return fromICU(s);
}

// The result can be longer than the input, since "ß" becomes "SS", so ranges found in the original
// must not be applied to it.
std::string uppercaseString(std::string_view text) {
    icu::UnicodeString s = toICU(text);
    s.toUpper(icu::Locale::getRoot());
    return fromICU(s);
}

// Gives the folded characters as text, usable as a key: ignoring case and diacritics, "É" and "e"
// both give "e". Positions in the result do not correspond to positions in the source.
std::string foldedString(std::string_view text, NSStringCompareOptions options) {
    FoldedText folded = fold(text, options);
    std::string out;
    out.reserve(folded.chars.size());
    for (char32_t c : folded.chars) appendUTF8(out, c);
    return out;
}

// ---- character sets ----

std::string stringByTrimmingCharactersInSet(std::string_view text, const NSCharacterSet& set) {
    // start is set once, at the first kept character, while end moves past each later one, so
    // members of the set in the middle stay. Trimming spaces from " a b " ends with start 1 and
    // end 4, giving "a b".
    std::size_t start = 0;
    std::size_t end = 0;  // one past the last kept byte
    std::size_t pos = 0;
    bool seenKept = false;
    while (pos < text.size()) {
        std::size_t charStart = pos;
        char32_t cp = decodeNext(text, pos);
        if (!set.characterIsMember(cp)) {
            if (!seenKept) {
                start = charStart;
                seenKept = true;
            }
            end = pos;
        }
    }
    if (!seenKept) {
        return std::string();
    }
    return std::string(text.substr(start, end - start));
}

NSRange rangeOfCharacterFromSet(std::string_view text, const NSCharacterSet& set, NSStringCompareOptions options) {
    Scalars s = scalars(text);
    bool backwards = (options & NSBackwardsSearch) != 0;
    std::size_t n = s.chars.size();
    for (std::size_t k = 0; k < n; ++k) {
        // Counts from the end for a backwards search, so k is the number of characters already
        // tried in either direction.
        std::size_t i = backwards ? n - 1 - k : k;
        if (set.characterIsMember(s.chars[i])) {
            // The range is two units long for a character above U+FFFF. For the last character, i
            // + 1 reaches the extra entry of starts.
            return NSRange{s.starts[i], s.starts[i + 1] - s.starts[i]};
        }
        // Reached only after a miss, so an anchored search looks at just the first character, or
        // the last one when backwards.
        if (options & NSAnchoredSearch) break;
    }
    return NSRange{NSNotFound, 0};
}

std::vector<std::string> componentsSeparatedByString(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    // An empty separator would be found at the same place again and again, so the text is returned
    // as a single part.
    if (separator.empty()) {
        parts.emplace_back(text);
        return parts;
    }
    std::size_t start = 0;
    while (true) {
        // Searches bytes without decoding. In valid UTF-8 a match cannot begin inside a character,
        // because lead and continuation bytes do not overlap in value.
        std::size_t found = text.find(separator, start);
        if (found == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            break;
        }
        // Adjacent separators and those at the ends give empty parts: "a,,b," splits into "a", "",
        // "b" and "". Empty text gives one empty part.
        parts.emplace_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    return parts;
}

std::vector<std::string> componentsSeparatedByCharactersInSet(std::string_view text, const NSCharacterSet& set) {
    std::vector<std::string> parts;
    std::string current;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t cp = decodeNext(text, pos);
        if (set.characterIsMember(cp)) {
            parts.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next part
            // is collected.
            current.clear();
        } else {
            current.append(text.substr(start, pos - start));
        }
    }
    // The last part is added even when empty, so n separator characters always give n + 1 parts.
    parts.push_back(std::move(current));
    return parts;
}

std::string componentsJoinedByString(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The separator goes only between parts, so an empty list gives an empty string and a
        // single part comes back unchanged.
        if (i > 0) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

std::string stringByReplacingOccurrencesOfString(std::string_view text, std::string_view target,
                                                 std::string_view replacement) {
    // find would match an empty target without start ever moving forward, and the loop would not
    // end.
    if (target.empty()) {
        return std::string(text);
    }
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t found = text.find(target, start);
        if (found == std::string_view::npos) {
            out.append(text.substr(start));
            break;
        }
        out.append(text.substr(start, found - start));
        out.append(replacement);
        // Goes on after the match in the source, so inserted text is not searched again. Replacing
        // "aa" with "a" in "aaaa" gives "aa", not "a".
        start = found + target.size();
    }
    return out;
}

std::string stringByReplacingCharactersInRange(std::string_view text, NSRange range, std::string_view replacement) {
    // The range is cut to the text: a location past the end appends, and a zero length inserts
    // without removing anything. If an end falls inside a surrogate pair, the half that is kept
    // comes out as U+FFFD.
    NSUInteger total = length(text);
    NSUInteger start = std::min(range.location, total);
    NSUInteger end = range.length > total - start ? total : start + range.length;
    std::string out = substringToIndex(text, start);
    out.append(replacement);
    out.append(substringFromIndex(text, end));
    return out;
}

// ---- formats ----

namespace {

// Reads whichever type the argument holds as a signed integer. An unsigned value keeps its bits,
// so the largest one becomes -1; text is parsed like longLongValue, so "42abc" gives 42.
long long asSigned(const FormatArgument& a) {
    if (auto v = std::get_if<long long>(&a)) return *v;
    if (auto v = std::get_if<unsigned long long>(&a)) return static_cast<long long>(*v);
    if (auto v = std::get_if<double>(&a)) return clampedInteger<long long>(*v);
    return longLongValue(std::get<std::string>(a));
}

unsigned long long asUnsigned(const FormatArgument& a) {
    // Unsigned values are returned directly; the others go through asSigned, and -1 then becomes
    // the largest 64-bit value.
    if (auto v = std::get_if<unsigned long long>(&a)) return *v;
    return static_cast<unsigned long long>(asSigned(a));
}

double asDouble(const FormatArgument& a) {
    if (auto v = std::get_if<double>(&a)) return *v;
    if (auto v = std::get_if<long long>(&a)) return static_cast<double>(*v);
    if (auto v = std::get_if<unsigned long long>(&a)) return static_cast<double>(*v);
    return doubleValue(std::get<std::string>(a));
}

std::string asText(const FormatArgument& a) {
    if (auto v = std::get_if<std::string>(&a)) return *v;
    if (auto v = std::get_if<long long>(&a)) return stringValue(*v);
    if (auto v = std::get_if<unsigned long long>(&a)) return stringValue(*v);
    return stringValue(std::get<double>(a));
}

// Counts the width in UTF-16 units, not bytes, so "é" in a width of 3 gets two spaces. Text that
// is already wide enough is not cut.
std::string pad(std::string text, int width, bool left) {
    if (width <= 0) return text;
    NSUInteger units = length(text);
    if (units >= static_cast<NSUInteger>(width)) return text;
    std::string fill(static_cast<std::size_t>(width) - units, ' ');
    return left ? text + fill : fill + text;
}

}  // namespace

std::string formatWithArguments(std::string_view format, const std::vector<FormatArgument>& arguments) {
    std::string out;
    std::size_t next = 0;
    // Hands out the arguments in order, and null once they run out. The conversions then print 0
    // or empty text, so a format that asks for too much does not read past the vector.
    auto take = [&]() -> const FormatArgument* { return next < arguments.size() ? &arguments[next++] : nullptr; };
    std::size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t specStart = i;
        ++i;
        if (i >= format.size()) {
            out.push_back('%');
            break;
        }
        if (format[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        std::string flags;
        // '0' counts as a flag here because it comes before the width: "%05d" gives the flag 0 and
        // width 5, while "%10d" has no flags and width 10.
        while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) {
            flags.push_back(format[i++]);
        }
        int width = -1;
        if (i < format.size() && format[i] == '*') {
            const FormatArgument* a = take();
            width = a ? static_cast<int>(asSigned(*a)) : 0;
            ++i;
        } else {
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                // The cap is applied after each digit, so a long run of digits in the format
                // cannot overflow the int.
                width = (width < 0 ? 0 : width) * 10 + (format[i++] - '0');
                if (width > 4096) width = 4096;
            }
        }
        int precision = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            // A point with no digits after it means precision 0, as in printf, while -1 stands for
            // no precision given.
            precision = 0;
            if (i < format.size() && format[i] == '*') {
                const FormatArgument* a = take();
                precision = a ? static_cast<int>(asSigned(*a)) : 0;
                ++i;
            } else {
                while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                    precision = precision * 10 + (format[i++] - '0');
                    if (precision > 4096) precision = 4096;
                }
            }
        }
        std::string lengthModifier;
        while (i < format.size() && std::string_view("hlqzjtL").find(format[i]) != std::string_view::npos) {
            lengthModifier.push_back(format[i++]);
        }
        // The format ended before a conversion letter, so the unfinished piece is copied out as
        // written.
        if (i >= format.size()) {
            out.append(format.substr(specStart));
            break;
        }
        char conversion = format[i++];
        // Rebuilds the specification without its length modifier, because the value passed to
        // snprintf is always 64 bits wide or a double. "%05ld" is thus printed with "%05lld".
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        char buffer[5120];
        switch (conversion) {
            case '@':
            case 's': {
                const FormatArgument* a = take();
                std::string text = a ? asText(*a) : std::string();
                // Precision and padding are done here because snprintf counts bytes, which could
                // cut a UTF-8 character. "%.2@" with "héllo" gives "hé".
                if (precision >= 0) {
                    text = substringToIndex(text, static_cast<NSUInteger>(precision));
                }
                out.append(pad(std::move(text), width, flags.find('-') != std::string::npos));
                break;
            }
            case 'd':
            case 'i': {
                const FormatArgument* a = take();
                long long v = a ? asSigned(*a) : 0;
                // Narrows the 64-bit argument to the type the format names. Plain "%d" keeps 32
                // bits, so 4294967297 prints 1; l, ll, q, z, t and j keep the full value.
                if (lengthModifier == "h") v = static_cast<short>(v);
                else if (lengthModifier == "hh") v = static_cast<signed char>(v);
                else if (lengthModifier.empty()) v = static_cast<int>(v);
                std::snprintf(buffer, sizeof buffer, (spec + "lld").c_str(), v);
                out.append(buffer);
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                const FormatArgument* a = take();
                unsigned long long v = a ? asUnsigned(*a) : 0;
                // Without a modifier the value is cut to 32 bits, so -1 prints ffffffff with "%x"
                // and sixteen f's with "%lx".
                if (lengthModifier == "h") v = static_cast<unsigned short>(v);
                else if (lengthModifier == "hh") v = static_cast<unsigned char>(v);
                else if (lengthModifier.empty()) v = static_cast<unsigned>(v);
                std::snprintf(buffer, sizeof buffer, (spec + "ll" + conversion).c_str(), v);
                out.append(buffer);
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G': {
                const FormatArgument* a = take();
                double v = a ? asDouble(*a) : 0.0;
                std::snprintf(buffer, sizeof buffer, (spec + conversion).c_str(), v);
                out.append(buffer);
                break;
            }
            case 'c':
            case 'C': {
                const FormatArgument* a = take();
                long long v = a ? asSigned(*a) : 0;
                std::string text;
                // Zero, surrogates and numbers outside Unicode produce no character, but the
                // padding for the width is still written.
                if (v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) appendUTF8(text, static_cast<char32_t>(v));
                out.append(pad(std::move(text), width, flags.find('-') != std::string::npos));
                break;
            }
            case 'p': {
                const FormatArgument* a = take();
                // Flags, width and precision are not applied to pointers; a missing argument
                // prints 0x0.
                std::snprintf(buffer, sizeof buffer, "0x%llx", a ? asUnsigned(*a) : 0ULL);
                out.append(buffer);
                break;
            }
            default:
                // Not a conversion we know: keep the text as written.
                out.append(format.substr(specStart, i - specStart));
                break;
        }
    }
    return out;
}

}  // namespace NSString
