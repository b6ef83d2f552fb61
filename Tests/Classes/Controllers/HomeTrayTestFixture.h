#pragma once
// The conversation list on screen for a signed-in client pointed at a fresh service emulator: a
// window with the list in its navigation controller, helpers that store conversations and
// messages, and the picture writer of the screen tests.

#include "Tests/Classes/Singletons/AppControlTestFixture.h"
#include "Tests/Support/ScreenShots.h"

#include "Classes/Controllers/Shell/HXChatListingCell.h"
#include "Classes/Controllers/Shell/HXHomeTrayViewController.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Views/HXNavigationController.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Support/ScreenCalls.h"


namespace HuxloTest {

class HomeTrayTest : public AppControlTest {
protected:
    void TearDown() override {
        if (window) window->setRootViewController(nullptr);
        window.reset();
        // Notice boxes and presented screens have windows of their own: none outlives the test.
        HXAlertView::resetForTesting();
        for (auto& w : UIApplication::sharedApplication()->windows()) w->setHidden(true);
        list.reset();
        UIScreenHost::shared().reset();
        HXViewManager::resetForTesting();
        clearScreenCalls();
        AppControlTest::TearDown();
    }

    // The list in a window of the screen's size, appeared, its fetch set up.
    void showList() {
        list = HXHomeTrayViewController::create();
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(list));
        window->makeKeyAndVisible();
        ASSERT_TRUE(waitUntil([&] { return list->frc != nullptr; }))
            << "loaded " << list->isViewLoaded() << " visible " << list->visible << " window " << (list->view()->window() != nullptr)
            << " context " << (HXDataManager::sharedInstance().mainContext() != nullptr) << " attempts " << list->setupFetchControllerAttemptCount;
        settleList();
    }
    // The list where the running client shows it: the deck's left tray under the status bar,
    // opened over the conversation the bootstrap put in the centre.
    void showListInDeck() {
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXViewManager::sharedManager().mainViewController());
        window->makeKeyAndVisible();
        HXViewManager::sharedManager().bootstrap();
        auto phone = HXViewManager::sharedManager().iPhoneController();
        ASSERT_TRUE(phone);
        // The list goes into its tray a pass of the run loop after the centre.
        ASSERT_TRUE(waitUntil([&] { return phone->leftController() != nullptr; })) << "the list in the left tray";
        phone->showLeft();
        ASSERT_TRUE(waitUntil([&] {
            auto nav = std::dynamic_pointer_cast<UINavigationController>(phone->leftController());
            list = nav ? std::dynamic_pointer_cast<HXHomeTrayViewController>(nav->viewControllers().front()) : nullptr;
            return phone->isLeftShowing() && list && list->frc != nullptr;
        }, 60)) << "the deck's left tray open with the conversation list";
        for (const auto& w : UIApplication::sharedApplication()->windows())
            if (w != window) w->setHidden(true);
        settleList();
    }
    // Runs the main loop until the list's queued work (selection passes, merges) has run.
    void settleList() {
        drainDataQueue();
        runFor(0.05);
    }
    UITableView& table() { return *list->homeTableView(); }
    std::vector<std::string> rowNames() {
        std::vector<std::string> names;
        for (NSInteger r = 0; r < table().numberOfRowsInSection(0); ++r) {
            auto chat = std::dynamic_pointer_cast<HXChat>(list->dataForTableAtIndexPath(&table(), NSIndexPath{0, size_t(r)}));
            names.push_back(chat ? chat->name().value_or("") : "?");
        }
        return names;
    }
    std::optional<NSIndexPath> selected() { return table().indexPathForSelectedRow(); }

public:
    // A conversation in the inbox, last active `secondsAgo` (the view-manager tests use them too).
    static std::shared_ptr<HXGroup> storeGroup(const std::string& id, const std::string& name, double secondsAgo,
                                               long long unread = 0) {
        HXDataManager::sharedInstance().mainContext();
        auto group = HXGroup::fetchOrInsertWithId(id);
        group->setGroupId(id);
        group->setChatId(id);
        group->setName(name);
        group->setChatType(std::string("group"));
        group->setShowInInboxValue(true);
        group->setUnreadCountValue(unread);
        group->setLastMessageDate(Date::dateWithTimeIntervalSinceNow(-secondsAgo));
        HXDataManager::sharedInstance().save();
        return group;
    }
    static std::shared_ptr<HXUser> storeUser(const std::string& id, const std::string& name, double secondsAgo,
                                             long long unread = 0) {
        HXDataManager::sharedInstance().mainContext();
        auto user = HXUser::fetchOrInsertWithId(id);
        user->setUserId(id);
        user->setChatId(id);
        user->setName(name);
        user->setChatType(std::string("direct_message"));
        user->setShowInInboxValue(true);
        user->setUnreadCountValue(unread);
        user->setLastMessageDate(Date::dateWithTimeIntervalSinceNow(-secondsAgo));
        HXDataManager::sharedInstance().save();
        return user;
    }

protected:
    // A group message as the last one of its group.
    static std::shared_ptr<HXLine> storeLastLine(const std::shared_ptr<HXGroup>& group, const std::string& id,
                                                 const std::string& sender, const std::string& text,
                                                 const std::function<void(HXLine&)>& more = {}) {
        auto line = HXLine::fetchOrInsertWithId(id);
        line->setLineId(id);
        line->setName(sender);
        line->setMessage(text);
        line->setCreatedAt(Date::now());
        if (more) more(*line);
        line->updateChatText();
        group->addLinesObject(line);
        group->setLastMessageId(id);
        group->setLastMessage(line);
        HXDataManager::sharedInstance().save();
        return line;
    }

    bool writePicture(const std::string& name) {
        auto& host = UIScreenHost::shared();
        host.renderFrame();
        return host.writePNG(screenshotPath(name));
    }

    std::shared_ptr<HXHomeTrayViewController> list;
    std::shared_ptr<UIWindow> window;
};

}  // namespace HuxloTest
