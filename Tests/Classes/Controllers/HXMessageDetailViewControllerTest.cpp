// The message detail screen: the likers of a group and of a direct message, the like button adding
// and removing the signed-in user at once, the header's height matching its layout, the invitation
// button only where it is placed, and the screen drawn to the screens folder.
#include "Classes/Controllers/Chat/HXMessageDetailViewController.h"

#include "Classes/Controllers/Chat/HXMessageDetailHeader.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXLikeButton.h"
#include "Classes/Views/HXView.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Classes/Model/ModelTestFixture.h"
#include "Tests/Support/ScreenShots.h"

namespace {

// Builds messages straight in the model store, hands them to the detail screen or its header, and
// reads back likers, table answers and frames, without going through the chat. One emulator serves
// the whole suite, so SetUp clears its faults and recorded posts before each test and wraps it in
// a fresh client, which TearDown drops again. Tests of appearance or layout put the screen in a
// window and call viewWillAppear themselves. Likes are checked at both ends: the screen's own
// list, and the paths that reached the emulator.
class HXMessageDetailTest : public ModelTest {
protected:
    static void SetUpTestSuite() { emulator = new HuxloTest::ServiceEmulator(); }
    static void TearDownTestSuite() {
        delete emulator;
        emulator = nullptr;
    }
    void SetUp() override {
        ModelTest::SetUp();
        emulator->clearFaults();
        emulator->clearPosted();
        // The likes and unlikes the screen sends are taken.
        emulator->answerNext(-1, 200, {{"meta", {{"code", 200}}}, {"response", nlohmann::json::object()}}, "like");
        service = std::make_unique<VersionedClientsOnEmulator>(*emulator);
    }
    void TearDown() override {
        // The client goes before the base fixture is torn down, the reverse of the order in SetUp.
        service.reset();
        ModelTest::TearDown();
    }
    // The like paths the screen sent, in order, below the v3 base.
    std::vector<std::string> likePaths() {
        // Waits for outstanding answers first, since a request still under way might be missing
        // from the recorded posts. The check is non-fatal because a function that returns a value
        // cannot use ASSERT.
        EXPECT_TRUE(VersionedClientsOnEmulator::waitForAnswers());
        std::vector<std::string> sent;
        for (const auto& r : emulator->posted("/v3/messages/", "POST")) sent.push_back(r.value("path", ""));
        return sent;
    }
    std::shared_ptr<HXLine> groupLine(const std::vector<std::string>& likers) {
        auto group = HXGroup::insertInDefaultManagedObjectContext();
        group->setGroupId(std::string("2001"));
        for (auto [id, name] : std::vector<std::pair<std::string, std::string>>{{"7", "Ann"}, {kMe, "Me"}, {"8", "Bo"}, {"9", "Cy"}}) {
            auto member = HXMember::insertInDefaultManagedObjectContext();
            member->setMemberId("m" + id);
            member->setGlobalUserId(id);
            member->setName(name);
            group->addMembersObject(member);
        }
        auto line = HXLine::insertInDefaultManagedObjectContext();
        line->setLineId(std::string("55"));
        line->setReferenceId(line->uniqueIdForMessage());
        line->setGroup(group);
        line->setUserId(std::string("7"));
        line->setName(std::string("Ann"));
        line->setMessage(std::string("Lunch at noon? Bring the plans."));
        line->setTimestamp(std::string("9:41 AM"));
        line->setFavoritedBy(CDValue::json(likers));
        line->updateChatText();
        return line;
    }
    static HuxloTest::ServiceEmulator* emulator;
    std::unique_ptr<VersionedClientsOnEmulator> service;
};
// Null until SetUpTestSuite creates the emulator, and null again once the suite has ended.
HuxloTest::ServiceEmulator* HXMessageDetailTest::emulator = nullptr;

// Keeps the order of likers(), so comparing the result checks the order as well as who is in it.
std::vector<std::string> names(const HXMessageDetailViewController& screen) {
    std::vector<std::string> out;
    for (const auto& l : screen.likers()) out.push_back(l.name);
    return out;
}

TEST_F(HXMessageDetailTest, LikersOfAGroupMessageWithTheSignedInUserFirst) {
    auto screen = HXMessageDetailViewController::initWithMessage(groupLine({"8", kMe}));
    // Stored as Bo, then Me; the screen moves the signed-in user to the front.
    EXPECT_EQ(names(*screen), (std::vector<std::string>{"Me", "Bo"}));
    EXPECT_TRUE(screen->likers()[0].isSignedInUser);
    EXPECT_EQ(screen->tableViewTitleForHeaderInSection(nullptr, 0), "2 " + NSLocalizedString("likes-label"));
    auto one = HXMessageDetailViewController::initWithMessage(groupLine({"9"}));
    EXPECT_EQ(one->tableViewTitleForHeaderInSection(nullptr, 0), "1 " + NSLocalizedString("like-label"));
    auto none = HXMessageDetailViewController::initWithMessage(groupLine({}));
    // With no likers the title is empty and the header takes no height, so no blank band is left
    // above the table.
    EXPECT_EQ(none->tableViewTitleForHeaderInSection(nullptr, 0), "");
    EXPECT_EQ(none->tableViewHeightForHeaderInSection(nullptr, 0), 0);
}

TEST_F(HXMessageDetailTest, LikersOfADirectMessageSkipUnknownIds) {
    auto partner = HXUser::insertInDefaultManagedObjectContext();
    partner->setUserId(std::string("7"));
    partner->setName(std::string("Ann"));
    // There are no group members to take a name from here, so the signed-in user's name is set on
    // the settings user.
    HXSettingsManager::sharedSettings().user()->setName("Me");
    auto dm = HXDirectMessage::insertInDefaultManagedObjectContext();
    dm->setDirectMessageId(std::string("77"));
    dm->setUser(partner);
    // "404" is neither the partner nor the signed-in user, so three stored ids give two likers.
    dm->setFavoritedBy(CDValue::json(std::vector<std::string>{"7", "404", kMe}));
    auto screen = HXMessageDetailViewController::initWithMessage(dm);
    EXPECT_EQ(names(*screen), (std::vector<std::string>{"Me", "Ann"}));
}

TEST_F(HXMessageDetailTest, TheLikeButtonAddsAndRemovesTheSignedInUserAtOnce) {
    auto window = UIWindow::create();
    window->makeKeyAndVisible();
    auto line = groupLine({"8"});
    save();
    auto screen = HXMessageDetailViewController::initWithMessage(line);
    window->setRootViewController(screen);
    screen->viewWillAppear(false);
    auto header = screen->messageHeader();
    ASSERT_TRUE(header);
    // The button's state is set before the handler runs: the same likeButton() call adds the user
    // when it is on and removes them when it is off. The names are compared without waiting for
    // the service.
    header->likeButton()->setOn(true);
    screen->likeButton();
    EXPECT_EQ(names(*screen), (std::vector<std::string>{"Me", "Bo"}));
    header->likeButton()->setOn(false);
    screen->likeButton();
    EXPECT_EQ(names(*screen), (std::vector<std::string>{"Bo"}));
    // Both requests must arrive in the order of the taps, addressed by group id and then line id.
    EXPECT_EQ(likePaths(), (std::vector<std::string>{"/v3/messages/2001/55/like", "/v3/messages/2001/55/unlike"}));

    // The header is exactly as high as its layout: the bubble's bottom plus 7.
    header->layoutIfNeeded();
    CGRect bubble = header->bubbleImageView()->frame();
    EXPECT_EQ(header->frame().size.height, bubble.origin.y + bubble.size.height + 7);
    // The bubble starts 9 above the content: 87 - 9 = 78 here, against 77 - 9 = 68 for a system
    // message.
    EXPECT_EQ(bubble.origin.y, 87 - 9);
    // The line's sender is user 7, not the signed-in user.
    EXPECT_FALSE(header->usesDeviceUserBubble());

    line->setFavoritedBy(CDValue::json(std::vector<std::string>{"8", "9", kMe}));
    // The liker list is rebuilt before the table reloads, so the picture is drawn with three
    // likers instead of the one left after the unlike.
    screen->updateLikers();
    screen->tableView()->reloadData();
    window->layoutIfNeeded();
    ASSERT_TRUE(window->renderToPNG(HuxloTest::screenshotPath("message-detail")));
    window->setHidden(true);
}

TEST_F(HXMessageDetailTest, TheSmallMapCarriesOnePinOnEveryAppearance) {
    auto line = groupLine({});
    line->setMessage(std::string(""));
    line->setHasLocationValue(true);
    auto a = HXAttachment::insertInDefaultManagedObjectContext();
    a->setType(std::string("location"));
    a->setLat(40.0);
    a->setLng(-70.0);
    line->addAttachmentsObject(a);
    auto screen = HXMessageDetailViewController::initWithMessage(line);
    auto window = UIWindow::create();
    window->makeKeyAndVisible();
    window->setRootViewController(screen);
    // Appearing repeatedly stands for coming back from a pushed screen; adding a pin each time
    // without replacing the old one would leave three.
    for (int i = 0; i < 3; ++i) screen->viewWillAppear(false);
    auto map = screen->messageHeader()->mapView();
    EXPECT_EQ(map->annotations().size(), 1u);
    // A span of 0.009 degrees of latitude is about one kilometre from top to bottom.
    EXPECT_DOUBLE_EQ(map->region().span.latitudeDelta, 0.009);
    screen->messageHeader()->layoutIfNeeded();
    EXPECT_EQ(map->frame().size.height, 120);
    EXPECT_FALSE(map->isHidden());
    window->setHidden(true);
}

// Lays out the header alone, with no screen or window. The notice has no attachment naming the
// removed person and no relationship holding a phone number, so there is nobody to text.
TEST_F(HXMessageDetailTest, RemovalNoticeWithoutAKnownPhoneContactHasNoButton) {
    auto notice = groupLine({});
    notice->setSystemValue(true);
    notice->setMessage(std::string("Cy is new to Huxlo and hasn't responded, so we stopped sending them messages from this group."));
    auto header = HXMessageDetailHeader::initWithFrame({0, 0, 320, 500});
    header->setMessage(notice);
    // The height of 500 given at creation is replaced by the fitted one. Only the width of 320
    // matters as input; the 0 does not cap the result, which must equal the bubble's bottom plus
    // 7.
    header->setFrame({0, 0, 320, header->sizeThatFits({320, 0}).height});
    header->layoutIfNeeded();
    EXPECT_TRUE(header->actionButton()->isHidden());
    CGRect bubble = header->bubbleImageView()->frame();
    EXPECT_EQ(bubble.origin.y, 77 - 9);   // a system message's content starts at 77
    EXPECT_EQ(header->frame().size.height, bubble.origin.y + bubble.size.height + 7);
    EXPECT_EQ(header->nicknameLabel()->frame().origin.x, 10);
}

}  // namespace
