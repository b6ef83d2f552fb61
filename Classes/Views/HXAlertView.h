#pragma once
// The application's own notice box: a white rounded box in the middle of the screen, in a window of
// its own above everything, over a light dimming. It serves notices, working boxes, their success or
// failure results, and confirmations with one or two buttons. One box at a time: a request made while
// a box is on screen (also while it is hiding) is dropped and answers nothing.

#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXView.h"

#include "Platform/UIKit/UIGestureRecognizer.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIToolbar.h"
#include "Platform/UIKit/UIWindow.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class HXAlertView : public UIToolbar, public UIGestureRecognizerDelegate {
public:
    using Block = std::function<void(HXAlertView& box)>;

    HXAlertView();
    ~HXAlertView() override;

    // Class operations; each answers nothing and does nothing while a box is on screen.
    static std::shared_ptr<HXAlertView> showAlertMessageWithImageAndHideAfter(const std::string& text,
                                                                             std::shared_ptr<UIImage> image,
                                                                             double seconds);
    static std::shared_ptr<HXAlertView> showWorkingMessage(const std::string& text);
    static std::shared_ptr<HXAlertView> showGenericWorkingMessage();
    static std::shared_ptr<HXAlertView> showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        const std::string& text, std::shared_ptr<UIImage> image, const std::string& cancelText, Block cancelBlock,
        const std::string& confirmText, Block confirmBlock, bool confirmIsDestructive);
    // Whether a box is on screen (from its construction to the end of its hiding).
    static bool isBoxOnScreen();
    // The box on screen, or none (what a test reads).
    static const HXAlertView* boxOnScreen();
    // Tests: forget the box on screen.
    static void resetForTesting();

    void showWithTimeout(double seconds);
    void hide();
    void replaceWithWorkingMessage(const std::string& text);
    void replaceWithSuccessMessageAndHideAfter(const std::string& text, double seconds);
    void replaceWithGenericSuccessMessage();
    void replaceWithFailMessageAndHideAfter(const std::string& text, double seconds);
    void replaceWithGenericFailMessage();
    void replaceMessageWithImageAndHideAfter(const std::string& text, std::shared_ptr<UIImage> image, double seconds);
    void replaceMessageWithViewAndHideAfter(const std::string& text, std::shared_ptr<UIView> view, double seconds);
    void clearContent();

    CGSize sizeThatFits(CGSize size) const override;
    void layoutSubviews() override;

    void cancelButtonHit();
    void confirmButtonHit();
    void maybeHide();
    bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer& g, UITouch& touch) override { return willHide_; }
    void adjustForOrientationIfNeeded();

    const std::shared_ptr<UIWindow>& alertWindow() const { return alertWindow_; }
    const std::shared_ptr<UIView>& alertWrapper() const { return alertWrapper_; }
    const std::shared_ptr<HXView>& vignetteView() const { return vignetteView_; }
    const std::shared_ptr<UILabel>& messageLabel() const { return messageLabel_; }
    const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<UIView>& view() const { return view_; }
    void setView(std::shared_ptr<UIView> view);
    const std::shared_ptr<HXButton>& cancelButton() const { return cancelButton_; }
    const std::shared_ptr<HXButton>& confirmButton() const { return confirmButton_; }
    const Block& cancelBlock() const { return cancelBlock_; }
    void setCancelBlock(Block b) { cancelBlock_ = std::move(b); }
    const Block& confirmBlock() const { return confirmBlock_; }
    void setConfirmBlock(Block b) { confirmBlock_ = std::move(b); }
    bool willHide() const { return willHide_; }
    bool isHiding() const { return hiding_; }

private:
    static std::shared_ptr<HXAlertView> makeBox();
    void construct();
    void hided();
    void setMessage(const std::string& text);
    void fitAndCenter();
    std::optional<std::string> messageText() const;
    CGAffineTransform wrapperTransform(CGFloat scale) const;

    std::shared_ptr<UIWindow> alertWindow_;
    std::shared_ptr<UIView> alertWrapper_;
    std::shared_ptr<HXView> vignetteView_;
    std::shared_ptr<UILabel> messageLabel_;
    std::shared_ptr<UIImageView> imageView_;
    std::shared_ptr<UIView> view_;
    std::shared_ptr<HXButton> cancelButton_, confirmButton_;
    std::shared_ptr<UIGestureRecognizer> tap_;
    Block cancelBlock_, confirmBlock_;
    bool willHide_ = false;
    bool hiding_ = false;
    bool hidden_ = false;
};
