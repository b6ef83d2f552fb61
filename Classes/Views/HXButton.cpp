/*
 * Keeps the button's look as plain fields and turns them into pixels only when drawing runs,
 * picking the highlighted, normal or disabled colours at that moment. One measuring step feeds
 * both fitting and drawing, so the two work from the same content sizes. A colour scheme
 * overwrites all nine colour fields, so single colours have to be adjusted after it, as the
 * done-button path does. Touch handlers and control events both lead to setHighlighted, which a
 * delayed release blocks for a short while. The bar-button factories configure first and fit last,
 * because the fitted size depends on font, title, image and padding.
 */
#include "Classes/Views/HXButton.h"

#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"

#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageDrawing.h"

#include <algorithm>
#include <cmath>

namespace {

// The new alpha replaces the colour's own rather than scaling it, so a tint with alpha 0.8 comes
// out at 0.6. A null colour stays null instead of being dereferenced.
UIColorPtr withAlpha(const UIColorPtr& c, double a) { return c ? c->colorWithAlphaComponent(a) : nullptr; }

bool isWhite(const UIColorPtr& c) { return c && c->isEqual(*UIColor::whiteColor()); }

// Light: a grey form above 0.9; a colour given by red, green and blue has no grey form.
bool isLight(const UIColorPtr& c) {
    double white = 0, alpha = 0;
    // The comparison is strict and a null colour counts as not light, so setButtonFillColor pairs
    // both a mid grey and a null fill with white text.
    return c && c->getWhiteAlpha(&white, &alpha) && white > 0.9;
}

UIColorPtr blue() { return UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1); }
UIColorPtr green() { return UIColor::colorWithRedGreenBlueAlpha(136 / 255.0, 202 / 255.0, 0, 1); }

}  // namespace

// The tint call fills all the colour fields, so a new button can be drawn without further setup.
// Redraw mode matters because the pill radius and the centring depend on the bounds: a resized
// button has to be drawn again, not stretched. It is not opaque, since the corners outside the
// rounded path are left unpainted.
HXButton::HXButton() : UIControl(CGRectZero), titleFont_(UIFont::systemFontOfSize(14)) {
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
    setContentMode(UIViewContentModeRedraw);
    setButtonTintColor(blue());
    // The button owns these actions, so they may refer to it directly.
    addTargetActionForControlEvents(this, [this](UIControl&, UIEvent*) { buttonDown(); }, UIControlEventTouchDown);
    addTargetActionForControlEvents(this, [this](UIControl&, UIEvent*) { buttonUp(); },
                                    UIControlEventTouchUpInside | UIControlEventTouchUpOutside);
}

// The toolbar observer captures this as a raw pointer, so it has to be gone before the object is.
// Removing by address alone is harmless for a button that never registered.
HXButton::~HXButton() { NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this)); }

std::shared_ptr<HXButton> HXButton::create() { return std::make_shared<HXButton>(); }

void HXButton::buttonDown() { setHighlighted(true); }
void HXButton::buttonUp() { setHighlighted(false); }

void HXButton::setTitle(std::optional<std::string> t) {
    title_ = std::move(t);
    setNeedsDisplay();
}
void HXButton::setImage(std::shared_ptr<UIImage> i) {
    image_ = std::move(i);
    setNeedsDisplay();
}
void HXButton::setTitleFont(UIFont f) {
    titleFont_ = std::move(f);
    setNeedsDisplay();
}

// Each generated setter changes one colour of one state and asks for a redraw. The other states
// keep their colours, so a complete change of look goes through setButtonTintColor or
// setButtonFillColor.
#define HX_COLOR_SETTER(Name, member) \
    void HXButton::Name(UIColorPtr c) { \
        member = std::move(c); \
        setNeedsDisplay(); \
    }
HX_COLOR_SETTER(setTextAndImageColor, textAndImageColor_)
HX_COLOR_SETTER(setButtonBackgroundColor, buttonBackgroundColor_)
HX_COLOR_SETTER(setStrokeColor, strokeColor_)
HX_COLOR_SETTER(setHighlightedTextAndImageColor, highlightedTextAndImageColor_)
HX_COLOR_SETTER(setHighlightedButtonBackgroundColor, highlightedButtonBackgroundColor_)
HX_COLOR_SETTER(setHighlightedStrokeColor, highlightedStrokeColor_)
HX_COLOR_SETTER(setDisabledTextAndImageColor, disabledTextAndImageColor_)
HX_COLOR_SETTER(setDisabledButtonBackgroundColor, disabledButtonBackgroundColor_)
HX_COLOR_SETTER(setDisabledStrokeColor, disabledStrokeColor_)
#undef HX_COLOR_SETTER

void HXButton::setStrokeWidth(CGFloat w) {
    strokeWidth_ = w;
    setNeedsDisplay();
}
void HXButton::setCornerRadiuses(HXCornerRadiuses r) {
    cornerRadiuses_ = r;
    setNeedsDisplay();
}
void HXButton::setCornerRadius(CGFloat r) { setCornerRadiuses({r, r, r, r}); }
void HXButton::setPillButton(bool p) {
    pillButton_ = p;
    // Switching the pill shape also resets the horizontal padding, to 9 or back to 8, so a custom
    // setXPadding has to come after this call. The stored corner radii are left alone and apply
    // again once the pill is switched off.
    xPadding_ = p ? 9 : 8;
    setNeedsDisplay();
}

void HXButton::setToolbarButton(bool t) {
    toolbarButton_ = t;
    auto& center = NSNotificationCenter::defaultCenter();
    // Removing first keeps a single registration when this is called with true several times, and
    // it is the whole of the work when the flag is turned off.
    center.removeObserver(static_cast<const void*>(this), UIApplicationDidChangeStatusBarOrientationNotification, nullptr);
    if (t) {
        center.addObserver(static_cast<const void*>(this), UIApplicationDidChangeStatusBarOrientationNotification, nullptr,
                           [this](const NSNotification&) { adjustForOrientationIfNeeded(); });
    }
    // This reads toolbarButton_, so the flag has to be stored before the call. On devices other
    // than an iPad it resizes the button at once, which makes later changes of title or padding
    // need another fit.
    adjustForOrientationIfNeeded();
    setNeedsDisplay();
}

// Outline scheme: text and stroke take the tint over a clear background, and pressing fills the
// shape with the tint and drops the stroke. The pressed text is white, except on a white tint,
// where it turns black to stay readable.
void HXButton::setButtonTintColor(const UIColorPtr& c) {
    textAndImageColor_ = c;
    buttonBackgroundColor_ = UIColor::clearColor();
    strokeColor_ = c;
    highlightedTextAndImageColor_ = isWhite(c) ? UIColor::blackColor() : UIColor::whiteColor();
    highlightedButtonBackgroundColor_ = c;
    highlightedStrokeColor_ = UIColor::clearColor();
    disabledTextAndImageColor_ = withAlpha(c, 0.6);
    disabledButtonBackgroundColor_ = UIColor::clearColor();
    disabledStrokeColor_ = withAlpha(c, 0.6);
    setNeedsDisplay();
}

// Filled scheme: the background takes the colour, and text and image take black on a light grey
// fill or white on the rest. Pressing swaps the two: the green fill has no grey form here, so it
// shows white on green at rest and green on white when pressed.
void HXButton::setButtonFillColor(const UIColorPtr& c) {
    bool light = isLight(c);
    auto contrast = light ? UIColor::blackColor() : UIColor::whiteColor();
    textAndImageColor_ = contrast;
    buttonBackgroundColor_ = c;
    strokeColor_ = UIColor::clearColor();
    highlightedTextAndImageColor_ = c;
    highlightedButtonBackgroundColor_ = contrast;
    highlightedStrokeColor_ = UIColor::clearColor();
    disabledTextAndImageColor_ = contrast->colorWithAlphaComponent(0.6);
    disabledButtonBackgroundColor_ = c;
    disabledStrokeColor_ = UIColor::clearColor();
}

void HXButton::configureHomeToolBarButton() { setButtonTintColor(UIColor::colorWithWhiteAlpha(0.7, 0.8)); }
void HXButton::configureTrayPillButton() {
    setButtonTintColor(UIColor::colorWithWhiteAlpha(0, 0.3));
    setPillButton(true);
}
void HXButton::configureGreenPillButton() {
    setButtonTintColor(green());
    setPillButton(true);
}
void HXButton::configureGreenFilledInPillButton() {
    setButtonFillColor(green());
    setPillButton(true);
}
void HXButton::configureFacebookPillButton() {
    setButtonFillColor(UIColor::colorWithRedGreenBlueAlpha(97 / 255.0, 122 / 255.0, 173 / 255.0, 1));
    setPillButton(true);
}
// The later tint replaces every colour that the tray preset has just set, so only the pill shape
// and its padding survive from that call.
void HXButton::configureSubtleTrayPillButton() {
    configureTrayPillButton();
    setButtonTintColor(UIColor::colorWithWhiteAlpha(0.8, 1));
    setPillButton(true);
}
void HXButton::configureLightPillButton() {
    configureTrayPillButton();
    setButtonTintColor(UIColor::colorWithWhiteAlpha(0, 0.2));
    setPillButton(true);
}
void HXButton::configureTopLitLightPillButton() {
    configureTrayPillButton();
    setButtonFillColor(UIColor::colorWithWhiteAlpha(0, 0.2));
    setPillButton(true);
}
void HXButton::configureDestructiveTrayPillButton() {
    setTitleFont(UIFont::boldSystemFontOfSize(14));
    setButtonFillColor(UIColor::colorWithRedGreenBlueAlpha(0.906, 0.09, 0.125, 1));
    setPillButton(true);
}
void HXButton::configureWarningPillButton() {
    setTitleFont(UIFont::boldSystemFontOfSize(14));
    setButtonFillColor(UIColor::colorWithRedGreenBlueAlpha(0.988, 0.675, 0.153, 1));
    setPillButton(true);
}
void HXButton::configureDarkHUDButton() {
    setTitleFont(UIFont::boldSystemFontOfSize(16));
    setButtonTintColor(UIColor::whiteColor());
    setCornerRadius(6);
}
void HXButton::configureDestructiveDarkHUDButton() {
    // The font and the corner radius come from the dark preset; the red tint then replaces its
    // white colours, so the pressed text becomes white instead of black.
    configureDarkHUDButton();
    setButtonTintColor(UIColor::redColor());
}
void HXButton::configureDestructive() { setButtonTintColor(UIColor::colorWithRedGreenBlueAlpha(0.8, 0.031, 0.078, 1)); }
void HXButton::configureNavigationBarButtonItem() {
    setTitleFont(UIFont::boldSystemFontOfSize(12));
    setButtonTintColor(UIColor::whiteColor());
}
void HXButton::configureTransparentButton() { setButtonTintColor(UIColor::whiteColor()); }

// Only the normal colours are set here; the highlighted and disabled ones stay as the last scheme
// left them. The fields are assigned directly because setImage and setPillButton already request
// the redraw.
void HXButton::configureRoundDeleteButtonWithImageSize(CGSize size) {
    buttonBackgroundColor_ = UIColor::blackColor();
    strokeColor_ = UIColor::clearColor();
    strokeWidth_ = 0;
    textAndImageColor_ = UIColor::whiteColor();
    setImage(UIImagePDFImageCreation::imageFromPDFNamedAtSize("deleteNoCircle.pdf", size));
    setPillButton(true);
}

std::shared_ptr<HXButton> HXButton::buttonForBarButtonItemWithTitleAndImageForTargetAction(
    const std::optional<std::string>& title, const std::shared_ptr<UIImage>& image, const void* target,
    UIControl::Action action) {
    auto button = create();
    button->configureNavigationBarButtonItem();
    // An empty action is not registered, so a caller may pass none and add its own later.
    if (action) button->addTargetActionForControlEvents(target, std::move(action), UIControlEventTouchUpInside);
    button->setTitle(title);
    button->setImage(image);
    button->setXPadding(6);
    button->setYPadding(8);
    // Comes last because it may fit the button immediately, and that fit needs the font, title,
    // image and padding already in place.
    button->setToolbarButton(true);
    return button;
}

namespace {
// The done look changes only the normal state: a green fill without a stroke. The pressed and
// disabled colours remain those of the white navigation-bar tint. The explicit fit is needed on an
// iPad, where setToolbarButton does not resize.
std::shared_ptr<UIBarButtonItem> wrap(const std::shared_ptr<HXButton>& button, bool done) {
    if (done) {
        button->setButtonBackgroundColor(green());
        button->setStrokeColor(UIColor::clearColor());
    }
    button->sizeToFit();
    return UIBarButtonItem::itemWithCustomView(button);
}
}  // namespace

std::shared_ptr<UIBarButtonItem> HXButton::barButtonItemWithTitleTargetAction(const std::string& title, const void* target,
                                                                              UIControl::Action action) {
    return wrap(buttonForBarButtonItemWithTitleAndImageForTargetAction(title, nullptr, target, std::move(action)), false);
}
std::shared_ptr<UIBarButtonItem> HXButton::barButtonItemWithImageTargetAction(const std::shared_ptr<UIImage>& image,
                                                                              const void* target, UIControl::Action action) {
    return wrap(buttonForBarButtonItemWithTitleAndImageForTargetAction(std::nullopt, image, target, std::move(action)),
                false);
}
std::shared_ptr<UIBarButtonItem> HXButton::doneBarButtonItemWithTitleTargetAction(const std::string& title,
                                                                                  const void* target,
                                                                                  UIControl::Action action) {
    return wrap(buttonForBarButtonItemWithTitleAndImageForTargetAction(title, nullptr, target, std::move(action)), true);
}
std::shared_ptr<UIBarButtonItem> HXButton::doneBarButtonItemWithImageTargetAction(const std::shared_ptr<UIImage>& image,
                                                                                  const void* target,
                                                                                  UIControl::Action action) {
    return wrap(buttonForBarButtonItemWithTitleAndImageForTargetAction(std::nullopt, image, target, std::move(action)),
                true);
}

HXButton::ContentMetrics HXButton::measureContent() const {
    ContentMetrics m;
    if (image_) {
        m.image = image_->size();
        // An image with no width or no height counts as absent, which sends drawing down the
        // title-only path.
        m.hasImage = m.image.width > 0 && m.image.height > 0;
    }
    // The gap separates the image from a title, so it goes when there is no text to separate. An
    // image 20 wide with padding 8 then fits in 20 + 0 + 16 = 36.
    if (m.hasImage && (!title_ || title_->empty())) m.gap = 0;
    if (title_) m.title = NSStringDrawing::sizeWithFont(*title_, titleFont_);
    return m;
}

CGSize HXButton::sizeThatFits(CGSize) const {
    // The override counts only when both sides are positive; a size with one side at zero is
    // ignored and the content is measured.
    if (sizeToFitOverride_.width > 0 && sizeToFitOverride_.height > 0) return sizeToFitOverride_;
    ContentMetrics m = measureContent();
    // With a title 40 wide, an image 16 wide, the gap of 7, padding 8 and no indents, the width is
    // 40 + 16 + 7 + 16 = 79. The size offered by the caller plays no part.
    CGFloat w = m.title.width + m.image.width + m.gap + 2 * xPadding_ + leftIndent_ + rightIndent_;
    CGFloat h = std::max(m.title.height, m.image.height) + 2 * yPadding_;
    // Toolbar buttons outside an iPad get a fixed height for the orientation, 24 in landscape and
    // 32 in portrait, whatever the content measures. An orientation that is neither keeps the
    // measured height.
    if (toolbarButton_ && !NSObjectHXAdditions::isIPad()) {
        switch (UIApplication::sharedApplication()->statusBarOrientation()) {
            case UIInterfaceOrientationLandscapeLeft:
            case UIInterfaceOrientationLandscapeRight: h = 24; break;
            case UIInterfaceOrientationPortrait:
            case UIInterfaceOrientationPortraitUpsideDown: h = 32; break;
            default: break;
        }
    }
    return {w, h};
}

void HXButton::adjustForOrientationIfNeeded() {
    if (toolbarButton_ && !NSObjectHXAdditions::isIPad()) sizeToFit();
}

std::shared_ptr<UIView> HXButton::hitTestWithEvent(CGPoint p, UIEvent*) {
    if (shouldIgnoreTouches()) return nullptr;
    CGRect b = bounds();
    // Margins of 10 on all sides turn bounds of 40 by 30 at the origin into an area of 60 by 50
    // starting at -10, -10.
    CGRect area = CGRectMake(b.origin.x - extraTapMargins_.left, b.origin.y - extraTapMargins_.top,
                             b.size.width + extraTapMargins_.left + extraTapMargins_.right,
                             b.size.height + extraTapMargins_.top + extraTapMargins_.bottom);
    return CGRectContainsPoint(area, p) ? sharedAs<UIView>() : nullptr;
}

// The enabled flag is not tested, so a disabled button still takes the hit and does not let it
// through to the views behind. Only an alpha of exactly zero counts as transparent.
bool HXButton::shouldIgnoreTouches() const { return isHidden() || alpha() == 0 || !isUserInteractionEnabled(); }

void HXButton::setHighlighted(bool h) {
    // While a delayed release is pending, highlight changes are dropped in both directions,
    // including the one buttonUp makes.
    if (ignoreHighlight_) return;
    UIControl::setHighlighted(h);
    setNeedsDisplay();
}

void HXButton::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    if (shouldIgnoreTouches()) return;
    setHighlighted(true);
    UIControl::touchesBegan(touches, event);
    setNeedsDisplay();
}

void HXButton::touchesMoved(const UITouchSet& touches, UIEvent* event) {
    if (shouldIgnoreTouches()) return;
    UIControl::touchesMoved(touches, event);
}

void HXButton::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
    if (shouldIgnoreTouches()) return;
    setHighlighted(false);
    UIControl::touchesCancelled(touches, event);
    setNeedsDisplay();
}

void HXButton::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    if (shouldIgnoreTouches()) return;
    if (!delayEndTouch_) {
        UIControl::touchesEnded(touches, event);
        setHighlighted(false);
        setNeedsDisplay();
        return;
    }
    // Has to be set before the base class handles the release, because the touch-up event runs
    // buttonUp, which would otherwise end the pressed look at once.
    ignoreHighlight_ = true;
    UIControl::touchesEnded(touches, event);
    // The pressed look lingers; the block keeps the button alive until it has run.
    auto self = sharedAs<HXButton>();
    NSObjectHXAdditions::performBlockAfterDelay(
        [self, raw = this] {
            // The block is lifted first; in the other order setHighlighted would return early and
            // the button would stay pressed.
            raw->ignoreHighlight_ = false;
            raw->setHighlighted(false);
            raw->setNeedsDisplay();
        },
        0.3);
}

std::string HXButton::accessibilityHint() const {
    // An override that is set but empty still wins over the title.
    if (accessibilityHintOverride_) return *accessibilityHintOverride_;
    return title_.value_or("");
}

void HXButton::drawRect(CGRect rect) {
    auto context = UIGraphicsGetCurrentContext();
    if (!context) return;
    // The full bounds are passed instead of the dirty rectangle, since centring and the pill
    // radius need the whole size.
    drawButtonInContext(*context, bounds());
}

void HXButton::drawButtonInContext(CGContext& ctx, CGRect b) {
    CGFloat x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
    // The indents narrow the painted shape only: bounds 100 wide with a left indent of 10 give a
    // shape from 10 to 100.
    CGRect shape = CGRectMake(x + leftIndent_, y, w - leftIndent_ - rightIndent_, h);
    CGFloat x1 = shape.origin.x, w1 = shape.size.width;

    HXCornerRadiuses radii = cornerRadiuses_;
    if (pillButton_) {
        // Half the height makes the ends round; a height of 33 gives a radius of 16.
        CGFloat r = std::floor(h * 0.5);
        radii = {r, r, r, r};
    }
    auto path = UIViewHXAdditions::newRoundedPathForRectWithCornerRadiuses(shape, radii);
    ctx.saveGState();
    ctx.clipToPath(*path);

    UIColorPtr text, background, stroke;
    // Highlighted is tested first, so it wins over disabled when both hold.
    if (isHighlighted()) {
        text = highlightedTextAndImageColor_;
        background = highlightedButtonBackgroundColor_;
        stroke = highlightedStrokeColor_;
    } else if (isEnabled()) {
        text = textAndImageColor_;
        background = buttonBackgroundColor_;
        stroke = strokeColor_;
    } else {
        text = disabledTextAndImageColor_;
        background = disabledButtonBackgroundColor_;
        stroke = disabledStrokeColor_;
    }
    if (background) {
        ctx.setFillColor(background->CGColor());
        ctx.fillRect(shape);
    }
    if (stroke) {
        // Under the clip only the inner half of the stroke shows.
        ctx.setStrokeColor(stroke->CGColor());
        // The stroke is centred on the path, so the default width of 2 leaves 1 visible inside the
        // clip.
        ctx.setLineWidth(strokeWidth_);
        ctx.beginPath();
        ctx.addPath(*path);
        ctx.strokePath();
    }

    ContentMetrics m = measureContent();
    CGFloat tw = m.title.width, th = m.title.height, iw = m.image.width, ih = m.image.height;
    CGFloat cw = tw + iw + m.gap, ch = std::max(th, ih);
    // Limits the content to the space between the paddings. In a shape 100 wide with padding 8, a
    // title of 90, an image of 16 and the gap of 7 make 113, cut to 84. The image then starts at
    // 8, the title at 31 with 61 of width, and it ends at 92, exactly at the right padding.
    if (title_ && !title_->empty() && cw > w1 - 2 * xPadding_) cw = w1 - 2 * xPadding_;
    // Replaces the fill colour left by the background, so the title is not drawn in the colour
    // behind it.
    if (text) ctx.setFillColor(text->CGColor());

    if (m.hasImage) {
        CGFloat cx = x1 + std::floor((w1 - cw) * 0.5);
        if (title_) {
            NSStringDrawing::drawInRectWithFont(ctx, *title_,
                                                CGRectMake(cx + iw + m.gap, std::floor((h - th) * 0.5),
                                                           w1 - iw - m.gap - 2 * xPadding_, th),
                                                titleFont_, lineBreakMode_, NSTextAlignmentLeft);
        }
        CGFloat iy = (title_ && title_->empty()) ? std::floor((h - ih) * 0.5) : y + std::floor((h - ch) * 0.5);
        // A template image takes its colour from the text colour, so without one it is left out.
        if (text) UIImageDrawing::drawTemplateInRect(image_, CGRectMake(cx, iy, iw, ih), *text);
    } else if (title_) {
        NSStringDrawing::drawInRectWithFont(ctx, *title_,
                                            CGRectMake(x1 + xPadding_, std::floor((h - th) * 0.5), w1 - 2 * xPadding_, th),
                                            titleFont_, lineBreakMode_, NSTextAlignmentCenter);
    }
    // Undoes the clip and the colours, which would otherwise affect whatever is drawn next in the
    // same context.
    ctx.restoreGState();
}
