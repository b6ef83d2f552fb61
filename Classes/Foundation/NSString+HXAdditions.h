// Operations the whole program uses on texts: identifiers and hexadecimal text, trimming that keeps the
// emoji placeholder, tolerant number parsing, phone numbers, pattern tests, recognition of photo, video
// and tweet addresses, the size variants of the service's image addresses, percent-encoding, truncation
// and durations. Lengths and ranges count UTF-16 code units.
#pragma once

#include "Platform/Foundation/NSCharacterSet.h"
#include "Platform/Foundation/NSRange.h"
#include "Platform/Foundation/NSString.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace NSStringHXAdditions {

// U+FFFD stands for one pack emoji in message texts; trimming never removes it.
inline constexpr const char* kEmojiPlaceholder = "\xEF\xBF\xBD";

// The domains of the sites whose addresses are recognised, and the service's image hosts.
struct AddressSettings {
    std::string youtubeDomain = "youtube.com";
    std::string youtubeShortDomain = "youtu.be";
    std::string vineDomain = "vine.co";
    std::string vimeoDomain = "vimeo.com";
    std::string worldStarDomain = "worldstarhiphop.com";
    std::string twitterDomain = "twitter.com";
    std::string imageHost = "images.huxlo.com";
    std::string stagingImageHost = "images-staging.huxlo.com";
};
AddressSettings addressSettings();
void setAddressSettings(const AddressSettings& settings);

// The signed-in user's country calling code (from the session's profile); none when signed out. The
// session store installs the provider; without one, every number is "of another country".
void setSignedInUserCountryCodeProvider(std::function<std::optional<int>()> provider);

// ---- class operations ----
std::string UUIDString();
std::string hexForData(std::string_view data);
// 40 secure random bytes as 80 lower-case hexadecimal digits; none when the source fails.
std::optional<std::string> secureRandomDeviceId();
// The main screen's scale printed with "%f" ("2.000000"); that of 1 without a screen or a scale.
std::string scaleString();
// 5000 -> "0:05", 65000 -> "1:05", 3605000 -> "1:00:05". Negative durations show as 0:00.
std::string durationStringWithMilliseconds(long long milliseconds);

// ---- tests and small transforms ----
bool isEmpty(std::string_view text);
std::string firstName(std::string_view text);
bool hasSuffixCaseInsensitive(std::string_view text, std::string_view suffix);
// Ignores case.
bool containsString(std::string_view text, std::string_view needle);
bool containsStringOptions(std::string_view text, std::string_view needle, NSStringCompareOptions options);
bool containsAnyFromCharacterSet(std::string_view text, const NSCharacterSet& set);
std::string stringByDeletingCharactersInSet(std::string_view text, const NSCharacterSet& set);
std::string trimWhitespace(std::string_view text);
std::string trimWhitespaceExceptEmojiPlaceholder(std::string_view text);
bool isOnlyWhitespaceAndEmoji(std::string_view text);
std::string toCleanPushId(std::string_view text);
// The MD5 of the text's bytes up to the first zero byte, as 32 lower-case hexadecimal digits.
std::string md5(std::string_view text);
bool isOnlyNumbers(std::string_view text);
bool isOnlyPhoneCharacters(std::string_view text);
bool isOnlyAlpha(std::string_view text);
bool mightBeAnEmailForceAt(std::string_view text);
bool isValidEmailAddress(std::string_view text);
bool isValidPhoneNumber(std::string_view text);
// A number of the signed-in user's own country in national form, any other in international form; none
// for text that is no phone number. Uses the current locale's region and the signed-in user's code.
std::optional<std::string> normalizedPhoneNumber(std::string_view text);
// The same with the region and the user's calling code given.
std::optional<std::string> normalizedPhoneNumberForRegion(std::string_view text, const std::string& region,
                                                          std::optional<int> userCountryCode);

// ---- numbers ----
long long longLongValue(std::string_view text);
std::int32_t longValue(std::string_view text);
int digitValue(char32_t character);
unsigned long long unsignedLongLongValue(std::string_view text);

// ---- addresses ----
bool containsLink(std::string_view text);
bool isPhotoURL(std::string_view text);
bool isYoutubeURL(std::string_view text);
bool isVineURL(std::string_view text);
bool isVimeoURL(std::string_view text);
bool isWorldStarURL(std::string_view text);
bool isTweet(std::string_view text);
std::string forcePhotoSuffix(std::string_view text, std::string_view suffix);
std::string largePhotoUrl(std::string_view text);
std::string previewPhotoUrl(std::string_view text);
std::string avatarPhotoUrl(std::string_view text);
std::string cleanPhotoUrl(std::string_view text);
std::string encodedURLString(std::string_view text);
std::string encodedURLParameterString(std::string_view text);

// ---- ranges and truncation ----
// The range cut to the text ({0, 0} for an empty text).
NSRange cleanRange(std::string_view text, NSRange range);
// Direction 2: the head and the ellipsis; 0: the ellipsis and the tail; 1: head, ellipsis, tail.
std::string stringByTruncatingToLengthDirectionWithEllipsisString(std::string_view text, NSUInteger length,
                                                                  int direction, std::string_view ellipsis);

}  // namespace NSStringHXAdditions
