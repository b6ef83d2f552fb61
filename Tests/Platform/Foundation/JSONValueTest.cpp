#include "Platform/Foundation/JSONValue.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using nlohmann::json;

TEST(JSONValue, ReadsNumbersTextsBooleansAndNullAsThePlatformDoes) {
    struct Case {
        json value;
        std::int32_t intValue;
        long long longLongValue;
        bool boolValue;
        std::optional<std::string> stringValue;
    } cases[] = {
        {json(12), 12, 12, true, "12"},
        {json(-3), -3, -3, true, "-3"},
        {json(0), 0, 0, false, "0"},
        {json(1.5), 1, 1, true, "1.5"},
        {json(-2.9), -2, -2, true, "-2.9"},
        {json(0.25), 0, 0, true, "0.25"},
        {json(1e12), INT32_MAX, 1000000000000LL, true, "1000000000000"},
        {json(5000000000LL), 705032704, 5000000000LL, true, "5000000000"},  // whole numbers keep 32 bits
        {json(18446744073709551615ULL), -1, -1, true, "18446744073709551615"},
        {json(true), 1, 1, true, "1"},
        {json(false), 0, 0, false, "0"},
        {json("42"), 42, 42, true, "42"},
        {json(" 7 apples"), 7, 7, true, " 7 apples"},
        {json("1387000000"), 1387000000, 1387000000, true, "1387000000"},
        {json("99999999999"), INT32_MAX, 99999999999LL, true, "99999999999"},
        {json("yes"), 0, 0, true, "yes"},
        {json("abc"), 0, 0, false, "abc"},
        {json(""), 0, 0, false, ""},
        {json(nullptr), 0, 0, false, std::nullopt},
        {json::array({1}), 0, 0, false, std::nullopt},
        {json::object({{"a", 1}}), 0, 0, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(JSONValue::intValue(c.value), c.intValue);
        EXPECT_EQ(JSONValue::longLongValue(c.value), c.longLongValue);
        EXPECT_EQ(JSONValue::boolValue(c.value), c.boolValue);
        EXPECT_EQ(JSONValue::stringValue(c.value), c.stringValue);
    }
    EXPECT_DOUBLE_EQ(JSONValue::doubleValue(json("2.5x")), 2.5);
    EXPECT_DOUBLE_EQ(JSONValue::doubleValue(json(3)), 3.0);
}

TEST(JSONValue, MemberOfAnythingButAnObjectIsNull) {
    json object = {{"id", 5}};
    EXPECT_EQ(JSONValue::member(object, "id"), json(5));
    EXPECT_TRUE(JSONValue::member(object, "missing").is_null());
    EXPECT_TRUE(JSONValue::member(json::array(), "id").is_null());
    EXPECT_TRUE(JSONValue::member(json("text"), "id").is_null());
}

}  // namespace
