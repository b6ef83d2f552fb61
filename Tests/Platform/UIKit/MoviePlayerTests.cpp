// The movie player screen: a clip played to its end on the manual clock, pause, the scrubber
// seeking where it is touched, and the decoded picture shown.
#include "Platform/UIKit/MPMoviePlayerViewController.h"

#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIProgressView.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Platform/Media/TestVideo.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

std::string clipPath() {
    const char* home = std::getenv("HUXLO_HOME");
    return (std::filesystem::path(home ? home : std::filesystem::temp_directory_path().string()) / "player-clip.mov").string();
}

TEST(MoviePlayerTest, AClipPlaysToItsEndOnTheClockAndTheScrubberSeeks) {
    const std::string path = clipPath();
    ASSERT_TRUE(TestVideo::writeTestVideo(path, 64, 48, 20, 0, false));   // 2 s at 10 frames a second
    HuxloTest::ManualClock clock;
    auto window = UIWindow::create();
    window->makeKeyAndVisible();
    auto player = MPMoviePlayerViewController::initWithContentPath(path);
    window->setRootViewController(player);
    ASSERT_TRUE(player->prepareToPlay());
    EXPECT_NEAR(player->duration(), 2.0, 0.15);
    ASSERT_TRUE(player->frameView()->image());
    // The clip's left half is red, its right half blue.
    auto bitmap = player->frameView()->image()->uprightBitmap();
    const uint8_t* left = bitmap.pixel(bitmap.width / 4, bitmap.height / 2);
    const uint8_t* right = bitmap.pixel(bitmap.width * 3 / 4, bitmap.height / 2);
    EXPECT_GT(left[0], 150);
    EXPECT_GT(right[2], 150);

    int finished = 0;
    player->playbackDidFinish = [&] { ++finished; };
    player->play();
    EXPECT_EQ(player->playButton()->titleForState(UIControlStateNormal).value_or(""), "Pause");
    clock.advanceInSteps(1.0, 0.1);
    EXPECT_NEAR(player->currentPlaybackTime(), 1.0, 0.11);
    player->pause();
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStatePaused);
    clock.advanceInSteps(1.0, 0.1);
    EXPECT_NEAR(player->currentPlaybackTime(), 1.0, 0.11);
    EXPECT_NEAR(player->scrubber()->progress(), player->currentPlaybackTime() / player->duration(), 1e-9);

    player->play();
    clock.advanceInSteps(1.5, 0.1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStateStopped);
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), player->duration());
    EXPECT_GE(player->framesShown(), 15);
    clock.advanceInSteps(0.5, 0.1);
    EXPECT_EQ(finished, 1);

    // A touch halfway along the scrubber seeks to the middle.
    CGRect s = player->scrubberControl()->frame();
    window->tapAt(player->view()->convertPointToView({s.origin.x + s.size.width / 2, s.origin.y + s.size.height / 2}, window.get()));
    EXPECT_NEAR(player->currentPlaybackTime(), player->duration() / 2, 0.05);
    window->setHidden(true);
    std::filesystem::remove(path);

    auto broken = MPMoviePlayerViewController::initWithContentPath(path + ".missing");
    EXPECT_FALSE(broken->prepareToPlay());
    broken->play();
    EXPECT_EQ(broken->playbackState(), MPMoviePlaybackStateStopped);
}

}  // namespace
