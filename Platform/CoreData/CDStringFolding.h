#pragma once
// Case and diacritic folding for comparisons the way "[c]", "[d]" and case-insensitive sorts
// mean them, beyond ASCII: "Émile" folds to "emile" with both options. The store registers the
// same folding as an SQLite function, so in-memory tests and SQL agree.

#include <string>
#include <string_view>

enum CDFoldOptions : int {
    CDFoldNone = 0,
    CDFoldCase = 1,
    CDFoldDiacritics = 2,
};

std::string CDFoldString(std::string_view text, int options);
