// The screens the settings screen opens, against the service emulator: former groups with their
// rejoin, the sleep screen and the SMS mode screen, with pictures of both mode screens.
#include "Tests/Classes/Controllers/HomeTrayTestFixture.h"
#include "Tests/Platform/UIKit/UIKitTestSupport.h"
#include "Platform/UIKit/UINavigationBar.h"

#include "Classes/Controllers/Groups/HXFormerGroupsViewController.h"
#include "Classes/Controllers/Groups/HXSleepViewController.h"
#include "Classes/Controllers/Groups/HXSMSTimerViewController.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"

#include <ctime>
#include "Classes/Views/HXButton.h"
#include "Tests/Support/ScreenChecks.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UILabel.h"
#include "Tests/Support/ScreenCalls.h"

using namespace HuxloTest;

namespace {

class SettingsScreensTest : public HomeTrayTest {
protected:
    // The screen is the root here, so there is nothing beneath it to return to; tests that wait
    // for backAtSettings() need pushed() instead.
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
        // The destroy call wants the id of the membership, not of the user, so the group is read
        // first and searched for the demo user's entry. That id may be a JSON string or a number:
        // dump() on a string would keep the quotes and spoil the path, hence the two branches.
        auto group = emulator->get("/v3/groups/" + groupId).json();
        std::string membership;
        for (auto& m : group["response"]["members"])
            if (m["user_id"] == ServiceEmulator::demoUserId) membership = m["id"].is_string() ? m["id"].get<std::string>() : m["id"].dump();
        // ASSERT_* can only be used in a function returning void, and it leaves this helper alone:
        // the calling test carries on after a failure here.
        ASSERT_FALSE(membership.empty());
        auto left = emulator->request("POST", "/groups/" + groupId + "/memberships/" + membership + "/destroy", "{}",
                                      "application/json", ServiceEmulator::demoToken);
        ASSERT_EQ(left.status, 200);
    }
    // A screen pushed over a stand-in settings screen, as the settings screen pushes it.
    template <class T>
    std::shared_ptr<T> pushed(std::shared_ptr<T> screen) {
        settingsStandIn = std::make_shared<UIViewController>();
        auto nav = HXNavigationController::navigationControllerWithRootViewController(settingsStandIn);
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        nav->pushViewControllerAnimated(screen, false);
        runFor(0.05);
        return screen;
    }
    bool backAtSettings() { return settingsStandIn && settingsStandIn->navigationController() &&
                                   settingsStandIn->navigationController()->topViewController() == settingsStandIn; }
    // Written by pushed() and read by backAtSettings(); holding it here lets the comparison with
    // the top controller work after the helper has returned.
    std::shared_ptr<UIViewController> settingsStandIn;
    // The screen alone: notice boxes of earlier steps are gone.
    cairo_surface_t* picture(const std::string& name) {
        // Boxes and other windows would be drawn into the same frame and counted as ink. The other
        // windows stay hidden afterwards, and any open box is gone, so read boxText() before
        // taking a picture.
        HXAlertView::resetForTesting();
        for (auto& w : UIApplication::sharedApplication()->windows())
            if (w != window) w->setHidden(true);
        EXPECT_TRUE(UIScreenHost::shared().settleAndWritePNG(screenshotPath(name), 0.0, 5.0));
        return UIScreenHost::shared().renderFrame();
    }
    // A null target converts to window coordinates. The window covers the screen from its origin,
    // so the result can be used directly as a place in the rendered frame.
    static CGRect onScreenRect(const std::shared_ptr<UIView>& view) { return view->convertRectToView(view->bounds(), nullptr); }
    // The navigation bar's title drawn in the middle of the bar.
    static void expectTitleInk(cairo_surface_t* frame) {
        // The background is sampled at x 80, just left of the box that runs from 90 to 230, so the
        // title is measured against the bar's own colour. The box is centred on 160, the middle of
        // a 320-point screen.
        EXPECT_GT(inkIn(frame, CGRectMake(90, 24, 140, 36), pixelAt(frame, 80, 60), 40), 60) << "the screen's title";
    }
    // Keeps the order of the rows. A group without a name gives an empty string instead of
    // throwing, so the size still equals the number of groups.
    static std::vector<std::string> names(HXFormerGroupsViewController& screen) {
        std::vector<std::string> out;
        for (auto& g : screen.rejoinableGroups()) out.push_back(g.value("name", ""));
        return out;
    }
    // Section 0 holds the groups and section 1 the single status row, which is absent when there
    // is nothing to report; that case reads as an empty string. The cell is requested from the
    // screen itself, so the row need not be visible in the table.
    static std::string statusText(HXFormerGroupsViewController& screen) {
        auto table = screen.tableView();
        if (table->numberOfRowsInSection(1) == 0) return "";
        return screen.tableViewCellForRowAtIndexPath(table.get(), NSIndexPath{1, 0})->textLabel()->text();
    }
    static HXButton* rejoinButton(HXFormerGroupsViewController& screen, size_t row) {
        auto cell = screen.tableViewCellForRowAtIndexPath(screen.tableView().get(), NSIndexPath{0, row});
        // The cell is a local and may be gone on return, so the static keeps its accessory view
        // alive. The raw pointer handed out is therefore good only until the next call. It is null
        // if the accessory is not an HXButton.
        static std::shared_ptr<UIView> keep;
        keep = cell->accessoryView();
        return dynamic_cast<HXButton*>(keep.get());
    }
    // Empty when no box is up, so it can serve both as the condition of a wait and as the message
    // when that wait fails.
    static std::string boxText() {
        auto box = HXAlertView::boxOnScreen();
        return box && box->messageLabel() ? box->messageLabel()->text() : "";
    }
};

TEST_F(SettingsScreensTest, FormerGroupsListAndRejoinByGroupId) {
    leaveOnService("2002");
    leaveOnService("2003");
    // Holding the answer back keeps the screen in its loading state long enough for the status row
    // to be read.
    emulator->delayNext(300, 1, "groups/former");
    auto screen = onScreen(HXFormerGroupsViewController::initWithStyle(UITableViewStylePlain));
    EXPECT_EQ(statusText(*screen), NSLocalizedString("loading-blurb"));
    ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }));
    ASSERT_EQ(names(*screen), (std::vector<std::string>{"Flat 4B", "Book club"}));
    // With groups to show and no failure, the status section has no row at all.
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(1), 0);
    {
        // Two white 50-point rows, each with its bold name at the left and its rejoin button at the right.
        auto frame = picture("former-groups");
        expectTitleInk(frame);
        for (size_t r = 0; r < 2; ++r) {
            SCOPED_TRACE(r);
            auto cell = screen->tableView()->cellForRowAtIndexPath(NSIndexPath{0, r});
            ASSERT_TRUE(cell && cell->accessoryView());
            CGRect row = onScreenRect(cell);
            EXPECT_EQ(row.size.height, 50);
            // 64 points are the 20-point status bar plus the 44-point navigation bar.
            EXPECT_GE(row.origin.y, 64) << "under the bar";
            EXPECT_TRUE(pixelAt(frame, 200, row.origin.y + 4).near(255, 255, 255)) << pixelAt(frame, 200, row.origin.y + 4).str();
            EXPECT_GT(inkIn(frame, CGRectMake(10, row.origin.y + 10, 120, 30), Pixel{255, 255, 255, 255}), 80) << "the name";
            CGRect button = onScreenRect(cell->accessoryView());
            EXPECT_GT(button.origin.x, 160);
            EXPECT_LE(button.origin.x + button.size.width, 320);
            EXPECT_GT(inkIn(frame, button, Pixel{255, 255, 255, 255}), 200) << "the rejoin button";
        }
    }

    // Rejoining the second removes exactly that row; "go" opens that group.
    emulator->clearPosted();
    // Row 1 is "Book club", group 2003, as the order checked above shows. The posts were cleared
    // first, so the count below covers this rejoin alone.
    auto* button = rejoinButton(*screen, 1);
    ASSERT_TRUE(button);
    screen->tappedButton(*button);
    // The success box is the signal to wait for: by the time it is up, the row must already have
    // been removed.
    ASSERT_TRUE(waitUntil([&] { return boxText() == NSLocalizedString("rejoin-success-message"); })) << boxText();
    EXPECT_EQ(names(*screen), (std::vector<std::string>{"Flat 4B"}));
    EXPECT_EQ(emulator->posted("/groups/2003/memberships/activate", "POST").size(), 1u);
    // Calls recorded earlier are dropped, so the wait below can only be met by what the confirm
    // button sets off.
    clearScreenCalls();
    const_cast<HXAlertView*>(HXAlertView::boxOnScreen())->confirmButtonHit();
    EXPECT_TRUE(waitUntil([&] { return recorded("showGroup 2003 centre"); }))
        << ::testing::PrintToString(screenCalls());
    HXAlertView::resetForTesting();

    // The next visit's list from the service replaces the one shown, an empty one too.
    emulator->answerNext(1, 200, {{"response", nlohmann::json::array()}}, "groups/former");
    // The wait that follows relies on loading() being true as soon as loadGroups() returns;
    // otherwise it would end at once with the old list still in place.
    screen->loadGroups();
    ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }));
    EXPECT_TRUE(screen->rejoinableGroups().empty());
    EXPECT_EQ(statusText(*screen), NSLocalizedString("no-former-groups-blurb"));
}

TEST_F(SettingsScreensTest, FormerGroupsRejoinAnswersAndFailures) {
    // Row 0 can be rejoined; row 1 lacks "group_id", which leaves its button without a group to
    // ask for.
    nlohmann::json groups = nlohmann::json::array({{{"group_id", "2002"}, {"name", "Flat 4B"}},
                                                    {{"name", "No id"}}});
    emulator->answerNext(1, 200, {{"response", groups}}, "groups/former");
    auto screen = onScreen(HXFormerGroupsViewController::initWithStyle(UITableViewStylePlain));
    ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }));
    ASSERT_EQ(names(*screen).size(), 2u);

    // A group without an id: its button does nothing.
    emulator->clearPosted();
    screen->tappedButton(*rejoinButton(*screen, 1));
    // Nothing is expected to happen, so there is no condition to wait for; the loop runs for a
    // moment to give a wrong request or box time to appear.
    runFor(0.1);
    EXPECT_TRUE(emulator->posted("memberships/activate").empty());
    EXPECT_FALSE(HXAlertView::isBoxOnScreen());

    // A refused rejoin leaves the row for another try.
    emulator->failNext(1, 500, "memberships/activate");
    screen->tappedButton(*rejoinButton(*screen, 0));
    ASSERT_TRUE(waitUntil([&] { return boxText() == NSLocalizedString("rejoin-group-error-message"); })) << boxText();
    EXPECT_EQ(names(*screen).size(), 2u);
    // The next steps wait for this very same text. A box left standing would satisfy their waits
    // before the new answer had arrived.
    HXAlertView::resetForTesting();

    // Only 200 rejoins: 201 and 204 are answers the rejoin does not know, so they fail like a 500.
    for (int status : {201, 204}) {
        SCOPED_TRACE(status);
        emulator->answerNext(1, status, {{"meta", {{"code", status}, {"errors", nlohmann::json::array()}}}, {"response", nlohmann::json::object()}},
                             "memberships/activate");
        screen->tappedButton(*rejoinButton(*screen, 0));
        ASSERT_TRUE(waitUntil([&] { return boxText() == NSLocalizedString("rejoin-group-error-message"); })) << boxText();
        EXPECT_EQ(names(*screen).size(), 2u);
        HXAlertView::resetForTesting();
    }
    // One post each for the 500, the 201 and the 204. The button without an id added none, and an
    // automatic retry would push the count above three.
    EXPECT_EQ(emulator->posted("/groups/2002/memberships/activate", "POST").size(), 3u);
    // This test never took the demo user out of group 2002, so the success is scripted instead of
    // being left to the emulator's own group data.
    emulator->answerNext(1, 200, {{"meta", {{"code", 200}, {"errors", nlohmann::json::array()}}}, {"response", nlohmann::json::object()}},
                         "memberships/activate");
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
    // The status row doubles as the retry button. This fetch has no scripted answer: the demo user
    // has left no group in this test, so the emulator's own list is empty and replaces "No id".
    screen->tableViewDidSelectRowAtIndexPath(screen->tableView().get(), NSIndexPath{1, 0});
    ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }));
    EXPECT_FALSE(screen->failedLoading());
    EXPECT_TRUE(screen->rejoinableGroups().empty());
}

TEST_F(SettingsScreensTest, SleepForHoursAndWakeUp) {
    auto& settings = HXSettingsManager::sharedSettings();
    // The settings object is shared, so the test sets the awake state itself before the screen is
    // built.
    settings.user()->setSleepUntil(std::nullopt);
    auto screen = pushed(HXSleepViewController::initWithStyle(UITableViewStylePlain));
    auto table = screen->tableView();
    ASSERT_EQ(table->numberOfSections(), 1);
    ASSERT_EQ(table->numberOfRowsInSection(0), 5);
    std::vector<std::string> rows;
    for (size_t r = 0; r < 5; ++r) rows.push_back(screen->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath{0, r})->textLabel()->text());
    EXPECT_EQ(rows, (std::vector<std::string>{"Sleep for 1 hour", "Sleep for 2 hours", "Sleep for 6 hours", "Sleep for 8 hours",
                                              "Sleep for 12 hours"}));
    {
        // Awake: the five rows under the bar, each with its text's ink at the left.
        auto frame = picture("sleep-awake");
        expectTitleInk(frame);
        for (size_t r = 0; r < 5; ++r) {
            auto cell = table->cellForRowAtIndexPath(NSIndexPath{0, r});
            ASSERT_TRUE(cell);
            CGRect row = onScreenRect(cell);
            EXPECT_GE(row.origin.y, 64);
            // The fill is read at x 300, right of the text box that ends at 210, so each row is
            // compared with its own background and no fixed colour is assumed.
            Pixel fill = pixelAt(frame, 300, row.origin.y + row.size.height / 2);
            EXPECT_GT(inkIn(frame, CGRectMake(10, row.origin.y + 4, 200, row.size.height - 8), fill), 80) << rows[r];
        }
    }

    // A refused request keeps the screen and the record.
    emulator->failNext(1, 500, "users/1001");
    // Row 2 is "Sleep for 6 hours", the same period that the direct call and the successful
    // attempt below use.
    screen->tableViewDidSelectRowAtIndexPath(table.get(), NSIndexPath{0, 2});
    ASSERT_TRUE(waitUntil([&] { return boxText() == NSLocalizedString("status-generic-failure"); })) << boxText();
    EXPECT_FALSE(settings.user()->isSleeping());
    EXPECT_FALSE(backAtSettings());
    HXAlertView::resetForTesting();

    // An answer without the user record changes nothing and keeps the screen.
    emulator->answerNext(1, 200, {{"response", nlohmann::json::object()}}, "users/1001");
    screen->sleepForHours(6);
    ASSERT_TRUE(waitUntil([&] { return boxText() == NSLocalizedString("status-generic-failure"); })) << boxText();
    EXPECT_FALSE(backAtSettings());
    HXAlertView::resetForTesting();

    // The two failed attempts posted to the same path, so they are cleared to let exactly one post
    // be counted.
    emulator->clearPosted();
    screen->tableViewDidSelectRowAtIndexPath(table.get(), NSIndexPath{0, 2});
    ASSERT_TRUE(waitUntil([&] { return backAtSettings(); }));
    auto sent = emulator->posted("/users/1001", "POST");
    ASSERT_EQ(sent.size(), 1u);
    // The request carries the number of hours, not a date. Waking up uses the same field with 0.
    EXPECT_EQ(sent[0]["body"], nlohmann::json({{"user", {{"sleep_until", 6}}}}));
    ASSERT_TRUE(settings.user()->isSleeping());
    HXAlertView::resetForTesting();

    // Asleep: the wake-up section first, then the hours; until the period ends on the clock.
    auto asleep = pushed(HXSleepViewController::initWithStyle(UITableViewStylePlain));
    table = asleep->tableView();
    // Section 0 now has no rows and exists only for its footer, which carries the wake-up button;
    // the five hours move down to section 1.
    ASSERT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 0);
    EXPECT_EQ(table->numberOfRowsInSection(1), 5);
    EXPECT_EQ(asleep->tableViewHeightForFooterInSection(table.get(), 0), 60.0);
    auto footer = asleep->tableViewViewForFooterInSection(table.get(), 0);
    auto button = asleep->wakeUpButton();
    ASSERT_TRUE(footer && button);
    EXPECT_NEAR(CGRectGetMidX(button->frame()), footer->bounds().size.width / 2, 1.0);
    // Half of the 60-point footer. The button's frame is in the footer's coordinates, so its
    // middle is compared with the footer's own half width and half height.
    EXPECT_NEAR(CGRectGetMidY(button->frame()), 30.0, 1.0);
    {
        // Asleep: the wake-up button drawn in the middle of its 60-point band, above the hours.
        auto frame = picture("sleep-asleep");
        CGRect b = onScreenRect(button);
        // The background comes from x 5 at the button's mid height, which is the band beside the
        // button.
        EXPECT_GT(inkIn(frame, b, pixelAt(frame, 5, b.origin.y + b.size.height / 2)), 150) << "the wake-up button";
        auto firstHour = table->cellForRowAtIndexPath(NSIndexPath{1, 0});
        ASSERT_TRUE(firstHour);
        EXPECT_GE(onScreenRect(firstHour).origin.y, b.origin.y + b.size.height) << "the hours below the band";
    }
    {
        auto bar = asleep->navigationController()->navigationBar();
        ASSERT_TRUE(bar->titleLabel());
        EXPECT_EQ(bar->titleLabel()->text(), NSLocalizedString("sleep-label"));
        EXPECT_EQ(labelCut(*bar->titleLabel()), "") << "the bar's title reads whole";
    }
    {
        // Sleep began a little before this moment, so now plus 6 hours and 5 seconds (21605
        // seconds) is past its end. The enclosing block ends the manual clock's life before the
        // button is pressed.
        ManualClock clock(Date::now().timeIntervalSince1970() + 6 * 3600 + 5);
        EXPECT_FALSE(asleep->isSleeping());
        // The screen is asked directly because nothing has reloaded the table. The section count
        // follows the clock at the time of the question, with no timer or new record needed.
        EXPECT_EQ(asleep->numberOfSectionsInTableView(table.get()), 1);
    }

    emulator->clearPosted();
    // Sent as a touch event and not as a direct method call, so the button's connection to its
    // action is tested too.
    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ASSERT_TRUE(waitUntil([&] { return backAtSettings(); }));
    sent = emulator->posted("/users/1001", "POST");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"], nlohmann::json({{"user", {{"sleep_until", 0}}}}));
    EXPECT_FALSE(settings.user()->isSleeping());
}

TEST_F(SettingsScreensTest, SMSModeOfferFollowsTheJoinDate) {
    auto user = HXSettingsManager::sharedSettings().user();
    struct Case { std::optional<double> joined; size_t rows; };
    // The two dates lie one second either side of 1378479530: the earlier one gives six rows, the
    // later one five. A user without a join date is treated like a late joiner.
    for (auto c : {Case{1378479529.0, 6}, Case{1378479531.0, 5}, Case{std::nullopt, 5}}) {
        user->setJoinDate(c.joined ? std::optional<Date>(Date::dateWithTimeIntervalSince1970(*c.joined)) : std::nullopt);
        auto screen = HXSMSTimerViewController::initWithStyle(UITableViewStylePlain);
        EXPECT_EQ(screen->intervalsInHours().size(), c.rows);
        if (c.rows == 6) {
            // This screen is never put in a window, so its view is loaded by hand before the table
            // is used.
            screen->view();
            EXPECT_EQ(screen->tableViewCellForRowAtIndexPath(screen->tableView().get(), NSIndexPath{0, 5})->textLabel()->text(),
                      "Always use SMS");
        }
    }
}

TEST_F(SettingsScreensTest, SMSModeForHoursThenResume) {
    auto& settings = HXSettingsManager::sharedSettings();
    auto& lifecycle = UIApplicationLifecycle::shared();
    // The same token must come back as "registration_id" in the requests for switching to SMS and
    // for resuming.
    settings.setApnsId(std::string("device-token-1"));
    settings.setSmsTimerExpirationDate(std::nullopt);
    settings.user()->setNumber("+1 5555550101");
    // Badge is left out on purpose of the checks below: after a refusal exactly these two types
    // must return, whereas a successful resume registers all three.
    lifecycle.registerForRemoteNotificationTypes(UIRemoteNotificationTypeAlert | UIRemoteNotificationTypeSound);
    auto screen = pushed(HXSMSTimerViewController::initWithStyle(UITableViewStylePlain));
    auto table = screen->tableView();
    // Five rows mean that the demo user's join date does not earn the extra "Always use SMS" row.
    ASSERT_EQ(table->numberOfRowsInSection(0), 5);
    EXPECT_EQ(screen->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath{0, 1})->textLabel()->text(), "Switch to SMS for 12 hours");
    // The header is 92 points high while the mode is off, with its button hidden, and 152 points
    // once it has an end date to show.
    EXPECT_EQ(screen->header()->frame().size.height, 92.0);
    EXPECT_TRUE(screen->header()->actionButton()->isHidden());
    picture("sms-mode-off");

    // The service refuses: nothing changes and push alerts come back.
    emulator->failNext(1, 500, "users/sms_mode");
    screen->tableViewDidSelectRowAtIndexPath(table.get(), NSIndexPath{0, 1});
    ASSERT_TRUE(waitUntil([&] { return boxText() == NSLocalizedString("status-generic-failure"); })) << boxText();
    EXPECT_FALSE(settings.smsTimerExpirationDate());
    EXPECT_EQ(lifecycle.enabledRemoteNotificationTypes(), UIRemoteNotificationTypeAlert | UIRemoteNotificationTypeSound);
    EXPECT_FALSE(backAtSettings());
    HXAlertView::resetForTesting();

    emulator->clearPosted();
    // Taken before the tap, so the expected end is this time plus 43200 seconds; the 5-second
    // tolerance covers the request and the wait.
    double before = Date::now().timeIntervalSince1970();
    screen->tableViewDidSelectRowAtIndexPath(table.get(), NSIndexPath{0, 1});
    ASSERT_TRUE(waitUntil([&] { return backAtSettings(); }));
    auto sent = emulator->posted("/users/sms_mode", "POST");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"], nlohmann::json({{"duration", 12}, {"registration_id", "device-token-1"}}));
    ASSERT_TRUE(settings.smsTimerExpirationDate());
    EXPECT_NEAR(settings.smsTimerExpirationDate()->timeIntervalSince1970(), before + 12 * 3600, 5.0);
    // While SMS mode is on the app stays registered for no notification types at all, which is
    // what the refused attempt above had to undo.
    EXPECT_EQ(lifecycle.enabledRemoteNotificationTypes(), UIRemoteNotificationTypeNone);
    HXAlertView::resetForTesting();

    // On until a date: no rows; the header says until when (10:00 PM) and to which number.
    std::tm local{};
    std::time_t now = std::time(nullptr);
    localtime_r(&now, &local);
    local.tm_hour = 22;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Tomorrow at 22:00 lies ahead whatever the hour of the run; today's would already be past at
    // 23:30. mktime carries an overflowing day into the next month, so 31 May plus one becomes 1
    // June.
    local.tm_mday += 1;
    Date end = Date::dateWithTimeIntervalSince1970(double(std::mktime(&local)));
    // The date is set directly in the settings, replacing the 12-hour end, so that the header has
    // a known clock time to show.
    settings.setSmsTimerExpirationDate(end);
    auto on = pushed(HXSMSTimerViewController::initWithStyle(UITableViewStylePlain));
    EXPECT_EQ(on->tableView()->numberOfRowsInSection(0), 0);
    EXPECT_EQ(on->header()->frame().size.height, 152.0);
    EXPECT_NE(on->header()->titleLabel()->text().find("10:00 PM"), std::string::npos) << on->header()->titleLabel()->text();
    EXPECT_NE(on->header()->subtitleLabel()->text().find("+1 555-555-0101"), std::string::npos) << on->header()->subtitleLabel()->text();
    EXPECT_FALSE(on->header()->actionButton()->isHidden());
    picture("sms-mode-on");
    // Both labels read whole in their two lines, the end's AM/PM included.
    for (auto label : {on->header()->titleLabel(), on->header()->subtitleLabel()}) {
        EXPECT_EQ(labelCut(*label), "");
        EXPECT_LE(label->currentLayout()->lines().size(), 2u) << label->text();
    }
    {
        auto* frame = UIScreenHost::shared().renderFrame();
        auto title = on->header()->titleLabel();
        CGRect box = title->convertRectToView(title->bounds(), nullptr);
        const auto& last = title->currentLayout()->lines().back();
        int ink = 0;   // the title's colour along the end of its last line, where "PM" is drawn
        // Walks the last 20 points of the line in half-point steps, 40 samples across on each
        // pass, and adds one for every match. The x positions count from the label's left edge, so
        // they fit a left-aligned title.
        for (double y = box.origin.y + last.top; y < box.origin.y + last.top + last.height; y += 0.5)
            for (double x = box.origin.x + last.width - 20; x < box.origin.x + last.width; x += 0.5)
                ink += pixelAt(frame, x, y).near(97, 95, 90, 255, 30);
        EXPECT_GT(ink, 10) << "the end of the title is drawn";
    }
    {
        // The period runs out by itself: the offer shows again.
        ManualClock clock(end.timeIntervalSince1970() + 1);
        EXPECT_FALSE(on->timerIsActive());
        // The table still holds its old state, so the screen is asked directly; it offers the five
        // periods although the stored date has not been cleared.
        EXPECT_EQ(on->tableViewNumberOfRowsInSection(on->tableView().get(), 0), 5);
    }

    emulator->clearPosted();
    on->header()->actionButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ASSERT_TRUE(waitUntil([&] { return backAtSettings(); }));
    sent = emulator->posted("/users/sms_mode/delete", "POST");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"], nlohmann::json({{"registration_id", "device-token-1"}}));
    EXPECT_FALSE(settings.smsTimerExpirationDate());
    EXPECT_TRUE(settings.user()->smsDisabled());
    EXPECT_FALSE(settings.destroyedPushRegOnServer());
    // Resuming asks for alert, badge and sound, not just the two types registered at the start of
    // the test.
    EXPECT_EQ(lifecycle.enabledRemoteNotificationTypes(),
              UIRemoteNotificationTypeAlert | UIRemoteNotificationTypeBadge | UIRemoteNotificationTypeSound);
}

TEST_F(SettingsScreensTest, SMSModeAlwaysWithoutARegistrationId) {
    auto& settings = HXSettingsManager::sharedSettings();
    settings.setApnsId(std::nullopt);
    settings.setSmsTimerExpirationDate(std::nullopt);
    settings.setDestroyedPushRegOnServer(false);
    // Well before the cut-off near 1378479530, so the sixth row exists and can be selected below
    // as index 5.
    settings.user()->setJoinDate(Date::dateWithTimeIntervalSince1970(1300000000.0));
    auto screen = pushed(HXSMSTimerViewController::initWithStyle(UITableViewStylePlain));
    emulator->clearPosted();
    screen->tableViewDidSelectRowAtIndexPath(screen->tableView().get(), NSIndexPath{0, 5});
    ASSERT_TRUE(waitUntil([&] { return backAtSettings(); }));
    // The permanent choice goes to a different path from the timed one, which posts a duration to
    // /users/sms_mode.
    auto sent = emulator->posted("/push_registrations/disable_group_messages", "POST");
    ASSERT_EQ(sent.size(), 1u);
    // The whole recorded request is searched, so the key must be absent; sending it with a null
    // value would fail too.
    EXPECT_EQ(sent[0].dump().find("registration_id"), std::string::npos) << sent[0].dump();
    // "Always" is stored as an expiry date in the distant future, which lets the same date field
    // cover off, timed and permanent.
    EXPECT_EQ(settings.smsTimerExpirationDate(), Date::distantFuture());
    EXPECT_FALSE(settings.destroyedPushRegOnServer());
    HXAlertView::resetForTesting();

    auto always = pushed(HXSMSTimerViewController::initWithStyle(UITableViewStylePlain));
    // The permanent mode shares the 92-point height with the off state because there is no end
    // date to print. The visible button is what sets the two apart.
    EXPECT_EQ(always->header()->frame().size.height, 92.0);
    EXPECT_EQ(always->header()->titleLabel()->text(), "");
    EXPECT_FALSE(always->header()->actionButton()->isHidden());

    // Resuming without a registration id sends no body at all.
    emulator->clearPosted();
    always->tappedButton();
    ASSERT_TRUE(waitUntil([&] { return backAtSettings(); }));
    sent = emulator->posted("/users/sms_mode/delete", "POST");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["body"].is_null() || sent[0]["body"].empty()) << sent[0].dump();
}

}  // namespace

// The fixture is in the unnamed namespace closed above, whose names stay visible to the end of
// this source file.
TEST_F(SettingsScreensTest, FormerGroupsStatusRowShowsItsWholeText) {
    emulator->answerNext(1, 200, {{"response", nlohmann::json::array()}}, "groups/former");
    auto screen = onScreen(HXFormerGroupsViewController::initWithStyle(UITableViewStylePlain));
    ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }));
    // Gives the table time to lay out the reloaded rows: cellForRowAtIndexPath returns a cell only
    // for a row that is on screen.
    runFor(0.05);
    auto cell = screen->tableView()->cellForRowAtIndexPath(NSIndexPath{1, 0});
    ASSERT_TRUE(cell);
    // Finishes pending layout, so the label's frame is final before its width and height are used.
    cell->layoutIfNeeded();
    auto label = cell->textLabel();
    EXPECT_EQ(label->text(), NSLocalizedString("no-former-groups-blurb"));
    // The whole blurb, "tap to refresh" included, fits the label as laid out: it wraps, not cut.
    auto whole = std::make_shared<UILabel>();
    whole->setFont(label->font());
    whole->setNumberOfLines(0);
    whole->setText(label->text());
    // A second label with the same font and text and no line limit is measured at the real label's
    // width. The huge height leaves only the width as a constraint, so the result is the height
    // the full text needs.
    CGSize needed = whole->sizeThatFits(CGSizeMake(label->frame().size.width, 10000));
    // Half a point is allowed for rounding: a label 40 points high passes with text needing up to
    // 40.5.
    EXPECT_LE(needed.height, label->frame().size.height + 0.5) << label->frame().size.width;
    // A label tall enough for its text could still hang out of the row, so its lower edge is
    // checked against the cell's content as well.
    EXPECT_LE(CGRectGetMaxY(label->frame()), cell->contentView()->bounds().size.height + 0.5);
    picture("former-groups-empty");
}
