#pragma once
// A movie player screen: a video's frames (decoded with FFmpeg) shown in turn on the platform
// clock, with a play/pause button, a scrubber that seeks where it is touched, and Done. There is no
// sound: the frames play silently.
//
// A local file plays at once. A web address (http or https only; any other scheme is refused with a
// message on the screen) is first downloaded, through the HTTP layer, to a file of its own under
// the caches folder, with a progress ring, no further than a byte limit; FFmpeg then reads that
// file as a local one, so it never opens a network address itself. The player starts once the
// whole file is there (progressive playback of a partly written file would fail on videos whose
// index comes last). A failed, refused or cut-off download shows its error on the screen. The
// downloaded file goes when the player is closed (Done) or destroyed.

#include "Platform/UIKit/UIViewController.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class NSTimer;
class UIButton;
class UICircularProgressView;
class UIImageView;
class UILabel;
class UIProgressView;
class UIControl;
namespace Net {
class HTTPTask;
}

enum MPMoviePlaybackState { MPMoviePlaybackStateStopped, MPMoviePlaybackStatePlaying, MPMoviePlaybackStatePaused };
// Unknown: a web video not asked for yet; Loading: its download runs; Playable: frames can be
// shown; Failed: refused or not loaded (errorMessage() says why).
enum MPMovieLoadState { MPMovieLoadStateUnknown, MPMovieLoadStateLoading, MPMovieLoadStatePlayable, MPMovieLoadStateFailed };

class MPMoviePlayerViewController : public UIViewController {
public:
    static constexpr double kFrameInterval = 0.1;

    // The largest video a web address may bring (the largest the client sends).
    static constexpr int64_t kDefaultMaximumDownloadBytes = int64_t(512) << 20;

    explicit MPMoviePlayerViewController(std::string path);
    // A local file.
    static std::shared_ptr<MPMoviePlayerViewController> initWithContentPath(std::string path);
    // A web address: downloaded as the screen appears (or on prepareToPlay), played when loaded.
    static std::shared_ptr<MPMoviePlayerViewController> initWithContentURL(std::string url);
    ~MPMoviePlayerViewController() override;

    // The file the frames come from: the local file, or the download's file (empty before it).
    const std::string& contentPath() const { return path_; }
    const std::string& contentURL() const { return url_; }
    bool isRemote() const { return remote_; }
    // A local file: false when it is no video this player reads. A web address: true once its
    // download is complete and playable; otherwise starts the download if none ran yet and
    // answers false.
    bool prepareToPlay();
    // A web video starts by itself once loaded (unless cleared before it appears).
    bool shouldAutoplay = true;
    MPMovieLoadState loadState() const { return loadState_; }
    // The share of the download received, 0 to 1; -1 while its length is unknown.
    double loadingProgress() const { return loadingProgress_; }
    // What the screen shows when the video cannot be played (empty otherwise).
    const std::string& errorMessage() const { return errorMessage_; }
    // Called once when a web video's download is refused or fails, or its file is no video.
    std::function<void(const std::string& message)> playbackDidFail;

    // Process-wide download limit (tests lower it); 0 restores the default.
    static void setMaximumDownloadLength(int64_t bytes);
    static int64_t maximumDownloadLength();
    // The folder downloads go to (under the caches folder).
    static std::string downloadFolder();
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
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    const std::shared_ptr<UIImageView>& frameView() const { return frameView_; }
    const std::shared_ptr<UIButton>& playButton() const { return playButton_; }
    const std::shared_ptr<UIButton>& doneButton() const { return doneButton_; }
    const std::shared_ptr<UIProgressView>& scrubber() const { return scrubber_; }
    const std::shared_ptr<UIControl>& scrubberControl() const { return scrubberControl_; }
    const std::shared_ptr<UILabel>& statusLabel() const { return statusLabel_; }
    const std::shared_ptr<UICircularProgressView>& loadingRing() const { return loadingRing_; }
    // Frames decoded since the start (tests count them).
    int framesShown() const { return framesShown_; }

private:
    void tick();
    void showFrameAt(double seconds);
    void updateControls();
    void startDownload();
    void downloadProgressed(int64_t received, int64_t expected);
    void downloadFinished();
    void downloadFailed(const std::string& message);
    // Stops a running download and removes the downloaded file; the video must load again.
    void discardDownload();

    std::string path_;
    std::string url_;
    bool remote_ = false;
    MPMovieLoadState loadState_ = MPMovieLoadStateUnknown;
    double loadingProgress_ = 0;
    std::string errorMessage_;
    bool playWhenLoaded_ = false;
    std::shared_ptr<Net::HTTPTask> download_;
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
    std::shared_ptr<UILabel> statusLabel_;
    std::shared_ptr<UICircularProgressView> loadingRing_;
    int framesShown_ = 0;
};
