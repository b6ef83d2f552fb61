/*
 * Exercises how HXRelationship turns server JSON into stored fields, a linked contact and a reason
 * text, and how it is looked up afterwards. Tests feed a dictionary through a shared helper, then
 * check the object directly or after saveAndReopen, where it has to be fetched again by a lookup.
 * The contact side is covered in two ways: one built from the name, and one found through the GUID
 * of a phone number already in the store.
 */
#include "ModelTestFixture.h"

#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXModelValues.h"
#include "Classes/Model/HXRelationship.h"

#include "Platform/Foundation/NSLocalizedString.h"

using nlohmann::json;

namespace {

class HXRelationshipTest : public ModelTest {
protected:
    // Inserts a new object on each call and never looks for an existing one with the same id. To
    // test a second update, call updateWithDictionary on the returned object, as the tests for
    // missing values and for the guid do.
    std::shared_ptr<HXRelationship> read(const json& input) {
        auto r = HXRelationship::insertInDefaultManagedObjectContext();
        r->updateWithDictionary(input);
        return r;
    }
};

TEST_F(HXRelationshipTest, ReaderTable) {
    // The cases fill this struct by position, so reordering the members shifts the expected
    // values.
    struct Case {
        const char* what;
        json input;
        std::optional<std::string> id, name, userId, sortLetter, iso;
        std::int32_t reason;
        bool appUser, hidden;
        std::optional<double> createdAt;
    };
    // Ids and user ids sent as numbers come back as text (77 becomes "77"), while flags and dates
    // may arrive as numbers or as text. The sort letter is the upper-cased initial, "Z" for "zoe
    // Ray", and "~" when the name starts with a digit or is null, even though a null name reads
    // back as "n/a".
    const std::vector<Case> cases = {
        {"numbers", {{"id", 1}, {"name", "zoe Ray"}, {"user_id", 77}, {"reason", 17}, {"app_installed", 1}, {"hidden", true},
                     {"created_at", 1300000000}, {"updated_at_iso8601", "2014-01-01T00:00:00Z"}},
         "1", "zoe Ray", "77", "Z", "2014-01-01T00:00:00Z", 17, true, true, 1300000000},
        {"digit texts", {{"id", "2"}, {"name", "9lives"}, {"reason", "2"}, {"app_installed", "YES"}, {"created_at", "1300000001"}},
         "2", "9lives", std::nullopt, "~", std::nullopt, 2, true, false, 1300000001},
        {"no name, nulls", {{"id", 3}, {"name", nullptr}, {"reason", nullptr}, {"hidden", nullptr}}, "3", "n/a", std::nullopt, "~",
         std::nullopt, 0, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startFreshStore();
        read(c.input);
        saveAndReopen();
        // Fetched anew, so the checks below see what was stored rather than what the reader left
        // in memory.
        auto r = HXRelationship::relationshipWithId(c.id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->name(), c.name);
        EXPECT_EQ(r->userId(), c.userId);
        EXPECT_EQ(r->sortLetter(), c.sortLetter);
        EXPECT_EQ(r->updatedAtISO8601(), c.iso);
        EXPECT_EQ(r->reasonValue(), c.reason);
        EXPECT_EQ(r->isAppUserValue(), c.appUser);
        EXPECT_EQ(r->hiddenValue(), c.hidden);
        EXPECT_EQ(r->createdAt() ? std::optional<double>(r->createdAt()->timeIntervalSince1970()) : std::nullopt, c.createdAt);
        ASSERT_TRUE(r->contact());
    }
}

TEST_F(HXRelationshipTest, MissingValuesKeepOrReset) {
    auto r = read({{"id", 1}, {"name", "Al"}, {"hidden", true}, {"avatar_url", "http://a"}});
    // The second dictionary holds only the id: hidden falls back to false, while the avatar URL
    // and name keep their earlier values.
    r->updateWithDictionary({{"id", 1}});
    EXPECT_FALSE(r->hiddenValue());
    EXPECT_EQ(r->avatarUrl(), std::optional<std::string>("http://a"));
    EXPECT_EQ(r->name(), std::optional<std::string>("Al"));
}

TEST_F(HXRelationshipTest, ContactsMadeFromTheName) {
    struct Case {
        const char* name;
        std::optional<std::string> first, last;
    };
    // The last word becomes the last name and the rest the first name. A single word goes to the
    // first name, and "Bo Bo" yields an empty first name, yet fullName still returns the whole
    // text.
    for (const Case& c : {Case{"Ann Marie Smith", "Ann Marie", "Smith"}, Case{"Bo Bo", "", "Bo"}, Case{"Cher", "Cher", ""}}) {
        SCOPED_TRACE(c.name);
        auto r = read({{"id", c.name}, {"name", c.name}});
        auto contact = r->contact();
        ASSERT_TRUE(contact);
        EXPECT_EQ(contact->firstName(), c.first);
        EXPECT_EQ(contact->lastName(), c.last);
        EXPECT_EQ(contact->fullName(), std::optional<std::string>(c.name));
    }
    auto unnamed = read({{"id", "x"}});
    EXPECT_EQ(unnamed->name(), std::optional<std::string>("n/a"));
    EXPECT_EQ(unnamed->contact()->firstName(), std::optional<std::string>("n/a"));
    EXPECT_EQ(unnamed->contact()->lastName(), std::optional<std::string>(""));
}

TEST_F(HXRelationshipTest, GuidLinksTheMirroredNumber) {
    auto contact = HXABContact::newContactForName("Dee Dee");
    contact->setAddressBookIdValue(12);
    auto number = HXABPhoneNumber::insertInDefaultManagedObjectContext();
    number->setPhoneNumber(std::string("+14155550100"));
    number->setSyncGUID(std::string("G-1"));
    contact->addPhoneNumbersObject(number);
    save();

    // Without a guid the relationship first gets a contact of its own, which the later update has
    // to replace.
    auto r = read({{"id", 1}, {"name", "Dee"}});
    auto own = r->contact();
    ASSERT_TRUE(own);
    save();
    r->updateWithDictionary({{"id", 1}, {"name", "Dee"}, {"guid", "G-1"}, {"reason", 2}});
    EXPECT_EQ(r->contact(), contact);
    EXPECT_EQ(r->phoneNumber(), std::optional<std::string>("+14155550100"));
    // Linking to the address book contact deletes the one made from the name, so no orphan
    // remains.
    EXPECT_TRUE(own->isDeleted());
    EXPECT_TRUE(r->isPhoneContact());
    EXPECT_TRUE(r->isOnlyARelationshipBecauseOfBeingInLocalAddressBook());
    // Known to the address book under another name.
    EXPECT_EQ(r->relationshipReason(), HXModelValues::format(NSLocalizedString("in-address-book-as-name"), {"Dee Dee"}));
    saveAndReopen();
    EXPECT_EQ(HXRelationship::relationshipWithPhoneNumber("+14155550100")->relationshipId(), std::optional<std::string>("1"));

    // A guid nobody has: no number, and a contact from the name alone.
    auto other = read({{"id", 2}, {"name", "Eve"}, {"guid", "nobody"}});
    EXPECT_FALSE(other->phoneNumber());
    ASSERT_TRUE(other->contact());
    EXPECT_EQ(other->contact()->firstName(), std::optional<std::string>("Eve"));
}

TEST_F(HXRelationshipTest, ReasonTexts) {
    struct Case {
        int reason;
        std::optional<std::string> text;
    };
    // Bits are ranked, not combined: 16 | 8 is 24 and gives only the Facebook text. A value of 6,
    // bits 4 and 2, gives no text here.
    for (const Case& c : {Case{1, NSLocalizedString("in-group-together-blurb")}, Case{16 | 8, NSLocalizedString("friend-on-facebook-blurb")},
                          Case{8, NSLocalizedString("twitter-friend-blurb")}, Case{32, NSLocalizedString("friend-on-foursquare-blurb")},
                          Case{6, std::nullopt}}) {
        auto r = read({{"id", c.reason}, {"name", "X"}, {"reason", c.reason}});
        EXPECT_EQ(r->relationshipReason(), c.text) << c.reason;
    }
}

TEST_F(HXRelationshipTest, LookupsAndCursor) {
    EXPECT_FALSE(HXRelationship::mostRecentlyUpdatedRelationship());
    read({{"id", 1}, {"user_id", "u1"}, {"updated_at_iso8601", "2014-01-01T00:00:00Z"}});
    read({{"id", 2}, {"user_id", "u2"}, {"updated_at_iso8601", "2015-01-01T00:00:00Z"}});
    // Repeats user "u2" and has no update time, so it must neither add a second global id nor
    // become the most recent.
    read({{"id", 3}, {"user_id", "u2"}});
    saveAndReopen();
    EXPECT_EQ(HXRelationship::mostRecentlyUpdatedRelationship()->relationshipId(), std::optional<std::string>("2"));
    auto ids = HXRelationship::globalIdsOfRelationships();
    ASSERT_TRUE(ids);
    EXPECT_EQ(std::set<std::string>(ids->begin(), ids->end()), (std::set<std::string>{"u1", "u2"}));
    // The set comparison above would hide duplicates; the size shows that "u2" is returned once.
    EXPECT_EQ(ids->size(), 2u);
    EXPECT_FALSE(HXRelationship::relationshipWithUserId(std::nullopt));

    // Found by id, then by the related user, else made only with an id and a related name.
    auto byUser = HXRelationship::relationshipWithDictionary({{"id", 9}, {"related", {{"user_id", "u1"}}}});
    ASSERT_TRUE(byUser);
    EXPECT_EQ(byUser->relationshipId(), std::optional<std::string>("9"));
    EXPECT_FALSE(HXRelationship::relationshipWithDictionary({{"id", 10}, {"related", {{"user_id", "nobody"}}}}));
    EXPECT_TRUE(HXRelationship::relationshipWithDictionary({{"id", 11}, {"related", {{"name", "New"}}}}));
}

}  // namespace
