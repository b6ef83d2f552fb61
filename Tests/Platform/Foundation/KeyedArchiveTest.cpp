/*
 * Writes values into keyed archives, reads them back and checks that kinds, nulls and numbers
 * survive, then does the same through files and JSON. One sample value holding many kinds serves
 * the round trip, the damage test and the JSON conversion. Failure is reported by an empty
 * optional, with a reason in the error string when the caller passes one. The file test depends on
 * its order: it writes, overwrites, spoils and then rereads the same path.
 */
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/PropertyListFile.h"

#include <gtest/gtest.h>

#include <climits>

#include <filesystem>

namespace {

// The entries are picked to expose lossy storage. 1.0 could be mistaken for an integer, true and
// false for 1 and 0, and 9007199254740993 is 2^53 + 1, which a double would round to
// 9007199254740992. The bytes begin with a zero byte, so their length of 4 is given explicitly;
// otherwise the string would end before its first byte.
ArchiveValue sample() {
    return ArchiveValue(ArchiveValue::Dictionary{
        {"name", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"count", 3},
        {"ratio", 1.0},
        {"flag", true},
        {"zero", false},
        {"nothing", nullptr},
        {"when", Date(1387000000.25)},
        {"bytes", ArchiveValue::data(std::string("\x00\x01\xFFz", 4))},
        {"list", ArchiveValue::Array{1, "two", 3.5, ArchiveValue::Array{}, ArchiveValue::Dictionary{}}},
        {"big", 9007199254740993LL},
    });
}

TEST(KeyedArchive, RoundTripKeepsEveryKindApart) {
    ArchiveValue original = sample();
    std::vector<std::uint8_t> data = NSKeyedArchiver::archivedDataWithRootObject(original);
    std::string error;
    std::optional<ArchiveValue> back = NSKeyedUnarchiver::unarchiveObjectWithData(data, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, original);
    // The kinds are checked by name as well as by equality, so a 1.0 that came back as the integer
    // 1 is caught here whatever equality makes of it.
    EXPECT_EQ(back->objectForKey("ratio")->kind(), ArchiveValue::Kind::Real);
    EXPECT_EQ(back->objectForKey("count")->kind(), ArchiveValue::Kind::Integer);
    EXPECT_EQ(back->objectForKey("flag")->kind(), ArchiveValue::Kind::Boolean);
    EXPECT_EQ(back->objectForKey("when")->kind(), ArchiveValue::Kind::Date);
    EXPECT_EQ(back->objectForKey("bytes")->kind(), ArchiveValue::Kind::Data);
    EXPECT_TRUE(back->objectForKey("nothing")->isNull());
    EXPECT_DOUBLE_EQ(back->objectForKey("when")->date()->timeIntervalSince1970(), 1387000000.25);

    // An archived null is a root that is null, not a missing root.
    auto null = NSKeyedUnarchiver::unarchiveObjectWithData(NSKeyedArchiver::archivedDataWithRootObject(nullptr));
    // Two layers are involved: the optional says whether an archive could be read, and the value
    // inside it says whether the root is null.
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->isNull());
}

TEST(KeyedArchive, KeyedEncodingAndTypedDecoding) {
    NSKeyedArchiver archiver;
    archiver.encodeObjectForKey("plain text", "keyString");
    archiver.encodeDoubleForKey(2.5, "kern");
    archiver.encodeIntegerForKey(7, "style");
    archiver.encodeBoolForKey(true, "underline");
    auto unarchiver = NSKeyedUnarchiver::unarchiverForReadingWithData(archiver.finishEncoding());
    ASSERT_TRUE(unarchiver);
    EXPECT_EQ(*unarchiver->decodeObjectForKey("keyString")->string(), "plain text");
    EXPECT_DOUBLE_EQ(unarchiver->decodeDoubleForKey("kern"), 2.5);
    EXPECT_EQ(unarchiver->decodeIntegerForKey("style"), 7);
    EXPECT_TRUE(unarchiver->decodeBoolForKey("underline"));
    // A missing key reads as 0 through the integer decoder, just as a stored zero would.
    // containsValueForKey, or the optional from decodeObjectForKey, is what tells the two apart.
    EXPECT_FALSE(unarchiver->containsValueForKey("missing"));
    EXPECT_FALSE(unarchiver->decodeObjectForKey("missing"));
    EXPECT_EQ(unarchiver->decodeIntegerForKey("missing"), 0);
    // A real read as a whole number is held at the limits.
    NSKeyedArchiver reals;
    reals.encodeDoubleForKey(1e300, "huge");
    reals.encodeDoubleForKey(-1e300, "negative");
    // The fraction is cut toward zero, so -7.9 gives -7 and not -8.
    reals.encodeDoubleForKey(-7.9, "small");
    auto realsBack = NSKeyedUnarchiver::unarchiverForReadingWithData(reals.finishEncoding());
    ASSERT_TRUE(realsBack);
    EXPECT_EQ(realsBack->decodeIntegerForKey("huge"), LLONG_MAX);
    EXPECT_EQ(realsBack->decodeIntegerForKey("negative"), LLONG_MIN);
    EXPECT_EQ(realsBack->decodeIntegerForKey("small"), -7);
    // No root key: the root-object reader says so.
    std::string error;
    // This archive holds four named values but none stored as the root, so it can be read key by
    // key yet not as a single object.
    EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(archiver.finishEncoding(), &error));
    EXPECT_FALSE(error.empty());
}

TEST(KeyedArchive, DamagedDataGivesAnErrorNeverACrash) {
    std::vector<std::uint8_t> good = NSKeyedArchiver::archivedDataWithRootObject(sample());
    std::vector<std::vector<std::uint8_t>> damaged;
    damaged.push_back({});
    damaged.push_back({0xFF});
    damaged.push_back(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)));
    // One byte in seven is altered, each in its own copy, so every damaged archive differs from
    // the good one in a single place. XOR with a nonzero mask can't leave the byte as it was.
    for (std::size_t i = 0; i < good.size(); i += 7) {
        std::vector<std::uint8_t> flipped = good;
        flipped[i] ^= 0xA5;
        damaged.push_back(flipped);
    }
    // Other CBOR, other JSON: readable, but no keyed archive.
    damaged.push_back(nlohmann::json::to_cbor(nlohmann::json{{"root", 1}}));
    damaged.push_back(nlohmann::json::to_cbor(nlohmann::json{{"$archiver", "HuxloKeyedArchive"}, {"$version", 99}, {"$top", {}}}));
    std::string text = "{\"root\": 1}";
    damaged.emplace_back(text.begin(), text.end());
    // Nesting deep enough to exhaust the stack of a recursive reader: 200000 nested one-element lists.
    std::vector<std::uint8_t> deep(200000, 0x81);
    // The innermost element completes the nesting, so the data is well formed and its depth is the
    // sole reason to refuse it.
    deep.push_back(0x01);
    damaged.push_back(deep);
    // A length that claims far more bytes than there are.
    damaged.push_back({0xBF, 0x5B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    int refused = 0;
    for (const auto& data : damaged) {
        std::string error;
        std::optional<ArchiveValue> value = NSKeyedUnarchiver::unarchiveObjectWithData(data, &error);
        // A refusal must come with a reason. Data that still decodes is accepted here and just
        // lowers the count checked below.
        if (!value) {
            EXPECT_FALSE(error.empty());
            ++refused;
        }
    }
    // A flipped byte inside a text may still decode to a valid archive; everything else is refused.
    EXPECT_GE(refused, static_cast<int>(damaged.size()) - static_cast<int>(good.size() / 7));
    std::string error;
    EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(deep, &error));
    // The reason has to mention depth, which shows that the nesting limit stopped the reader and
    // not some other check.
    EXPECT_NE(error.find("deep"), std::string::npos) << error;
}

TEST(PropertyListFile, WritesAtomicallyAndSetsADamagedFileAside) {
    std::string path = FileSystem::cachesDirectory() + "/plist-test.archive";
    ArchiveValue list(ArchiveValue::Array{"a", 1, Date(5)});
    ASSERT_TRUE(PropertyListFile::write(list, path));
    EXPECT_EQ(PropertyListFile::read(path), list);
    // The path already holds the list from before, so this also shows that a write replaces the
    // old content, here with the third argument given as false.
    ASSERT_TRUE(PropertyListFile::write(ArchiveValue::Dictionary{{"k", "v"}}, path, false));
    EXPECT_EQ(*PropertyListFile::read(path)->objectForKey("k")->string(), "v");

    ASSERT_TRUE(FileSystem::writeAtomically(path, std::string_view("garbage")));
    std::string error;
    // Reading has a side effect on failure: the unreadable file is moved to damagedPath with its
    // bytes unchanged. The original path is then free, and the next read fails because nothing is
    // there.
    EXPECT_FALSE(PropertyListFile::read(path, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(FileSystem::readFile(PropertyListFile::damagedPath(path)), "garbage");
    EXPECT_FALSE(PropertyListFile::read(path));  // missing now
    // No folder can be created under /proc, so the write fails even for a process with full
    // rights, and the failure comes back as false.
    EXPECT_FALSE(PropertyListFile::write(list, "/proc/no-such-folder/x"));
}

TEST(ArchiveValue, JSONConversion) {
    nlohmann::json json = sample().toJSON();
    EXPECT_EQ(json["count"], 3);
    EXPECT_EQ(json["ratio"], 1.0);
    // The JSON library treats 1 and 1.0 as equal, so the comparison above would pass for an
    // integer too; the type needs its own check.
    EXPECT_TRUE(json["ratio"].is_number_float());
    EXPECT_EQ(json["when"], 1387000000.25);
    // JSON has no kind for bytes or dates. The four bytes 00 01 FF 7A become Base64 text, and the
    // date becomes its seconds since 1970.
    EXPECT_EQ(json["bytes"], "AAH/eg==");
    ArchiveValue back = ArchiveValue::fromJSON(nlohmann::json::parse(R"({"a":[1,2.5,"x",null,true]})"));
    EXPECT_EQ(back, ArchiveValue(ArchiveValue::Dictionary{{"a", ArchiveValue::Array{1, 2.5, "x", nullptr, true}}}));
}

}  // namespace
