/*
 * Checks how a member is filled by the older and the newer reader, and what is derived from it:
 * state, device user, image cache keys and description. The table test may read a first JSON, then
 * reads the input with the same reader, stores it and looks the member up by id. The tests for the
 * device user and the cache keys keep one object instead, because they watch answers that the
 * member remembers between calls.
 */
#include "ModelTestFixture.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXMember.h"

using nlohmann::json;

namespace {

class HXMemberTest : public ModelTest {};

struct MemberCase {
    const char* what;
    json stored;   // read first (null: nothing)
    json input;
    // Picks the reader for both JSONs of the row: updateWithDictionary when true, otherwise
    // updateWithV2Dictionary.
    bool older;
    std::optional<std::string> memberId, name, globalUserId, avatarUrl, state;
    // Compared with isPending(), so an autokicked member counts as pending.
    bool autokicked;
};

TEST_F(HXMemberTest, ReaderTable) {
    // The readers differ in two ways. Given both image addresses, the older one takes image_url if
    // it is text, the newer one avatar_url. Without "muted" the older one sets "active", while the
    // newer one keeps a stored state such as "invited" when the JSON brings none.
    const std::vector<MemberCase> cases = {
        {"older: ids as numbers, muted", nullptr,
         {{"id", 5}, {"nickname", "Ann"}, {"user_id", 77}, {"muted", true}, {"avatar_url", "http://a"}}, true, "5", "Ann", "77",
         "http://a", "muted", false},
        {"older: without muted an invited member becomes active", json{{"id", "6"}, {"muted", false}},
         {{"id", "6"}, {"autokicked", 1}}, true, "6", std::nullopt, std::nullopt, std::nullopt, "active", true},
        {"older: image_url wins when both are text", nullptr,
         {{"id", 7}, {"avatar_url", "http://a"}, {"image_url", "http://b"}}, true, "7", std::nullopt, std::nullopt, "http://b", "active",
         false},
        {"older: image_url that is no text leaves avatar_url", nullptr,
         {{"id", 8}, {"avatar_url", "http://a"}, {"image_url", 12}, {"muted", nullptr}}, true, "8", std::nullopt, std::nullopt,
         "http://a", "active", false},
        {"newer: state kept when missing", json{{"id", 9}, {"state", "invited"}},
         {{"id", 9}, {"nickname", nullptr}, {"autokicked", "true"}}, false, "9", std::nullopt, std::nullopt, std::nullopt, "invited", true},
        {"newer: state and avatar", nullptr, {{"id", 10}, {"state", "requires_name"}, {"avatar_url", "http://c"}, {"image_url", "http://d"}},
         false, "10", std::nullopt, std::nullopt, "http://c", "requires_name", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startFreshStore();
        auto m = HXMember::insertInDefaultManagedObjectContext();
        if (!c.stored.is_null()) {
            if (c.older) m->updateWithDictionary(c.stored);
            else m->updateWithV2Dictionary(c.stored);
            // The kept state proves something only if the member really was "invited" before the
            // second read.
            if (!c.older) {
                EXPECT_EQ(m->state(), std::optional<std::string>("invited"));
            }
        }
        if (c.older) m->updateWithDictionary(c.input);
        else m->updateWithV2Dictionary(c.input);
        saveAndReopen();
        auto s = HXMember::memberWithId(c.memberId);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->name(), c.name);
        EXPECT_EQ(s->globalUserId(), c.globalUserId);
        EXPECT_EQ(s->avatarUrl(), c.avatarUrl);
        EXPECT_EQ(s->state(), c.state);
        EXPECT_EQ(s->isPending(), c.autokicked);
    }
}

TEST_F(HXMemberTest, DeviceUserIsWorkedOutUntilYes) {
    signIn("");
    auto m = HXMember::insertInDefaultManagedObjectContext();
    m->updateWithDictionary({{"id", 1}, {"user_id", "555"}});
    EXPECT_FALSE(m->isDeviceUser());
    signIn("555");
    EXPECT_TRUE(m->isDeviceUser());
    signIn("1");
    // The yes found for "555" is remembered and outlasts the change of user, whereas the earlier
    // no was worked out again.
    EXPECT_TRUE(m->isDeviceUser());
}

TEST_F(HXMemberTest, AvatarKeyIsKeptUntilTheSnapshotIsRefreshed) {
    auto m = HXMember::insertInDefaultManagedObjectContext();
    m->updateWithDictionary({{"id", 1}, {"avatar_url", "http://img/a.png"}});
    save();
    auto key = m->avatarCacheKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, NSStringHXAdditions::md5(NSStringHXAdditions::avatarPhotoUrl("http://img/a.png")));
    m->updateWithDictionary({{"id", 1}, {"avatar_url", "http://img/b.png"}});
    EXPECT_EQ(m->avatarCacheKey(), key);
    save();
    // The refresh event is what drops the remembered key. Until then the key made for a.png is
    // returned, although the address is already b.png.
    m->awakeFromSnapshotEvents(NSSnapshotEventRefresh);
    EXPECT_EQ(m->avatarCacheKey(), NSStringHXAdditions::md5(NSStringHXAdditions::avatarPhotoUrl("http://img/b.png")));
    EXPECT_EQ(m->previewCacheKey(), NSStringHXAdditions::md5(NSStringHXAdditions::previewPhotoUrl("http://img/b.png")));
}

TEST_F(HXMemberTest, LookupsAndTests) {
    EXPECT_FALSE(HXMember::memberWithId(std::nullopt));
    // The id is the number 3 here and the text "3" further down. Both must reach one row, or a
    // second read would add a duplicate.
    auto m = HXMember::memberWithDictionary({{"id", 3}, {"nickname", "Cy"}, {"muted", "YES"}});
    ASSERT_TRUE(m);
    save();
    EXPECT_EQ(HXMember::memberWithId("3"), m);
    EXPECT_TRUE(m->isMuted());
    EXPECT_EQ(m->description(), "#3 'Cy' creator: NO muted: YES");
    // The same JSON again finds the stored member.
    EXPECT_EQ(HXMember::memberWithDictionary({{"id", "3"}}), m);
    // The member has to hand out the same lock each time; a new one per call would exclude nobody.
    EXPECT_EQ(&m->userLock(), &m->userLock());
}

}  // namespace
