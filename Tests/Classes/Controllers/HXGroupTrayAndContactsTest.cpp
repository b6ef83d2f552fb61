// The group tray's tabs (gallery switched on and off, switching, memory warnings, a new group on
// a tray on screen) and the contacts list's sections, headers and opening a conversation, with
// pictures of both.
#include "Tests/Classes/Controllers/HomeTrayTestFixture.h"

#include "Classes/Controllers/Chat/HXDirectMessageChatViewController.h"
#include "Classes/Controllers/Groups/HXContactsListViewController.h"
#include "Classes/Controllers/Groups/HXGroupTrayViewController.h"
#include "Classes/Controllers/Shell/HXLoadingViewController.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Views/HXTabBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"

using namespace HuxloTest;

namespace {

class GroupTrayAndContactsTest : public HomeTrayTest {
protected:
    void TearDown() override {
        HXGroupTrayViewController::setMembersScreenMaker(nullptr);
        HXGroupTrayViewController::setGalleryScreenMaker(nullptr);
        HXSettingsManager::sharedSettings().setGalleryKillSwitch(false);
        HomeTrayTest::TearDown();
    }
    template <class T>
    std::shared_ptr<T> onScreen(std::shared_ptr<T> screen) {
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(screen));
        window->makeKeyAndVisible();
        runFor(0.05);
        return screen;
    }
    // Each made tab screen counted, and the group it was last handed.
    void countTabs() {
        HXGroupTrayViewController::setMembersScreenMaker([this] {
            ++membersMade;
            auto screen = std::make_shared<HXBaseViewController>();
            return HXGroupTrayTab{screen, [this](const std::shared_ptr<HXGroup>& g) { membersGroup = g; }};
        });
        HXGroupTrayViewController::setGalleryScreenMaker([this] {
            ++galleriesMade;
            auto screen = std::make_shared<HXBaseViewController>();
            return HXGroupTrayTab{screen, [this](const std::shared_ptr<HXGroup>& g) { galleryGroup = g; }};
        });
    }
    static std::shared_ptr<HXRelationship> storeRelationship(const std::string& id, const std::string& name, bool hidden = false) {
        HXDataManager::sharedInstance().mainContext();
        auto r = HXRelationship::fetchOrInsertWithId(id);
        r->setRelationshipId(id);
        r->setUserId("u" + id);
        r->setName(name);
        r->setSortLetter(name.substr(0, 1));
        r->setHiddenValue(hidden);
        HXDataManager::sharedInstance().save();
        return r;
    }
    int membersMade = 0, galleriesMade = 0;
    std::shared_ptr<HXGroup> membersGroup, galleryGroup;
};

TEST_F(GroupTrayAndContactsTest, TrayWithoutGalleryShowsMembersAloneFromTheTop) {
    HXSettingsManager::sharedSettings().setGalleryKillSwitch(true);
    countTabs();
    auto group = storeGroup("g1", "Climbers", 10);
    auto tray = HXGroupTrayViewController::create();
    tray->setLeftIndent(40);
    tray->setGroup(group);
    onScreen(tray);
    EXPECT_TRUE(tray->galleryKill());
    EXPECT_FALSE(tray->tabBar());
    auto members = tray->groupDetails();
    ASSERT_TRUE(members->view()->superview());
    CGRect f = members->view()->frame();
    CGRect b = tray->view()->bounds();
    EXPECT_EQ(f.origin.y, b.origin.y);
    EXPECT_EQ(f.origin.x, 40);
    EXPECT_EQ(f.size.width, b.size.width - 40);
    EXPECT_EQ(f.size.height, b.size.height);
    EXPECT_EQ(galleriesMade, 0);
    EXPECT_EQ(membersGroup, group);
    // A selection that names the gallery's index never reaches it.
    tray->tabBarChangedSelection();
    EXPECT_EQ(galleriesMade, 0);
    EXPECT_TRUE(tray->navigationController()->isNavigationBarHidden());
}

TEST_F(GroupTrayAndContactsTest, TrayTabsSwitchAndMemoryWarningDropsTheHiddenTab) {
    countTabs();
    auto group = storeGroup("g1", "Climbers", 10);
    auto tray = HXGroupTrayViewController::create();
    tray->setGroup(group);
    onScreen(tray);
    ASSERT_TRUE(tray->tabBar());
    EXPECT_EQ(tray->tabBar()->numberOfTabs(), 2);
    EXPECT_EQ(tray->tabBar()->frame().size.height, 44.0);
    EXPECT_TRUE(tray->groupDetails()->view()->superview());
    ASSERT_TRUE(writePicture("group-tray"));

    tray->tabBar()->setSelectedIndex(1);
    tray->tabBar()->sendActionsForControlEvents(UIControlEventValueChanged);
    auto gallery = tray->groupGallery();
    EXPECT_EQ(galleryGroup, group);
    EXPECT_TRUE(gallery->view()->superview());
    EXPECT_FALSE(tray->groupDetails()->view()->superview());
    EXPECT_EQ(gallery->view()->frame().origin.y, 44.0);

    tray->tabBar()->setSelectedIndex(0);
    tray->tabBar()->sendActionsForControlEvents(UIControlEventValueChanged);
    EXPECT_TRUE(tray->groupDetails()->view()->superview());
    EXPECT_FALSE(gallery->view()->superview());

    // Members on screen: the warning drops the gallery, which comes back made anew with the group.
    tray->didReceiveMemoryWarning();
    EXPECT_FALSE(tray->hasGroupGallery());
    EXPECT_TRUE(tray->hasGroupDetails());
    galleryGroup.reset();
    tray->tabBar()->setSelectedIndex(1);
    tray->tabBar()->sendActionsForControlEvents(UIControlEventValueChanged);
    EXPECT_EQ(galleriesMade, 2);
    EXPECT_EQ(galleryGroup, group);

    // A new group replaces the strip; the next appearance lays it out again.
    auto other = storeGroup("g2", "Runners", 5);
    auto oldBar = tray->tabBar();
    tray->setGroup(other);
    EXPECT_NE(tray->tabBar(), oldBar);
    EXPECT_FALSE(oldBar->superview());
    EXPECT_EQ(membersGroup, other);
    tray->viewWillAppear(false);
    EXPECT_TRUE(tray->tabBar()->superview());
}

TEST_F(GroupTrayAndContactsTest, ContactsListSectionsHeadersAndHiddenRelationships) {
    for (auto name : {"Bea", "Abe", "Amy"}) storeRelationship(std::string("r") + name, name);
    storeRelationship("rHid", "Ann", true);
    // The service's answer waits, so that the list is first seen with the stored contacts alone.
    emulator->delayNext(300, 2, "relationships");
    auto list = onScreen(HXContactsListViewController::initWithStyle(UITableViewStylePlain));
    ASSERT_TRUE(waitUntil([&] { return list->frc != nullptr; }));
    auto table = list->tableView();
    auto names = [&] {
        std::vector<std::string> out;
        for (NSInteger s = 0; s < table->numberOfSections(); ++s)
            for (NSInteger r = 0; r < table->numberOfRowsInSection(s); ++r) {
                auto rel = std::dynamic_pointer_cast<HXRelationship>(list->dataForTableAtIndexPath(table.get(), NSIndexPath{size_t(s), size_t(r)}));
                out.push_back(list->tableViewTitleForHeaderInSection(table.get(), s) + ":" + (rel ? rel->name().value_or("") : "?"));
            }
        return out;
    };
    // Short lists show no letter headers.
    ASSERT_TRUE(waitUntil([&] { return names().size() >= 3; }));
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(list->tableViewHeightForHeaderInSection(table.get(), 0), 0.0);
    // The service's contacts, fetched once the list shows, join it under their letters.
    ASSERT_TRUE(waitUntil([&] { return names().size() == 8; })) << testing::PrintToString(names());
    EXPECT_EQ(names(), (std::vector<std::string>{"A:Abe", "A:Alice Moreau", "A:Amy", "B:Bea", "B:Bruno Silva", "C:Chen Wei",
                                                 "D:Dana Kowalski", "E:Emeka Obi"}));
    EXPECT_EQ(table->numberOfSections(), 5);
    EXPECT_EQ(list->tableViewHeightForHeaderInSection(table.get(), 0), 20.0);
    ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(screenshotPath("contacts-list"), 0.0, 5.0));
}

TEST_F(GroupTrayAndContactsTest, ContactsListOpensAConversationOrLoadsTheUserFirst) {
    storeRelationship("r1", "Abe");
    storeRelationship("r2", "Bea");
    auto user = HXUser::fetchOrInsertWithId("ur1");
    user->setUserId(std::string("ur1"));
    user->setName(std::string("Abe"));
    HXDataManager::sharedInstance().save();
    auto list = onScreen(HXContactsListViewController::initWithStyle(UITableViewStylePlain));
    ASSERT_TRUE(waitUntil([&] { return list->frc != nullptr; }));
    auto nav = list->navigationController();

    list->tableViewDidSelectRowAtIndexPath(list->tableView().get(), NSIndexPath{0, 0});
    auto sheet = std::dynamic_pointer_cast<UINavigationController>(nav->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->modalPresentationStyle(), UIModalPresentationFormSheet);
    auto chat = std::dynamic_pointer_cast<HXDirectMessageChatViewController>(sheet->topViewController());
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->navigationItem()->leftBarButtonItem());
    nav->dismissViewControllerAnimatedCompletion(false, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !nav->presentedViewController(); }));

    list->tableViewDidSelectRowAtIndexPath(list->tableView().get(), NSIndexPath{1, 0});
    sheet = std::dynamic_pointer_cast<UINavigationController>(nav->presentedViewController());
    ASSERT_TRUE(sheet);
    auto loading = std::dynamic_pointer_cast<HXLoadingViewController>(sheet->viewControllers().front());
    ASSERT_TRUE(loading);
    EXPECT_TRUE(loading->modal());
    nav->dismissViewControllerAnimatedCompletion(false, nullptr);
    waitUntil([&] { return !nav->presentedViewController(); });
}

}  // namespace
