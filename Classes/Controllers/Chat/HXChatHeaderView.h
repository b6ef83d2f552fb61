#pragma once
// The banner at the top of a conversation's table: what paging back is doing. Modes: 0 idle
// (paging allowed), 1 loading, 2 error (tap to retry), 3 no messages, 4 loaded (the start of the
// conversation), 5 the partner gets messages by SMS.

#include "Platform/UIKit/UIView.h"

#include <memory>

class HXChatHeaderView;
class UIActivityIndicatorView;
class UILabel;

class HXChatHeaderViewDelegate {
public:
    virtual ~HXChatHeaderViewDelegate() = default;
    // Only in the error mode.
    virtual void tappedHeader(HXChatHeaderView* header) {}
};

class HXChatHeaderView : public UIView {
public:
    enum Mode { kIdle = 0, kLoading = 1, kError = 2, kNoMessages = 3, kLoaded = 4, kSMSPartner = 5 };

    explicit HXChatHeaderView(CGRect frame);
    static std::shared_ptr<HXChatHeaderView> create(CGRect frame) { return std::make_shared<HXChatHeaderView>(frame); }

    int mode() const { return mode_; }
    void setMode(int mode);
    void reset() { setMode(kIdle); }
    bool isDirectMessageChat() const { return isDirectMessageChat_; }
    void setIsDirectMessageChat(bool direct);
    void setDelegate(std::weak_ptr<HXChatHeaderViewDelegate> delegate) { delegate_ = std::move(delegate); }
    // The text shown now.
    std::string text() const;

    void layoutSubviews() override;

private:
    void update();
    int mode_ = kIdle;
    bool isDirectMessageChat_ = false;
    std::weak_ptr<HXChatHeaderViewDelegate> delegate_;
    std::shared_ptr<UILabel> label_;
    std::shared_ptr<UIActivityIndicatorView> spinner_;
};
