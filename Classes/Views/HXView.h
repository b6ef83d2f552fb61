#pragma once
// A view drawn by blocks: the pre-draw block and then the draw block, each given the view and the
// drawing context. Section headers, the alert view's dimming and the selected row background use it.

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/UIKit/UIView.h"

#include <functional>
#include <memory>

class HXView : public UIView {
public:
    using DrawBlock = std::function<void(HXView& view, CGContext& context)>;

    explicit HXView(CGRect frame = CGRectZero) : UIView(frame) {}
    static std::shared_ptr<HXView> create(CGRect frame = CGRectZero) { return std::make_shared<HXView>(frame); }

    const DrawBlock& predrawBlock() const { return predrawBlock_; }
    void setPredrawBlock(DrawBlock block) { predrawBlock_ = std::move(block); }
    const DrawBlock& drawBlock() const { return drawBlock_; }
    void setDrawBlock(DrawBlock block) { drawBlock_ = std::move(block); }

    // The card look of the registration, phone and PIN screens.
    void setupAsFakeTableWrapper();

    void drawRect(CGRect rect) override;

private:
    DrawBlock predrawBlock_, drawBlock_;
};

using HXViewPtr = std::shared_ptr<HXView>;
