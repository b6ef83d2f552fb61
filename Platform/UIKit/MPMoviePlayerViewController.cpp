#include "Platform/UIKit/MPMoviePlayerViewController.h"

#include "Platform/Foundation/NSTimer.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/Media/Video.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIEvent.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIProgressView.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>
#include <cmath>

MPMoviePlayerViewController::MPMoviePlayerViewController(std::string path) : path_(std::move(path)) {}

std::shared_ptr<MPMoviePlayerViewController> MPMoviePlayerViewController::initWithContentPath(std::string path) {
    return std::make_shared<MPMoviePlayerViewController>(std::move(path));
}

MPMoviePlayerViewController::~MPMoviePlayerViewController() {
    if (timer_) timer_->invalidate();
}

bool MPMoviePlayerViewController::prepareToPlay() {
    if (prepared_) return true;
    auto info = Media::probeVideo(path_);
    if (!info) return false;
    duration_ = info.value().duration;
    prepared_ = true;
    view();
    showFrameAt(0);
    return true;
}

void MPMoviePlayerViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    auto root = view();
    root->setBackgroundColor(UIColor::blackColor());
    CGRect b = root->bounds();
    frameView_ = std::make_shared<UIImageView>(CGRect{0, 0, b.size.width, b.size.height - 60});
    frameView_->setContentMode(UIViewContentModeScaleAspectFit);
    frameView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->addSubview(frameView_);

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
                s->pause();
                s->dismissViewControllerAnimatedCompletion(true, nullptr);
            }
        },
        UIControlEventTouchUpInside);
    root->addSubview(doneButton_);

    scrubber_ = UIProgressView::create();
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
        double fraction = std::clamp(p.x / std::max(1.0, control.bounds().size.width), 0.0, 1.0);
        s->seekToTime(fraction * s->duration_);
    };
    scrubberControl_->addActionForControlEvents(seek, UIControlEventTouchDown | UIControlEventTouchDragInside);
    root->addSubview(scrubberControl_);
    updateControls();
}

void MPMoviePlayerViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    pause();
}

void MPMoviePlayerViewController::showFrameAt(double seconds) {
    if (!frameView_) return;
    double scale = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 1;
    CGSize size = frameView_->bounds().size;
    int maxPixels = int(std::ceil(std::max(size.width, size.height) * scale));
    auto frame = Media::videoFrameAtTime(path_, seconds, maxPixels);
    if (!frame) return;
    frameView_->setImage(UIImage::imageWithBitmap(frame.value(), scale));
    ++framesShown_;
}

void MPMoviePlayerViewController::updateControls() {
    if (playButton_) playButton_->setTitleForState(state_ == MPMoviePlaybackStatePlaying ? "Pause" : "Play", UIControlStateNormal);
    if (scrubber_) scrubber_->setProgress(duration_ > 0 ? position_ / duration_ : 0);
}

void MPMoviePlayerViewController::play() {
    if (!prepareToPlay()) return;
    if (position_ >= duration_) position_ = 0;
    state_ = MPMoviePlaybackStatePlaying;
    lastTick_ = PlatformClock::now();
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
    if (state_ == MPMoviePlaybackStatePlaying) state_ = MPMoviePlaybackStatePaused;
    updateControls();
}

void MPMoviePlayerViewController::togglePlayPause() {
    if (state_ == MPMoviePlaybackStatePlaying) pause();
    else play();
}

void MPMoviePlayerViewController::seekToTime(double seconds) {
    position_ = std::clamp(seconds, 0.0, duration_);
    lastTick_ = PlatformClock::now();
    showFrameAt(position_);
    updateControls();
}

// The clock decides where the movie is, however late the timer fires: a slow frame is skipped, not
// played slower.
void MPMoviePlayerViewController::tick() {
    double now = PlatformClock::now();
    position_ = std::min(duration_, position_ + (now - lastTick_));
    lastTick_ = now;
    if (position_ >= duration_) {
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
