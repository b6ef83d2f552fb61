/*
 * Declares the footer view and the delegate that hears about its invite button. The owner sets the
 * flags and the width, and those setters only store the value and ask for a layout. Several
 * changes in a row can therefore be settled by a single layout pass, which reads them together.
 */
#pragma once
// The footer under the conversation list: an optional text for an empty list, a spinner with a
// text while automatic direct-message rows are being made, an invite button, and the wordmark with
// the build number.

#include "Classes/Views/HXView.h"

#include <memory>

class HXButton;
class HXHomeTrayTableFooterView;
class UIActivityIndicatorView;
class UILabel;

class HXHomeTrayTableFooterViewDelegate {
public:
    virtual ~HXHomeTrayTableFooterViewDelegate() = default;
    // The empty body makes the callback optional for a delegate.
    virtual void footerViewDidTapInvite(HXHomeTrayTableFooterView* footer) {}
};

class HXHomeTrayTableFooterView : public HXView {
public:
    HXHomeTrayTableFooterView();
    static std::shared_ptr<HXHomeTrayTableFooterView> create() { return std::make_shared<HXHomeTrayTableFooterView>(); }

    bool showsNoChatsLabel() const { return showsNoChatsLabel_; }
    void setShowsNoChatsLabel(bool s) { showsNoChatsLabel_ = s; setNeedsLayout(); }
    bool showsAutostartLoading() const { return showsAutostartLoading_; }
    void setShowsAutostartLoading(bool s) { showsAutostartLoading_ = s; setNeedsLayout(); }
    bool showsInviteButton() const { return showsInviteButton_; }
    void setShowsInviteButton(bool s) { showsInviteButton_ = s; setNeedsLayout(); }
    CGFloat constrainToWidth() const { return constrainToWidth_; }
    void setConstrainToWidth(CGFloat w) { constrainToWidth_ = w; setNeedsLayout(); }
    // Weak, because the delegate is usually the owner of the footer; a strong pointer would keep
    // both alive.
    std::weak_ptr<HXHomeTrayTableFooterViewDelegate> delegate;

    void layoutSubviews() override;
    // Public, so the button's action can also be run directly.
    void tappedInvite();

    const std::shared_ptr<UILabel>& noChatsLabel() const { return noChatsLabel_; }
    const std::shared_ptr<UILabel>& autostartLoadingLabel() const { return autostartLoadingLabel_; }
    const std::shared_ptr<UIActivityIndicatorView>& autostartLoadingSpinner() const { return autostartLoadingSpinner_; }
    const std::shared_ptr<HXButton>& inviteButton() const { return inviteButton_; }
    const std::shared_ptr<HXView>& logo() const { return logo_; }
    const std::shared_ptr<UILabel>& versionLabel() const { return versionLabel_; }

private:
    bool showsNoChatsLabel_ = false, showsAutostartLoading_ = false, showsInviteButton_ = false;
    // Until the owner sets a width this is 0, and layout would then work out negative widths such
    // as 0 - 30. It has to be set before the footer is laid out.
    CGFloat constrainToWidth_ = 0;
    std::shared_ptr<UILabel> noChatsLabel_, autostartLoadingLabel_, versionLabel_;
    std::shared_ptr<UIActivityIndicatorView> autostartLoadingSpinner_;
    std::shared_ptr<HXButton> inviteButton_;
    std::shared_ptr<HXView> logo_;
};
