#pragma once
// The banner at the top of a conversation's table: what paging back is doing. Modes: 0 idle
// (nothing shown; paging allowed), 1 loading (the spinner), 2 error (its text; a tap asks the
// screen to try again), 3 no messages, 4 loaded (the start of the conversation), 5 the partner
// gets messages by SMS. Any other mode shows nothing.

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
    // Mode 0 with nothing shown.
    void reset();
    bool isDirectMessageChat() const { return isDirectMessageChat_; }
    void setIsDirectMessageChat(bool direct);
    void setDelegate(std::weak_ptr<HXChatHeaderViewDelegate> delegate) { delegate_ = std::move(delegate); }
    // The text of the mode (shown unless empty), and what shows now.
    std::string text() const;
    bool isSpinning() const;
    bool showsText() const;

    // What a tap on the banner does.
    void tapped();
    void tappedForTesting() { tapped(); }

    void layoutSubviews() override;

private:
    int mode_ = kIdle;
    bool isDirectMessageChat_ = false;
    std::weak_ptr<HXChatHeaderViewDelegate> delegate_;
    std::shared_ptr<UILabel> label_;
    std::shared_ptr<UIActivityIndicatorView> spinner_;
};
