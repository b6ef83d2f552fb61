#include "Platform/UIKit/UIImageView.h"

#include "Platform/Foundation/NSTimer.h"
#include "Platform/Foundation/PlatformClock.h"

#include <cmath>
#include "Platform/UIKit/UIImageDrawing.h"

UIImageView::UIImageView(CGRect frame) : UIView(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

UIImageView::UIImageView(std::shared_ptr<UIImage> image)
    : UIImageView(image ? CGRectMake(0, 0, image->size().width, image->size().height) : CGRectZero) {
    setImage(std::move(image));
}

UIImageView::~UIImageView() {
    if (timer_) timer_->invalidate();
}

void UIImageView::show(const std::shared_ptr<UIImage>& image) {
    if (image == shown_) return;
    shown_ = image;
    UIImageDrawing::setLayerContents(*layer(), image);
}

void UIImageView::refresh() {
    if (animating_) {
        auto& frames = playingFrames();
        if (!frames.empty()) return show(frames[frame_ % frames.size()]);
    }
    auto img = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
    if (img && !img->images().empty()) img = img->images().front();
    show(img);
}

void UIImageView::setImage(std::shared_ptr<UIImage> image) {
    if (image == image_) return;
    bool wasFrames = playsImageFrames_;
    image_ = std::move(image);
    if (wasFrames) {
        stopAnimating();
        playsImageFrames_ = false;
    }
    refresh();
    if (image_ && !image_->images().empty() && animationImages_.empty()) {
        playsImageFrames_ = true;
        startAnimating();
    }
}

void UIImageView::setHighlightedImage(std::shared_ptr<UIImage> image) {
    highlightedImage_ = std::move(image);
    refresh();
}

void UIImageView::setHighlighted(bool h) {
    highlighted_ = h;
    refresh();
}

void UIImageView::setAnimationImages(std::vector<std::shared_ptr<UIImage>> images) {
    animationImages_ = std::move(images);
    if (animationImages_.empty()) stopAnimating();
}

void UIImageView::setHighlightedAnimationImages(std::vector<std::shared_ptr<UIImage>> images) {
    highlightedAnimationImages_ = std::move(images);
}

const std::vector<std::shared_ptr<UIImage>>& UIImageView::playingFrames() const {
    if (highlighted_ && !highlightedAnimationImages_.empty()) return highlightedAnimationImages_;
    if (!animationImages_.empty()) return animationImages_;
    static const std::vector<std::shared_ptr<UIImage>> none;
    if (playsImageFrames_ && image_) return image_->images();
    return none;
}

void UIImageView::startAnimating() {
    auto& frames = playingFrames();
    if (frames.empty()) return;
    if (timer_) timer_->invalidate();
    animating_ = true;
    frame_ = 0;
    cyclesDone_ = 0;
    double duration = animationDuration_;
    if (playsImageFrames_ && animationImages_.empty() && image_) duration = image_->duration();
    if (duration <= 0) duration = double(frames.size()) / 30.0;
    double step = duration / double(frames.size());
    startTime_ = PlatformClock::now();
    cycleDuration_ = duration;
    std::weak_ptr<UIImageView> weak = sharedAs<UIImageView>();
    timer_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(step, true, std::function<void()>([weak] {
        if (auto self = weak.lock()) self->advanceFrame();
    }));
    refresh();
}

void UIImageView::advanceFrame() {
    auto& frames = playingFrames();
    if (frames.empty()) return stopAnimating();
    // The frame follows the time elapsed, so a clock that jumps skips frames rather than slowing.
    double elapsed = PlatformClock::now() - startTime_ + 1e-9;
    NSInteger repeats = playsImageFrames_ && animationImages_.empty() ? 0 : animationRepeatCount_;
    cyclesDone_ = NSInteger(std::floor(elapsed / cycleDuration_));
    if (repeats > 0 && cyclesDone_ >= repeats) return stopAnimating();
    double inCycle = elapsed - double(cyclesDone_) * cycleDuration_;
    frame_ = std::min(frames.size() - 1, size_t(std::floor(inCycle / (cycleDuration_ / double(frames.size())))));
    refresh();
}

void UIImageView::stopAnimating() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    animating_ = false;
    frame_ = 0;
    refresh();
}

CGSize UIImageView::sizeThatFits(CGSize) const {
    auto img = image_ ? image_ : highlightedImage_;
    if (!img && !animationImages_.empty()) img = animationImages_.front();
    return img ? img->size() : CGSizeZero;
}

CGSize UIImageView::intrinsicContentSize() const { return sizeThatFits({0, 0}); }

void UIImageView::didMoveToWindow() {}
