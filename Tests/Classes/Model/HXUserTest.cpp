/*
 * Checks the model's user object on a real store file: how it reads service JSON, builds
 * conversation ids and keeps read receipts, the last-sent mark, unread counts and typing rows.
 * Every test begins with the fixture's empty store and user "100" signed in, inserts a user, fills
 * it through updateWithDictionary and, where messages matter, hangs them on it with addMessage.
 * The reader test looks at values read back from the file; the others look at the live objects.
 * Ids carry meaning: "100" is the signed-in side, "99" mostly the other person.
 */
#include "ModelTestFixture.h"

#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXUser.h"

#include "Platform/Foundation/NSNotificationCenter.h"

using nlohmann::json;

namespace {

class HXUserTest : public ModelTest {};

std::optional<double> seconds(const std::optional<Date>& d) {
    if (!d) return std::nullopt;
    return d->timeIntervalSince1970();
}

TEST_F(HXUserTest, ReaderTable) {
    struct Case {
        const char* what;
        json input;
        std::optional<std::string> userId, name, avatar;
        std::optional<bool> appUser;
        std::optional<double> lastMessageDate;
        bool showInInbox;
    };
    // Ids may come as number or text, and both end as text. "NO" reads as false. The last message
    // date comes from created_at inside last_message (50 in the first row); a created_at at the
    // top level, "10" in the second, leaves it unset and the user out of the inbox.
    const std::vector<Case> cases = {
        {"numbers", {{"id", 99}, {"name", "Pat"}, {"avatar_url", "http://a"}, {"app_installed", true}, {"last_message", {{"created_at", 50}}}},
         "99", "Pat", "http://a", true, 50, true},
        {"digit texts, no last message", {{"id", "98"}, {"created_at", "10"}, {"app_installed", "NO"}}, "98", std::nullopt, std::nullopt,
         false, std::nullopt, false},
        {"app_installed missing stays unset, null is false", {{"id", 97}, {"name", nullptr}}, "97", std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, false},
        {"null app_installed", {{"id", 96}, {"app_installed", nullptr}}, "96", std::nullopt, std::nullopt, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startFreshStore();
        auto u = HXUser::insertInDefaultManagedObjectContext();
        // The JSON has no chat type, so the "direct_message" expected at the end shows that this
        // value does not survive the update and the round trip.
        u->setChatType(std::string("direct_message_auto"));
        u->updateWithDictionary(c.input);
        // From here on u belongs to a dropped context, so the checks go through a user looked up
        // anew.
        saveAndReopen();
        auto s = HXUser::userWithId(c.userId);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->chatId(), c.userId);
        EXPECT_EQ(s->name(), c.name);
        EXPECT_EQ(s->avatarUrl(), c.avatar);
        EXPECT_EQ(s->isAppUser(), c.appUser);
        EXPECT_EQ(seconds(s->lastMessageDate()), c.lastMessageDate);
        EXPECT_EQ(s->showInInboxValue(), c.showInInbox);
        EXPECT_EQ(s->chatType(), std::optional<std::string>("direct_message"));
    }
}

TEST_F(HXUserTest, ConversationIds) {
    auto u = HXUser::insertInDefaultManagedObjectContext();
    u->updateWithDictionary({{"id", 99}});
    // The two user ids are joined in numeric order, whichever side is signed in: 99 before 100
    // here, 9 before 10 below. Sorted as text, both pairs would come out the other way round.
    EXPECT_EQ(u->serverChatId(), std::optional<std::string>("99+100"));
    EXPECT_EQ(u->serverChatIdForPushServer(), std::optional<std::string>("99_100"));
    signIn("9");
    u->setUserId(std::string("10"));
    EXPECT_EQ(u->serverChatId(), std::optional<std::string>("9+10"));
    signIn("");
    EXPECT_FALSE(u->serverChatId());
}

std::shared_ptr<HXDirectMessage> addMessage(const std::shared_ptr<HXUser>& user, int id, double at, const char* sender = "99") {
    auto m = HXDirectMessage::insertInDefaultManagedObjectContext();
    m->updateWithDictionary({{"id", id}, {"text", "x"}, {"user_id", sender}, {"created_at", at}});
    user->addDirectMessagesObject(m);
    return m;
}

TEST_F(HXUserTest, ReadReceiptsMoveTheMark) {
    auto u = HXUser::insertInDefaultManagedObjectContext();
    u->updateWithDictionary({{"id", 99}});
    auto a = addMessage(u, 1, 10, "100");
    auto b = addMessage(u, 2, 20, "100");
    // Saved first, so that a context without changes after the receipt proves that marking saves
    // its own work.
    save();
    u->markMessageReadWithIdAndDate("1", Date(30));
    EXPECT_TRUE(a->hasReadReceiptValue());
    EXPECT_FALSE(context()->hasChanges());
    u->markMessageReadWithIdAndDate("2", Date(40));
    EXPECT_FALSE(a->hasReadReceiptValue());
    EXPECT_TRUE(b->hasReadReceiptValue());
    EXPECT_EQ(u->lastReadIdByOtherUser(), std::optional<std::string>("2"));
    // The same receipt again changes nothing.
    u->markMessageReadWithIdAndDate("2", Date(40));
    EXPECT_FALSE(u->hasChanges());
    EXPECT_FALSE(context()->hasChanges());
}

TEST_F(HXUserTest, LastSentMarkAndMessageQueries) {
    auto u = HXUser::insertInDefaultManagedObjectContext();
    u->updateWithDictionary({{"id", 99}});
    auto mine1 = addMessage(u, 1, 10, "100");
    auto theirs = addMessage(u, 2, 20, "99");
    auto mine2 = addMessage(u, 3, 30, "100");
    u->markMessageSentAndSave(mine1, true);
    EXPECT_TRUE(mine1->lastMessageSentValue());
    // One message in a conversation holds the mark, so giving it to mine2 must take it from mine1.
    u->markMessageSentAndSave(mine2, true);
    EXPECT_FALSE(mine1->lastMessageSentValue());
    EXPECT_TRUE(mine2->lastMessageSentValue());
    // An older message does not take the mark from a newer one.
    u->markMessageSentAndSave(mine1, false);
    EXPECT_TRUE(mine2->lastMessageSentValue());

    EXPECT_EQ(u->firstMessage(), mine1);
    EXPECT_EQ(u->lastMessage(), mine2);
    EXPECT_EQ(u->lastMessageByOtherUser(), theirs);
    // "This user" is the signed-in "100", not u, whose id is 99.
    EXPECT_EQ(u->lastMessageByThisUser(), mine2);
    EXPECT_EQ(u->sortedMessages().size(), 3u);
    EXPECT_EQ(HXUser::userWithMessagesById("99"), u);
}

TEST_F(HXUserTest, MarkAllReadPostsOnlyWhenTheCountChanges) {
    int posts = 0;
    // Without a queue the handler runs inside the post, so posts can be checked right after each
    // call.
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(kHXUnreadCountChanged, nullptr, nullptr,
                                                                          [&](const NSNotification&) { ++posts; });
    auto u = HXUser::insertInDefaultManagedObjectContext();
    u->updateWithDictionary({{"id", 99}});
    auto a = addMessage(u, 1, 10);
    save();
    u->markAllMessagesRead();
    EXPECT_EQ(posts, 0);
    // Unread state is held twice, as a flag on the message and as a count on the user; both must
    // be cleared.
    a->setUnreadValue(true);
    u->setUnreadCountValue(1);
    save();
    EXPECT_EQ(u->lookupNumberOfUnreadMessages(), 1);
    u->markAllMessagesRead();
    EXPECT_EQ(posts, 1);
    EXPECT_FALSE(a->unreadValue());
    EXPECT_EQ(u->unreadCountValue(), 0);
    EXPECT_EQ(u->lookupNumberOfUnreadMessages(), 0);
    NSNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(HXUserTest, TypingRowsAndShowing) {
    auto a = HXUser::insertInDefaultManagedObjectContext();
    a->updateWithDictionary({{"id", 1}});
    auto b = HXUser::insertInDefaultManagedObjectContext();
    b->updateWithDictionary({{"id", 2}});
    auto typing = addMessage(b, 5, 10);
    // A typing row is a message of the conversation too, but lastMessage has to pass over it.
    typing->setTypingNotificationValue(true);
    EXPECT_FALSE(a->typingEventMessage());
    EXPECT_EQ(b->typingEventMessage(), typing);
    EXPECT_FALSE(b->lastMessage());
    NSUserDefaults::standardUserDefaults().setObjectForKey("user-2", kHXLastChatViewedKey);
    EXPECT_TRUE(b->isUserShowing());
    EXPECT_FALSE(a->isUserShowing());
}

}  // namespace
