/*
 * Declares a view that stays hidden until startAnimating() unless told to show while stopped; its
 * layer does the turning.
 */
#pragma once
// The spinner: twelve spokes fading round a circle, turning in twelve steps a second while animating.

#include "Platform/UIKit/UIView.h"

enum UIActivityIndicatorViewStyle : int {
    UIActivityIndicatorViewStyleWhiteLarge,
    UIActivityIndicatorViewStyleWhite,
    UIActivityIndicatorViewStyleGray,
};

class UIActivityIndicatorView : public UIView {
public:
    explicit UIActivityIndicatorView(UIActivityIndicatorViewStyle style = UIActivityIndicatorViewStyleWhite);
    static std::shared_ptr<UIActivityIndicatorView> create(UIActivityIndicatorViewStyle style = UIActivityIndicatorViewStyleWhite) {
        return std::make_shared<UIActivityIndicatorView>(style);
    }

    UIActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
    void setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle s);
    UIColorPtr color() const { return color_; }
    void setColor(UIColorPtr c);
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    // Acts at once on a stopped spinner: false shows it standing still, true hides it.
    void setHidesWhenStopped(bool h);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

    void drawRect(CGRect rect) override;
    // The offered size is ignored: the answer is 37 by 37 for the large style and 20 by 20 for the
    // others.
    CGSize sizeThatFits(CGSize size) const override;

private:
    UIActivityIndicatorViewStyle style_;
    // setColor() swaps null for the style's colour, because drawRect() reads this without a check.
    UIColorPtr color_;
    bool hidesWhenStopped_ = true;
    bool animating_ = false;
};
