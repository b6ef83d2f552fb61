#pragma once
// The count badge: a pill of a two-colour vertical gradient with white bold text centred in it,
// never narrower than its height; a caption band with an optional badge image; and a label that
// offers Copy.

#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

#include <functional>
#include <memory>

class HXUnreadLabel : public UILabel {
public:
    explicit HXUnreadLabel(CGRect frame = CGRectZero);
    static std::shared_ptr<HXUnreadLabel> create(CGRect frame = CGRectZero) { return std::make_shared<HXUnreadLabel>(frame); }
    double minEdgeSize = 20;
    UIColorPtr firstColor, secondColor;
    CGSize sizeThatFits(CGSize size) const override;
    void drawRect(CGRect rect) override;
};

// An image view that tells its owner whenever its image changes.
class HXObservedImageView : public UIImageView {
public:
    using UIImageView::UIImageView;
    std::function<void()> imageDidChange;
    void setImage(std::shared_ptr<UIImage> image) override {
        UIImageView::setImage(std::move(image));
        if (imageDidChange) imageDidChange();
    }
};

class HXTwoImageLabelView : public UIView {
public:
    explicit HXTwoImageLabelView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXTwoImageLabelView> create(CGRect frame = CGRectZero) {
        return std::make_shared<HXTwoImageLabelView>(frame);
    }
    std::shared_ptr<UILabel> label() const { return label_; }
    std::shared_ptr<UIImageView> badgeImageView() const { return badge_; }
    UIColorPtr badgeColor() const { return badgeColor_; }
    void setBadgeColor(UIColorPtr c);
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;

private:
    std::shared_ptr<UILabel> label_;
    std::shared_ptr<HXObservedImageView> badge_;
    UIColorPtr badgeColor_;
};

class HXCopyLabel : public UILabel {
public:
    using UILabel::UILabel;
    static std::shared_ptr<HXCopyLabel> create(CGRect frame = CGRectZero) { return std::make_shared<HXCopyLabel>(frame); }
    bool canPerformActionWithSender(const std::string& action, const void* sender) const { return action == "copy:"; }
    void copy();
    bool canBecomeFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    // Records that a text was given, so that an empty one is still copied.
    void setText(const std::string& t) override {
        textWasSet_ = true;
        UILabel::setText(t);
    }

private:
    bool textWasSet_ = false;
};
