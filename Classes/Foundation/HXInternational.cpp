/*
 * Turns a constant list of countries into two lookup maps of dialling codes, one keyed by English
 * country name and one by region code, and finds the code for the device's current region. The
 * list is the single source: initCountryCodes copies it into both maps once, on first use, and
 * nothing here changes them afterwards. Both map getters run that step themselves, so callers need
 * no set-up call, and the locale lookup goes through the region getter.
 */
#include "Classes/Foundation/HXInternational.h"

#include "Platform/Foundation/NSLocale.h"

#include <mutex>

namespace {

// One row of the list, feeding up to three map entries: one by name, and one for each region that
// is not null. Rows without a region, such as Canary Islands or Kosovo, can be found by name only.
// The pointers refer to string literals, so a row owns nothing and needs no clean-up.
struct Country {
    // Key of the name map, matched exactly, including case and punctuation: "HongKong" is found,
    // "Hong Kong" is not. A second row with the same name would be ignored, because the first one
    // in the list wins.
    const char* name;
    // Digits as text, with no plus sign. It does not identify a country: "44" stands for the
    // United Kingdom, Guernsey, Jersey and the Isle of Man, and "7" for both Russia and
    // Kazakhstan, so a search from code back to country can give several answers.
    const char* code;
    // The region codes that hold this code in the region table (none, one or two).
    const char* region;
    // For a row that covers two regions: French West Indies puts both "BL" and "MF" into the
    // region map with code 590. It is null in the other rows.
    const char* secondRegion;
};

// In the order in which the name table is filled.
constexpr Country kCountries[] = {
    {"Afghanistan", "93", "AF", nullptr},
    {"Albania", "355", "AL", nullptr},
    {"Algeria", "213", "DZ", nullptr},
    {"Andorra", "376", "AD", nullptr},
    {"Angola", "244", "AO", nullptr},
    {"Anguilla", "1", "AI", nullptr},
    {"Antigua & Barbuda", "1", "AG", nullptr},
    {"Argentina", "54", "AR", nullptr},
    {"Armenia", "374", "AM", nullptr},
    {"Aruba", "297", "AW", nullptr},
    {"Australia", "61", "AU", nullptr},
    {"Austria", "43", "AT", nullptr},
    {"Azerbaijan", "994", "AZ", nullptr},
    {"Bahamas", "1", "BS", nullptr},
    {"Bahrain", "973", "BH", nullptr},
    {"Bangladesh", "880", "BD", nullptr},
    {"Barbados", "1", "BB", nullptr},
    {"Barbuda", "1", "AG", nullptr},
    {"Belarus", "375", "BY", nullptr},
    {"Belgium", "32", "BE", nullptr},
    {"Belize", "501", "BZ", nullptr},
    {"Benin", "229", "BJ", nullptr},
    {"Bermuda", "1", "BM", nullptr},
    {"Bhutan", "975", "BT", nullptr},
    {"Bolivia", "591", "BO", nullptr},
    {"Bosnia-Herzegovina", "387", "BA", nullptr},
    {"Botswana", "267", "BW", nullptr},
    {"Brazil", "55", "BR", nullptr},
    {"British Virgin Islands", "1", "VG", nullptr},
    {"Brunei", "673", "BN", nullptr},
    {"Bulgaria", "359", "BG", nullptr},
    {"Burkina Faso", "226", "BF", nullptr},
    {"Burundi", "257", "BI", nullptr},
    {"Cambodia", "855", "KH", nullptr},
    {"Cameroon", "237", "CM", nullptr},
    {"Canada", "1", "CA", nullptr},
    {"Canary Islands", "34", nullptr, nullptr},
    {"Cape Verde", "238", "CV", nullptr},
    {"Cayman Islands", "1", "KY", nullptr},
    {"Central African Republic", "236", "CF", nullptr},
    {"Chad", "235", "TD", nullptr},
    {"Chile", "56", "CL", nullptr},
    {"China", "86", "CN", nullptr},
    {"Colombia", "57", "CO", nullptr},
    {"Comoros", "269", "KM", nullptr},
    {"Congo", "242", "CG", nullptr},
    {"Congo, Democratic Republic", "243", "CD", nullptr},
    {"Cook Islands", "682", "CK", nullptr},
    {"Costa Rica", "506", "CR", nullptr},
    {"Croatia", "385", "HR", nullptr},
    {"Cuba", "53", "CU", nullptr},
    {"Curacao", "5999", nullptr, nullptr},
    {"Cyprus", "357", "CY", nullptr},
    {"Czech Republic", "420", "CZ", nullptr},
    {"Denmark", "45", "DK", nullptr},
    {"Djibouti", "253", "DJ", nullptr},
    {"Dominica", "1", "DM", nullptr},
    {"Dominican Republic", "1", "DO", nullptr},
    {"East Timor", "670", "TL", nullptr},
    {"Ecuador", "593", "EC", nullptr},
    {"Egypt", "20", "EG", nullptr},
    {"El Salvador", "503", "SV", nullptr},
    {"Equatorial Guinea", "240", "GQ", nullptr},
    {"Estonia", "372", "EE", nullptr},
    {"Ethiopia", "251", "ET", nullptr},
    {"Falkland Islands", "500", "FK", nullptr},
    {"Faroe Islands", "298", "FO", nullptr},
    {"Fiji", "679", "FJ", nullptr},
    {"Finland", "358", "FI", nullptr},
    {"France", "33", "FR", nullptr},
    {"French Guiana", "594", "GF", nullptr},
    {"French Polynesia", "689", "PF", nullptr},
    {"French West Indies", "590", "BL", "MF"},
    {"Gabon", "241", "GA", nullptr},
    {"Gambia", "220", "GM", nullptr},
    {"Georgia", "995", "GE", nullptr},
    {"Germany", "49", "DE", nullptr},
    {"Ghana", "233", "GH", nullptr},
    {"Gibraltar", "350", "GI", nullptr},
    {"Greece", "30", "GR", nullptr},
    {"Greenland", "299", "GL", nullptr},
    {"Grenada", "1", "GD", nullptr},
    {"Guadeloupe", "590", "GP", nullptr},
    {"Guam", "1", "GU", nullptr},
    {"Guatemala", "502", "GT", nullptr},
    {"Guernsey", "44", "GG", nullptr},
    {"Guinea", "224", "GN", nullptr},
    {"Guyana", "592", "GY", nullptr},
    {"Haiti", "509", "HT", nullptr},
    {"Honduras", "504", "HN", nullptr},
    {"HongKong", "852", "HK", nullptr},
    {"Hungary", "36", "HU", nullptr},
    {"Iceland", "354", "IS", nullptr},
    {"India", "91", "IN", nullptr},
    {"Indonesia", "62", "ID", nullptr},
    {"Iran", "98", "IR", nullptr},
    {"Iraq", "964", "IQ", nullptr},
    {"Ireland", "353", "IE", nullptr},
    {"Isle of Man", "44", "IM", nullptr},
    {"Israel", "972", "IL", nullptr},
    {"Italy", "39", "IT", nullptr},
    {"Ivory Coast", "225", "CI", nullptr},
    {"Jamaica", "1", "JM", nullptr},
    {"Japan", "81", "JP", nullptr},
    {"Jersey", "44", "JE", nullptr},
    {"Jordan", "962", "JO", nullptr},
    {"Kazakhstan", "7", "KZ", nullptr},
    {"Kenya", "254", "KE", nullptr},
    {"Korea (South)", "82", "KR", nullptr},
    {"Kosovo", "381", nullptr, nullptr},
    {"Kuwait", "965", "KW", nullptr},
    {"Kyrgyzstan", "996", "KG", nullptr},
    {"Lao", "856", "LA", nullptr},
    {"Latvia", "371", "LV", nullptr},
    {"Lebanon", "961", "LB", nullptr},
    {"Lesotho", "266", "LS", nullptr},
    {"Liberia", "231", "LR", nullptr},
    {"Libya", "218", "LY", nullptr},
    {"Liechtenstein", "423", "LI", nullptr},
    {"Lithuania", "370", "LT", nullptr},
    {"Luxembourg", "352", "LU", nullptr},
    {"Macau", "853", "MO", nullptr},
    {"Macedonia", "389", "MK", nullptr},
    {"Madagascar", "261", "MG", nullptr},
    {"Malawi", "265", "MW", nullptr},
    {"Malaysia", "60", "MY", nullptr},
    {"Maldives", "960", "MV", nullptr},
    {"Mali", "223", "ML", nullptr},
    {"Malta", "356", "MT", nullptr},
    {"Martinique", "596", "MQ", nullptr},
    {"Mauritania", "222", "MR", nullptr},
    {"Mauritius", "230", "MU", nullptr},
    {"Mayotte Island (Comoros)", "269", "KM", nullptr},
    {"Mexico", "52", "MX", nullptr},
    {"Moldova", "373", "MD", nullptr},
    {"Monaco", "377", "MC", nullptr},
    {"Mongolia", "976", "MN", nullptr},
    {"Montenegro", "382", "ME", nullptr},
    {"Montserrat", "1", "MS", nullptr},
    {"Morocco", "212", "MA", nullptr},
    {"Mozambique", "258", "MZ", nullptr},
    {"Myanmar", "95", "MM", nullptr},
    {"Namibia", "264", "NA", nullptr},
    {"Nauru", "674", "NR", nullptr},
    {"Nepal", "977", "NP", nullptr},
    {"Netherlands", "31", "NL", nullptr},
    {"Netherlands Antilles", "599", "AN", nullptr},
    {"New Caledonia", "687", "NC", nullptr},
    {"New Zealand", "64", "NZ", nullptr},
    {"Nicaragua", "505", "NI", nullptr},
    {"Niger", "227", "NE", nullptr},
    {"Nigeria", "234", "NG", nullptr},
    {"Norway", "47", "NO", nullptr},
    {"Oman", "968", "OM", nullptr},
    {"Pakistan", "92", "PK", nullptr},
    {"Palestine", "9725", "PS", nullptr},
    {"Panama", "507", "PA", nullptr},
    {"Papua New Guinea", "675", "PG", nullptr},
    {"Paraguay", "595", "PY", nullptr},
    {"Peru", "51", "PE", nullptr},
    {"Philippines", "63", "PH", nullptr},
    {"Poland", "48", "PL", nullptr},
    {"Portugal", "351", "PT", nullptr},
    {"Puerto Rico", "1", "PR", nullptr},
    {"Qatar", "974", "QA", nullptr},
    {"Reunion", "262", "RE", nullptr},
    {"Romania", "40", "RO", nullptr},
    {"Russia", "7", "RU", nullptr},
    {"Rwanda", "250", "RW", nullptr},
    {"Saipan", "1", "MP", nullptr},
    {"Samoa (American)", "1", "AS", nullptr},
    {"Samoa (Western)", "685", "WS", nullptr},
    {"San Marino", "378", "SM", nullptr},
    {"Satellite Networks", "882", nullptr, nullptr},
    {"Saudi Arabia", "966", "SA", nullptr},
    {"Senegal", "221", "SN", nullptr},
    {"Serbia", "381", "RS", nullptr},
    {"Seychelles", "248", "SC", nullptr},
    {"Sierra Leone", "232", "SL", nullptr},
    {"Singapore", "65", "SG", nullptr},
    {"Slovakia", "421", "SK", nullptr},
    {"Slovenia", "386", "SI", nullptr},
    {"Somalia", "252", "SO", nullptr},
    {"South Africa", "27", "ZA", nullptr},
    {"Spain", "34", "ES", nullptr},
    {"Sri Lanka", "94", "LK", nullptr},
    {"St. Kitts And Nevis", "1", "KN", nullptr},
    {"St. Lucia", "1", "LC", nullptr},
    {"St. Vincent", "1", "VC", nullptr},
    {"Sudan", "249", "SD", nullptr},
    {"Suriname", "597", "SR", nullptr},
    {"Swaziland", "268", "SZ", nullptr},
    {"Sweden", "46", "SE", nullptr},
    {"Switzerland", "41", "CH", nullptr},
    {"Syria", "963", "SY", nullptr},
    {"Taiwan", "886", "TW", nullptr},
    {"Tajikistan", "992", "TJ", nullptr},
    {"Tanzania", "255", "TZ", nullptr},
    {"Thailand", "66", "TH", nullptr},
    {"Togo", "228", "TG", nullptr},
    {"Tonga Islands", "676", "TO", nullptr},
    {"Trinidad and Tobago", "1", "TT", nullptr},
    {"Tunisia", "216", "TN", nullptr},
    {"Turkey", "90", "TR", nullptr},
    {"Turkmenistan", "993", "TM", nullptr},
    {"Turks and Caicos Islands", "1", "TC", nullptr},
    {"Uganda", "256", "UG", nullptr},
    {"United Kingdom", "44", "GB", nullptr},
    {"Ukraine", "380", "UA", nullptr},
    {"United Arab Emirates", "971", "AE", nullptr},
    {"Uruguay", "598", "UY", nullptr},
    {"US Virgin Islands", "1", "VI", nullptr},
    {"United States", "1", "US", nullptr},
    {"Uzbekistan", "998", "UZ", nullptr},
    {"Vanuatu", "678", "VU", nullptr},
    {"Vatican City State", "39", "VA", nullptr},
    {"Venezuela", "58", "VE", nullptr},
    {"Vietnam", "84", "VN", nullptr},
    {"Yemen", "967", "YE", nullptr},
    {"Zambia", "260", "ZM", nullptr},
    {"Zanzibar", "259", nullptr, nullptr},
    {"Zimbabwe", "263", "ZW", nullptr},
};

// The region table's code where it differs from the name table's.
const char* regionCode(const Country& country) {
    // Compares the text; a plain == on the two pointers would compare addresses. The name must
    // match the row in the list letter for letter, so renaming that row means changing it here
    // too. As a result the name map gives "9725" for Palestine, while the region map gives "970"
    // for "PS".
    if (std::string_view(country.name) == "Palestine") {
        return "970";
    }
    return country.code;
}

// Both maps copy their keys and codes into strings of their own. They are unordered, so walking
// through them does not follow the list's order, and a screen that shows the countries has to sort
// them itself.
struct Tables {
    std::unordered_map<std::string, std::string> names;
    std::unordered_map<std::string, std::string> regions;
};

Tables& tables() {
    // Created on the first call and kept until the program ends, which is why the getters can hand
    // out references to the maps inside it. Being local, it also does not depend on the order in
    // which globals in different source files are set up.
    static Tables instance;
    return instance;
}

std::once_flag& builtFlag() {
    static std::once_flag flag;
    return flag;
}

}  // namespace

// Safe to call repeatedly: the first call fills the maps, later ones return at once, and a call
// that arrives from another thread during the fill waits until it is done. Should the fill throw,
// the flag stays unset and the next call tries again, leaving entries already added as they are.
void HXInternational::initCountryCodes() {
    // Built once; the screens read them on the main thread, but the guard costs nothing and keeps any
    // other thread safe too.
    std::call_once(builtFlag(), [] {
        // Taken straight from tables(): going through countryCodesMap or regionCodesMap here would
        // enter call_once again from inside itself and hang.
        Tables& t = tables();
        // Only spares rehashing while the maps fill; it is no upper limit, so the list may grow
        // freely.
        t.names.reserve(200);
        t.regions.reserve(200);
        for (const Country& country : kCountries) {
            t.names.emplace(country.name, country.code);
            // emplace keeps the entry that is already there, so the first row wins when two share
            // a region. "AG" comes from Antigua & Barbuda and again from Barbuda, "KM" from
            // Comoros and again from Mayotte. The codes agree in both pairs, so order makes no
            // difference today, but it would for a pair with different codes.
            if (country.region != nullptr) t.regions.emplace(country.region, regionCode(country));
            if (country.secondRegion != nullptr) t.regions.emplace(country.secondRegion, regionCode(country));
        }
    });
}

// The reference stays valid for the life of the program, and reading needs no lock because the map
// is complete before it is returned and is not changed afterwards.
const std::unordered_map<std::string, std::string>& HXInternational::countryCodesMap() {
    initCountryCodes();
    return tables().names;
}

const std::unordered_map<std::string, std::string>& HXInternational::regionCodesMap() {
    initCountryCodes();
    return tables().regions;
}

// Gives the dialling code for the region set on the device, which need not be where the device is.
// The result is empty in two cases, when the locale has no region and when the region is not in
// the list, so callers need a fallback of their own.
std::optional<std::string> HXInternational::countryCodeForCurrentLocale() {
    std::optional<std::string> region = NSLocale::currentCountryCode();
    if (!region) {
        return std::nullopt;
    }
    const auto& regions = regionCodesMap();
    // The match is exact and the list's region codes are in capitals: "GB" gives "44", while "gb"
    // or "UK" would find nothing.
    auto it = regions.find(*region);
    if (it == regions.end()) {
        return std::nullopt;
    }
    // Returns a copy, so the caller may change it without touching the shared map.
    return it->second;
}
