#pragma once
// Begins once the fingers have moved 10 points; reports the translation from where they went down
// and the velocity in points per second.

#include "Platform/UIKit/UIGestureRecognizer.h"

#include <climits>

class UIPanGestureRecognizer : public UIGestureRecognizer {
public:
    explicit UIPanGestureRecognizer(Action action = nullptr) : UIGestureRecognizer(std::move(action)) {}
    static std::shared_ptr<UIPanGestureRecognizer> create(Action action = nullptr) {
        return std::make_shared<UIPanGestureRecognizer>(std::move(action));
    }

    unsigned minimumNumberOfTouches = 1;
    unsigned maximumNumberOfTouches = UINT_MAX;
    static constexpr double kHysteresis = 10;

    CGPoint translationInView(const UIView* view) const;
    void setTranslationInView(CGPoint translation, const UIView* view);
    CGPoint velocityInView(const UIView* view) const;

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void reset() override;

private:
    void sample();
    CGPoint origin_ = CGPointZero;   // window coordinates where translation is zero
    CGPoint last_ = CGPointZero;
    double lastTime_ = 0;
    CGPoint velocity_ = CGPointZero;   // window points per second
    size_t lastCount_ = 0;
};
