// The real-time client against the emulator's real Bayeux server: handshake, subscriptions, the
// connect loop, reconnection with back-off after the server restarts or breaks, refused replies,
// and the background grace period.
#include "Tests/Classes/Network/HXChatClientTestFixture.h"

#include "Classes/Network/HXUpdateVidavAvssagesOperation.h"

#include <algorithm>

using namespace HuxloTest;

namespace {

// Sends a group message through the emulator (stored there and published on the members' user
// channels).
nlohmann::json postLine(ServiceEmulator& emulator, const std::string& text) {
    return emulator.injectMessage({{"group_id", "2001"}, {"user_id", "1002"}, {"text", text}});
}

}  // namespace

TEST_F(HXChatClientTest, HandshakesSubscribesTheUserChannelAndStoresAPublishedLine) {
    connect();
    EXPECT_TRUE(client->isRunning());
    EXPECT_TRUE(client->clientId().has_value());
    EXPECT_EQ(client->lastReconnectSleep(), 1.0);
    EXPECT_EQ(client->currentSubscriptions(), std::set<std::string>{kUserChannel});

    auto line = postLine(*emulator, "hello from the hill");
    ASSERT_TRUE(waitUntil([&] { return countLines() == 1; }, 60));
    std::optional<std::string> text;
    onDataQueue([&] {
        auto stored = HXLine::lineWithId(line["id"]);
        ASSERT_TRUE(stored);
        text = stored->message();
        EXPECT_TRUE(stored->unreadValue());
        EXPECT_FALSE(stored->trustedLineValue());
        auto group = HXGroup::groupWithId(std::string(kGroupId));
        EXPECT_EQ(group->unreadCountValue(), 1);
        EXPECT_EQ(group->lastMessageId(), stored->lineId());
    });
    EXPECT_EQ(text, std::optional<std::string>("hello from the hill"));

    // The push-server registration went out once, with the service's name only.
    auto registrations = emulator->posted("push_registrations", "POST");
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0]["body"], (nlohmann::json{{"push_registration", {{"service", "huxlo"}}}}));
    ASSERT_TRUE(waitUntil([] { return NSUserDefaults::standardUserDefaults().boolForKey(kHXHasRegisteredWithPushServerKey); }));
}

TEST_F(HXChatClientTest, WithoutATokenNothingStarts) {
    HXSettingsManager::sharedSettings().setToken("");
    client->start();
    drainDataQueue();
    runFor(0.2);
    EXPECT_FALSE(client->webSocket());
    EXPECT_FALSE(client->shouldBeRunning());
}

TEST_F(HXChatClientTest, ASubscriptionAskedBeforeTheHandshakeGoesOutWithTheOthers) {
    onDataQueue([&] { client->subscribeToGroup(HXGroup::groupWithId(std::string(kGroupId))); });
    drainDataQueue();
    EXPECT_TRUE(client->currentSubscriptions().count("/group/2001"));
    connect();
    ASSERT_TRUE(waitUntil([&] { return subscribed("/group/2001"); }, 60));
    // Unsubscribing forgets the channel and tells the server.
    onDataQueue([&] { client->unsubscribeFromGroup(HXGroup::groupWithId(std::string(kGroupId))); });
    ASSERT_TRUE(waitUntil([&] { return !subscribed("/group/2001"); }, 60));
    EXPECT_FALSE(client->currentSubscriptions().count("/group/2001"));
}

TEST_F(HXChatClientManualClockTest, ServerRestartReconnectsAfterTheBackOffAndLosesNothingPublishedAfter) {
    connect();
    auto firstId = client->clientId();
    postLine(*emulator, "before");
    ASSERT_TRUE(pump([&] { return countLines() == 1; }));

    emulator->restartBayeux();
    // The socket drops; the client waits 2.05 s before it starts again.
    ASSERT_TRUE(waitUntil([&] { return !client->webSocket() && client->lastReconnectSleep() == 2.0; }, 60));
    clock->advance(2.0);
    runFor(0.1);
    EXPECT_FALSE(client->webSocket()) << "started before the back-off";
    clock->advance(0.06);
    ASSERT_TRUE(waitUntil([&] { return client->webSocket() != nullptr; }, 60));
    ASSERT_TRUE(waitUntil([&] { return subscribed(kUserChannel); }, 60));
    EXPECT_NE(client->clientId(), firstId) << "a restarted server needs a new handshake";
    EXPECT_EQ(client->lastReconnectSleep(), 1.0);

    for (int i = 0; i < 25; ++i) postLine(*emulator, "after " + std::to_string(i));
    ASSERT_TRUE(pump([&] { return countLines() == 26; }));
    runFor(0.2);
    EXPECT_EQ(countLines(), 26);
}

// Events published while the server was restarting reach nobody: once connected again under a
// new client id, the subscribed conversations fetch their newest page and nothing is missing.
TEST_F(HXChatClientManualClockTest, AfterANewClientIdTheSubscribedConversationsCatchUpWhatWasPublishedMeanwhile) {
    NSUserDefaults::standardUserDefaults().setObjectForKey(emulator->rootURL() + "/", kHXVersionedAPIBaseURLKey);
    HXAPIClient::resetSharedClientsForTesting();
    std::mutex mutex;
    std::vector<std::vector<std::string>> catchUps;
    std::vector<double> lastHeard;
    HXChatClientTaskRequests::Handlers handlers;
    handlers.catchUp = [&](const std::vector<std::string>& channels, double heard) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            catchUps.push_back(channels);
            lastHeard.push_back(heard);
        }
        for (const auto& channel : channels) {
            if (channel != "/group/2001") continue;
            // What the task manager runs for a group: its newest page, merged.
            auto operation = std::make_shared<HXUpdateVidavAvssagesOperation>();
            operation->setGroupId(kGroupId);
            operation->setUpdateMode(1);
            HXAPIClient::sharedV3Client().getPathParametersAndOperation("groups/2001/messages", nlohmann::json::object(),
                                                                        operation);
        }
    };
    HXChatClientTaskRequests::setHandlers(handlers);
    onDataQueue([&] { client->subscribeToGroup(HXGroup::groupWithId(std::string(kGroupId))); });
    connect();
    ASSERT_TRUE(pump([&] { return subscribed("/group/2001"); }));
    EXPECT_EQ(HXChatClientTaskRequests::counts().catchUp, 0u);  // a first connection follows no gap

    const double beforeGap = clock->now();
    emulator->restartBayeux();
    ASSERT_TRUE(waitUntil([&] { return !client->webSocket() && client->lastReconnectSleep() == 2.0; }, 60));
    for (int i = 0; i < 10; ++i) postLine(*emulator, "in the gap " + std::to_string(i));
    clock->advance(2.06);
    ASSERT_TRUE(pump([&] { return subscribed("/group/2001"); }));
    const std::string gap = "message BEGINSWITH 'in the gap' AND typingNotification == 0";
    ASSERT_TRUE(pump([&] { return countLines(gap) == 10; })) << countLines(gap);
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(catchUps.size(), 1u);
    EXPECT_NE(std::find(catchUps[0].begin(), catchUps[0].end(), "/group/2001"), catchUps[0].end());
    // The catch-up starts from the last delivery before the gap, not from the new connection's.
    EXPECT_GT(lastHeard[0], 0.0);
    EXPECT_LE(lastHeard[0], beforeGap);
}

// An open socket sets the interval back to 1.0, so a refused handshake is retried after 2.05 s
// each time; sockets that never open wait 2.05, 4.05, 8.05 and then 8.05 s again.
TEST_F(HXChatClientManualClockTest, RefusedHandshakesRetryAfterTwoSeconds) {
    emulator->refuseBayeux("/meta/handshake", 2);
    client->start();
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(waitUntil([&] { return !client->webSocket() && client->lastReconnectSleep() == 2.0; }, 60));
        runFor(0.1);
        EXPECT_EQ(client->lastReconnectSleep(), 2.0) << "one refusal counts once";
        clock->advance(2.04);
        runFor(0.05);
        EXPECT_FALSE(client->webSocket());
        clock->advance(0.02);
        ASSERT_TRUE(waitUntil([&] { return client->webSocket() != nullptr; }, 60));
    }
    ASSERT_TRUE(waitUntil([&] { return subscribed(kUserChannel); }, 60));
    EXPECT_EQ(client->lastReconnectSleep(), 1.0);
}

TEST_F(HXChatClientManualClockTest, SocketsThatNeverOpenBackOffTwoFourEightThenEight) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // A loopback port nobody listens on: every connect is refused.
    defaults.setObjectForKey("http://127.0.0.1:1/", kHXPushServiceBaseURLKey);
    client->start();
    int attempt = 0;
    for (double expected : {2.0, 4.0, 8.0, 8.0}) {
        ++attempt;
        // The failed attempt is over (stopped) and its retry armed.
        ASSERT_TRUE(waitUntil([&] {
            return !client->shouldBeRunning() && !client->webSocket() && client->lastReconnectSleep() == expected;
        }, 60)) << "waiting for the back-off of " << expected;
        syncRunLoop();
        if (attempt == 4) {
            defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Push), kHXPushServiceBaseURLKey);
        }
        const double started = client->lastStartTime();
        clock->advance(expected + 0.04);
        runFor(0.05);
        EXPECT_EQ(client->lastStartTime(), started) << "started before " << expected + 0.05 << " s";
        clock->advance(0.02);
        ASSERT_TRUE(waitUntil([&] { return client->lastStartTime() != started; }, 60));
    }
    ASSERT_TRUE(waitUntil([&] { return subscribed(kUserChannel); }, 60));
    EXPECT_EQ(client->lastReconnectSleep(), 1.0);
}

TEST_F(HXChatClientManualClockTest, AStartTooSoonAfterTheLastWaitsForTheBackOff) {
    connect();
    client->start();
    ASSERT_TRUE(waitUntil([&] { return !client->webSocket() && client->lastReconnectSleep() == 2.0; }, 60));
    clock->advance(2.06);
    ASSERT_TRUE(pump([&] { return subscribed(kUserChannel); }));
}

TEST_F(HXChatClientManualClockTest, UnsuccessfulRepliesAreSurvived) {
    connect();
    // A refused subscribe is only logged; the channel stays remembered.
    emulator->refuseBayeux("/meta/subscribe", 1);
    client->subscribeToChannel("/group/2001");
    runFor(0.3);
    EXPECT_FALSE(subscribed("/group/2001"));
    EXPECT_TRUE(client->currentSubscriptions().count("/group/2001"));
    EXPECT_TRUE(client->isRunning());

    // A refused connect starts over with a new handshake after the back-off; the remembered
    // channels are subscribed again.
    auto firstId = client->clientId();
    emulator->refuseBayeux("/meta/connect", 1);
    client->sendWebSocketConnect();
    ASSERT_TRUE(pump([&] { return client->clientId() && client->clientId() != firstId && subscribed(kUserChannel); }));
    ASSERT_TRUE(pump([&] { return subscribed("/group/2001"); }));
    postLine(*emulator, "still here");
    ASSERT_TRUE(pump([&] { return countLines() == 1; }));
}

// Broken frames and sockets: the client logs, survives, reconnects when the socket went, and
// stores nothing wrongly; a line published afterwards is stored once.
TEST_F(HXChatClientManualClockTest, BrokenFramesAndSocketsAreSurvived) {
    connect();
    int expectedLines = 0;
    for (const std::string kind : {"not-json", "not-list", "unknown", "garbage", "cut", "close"}) {
        SCOPED_TRACE(kind);
        emulator->breakBayeuxSockets(kind, kUserChannel);
        const bool dropsSocket = kind == "garbage" || kind == "cut" || kind == "close";
        if (dropsSocket) {
            ASSERT_TRUE(pump([&] { return !subscribed(kUserChannel); }));
        }
        ASSERT_TRUE(pump([&] { return client->isRunning() && subscribed(kUserChannel); }));
        postLine(*emulator, "after " + kind);
        ++expectedLines;
        ASSERT_TRUE(pump([&] { return countLines() == expectedLines; }));
    }
    runFor(0.2);
    clock->advance(1.0);
    drainDataQueue();
    EXPECT_EQ(countLines(), expectedLines);
    EXPECT_EQ(countDirectMessages(), 0);
    // The cut frame's membership event never arrived whole, so no refresh was asked for it;
    // the unknown event type stored nothing.
    EXPECT_EQ(HXChatClientTaskRequests::counts().inbox, 0u);
}

TEST_F(HXChatClientManualClockTest, TheBackgroundGraceStopsAfter120Seconds) {
    connect();
    client->stopInALittleBit();
    runFor(0.05);
    clock->advance(119.0);
    runFor(0.1);
    EXPECT_TRUE(client->isRunning());
    clock->advance(1.1);
    ASSERT_TRUE(waitUntil([&] { return !client->webSocket() && !client->shouldBeRunning(); }, 60));
    EXPECT_FALSE(client->clientId());
}

TEST_F(HXChatClientManualClockTest, AStartWithinTheGraceKeepsTheConnection) {
    connect();
    client->stopInALittleBit();
    runFor(0.05);
    clock->advance(60.0);
    client->start();
    runFor(0.1);
    clock->advance(61.0);
    runFor(0.2);
    EXPECT_TRUE(client->isRunning());
    EXPECT_TRUE(client->shouldBeRunning());
}

TEST_F(HXChatClientManualClockTest, BackgroundTasksBeginOnlyWhileActiveAndEndAfterTheGrace) {
    std::atomic<bool> active{true};
    std::atomic<int> begun{0}, ended{0};
    HXChatClient::setApplicationHooks({[&] { return active.load(); },
                                       [&](std::function<void()>) {
                                           ++begun;
                                           return UIBackgroundTaskIdentifier(77);
                                       },
                                       [&](UIBackgroundTaskIdentifier id) {
                                           EXPECT_EQ(id, 77);
                                           ++ended;
                                       }});
    client->startBgTask();
    ASSERT_TRUE(waitUntil([&] { return client->bgTask() == 77; }));
    client->startBgTask();  // held already: nothing
    client->stopBgTaskInALittleBit();
    runFor(0.1);
    EXPECT_EQ(begun.load(), 1);
    clock->advance(120.1);
    ASSERT_TRUE(waitUntil([&] { return ended.load() == 1 && client->bgTask() == UIBackgroundTaskInvalid; }));

    // Asked while already in the background: nothing begins, and start does nothing either.
    active = false;
    client->startBgTask();
    client->start();
    runFor(0.2);
    drainDataQueue();
    EXPECT_EQ(begun.load(), 1);
    EXPECT_FALSE(client->webSocket());
}

TEST_F(HXChatClientTest, TypingIsPublishedOnTheConversationChannel) {
    connect();
    client->subscribeToChannel("/group/2001");
    ASSERT_TRUE(waitUntil([&] { return subscribed("/group/2001"); }, 60));
    // Another subscriber of the channel sees our typing; the server relays it without our token.
    auto receiver = emulator->startPlainReceiver("/group/2001", 1);
    ASSERT_TRUE(receiver->waitUntilSubscribed());
    client->sendTypeEventForGroupId(kGroupId);
    auto result = receiver->waitForAll(10);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->count, 1);
    // Our own echo adds no typer.
    runFor(0.3);
    EXPECT_EQ(countGroupTypingRows(), 0);
}
