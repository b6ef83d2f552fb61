// The tables that turn a country into its international calling code (digits, no plus sign): one by
// English country or territory name for the country-code picker, one by ISO 3166-1 region code for the
// device's own country. Built once on first use, read-only afterwards.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

class HXInternational {
public:
    // Builds each table that is not built yet (safe to call from any thread).
    static void initCountryCodes();
    // English name -> calling code (222 names).
    static const std::unordered_map<std::string, std::string>& countryCodesMap();
    // Region code (upper case) -> calling code (216 regions).
    static const std::unordered_map<std::string, std::string>& regionCodesMap();
    // The calling code of the current locale's region; none without a region or for one not in the table.
    static std::optional<std::string> countryCodeForCurrentLocale();
};
