/*
 * Checks two dialling-code tables, one keyed by country name and one by region code, and the
 * lookup that takes the region from the current locale. The tables are built by an explicit call
 * before they are read. The two are separate data and can disagree, so each is checked on its own.
 */
#include "Classes/Foundation/HXInternational.h"
#include "Platform/Foundation/NSLocale.h"

#include <gtest/gtest.h>

namespace {

class HXInternationalTest : public ::testing::Test {
protected:
    void TearDown() override { NSLocale::setCurrentLocaleIdentifier(""); }
};

TEST_F(HXInternationalTest, TableSizesAndNotedRows) {
    HXInternational::initCountryCodes();
    HXInternational::initCountryCodes();  // a second call builds nothing
    const auto& names = HXInternational::countryCodesMap();
    const auto& regions = HXInternational::regionCodesMap();
    EXPECT_EQ(names.size(), 222u);
    EXPECT_EQ(regions.size(), 216u);
    struct Row {
        const char* name;
        const char* code;
    } rows[] = {
        {"Congo, Democratic Republic", "243"}, {"United States", "1"}, {"Canada", "1"}, {"Russia", "7"},
        {"Kazakhstan", "7"}, {"Jersey", "44"}, {"Vatican City State", "39"}, {"Canary Islands", "34"},
        {"Kosovo", "381"}, {"Mayotte Island (Comoros)", "269"}, {"French West Indies", "590"},
        {"Netherlands Antilles", "599"}, {"Curacao", "5999"}, {"Palestine", "9725"}, {"Satellite Networks", "882"},
        {"Zanzibar", "259"}, {"Afghanistan", "93"}, {"Zimbabwe", "263"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The count is asserted first because at() throws on a missing key; this way a failure
        // names the row.
        ASSERT_EQ(names.count(row.name), 1u);
        EXPECT_EQ(names.at(row.name), row.code);
    }
    for (const auto& [name, code] : names) {
        EXPECT_FALSE(code.empty());
        // Codes hold digits only, with no plus sign or spaces.
        EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << name;
    }
    // The region table gives 970 for PS, while the name table gives 9725 for Palestine.
    EXPECT_EQ(regions.at("PS"), "970");
    EXPECT_EQ(regions.at("BL"), "590");
    EXPECT_EQ(regions.at("MF"), "590");
    EXPECT_EQ(regions.at("AN"), "599");
    EXPECT_EQ(regions.at("AG"), "1");
    EXPECT_EQ(regions.at("KM"), "269");
}

TEST_F(HXInternationalTest, CodeForTheCurrentLocale) {
    struct Case {
        const char* locale;
        std::optional<std::string> code;
    } cases[] = {
        {"it_IT", "39"}, {"sw_KE", "254"}, {"ar_KW", "965"}, {"en_US", "1"}, {"en_GB", "44"},
        {"en", std::nullopt},        // a locale without a region
        {"es_IC", std::nullopt},     // the Canary Islands have no region entry
        {"en_AQ", std::nullopt},     // a region the table does not know
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // The locale is set before each lookup, and the part after the underscore decides: "sw_KE"
        // gives 254 from KE. A missing or unlisted region gives no value, not an empty string.
        NSLocale::setCurrentLocaleIdentifier(c.locale);
        EXPECT_EQ(HXInternational::countryCodeForCurrentLocale(), c.code);
    }
}

}  // namespace
