// The curated media file against the emulator's storage service: fetched on request and by the
// delayed start-up, kept whole in the cache across launches, each kind's section handed out, a
// missing section asking for a new fetch, and answers that are not a dictionary left alone.
#include "Tests/Classes/Singletons/AppControlTestFixture.h"

#include "Classes/Singletons/HXCuratedMediaSuggestionsManager.h"
#include "Classes/Network/HXAPIClient.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/Net/HTTPTask.h"
#include "Platform/Foundation/FileSystem.h"
#include "Tests/Support/HeldQueue.h"

#include <filesystem>

using namespace HuxloTest;

namespace {

// Drives the shared manager through real requests to the emulator and judges it by two counts: the
// update notifications heard and the GETs the service recorded. A test first gives the emulator
// its answer, then sets off a fetch by an update call, a section request or the start-up work, and
// waits for a count to move before reading sections. The manager and the cache are process-wide,
// so a new launch is played by resetting both.
class CuratedMediaTest : public AppControlTest {
protected:
    void SetUp() override {
        AppControlTest::SetUp();
        NSNotificationCenter::defaultCenter().addObserver(this, kHXCuratedSuggestionsUpdated, nullptr,
                                                          [this](const NSNotification&) { ++announced; });
    }
    // The observer's block captures this, so it is removed while the fixture is still whole; a
    // later notification would otherwise write to a counter that is gone.
    void TearDown() override {
        NSNotificationCenter::defaultCenter().removeObserver(this);
        AppControlTest::TearDown();
    }
    HXCuratedMediaSuggestionsManager& manager() { return HXCuratedMediaSuggestionsManager::sharedManager(); }
    // Counts the requests the service saw, not the answers the client has handled, so a new value
    // here does not mean the manager is done with the answer.
    size_t fetches() const {
        auto seen = emulator->posted("/hx-curated-media/production.json", "GET");
        return seen.is_array() ? seen.size() : 0;
    }
    // Without video the key is left out altogether. That differs from the gif section, whose
    // suggestions are empty but which still counts as present.
    static nlohmann::json file(bool withVideo) {
        nlohmann::json f = {{"image", {{"description", "Pictures"}, {"suggestions", {{{"link", "http://x/1"}}}}}},
                            {"gif", {{"description", "GIFs"}, {"suggestions", nlohmann::json::array()}}}};
        if (withVideo) f["video"] = {{"description", "Videos"}, {"suggestions", nlohmann::json::array()}};
        return f;
    }
    std::atomic<int> announced{0};
};

TEST_F(CuratedMediaTest, NothingCachedAnswersNoneAndFetchesThenTheSectionsComeFromTheCache) {
    emulator->settings({{"curated_media", file(true)}});
    // No update is asked for in this test: the request for a section that is not there is what
    // starts the fetch.
    EXPECT_FALSE(manager().suggestionsForType(HXCuratedMediaSuggestionsManager::kImage));
    ASSERT_TRUE(waitUntil([&] { return announced.load() == 1; }));
    EXPECT_EQ(fetches(), 1u);
    auto image = manager().suggestionsForType(HXCuratedMediaSuggestionsManager::kImage);
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)["description"], "Pictures");
    EXPECT_EQ((*manager().suggestionsForType(HXCuratedMediaSuggestionsManager::kVideo))["description"], "Videos");
    EXPECT_EQ((*manager().suggestionsForType(HXCuratedMediaSuggestionsManager::kGIF))["description"], "GIFs");
    // Three sections were found in between, and a section that is found starts no fetch, so the
    // count stays at 1.
    EXPECT_EQ(fetches(), 1u);

    // The next launch reads it from the disk.
    HXCache::resetForTesting();
    HXCuratedMediaSuggestionsManager::resetForTesting();
    EXPECT_TRUE(manager().suggestionsForType(HXCuratedMediaSuggestionsManager::kGIF));
    // A fetch would run asynchronously, so the loop gets time to show an unwanted one before the
    // count is read.
    runFor(0.1);
    EXPECT_EQ(fetches(), 1u);
}

TEST_F(CuratedMediaTest, TheScreensToldOfAnUpdateReadItBeforeItsFileIsWritten) {
    emulator->settings({{"curated_media", file(true)}});
    const std::string path = HXCache::sharedCache().pathForKey(kHXCuratedSuggestedMediaCacheKey);
    nlohmann::json seen;
    int screen = 0;
    // The address of a local serves as the observer's key, so this screen can be removed without
    // touching the fixture's own observer. A missing section is noted as JSON null.
    NSNotificationCenter::defaultCenter().addObserver(&screen, kHXCuratedSuggestionsUpdated, nullptr, [&](const NSNotification&) {
        seen = manager().suggestionsForType(HXCuratedMediaSuggestionsManager::kVideo).value_or(nullptr);
    });
    {
        // The writer queue stays blocked for this scope only; the flush below needs it free again
        // to get the file onto the disk.
        HeldQueue held(FileSystem::backgroundWriteQueue());
        ASSERT_TRUE(held.held()) << "the writer queue never ran the holding block";
        manager().updateSuggestions();
        ASSERT_TRUE(waitUntil([&] { return announced.load() == 1; })) << "the update was never announced";
        EXPECT_EQ(seen["description"], "Videos");
        EXPECT_FALSE(std::filesystem::exists(path)) << "the file waits for the writer";
    }
    NSNotificationCenter::defaultCenter().removeObserver(&screen);
    ASSERT_TRUE(FileSystem::flushBackgroundWrites());
    EXPECT_TRUE(std::filesystem::exists(path));
    HXCache::resetForTesting();
    HXCuratedMediaSuggestionsManager::resetForTesting();
    EXPECT_EQ((*manager().suggestionsForType(HXCuratedMediaSuggestionsManager::kVideo))["description"], "Videos");
    EXPECT_EQ(fetches(), 1u);
}

TEST_F(CuratedMediaTest, AMissingSectionOrKindAsksAgainEveryTime) {
    emulator->settings({{"curated_media", file(false)}});
    manager().updateSuggestions();
    ASSERT_TRUE(waitUntil([&] { return announced.load() == 1; }));
    EXPECT_TRUE(manager().suggestionsForType(HXCuratedMediaSuggestionsManager::kImage));
    EXPECT_FALSE(manager().suggestionsForType(HXCuratedMediaSuggestionsManager::kVideo));
    EXPECT_FALSE(manager().suggestionsForType(HXCuratedMediaSuggestionsManager::kVideo));
    // Type 3 has the key "unknown", which the file lacks, so it is treated like the missing video
    // section.
    EXPECT_FALSE(manager().suggestionsForType(3));
    // One update, two requests for video and one for type 3 make 1 + 2 + 1 = 4 fetches; the image
    // was found and adds none. Each answer is announced, though the file is the same.
    EXPECT_TRUE(waitUntil([&] { return fetches() == 4 && announced.load() == 4; }));

    const std::pair<int, const char*> keys[] = {{0, "image"}, {1, "video"}, {2, "gif"}, {3, "unknown"}, {-1, "unknown"}};
    for (const auto& [type, key] : keys) EXPECT_EQ(HXCuratedMediaSuggestionsManager::suggestionKeyForType(type), key);
}

TEST_F(CuratedMediaTest, AnAnswerThatIsNotADictionaryOrAFailureLeavesTheStoredFile) {
    emulator->settings({{"curated_media", file(true)}});
    manager().updateSuggestions();
    ASSERT_TRUE(waitUntil([&] { return announced.load() == 1; }));

    emulator->settings({{"curated_media", nlohmann::json::array({1, 2})}});
    manager().updateSuggestions();
    // The second request must have reached the service before the failure is set up, so that the
    // 503 falls on the third.
    ASSERT_TRUE(waitUntil([&] { return fetches() == 2; }));
    emulator->failNext(1, 503, "hx-curated-media");
    manager().updateSuggestions();
    ASSERT_TRUE(waitUntil([&] { return fetches() == 3; }));
    // Neither bad answer is announced, so there is nothing to wait for. Without this pause the
    // count could still be 1 merely because the answers had not been handled yet.
    runFor(0.2);
    EXPECT_EQ(announced.load(), 1);
    EXPECT_EQ((*manager().suggestionsForType(HXCuratedMediaSuggestionsManager::kImage))["description"], "Pictures");
}

// The storage service labels the file "text/plain": the curated client reads it as JSON, and that
// stays its own: another client's JSON request for the same answer is refused before and after.
TEST_F(CuratedMediaTest, OnlyItsOwnRequestsTakePlainTextAsJSON) {
    emulator->settings({{"curated_media", file(true)}});
    HXAPIClient::sharedClient();   // the service's own clients exist, as in the running client
    auto other = Net::HTTPClient::clientWithBaseURL(emulator->rootURL());
    other->registerHTTPOperationFactory([](Net::HTTPRequest request) { return Net::JSONRequestOperation::create(std::move(request)); });
    // The callbacks arrive on the main thread, which is also the one that waits, so a plain bool
    // is enough for done.
    other->setCallbackQueue(DispatchQueue::main());
    // Gives back the error of one request, or nothing if it was accepted, so the same check can be
    // made on both sides of the curated fetch.
    auto otherFetch = [&] {
        bool done = false;
        std::optional<Net::NetError> error;
        other->getPathParametersSuccessFailure(
            kHXCuratedMediaPath, nlohmann::json::object(), [&](const std::shared_ptr<Net::HTTPTask>&) { done = true; },
            [&](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& e) {
                error = e;
                done = true;
            });
        EXPECT_TRUE(waitUntil([&] { return done; })) << "the other client's answer";
        return error;
    };
    auto before = otherFetch();
    ASSERT_TRUE(before) << "plain text is no JSON answer to another client";
    EXPECT_EQ(before->code, Net::NSURLErrorCannotDecodeContentData);

    manager().updateSuggestions();
    ASSERT_TRUE(waitUntil([&] { return announced.load() == 1; })) << "the curated client read the plain-text file";
    auto after = otherFetch();
    ASSERT_TRUE(after) << "still refused once the curated client has run";
    EXPECT_EQ(after->code, Net::NSURLErrorCannotDecodeContentData);
}

TEST_F(CuratedMediaTest, TheDelayedStartUpRefreshesIt) {
    emulator->settings({{"curated_media", file(true)}});
    // No section is requested before the wait, since a missing one would start a fetch itself and
    // hide whether the start-up work did.
    HXApplicationTaskManager::sharedManager().lazyStartupDelayed();
    EXPECT_TRUE(waitUntil([&] { return announced.load() == 1 && fetches() == 1; }, 60));
    EXPECT_TRUE(manager().suggestionsForType(HXCuratedMediaSuggestionsManager::kVideo));
}

}  // namespace
