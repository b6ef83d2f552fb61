#pragma once
// The heart next to a message: tapping it likes or unlikes the message, and the heart follows.

#include "Platform/UIKit/UIButton.h"

#include <memory>

class HXLikeButton : public UIButton {
public:
    HXLikeButton();
    static std::shared_ptr<HXLikeButton> create() { return std::make_shared<HXLikeButton>(); }

    bool on() const { return on_; }
    void setOn(bool on);
    bool filled() const { return filled_; }
    void setFilled(bool filled);

    void toggleOn();
    void updateImage();

    // The three hearts all like buttons share: outline, filled (others like it), liked.
    static std::shared_ptr<UIImage> outlineHeart();
    static std::shared_ptr<UIImage> filledHeart();
    static std::shared_ptr<UIImage> likedHeart();

private:
    bool on_ = false, filled_ = false;
};
