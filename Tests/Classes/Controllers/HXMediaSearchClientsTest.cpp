// The web media and GIF search clients against the emulator: the requests they send, paging and
// the filters on what comes back (duplicates, blacklisted hosts, GIFs too large to send),
// curated entries turned into records, failures and cancellations as values.
#include "Tests/Classes/Controllers/MediaSearchTestFixture.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace HuxloTest;

namespace {

using Records = std::vector<std::shared_ptr<HXSeekraMedia>>;

struct WebAnswer {
    bool done = false;
    std::optional<Records> records;
    bool hasMore = false;
    long nextIndex = -1;
    std::optional<HXSearchError> error;
};

class WebSearchClientTest : public MediaSearchTest {
protected:
    WebAnswer image(const std::string& query, int amount, long index, std::shared_ptr<HXUniqueURLSet> set) {
        auto answer = std::make_shared<WebAnswer>();
        manager->searchForImageWithQueryWithResultAmountAtIndexUniqueURLSWithFinishBlock(
            query, amount, index, set, [answer](auto records, bool more, long next, auto error) {
                *answer = {true, std::move(records), more, next, error};
            });
        EXPECT_TRUE(waitUntil([&] { return answer->done; }));
        return *answer;
    }
    WebAnswer video(const std::string& query, int amount, long index, std::shared_ptr<HXUniqueURLSet> set) {
        auto answer = std::make_shared<WebAnswer>();
        manager->searchForVideoWithQueryWithResultAmountAtIndexUniqueURLSWithFinishBlock(
            query, amount, index, set, [answer](auto records, bool more, long next, auto error) {
                *answer = {true, std::move(records), more, next, error};
            });
        EXPECT_TRUE(waitUntil([&] { return answer->done; }));
        return *answer;
    }
    std::shared_ptr<HXSeekraSearchManager> manager = HXSeekraSearchManager::create();
};

TEST_F(WebSearchClientTest, PagesAreAskedByIndexWithTheQueryEncodedAndWithoutTheSession) {
    auto set = HXUniqueURLSet::create();
    auto first = image("'cats & \"dogs\"'", 48, 0, set);
    ASSERT_TRUE(first.records);
    EXPECT_EQ(first.records->size(), 48u);
    EXPECT_TRUE(first.hasMore);
    EXPECT_EQ(first.nextIndex, 48);
    auto& r = *first.records->front();
    EXPECT_NE(r.thumbnailURL.find("/search-media/img/"), std::string::npos);
    EXPECT_TRUE(r.referringURL);
    EXPECT_TRUE(r.title);

    auto sent = emulator->posted("/seekra/json.aspx", "GET");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["query"]["Query"], "'cats & \"dogs\"'");
    EXPECT_EQ(sent[0]["query"]["Sources"], "image");
    EXPECT_EQ(sent[0]["query"]["Image.Count"], "48");
    EXPECT_EQ(sent[0]["query"]["Image.Offset"], "0");
    EXPECT_TRUE(sent[0]["token"].is_null());
    EXPECT_FALSE(sent[0]["query"].contains("app_id"));

    // The last page: 120 in all.
    auto last = image("'cats'", 48, 96, set);
    EXPECT_EQ(last.records->size(), 24u);
    EXPECT_FALSE(last.hasMore);
    EXPECT_EQ(last.nextIndex, 120);
}

TEST_F(WebSearchClientTest, DuplicatesAndBlacklistedVideosAreDroppedButStillMoveTheIndex) {
    // 48 results from offset 48, 10 of them seen on an earlier page: 38 records, index 96, more.
    nlohmann::json results = nlohmann::json::array();
    auto set = HXUniqueURLSet::create();
    for (int i = 0; i < 48; ++i) {
        std::string url = "http://img.test/" + std::to_string(i) + ".jpg";
        if (i < 10) set->insert(url);
        results.push_back({{"MediaUrl", url}, {"Title", "t"}, {"Thumbnail", {{"Url", url}}}});
    }
    emulator->answerNext(1, 200, {{"SearchResponse", {{"Image", {{"Total", "500"}, {"Offset", 48}, {"Results", results}}}}}},
                         "json.aspx");
    auto answer = image("'cats'", 48, 48, set);
    EXPECT_EQ(answer.records->size(), 38u);
    EXPECT_EQ(answer.nextIndex, 96);
    EXPECT_TRUE(answer.hasMore);
    // The same address once per search; a cleared set lets it in again.
    EXPECT_EQ(image("'x'", 5, 0, set).records->size(), 5u);
    EXPECT_EQ(image("'x'", 5, 0, set).records->size(), 0u);
    set->removeAllObjects();
    EXPECT_EQ(image("'x'", 5, 0, set).records->size(), 5u);

    // Every seventh video plays on a blacklisted host, written in capitals.
    auto videos = video("'cats'", 14, 0, HXUniqueURLSet::create());
    EXPECT_EQ(videos.records->size(), 12u);
    for (auto& v : *videos.records) EXPECT_EQ(v->fullSizeURL.find("SEEKRA"), std::string::npos);
    EXPECT_FALSE(HXSeekraSearchManager::domainIsBlacklisted(""));
    EXPECT_TRUE(HXSeekraSearchManager::domainIsBlacklisted("www.SeeKra.com"));
    // An image from such a host is kept.
    EXPECT_EQ(HXSeekraSearchManager::processImageResultsUniqueURLS(
                  nlohmann::json::array({{{"MediaUrl", "http://seekra.test/a.jpg"}}}), *HXUniqueURLSet::create()).size(), 1u);

    // 20 of 20: no more.
    emulator->settings({{"web_search_total", 20}});
    auto all = image("'few'", 48, 0, HXUniqueURLSet::create());
    EXPECT_EQ(all.nextIndex, 20);
    EXPECT_FALSE(all.hasMore);
}

// An offset at the end of the 64-bit range, written any way the proxy may write it, holds the
// next index at the limit instead of overflowing past it.
TEST_F(WebSearchClientTest, AnOffsetNearTheEndOfTheRangeHoldsTheNextIndexAtTheLimit) {
    struct Case {
        const char* offset;   // as written in the answer
        long expected;
    };
    const Case cases[] = {
        {"9223372036854775807", LONG_MAX},      {"9223372036854775806", LONG_MAX},
        {"\"9223372036854775806\"", LONG_MAX}, {"18446744073709551615", LONG_MAX},
        {"\"99999999999999999999\"", LONG_MAX}, {"1e300", LONG_MAX},
        {"-9223372036854775808", LONG_MIN + 3}, {"9223372036854775804", LONG_MAX},
        {"40", 43},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const std::string body = std::string("{\"SearchResponse\": {\"Image\": {\"Total\": 500, \"Offset\": ") + c.offset +
                                 ", \"Results\": [{\"MediaUrl\": \"http://img.test/1.jpg\"}, {\"MediaUrl\": "
                                 "\"http://img.test/2.jpg\"}, {\"MediaUrl\": \"http://img.test/3.jpg\"}]}}}";
        auto set = HXUniqueURLSet::create();
        auto answer = HXSeekraSearchManager::processAnswer(body, *set);
        EXPECT_EQ(answer.records.size(), 3u);
        EXPECT_EQ(answer.nextIndex, c.expected);
        EXPECT_EQ(answer.hasMore, (unsigned long long)c.expected < 500ull);
    }

    // The same through a real answer: the page is told the limit and that nothing follows.
    nlohmann::json results = nlohmann::json::array({{{"MediaUrl", "http://img.test/a.jpg"}}});
    emulator->answerNext(1, 200,
                         {{"SearchResponse",
                           {{"Image", {{"Total", 500}, {"Offset", std::numeric_limits<std::int64_t>::max()}, {"Results", results}}}}}},
                         "json.aspx");
    auto answer = image("'cats'", 48, 48, HXUniqueURLSet::create());
    ASSERT_TRUE(answer.records);
    EXPECT_EQ(answer.records->size(), 1u);
    EXPECT_EQ(answer.nextIndex, LONG_MAX);
    EXPECT_FALSE(answer.hasMore);
}

TEST_F(WebSearchClientTest, FailuresAndUnreadableAnswersAreValuesAndNotLoggedOut) {
    for (int i = 0; i < 6; ++i) {
        emulator->failNext(1, 401, "json.aspx");
        auto failed = image("'cats'", 48, 0, HXUniqueURLSet::create());
        EXPECT_FALSE(failed.records);
        ASSERT_TRUE(failed.error);
        EXPECT_EQ(failed.nextIndex, 0);
    }
    // Answers of the outside proxy never count towards the logout after five 401s.
    EXPECT_TRUE(HXSettingsManager::sharedSettings().userIsLoggedIn());

    emulator->malformedNext(1, "json", "json.aspx");
    auto garbled = image("'cats'", 48, 0, HXUniqueURLSet::create());
    EXPECT_FALSE(garbled.error);
    ASSERT_TRUE(garbled.records);
    EXPECT_TRUE(garbled.records->empty());
    EXPECT_FALSE(garbled.hasMore);
}

TEST_F(WebSearchClientTest, CuratedEntriesAreTypeCheckedAndBecomeRecords) {
    nlohmann::json entries = nlohmann::json::array(
        {{{"link", "http://a.test/1.jpg"}, {"duration", 12.7}, {"title", "Waves"}},
         {{"link", "http://a.test/2.jpg"}, {"duration", 3}, {"title", ""}},
         {{"preview_url", "http://a.test/3s.jpg"}, {"url", "http://a.test/3.jpg"}, {"title", "no duration"}},
         "not an entry", 7, {{"link", 5}}, {{"url", nullptr}}});
    auto records = HXSeekraSearchManager::processCuratedContent(entries);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]->thumbnailURL, records[0]->fullSizeURL);
    EXPECT_EQ(records[0]->runtime, 12000);
    EXPECT_EQ(records[0]->title, "Waves");
    EXPECT_EQ(records[1]->title, "untitled");
    EXPECT_EQ(records[2]->thumbnailURL, "http://a.test/3s.jpg");
    EXPECT_EQ(records[2]->fullSizeURL, "http://a.test/3.jpg");
    EXPECT_FALSE(records[2]->title);
    EXPECT_FALSE(records[2]->runtime);
    EXPECT_TRUE(HXSeekraSearchManager::processCuratedContent("nope").empty());
}

class GIFSearchClientTest : public MediaSearchTest {
protected:
    struct Answer {
        bool done = false;
        std::optional<std::vector<std::shared_ptr<HXGiphySearchResult>>> records;
        bool hasMore = false;
        std::optional<HXSearchError> error;
    };
    std::shared_ptr<Answer> search(const std::string& query, long limit, long offset, bool wait = true) {
        auto answer = std::make_shared<Answer>();
        manager->searchWithQueryLimitOffsetCompletion(query, limit, offset, [answer](auto records, bool more, auto error) {
            answer->records = std::move(records);
            answer->hasMore = more;
            answer->error = error;
            answer->done = true;
        });
        if (wait) {
            EXPECT_TRUE(waitUntil([&] { return answer->done; }));
        }
        return answer;
    }
    void SetUp() override {
        MediaSearchTest::SetUp();
        manager = HXGiphySearchManager::initWithAPIKey(HXGiphySearchManager::applicationAPIKey());
    }
    std::shared_ptr<HXGiphySearchManager> manager;
};

TEST_F(GIFSearchClientTest, ParametersPagingAndTheTotal) {
    auto a = search("cats & dogs", 50, 100);
    ASSERT_TRUE(a->records);
    EXPECT_EQ(a->records->size(), 50u);
    EXPECT_FALSE(a->hasMore);   // 50 + 100 < 150 is false
    auto sent = asked("/giphy/v1/gifs/search");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["q"], "cats & dogs");
    EXPECT_EQ(sent[0]["api_key"], kHXGiphyAPIKeyDefault);
    EXPECT_EQ(sent[0]["limit"], "50");
    EXPECT_EQ(sent[0]["offset"], "100");
    emulator->settings({{"gif_search_total", 151}});
    EXPECT_TRUE(search("cats", 50, 100)->hasMore);

    // The key is a setting.
    NSUserDefaults::standardUserDefaults().setObjectForKey("otherkey12345", kHXGiphyAPIKeyKey);
    EXPECT_EQ(HXGiphySearchManager::applicationAPIKey(), "otherkey12345");
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXGiphyAPIKeyKey);
}

TEST_F(GIFSearchClientTest, GIFsTooLargeToSendAreDroppedInOrder) {
    nlohmann::json data = nlohmann::json::array();
    for (int i = 0; i < 50; ++i) {
        long long frames = (i == 3 || i == 10 || i == 20) ? 200 : (i == 0 ? 199 : 10);
        long long bytes = (i == 5 || i == 30) ? 3145728 : (i == 0 ? 3145727 : 1000);
        data.push_back(gif("g" + std::to_string(i), frames, bytes));
    }
    data.push_back("not a GIF");
    emulator->answerNext(1, 200, {{"data", data}, {"pagination", {{"total_count", 500}}}}, "gifs/search");
    auto a = search("cats", 50, 0);
    ASSERT_EQ(a->records->size(), 45u);
    EXPECT_EQ(a->records->front()->identifier, "g0");
    EXPECT_EQ((*a->records)[3]->identifier, "g4");
    EXPECT_TRUE(a->hasMore);
    // The curated list goes through the same filter, at once.
    bool called = false;
    manager->processSuggestionsCompletion(data, [&](auto records, bool more, auto error) {
        called = true;
        EXPECT_EQ(records.value_or(std::vector<std::shared_ptr<HXGiphySearchResult>>{}).size(), 45u);
        EXPECT_FALSE(more);
        EXPECT_FALSE(error);
    });
    EXPECT_TRUE(called);

    auto& first = *a->records->front();
    EXPECT_EQ(first.sizeOfOriginal, CGSizeMake(400, 200));
    EXPECT_EQ(first.sizeForImageVariation(HXGiphyImageVariationFixedWidthDownsampled), CGSizeMake(200, 100));
    EXPECT_EQ(first.urlForImageVariation(0), "http://gifs.test/g0.gif");
    EXPECT_FALSE(first.urlForImageVariation(7));
    EXPECT_FALSE(first.urlForImageVariation(1));
    EXPECT_EQ(first.debugDescription(), "g0 http://gifs.test/g0 gif");
}

// Counts beyond every limit in a service's answer: held at the limits, a negative one is none.
TEST_F(GIFSearchClientTest, CountsBeyondEveryLimitAreHeld) {
    struct Case {
        nlohmann::json total;
        bool hasMore;
    } totals[] = {{1e300, true}, {-1e300, false}, {9.3e18, true}, {"1e400", false}, {151.5, true}};
    for (const Case& c : totals) {
        SCOPED_TRACE(c.total.dump());
        emulator->answerNext(1, 200, {{"data", nlohmann::json::array({gif("g", 10, 1000)})}, {"pagination", {{"total_count", c.total}}}},
                             "gifs/search");
        auto a = search("cats", 50, 100);
        ASSERT_TRUE(a->records);
        EXPECT_EQ(a->hasMore, c.hasMore);
    }
    struct Size {
        nlohmann::json value;
        long long read;
    } sizes[] = {{1e300, LLONG_MAX}, {-1e300, 0}, {"-5", 0}, {"1e400", 0}, {"12.9", 12}, {-0.5, 0}};
    for (const Size& c : sizes) {
        SCOPED_TRACE(c.value.dump());
        auto json = gif("g", 10, 1000);
        json["images"]["original"]["size"] = c.value;
        json["images"]["original"]["frames"] = c.value;
        HXGiphySearchResult result(json);
        EXPECT_EQ(result.numberOfBytesInOriginal, c.read);
        EXPECT_EQ(result.numberOfFramesInOriginal, c.read);
    }
}

TEST_F(GIFSearchClientTest, FailuresAndCancellationsReachTheCompletion) {
    emulator->failNext(1, 500, "gifs/search");
    auto failed = search("cats", 50, 0);
    EXPECT_FALSE(failed->records);
    EXPECT_TRUE(failed->error);

    emulator->delayNext(2000, 1, "gifs/search");
    auto slow = search("cats", 50, 0, false);
    manager->httpClient()->cancelAllOperations();
    ASSERT_TRUE(waitUntil([&] { return slow->done; }));
    ASSERT_TRUE(slow->error);
    EXPECT_EQ(slow->error->code, -999);

    emulator->malformedNext(1, "json", "gifs/search");
    auto garbled = search("cats", 50, 0);
    EXPECT_FALSE(garbled->error);
    EXPECT_TRUE(garbled->records->empty());
    EXPECT_FALSE(garbled->hasMore);
    emulator->clearFaults();
}

}  // namespace
