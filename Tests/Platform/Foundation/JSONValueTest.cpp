/*
 * Feeds tables of JSON values through the number, truth and text readers and compares each result
 * with a fixed expectation. Both tables run in one loop per test, with the dumped value as trace,
 * so a failed check names its row. Between them the rows show three different treatments of
 * numbers that don't fit: whole JSON numbers wrap, JSON reals are held at the limit, and texts are
 * parsed first and then held at the limit. The last test also exercises the clamping helpers
 * directly, with infinities and NaN, which JSON text cannot carry.
 */
#include "Platform/Foundation/JSONValue.h"

#include "Platform/Foundation/ClampedNumber.h"
#include "Platform/Foundation/NSString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using nlohmann::json;

TEST(JSONValue, ReadsNumbersTextsBooleansAndNullAsThePlatformDoes) {
    // The same amount can read differently by kind: the real 1e12 is held at INT32_MAX, while the
    // whole number 5000000000 loses 4294967296 and reads as 705032704. The largest unsigned value
    // has all 64 bits set, so it reads as -1 in both widths.
    struct Case {
        json value;
        std::int32_t intValue;
        long long longLongValue;
        bool boolValue;
        // An empty optional means the value has no text form, as for null, arrays and objects. It
        // is kept apart from the JSON text "", which reads as a present but empty string.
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
    // Parsing stops at the first character that can't continue the number, so the trailing x costs
    // nothing.
    EXPECT_DOUBLE_EQ(JSONValue::doubleValue(json("2.5x")), 2.5);
    EXPECT_DOUBLE_EQ(JSONValue::doubleValue(json(3)), 3.0);
}

TEST(JSONValue, MemberOfAnythingButAnObjectIsNull) {
    json object = {{"id", 5}};
    EXPECT_EQ(JSONValue::member(object, "id"), json(5));
    // A missing key gives a JSON null instead of an exception, and null reads as 0, false or no
    // text in the readers above.
    EXPECT_TRUE(JSONValue::member(object, "missing").is_null());
    EXPECT_TRUE(JSONValue::member(json::array(), "id").is_null());
    EXPECT_TRUE(JSONValue::member(json("text"), "id").is_null());
}

}  // namespace

// Reals far outside every integer's range, as a service or a settings file may hold them (a text
// "1e400" reads as infinity; the JSON reader refuses 1e400 itself): every reading is held at the
// limits or refused, never converted out of range (undefined behaviour, caught by the sanitizers).
TEST(JSONValue, RealsBeyondEveryLimitAreHeldAtTheLimits) {
    const double inf = std::numeric_limits<double>::infinity();
    // The rows sit close to the edges: 9.3e18 is just over LLONG_MAX (about 9.22e18) yet an
    // ordinary float, 3.5e38 is just over the largest float (about 3.4e38), and -2147483649.5
    // loses its fraction to become one less than INT32_MIN.
    struct Case {
        json value;
        std::int32_t intValue;
        long long longLongValue;
        float floatValue;
    } cases[] = {
        {json(1e300), INT32_MAX, LLONG_MAX, std::numeric_limits<float>::infinity()},
        {json(-1e300), INT32_MIN, LLONG_MIN, -std::numeric_limits<float>::infinity()},
        {json(9.3e18), INT32_MAX, LLONG_MAX, 9.3e18f},
        {json(-2147483649.5), INT32_MIN, -2147483649LL, -2147483649.5f},
        {json(3.5e38), INT32_MAX, LLONG_MAX, std::numeric_limits<float>::infinity()},
        // A text reads its whole number as the platform does (the digits before the exponent).
        {json("1e400"), 1, 1, std::numeric_limits<float>::infinity()},
        {json("-1e400"), -1, -1, -std::numeric_limits<float>::infinity()},
        {json("99999999999999999999"), INT32_MAX, LLONG_MAX, 1e20f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(JSONValue::intValue(c.value), c.intValue);
        EXPECT_EQ(JSONValue::longLongValue(c.value), c.longLongValue);
        EXPECT_EQ(JSONValue::floatValue(c.value), c.floatValue);
    }
    // With exceptions switched off the parser reports failure through a discarded value.
    EXPECT_TRUE(nlohmann::json::parse("[1e400]", nullptr, false).is_discarded());
    // The fraction is dropped toward zero before the limits matter: 4294967295.9 becomes exactly
    // UINT32_MAX, and -1.5 becomes -1 in the signed types but 0 in the unsigned one. NaN has no
    // nearest integer and gives 0.
    struct Clamp {
        double value;
        int asInt;
        std::int64_t asInt64;
        std::uint32_t asUInt32;
    } clamps[] = {
        {inf, INT_MAX, INT64_MAX, UINT32_MAX},
        {-inf, INT_MIN, INT64_MIN, 0},
        {std::nan(""), 0, 0, 0},
        {1e19, INT_MAX, INT64_MAX, UINT32_MAX},
        {-1.5, -1, -1, 0},
        {4294967295.9, INT_MAX, 4294967295, UINT32_MAX},
        {2147483647.5, INT_MAX, 2147483647, 2147483647},
    };
    for (const Clamp& c : clamps) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(clampedInteger<int>(c.value), c.asInt);
        EXPECT_EQ(clampedInteger<std::int64_t>(c.value), c.asInt64);
        EXPECT_EQ(clampedInteger<std::uint32_t>(c.value), c.asUInt32);
    }
    // Unlike the integer clamp, the float clamp passes NaN through.
    EXPECT_TRUE(std::isnan(clampedFloat(std::nan(""))));
    EXPECT_EQ(NSString::floatValue("1e400"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(NSString::floatValue("-1e39"), -std::numeric_limits<float>::infinity());
}
