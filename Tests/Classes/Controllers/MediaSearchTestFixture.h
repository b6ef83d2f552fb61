#pragma once
// The media search against the service emulator: the web search proxy, its suggestions, the GIF
// search and the curated file all pointed at it, on top of the signed-in application fixture.

#include "Tests/Classes/Singletons/AppControlTestFixture.h"

#include "Classes/Controllers/Giphy/HXGiphySearchManager.h"
#include "Classes/Controllers/Seekra/HXSeekraSearchManager.h"

namespace HuxloTest {

class MediaSearchTest : public AppControlTest {
protected:
    void SetUp() override {
        AppControlTest::SetUp();
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.setObjectForKey(emulator->rootURL() + "/seekra/json.aspx", kHXWebMediaSearchURLKey);
        defaults.setObjectForKey(emulator->rootURL() + "/giphy/", kHXGiphyAPIBaseURLKey);
        defaults.setObjectForKey(emulator->rootURL() + "/seekra/", "HXSearchSuggestionBaseURL");
    }
    void TearDown() override {
        auto& defaults = NSUserDefaults::standardUserDefaults();
        for (const char* key : {kHXWebMediaSearchURLKey, kHXGiphyAPIBaseURLKey, "HXSearchSuggestionBaseURL"}) {
            defaults.removeObjectForKey(key);
        }
        AppControlTest::TearDown();
    }
    // What the client asked of a path, in order.
    std::vector<nlohmann::json> asked(const std::string& path) const {
        std::vector<nlohmann::json> out;
        auto seen = emulator->posted(path, "GET");
        if (seen.is_array()) {
            for (auto& entry : seen) out.push_back(entry["query"]);
        }
        return out;
    }
    // A GIF record of the service's form.
    static nlohmann::json gif(const std::string& id, long long frames, long long bytes, int width = 200, int height = 100) {
        return {{"id", id},
                {"type", "gif"},
                {"url", "http://gifs.test/" + id},
                {"images",
                 {{"original", {{"url", "http://gifs.test/" + id + ".gif"}, {"width", "400"}, {"height", "200"},
                                {"size", std::to_string(bytes)}, {"frames", std::to_string(frames)}}},
                  {"fixed_width_downsampled",
                   {{"url", "http://gifs.test/" + id + "-small.gif"}, {"width", width}, {"height", std::to_string(height)}}}}}};
    }
};

}  // namespace HuxloTest
