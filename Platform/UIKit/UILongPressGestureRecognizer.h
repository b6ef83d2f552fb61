#pragma once
// Begins when fingers stay down for minimumPressDuration without moving more than allowableMovement;
// changes as they move; ends when they lift.

#include "Platform/UIKit/UIGestureRecognizer.h"

class UILongPressGestureRecognizer : public UIGestureRecognizer {
public:
    explicit UILongPressGestureRecognizer(Action action = nullptr) : UIGestureRecognizer(std::move(action)) {}
    static std::shared_ptr<UILongPressGestureRecognizer> create(Action action = nullptr) {
        return std::make_shared<UILongPressGestureRecognizer>(std::move(action));
    }

    double minimumPressDuration = 0.5;
    double allowableMovement = 10;
    unsigned numberOfTouchesRequired = 1;

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

private:
    CGPoint start_ = CGPointZero;
};
