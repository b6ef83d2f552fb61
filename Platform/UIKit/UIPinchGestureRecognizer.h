#pragma once
// Two fingers moving apart or together: scale is the distance between them over the distance when
// the second went down; it begins once the scale has changed by 5%.

#include "Platform/UIKit/UIGestureRecognizer.h"

class UIPinchGestureRecognizer : public UIGestureRecognizer {
public:
    explicit UIPinchGestureRecognizer(Action action = nullptr) : UIGestureRecognizer(std::move(action)) {}
    static std::shared_ptr<UIPinchGestureRecognizer> create(Action action = nullptr) {
        return std::make_shared<UIPinchGestureRecognizer>(std::move(action));
    }

    double scale() const { return scale_; }
    void setScale(double s);
    double velocity() const { return velocity_; }   // scale per second

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void reset() override;

private:
    double spread() const;
    double initial_ = 0;
    double scale_ = 1;
    double velocity_ = 0;
    double lastTime_ = 0;
};
