// A fresh real-time client, store and session for each test, pointed at the service emulator's
// real Bayeux server on loopback, signed in as the demo user, with a group (2001, member 1002
// "Alice Moreau") and a partner (1002) stored. Waits run the main run loop; with `clock` set the
// platform clock is manual and `pump` advances it in small steps while it waits, so back-offs,
// batches and typing removals play out without real waiting.
#pragma once

#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXChatClient.h"
#include "Classes/Network/HXChatClientTaskRequests.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Tests/Support/DiagnosticLog.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace HuxloTest {

class HXChatClientTest : public ::testing::Test {
protected:
    static constexpr const char* kGroupId = "2001";
    static constexpr const char* kPartnerId = "1002";
    static constexpr const char* kUserChannel = "/user/1001";

    explicit HXChatClientTest(bool manualClock = false) : manualClock_(manualClock) {}

    void SetUp() override {
        if (manualClock_) clock = std::make_unique<ManualClock>();
        emulator = std::make_unique<ServiceEmulator>();
        HXDataManager::resetForTesting();
        HXDataManager::sharedInstance().destroyDatabase();
        HXBackgroundManager::resetForTesting();
        HXSettingsManager::resetSharedSettingsForTesting();
        auto& settings = HXSettingsManager::sharedSettings();
        settings.setToken(ServiceEmulator::demoToken);
        settings.user()->setUserId(ServiceEmulator::demoUserId);
        auto& defaults = NSUserDefaults::standardUserDefaults();
        // Each test starts unregistered with the push server, as a first connection does.
        defaults.removeObjectForKey(kHXHasRegisteredWithPushServerKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Push), kHXPushServiceBaseURLKey);
        defaults.setObjectForKey(emulator->baseURL(ServiceEmulator::Host::Main), kHXAPIBaseURLKey);
        HXAPIClient::resetSharedClientsForTesting();
        HXChatClientTaskRequests::resetForTesting();
        HXChatClient::setApplicationHooks({});
        HXChatClient::resetSharedClientForTesting();
        client = HXChatClient::sharedClient();
        batchLog.mark();
        seedStore();
    }

    void TearDown() override {
        if (HasFailure()) printDiagnosticLogTail();
        HXChatClient::resetSharedClientForTesting();
        client.reset();
        drainDataQueue();
        HXChatClient::setApplicationHooks({});
        HXChatClientTaskRequests::resetForTesting();
        HXDataManager::resetForTesting();
        emulator.reset();
        clock.reset();
    }

    // A failed test shows the end of the diagnostic log (the client's own account of what it did).
    static void printDiagnosticLogTail(std::size_t lines = 60) {
        std::ifstream in(Log::diagnosticLogPath());
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) all.push_back(line);
        std::size_t from = all.size() > lines ? all.size() - lines : 0;
        for (std::size_t i = from; i < all.size(); ++i) std::fprintf(stderr, "  log| %s\n", all[i].c_str());
    }

    // Waits until the chat and data queues have run what they hold, running the main loop meanwhile
    // (a data-queue save waits for its merge into the main context on this thread).
    void drainDataQueue() {
        auto manager = HXBackgroundManager::sharedManager();
        for (const auto& queue : {manager->backgroundChatDispatchQueue(), manager->backgroundDispatchQueue()}) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            queue->async([done] { done->store(true); });
            EXPECT_TRUE(waitUntil([done] { return done->load(); }, 60));
        }
    }

    // Runs `block` on the data queue (inside its store context) and waits for it.
    void onDataQueue(const std::function<void()>& block) {
        std::atomic<bool> done{false};
        HXBackgroundManager::sharedManager()->runBackgroundBlockCompletion(block, [&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done.load(); }, 60));
    }

    void seedStore() {
        onDataQueue([] {
            auto group = HXGroup::fetchOrInsertWithId(std::string(kGroupId));
            group->setGroupId(std::string(kGroupId));
            group->setName(std::string("Weekend hike"));
            auto alice = std::dynamic_pointer_cast<HXMember>(HXMember::insertInDefaultManagedObjectContext());
            alice->setMemberId(std::string("m-1002"));
            alice->setGlobalUserId(std::string(kPartnerId));
            alice->setName(std::string("Alice Moreau"));
            alice->setAvatarUrl(std::string("http://127.0.0.1/avatars/1002"));
            group->addMembersObject(alice);
            auto me = std::dynamic_pointer_cast<HXMember>(HXMember::insertInDefaultManagedObjectContext());
            me->setMemberId(std::string("m-1001"));
            me->setGlobalUserId(std::string(ServiceEmulator::demoUserId));
            me->setName(std::string("Demo User"));
            group->addMembersObject(me);
            auto partner = HXUser::fetchOrInsertWithId(std::string(kPartnerId));
            partner->setUserId(std::string(kPartnerId));
            partner->setName(std::string("Alice Moreau"));
            EXPECT_TRUE(HXDataManager::sharedInstance().save());
        });
    }

    // Waits for `condition`; with the manual clock, advances it by `step` between looks.
    bool pump(const std::function<bool()>& condition, double timeoutSeconds = 60, double step = 0.05) {
        if (!clock) return waitUntil(condition, timeoutSeconds);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitUntil(condition, 0.02)) return true;
            clock->advance(step);
        }
        return condition();
    }

    // Waits until the run-loop thread has run everything handed to it so far (the delayed calls
    // are armed there), so that advancing the clock afterwards counts from the right moment.
    void syncRunLoop() { performOnThread(HXBackgroundManager::backgroundRunLoopThread(), [] {}, true); }

    bool subscribed(const std::string& channel) { return emulator->isSubscribed(client->clientId(), channel); }

    // Starts the client and waits until the user channel is subscribed.
    void connect() {
        client->start();
        ASSERT_TRUE(pump([&] { return subscribed(kUserChannel); })) << "user channel never subscribed";
    }

    // The batches handed to the event operation since the set-up, as its log line tells them:
    // "Processing Chat Event (<n> in the batch)".
    std::vector<std::size_t> batchSizes() {
        std::vector<std::size_t> sizes;
        for (const auto& line : batchLog.linesContaining("Processing Chat Event (")) {
            sizes.push_back(std::stoul(line.substr(line.find('(') + 1)));
        }
        return sizes;
    }
    std::size_t batchCount() { return batchSizes().size(); }
    std::size_t eventsBatched() {
        std::size_t n = 0;
        for (auto size : batchSizes()) n += size;
        return n;
    }

    // Counts of stored rows, read on the data queue.
    int countLines(const std::string& predicate = "typingNotification == 0") {
        int n = -1;
        onDataQueue([&] {
            auto found = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
                "HXLine", predicate, CDValue(), {}, {}, 0);
            n = found ? static_cast<int>(found->size()) : -1;
        });
        return n;
    }
    int countDirectMessages(const std::string& predicate = "typingNotification == 0") {
        int n = -1;
        onDataQueue([&] {
            auto found = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
                "HXDirectMessage", predicate, CDValue(), {}, {}, 0);
            n = found ? static_cast<int>(found->size()) : -1;
        });
        return n;
    }
    int countGroupTypingRows() { return countLines("typingNotification == 1"); }
    int countDirectTypingRows() { return countDirectMessages("typingNotification == 1"); }

    // A message subject as the service writes it.
    static nlohmann::json lineSubject(const std::string& id, const std::string& text, const std::string& userId = kPartnerId) {
        return {{"id", id},         {"group_id", kGroupId}, {"user_id", userId}, {"name", "Alice Moreau"},
                {"text", text},     {"created_at", 1700000000}, {"source_guid", "guid-" + id}};
    }

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<ServiceEmulator> emulator;
    std::shared_ptr<HXChatClient> client;
    DiagnosticLogReader batchLog;

private:
    bool manualClock_;
};

// The same on the manual clock.
class HXChatClientManualClockTest : public HXChatClientTest {
protected:
    HXChatClientManualClockTest() : HXChatClientTest(true) {}
};

}  // namespace HuxloTest
