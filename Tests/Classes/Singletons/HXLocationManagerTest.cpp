// The location burst on the background run-loop thread, with the position, the permission and
// the known places given as settings and the 10 s stop on the manual clock.
#include "Classes/Singletons/HXLocationManager.h"

#include "Classes/Singletons/HXBackgroundManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace HuxloTest;

namespace {

// The observers add to atomic counters because notifications can be posted from the run-loop
// thread while the test thread reads the totals.
class HXLocationManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the clock held at a fixed time, a fix's age and the burst's stop change only when a
        // test advances it.
        PlatformClock::useManualClock(1.7e9);
        auto& defaults = NSUserDefaults::standardUserDefaults();
        // The defaults outlive a single test, so a position, permission or place left by an
        // earlier one would feed the next burst.
        for (auto* key : {kHXLocationCurrentPositionKey, kHXLocationAuthorizationStatusKey, kHXLocationPlacesKey,
                          kHXLocManLastLatKey, kHXLocManLastLngKey}) {
            defaults.removeObjectForKey(key);
        }
        // The old singleton is dropped before sharedManager() is called, so no earlier fix or
        // placemark carries over.
        HXLocationManager::resetForTesting();
        manager = HXLocationManager::sharedManager();
        for (auto [name, counter] : {std::pair{kHXLocationUpdated, &updated}, std::pair{kHXPlacemarkUpdated, &placed},
                                     std::pair{kHXLocationError, &errors}}) {
            // Each block holds a raw pointer to a counter in the fixture, so its token is kept and
            // the observer removed before the fixture goes away.
            tokens.push_back(NSNotificationCenter::defaultCenter().addObserverForName(
                name, nullptr, nullptr, [counter](const NSNotification&) { ++*counter; }));
        }
    }
    void TearDown() override {
        // Observers go first, so work finished by the flush no longer counts; the flush comes
        // before the clock changes back, so that work still sees manual time.
        for (auto& token : tokens) NSNotificationCenter::defaultCenter().removeObserver(token);
        flush();
        PlatformClock::useSystemClock();
    }
    // Lets the run-loop thread finish what was handed to it (twice: answers queue further work).
    static void flush() {
        // The final true makes the call wait until the empty block has run, by which time work
        // queued ahead of it is done. Repeating it also covers work which that work queued.
        for (int i = 0; i < 3; ++i) performOnThread(HXBackgroundManager::backgroundRunLoopThread(), [] {}, true);
    }
    static void setPosition(double lat, double lng, double h, double v) {
        NSUserDefaults::standardUserDefaults().setObjectForKey(
            nlohmann::json{{"latitude", lat}, {"longitude", lng}, {"horizontal_accuracy", h}, {"vertical_accuracy", v}},
            kHXLocationCurrentPositionKey);
    }
    void start() {
        manager->startLocationUpdates();
        flush();
    }
    // A manager without a location control counts as not updating.
    bool updating() const { return manager->locControl() && manager->locControl()->isUpdating(); }

    std::shared_ptr<HXLocationManager> manager;
    std::atomic<int> updated{0}, placed{0}, errors{0};
    std::vector<NSNotificationCenter::Token> tokens;
};

TEST_F(HXLocationManagerTest, APreciseFixIsStoredStopsTheBurstAndFindsItsPlace) {
    setPosition(45.4642, 9.19, 5, 5);
    // The place is 0.0001 degrees off the position on both axes, roughly ten metres, so it has to
    // be found by nearness and not by equal coordinates.
    NSUserDefaults::standardUserDefaults().setObjectForKey(
        nlohmann::json::array({{{"latitude", 45.4641}, {"longitude", 9.1901}, {"subThoroughfare", "1"},
                                {"thoroughfare", "Piazza del Duomo"}, {"locality", "Milano"}, {"administrativeArea", "MI"}}}),
        kHXLocationPlacesKey);
    start();
    EXPECT_EQ(updated.load(), 1);
    EXPECT_EQ(placed.load(), 1);
    EXPECT_FALSE(updating());
    EXPECT_NEAR(NSUserDefaults::standardUserDefaults().doubleForKey(kHXLocManLastLatKey), 45.4642, 1e-4);
    EXPECT_NEAR(NSUserDefaults::standardUserDefaults().doubleForKey(kHXLocManLastLngKey), 9.19, 1e-4);
    EXPECT_EQ(manager->locationDescription(), "1 Piazza del Duomo, Milano");
}

TEST_F(HXLocationManagerTest, WithoutAPlaceTheDescriptionIsTheCoordinates) {
    setPosition(-33.8688, 151.2093, 5, 5);
    start();
    EXPECT_EQ(updated.load(), 1);
    EXPECT_EQ(placed.load(), 0);
    EXPECT_FALSE(manager->lastPlacemark().has_value());
    // Coordinates are written with six decimals, so -33.8688 becomes -33.868800.
    EXPECT_EQ(manager->locationDescription(), "-33.868800, 151.209300");
}

TEST_F(HXLocationManagerTest, AStaleFixIsIgnoredAndAnImpreciseOneKeepsTheBurstUntilTenSeconds) {
    // Horizontal accuracy is the same 5 that ended the burst in the first test; the vertical 12
    // alone keeps this one running.
    setPosition(10, 10, 5, 12);
    start();
    EXPECT_EQ(updated.load(), 1);
    EXPECT_TRUE(updating());

    auto control = manager->locControl();
    // This fix is more accurate than the stored one, so only its age of 30 s can rule it out. If
    // it were accepted, the count would reach 2.
    CLLocation stale{11, 11, 3, 3, Date::dateWithTimeIntervalSince1970(PlatformClock::now() - 30)};
    control->deliverLocation(stale);
    flush();
    EXPECT_EQ(updated.load(), 1);
    EXPECT_NEAR(manager->lastKnownLocation()->latitude, 10, 1e-9);

    // The two steps bracket the stop: still running at 9.9 s, ended at 10 s.
    PlatformClock::advance(9.9);
    flush();
    EXPECT_TRUE(updating());
    PlatformClock::advance(0.1);
    flush();
    EXPECT_FALSE(updating());
}

TEST_F(HXLocationManagerTest, ARestartWithinTheBurstStillEndsAtTheFirstDeadline) {
    setPosition(10, 10, 50, 50);
    start();
    // The second start comes at 6 s and the next advance reaches 10 s, only 4 s after it. A
    // deadline moved by the restart would fall at 16 s and leave the burst running.
    PlatformClock::advance(6);
    start();
    EXPECT_TRUE(updating());
    PlatformClock::advance(4);
    flush();
    EXPECT_FALSE(updating());
}

TEST_F(HXLocationManagerTest, RefusalPostsAnErrorAndOnlyAuthorisationRestarts) {
    setPosition(10, 10, 50, 50);
    CLLocationManager::setAuthorizationStatus(2);
    start();
    EXPECT_EQ(errors.load(), 1);
    EXPECT_EQ(updated.load(), 0);

    // Nothing calls start() again from here on, so the change of status itself must resume the
    // burst: 0 does not, 3 does.
    CLLocationManager::setAuthorizationStatus(0);
    flush();
    EXPECT_EQ(updated.load(), 0);
    CLLocationManager::setAuthorizationStatus(3);
    flush();
    EXPECT_EQ(updated.load(), 1);
}

TEST_F(HXLocationManagerTest, TheDescriptionTakesTheFirstRuleThatApplies) {
    struct Case {
        CLPlacemark place;
        const char* text;
    };
    using S = std::optional<std::string>;
    // A street is used only with its number, followed by the district or else the city; row three
    // has no number and falls back to city and region. Without a region the country stands alone,
    // so London with UK gives just "UK".
    const Case cases[] = {
        {{S("5"), S("Main St"), S("Soho"), S("London"), S("Greater London"), S("UK")}, "5 Main St, Soho"},
        {{S("5"), S("Main St"), {}, S("London"), S("Greater London"), S("UK")}, "5 Main St, London"},
        {{{}, S("Main St"), {}, S("London"), S("Greater London"), S("UK")}, "London, Greater London"},
        {{{}, {}, S("Soho"), S("London"), S("Greater London"), {}}, "Soho, Greater London"},
        {{{}, {}, {}, {}, S("Greater London"), S("UK")}, "Greater London"},
        {{{}, {}, {}, S("London"), {}, S("UK")}, "UK"},
        {{}, ""},
    };
    // The known fix stays set through the loop, so the last row shows that an empty placemark
    // gives empty text and not the coordinates.
    manager->setLastKnownLocation(CLLocation{1, 2, 5, 5, Date::now()});
    for (const auto& c : cases) {
        manager->setLastPlacemark(c.place);
        EXPECT_EQ(manager->locationDescription(), c.text);
    }
    manager->setLastPlacemark(std::nullopt);
    manager->setLastKnownLocation(std::nullopt);
    EXPECT_EQ(manager->locationDescription(), "");
}

}  // namespace
