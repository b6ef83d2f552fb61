#include "Platform/Foundation/NSDataDetector.h"

#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSRegularExpression.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/PercentEncoding.h"

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace {

const NSRegularExpression& linkExpression() {
    static const NSRegularExpression expression = *NSRegularExpression::regularExpressionWithPattern(
        // 1: scheme address, 2: mailto address, 3: e-mail address, 4: www. name, 5: bare domain
        "(\\b(?:https?|ftp)://[^\\s<>\"]+)"
        "|(\\bmailto:[^\\s<>\"]+)"
        "|(\\b[A-Za-z0-9._%+-]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*"
        "\\.[A-Za-z]{2,}\\b)"
        "|(\\bwww\\.[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)+[^\\s<>\"]*)"
        "|((?<![@.\\w-])(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\\.)+"
        "(?:com|net|org|edu|gov|mil|int|info|biz|io|co|me|tv|ly|gl|app|dev|uk|de|fr|it|es|nl|ru|jp|cn|br|au|ca|us"
        "|be|ch|se|no|fi|dk|pl|at|in|ie|nz|mx|ar|kr|tw|hk|sg|za|il|pt|gr|cz|tr|eu)\\b"
        "(?::\\d{1,5})?(?:/[^\\s<>\"]*)?)",
        NSRegularExpressionCaseInsensitive);
    return expression;
}

const NSRegularExpression& addressExpression() {
    static const NSRegularExpression expression = *NSRegularExpression::regularExpressionWithPattern(
        // 1: street, 2: city, 3: state, 4: ZIP, 5: country
        "\\b(\\d{1,6}(?:-\\d{1,4})?[A-Za-z]?\\s+(?:[A-Za-z0-9][\\w.'-]*\\s+){0,5}?"
        "(?i:Street|St|Avenue|Ave|Road|Rd|Boulevard|Blvd|Drive|Dr|Lane|Ln|Way|Court|Ct|Place|Pl|Terrace|Ter"
        "|Parkway|Pkwy|Square|Sq|Highway|Hwy|Circle|Cir|Loop|Alley|Broadway|Plaza)\\b\\.?"
        "(?:,?\\s+(?i:Apt|Apartment|Suite|Ste|Unit|Floor|Fl)\\.?\\s*#?[\\w-]+|,?\\s+#\\s*[\\w-]+)?)"
        "(?:,?\\s+([A-Z][a-z][A-Za-z.'-]*(?:\\s+[A-Z][a-z][A-Za-z.'-]*){0,3}))?"
        "(?:,?\\s+(AL|AK|AZ|AR|CA|CO|CT|DE|DC|FL|GA|HI|ID|IL|IN|IA|KS|KY|LA|ME|MD|MA|MI|MN|MS|MO|MT|NE|NV|NH|NJ"
        "|NM|NY|NC|ND|OH|OK|OR|PA|RI|SC|SD|TN|TX|UT|VT|VA|WA|WV|WI|WY)\\b)?"
        "(?:,?\\s+(\\d{5}(?:-\\d{4})?)\\b)?"
        "(?:,?\\s+(USA|U\\.S\\.A\\.|United States(?: of America)?|US)\\b)?");
    return expression;
}

// Trailing punctuation ends a sentence, not a link; a closing bracket belongs only when one was opened.
NSUInteger trimmedLinkLength(std::u16string_view link) {
    std::size_t end = link.size();
    while (end > 0) {
        char16_t c = link[end - 1];
        if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '\'' || c == '"') {
            --end;
            continue;
        }
        if (c == ')' || c == ']') {
            char16_t open = c == ')' ? u'(' : u'[';
            auto part = link.substr(0, end);
            if (std::count(part.begin(), part.end(), open) < std::count(part.begin(), part.end(), c)) {
                --end;
                continue;
            }
        }
        break;
    }
    return end;
}

std::optional<NSURL> urlForLink(const std::string& text, int kind) {
    std::string address;
    switch (kind) {
        case 1:
        case 2:
            address = text;
            break;
        case 3:
            address = "mailto:" + text;
            break;
        default:
            address = "http://" + text;
            break;
    }
    std::optional<NSURL> url = NSURL::URLWithString(address);
    if (!url) {
        url = NSURL::URLWithString(PercentEncoding::encodeIllegalURLCharacters(address, ""));
    }
    return url;
}

// The links of one word of the text, which starts `offset` UTF-16 units into the whole.
void findLinksInWord(std::string_view word, NSUInteger offset, const std::u16string& units, std::vector<NSTextCheckingResult>& out) {
    for (NSTextCheckingResult& match : linkExpression().matchesInString(word)) {
        int kind = 0;
        for (int g = 1; g <= 5; ++g) {
            if (match.rangeAtIndex(static_cast<std::size_t>(g)).location != NSNotFound) {
                kind = g;
                break;
            }
        }
        NSRange range = match.range();
        range.location += offset;
        std::u16string_view link(units.data() + range.location, range.length);
        NSUInteger length = kind == 3 ? range.length : trimmedLinkLength(link);
        if (length == 0) {
            continue;
        }
        range.length = length;
        std::string linkText = NSString::fromUTF16(link.substr(0, length));
        if (kind == 1 && linkText.find("://") + 3 >= linkText.size()) {
            continue;  // "http://" alone
        }
        std::optional<NSURL> url = urlForLink(linkText, kind);
        if (!url) {
            continue;
        }
        NSTextCheckingResult result;
        result.resultType = NSTextCheckingTypeLink;
        result.ranges = {range};
        result.URL = std::move(url);
        out.push_back(std::move(result));
    }
}

bool isASCIISpace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// No link holds white space, and every kind of link holds a ':', an '@' or a '.': the expression
// runs only over the words that hold one of those, each alone. A word's edges stand where the
// expression's own word boundaries and look-behind would see white space, so it finds there what
// it finds in the whole text, without scanning every word of a message for each kind of link.
void findLinks(const std::u16string& units, std::vector<NSTextCheckingResult>& out) {
    const std::size_t n = units.size();
    for (std::size_t start = 0; start < n;) {
        while (start < n && isASCIISpace(units[start])) ++start;
        std::size_t end = start;
        bool candidate = false;
        for (; end < n && !isASCIISpace(units[end]); ++end) {
            char16_t c = units[end];
            candidate = candidate || c == ':' || c == '@' || c == '.';
        }
        if (candidate) {
            findLinksInWord(NSString::fromUTF16(std::u16string_view(units).substr(start, end - start)), start, units, out);
        }
        start = end;
    }
}

// Decimal digits of any script, which the phone numbers and addresses are made of.
std::size_t decimalDigitCount(const std::u16string& units) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < units.size();) {
        UChar32 c;
        U16_NEXT(units.data(), i, units.size(), c);
        if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) ++count;
    }
    return count;
}

void findPhoneNumbers(std::string_view text, const std::string& region, std::vector<NSTextCheckingResult>& out) {
    using i18n::phonenumbers::PhoneNumberMatch;
    using i18n::phonenumbers::PhoneNumberMatcher;
    using i18n::phonenumbers::PhoneNumberUtil;
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    std::string input(text);
    PhoneNumberMatcher matcher(util, input, region, PhoneNumberMatcher::VALID, 65535);
    PhoneNumberMatch match;
    while (matcher.HasNext()) {
        if (!matcher.Next(&match)) {
            break;
        }
        // The matcher's offsets are UTF-8 byte offsets.
        std::size_t byteStart = static_cast<std::size_t>(match.start());
        std::size_t byteEnd = byteStart + static_cast<std::size_t>(match.length());
        NSUInteger start = NSString::utf16IndexForUTF8Offset(text, byteStart);
        NSUInteger end = NSString::utf16IndexForUTF8Offset(text, byteEnd);
        NSTextCheckingResult result;
        result.resultType = NSTextCheckingTypePhoneNumber;
        result.ranges = {NSRange{start, end - start}};
        result.phoneNumber = match.raw_string();
        out.push_back(std::move(result));
    }
}

void findAddresses(std::string_view text, const std::u16string& units, std::vector<NSTextCheckingResult>& out) {
    static const char* keys[] = {nullptr, NSTextCheckingStreetKey, NSTextCheckingCityKey, NSTextCheckingStateKey,
                                 NSTextCheckingZIPKey, NSTextCheckingCountryKey};
    for (const NSTextCheckingResult& match : addressExpression().matchesInString(text)) {
        NSTextCheckingResult result;
        result.resultType = NSTextCheckingTypeAddress;
        // An address needs more than a street: a city, a state or a ZIP code.
        bool located = false;
        for (std::size_t g = 1; g <= 5; ++g) {
            NSRange r = match.rangeAtIndex(g);
            if (r.location == NSNotFound) continue;
            result.addressComponents[keys[g]] = NSString::fromUTF16(std::u16string_view(units).substr(r.location, r.length));
            if (g >= 2 && g <= 4) located = true;
        }
        if (!located) {
            continue;
        }
        result.ranges = {match.range()};
        out.push_back(std::move(result));
    }
}

}  // namespace

std::optional<NSDataDetector> NSDataDetector::dataDetectorWithTypes(NSTextCheckingType types) {
    types &= NSTextCheckingTypeLink | NSTextCheckingTypePhoneNumber | NSTextCheckingTypeAddress;
    if (types == 0) {
        return std::nullopt;
    }
    NSDataDetector detector;
    detector.types_ = types;
    return detector;
}

std::vector<NSTextCheckingResult> NSDataDetector::matchesInString(std::string_view text) const {
    std::vector<NSTextCheckingResult> found;
    std::u16string units = NSString::toUTF16(text);
    if (types_ & NSTextCheckingTypeLink) {
        findLinks(units, found);
    }
    // A phone number's digits are the text's own (the matcher reads no letters as digits), and no
    // valid number anywhere has fewer than kFewestPhoneNumberDigits; checking each run of digits
    // against every region's rules is most of the detector's work in everyday text.
    const std::size_t digits = (types_ & (NSTextCheckingTypePhoneNumber | NSTextCheckingTypeAddress)) ? decimalDigitCount(units) : 0;
    if ((types_ & NSTextCheckingTypePhoneNumber) && digits >= kFewestPhoneNumberDigits) {
        std::string region = phoneRegion_;
        if (region.empty()) {
            region = NSLocale::currentCountryCode().value_or("US");
        }
        findPhoneNumbers(text, region, found);
    }
    // An address starts with its house number.
    if ((types_ & NSTextCheckingTypeAddress) && digits > 0) {
        findAddresses(text, units, found);
    }
    // Text order; where two overlap, the one that starts first (then the longer) wins.
    std::stable_sort(found.begin(), found.end(), [](const NSTextCheckingResult& a, const NSTextCheckingResult& b) {
        if (a.range().location != b.range().location) return a.range().location < b.range().location;
        return a.range().length > b.range().length;
    });
    std::vector<NSTextCheckingResult> results;
    NSUInteger covered = 0;
    for (NSTextCheckingResult& r : found) {
        if (!results.empty() && r.range().location < covered) {
            continue;
        }
        covered = NSMaxRange(r.range());
        results.push_back(std::move(r));
    }
    return results;
}

std::optional<NSTextCheckingResult> NSDataDetector::firstMatchInString(std::string_view text) const {
    std::vector<NSTextCheckingResult> results = matchesInString(text);
    if (results.empty()) {
        return std::nullopt;
    }
    return results.front();
}
