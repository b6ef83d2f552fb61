// The emulator fixture itself: it starts the emulator, points at its hosts and drives its faults.
#include "Tests/Support/ServiceEmulator.h"

#include <gtest/gtest.h>

using HuxloTest::ServiceEmulator;

TEST(ServiceEmulatorFixture, ServesEnvelopeFaultsAndRecordsRequests) {
    ServiceEmulator emu;
    ASSERT_GT(emu.port(), 0);
    EXPECT_EQ(emu.baseURL(ServiceEmulator::Host::V3), emu.rootURL() + "/v3/");
    EXPECT_EQ(emu.fayeURL(), "ws://127.0.0.1:" + std::to_string(emu.port()) + "/faye");

    auto groups = emu.get("/v3/groups?page=1&per_page=20&app_id=test");
    ASSERT_EQ(groups.status, 200);
    auto json = groups.json();
    EXPECT_EQ(json["meta"]["code"], 200);
    ASSERT_TRUE(json["response"].is_array());
    EXPECT_EQ(json["response"].size(), 3u);

    EXPECT_EQ(emu.get("/v3/groups", "").status, 401);

    emu.failNext(1, 503, "/groups");
    EXPECT_EQ(emu.get("/v3/groups").status, 503);
    EXPECT_EQ(emu.get("/v3/groups").status, 200);

    emu.malformedNext(1, "html");
    auto html = emu.get("/users/me");
    EXPECT_EQ(html.status, 200);
    EXPECT_TRUE(html.json().is_null());

    auto seen = emu.posted("/v3/groups", "GET");
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0]["app_id"], "test");

    std::string bytes("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
    std::string url = emu.putImage(bytes, "image/gif");
    ASSERT_EQ(url.rfind(emu.baseURL(ServiceEmulator::Host::ImageStore), 0), 0u);
    auto large = emu.get(url.substr(emu.rootURL().size()) + ".large", "");
    EXPECT_EQ(large.status, 200);
    EXPECT_EQ(large.headers["content-type"], "image/gif");
    EXPECT_EQ(large.body, bytes);

    auto message = emu.injectMessage({{"group_id", "2001"}, {"user_id", "1002"}, {"text", "from the fixture"}});
    EXPECT_EQ(message["group_id"], "2001");
    emu.restartBayeux();
    emu.reset();
    EXPECT_TRUE(emu.posted().empty());
}

TEST(ServiceEmulatorFixture, PlainReceiverCountsABurst) {
    ServiceEmulator emu;
    auto receiver = emu.startPlainReceiver("/user/1001", 200);
    ASSERT_TRUE(receiver->waitUntilSubscribed());
    ASSERT_TRUE(emu.waitForSubscriber("/user/1001"));
    auto burst = emu.burst("/user/1001", 200, {{"kind", "line.create"}, {"group_id", "2001"}, {"user_id", "1002"}});
    EXPECT_EQ(burst["count"], 200);
    auto result = receiver->waitForAll(20);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->count, 200);
    EXPECT_LE(result->firstMilliseconds, result->lastMilliseconds);
}
