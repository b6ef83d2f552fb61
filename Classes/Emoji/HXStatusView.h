#pragma once
// The emoji keyboard's status cover: nothing (0), loading with a spinner (1), or an error whose
// retry button covers the whole view (2), each with its own line of text.

#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

class HXStatusView : public UIView {
public:
    HXStatusView();
    static std::shared_ptr<HXStatusView> init() { return std::make_shared<HXStatusView>(); }

    void setTextForMode(const std::optional<std::string>& text, NSInteger mode);
    NSInteger mode() const { return mode_; }
    void setMode(NSInteger mode);
    void layoutSubviews() override;

    const std::shared_ptr<UILabel>& statusLabel() const { return statusLabel_; }
    const std::shared_ptr<UIButton>& retryButton() const { return retryButton_; }
    const std::shared_ptr<UIActivityIndicatorView>& spinner() const { return spinner_; }

private:
    std::shared_ptr<UILabel> statusLabel_;
    std::shared_ptr<UIButton> retryButton_;
    std::shared_ptr<UIActivityIndicatorView> spinner_;
    NSInteger mode_ = 0;
    std::map<NSInteger, std::string> messages_;
};
