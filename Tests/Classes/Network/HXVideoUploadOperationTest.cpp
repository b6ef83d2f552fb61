/*
 * Follows a video from the composer through upload, status polls and the final message, and checks
 * what remains when a step fails. Most tests spawn a send and watch it from outside, through the
 * emulator's requests, the store file and notifications. The slow transcode test instead runs the
 * upload operation alone on a second thread, while the test thread moves a manual clock. The
 * status address returned by the upload links the two halves: an operation that already has one
 * polls without uploading again.
 */
#include "Tests/Classes/Network/SendTestFixture.h"
#include "Tests/Platform/Media/TestVideo.h"

#include "Classes/Controllers/Chat/HXComposedMessage.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Network/HXVideoHelper.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/Foundation/PlatformClock.h"

#include <atomic>
#include <thread>

using namespace HuxloTest;

namespace {

// Writes a small clip, 64 wide and 48 high before rotation. A failed write is recorded, but the
// path is still returned and the test goes on.
std::string writeClip(const std::string& name, int rotation = 0) {
    const std::string path = FileSystem::temporaryDirectory() + "/" + name;
    std::filesystem::create_directories(FileSystem::temporaryDirectory());
    EXPECT_TRUE(TestVideo::writeTestVideo(path, 64, 48, 5, rotation, false));
    return path;
}

// Looks only for the presence of the header, whatever its value.
bool carriesToken(const nlohmann::json& request) {
    const auto& headers = request["headers"];
    return headers.is_object() && headers.contains("x-access-token");
}

}  // namespace

TEST_F(SendTest, AVideoIsUploadedPolledWithDoublingWaitsAndSentAsItsAttachment) {
    auto group = makeGroup();
    const std::string clip = writeClip("clip.mov");
    HXComposedMessage composer;
    composer.setText("watch");
    composer.selectVideoAtPath(clip, kGroupId);
    ASSERT_TRUE(composer.hasVideo());
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    // This has to be read while the message is still pending, as the helper gives an empty string
    // once nothing is.
    const std::string guid = onlyPendingGuid();
    EXPECT_TRUE(HXMessage::messageWithSourceGuid(guid)->uploadImagePreviewData());  // the first frame

    ASSERT_TRUE(waitUntilSent(guid, 30));
    auto uploads = emulator->posted("video-service/transcode", "POST");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["headers"]["x-conversation-id"], kGroupId);
    auto polls = emulator->posted("video-service/status", "GET");
    ASSERT_EQ(polls.size(), 3u);  // two answers of 202, then the result
    for (const auto& poll : polls) EXPECT_TRUE(carriesToken(poll));  // the service's own host
    // A wait follows each unfinished answer, so three polls have two waits between them, the
    // second twice the first.
    EXPECT_EQ(pollWaits(), (std::vector<double>{0.2, 0.4}));
    EXPECT_FALSE(std::filesystem::exists(clip));  // removed after a complete result

    auto bodies = postedBodies("/v3/groups/2001/messages");
    ASSERT_EQ(bodies.size(), 1u);
    const auto& attachments = bodies[0]["message"]["attachments"];
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0]["type"], "video");
    auto local = HXMessage::messageWithSourceGuid(guid);
    // The message still counts as having a video, while the local path and the preview, needed
    // only for the upload, are cleared from it.
    EXPECT_TRUE(local->hasVideoValue());
    EXPECT_FALSE(local->uploadVideoPath());
    EXPECT_FALSE(local->uploadImagePreviewData());
}

TEST_F(SendTest, TheStatusPollNeverTakesTheSessionTokenToAnotherHost) {
    auto group = makeGroup();
    // The address has the emulator's own port under the host name localhost, so the poll still
    // arrives and is recorded, although isServiceURL takes the host for a foreign one.
    const std::string elsewhere = "http://localhost:" + std::to_string(emulator->port()) + "/video-service/status/elsewhere";
    // Each queued answer serves one request: this one replaces the upload's reply and so steers
    // the poll to the other host, and the next one ends the polling at its first try.
    emulator->answerNext(1, 201, {{"status_url", elsewhere}}, "video-service/transcode");
    emulator->answerNext(1, 200, {{"url", emulator->rootURL() + "/image-store/v.mp4"},
                                  {"thumbnail_url", emulator->rootURL() + "/image-store/v-thumb"}},
                         "status/elsewhere");
    HXComposedMessage composer;
    composer.selectVideoAtPath(writeClip("elsewhere.mov"), kGroupId);
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    const std::string guid = onlyPendingGuid();
    ASSERT_TRUE(waitUntilSent(guid, 30));

    auto polls = emulator->posted("status/elsewhere", "GET");
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_FALSE(carriesToken(polls[0]));
    EXPECT_TRUE(polls[0]["token"].is_null() || polls[0]["token"] == "");
    // The upload did carry the token, so its absence from the poll comes from the host and not
    // from a lost session.
    EXPECT_TRUE(carriesToken(emulator->posted("video-service/transcode", "POST").at(0)));
    EXPECT_FALSE(HXVideoUploadOperation::isServiceURL(elsewhere));
    EXPECT_TRUE(HXVideoUploadOperation::isServiceURL(emulator->baseURL(ServiceEmulator::Host::Video) + "status/x"));
}

TEST_F(SendTest, AMissingVideoFileIsReportedAsMissingData) {
    auto group = makeGroup();
    HXComposedMessage composer;
    composer.setText("gone");
    // No file is written at this path. Spawning still succeeds, and the loss shows only later, as
    // a failure notification.
    composer.selectVideoAtPath(FileSystem::temporaryDirectory() + "/no-such-clip.mov", kGroupId);
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    const std::string guid = onlyPendingGuid();
    ASSERT_TRUE(waitUntil([&] { return failureNotifications().size() == 1; }, 60));
    EXPECT_EQ(failureNotifications()[0]["video_data_is_nil"], true);
    EXPECT_EQ(failureNotifications()[0]["source_guid"], guid);
    // The queue has to be empty before checking that nothing was posted, or a message sent a
    // moment later would go unnoticed.
    waitForPostQueue();
    EXPECT_TRUE(emulator->posted("groups/2001/messages", "POST").empty());
    EXPECT_TRUE(storedMessage(guid));
}

TEST_F(SendTest, MissingVideoDataInTheBackgroundFailsTheMessageInsteadOfDeletingIt) {
    auto group = makeGroup();
    std::atomic<int> notices{0};
    // With the application reported as inactive, the failure is announced by a local notification,
    // which gives the test something to wait for.
    HXSendMessageOperation::setApplicationIsActiveProvider([] { return false; });
    HXSendMessageOperation::setLocalNotificationPresenter([&](const HXLocalNotification&) { ++notices; });
    HXComposedMessage composer;
    composer.setText("the words stay");
    composer.selectVideoAtPath(FileSystem::temporaryDirectory() + "/no-such-clip.mov", kGroupId);
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    const std::string guid = onlyPendingGuid();
    ASSERT_TRUE(waitUntil([&] { return notices.load() == 1; }, 60));
    waitForPostQueue();
    auto row = storedMessage(guid);
    ASSERT_TRUE(row);
    // A failed message is no longer pending but keeps its row, so both flags are needed to tell it
    // from a sent one.
    EXPECT_FALSE(row->pending);
    EXPECT_TRUE(row->failedUploading);
}

TEST_F(SendTest, AStillRunningTranscodeEndsAfterSevenWaitsAndIsPolledAgain) {
    // This is far more than the eight polls the operation makes, so it has to give up by itself.
    emulator->settings({{"transcode_polls", 100}});
    const std::string clip = writeClip("slow.mov");
    auto operation = std::make_shared<HXVideoUploadOperation>();
    operation->videoPath = clip;
    operation->conversationId = kGroupId;
    {
        // The waits pass on the manual clock: each, once begun, is advanced through at once.
        ManualClock clock;
        std::atomic<bool> done{false};
        // main() blocks during its waits, so it needs a thread of its own while this one advances
        // the clock.
        std::thread post([&] {
            operation->main();
            done = true;
        });
        std::vector<double> slept;
        // Each round waits until the upload sleeps or ends, notes the length of the sleep and
        // advances the clock by just that much.
        while (!done.load()) {
            if (!waitUntil([&] { return done.load() || !PlatformClock::sleepsRemaining().empty(); })) {
                ADD_FAILURE() << "the upload neither waited nor ended";
                break;
            }
            auto sleeps = PlatformClock::sleepsRemaining();
            // The upload may have ended since the look above; going round again lets the loop test
            // done.
            if (sleeps.empty()) continue;
            slept.push_back(sleeps[0]);
            clock.advance(sleeps[0]);
            // The wait passed is over once it is gone or the next one has begun (the poll between
            // two waits can be quicker than a look at an empty list).
            auto passed = [&] {
                // A remainder up to 1e-6 is the old wait, left over by rounding. A larger one,
                // such as 0.4 after the wait of 0.2, is the next wait.
                auto now = PlatformClock::sleepsRemaining();
                return done.load() || now.empty() || now[0] > 1e-6;
            };
            if (!waitUntil(passed)) {
                ADD_FAILURE() << "a wait did not end when the clock passed it";
                break;
            }
        }
        // Without this, join() could block for good on a wait that nobody advances any more.
        if (!done.load()) PlatformClock::useSystemClock();  // after a failure: let the upload end
        post.join();
        // Seven doublings from 0.2 add up to 25.4 seconds, which the manual clock passes without
        // real waiting.
        const std::vector<double> expected{0.2, 0.4, 0.8, 1.6, 3.2, 6.4, 12.8};
        ASSERT_EQ(slept.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(slept[i], expected[i], 1e-6) << "wait " << i;
    }
    ASSERT_TRUE(operation->error());
    EXPECT_EQ(operation->error()->code, kHXSendErrorCode);
    EXPECT_FALSE(operation->statusURL.empty());  // kept, so the next try polls instead of uploading
    EXPECT_EQ(pollWaits(), (std::vector<double>{0.2, 0.4, 0.8, 1.6, 3.2, 6.4, 12.8}));
    EXPECT_TRUE(std::filesystem::exists(clip));
    // One poll comes before the first wait and one after each of the seven.
    EXPECT_EQ(emulator->posted("video-service/status", "GET").size(), 8u);

    // A poll-only operation reads and deletes no file.
    emulator->answerNext(1, 200, {{"url", emulator->rootURL() + "/image-store/v.mp4"},
                                  {"thumbnail_url", emulator->rootURL() + "/image-store/v-thumb"}},
                         "video-service/status");
    // Only the status address is set, with no path or conversation; the upload count staying at
    // one shows that nothing was sent again.
    auto poll = std::make_shared<HXVideoUploadOperation>();
    poll->statusURL = operation->statusURL;
    poll->main();
    EXPECT_FALSE(poll->error());
    ASSERT_TRUE(poll->videoURLs());
    EXPECT_TRUE((*poll->videoURLs())["thumbnail_url"].is_string());
    EXPECT_EQ(emulator->posted("video-service/transcode", "POST").size(), 1u);
}

TEST_F(SendTest, TheVideoThumbnailIsTheFirstFrameUpright) {
    const std::string clip = writeClip("turned.mov", 90);
    auto image = HXVideoHelper::thumbnailForVideoAtURL("file://" + clip);
    ASSERT_TRUE(image);
    // The frame is stored 64 by 48, and the quarter turn swaps the sides to 48 by 64.
    EXPECT_EQ(image->size().width, 48);
    EXPECT_EQ(image->size().height, 64);
    EXPECT_FALSE(HXVideoHelper::thumbnailForVideoAtURL(FileSystem::temporaryDirectory() + "/none.mov"));
}
