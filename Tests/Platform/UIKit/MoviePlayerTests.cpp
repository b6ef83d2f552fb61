// The movie player screen: a clip played to its end on the manual clock, pause, the scrubber
// seeking where it is touched, and the decoded picture shown; web videos downloaded from the
// emulator's video store with their loading state, refused schemes, failed and cut-off downloads
// shown as errors, and the downloaded file removed.
#include "UIKitTestSupport.h"

#include "Platform/UIKit/MPMoviePlayerViewController.h"

#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UICircularProgressView.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIProgressView.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Platform/Media/TestVideo.h"
#include "Tests/Support/ScreenShots.h"
#include "Tests/Support/ServiceEmulator.h"
#include "Tests/Support/TestRunLoop.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The name is fixed, so each user of the path writes the clip afresh and removes it when done with
// it.
std::string clipPath() {
    const char* home = std::getenv("HUXLO_HOME");
    return (std::filesystem::path(home ? home : std::filesystem::temp_directory_path().string()) / "player-clip.mov").string();
}

// Follows one player through a local clip: prepare, play, pause, play to the end, then seek.
// Playback moves only when the manual clock is advanced, so positions can be checked against the
// seconds given to it.
TEST(MoviePlayerTest, AClipPlaysToItsEndOnTheClockAndTheScrubberSeeks) {
    const std::string path = clipPath();
    ASSERT_TRUE(TestVideo::writeTestVideo(path, 64, 48, 20, 0, false));   // 2 s at 10 frames a second
    // Declared before the window and the player, so it outlives both.
    HuxloTest::ManualClock clock;
    auto window = UIWindow::create();
    window->makeKeyAndVisible();
    auto player = MPMoviePlayerViewController::initWithContentPath(path);
    window->setRootViewController(player);
    ASSERT_TRUE(player->prepareToPlay());
    EXPECT_NEAR(player->duration(), 2.0, 0.15);
    // Preparing alone already shows a picture; play has not been called yet.
    ASSERT_TRUE(player->frameView()->image());
    // The clip's left half is red, its right half blue.
    auto bitmap = player->frameView()->image()->uprightBitmap();
    // A quarter and three quarters of the width are the middles of the two halves, well away from
    // the border between the colours. Byte 0 of a pixel is red and byte 2 is blue.
    const uint8_t* left = bitmap.pixel(bitmap.width / 4, bitmap.height / 2);
    const uint8_t* right = bitmap.pixel(bitmap.width * 3 / 4, bitmap.height / 2);
    EXPECT_GT(left[0], 150);
    EXPECT_GT(right[2], 150);

    int finished = 0;
    player->playbackDidFinish = [&] { ++finished; };
    player->play();
    EXPECT_EQ(player->playButton()->titleForState(UIControlStateNormal).value_or(""), "Pause");
    clock.advanceInSteps(1.0, 0.1);
    // The tolerance is just over one step of 0.1 s, which is also the length of one frame.
    EXPECT_NEAR(player->currentPlaybackTime(), 1.0, 0.11);
    player->pause();
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStatePaused);
    // The clock runs on for another second while paused, and the position must stay where it was.
    clock.advanceInSteps(1.0, 0.1);
    EXPECT_NEAR(player->currentPlaybackTime(), 1.0, 0.11);
    // The scrubber shows a fraction of the duration, about 0.5 here, and has to agree with the
    // position while paused too.
    EXPECT_NEAR(player->scrubber()->progress(), player->currentPlaybackTime() / player->duration(), 1e-9);

    player->play();
    // From about 1.0 this would run to 2.5, past the end at 2.0. The position must stop exactly at
    // the duration, and the end be reported once.
    clock.advanceInSteps(1.5, 0.1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStateStopped);
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), player->duration());
    // The clip has 20 frames; the bound leaves room for a few that are never shown.
    EXPECT_GE(player->framesShown(), 15);
    // Time goes on after the end to show that the finish is not reported again.
    clock.advanceInSteps(0.5, 0.1);
    EXPECT_EQ(finished, 1);

    // A touch halfway along the scrubber seeks to the middle.
    CGRect s = player->scrubberControl()->frame();
    // The control's frame is in the coordinates of the player's view, while taps are given in the
    // window's, hence the conversion. Seeking is tried here on a player that has already stopped.
    window->tapAt(player->view()->convertPointToView({s.origin.x + s.size.width / 2, s.origin.y + s.size.height / 2}, window.get()));
    EXPECT_NEAR(player->currentPlaybackTime(), player->duration() / 2, 0.05);
    window->setHidden(true);
    std::filesystem::remove(path);

    // A file that does not exist makes preparing fail, and play afterwards must leave the player
    // stopped.
    auto broken = MPMoviePlayerViewController::initWithContentPath(path + ".missing");
    EXPECT_FALSE(broken->prepareToPlay());
    broken->play();
    EXPECT_EQ(broken->playbackState(), MPMoviePlaybackStateStopped);
}

// Counts the entries of a folder. The calls that take an error code do not throw, so a folder that
// does not exist counts as 0, and an error on the way ends the loop with the count so far.
size_t filesIn(const std::string& folder) {
    std::error_code error;
    size_t count = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
    return count;
}

// Web videos come from one emulator shared by the suite. The clip is made once and kept as bytes,
// so a test can put it in the store and compare the downloaded size with it.
class RemoteMoviePlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        emulator = new HuxloTest::ServiceEmulator();
        const std::string path = clipPath();
        ASSERT_TRUE(TestVideo::writeTestVideo(path, 64, 48, 20, 0, false));   // 2 s
        // The clip can only be written to a path, so it is read back in binary mode and the file
        // removed; from here on the only copies on disk are those the player downloads.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        clip = bytes.str();
        std::filesystem::remove(path);
    }
    static void TearDownTestSuite() {
        delete emulator;
        emulator = nullptr;
    }
    void SetUp() override {
        // A fault that was armed but never met by a request would otherwise strike the next test,
        // as the emulator is shared.
        emulator->clearFaults();
        window = UIWindow::create();
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Taking the player off the window comes first, so that it is released before the settings
        // it uses are reset.
        window->setRootViewController(nullptr);
        window->setHidden(true);
        // The limit is static on the player class and would outlive the test that lowers it.
        MPMoviePlayerViewController::setMaximumDownloadLength(0);
        emulator->clearFaults();
    }
    // Makes a player for an address and puts it on screen, which also displaces the previous one.
    // The failure handler is set before the player is shown, because a refused address is reported
    // before this returns and would otherwise go uncounted.
    std::shared_ptr<MPMoviePlayerViewController> present(const std::string& url) {
        auto player = MPMoviePlayerViewController::initWithContentURL(url);
        player->playbackDidFail = [this](const std::string&) { ++failures; };
        window->setRootViewController(player);
        return player;
    }
    static HuxloTest::ServiceEmulator* emulator;
    static std::string clip;
    std::shared_ptr<UIWindow> window;
    int failures = 0;
};
HuxloTest::ServiceEmulator* RemoteMoviePlayerTest::emulator = nullptr;
std::string RemoteMoviePlayerTest::clip;

TEST_F(RemoteMoviePlayerTest, AWebVideoLoadsPlaysToItsEndAndItsFileGoesWithDone) {
    HuxloTest::ManualClock clock;
    const std::string url = emulator->putVideo(clip);
    auto player = present(url);
    EXPECT_EQ(player->loadState(), MPMovieLoadStateLoading);
    EXPECT_FALSE(player->statusLabel()->isHidden());
    EXPECT_TRUE(player->playButton()->isHidden());
    int finished = 0;
    player->playbackDidFinish = [&] { ++finished; };
    // Waits for the end of loading whatever the outcome; the next line then tells success from
    // failure and prints the message.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return player->loadState() != MPMovieLoadStateLoading; }, 60));
    ASSERT_EQ(player->loadState(), MPMovieLoadStatePlayable) << player->errorMessage();
    EXPECT_EQ(failures, 0);
    // The file is the player's own, in its folder, named by nothing of the address.
    const std::filesystem::path file(player->contentPath());
    EXPECT_EQ(file.parent_path().string(), MPMoviePlayerViewController::downloadFolder());
    // The whole clip must have arrived, byte count for byte count.
    EXPECT_EQ(std::filesystem::file_size(file), clip.size());
    EXPECT_EQ(url.find(file.stem().string()), std::string::npos);
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStatePlaying) << "a web video starts once loaded";
    EXPECT_TRUE(player->statusLabel()->isHidden());
    EXPECT_TRUE(player->loadingRing()->isHidden());
    EXPECT_FALSE(player->playButton()->isHidden());
    EXPECT_NEAR(player->duration(), 2.0, 0.15);

    // No call to play is needed. The manual clock stood still during the download, so playback
    // begins at 0 and one second brings it to 1.0.
    clock.advanceInSteps(1.0, 0.1);
    EXPECT_NEAR(player->currentPlaybackTime(), 1.0, 0.11);
    ASSERT_TRUE(window->renderToPNG(HuxloTest::screenshotPath("movie-player-playing")));
    auto surface = window->compositedSurface();
    // The surface is the window's, so the picture's rectangle is converted before points in it are
    // read.
    CGRect frame = player->frameView()->convertRectToView(player->frameView()->bounds(), window.get());
    auto left = rgbAt(surface, frame.origin.x + frame.size.width / 4, frame.origin.y + frame.size.height / 2);
    auto right = rgbAt(surface, frame.origin.x + frame.size.width * 3 / 4, frame.origin.y + frame.size.height / 2);
    EXPECT_GT(left[0], 150) << "the clip's red half";
    EXPECT_GT(right[2], 150) << "the clip's blue half";

    clock.advanceInSteps(1.5, 0.1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStateStopped);
    EXPECT_GE(player->framesShown(), 15);
    // Played again from the start, from the same file.
    player->play();
    // Starting again at 0, 2.5 s pass the end at 2.0 and bring the second finish report.
    clock.advanceInSteps(2.5, 0.1);
    EXPECT_EQ(finished, 2);
    // Reaching the end must not delete the file, since playing again reads from it.
    ASSERT_TRUE(std::filesystem::exists(file));

    CGRect done = player->doneButton()->frame();
    window->tapAt(player->view()->convertPointToView({done.origin.x + done.size.width / 2, done.origin.y + done.size.height / 2}, window.get()));
    EXPECT_FALSE(std::filesystem::exists(file)) << "Done removes the downloaded file";
    // The folder as a whole must be empty, which would also reveal a leftover under another name.
    EXPECT_EQ(filesIn(MPMoviePlayerViewController::downloadFolder()), 0u);
}

TEST_F(RemoteMoviePlayerTest, OnlyWebAddressesAreLoadedOthersAreRefusedOnTheScreen) {
    // The emulator's address without its scheme. The ftp and rtsp addresses built from it name a
    // host that does answer, so only the scheme can be the reason for refusing them.
    const std::string video = emulator->rootURL().substr(std::string("http://").size()) + "/video-store/x.mp4";
    // Covers other schemes, a local path, plain text, nothing at all, and an http address without
    // a host, which has the right scheme and is refused all the same.
    for (const std::string& url : std::vector<std::string>{"file:///etc/passwd", "ftp://" + video, "rtsp://" + video, "javascript:alert(1)",
                                  "data:video/mp4;base64,AAAA", "huxlo://g/abc", "/tmp/a.mp4", "not an address", "",
                                  "http:///no-host.mp4"}) {
        failures = 0;
        auto player = present(url);
        // Checked without waiting: the refusal is settled by the time the player is on screen.
        EXPECT_EQ(player->loadState(), MPMovieLoadStateFailed) << url;
        EXPECT_EQ(failures, 1) << url;
        EXPECT_NE(player->errorMessage().find("http or https"), std::string::npos) << url;
        EXPECT_FALSE(player->statusLabel()->isHidden()) << url;
        EXPECT_EQ(player->statusLabel()->text(), player->errorMessage()) << url;
        EXPECT_TRUE(player->playButton()->isHidden()) << url;
        EXPECT_TRUE(player->contentPath().empty()) << url;
        // Play on a refused address must not start anything.
        player->play();
        EXPECT_EQ(player->playbackState(), MPMoviePlaybackStateStopped) << url;
    }
    ASSERT_TRUE(window->renderToPNG(HuxloTest::screenshotPath("movie-player-refused")));
    // A scheme in capitals is still the web's.
    auto upper = present("HTTP://" + emulator->putVideo(clip).substr(std::string("http://").size()));
    // Only the scheme was changed to capitals, so loading has to succeed as with the plain
    // address.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return upper->loadState() != MPMovieLoadStateLoading; }, 60));
    EXPECT_EQ(upper->loadState(), MPMovieLoadStatePlayable) << upper->errorMessage();
}

TEST_F(RemoteMoviePlayerTest, FailedAndCutOffDownloadsShowTheirErrorAndLeaveNoFile) {
    const std::string url = emulator->putVideo(clip);
    // One way for a download to fail. The step in arm sets up the fault, and shown is the part of
    // the message that tells this failure from others.
    struct Case {
        std::string name;
        std::function<void()> arm;
        std::string address;
        std::string shown;   // a part of the message on the screen
    };
    // Each armed fault is for one request only, so it is used up by its own case; it also shows
    // that the player does not quietly try again, as a second request would succeed. The size
    // limit is one byte below the clip's length. The last case downloads completely, 4000 letters,
    // and fails only when opened as a video.
    const Case cases[] = {
        {"server error", [] { emulator->failNext(1, 500, "/video-store/"); }, url, "server answered 500"},
        {"no such video", [] {}, emulator->rootURL() + "/video-store/missing.mp4", "server answered 404"},
        {"cut off halfway", [] { emulator->cutNext(1, "/video-store/"); }, url, "could not be loaded"},
        {"connection dropped", [] { emulator->dropNext(1, "/video-store/"); }, url, "could not be loaded"},
        {"too large", [] { MPMoviePlayerViewController::setMaximumDownloadLength(int64_t(clip.size()) - 1); }, url, "too large"},
        {"not a video", [] {}, emulator->putVideo(std::string(4000, 'x')), "not a video"},
    };
    for (const auto& c : cases) {
        failures = 0;
        // Must come before the player is shown, since showing it starts the request.
        c.arm();
        auto player = present(c.address);
        ASSERT_TRUE(HuxloTest::waitUntil([&] { return player->loadState() != MPMovieLoadStateLoading; }, 60)) << c.name;
        EXPECT_EQ(player->loadState(), MPMovieLoadStateFailed) << c.name;
        EXPECT_EQ(failures, 1) << c.name;
        EXPECT_NE(player->errorMessage().find(c.shown), std::string::npos) << c.name << ": " << player->errorMessage();
        EXPECT_EQ(player->statusLabel()->text(), player->errorMessage()) << c.name;
        EXPECT_FALSE(player->statusLabel()->isHidden()) << c.name;
        EXPECT_TRUE(player->loadingRing()->isHidden()) << c.name;
        EXPECT_TRUE(player->contentPath().empty()) << c.name;
        // Checked for every case, including the cut-off one, where part of the file had already
        // arrived.
        EXPECT_EQ(filesIn(MPMoviePlayerViewController::downloadFolder()), 0u) << c.name << ": no partial file";
        if (c.name == "cut off halfway") {
            ASSERT_TRUE(window->renderToPNG(HuxloTest::screenshotPath("movie-player-failed")));
        }
        // Lifted within the loop, or the clip loaded after it would be refused as too large.
        MPMoviePlayerViewController::setMaximumDownloadLength(0);
    }
    // After a failure the same address plays.
    auto player = present(url);
    // The same address worked its way through several failures above, and none of them may be
    // remembered against it.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return player->loadState() != MPMovieLoadStateLoading; }, 60));
    EXPECT_EQ(player->loadState(), MPMovieLoadStatePlayable) << player->errorMessage();
}

TEST_F(RemoteMoviePlayerTest, WhileLoadingTheRingFillsAndAClosedPlayerLeavesNoFile) {
    const std::string url = emulator->putVideo(clip);
    // Half the video arrives, then the connection stalls.
    emulator->cutNext(1, "/video-store/", 5000);
    auto player = present(url);
    // The download never completes here, so the test waits for the progress to reach half instead
    // of for the loading state to end.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return player->loadingProgress() >= 0.5; }, 60));
    EXPECT_EQ(player->loadState(), MPMovieLoadStateLoading);
    EXPECT_NEAR(player->loadingProgress(), 0.5, 0.01);
    EXPECT_EQ(player->statusLabel()->text(), "Loading video... 50%");
    EXPECT_FALSE(player->loadingRing()->isHidden());
    EXPECT_NEAR(player->loadingRing()->progress(), 0.5, 0.01);
    EXPECT_TRUE(player->playButton()->isHidden());
    EXPECT_TRUE(player->scrubber()->isHidden());
    // Copied now because the player will be gone when the file is looked for. The path is already
    // set while the download is still running.
    const std::string file = player->contentPath();
    ASSERT_FALSE(file.empty());
    // The ring has two values: the progress it was given and the one it currently draws. The drawn
    // one may lag behind, so the picture is taken only after it has caught up.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return player->loadingRing()->displayedProgress() >= 0.5; }, 60));
    ASSERT_TRUE(window->renderToPNG(HuxloTest::screenshotPath("movie-player-loading")));
    CGRect ring = player->loadingRing()->convertRectToView(player->loadingRing()->bounds(), window.get());
    bool white = false;
    auto surface = window->compositedSurface();
    // Walks along a row 2 points below the ring's top edge, one point at a time. A single nearly
    // white pixel is enough, as the ring curves and crosses the row in only part of its width.
    for (double x = ring.origin.x; x < ring.origin.x + ring.size.width; x += 1) {
        auto p = rgbAt(surface, x, ring.origin.y + 2);
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) white = true;
    }
    EXPECT_TRUE(white) << "the ring's filled part at its top";

    // The screen goes while the download runs: the download stops and its file goes.
    std::weak_ptr<MPMoviePlayerViewController> weak = player;
    // The window and the local pointer are the two owners known here. Once both let go the player
    // must be destroyed at once, which shows that the running download does not keep it alive.
    window->setRootViewController(nullptr);
    player.reset();
    EXPECT_TRUE(weak.expired());
    // The file may be removed a little after the player is gone, so this waits instead of checking
    // once.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return !std::filesystem::exists(file); }, 60));
    EXPECT_EQ(filesIn(MPMoviePlayerViewController::downloadFolder()), 0u);
}

}  // namespace
