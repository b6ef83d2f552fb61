// The location picker over the location stand-in and the venue search of the emulator, and the
// venue-search client: the distance function, the nearby shortcut, paging of the answers into
// the lists, failures (asked again at the same spot, never counted toward the session's
// bad-answer limit, the credentials never logged), and the choice reaching the composer.
#include "Tests/Classes/Controllers/ChatScreenTestFixture.h"

#include "Classes/Controllers/Chat/FoursquareManager.h"
#include "Classes/Controllers/Chat/HXLocationPickerViewController.h"
#include "Classes/Controllers/Chat/HXMessageComposer.h"
#include "Classes/Network/HXBadResponseHelper.h"
#include "Classes/Singletons/HXLocationManager.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/System/CLGeocoder.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <cmath>
#include <fstream>
#include <sstream>

using namespace HuxloTest;

namespace {

// Two fixed coordinates feed both halves of these tests. The client half calls the venue manager
// directly and reads each reply from a recorded answer, while the picker half drives table and
// search-bar callbacks by hand and then passes the recorded choice to a composer. Both share
// process-wide singletons, stored defaults and the emulator's request log, so the fixture resets
// the managers around each test. Request counts are running totals, which makes the order of steps
// within a test significant.
constexpr double kLat = 51.5074, kLng = -0.1278;

// Records choices rather than acting on them, so a test can check what the picker reported before
// handing the same venue to a real composer.
class Picks : public HXLocationPickerDelegate {
public:
    int current = 0;
    std::vector<nlohmann::json> venues;
    void pickedCurrentLocation() override { ++current; }
    void pickedVenue(const nlohmann::json& venue) override { venues.push_back(venue); }
};

class VenueTest : public ChatScreenTest {
protected:
    // The base set-up runs first because the emulator's address is needed here. Stale positions
    // are cleared and both managers reset before a test asks for a shared instance, so the first
    // venue request starts with no previous position.
    void SetUp() override {
        ChatScreenTest::SetUp();
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.setObjectForKey(emulator->rootURL(), kHXFoursquareBaseURLKey);
        for (auto* key : {kHXLocationCurrentPositionKey, kHXLocationPlacesKey, kHXLocManLastLatKey, kHXLocManLastLngKey})
            defaults.removeObjectForKey(key);
        FoursquareManager::resetForTesting();
        HXLocationManager::resetForTesting();
    }
    // Undoes the set-up in reverse: managers are reset before the defaults go, and the base class
    // is torn down last.
    void TearDown() override {
        FoursquareManager::resetForTesting();
        HXLocationManager::resetForTesting();
        auto& defaults = NSUserDefaults::standardUserDefaults();
        for (auto* key : {kHXLocationCurrentPositionKey, kHXLocationPlacesKey, kHXFoursquareBaseURLKey, kHXLocManLastLatKey,
                          kHXLocManLastLngKey})
            defaults.removeObjectForKey(key);
        ChatScreenTest::TearDown();
    }
    // The stand-in's position, and the manager having it.
    void standInAt(double lat, double lng) {
        // Position and address are stored before updates start, so the first fix already has both
        // to draw on. The function has to return void because ASSERT_TRUE needs that.
        NSUserDefaults::standardUserDefaults().setObjectForKey(
            nlohmann::json{{"latitude", lat}, {"longitude", lng}, {"horizontal_accuracy", 5}, {"vertical_accuracy", 5}},
            kHXLocationCurrentPositionKey);
        NSUserDefaults::standardUserDefaults().setObjectForKey(
            nlohmann::json::array({{{"latitude", lat}, {"longitude", lng}, {"subThoroughfare", "12"},
                                    {"thoroughfare", "Harbour Street"}, {"locality", "London"}}}),
            kHXLocationPlacesKey);
        HXLocationManager::sharedManager()->startLocationUpdates();
        ASSERT_TRUE(waitUntil([] { return HXLocationManager::sharedManager()->lastKnownLocation().has_value(); }, 60));
    }
    // Counts every venue search logged so far, nearby and text alike, so expectations are
    // cumulative: 0, then 1, still 1 after a nearby repeat, then 6 after five refusals.
    size_t searches() const { return emulator->posted("v2/venues/search", "GET").size(); }
    // Keeps "called" apart from the payload, since a null venue list is a legitimate answer and
    // alone could not show whether the block ran.
    struct Answer {
        bool called = false;
        nlohmann::json venues;
        bool failed = false;
    };
    // The block captures the shared pointer by value, so an answer arriving after a test has given
    // up waiting still writes to live memory.
    static FoursquareManager::FinishBlock into(std::shared_ptr<Answer> a) {
        return [a](const nlohmann::json& v, bool f) {
            a->called = true;
            a->venues = v;
            a->failed = f;
        };
    }
    static CLLocation at(double lat, double lng) {
        CLLocation l;
        l.latitude = lat;
        l.longitude = lng;
        return l;
    }
    static std::string title(const std::shared_ptr<UITableViewCell>& cell) { return cell->textLabel()->text(); }
};

}  // namespace

TEST(VenueDistance, StatuteNauticalAndKilometresAndIdenticalPointsAreZero) {
    // One degree along the equator is 60 nautical miles; times 1.1515 that is 69.09 statute miles,
    // and times 1.609344 again 111.19 kilometres.
    EXPECT_NEAR(HXLocationPickerViewController::distanceBetweenCoordinates(0, 0, 0, 1, 'M'), 69.09, 0.01);
    EXPECT_NEAR(HXLocationPickerViewController::distanceBetweenCoordinates(0, 0, 0, 1, 'K'), 111.19, 0.01);
    EXPECT_NEAR(HXLocationPickerViewController::distanceBetweenCoordinates(0, 0, 0, 1, 'N'), 60.0, 0.01);
    // Identical points are the hard case for a great-circle formula: rounding can push a cosine
    // just above 1, where acos gives NaN. The samples cover both signs, a point near the pole and
    // one near the origin.
    for (auto [lat, lng] : {std::pair{51.5074, -0.1278}, std::pair{37.7749, -122.4194}, std::pair{-33.8688, 151.2093},
                            std::pair{89.9999, 12.0}, std::pair{0.1, 0.1}}) {
        const double d = HXLocationPickerViewController::distanceBetweenCoordinates(lat, lng, lat, lng, 'M');
        EXPECT_FALSE(std::isnan(d)) << lat << "," << lng;
        // The tolerance is loose because acos is coarse near 1: a rounding error of 1e-16 becomes
        // about 1.5e-8 radians, or some 0.00006 miles.
        EXPECT_NEAR(d, 0, 1e-3) << lat << "," << lng;
    }
}

TEST_F(VenueTest, TheClientSkipsNearbyRepeatsParsesAnswersAndRecoversFromFailures) {
    auto venues = FoursquareManager::sharedManager();
    // No position: nothing happens at all.
    auto none = std::make_shared<Answer>();
    // The short run afterwards gives a late callback the chance to appear, so the check covers
    // more than the moment of the call.
    venues->refreshVenuesForLocationWithFinishBlock(std::nullopt, into(none));
    runFor(0.1);
    EXPECT_FALSE(none->called);
    // Near 0,0 the first call sends nothing: the missing previous position counts as 0,0.
    auto nearZero = std::make_shared<Answer>();
    venues->refreshVenuesForLocationWithFinishBlock(at(0.0001, 0.0001), into(nearZero));
    EXPECT_TRUE(nearZero->called) << "answered at once on the caller's thread";
    // Null venues with no failure means "nothing new, keep what you have"; a refused request also
    // gives null but sets the failure flag.
    EXPECT_TRUE(nearZero->venues.is_null());
    EXPECT_FALSE(nearZero->failed);
    EXPECT_EQ(searches(), 0u);

    // London: one request, the venues nearest first.
    auto first = std::make_shared<Answer>();
    venues->refreshVenuesForLocationWithFinishBlock(at(kLat, kLng), into(first));
    ASSERT_TRUE(waitUntil([&] { return first->called; }, 60));
    ASSERT_TRUE(first->venues.is_array());
    EXPECT_EQ(first->venues[0]["name"], "Blue Cafe");
    // The manager keeps the list it handed out, which later steps compare against to show that
    // failures leave it untouched.
    EXPECT_EQ(venues->nearbyVenues(), first->venues);
    EXPECT_EQ(searches(), 1u);
    const auto query = emulator->posted("v2/venues/search", "GET")[0]["query"];
    EXPECT_EQ(query["ll"], "51.507400,-0.127800");
    EXPECT_EQ(query["v"], "20140707");
    EXPECT_FALSE(query.contains("query"));
    EXPECT_EQ(query["client_id"].get<std::string>().size(), 48u);
    EXPECT_TRUE(emulator->posted("v2/venues/search", "GET")[0]["token"].is_null()) << "no session token to another service";
    // A few metres further: no new request.
    auto again = std::make_shared<Answer>();
    // 0.0001 degrees of latitude is about 11 metres, close enough to the last successful request
    // to be answered without the network.
    venues->refreshVenuesForLocationWithFinishBlock(at(kLat + 0.0001, kLng), into(again));
    EXPECT_TRUE(again->called);
    EXPECT_TRUE(again->venues.is_null());
    EXPECT_EQ(searches(), 1u);
    EXPECT_EQ(venues->closestVenueName(), "Blue Cafe");

    // A failure keeps the venues and is asked again at the same spot; five refusals do not end
    // the session.
    emulator->failNext(5, 401, "v2/venues/search");
    // Each round waits for its own answer, so the five queued refusals are used one by one. Had a
    // failed position been remembered, round two would count as a nearby repeat: no failure, and a
    // total stuck at 2 instead of 1 + 5 = 6.
    for (int i = 0; i < 5; ++i) {
        auto failed = std::make_shared<Answer>();
        venues->refreshVenuesForLocationWithFinishBlock(at(48.8566, 2.3522), into(failed));
        ASSERT_TRUE(waitUntil([&] { return failed->called; }, 60));
        EXPECT_TRUE(failed->failed);
        EXPECT_TRUE(failed->venues.is_null());
    }
    EXPECT_EQ(searches(), 6u) << "every failed spot was asked again";
    EXPECT_EQ(venues->nearbyVenues(), first->venues);
    EXPECT_TRUE(HXBadResponseHelper::sharedInstance().statusesPastLimit().empty());
    EXPECT_EQ(venues->closestVenueName(), "Blue Cafe") << "the name is kept once computed";

    // An answer without a venue list: no venues, no failure.
    EXPECT_TRUE(FoursquareManager::processVenueResponseData(nlohmann::json{{"response", {{"groups", 1}}}}).is_null());
    // Unparsable text must give null rather than let a parse exception escape.
    EXPECT_TRUE(FoursquareManager::processVenueResponseData(std::string("not json")).is_null());
    // Valid JSON whose top level is an array has no "response" key to look up, so the shape has to
    // be checked before indexing.
    EXPECT_TRUE(FoursquareManager::processVenueResponseData(std::string("[1,2]")).is_null());
    EXPECT_EQ(FoursquareManager::processVenueResponseData(std::string(R"({"response":{"venues":[{"name":"x"}]}})")).size(), 1u);

    // A text search centres on the latest nearby request and finds by name.
    auto found = std::make_shared<Answer>();
    // The position passed, 1,1, differs on purpose from the London centre expected below; the
    // refused requests at 48.8566,2.3522 must not have moved that centre either.
    venues->searchVenuesNearLocationWithSearchStringWithFinishBlock(at(1, 1), "mill & co", into(found));
    ASSERT_TRUE(waitUntil([&] { return found->called; }, 60));
    EXPECT_FALSE(found->failed);
    const auto searched = emulator->posted("v2/venues/search", "GET").back()["query"];
    // The space and ampersand test the escaping: a raw "&" would end the parameter early and the
    // emulator would see only part of the text.
    EXPECT_EQ(searched["query"], "mill & co");
    EXPECT_EQ(searched["ll"], "51.507400,-0.127800");

    // The credentials never reach the diagnostic log.
    Log::flush();
    // Read only after the flush above, so buffered lines are in the file too.
    std::ifstream file(Log::diagnosticLogPath());
    std::stringstream log;
    log << file.rdbuf();
    // The parameter name and the value are looked for separately, so a value logged without its
    // name is caught as well.
    EXPECT_EQ(log.str().find("client_secret"), std::string::npos);
    EXPECT_EQ(log.str().find("Q7ZP2LM4XK9RB3TN6WC1VD8YF5HJ0GS4AE7UQ2NK9MX3LB6T"), std::string::npos);
}

TEST_F(VenueTest, ThePickerListsFiltersSearchesAndHandsTheChoiceToTheComposer) {
    // The position is known before the picker exists, so its first load has somewhere to search
    // around.
    standInAt(kLat, kLng);
    auto composer = HXMessageComposer::create();
    auto picks = std::make_shared<Picks>();
    auto picker = HXLocationPickerViewController::create();
    picker->setDelegate(picks);
    window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(picker));
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    auto table = picker->tableView();
    ASSERT_TRUE(waitUntil([&] { return picker->venues().size() >= 5; }, 60));
    // Row 0 is the current location, which shifts the venues by one: venue 0 is at row 1.
    EXPECT_EQ(picker->tableViewNumberOfRowsInSection(table.get(), 0), NSInteger(picker->venues().size() + 1));
    auto row0 = picker->tableViewCellForRowAtIndexPath(table.get(), {0, 0});
    EXPECT_EQ(title(row0), NSLocalizedString("current-location-label"));
    // The description arrives separately from the position. Waiting here matters for the last
    // address comparison, which would otherwise be able to match two empty strings.
    ASSERT_TRUE(waitUntil([&] { return !HXLocationManager::sharedManager()->locationDescription().empty(); }, 60));
    EXPECT_EQ(title(picker->tableViewCellForRowAtIndexPath(table.get(), {0, 1})), "Blue Cafe");
    EXPECT_EQ(picker->tableViewCellForRowAtIndexPath(table.get(), {0, 1})->detailTextLabel()->text(), "12 Harbour Street");
    // Saves the screen for viewing by eye; no expectation depends on the image.
    UIScreenHost::shared().writePNG(screensDir() + "/location-picker.png");

    // Typing filters the nearby venues, any case, anywhere in the name.
    auto sdc = picker->searchDisplayController;
    ASSERT_TRUE(sdc);
    auto results = picker->searchResultsTable();
    // Calling the delegate method stands in for a keystroke. Local filtering finishes within the
    // call, so the result is checked without waiting.
    picker->searchDisplayControllerShouldReloadTableForSearchString(sdc.get(), "cafe");
    ASSERT_EQ(picker->searchVenues().size(), 1u);
    EXPECT_EQ(picker->searchVenues()[0]["name"], "Blue Cafe");
    EXPECT_EQ(picker->searchStatus(), HXLocationPickerViewController::kPrompt);
    EXPECT_EQ(picker->tableViewNumberOfRowsInSection(results.get(), 0), 2) << "the venue and the prompt row";

    // A service search answering one venue shows the failure row, not the venue.
    picker->searchBar->setText("Blue");
    // With one match at row 0, row 1 is the prompt, and selecting it starts the service search.
    picker->tableViewDidSelectRowAtIndexPath(results.get(), {0, 1});
    // The status changes within the tap itself, before any answer can be awaited.
    EXPECT_EQ(picker->searchStatus(), HXLocationPickerViewController::kSearching);
    ASSERT_TRUE(waitUntil([&] { return picker->searchStatus() == HXLocationPickerViewController::kFailed; }, 60));
    // The status row follows the listed venues, so its index equals their count.
    EXPECT_EQ(title(picker->tableViewCellForRowAtIndexPath(results.get(), {0, NSUInteger(picker->searchVenues().size())})),
              NSLocalizedString("venue-search-failed"));
    // More than one: the service's results, no status row.
    picker->searchBar->setText("e");
    // Starts the same search by the other route, the keyboard's search button instead of the
    // prompt row.
    picker->searchBarSearchButtonClicked(picker->searchBar.get());
    ASSERT_TRUE(waitUntil([&] { return picker->searchStatus() == HXLocationPickerViewController::kResults; }, 60));
    EXPECT_GE(picker->searchVenues().size(), 2u);
    // No extra row is counted here, unlike the prompt state, where one venue gave two rows.
    EXPECT_EQ(picker->tableViewNumberOfRowsInSection(results.get(), 0), NSInteger(picker->searchVenues().size()));
    // A new keystroke discards them and filters the nearby venues again.
    picker->searchDisplayControllerShouldReloadTableForSearchString(sdc.get(), "river");
    EXPECT_EQ(picker->searchStatus(), HXLocationPickerViewController::kPrompt);
    // Fatal on mismatch because row 0 is selected next and must be this venue.
    ASSERT_EQ(picker->searchVenues().size(), 1u);

    // Choices reach the delegate.
    picker->tableViewDidSelectRowAtIndexPath(results.get(), {0, 0});
    ASSERT_EQ(picks->venues.size(), 1u);
    EXPECT_EQ(picks->venues[0]["name"], "River Books");
    // Row 0 means different things in the two tables: a venue in the results, the current location
    // in the main one.
    picker->tableViewDidSelectRowAtIndexPath(table.get(), {0, 0});
    EXPECT_EQ(picks->current, 1);

    // In the composer: the venue's own place; the current location with its description.
    composer->pickedVenue(picks->venues[0]);
    EXPECT_TRUE(composer->hasLocation());
    // The venue lies 0.0019 degrees from the user's latitude, far beyond the tolerance, so using
    // the wrong position would show.
    EXPECT_NEAR(composer->messageCoordinate().latitude, 51.5055, 1e-6);
    EXPECT_EQ(composer->messageVenueName(), "River Books");
    EXPECT_EQ(composer->locationAttachmentView()->address(), "88 Bank Side");
    composer->pickedCurrentLocation();
    // The second choice replaces the first, coordinate, name and address together.
    EXPECT_NEAR(composer->messageCoordinate().latitude, kLat, 1e-6);
    EXPECT_EQ(composer->messageVenueName(), NSLocalizedString("current-location-label"));
    EXPECT_EQ(composer->locationAttachmentView()->address(), HXLocationManager::sharedManager()->locationDescription());
    // A venue without coordinates is not attached at the user's own position.
    composer->pickedVenue({{"name", "Pop-up Market"}});
    // The current location attached just before must go as well, leaving no attachment at all.
    EXPECT_FALSE(composer->hasLocation());
    EXPECT_EQ(composer->numberOfAttachments(), 0);
}
