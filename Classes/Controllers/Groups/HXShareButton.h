#pragma once
// One button of the share grid: a masked icon over a bold caption. A touch grows the icon a
// little and lets it go back when the touch ends; the actions are the control's own.

#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIControl.h"

#include <memory>
#include <string>

class UIImageView;
class UILabel;

class HXShareButton : public UIControl {
public:
    HXShareButton();
    static std::shared_ptr<HXShareButton> create();

    const std::string& pdfName() const { return pdfName_; }
    void setPdfName(const std::string& name);
    const std::shared_ptr<UILabel>& label() const { return label_; }
    UIColorPtr bottomGradientColor() const { return bottomGradientColor_; }
    void setBottomGradientColor(UIColorPtr c);
    double imageInset() const { return imageInset_; }
    void setImageInset(double inset);
    const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }
    bool animating() const { return animating_; }

    void setEnabled(bool enabled) override;
    void layoutSubviews() override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

private:
    void animateIconTo(double scale);
    std::string pdfName_;
    std::shared_ptr<UILabel> label_;
    UIColorPtr bottomGradientColor_;
    double imageInset_ = 15;
    std::shared_ptr<UIImageView> imageView_;
    bool animating_ = false;
};
