#pragma once
// A signed-in client against a fresh emulator with a group and a partner stored, and a phone
// window that shows one chat screen in its navigation controller, as the deck shows it.

#include "Tests/Classes/Singletons/AppControlTestFixture.h"

#include "Classes/Controllers/Chat/HXDirectMessageChatViewController.h"
#include "Classes/Controllers/Chat/HXGroupChatViewController.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Views/HXNavigationController.h"
#include "Platform/UIKit/CAAnimationScheduler.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIWindow.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace HuxloTest {

class ChatScreenTest : public AppControlTest {
protected:
    static constexpr const char* kGroupId = "2001";
    static constexpr const char* kPartnerId = "1002";
    static constexpr double kStart = 1.7e9;   // the stored messages' time line

    void SetUp() override {
        AppControlTest::SetUp();
        UIKeyboard::shared().resetForTesting();
        UIScreenHost::shared().reset();
        UIApplication::sharedApplication()->resetForTesting();
        if (UIApplicationLifecycle::shared().applicationState() != UIApplicationStateActive)
            UIApplicationLifecycle::shared().becomeActive();
    }

    void TearDown() override {
        if (window) {
            window->setRootViewController(nullptr);
            window->setHidden(true);
        }
        window.reset();
        group.reset();
        partner.reset();
        drainDataQueue();
        runFor(0.05);
        UIKeyboard::shared().resetForTesting();
        AppControlTest::TearDown();
    }

    // The group of the emulator's demo data, stored with `lines` lines from Alice one minute
    // apart (the last ones the newest), without asking the service.
    std::shared_ptr<HXGroup> storeGroup(int lines, double spacing = 60) {
        HXDataManager::sharedInstance().mainContext();
        auto g = HXGroup::groupWithDictionary({{"id", kGroupId}, {"name", "Weekend hike"}, {"type", "private"}});
        for (int i = 0; i < lines; ++i) addLine(g, "l" + std::to_string(i), "Message number " + std::to_string(i),
                                              kStart + i * spacing);
        HXDataManager::sharedInstance().save();
        return g;
    }

    static std::shared_ptr<HXLine> addLine(const std::shared_ptr<HXGroup>& g, const std::string& id, const std::string& text,
                                           double createdAt, const std::string& userId = kPartnerId) {
        auto line = HXLine::insertInDefaultManagedObjectContext();
        line->setLineId(id);
        line->setSourceGuid("guid-" + id);
        line->setMessage(text);
        line->setUserId(userId);
        line->setName(std::string(userId == kPartnerId ? "Alice Moreau" : "Demo"));
        line->setCreatedAt(Date(createdAt));
        line->setGroup(g);
        return line;
    }

    std::shared_ptr<HXUser> storePartner(int messages) {
        HXDataManager::sharedInstance().mainContext();
        auto p = HXUser::insertInDefaultManagedObjectContext();
        p->setUserId(std::string(kPartnerId));
        p->setChatId(std::string(kPartnerId));
        p->setName(std::string("Alice Moreau"));
        p->setIsAppUserValue(true);
        for (int i = 0; i < messages; ++i) {
            auto m = HXDirectMessage::insertInDefaultManagedObjectContext();
            m->setDirectMessageId("d" + std::to_string(i));
            m->setSourceGuid("dguid-" + std::to_string(i));
            m->setMessage(i % 2 ? std::string("Sure, see you there") : std::string("Are you coming tonight?"));
            m->setUserId(std::string(i % 2 ? ServiceEmulator::demoUserId : kPartnerId));
            m->setName(std::string(i % 2 ? "Demo" : "Alice Moreau"));
            m->setCreatedAt(Date(kStart + i * 60));
            m->setUser(p);
        }
        HXDataManager::sharedInstance().save();
        return p;
    }

    // Shows the screen in a navigation controller in a phone-sized window and waits for it.
    template <class Screen>
    std::shared_ptr<Screen> show(std::shared_ptr<Screen> screen) {
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(screen));
        window->makeKeyAndVisible();
        EXPECT_TRUE(waitUntil([&] { return screen->visible; }, 60));
        window->layoutIfNeeded();
        return screen;
    }

    // Quiet: the screen asks the service for no newest page (as if it had just asked), so that
    // only the stored rows show.
    std::shared_ptr<HXGroupChatViewController> showGroup(bool quiet = true) {
        auto screen = HXGroupChatViewController::create();
        screen->setGroup(group);
        if (quiet) screen->setLastRefresh(Date::now().timeIntervalSinceReferenceDate());
        return show(screen);
    }

    static NSInteger rows(HXBaseChatViewController& screen) {
        return screen.tableViewNumberOfRowsInSection(screen.tableView().get(), 0);
    }
    // The largest offset: the table at its bottom.
    static double bottomOffset(UITableView& table) {
        return table.contentSize().height + table.contentInset().bottom - table.bounds().size.height;
    }
    static bool atBottom(UITableView& table) { return std::fabs(table.contentOffset().y - bottomOffset(table)) < 1.5; }
    // The rows the reader sees, bottom edge of the table's visible area included.
    static std::optional<NSIndexPath> lastVisibleRow(UITableView& table) {
        auto visible = table.indexPathsForVisibleRows();
        if (visible.empty()) return std::nullopt;
        return visible.back();
    }

    static std::string screensDir() {
        std::string dir = std::string(HUXLO_BUILD_DIR) + "/screens";
        std::filesystem::create_directories(dir);
        return dir;
    }

    std::shared_ptr<UIWindow> window;
    std::shared_ptr<HXGroup> group;
    std::shared_ptr<HXUser> partner;
};

}  // namespace HuxloTest
