// Localised texts by kebab-case key from the strings table (Resources/Strings/en.json). A key the table
// lacks reads as the key itself, as the platform's lookup does.
#pragma once

#include <string>
#include <string_view>

std::string NSLocalizedString(std::string_view key);

class LocalizedStrings {
public:
    // The table file in use: $HUXLO_RESOURCES_DIR/Strings/en.json when that variable is set, else the
    // source tree's Resources folder.
    static std::string tablePath();
    // Reads the table again (after tablePath's file changed).
    static void reload();
};
