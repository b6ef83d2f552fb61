// The group tray's tabs (gallery switched on and off, switching, memory warnings, a new group on
// a tray on screen) and the contacts list's sections, headers and opening a conversation, with
// pictures of both.
#include "Tests/Classes/Controllers/HomeTrayTestFixture.h"

#include "Classes/Controllers/Chat/HXDirectMessageChatViewController.h"
#include "Classes/Controllers/Groups/HXContactsListViewController.h"
#include "Classes/Controllers/Groups/HXGroupDetailsViewController.h"
#include "Classes/Controllers/Groups/HXGroupHeaderView.h"
#include "Classes/Controllers/Groups/HXGroupTrayViewController.h"
#include "Classes/Controllers/Media/HXGroupGalleryViewController.h"
#include "Classes/Controllers/Media/HXTileImageView.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Controllers/Shell/HXLoadingViewController.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Network/HXUpdateGroupOperation.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Tests/Support/ScreenChecks.h"
#include "Classes/Views/HXTabBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"

using namespace HuxloTest;

namespace {

// Puts the tray or the contacts list on screen by itself, with stored groups and relationships
// behind it. The picture of the tray is the exception: it goes through the view manager's real
// deck.
class GroupTrayAndContactsTest : public HomeTrayTest {
protected:
    void TearDown() override {
        // The switch lives in the shared settings and would outlast the test. Turning it off here
        // and not in the test body also covers a test that stopped at a failed ASSERT.
        HXSettingsManager::sharedSettings().setGalleryKillSwitch(false);
        HomeTrayTest::TearDown();
    }
    // Puts the screen at the root of a navigation controller in a new window kept in the fixture's
    // `window`, so the hierarchy stays alive after the return. The short run lets the first
    // appearance and layout happen. The screen is handed back with its own type, so calls can be
    // chained.
    template <class T>
    std::shared_ptr<T> onScreen(std::shared_ptr<T> screen) {
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXNavigationController::navigationControllerWithRootViewController(screen));
        window->makeKeyAndVisible();
        runFor(0.05);
        return screen;
    }
    static std::shared_ptr<HXGroupDetailsViewController> detailsOf(HXGroupTrayViewController& tray) {
        return std::dynamic_pointer_cast<HXGroupDetailsViewController>(tray.groupDetails());
    }
    // groupGallery() makes the gallery if there is none yet. Where the test asks whether a gallery
    // exists at all, it must call hasGroupGallery() first, or this helper would create what it is
    // looking for.
    static std::shared_ptr<HXGroupGalleryViewController> galleryOf(HXGroupTrayViewController& tray) {
        return std::dynamic_pointer_cast<HXGroupGalleryViewController>(tray.groupGallery());
    }
    // Stores a contact whose other fields are derived from the arguments: id "r1" gives user id
    // "ur1", and the name "Bea" gives the sort letter "B", which decides its section. The letter
    // is the name's first byte, so names here should start with a plain ASCII letter.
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
};

TEST_F(GroupTrayAndContactsTest, TrayWithoutGalleryShowsMembersAloneFromTheTop) {
    // Set before the tray is created, so that the tray is built without its tab strip from the
    // start.
    HXSettingsManager::sharedSettings().setGalleryKillSwitch(true);
    auto group = storeGroup("g1", "Climbers", 10);
    auto tray = HXGroupTrayViewController::create();
    tray->setLeftIndent(40);
    tray->setGroup(group);
    onScreen(tray);
    EXPECT_TRUE(tray->galleryKill());
    EXPECT_FALSE(tray->tabBar());
    auto members = detailsOf(*tray);
    ASSERT_TRUE(members);
    ASSERT_TRUE(members->view()->superview());
    CGRect f = members->view()->frame();
    CGRect b = tray->view()->bounds();
    // With no strip the members start at the very top. The indent takes 40 points from the left
    // and from the width: 320 points leave 280, starting at x 40.
    EXPECT_EQ(f.origin.y, b.origin.y);
    EXPECT_EQ(f.origin.x, 40);
    EXPECT_EQ(f.size.width, b.size.width - 40);
    EXPECT_EQ(f.size.height, b.size.height);
    // hasGroupGallery() only asks; groupGallery() here would create the very object whose absence
    // is checked.
    EXPECT_FALSE(tray->hasGroupGallery());
    EXPECT_EQ(members->group(), group);
    // A selection that names the gallery's index never reaches it.
    tray->tabBarChangedSelection();
    EXPECT_FALSE(tray->hasGroupGallery());
    EXPECT_TRUE(tray->navigationController()->isNavigationBarHidden());
}

TEST_F(GroupTrayAndContactsTest, TrayTabsSwitchAndMemoryWarningDropsTheHiddenTab) {
    auto group = storeGroup("g1", "Climbers", 10);
    auto tray = HXGroupTrayViewController::create();
    tray->setGroup(group);
    onScreen(tray);
    ASSERT_TRUE(tray->tabBar());
    EXPECT_EQ(tray->tabBar()->numberOfTabs(), 2);
    EXPECT_EQ(tray->tabBar()->frame().size.height, 44.0);
    ASSERT_TRUE(detailsOf(*tray));
    EXPECT_EQ(detailsOf(*tray)->group(), group);
    EXPECT_TRUE(tray->groupDetails()->view()->superview());
    EXPECT_FALSE(tray->hasGroupGallery()) << "the gallery is made when its tab is first chosen";

    tray->tabBar()->setSelectedIndex(1);
    // The index is set first and the event sent after it: the tray's handler takes no argument and
    // has to read the choice from the bar.
    tray->tabBar()->sendActionsForControlEvents(UIControlEventValueChanged);
    auto gallery = galleryOf(*tray);
    ASSERT_TRUE(gallery);
    EXPECT_EQ(gallery->group(), group);
    EXPECT_TRUE(gallery->view()->superview());
    // Only the chosen tab's view is in the hierarchy. The other screen leaves its superview, but
    // the tray keeps its controller.
    EXPECT_FALSE(tray->groupDetails()->view()->superview());
    // The content starts where the 44-point strip ends.
    EXPECT_EQ(gallery->view()->frame().origin.y, 44.0);

    tray->tabBar()->setSelectedIndex(0);
    tray->tabBar()->sendActionsForControlEvents(UIControlEventValueChanged);
    EXPECT_TRUE(tray->groupDetails()->view()->superview());
    EXPECT_FALSE(gallery->view()->superview());

    // Members on screen: the warning drops the gallery, which comes back made anew with the group.
    tray->didReceiveMemoryWarning();
    EXPECT_FALSE(tray->hasGroupGallery());
    EXPECT_TRUE(tray->hasGroupDetails());
    tray->tabBar()->setSelectedIndex(1);
    tray->tabBar()->sendActionsForControlEvents(UIControlEventValueChanged);
    auto again = galleryOf(*tray);
    ASSERT_TRUE(again);
    // The local pointer still holds the old gallery here, so the new one cannot have been given
    // the same address and the comparison means something. It is let go only afterwards.
    EXPECT_NE(again, gallery);
    EXPECT_EQ(again->group(), group);
    gallery.reset();

    // A new group replaces the strip; the next appearance lays it out again.
    auto other = storeGroup("g2", "Runners", 5);
    // The old bar is held for the same reason, and also to see that it was taken out of its
    // superview.
    auto oldBar = tray->tabBar();
    tray->setGroup(other);
    EXPECT_NE(tray->tabBar(), oldBar);
    EXPECT_FALSE(oldBar->superview());
    // The Members screen already exists, so the new group has to reach it as well as the strip.
    EXPECT_EQ(detailsOf(*tray)->group(), other);
    tray->viewWillAppear(false);
    EXPECT_TRUE(tray->tabBar()->superview());
}

// The tray as a person opens it: a group's conversation in the deck, then the right tray, with
// the real Members screen of the emulator's group under its two tabs.
TEST_F(GroupTrayAndContactsTest, PictureOfTheTrayBesideAGroupInTheDeck) {
    // Nine photos make three full rows of three tiles. They are sent before the gallery is first
    // opened, so its first page has them.
    for (int i = 0; i < 9; ++i)
        emulator->injectMessage({{"group_id", "2001"}, {"user_id", "1005"}, {"text", "pic " + std::to_string(i)}, {"at", 1000000 + i},
                                 {"attachments", nlohmann::json::array({{{"type", "image"},
                                                                         {"url", "{base}/image-store/gallery" + std::to_string(i)}}})}});
    HXDataManager::sharedInstance().mainContext();
    // No delegate is given; the test watches the store until the group and at least four members
    // are in it.
    HXUpdateGroupOperation::spawnForGroupIdWithDelegate("2001", {});
    ASSERT_TRUE(waitUntil([] { auto g = HXGroup::groupWithId(std::string("2001")); return g && g->members().size() >= 4; }, 60))
        << "the emulator's group with its members stored";
    // A photo viewer an earlier test opened may have left the status bar hidden.
    UIApplication::sharedApplication()->setStatusBarHiddenWithAnimation(false, UIStatusBarAnimationNone);
    window = UIWindow::create(UIScreen::mainScreen()->bounds());
    // The view manager's own controller is the root here, unlike in onScreen(), so the tray gets
    // its indent and its neighbour from the real deck.
    window->setRootViewController(HXViewManager::sharedManager().mainViewController());
    window->makeKeyAndVisible();
    auto& views = HXViewManager::sharedManager();
    views.bootstrap();
    views.showGroup("2001");
    auto phone = views.iPhoneController();
    ASSERT_TRUE(phone && phone->rightController());
    phone->showRight();
    std::shared_ptr<HXGroupTrayViewController> tray;
    std::shared_ptr<HXGroupDetailsViewController> members;
    // Everything is looked up afresh on each pass, because the right side may still be changing
    // its screens. The wait ends once the tray is open, the members' fetch controller exists and
    // their view is in a window; the pointers then stay filled for the checks below.
    ASSERT_TRUE(waitUntil([&] {
        auto nav = std::dynamic_pointer_cast<UINavigationController>(phone->rightController());
        tray = nav ? std::dynamic_pointer_cast<HXGroupTrayViewController>(nav->topViewController()) : nullptr;
        members = tray ? detailsOf(*tray) : nullptr;
        return phone->isRightShowing() && members && members->frc && members->view()->window();
    }, 60)) << "the right tray open with the group's Members screen";
    runFor(1.0);
    auto& host = UIScreenHost::shared();
    // The frame is drawn from the whole screen, so other windows left visible would add their
    // pixels to the counts.
    for (const auto& w : UIApplication::sharedApplication()->windows())
        if (w != window) w->setHidden(true);
    ASSERT_TRUE(host.settleAndWritePNG(screenshotPath("group-tray"), 0.0, 5.0));
    cairo_surface_t* frame = host.renderFrame();
    ASSERT_TRUE(frame);

    // The tab strip runs from the tray's indent (the centre's 44-point strip to its left) over 44
    // points; its two icons are drawn in it.
    ASSERT_TRUE(tray->tabBar());
    // Converted to window coordinates, so that the same numbers serve as positions in the rendered
    // frame.
    CGRect bar = tray->tabBar()->convertRectToView(tray->tabBar()->bounds(), nullptr);
    EXPECT_EQ(bar.origin.x, 44);
    EXPECT_EQ(bar.origin.y, 20) << "under the status bar";
    EXPECT_EQ(bar.size.height, 44);
    EXPECT_EQ(bar.size.width, 276);
    EXPECT_EQ(tray->tabBar()->selectedIndex(), 0) << "Members first and chosen";
    // The strip's own background is the reference, sampled at its lower left corner (x 46, y 61),
    // away from the icons. The count is thus of whatever differs from that background, and the
    // strip's colour needs no fixed value here.
    const int strip = inkIn(frame, CGRectMake(bar.origin.x, bar.origin.y, bar.size.width, bar.size.height),
                            pixelAt(frame, bar.origin.x + 2, bar.origin.y + bar.size.height - 3));
    EXPECT_GT(strip, 200) << "the tabs' icons and titles";
    // Below the strip the Members screen: the square header over the visible width, then the
    // member bar with "members-label" in white.
    CGRect content = members->view()->convertRectToView(members->view()->bounds(), nullptr);
    EXPECT_EQ(content.origin.x, 44);
    EXPECT_EQ(content.origin.y, bar.origin.y + 44);
    auto header = members->headerView()->convertRectToView(members->headerView()->bounds(), nullptr);
    EXPECT_EQ(header.size.height, 276) << "a square over the tray's visible width";
    // The search area begins 4 points below the header and 4 points right of the tray's edge at
    // 44. The tolerance of 30 also takes in the softened edges of the letters.
    EXPECT_GT(countNear(frame, CGRectMake(48, header.origin.y + header.size.height + 4, 200, 36), 255, 255, 255, 30), 60)
        << "the white members title in the bar under the header";
    // The centre's strip at the left is the conversation (its light table), not the tray colour.
    Pixel centre = pixelAt(frame, 20, 300);
    EXPECT_FALSE(centre.near(57, 66, 71, 255, 8)) << centre.str();
    Pixel trayFill = pixelAt(frame, 300, 120);
    EXPECT_TRUE(trayFill.near(57, 66, 71, 255, 6)) << "the header's dark square without a picture " << trayFill.str();
    // The toolbar pinned at the bottom: the edit button at the left, the alerts switch's green at the right.
    EXPECT_GT(countNear(frame, CGRectMake(250, 524, 70, 44), 150, 202, 48, 30), 200) << "the alerts switch on";
    EXPECT_GT(inkIn(frame, CGRectMake(50, 530, 60, 32), pixelAt(frame, 50, 566), 40), 60) << "the edit button";

    // The Gallery tab chosen as a person taps it: the group's pictures in a grid of tiles under
    // the strip, the strip's second tab now the chosen one.
    CGRect galleryTab = CGRectMake(bar.origin.x + bar.size.width * 3 / 4 - 20, bar.origin.y + 4, 40, 36);
    // Counted before the tap, so the later check compares the icon with itself and needs no
    // absolute number of pixels.
    const int galleryIconBefore = countNear(frame, galleryTab, 39, 163, 240, 40);
    host.pointerDown({bar.origin.x + bar.size.width * 3 / 4, bar.origin.y + 22});
    host.pointerUp({bar.origin.x + bar.size.width * 3 / 4, bar.origin.y + 22});
    std::shared_ptr<HXGroupGalleryViewController> gallery;
    ASSERT_TRUE(waitUntil([&] {
        // Asking hasGroupGallery() first keeps this wait from creating the gallery itself, which
        // would hide a tap that had no effect.
        gallery = tray->hasGroupGallery() ? galleryOf(*tray) : nullptr;
        if (!gallery || !gallery->hasLoaded() || gallery->isLoading() || !gallery->view()->window()) return false;
        for (auto& t : gallery->gridView()->visibleTiles()) {
            auto v = std::dynamic_pointer_cast<HXTileImageView>(t);
            if (!v || !v->imageView()->image()) return false;
        }
        // With no visible tiles the loop above has nothing to reject, so an empty grid must be
        // turned away here.
        return !gallery->gridView()->visibleTiles().empty();
    }, 60)) << "the gallery's tiles loaded";
    EXPECT_EQ(tray->tabBar()->selectedIndex(), 1);
    runFor(0.3);
    ASSERT_TRUE(host.settleAndWritePNG(screenshotPath("group-tray-gallery"), 0.0, 5.0));
    // The earlier frame shows the Members tab; the checks below need one drawn after the switch.
    frame = host.renderFrame();
    CGRect grid = gallery->view()->convertRectToView(gallery->view()->bounds(), nullptr);
    EXPECT_EQ(grid.origin.x, 44);
    EXPECT_EQ(grid.origin.y, bar.origin.y + 44);
    EXPECT_GT(countNear(frame, galleryTab, 39, 163, 240, 40), galleryIconBefore + 20) << "the Gallery icon drawn chosen";
    int tiles = 0;
    for (auto& t : gallery->gridView()->visibleTiles()) {
        CGRect r = t->convertRectToView(t->bounds(), nullptr);
        // Tiles cut off by the screen's bottom or lying partly above the grid are left out, since
        // not all of their pixels can be seen.
        if (r.origin.y + r.size.height > 568 || r.origin.y < grid.origin.y) continue;
        EXPECT_GE(r.origin.x, 44);
        // The reference is the tray's fill colour and the bound grows with the tile's area, so a
        // tile showing only the bare background fails.
        EXPECT_GT(inkIn(frame, r, Pixel{57, 66, 71, 255}), int(r.size.width * r.size.height)) << "a tile's picture";
        ++tiles;
    }
    // Makes sure that at least a row's worth of tiles was measured and not all were skipped above.
    EXPECT_GE(tiles, 3);
}

TEST_F(GroupTrayAndContactsTest, ContactsListSectionsHeadersAndHiddenRelationships) {
    for (auto name : {"Bea", "Abe", "Amy"}) storeRelationship(std::string("r") + name, name);
    // Ann is stored as hidden. If she were listed she would appear as "A:Ann" in the exact
    // comparison below.
    storeRelationship("rHid", "Ann", true);
    // The service's answer waits, so that the list is first seen with the stored contacts alone.
    emulator->delayNext(300, 2, "relationships");
    auto list = onScreen(HXContactsListViewController::initWithStyle(UITableViewStylePlain));
    ASSERT_TRUE(waitUntil([&] { return list->frc != nullptr; }));
    auto table = list->tableView();
    // Flattens the table into one string per row, header letter first, such as "A:Abe". A row
    // without a relationship becomes "?", so a mismatch shows in the printed list.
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
    // Abe and Amy share section A and Bea is alone in B. Three rows give a header height of 0; the
    // eight rows further down give 20.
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
    // Only Abe's user is stored: "ur1" belongs to relationship "r1". Bea's "ur2" is missing, and
    // that difference decides between a conversation and the loading screen.
    auto user = HXUser::fetchOrInsertWithId("ur1");
    user->setUserId(std::string("ur1"));
    user->setName(std::string("Abe"));
    HXDataManager::sharedInstance().save();
    auto list = onScreen(HXContactsListViewController::initWithStyle(UITableViewStylePlain));
    ASSERT_TRUE(waitUntil([&] { return list->frc != nullptr; }));
    auto nav = list->navigationController();

    // Abe and Bea are the first rows of sections A and B. They stay first if the service's
    // contacts join meanwhile, because Abe sorts before Alice Moreau and Bea before Bruno Silva.
    list->tableViewDidSelectRowAtIndexPath(list->tableView().get(), NSIndexPath{0, 0});
    auto sheet = std::dynamic_pointer_cast<UINavigationController>(nav->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->modalPresentationStyle(), UIModalPresentationFormSheet);
    auto chat = std::dynamic_pointer_cast<HXDirectMessageChatViewController>(sheet->topViewController());
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->navigationItem()->leftBarButtonItem());
    // The first sheet has to be gone before the second row is tapped, or presentedViewController()
    // could still return it.
    nav->dismissViewControllerAnimatedCompletion(false, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !nav->presentedViewController(); }));

    list->tableViewDidSelectRowAtIndexPath(list->tableView().get(), NSIndexPath{1, 0});
    sheet = std::dynamic_pointer_cast<UINavigationController>(nav->presentedViewController());
    ASSERT_TRUE(sheet);
    // The sheet's root is the loading screen, marked as modal, in the place where the first row's
    // sheet had the conversation.
    auto loading = std::dynamic_pointer_cast<HXLoadingViewController>(sheet->viewControllers().front());
    ASSERT_TRUE(loading);
    EXPECT_TRUE(loading->modal());
    nav->dismissViewControllerAnimatedCompletion(false, nullptr);
    // This wait only lets the sheet leave before the teardown; its result is not checked.
    waitUntil([&] { return !nav->presentedViewController(); });
}

}  // namespace
