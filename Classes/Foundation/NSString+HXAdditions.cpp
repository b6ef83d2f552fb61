/*
 * Tests, cleans and converts plain text: patterns, phone numbers, numbers, web addresses,
 * photo-size suffixes and truncation. The tests for links and sites first pass the text through
 * guardedURL, which gives a lower-cased, parsed address or none, and then look at its host and
 * path. The configured hosts and the country-code provider are process-wide state behind one
 * mutex, so set them before relying on the site tests or normalizedPhoneNumber. Compiled patterns
 * are shared through a cache with its own mutex.
 */
#include "Classes/Foundation/NSString+HXAdditions.h"

#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSRegularExpression.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/UIKit/UIScreen.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <mutex>

namespace NSStringHXAdditions {

namespace {

// Guards both currentSettings and countryCodeProvider; neither reference may be used without
// holding it.
std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}

AddressSettings& currentSettings() {
    static AddressSettings settings;
    return settings;
}

// Empty until a provider is set, which normalizedPhoneNumber treats as an unknown country code.
std::function<std::optional<int>()>& countryCodeProvider() {
    static std::function<std::optional<int>()> provider;
    return provider;
}

// The whole text matches the pattern (the platform's "SELF MATCHES" predicate).
bool wholeTextMatches(std::string_view text, const char* pattern) {
    // Compiled once per pattern; the patterns are fixed, so the cache stays small. Never destroyed:
    // worker threads may still match text while the process runs its exit handlers.
    static std::mutex& mutex = *new std::mutex;
    static std::map<std::string, NSRegularExpression>& cache = *new std::map<std::string, NSRegularExpression>;
    std::optional<NSRegularExpression> expression;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(pattern);
        if (it == cache.end()) {
            // A pattern that does not compile makes the test false and is not cached, so the next
            // call tries it again.
            std::optional<NSRegularExpression> compiled = NSRegularExpression::regularExpressionWithPattern(pattern);
            if (!compiled) {
                return false;
            }
            it = cache.emplace(pattern, *compiled).first;
        }
        // Copied out so that the match itself runs without the lock and slow texts do not hold up
        // other threads.
        expression = it->second;
    }
    return expression->matchesEntireString(text);
}

// The address guard: lower-cased, no white space, http or https, and a valid URL.
// Whether the text begins with the ASCII prefix in any letter case. No character outside ASCII
// lowercases to the letters of "http", so this answers as lowercasing the whole text would.
bool hasASCIIPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::optional<NSURL> guardedURL(std::string_view text) {
    // Most texts are no address at all: the cheap test first, before the whole text is lowercased.
    if (!hasASCIIPrefixIgnoringCase(text, "http://") && !hasASCIIPrefixIgnoringCase(text, "https://")) {
        return std::nullopt;
    }
    std::string lowered = NSString::lowercaseString(text);
    // Nothing is trimmed first, so even a single trailing blank or line break refuses the text.
    if (NSString::rangeOfCharacterFromSet(lowered, NSCharacterSet::whitespaceAndNewlineCharacterSet()).location !=
        NSNotFound) {
        return std::nullopt;
    }
    if (!NSString::hasPrefix(lowered, "http://") && !NSString::hasPrefix(lowered, "https://")) {
        return std::nullopt;
    }
    return NSURL::URLWithString(lowered);
}

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
    return NSString::rangeOfString(text, needle, NSCaseInsensitiveSearch).location != NSNotFound;
}

// Callers pass the URL's path rather than the whole address, so a query after ".jpg" does not hide
// the extension.
bool hasImageExtension(std::string_view path) {
    for (const char* extension : {".jpg", ".png", ".gif", ".jpeg"}) {
        if (hasSuffixCaseInsensitive(path, extension)) {
            return true;
        }
    }
    return false;
}

// The size suffix the text ends with, checked in the order ".avatar", ".preview", ".large".
const char* sizeSuffixOf(std::string_view text) {
    for (const char* suffix : {".avatar", ".preview", ".large"}) {
        if (NSString::hasSuffix(text, suffix)) {
            return suffix;
        }
    }
    // A null pointer tells the callers there is no size suffix to replace or remove.
    return nullptr;
}

std::string twoDigits(long long value) { return NSString::stringWithFormat("%02lld", value); }

}  // namespace

// Returns a copy made under the lock, so a caller compares against one consistent set of hosts
// even if another thread replaces the settings meanwhile.
AddressSettings addressSettings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return currentSettings();
}

void setAddressSettings(const AddressSettings& settings) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    currentSettings() = settings;
}

// The provider is later called on whichever thread normalizes a number, so it must be callable
// from there.
void setSignedInUserCountryCodeProvider(std::function<std::optional<int>()> provider) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    countryCodeProvider() = std::move(provider);
}

// ---- class operations ----

std::string UUIDString() { return NSUUID::UUID().UUIDString(); }

std::string hexForData(std::string_view data) { return Crypto::hexString(data); }

// 40 random bytes become 80 hex digits. When the random source fails the result is none, with no
// weaker fallback.
std::optional<std::string> secureRandomDeviceId() {
    std::optional<Crypto::Bytes> bytes = Crypto::randomBytes(40);
    if (!bytes) {
        return std::nullopt;
    }
    return Crypto::hexString(*bytes);
}

std::string scaleString() {
    UIScreen* screen = UIScreen::mainScreen();
    // Without a screen, or with a scale that is not positive, 1.0 stands in. The text has six
    // decimals: 2.0 gives "2.000000".
    double scale = screen != nullptr && screen->scale() > 0 ? screen->scale() : 1.0;
    return NSString::stringWithFormat("%f", scale);
}

std::string durationStringWithMilliseconds(long long milliseconds) {
    // Read as a 32-bit integer, as the number's intValue would be.
    long long t = static_cast<std::int32_t>(milliseconds);
    // Values past the 32-bit range can wrap to negative: 3000000000 does, and shows as "0:00".
    if (t < 0) {
        t = 0;
    }
    long long h = t / 3600000;
    long long r = t % 3600000;
    long long m = r / 60000;
    long long s = (r % 60000) / 1000;
    std::string text;
    // The leading field is not padded, the later ones are: 3725000 gives "1:02:05" and 65000 gives
    // "1:05". Part seconds are cut off, so 59999 gives "0:59".
    if (t >= 3600000) {
        text = NSString::stringWithFormat("%lld:", h) + twoDigits(m) + ":";
    } else {
        text = NSString::stringWithFormat("%lld:", m);
    }
    return text + twoDigits(s);
}

// ---- tests and small transforms ----

bool isEmpty(std::string_view text) { return text.empty(); }

std::string firstName(std::string_view text) {
    // Splits at the first space character only, so a text that starts with a space gives an empty
    // name.
    std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
        return std::string(text);
    }
    return std::string(text.substr(0, blank));
}

bool hasSuffixCaseInsensitive(std::string_view text, std::string_view suffix) {
    // An empty suffix is answered here with false and never reaches the search.
    if (suffix.empty()) {
        return false;
    }
    // Anchored and backwards together allow a match only at the very end of the text.
    return NSString::rangeOfString(text, suffix, NSCaseInsensitiveSearch | NSAnchoredSearch | NSBackwardsSearch)
               .location != NSNotFound;
}

bool containsString(std::string_view text, std::string_view needle) { return containsIgnoringCase(text, needle); }

bool containsStringOptions(std::string_view text, std::string_view needle, NSStringCompareOptions options) {
    return NSString::rangeOfString(text, needle, options).location != NSNotFound;
}

bool containsAnyFromCharacterSet(std::string_view text, const NSCharacterSet& set) {
    return NSString::rangeOfCharacterFromSet(text, set).location != NSNotFound;
}

std::string stringByDeletingCharactersInSet(std::string_view text, const NSCharacterSet& set) {
    // Splitting at each character of the set and joining with nothing drops them all: "a-b-c"
    // without "-" is "abc".
    return NSString::componentsJoinedByString(NSString::componentsSeparatedByCharactersInSet(text, set), "");
}

std::string trimWhitespace(std::string_view text) {
    // This set holds blanks and tabs but no line breaks, so a newline at either end stays and
    // stops the trim.
    return NSString::stringByTrimmingCharactersInSet(text, NSCharacterSet::whitespaceCharacterSet());
}

std::string trimWhitespaceExceptEmojiPlaceholder(std::string_view text) {
    // Taking the placeholder out of the set keeps placeholders at the ends of the text. The set is
    // built once, on the first call.
    static const NSCharacterSet set =
        NSCharacterSet::whitespaceCharacterSet().byRemovingCharactersInString(kEmojiPlaceholder);
    return NSString::stringByTrimmingCharactersInSet(text, set);
}

bool isOnlyWhitespaceAndEmoji(std::string_view text) {
    static const NSCharacterSet set =
        NSCharacterSet::whitespaceAndNewlineCharacterSet().byAddingCharactersInString(kEmojiPlaceholder);
    // Trimming stops at the first character outside the set, so nothing is left only if every
    // character is white space or a placeholder. An empty text therefore counts as true.
    return NSString::stringByTrimmingCharactersInSet(text, set).empty();
}

std::string toCleanPushId(std::string_view text) {
    std::string lowered = NSString::lowercaseString(text);
    std::string out;
    // Keeps ASCII letters and digits only: "<AB12 cd>" becomes "ab12cd". The bytes of characters
    // outside ASCII fall in neither range and are dropped.
    for (char c : lowered) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(c);
        }
    }
    return out;
}

std::string md5(std::string_view text) {
    // Hashes up to the first zero byte, as for a C string; whatever follows it does not affect the
    // digest.
    std::size_t zero = text.find('\0');
    return Crypto::md5Hex(zero == std::string_view::npos ? text : text.substr(0, zero));
}

// The plus sign in the pattern requires at least one character, so an empty text is false; the
// next two tests work the same way.
bool isOnlyNumbers(std::string_view text) { return wholeTextMatches(text, "^[0-9]+$"); }

bool isOnlyPhoneCharacters(std::string_view text) { return wholeTextMatches(text, "^[0-9\\(\\)\\-\\+ ]+$"); }

bool isOnlyAlpha(std::string_view text) { return wholeTextMatches(text, "^[A-Za-z]+$"); }

// Asks for something before a single "@" and accepts nothing after it: "a@" passes, "@b" and
// "a@b@c" do not.
bool mightBeAnEmailForceAt(std::string_view text) { return wholeTextMatches(text, "[^ @]+@[^ @]*"); }

bool isValidEmailAddress(std::string_view text) {
    static const char* pattern =
        "(?:[a-zA-Z0-9!#$%&'*+/=?^_`{|}~-]+(?:\\.[a-zA-Z0-9!#$%&'*+/=?^_`{|}~-]+)*"
        "|\"(?:[\\x01-\\x08\\x0b\\x0c\\x0e-\\x1f\\x21\\x23-\\x5b\\x5d-\\x7f]|\\\\[\\x01-\\x09\\x0b\\x0c\\x0e-\\x7f])*\")"
        "@(?:(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?\\.)+[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?"
        "|\\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?"
        "|[a-zA-Z0-9-]*[a-zA-Z0-9]:(?:[\\x01-\\x08\\x0b\\x0c\\x0e-\\x1f\\x21-\\x5a\\x53-\\x7f]"
        "|\\\\[\\x01-\\x09\\x0b\\x0c\\x0e-\\x7f])+)\\])";
    return wholeTextMatches(text, pattern);
}

bool isValidPhoneNumber(std::string_view text) {
    using i18n::phonenumbers::PhoneNumber;
    using i18n::phonenumbers::PhoneNumberUtil;
    // The library's viability test runs inside its parser: a text that is no viable number is the only
    // one refused as "not a number" (inputs past its length limit are refused before that test).
    if (text.size() > 250) {
        return false;
    }
    PhoneNumber number;
    PhoneNumberUtil::ErrorType result = PhoneNumberUtil::GetInstance()->Parse(std::string(text), "ZZ", &number);
    // Other parse errors still count as a number. "ZZ" names no region, so "5551234567" fails for
    // want of a country code, yet passes here.
    return result != PhoneNumberUtil::NOT_A_NUMBER;
}

// Reduces the text to digits, parses it for the region, and retries with a plus in front if that
// fails. The result is the national form for a number from the user's own country, else the
// international form, or none when neither parse succeeds.
std::optional<std::string> normalizedPhoneNumberForRegion(std::string_view text, const std::string& region,
                                                          std::optional<int> userCountryCode) {
    using i18n::phonenumbers::PhoneNumber;
    using i18n::phonenumbers::PhoneNumberUtil;
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A plus counts only as the very first character: "+1 (555)" becomes "+1555", but "(+1)
        // 555" becomes "1555".
        if ((c >= '0' && c <= '9') || (c == '+' && i == 0)) {
            digits.push_back(c);
        }
    }
    // Also guards the digits[0] read further down.
    if (digits.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> international;
    std::optional<std::string> national;
    PhoneNumber number;
    if (util.Parse(digits, region, &number) == PhoneNumberUtil::NO_PARSING_ERROR) {
        std::string out;
        util.Format(number, PhoneNumberUtil::INTERNATIONAL, &out);
        international = out;
        util.Format(number, PhoneNumberUtil::NATIONAL, &out);
        national = out;
    } else if (digits[0] != '+') {
        PhoneNumber withPlus;
        if (util.Parse("+" + digits, region, &withPlus) == PhoneNumberUtil::NO_PARSING_ERROR) {
            std::string out;
            util.Format(withPlus, PhoneNumberUtil::INTERNATIONAL, &out);
            international = out;
        }
    }
    // The code compared is the one the parser found in the number, not the region's, so a user
    // abroad still sees home numbers in national form.
    if (national && userCountryCode && number.country_code() == *userCountryCode) {
        return national;
    }
    return international;
}

std::optional<std::string> normalizedPhoneNumber(std::string_view text) {
    std::function<std::optional<int>()> provider;
    {
        std::lock_guard<std::mutex> lock(settingsMutex());
        // Copied under the lock and called after its release: a provider that reads the address
        // settings would otherwise block on the same mutex.
        provider = countryCodeProvider();
    }
    std::optional<int> userCode = provider ? provider() : std::nullopt;
    // Without a current region "ZZ" is passed, under which the first parse needs a leading plus;
    // other texts depend on the retry.
    return normalizedPhoneNumberForRegion(text, NSLocale::currentCountryCode().value_or("ZZ"), userCode);
}

// ---- numbers ----

long long longLongValue(std::string_view text) { return NSString::longLongValue(text); }

std::int32_t longValue(std::string_view text) {
    // Keeps the low 32 bits instead of clamping: "4294967297" gives 1 and "2147483648" gives the
    // smallest negative value.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(longLongValue(text))));
}

int digitValue(char32_t character) {
    if (character >= '0' && character <= '9') {
        return static_cast<int>(character - '0');
    }
    // 10 lies outside the digit range and means "not a digit"; digits of other scripts get it too.
    return 10;
}

unsigned long long unsignedLongLongValue(std::string_view text) {
    unsigned long long value = 0;
    // Skips whatever is not a digit, signs and separators included: "1,234" gives 1234, "-12"
    // gives 12, and a text without digits gives 0.
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = value * 10u + static_cast<unsigned long long>(c - '0');  // wraps modulo 2^64
        }
    }
    return value;
}

// ---- addresses ----

bool containsLink(std::string_view text) { return guardedURL(text).has_value(); }

bool isPhotoURL(std::string_view text) {
    std::optional<NSURL> url = guardedURL(text);
    if (!url) {
        return false;
    }
    AddressSettings settings = addressSettings();
    std::string host = NSString::lowercaseString(url->host());
    // An image extension is enough on any host. Without one, the host must equal a configured
    // image host in full, not merely contain it.
    return hasImageExtension(url->path()) || host == NSString::lowercaseString(settings.imageHost) ||
           host == NSString::lowercaseString(settings.stagingImageHost);
}

bool isYoutubeURL(std::string_view text) {
    std::optional<NSURL> url = guardedURL(text);
    if (!url) {
        return false;
    }
    AddressSettings settings = addressSettings();
    return (containsIgnoringCase(url->host(), settings.youtubeDomain) && url->path() == "/watch") ||
           containsIgnoringCase(url->host(), settings.youtubeShortDomain);
}

bool isVineURL(std::string_view text) {
    std::optional<NSURL> url = guardedURL(text);
    if (!url) {
        return false;
    }
    return containsIgnoringCase(url->host(), addressSettings().vineDomain) && containsIgnoringCase(url->path(), "/v/");
}

bool isVimeoURL(std::string_view text) {
    std::optional<NSURL> url = guardedURL(text);
    if (!url) {
        return false;
    }
    std::string path = url->path();
    // Leaves before the path is cut below, which assumes at least a leading slash.
    if (path.empty()) {
        return false;
    }
    bool mobile = containsIgnoringCase(text, "/m/");
    // Cuts "/m/" or the single "/" so that only the video number should remain: "/m/123" and
    // "/123" both give "123". A path such as "/channels/5" leaves letters and is refused.
    std::string videoId = NSString::substringFromIndex(path, mobile ? 3 : 1);
    return containsIgnoringCase(url->host(), addressSettings().vimeoDomain) && isOnlyNumbers(videoId);
}

bool isWorldStarURL(std::string_view text) {
    std::optional<NSURL> url = guardedURL(text);
    if (!url) {
        return false;
    }
    return containsIgnoringCase(url->host(), addressSettings().worldStarDomain) &&
           containsIgnoringCase(url->path(), "/video.php");
}

bool isTweet(std::string_view text) {
    std::optional<NSURL> url = guardedURL(text);
    if (!url) {
        return false;
    }
    std::string path = url->path();
    // The slash on both sides asks for a whole path segment, so a profile address alone is not a
    // tweet.
    return containsIgnoringCase(url->host(), addressSettings().twitterDomain) &&
           (containsIgnoringCase(path, "/status/") || containsIgnoringCase(path, "/statuses/"));
}

std::string forcePhotoSuffix(std::string_view text, std::string_view suffix) {
    // Without an address there is no sized address either: a bare suffix would be fetched and fail.
    if (text.empty()) return std::string();
    std::optional<NSURL> url = NSURL::URLWithString(text);
    if (url) {
        std::string path = url->path();
        if (NSString::hasSuffix(path, suffix) || hasImageExtension(path)) {
            return std::string(text);
        }
    }
    // Checked before appending, so that size suffixes do not pile up as in "p.large.avatar".
    if (const char* existing = sizeSuffixOf(text)) {
        return NSString::stringByReplacingOccurrencesOfString(text, existing, suffix);
    }
    return NSString::stringWithFormat("%@%@", text, suffix);
}

std::string largePhotoUrl(std::string_view text) { return forcePhotoSuffix(text, ".large"); }

std::string previewPhotoUrl(std::string_view text) { return forcePhotoSuffix(text, ".preview"); }

std::string avatarPhotoUrl(std::string_view text) { return forcePhotoSuffix(text, ".avatar"); }

std::string cleanPhotoUrl(std::string_view text) {
    if (const char* existing = sizeSuffixOf(text)) {
        return NSString::stringByReplacingOccurrencesOfString(text, existing, "");
    }
    return std::string(text);
}

std::string encodedURLString(std::string_view text) {
    return PercentEncoding::encodeIllegalURLCharacters(text, "?=&+");
}

std::string encodedURLParameterString(std::string_view text) {
    // The list contains the four characters that encodedURLString passes and adds other reserved
    // ones such as ":", "/" and "#".
    return PercentEncoding::encodeIllegalURLCharacters(text, ":/=,!$&'()*+;[]@#?");
}

// ---- ranges and truncation ----

NSRange cleanRange(std::string_view text, NSRange range) {
    NSUInteger length = NSString::length(text);
    // Must come first: length - 1 on an unsigned zero would wrap to a huge number.
    if (length == 0) {
        return NSRange{0, 0};
    }
    NSUInteger location = std::min(range.location, length - 1);
    // Compares with the room left instead of adding location and length, which could overflow. For
    // 5 characters, {3, 10} becomes {3, 2} and {9, 3} becomes {4, 1}.
    NSUInteger rangeLength = range.length > length - location ? length - location : range.length;
    return NSRange{location, rangeLength};
}

// The ellipsis counts towards the length. Cutting "abcdefghij" to 7 with "..." gives "...ghij" for
// direction 0, "a...hij" for 1 and "abcd..." for any other value.
std::string stringByTruncatingToLengthDirectionWithEllipsisString(std::string_view text, NSUInteger length,
                                                                  int direction, std::string_view ellipsis) {
    NSUInteger total = NSString::length(text);
    if (total <= length) {
        return std::string(text);
    }
    NSUInteger e = NSString::length(ellipsis);
    // From here on length - e cannot wrap below zero.
    if (length < e) {
        // No room for the ellipsis: the first characters that fit.
        return NSString::substringToIndex(text, length);
    }
    switch (direction) {
        case 0:
            return std::string(ellipsis) + NSString::substringFromIndex(text, total - (length - e));
        case 1: {
            NSUInteger tail = length / 2;
            // The tail takes half the length, which may leave too little for the ellipsis, and
            // head would then wrap. With length 4 and "..." the tail is 2 and only 2 remain, so
            // the end is cut instead: "a...".
            if (length - tail < e) {
                return NSString::substringToIndex(text, length - e) + std::string(ellipsis);
            }
            NSUInteger head = length - tail - e;
            return NSString::substringToIndex(text, head) + std::string(ellipsis) +
                   NSString::substringFromIndex(text, total - tail);
        }
        default:
            return NSString::substringToIndex(text, length - e) + std::string(ellipsis);
    }
}

}  // namespace NSStringHXAdditions
