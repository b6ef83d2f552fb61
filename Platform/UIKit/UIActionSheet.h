/*
 * Declares the sheet and the delegate that hears of the choice. A caller makes the sheet with
 * create(), adjusts its buttons and special indices, then calls one of the show methods. A tapped
 * button brings the click, will-dismiss and did-dismiss callbacks in that order, all with the same
 * index.
 */
#pragma once
// A sheet of choices: an optional title, a destructive button (red, index 0 when given), other
// buttons and a cancel button (last, apart from the rest). On the phone it rises from the bottom of
// the screen; on the pad it shows next to the rect or bar item it comes from and a tap outside
// cancels it.

#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIView.h"

#include <memory>
#include <string>
#include <vector>

class UIActionSheet;
class UIWindow;

// The callbacks have empty bodies, so a delegate overrides just those it needs. They run
// synchronously inside the sheet's own methods.
class UIActionSheetDelegate {
public:
    virtual ~UIActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(UIActionSheet& sheet, NSInteger index) {}
    // Sent for a tap outside a popover, ahead of the dismiss callbacks; the cancel button reports
    // a click instead.
    virtual void actionSheetCancel(UIActionSheet& sheet) {}
    virtual void willPresentActionSheet(UIActionSheet& sheet) {}
    virtual void didPresentActionSheet(UIActionSheet& sheet) {}
    virtual void actionSheetWillDismissWithButtonIndex(UIActionSheet& sheet, NSInteger index) {}
    virtual void actionSheetDidDismissWithButtonIndex(UIActionSheet& sheet, NSInteger index) {}
};

class UIActionSheet : public UIView {
public:
    UIActionSheet(const std::string& title, std::weak_ptr<UIActionSheetDelegate> delegate,
                  const std::string& cancelButtonTitle, const std::string& destructiveButtonTitle,
                  const std::vector<std::string>& otherButtonTitles);
    static std::shared_ptr<UIActionSheet> create(const std::string& title, std::weak_ptr<UIActionSheetDelegate> delegate,
                                                 const std::string& cancelButtonTitle,
                                                 const std::string& destructiveButtonTitle,
                                                 const std::vector<std::string>& otherButtonTitles = {}) {
        return std::make_shared<UIActionSheet>(title, std::move(delegate), cancelButtonTitle, destructiveButtonTitle,
                                               otherButtonTitles);
    }

    std::string title() const { return title_; }
    void setTitle(const std::string& t) { title_ = t; }
    std::shared_ptr<UIActionSheetDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UIActionSheetDelegate> d) { delegate_ = std::move(d); }

    // Added buttons go before the cancel button.
    NSInteger addButtonWithTitle(const std::string& title);
    // An index out of range, -1 included, gives an empty string.
    std::string buttonTitleAtIndex(NSInteger index) const;
    NSInteger numberOfButtons() const { return NSInteger(titles_.size()); }
    NSInteger cancelButtonIndex() const { return cancelIndex_; }
    // Set this before showing, since the bold font and rounded corners are applied as the buttons
    // are built; -1 means no cancel button.
    void setCancelButtonIndex(NSInteger i) { cancelIndex_ = i; }
    NSInteger destructiveButtonIndex() const { return destructiveIndex_; }
    void setDestructiveButtonIndex(NSInteger i) { destructiveIndex_ = i; }
    // The lowest index that is neither cancel nor destructive, or -1 when there is none: 1 for a
    // destructive button, two others and a cancel button.
    NSInteger firstOtherButtonIndex() const;
    bool isVisible() const { return visible_; }

    void showInView(const std::shared_ptr<UIView>& view);
    void showFromRectInViewAnimated(CGRect rect, const std::shared_ptr<UIView>& view, bool animated);
    void showFromBarButtonItemAnimated(const std::shared_ptr<UIBarButtonItem>& item, bool animated);
    // Does nothing unless the sheet is visible. No click callback is sent from here, so the
    // delegate can tell a dismissal by code from a tap.
    void dismissWithClickedButtonIndexAnimated(NSInteger index, bool animated);
    const std::vector<std::shared_ptr<UIButton>>& buttons() const { return buttons_; }

    void layoutSubviews() override;
    CGSize sizeThatFits(CGSize size) const override;

private:
    void present(std::optional<CGRect> anchor);
    void tapped(NSInteger index);
    bool showsCancelRow() const;

    std::string title_;
    // Weak, so the sheet does not keep its delegate alive; callbacks are skipped once the delegate
    // is gone.
    std::weak_ptr<UIActionSheetDelegate> delegate_;
    std::vector<std::string> titles_;
    NSInteger cancelIndex_ = -1, destructiveIndex_ = -1;
    bool visible_ = false;
    // Decided afresh at each showing: true when there is an anchor to point at.
    bool popover_ = false;
    // Held only while the sheet is up; dismissal hides and releases it.
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<UILabel> titleLabel_;
    std::vector<std::shared_ptr<UIButton>> buttons_;
};
