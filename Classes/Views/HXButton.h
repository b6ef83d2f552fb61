/*
 * Declares a control whose state is all settings: callers choose a scheme or preset, adjust single
 * values afterwards, and then fit and show the button. Setters that change colours, content or
 * shape request a redraw, while the plain inline ones only store a value that the next fit, draw
 * or touch reads. Indents and padding both add to the fitted width, but padding lies inside the
 * painted shape and indents lie outside it. The toolbar flag ties the size to the device
 * orientation, and the delay flag affects only how long the pressed look lasts.
 */
#pragma once
// The application's own button: a control that draws a rounded rectangle or pill, its fill and
// stroke, a template image and a title, in one colour set per state (normal, highlighted,
// disabled), with presets for the recurring looks and factories of navigation-bar buttons.

#include "Classes/Views/UIView+HXAdditions.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Text/NSParagraphStyle.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UIEdgeInsets.h"
#include "Platform/UIKit/UIImage.h"

#include <memory>
#include <optional>
#include <string>

// The object registers callbacks that hold its own address, so it has to stay at one place in
// memory. Hit testing and the delayed release hand out shared handles to it, which is why create
// returns a shared_ptr.
class HXButton : public UIControl {
public:
    HXButton();
    ~HXButton() override;
    static std::shared_ptr<HXButton> create();

    const std::optional<std::string>& title() const { return title_; }
    // No title and an empty title measure alike next to an image, in that both remove the gap. An
    // absent one is also skipped by the text drawing.
    void setTitle(std::optional<std::string> t);
    const std::shared_ptr<UIImage>& image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> i);
    const UIFont& titleFont() const { return titleFont_; }
    void setTitleFont(UIFont f);
    NSLineBreakMode lineBreakMode() const { return lineBreakMode_; }
    // Decides how a title too wide for its rectangle is shortened; it has no influence on the
    // fitted size.
    void setLineBreakMode(NSLineBreakMode m) { lineBreakMode_ = m; }

    UIColorPtr textAndImageColor() const { return textAndImageColor_; }
    void setTextAndImageColor(UIColorPtr c);
    UIColorPtr buttonBackgroundColor() const { return buttonBackgroundColor_; }
    // A null background is not painted, and the same holds for a null stroke.
    void setButtonBackgroundColor(UIColorPtr c);
    UIColorPtr strokeColor() const { return strokeColor_; }
    void setStrokeColor(UIColorPtr c);
    UIColorPtr highlightedTextAndImageColor() const { return highlightedTextAndImageColor_; }
    void setHighlightedTextAndImageColor(UIColorPtr c);
    UIColorPtr highlightedButtonBackgroundColor() const { return highlightedButtonBackgroundColor_; }
    void setHighlightedButtonBackgroundColor(UIColorPtr c);
    UIColorPtr highlightedStrokeColor() const { return highlightedStrokeColor_; }
    void setHighlightedStrokeColor(UIColorPtr c);
    UIColorPtr disabledTextAndImageColor() const { return disabledTextAndImageColor_; }
    void setDisabledTextAndImageColor(UIColorPtr c);
    UIColorPtr disabledButtonBackgroundColor() const { return disabledButtonBackgroundColor_; }
    void setDisabledButtonBackgroundColor(UIColorPtr c);
    UIColorPtr disabledStrokeColor() const { return disabledStrokeColor_; }
    void setDisabledStrokeColor(UIColorPtr c);

    CGFloat strokeWidth() const { return strokeWidth_; }
    // Affects drawing only: the stroke lies inside the shape, so a wider one does not enlarge the
    // fitted size.
    void setStrokeWidth(CGFloat w);
    HXCornerRadiuses cornerRadiuses() const { return cornerRadiuses_; }
    // Ignored while the pill shape is on, as the radius is then worked out from the height.
    void setCornerRadiuses(HXCornerRadiuses r);
    void setCornerRadius(CGFloat r);
    bool pillButton() const { return pillButton_; }
    void setPillButton(bool p);
    CGFloat xPadding() const { return xPadding_; }
    // Counted twice in the fitted width, once for each side, and overwritten by setPillButton.
    void setXPadding(CGFloat p) { xPadding_ = p; }
    CGFloat yPadding() const { return yPadding_; }
    void setYPadding(CGFloat p) { yPadding_ = p; }
    CGFloat leftIndent() const { return leftIndent_; }
    // Shifts the painted edge inward while the tap area still starts at the bounds, so the empty
    // strip also responds to touches.
    void setLeftIndent(CGFloat x) { leftIndent_ = x; }
    CGFloat rightIndent() const { return rightIndent_; }
    void setRightIndent(CGFloat x) { rightIndent_ = x; }
    CGSize sizeToFitOverride() const { return sizeToFitOverride_; }
    // Replaces the measured size entirely, including the fixed toolbar heights.
    void setSizeToFitOverride(CGSize s) { sizeToFitOverride_ = s; }
    UIEdgeInsets extraTapMargins() const { return extraTapMargins_; }
    // Positive margins enlarge the touch area beyond the bounds without changing the drawing or
    // the layout.
    void setExtraTapMargins(UIEdgeInsets m) { extraTapMargins_ = m; }
    bool toolbarButton() const { return toolbarButton_; }
    void setToolbarButton(bool t);
    bool delayEndTouch() const { return delayEndTouch_; }
    // When on, the action still fires at the release and only the return to the normal look waits
    // 0.3 seconds.
    void setDelayEndTouch(bool d) { delayEndTouch_ = d; }
    const std::optional<std::string>& accessibilityHintOverride() const { return accessibilityHintOverride_; }
    void setAccessibilityHintOverride(std::optional<std::string> h) { accessibilityHintOverride_ = std::move(h); }
    const std::optional<std::string>& stringId() const { return stringId_; }
    void setStringId(std::optional<std::string> s) { stringId_ = std::move(s); }

    // Colour schemes.
    void setButtonTintColor(const UIColorPtr& c);
    // Unlike the tint scheme, this one keeps the fill in the disabled state and fades only the
    // text and image.
    void setButtonFillColor(const UIColorPtr& c);

    // Presets.
    void configureHomeToolBarButton();
    void configureTrayPillButton();
    void configureGreenPillButton();
    void configureGreenFilledInPillButton();
    void configureFacebookPillButton();
    void configureSubtleTrayPillButton();
    void configureLightPillButton();
    void configureTopLitLightPillButton();
    void configureDestructiveTrayPillButton();
    void configureWarningPillButton();
    // Sets a corner radius and not the pill shape, so a button that is already a pill keeps its
    // round ends.
    void configureDarkHUDButton();
    void configureDestructiveDarkHUDButton();
    void configureDestructive();
    // Only the font and colours are set here; the padding and the toolbar behaviour come from the
    // factory below.
    void configureNavigationBarButtonItem();
    void configureTransparentButton();
    void configureRoundDeleteButtonWithImageSize(CGSize size);

    // Navigation-bar buttons.
    static std::shared_ptr<HXButton> buttonForBarButtonItemWithTitleAndImageForTargetAction(
        const std::optional<std::string>& title, const std::shared_ptr<UIImage>& image, const void* target,
        UIControl::Action action);
    // The returned item holds the button as its custom view, already sized to its content.
    static std::shared_ptr<UIBarButtonItem> barButtonItemWithTitleTargetAction(const std::string& title, const void* target,
                                                                              UIControl::Action action);
    static std::shared_ptr<UIBarButtonItem> barButtonItemWithImageTargetAction(const std::shared_ptr<UIImage>& image,
                                                                              const void* target, UIControl::Action action);
    static std::shared_ptr<UIBarButtonItem> doneBarButtonItemWithTitleTargetAction(const std::string& title,
                                                                                  const void* target,
                                                                                  UIControl::Action action);
    static std::shared_ptr<UIBarButtonItem> doneBarButtonItemWithImageTargetAction(const std::shared_ptr<UIImage>& image,
                                                                                  const void* target,
                                                                                  UIControl::Action action);

    // Geometry, touch and accessibility.
    CGSize sizeThatFits(CGSize size) const override;
    // Does nothing unless the button is a toolbar button outside an iPad. It is the response to
    // the orientation notification and is also called when the flag is set.
    void adjustForOrientationIfNeeded();
    // The button when the point lies in the bounds grown by the extra tap margins. A hidden,
    // transparent or non-interactive button takes no taps, so they reach the views behind it.
    std::shared_ptr<UIView> hitTestWithEvent(CGPoint point, UIEvent* event) override;
    // Shared by hit testing and the touch handlers, so a button hidden in the middle of a touch
    // stops handling the rest of it.
    bool shouldIgnoreTouches() const;
    void setHighlighted(bool h) override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    bool isAccessibilityElement() const override { return true; }
    UIAccessibilityTraits accessibilityTraits() const override { return UIAccessibilityTraitButton; }
    std::string accessibilityHint() const override;

    void drawRect(CGRect rect) override;

    // The measured pieces of the content, shared by drawing and fitting (for subclasses and tests).
    struct ContentMetrics {
        bool hasImage = false;
        // The default applies unless an image stands without text, in which case measureContent
        // sets it to zero.
        CGFloat gap = 7;
        CGSize title{}, image{};
    };
    // Computes afresh on each call and caches nothing, so a changed font, title or image needs no
    // invalidation here.
    ContentMetrics measureContent() const;

protected:
    // Draws the button's own look into the context (drawRect calls it).
    void drawButtonInContext(CGContext& context, CGRect bounds);

private:
    void buttonDown();
    void buttonUp();

    std::optional<std::string> title_;
    std::shared_ptr<UIImage> image_;
    UIFont titleFont_;
    NSLineBreakMode lineBreakMode_ = NSLineBreakByTruncatingTail;
    // Three colours for each of three states. They have no initial value here; the constructor
    // fills them through the tint scheme.
    UIColorPtr textAndImageColor_, buttonBackgroundColor_, strokeColor_;
    UIColorPtr highlightedTextAndImageColor_, highlightedButtonBackgroundColor_, highlightedStrokeColor_;
    UIColorPtr disabledTextAndImageColor_, disabledButtonBackgroundColor_, disabledStrokeColor_;
    CGFloat strokeWidth_ = 2;
    HXCornerRadiuses cornerRadiuses_{3, 3, 3, 3};
    bool pillButton_ = false;
    CGFloat xPadding_ = 8, yPadding_ = 7;
    CGFloat leftIndent_ = 0, rightIndent_ = 0;
    // Zero on either side means that there is no override.
    CGSize sizeToFitOverride_{0, 0};
    UIEdgeInsets extraTapMargins_{0, 0, 0, 0};
    bool toolbarButton_ = false;
    bool delayEndTouch_ = false;
    // True only between a delayed release and the block that ends it; setHighlighted does nothing
    // during that time.
    bool ignoreHighlight_ = false;
    std::optional<std::string> accessibilityHintOverride_;
    std::optional<std::string> stringId_;
};

using HXButtonPtr = std::shared_ptr<HXButton>;
