// The group details screen against the service emulator: the member grid, the header and the
// toolbar, both editing modes, the refresh gate, the removed-from-group handling and the member
// and settings actions, with pictures of a small group, a large group and editing.

#include "Tests/Classes/Controllers/HomeTrayTestFixture.h"

#include "Classes/Controllers/Groups/HXGroupDetailToolbarView.h"
#include "Classes/Controllers/Groups/HXGroupDetailsViewController.h"
#include "Classes/Controllers/Groups/HXGroupHeaderView.h"
#include "Classes/Controllers/Groups/HXGroupTrayViewController.h"
#include "Classes/Controllers/Groups/HXTwoImageCell.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Network/HXUpdateGroupOperation.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXUnreadLabel.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UISwitch.h"

#include <gtest/gtest.h>

namespace HuxloTest {
namespace {

class GroupDetailsTest : public HomeTrayTest {
protected:
    void TearDown() override {
        details.reset();
        HomeTrayTest::TearDown();
    }
    // The group as the service has it, stored through the same refresh the screen runs.
    std::shared_ptr<HXGroup> fetchGroup(const std::string& id) {
        HXDataManager::sharedInstance().mainContext();
        HXUpdateGroupOperation::spawnForGroupIdWithDelegate(id, {});
        EXPECT_TRUE(waitUntil([&] {
            auto g = HXGroup::groupWithId(id);
            return g && !g->members().empty();
        }, 10));
        return HXGroup::groupWithId(id);
    }
    void show(const std::shared_ptr<HXGroup>& group) {
        details = HXGroupDetailsViewController::create();
        details->setGroup(group);
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(details));
        window->makeKeyAndVisible();
        ASSERT_TRUE(waitUntil([&] { return details->frc != nullptr; }));
        runFor(0.05);
    }
    UITableView& table() { return *details->tableView(); }
    std::vector<std::string> memberNames() {
        std::vector<std::string> names;
        for (NSInteger r = 0; r < table().numberOfRowsInSection(1); ++r) {
            for (auto m : {details->firstObjectForIndexPath({1, size_t(r)}), details->secondObjectForIndexPath({1, size_t(r)})})
                if (m) names.push_back(m->name().value_or(""));
        }
        return names;
    }
    std::shared_ptr<HXTwoImageCell> cellAt(size_t row) {
        table().layoutIfNeeded();
        auto cell = std::dynamic_pointer_cast<HXTwoImageCell>(table().cellForRowAtIndexPath(NSIndexPath{1, row}));
        if (cell) cell->layoutIfNeeded();
        return cell;
    }
    static std::string boxText() {
        auto box = HXAlertView::boxOnScreen();
        return box && box->messageLabel() ? box->messageLabel()->text() : std::string();
    }
    static bool waitForBox(const std::string& text, double seconds = 10) {
        return waitUntil([&] { return boxText() == text; }, seconds);
    }
    static void confirmBox() {
        auto box = HXAlertView::boxOnScreen();
        ASSERT_NE(box, nullptr);
        const_cast<HXAlertView*>(box)->confirmButtonHit();
    }
    std::shared_ptr<HXMember> memberNamed(const std::shared_ptr<HXGroup>& group, const std::string& name) {
        for (auto& m : group->members())
            if (m->name() == std::optional<std::string>(name)) return m;
        return nullptr;
    }
    std::shared_ptr<HXGroupDetailsViewController> details;
};

TEST_F(GroupDetailsTest, GridShowsMembersByNameTwoPerRowWithTheCreatorMark) {
    auto group = fetchGroup("2001");
    // A local member in lower case sorts without regard to case; one who left gets no tile.
    auto lower = HXMember::fetchOrInsertWithId("m-local");
    lower->setMemberId(std::string("m-local"));
    lower->setName(std::string("alma"));
    lower->setGroup(group);
    auto gone = HXMember::fetchOrInsertWithId("m-gone");
    gone->setMemberId(std::string("m-gone"));
    gone->setName(std::string("Zed"));
    gone->setState(std::string("exited"));
    gone->setGroup(group);
    HXDataManager::sharedInstance().save();
    show(group);
    auto names = memberNames();
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "Alice Moreau");
    EXPECT_EQ(names[1], "alma");
    EXPECT_EQ(table().numberOfRowsInSection(1), 3);
    EXPECT_EQ(table().numberOfRowsInSection(0), 0);
    EXPECT_EQ(details->secondObjectForIndexPath({1, 2}), nullptr);

    auto cell = cellAt(0);
    ASSERT_NE(cell, nullptr);
    // Tiles of 126 at the content rectangle's edges, the band over the bottom 28 points.
    EXPECT_EQ(cell->first().imageView->frame().origin.x, 8);
    EXPECT_EQ(cell->first().imageView->frame().size.width, 126);
    EXPECT_EQ(cell->second().imageView->frame().origin.x, 320 - 8 - 126);
    EXPECT_EQ(cell->first().band->frame().origin.y, 8 + 126 - 28);
    EXPECT_EQ(cell->first().removeButton->frame().origin.x, 8 + 126 - 26);
    // The third row lies below the fold: the data source builds it.
    auto last = std::dynamic_pointer_cast<HXTwoImageCell>(details->tableViewCellForRowAtIndexPath(&table(), NSIndexPath{1, 2}));
    ASSERT_NE(last, nullptr);
    last->setFrame(CGRectMake(0, 0, 320, 136));
    last->layoutIfNeeded();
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

TEST_F(GroupDetailsTest, LargeGroupAndEditingModes) {
    auto group = fetchGroup("2001");
    for (int i = 0; i < 9; ++i) {
        auto m = HXMember::fetchOrInsertWithId("x" + std::to_string(i));
        m->setMemberId("x" + std::to_string(i));
        m->setName("Member " + std::to_string(i));
        m->setGlobalUserId("u" + std::to_string(i));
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
    details->editGroup();
    EXPECT_FALSE(details->toolbar()->editing());
    EXPECT_FALSE(details->headerView()->editing());

    // Edit as the creator: the nickname and share rows, remove buttons except on one's own tile.
    details->editGroup();
    runFor(0.3);
    EXPECT_TRUE(details->headerView()->editing());
    EXPECT_EQ(table().numberOfRowsInSection(0), 2);
    table().layoutIfNeeded();
    runFor(0.3);
    for (size_t r = 0; r < 2; ++r) {
        auto c = cellAt(r);
        if (!c) continue;
        for (auto* t : {&c->first(), &c->second()}) {
            auto m = std::dynamic_pointer_cast<HXMember>(t->object);
            if (!m) continue;
            const bool me = m->globalUserId() == std::optional<std::string>(ServiceEmulator::demoUserId);
            EXPECT_EQ(t->removeButton->isHidden(), me) << m->name().value_or("");
        }
    }
    EXPECT_TRUE(writePicture("group-details-editing"));
    details->endAllEditingAndIgnoreChanges();
    EXPECT_EQ(table().numberOfRowsInSection(0), 0);
    EXPECT_FALSE(details->toolbar()->editing());
}

TEST_F(GroupDetailsTest, RemovingAMemberAllowedForTheCreatorRefusedOtherwise) {
    auto group = fetchGroup("2001");
    show(group);
    auto alice = memberNamed(group, "Alice Moreau");
    ASSERT_NE(alice, nullptr);
    details->removeMember(alice);
    confirmBox();
    ASSERT_TRUE(waitForBox(NSLocalizedString("remove-member-success-message")));
    EXPECT_TRUE(waitUntil([&] { return memberNames().size() == 3; }));
    HXAlertView::resetForTesting();

    // In a group someone else created, the service refuses and the tile stays.
    auto flat = fetchGroup("2002");
    details->setGroup(flat);
    auto dana = memberNamed(flat, "Dana Kowalski");
    ASSERT_NE(dana, nullptr);
    details->removeMember(dana);
    confirmBox();
    ASSERT_TRUE(waitForBox(NSLocalizedString("remove-member-failure-message")));
    EXPECT_NE(memberNamed(HXGroup::groupWithId("2002"), "Dana Kowalski"), nullptr);
}

TEST_F(GroupDetailsTest, MuteSwitchMutesAndActivatesWithTheOneTimeNotices) {
    auto group = fetchGroup("2001");
    show(group);
    auto& sw = *details->toolbar()->muteSwitch();
    EXPECT_TRUE(sw.isOn());
    sw.setOn(false);
    details->muteSwitchChanged();
    EXPECT_FALSE(sw.isEnabled());
    ASSERT_TRUE(waitForBox(NSLocalizedString("mute-notification")));
    EXPECT_TRUE(waitUntil([&] { return sw.isEnabled(); }));
    EXPECT_FALSE(sw.isOn());
    EXPECT_EQ(postedCount("/memberships/mute"), 1u);
    HXAlertView::resetForTesting();
    details->muteSwitchChanged();
    ASSERT_TRUE(waitForBox(NSLocalizedString("unmute-notification")));
    EXPECT_EQ(postedCount("/memberships/activate"), 1u);
    EXPECT_TRUE(waitUntil([&] { return sw.isOn() && sw.isEnabled(); }));
}

TEST_F(GroupDetailsTest, RefreshGateAndTheSecondLookBeforeARemovedGroupIsDeleted) {
    auto group = fetchGroup("2001");
    show(group);
    emulator->clearPosted();
    auto gets = [&] {
        auto list = emulator->posted("/groups/2001", "GET");
        size_t n = 0;
        for (auto& r : list) if (r.value("path", std::string()).find("/groups/2001") != std::string::npos &&
                                 r.value("path", std::string()).find("messages") == std::string::npos) ++n;
        return n;
    };
    PlatformClock::useManualClock(2.0e9);
    details->lastRefresh = 0;
    details->refreshGroup();
    PlatformClock::advance(30);
    details->refreshGroup();
    EXPECT_TRUE(waitUntil([&] { return gets() == 1; }));
    PlatformClock::advance(31);
    details->refreshGroup();
    EXPECT_TRUE(waitUntil([&] { return gets() == 2; }));
    PlatformClock::useSystemClock();

    // One 404 followed by a found group: nothing is deleted.
    emulator->answerNext(1, 404, {{"meta", {{"code", 404}, {"errors", {"Group not found"}}}}}, "/groups/2001");
    details->lastRefresh = 0;
    details->refreshGroup();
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

TEST_F(GroupDetailsTest, LeavingAsAMemberAndClearingHistory) {
    auto flat = fetchGroup("2002");
    show(flat);
    details->clearGroupHistory();
    confirmBox();
    ASSERT_TRUE(waitUntil([&] { return postedCount("/groups/2002/clear_history") == 1; }, 10));
    ASSERT_TRUE(waitUntil([&] { return !HXAlertView::boxOnScreen() || boxText() != NSLocalizedString("working-label"); }, 10));
    HXAlertView::resetForTesting();

    auto mine = memberNamed(flat, "Demo User");
    ASSERT_NE(mine, nullptr);
    details->leaveOrEndGroup();
    confirmBox();
    EXPECT_TRUE(details->shouldSuppressRemovedAlert);
    ASSERT_TRUE(waitUntil([&] { return postedCount("/groups/2002/memberships/" + mine->memberId().value_or("?") + "/destroy") == 1; }, 10));
    EXPECT_TRUE(waitUntil([&] { return HXGroup::groupWithId("2002") == nullptr; }, 10));
    EXPECT_TRUE(waitUntil([&] { return UIApplication::sharedApplication()->isIgnoringInteractionEvents() == false; }));
}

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
    EXPECT_EQ(tray->groupDetails()->view()->superview(), tray->view());
}

}  // namespace
}  // namespace HuxloTest
