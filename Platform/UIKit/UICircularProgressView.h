#pragma once
// A ring that fills clockwise from the top with a progress from 0 to 1 over a track ring. A change
// asked animated eases the drawn value to the new one over 0.2 s on the platform clock.

#include "Platform/UIKit/UIView.h"

#include <memory>

class NSTimer;

class UICircularProgressView : public UIView {
public:
    explicit UICircularProgressView(CGRect frame = CGRectZero);
    ~UICircularProgressView() override;
    static std::shared_ptr<UICircularProgressView> create(CGRect frame = CGRectZero) {
        return std::make_shared<UICircularProgressView>(frame);
    }

    static constexpr double kAnimationDuration = 0.2;

    UIColorPtr progressTintColor() const { return progressTint_; }
    void setProgressTintColor(UIColorPtr c);
    UIColorPtr trackTintColor() const { return trackTint_; }
    void setTrackTintColor(UIColorPtr c);
    double thicknessRatio = 0.12;

    // The value asked for last, and the one drawn now (they differ while an animation runs).
    double progress() const { return target_; }
    double displayedProgress() const { return shown_; }
    bool isAnimating() const { return timer_ != nullptr; }
    void setProgress(double p) { setProgressAnimated(p, false); }
    void setProgressAnimated(double p, bool animated);

    CGSize sizeThatFits(CGSize size) const override;
    void drawRect(CGRect rect) override;

private:
    void tick();
    UIColorPtr progressTint_, trackTint_;
    double target_ = 0, shown_ = 0, from_ = 0, startTime_ = 0;
    std::shared_ptr<NSTimer> timer_;
};
