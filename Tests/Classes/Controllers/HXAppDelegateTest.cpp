/*
 * Drives the application delegate through the shared UIApplicationLifecycle object and checks what
 * reaches the screens, the user defaults, the local store and the emulated service. SetUp gives a
 * test a newly installed delegate with neither a launch count nor a reset request stored; the test
 * then launches, activates, backgrounds or opens links and reads back the recorded screen calls.
 * Much of the tested work runs in later turns or on other threads, so results are awaited with
 * waitUntil, and things that must not happen are checked after a short runFor or settle.
 * ManualClock has to exist before the timer it steps is set. The launch counter in the user
 * defaults links many of the tests: a launch raises it, and the delayed start-up or a wipe puts it
 * back to 0.
 */
#include "Tests/Classes/Singletons/AppControlTestFixture.h"

#include "Classes/Controllers/Chat/HXComposedMessage.h"
#include "Classes/Controllers/Chat/HXGroupChatViewController.h"
#include "Classes/Controllers/Shell/HXChatListingCell.h"
#include "Platform/Media/ImageCodec.h"
#include "Classes/Controllers/Groups/HXShareToGroupViewController.h"
#include "Classes/Controllers/Shell/HXWelcomeViewController.h"
#include "Classes/Views/UIFont+HXAdditions.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Singletons/HXUnsentMessageRescue.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/System/AdAttribution.h"
#include "Platform/System/AnalyticsSink.h"
#include "Platform/System/CrashReporter.h"
#include "Tests/Support/ScreenCalls.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HuxloTest;

namespace {

// Holds the delegate under test and the small helpers. State the tests change outside this object,
// such as the device idiom, is shared by the whole process and has to be put back by TearDown or
// by the test itself.
class AppDelegateTest : public AppControlTest {
protected:
    void SetUp() override {
        AppControlTest::SetUp();
        // With this variable set, finishLaunching returns before it makes a window or counts the
        // launch, so it has to be gone for the tests that launch.
        unsetenv(kHXTestsAreRunningVariable);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXLaunchCheckResetCountKey);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXResetSwitchKey);
        // This pointer is one of the owners of the delegate. A test that wants the delegate
        // destroyed has to reset it as well as call resetForTesting.
        delegate = HXAppDelegate::install();
    }
    // Runs even when an ASSERT ended the test early, so a test that simulated a pad cannot leave
    // the next one running on a pad. The idiom is set first and the device answers are reset after
    // it, so that they are worked out again for a phone.
    void TearDown() override {
        UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPhone);
        NSObjectHXAdditions::resetDeviceAnswersForTesting();
        AppControlTest::TearDown();
    }

    UIApplicationLifecycle& app() { return UIApplicationLifecycle::shared(); }

    // A group stored in the store file, to see whether the store was wiped.
    static void storeGroup(const std::string& id) {
        // The returned context is not used: the call is made first so that the store is ready
        // before a group is created in it. The save at the end matters too, as a group that lived
        // in memory alone would say nothing about the store file.
        HXDataManager::sharedInstance().mainContext();
        HXGroup::groupWithDictionary({{"id", id}, {"name", "Kept?"}});
        HXDataManager::sharedInstance().save();
    }

    std::shared_ptr<HXAppDelegate> delegate;
};

// ---- start-up -----------------------------------------------------------------------------------

TEST_F(AppDelegateTest, TestEnvironmentVariableStopsLaunchingAtOnce) {
    // Set after SetUp cleared it and unset again before the checks, so that a failing check cannot
    // leave it in the environment.
    setenv(kHXTestsAreRunningVariable, "1", 1);
    EXPECT_TRUE(app().finishLaunching());
    unsetenv(kHXTestsAreRunningVariable);
    EXPECT_FALSE(delegate->window());
    // SetUp removed the key, so the lack of a number shows that this launch was not counted.
    // Reading it with integerForKey would give 0 both for a missing key and for a stored 0.
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().objectForKey(kHXLaunchCheckResetCountKey).is_number());
}

TEST_F(AppDelegateTest, LaunchOnAPhoneBootstrapsInALaterTurnAndCountsTheLaunch) {
    EXPECT_TRUE(app().finishLaunching());
    ASSERT_TRUE(delegate->window());
    // The whole list is compared, straight after the launch: the full bootstrap must not have run
    // yet. It comes in a later turn, which is why it is awaited two lines below.
    EXPECT_EQ(screenCalls(), std::vector<std::string>{"cheapBootstrap"});
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kHXLaunchCheckResetCountKey), 1);
    EXPECT_TRUE(waitUntil([] { return recorded("bootstrap signed-in"); }));
    // The window's root is the view manager's deck, its centre the welcome screen.
    EXPECT_EQ(delegate->window()->rootViewController(), HXViewManager::sharedManager().mainViewController());
    EXPECT_TRUE(std::dynamic_pointer_cast<HXWelcomeViewController>(HXViewManager::sharedManager().centerController()));
    EXPECT_EQ(UIApplication::sharedApplication()->statusBarStyle(), UIStatusBarStyleLightContent);
    auto agent = NSUserDefaults::standardUserDefaults().stringForKey(kHXUserAgentKey);
    // The suffix " Huxlo" is 6 characters long with its space, so a length above 6 means that some
    // other text stands before it.
    EXPECT_GT(agent.size(), 6u);
    EXPECT_EQ(agent.substr(agent.size() - 6), " Huxlo");
    ASSERT_TRUE(delegate->attributionTracker());
    EXPECT_EQ(delegate->attributionTracker()->openReports, 1);
    EXPECT_TRUE(waitUntil([&] { return delegate->crashReporterStarted(); }, 60));
    // With its key setting, and the signed-in user's id on every report.
    EXPECT_EQ(CrashReporter::apiKey(), kHXCrashReporterAPIKeyDefault);
    EXPECT_EQ(CrashReporter::customValueForKey("userId"), std::optional<std::string>(ServiceEmulator::demoUserId));
    // A real report is written to disk to see what would leave the device: the user's id has to be
    // in its text and the key setting must not be. The file is removed at the end because nothing
    // else in the test cleans it up.
    auto report = CrashReporter::writeReport("test");
    ASSERT_TRUE(report);
    std::ifstream in(*report);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(std::string("userId: ") + ServiceEmulator::demoUserId), std::string::npos) << text;
    EXPECT_EQ(text.find(kHXCrashReporterAPIKeyDefault), std::string::npos);
    std::filesystem::remove(*report);
}

TEST_F(AppDelegateTest, FirstLaunchOpensTheConversationListHalfASecondAfterTheBootstrap) {
    // Made before the launch so that the half-second timer is set on the clock the test controls.
    ManualClock clock;
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    app().finishLaunching();
    // On a pad the bootstrap is already recorded when finishLaunching returns, so no wait is
    // needed here, unlike in the phone launch above.
    EXPECT_TRUE(recorded("bootstrap signed-in"));
    EXPECT_FALSE(recorded("openLeftView"));
    // The first step ends at 0.45 s, short of the half second; the second reaches 0.55 s and
    // passes it. Checking on both sides pins the delay, not just the fact that the list opens.
    clock.advance(0.45);
    EXPECT_FALSE(recorded("openLeftView"));
    clock.advance(0.1);
    EXPECT_TRUE(waitUntil([] { return recorded("openLeftView"); }, 60));
}

TEST_F(AppDelegateTest, TheListOpensOnlyForTheLaunchThatAskedForIt) {
    // A launch whose delegate is replaced before the list's half second (as the next start of the
    // application object replaces it) must not open the list over the screens that follow.
    ManualClock clock;
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    app().finishLaunching();
    ASSERT_TRUE(recorded("bootstrap signed-in"));
    // A weak pointer watches the delegate without keeping it. Once the installed reference and the
    // test's own are dropped, it can expire only if the pending timer holds no strong reference
    // either.
    std::weak_ptr<HXAppDelegate> gone = delegate;
    HXAppDelegate::resetForTesting();
    delegate.reset();
    ASSERT_TRUE(gone.expired()) << "nothing else keeps the replaced delegate";
    // 0.6 s is past the half second, so a timer that still acted for the old delegate would show
    // up in the calls after the short run.
    clock.advance(0.6);
    runFor(0.05);
    EXPECT_FALSE(recorded("openLeftView"));
}

TEST_F(AppDelegateTest, LaunchFromAGroupPushForgetsTheLastChatAndOpensTheGroup) {
    NSUserDefaults::standardUserDefaults().setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    // A remembered chat is stored beforehand, so that finding none after the launch proves it was
    // forgotten and not merely absent.
    NSUserDefaults::standardUserDefaults().setStringForKey("group-3", kHXLastChatViewedKey);
    // The push payload sits under the launch option's key, and its "g" entry names the group. In
    // the recorded call the dash stands where a line id would be, since this push carries none.
    app().finishLaunching({{UIApplicationLaunchOptionsRemoteNotificationKey, {{"g", "12"}}}});
    EXPECT_FALSE(HXViewManager::sharedManager().referenceIdForLastChat());
    ASSERT_TRUE(waitUntil([] { return recorded("showGroupAndLine 12 -"); }));
    auto calls = screenCalls();
    // Compares positions in one list of calls: the group may be shown only after the bootstrap,
    // which sets up the screens. Had the bootstrap not been recorded, find would return end() and
    // the comparison would fail too.
    auto bootstrap = std::find(calls.begin(), calls.end(), "bootstrap signed-in");
    auto show = std::find(calls.begin(), calls.end(), "showGroupAndLine 12 -");
    EXPECT_LT(bootstrap, show);
}

TEST_F(AppDelegateTest, FourthLaunchWithoutDelayedStartupWipesCachesAndStoreButKeepsUnsentMessages) {
    // Three launches that ended before their delayed start-up left the counter at 3.
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // The threshold lies between this test and ThirdCountWithoutResetLeavesTheStoreAlone: a stored
    // 3 makes this the fourth launch and wipes, while a stored 2 becomes 3 and leaves the store
    // alone.
    defaults.setIntegerForKey(3, kHXLaunchCheckResetCountKey);
    storeGroup("41");
    // A message the service never got and one that failed: they exist nowhere else.
    HXDataManager::sharedInstance().mainContext();
    auto group = HXGroup::groupWithId(std::string("41"));
    ASSERT_TRUE(group);
    // This line is neither pending nor failed, so the service has it and the rescue need not keep
    // it. It is the control: its absence later proves that the store was really rebuilt.
    auto sent = HXLine::insertInManagedObjectContext(HXDataManager::sharedInstance().managedObjectContext());
    sent->setSourceGuid(std::string("ios-sent"));
    sent->setPendingValue(false);
    group->addLinesObject(sent);
    // The pair's flag drives two fields in opposite ways: true gives a pending line that has not
    // failed, false gives a line that is no longer pending and is marked as failed. These are the
    // two states a rescue has to cover.
    for (auto [guid, pending] : {std::pair{"ios-pending", true}, std::pair{"ios-failed", false}}) {
        auto line = HXLine::insertInManagedObjectContext(HXDataManager::sharedInstance().managedObjectContext());
        line->setSourceGuid(std::string(guid));
        line->setLineId(std::string(guid));
        line->setMessage(std::string("words of ") + guid);
        line->setPendingValue(pending);
        line->setFailedUploadingValue(!pending);
        group->addLinesObject(line);
    }
    HXDataManager::sharedInstance().save();
    // A leftover file in the image folder makes the image repair visible. The folder is created
    // first because an output stream does not create missing folders.
    auto imageFile = HXCache::imageFolder() + "/left-over";
    std::filesystem::create_directories(HXCache::imageFolder());
    std::ofstream(imageFile) << "x";
    auto& tasks = HXApplicationTaskManager::sharedManager();

    app().finishLaunching();
    // The counter is already 0 when finishLaunching returns, while the repairs are still to be
    // awaited. Without that reset the next launch would wipe again.
    EXPECT_EQ(defaults.integerForKey(kHXLaunchCheckResetCountKey), 0);
    EXPECT_TRUE(waitUntil([&] { return tasks.repairRunCount("store") == 1; }, 60));
    // The emoji and image counts are read without a wait of their own, so those repairs have to be
    // finished by the time the store's count reaches 1.
    EXPECT_EQ(tasks.repairRunCount("emoji"), 1u);
    EXPECT_EQ(tasks.repairRunCount("images"), 1u);
    EXPECT_FALSE(std::filesystem::exists(imageFile));
    EXPECT_FALSE(HXMessage::messageWithSourceGuid(std::string("ios-sent")));
    for (const char* guid : {"ios-pending", "ios-failed"}) {
        auto kept = std::dynamic_pointer_cast<HXLine>(HXMessage::messageWithSourceGuid(std::string(guid)));
        ASSERT_TRUE(kept) << guid;
        EXPECT_EQ(kept->message(), std::string("words of ") + guid);
        // The rescued line must hang on its group again, although the group's own row went with
        // the old store. A line without a group would belong to no conversation.
        ASSERT_TRUE(kept->group());
        EXPECT_EQ(kept->group()->groupId(), "41");
    }
    EXPECT_TRUE(HXMessage::messageWithSourceGuid(std::string("ios-failed"))->failedUploadingValue());
    // The user stays signed in: only the local copy went.
    EXPECT_TRUE(HXSettingsManager::sharedSettings().userIsLoggedIn());
}

// A client killed while its store was rebuilt: after the old store went (the messages only on
// disk), or after the new store had them back (the file not yet gone). The next start has each
// unsent message once, and the file goes.
void startAfterARebuildCutShort(UIApplicationLifecycle& app, bool oldStoreGone) {
    {
        // The steps up to the launch rebuild by hand the state that a killed client leaves on
        // disk. An ASSERT in here leaves this helper only, which is enough because the tests that
        // call it do nothing afterwards.
        HXDataManager::sharedInstance().mainContext();
        HXGroup::groupWithDictionary({{"id", "42"}, {"name", "Kept?"}});
        HXDataManager::sharedInstance().save();
        HXDataManager::sharedInstance().mainContext();
        auto group = HXGroup::groupWithId(std::string("42"));
        ASSERT_TRUE(group);
        auto line = HXLine::insertInManagedObjectContext(HXDataManager::sharedInstance().managedObjectContext());
        line->setSourceGuid(std::string("ios-cut-short"));
        line->setMessage(std::string("still here"));
        line->setPendingValue(true);
        // The date and the preview bytes test more than plain text does. The bytes include a zero
        // and 0xff, which cannot occur in UTF-8 text, so they come back equal only if the rescue
        // file encodes binary data properly.
        line->setAttemptedAt(Date(1.7e9));
        line->setUploadImagePreviewData(std::make_shared<const CDBytes>(CDBytes{0, 1, 0x7f, 0xff}));
        group->addLinesObject(line);
        HXDataManager::sharedInstance().save();
        // setAside collects the unsent messages and keep writes them to the file. Stopping here,
        // without the restore that would follow, imitates the kill.
        ASSERT_TRUE(HXUnsentMessageRescue::keep(HXUnsentMessageRescue::setAside()));
        const auto file = HXDataManager::sharedInstance().applicationDocumentsDirectory() + "/unsent-messages.json";
        ASSERT_TRUE(std::filesystem::exists(file));
        // The permissions must be exactly read and write for the owner, 0600, because the file
        // holds the user's message texts. The mask limits the comparison to the permission bits.
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // With true, the message is left in the file alone and has to be restored from it. With
        // false, it is both in the store and in the file, and restoring it blindly would double
        // it.
        if (oldStoreGone) {
            HXDataManager::sharedInstance().destroyDatabase();
            // Opens a new, empty store in place of the destroyed one. The check that follows makes
            // sure that the message can come back from nowhere but the file.
            HXDataManager::sharedInstance().mainContext();
            ASSERT_FALSE(HXMessage::messageWithSourceGuid(std::string("ios-cut-short")));
        }

        app.finishLaunching();
        // Fetches by guid with a limit of 0, meaning no limit, so that a doubled message shows as
        // a size of 2. A lookup that returns a single message would hide it.
        auto found = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
            "HXMessage", "sourceGuid == $VALUETOKEN", CDValue("ios-cut-short"), {}, {}, 0);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u);
        auto kept = std::dynamic_pointer_cast<HXLine>(found->front());
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->message(), "still here");
        ASSERT_TRUE(kept->attemptedAt());
        EXPECT_DOUBLE_EQ(kept->attemptedAt()->timeIntervalSince1970(), 1.7e9);
        auto preview = kept->uploadImagePreviewData();
        ASSERT_TRUE(preview);
        EXPECT_EQ(*preview, (CDBytes{0, 1, 0x7f, 0xff}));
        ASSERT_TRUE(kept->group());
        EXPECT_EQ(kept->group()->groupId(), "42");
        // The file has to go once its messages are in the store, or a later start would take them
        // for unsent ones again.
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST_F(AppDelegateTest, UnsentMessagesOfARebuildKilledAfterTheOldStoreWentComeBackAtTheNextStart) {
    startAfterARebuildCutShort(app(), true);
}

TEST_F(AppDelegateTest, UnsentMessagesOfARebuildKilledAfterTheirRestoreAreNotDoubledAtTheNextStart) {
    startAfterARebuildCutShort(app(), false);
}

// The window minimised and restored, again and again, before the delayed start-up could run:
// none of it is a launch, so the store stays.
TEST_F(AppDelegateTest, QuickRestoresOfTheWindowAreNoLaunchesAndNeverWipeTheStore) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Starting at 2, the launch makes it 3, the highest count that does not wipe. If even one of
    // the restores below counted as a launch, the next step would wipe the store, so the test
    // stands right at the edge.
    defaults.setIntegerForKey(2, kHXLaunchCheckResetCountKey);
    storeGroup("44");
    app().finishLaunching();
    app().becomeActive();
    EXPECT_EQ(defaults.integerForKey(kHXLaunchCheckResetCountKey), 3);
    for (int restore = 0; restore < 6; ++restore) {
        app().enterBackground();
        app().enterForeground();
        app().becomeActive();
    }
    // Lets queued work finish before the negative checks; a wipe that was started but not yet run
    // would otherwise go unnoticed.
    settle();
    runFor(0.2);
    EXPECT_EQ(defaults.integerForKey(kHXLaunchCheckResetCountKey), 3);
    EXPECT_EQ(HXApplicationTaskManager::sharedManager().repairRunCount("store"), 0u);
    EXPECT_TRUE(HXGroup::groupWithId(std::string("44")));

    // The settings switch still wipes at the next activation.
    defaults.setBoolForKey(true, kHXResetSwitchKey);
    // No launch takes place in this part: the switch is read on activation. Its value and the
    // counter are put back during that activation, while the repair itself is awaited.
    app().enterBackground();
    app().enterForeground();
    app().becomeActive();
    EXPECT_FALSE(defaults.boolForKey(kHXResetSwitchKey));
    EXPECT_EQ(defaults.integerForKey(kHXLaunchCheckResetCountKey), 0);
    EXPECT_TRUE(waitUntil([] { return HXApplicationTaskManager::sharedManager().repairRunCount("store") == 1; }, 60));
    EXPECT_FALSE(HXGroup::groupWithId(std::string("44")));
    // The rebuilt store's first loads end here, not in the next test.
    settle();
}

// After a wipe of the store, the conversation that was on screen comes back with what the
// service holds for it as far back as the store held it, the user's own sent messages included
// (more than the newest page), although another conversation is newer.
TEST_F(AppDelegateTest, AfterAResetTheConversationOnScreenGetsItsMessagesBackFromTheService) {
    auto& views = HXViewManager::sharedManager();
    app().finishLaunching();
    app().becomeActive();
    // Group 2002 is not stored by the test; it arrives from the emulated service after the launch,
    // so it has to be awaited before it can be shown.
    ASSERT_TRUE(waitUntil([] { return HXGroup::groupWithId(std::string("2002")) != nullptr; }, 60));
    views.showGroup("2002");
    // True when the centre screen is a group chat for 2002. It is used before the wipe as a
    // precondition and afterwards as the result, so it looks the controller up afresh at each
    // call, since the wipe may replace it.
    auto chatShown = [&] {
        auto chat = std::dynamic_pointer_cast<HXGroupChatViewController>(views.centerController());
        return chat && chat->group() && chat->group()->groupId() == std::optional<std::string>("2002");
    };
    ASSERT_TRUE(waitUntil(chatShown, 30));
    // The test does not send these three, so they can only come from the service. The 30 texts
    // sent below are appended, which makes 33 expected in the end.
    std::vector<std::string> expected = {"The boiler man comes on Tuesday", "I will be home", "Thanks!"};
    for (int i = 0; i < 30; ++i) {
        const std::string text = "sent before the reset " + std::to_string(i);
        HXComposedMessage composer;
        composer.setText(text);
        // The group is looked up anew in each round and handed over by its object id, so no
        // pointer is kept across the sends.
        auto group = HXGroup::groupWithId(std::string("2002"));
        ASSERT_TRUE(group);
        ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
        expected.push_back(text);
    }
    // Gives the expected texts that are not yet in the store as confirmed messages. Lines still
    // pending are left out, because they are the client's own copies, which the service has not
    // acknowledged. An empty result therefore means that everything is both sent and stored.
    auto missing = [&] {
        std::set<std::string> stored;
        if (auto group = HXGroup::groupWithId(std::string("2002"))) {
            for (const auto& line : group->lines()) {
                if (line->message() && !line->pendingValue()) stored.insert(*line->message());
            }
        }
        std::vector<std::string> out;
        for (const auto& text : expected) {
            if (!stored.count(text)) out.push_back(text);
        }
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return missing().empty(); }, 60)) << "not stored before the reset: " << missing().size();
    // Exactly 30 posts, one for each message sent. The message put in next is dated 60 s ahead of
    // now, so group 2001 is newer than these 30 however long the sending took.
    ASSERT_EQ(emulator->posted("groups/2002/messages", "POST").size(), 30u);
    // Someone writes in another group, which becomes the newest conversation on the service.
    emulator->injectMessage({{"group_id", "2001"},
                             {"user_id", "1002"},
                             {"text", "newer elsewhere"},
                             {"created_at", static_cast<long long>(Date::now().timeIntervalSince1970()) + 60}});

    NSUserDefaults::standardUserDefaults().setBoolForKey(true, kHXResetSwitchKey);
    // Losing and regaining the active state is enough for the switch to be seen; the application
    // does not have to go to the background first.
    app().resignActive();
    app().becomeActive();
    ASSERT_TRUE(waitUntil([] { return HXApplicationTaskManager::sharedManager().repairRunCount("store") == 1; }, 60));
    EXPECT_TRUE(waitUntil(chatShown, 30)) << "the conversation on screen did not come back";
    // The text after the check is built only when the check fails, so the lambda costs nothing on
    // success. It calls missing() again and lists what is still absent at that moment.
    EXPECT_TRUE(waitUntil([&] { return missing().empty(); }, 60)) << [&] {
        std::string list;
        for (const auto& text : missing()) list += "\n  " + text;
        return "not back from the service:" + list;
    }();
    // Checked once more after the messages are back: refreshing the inbox could put the newer
    // group 2001 on screen later than the first check.
    EXPECT_TRUE(chatShown()) << "another conversation took its place";
}

TEST_F(AppDelegateTest, ResetSwitchWipesAtTheNextLaunchAndTurnsItselfOff) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setBoolForKey(true, kHXResetSwitchKey);
    storeGroup("42");
    app().finishLaunching();
    EXPECT_FALSE(defaults.boolForKey(kHXResetSwitchKey));
    // Compares the raw stored value: the switch must be kept as the number 0. A removed key would
    // give null and a stored boolean would give false, and neither equals 0 in this JSON type.
    EXPECT_EQ(defaults.objectForKey(kHXResetSwitchKey), 0);
    EXPECT_TRUE(waitUntil([] { return HXApplicationTaskManager::sharedManager().repairRunCount("store") == 1; }, 60));
    EXPECT_FALSE(HXGroup::groupWithId(std::string("42")));
}

TEST_F(AppDelegateTest, ThirdCountWithoutResetLeavesTheStoreAlone) {
    NSUserDefaults::standardUserDefaults().setIntegerForKey(2, kHXLaunchCheckResetCountKey);
    storeGroup("43");
    app().finishLaunching();
    app().becomeActive();
    // Gives a wrongly started wipe time to show. The count of 3 checked next also tells that the
    // delayed start-up, which would set it to 0, has not run yet.
    runFor(0.3);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kHXLaunchCheckResetCountKey), 3);
    EXPECT_TRUE(HXGroup::groupWithId(std::string("43")));
}

// ---- life-cycle ---------------------------------------------------------------------------------

TEST_F(AppDelegateTest, AStoreThatCannotBeOpenedAtLaunchIsToldInANoticeAndKept) {
    // A folder where the store file goes: the open fails with an error that is no damage, so the
    // launch keeps it (no rebuild) and tells the user.
    HXDataManager::resetForTesting();
    const std::string path = HXDataManager::sharedInstance().storeFilePath();
    // "-wal" and "-shm" are the side files SQLite keeps next to a database. They go together with
    // the store file, so that the folder can take its place with nothing of the old database left.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    std::filesystem::create_directories(path);
    // The file inside tells whether the folder was touched: a rebuild that cleared the path would
    // take it along. It also keeps the folder from being empty, and a non-empty folder cannot be
    // removed by a plain file removal.
    std::ofstream(path + "/keep") << "x";
    // Asking for the path above created a data manager, so it is dropped again. The launch then
    // has to open the store itself and meets the folder.
    HXDataManager::resetForTesting();
    EXPECT_FALSE(HXAlertView::isBoxOnScreen());

    EXPECT_TRUE(app().finishLaunching());
    ASSERT_TRUE(HXAlertView::isBoxOnScreen());
    ASSERT_TRUE(HXAlertView::boxOnScreen()->messageLabel());
    EXPECT_EQ(HXAlertView::boxOnScreen()->messageLabel()->text(), NSLocalizedString("store-open-error-message"));
    EXPECT_TRUE(HXDataManager::sharedInstance().storeOpenError());
    EXPECT_TRUE(std::filesystem::exists(path + "/keep"));
    EXPECT_EQ(HXApplicationTaskManager::sharedManager().repairRunCount("store"), 0u);

    // The folder goes before the last reset, so that the next data manager finds the path free and
    // can create a proper store there.
    std::filesystem::remove_all(path);
    HXDataManager::resetForTesting();
}

TEST_F(AppDelegateTest, BackgroundTakesOneTaskAndActivationEndsIt) {
    app().finishLaunching();
    app().becomeActive();
    app().enterBackground();
    EXPECT_NE(delegate->gbgTask(), UIBackgroundTaskInvalidIdentifier);
    // Kept for comparison: a second task started by the call below would have another identifier,
    // and the first would be left with nobody to end it.
    auto first = delegate->gbgTask();
    // Going to the background again without an activation between: still the one task.
    delegate->applicationDidEnterBackground();
    EXPECT_EQ(delegate->gbgTask(), first);
    // The prune of old messages holds a task of its own while it runs on the data queue.
    settle();
    // After the settle the prune has given its task back, so the one that remains is the
    // delegate's own. Counting earlier could give 2.
    EXPECT_EQ(app().backgroundTaskCount(), 1u);
    app().enterForeground();
    app().becomeActive();
    EXPECT_EQ(delegate->gbgTask(), UIBackgroundTaskInvalidIdentifier);
    EXPECT_EQ(app().backgroundTaskCount(), 0u);
}

TEST_F(AppDelegateTest, ExpiredBackgroundTaskIsForgotten) {
    app().finishLaunching();
    app().enterBackground();
    // The platform ends the task here, not an activation. The delegate has to drop the identifier
    // as well, or it would later try to end a task that no longer exists.
    app().expireBackgroundTasks();
    EXPECT_EQ(delegate->gbgTask(), UIBackgroundTaskInvalidIdentifier);
}

TEST_F(AppDelegateTest, ActivationRefreshesTheInboxAndStartsTheRealTimeClient) {
    app().finishLaunching();
    app().becomeActive();
    EXPECT_TRUE(waitUntil([] { return HXApplicationTaskManager::sharedManager().inboxRefreshRunCount() >= 1; }, 60));
    EXPECT_TRUE(waitUntil([] { return HXChatClient::sharedClient()->isRunning(); }, 60));
}

TEST_F(AppDelegateTest, BackgroundKeepsTheRealTimeConnectionForTwoMinutes) {
    app().finishLaunching();
    app().becomeActive();
    ASSERT_TRUE(waitUntil([] { return HXChatClient::sharedClient()->isRunning(); }, 60));
    // The clock stands still from here on, starting from the time the connection began.
    ManualClock clock(PlatformClock::now());
    app().enterBackground();
    settle();
    // This advance stops at 119 s, one second before the two minutes are up, and the client must
    // still run. The next one carries the clock to the limit, and the stop is awaited because it
    // need not happen within the advance itself.
    clock.advanceInSteps(119, 1);
    settle();
    EXPECT_TRUE(HXChatClient::sharedClient()->isRunning());
    clock.advanceInSteps(2, 0.5);
    EXPECT_TRUE(waitUntil([] { return !HXChatClient::sharedClient()->isRunning(); }, 60));
}

TEST_F(AppDelegateTest, ActivationSchedulesTheDelayedStartupThatClearsTheCounter) {
    ManualClock clock;
    app().finishLaunching();
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kHXLaunchCheckResetCountKey), 1);
    // A 3.5-inch phone waits 10 s.
    UIScreen::mainScreen()->setBoundsSize(CGSizeMake(320, 480));
    app().becomeActive();
    // Empties the background queue first, so that a start-up wrongly queued without the delay
    // would already be counted in the next check.
    HXApplicationTaskManager::flushBackgroundThread();
    EXPECT_EQ(HXApplicationTaskManager::sharedManager().lazyStartupRunCount(), 0u);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kHXLaunchCheckResetCountKey), 1);
    // 9.9 s is just short of the 10 s and 9.9 + 0.2 = 10.1 s just past it. The counter falls to 0
    // in later work, so the last check waits while the two before it do not.
    clock.advance(9.9);
    runFor(0.05);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kHXLaunchCheckResetCountKey), 1);
    clock.advance(0.2);
    EXPECT_TRUE(waitUntil([] {
        return NSUserDefaults::standardUserDefaults().integerForKey(kHXLaunchCheckResetCountKey) == 0;
    }));
}

TEST_F(AppDelegateTest, TextSizeChangeRebuildsTheScreensOnceAtTheNextActivation) {
    app().finishLaunching();
    ASSERT_TRUE(waitUntil([] { return recorded("bootstrap signed-in"); }));
    app().becomeActive();
    // Removes the bootstrap of the launch from the record, so that the count of 1 at the end
    // stands for the rebuild alone.
    clearScreenCalls();
    app().enterBackground();
    const CGFloat sizeBefore = HXChatListingCell::messageFont().pointSize();
    // Setting the category is followed by a notification posted by hand, which is what the
    // delegate acts on. It merely notes the change while in the background and leaves the rebuild
    // to the activation.
    UIApplication::sharedApplication()->setPreferredContentSizeCategory(UIContentSizeCategoryExtraExtraLarge);
    NSNotificationCenter::defaultCenter().postNotificationName(UIContentSizeCategoryDidChangeNotification);
    EXPECT_TRUE(delegate->hasChangedTextSinceLastLaunch());
    // The rows keep their fonts until the screens are rebuilt.
    EXPECT_EQ(HXChatListingCell::messageFont().pointSize(), sizeBefore);
    app().enterForeground();
    app().becomeActive();
    EXPECT_FALSE(delegate->hasChangedTextSinceLastLaunch());
    const CGFloat sizeAfter = HXChatListingCell::messageFont().pointSize();
    // The size is read and compared while the larger category is still set. Once it goes back to
    // Large on the next line, the preferred font would be smaller again and the comparison would
    // fail.
    EXPECT_EQ(sizeAfter, UIFontHXAdditions::preferredFontForMessageText().pointSize());
    UIApplication::sharedApplication()->setPreferredContentSizeCategory(UIContentSizeCategoryLarge);
    EXPECT_GT(sizeAfter, sizeBefore);
    // The line height follows the font at 1.425 times its size, so 16 points would give 22.8. The
    // cell's own value and the paragraph style have to agree, or text would be laid out to another
    // height than the row was measured for.
    EXPECT_DOUBLE_EQ(HXChatListingCell::lineHeight(), sizeAfter * 1.425);
    EXPECT_DOUBLE_EQ(HXChatListingCell::resources()->paragraphStyle.maximumLineHeight, sizeAfter * 1.425);
    EXPECT_EQ(HXChatListingCell::resources()->nameFont.pointSize(), sizeAfter);
    EXPECT_EQ(HXChatListingCell::resources()->detailFont.pointSize(), sizeAfter - 2);
    // The cell's fonts are still those of the larger category, although the setting is already
    // back. Dropping them lets later tests start with fonts for Large.
    HXChatListingCell::resetPreferredFonts();
    // A second activation without a change in between. The count of 1 below shows that the rebuild
    // was not repeated.
    app().resignActive();
    app().becomeActive();
    auto calls = screenCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "bootstrap signed-in"), 1);
}

TEST_F(AppDelegateTest, SignedOutPhoneOffersOnlyPortrait) {
    // 2 is the platform's mask for portrait alone (1 << 1). While signed in the phone offers
    // something else; after the token is reset it offers just that, and a signed-out pad is not
    // limited this way.
    EXPECT_NE(delegate->applicationSupportedInterfaceOrientationsForWindow(nullptr), 2u);
    HXSettingsManager::sharedSettings().resetToken();
    EXPECT_EQ(delegate->applicationSupportedInterfaceOrientationsForWindow(nullptr), 2u);
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    EXPECT_NE(delegate->applicationSupportedInterfaceOrientationsForWindow(nullptr), 2u);
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPhone);
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
}

// ---- pushes and notifications -------------------------------------------------------------------

TEST_F(AppDelegateTest, RemotePushIsOpenedUnlessTheApplicationIsActive) {
    NSUserDefaults::standardUserDefaults().setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    // Nothing has activated the application yet, so this push counts as one the user tapped and is
    // opened. The dash marks the missing message id.
    app().receiveRemoteNotification({{"u", "8"}});
    EXPECT_TRUE(recorded("showUserAndMessage 8 -"));
    clearScreenCalls();
    app().becomeActive();
    // The activation may record calls of its own, so they are cleared before the second push. That
    // push names another user, 9, so it cannot be confused with the first.
    clearScreenCalls();
    app().receiveRemoteNotification({{"u", "9"}});
    runFor(0.2);
    EXPECT_FALSE(recorded("showUserAndMessage 9 -"));
}

TEST_F(AppDelegateTest, LocalNotificationsWithAConversationOpenIt) {
    NSUserDefaults::standardUserDefaults().setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    struct Case {
        nlohmann::json userInfo;
        const char* call;
    };
    // The call is null for the payload that names neither a group nor a user; nothing may open
    // then, and the remembered chat has to stay.
    const Case cases[] = {
        {{{"g", "4"}}, "showGroupAndLine 4 -"},
        {{{"u", "5"}}, "showUserAndMessage 5 -"},
        {{{"x", "5"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userInfo.dump());
        clearScreenCalls();
        // Stored again in each round, because a notification that opens a conversation makes the
        // view manager forget the last chat.
        NSUserDefaults::standardUserDefaults().setStringForKey("group-3", kHXLastChatViewedKey);
        app().receiveLocalNotification(UILocalNotification{"failed", c.userInfo});
        if (c.call) {
            EXPECT_TRUE(recorded(c.call));
            EXPECT_FALSE(HXViewManager::sharedManager().referenceIdForLastChat());
        } else {
            EXPECT_TRUE(screenCalls().empty());
            EXPECT_TRUE(HXViewManager::sharedManager().referenceIdForLastChat());
        }
    }
}

TEST_F(AppDelegateTest, DeviceTokenBecomesTheCleanRegistrationId) {
    // The flag is raised by hand, as if a registration were under way, so that its fall shows the
    // platform's answer has arrived. The id is awaited separately because it is stored later than
    // the flag is cleared or by other work.
    delegate->setIsRegisteringForPushNotifications(true);
    app().registerForRemoteNotificationTypes(7);
    ASSERT_TRUE(waitUntil([&] { return !delegate->isRegisteringForPushNotifications(); }));
    ASSERT_TRUE(waitUntil([] { return HXSettingsManager::sharedSettings().apnsId().has_value(); }, 60));
    auto id = *HXSettingsManager::sharedSettings().apnsId();
    // 64 lower-case hex digits stand for a token of 32 bytes. The search for any other character
    // would catch spaces or angle brackets left over from a printed form of the token.
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // A platform failure only clears the flag.
    app().setRegistrationFailureForTesting(std::string("no service"));
    delegate->setIsRegisteringForPushNotifications(true);
    app().registerForRemoteNotificationTypes(7);
    EXPECT_TRUE(waitUntil([&] { return !delegate->isRegisteringForPushNotifications(); }));
}

// ---- links --------------------------------------------------------------------------------------

TEST_F(AppDelegateTest, OwnSchemeLinksOpenWhatTheyName) {
    // The stored group matters for the join link in the table: join_group/55 answers false and
    // opens nothing, whereas group 77, which is not stored, leads to a question in
    // JoinLinkAsksBeforeJoining.
    storeGroup("55");
    struct Case {
        const char* url;
        bool answer;
        std::vector<std::string> calls;
    };
    // A dash in an expected call stands for a value that is missing. The odd rows: "%20" arrives
    // as a space, a brand_id of "null" counts as none, "Huxlo" with a capital is not taken for the
    // own scheme, and a client link without gid opens nothing. The answer is true even for links
    // that do nothing; in this table just the join link gives false.
    const Case cases[] = {
        {"huxlo://g/12", true, {"showGroupAndLine 12 -"}},
        {"huxlocb://group/12?l=7", true, {"showGroupAndLine 12 7"}},
        {"huxlo3://u/8?m=2", true, {"showUserAndMessage 8 2"}},
        {"huxlo4://user/8", true, {"showUserAndMessage 8 -"}},
        {"huxlo://startgroup/Board%20games?brand_id=b1", true, {"showNewGroupView Board games b1"}},
        {"huxlo://startgroup/", true, {"showNewGroupView - -"}},
        {"huxlo://startgroup/Team?brand_id=null", true, {"showNewGroupView Team -"}},
        {"huxlo://client?gid=55&callback=https%3A%2F%2Fpartner.example%2Fback&title=Back", true, {"showGroup 55 centre"}},
        {"huxlo://client?callback=https%3A%2F%2Fpartner.example", true, {}},
        {"huxlo://join_group/55/tok", false, {}},
        {"huxlo://nothing/here", true, {}},
        {"Huxlo://g/12", true, {}},
        {"https://example.com/page", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Cleared in each round, as the whole list of calls is compared and not searched for one
        // entry.
        clearScreenCalls();
        EXPECT_EQ(app().openURL(c.url), c.answer);
        EXPECT_EQ(screenCalls(), c.calls);
    }
    auto& settings = HXSettingsManager::sharedSettings();
    // Left behind by the client link for 55 in the table. The address was percent-encoded in the
    // link and is stored decoded.
    EXPECT_EQ(settings.callBackUrlForGroupId("55"), std::optional<std::string>("https://partner.example/back"));
    EXPECT_EQ(settings.callBackTitleForGroupId("55"), "Back");
}

TEST_F(AppDelegateTest, ClientCallbackMustBeAWebAddress) {
    // Four of these use a scheme other than http or https, and the last is https without a host.
    // The refusal concerns the callback alone: the link still answers true and group 60 is still
    // shown.
    const char* refused[] = {"javascript%3Aalert(1)", "file%3A%2F%2F%2Fetc%2Fpasswd", "tel%3A123", "huxlo%3A%2F%2Fg%2F1",
                             "https%3A%2F%2F"};
    for (const char* callback : refused) {
        SCOPED_TRACE(callback);
        clearScreenCalls();
        EXPECT_TRUE(app().openURL(std::string("huxlo://client?gid=60&callback=") + callback));
        EXPECT_FALSE(HXSettingsManager::sharedSettings().hasCallbackForGroupId("60"));
        EXPECT_TRUE(recorded("showGroup 60 centre"));
    }
    // Plain http, a local host and a port are accepted. This comes last because it stores a
    // callback for group 60, which would spoil the checks in the loop.
    EXPECT_TRUE(app().openURL("huxlo://client?gid=60&callback=http%3A%2F%2Flocalhost%3A8080%2Fcb"));
    EXPECT_TRUE(HXSettingsManager::sharedSettings().hasCallbackForGroupId("60"));
}

TEST_F(AppDelegateTest, JoinLinkAsksBeforeJoining) {
    EXPECT_TRUE(app().openURL("huxlo://join_group/77/secret"));
    // The box is taken from the delegate so that the test can press its buttons. The time let pass
    // before the first check gives a request sent without consent the chance to show.
    auto box = delegate->joinConfirmation();
    ASSERT_TRUE(box);
    runFor(0.3);
    EXPECT_TRUE(emulator->posted("/join/", "POST").empty());
    box->confirmButtonHit();
    ASSERT_TRUE(waitUntil([&] { return emulator->posted("/join/", "POST").size() == 1; }, 60));
    // The group id and the token come from the second and third parts of the link:
    // join_group/77/secret becomes /groups/77/join/secret.
    EXPECT_EQ(emulator->posted("/join/", "POST")[0]["path"], "/groups/77/join/secret");
}

TEST_F(AppDelegateTest, DeclinedJoinLinkSendsNothing) {
    EXPECT_TRUE(app().openURL("huxlo://join_group/78/secret"));
    auto box = delegate->joinConfirmation();
    ASSERT_TRUE(box);
    box->cancelButtonHit();
    runFor(0.5);
    EXPECT_TRUE(emulator->posted("/join/", "POST").empty());
    // A malformed join link does nothing.
    EXPECT_FALSE(app().openURL("huxlo://join_group/"));
}

TEST_F(AppDelegateTest, LinksAreIgnoredWhileSignedOut) {
    // Resetting the token signs the user out. The links are still answered with true, so the
    // return value cannot tell an ignored link from an opened one; the empty record and the
    // missing question box do.
    HXSettingsManager::sharedSettings().resetToken();
    EXPECT_TRUE(app().openURL("huxlo://g/12"));
    EXPECT_TRUE(app().openURL("huxlo://join_group/77/secret"));
    EXPECT_TRUE(screenCalls().empty());
    EXPECT_FALSE(delegate->joinConfirmation());
}

TEST_F(AppDelegateTest, ImageLinksOpenTheShareScreenWithACheckedCopyInTheInbox) {
    auto root = HXViewManager::sharedManager().mainViewController();
    // A folder outside the client's inbox, so that the picture has to be copied before the share
    // screen may work on it.
    const auto outside = std::filesystem::path(FileSystem::temporaryDirectory()) / "outside-share";
    std::filesystem::create_directories(outside);
    const auto picture = outside / "cat.png";
    ASSERT_TRUE(FileSystem::writeAtomically(picture.string(), *Media::encodePNG(Media::Bitmap::filled(40, 30, 200, 60, 40))));
    EXPECT_TRUE(app().openURL(NSURL::fileURLWithPath(picture.string()).absoluteString()));
    ASSERT_TRUE(waitUntil([&] { return root->presentedViewController() != nullptr; }, 60)) << "the picker never came";
    // The share screen comes inside a navigation controller, which must hold it as its one screen.
    // The picker is awaited because the picture is checked off the main thread first.
    auto presented = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
    ASSERT_TRUE(presented);
    ASSERT_EQ(presented->viewControllers().size(), 1u);
    auto share = std::dynamic_pointer_cast<HXShareToGroupViewController>(presented->viewControllers().front());
    ASSERT_TRUE(share);
    // The screen works on the client's own copy; the outside file stays as it was.
    auto copy = NSURL::URLWithString(share->urlToImage())->path();
    EXPECT_TRUE(HXShareToGroupViewController::isInInbox(copy));
    EXPECT_TRUE(std::filesystem::exists(copy));
    // The copy must not be readable by other users of the machine, whatever the permissions of the
    // original were.
    EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::others_read, std::filesystem::perms::none);
    UIViewControllerHXAdditions::dismissAllModalsAnimated(root, false);
    // The same call is made twice with different targets: here the copy in the inbox is deleted;
    // then the screen is pointed at the original outside, which the call has to leave alone.
    share->deleteImageFromDocuments();
    EXPECT_FALSE(std::filesystem::exists(copy));
    share->setUrlToImage(NSURL::fileURLWithPath(picture.string()).absoluteString());
    share->deleteImageFromDocuments();
    EXPECT_TRUE(std::filesystem::exists(picture)) << "a file outside the inbox is never removed";

    // The extension is compared exactly; a file that is not the picture it claims, or one too
    // large, is refused with a notice; a picture that is not a local file is not offered.
    struct Case {
        std::string name;
        std::string contents;
    };
    // One byte above the limit, the smallest size that has to be refused.
    const auto large = std::string(HXShareToGroupViewController::kMaximumImageBytes + 1, '\0');
    for (const auto& c : std::vector<Case>{{"cat.PNG", "x"}, {"fake.png", "GIF89a not really"}, {"huge.gif", large}}) {
        SCOPED_TRACE(c.name);
        const auto file = outside / c.name;
        // The "x" in the table is a placeholder for cat.PNG: a real picture is written instead, so
        // the capital extension is the one thing that can keep it from being offered.
        std::string contents = c.name == "cat.PNG" ? std::string() : c.contents;
        if (c.name == "cat.PNG") {
            auto png = *Media::encodePNG(Media::Bitmap::filled(4, 4, 1, 2, 3));
            contents.assign(png.begin(), png.end());
        }
        ASSERT_TRUE(FileSystem::writeAtomically(file.string(), contents));
        // Clears a box left by the round before, which would otherwise pass for this round's
        // notice.
        HXAlertView::resetForTesting();
        EXPECT_TRUE(app().openURL(NSURL::fileURLWithPath(file.string()).absoluteString()));
        if (c.name == "cat.PNG") {
            runFor(0.3);
            EXPECT_FALSE(HXAlertView::isBoxOnScreen()) << "not offered at all";
        } else {
            ASSERT_TRUE(waitUntil([] { return HXAlertView::isBoxOnScreen(); }, 60)) << "no notice of the refusal";
        }
        EXPECT_FALSE(root->presentedViewController());
        EXPECT_TRUE(std::filesystem::exists(file));
    }
    EXPECT_TRUE(app().openURL("https://example.com/cat.png"));
    EXPECT_FALSE(root->presentedViewController());
    std::error_code ec;
    std::filesystem::remove_all(outside, ec);
}

// A file already in the client's own inbox gets the same checks as one from anywhere else, and
// they are made off the main thread: a pipe under a picture's name never hangs the client, a file
// that is not the picture it claims or one too large is refused, and a real picture there is
// offered as it is, without a second copy.
TEST_F(AppDelegateTest, AFileInTheInboxIsCheckedLikeAnyOtherAndNeverReadOnTheMainThread) {
    auto root = HXViewManager::sharedManager().mainViewController();
    const std::string inbox = HXShareToGroupViewController::inboxFolder();
    ASSERT_TRUE(FileSystem::createDirectory(inbox));
    const std::string pipe = inbox + "/pipe.png";
    // Opening a named pipe for reading blocks until some process opens it for writing, so a client
    // that opened it unchecked would hang there.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Should anything open the pipe and wait, this lets it go after a while, and says so.
    std::atomic<bool> finished{false}, letGo{false};
    // Waits up to 1500 times 10 ms, about 15 s, which is less than the 20 s the test waits for the
    // notice. A non-blocking open for writing succeeds only when a reader has the pipe open;
    // closing it then gives that reader an end of file and frees it.
    std::thread watchdog([&] {
        for (int i = 0; i < 1500 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (finished) return;
        letGo = true;
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    });
    EXPECT_TRUE(app().openURL(NSURL::fileURLWithPath(pipe).absoluteString()));
    // The result is kept and checked after the join. An ASSERT before it would return while the
    // thread is still joinable, and destroying such a thread ends the whole program.
    const bool refused = waitUntil([] { return HXAlertView::isBoxOnScreen(); }, 20);
    // Set before the join, otherwise the join would sit out the rest of the watchdog's 15 s.
    finished = true;
    watchdog.join();
    EXPECT_TRUE(refused) << "no notice of the refusal";
    EXPECT_FALSE(letGo.load()) << "the pipe was opened and waited on";
    EXPECT_FALSE(root->presentedViewController());
    auto box = HXAlertView::boxOnScreen();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->messageLabel()->text(), NSLocalizedString("share-image-unreadable-message"));

    struct Case {
        std::string name;
        std::string contents;
        const char* notice;   // none: offered
    };
    auto png = *Media::encodePNG(Media::Bitmap::filled(24, 16, 10, 200, 90));
    const std::string picture(png.begin(), png.end());
    // "named.gif" holds valid PNG data under the wrong name, so the contents have to match the
    // extension. "huge.png" begins with a valid picture and is padded with zeros beyond the limit,
    // so it is its size that gets it refused, with a notice of its own.
    const Case cases[] = {
        {"fake.png", "GIF89a not really", "share-image-unreadable-message"},
        {"named.gif", picture, "share-image-unreadable-message"},
        {"huge.png", picture + std::string(HXShareToGroupViewController::kMaximumImageBytes, '\0'), "share-image-too-large-message"},
        {"ok.png", picture, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the notice of the pipe or of the round before would still be on screen and
        // satisfy the wait at once.
        HXAlertView::resetForTesting();
        const std::string file = inbox + "/" + c.name;
        ASSERT_TRUE(FileSystem::writeAtomically(file, c.contents));
        EXPECT_TRUE(app().openURL(NSURL::fileURLWithPath(file).absoluteString()));
        if (c.notice) {
            ASSERT_TRUE(waitUntil([] { return HXAlertView::isBoxOnScreen(); }, 60)) << "no notice of the refusal";
            ASSERT_TRUE(HXAlertView::boxOnScreen());
            EXPECT_EQ(HXAlertView::boxOnScreen()->messageLabel()->text(), NSLocalizedString(c.notice));
            EXPECT_FALSE(root->presentedViewController());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return root->presentedViewController() != nullptr; }, 60)) << "the picker never came";
        auto nav = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
        ASSERT_TRUE(nav);
        auto share = std::dynamic_pointer_cast<HXShareToGroupViewController>(nav->viewControllers().front());
        ASSERT_TRUE(share);
        EXPECT_EQ(NSURL::URLWithString(share->urlToImage())->path(), file) << "the inbox file itself, not a copy";
        // The screen holds the bytes exactly as they lie in the file, and the decoded width of 24
        // matches the bitmap made above.
        EXPECT_EQ(share->imageData(), picture);
        ASSERT_TRUE(share->image());
        EXPECT_EQ(share->image()->size().width, 24);
        // Counts the ".png" files left in the inbox. "named.gif" has another extension and is not
        // among them, so a fifth would be a copy of ok.png.
        size_t pictures = 0;
        for (const auto& entry : std::filesystem::directory_iterator(inbox)) pictures += entry.path().extension() == ".png";
        EXPECT_EQ(pictures, 4u) << "pipe, fake, huge and ok: no copy was added";
        UIViewControllerHXAdditions::dismissAllModalsAnimated(root, false);
    }
    std::error_code ec;
    // Takes the pipe and the refused files away, so that later tests do not find them in the
    // inbox. The error code form keeps a failed removal from throwing.
    std::filesystem::remove_all(inbox, ec);
}

TEST_F(AppDelegateTest, TheFacebookPackagesOwnLinksAreAnsweredByIt) {
    app().finishLaunching();
    clearScreenCalls();
    // The link carries a click id that would be reported as a deep link, as in the next test, if
    // it got that far. That makes the empty event list a meaningful check.
    EXPECT_TRUE(app().openURL("fb1234567890://authorize?adclickid=77"));
    // Answered before the attribution and the application's own steps.
    EXPECT_TRUE(delegate->attributionTracker()->events.empty());
    EXPECT_TRUE(screenCalls().empty());
}

TEST_F(AppDelegateTest, AttributionDeepLinksAreReported) {
    app().finishLaunching();
    // The two keys are written in different cases on purpose: the click id has to be found under
    // an upper-case name too.
    EXPECT_TRUE(app().openURL("https://example.com/?ADCLICKID=c1&addeviceid=d1"));
    ASSERT_TRUE(delegate->attributionTracker());
    const auto& events = delegate->attributionTracker()->events;
    // An ASSERT because back() on an empty list is undefined behaviour. The last event is the one
    // looked at, since the launch may have added others before it.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::make_pair(std::string("DeepLinkLaunch"), std::string("c1")));
    // The attribution service gets them too.
    bool reported = false;
    for (auto& line : AnalyticsSink::named(AdAttribution::kServiceName)->records()) {
        // value() with a default gives an empty string for a record that lacks the entry, so
        // records of other kinds are passed over instead of raising an error.
        reported = reported || (line.value("event", "") == "DeepLinkLaunch" && line.value("data", "") == "c1");
    }
    EXPECT_TRUE(reported);
}

TEST_F(AppDelegateTest, QueryStringsAreReadLeniently) {
    struct Case {
        const char* query;
        std::map<std::string, std::string> expected;
    };
    // A part without "=" is dropped, and so is one whose percent code is broken, without losing
    // the parts after it. "%E2%82%AC" becomes the three UTF-8 bytes of the euro sign. With a
    // second "=", the value ends before it, so "e=1=2" gives "1".
    const Case cases[] = {
        {"a=1&b=two%20words", {{"a", "1"}, {"b", "two words"}}},
        {"", {}},
        {"novalue&c=3", {{"c", "3"}}},
        {"bad=%zz&d=%E2%82%AC", {{"d", "\xE2\x82\xAC"}}},
        {"e=1=2", {{"e", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(HXAppDelegate::parseQueryString(c.query), c.expected);
    }
}

}  // namespace

namespace {

TEST_F(AppDelegateTest, CommandLineEntryLaunchesActivatesAndHandsOverThePushAndLink) {
    // A push that is not valid JSON is refused before the launch is counted: the counter at the
    // end of this test is 1, although runApplication was called twice.
    EXPECT_FALSE(HXAppDelegate::runApplication("", "{not json"));
    NSUserDefaults::standardUserDefaults().setBoolForKey(true, kHXUserFlagHasUsedVersion44Key);
    ASSERT_TRUE(HXAppDelegate::runApplication("huxlo://u/31", R"({"g":"30"})"));
    EXPECT_EQ(UIApplicationLifecycle::shared().applicationState(), UIApplicationStateActive);
    // The push's group and the link's user have different ids, so both can be told apart in the
    // record; they are awaited together because they are opened after the bootstrap.
    EXPECT_TRUE(waitUntil([] { return recorded("showGroupAndLine 30 -") && recorded("showUserAndMessage 31 -"); }));
    auto calls = screenCalls();
    EXPECT_LT(std::find(calls.begin(), calls.end(), "bootstrap signed-in"),
              std::find(calls.begin(), calls.end(), "showUserAndMessage 31 -"));
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(kHXLaunchCheckResetCountKey), 1);  // a launch counts once
}

}  // namespace
