/*
 * Checks spelling with Hunspell dictionaries found in a few folders. Dictionaries are loaded at
 * first use and kept, with the learned words, in storage shared by the whole process, and one
 * mutex guards both. The range search splits the text into words and passes each to isWordCorrect,
 * which takes the mutex itself, so its callers must not hold it. A language without a dictionary
 * counts as having no mistakes.
 */
#include "Platform/UIKit/UITextChecker.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSStringEnumeration.h"

#include <hunspell/hunspell.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace {

// Order matters: dictionaryFor takes the first folder that holds both files, so the one from the
// environment wins over the system's.
std::vector<std::string> searchFolders() {
    std::vector<std::string> out;
    if (const char* p = std::getenv("HUXLO_HUNSPELL_PATH"); p && *p) out.push_back(p);
    out.push_back("/usr/share/hunspell");
    out.push_back("/usr/share/myspell/dicts");
    return out;
}

std::mutex& dictionaryMutex() {
    static std::mutex m;
    return m;
}

std::set<std::string>& learned() {
    static std::set<std::string> words;
    return words;
}

// One digit anywhere makes this false, so "h2o" is not checked at all. Bytes from 0x80 up belong
// to non-ASCII characters in UTF-8 and count as letters.
bool hasLetter(const std::string& w) {
    bool letter = false;
    for (unsigned char c : w) {
        if (c >= '0' && c <= '9') return false;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80) letter = true;
    }
    return letter;
}

}  // namespace

struct UITextChecker::Dictionary {
    Hunhandle* handle = nullptr;
    ~Dictionary() {
        if (handle) Hunspell_destroy(handle);
    }
};

namespace {
std::map<std::string, std::unique_ptr<UITextChecker::Dictionary>>& dictionaries() {
    // Allocated and not freed, so the dictionaries outlast the destruction of statics at exit.
    // Entries are not removed either, which keeps the raw pointers from dictionaryFor valid.
    static auto* d = new std::map<std::string, std::unique_ptr<UITextChecker::Dictionary>>();
    return *d;
}
}  // namespace

UITextChecker::UITextChecker() = default;
UITextChecker::~UITextChecker() = default;

std::vector<std::string> UITextChecker::availableLanguages() {
    // The set sorts the names and merges a language present in several folders. A folder that
    // cannot be opened sets the error code and is passed over.
    std::set<std::string> found;
    for (const std::string& folder : searchFolders()) {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec)) {
            auto p = it->path();
            if (p.extension() != ".dic") continue;
            auto aff = p;
            aff.replace_extension(".aff");
            if (std::filesystem::exists(aff, ec)) found.insert(p.stem().string());
        }
    }
    return {found.begin(), found.end()};
}

// The caller must hold dictionaryMutex. The pointer is borrowed from the cache, and null means
// there is no usable dictionary.
UITextChecker::Dictionary* UITextChecker::dictionaryFor(const std::string& language) {
    auto& all = dictionaries();
    if (auto it = all.find(language); it != all.end()) return it->second.get();
    std::unique_ptr<Dictionary> d;
    // A language names a file: only letters, digits, "_" and "-".
    bool safe = !language.empty() && std::all_of(language.begin(), language.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-';
    });
    if (safe) {
        for (const std::string& folder : searchFolders()) {
            std::string base = folder + "/" + language;
            std::error_code ec;
            if (std::filesystem::exists(base + ".dic", ec) && std::filesystem::exists(base + ".aff", ec)) {
                d = std::make_unique<Dictionary>();
                d->handle = Hunspell_create((base + ".aff").c_str(), (base + ".dic").c_str());
                break;
            }
        }
    }
    Dictionary* raw = d && d->handle ? d.get() : nullptr;
    // Failure is cached as null too, so the folders are not searched again for each word; a
    // dictionary installed later is not seen by the running process.
    all[language] = raw ? std::move(d) : nullptr;
    return raw;
}

void UITextChecker::learnWord(const std::string& word) {
    std::lock_guard<std::mutex> g(dictionaryMutex());
    // Learned words hold for every language and match exactly: learning "Foo" does not cover
    // "foo".
    learned().insert(word);
}

bool UITextChecker::isWordCorrect(const std::string& word, const std::string& language) {
    std::lock_guard<std::mutex> g(dictionaryMutex());
    if (!hasLetter(word) || learned().count(word)) return true;
    Dictionary* d = dictionaryFor(language);
    if (!d) return true;
    return Hunspell_spell(d->handle, word.c_str()) != 0;
}

NSRange UITextChecker::rangeOfMisspelledWordInStringRangeStartingAtWrapLanguage(const std::string& text, NSRange range,
                                                                                NSInteger startingAt, bool wrap,
                                                                                const std::string& language) {
    // Ranges count UTF-16 units, so the positions are worked out on this form of the text.
    std::u16string t = NSString::toUTF16(text);
    NSUInteger a = std::min<NSUInteger>(range.location, t.size());
    // Limiting the length to what is left keeps a huge one from overflowing the sum. With 10 units
    // of text, the range {8, 5} becomes 8 to 10, and a start at 3 is raised to 8.
    NSUInteger e = std::min<NSUInteger>(a + std::min<NSUInteger>(range.length, t.size() - a), t.size());
    NSUInteger from = std::clamp<NSUInteger>(startingAt < 0 ? 0 : static_cast<NSUInteger>(startingAt), a, e);
    {
        // The lock ends with this block: isWordCorrect locks the same mutex for each word, and
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> g(dictionaryMutex());
        if (!dictionaryFor(language)) return {NSNotFound, 0};
    }
    auto search = [&](NSUInteger s, NSUInteger end) -> NSRange {
        NSRange found{NSNotFound, 0};
        // Words are found over the whole range so that a start inside a word sees the word whole.
        NSString::enumerateWordsInRange(t, {a, e - a}, [&](NSRange w, NSRange, bool& stop) {
            // A word belongs to the pass in which it begins. With the start at 6, a word beginning
            // at 4 is skipped here and is checked only by the wrapped pass.
            if (w.location < s) return;
            if (w.location >= end) {
                stop = true;
                return;
            }
            std::string word = NSString::fromUTF16(std::u16string_view(t).substr(w.location, w.length));
            if (!isWordCorrect(word, language)) {
                found = w;
                stop = true;
            }
        });
        return found;
    };
    NSRange r = search(from, e);
    // Covers just the part before the start, so no word is checked twice.
    if (r.location == NSNotFound && wrap && from > a) r = search(a, from);
    return r;
}

std::optional<std::vector<std::string>> UITextChecker::guessesForWordRangeInStringLanguage(NSRange range, const std::string& text,
                                                                                           const std::string& language) {
    std::string word = NSString::substringWithRange(text, range);
    std::lock_guard<std::mutex> g(dictionaryMutex());
    Dictionary* d = dictionaryFor(language);
    // No value means there is no dictionary, while an empty list means there are no suggestions.
    if (!d) return std::nullopt;
    std::vector<std::string> out;
    if (word.empty()) return out;
    char** list = nullptr;
    int n = Hunspell_suggest(d->handle, &list, word.c_str());
    for (int i = 0; i < n; ++i) out.emplace_back(list[i]);
    // Hunspell allocated the list, so it must free it, after the words have been copied out.
    if (list) Hunspell_free_list(d->handle, &list, n);
    return out;
}
