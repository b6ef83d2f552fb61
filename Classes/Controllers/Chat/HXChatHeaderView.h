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
    virtual void tappedHeader(HXChatHeaderView* header) {}
};

class HXChatHeaderView : public UIView {
public:
    enum Mode : std::int32_t { kIdle = 0, kLoading = 1, kError = 2, kNoMessages = 3, kLoaded = 4, kSMSPartner = 5 };

    explicit HXChatHeaderView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXChatHeaderView> initWithFrame(CGRect frame);
    static std::shared_ptr<HXChatHeaderView> create(CGRect frame) { return initWithFrame(frame); }

    std::weak_ptr<HXChatHeaderViewDelegate> delegate;
    void setDelegate(std::weak_ptr<HXChatHeaderViewDelegate> d) { delegate = std::move(d); }
    // Chooses the direct-conversation wording of the empty state, from the next setMode on.
    bool isDirectMessageChat() const { return isDirectMessageChat_; }
    void setIsDirectMessageChat(bool direct) { isDirectMessageChat_ = direct; }
    // What shows now.
    std::string text() const;
    bool isSpinning() const;
    bool showsText() const;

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
    bool isDirectMessageChat_ = false;
    std::shared_ptr<UILabel> message_;
    std::shared_ptr<UIActivityIndicatorView> spinner_;
};
