/*
 * Checks how messages are read from the service's JSON and what is worked out from them:
 * attachments, emoji rows, chat texts, links, timestamps and likes. Lines stand for the shared
 * message code, and direct messages come in where ids, blurbs or like paths differ. A test reads
 * JSON into a line, often reads or changes it again, and saves first where it asks about stored
 * rows or pending changes. The like tests send requests to an emulated service, so they wait for
 * answers and for work on other threads before they compare.
 */
#include "ModelTestFixture.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXModelValues.h"
#include "Classes/Model/HXUser.h"

#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Tests/Support/TestRunLoop.h"

#include <future>
#include <atomic>
#include <set>
#include <thread>

using nlohmann::json;

namespace {

class HXMessageTest : public ModelTest {
protected:
    // Inserts a new line at each call, even for an id read before, and does not save. A second
    // read of the same line has to go through updateWithDictionary on the returned object.
    std::shared_ptr<HXLine> readLine(const json& input) {
        auto line = HXLine::insertInDefaultManagedObjectContext();
        line->updateWithDictionary(input);
        return line;
    }
    std::shared_ptr<HXLine> storedLine(const std::string& id) { return HXLine::lineWithId(id); }
};

const char* kPlaceholder = NSStringHXAdditions::kEmojiPlaceholder;

TEST_F(HXMessageTest, ReaderTable) {
    struct Case {
        const char* what;
        json input;
        // The line id must be set in each row, because it is dereferenced for the lookup without a
        // test.
        std::optional<std::string> lineId, name, sourceGuid, userId, avatarUrl, message;
        std::optional<double> createdAt;
        bool system;
    };
    // In the second row the name 12 becomes the text "12", but the text 5 becomes an empty
    // message. In the third, numbers are refused for source_guid and user_id, and an ftp address
    // gives no avatar. A missing or null text gives an empty message, not an absent one.
    const std::vector<Case> cases = {
        {"id as a number",
         {{"id", 42}, {"name", "Ann"}, {"text", "hello"}, {"source_guid", "g1"}, {"user_id", "7"}, {"created_at", 1300000000},
          {"avatar_url", "http://img/a.png"}},
         "42", "Ann", "g1", "7", NSStringHXAdditions::avatarPhotoUrl("http://img/a.png"), "hello", 1300000000, false},
        {"id and time as digit texts, guid and sender_id stand in",
         {{"id", "43"}, {"name", 12}, {"text", 5}, {"guid", "g2"}, {"sender_id", "8"}, {"created_at", "1300000001"}, {"system", "YES"}},
         "43", "12", "g2", "8", std::nullopt, "", 1300000001, true},
        {"nulls and wrong kinds",
         {{"id", 44}, {"name", nullptr}, {"text", nullptr}, {"source_guid", 5}, {"user_id", 9}, {"created_at", nullptr},
          {"avatar_url", "ftp://x"}, {"system", nullptr}},
         "44", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", std::nullopt, false},
        {"times after 2038", {{"id", 45}, {"created_at", 4102444800LL}}, "45", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, "", 4102444800.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startFreshStore();
        readLine(c.input);
        saveAndReopen();
        auto s = storedLine(*c.lineId);
        ASSERT_TRUE(s);
        // The reference id is "line" followed by the id, so 42 gives "line42". The prefix keeps
        // lines apart from direct messages with the same number.
        EXPECT_EQ(s->referenceId(), std::optional<std::string>("line" + *c.lineId));
        EXPECT_EQ(s->name(), c.name);
        EXPECT_EQ(s->sourceGuid(), c.sourceGuid);
        EXPECT_EQ(s->userId(), c.userId);
        EXPECT_EQ(s->avatarUrl(), c.avatarUrl);
        EXPECT_EQ(s->message(), c.message);
        EXPECT_EQ(s->createdAt() ? std::optional<double>(s->createdAt()->timeIntervalSince1970()) : std::nullopt, c.createdAt);
        EXPECT_EQ(s->systemValue(), c.system);
        // There is a timestamp text exactly when there is a creation time.
        EXPECT_EQ(s->timestamp().has_value(), c.createdAt.has_value());
    }
}

// Both spellings of each field are present with different values. source_guid wins over guid and
// user_id over sender_id, on the first read and on each later one.
TEST_F(HXMessageTest, TwoGuidsOrTwoSendersDoNotFlip) {
    json input = {{"id", 1}, {"source_guid", "A"}, {"guid", "B"}, {"user_id", "7"}, {"sender_id", "8"}, {"text", "x"}};
    auto line = readLine(input);
    // Saved first, so that hasChanges starts out false and a change can come from the loop alone.
    save();
    for (int i = 0; i < 3; ++i) {
        line->updateWithDictionary(input);
        EXPECT_EQ(line->sourceGuid(), std::optional<std::string>("A"));
        EXPECT_EQ(line->userId(), std::optional<std::string>("7"));
        EXPECT_FALSE(line->hasChanges());
    }
}

// Reading an unchanged JSON must leave the line and its context without changes, with likes,
// picture and location included. Otherwise each refresh of a chat would write all its rows again.
TEST_F(HXMessageTest, ReadingTheSameJSONAgainChangesNothing) {
    json input = {{"id", 1},           {"name", "Ann"},  {"text", "hi"}, {"source_guid", "g"},
                  {"user_id", "7"},    {"created_at", 5}, {"favorited_by", {"7", "8"}},
                  {"picture_url", "http://images.huxlo.com/p/640x480.jpg"},
                  {"attachments", {{{"type", "location"}, {"name", "Cafe"}, {"lat", 1.5}, {"lng", 2.5}}}}};
    auto line = readLine(input);
    saveAndReopen();
    auto s = storedLine("1");
    ASSERT_TRUE(s);
    s->updateWithDictionary(input);
    EXPECT_FALSE(s->hasChanges());
    EXPECT_FALSE(context()->hasChanges());
    // One attachment for picture_url and one for the location; a third would mean that the second
    // read had added one again.
    EXPECT_EQ(s->attachments().size(), 2u);
    // The ratio is height over width, taken from the "640x480" in the address: 480 / 640 = 0.75.
    EXPECT_FLOAT_EQ(s->firstImageRatioValue(), 480.0f / 640.0f);
}

// The signed-in user is "100", so the favorite flag tells whether that id is in favorited_by.
TEST_F(HXMessageTest, Likes) {
    auto line = readLine({{"id", 1}, {"favorited_by", {"8", "100"}}});
    EXPECT_TRUE(line->favoriteValue());
    save();
    // The same two ids in another order count as no change.
    line->updateWithDictionary({{"id", 1}, {"favorited_by", {"100", "8"}}});
    EXPECT_FALSE(line->hasChanges());
    line->updateWithDictionary({{"id", 1}, {"favorited_by", {"8"}}});
    EXPECT_FALSE(line->favoriteValue());
    line->updateWithDictionary({{"id", 1}});
    EXPECT_FALSE(line->favoriteValue());
    // A JSON without favorited_by leaves the likes as they were, so the count from the list with
    // "8" still stands.
    EXPECT_EQ(line->favoriteString(), std::optional<std::string>("1"));
}

// Seven attachments go in and three rows come out. The second image gets no row of its own, and
// neither do undeliverable_members, autokicked_member and the emoji entry with its empty charmap.
TEST_F(HXMessageTest, EveryAttachmentType) {
    auto line = readLine({{"id", 1},
                          {"text", "look"},
                          {"attachments",
                           {{{"type", "image"}, {"url", "http://img/1.jpg"}, {"source_url", "http://img/0.jpg"}},
                            {{"type", "image"}, {"url", "http://img/2.jpg"}},
                            {{"type", "video"}, {"url", "http://v/1.mp4"}, {"preview_url", "http://v/1.jpg"}},
                            {{"type", "location"}, {"name", "Pier"}, {"lat", "0"}, {"lng", "-122.4"}},
                            {{"type", "undeliverable_members"}, {"guids", {"a"}}},
                            {{"type", "autokicked_member"}, {"user_id", "5"}},
                            {{"type", "emoji"}, {"charmap", json::array()}, {"placeholder", kPlaceholder}}}}});
    saveAndReopen();
    auto s = storedLine("1");
    ASSERT_TRUE(s);
    // A multiset keeps duplicates, so a second image row would show; a set would hide it.
    std::multiset<std::string> types;
    for (auto& a : s->attachments()) types.insert(a->type().value_or(""));
    EXPECT_EQ(types, (std::multiset<std::string>{"image", "video", "location"}));
    EXPECT_EQ(s->firstImageURL(), std::optional<std::string>("http://img/1.jpg"));
    EXPECT_EQ(s->imageAttachment()->sourceURL(), std::optional<std::string>("http://img/0.jpg"));
    EXPECT_EQ(s->videoAttachment()->videoThumbnailURL(), std::optional<std::string>("http://v/1.jpg"));
    // On the equator: a real place.
    EXPECT_TRUE(s->hasLocationValue());
    EXPECT_TRUE(s->hasVideoValue());
    ASSERT_TRUE(s->locationAttachment());
    EXPECT_EQ(s->locationAttachment()->venueName(), std::optional<std::string>("Pier"));
    // The JSON has no name, hence the leading colon. The venue follows on a line of its own after
    // "@ ".
    EXPECT_EQ(s->chatText(), std::optional<std::string>(": look\n@ Pier"));
}

// The same picture_url is read twice and must end in one attachment, not two.
TEST_F(HXMessageTest, PictureUrlMakesOneImageAttachment) {
    json input = {{"id", 1}, {"text", "x"}, {"picture_url", "http://img/p.jpg"}};
    auto line = readLine(input);
    line->updateWithDictionary(input);
    ASSERT_EQ(line->attachments().size(), 1u);
    EXPECT_EQ(line->firstImageURL(), std::optional<std::string>("http://img/p.jpg"));
    EXPECT_TRUE(line->isPhotoPost());

    // An image address in the text makes no attachment, yet it still serves as the first image,
    // and the line counts as a photo link.
    auto photoText = readLine({{"id", 2}, {"text", "http://img/q.jpg"}});
    EXPECT_TRUE(photoText->attachments().empty());
    EXPECT_EQ(photoText->firstImageURL(), std::optional<std::string>("http://img/q.jpg"));
    EXPECT_TRUE(photoText->isPhotoLink());
}

TEST_F(HXMessageTest, VideoStoreAddressLeavesTheText) {
    // Taken from the settings and not written out, so the test follows the prefix the reader uses.
    auto prefix = HXMessage::settings().videoStorePrefix;
    auto line = readLine({{"id", 1}, {"text", "word " + prefix + "abc.mp4"}, {"attachments", {{{"type", "video"}, {"url", "u"}}}}});
    // The address is cut from the prefix through "abc.mp4"; the space in front of it stays.
    EXPECT_EQ(line->message(), std::optional<std::string>("word "));
    EXPECT_TRUE(line->hasVideoValue());
}

// A zero in one coordinate is a real place on the equator or the Greenwich meridian. The pair 0, 0
// is taken as no location, and then no attachment is made either.
TEST_F(HXMessageTest, TopLevelLocation) {
    auto equator = readLine({{"id", 1}, {"location", {{"name", "Quito"}, {"lat", 0}, {"lng", -78.5}}}});
    EXPECT_TRUE(equator->hasLocationValue());
    auto meridian = readLine({{"id", 2}, {"location", {{"name", "Greenwich"}, {"lat", 51.48}, {"lng", 0}}}});
    EXPECT_TRUE(meridian->hasLocationValue());
    auto nowhere = readLine({{"id", 3}, {"location", {{"name", "None"}, {"lat", 0}, {"lng", 0}}}});
    EXPECT_FALSE(nowhere->hasLocationValue());
    EXPECT_TRUE(nowhere->attachments().empty());
}

json emojiAttachment(const json& charmap) {
    return {{"type", "emoji"}, {"charmap", charmap}, {"placeholder", kPlaceholder}};
}

// Reduces the rows to pack id and emoji index in the order of sortedEmoji, so a comparison covers
// the order as well as the values.
std::vector<std::pair<std::string, int>> rows(const std::shared_ptr<HXMessage>& m) {
    std::vector<std::pair<std::string, int>> out;
    for (auto& e : m->sortedEmoji()) out.emplace_back(e->packId().value_or(""), e->emojiIndexValue());
    return out;
}

TEST_F(HXMessageTest, EmojiRowsFollowTheCharmap) {
    std::string text = std::string("a") + kPlaceholder + "b" + kPlaceholder + kPlaceholder;
    // Each entry of the charmap is a pack id followed by an emoji index, and either may be a
    // number or a text: [2, "3"] gives pack "2" and index 3.
    auto line = readLine({{"id", 1}, {"text", text}, {"attachments", {emojiAttachment(json::array({json::array({"p", 1}), json::array({2, "3"}), json::array({"p", 4})}))}}});
    EXPECT_TRUE(line->hasEmojiValue());
    EXPECT_EQ(rows(line), (std::vector<std::pair<std::string, int>>{{"p", 1}, {"2", 3}, {"p", 4}}));
    save();
    // The same charmap: nothing changes.
    line->updateWithDictionary({{"id", 1}, {"text", text}, {"attachments", {emojiAttachment(json::array({json::array({"p", 1}), json::array({2, "3"}), json::array({"p", 4})}))}}});
    EXPECT_FALSE(context()->hasChanges());
    // A charmap of the same length with other emoji replaces the rows.
    line->updateWithDictionary({{"id", 1}, {"text", text}, {"attachments", {emojiAttachment(json::array({json::array({"q", 9}), json::array({"q", 8}), json::array({"q", 7})}))}}});
    // Both charmaps have three entries, so a reader that compared lengths alone would keep the old
    // rows.
    EXPECT_EQ(rows(line), (std::vector<std::pair<std::string, int>>{{"q", 9}, {"q", 8}, {"q", 7}}));
    // A longer one as well, with character indexes 0 to 3.
    line->updateWithDictionary({{"id", 1}, {"text", text}, {"attachments", {emojiAttachment(json::array({json::array({"q", 1}), json::array({"q", 2}), json::array({"q", 3}), json::array({"q", 4})}))}}});
    // The fourth entry has no placeholder in the text and still gets a row. The character index
    // counts the entries from 0; it is not a position in the text, where the placeholders come
    // after "a" and "b".
    auto sorted = line->sortedEmoji();
    ASSERT_EQ(sorted.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sorted[i]->characterIndexValue(), i);
    // If replacing merely unlinked the old rows, 3 + 3 + 4 = 10 would be counted after reopening
    // instead of 4.
    saveAndReopen();
    // Replaced rows do not stay behind in the store.
    EXPECT_EQ(HXDataManager::sharedInstance().numberOfEntities(
                  NSEntityDescription::entityForNameInManagedObjectContext("HXEmoji", context().get())),
              4);
}

TEST_F(HXMessageTest, AnEmptyOrIllFormedCharmapLeavesTheTextAndFlags) {
    // An empty list, a text, an object and null: none of them yields an entry, so neither the
    // emoji flag nor the placeholder may be set, and the spoken text stays the plain one.
    for (const json& charmap : {json::array(), json("p"), json::object(), json(nullptr)}) {
        SCOPED_TRACE(charmap.dump());
        auto line = readLine({{"id", 1}, {"text", "hello"}, {"attachments", {emojiAttachment(charmap)}}});
        EXPECT_FALSE(line->hasEmojiValue());
        EXPECT_FALSE(line->emojiPlaceholder().has_value());
        EXPECT_EQ(line->message(), std::optional<std::string>("hello"));
        EXPECT_EQ(line->messageAccessibilityString(), "hello");
        // The next round uses id 1 again, so this line is deleted and saved first.
        context()->deleteObject(line);
        save();
    }
}

TEST_F(HXMessageTest, EmojiIndexesPastARowsWidthAreClamped) {
    std::string text = std::string(kPlaceholder) + kPlaceholder + kPlaceholder;
    // The expected values are the ends of the signed 16-bit range. 1e300 and the twenty-digit text
    // do not fit a 64-bit integer either, so the limit has to be applied before any conversion: in
    // C++, converting a double that is out of range is undefined.
    auto line = readLine({{"id", 1}, {"text", text}, {"attachments", {emojiAttachment(json::array(
        {json::array({"p", 1e300}), json::array({"p", -1e300}), json::array({"p", "99999999999999999999"})}))}}});
    EXPECT_EQ(rows(line), (std::vector<std::pair<std::string, int>>{{"p", 32767}, {"p", -32768}, {"p", 32767}}));
}

// Offers 5000 entries for a single placeholder. The expected size is the limit itself, so a list
// that is too long is cut short and not refused.
TEST_F(HXMessageTest, EmojiRowsAreBounded) {
    json charmap = json::array();
    for (int i = 0; i < 5000; ++i) charmap.push_back(json::array({"p", i % 100}));
    auto line = readLine({{"id", 1}, {"text", kPlaceholder}, {"attachments", {emojiAttachment(charmap)}}});
    EXPECT_EQ(line->emoji().size(), HXMessage::kMaximumEmojiPerMessage);
}

// The wording counts only together with the system flag: a user who types the same sentence has
// sent an ordinary message, and a system message with other words is no notice. An
// autokicked_member attachment is enough by itself, even beside the text "x".
TEST_F(HXMessageTest, AutokickNoticeComesOnlyFromTheService) {
    const char* notice = "Sam is new to Huxlo and hasn't responded, so we stopped sending them messages from this group.";
    auto typed = readLine({{"id", 1}, {"text", notice}});
    EXPECT_FALSE(typed->isAutokickSystemMessage());
    // Covers a line whose text was set directly and did not pass through the JSON reader.
    auto typedUnread = HXLine::insertInDefaultManagedObjectContext();
    typedUnread->setMessage(std::string(notice));
    EXPECT_FALSE(typedUnread->isAutokickSystemMessage());
    auto system = readLine({{"id", 2}, {"text", notice}, {"system", true}});
    EXPECT_TRUE(system->isAutokickSystemMessage());
    auto systemOther = readLine({{"id", 3}, {"text", "welcome"}, {"system", 1}});
    EXPECT_FALSE(systemOther->isAutokickSystemMessage());
    auto withAttachment = readLine({{"id", 4}, {"text", "x"}});
    auto a = HXAttachment::insertInDefaultManagedObjectContext();
    a->updateWithDictionary({{"type", "autokicked_member"}, {"user_id", "5"}});
    withAttachment->addAttachmentsObject(a);
    EXPECT_TRUE(withAttachment->isAutokickSystemMessage());
}

// A line and a direct message share the number 42 and are told apart by their prefixes. The lookup
// in HXMessage needs the full "line42" or "message42", while the ones in HXLine and
// HXDirectMessage take the bare "42".
TEST_F(HXMessageTest, LookupsAndIds) {
    auto line = readLine({{"id", 42}, {"source_guid", "guid-1"}});
    auto dm = HXDirectMessage::insertInDefaultManagedObjectContext();
    dm->updateWithDictionary({{"id", 42}});
    dm->setUploadMediaUUID(std::string("u-1"));
    saveAndReopen();
    EXPECT_EQ(HXMessage::messageWithId("line42")->referenceId(), std::optional<std::string>("line42"));
    EXPECT_EQ(HXMessage::messageWithId("message42")->referenceId(), std::optional<std::string>("message42"));
    EXPECT_FALSE(HXMessage::messageWithId("42"));
    // Passing the number 42 finds nothing, here and in the lookup for lines below; ids are looked
    // up as text.
    EXPECT_FALSE(HXMessage::messageWithId(42));
    EXPECT_TRUE(HXMessage::messageWithSourceGuid("guid-1"));
    EXPECT_TRUE(HXMessage::messageWithUploadMediaUUID("u-1"));
    EXPECT_TRUE(HXDirectMessage::messageWithId("42"));
    EXPECT_TRUE(HXLine::lineWithId("42"));
    EXPECT_FALSE(HXLine::lineWithId(42));
    // rfind with position 0 gives 0 just when the text begins with the prefix.
    EXPECT_EQ(HXMessage::newGuid().rfind("ios", 0), 0u);
    EXPECT_EQ(HXMessage::localGuid().rfind("local", 0), 0u);
    EXPECT_NE(HXMessage::newGuid(), HXMessage::newGuid());
}

TEST_F(HXMessageTest, ChatTextsAndBlurbs) {
    auto group = HXGroup::insertInDefaultManagedObjectContext();
    group->updateWithDictionary({{"id", 1}, {"updated_at", 1}});
    struct Case {
        const char* what;
        json input;
        std::string chatText;
        std::optional<std::string> blurb;
    };
    // The two texts part ways in several rows. A link shown as a preview is taken out of the chat
    // text, leaving "Ann ", but stays in the blurb. A system message loses the name in the blurb
    // only, and the venue line appears in the chat text only.
    const std::vector<Case> cases = {
        {"plain", {{"name", "Ann"}, {"text", " hi "}}, "Ann: hi", "Ann: hi"},
        {"youtube link shows a preview", {{"name", "Ann"}, {"text", "https://www.youtube.com/watch?v=abc"}}, "Ann ",
         "Ann: https://www.youtube.com/watch?v=abc"},
        {"general link", {{"name", "Ann"}, {"text", "https://example.com/page"}}, "Ann ", "Ann: https://example.com/page"},
        {"photo post without text", {{"name", "Ann"}, {"text", ""}, {"picture_url", "http://img/x.jpg"}}, "Ann ",
         HXModelValues::format(NSLocalizedString("someone-posted-a-photo-blurb"), {"Ann"})},
        {"system", {{"name", "Ann"}, {"text", " joined "}, {"system", true}}, "Ann: joined", "joined"},
        {"location", {{"name", "Ann"}, {"text", "ok"}, {"location", {{"name", "Cafe"}, {"lat", 1}, {"lng", 2}}}}, "Ann: ok\n@ Cafe",
         "Ann: ok"},
    };
    int id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json input = c.input;
        // Ids are handed out in the loop, so that no two rows share one.
        input["id"] = id++;
        auto line = readLine(input);
        group->addLinesObject(line);
        EXPECT_EQ(line->chatText(), std::optional<std::string>(c.chatText));
        EXPECT_EQ(line->messageBlurb(), c.blurb);
    }
    auto dm = HXDirectMessage::insertInDefaultManagedObjectContext();
    dm->updateWithDictionary({{"id", 9}, {"name", "Ann"}, {"text", "hey"}});
    // The blurb of a direct message has no name in front, unlike that of a line in a group.
    EXPECT_EQ(dm->messageBlurb(), std::optional<std::string>("hey"));

    auto broken = readLine({{"id", 99}, {"name", "Ann"}, {"text", "https://www.youtube.com/watch?v=abc"}});
    // A link marked as broken has no preview to stand for it, so its address returns to the chat
    // text. The flag is set before updateChatText, so that the rebuilt text takes it into account.
    broken->setHasBrokenVideoLinkValue(true);
    broken->updateChatText();
    EXPECT_EQ(broken->chatText(), std::optional<std::string>("Ann: https://www.youtube.com/watch?v=abc"));

    auto typing = HXLine::insertInDefaultManagedObjectContext();
    // For a typing line the message stands alone; the usual form would give "Ann: Ann is typing".
    typing->setTypingNotificationValue(true);
    typing->setName(std::string("Ann"));
    typing->setMessage(std::string("Ann is typing"));
    typing->updateChatText();
    EXPECT_EQ(typing->chatText(), std::optional<std::string>("Ann is typing"));
}

// Both lines start with one like and then get an empty list. The sent one loses its count text,
// while the pending one keeps "1".
TEST_F(HXMessageTest, FavoriteStringKeepsPendingCounts) {
    auto sent = readLine({{"id", 1}, {"favorited_by", {"5"}}});
    EXPECT_EQ(sent->favoriteString(), std::optional<std::string>("1"));
    sent->setFavoritedBy(CDValue::json(json::array()));
    sent->updateFavoriteString();
    EXPECT_FALSE(sent->favoriteString());
    auto pending = readLine({{"id", 2}, {"favorited_by", {"5"}}});
    pending->setPendingValue(true);
    pending->setFavoritedBy(CDValue::json(json::array()));
    pending->updateFavoriteString();
    EXPECT_EQ(pending->favoriteString(), std::optional<std::string>("1"));
}

TEST_F(HXMessageTest, AttributedTextReservesEveryPlaceholderAndSpeaksTheRows) {
    std::string text = std::string("x") + kPlaceholder + "y" + kPlaceholder + kPlaceholder;
    // Three placeholders in the text but two entries in the charmap, so the last placeholder has
    // no row.
    auto line = readLine({{"id", 1}, {"name", "Al"}, {"text", text}, {"attachments", {emojiAttachment(json::array({json::array({"p", 0}), json::array({"p", 1})}))}}});
    auto attributed = line->attributedChatText();
    int boxes = 0;
    // A run delegate is how Core Text reserves space inside a line, so counting the positions that
    // carry one counts the boxes. The placeholder without a row gets its box too.
    for (NSUInteger i = 0; i < attributed.length(); ++i) {
        auto attrs = attributed.attributesAtIndex(i);
        if (attributeValue<CTRunDelegate>(attrs, kCTRunDelegateAttributeName)) ++boxes;
    }
    EXPECT_EQ(boxes, 3);
    // The name is bold, the text is not.
    auto first = attributed.attributesAtIndex(0);
    auto nameFont = attributeValue<UIFont>(first, kCTFontAttributeName);
    ASSERT_TRUE(nameFont);
    EXPECT_TRUE(nameFont->isBold());
    std::string hint = NSLocalizedString("emoji-button-accessibility-hint");
    // The first two placeholders are spoken as the hint; the third has no row and is left as it
    // is.
    EXPECT_EQ(line->messageAccessibilityString(), "x" + hint + "y" + hint + kPlaceholder);
}

TEST_F(HXMessageTest, LinksAreColouredButNotInTheVenueLine) {
    auto line = readLine({{"id", 1}, {"name", "Al"}, {"text", "see http://a.example/x ok"},
                          {"location", {{"name", "http://venue.example"}, {"lat", 1}, {"lng", 1}}}});
    auto attributed = line->attributedChatText();
    // Read after attributedChatText, because the range is not known until the chat text has been
    // drawn.
    NSRange venue = line->locationRange();
    EXPECT_EQ(venue.location + venue.length, attributed.length());
    // The range covers "@ " and the name, hence the 2, and runs to the end of the text.
    EXPECT_EQ(venue.length, NSString::length("http://venue.example") + 2);
    auto underlined = [&](NSUInteger i) {
        auto attrs = attributed.attributesAtIndex(i);
        return attributeValue<NSInteger>(attrs, kCTUnderlineStyleAttributeName) != nullptr;
    };
    EXPECT_TRUE(underlined(NSString::length("Al: see ")));
    // Offset 3 lies inside the venue's address: "@" and a space take 0 and 1, and the name starts
    // at 2. The name looks like a link and must still not be underlined.
    EXPECT_FALSE(underlined(venue.location + 3));
    // The detail text has no venue line: its link is coloured also for a message whose chat text
    // was never drawn (opened from a notification), whose venue range is not yet known.
    auto fresh = readLine({{"id", 2}, {"name", "Al"}, {"text", "see http://a.example/x ok"},
                           {"location", {{"name", "Hut"}, {"lat", 1}, {"lng", 1}}}});
    auto detail = fresh->messageDetailAttributedString();
    // Makes sure that the position asked for below lies within the text.
    ASSERT_GT(detail.length(), NSString::length("see "));
    const NSAttributes link = detail.attributesAtIndex(NSString::length("see "));
    EXPECT_TRUE(attributeValue<NSInteger>(link, kCTUnderlineStyleAttributeName));
    // Memoised until the chat text changes.
    EXPECT_TRUE(line->cachedAttributedString());
    line->setChatText(std::string("other"));
    EXPECT_FALSE(line->cachedAttributedString());
}

// What the detector found is kept by text: another message of the same text (a row fetched again)
// is underlined at the same places, and a text changed afterwards is looked at anew.
TEST_F(HXMessageTest, LinksOfATextSeenBeforeAreFoundAgainAndAChangedTextFindsItsOwn) {
    // Collects the positions that carry an underline, so that two texts can be compared place by
    // place and not just by count.
    auto underlinedAt = [](const NSMutableAttributedString& text) {
        std::vector<NSUInteger> at;
        for (NSUInteger i = 0; i < text.length(); ++i) {
            const NSAttributes attrs = text.attributesAtIndex(i);
            if (attributeValue<NSInteger>(attrs, kCTUnderlineStyleAttributeName)) at.push_back(i);
        }
        return at;
    };
    const std::string linked = "see http://a.example/x ok";
    auto first = readLine({{"id", 1}, {"name", "Al"}, {"text", linked}});
    auto again = readLine({{"id", 2}, {"name", "Al"}, {"text", linked}});
    const auto seen = underlinedAt(first->attributedChatText());
    // Count and first position together put the underline on the link: as many places as the
    // address is long, starting right after "Al: see ".
    ASSERT_EQ(seen.size(), NSString::length("http://a.example/x"));
    EXPECT_EQ(seen.front(), NSString::length("Al: see "));
    EXPECT_EQ(underlinedAt(again->attributedChatText()), seen);
    struct Case {
        const char* text;
        std::size_t underlined;
    } cases[] = {{"nothing to see", 0}, {"go to http://b.example/longer/path now", NSString::length("http://b.example/longer/path")},
                 {"see http://a.example/x ok", NSString::length("http://a.example/x")}};
    // The last row returns to the linked text after two others, so what was found for it before
    // must still fit.
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Setting the chat text also drops the drawn text remembered from the round before;
        // without that, the old underlines would be counted again.
        first->setChatText("Al: " + std::string(c.text));
        EXPECT_EQ(underlinedAt(first->attributedChatText()).size(), c.underlined);
    }
}

// Likes against the emulator: what the v3 client sent is read from the emulator's record, and its
// answer is made to succeed or fail there.
class LikeTest : public HXMessageTest {
protected:
    // One emulator serves the whole suite. SetUp therefore clears its faults and recorded
    // requests, or those of one test would reach the next.
    static void SetUpTestSuite() { emulator = new HuxloTest::ServiceEmulator(); }
    static void TearDownTestSuite() {
        delete emulator;
        emulator = nullptr;
    }
    void SetUp() override {
        HXMessageTest::SetUp();
        emulator->clearFaults();
        emulator->clearPosted();
        service_ = std::make_unique<VersionedClientsOnEmulator>(*emulator);
        token_ = NSNotificationCenter::defaultCenter().addObserverForName(kHXEventFavoriteEvent, nullptr, nullptr,
                                                                           [this](const NSNotification&) { ++posts_; });
        auto group = HXGroup::insertInDefaultManagedObjectContext();
        // The space in the id is there to show the escaping: the paths below contain "g%201".
        group->updateWithDictionary({{"id", "g 1"}, {"updated_at", 1}});
        line_ = readLine({{"id", 5}, {"name", "Al"}, {"text", "hi"}});
        group->addLinesObject(line_);
        // Saved so that the undo, which works on the data queue with another context, can find the
        // line.
        save();
    }
    void TearDown() override {
        service_.reset();
        // The observer captures this fixture, so it has to go before the fixture does; a later
        // notification would otherwise call into a destroyed object.
        NSNotificationCenter::defaultCenter().removeObserver(token_);
        HXMessageTest::TearDown();
    }
    // The service's answer to the likes and unlikes that follow: a plain success, or a 500.
    void answer(bool succeed) {
        if (succeed) {
            emulator->answerNext(-1, 200, {{"meta", {{"code", 200}}}, {"response", json::object()}}, "like");
        } else {
            emulator->failNext(-1, 500, "like");
        }
    }
    // What the client sent to the like paths, as "POST <path below the v3 base>".
    std::vector<std::string> paths() {
        std::vector<std::string> sent;
        for (const auto& r : emulator->posted("/v3/messages/")) {
            // Cuts off the leading "/v3/", so "/v3/messages/g%201/5/like" is listed as "POST
            // messages/g%201/5/like".
            sent.push_back(r.value("method", "") + " " + r.value("path", "").substr(std::string("/v3/").size()));
        }
        return sent;
    }
    // Waits until the requests sent so far have been answered and the answers handled.
    std::vector<std::string> answeredPaths() {
        // The wait comes before the record is read, or a request still on its way would be missed.
        EXPECT_TRUE(VersionedClientsOnEmulator::waitForAnswers());
        return paths();
    }
    static HuxloTest::ServiceEmulator* emulator;
    std::unique_ptr<VersionedClientsOnEmulator> service_;
    NSNotificationCenter::Token token_;
    int posts_ = 0;
    std::shared_ptr<HXLine> line_;
};
HuxloTest::ServiceEmulator* LikeTest::emulator = nullptr;

TEST_F(LikeTest, LikePostsThreeTimesAndSendsOneRequest) {
    answer(true);
    line_->setFavoriteAndSave(true, true);
    // Counted before any waiting, so all three notifications are posted within the call itself and
    // do not depend on the answer.
    EXPECT_EQ(posts_, 3);
    EXPECT_EQ(answeredPaths(), (std::vector<std::string>{"POST messages/g%201/5/like"}));
    EXPECT_TRUE(line_->favoriteValue());
    EXPECT_EQ(line_->favoriteString(), std::optional<std::string>("1"));
    // Liking again changes nothing and posts nothing.
    line_->setFavoriteAndSave(true, true);
    EXPECT_EQ(posts_, 3);
    EXPECT_EQ(answeredPaths().size(), 1u);
    line_->setFavoriteAndSave(false, true);
    // The list keeps the earlier like, so the newest request is the last one.
    EXPECT_EQ(answeredPaths().back(), "POST messages/g%201/5/unlike");
    EXPECT_FALSE(line_->favoriteValue());
}

TEST_F(LikeTest, AFailedLikeIsTakenBack) {
    // After a 500 the like has to vanish from the flag, from the count text and, as the reopened
    // store shows, from the saved row.
    answer(false);
    line_->setFavoriteAndSave(true, true);
    // The undo is saved on the data queue and merged into this thread's context.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return !line_->favoriteValue(); })) << "the failed like was never taken back";
    EXPECT_FALSE(line_->favoriteString());
    saveAndReopen();
    EXPECT_FALSE(HXLine::lineWithId("5")->favoriteValue());
}

TEST_F(LikeTest, TakingBackAFailedLikeWaitsForTheLineLock) {
    answer(false);
    // The refusal comes once the merge below holds the lock.
    emulator->delayNext(300, 1, "like");
    line_->setFavoriteAndSave(true, true);
    EXPECT_TRUE(line_->favoriteValue());
    // A merge of group messages is running, on a thread of its own as on the data queue: the main
    // thread stays free for the merges of the saves that wait for it.
    std::promise<void> held, released;
    std::thread merge([&] {
        std::lock_guard<NSLock> guard(HXLine::lineLock());
        held.set_value();
        released.get_future().wait();
    });
    held.get_future().wait();
    // The failure is answered while the merge holds the lock: the undo waits for it.
    const bool answered = HuxloTest::waitUntil([&] { return !HXAPIClient::sharedV3Client().hasPendingOperations(); });
    // Gives an undo that ignored the lock time to show itself; without the pause the next check
    // could pass merely by coming early.
    HuxloTest::runFor(0.2);
    EXPECT_TRUE(line_->favoriteValue());
    released.set_value();
    merge.join();
    // Asserted after the release and the join. Leaving the test while the thread was still
    // joinable would end the whole process through std::terminate, and the thread would still be
    // waiting.
    ASSERT_TRUE(answered) << "the like was never answered";
    EXPECT_TRUE(HuxloTest::waitUntil([&] { return !line_->favoriteValue(); })) << "the failed like was never taken back";
    saveAndReopen();
    EXPECT_FALSE(HXLine::lineWithId("5")->favoriteValue());
}

TEST_F(LikeTest, ALikeIsDroppedWhileGroupMessagesMerge) {
    answer(true);
    // The test's own thread holds the lock, so setFavoriteAndSave must give up at once; waiting
    // here would mean waiting for itself.
    HXLine::lineLock().lock();
    line_->setFavoriteAndSave(true, true);
    HXLine::lineLock().unlock();
    // One notification instead of the three of a like that goes through.
    EXPECT_EQ(posts_, 1);
    EXPECT_FALSE(line_->favoriteValue());
    // Waits for answers before looking, so a request sent late would be caught too.
    EXPECT_TRUE(answeredPaths().empty());
}

TEST_F(LikeTest, DirectMessageLikeNamesTheConversation) {
    answer(true);
    auto user = HXUser::insertInDefaultManagedObjectContext();
    user->updateWithDictionary({{"id", 99}});
    auto dm = HXDirectMessage::insertInDefaultManagedObjectContext();
    dm->updateWithDictionary({{"id", 6}});
    // The path names the other user, whom the message knows through this relationship.
    user->addDirectMessagesObject(dm);
    dm->setFavoriteAndSave(true, false);
    // There is no group here, so the conversation is named by both user ids joined with a plus
    // sign: 99 for the other user and 100 for the signed-in one.
    EXPECT_EQ(answeredPaths(), (std::vector<std::string>{"POST messages/99+100/6/like"}));
}

}  // namespace

#include "Platform/Foundation/NSDateFormatter.h"

namespace {

TEST_F(HXMessageTest, TimestampShowsTheAttemptWhileSending) {
    auto line = readLine({{"id", 1}, {"created_at", 1300000000}});
    // The expected text comes from the same formatter and styles, so the test does not depend on
    // the locale or time zone it runs in.
    EXPECT_EQ(line->timestamp(), NSDateFormatter::localizedStringFromDate(Date(1300000000), NSDateFormatter::Style::Medium,
                                                                          NSDateFormatter::Style::Short));
    line->setAttemptedAt(Date(1400000000));
    line->updateTimestamp();
    // Neither pending nor failed set: the creation time stays.
    EXPECT_EQ(line->timestamp(), NSDateFormatter::localizedStringFromDate(Date(1300000000), NSDateFormatter::Style::Medium,
                                                                          NSDateFormatter::Style::Short));
    // False is enough to switch to the time of the attempt: what counts is that pending has a
    // value. Unset and false therefore differ, and code that resets the flag must not treat them
    // as the same.
    line->setPendingValue(false);
    line->updateTimestamp();
    EXPECT_EQ(line->timestamp(), NSDateFormatter::localizedStringFromDate(Date(1400000000), NSDateFormatter::Style::Medium,
                                                                          NSDateFormatter::Style::Short));
}

}  // namespace
