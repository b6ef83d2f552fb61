// The nearby-users strip of the contact selector: users found over the simulated radio by the
// application's nearby-users manager (devices advertising other users' ids), latest first and
// without the group's members, narrowed by the typed text, picked and unpicked by a tap, the
// footer's state from Bluetooth and the location permission with its analytics, and none of it in
// invite mode.

#include "Tests/Classes/Controllers/ContactSelectorTestFixture.h"
#include "Tests/Platform/UIKit/UIKitTestSupport.h"

#include "Classes/Controllers/Groups/HXNearbyUserCell.h"
#include "Classes/Controllers/Groups/HXNearbyUsersInfoFooterView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextView.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXBeaconProximityManager.h"
#include "Classes/Singletons/HXGroupMembersManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Platform/System/AnalyticsSink.h"
#include "Platform/System/CLBeaconRegion.h"
#include "Platform/System/CLLocationManager.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScreenHost.h"

using namespace HuxloTest;

namespace {

// Stands in for several phones inside one process. Each nearby device is a proximity manager of
// its own on the shared simulated radio, while the application's manager listens for them and
// feeds the selector's strip. They also share one signed-in session, and a device advertises
// whoever is signed in when it starts, so the order of signing in, starting and waiting matters
// throughout.
class NearbyStrip : public ContactSelectorTest {
protected:
    void SetUp() override {
        ContactSelectorTest::SetUp();
        // The radio belongs to the process, so whatever an earlier test left on the air is cleared
        // first.
        CBPeripheralManager::resetRadioForTesting();
        CLBeaconRegion::setBeaconSupportForTesting(true, true);
        HXGroupMembersManager::resetForTesting();
        HXTracker::resetForTesting();
        HXTracker::startup();
        // Cleared after the tracker has started, so the events counted by a test don't include
        // those of the start-up.
        for (auto* service : {HXTracker::kUsageService, HXTracker::kPeopleService}) AnalyticsSink::named(service)->clear();
    }
    void TearDown() override {
        // The selector goes first, so it no longer follows the managers while they are stopped
        // below.
        selector.reset();
        for (auto& d : devices) d->stopBroadcasting();
        devices.clear();
        // The application's manager is stopped before the reset lets go of its owner; there may be
        // none to stop.
        if (auto own = HXGroupMembersManager::sharedManager().bluetoothProximityManager()) {
            own->stopListening();
            own->stopBroadcasting();
        }
        HXGroupMembersManager::resetForTesting();
        CBPeripheralManager::resetRadioForTesting();
        // A test may have changed the location permission, and the stored status must not reach
        // the next one.
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXLocationAuthorizationStatusKey);
        ContactSelectorTest::TearDown();
    }
    // Switches the user of the whole process, so whoever calls it with another id has to switch
    // back to the demo user afterwards.
    static void signInAs(const std::string& id) {
        auto& settings = HXSettingsManager::sharedSettings();
        settings.user()->setUserId(id);
        settings.saveSettings();
    }
    // Another device close by, advertising this user's id; then this device advertises its own.
    void nearbyDevice(const std::string& id) {
        auto device = std::make_shared<HXBeaconProximityManager>();
        devices.push_back(device);
        // Kept in step with devices, so readvertise can sign in as the right user for each one.
        deviceIds.push_back(id);
        signInAs(id);
        device->startBroadcasting();
        // The session may change only once this device is on the air; switching earlier could make
        // it advertise the demo user.
        ASSERT_TRUE(waitUntil([&] { return device->isBroadcasting(); }));
        signInAs(ServiceEmulator::demoUserId);
        auto own = HXGroupMembersManager::sharedManager().bluetoothProximityManager();
        ASSERT_TRUE(own);
        // Started after the switch back, so the application's own manager advertises the demo
        // user.
        own->startBroadcasting();
        ASSERT_TRUE(waitUntil([&] { return own->isBroadcasting(); }));
    }
    std::vector<std::string> stripNames() {
        std::vector<std::string> names;
        // Keeps the strip's order. A user without a name appears as an empty string, so the number
        // of names still equals the number of users.
        for (auto& u : selector->nearbyUsers()) names.push_back(u->name().value_or(""));
        return names;
    }
    std::shared_ptr<HXNearbyUserCell> cell(size_t item) {
        // Asks the selector for a cell as the strip itself would, so a test can check a cell's
        // content without looking for it on screen.
        return std::dynamic_pointer_cast<HXNearbyUserCell>(
            selector->nearbyCellForItemAtIndexPath(selector->proximityHeaderView().get(), NSIndexPath{0, item}));
    }
    // The parameters of each recording of an event, by whichever service took it.
    static std::vector<nlohmann::json> events(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (auto* service : {HXTracker::kUsageService, HXTracker::kPeopleService}) {
            for (auto& line : AnalyticsSink::named(service)->records()) {
                if (line["kind"] != "event" || line["event"] != name) continue;
                // The two services keep an event's values under different keys, so whichever is
                // present is taken.
                out.push_back(line.contains("parameters") ? line["parameters"] : line["properties"]);
            }
        }
        return out;
    }
    bool allBroadcasting() {
        for (auto& d : devices)
            if (!d->isBroadcasting()) return false;
        return HXGroupMembersManager::sharedManager().bluetoothProximityManager()->isBroadcasting();
    }
    // After the radio came back, each stand-in device advertises its own user again (they share
    // this process's session, so their own restart advertised the signed-in user).
    void readvertise() {
        for (size_t i = 0; i < devices.size(); ++i) {
            signInAs(deviceIds[i]);
            devices[i]->startBroadcasting();
            // Must hold before the next round signs in as somebody else, for the same reason as in
            // nearbyDevice.
            ASSERT_TRUE(waitUntil([&] { return devices[i]->isBroadcasting(); }));
        }
        // The demo user comes last, so the test goes on with the right person signed in.
        signInAs(ServiceEmulator::demoUserId);
        auto own = HXGroupMembersManager::sharedManager().bluetoothProximityManager();
        own->startBroadcasting();
        ASSERT_TRUE(waitUntil([&] { return own->isBroadcasting(); }));
    }
    std::vector<std::shared_ptr<HXBeaconProximityManager>> devices;
    std::vector<std::string> deviceIds;
};

TEST_F(NearbyStrip, FoundUsersShowLatestFirstNarrowByTextAndPickLikeContacts) {
    // A contact who isn't nearby: typing "zed" below matches this person in the table but nobody
    // in the strip.
    storeContact("Zed", "Book", {"+15555550177"});
    nearbyDevice("1002");
    nearbyDevice("1004");
    showSelector();
    ASSERT_EQ(selector->tableView()->tableHeaderView(), selector->proximityHeaderView());
    EXPECT_EQ(selector->proximityHeaderView()->frame().size.height, 144);
    auto manager = selector->proximityManager();
    // Showing the selector is enough to start listening; the test never starts it itself.
    ASSERT_TRUE(manager && manager->isListening());
    ASSERT_TRUE(waitUntil([&] { return selector->nearbyUsers().size() == 2; }, 60));
    auto found = manager->discoveredUsers();
    ASSERT_EQ(found->size(), 2u);
    // The manager lists users in the order they were found, and the strip turns that round: found
    // as [A, B], shown as [B, A].
    EXPECT_EQ(selector->nearbyUsers()[0], found->at(1));
    EXPECT_EQ(selector->nearbyUsers()[1], found->at(0));
    EXPECT_TRUE(selector->proximityHeaderView()->isScrollEnabled());
    auto first = cell(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->usernameLabel()->text(), selector->nearbyUsers()[0]->name().value_or(""));
    EXPECT_EQ(first->accessibilityLabel(), first->usernameLabel()->text());

    // Typed text narrows the strip; text nobody nearby has removes it until the text changes.
    type("ALI");
    // Typed in capitals, "ALI" still finds Alice, so the match ignores case.
    EXPECT_EQ(stripNames(), std::vector<std::string>{"Alice Moreau"});
    EXPECT_TRUE(selector->tableView()->tableHeaderView());
    clearTyped();
    type("zed");
    // The header is taken off the table, not just emptied, so no blank band is left above the
    // contacts.
    EXPECT_FALSE(selector->tableView()->tableHeaderView());
    clearTyped();
    // The same view returns with both users in it, so narrowing never discards what was found.
    EXPECT_EQ(selector->tableView()->tableHeaderView(), selector->proximityHeaderView());
    EXPECT_EQ(stripNames().size(), 2u);

    // A tap picks, a second tap unpicks; the count for analytics ends at 0.
    ASSERT_EQ(stripNames().size(), 2u);
    auto alice = HXUser::userWithId(std::string("1002"));
    // Which device is heard first isn't fixed, so Alice's place is looked up. With exactly two
    // users, if she isn't at 0 she is at 1.
    size_t index = selector->nearbyUsers()[0] == alice ? 0 : 1;
    // Calls the selection handler directly; the picture test further down goes through real
    // touches.
    selector->nearbyStripDidSelectItemAtIndexPath(selector->proximityHeaderView().get(), NSIndexPath{0, index});
    EXPECT_TRUE(selector->tokenField()->hasTokenObject(alice));
    EXPECT_EQ(selector->tokenField()->tokenViews().back()->text(), "Alice Moreau");
    EXPECT_TRUE(cell(index)->isSelected());
    EXPECT_EQ(selector->numberOfNearbyUsersAdded, 1);
    EXPECT_EQ(events("Nearby User Tapped").size(), 1u);
    selector->nearbyStripDidSelectItemAtIndexPath(selector->proximityHeaderView().get(), NSIndexPath{0, index});
    EXPECT_FALSE(selector->tokenField()->hasTokenObject(alice));
    EXPECT_FALSE(cell(index)->isSelected());
    // Unpicking takes the user back out of the count, so it follows who is picked now and not how
    // often a cell was tapped.
    EXPECT_EQ(selector->numberOfNearbyUsersAdded, 0);

    // Picks and unpicks once more, so the count reported at the end has gone 1, 0, 1, 0.
    selector->nearbyStripDidSelectItemAtIndexPath(selector->proximityHeaderView().get(), NSIndexPath{0, index});
    selector->nearbyStripDidSelectItemAtIndexPath(selector->proximityHeaderView().get(), NSIndexPath{0, index});
    // An ordinary contact is picked as well, so there is somebody to hand over although the nearby
    // count is 0.
    selector->tableViewDidSelectRowAtIndexPath(&table(), {0, 0});
    selector->setGroup(storeGroup("g-9", "Crew", 5));
    selector->returnSelectedContacts();
    auto done = events("Tap_Done_Add_Members_to_Group");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["nearby_count"], 0);
    auto discovered = events("Nearby Users Discovered");
    ASSERT_EQ(discovered.size(), 1u);
    // Both finds are reported in a single event with their number, not in one event per user.
    EXPECT_EQ(discovered[0]["count"], 2);
}

TEST_F(NearbyStrip, MembersAreLeftOutAndTheFooterFollowsBluetoothAndThePermission) {
    nearbyDevice("1002");
    nearbyDevice("1004");
    auto group = storeGroup("g-7", "Crew", 10);
    auto member = HXMember::insertInDefaultManagedObjectContext();
    // The same id as the second device. The strip has to recognise the member by this id, as the
    // name "Chen" is set separately.
    member->setGlobalUserId(std::string("1004"));
    member->setName(std::string("Chen"));
    group->addMembersObject(member);
    HXDataManager::sharedInstance().save();
    showSelector();
    // Set after the selector is already up, so the strip must apply the group's members to a list
    // it may have begun to fill.
    selector->setGroup(group);
    auto manager = selector->proximityManager();
    // The manager itself still finds both users. Members are left out later, in the selector, so
    // two discovered become one shown.
    ASSERT_TRUE(waitUntil([&] { return manager->discoveredUsers() && manager->discoveredUsers()->size() == 2; }, 60));
    ASSERT_TRUE(waitUntil([&] { return selector->nearbyUsers().size() == 1; }));
    EXPECT_EQ(stripNames(), std::vector<std::string>{"Alice Moreau"});

    EXPECT_EQ(selector->nearbyFooterState(), 0);
    auto strip = selector->proximityHeaderView();
    // The footer is asked for an extra time on purpose: the permission event checked below must be
    // recorded once, not once per footer.
    selector->nearbyFooterAtIndexPath(strip.get(), NSIndexPath{0, 0});
    auto footer = std::dynamic_pointer_cast<HXNearbyUsersInfoFooterView>(
        selector->nearbyFooterAtIndexPath(strip.get(), NSIndexPath{0, 0}));
    ASSERT_TRUE(footer) << "the strip ends in the info footer";
    EXPECT_EQ(footer->state(), 0);
    EXPECT_TRUE(footer->titleLabel()->isAccessibilityElement());
    EXPECT_TRUE(footer->descriptionLabel()->isAccessibilityElement());
    auto permission = events("Enough permissions for iBeacon");
    ASSERT_EQ(permission.size(), 1u);
    EXPECT_EQ(permission[0]["authed"], 1);

    // Bluetooth off: the list goes, the footer says so; back on, listening starts again.
    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOff);
    // The state change arrives later, so the empty list and the footer are waited for together
    // instead of being read straight away.
    ASSERT_TRUE(waitUntil([&] { return selector->nearbyUsers().empty() && selector->nearbyFooterState() == 1; }));
    EXPECT_FALSE(manager->isListening());
    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOn);
    // Listening resumes by itself when the radio returns, without the screen being opened again.
    ASSERT_TRUE(waitUntil([&] { return manager->isListening() && selector->nearbyFooterState() == 0; }));
    CBPeripheralManager::setRadioState(CBPeripheralManagerStateUnauthorized);
    // A refused radio has a footer state of its own, apart from the 1 shown when it is merely off.
    ASSERT_TRUE(waitUntil([&] { return selector->nearbyFooterState() == 3; }));
    CBPeripheralManager::setRadioState(CBPeripheralManagerStatePoweredOn);
    // Every device advertises again by itself before the next step.
    ASSERT_TRUE(waitUntil([&] { return allBroadcasting(); }));
    CLLocationManager::setAuthorizationStatus(2);
    // The radio is on again at this point, so the permission alone stops the listening and changes
    // the footer.
    ASSERT_TRUE(waitUntil([&] { return selector->nearbyFooterState() == 2 && !manager->isListening(); }));
    EXPECT_TRUE(selector->nearbyUsers().empty());
    // Granted again: listening resumes and the users come back.
    readvertise();
    // Granted only after the devices advertise their own users again, so the resumed listening
    // finds the right people.
    CLLocationManager::setAuthorizationStatus(3);
    // One user and not two, because the group's member is still left out after the restart.
    ASSERT_TRUE(waitUntil([&] { return manager->isListening() && selector->nearbyUsers().size() == 1; }, 60));

    // Leaving the screen stops listening.
    selector->viewDidDisappear(false);
    EXPECT_FALSE(manager->isListening());
}

TEST_F(NearbyStrip, InviteModeHasNoStrip) {
    storeContact("Ann", "Lee", {"+15555550188"});
    nearbyDevice("1002");
    showSelector(1);
    EXPECT_FALSE(selector->tableView()->tableHeaderView());
    // Gives the strip time to appear or start listening if invite mode failed to hold it back.
    runFor(0.3);
    EXPECT_FALSE(selector->proximityManager()->isListening());
    // Even an explicit refresh must leave the list empty, though a device is advertising close by.
    selector->refreshNearbyCollectionView();
    EXPECT_TRUE(selector->nearbyUsers().empty());
}

TEST_F(NearbyStrip, PictureWithNearbyUsers) {
    storeContact("Émile", "Zola", {"+15555550100"});
    storeContact("Zoë", "Ångström");
    nearbyDevice("1002");
    nearbyDevice("1003");
    showSelector();
    ASSERT_TRUE(waitUntil([&] { return selector->nearbyUsers().size() == 2; }, 60));
    // Tapped on screen: the first cell picks its user, a second tap unpicks.
    auto first = selector->nearbyUsers()[0];
    auto stripView = selector->proximityHeaderView();
    // The first cell covers x from 10 to 90, so 50 is its middle. Converting to no view in
    // particular gives the screen coordinates the pointer calls expect.
    CGPoint centre = stripView->convertPointToView({50, 40}, nullptr);
    auto tap = [&] {
        UIScreenHost::shared().pointerDown(centre);
        UIScreenHost::shared().pointerUp(centre);
        runFor(0.05);
    };
    tap();
    EXPECT_TRUE(selector->tokenField()->hasTokenObject(first));
    tap();
    EXPECT_FALSE(selector->tokenField()->hasTokenObject(first));
    // The second user is picked for the picture, so one cell is drawn plain and the other as
    // picked.
    selector->nearbyStripDidSelectItemAtIndexPath(selector->proximityHeaderView().get(), NSIndexPath{0, 1});
    runFor(0.8);
    EXPECT_TRUE(writePicture("contact-selector-nearby"));
    // Drawn after the pause, so the pixels below show the finished state.
    auto* frame = UIScreenHost::shared().renderFrame();
    auto strip = selector->proximityHeaderView();
    CGRect band = strip->convertRectToView(strip->bounds(), nullptr);
    EXPECT_EQ(band.size.height, 144);
    // The strip's grey between and below the cells; two 80-point cells at x = 10 and 100.
    EXPECT_TRUE(pixelAt(frame, band.origin.x + 5, band.origin.y + 120).near(247, 247, 247, 255, 3))
        << pixelAt(frame, band.origin.x + 5, band.origin.y + 120).str();
    auto cells = strip->visibleCells();
    // Both cells must be on screen, since the picked one is fetched by its index below.
    ASSERT_EQ(cells.size(), 2u);
    // The picked user's cell is drawn at half opacity with its check mark.
    auto picked = std::dynamic_pointer_cast<HXNearbyUserCell>(strip->cellForItemAtIndexPath(NSIndexPath{0, 1}));
    ASSERT_TRUE(picked);
    EXPECT_TRUE(picked->isSelected());
    EXPECT_FALSE(picked->checkmarkView()->isHidden());
    EXPECT_EQ(picked->contentView()->alpha(), 0.5);
    std::vector<double> xs;
    for (auto& c : cells) xs.push_back(c->convertRectToView(c->bounds(), nullptr).origin.x - band.origin.x);
    // The order in which visible cells are listed isn't relied on, hence the sort. The second
    // starts at 10 + 80 + 10 = 100.
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<double>{10, 100}));

    // The footer starts past the screen's edge; dragging the strip to its end brings it whole into
    // view, its title read to the end (ink in the title's last characters), and picks no one.
    auto pickedUser = selector->nearbyUsers()[1];
    // Searched among the strip's subviews, because the check is about the footer really on screen.
    // Hidden ones are passed over.
    std::shared_ptr<HXNearbyUsersInfoFooterView> footer;
    for (auto& v : strip->subviews())
        if (auto f = std::dynamic_pointer_cast<HXNearbyUsersInfoFooterView>(v); f && !f->isHidden()) footer = f;
    ASSERT_TRUE(footer) << "the strip shows its footer";
    // The point 280 points in from the footer's left edge must lie past the 320-point screen,
    // which holds when that edge is beyond 40.
    EXPECT_GT(footer->convertRectToView(footer->bounds(), nullptr).origin.x + 280, 320) << "the footer starts off screen";
    // The drag runs 280 points to the left at a height of 120, below the cells.
    CGPoint from = strip->convertPointToView({300, 120}, nullptr), to = strip->convertPointToView({20, 120}, nullptr);
    UIScreenHost::shared().pointerDown(from);
    // Ten moves of 28 points with a short pause after each, so the strip sees a finger dragging
    // and not a single jump.
    for (int i = 1; i <= 10; ++i) {
        UIScreenHost::shared().pointerMove({from.x + (to.x - from.x) * i / 10, from.y});
        runFor(0.02);
    }
    UIScreenHost::shared().pointerUp(to);
    // The furthest the strip can scroll: its content and right inset, less the width already in
    // view.
    const double end = strip->contentSize().width + strip->contentInset().right - strip->bounds().size.width;
    // Scrolling may go on after the finger lifts, so the test waits until the strip is within half
    // a point of its end.
    ASSERT_TRUE(waitUntil([&] { return std::abs(strip->contentOffset().x - end) < 0.5; }, 60))
        << "the drag to scroll the strip to its end, at " << strip->contentOffset().x << " of " << end;
    // The drag neither unpicked the second user nor picked the first, so it wasn't taken for a
    // tap.
    EXPECT_TRUE(selector->tokenField()->hasTokenObject(pickedUser));
    EXPECT_FALSE(selector->tokenField()->hasTokenObject(first));
    CGRect shown = footer->convertRectToView(footer->bounds(), nullptr);
    CGRect title = footer->titleLabel()->convertRectToView(footer->titleLabel()->bounds(), nullptr);
    EXPECT_LE(CGRectGetMaxX(shown), 320);
    // Up to 10 points of the footer's left side may be cut off, while its right edge must fit
    // entirely.
    EXPECT_GE(shown.origin.x, -10) << "the footer's icon stays in view";
    EXPECT_LE(CGRectGetMaxX(title), CGRectGetMaxX(shown)) << "the title fits in the footer";
    EXPECT_TRUE(writePicture("contact-selector-nearby-footer"));
    // The earlier frame shows the strip before it was dragged, so a new one is needed.
    frame = UIScreenHost::shared().renderFrame();
    int ink = 0;
    // Looks at the last 12 points of the title in half-point steps and counts the samples dark
    // enough to be lettering, those with red below 100. A title cut short would leave this stretch
    // almost empty.
    for (double y = title.origin.y; y < CGRectGetMaxY(title); y += 0.5)
        for (double x = CGRectGetMaxX(title) - 12; x < CGRectGetMaxX(title); x += 0.5) ink += pixelAt(frame, x, y).r < 100;
    EXPECT_GT(ink, 10) << "the title's last characters are drawn";
}

}  // namespace
