// Costs of the value helpers that run per message and per cell: number readings of service values,
// UTF-16 lengths and ranges of message texts, cache-key digests and phone-number normalisation.
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/JSONValue.h"
#include "Platform/Foundation/NSString.h"

#include <benchmark/benchmark.h>

namespace {

// Shared by the three string readings below so that their figures compare. The entries cover a
// plain number, leading spaces with a sign, digits followed by letters, twenty digits that exceed
// 64 bits, text without digits, a fraction, an explicit plus and an empty string.
const char* kNumbers[] = {"1387000000", "  -42", "12abc", "99999999999999999999", "junk", "3.14159", "+7", ""};

void BM_IntValue(benchmark::State& state) {
    for (auto _ : state) {
        for (const char* text : kNumbers) benchmark::DoNotOptimize(NSString::intValue(text));
    }
    // One iteration reads all eight strings, so the item count is eight times the iterations and
    // the reported rate is per string.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kNumbers)));
}
BENCHMARK(BM_IntValue);

void BM_LongLongValue(benchmark::State& state) {
    for (auto _ : state) {
        for (const char* text : kNumbers) benchmark::DoNotOptimize(NSString::longLongValue(text));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kNumbers)));
}
BENCHMARK(BM_LongLongValue);

void BM_DoubleValue(benchmark::State& state) {
    for (auto _ : state) {
        for (const char* text : kNumbers) benchmark::DoNotOptimize(NSString::doubleValue(text));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kNumbers)));
}
BENCHMARK(BM_DoubleValue);

void BM_JSONLongLongValue(benchmark::State& state) {
    // One value for each kind a service may send for a number: an integer, the same digits as a
    // string, a fraction, a boolean, a null and a string that is no number.
    nlohmann::json values = nlohmann::json::array({1387000000, "1387000000", 1.5, true, nullptr, "x"});
    for (auto _ : state) {
        for (const auto& value : values) benchmark::DoNotOptimize(JSONValue::longLongValue(value));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_JSONLongLongValue);

// A message text of the given length in characters, mixing ASCII, accented letters and emoji.
std::string messageText(int characters) {
    // In UTF-16 units the pieces measure 6, 5, 3, 3 and 1, or 18 a round; the emoji takes two
    // units and the combining accent one of its own.
    std::string text;
    const char* pieces[] = {"hello ", "caf\xC3\xA9 ", "\xF0\x9F\x98\x80 ", "e\xCC\x81 ", "\xEF\xBF\xBD"};
    // Adds whole pieces until the length is reached, so the text is never shorter than asked but
    // may run over: 64 gives three rounds (54), then 60, then 65. Measuring the whole text again
    // at each step is slow, but callers do it before their timed loop.
    for (int i = 0; static_cast<int>(NSString::length(text)) < characters; ++i) text += pieces[i % 5];
    return text;
}

void BM_UTF16Length(benchmark::State& state) {
    std::string text = messageText(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(NSString::length(text));
    // Counts UTF-8 bytes rather than characters, so the throughput refers to the stored size: the
    // 65-unit text is 84 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_UTF16Length)->Arg(64)->Arg(1024)->Arg(16384);

void BM_SubstringWithRange(benchmark::State& state) {
    std::string text = messageText(static_cast<int>(state.range(0)));
    // Takes the middle half: for 64 the range starts at 16 and is 32 long, ending at 48. It stays
    // inside the text because messageText() returns at least the requested length.
    NSRange range{static_cast<NSUInteger>(state.range(0) / 4), static_cast<NSUInteger>(state.range(0) / 2)};
    for (auto _ : state) benchmark::DoNotOptimize(NSString::substringWithRange(text, range));
}
BENCHMARK(BM_SubstringWithRange)->Arg(64)->Arg(1024);

void BM_ComposedCharacterRanges(benchmark::State& state) {
    std::string text = messageText(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(NSString::composedCharacterRanges(text));
}
BENCHMARK(BM_ComposedCharacterRanges)->Arg(64)->Arg(1024);

void BM_CaseInsensitiveSearch(benchmark::State& state) {
    // The only match stands at the very end and differs in case, so a search from the front has to
    // pass the whole text first.
    std::string text = messageText(1024) + " Needle";
    for (auto _ : state) benchmark::DoNotOptimize(NSString::rangeOfString(text, "needle", NSCaseInsensitiveSearch));
}
BENCHMARK(BM_CaseInsensitiveSearch);

void BM_MD5CacheKey(benchmark::State& state) {
    std::string url = "https://images.huxlo.com/a1b2c3d4e5f60718293a4b5c6d7e8f90.preview";
    for (auto _ : state) benchmark::DoNotOptimize(NSStringHXAdditions::md5(url));
}
BENCHMARK(BM_MD5CacheKey);

void BM_NormalizedPhoneNumber(benchmark::State& state) {
    // Two punctuations of the same national number, two international numbers from other countries
    // and a word without digits. All are read with the same default region, which the two with a
    // plus sign do not belong to.
    const char* numbers[] = {"(650) 253-0000", "+44 20 7031 3000", "650.253.0000", "+39 06 6982 3000", "nonsense"};
    for (auto _ : state) {
        for (const char* number : numbers) {
            benchmark::DoNotOptimize(NSStringHXAdditions::normalizedPhoneNumberForRegion(number, "US", 1));
        }
    }
    // Five numbers are handled per iteration, so the rate is per number and averages the valid
    // ones with the word.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(numbers)));
}
BENCHMARK(BM_NormalizedPhoneNumber);

}  // namespace
