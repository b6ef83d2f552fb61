#pragma once
// The panel at the top of a direct conversation that explains the partner's situation in grey
// text and offers one green action under it.

#include "Classes/Views/HXButton.h"
#include "Platform/UIKit/UILabel.h"

class HXUserChatHeader : public UIView {
public:
    HXUserChatHeader();
    static std::shared_ptr<HXUserChatHeader> create() { return std::make_shared<HXUserChatHeader>(); }
    void setDescriptionText(const std::string& text) { label_->setText(text); }
    std::shared_ptr<HXButton> actionButton() const { return button_; }
    std::shared_ptr<UILabel> descriptionLabel() const { return label_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<UILabel> label_;
    std::shared_ptr<HXButton> button_;
};
