// The group details screen against the service emulator: the member grid, the header and the
// toolbar, both editing modes, the refresh gate, the removed-from-group handling and the member
// and settings actions, with pictures of a small group, a large group and editing.

#include "Tests/Classes/Controllers/ContactSelectorTestFixture.h"

#include "Classes/Controllers/Groups/HXGroupDetailToolbarView.h"
#include "Classes/Controllers/Groups/HXGroupDetailsViewController.h"
#include "Classes/Controllers/Groups/HXGroupHeaderView.h"
#include "Classes/Controllers/Groups/HXGroupTrayViewController.h"
#include "Classes/Controllers/Groups/HXTwoImageCell.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Network/HXUpdateGroupOperation.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXIconButton.h"
#include "Classes/Views/HXTextField.h"
#include "Classes/Views/HXUnreadLabel.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/System/ALAssetsLibrary.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIPopoverController.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UISwitch.h"

#include "Tests/Support/ScreenChecks.h"
#include "Tests/Support/ScreenCalls.h"

#include <gtest/gtest.h>

namespace HuxloTest {
namespace {

// Shows the screen in a window of its own over a group that went through the real refresh. Tests
// call fetchGroup, then show, and only then read the table, since the helpers below work on the
// controller that show creates.
class GroupDetailsTest : public ContactSelectorTest {
protected:
    void TearDown() override {
        // The controller is let go before the base class takes down what it relies on.
        details.reset();
        ContactSelectorTest::TearDown();
    }
    // The group as the service has it, stored through the same refresh the screen runs.
    std::shared_ptr<HXGroup> fetchGroup(const std::string& id) {
        HXDataManager::sharedInstance().mainContext();
        // Started without a delegate, so the store itself is polled for the result. A group
        // without members does not end the wait, because the grid needs both.
        HXUpdateGroupOperation::spawnForGroupIdWithDelegate(id, {});
        EXPECT_TRUE(waitUntil([&] {
            auto g = HXGroup::groupWithId(id);
            return g && !g->members().empty();
        }, 60));
        // Looked up again, as the group found inside the wait is not kept. It is null if the group
        // never arrived, which the EXPECT above has then reported.
        return HXGroup::groupWithId(id);
    }
    void show(const std::shared_ptr<HXGroup>& group) {
        details = HXGroupDetailsViewController::create();
        // The group is set before the window shows the controller, so that the view loads with it
        // in place.
        details->setGroup(group);
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(details));
        window->makeKeyAndVisible();
        // The member list is read through this controller, so no test may touch the table before
        // it exists.
        ASSERT_TRUE(waitUntil([&] { return details->frc != nullptr; }));
        runFor(0.05);
    }
    UITableView& table() { return *details->tableView(); }
    // Reads the grid as the screen shows it, left tile before right tile in each row of section 1.
    // An odd number of members leaves the last right tile without an object, and it is skipped:
    // five members give three rows and five names.
    std::vector<std::string> memberNames() {
        std::vector<std::string> names;
        for (NSInteger r = 0; r < table().numberOfRowsInSection(1); ++r) {
            for (auto m : {details->firstObjectForIndexPath({1, size_t(r)}), details->secondObjectForIndexPath({1, size_t(r)})})
                if (m) names.push_back(m->name().value_or(""));
        }
        return names;
    }
    // Returns the cell of a row that is on screen, or null for one scrolled out of view, so
    // callers must check. The table is laid out first so that its cells exist, then the cell so
    // that its tile frames can be read.
    std::shared_ptr<HXTwoImageCell> cellAt(size_t row) {
        table().layoutIfNeeded();
        auto cell = std::dynamic_pointer_cast<HXTwoImageCell>(table().cellForRowAtIndexPath(NSIndexPath{1, row}));
        if (cell) cell->layoutIfNeeded();
        return cell;
    }
    // An absent box reads as an empty string, so tests can compare texts without checking for a
    // box first.
    static std::string boxText() {
        auto box = HXAlertView::boxOnScreen();
        return box && box->messageLabel() ? box->messageLabel()->text() : std::string();
    }
    // Matches the whole text. A box left over from an earlier step with the same text would end
    // the wait at once, which is why tests reset the boxes between steps.
    static bool waitForBox(const std::string& text, double seconds = 60) {
        return waitUntil([&] { return boxText() == text; }, seconds);
    }
    static void confirmBox() {
        auto box = HXAlertView::boxOnScreen();
        ASSERT_NE(box, nullptr);
        // The box is handed out as const; the cast is needed to press its button as a user would.
        const_cast<HXAlertView*>(box)->confirmButtonHit();
    }
    // Searches by the name stored at this moment, so a member who has been renamed is found only
    // under the new name. Returns null when nobody matches.
    std::shared_ptr<HXMember> memberNamed(const std::shared_ptr<HXGroup>& group, const std::string& name) {
        for (auto& m : group->members())
            if (m->name() == std::optional<std::string>(name)) return m;
        return nullptr;
    }
    std::shared_ptr<HXGroupDetailsViewController> details;
};

// The service gives this group four members. One is added who should appear and one who should
// not, which makes five tiles, and the layout is then checked point by point on a screen 320 wide.
TEST_F(GroupDetailsTest, GridShowsMembersByNameTwoPerRowWithTheCreatorMark) {
    auto group = fetchGroup("2001");
    // A local member in lower case sorts without regard to case; one who left gets no tile.
    auto lower = HXMember::fetchOrInsertWithId("m-local");
    lower->setMemberId(std::string("m-local"));
    // A comparison by character code would put this name behind all the capitalised ones. Without
    // regard to case it comes right after "Alice Moreau", as "ali" sorts before "alm".
    lower->setName(std::string("alma"));
    lower->setGroup(group);
    auto gone = HXMember::fetchOrInsertWithId("m-gone");
    gone->setMemberId(std::string("m-gone"));
    gone->setName(std::string("Zed"));
    // This state keeps the member out of the grid although the record still belongs to the group.
    gone->setState(std::string("exited"));
    gone->setGroup(group);
    HXDataManager::sharedInstance().save();
    show(group);
    auto names = memberNames();
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "Alice Moreau");
    EXPECT_EQ(names[1], "alma");
    // Five tiles at two per row need three rows, and the last one has no second member.
    EXPECT_EQ(table().numberOfRowsInSection(1), 3);
    // Section 0 holds the settings rows and stays empty until the group is edited.
    EXPECT_EQ(table().numberOfRowsInSection(0), 0);
    EXPECT_EQ(details->secondObjectForIndexPath({1, 2}), nullptr);

    auto cell = cellAt(0);
    ASSERT_NE(cell, nullptr);
    // Tiles of 126 at the content rectangle's edges, the band over the bottom 28 points.
    EXPECT_EQ(cell->first().imageView->frame().origin.x, 8);
    EXPECT_EQ(cell->first().imageView->frame().size.width, 126);
    // The right tile is placed from the right edge, at 320 - 8 - 126 = 186, while the left one
    // ends at 134.
    EXPECT_EQ(cell->second().imageView->frame().origin.x, 320 - 8 - 126);
    // The band's top is 28 above the lower edge of the tile: 8 + 126 - 28 = 106.
    EXPECT_EQ(cell->first().band->frame().origin.y, 8 + 126 - 28);
    EXPECT_EQ(cell->first().removeButton->frame().origin.x, 8 + 126 - 26);
    // The third row lies below the fold: the data source builds it.
    auto last = std::dynamic_pointer_cast<HXTwoImageCell>(details->tableViewCellForRowAtIndexPath(&table(), NSIndexPath{1, 2}));
    ASSERT_NE(last, nullptr);
    // A cell taken straight from the data source has not been placed by the table, so it needs a
    // size before its layout can give the tiles their frames.
    last->setFrame(CGRectMake(0, 0, 320, 136));
    last->layoutIfNeeded();
    // The empty half of the last row must show nothing: the picture is hidden and the name band
    // has no width.
    EXPECT_TRUE(last->second().imageView->isHidden());
    EXPECT_EQ(last->second().band->frame().size.width, 0);
    // The creator (the signed-in user here, last by name) carries the pill; no one else does.
    EXPECT_EQ(last->first().band->label()->text(), "Demo User");
    EXPECT_EQ(last->first().pill->text(), NSLocalizedString("creator-label"));
    EXPECT_FALSE(last->first().pill->isHidden());
    EXPECT_TRUE(cell->first().pill->isHidden());
    // Header: a square over the visible width with the group's name.
    EXPECT_EQ(details->headerView()->groupImageView()->frame().size.width, 320);
    EXPECT_EQ(details->headerView()->groupNameLabel()->text(), "Weekend hike");
    EXPECT_EQ(details->toolbar()->frame().size.height, 44);
    EXPECT_TRUE(writePicture("group-details-small"));
}

// Tells the two editing modes apart. Removal mode marks only the toolbar as editing; group editing
// marks the header as well and adds the settings rows in section 0.
TEST_F(GroupDetailsTest, LargeGroupAndEditingModes) {
    auto group = fetchGroup("2001");
    for (int i = 0; i < 9; ++i) {
        auto m = HXMember::fetchOrInsertWithId("x" + std::to_string(i));
        m->setMemberId("x" + std::to_string(i));
        m->setName("Member " + std::to_string(i));
        m->setGlobalUserId("u" + std::to_string(i));
        // One member is muted and must still get a tile. With the four from the service there are
        // 13, hence 7 rows; leaving the muted one out would give 6.
        m->setState(std::string(i == 3 ? "muted" : "active"));
        m->setGroup(group);
    }
    HXDataManager::sharedInstance().save();
    show(group);
    EXPECT_EQ(table().numberOfRowsInSection(1), 7);
    EXPECT_TRUE(writePicture("group-details-large"));

    // A long press enters removal mode only; edit/done then leaves it without group editing.
    details->toggleTableEditing();
    EXPECT_TRUE(details->toolbar()->editing());
    // The same call that starts group editing only ends removal mode when that is on. A second
    // call further down is needed to edit the group.
    details->editGroup();
    EXPECT_FALSE(details->toolbar()->editing());
    EXPECT_FALSE(details->headerView()->editing());

    // Edit as the creator: the nickname and share rows, remove buttons except on one's own tile.
    details->editGroup();
    runFor(0.3);
    EXPECT_TRUE(details->headerView()->editing());
    // The creator gets two rows here, the nickname and the share switch.
    EXPECT_EQ(table().numberOfRowsInSection(0), 2);
    table().layoutIfNeeded();
    runFor(0.3);
    for (size_t r = 0; r < 2; ++r) {
        auto c = cellAt(r);
        // Rows pushed out of view by the settings rows have no cell and are passed over.
        if (!c) continue;
        for (auto* t : {&c->first(), &c->second()}) {
            auto m = std::dynamic_pointer_cast<HXMember>(t->object);
            if (!m) continue;
            const bool me = m->globalUserId() == std::optional<std::string>(ServiceEmulator::demoUserId);
            // Hidden and own tile must agree in both directions: the button is missing on the
            // user's own tile and present on the others.
            EXPECT_EQ(t->removeButton->isHidden(), me) << m->name().value_or("");
        }
    }
    {
        // Editing as the creator, the member grid in view: every tile but one's own carries its
        // round remove button over the top-right corner.
        table().scrollToRowAtIndexPathAtScrollPositionAnimated(NSIndexPath{1, 0}, UITableViewScrollPositionTop, false);
        runFor(0.3);
        table().layoutIfNeeded();
        EXPECT_TRUE(writePicture("group-details-editing"));
        // The drawn pixels are checked as well as the hidden flags, since a button can be marked
        // visible and still be covered or clipped.
        auto* frame = UIScreenHost::shared().renderFrame();
        int buttonsSeen = 0, ownSeen = 0;
        for (size_t r = 0; r < 3; ++r) {
            auto c = cellAt(r);
            if (!c) continue;
            for (auto* t : {&c->first(), &c->second()}) {
                auto m = std::dynamic_pointer_cast<HXMember>(t->object);
                if (!m) continue;
                // Converted to the window's coordinates, the ones in which the rendered frame is
                // read.
                CGRect tile = t->imageView->convertRectToView(t->imageView->bounds(), nullptr);
                // Tiles under the pinned member bar or the toolbar are left out.
                if (tile.origin.y < 50 || tile.origin.y + tile.size.height > 568 - 44) continue;
                SCOPED_TRACE(m->name().value_or(""));
                const bool me = m->globalUserId() == std::optional<std::string>(ServiceEmulator::demoUserId);
                // The corner where the button overhangs the tile: drawn only for the others.
                CGRect corner = CGRectMake(tile.origin.x + tile.size.width - 22, tile.origin.y - 2, 22, 22);
                // The picture's own colour, taken 40 in from the right edge and 30 down, serves as
                // the background; what stands out from it in the corner is the button.
                const int ink = inkIn(frame, corner, pixelAt(frame, tile.origin.x + tile.size.width - 40, tile.origin.y + 30), 40);
                if (me) {
                    ++ownSeen;
                } else {
                    EXPECT_GT(ink, 60) << "the remove button";
                    ++buttonsSeen;
                }
            }
        }
        // Guards the loop itself: if tiles had been passed over for lack of a cell or of room, the
        // checks inside it would not have run.
        EXPECT_GE(buttonsSeen, 3);
        EXPECT_EQ(ownSeen, 1) << "one's own tile in view, without a button";
        // The toolbar's button reads "done-label" in green.
        auto done = details->toolbar()->groupEditButton();
        CGRect b = done->convertRectToView(done->bounds(), nullptr);
        EXPECT_GT(countNear(frame, b, 150, 198, 48, 40), 30) << "the green done title";
        // Back to the top before editing ends, so that the table is not left scrolled when section
        // 0 loses its rows.
        table().setContentOffset(CGPointMake(0, 0));
        runFor(0.1);
    }
    // Leaves editing without sending anything and takes both settings rows away again.
    details->endAllEditingAndIgnoreChanges();
    EXPECT_EQ(table().numberOfRowsInSection(0), 0);
    EXPECT_FALSE(details->toolbar()->editing());
}

// The same action meets two answers. The tile goes when the service accepts the removal and stays
// when it refuses, so the local member must not be deleted ahead of the answer.
TEST_F(GroupDetailsTest, RemovingAMemberAllowedForTheCreatorRefusedOtherwise) {
    auto group = fetchGroup("2001");
    show(group);
    auto alice = memberNamed(group, "Alice Moreau");
    ASSERT_NE(alice, nullptr);
    details->removeMember(alice);
    // Removal asks first; the request goes out when the question is confirmed.
    confirmBox();
    ASSERT_TRUE(waitForBox(NSLocalizedString("remove-member-success-message")));
    // The grid follows the store with a delay, hence the wait. Four members less one leaves three.
    EXPECT_TRUE(waitUntil([&] { return memberNames().size() == 3; }));
    HXAlertView::resetForTesting();

    // In a group someone else created, the service refuses and the tile stays.
    auto flat = fetchGroup("2002");
    // The screen on show is moved to another group, without building a new one.
    details->setGroup(flat);
    auto dana = memberNamed(flat, "Dana Kowalski");
    ASSERT_NE(dana, nullptr);
    details->removeMember(dana);
    confirmBox();
    ASSERT_TRUE(waitForBox(NSLocalizedString("remove-member-failure-message")));
    // Read from the store again, so that the check does not rest on the tile alone.
    EXPECT_NE(memberNamed(HXGroup::groupWithId("2002"), "Dana Kowalski"), nullptr);
}

// Mutes and then activates through the same handler, with the switch locked while a request is
// under way, and checks that each direction sends one request and shows its own notice.
TEST_F(GroupDetailsTest, MuteSwitchMutesAndActivatesWithTheOneTimeNotices) {
    auto group = fetchGroup("2001");
    show(group);
    auto& sw = *details->toolbar()->muteSwitch();
    EXPECT_TRUE(sw.isOn());
    // Setting the switch from code stands for the tap, and the handler is then called directly.
    sw.setOn(false);
    details->muteSwitchChanged();
    // Locked from the moment of the change, so a second one cannot overtake the first. The wait
    // below shows that the answer unlocks it.
    EXPECT_FALSE(sw.isEnabled());
    ASSERT_TRUE(waitForBox(NSLocalizedString("mute-notification")));
    EXPECT_TRUE(waitUntil([&] { return sw.isEnabled(); }));
    EXPECT_FALSE(sw.isOn());
    EXPECT_EQ(postedCount("/memberships/mute"), 1u);
    HXAlertView::resetForTesting();
    // The switch is still off here, as it was at the first call, yet this call activates. The
    // direction therefore comes from the stored membership and not from the position of the
    // switch.
    details->muteSwitchChanged();
    ASSERT_TRUE(waitForBox(NSLocalizedString("unmute-notification")));
    EXPECT_EQ(postedCount("/memberships/activate"), 1u);
    EXPECT_TRUE(waitUntil([&] { return sw.isOn() && sw.isEnabled(); }));
}

// First checks how often the group may be asked for, then what happens when the service no longer
// knows it. A single 404 leads to a second request, and only a second 404 deletes the local group.
TEST_F(GroupDetailsTest, RefreshGateAndTheSecondLookBeforeARemovedGroupIsDeleted) {
    auto group = fetchGroup("2001");
    show(group);
    emulator->clearPosted();
    auto gets = [&] {
        auto list = emulator->posted("/groups/2001", "GET");
        size_t n = 0;
        // Message requests contain the group's path too, so they are left out; what remains are
        // the requests for the group itself.
        for (auto& r : list) if (r.value("path", std::string()).find("/groups/2001") != std::string::npos &&
                                 r.value("path", std::string()).find("messages") == std::string::npos) ++n;
        return n;
    };
    {
        // A manual clock behind the real one: whatever starts animating meanwhile (the notices of
        // the refreshes) has ended once the real clock is back. One ahead of it would leave those
        // animations running for the years between, and every later picture waiting for them.
        ManualClock clock;
        // A last refresh at zero lies far in the past and opens the gate for the first request.
        details->lastRefresh = 0;
        details->refreshGroup();
        clock.advance(30);
        // At 30 after the first refresh the gate is closed and no request goes out.
        details->refreshGroup();
        EXPECT_TRUE(waitUntil([&] { return gets() == 1; }));
        clock.advance(31);
        // Another 31 makes 61 since the refresh that went through, and the gate is open. The
        // refused attempt in between has not started the interval again.
        details->refreshGroup();
        EXPECT_TRUE(waitUntil([&] { return gets() == 2; }));
    }

    // One 404 followed by a found group: nothing is deleted.
    emulator->answerNext(1, 404, {{"meta", {{"code", 404}, {"errors", {"Group not found"}}}}}, "/groups/2001");
    details->lastRefresh = 0;
    details->refreshGroup();
    // Two requests came before this step, so four in all means that the second look was made.
    // Checking earlier would say nothing about its outcome.
    EXPECT_TRUE(waitUntil([&] { return gets() >= 4; }));
    settle();
    EXPECT_NE(HXGroup::groupWithId("2001"), nullptr);
    EXPECT_FALSE(details->shouldSuppressRemovedAlert);

    // Two: the group goes and the notice shows once.
    emulator->answerNext(2, 404, {{"meta", {{"code", 404}, {"errors", {"Group not found"}}}}}, "/groups/2001");
    details->lastRefresh = 0;
    details->refreshGroup();
    ASSERT_TRUE(waitForBox(NSLocalizedString("removed-from-group-blurb")));
    EXPECT_TRUE(waitUntil([&] { return HXGroup::groupWithId("2001") == nullptr; }));
}

// Both actions run in a group the user did not create, where leaving ends one's own membership and
// not the group.
TEST_F(GroupDetailsTest, LeavingAsAMemberAndClearingHistory) {
    auto flat = fetchGroup("2002");
    show(flat);
    details->clearGroupHistory();
    confirmBox();
    ASSERT_TRUE(waitUntil([&] { return postedCount("/groups/2002/clear_history") == 1; }, 60));
    // The working box may close or give way to another notice; either one ends this wait. The
    // boxes are then reset so that the question for leaving is the one confirmed next.
    ASSERT_TRUE(waitUntil([&] { return !HXAlertView::boxOnScreen() || boxText() != NSLocalizedString("working-label"); }, 60));
    HXAlertView::resetForTesting();

    // Taken before leaving, since the group and its members are gone from the store afterwards and
    // the id is needed to recognise the request.
    auto mine = memberNamed(flat, "Demo User");
    ASSERT_NE(mine, nullptr);
    details->leaveOrEndGroup();
    confirmBox();
    // Set as soon as the question is confirmed, ahead of the answer. The group's disappearance is
    // then the user's own doing, and the notice about being removed stays away.
    EXPECT_TRUE(details->shouldSuppressRemovedAlert);
    ASSERT_TRUE(waitUntil([&] { return postedCount("/groups/2002/memberships/" + mine->memberId().value_or("?") + "/destroy") == 1; }, 60));
    EXPECT_TRUE(waitUntil([&] { return HXGroup::groupWithId("2002") == nullptr; }, 60));
    // Touches are ignored while the request runs and must be accepted again at the end, or the
    // whole application would stay blocked.
    EXPECT_TRUE(waitUntil([&] { return UIApplication::sharedApplication()->isIgnoringInteractionEvents() == false; }));
}

// The tray builds its own details controller. The local variable hides the fixture's member of the
// same name, so the fixture's helpers, which read that member, cannot be used in this test.
TEST_F(GroupDetailsTest, TheGroupTrayShowsTheDetails) {
    auto group = fetchGroup("2001");
    auto tray = HXGroupTrayViewController::create();
    tray->setGroup(group);
    window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(tray));
    window->makeKeyAndVisible();
    auto details = std::dynamic_pointer_cast<HXGroupDetailsViewController>(tray->groupDetails());
    ASSERT_TRUE(details);
    ASSERT_TRUE(waitUntil([&] { return details->frc != nullptr; }));
    // The details view must sit directly in the tray's view, not merely exist.
    EXPECT_EQ(tray->groupDetails()->view()->superview(), tray->view());
}


// ---- settings of the group, against the emulator ----

class GroupSettingsTest : public GroupDetailsTest {
protected:
    // The screen with its first refresh held back, so that faults meant for an action's request
    // are not taken by the refresh.
    void showQuiet(const std::shared_ptr<HXGroup>& group) {
        // Modal screens come over the view manager's root, in a window of its own.
        host = UIWindow::create(UIScreen::mainScreen()->bounds());
        // The root belongs to the shared view manager and is only borrowed by this window;
        // TearDown takes it out again.
        host->setRootViewController(HXViewManager::sharedManager().mainViewController());
        host->setHidden(false);
        show(group);
        // A refresh time of now closes the gate, so the next queued fault is left for the request
        // the test makes.
        details->lastRefresh = PlatformClock::now();
        // Drops the requests made while loading, so that the counts and bodies read later come
        // from the test's own actions.
        emulator->clearPosted();
    }
    // Returns the body of the newest POST to the group itself, or a JSON null if there was none.
    // The path has to end with the id, so "/groups/2001" counts and "/groups/2001/destroy" does
    // not.
    nlohmann::json lastGroupBody(const std::string& id) {
        auto list = emulator->posted("/groups/" + id, "POST");
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            std::string path = (*it).value("path", std::string());
            // The length is compared first, because the subtraction is unsigned and would wrap
            // around for a path shorter than the id.
            if (path.size() >= id.size() && path.compare(path.size() - id.size(), id.size(), id) == 0) return (*it)["body"];
        }
        return nullptr;
    }
    // Goes down the view tree depth first and returns the first sheet it meets, or null. It can
    // start from a window, as a window is a view.
    static std::shared_ptr<SA_ActionSheet> findSheet(const std::shared_ptr<UIView>& view) {
        if (auto sheet = std::dynamic_pointer_cast<SA_ActionSheet>(view)) return sheet;
        for (const auto& sub : view->subviews())
            if (auto found = findSheet(sub)) return found;
        return nullptr;
    }
    // Presses the button with the given title on a visible sheet in any window. It returns false
    // while there is no such button, so it can be polled; the press happens once, as the first
    // success ends the wait.
    static bool chooseInSheet(const std::string& title) {
        for (const auto& w : UIApplication::sharedApplication()->windows()) {
            auto sheet = findSheet(w);
            if (!sheet || !sheet->isVisible()) continue;
            for (NSInteger i = 0; i < sheet->numberOfButtons(); ++i)
                if (sheet->buttonTitleAtIndex(i) == title) {
                    // The choice is reported before the sheet is dismissed, in the order of a real
                    // tap.
                    sheet->actionSheetClickedButtonAtIndex(*sheet, i);
                    sheet->dismissWithClickedButtonIndexAnimated(i, false);
                    return true;
                }
        }
        return false;
    }
    void TearDown() override {
        // The shared root controller is detached before the window goes, so it is not left
        // attached to a window that no longer exists.
        if (host) host->setRootViewController(nullptr);
        host.reset();
        GroupDetailsTest::TearDown();
        // Done here and not in the pad test itself, so that the phone setting comes back even when
        // that test stops at a failed ASSERT.
        if (UIDevice::currentDevice()->userInterfaceIdiom() != UIUserInterfaceIdiomPhone) {
            UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPhone);
            // Answers about the device are remembered, so changing the idiom has no full effect
            // until they are forgotten.
            NSObjectHXAdditions::resetDeviceAnswersForTesting();
        }
    }
    std::shared_ptr<UIWindow> host;
};

// Takes the name field through its limit, its trimming and four outcomes: nothing to send,
// accepted, refused, and accepted without a group in the answer. The stored name changes only when
// the answer brings one.
TEST_F(GroupSettingsTest, RenamingKeepsToSixtyCharactersAndShowsEachAnswer) {
    auto group = fetchGroup("2001");
    showQuiet(group);
    auto& field = *details->headerView()->groupNameField();
    details->changeGroupName();
    EXPECT_TRUE(details->headerView()->editing());
    EXPECT_TRUE(field.isFirstResponder());
    field.setText("");
    // Exactly 60 characters are accepted; one more at position 60 would make 61 and is refused.
    EXPECT_TRUE(field.replaceRangeWithText({0, 0}, std::string(60, 'a')));
    EXPECT_FALSE(field.replaceRangeWithText({60, 0}, "b"));
    // Only white space: nothing happens; the unchanged name closes the keyboard, unsent.
    field.setText("  \t ");
    EXPECT_FALSE(details->textFieldShouldReturn(&field));
    // A name of nothing but white space is not accepted as an answer, so the field keeps the
    // keyboard.
    EXPECT_TRUE(field.isFirstResponder());
    field.setText(" Weekend hike\t");
    EXPECT_FALSE(details->textFieldShouldReturn(&field));
    // Trimmed, this equals the stored name. There is nothing to change, and editing the field
    // simply ends.
    EXPECT_FALSE(field.isFirstResponder());
    // Lets a request that should not exist come through before its absence is checked.
    settle();
    EXPECT_TRUE(lastGroupBody("2001").is_null());

    field.setText("  Summit day ");
    details->textFieldShouldReturn(&field);
    EXPECT_EQ(field.text(), "Summit day");
    // The working notice appears at once, before the service has answered.
    EXPECT_EQ(boxText(), NSLocalizedString("updating-message"));
    ASSERT_TRUE(waitForBox(NSLocalizedString("update-success-message")));
    // Compares the whole body: the trimmed name is sent and no other setting with it.
    EXPECT_EQ(lastGroupBody("2001"), (nlohmann::json{{"group", {{"name", "Summit day"}}}}));
    EXPECT_TRUE(waitUntil([&] { return details->headerView()->groupNameLabel()->text() == "Summit day"; }));
    EXPECT_FALSE(details->headerView()->editing());
    EXPECT_EQ(details->title(), "Summit day");
    // Removes the success notice, so the next wait cannot be met by a box from this step.
    HXAlertView::resetForTesting();

    // Refused: the failure notice and the stored name back in the field.
    details->changeGroupName();
    field.setText("Nope");
    emulator->failNext(1, 500, "/groups/2001");
    details->textFieldShouldReturn(&field);
    ASSERT_TRUE(waitForBox(NSLocalizedString("update-failure-message")));
    // The refused text does not stay in the field, where it would look like the group's name.
    EXPECT_EQ(field.text(), "Summit day");
    HXAlertView::resetForTesting();

    // Accepted without a group in the answer: nothing changed here, and the notice says so
    // instead of working for ever.
    details->changeGroupName();
    field.setText("Nope again");
    emulator->answerNext(1, 200, {{"meta", {{"code", 200}}}, {"response", nlohmann::json::object()}}, "/groups/2001");
    details->textFieldShouldReturn(&field);
    ASSERT_TRUE(waitForBox(NSLocalizedString("update-failure-message")));
    // A status of 200 alone is not taken as proof of the change: without a group in the response
    // the earlier name stays stored.
    EXPECT_EQ(HXGroup::groupWithId("2001")->name(), std::optional<std::string>("Summit day"));
}

// The nickname is sent when editing of its field ends. Whatever the outcome, the field ends up
// showing the stored value: the old one after an empty entry or a refusal, the new one after a
// success.
TEST_F(GroupSettingsTest, NicknameIsSentTrimmedAndTheFieldShowsWhatIsStored) {
    auto group = fetchGroup("2001");
    showQuiet(group);
    // The nickname field sits in a settings row, and that row exists only while the group is being
    // edited.
    details->editGroup();
    runFor(0.3);
    auto& nick = *details->nicknameField();
    EXPECT_EQ(nick.text(), "Demo User");
    auto row = table().cellForRowAtIndexPath(NSIndexPath{0, 0});
    ASSERT_TRUE(row);
    EXPECT_EQ(nick.superview(), row->contentView());
    EXPECT_EQ(nick.frame().origin.y, 35);
    EXPECT_EQ(details->nicknameLabel()->frame().size.height, 18);

    // Emptied: the stored name comes back, nothing is sent.
    nick.setText("   ");
    // Called directly in place of moving the focus away; this is the event that sends the
    // nickname.
    details->textFieldDidEndEditing(&nick);
    EXPECT_EQ(nick.text(), "Demo User");

    nick.setText("  Trail boss ");
    details->textFieldDidEndEditing(&nick);
    // Waits for the member as well as for the field, as the field already holds similar text
    // before the answer comes.
    ASSERT_TRUE(waitUntil([&] { return nick.text() == "Trail boss" && memberNamed(group, "Trail boss"); }, 60));
    auto sent = emulator->posted("/memberships/", "POST");
    // One request in all, which also shows that the emptied field above sent nothing.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"], (nlohmann::json{{"membership", {{"nickname", "Trail boss"}}}}));

    // Refused: the stored nickname again.
    emulator->failNext(1, 500, "/memberships/");
    nick.setText("Other");
    details->textFieldDidEndEditing(&nick);
    // The refused request has to reach the service before the field is checked for going back to
    // the stored nickname.
    ASSERT_TRUE(waitUntil([&] { return emulator->posted("/memberships/", "POST").size() == 2u; }, 60));
    EXPECT_TRUE(waitUntil([&] { return nick.text() == "Trail boss"; }));
}

// Office mode can only be switched off from here, while the share link can go both ways. Both
// switches are locked during their request and afterwards follow what is stored, not where they
// were left.
TEST_F(GroupSettingsTest, OfficeModeOffAndTheShareSwitchWaitForTheirAnswers) {
    auto group = fetchGroup("2001");
    showQuiet(group);
    auto header = details->headerView();
    EXPECT_TRUE(header->officeModeSwitch()->isHidden());
    // The service puts the group in office mode; the refresh stores it and the observed group
    // shows the switch.
    ASSERT_EQ(emulator->request("POST", "/groups/2001", R"({"group":{"office_mode":true}})", "application/json",
                                ServiceEmulator::demoToken).status, 200);
    // Opens the gate that showQuiet closed, for this one refresh. It is closed again once the
    // switch has appeared, so that no further refresh takes an answer meant for the share
    // requests.
    details->lastRefresh = 0;
    details->refreshGroup();
    ASSERT_TRUE(waitUntil([&] { return !header->officeModeSwitch()->isHidden(); }, 60));
    details->lastRefresh = PlatformClock::now();
    EXPECT_TRUE(header->officeModeSwitch()->isOn());
    details->editGroup();
    runFor(0.3);
    {
        // The group's settings while editing as the creator: the office-mode band across the top
        // of the picture with its white text and the green switch on, the name field, the
        // nickname row and the share row with its switch above the members.
        EXPECT_TRUE(writePicture("group-details-settings"));
        auto* frame = UIScreenHost::shared().renderFrame();
        CGRect band = header->officeModeBand()->convertRectToView(header->officeModeBand()->bounds(), nullptr);
        EXPECT_EQ(band.size.height, 44);
        EXPECT_EQ(band.size.width, 320);
        // Both points lie in the same column, one 3 into the band and one 60 below its top, clear
        // of its height of 44. The sums of their colours show whether the band darkens the
        // picture.
        Pixel inBand = pixelAt(frame, 250, band.origin.y + 3), below = pixelAt(frame, 250, band.origin.y + 60);
        EXPECT_LT(inBand.r + inBand.g + inBand.b, below.r + below.g + below.b) << "the band darkens the picture";
        CGRect label = header->officeModeLabel()->convertRectToView(header->officeModeLabel()->bounds(), nullptr);
        EXPECT_GT(countNear(frame, label, 255, 255, 255, 60), 60) << "the office-mode text";
        CGRect office = header->officeModeSwitch()->convertRectToView(header->officeModeSwitch()->bounds(), nullptr);
        // The switch starts 7 below the band's top edge, and its right end is at 310, 10 short of
        // the screen's edge.
        EXPECT_NEAR(office.origin.y, band.origin.y + 7, 1);
        EXPECT_NEAR(office.origin.x + office.size.width, 310, 1);
        EXPECT_GT(countNear(frame, office, 150, 198, 48, 30), 150) << "the switch's green on-tint";
        CGRect field = header->groupNameField()->convertRectToView(header->groupNameField()->bounds(), nullptr);
        EXPECT_FALSE(header->groupNameField()->isHidden());
        EXPECT_GT(countNear(frame, field, 255, 255, 255, 60), 60) << "the name in the field";
        ASSERT_EQ(table().numberOfRowsInSection(0), 2);
        CGRect nickname = details->nicknameField()->convertRectToView(details->nicknameField()->bounds(), nullptr);
        EXPECT_GT(countNear(frame, nickname, 255, 255, 255, 60), 60) << "the nickname";
        CGRect known = details->nicknameLabel()->convertRectToView(details->nicknameLabel()->bounds(), nullptr);
        EXPECT_LT(known.origin.y, nickname.origin.y);
        // The background colour is taken 2 from the left edge, outside the text, and the text has
        // to stand out from it.
        EXPECT_GT(inkIn(frame, known, pixelAt(frame, 2, known.origin.y + 2)), 40) << "known-in-group-as";
        ASSERT_TRUE(details->shareSwitch());
        CGRect share = details->shareSwitch()->convertRectToView(details->shareSwitch()->bounds(), nullptr);
        EXPECT_GT(share.origin.y, nickname.origin.y + nickname.size.height);
        EXPECT_GT(inkIn(frame, CGRectMake(10, share.origin.y - 8, 200, share.size.height + 16), pixelAt(frame, 2, share.origin.y)), 150)
            << "the share row's title and description";
    }
    // The body says false wherever the switch ended.
    header->officeModeSwitch()->setOn(true);
    details->officeModeSwitchChanged();
    EXPECT_FALSE(header->officeModeSwitch()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return header->officeModeSwitch()->isEnabled(); }, 60));
    EXPECT_EQ(lastGroupBody("2001"), (nlohmann::json{{"group", {{"office_mode", false}}}}));
    // With office mode off there is nothing left to switch, so the control goes away with the
    // stored setting.
    EXPECT_TRUE(waitUntil([&] { return header->officeModeSwitch()->isHidden(); }));
    EXPECT_FALSE(HXGroup::groupWithId("2001")->officeModeValue());

    // The share row (the creator's) switches the link off and on; a second change cannot race
    // the first, the switch waits for the answer.
    ASSERT_EQ(table().numberOfRowsInSection(0), 2);
    auto& share = *details->shareSwitch();
    EXPECT_TRUE(share.isOn());
    // Holds the answer back, so that the locked state lasts long enough to be seen.
    emulator->delayNext(400, 1, "/groups/2001");
    share.setOn(false);
    details->sharableSwitchChanged();
    EXPECT_FALSE(share.isEnabled());
    ASSERT_TRUE(waitUntil([&] { return share.isEnabled(); }, 60));
    EXPECT_EQ(lastGroupBody("2001"), (nlohmann::json{{"group", {{"share", false}}}}));
    // The stored group has followed the answer, and the switch agrees with it.
    EXPECT_FALSE(HXGroup::groupWithId("2001")->sharable());
    EXPECT_FALSE(share.isOn());
    EXPECT_FALSE(details->shareButton()->isHidden());   // the creator keeps the button
    share.setOn(true);
    details->sharableSwitchChanged();
    ASSERT_TRUE(waitUntil([&] { return share.isEnabled() && HXGroup::groupWithId("2001")->sharable(); }, 60));
    EXPECT_TRUE(share.isOn());
    // Refused: the switch back at the stored link.
    emulator->failNext(1, 500, "/groups/2001");
    share.setOn(false);
    details->sharableSwitchChanged();
    ASSERT_TRUE(waitUntil([&] { return share.isEnabled(); }, 60));
    // The refused change is undone in the control, because the stored group still has its link.
    EXPECT_TRUE(share.isOn());
    // The deck starting to move ends editing.
    NSNotificationCenter::defaultCenter().postNotificationName(kHXiPhoneStartedTrayAnimation, nullptr);
    EXPECT_FALSE(header->editing());
    EXPECT_EQ(table().numberOfRowsInSection(0), 0);
    // The member bar's share button hands the group to the sharing of the view manager.
    details->shareButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // The button only passes the group on. The recorded call names the group, which shows that the
    // right one was handed over.
    EXPECT_TRUE(recorded("shareGroup 2001"));
}

// Runs the picture from the library through the picker and the upload to the group's address. The
// image service is asked first and the group second, as the group's request carries the address
// that the upload returned.
TEST_F(GroupSettingsTest, ANewPictureFromTheLibraryIsUploadedThenSetOnTheGroup) {
    // An empty library makes the picture written next the only one, so front() below is sure to
    // pick it.
    FileSystem::removeItem(ALAssetsLibrary::libraryPath());
    // Wider than it is high, 600 by 400, so the square shown at the end proves that it was
    // cropped.
    ASSERT_TRUE(ALAssetsLibrary::writeImageDataToSavedPhotosAlbum(*Media::encodePNG(Media::Bitmap::filled(600, 400, 30, 160, 90))));
    auto group = fetchGroup("2001");
    showQuiet(group);
    details->headerView()->setGroupImageButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // Polled, because the sheet may not be on screen yet when the button's action returns.
    ASSERT_TRUE(waitUntil([&] { return chooseInSheet(NSLocalizedString("choose-photo-label")); }));
    auto picker = details->shownPicker();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->allowsEditing());
    // Picking has to wait until the picker is really in a window.
    ASSERT_TRUE(waitUntil([&] { return picker->view()->window() != nullptr; }));
    ASSERT_TRUE(picker->pickAsset(ALAssetsLibrary::savedPhotosGroup()->assets().front()));
    EXPECT_EQ(boxText(), NSLocalizedString("uploading-message"));
    ASSERT_TRUE(waitForBox(NSLocalizedString("upload-success-message"), 60));
    auto body = lastGroupBody("2001");
    ASSERT_TRUE(body.is_object());
    const std::string url = body["group"]["avatar_url"].get<std::string>();
    // One upload for one picture, with its address then stored on the group.
    EXPECT_EQ(emulator->posted("/image-service/images", "POST").size(), 1u);
    EXPECT_EQ(HXGroup::groupWithId("2001")->avatarUrl(), std::optional<std::string>(url));
    // The picked square shows under the new address without a download of it.
    auto& imageView = *details->headerView()->groupImageView();
    ASSERT_TRUE(waitUntil([&] { return imageView.hasImage() && imageView.urlString() == NSStringHXAdditions::largePhotoUrl(url); }));
    auto shown = imageView.image();
    EXPECT_EQ(shown->size().width, shown->size().height);
    HXAlertView::resetForTesting();

    // A refused upload: the failure notice, the group's picture unchanged.
    emulator->failNext(1, 500, "/image-service/images");
    // Starts at the upload itself with the picture from before, since the way through the picker
    // has been covered above.
    details->uploadNewGroupAvatar(shown);
    ASSERT_TRUE(waitForBox(NSLocalizedString("upload-failure-message"), 60));
    // The address is still that of the first upload: a failed upload must not reach the group.
    EXPECT_EQ(HXGroup::groupWithId("2001")->avatarUrl(), std::optional<std::string>(url));
    // The library is a file that outlives the test, so it is removed again.
    FileSystem::removeItem(ALAssetsLibrary::libraryPath());
}

// On a pad the library opens in a popover and not through a sheet. The same button opens and
// closes it, and photoPopover() is empty whenever none is open, which is what the second tap
// relies on.
TEST_F(GroupSettingsTest, OnAPadTheSetPictureButtonTogglesTheLibraryPopoverWithASearchButton) {
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    // The idiom is set first, then the remembered device answers are dropped and the view manager
    // is reset, so that what is built from here on sees a pad.
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    HXViewManager::resetForTesting();
    clearScreenCalls();
    auto group = fetchGroup("2001");
    showQuiet(group);
    auto& button = *details->headerView()->setGroupImageButton();
    button.sendActionsForControlEvents(UIControlEventTouchUpInside);
    auto popover = details->photoPopover();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(popover->popoverArrowDirection(), UIPopoverArrowDirectionUp);
    auto picker = std::dynamic_pointer_cast<UIImagePickerController>(popover->contentViewController());
    ASSERT_TRUE(picker);
    // The album screen adds its search button after the popover has opened, so the test waits for
    // it.
    ASSERT_TRUE(waitUntil([&] { return picker->topViewController() && !picker->topViewController()->navigationItem()->rightBarButtonItems().empty(); }));
    // A second tap closes it.
    button.sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_FALSE(details->photoPopover());
    // The local pointer keeps the closed popover alive, so its own state can be checked as well as
    // the controller's.
    EXPECT_FALSE(popover->isPopoverVisible());
    // The album screen's search button: the image search in a popover of 320 by 500.
    button.sendActionsForControlEvents(UIControlEventTouchUpInside);
    // Opening again makes a new popover, so the picker is fetched from it anew.
    picker = std::dynamic_pointer_cast<UIImagePickerController>(details->photoPopover()->contentViewController());
    ASSERT_TRUE(waitUntil([&] { return picker->topViewController() && !picker->topViewController()->navigationItem()->rightBarButtonItems().empty(); }));
    picker->topViewController()->navigationItem()->rightBarButtonItems().front()->trigger();
    auto search = details->photoPopover();
    ASSERT_TRUE(search);
    // The search replaces the picker in the property, so what is on show is a different popover
    // content.
    EXPECT_NE(search->contentViewController(), picker);
    EXPECT_EQ(search->popoverContentSize(), CGSizeMake(320, 500));
    auto navigation = std::dynamic_pointer_cast<UINavigationController>(search->contentViewController());
    ASSERT_TRUE(navigation);
    auto media = std::dynamic_pointer_cast<HXMediaSearchViewController>(navigation->topViewController());
    ASSERT_TRUE(media);
    EXPECT_TRUE(media->onlyShowImageSearch());
    // Stands for a tap outside the popover. The controller has to forget it here, or the next
    // press of the button would try to close one that is already gone.
    details->popoverControllerDidDismissPopover(*search);
    EXPECT_FALSE(details->photoPopover());
}

// Follows one contact from the add button through the selector to the request, then checks that
// the selector closes by itself.
TEST_F(GroupSettingsTest, TheAddButtonOpensTheSelectorAndPickedPeopleAreAdded) {
    // Stored before the selector opens, so that it is there when the list is built.
    auto ann = storeContact("Ann", "Lee", {"+15555550161"});
    auto group = fetchGroup("2001");
    showQuiet(group);
    details->addButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    auto picker = details->contactSelector();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->group(), group);
    // Choosing needs both the loaded list and the selector on screen.
    ASSERT_TRUE(waitUntil([&] { return picker->hasList() && picker->view()->window() != nullptr; }));
    picker->selectedContact(ann->phoneNumbers().front());
    picker->returnSelectedContacts();
    ASSERT_TRUE(waitUntil([&] { return !emulator->posted("members/add", "POST").empty(); }, 60));
    auto added = emulator->posted("members/add", "POST")[0];
    // The request names this group in its path and carries only the one person picked.
    EXPECT_NE(added.value("path", std::string()).find("2001"), std::string::npos);
    EXPECT_EQ(added["body"]["members"].size(), 1u);
    // The selector leaves the screen after the people have been handed back, without a further
    // call.
    EXPECT_TRUE(waitUntil([&] { return picker->view()->window() == nullptr; }, 60));
}

// For the creator the same action as leaving ends the group for everyone: another question is
// confirmed and the request goes to the group's own destroy path, not to a membership.
TEST_F(GroupSettingsTest, EndingAGroupAsItsCreatorDestroysIt) {
    auto group = fetchGroup("2001");
    showQuiet(group);
    details->leaveOrEndGroup();
    confirmBox();
    EXPECT_TRUE(details->shouldSuppressRemovedAlert);
    ASSERT_TRUE(waitUntil([&] { return postedCount("/groups/2001/destroy") == 1; }, 60));
    std::string ended = NSLocalizedString("ended-group-success-alert");
    // Puts the group's name in place of the two characters "%@", as the notice does. The name is
    // written out because the stored group may be gone by then.
    ended.replace(ended.find("%@"), 2, "Weekend hike");
    ASSERT_TRUE(waitForBox(ended));
    EXPECT_TRUE(waitUntil([&] { return HXGroup::groupWithId("2001") == nullptr; }, 60));
    // Asks the service directly: the group is gone there too, and not only from the local store.
    EXPECT_EQ(emulator->get("/v3/groups/2001").status, 404);
    EXPECT_TRUE(waitUntil([&] { return !UIApplication::sharedApplication()->isIgnoringInteractionEvents(); }));
}

}  // namespace
}  // namespace HuxloTest
