#include "Classes/Controllers/Media/MCCZImageView.h"

#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIScreen.h"

#include <algorithm>
#include <cmath>

MCCZImageView::MCCZImageView(CGRect frame) : UIScrollView(frame) {
    pagingEnabled = false;
    showsHorizontalScrollIndicator = false;
    showsVerticalScrollIndicator = false;
    decelerationRate = UIScrollViewDecelerationRateFast;
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setAutoresizesSubviews(false);
    setBackgroundColor(UIColor::blackColor());
    setContentInset({0, 0, 0, 0});
    scrollsToTop = false;
    setClipsToBounds(false);

    progressView_ = UICircularProgressView::create();
    progressView_->setProgressTintColor(UIColor::colorWithRedGreenBlueAlpha(0.09, 0.576, 0.776, 1));
    progressView_->setTrackTintColor(UIColor::colorWithRedGreenBlueAlpha(0.173, 0.196, 0.208, 1));
    progressView_->setBackgroundColor(UIColor::clearColor());
    addSubview(progressView_);
    imageView_ = std::make_shared<UIImageView>(CGRectZero);
    imageView_->setContentMode(UIViewContentModeCenter);
    imageView_->setBackgroundColor(UIColor::clearColor());
    imageView_->setUserInteractionEnabled(true);
    addSubview(imageView_);
}

std::shared_ptr<MCCZImageView> MCCZImageView::initWithFrame(CGRect frame) {
    auto view = std::make_shared<MCCZImageView>(frame);
    view->start();
    return view;
}

void MCCZImageView::start() {
    if (started_) return;
    started_ = true;
    setDelegate(sharedAs<MCCZImageView>());
}

void MCCZImageView::layoutSubviews() {
    CGSize b = bounds().size;
    progressView_->sizeToFit();
    progressView_->setFrame({std::floor((b.width - 60) / 2) + bounds().origin.x, std::floor((b.height - 60) / 2) + bounds().origin.y, 60, 60});
    CGRect f = imageView_->frame();
    if (f.size.width != 0) {
        CGRect want = f;
        want.origin.x = b.width > f.size.width ? std::floor((b.width - f.size.width) / 2) : 0;
        want.origin.y = b.height > f.size.height ? std::floor((b.height - f.size.height) / 2) : 0;
        if (!CGRectEqualToRect(want, f)) imageView_->setFrame(want);
    }
    UIScrollView::layoutSubviews();
}

void MCCZImageView::applyZoomLimits(bool animated) {
    auto image = imageView_->image();
    if (!image) return;
    CGSize s = image->size();
    CGSize b = bounds().size;
    // A picture with a zero side has nothing to fit: it stays at actual size.
    if (s.width <= 0 || s.height <= 0 || b.width <= 0 || b.height <= 0) {
        minimumZoomScale = maximumZoomScale = 1;
        setZoomScaleAnimated(1, animated);
        return;
    }
    double wr = b.width / s.width, hr = b.height / s.height;
    double minimum = std::min(wr, hr);
    double scale = UIScreen::mainScreen()->scale();
    double maximum = (wr >= 1 && hr >= 1) ? 2 * minimum : 2.5 / (scale > 0 ? scale : 1);
    minimumZoomScale = minimum;
    maximumZoomScale = std::max(maximum, minimum);
    double zoom = zoomContentMode_ == kAspectFill ? std::max(wr, hr) : zoomContentMode_ == kCenter ? 1 : minimum;
    if (zoomLocked_) minimumZoomScale = maximumZoomScale = zoom;
    setZoomScaleAnimated(zoom, animated);
}

void MCCZImageView::setZoomLocked(bool locked) {
    zoomLocked_ = locked;
    applyZoomLimits(false);
}

void MCCZImageView::reset() {
    auto image = imageView_->image();
    if (!image) return;
    CGSize s = image->size();
    setZoomScale(1);
    imageView_->setTransform(CGAffineTransformIdentity);
    imageView_->setFrame({0, 0, s.width, s.height});
    setContentSize(s);
    setContentOffset({0, 0});
    setNeedsLayout();
    applyZoomLimits(false);
    pinchClosable_ = true;
}

void MCCZImageView::setZoomScaleForContentModeAnimated(int, bool animated) { applyZoomLimits(animated); }

void MCCZImageView::setImage(const std::shared_ptr<UIImage>& image) {
    imageView_->setImage(image);
    if (!image) {
        progressView_->setHidden(false);
        return;
    }
    progressView_->setHidden(true);
    progressView_->setProgressAnimated(0, false);
    reset();
}

void MCCZImageView::setProgress(double progress) {
    if (progress < 0) {
        progressView_->setHidden(true);
        return;
    }
    progressView_->setHidden(false);
    progressView_->setProgressAnimated(progress, true);
}

void MCCZImageView::setFrame(CGRect f) {
    bool resized = f.size.width != frame().size.width || f.size.height != frame().size.height;
    UIScrollView::setFrame(f);
    // Laid out again at the same size, a zoomed picture stays as the user left it.
    if (resized && imageView_ && imageView_->image()) reset();
}

std::shared_ptr<UIView> MCCZImageView::viewForZoomingInScrollView(UIScrollView*) { return imageView_; }

void MCCZImageView::doubleTapDetected(UIGestureRecognizer& recognizer) {
    if (recognizer.state() != UIGestureRecognizerStateEnded) return;
    setZoomScaleAnimated(zoomScale() < maximumZoomScale ? maximumZoomScale : minimumZoomScale, true);
}

std::string MCCZImageView::description() const {
    auto f = imageView_->frame();
    return "<MCCZImageView>\nImageView: <UIImageView frame = (" + std::to_string(f.origin.x) + " " + std::to_string(f.origin.y) +
           "; " + std::to_string(f.size.width) + " " + std::to_string(f.size.height) + ")>";
}
