/*
 * Holds a style, a fraction and two optional colours, which the drawing code reads afresh on each
 * pass. Both progress setters end in the same method, so its limits and its redraw request apply
 * to either.
 */
#pragma once
// A thin bar that fills from the left with progress from 0 to 1.

#include "Platform/UIKit/UIView.h"

enum UIProgressViewStyle : int { UIProgressViewStyleDefault, UIProgressViewStyleBar };

class UIProgressView : public UIView {
public:
    explicit UIProgressView(UIProgressViewStyle style = UIProgressViewStyleDefault);
    static std::shared_ptr<UIProgressView> create(UIProgressViewStyle style = UIProgressViewStyleDefault) {
        return std::make_shared<UIProgressView>(style);
    }

    double progress() const { return progress_; }
    void setProgress(double p) { setProgressAnimated(p, false); }
    void setProgressAnimated(double p, bool animated);
    UIProgressViewStyle progressViewStyle() const { return style_; }
    void setProgressViewStyle(UIProgressViewStyle s);
    // Null when no colour was set, although the bar is then drawn in the view's tint colour.
    UIColorPtr progressTintColor() const { return progressTint_; }
    void setProgressTintColor(UIColorPtr c);
    UIColorPtr trackTintColor() const { return trackTint_; }
    void setTrackTintColor(UIColorPtr c);

    void drawRect(CGRect rect) override;
    CGSize sizeThatFits(CGSize size) const override;
    // The fill may be using the inherited tint, so a change to it has to repaint the bar.
    void tintColorDidChange() override { setNeedsDisplay(); }

private:
    UIProgressViewStyle style_;
    double progress_ = 0;
    UIColorPtr progressTint_;
    UIColorPtr trackTint_;
};
