#include "ModelTestFixture.h"

#include "Classes/Model/HXAttachment.h"

#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIScreen.h"

using nlohmann::json;

namespace {

class HXAttachmentTest : public ModelTest {
protected:
    void TearDown() override {
        UIDevice::currentDevice()->resetToSettings();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(HXAttachment::kStaticMapHostKey);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(HXAttachment::kStaticMapAPIKeyKey);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(HXAttachment::kStaticMapBaseURLKey);
        ModelTest::TearDown();
    }
    std::shared_ptr<HXAttachment> read(const json& input) {
        auto a = HXAttachment::insertInDefaultManagedObjectContext();
        a->updateWithDictionary(input);
        return a;
    }
};

TEST_F(HXAttachmentTest, ReaderTableOfEveryType) {
    struct Case {
        const char* what;
        json input;
        std::optional<std::string> type, url, thumbnail, venue, source;
        std::optional<double> lat, lng;
        json extra;
        bool photo, location, video;
    };
    const std::vector<Case> cases = {
        {"image", {{"type", "image"}, {"url", "http://i/1.jpg"}, {"source_url", "http://i/0.jpg"}}, "image", "http://i/1.jpg",
         std::nullopt, std::nullopt, "http://i/0.jpg", std::nullopt, std::nullopt, nullptr, true, false, false},
        {"image without an address", {{"type", "image"}, {"url", ""}}, "image", "", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, nullptr, false, false, false},
        {"video", {{"type", "video"}, {"url", "http://v/1.mp4"}, {"preview_url", "http://v/1.jpg"}}, "video", "http://v/1.mp4",
         "http://v/1.jpg", std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr, false, false, true},
        {"location with coordinates as texts", {{"type", "location"}, {"name", "Pier"}, {"lat", "37.5"}, {"lng", "-122.25"}},
         "location", std::nullopt, std::nullopt, "Pier", std::nullopt, 37.5, -122.25, nullptr, false, true, false},
        {"location on the prime meridian", {{"type", "location"}, {"name", "Greenwich"}, {"lat", 51.5}, {"lng", 0}}, "location",
         std::nullopt, std::nullopt, "Greenwich", std::nullopt, 51.5, 0.0, nullptr, false, true, false},
        {"undeliverable members", {{"type", "undeliverable_members"}, {"guids", {"a", "b"}}}, "undeliverable_members", std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, json{{"guids", {"a", "b"}}}, false, false, false},
        {"undeliverable members without a list", {{"type", "undeliverable_members"}, {"guids", "a"}}, "undeliverable_members",
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr, false, false, false},
        {"autokicked member", {{"type", "autokicked_member"}, {"user_id", "5"}}, "autokicked_member", std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, json{{"user_id", "5"}}, false, false, false},
        {"wrong kinds", {{"type", 5}, {"url", nullptr}, {"name", json::array()}, {"lat", json::object()}}, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startFreshStore();
        read(c.input);
        saveAndReopen();
        auto all = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit("HXAttachment", "", CDValue(), {}, {}, 0);
        ASSERT_TRUE(all);
        ASSERT_EQ(all->size(), 1u);
        auto a = std::dynamic_pointer_cast<HXAttachment>((*all)[0]);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->type(), c.type);
        if (!c.location) {
            EXPECT_EQ(a->url(), c.url);
        }
        EXPECT_EQ(a->videoThumbnailURL(), c.thumbnail);
        EXPECT_EQ(a->venueName(), c.venue);
        EXPECT_EQ(a->sourceURL(), c.source);
        EXPECT_EQ(a->lat(), c.lat);
        EXPECT_EQ(a->lng(), c.lng);
        EXPECT_EQ(a->transformableData().isNil() ? json() : a->transformableData().jsonValue(), c.extra);
        EXPECT_EQ(a->isPhotoAttachment(), c.photo);
        EXPECT_EQ(a->isLocationAttachment(), c.location);
        EXPECT_EQ(a->isVideoAttachment(), c.video);
    }
}

TEST_F(HXAttachmentTest, StaticMapAddress) {
    UIScreen::mainScreen()->setScale(2);
    auto a = read({{"type", "location"}, {"name", "Pier"}, {"lat", 37.5}, {"lng", -122.25}});
    auto url = a->url().value_or("");
    EXPECT_EQ(url.rfind("https://maps.googleapis.com/maps/api/staticmap?zoom=13&size=227x113&maptype=roadmap&sensor=true&scale=2&", 0), 0u) << url;
    EXPECT_NE(url.find("&markers=color:green%7C37.500000,-122.250000&key="), std::string::npos) << url;

    // Host and key are settings; the map is fetched over https whatever the host.
    NSUserDefaults::standardUserDefaults().setObjectForKey("127.0.0.1:9999", HXAttachment::kStaticMapHostKey);
    NSUserDefaults::standardUserDefaults().setObjectForKey("K123", HXAttachment::kStaticMapAPIKeyKey);
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    a->updateMapURL();
    url = a->url().value_or("");
    EXPECT_EQ(url.rfind("https://127.0.0.1:9999/maps/api/staticmap?zoom=13&size=411x205&", 0), 0u) << url;
    EXPECT_EQ(url.substr(url.size() - 9), "&key=K123");

    // A coordinate of hundreds of digits from outside still gives the whole address, key last.
    auto far = read({{"type", "location"}, {"name", "Far"}, {"lat", 1e300}, {"lng", -1e300}});
    url = far->url().value_or("");
    EXPECT_GT(url.size(), 600u);
    EXPECT_EQ(url.substr(url.size() - 9), "&key=K123");

    // No place, no map.
    auto none = read({{"type", "location"}, {"name", "Null"}, {"lat", 0}, {"lng", 0}});
    EXPECT_FALSE(none->url());

    // A base address of one's own service replaces scheme and host; anything but http(s) is ignored.
    const std::pair<const char*, const char*> bases[] = {
        {"http://127.0.0.1:8090/", "http://127.0.0.1:8090/maps/api/staticmap?"},
        {"https://maps.example", "https://maps.example/maps/api/staticmap?"},
        {"file:///etc", "https://127.0.0.1:9999/maps/api/staticmap?"},
        {"javascript:x", "https://127.0.0.1:9999/maps/api/staticmap?"},
    };
    for (const auto& [base, begins] : bases) {
        NSUserDefaults::standardUserDefaults().setObjectForKey(base, HXAttachment::kStaticMapBaseURLKey);
        a->updateMapURL();
        url = a->url().value_or("");
        EXPECT_EQ(url.rfind(begins, 0), 0u) << base << " -> " << url;
    }
}

TEST_F(HXAttachmentTest, CheckInAndPostDictionary) {
    auto a = HXAttachment::insertInDefaultManagedObjectContext();
    a->updateWithCheckInDictionary({{"name", "Cafe"}, {"lat", nullptr}, {"lng", 2}});
    EXPECT_FALSE(a->type());
    a->updateWithCheckInDictionary({{"name", "Cafe"}, {"lat", 0}, {"lng", 2.5}});
    EXPECT_EQ(a->type(), std::optional<std::string>("location"));
    auto post = a->postDictionary();
    ASSERT_TRUE(post);
    EXPECT_FALSE(post->contains("url"));
    EXPECT_EQ((*post)["name"], "Cafe");
    EXPECT_EQ((*post)["lat"], "0");
    EXPECT_EQ((*post)["lng"], "2.5");

    auto image = read({{"type", "image"}, {"url", "http://i/1.jpg"}, {"source_url", "http://i/0.jpg"}});
    EXPECT_EQ(image->postDictionary(), (std::optional<json>{{{"type", "image"}, {"url", "http://i/1.jpg"}, {"source_url", "http://i/0.jpg"}}}));
    auto video = read({{"type", "video"}, {"url", "v"}, {"preview_url", "p"}});
    EXPECT_EQ(video->postDictionary(), (std::optional<json>{{{"type", "video"}, {"url", "v"}, {"preview_url", "p"}}}));
    auto untyped = HXAttachment::insertInDefaultManagedObjectContext();
    EXPECT_FALSE(untyped->postDictionary());
}

}  // namespace
