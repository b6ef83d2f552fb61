#pragma once
// A white rounded panel with a spike on its top edge, an optional soft shadow, a grey outline, an
// optional close button and one content view; and a dark strip with soft inner shades and a small
// white triangle on the middle of its bottom edge.

#include "Platform/UIKit/CAGradientLayer.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIView.h"

#include <memory>

class HXGenericPopoverView;

class HXGenericPopoverViewDelegate {
public:
    virtual ~HXGenericPopoverViewDelegate() = default;
    virtual void popoverViewTappedCloseButton(HXGenericPopoverView* popover) {}
};

class HXGenericPopoverView : public UIView {
public:
    explicit HXGenericPopoverView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXGenericPopoverView> create(CGRect frame = CGRectZero) {
        return std::make_shared<HXGenericPopoverView>(frame);
    }
    std::weak_ptr<HXGenericPopoverViewDelegate> delegate;
    std::shared_ptr<UIView> mainSubview;
    bool hideShadow = false;
    bool showCloseButton = false;
    double cornerRadius = 10;
    double spikeHeight() const { return spikeHeight_; }
    void setSpikeHeight(double h);
    int spikeAlignment = 1;
    std::shared_ptr<UIButton> closeButton() const { return closeButton_; }

    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    void removeThyself();

private:
    double spikeHeight_ = 12;
    std::shared_ptr<UIButton> closeButton_;
};

class HXShadowedCenterSpikeView : public UIView {
public:
    explicit HXShadowedCenterSpikeView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXShadowedCenterSpikeView> create(CGRect frame = CGRectZero) {
        return std::make_shared<HXShadowedCenterSpikeView>(frame);
    }
    std::shared_ptr<CAGradientLayer> horizontalShadow, verticalShadow;
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
};
