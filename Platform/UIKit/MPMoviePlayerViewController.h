#pragma once
// A movie player screen: a local video file's frames (decoded with FFmpeg) shown in turn on the
// platform clock, with a play/pause button, a scrubber that seeks where it is touched, and Done.
// There is no sound: the frames play silently.

#include "Platform/UIKit/UIViewController.h"

#include <functional>
#include <memory>
#include <string>

class NSTimer;
class UIButton;
class UIImageView;
class UIProgressView;
class UIControl;

enum MPMoviePlaybackState { MPMoviePlaybackStateStopped, MPMoviePlaybackStatePlaying, MPMoviePlaybackStatePaused };

class MPMoviePlayerViewController : public UIViewController {
public:
    static constexpr double kFrameInterval = 0.1;

    explicit MPMoviePlayerViewController(std::string path);
    static std::shared_ptr<MPMoviePlayerViewController> initWithContentPath(std::string path);
    ~MPMoviePlayerViewController() override;

    const std::string& contentPath() const { return path_; }
    // False when the file is no video this player reads.
    bool prepareToPlay();
    void play();
    void pause();
    void togglePlayPause();
    void seekToTime(double seconds);
    double currentPlaybackTime() const { return position_; }
    double duration() const { return duration_; }
    MPMoviePlaybackState playbackState() const { return state_; }
    // Called once when the movie has played to its end.
    std::function<void()> playbackDidFinish;

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    const std::shared_ptr<UIImageView>& frameView() const { return frameView_; }
    const std::shared_ptr<UIButton>& playButton() const { return playButton_; }
    const std::shared_ptr<UIProgressView>& scrubber() const { return scrubber_; }
    const std::shared_ptr<UIControl>& scrubberControl() const { return scrubberControl_; }
    // Frames decoded since the start (tests count them).
    int framesShown() const { return framesShown_; }

private:
    void tick();
    void showFrameAt(double seconds);
    void updateControls();

    std::string path_;
    double duration_ = 0;
    double position_ = 0;
    double lastTick_ = 0;
    bool prepared_ = false;
    MPMoviePlaybackState state_ = MPMoviePlaybackStateStopped;
    std::shared_ptr<NSTimer> timer_;
    std::shared_ptr<UIImageView> frameView_;
    std::shared_ptr<UIButton> playButton_, doneButton_;
    std::shared_ptr<UIProgressView> scrubber_;
    std::shared_ptr<UIControl> scrubberControl_;
    int framesShown_ = 0;
};
