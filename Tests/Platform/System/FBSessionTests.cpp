// The Facebook session against the emulator's login and profile: opened through the login,
// cached in the keychain (never the user defaults), reused, refused, closed.
#include "Platform/System/FBSession.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/System/Keychain.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

using namespace HuxloTest;

namespace {

// Gives a test a fresh emulator, an empty token cache and no active session. Tests go through
// open(), which turns the callback-style login into a returned Outcome.
class FBSessionTests : public ::testing::Test {
protected:
    void SetUp() override {
        // The file store is selected before the keychain is reset and used, so the token handling
        // here does not depend on a desktop secret service.
        setenv("HUXLO_KEYCHAIN", "file", 1);
        Keychain::resetForTesting();
        // A token left by an earlier test would be picked up by the next active session and open
        // it without a login, so it goes before the session is reset.
        Keychain::deletePasswordForServiceAccount(FBSession::keychainService(), "access_token");
        FBSession::resetForTesting();
        emulator = std::make_unique<ServiceEmulator>();
        // The emulator is made anew for a test, so the base URL has to be stored again each time,
        // before anything opens a session.
        NSUserDefaults::standardUserDefaults().setObjectForKey(emulator->rootURL() + "/facebook/", kHXFacebookBaseURLKey);
    }
    void TearDown() override { FBSession::resetForTesting(); }

    struct Outcome {
        // Stays false when the completion handler has not run, which is itself an expected result
        // for an open without a token and without the login.
        bool done = false;
        FBSessionState state = FBSessionState::Created;
        std::optional<FBError> error;
    };
    // Two results come out of this: openedAtOnce receives what the call returned immediately,
    // while the Outcome holds what the handler reported.
    Outcome open(bool allowLoginUI, bool* openedAtOnce = nullptr) {
        Outcome outcome;
        bool now = FBSession::openActiveSessionWithReadPermissionsAllowLoginUICompletionHandler(
            {"offline_access", "publish_stream", "email"}, allowLoginUI,
            [&](const std::shared_ptr<FBSession>&, FBSessionState state, const std::optional<FBError>& error) {
                outcome = {true, state, error};
            });
        if (openedAtOnce) *openedAtOnce = now;
        // With the login allowed the wait may last up to 10; without it 0.3 is enough, since a
        // cached token opens at once and otherwise no callback is expected.
        waitUntil([&] { return outcome.done; }, allowLoginUI ? 10 : 0.3);
        return outcome;
    }
    std::unique_ptr<ServiceEmulator> emulator;
};

TEST_F(FBSessionTests, TheLoginOpensTheSessionAndTheProfileCanBeRead) {
    EXPECT_FALSE(FBSession::activeSession()->isOpen());
    auto outcome = open(true);
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.state, FBSessionState::Open);
    auto session = FBSession::activeSession();
    ASSERT_TRUE(session->accessToken().has_value());
    EXPECT_GT(*session->expirationDate(), Date::now());
    EXPECT_EQ(session->permissions(), (std::vector<std::string>{"offline_access", "publish_stream", "email"}));

    nlohmann::json profile;
    bool done = false;
    session->requestMe([&](const nlohmann::json& me, const std::optional<FBError>& error) {
        EXPECT_FALSE(error.has_value());
        profile = me;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }, 60));
    EXPECT_EQ(profile["name"], "Demo User");

    // The token is in the keychain and nowhere in the user defaults.
    auto cached = Keychain::passwordForServiceAccount(FBSession::keychainService(), "access_token");
    ASSERT_TRUE(cached.has_value());
    // The stored item is JSON that holds the token together with its expiry, so the token is
    // searched for inside it and not compared with the whole.
    EXPECT_NE(cached->find(*session->accessToken()), std::string::npos);
    NSUserDefaults::standardUserDefaults().synchronize();
    // Dumping the complete defaults as text finds the token under any key and at any depth.
    auto defaults = NSUserDefaults::standardUserDefaults().dictionaryRepresentation().dump();
    EXPECT_EQ(defaults.find(*session->accessToken()), std::string::npos);
}

TEST_F(FBSessionTests, ACachedTokenOpensWithoutTheLoginAndClosingForgetsIt) {
    ASSERT_EQ(open(true).state, FBSessionState::Open);
    // Stands for a restart of the app: the session object is dropped while the keychain item
    // stays.
    FBSession::resetForTesting();
    // The first login posted to the emulator; clearing that makes the emptiness check below speak
    // for the second open alone.
    emulator->clearPosted();
    bool atOnce = false;
    auto outcome = open(false, &atOnce);
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(outcome.state, FBSessionState::Open);
    EXPECT_TRUE(emulator->posted("/facebook/oauth").empty());

    FBSession::activeSession()->closeAndClearTokenInformation();
    EXPECT_EQ(FBSession::activeSession()->state(), FBSessionState::Closed);
    EXPECT_FALSE(Keychain::passwordForServiceAccount(FBSession::keychainService(), "access_token").has_value());
    FBSession::resetForTesting();
    // With the token deleted and no login allowed, the handler is not called at all, so done keeps
    // its initial false.
    EXPECT_FALSE(open(false).done);
    EXPECT_FALSE(FBSession::activeSession()->isOpen());
}

TEST_F(FBSessionTests, AnExpiredCachedTokenIsNotUsed) {
    // Written straight into the keychain in the cached form. The expiry is in seconds since 1970,
    // so subtracting 10 makes the token ten seconds too old.
    Keychain::setPasswordForServiceAccount(
        nlohmann::json{{"token", "old"}, {"expires_at", Date::now().timeIntervalSince1970() - 10}}.dump(),
        FBSession::keychainService(), "access_token");
    // The expired token is ignored without an error: the session stays in its initial state and
    // not in a closed or failed one.
    EXPECT_EQ(FBSession::activeSession()->state(), FBSessionState::Created);
    EXPECT_FALSE(FBSession::activeSession()->accessToken().has_value());
}

TEST_F(FBSessionTests, ARefusedLoginFailsTheSession) {
    emulator->settings({{"facebook_login", "deny"}});
    auto outcome = open(true);
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.state, FBSessionState::ClosedLoginFailed);
    ASSERT_TRUE(outcome.error.has_value());
    // The emulator's refusal reaches the handler as code 400, and the checks below make sure that
    // nothing was cached on the way.
    EXPECT_EQ(outcome.error->code, 400);
    EXPECT_FALSE(FBSession::activeSession()->isOpen());
    EXPECT_FALSE(Keychain::passwordForServiceAccount(FBSession::keychainService(), "access_token").has_value());
}

TEST_F(FBSessionTests, OnlyThePackagesLoginReturnLinksAreItsOwn) {
    const std::pair<const char*, bool> cases[] = {
        {"fb1234567890://authorize#access_token=abc&expires_in=3600", true},
        {"FB42://authorize", true},
        {"fb42://authorize/?code=1", true},
        {"fb42://other", false},
        {"fbx42://authorize", false},
        {"fb://authorize", false},
        {"huxlo://g/12", false},
        {"https://facebook.com/authorize", false},
        {"not a link", false},
    };
    auto session = FBSession::activeSession();
    for (const auto& [url, own] : cases) {
        // Adds the link to a failure message, since the cases share one expectation.
        SCOPED_TRACE(url);
        EXPECT_EQ(session->handleOpenURL(url), own);
    }
    // A return link that nobody waited for opens nothing.
    EXPECT_FALSE(session->isOpen());
}

}  // namespace
