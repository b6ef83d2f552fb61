/*
 * Plays a movie by decoding single frames into an image view as a repeating timer fires, with a
 * play button, a scrubber and a Done button below. A local file is probed and playable at once,
 * while a web address is first downloaded whole into a caches folder and probed there. The load
 * state drives this: it decides whether a download may start, which controls show and whether late
 * network reports still count. Position, duration and the time of the last tick are shared by
 * playing, seeking and ticking. The file of a web video belongs to the player and is removed when
 * it is discarded.
 */
#include "Platform/UIKit/MPMoviePlayerViewController.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/Media/Video.h"
#include "Platform/Net/HTTPTask.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UICircularProgressView.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIEvent.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIProgressView.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// Shared by all players of the process. A download takes the value when it is set up, so a later
// change does not alter the limit given to a running one.
std::atomic<int64_t> maximumDownload{MPMoviePlayerViewController::kDefaultMaximumDownloadBytes};

// Files a process left behind when it ended during a download or playback; a day old is
// surely no longer played by another client process of the same folder.
void sweepOldDownloads(const std::string& folder) {
    static std::atomic<bool> swept{false};
    // exchange returns the old value, so only the first call in a process goes on, even if two
    // come at once.
    if (swept.exchange(true)) return;
    std::error_code error;
    const auto cutoff = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    // Errors are swallowed: a folder that cannot be listed ends the loop, and a file that cannot
    // be removed is passed over. A file written 25 hours ago goes, one written 23 hours ago stays.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && it->last_write_time(ignored) < cutoff) std::filesystem::remove(it->path(), ignored);
    }
}

// Decimal megabytes, so 52,428,800 bytes reads "52.4 MB".
std::string megabytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

}  // namespace

// A local movie counts as playable before its file was looked at; prepareToPlay() does the probing
// and may turn the state to failed.
MPMoviePlayerViewController::MPMoviePlayerViewController(std::string path)
    : path_(std::move(path)), loadState_(MPMovieLoadStatePlayable) {}

std::shared_ptr<MPMoviePlayerViewController> MPMoviePlayerViewController::initWithContentPath(std::string path) {
    return std::make_shared<MPMoviePlayerViewController>(std::move(path));
}

// path_ stays empty until a download picks a file name, and the unknown state is what lets
// prepareToPlay() start that download.
std::shared_ptr<MPMoviePlayerViewController> MPMoviePlayerViewController::initWithContentURL(std::string url) {
    auto player = std::make_shared<MPMoviePlayerViewController>(std::string());
    player->url_ = std::move(url);
    player->remote_ = true;
    player->loadState_ = MPMovieLoadStateUnknown;
    return player;
}

MPMoviePlayerViewController::~MPMoviePlayerViewController() {
    if (timer_) timer_->invalidate();
    discardDownload();
}

void MPMoviePlayerViewController::setMaximumDownloadLength(int64_t bytes) {
    // Zero or a negative number brings back the default limit, so there is no way to ask for an
    // unlimited download.
    maximumDownload = bytes > 0 ? bytes : kDefaultMaximumDownloadBytes;
}

int64_t MPMoviePlayerViewController::maximumDownloadLength() { return maximumDownload.load(); }

std::string MPMoviePlayerViewController::downloadFolder() { return FileSystem::cachesDirectory() + "/MoviePlayer"; }

// True means frames can be shown now. For a web video the call that starts the download still
// returns false, as do calls while it runs; downloadFinished() sets prepared_ later. A failed web
// video is not tried again here, whereas a local file that failed is probed anew on each call.
bool MPMoviePlayerViewController::prepareToPlay() {
    if (prepared_) return true;
    if (remote_) {
        if (loadState_ == MPMovieLoadStateUnknown) startDownload();
        return false;
    }
    auto info = Media::probeVideo(path_);
    if (!info) {
        loadState_ = MPMovieLoadStateFailed;
        errorMessage_ = "This file is not a video that can be played.";
        updateControls();
        return false;
    }
    duration_ = info.value().duration;
    prepared_ = true;
    // Called for its side effect: the view has to be loaded before showFrameAt(), which does
    // nothing without a frame view.
    view();
    showFrameAt(0);
    return true;
}

void MPMoviePlayerViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    auto root = view();
    root->setBackgroundColor(UIColor::blackColor());
    CGRect b = root->bounds();
    // The bottom 60 points are kept for the controls. In a view of 320 by 480 the picture is 420
    // high, the buttons start at y 430, and the scrubber runs from x 90 to 230 between them.
    frameView_ = std::make_shared<UIImageView>(CGRect{0, 0, b.size.width, b.size.height - 60});
    frameView_->setContentMode(UIViewContentModeScaleAspectFit);
    frameView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->addSubview(frameView_);

    // The controls keep these blocks and the controller keeps the controls, so a strong pointer
    // would be a cycle that never frees the player. The weak pointer is only filled when a
    // shared_ptr owns the controller, as the create methods see to.
    std::weak_ptr<UIResponder> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<MPMoviePlayerViewController>(weak.lock()); };
    playButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    playButton_->setFrame({10, b.size.height - 50, 70, 40});
    playButton_->setTitleColorForState(UIColor::whiteColor(), UIControlStateNormal);
    playButton_->addActionForControlEvents(
        [self](UIControl&, UIEvent*) {
            if (auto s = self()) s->togglePlayPause();
        },
        UIControlEventTouchUpInside);
    root->addSubview(playButton_);

    doneButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    doneButton_->setFrame({b.size.width - 80, b.size.height - 50, 70, 40});
    doneButton_->setTitleForState("Done", UIControlStateNormal);
    doneButton_->setTitleColorForState(UIColor::whiteColor(), UIControlStateNormal);
    doneButton_->addActionForControlEvents(
        [self](UIControl&, UIEvent*) {
            if (auto s = self()) {
                // Pausing comes first so that no timer tick asks for a frame of a file that is
                // being removed. For a local movie the discard does nothing.
                s->pause();
                s->discardDownload();
                s->dismissViewControllerAnimatedCompletion(true, nullptr);
            }
        },
        UIControlEventTouchUpInside);
    root->addSubview(doneButton_);

    scrubber_ = UIProgressView::create();
    // Two points high at 31 from the bottom, the bar lies in the middle of the 40 point touch area
    // that starts at 50 from the bottom.
    scrubber_->setFrame({90, b.size.height - 31, b.size.width - 180, 2});
    root->addSubview(scrubber_);
    // The scrubber's touch area: a touch or a drag seeks to where the finger is along it.
    scrubberControl_ = UIControl::create({90, b.size.height - 50, b.size.width - 180, 40});
    auto seek = [self](UIControl& control, UIEvent* event) {
        auto s = self();
        if (!s || !event) return;
        auto touches = event->allTouches();
        if (touches.empty()) return;
        CGPoint p = touches.front()->locationInView(&control);
        // A touch at x 35 on a control 140 wide gives 0.25, which is 15 seconds into a movie of
        // 60. A drag past either end is held to 0 or 1, and the lower bound of 1 on the width
        // avoids a division by zero.
        double fraction = std::clamp(p.x / std::max(1.0, control.bounds().size.width), 0.0, 1.0);
        s->seekToTime(fraction * s->duration_);
    };
    scrubberControl_->addActionForControlEvents(seek, UIControlEventTouchDown | UIControlEventTouchDragInside);
    root->addSubview(scrubberControl_);

    // The loading state of a web video: a ring filling as the file arrives over a line of text,
    // which also tells why a video cannot be played.
    const double middle = (b.size.height - 60) / 2;
    loadingRing_ = UICircularProgressView::create({b.size.width / 2 - 24, middle - 48, 48, 48});
    loadingRing_->setProgressTintColor(UIColor::whiteColor());
    loadingRing_->setTrackTintColor(UIColor::colorWithWhiteAlpha(1, 0.25));
    loadingRing_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                      UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
    root->addSubview(loadingRing_);
    statusLabel_ = UILabel::create({20, middle + 10, b.size.width - 40, 60});
    statusLabel_->setTextColor(UIColor::whiteColor());
    statusLabel_->setBackgroundColor(UIColor::clearColor());
    statusLabel_->setFont(UIFont::systemFontOfSize(15));
    statusLabel_->setTextAlignment(NSTextAlignmentCenter);
    statusLabel_->setNumberOfLines(0);
    statusLabel_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin |
                                      UIViewAutoresizingFlexibleBottomMargin);
    root->addSubview(statusLabel_);
    // The load state may have changed before the controls existed, so they are brought in line
    // with it here.
    updateControls();
}

// The download starts as the screen begins to come up, not after its animation.
void MPMoviePlayerViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    if (remote_ && loadState_ == MPMovieLoadStateUnknown) {
        // Set before the download starts, since its end looks at this flag. An earlier play()
        // request is kept even if shouldAutoplay is off.
        playWhenLoaded_ = playWhenLoaded_ || shouldAutoplay;
        prepareToPlay();
    }
}

void MPMoviePlayerViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    // Only playback stops here; a running download goes on and the position is kept for a return
    // to the screen.
    pause();
}

// Expects the unknown state, which prepareToPlay() checks, so two downloads never run for one
// player. The early exits go through downloadFailed(), leaving a message on screen and no task
// behind.
void MPMoviePlayerViewController::startDownload() {
    view();
    auto address = NSURL::URLWithString(url_);
    const std::string scheme = address ? address->scheme() : "";
    if (!address || (scheme != "http" && scheme != "https") || address->host().empty()) {
        downloadFailed("This video cannot be played: only web addresses (http or https) can be.");
        return;
    }
    const std::string folder = downloadFolder();
    if (!FileSystem::createDirectory(folder)) {
        downloadFailed("The video could not be loaded: there is no room for it in the caches folder.");
        return;
    }
    sweepOldDownloads(folder);
    // A name of our own: nothing of the address reaches the file system.
    path_ = folder + "/" + NSUUID::UUID().UUIDString() + ".video";
    loadState_ = MPMovieLoadStateLoading;
    // Minus one stands for a total size not known yet; the status line then shows no percentage.
    loadingProgress_ = -1;

    auto task = Net::HTTPTask::create(Net::HTTPRequest("GET", address->absoluteString()));
    task->setDownloadDestinationPath(path_);
    task->setMaximumDownloadLength(maximumDownloadLength());
    std::weak_ptr<UIResponder> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<MPMoviePlayerViewController>(weak.lock()); };
    task->setDownloadProgressBlock([self](int64_t, int64_t received, int64_t expected) {
        if (auto s = self()) s->downloadProgressed(received, expected);
    });
    const std::string path = path_;
    // A player gone or a download replaced leaves its file to the block that ends the task, as
    // only then is nothing written to it any more.
    task->setCompletionBlockWithSuccessFailure(
        [self, path](const std::shared_ptr<Net::HTTPTask>& done) {
            // The task is compared as well as the player, because after a discard and a new start
            // the same player may own another download. The path is captured by value since path_
            // may by then be empty or name the newer file.
            auto s = self();
            if (!s || s->download_ != done) {
                FileSystem::removeItem(path);
                return;
            }
            s->downloadFinished();
        },
        [self, path](const std::shared_ptr<Net::HTTPTask>& done, const Net::NetError& error) {
            // Removed before the checks, so a partial file goes even if the player no longer
            // exists or has given up this task.
            FileSystem::removeItem(path);
            auto s = self();
            if (!s || s->download_ != done) return;
            s->download_.reset();
            s->path_.clear();
            // The size limit is tested first so that its message wins whatever status code the
            // error carries.
            if (done->exceededMaximumDownloadLength()) {
                s->downloadFailed("This video is too large to play (more than " + megabytes(maximumDownloadLength()) + ").");
            } else if (error.statusCode > 0) {
                s->downloadFailed("The video could not be loaded: the server answered " + std::to_string(error.statusCode) + ".");
            } else {
                s->downloadFailed("The video could not be loaded. " + error.localizedDescription);
            }
        });
    // Must be set before start(), as the blocks ignore a task that is not the current download_.
    download_ = task;
    updateControls();
    task->start();
}

// With 3,000,000 of 12,000,000 bytes the ring stands at 0.25 and the text at 25%. When the server
// names no size, the text counts megabytes instead, "3.0 MB", and the ring is left alone. Reports
// arriving after the loading state has ended are dropped.
void MPMoviePlayerViewController::downloadProgressed(int64_t received, int64_t expected) {
    if (loadState_ != MPMovieLoadStateLoading) return;
    loadingProgress_ = expected > 0 ? std::clamp(double(received) / double(expected), 0.0, 1.0) : -1;
    if (statusLabel_) {
        statusLabel_->setText(expected > 0 ? "Loading video... " + std::to_string(int(loadingProgress_ * 100)) + "%"
                                           : "Loading video... " + megabytes(received));
    }
    if (loadingRing_ && loadingProgress_ >= 0) loadingRing_->setProgressAnimated(loadingProgress_, true);
}

// Whether the answer is a video is decided by probing the file, so an error page delivered as a
// successful answer ends as a failure here.
void MPMoviePlayerViewController::downloadFinished() {
    download_.reset();
    auto info = Media::probeVideo(path_);
    if (!info) {
        FileSystem::removeItem(path_);
        path_.clear();
        downloadFailed("This file is not a video that can be played.");
        return;
    }
    duration_ = info.value().duration;
    prepared_ = true;
    loadState_ = MPMovieLoadStatePlayable;
    loadingProgress_ = 1;
    showFrameAt(0);
    updateControls();
    // Comes last because play() relies on prepared_ and duration_; with prepared_ set it does not
    // start another download.
    if (playWhenLoaded_) play();
}

void MPMoviePlayerViewController::downloadFailed(const std::string& message) {
    loadState_ = MPMovieLoadStateFailed;
    playWhenLoaded_ = false;
    errorMessage_ = message;
    updateControls();
    // The callback runs after state, message and controls are settled, so a handler that looks at
    // the player sees the failure.
    if (playbackDidFail) playbackDidFail(message);
}

// Returns a web player to where it was before loading, so that showing it or calling play() again
// downloads afresh. A failed state is kept, along with its message, and so blocks a new attempt.
// Local files are never touched.
void MPMoviePlayerViewController::discardDownload() {
    if (!remote_) return;
    if (download_) {
        // Its failure block removes the file once the network thread is done with it.
        auto task = std::move(download_);
        task->cancel();
    } else {
        FileSystem::removeItem(path_);
    }
    path_.clear();
    prepared_ = false;
    position_ = 0;
    duration_ = 0;
    if (loadState_ != MPMovieLoadStateFailed) loadState_ = MPMovieLoadStateUnknown;
}

void MPMoviePlayerViewController::showFrameAt(double seconds) {
    if (!frameView_) return;
    double scale = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 1;
    CGSize size = frameView_->bounds().size;
    // The longer side in pixels limits the decoded size: 320 by 420 points at scale 2 gives 840.
    int maxPixels = int(std::ceil(std::max(size.width, size.height) * scale));
    auto frame = Media::videoFrameAtTime(path_, seconds, maxPixels);
    // A frame that cannot be decoded leaves the previous picture standing and is not counted.
    if (!frame) return;
    frameView_->setImage(UIImage::imageWithBitmap(frame.value(), scale));
    ++framesShown_;
}

// Derives all control states from the fields, so it can be called after any change and as often as
// needed. The null checks matter because it may run before the view is loaded.
void MPMoviePlayerViewController::updateControls() {
    const bool playable = loadState_ == MPMovieLoadStatePlayable;
    if (playButton_) playButton_->setHidden(!playable);
    if (scrubber_) scrubber_->setHidden(!playable);
    if (scrubberControl_) scrubberControl_->setHidden(!playable);
    if (loadingRing_) {
        loadingRing_->setHidden(loadState_ != MPMovieLoadStateLoading);
        if (loadState_ == MPMovieLoadStateLoading) loadingRing_->setProgress(std::max(0.0, loadingProgress_));
    }
    if (statusLabel_) {
        // In the unknown state neither controls nor text show, only the Done button.
        statusLabel_->setHidden(playable || loadState_ == MPMovieLoadStateUnknown);
        if (loadState_ == MPMovieLoadStateFailed) statusLabel_->setText(errorMessage_);
        if (loadState_ == MPMovieLoadStateLoading && loadingProgress_ < 0) statusLabel_->setText("Loading video...");
    }
    if (playButton_) playButton_->setTitleForState(state_ == MPMoviePlaybackStatePlaying ? "Pause" : "Play", UIControlStateNormal);
    // Without a known duration the bar stands at zero instead of dividing by zero.
    if (scrubber_) scrubber_->setProgress(duration_ > 0 ? position_ / duration_ : 0);
}

void MPMoviePlayerViewController::play() {
    if (!prepareToPlay()) {
        // A web video still loading starts once it is there.
        if (remote_ && loadState_ == MPMovieLoadStateLoading) playWhenLoaded_ = true;
        return;
    }
    // A movie that ran to its end starts over; one paused or sought to an earlier place goes on
    // from there.
    if (position_ >= duration_) position_ = 0;
    state_ = MPMoviePlaybackStatePlaying;
    // Restarts the clock so that the time spent paused is not added to the position at the first
    // tick.
    lastTick_ = PlatformClock::now();
    // Calling play() while already playing replaces the timer; otherwise two would tick side by
    // side.
    if (timer_) timer_->invalidate();
    std::weak_ptr<UIResponder> weak = weak_from_this();
    timer_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(kFrameInterval, true, [weak] {
        if (auto self = std::static_pointer_cast<MPMoviePlayerViewController>(weak.lock())) self->tick();
    });
    updateControls();
}

void MPMoviePlayerViewController::pause() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    // A movie that was stopped or never started keeps its state, so pausing is harmless at any
    // time.
    if (state_ == MPMoviePlaybackStatePlaying) state_ = MPMoviePlaybackStatePaused;
    updateControls();
}

void MPMoviePlayerViewController::togglePlayPause() {
    if (state_ == MPMoviePlaybackStatePlaying) pause();
    else play();
}

void MPMoviePlayerViewController::seekToTime(double seconds) {
    // Held within the movie; with no duration yet this gives 0. The playback state is not changed,
    // so a playing movie plays on from the new place and a paused one just shows the frame.
    position_ = std::clamp(seconds, 0.0, duration_);
    lastTick_ = PlatformClock::now();
    showFrameAt(position_);
    updateControls();
}

// The clock decides where the movie is, however late the timer fires: a slow frame is skipped, not
// played slower.
void MPMoviePlayerViewController::tick() {
    double now = PlatformClock::now();
    // At position 2.0, a tick coming 0.25 seconds after the last moves to 2.25. The position never
    // passes the duration.
    position_ = std::min(duration_, position_ + (now - lastTick_));
    lastTick_ = now;
    if (position_ >= duration_) {
        // The timer is gone and the state is stopped before playbackDidFinish runs, so the handler
        // may call play() again, which starts from zero because the position stands at the end.
        if (timer_) timer_->invalidate();
        timer_.reset();
        state_ = MPMoviePlaybackStateStopped;
        updateControls();
        if (playbackDidFinish) playbackDidFinish();
        return;
    }
    showFrameAt(position_);
    updateControls();
}
