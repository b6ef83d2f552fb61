#pragma once
// The banner over the chat table: older messages loading, loading failed (a tap retries), no
// messages, everything loaded, or the warning that a direct partner gets messages by text message.

#include "Platform/UIKit/UIView.h"

#include <memory>

class HXChatHeaderView;
class UIActivityIndicatorView;
class UILabel;

class HXChatHeaderViewDelegate {
public:
    virtual ~HXChatHeaderViewDelegate() = default;
    virtual void tappedHeader(HXChatHeaderView& header) {}
};

class HXChatHeaderView : public UIView {
public:
    enum Mode : std::int32_t { Idle = 0, Loading = 1, Error = 2, NoMessages = 3, Loaded = 4, SMSPartner = 5 };

    explicit HXChatHeaderView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXChatHeaderView> initWithFrame(CGRect frame);

    std::weak_ptr<HXChatHeaderViewDelegate> delegate;
    bool isDirectMessageChat = false;

    std::int32_t mode() const { return mode_; }
    void setMode(std::int32_t mode);
    void reset();
    void tapped();
    void layoutSubviews() override;

    const std::shared_ptr<UILabel>& message() const { return message_; }
    const std::shared_ptr<UIActivityIndicatorView>& spinner() const { return spinner_; }

private:
    void build();
    std::int32_t mode_ = 0;
    std::shared_ptr<UILabel> message_;
    std::shared_ptr<UIActivityIndicatorView> spinner_;
};
