// The new-group screen against the service emulator: naming rules, the create request's body,
// the hand-over to the new group's chat screen, people picked before the group exists and added
// once it does (read back from what the emulator recorded), bounded retries and leaving.

#include "Tests/Classes/Controllers/ContactSelectorTestFixture.h"

#include "Classes/Controllers/Chat/HXGroupChatViewController.h"
#include "Classes/Controllers/Groups/HXNameNewGroupViewController.h"
#include "Classes/Singletons/HXGroupMembersManager.h"
#include "Classes/Views/HXTextField.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UINavigationItem.h"

using namespace HuxloTest;

// Only the create request itself (the client also reads the list of groups).
constexpr const char* kCreatePath = "/\\/groups$/";

namespace {

// Runs the real screen inside the real view manager. A test opens the screen with
// showNewGroupScreen, queues a fault, delay or canned answer in the emulator, submits a name with
// name(), then waits for the view manager's centre screen to change and counts the requests the
// emulator recorded. Faults have to be queued before the name is submitted, because submitting
// sends the request.
class NewGroupTest : public ContactSelectorTest {
protected:
    void SetUp() override {
        ContactSelectorTest::SetUp();
        // A fault queued by an earlier test but never used up must not hit this test's requests.
        emulator->clearFaults();
        NSUserDefaults::standardUserDefaults().setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    }
    static HXViewManager& views() { return HXViewManager::sharedManager(); }
    void showNewGroupScreen() {
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(views().mainViewController());
        window->makeKeyAndVisible();
        views().bootstrap();
        // The hook has to be in place before startAGroup, which is expected to bring the screen up
        // through it.
        HXGroupMembersManager::sharedManager().showNewGroupView = [] { views().showNewGroupView(); };
        HXGroupMembersManager::sharedManager().startAGroup();
        // The cast gives null if another screen ended up in the centre, which the next line
        // catches.
        screen = std::dynamic_pointer_cast<HXNameNewGroupViewController>(views().centerController());
        ASSERT_TRUE(screen);
        // The name field exists only once the view has loaded, and field() dereferences it without
        // a check.
        ASSERT_TRUE(waitUntil([&] { return screen->isViewLoaded() && screen->newGroupNameField(); }));
        runFor(0.1);
    }
    HXTextField& field() { return *screen->newGroupNameField(); }
    // Types the name as the keyboard would. The final newline stands for the return key and
    // submits it.
    void name(const std::string& text) {
        field().becomeFirstResponder();
        field().insertText(text);
        field().insertText("\n");
    }
    // Null until the new group's chat screen has taken the centre, so tests poll it to wait for
    // the hand-over.
    static std::shared_ptr<HXGroupChatViewController> chatScreen() {
        return std::dynamic_pointer_cast<HXGroupChatViewController>(views().centerController());
    }
    std::shared_ptr<HXNameNewGroupViewController> screen;
};

TEST_F(NewGroupTest, NameLengthAndBlankNames) {
    showNewGroupScreen();
    field().becomeFirstResponder();
    // 59 letters and an é make 60 characters but 61 bytes in UTF-8. A limit counted in bytes would
    // already refuse the é.
    field().insertText(std::string(59, 'a') + "é");
    EXPECT_EQ(60u, NSString::length(field().text()));
    field().insertText("b");
    EXPECT_EQ(60u, NSString::length(field().text())) << "a 61st character is refused";
    field().setText("   ");
    // A name of nothing but spaces is refused at the return key: no request goes out and the
    // popover for adding members doesn't open.
    EXPECT_FALSE(screen->textFieldShouldReturn(&field()));
    // Gives a request sent by mistake time to reach the emulator before it is looked for.
    runFor(0.2);
    EXPECT_TRUE(emulator->posted("groups", "POST").empty());
    EXPECT_FALSE(screen->addMembersPopover());
}

TEST_F(NewGroupTest, CreatingWithNobodyPickedOpensTheNewGroup) {
    showNewGroupScreen();
    emulator->clearPosted();
    name("  Hike Crew ");
    // The title is trimmed for display, while the request and the stored group further down keep
    // the spaces exactly as typed.
    EXPECT_EQ("Hike Crew", screen->title());
    // The name field gives way to the plain title once the name is submitted.
    EXPECT_FALSE(screen->navigationItem()->titleView());
    ASSERT_TRUE(screen->addMembersPopover());
    ASSERT_TRUE(waitUntil([] { return chatScreen() != nullptr; }, 60));
    auto posts = emulator->posted("/groups", "POST");
    ASSERT_EQ(1u, posts.size());
    auto body = posts[0]["body"]["group"];
    EXPECT_EQ("  Hike Crew ", body["name"]);
    EXPECT_EQ("private", body["type"]);
    // Checked before the null test because indexing a missing key in this JSON type adds it as
    // null, so is_null alone would pass even if the key had never been sent.
    ASSERT_TRUE(body.contains("avatar_url"));
    EXPECT_TRUE(body["avatar_url"].is_null());
    // Unlike the picture's address, which is sent as null, this key is left out altogether.
    EXPECT_FALSE(body.contains("brand_id"));
    EXPECT_EQ(std::optional<std::string>("  Hike Crew "), chatScreen()->group()->name());
}

TEST_F(NewGroupTest, PeoplePickedBeforeTheGroupExistsAreAddedWhenItArrives) {
    auto ann = storeContact("Ann", "Lee", {"+15555550161"});
    // Bob has only an email address and Ann only a phone number, so both ways of adding a person
    // are covered.
    auto bob = storeContact("Bob", "Ray", {}, {"bob.ray@example.test"});
    showNewGroupScreen();
    // Holds the create answer back, so the picking below is over before the group exists. The
    // pattern ends at /groups, so the later request to add members isn't delayed.
    emulator->delayNext(1500, 1, kCreatePath);
    name("Book Club");
    auto popover = screen->addMembersPopover();
    ASSERT_TRUE(popover);
    popover->addMembers();
    auto selector = popover->contactSelector();
    ASSERT_TRUE(selector);
    ASSERT_TRUE(waitUntil([&] { return selector->hasList(); }));
    selector->selectedContact(ann->phoneNumbers().front());
    selector->selectedContact(bob->emailAddresses().front());
    selector->returnSelectedContacts();
    // The picks are kept in the popover, since there is no group to add them to yet.
    EXPECT_TRUE(popover->isWaitingOnGroupCreation());
    EXPECT_EQ(NSString::formatWithArguments(NSLocalizedString("member-waiting-to-be-added-plural"), {2LL}),
              popover->onlyMemberLabel()->text());
    EXPECT_EQ(NSLocalizedString("Try again"), *popover->shareButton()->title());
    // Leaving is held back while they wait.
    screen->popoverViewTappedCloseButton(popover.get());
    // The close button was tapped with two people still waiting, and the screen must stay where it
    // is.
    EXPECT_FALSE(chatScreen());
    // This request can go out only after the create answer has brought the group it adds to.
    ASSERT_TRUE(waitUntil([&] { return !emulator->posted("members/add", "POST").empty(); }, 60));
    auto added = emulator->posted("members/add", "POST")[0]["body"]["members"];
    ASSERT_EQ(2u, added.size());
    ASSERT_TRUE(waitUntil([] { return chatScreen() != nullptr; }, 60));
    // What the emulator recorded for the group.
    std::string id = *chatScreen()->group()->groupId();
    // The path recorded for the create request, with the group's id added, is where the emulator
    // serves that group.
    std::string createPath = emulator->posted("/groups", "POST")[0]["path"];
    auto group = emulator->get(createPath + "/" + id).json();
    std::vector<std::string> names;
    // Falls back from nickname to name to an empty string, so an entry without either key fails
    // the search below instead of throwing.
    for (auto& m : group["response"]["members"]) names.push_back(m.value("nickname", m.value("name", "")));
    EXPECT_NE(std::find(names.begin(), names.end(), "Ann Lee"), names.end()) << group.dump();
    EXPECT_NE(std::find(names.begin(), names.end(), "Bob Ray"), names.end()) << group.dump();
}

TEST_F(NewGroupTest, FailuresAreRetriedAFewTimesThenGiveUp) {
    showNewGroupScreen();
    // One failure more than the screen may try. An attempt too many would fail as well and show up
    // in the count, instead of succeeding and hiding the mistake.
    emulator->failNext(HXNameNewGroupViewController::kMaximumAttempts + 1, 422, kCreatePath);
    emulator->clearPosted();
    name("Never");
    // After the last failure the screen gives up and the welcome view comes back.
    ASSERT_TRUE(waitUntil([&] { return views().centerControllerIsWelcomeView(); }, 60));
    EXPECT_EQ(size_t(HXNameNewGroupViewController::kMaximumAttempts), emulator->posted("/groups", "POST").size());
    // The failure notice hides itself.
    EXPECT_TRUE(waitUntil([] { return !HXAlertView::isBoxOnScreen(); }, 60));
}

TEST_F(NewGroupTest, AnAnswerWithoutTheGroupIsNotAskedAgain) {
    showNewGroupScreen();
    // The status reports success but the answer holds no group. Asking again could create a second
    // group, so this must end the attempt without a retry.
    emulator->answerNext(1, 201, {{"response", nlohmann::json::object()}}, kCreatePath);
    emulator->clearPosted();
    name("Ghost");
    ASSERT_TRUE(waitUntil([&] { return views().centerControllerIsWelcomeView(); }, 60))
        << screen->attempts() << screen->startedNewGroupRequest() << (screen->navigationController() != nullptr)
        << typeid(*views().centerController()).name();
    // Long enough for a wrongly scheduled retry to show up in the count.
    runFor(0.8);
    EXPECT_EQ(1u, emulator->posted("/groups", "POST").size());
}

TEST_F(NewGroupTest, LeavingBetweenAFailureAndItsRetrySendsNothingMore) {
    showNewGroupScreen();
    emulator->failNext(1, 500, kCreatePath);
    emulator->clearPosted();
    name("Gone");
    // Waits for the gap between attempts: the first request has been recorded and none is under
    // way, so its failure has been handled and the retry is still to come.
    ASSERT_TRUE(waitUntil([&] { return emulator->posted("/groups", "POST").size() == 1 && !screen->startedNewGroupRequest(); }, 60))
        << emulator->posted("/groups").dump() << screen->attempts();
    screen->popoverViewTappedCloseButton(screen->addMembersPopover().get());
    EXPECT_TRUE(views().centerControllerIsWelcomeView());
    // Lets the time of the retry go by, to show that leaving cancelled it.
    runFor(0.8);
    EXPECT_EQ(1u, emulator->posted("/groups", "POST").size());
}

TEST_F(NewGroupTest, PictureWithTokens) {
    auto ann = storeContact("Ann", "Lee", {"+15555550161"});
    auto bob = storeContact("Bob", "Ray", {}, {"bob.ray@example.test"});
    showNewGroupScreen();
    // A long delay keeps the popover and the contact selector up while both pictures are taken.
    emulator->delayNext(3000, 1, kCreatePath);
    name("Book Club");
    auto popover = screen->addMembersPopover();
    ASSERT_TRUE(popover);
    // Lets the popover settle before it is drawn.
    runFor(0.4);
    EXPECT_TRUE(writePicture("new-group-popover"));
    popover->addMembers();
    auto selector = popover->contactSelector();
    ASSERT_TRUE(waitUntil([&] { return selector->hasList(); }));
    selector->selectedContact(ann->phoneNumbers().front());
    selector->selectedContact(bob->emailAddresses().front());
    runFor(0.7);
    EXPECT_TRUE(writePicture("new-group-tokens"));
}

}  // namespace
