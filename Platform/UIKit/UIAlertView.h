/*
 * Holds an alert's texts, its button titles and the objects that show them. Buttons are known by
 * index: titles_ supplies the count, cancelIndex_ marks one of them, and the delegate callbacks
 * report a button by the same kind of number. The title strings are kept apart from the window,
 * dimming view, labels and button views, which are null or empty in a new object. The delegate is
 * held weakly, so its owner has to keep it alive for as long as it should hear about the alert.
 */
#pragma once
// A system alert: a title, a message and buttons in a box in the middle of the screen, in a window
// of its own above everything, over a dimming of the screen. A tap on a button tells the delegate
// (clicked, will dismiss, did dismiss) and takes the alert away.

#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIView.h"

#include <memory>
#include <string>
#include <vector>

class UIAlertView;
class UIWindow;

// Each callback has an empty body, so a delegate overrides just the ones it needs.
class UIAlertViewDelegate {
public:
    virtual ~UIAlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(UIAlertView& alert, NSInteger index) {}
    virtual void alertViewCancel(UIAlertView& alert) {}
    virtual void willPresentAlertView(UIAlertView& alert) {}
    virtual void didPresentAlertView(UIAlertView& alert) {}
    virtual void alertViewWillDismissWithButtonIndex(UIAlertView& alert, NSInteger index) {}
    virtual void alertViewDidDismissWithButtonIndex(UIAlertView& alert, NSInteger index) {}
};

enum UIAlertViewStyle : int {
    UIAlertViewStyleDefault,
    UIAlertViewStyleSecureTextInput,
    UIAlertViewStylePlainTextInput,
    UIAlertViewStyleLoginAndPasswordInput,
};

class UIAlertView : public UIView {
public:
    UIAlertView(const std::string& title, const std::string& message, std::weak_ptr<UIAlertViewDelegate> delegate,
                const std::string& cancelButtonTitle, const std::vector<std::string>& otherButtonTitles);
    // Puts the alert under shared ownership from the start, the form in which visibleAlerts()
    // hands alerts out.
    static std::shared_ptr<UIAlertView> create(const std::string& title, const std::string& message,
                                               std::weak_ptr<UIAlertViewDelegate> delegate,
                                               const std::string& cancelButtonTitle,
                                               const std::vector<std::string>& otherButtonTitles = {}) {
        return std::make_shared<UIAlertView>(title, message, std::move(delegate), cancelButtonTitle, otherButtonTitles);
    }

    std::string title() const { return title_; }
    void setTitle(const std::string& t);
    std::string message() const { return message_; }
    void setMessage(const std::string& m);
    // Null when no delegate was set or when it has been destroyed, so test the result before
    // calling through it.
    std::shared_ptr<UIAlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UIAlertViewDelegate> d) { delegate_ = std::move(d); }
    // A plain field: assigning it runs no code, so nothing already on screen changes by the
    // assignment itself.
    UIAlertViewStyle alertViewStyle = UIAlertViewStyleDefault;

    NSInteger addButtonWithTitle(const std::string& title);
    std::string buttonTitleAtIndex(NSInteger index) const;
    // Counts titles and not button views, so the answer doesn't depend on whether buttons_ has
    // been filled.
    NSInteger numberOfButtons() const { return NSInteger(titles_.size()); }
    NSInteger cancelButtonIndex() const { return cancelIndex_; }
    // Stored as given, without comparing it with titles_; the caller passes the index of an
    // existing button.
    void setCancelButtonIndex(NSInteger i) { cancelIndex_ = i; }
    NSInteger firstOtherButtonIndex() const;
    bool isVisible() const { return visible_; }

    void show();
    void dismissWithClickedButtonIndexAnimated(NSInteger index, bool animated);
    // The button views in index order (while shown).
    const std::vector<std::shared_ptr<UIButton>>& buttons() const { return buttons_; }
    // Alerts on screen now, oldest first.
    static std::vector<std::shared_ptr<UIAlertView>> visibleAlerts();

    void layoutSubviews() override;
    CGSize sizeThatFits(CGSize size) const override;

private:
    void build();
    bool buttonsSideBySide() const;
    void tapped(NSInteger index);

    std::string title_, message_;
    std::weak_ptr<UIAlertViewDelegate> delegate_;
    std::vector<std::string> titles_;
    // -1 can match no button, because indexes into titles_ start at 0.
    NSInteger cancelIndex_ = -1;
    bool visible_ = false;
    // A strong reference matters here: UIApplication lists its windows through weak pointers and
    // keeps none of them alive.
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<UIView> dim_;
    std::shared_ptr<UILabel> titleLabel_, messageLabel_;
    std::vector<std::shared_ptr<UIButton>> buttons_;
};
