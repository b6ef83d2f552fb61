#pragma once
// A view that shows an image by its content mode, a highlighted image while highlighted, or plays
// a list of images over a duration, a number of times (0: for ever). An animated image plays its
// frames by itself.

#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIView.h"

#include <vector>

class NSTimer;

class UIImageView : public UIView {
public:
    explicit UIImageView(CGRect frame = CGRectZero);
    explicit UIImageView(std::shared_ptr<UIImage> image);
    ~UIImageView() override;
    static std::shared_ptr<UIImageView> create(CGRect frame = CGRectZero) { return std::make_shared<UIImageView>(frame); }
    static std::shared_ptr<UIImageView> createWithImage(std::shared_ptr<UIImage> image) {
        return std::make_shared<UIImageView>(std::move(image));
    }

    std::shared_ptr<UIImage> image() const { return image_; }
    virtual void setImage(std::shared_ptr<UIImage> image);
    std::shared_ptr<UIImage> highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(std::shared_ptr<UIImage> image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h);

    const std::vector<std::shared_ptr<UIImage>>& animationImages() const { return animationImages_; }
    void setAnimationImages(std::vector<std::shared_ptr<UIImage>> images);
    const std::vector<std::shared_ptr<UIImage>>& highlightedAnimationImages() const { return highlightedAnimationImages_; }
    void setHighlightedAnimationImages(std::vector<std::shared_ptr<UIImage>> images);
    double animationDuration() const { return animationDuration_; }
    void setAnimationDuration(double d) { animationDuration_ = d; }
    NSInteger animationRepeatCount() const { return animationRepeatCount_; }
    void setAnimationRepeatCount(NSInteger n) { animationRepeatCount_ = n; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    // The image shown now (a frame while animating).
    std::shared_ptr<UIImage> displayedImage() const { return shown_; }
    size_t currentFrameIndex() const { return frame_; }

    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override;
    void didMoveToWindow() override;

private:
    void show(const std::shared_ptr<UIImage>& image);
    void refresh();
    void advanceFrame();
    const std::vector<std::shared_ptr<UIImage>>& playingFrames() const;

    std::shared_ptr<UIImage> image_, highlightedImage_, shown_;
    bool highlighted_ = false;
    std::vector<std::shared_ptr<UIImage>> animationImages_, highlightedAnimationImages_;
    double animationDuration_ = 0;
    NSInteger animationRepeatCount_ = 0;
    bool animating_ = false;
    bool playsImageFrames_ = false;   // playing the frames of an animated image
    size_t frame_ = 0;
    NSInteger cyclesDone_ = 0;
    double startTime_ = 0;
    double cycleDuration_ = 1;
    std::shared_ptr<NSTimer> timer_;
};

using UIImageViewPtr = std::shared_ptr<UIImageView>;
