// The analytics front: where each event goes, the lottery, the sampled service's switches, the
// usage period dates, and what personal data never reaches a sink.
#include "Classes/Singletons/HXTracker.h"

#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/System/AnalyticsSink.h"
#include "Platform/System/Keychain.h"

#include <gtest/gtest.h>

namespace {

// Each test starts from empty defaults, a reset tracker and empty sinks, so the exact record
// counts below hold in any test order.
class HXTrackerTest : public ::testing::Test {
protected:
    // The defaults are wiped before the settings and the tracker are reset, so neither starts over
    // on values an earlier test stored. The fixed device id is the text the personal data test
    // later searches for in the sinks.
    void SetUp() override {
        setenv("HUXLO_KEYCHAIN", "file", 1);
        Keychain::resetForTesting();
        NSUserDefaults::resetStandardUserDefaults();
        NSUserDefaults::standardUserDefaults().removePersistentDomain();
        HXSettingsManager::resetSharedSettingsForTesting();
        HXSettingsManager::sharedSettings().setDeviceIdSaveToKeychain("device-1", false);
        HXTracker::resetForTesting();
        // Sinks are looked up by name and outlive a test, so they are emptied last, after the
        // resets above.
        for (auto* name : {HXTracker::kUsageService, HXTracker::kSampledService, HXTracker::kPeopleService}) {
            AnalyticsSink::named(name)->clear();
        }
    }
    // Some tests freeze the clock. Restoring it here also covers a test that a failed ASSERT left
    // early.
    void TearDown() override { PlatformClock::useSystemClock(); }

    // An empty kind returns all records of the service. The result is a copy, so a test that logs
    // more must call this again to see it.
    static std::vector<nlohmann::json> records(const char* service, const std::string& kind = "") {
        std::vector<nlohmann::json> out;
        for (auto& line : AnalyticsSink::named(service)->records()) {
            if (kind.empty() || line["kind"] == kind) out.push_back(line);
        }
        return out;
    }
    static std::vector<std::string> events(const char* service) {
        std::vector<std::string> out;
        for (auto& line : records(service, "event")) out.push_back(line["event"].get<std::string>());
        return out;
    }
    // The number is stored before startup() runs, and startup() keeps a stored number instead of
    // drawing one. That lets a test choose which side of the sampling limit it is on.
    static void startWithLottery(int number) {
        NSUserDefaults::standardUserDefaults().setIntegerForKey(number, kHXTrackerLotteryNumberKey);
        HXTracker::startup();
    }
};

// resetForTesting() drops the tracker's own state but leaves the defaults alone, so the second
// startup() can get the same number only from storage.
TEST_F(HXTrackerTest, TheLotteryIsDrawnOnceAndKept) {
    HXTracker::startup();
    auto drawn = HXTracker::lotteryNumber();
    EXPECT_GE(drawn, 0);
    EXPECT_LE(drawn, 98);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kHXTrackerLotteryNumberKey), drawn);
    HXTracker::resetForTesting();
    HXTracker::startup();
    EXPECT_EQ(HXTracker::lotteryNumber(), drawn);
}

TEST_F(HXTrackerTest, TheSampledServiceFollowsTheLotteryTheAdminAndTheirSwitches) {
    struct Case {
        int lottery;
        bool killSwitch;
        bool admin;
        bool adminKillSwitch;
        bool started;
    };
    // The limit lies between 16 (in) and 17 (out). An administrator is let in at 17 and is stopped
    // by the admin switch alone: the last row starts with the general switch on, while the fifth
    // stays off because of the admin one.
    const Case cases[] = {
        {16, false, false, false, true},  {16, true, false, false, false}, {17, false, false, false, false},
        {17, false, true, false, true},   {17, false, true, true, false},  {4, true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lottery " << c.lottery << " kill " << c.killSwitch << " admin " << c.admin
                                        << " admin kill " << c.adminKillSwitch);
        // The tracker is shared by the whole process, so without this reset a service started by
        // one row would still count as started in the next. The switches and the admin flag must
        // be in place before startup, which decides on them.
        HXTracker::resetForTesting();
        auto& settings = HXSettingsManager::sharedSettings();
        settings.setSampledAnalyticsKillSwitch(c.killSwitch);
        settings.setSampledAnalyticsAdminKillSwitch(c.adminKillSwitch);
        settings.user()->setAdminUser(c.admin);
        startWithLottery(c.lottery);
        EXPECT_EQ(HXTracker::sampledServiceStarted(), c.started);
    }
}

TEST_F(HXTrackerTest, EventsOnThePeopleListGoToThePeopleServiceOnly) {
    startWithLottery(16);
    // Start-up reported the previous usage period.
    auto people = events(HXTracker::kPeopleService);
    // An ASSERT, because the two lines after it index into the list.
    ASSERT_GE(people.size(), 2u);
    EXPECT_EQ(people[0], "Start Session");
    EXPECT_EQ(people[1], "End Session");
    EXPECT_TRUE(events(HXTracker::kUsageService).empty());

    HXTracker::logEvent("Media_Search");
    // This name is not on the people list, so it goes to the usage service and, as 16 is within
    // the sample, to the sampled service too.
    HXTracker::logEventWithParameters("Finish_registration", nlohmann::json{{"Step", 3}});
    EXPECT_EQ(events(HXTracker::kPeopleService).back(), "Media_Search");
    auto usage = records(HXTracker::kUsageService, "event");
    // A single record also proves that Media_Search was kept from this service.
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0]["event"], "Finish_registration");
    // The lottery number is added beside the caller's own parameters. The usage sink files them
    // under "parameters", the sampled sink under "attributes".
    EXPECT_EQ(usage[0]["parameters"]["Lottery"], 16);
    EXPECT_EQ(usage[0]["parameters"]["Step"], 3);
    auto sampled = records(HXTracker::kSampledService, "event");
    ASSERT_EQ(sampled.size(), 1u);
    EXPECT_EQ(sampled[0]["attributes"]["Lottery"], 16);
}

TEST_F(HXTrackerTest, AListedEventBeforeThePeopleServiceStartsGoesToTheOthers) {
    // The number is stored but startup() is not called, so the people service is not running and
    // the listed event falls back to the usage service instead of being lost.
    NSUserDefaults::standardUserDefaults().setIntegerForKey(16, kHXTrackerLotteryNumberKey);
    HXTracker::logEvent("Start Group");
    EXPECT_EQ(events(HXTracker::kUsageService), std::vector<std::string>{"Start Group"});
    EXPECT_TRUE(events(HXTracker::kPeopleService).empty());
}

TEST_F(HXTrackerTest, AGroupEventWithoutAGroupDropsTheCallersParameters) {
    startWithLottery(50);
    // With a null group the caller's Extra is dropped as well, and only the lottery number is
    // left. The whole object is compared, so any additional key fails the test.
    HXTracker::logEventWithGroupAndParameters("Confirm_Members", nullptr, nlohmann::json{{"Extra", 1}});
    auto usage = records(HXTracker::kUsageService, "event");
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0]["parameters"], (nlohmann::json{{"Lottery", 50}}));
}

TEST_F(HXTrackerTest, SessionDatesFollowTheForegroundRule) {
    PlatformClock::useManualClock(1000000.0);
    auto& settings = HXSettingsManager::sharedSettings();
    // The clock goes 1000000, 1000005, 1000016. Five seconds in the background keep the period
    // that began at 900000, while eleven seconds start a new one.
    settings.setSessionStartDate(Date::dateWithTimeIntervalSince1970(900000.0));
    HXTracker::appDidEnterBackground();
    PlatformClock::advance(5);
    HXTracker::appWillEnterForeground();
    EXPECT_EQ(settings.sessionStartDate()->timeIntervalSince1970(), 900000.0);
    HXTracker::appDidEnterBackground();
    PlatformClock::advance(11);
    HXTracker::appWillEnterForeground();
    EXPECT_EQ(settings.sessionStartDate()->timeIntervalSince1970(), 1000016.0);
    // The end date is also the moment of return, 1000016, and not 1000005, when the app went to
    // the background.
    EXPECT_EQ(settings.sessionEndDate()->timeIntervalSince1970(), 1000016.0);
}

TEST_F(HXTrackerTest, ThePreviousPeriodIsSentAsStartMinusEndWithSixDecimals) {
    PlatformClock::useManualClock(2000000.0);
    auto& settings = HXSettingsManager::sharedSettings();
    // The length is start minus end, 0 - 90.5, hence the negative "-90.500000". The printed times
    // drop the fraction: 90.5 seconds become 00:01:30.
    settings.setSessionStartDate(Date::dateWithTimeIntervalSince1970(0.0));
    settings.setSessionEndDate(Date::dateWithTimeIntervalSince1970(90.5));
    startWithLottery(50);
    // If no End Session was sent this stays null, and the comparisons below fail on missing
    // values.
    nlohmann::json end;
    for (auto& line : records(HXTracker::kPeopleService, "event")) {
        if (line["event"] == "End Session") end = line["properties"];
    }
    EXPECT_EQ(end["Prev. Session Length"], "-90.500000");
    EXPECT_EQ(end["Start Time"], "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(end["End Time"], "1970-01-01 00:01:30 UTC");
    // Once the old period is reported, startup opens a new one at the current clock time.
    EXPECT_EQ(settings.sessionStartDate()->timeIntervalSince1970(), 2000000.0);
}

TEST_F(HXTrackerTest, OnlyThePeopleServiceLearnsTheDeviceIdAndNoSinkGetsPersonalData) {
    // With 16 the sampled service runs too, so all three sinks receive records to search.
    startWithLottery(16);
    HXTracker::setUserID("1001");
    // The personal keys come in several spellings across these three calls (email, E-mail,
    // phone_number, Phone Number), and each must be filtered. Source, Count and Plan are harmless
    // companions.
    HXTracker::logEventWithParameters("Email Signup", nlohmann::json{{"email", "a@b.test"}, {"Name", "Ann"},
                                                                     {"phone_number", "+15551234"}, {"Source", "x"}});
    HXTracker::logEventWithParameters("Invite", nlohmann::json{{"Phone Number", "+15551234"}, {"Count", 2}});
    HXTracker::logProfileData({{"E-mail", "a@b.test"}, {"Plan", "free"}});
    for (auto* service : {HXTracker::kUsageService, HXTracker::kSampledService, HXTracker::kPeopleService}) {
        // Searching the serialized records for the values finds a leak at any depth and under any
        // key.
        auto text = nlohmann::json(records(service)).dump();
        SCOPED_TRACE(service);
        EXPECT_EQ(text.find("a@b.test"), std::string::npos);
        EXPECT_EQ(text.find("Ann"), std::string::npos);
        EXPECT_EQ(text.find("+15551234"), std::string::npos);
        if (std::string(service) != HXTracker::kPeopleService) {
            EXPECT_EQ(text.find("device-1"), std::string::npos);
        }
    }
    auto people = nlohmann::json(records(HXTracker::kPeopleService)).dump();
    // These positive checks show that the people sink really was written to, so the searches above
    // did not pass on empty output. dump() without an indent puts no space after the colon, which
    // the expected texts rely on.
    EXPECT_NE(people.find("\"installationID\":\"device-1\""), std::string::npos);
    EXPECT_NE(people.find("\"Source\":\"x\""), std::string::npos);
    EXPECT_NE(people.find("\"User ID\":\"1001\""), std::string::npos);
    EXPECT_EQ(HXTracker::currentUserID(), "1001");
}

}  // namespace
