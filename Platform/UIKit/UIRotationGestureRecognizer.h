#pragma once
// Two fingers turning: rotation (radians, clockwise on screen positive) since the second went down;
// it begins once it has turned by 0.05 radians.

#include "Platform/UIKit/UIGestureRecognizer.h"

class UIRotationGestureRecognizer : public UIGestureRecognizer {
public:
    explicit UIRotationGestureRecognizer(Action action = nullptr) : UIGestureRecognizer(std::move(action)) {}
    static std::shared_ptr<UIRotationGestureRecognizer> create(Action action = nullptr) {
        return std::make_shared<UIRotationGestureRecognizer>(std::move(action));
    }

    double rotation() const { return rotation_; }
    void setRotation(double r);
    double velocity() const { return velocity_; }

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void reset() override;

private:
    double angle() const;
    double initial_ = 0;
    double rotation_ = 0;
    double velocity_ = 0;
    double lastTime_ = 0;
};
