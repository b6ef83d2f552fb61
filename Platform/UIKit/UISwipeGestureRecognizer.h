#pragma once
// A quick stroke in one of the allowed directions: recognised once the fingers have gone 50 points
// that way within 0.5 s without straying sideways more than half as far.

#include "Platform/UIKit/UIGestureRecognizer.h"

enum UISwipeGestureRecognizerDirection : unsigned {
    UISwipeGestureRecognizerDirectionRight = 1 << 0,
    UISwipeGestureRecognizerDirectionLeft = 1 << 1,
    UISwipeGestureRecognizerDirectionUp = 1 << 2,
    UISwipeGestureRecognizerDirectionDown = 1 << 3,
};

class UISwipeGestureRecognizer : public UIGestureRecognizer {
public:
    explicit UISwipeGestureRecognizer(Action action = nullptr) : UIGestureRecognizer(std::move(action)) {}
    static std::shared_ptr<UISwipeGestureRecognizer> create(Action action = nullptr) {
        return std::make_shared<UISwipeGestureRecognizer>(std::move(action));
    }

    unsigned direction = UISwipeGestureRecognizerDirectionRight;
    unsigned numberOfTouchesRequired = 1;
    static constexpr double kMinimumDistance = 50;
    static constexpr double kMaximumDuration = 0.5;

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

private:
    CGPoint start_ = CGPointZero;
    double startTime_ = 0;
};
