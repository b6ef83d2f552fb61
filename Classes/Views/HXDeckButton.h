#pragma once
// The drawn navigation-bar button that opens a side tray: the list button (three bars, with an
// optional badge of the unread messages of the other conversations) or the more-info button (the
// group-detail icon). The count is coalesced on the background run-loop thread, read on the data
// queue and shown on the main thread.

#include "Classes/Views/HXUnreadLabel.h"
#include "Platform/UIKit/UIButton.h"

#include <memory>

class HXDeckButton : public UIButton {
public:
    explicit HXDeckButton(CGRect frame = CGRectZero);
    ~HXDeckButton() override;
    static std::shared_ptr<HXDeckButton> create(CGRect frame = CGRectZero) { return std::make_shared<HXDeckButton>(frame); }

    int deckButtonType() const { return type_; }
    void setDeckButtonType(int t);
    bool shouldShowUnreadCount() const { return shouldShow_; }
    void setShouldShowUnreadCount(bool s);
    int currentUnreadCount() const { return count_; }
    void setCurrentUnreadCount(int c);
    bool isMonitoringUnread() const { return monitoring_; }
    std::shared_ptr<HXUnreadLabel> unreadLabel() const { return unreadLabel_; }

    void setSelected(bool s) override;
    void setHighlighted(bool h) override;
    void setFrame(CGRect f) override;
    void updateUnread();
    void updateUnreadBackgroundThread();
    void updateUnreadBackgroundThreadDelayed();
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;

private:
    int type_ = 0;
    bool shouldShow_ = false;
    int count_ = 0;
    bool monitoring_ = false;
    std::shared_ptr<HXUnreadLabel> unreadLabel_;
};
