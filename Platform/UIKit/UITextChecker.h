#pragma once
// Spelling over Hunspell: the languages with a dictionary on the machine (from the system's
// hunspell folders, or HUXLO_HUNSPELL_PATH), the first misspelt word of a range, and guesses.
// Ranges are UTF-16; a word is what by-words enumeration finds (numbers and words with digits
// are not checked).

#include "Platform/Foundation/NSRange.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class UITextChecker {
public:
    UITextChecker();
    ~UITextChecker();
    static std::shared_ptr<UITextChecker> create() { return std::make_shared<UITextChecker>(); }

    // "en_US" and the like, sorted; empty without dictionaries.
    static std::vector<std::string> availableLanguages();

    // The first misspelt word within `range` at or after `startingAt` (with wrapping, then from the
    // range's start up to there); (NSNotFound, 0) when there is none or no dictionary for the language.
    NSRange rangeOfMisspelledWordInStringRangeStartingAtWrapLanguage(const std::string& text, NSRange range,
                                                                     NSInteger startingAt, bool wrap,
                                                                     const std::string& language);
    // Guesses for the word in `range`, best first; none when the language has no dictionary.
    std::optional<std::vector<std::string>> guessesForWordRangeInStringLanguage(NSRange range, const std::string& text,
                                                                                const std::string& language);
    // Whether one word is spelt right (true without a dictionary).
    bool isWordCorrect(const std::string& word, const std::string& language);
    // Words taken as right from now on, for every checker of the process.
    static void learnWord(const std::string& word);

    struct Dictionary;

private:
    Dictionary* dictionaryFor(const std::string& language);
};
