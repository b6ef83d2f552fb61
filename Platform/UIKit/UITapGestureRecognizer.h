#pragma once
// Recognises a number of taps in a row with a number of fingers. Between taps it waits up to
// 0.35 s for the next one; a finger that moves more than 10 points fails it, and so does a press
// held longer than 0.5 s: that is a hold (a table's press-and-hold menu shows then), not a tap.

#include "Platform/UIKit/UIGestureRecognizer.h"

class UITapGestureRecognizer : public UIGestureRecognizer {
public:
    explicit UITapGestureRecognizer(Action action = nullptr) : UIGestureRecognizer(std::move(action)) {}
    static std::shared_ptr<UITapGestureRecognizer> create(Action action = nullptr) {
        return std::make_shared<UITapGestureRecognizer>(std::move(action));
    }

    unsigned numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(unsigned n) { tapsRequired_ = n < 1 ? 1 : n; }
    unsigned numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(unsigned n) { touchesRequired_ = n < 1 ? 1 : n; }

    static constexpr double kMaximumTapInterval = 0.35;
    static constexpr double kAllowableMovement = 10;
    static constexpr double kMaximumTapDistance = 45;
    static constexpr double kMaximumPressDuration = 0.5;

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void reset() override;

private:
    unsigned tapsRequired_ = 1;
    unsigned touchesRequired_ = 1;
    unsigned tapsSoFar_ = 0;
    size_t maxTouches_ = 0;
    CGPoint tapStart_ = CGPointZero;
    CGPoint firstTap_ = CGPointZero;
};
