// The screens the settings screen opens, against the service emulator: former groups with their
// rejoin, the sleep screen and the SMS mode screen, with pictures of both mode screens.
#include "Tests/Classes/Controllers/HomeTrayTestFixture.h"

#include "Classes/Controllers/Groups/HXFormerGroupsViewController.h"
#include "Classes/Views/HXButton.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UILabel.h"

using namespace HuxloTest;

namespace {

class SettingsScreensTest : public HomeTrayTest {
protected:
    template <class T>
    std::shared_ptr<T> onScreen(std::shared_ptr<T> screen) {
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(screen));
        window->makeKeyAndVisible();
        runFor(0.05);
        return screen;
    }
    // Leaves a demo group on the service, as another device would have.
    void leaveOnService(const std::string& groupId) {
        auto group = emulator->get("/v3/groups/" + groupId).json();
        std::string membership;
        for (auto& m : group["response"]["members"])
            if (m["user_id"] == ServiceEmulator::demoUserId) membership = m["id"].is_string() ? m["id"].get<std::string>() : m["id"].dump();
        ASSERT_FALSE(membership.empty());
        auto left = emulator->request("POST", "/groups/" + groupId + "/memberships/" + membership + "/destroy", "{}",
                                      "application/json", ServiceEmulator::demoToken);
        ASSERT_EQ(left.status, 200);
    }
    static std::vector<std::string> names(HXFormerGroupsViewController& screen) {
        std::vector<std::string> out;
        for (auto& g : screen.rejoinableGroups()) out.push_back(g.value("name", ""));
        return out;
    }
    static std::string statusText(HXFormerGroupsViewController& screen) {
        auto table = screen.tableView();
        if (table->numberOfRowsInSection(1) == 0) return "";
        return screen.tableViewCellForRowAtIndexPath(table.get(), NSIndexPath{1, 0})->textLabel()->text();
    }
    static HXButton* rejoinButton(HXFormerGroupsViewController& screen, size_t row) {
        auto cell = screen.tableViewCellForRowAtIndexPath(screen.tableView().get(), NSIndexPath{0, row});
        static std::shared_ptr<UIView> keep;
        keep = cell->accessoryView();
        return dynamic_cast<HXButton*>(keep.get());
    }
    static std::string boxText() {
        auto box = HXAlertView::boxOnScreen();
        return box && box->messageLabel() ? box->messageLabel()->text() : "";
    }
};

TEST_F(SettingsScreensTest, FormerGroupsListAndRejoinByGroupId) {
    leaveOnService("2002");
    leaveOnService("2003");
    emulator->delayNext(300, 1, "groups/former");
    auto screen = onScreen(HXFormerGroupsViewController::initWithStyle(UITableViewStylePlain));
    EXPECT_EQ(statusText(*screen), NSLocalizedString("loading-blurb"));
    ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }));
    ASSERT_EQ(names(*screen), (std::vector<std::string>{"Flat 4B", "Book club"}));
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(1), 0);

    // Rejoining the second removes exactly that row; "go" opens that group.
    emulator->clearPosted();
    auto* button = rejoinButton(*screen, 1);
    ASSERT_TRUE(button);
    screen->tappedButton(*button);
    ASSERT_TRUE(waitUntil([&] { return boxText() == NSLocalizedString("rejoin-success-message"); })) << boxText();
    EXPECT_EQ(names(*screen), (std::vector<std::string>{"Flat 4B"}));
    EXPECT_EQ(emulator->posted("/groups/2003/memberships/activate", "POST").size(), 1u);
    HXViewManager::sharedManager().clearRecordedCalls();
    const_cast<HXAlertView*>(HXAlertView::boxOnScreen())->confirmButtonHit();
    EXPECT_TRUE(waitUntil([&] { return recorded("showGroup 2003 centre"); }))
        << ::testing::PrintToString(HXViewManager::sharedManager().recordedCalls());
    HXAlertView::resetForTesting();

    // The next visit's list from the service replaces the one shown, an empty one too.
    emulator->answerNext(1, 200, {{"response", nlohmann::json::array()}}, "groups/former");
    screen->loadGroups();
    ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }));
    EXPECT_TRUE(screen->rejoinableGroups().empty());
    EXPECT_EQ(statusText(*screen), NSLocalizedString("no-former-groups-blurb"));
}

TEST_F(SettingsScreensTest, FormerGroupsRejoinAnswersAndFailures) {
    nlohmann::json groups = nlohmann::json::array({{{"group_id", "2002"}, {"name", "Flat 4B"}},
                                                    {{"name", "No id"}}});
    emulator->answerNext(1, 200, {{"response", groups}}, "groups/former");
    auto screen = onScreen(HXFormerGroupsViewController::initWithStyle(UITableViewStylePlain));
    ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }));
    ASSERT_EQ(names(*screen).size(), 2u);

    // A group without an id: its button does nothing.
    emulator->clearPosted();
    screen->tappedButton(*rejoinButton(*screen, 1));
    runFor(0.1);
    EXPECT_TRUE(emulator->posted("memberships/activate").empty());
    EXPECT_FALSE(HXAlertView::isBoxOnScreen());

    // A refused rejoin leaves the row for another try.
    emulator->failNext(1, 500, "memberships/activate");
    screen->tappedButton(*rejoinButton(*screen, 0));
    ASSERT_TRUE(waitUntil([&] { return boxText() == NSLocalizedString("rejoin-group-error-message"); })) << boxText();
    EXPECT_EQ(names(*screen).size(), 2u);
    HXAlertView::resetForTesting();

    // 201 Created is a success like 200.
    emulator->answerNext(1, 201, {{"response", nlohmann::json::object()}}, "memberships/activate");
    screen->tappedButton(*rejoinButton(*screen, 0));
    ASSERT_TRUE(waitUntil([&] { return boxText() == NSLocalizedString("rejoin-success-message"); })) << boxText();
    EXPECT_EQ(names(*screen), (std::vector<std::string>{"No id"}));
    HXAlertView::resetForTesting();

    // A failed fetch keeps the groups shown and adds the retry row; tapping it fetches again.
    emulator->failNext(1, 500, "groups/former");
    screen->loadGroups();
    ASSERT_TRUE(waitUntil([&] { return screen->failedLoading(); }));
    EXPECT_EQ(names(*screen), (std::vector<std::string>{"No id"}));
    EXPECT_EQ(statusText(*screen), NSLocalizedString("failed-loading-groups-blurb"));
    screen->tableViewDidSelectRowAtIndexPath(screen->tableView().get(), NSIndexPath{1, 0});
    ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }));
    EXPECT_FALSE(screen->failedLoading());
    EXPECT_TRUE(screen->rejoinableGroups().empty());
}

}  // namespace
