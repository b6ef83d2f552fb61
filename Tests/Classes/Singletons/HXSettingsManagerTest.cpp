/*
 * Checks what the settings keep across launches and where each value is stored, with secrets in
 * the keychain and the rest in user defaults. The tests start from an emptied keychain file and
 * emptied defaults. Those about persistence load, set fields and save, then drop the shared
 * instance and load again, so the values they read back must come from storage. The later ones
 * check callbacks, pending lines, the news feed and the upload interval on the live instance.
 */
#include "Classes/Singletons/HXSettingsManager.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/System/Keychain.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file keychain is chosen before anything touches the keychain, so the tests work on a
        // file they can delete.
        setenv("HUXLO_KEYCHAIN", "file", 1);
        Keychain::resetForTesting();
        // A first launch: no keychain left by an earlier test of this process.
        std::filesystem::remove(Keychain::filePath());
        // Resetting again after the removal keeps entries read from the deleted file from being
        // served to the test.
        Keychain::resetForTesting();
        NSUserDefaults::resetStandardUserDefaults();
        NSUserDefaults::standardUserDefaults().removePersistentDomain();
        NSUserDefaults::standardUserDefaults().synchronize();
        // The settings instance is dropped last, once both stores are empty, so the next one
        // cannot pick up old values.
        HXSettingsManager::resetSharedSettingsForTesting();
    }
    // This runs even when an assertion ends a test early, so a manual clock never leaks into the
    // next test.
    void TearDown() override { PlatformClock::useSystemClock(); }
    // The singleton is fetched anew on each call, because a reference kept across
    // resetSharedSettingsForTesting() would not follow the new instance.
    HXSettingsManager& settings() { return HXSettingsManager::sharedSettings(); }
};

TEST_F(SettingsTest, FirstLaunchHasNoTokenAndMakesOneDeviceId) {
    settings().loadFromCache();
    EXPECT_FALSE(settings().userIsLoggedIn());
    ASSERT_TRUE(settings().deviceId().has_value());
    EXPECT_FALSE(settings().deviceId()->empty());
    // No saveSettings() has run yet, so loading alone must have made the id and written it to the
    // keychain.
    EXPECT_EQ(Keychain::passwordForServiceAccount("huxlodeviceid", "device_id"), settings().deviceId());
    EXPECT_EQ(settings().mediaSearchTabType(), 0);
    EXPECT_FALSE(settings().sessionStartDate().has_value());
    EXPECT_FALSE(settings().sessionEndDate().has_value());

    // A second launch reads the same device id back.
    std::string first = *settings().deviceId();
    // Dropping the instance while leaving both stores alone imitates a relaunch. A device id made
    // afresh would differ from the first.
    HXSettingsManager::resetSharedSettingsForTesting();
    settings().loadFromCache();
    EXPECT_EQ(settings().deviceId(), first);
}

TEST_F(SettingsTest, SaveThenLoadGivesBackEveryStoredField) {
    settings().loadFromCache();
    settings().setToken("secret-token");
    settings().setSyncGroupsToAddressbook(true);
    settings().setNewsUnread(true);
    settings().setApnsId(std::string("apns-1"));
    settings().setSessionStartDate(Date::dateWithTimeIntervalSince1970(1400000000));
    settings().setSessionEndDate(Date::dateWithTimeIntervalSince1970(1400000100));
    settings().setLastUploadedFullAddressBook(Date::dateWithTimeIntervalSince1970(1400000200));
    settings().setMediaSearchTabType(3);
    // The id goes in as the number 42 and is read back below as the string "42".
    settings().user()->updateWithDictionary({{"id", 42}, {"name", "Ada"}});
    settings().saveSettings();

    // The stored keys differ from the property names: syncGroupsToAddressbook is kept under
    // syncContacts and newsUnread under newFeedUnread. Changing a key would lose the values
    // already saved.
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey("syncContacts"));
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey("newFeedUnread"));
    // The token lives in the keychain only.
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey("token").is_null());

    HXSettingsManager::resetSharedSettingsForTesting();
    settings().loadFromCache();
    EXPECT_EQ(settings().token(), "secret-token");
    EXPECT_TRUE(settings().syncGroupsToAddressbook());
    EXPECT_TRUE(settings().newsUnread());
    EXPECT_EQ(settings().apnsId(), std::optional<std::string>("apns-1"));
    EXPECT_EQ(settings().sessionStartDate()->timeIntervalSince1970(), 1400000000);
    EXPECT_EQ(settings().sessionEndDate()->timeIntervalSince1970(), 1400000100);
    EXPECT_EQ(settings().lastUploadedFullAddressBook()->timeIntervalSince1970(), 1400000200);
    EXPECT_EQ(settings().mediaSearchTabType(), 3);
    EXPECT_EQ(settings().user()->userId(), "42");
    EXPECT_EQ(settings().user()->name(), "Ada");
    EXPECT_TRUE(settings().userHasBeenLoadedOnce());
}

TEST_F(SettingsTest, ResetDropsOnlyTheToken) {
    settings().loadFromCache();
    std::string deviceId = *settings().deviceId();
    settings().setToken("t");
    settings().setApnsId(std::string("apns-2"));
    settings().setHideSuggestedGroups(true);
    // Saving first puts the token in the keychain, so the reset has a stored item to remove as
    // well as the value in memory.
    settings().saveSettings();
    settings().resetSettings();
    // After a reset the token reads as an empty string, while its keychain item is gone
    // altogether.
    EXPECT_EQ(settings().token(), "");
    EXPECT_FALSE(Keychain::passwordForServiceAccount("huxlo", "huxlouser").has_value());
    EXPECT_EQ(settings().deviceId(), deviceId);
    EXPECT_EQ(settings().apnsId(), std::optional<std::string>("apns-2"));
    EXPECT_TRUE(settings().hideSuggestedGroups());
}

TEST_F(SettingsTest, LinkedAccountTokensLiveInTheKeychainOnly) {
    settings().loadFromCache();
    settings().user()->updateWithDictionary({{"id", "7"},
                                             {"facebook_access_token", "fb-secret"},
                                             {"facebook_expiration_date", "1400000000"},
                                             {"twitter_auth_token", "tw"},
                                             {"twitter_auth_token_secret", "tws"},
                                             {"twitter_username", "ada"}});
    settings().saveSettings();
    // The user is stored as one dictionary, so each secret has to be left out of it by key.
    auto stored = NSUserDefaults::standardUserDefaults().dictionaryForKey("user");
    for (const char* key : {"facebook_access_token", "twitter_auth_token", "twitter_auth_token_secret",
                            "foursquare_access_token"}) {
        EXPECT_FALSE(stored.contains(key)) << key;
    }
    // The keychain account has the same name as the key in the user dictionary.
    EXPECT_EQ(Keychain::passwordForServiceAccount("huxlo", "facebook_access_token"),
              std::optional<std::string>("fb-secret"));

    HXSettingsManager::resetSharedSettingsForTesting();
    settings().loadFromCache();
    // The saved dictionary lacks these tokens, so loading has to put them back into the user from
    // the keychain.
    EXPECT_EQ(settings().user()->facebookAccessToken(), std::optional<std::string>("fb-secret"));
    EXPECT_EQ(settings().user()->twitterAuthTokenSecret(), std::optional<std::string>("tws"));

    // A profile saved without a Facebook account removes its keychain item.
    settings().user()->clearFacebookCreds();
    // Saving must delete the item and not merely skip the missing token, or the next launch would
    // bring fb-secret back.
    settings().saveSettings();
    EXPECT_FALSE(Keychain::passwordForServiceAccount("huxlo", "facebook_access_token").has_value());
}

TEST_F(SettingsTest, CallbacksPendingLinesAndNews) {
    settings().loadFromCache();
    // No title is given, so the callback title falls back to "the partner app".
    settings().setClientCallbackWithTitleForGroupId("https://partner.example/cb", std::nullopt, "g1");
    EXPECT_TRUE(settings().hasCallbackForGroupId("g1"));
    EXPECT_EQ(settings().callBackUrlForGroupId("g1"), std::optional<std::string>("https://partner.example/cb"));
    EXPECT_EQ(settings().callBackTitleForGroupId("g1"), "the partner app");

    settings().setPendingLineForUserId("half a thought", "9");
    EXPECT_EQ(settings().pendingLineForUserId("9"), std::optional<std::string>("half a thought"));
    // Pending lines are cached under the user id with a prefix, so "9" becomes "user-9".
    EXPECT_TRUE(settings().cachedPendingLines().contains("user-9"));
    settings().clearPendingLineForUserId("9");
    EXPECT_FALSE(settings().pendingLineForUserId("9").has_value());

    settings().setCachedNewsFeedHTML(std::string("<p>old</p>"));
    int posted = 0;
    // Only the address of this variable matters: it identifies the observer when adding and
    // removing it.
    int owner = 0;
    NSNotificationCenter::defaultCenter().addObserver(&owner, kHXNewsUpdate, nullptr,
                                                      [&](const NSNotification&) { ++posted; });
    // A null html means no new content: the old page stays, yet the update time moves on and the
    // notification is still posted once.
    settings().updateNewsFeedHTMLWithDictionary({{"response", {{"html", nullptr}, {"last_update_at", 1400000000}}}});
    // The block refers to a local counter, so it must be removed before the test returns.
    NSNotificationCenter::defaultCenter().removeObserver(&owner);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(settings().cachedNewsFeedHTML(), std::optional<std::string>("<p>old</p>"));
    EXPECT_EQ(settings().lastUpdatedNewsFeed()->timeIntervalSince1970(), 1400000000);
}

TEST_F(SettingsTest, FullAddressBookUploadIsDueAfterOneDay) {
    PlatformClock::useManualClock(1400000000);
    settings().setLastUploadedFullAddressBook(Date::now());
    // The checks fall on either side of 24 hours: 23 h after the upload it is not due, and 2 h
    // later, at 25 h, it is.
    PlatformClock::advance(23 * 3600);
    EXPECT_FALSE(settings().isDueToUploadFullAddressBook());
    PlatformClock::advance(2 * 3600);
    EXPECT_TRUE(settings().isDueToUploadFullAddressBook());
    // Without a recorded upload there is nothing to measure from, and the upload counts as due.
    settings().setLastUploadedFullAddressBook(std::nullopt);
    EXPECT_TRUE(settings().isDueToUploadFullAddressBook());
}

}  // namespace
