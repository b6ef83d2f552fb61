/*
 * Feeds dictionaries shaped like the service's user record, and a few single setters, into
 * HXDeviceUser and checks what its getters give back. Repeated updates on one object show how old
 * and new data mix: a calling code stays when the new number does not reveal one, while a sleep
 * time or linked account is cleared when its key is missing. The round trip depends on
 * dictionaryRepresentation writing the same keys that updateWithDictionary reads. An update also
 * sets the current user id held by HXTracker, which is shared state outside the object.
 */
#include "Classes/Singletons/HXDeviceUser.h"

#include "Classes/Singletons/HXTracker.h"

#include <gtest/gtest.h>

namespace {

TEST(HXDeviceUser, ReaderTable) {
    HXDeviceUser user;
    // Starts from a different code so the update has something to replace: the blank after "+44"
    // marks where the calling code ends, and "1" becomes "44".
    user.setCountryCode(std::string("1"));
    // The value types are mixed on purpose. A numeric id becomes the text "1234", "YES" and 1 both
    // read as true, and times arrive once as text and once as a number.
    user.updateWithDictionary({{"id", 1234},
                               {"name", "Ada Lovelace"},
                               {"phone_number", "+44 20 7946 0000"},
                               {"email", "ada@example.com"},
                               {"avatar_url", "https://img.example/a"},
                               {"sms_disabled", "YES"},
                               {"admin", 1},
                               {"sleep_until", "1400000000"},
                               {"created_at", 1300000000}});
    EXPECT_EQ(user.userId(), "1234");
    EXPECT_EQ(user.name(), "Ada Lovelace");
    EXPECT_EQ(user.countryCode(), std::optional<std::string>("44"));
    EXPECT_EQ(user.emailAddress(), std::optional<std::string>("ada@example.com"));
    // The address comes back with ".avatar" added, so it differs from the text that was sent.
    EXPECT_EQ(user.avatarUrl(), std::optional<std::string>("https://img.example/a.avatar"));
    EXPECT_TRUE(user.smsDisabled());
    EXPECT_TRUE(user.adminUser());
    // No "verified" key counts as verified.
    EXPECT_TRUE(user.verifiedPhone());
    ASSERT_TRUE(user.sleepUntil().has_value());
    EXPECT_EQ(user.sleepUntil()->timeIntervalSince1970(), 1400000000);
    EXPECT_EQ(user.joinDate()->timeIntervalSince1970(), 1300000000);
    EXPECT_EQ(HXTracker::currentUserID(), "1234");

    // Without a blank the calling code cannot be told apart, so the stored one stays.
    user.updateWithDictionary({{"phone_number", "+442079460000"}, {"verified", false}});
    EXPECT_EQ(user.countryCode(), std::optional<std::string>("44"));
    EXPECT_FALSE(user.verifiedPhone());
    // A missing "sleep_until" ends the do-not-disturb period.
    EXPECT_FALSE(user.sleepUntil().has_value());
}

TEST(HXDeviceUser, TimesAfter2038StayRight) {
    auto date = HXDeviceUser::safeSetDateFromObject("4102444800");  // 2100-01-01
    ASSERT_TRUE(date.has_value());
    // 4102444800 is above 2147483647, the largest signed 32-bit value, so a narrower conversion on
    // the way would change it.
    EXPECT_EQ(date->timeIntervalSince1970(), 4102444800.0);
    // Trailing letters reject the whole text; the leading 12 is not taken as a time.
    EXPECT_FALSE(HXDeviceUser::safeSetDateFromObject("12abc").has_value());
    EXPECT_FALSE(HXDeviceUser::safeSetDateFromObject(nullptr).has_value());
}

TEST(HXDeviceUser, LinkedAccounts) {
    HXDeviceUser user;
    user.updateWithDictionary({{"twitter_username", "ada"}, {"facebook_access_token", "fb"},
                               {"facebook_expiration_date", "2014-05-13T16:53:20Z"}});
    // No Twitter token clears the account even with a user name.
    EXPECT_FALSE(user.twitterUsername().has_value());
    ASSERT_TRUE(user.facebookExpiration().has_value());
    EXPECT_EQ(user.facebookExpiration()->timeIntervalSince1970(), 1400000000);

    // An unreadable date removes the one stored by the first update, so no outdated expiration
    // stays with the token.
    user.updateWithDictionary({{"facebook_access_token", "fb"}, {"facebook_expiration_date", "not a date"}});
    EXPECT_FALSE(user.facebookExpiration().has_value());

    user.updateWithDictionary({{"facebook_access_token", "fb"}, {"twitter_auth_token", "tw"}});
    // A partial Twitter account is not written out.
    auto written = user.dictionaryRepresentation();
    EXPECT_FALSE(written.contains("twitter_auth_token"));
    EXPECT_FALSE(written.contains("twitter_username"));
}

TEST(HXDeviceUser, DictionaryRoundTrip) {
    HXDeviceUser user;
    user.updateWithDictionary({{"id", "5"},
                               {"name", "Bo"},
                               {"phone_number", "5551234"},
                               {"country_code", "1"},
                               {"international", true},
                               {"read_receipts_disabled", true},
                               {"foursquare_access_token", "fsq"},
                               {"created_at", 1300000000}});
    HXDeviceUser copy;
    copy.updateWithDictionary(user.dictionaryRepresentation());
    // Comparing whole dictionaries also covers fields that have no check of their own here.
    EXPECT_EQ(copy.dictionaryRepresentation(), user.dictionaryRepresentation());
    EXPECT_EQ(copy.foursquareAccessToken(), std::optional<std::string>("fsq"));
    EXPECT_TRUE(copy.isInternational());
    EXPECT_TRUE(copy.readReceiptsDisabled());
}

TEST(HXDeviceUser, PhoneNumberForms) {
    HXDeviceUser user;
    EXPECT_FALSE(user.internationalizedNumber().has_value());
    user.setNumber("5551234");
    // With no country code set, the number gets "1" in front.
    EXPECT_EQ(user.internationalizedNumber(), std::optional<std::string>("+15551234"));
    user.setCountryCode(std::string("49"));
    EXPECT_EQ(user.internationalizedNumber(), std::optional<std::string>("+495551234"));
    EXPECT_EQ(user.prettyInternationalizedNumber(), std::optional<std::string>("+495551234"));
    // A number that already starts with "+" keeps its own code and blanks, and the stored 49 is
    // not added again.
    user.setNumber("+49 555 1234");
    EXPECT_EQ(user.prettyInternationalizedNumber(), std::optional<std::string>("+49 555 1234"));
}

}  // namespace
