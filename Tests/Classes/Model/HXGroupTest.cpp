/*
 * Checks how groups are filled from the older and the newer JSON shape, how members, lines and
 * derived texts follow, and when a deletion removes the group's address book card. A test feeds a
 * group one or more updates and compares attributes, after reopening the store where the saved
 * form matters. The update time steers much of this, since a repeated value leaves the member list
 * unread. The user with id "100" is the signed-in one, on whom chat state and member names depend.
 * Work done in background blocks is awaited through flags polled by waitUntil.
 */
#include "ModelTestFixture.h"

#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXModelValues.h"
#include "Classes/Singletons/HXAddressBookManager.h"

#include "Platform/Foundation/NSLocalizedString.h"

#include <thread>

using nlohmann::json;

namespace {

class HXGroupTest : public ModelTest {};

// Keeps an absent date distinct from time 0 and lets dates be compared with the plain numbers in
// the tables.
std::optional<double> seconds(const std::optional<Date>& d) {
    if (!d) return std::nullopt;
    return d->timeIntervalSince1970();
}

// One older group JSON read into a new group, then the attributes as stored in the file.
struct ReaderCase {
    // Names the row in the trace when an expectation fails.
    const char* what;
    json input;
    // Rows are filled by position, and these six have the same type, so two swapped values would
    // still compile. An empty optional means that the attribute must be absent, not that it is an
    // empty text.
    std::optional<std::string> groupId, name, creatorId, groupType, avatarUrl, chatType;
    // Seconds since 1970; empty where no date may be stored.
    std::optional<double> createdAt, updatedAt, lastMessageDate;
    bool officeMode;
};

TEST_F(HXGroupTest, OlderReaderTable) {
    // Take the second row: without a message time, the update time 1300000600 also becomes
    // lastMessageDate, and the type "open" gives the chat type "open", while the other rows fall
    // to "group". In the fourth row the image address 5 comes back as the text "5", but an array
    // as type is dropped.
    const std::vector<ReaderCase> cases = {
        {"id as a number, times as numbers",
         {{"id", 42}, {"name", "Climbers"}, {"creator_user_id", 7}, {"type", "private"}, {"image_url", "http://i/a.png"},
          {"created_at", 1300000000}, {"updated_at", 1300000500}, {"office_mode", true}},
         "42", "Climbers", "7", "private", "http://i/a.png", "group", 1300000000, 1300000500, 1300000500, true},
        {"id and times as digit texts, open group",
         {{"id", "43"}, {"name", "Open"}, {"type", "open"}, {"created_at", "1300000000"}, {"updated_at", "1300000600"}},
         "43", "Open", std::nullopt, "open", std::nullopt, "open", 1300000000, 1300000600, 1300000600, false},
        {"no updated_at: the update time is the creation time",
         {{"id", 44}, {"created_at", 1300000000}}, "44", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "group",
         1300000000, 1300000000, 1300000000, false},
        {"nulls and wrong kinds are absent",
         {{"id", 45}, {"name", nullptr}, {"type", json::array()}, {"image_url", 5}, {"office_mode", nullptr}, {"updated_at", nullptr}},
         "45", std::nullopt, std::nullopt, std::nullopt, "5", "group", std::nullopt, std::nullopt, std::nullopt, false},
        {"times after 2038 keep their value",
         {{"id", 46}, {"created_at", 4102444800LL}, {"updated_at", "4102444900"}},
         "46", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "group", 4102444800.0, 4102444900.0, 4102444900.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each row, so that no row depends on what the ones before it saved.
        startFreshStore();
        auto group = HXGroup::insertInDefaultManagedObjectContext();
        group->updateWithDictionary(c.input);
        saveAndReopen();
        auto stored = HXGroup::groupWithId(c.groupId);
        // The pointer is used right below, so a missing group has to end the test here; the
        // remaining rows are then not run.
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->chatId(), c.groupId);
        EXPECT_EQ(stored->name(), c.name);
        EXPECT_EQ(stored->creatorId(), c.creatorId);
        EXPECT_EQ(stored->groupType(), c.groupType);
        EXPECT_EQ(stored->avatarUrl(), c.avatarUrl);
        EXPECT_EQ(stored->chatType(), c.chatType);
        EXPECT_EQ(seconds(stored->createdAt()), c.createdAt);
        EXPECT_EQ(seconds(stored->updatedAt()), c.updatedAt);
        EXPECT_EQ(seconds(stored->lastMessageDate()), c.lastMessageDate);
        EXPECT_EQ(stored->officeModeValue(), c.officeMode);
    }
}

// The second JSON holds just the id and a later time. The name survives being left out, while
// avatar, description, share address and phone number are cleared by it, so a partial JSON drops
// those four.
TEST_F(HXGroupTest, ClearedAndKeptAttributes) {
    auto group = HXGroup::insertInDefaultManagedObjectContext();
    group->updateWithDictionary({{"id", 1}, {"name", "A"}, {"image_url", "http://a"}, {"description", "d"}, {"share_url", "http://s"},
                                 {"phone_number", "+15551234"}, {"updated_at", 10}});
    group->updateWithDictionary({{"id", 1}, {"updated_at", 11}});
    saveAndReopen();
    auto g = HXGroup::groupWithId("1");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->name(), std::optional<std::string>("A"));
    EXPECT_FALSE(g->avatarUrl());
    EXPECT_FALSE(g->groupDescription());
    EXPECT_FALSE(g->shareUrl());
    EXPECT_FALSE(g->relatedPhoneNumber());
    EXPECT_FALSE(g->sharable());
}

// Message times 500, 400 and the text "900" arrive in turn, each with a later update time. The
// first is taken, the second is older than the kept 500, and the third is ignored because of its
// kind, not its size.
TEST_F(HXGroupTest, NewestMessageTimeOnlyMovesForward) {
    auto group = HXGroup::insertInDefaultManagedObjectContext();
    group->updateWithDictionary({{"id", 1}, {"updated_at", 10}, {"messages", {{"last_message_created_at", 500}}}});
    EXPECT_EQ(seconds(group->lastMessageDate()), 500.0);
    group->updateWithDictionary({{"id", 1}, {"updated_at", 11}, {"messages", {{"last_message_created_at", 400}}}});
    EXPECT_EQ(seconds(group->lastMessageDate()), 500.0);
    // A text is not a time here.
    group->updateWithDictionary({{"id", 1}, {"updated_at", 12}, {"messages", {{"last_message_created_at", "900"}}}});
    EXPECT_EQ(seconds(group->lastMessageDate()), 500.0);
}

// groupWithDictionary weighs two times before it reads a group it already has: updated_at, here
// 100, and last_line_created_at, here "200" against the stored newest message time 200. When both
// agree, the rest of the JSON is passed over, a new name included.
TEST_F(HXGroupTest, GroupWithDictionarySkipsUnchangedGroups) {
    json input = {{"id", 5}, {"name", "First"}, {"updated_at", 100}, {"last_line_created_at", "200"},
                  {"messages", {{"last_message_created_at", 200}}}};
    ASSERT_TRUE(HXGroup::groupWithDictionary(input));
    saveAndReopen();

    json renamed = input;
    renamed["name"] = "Second";
    auto g = HXGroup::groupWithDictionary(renamed);
    ASSERT_TRUE(g);
    // Same update time and same newest-line time: the JSON is not read.
    EXPECT_EQ(g->name(), std::optional<std::string>("First"));
    // Skipping must also leave the object unmarked, or the next save would write a row that did
    // not change.
    EXPECT_FALSE(g->hasChanges());

    // The newest-line time as a number counts as absent: the JSON is read.
    renamed["last_line_created_at"] = 200;
    g = HXGroup::groupWithDictionary(renamed);
    EXPECT_EQ(g->name(), std::optional<std::string>("Second"));

    // Without an id there is nothing to find or store the group by, so the result is null.
    EXPECT_FALSE(HXGroup::groupWithDictionary({{"name", "no id"}}));
}

// The detail text is built from the preview: nickname and text are joined as "Ann: hi", and a null
// nickname leaves the bare text without a colon.
TEST_F(HXGroupTest, PreviewBlurbs) {
    auto group = HXGroup::insertInDefaultManagedObjectContext();
    group->updateWithDictionary({{"id", 1}, {"updated_at", 1}, {"messages", {{"preview", {{"nickname", "Ann"}, {"text", "hi"}}}}}});
    EXPECT_EQ(group->detail(), std::optional<std::string>("Ann: hi"));
    group->updateWithDictionary({{"id", 1}, {"updated_at", 2}, {"messages", {{"preview", {{"nickname", nullptr}, {"text", "plain"}}}}}});
    EXPECT_EQ(group->detail(), std::optional<std::string>("plain"));
    // No preview: unchanged.
    group->updateWithDictionary({{"id", 1}, {"updated_at", 3}});
    EXPECT_EQ(group->detail(), std::optional<std::string>("plain"));

    // A nickname without text and a newest line that is a photo.
    auto line = HXLine::insertInDefaultManagedObjectContext();
    // The empty text together with a picture makes this a photo line. It is attached and saved
    // before the next update, so it is already the group's newest line when a preview without text
    // arrives and the wording has to come from the line.
    line->updateWithDictionary({{"id", 9}, {"text", ""}, {"picture_url", "http://images.huxlo.com/p.jpg"}, {"created_at", 50}});
    group->addLinesObject(line);
    save();
    group->updateWithDictionary({{"id", 1}, {"updated_at", 4}, {"messages", {{"preview", {{"nickname", "Bo"}}}}}});
    EXPECT_EQ(group->detail(), HXModelValues::format(NSLocalizedString("someone-posted-a-photo-blurb"), {"Bo"}));
}

// The id is taken as JSON so that callers can pass a number or a text; the number 11 is expected
// back as "11".
json memberJSON(const json& id, const char* userId, const char* nickname, bool muted = false) {
    return {{"id", id}, {"user_id", userId}, {"nickname", nickname}, {"muted", muted}};
}

// The creator is found by user id and not by member id: creator_user_id "100" matches the user id
// of member 11, so creator() is the member "11".
TEST_F(HXGroupTest, MemberMergeBothShapes) {
    auto group = HXGroup::insertInDefaultManagedObjectContext();
    group->updateWithDictionary({{"id", 1}, {"creator_user_id", "100"}, {"updated_at", 10},
                                 {"members", {memberJSON(11, "100", "Me"), memberJSON("12", "200", "Al Jones")}}});
    save();
    ASSERT_EQ(group->members().size(), 2u);
    EXPECT_TRUE(group->creator());
    EXPECT_EQ(group->creator()->memberId(), std::optional<std::string>("11"));
    EXPECT_TRUE(group->creator()->creatorValue());
    // The state follows the signed-in user's own member row. It is "active" here and becomes
    // "muted" once the second update mutes member 11.
    EXPECT_EQ(group->chatState(), std::optional<std::string>("active"));

    // The newer shape, with "memberships": member 12 leaves, 13 joins; read with the older member reader.
    group->updateWithV2Dictionary({{"id", 1}, {"creator_id", "100"}, {"updated_at", 20}, {"type", "open"},
                                   {"memberships", {memberJSON(11, "100", "Me", true), memberJSON(13, "300", "Bob Smith")}}});
    saveAndReopen();
    auto g = HXGroup::groupWithId("1");
    ASSERT_TRUE(g);
    std::set<std::string> ids;
    // A member without an id would put an empty text into the set and so fail the comparison.
    for (auto& m : g->members()) ids.insert(m->memberId().value_or(""));
    EXPECT_EQ(ids, (std::set<std::string>{"11", "13"}));
    EXPECT_EQ(g->chatState(), std::optional<std::string>("muted"));
    EXPECT_EQ(g->chatType(), std::optional<std::string>("open"));
    // "Me" is left out as the signed-in user, and of "Bob Smith" the first name is kept.
    EXPECT_EQ(g->memberNames(), std::optional<std::string>("Bob"));
}

// The second JSON brings a new member but still carries time 10, so the list is not read and one
// member remains. The step to 11 lets member 12 in. A changed list under an unchanged time has no
// effect.
TEST_F(HXGroupTest, MembersMergedOnlyWhenTheUpdateTimeChanged) {
    auto group = HXGroup::insertInDefaultManagedObjectContext();
    json input = {{"id", 1}, {"updated_at", 10}, {"members", {memberJSON(11, "100", "Me")}}};
    group->updateWithDictionary(input);
    save();
    input["members"] = json::array({memberJSON(11, "100", "Me"), memberJSON(12, "200", "Al")});
    group->updateWithDictionary(input);
    EXPECT_EQ(group->members().size(), 1u);
    input["updated_at"] = 11;
    group->updateWithDictionary(input);
    EXPECT_EQ(group->members().size(), 2u);
}

// Goes through the four combinations of office mode and muting. The state text joins both as
// "mutedoffice" instead of letting one hide the other, while isMutedGroup and isGroupInOfficeMode
// each report their own half.
TEST_F(HXGroupTest, OfficeModeStanding) {
    struct Case {
        bool office;
        bool muted;
        const char* expected;
    };
    for (const Case& c : {Case{true, true, "mutedoffice"}, Case{true, false, "office"}, Case{false, true, "muted"},
                          Case{false, false, "active"}}) {
        SCOPED_TRACE(c.expected);
        startFreshStore();
        auto group = HXGroup::insertInDefaultManagedObjectContext();
        // Office mode belongs to the group, whereas muting is set on the member row of the
        // signed-in user.
        group->updateWithDictionary({{"id", 1}, {"updated_at", 10}, {"office_mode", c.office}, {"members", {memberJSON(11, "100", "Me", c.muted)}}});
        EXPECT_EQ(group->chatState(), std::optional<std::string>(c.expected));
        EXPECT_EQ(group->isMutedGroup(), c.muted);
        EXPECT_EQ(group->isGroupInOfficeMode(), c.office);
    }
}

// Bob is listed first, but the names come out in alphabetical order: Bob Smith, Al Jones and Zed
// Me give "Al, Bob", with Zed dropped as the signed-in user.
TEST_F(HXGroupTest, MemberNamesLeaveOutTheSignedInUser) {
    auto group = HXGroup::insertInDefaultManagedObjectContext();
    group->updateWithDictionary({{"id", 1}, {"updated_at", 10},
                                 {"members", {memberJSON(1, "200", "Bob Smith"), memberJSON(2, "300", "Al Jones"), memberJSON(3, "100", "Zed Me")}}});
    EXPECT_EQ(group->memberNames(), std::optional<std::string>("Al, Bob"));
    auto empty = HXGroup::insertInDefaultManagedObjectContext();
    // A group without members gives no text at all, not an empty one.
    EXPECT_FALSE(empty->memberNames());
}

// Adds a line without saving, so callers save once their lines are complete. The JSON has no name,
// which is why the blurb of such a line starts with a bare colon, as in ": t". The unread flag is
// set after the read, so the caller's value is the one that stands.
std::shared_ptr<HXLine> addLine(const std::shared_ptr<HXGroup>& group, int id, double createdAt, bool unread) {
    auto line = HXLine::insertInDefaultManagedObjectContext();
    line->updateWithDictionary({{"id", id}, {"text", "t"}, {"user_id", "100"}, {"created_at", createdAt}});
    line->setUnreadValue(unread);
    group->addLinesObject(line);
    return line;
}

// Three lines at times 100, 200 and 300: the first two are unread, and the newest has failed to
// upload. The group's count and failed flag are worked out by the two update calls, so the count
// becomes 2 and the flag follows the newest line.
TEST_F(HXGroupTest, UnreadCountFailedFlagAndLineQueries) {
    auto group = HXGroup::insertInDefaultManagedObjectContext();
    group->updateWithDictionary({{"id", 1}, {"updated_at", 10}});
    auto first = addLine(group, 1, 100, true);
    auto second = addLine(group, 2, 200, true);
    auto third = addLine(group, 3, 300, false);
    third->setFailedUploadingValue(true);
    save();
    group->updateUnreadCount();
    EXPECT_EQ(group->unreadCountValue(), 2);
    group->updateFailedFlag();
    EXPECT_TRUE(group->failedSendingLastMessageValue());
    EXPECT_EQ(group->lastLine(), third);
    EXPECT_EQ(group->firstLine(), first);
    EXPECT_EQ(group->unreadLines().size(), 2u);
    EXPECT_EQ(group->sortedLines().front(), first);
    EXPECT_EQ(group->lookupMostRecentLineBlurb(), std::optional<std::string>(": t"));

    // This call saves by itself, as the context without changes shows further down.
    group->markAllLinesRead();
    EXPECT_EQ(group->unreadCountValue(), 0);
    EXPECT_FALSE(first->unreadValue());
    EXPECT_FALSE(HXDataManager::sharedInstance().managedObjectContext()->hasChanges());
    // Nothing unread: nothing touched, nothing saved.
    first->setUnreadValue(true);
    // The line was made unread by hand while the group's count stayed 0. The call goes by the
    // count and leaves the line alone, so code that changes lines directly needs updateUnreadCount
    // first.
    group->markAllLinesRead();
    EXPECT_TRUE(first->unreadValue());
}

// The typing line is attached to b, so a must not find it although both groups share a store. It
// does not count as a message either: b still has no last line.
TEST_F(HXGroupTest, TypingLineBelongsToItsGroup) {
    auto a = HXGroup::insertInDefaultManagedObjectContext();
    a->updateWithDictionary({{"id", "A"}, {"updated_at", 1}});
    auto b = HXGroup::insertInDefaultManagedObjectContext();
    b->updateWithDictionary({{"id", "B"}, {"updated_at", 1}});
    auto typing = addLine(b, 7, 10, false);
    typing->setTypingNotificationValue(true);
    save();
    EXPECT_FALSE(a->typingEventMessage());
    EXPECT_EQ(b->typingEventMessage(), typing);
    EXPECT_FALSE(b->lastLine());
}

TEST_F(HXGroupTest, ShowingAndQueries) {
    auto group = HXGroup::insertInDefaultManagedObjectContext();
    group->updateWithDictionary({{"id", 9}, {"name", "Topic"}, {"phone_number", "+15550001"}, {"updated_at", 5},
                                 {"members", {memberJSON(1, "100", "Me")}}});
    save();
    EXPECT_FALSE(group->isGroupShowing());
    // The viewed chat is kept as "group-" followed by the group id, so group 9 is matched by
    // "group-9".
    NSUserDefaults::standardUserDefaults().setObjectForKey("group-9", kHXLastChatViewedKey);
    EXPECT_TRUE(group->isGroupShowing());
    EXPECT_EQ(HXGroup::groupWithTopic("Topic"), group);
    EXPECT_EQ(HXGroup::groupWithPhoneNumber("+15550001"), group);
    EXPECT_EQ(HXGroup::mostRecentlyUpdatedGroup(), group);
    // An absent id must find nothing, even though a group is stored.
    EXPECT_FALSE(HXGroup::groupWithId(std::nullopt));
}

// Two threads that may run at the same time ask for the lock, and the addresses are compared: a
// lock excludes others just when they all get the same object. The pointers are read after both
// joins, when the threads have finished writing them.
TEST_F(HXGroupTest, GroupLockIsOneLock) {
    NSLock* a = nullptr;
    NSLock* b = nullptr;
    std::thread t1([&] { a = &HXGroup::groupLock(); });
    std::thread t2([&] { b = &HXGroup::groupLock(); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, &HXGroup::groupLock());
}

}  // namespace

#include "Classes/Singletons/HXBackgroundManager.h"
#include "Platform/System/ABAddressBook.h"
#include "Tests/Support/AddressBookCards.h"
#include "Tests/Support/TestRunLoop.h"

#include <atomic>
#include <filesystem>

namespace {

// The address book a group with an SMS number is written to as a card: a fresh vCard file.
class HXGroupCardTest : public HXGroupTest {
protected:
    // Removes the address book file and the defaults entry about written cards, so that a card
    // left by an earlier test cannot be taken for this group's.
    void SetUp() override {
        HXGroupTest::SetUp();
        ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Authorized);
        std::filesystem::remove(ABAddressBook::filePath());
        NSUserDefaults::standardUserDefaults().removeObjectForKey(HXAddressBookManager::kWrittenCardsKey);
    }
    // A group "9" with its SMS number and the card written for it; answers the card's record id.
    std::int64_t groupWithCard() {
        auto group = HXGroup::insertInDefaultManagedObjectContext();
        group->updateWithDictionary({{"id", 9}, {"name", "Hikers"}, {"phone_number", "+15550001"}, {"updated_at", 5}});
        save();
        HXAddressBookManager::saveChatToContactsWithAddressBookAndSave(group, nullptr, true);
        // Writing the card leaves its record id on the group; a value above 0 shows that there is
        // one.
        const std::int64_t id = group->addressBookIdValue();
        EXPECT_GT(id, 0) << "no card was written for the group";
        EXPECT_TRUE(card(id));
        return id;
    }
    // Creates an address book for each lookup instead of keeping one, so that cards changed by a
    // background block in the meantime are seen. Null means that the card is gone.
    static std::shared_ptr<ABPerson> card(std::int64_t id) {
        return ABAddressBook::createWithOptions()->personWithRecordID(static_cast<ABRecordID>(id));
    }
};

TEST_F(HXGroupCardTest, DeletionOnTheMainThreadLeavesTheAddressBookAlone) {
    const auto id = groupWithCard();
    context()->deleteObject(HXGroup::groupWithId("9"));
    save();
    // Whatever the deletion queued has run.
    std::atomic<bool> drained{false};
    // That nothing happens can be checked only at a known moment. This marker block, queued after
    // the save, provides it.
    HXBackgroundManager::sharedManager()->runBackgroundBlock([&] { drained = true; });
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return drained.load(); }));
    EXPECT_TRUE(card(id)) << "the card went with a deletion on the main thread";
}

// The counterpart on a background block, where the card does go. Dana's card has the same phone
// number, so a removal that went by number would take it too; it must be the one card left.
TEST_F(HXGroupCardTest, DeletionOffTheMainThreadRemovesTheWrittenContact) {
    const auto id = groupWithCard();
    // A person's own card with the same number is no card of the group's.
    auto own = HuxloTest::savePersonsOwnCard("Dana", "+15550001");
    ASSERT_TRUE(own);
    std::atomic<bool> deleted{false};
    HXBackgroundManager::sharedManager()->runBackgroundBlock([&] {
        // A managed object belongs to the context it was fetched in, so the block looks the group
        // up for itself and captures none from the main thread.
        auto there = HXGroup::groupWithId("9");
        if (there) {
            HXDataManager::sharedInstance().managedObjectContext()->deleteObject(there);
            HXDataManager::sharedInstance().save();
        }
        deleted = true;
    });
    // Waits for the card as well as the flag, because the removal may follow the save that sets it
    // off.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return deleted && !card(id); })) << "the group's card was never removed";
    EXPECT_TRUE(card(own->recordID()));
    EXPECT_EQ(ABAddressBook::createWithOptions()->personCount(), 1u);
    EXPECT_FALSE(HXGroup::groupWithId("9"));
}

// The flag is set on the object held here, while updateMembers runs on the background block's own
// copy of the group and clears it there. The wait asks for both conditions, since the cleared flag
// may reach this object after the block has ended.
TEST_F(HXGroupTest, AddingMembersFlagIsMirroredToTheMainContext) {
    auto group = HXGroup::insertInDefaultManagedObjectContext();
    group->updateWithDictionary({{"id", 3}, {"updated_at", 5}});
    save();
    group->setAddingMembers(true);
    std::atomic<bool> merged{false};
    HXBackgroundManager::sharedManager()->runBackgroundBlock([&] {
        if (auto there = HXGroup::groupWithId("3")) there->updateMembers(json::array({memberJSON(1, "100", "Me")}));
        merged = true;
    });
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return merged && !group->addingMembers(); }));
}

TEST_F(HXGroupTest, AMemberWithoutIdIsNotStoredAndDroppedMembershipsLeaveNoRows) {
    // Counts rows in the store and not the group's members, so a row that lost its membership
    // would still be noticed.
    auto memberRows = [&] {
        return HXDataManager::sharedInstance().numberOfEntities(
            NSEntityDescription::entityForNameInManagedObjectContext("HXMember", context().get()));
    };
    auto group = HXGroup::insertInDefaultManagedObjectContext();
    group->updateWithDictionary({{"id", 1}, {"updated_at", 10}, {"members", {{{"nickname", "Anon"}}, memberJSON(11, "100", "Me")}}});
    save();
    // The same two entries are read again under a later time. The nameless-id entry must be passed
    // over both times, or "Anon" rows would pile up beside the one row expected.
    group->updateWithDictionary({{"id", 1}, {"updated_at", 11}, {"members", {{{"nickname", "Anon"}}, memberJSON(11, "100", "Me")}}});
    save();
    EXPECT_EQ(group->members().size(), 1u);
    EXPECT_EQ(memberRows(), 1);
    // Member 11 leaves and 12 joins: 11's row goes with its membership.
    group->updateWithDictionary({{"id", 1}, {"updated_at", 12}, {"members", {memberJSON(12, "200", "Al")}}});
    saveAndReopen();
    EXPECT_EQ(memberRows(), 1);
    ASSERT_EQ(HXGroup::groupWithId("1")->members().size(), 1u);
}

}  // namespace

namespace {

// The newer shape names the creator creator_id and the image avatar_url, where the older one has
// creator_user_id and image_url. Kinds are still converted: the number 100 becomes "100", the
// digits of created_at become a date, and the text "1" turns office mode on.
TEST_F(HXGroupTest, NewerReaderTable) {
    auto group = HXGroup::insertInDefaultManagedObjectContext();
    group->updateWithV2Dictionary({{"id", 8}, {"name", "New"}, {"creator_id", 100}, {"type", "private"}, {"avatar_url", "http://a"},
                                   {"description", "d"}, {"created_at", "1300000000"}, {"updated_at", 1300000900}, {"office_mode", "1"}});
    saveAndReopen();
    auto g = HXGroup::groupWithId("8");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->chatId(), std::optional<std::string>("8"));
    EXPECT_EQ(g->creatorId(), std::optional<std::string>("100"));
    EXPECT_EQ(g->avatarUrl(), std::optional<std::string>("http://a"));
    EXPECT_EQ(g->chatType(), std::optional<std::string>("group"));
    EXPECT_EQ(seconds(g->createdAt()), 1300000000.0);
    EXPECT_EQ(seconds(g->lastMessageDate()), 1300000900.0);
    EXPECT_TRUE(g->officeModeValue());

    // An earlier update time is written too; missing texts are cleared or kept as the reader says.
    g->updateWithV2Dictionary({{"id", 8}, {"updated_at", 1300000100}, {"type", "open"}});
    EXPECT_EQ(seconds(g->updatedAt()), 1300000100.0);
    EXPECT_EQ(g->name(), std::optional<std::string>("New"));
    EXPECT_FALSE(g->avatarUrl());
    EXPECT_FALSE(g->groupDescription());
    EXPECT_FALSE(g->officeModeValue());
    EXPECT_EQ(g->chatType(), std::optional<std::string>("open"));
    // The update time went back from 1300000900 to 1300000100, but the newest message time keeps
    // the higher value.
    EXPECT_EQ(seconds(g->lastMessageDate()), 1300000900.0);

    // The same update time again: the member list and the type are left alone.
    g->updateWithV2Dictionary({{"id", 8}, {"updated_at", 1300000100}, {"type", "private"}, {"members", {memberJSON(1, "100", "Me")}}});
    EXPECT_EQ(g->chatType(), std::optional<std::string>("open"));
    EXPECT_TRUE(g->members().empty());
}

}  // namespace
