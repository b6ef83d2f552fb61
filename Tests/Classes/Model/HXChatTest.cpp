#include "ModelTestFixture.h"

#include "Classes/Model/HXChat.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXUser.h"

namespace {

class HXChatTest : public ModelTest {};

TEST_F(HXChatTest, TypeAndStateTests) {
    struct Case {
        std::optional<std::string> type, state;
        bool group, open, priv, confirmed, invited, muted, office, direct;
    };
    const std::vector<Case> cases = {
        {"open", "mutedoffice", true, true, false, false, false, true, true, false},
        {"group", "active", true, false, true, true, false, false, false, false},
        {"group", "invited", true, false, true, false, true, false, false, false},
        {"direct_message", "muted", false, false, false, false, false, false, false, true},
        {"direct_message_auto", "office", false, false, false, false, false, false, false, true},
        {std::nullopt, std::nullopt, false, false, false, false, false, false, false, false},
        {"Group", "Active", false, false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type.value_or("(none)") + "/" + c.state.value_or("(none)"));
        auto chat = HXGroup::insertInDefaultManagedObjectContext();
        chat->setChatType(c.type);
        chat->setChatState(c.state);
        EXPECT_EQ(chat->isGroup(), c.group);
        EXPECT_EQ(chat->isOpenGroup(), c.open);
        EXPECT_EQ(chat->isPrivateGroup(), c.priv);
        EXPECT_EQ(chat->isConfirmedGroup(), c.confirmed);
        EXPECT_EQ(chat->isInvitedGroup(), c.invited);
        EXPECT_EQ(chat->isMutedGroup(), c.muted);
        EXPECT_EQ(chat->isGroupInOfficeMode(), c.office);
        EXPECT_EQ(chat->isDirectMessage(), c.direct);
    }
}

TEST_F(HXChatTest, ChatWithIdAndIdLists) {
    auto group = HXGroup::insertInDefaultManagedObjectContext();
    group->updateWithDictionary({{"id", "g1"}, {"updated_at", 1}});
    auto user = HXUser::insertInDefaultManagedObjectContext();
    user->updateWithDictionary({{"id", 99}});
    auto autoA = HXUser::insertInDefaultManagedObjectContext();
    autoA->setUserId(std::string("7"));
    autoA->setChatType(std::string("direct_message_auto"));
    autoA->setFoundViaBeaconValue(true);
    auto autoB = HXUser::insertInDefaultManagedObjectContext();
    autoB->setUserId(std::string("7"));
    autoB->setChatType(std::string("direct_message_auto"));
    saveAndReopen();

    EXPECT_TRUE(std::dynamic_pointer_cast<HXGroup>(HXChat::chatWithId("g1")));
    EXPECT_TRUE(std::dynamic_pointer_cast<HXUser>(HXChat::chatWithId("99")));
    EXPECT_FALSE(HXChat::chatWithId(std::nullopt));
    EXPECT_EQ(HXChat::idsOfAutostartedDMs(), (std::optional<std::vector<std::string>>{{"7"}}));
    EXPECT_EQ(HXChat::userIDsOfDiscoveredUsers(), (std::optional<std::vector<std::string>>{{"7"}}));
}

TEST_F(HXChatTest, HasMessages) {
    auto chat = HXUser::insertInDefaultManagedObjectContext();
    EXPECT_FALSE(chat->hasMessages());
    chat->setLastMessageId(std::string());
    EXPECT_FALSE(chat->hasMessages());
    chat->setLastMessageId(std::string("5"));
    EXPECT_TRUE(chat->hasMessages());
}

}  // namespace
