#pragma once
// The circular attach button at the left of the composer bar: drawn from icon images, it shows
// the number of attachments inside the circle, turns blue while the attachment panel is open, and
// accepts taps in a margin around its frame.

#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UIEdgeInsets.h"

#include <memory>
#include <string>

class UIImage;

class HXAttachButton : public UIControl {
public:
    HXAttachButton();
    static std::shared_ptr<HXAttachButton> create() { return std::make_shared<HXAttachButton>(); }

    int numberOfAttachments() const { return numberOfAttachments_; }
    void setNumberOfAttachments(int n);
    const std::string& numberOfAttachmentsString() const { return numberOfAttachmentsString_; }
    bool active() const { return active_; }
    void setActive(bool active);
    void setHighlighted(bool highlighted) override;
    UIEdgeInsets extraTapMargins() const { return extraTapMargins_; }
    void setExtraTapMargins(UIEdgeInsets m) { extraTapMargins_ = m; }
    // Which picture the button shows now (for its drawing and its tests).
    std::shared_ptr<UIImage> currentImage() const;

    void drawRect(CGRect rect) override;
    std::shared_ptr<UIView> hitTestWithEvent(CGPoint point, UIEvent* event) override;

    std::shared_ptr<UIImage> attachmentCircle, attachmentCircleActive, filledAttachmentCircle, emptyCircle, filledCircle;

private:
    UIFont font_;
    std::string numberOfAttachmentsString_;
    int numberOfAttachments_ = 0;
    bool active_ = false;
    UIEdgeInsets extraTapMargins_{0, 0, 0, 0};
};
