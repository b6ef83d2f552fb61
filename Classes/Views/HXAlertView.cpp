/*
 * Shows a small message box in its own window above the app: text with an optional image, spinner
 * or buttons. A show function gets a box from makeBox(), fills it and calls showWithTimeout(),
 * which sizes it, bounces it in and, for a positive time, schedules hide(). While it is up, the
 * replace functions swap its content and refit it in place, so a spinner can turn into a result.
 * Closing runs through hide(), whose animation ends in hided(), where the window goes and the
 * single place on screen is freed. That place is a plain global without a lock, so these calls
 * belong on UIKit's main thread.
 */
#include "Classes/Views/HXAlertView.h"

#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIToolbar+iOS6FlatToolbar.h"
#include "Classes/Views/UIView+HXAdditions.h"

#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace {
// The box on screen, from its construction to the end of its hiding. Only that box clears it, so a
// box hidden twice, or hiding late, never frees the place of a newer one.
const HXAlertView* gBoxOnScreen = nullptr;

CGRect screenBounds() { return UIScreen::mainScreen()->bounds(); }
}  // namespace

bool HXAlertView::isBoxOnScreen() { return gBoxOnScreen != nullptr; }
const HXAlertView* HXAlertView::boxOnScreen() { return gBoxOnScreen; }
// This forgets the box but hides nothing. A box still up keeps running, and when it ends, its own
// comparison with the global finds no match and changes nothing.
void HXAlertView::resetForTesting() { gBoxOnScreen = nullptr; }

HXAlertView::HXAlertView() : UIToolbar(CGRectZero) {}

HXAlertView::~HXAlertView() {
    // The orientation observer captures this as a raw pointer, so it has to be removed before the
    // object is gone.
    NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    cancelPreviousPerformRequests(static_cast<const void*>(this));
    // hided() normally frees the place. This covers a box destroyed without getting that far;
    // otherwise makeBox() would go on returning null.
    if (gBoxOnScreen == this) gBoxOnScreen = nullptr;
}

// Building takes two steps because construct() calls sharedAs(), which needs a shared pointer that
// already owns the object, and inside the constructor there is none. The result is null while
// another box is up, including the 0.2 seconds in which it zooms out, so callers have to check it.
std::shared_ptr<HXAlertView> HXAlertView::makeBox() {
    if (gBoxOnScreen) return nullptr;
    auto box = std::make_shared<HXAlertView>();
    box->construct();
    return box;
}

void HXAlertView::construct() {
    setBarStyle(UIBarStyleDefault);
    if (NSObjectHXAdditions::isIOS7OrHigher()) {
        setBarTintColor(UIColor::whiteColor());
        UIToolbariOS6FlatToolbar::flattenToolbarWithColor(*this, UIColor::colorWithWhiteAlpha(1, 0.6));
    } else {
        UIToolbariOS6FlatToolbar::flattenToolbarWithColor(*this, UIColor::whiteColor());
    }
    CGRect screen = screenBounds();
    alertWindow_ = UIWindow::create(screen);
    alertWindow_->setWindowLevel(UIWindowLevelStatusBar);
    alertWindow_->setBackgroundColor(UIColor::clearColor());
    alertWindow_->setAlpha(1);

    alertWrapper_ = UIView::create();
    alertWrapper_->setBackgroundColor(UIColor::whiteColor());
    alertWrapper_->layer()->setCornerRadius(10);
    alertWrapper_->setClipsToBounds(true);

    // Added before the wrapper, so it lies behind the box and dims the app without dimming the
    // box.
    vignetteView_ = HXView::create(alertWindow_->bounds());
    vignetteView_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0, 0.2));
    alertWindow_->addSubview(vignetteView_);

    // A provisional frame: sizeThatFits() measures the label again at a width of 260 before it is
    // placed.
    messageLabel_ = UILabel::create(CGRectMake(0, 0, screen.size.width - 70, screen.size.height - 70));
    messageLabel_->setFont(UIFont::systemFontOfSize(18));
    messageLabel_->setTextColor(UIColor::blackColor());
    messageLabel_->setTextAlignment(NSTextAlignmentCenter);
    messageLabel_->setNumberOfLines(0);
    messageLabel_->setBackgroundColor(UIColor::clearColor());
    messageLabel_->setHidden(true);
    addSubview(messageLabel_);

    imageView_ = UIImageView::create(CGRectZero);
    imageView_->setBackgroundColor(UIColor::clearColor());
    imageView_->setHidden(true);
    addSubview(imageView_);

    auto makeButton = [this](const UIColorPtr& tint, bool confirm) {
        auto b = HXButton::create();
        b->setButtonTintColor(tint);
        b->setPillButton(true);
        b->setTitleFont(UIFont::systemFontOfSize(16));
        b->setHidden(true);
        // The box owns its buttons, so their actions may refer to it directly.
        b->addTargetActionForControlEvents(this, [this, confirm](UIControl&, UIEvent*) {
            if (confirm) confirmButtonHit();
            else cancelButtonHit();
        }, UIControlEventTouchUpInside);
        addSubview(b);
        return b;
    };
    cancelButton_ = makeButton(UIColor::darkGrayColor(), false);
    confirmButton_ = makeButton(UIColor::colorWithRedGreenBlueAlpha(0.369, 0.604, 0.114, 1.0), true);

    tap_ = UITapGestureRecognizer::create([this](UIGestureRecognizer& g) {
        if (g.state() == UIGestureRecognizerStateEnded) maybeHide();
    });
    tap_->setDelegate(std::static_pointer_cast<UIGestureRecognizerDelegate>(sharedAs<HXAlertView>()));
    addGestureRecognizer(tap_);

    // The wrapper, not the box, carries the zoom and the fade, so the box's frame can simply equal
    // the wrapper's bounds.
    alertWrapper_->addSubview(sharedAs<UIView>());
    alertWindow_->addSubview(alertWrapper_);
    // This takes key status away from the app's own window; hided() has to hand it back.
    alertWindow_->makeKeyAndVisible();

    willHide_ = false;
    gBoxOnScreen = this;
    UIViewHXAdditions::addMotionTilt(*this, 7);
    NSNotificationCenter::defaultCenter().addObserver(static_cast<const void*>(this),
                                                      UIApplicationDidChangeStatusBarOrientationNotification, nullptr,
                                                      [this](const NSNotification&) { adjustForOrientationIfNeeded(); });
}

std::shared_ptr<HXAlertView> HXAlertView::showAlertMessageWithImageAndHideAfter(const std::string& text,
                                                                               std::shared_ptr<UIImage> image,
                                                                               double seconds) {
    auto box = makeBox();
    if (!box) return nullptr;
    box->setMessage(text);
    if (image) {
        box->imageView_->setImage(image);
        box->imageView_->setHidden(false);
    }
    box->showWithTimeout(seconds);
    return box;
}

std::shared_ptr<HXAlertView> HXAlertView::showWorkingMessage(const std::string& text) {
    auto box = makeBox();
    if (!box) return nullptr;
    auto spinner = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleGray);
    spinner->startAnimating();
    box->setView(spinner);
    box->setMessage(text);
    // A time of 0 schedules no hide and leaves willHide_ false, so neither the clock nor a tap
    // closes the box. It stays until its content is replaced with a timed message or something
    // calls hide().
    box->showWithTimeout(0);
    return box;
}

std::shared_ptr<HXAlertView> HXAlertView::showGenericWorkingMessage() {
    return showWorkingMessage(NSLocalizedString("working-label"));
}

std::shared_ptr<HXAlertView>
HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
    const std::string& text, std::shared_ptr<UIImage> image, const std::string& cancelText, Block cancelBlock,
    const std::string& confirmText, Block confirmBlock, bool confirmIsDestructive) {
    auto box = makeBox();
    if (!box) return nullptr;
    if (image) {
        box->imageView_->setImage(image);
        box->imageView_->setHidden(false);
    }
    box->setMessage(text);
    // An empty text leaves its button hidden, and both sizeThatFits() and layoutSubviews() skip
    // hidden parts. Passing only one of the two texts therefore gives a single button across the
    // full width.
    if (!confirmText.empty()) {
        box->confirmButton_->setTitle(confirmText);
        box->confirmButton_->setHidden(false);
        if (confirmIsDestructive) box->confirmButton_->configureDestructive();
    }
    if (!cancelText.empty()) {
        box->cancelButton_->setTitle(cancelText);
        box->cancelButton_->setHidden(false);
    }
    if (cancelBlock) box->cancelBlock_ = std::move(cancelBlock);
    if (confirmBlock) box->confirmBlock_ = std::move(confirmBlock);
    box->showWithTimeout(0);
    return box;
}

void HXAlertView::setMessage(const std::string& text) {
    if (text.empty()) {
        messageLabel_->setText("");
        messageLabel_->setHidden(true);
    } else {
        messageLabel_->setText(text);
        messageLabel_->setHidden(false);
    }
}

// A hidden label and an empty text both give nullopt, so a box without a message compares as
// unchanged before and after a button's block.
std::optional<std::string> HXAlertView::messageText() const {
    if (messageLabel_->isHidden() || messageLabel_->text().empty()) return std::nullopt;
    return messageLabel_->text();
}

// Setting a transform replaces the old one whole, so each zoom step has to include the rotation
// again; a bare scale would turn the box back to portrait in the middle of the bounce.
CGAffineTransform HXAlertView::wrapperTransform(CGFloat scale) const {
    return CGAffineTransformRotate(CGAffineTransformMakeScale(scale, scale),
                                   UIViewHXAdditions::radiansForCurrentOrientation());
}

// Gives the wrapper the largest allowed frame, measures the visible content, then shrinks the
// wrapper to it and centres it. It reads alertWindow_, which hided() clears, so it is valid only
// while the window exists.
void HXAlertView::fitAndCenter() {
    CGRect screen = screenBounds();
    alertWrapper_->setFrame(CGRectMake(0, 0, screen.size.width - 40, screen.size.height - 40));
    setFrame(alertWrapper_->bounds());
    CGSize s = sizeThatFits(CGSizeMake(screen.size.width - 40, screen.size.height - 40));
    // The measured size is in the box's own axes, the wrapper's frame in the window's. In
    // landscape the wrapper is turned a quarter, so a box 240 wide and 122 high needs a frame 122
    // wide and 240 high.
    if (NSObjectHXAdditions::isCurrentlyLandscape()) std::swap(s.width, s.height);
    CGFloat w = s.width, h = s.height;
    // Odd sizes become even so that the centre falls on a whole point. A width of 291 becomes 292,
    // which in a window 320 wide gives x = 14 and a centre at 160. A fractional size such as 291.5
    // is left alone.
    if (std::fmod(w, 2) == 1) w += 1;
    if (std::fmod(h, 2) == 1) h += 1;
    CGRect win = alertWindow_->bounds();
    alertWrapper_->setFrame(CGRectMake(std::floor((win.size.width - w) / 2), std::floor((win.size.height - h) / 2), w, h));
    setFrame(alertWrapper_->bounds());
    layoutIfNeeded();
}

void HXAlertView::showWithTimeout(double t) {
    // The fitting is done at full scale with the rotation in place, because the frame set there is
    // seen through the transform. Only afterwards is the wrapper shrunk to 0.01 as the start of
    // the zoom.
    alertWrapper_->setTransform(wrapperTransform(1));
    fitAndCenter();
    willHide_ = t > 0;
    alertWrapper_->setTransform(wrapperTransform(0.01));
    alertWrapper_->setAlpha(0);
    vignetteView_->setAlpha(0);
    // The animation closures share ownership, so the box lives through its bounce even if the
    // caller drops the returned pointer.
    auto self = sharedAs<HXAlertView>();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.28, 0, UIViewAnimationOptionAllowUserInteraction,
        [self] {
            self->vignetteView_->setAlpha(1);
            self->alertWrapper_->setAlpha(1);
        },
        nullptr);
    // The zoom overshoots to 1.1, dips to 0.9 and settles at 1.0, each step started by the end of
    // the one before. The steps take 0.16, 0.06 and 0.06 seconds, together the 0.28 of the fade
    // above.
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.16, 0, UIViewAnimationOptionAllowUserInteraction,
        [self] { self->alertWrapper_->setTransform(self->wrapperTransform(1.1)); },
        [self, t](bool) {
            // A box asked to hide during its bounce stops bouncing, so its zoom out is left alone.
            if (self->hiding_ || self->hidden_) return;
            UIView::animateWithDurationDelayOptionsAnimationsCompletion(
                0.06, 0, UIViewAnimationOptionAllowUserInteraction,
                [self] { self->alertWrapper_->setTransform(self->wrapperTransform(0.9)); },
                [self, t](bool) {
                    if (self->hiding_ || self->hidden_) return;
                    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
                        0.06, 0, UIViewAnimationOptionAllowUserInteraction,
                        [self] { self->alertWrapper_->setTransform(self->wrapperTransform(1.0)); },
                        [self, t](bool) {
                            if (self->hiding_ || self->hidden_) return;
                            // Snaps the settled frame outwards to whole points, so nothing is cut
                            // off. With x = 14.4 and a width of 290.2 the edges 14.4 and 304.6
                            // become 14 and 305, a width of 291.
                            CGRect f = self->alertWrapper_->frame();
                            CGFloat x0 = std::floor(f.origin.x), y0 = std::floor(f.origin.y);
                            CGFloat x1 = std::ceil(f.origin.x + f.size.width), y1 = std::ceil(f.origin.y + f.size.height);
                            self->alertWrapper_->setFrame(CGRectMake(x0, y0, x1 - x0, y1 - y0));
                            // The clock starts after the bounce, so a t of 2 begins hiding about
                            // 2.28 seconds after the call.
                            if (t > 0) {
                                // The scheduled hide keeps the box alive until it runs.
                                performAfterDelay(static_cast<const void*>(self.get()), "hide", t, [self] { self->hide(); });
                            }
                        });
                });
        });
}

void HXAlertView::hide() {
    // A box hides once; a second hide (a tap racing the scheduled one) does nothing.
    if (hiding_ || hidden_) return;
    hiding_ = true;
    // A pending request is found by this pointer and the name "hide", so code that schedules one
    // must use the same pair. Without the cancel, a box closed by a tap would still be held by the
    // waiting closure until its time ran out.
    cancelPreviousPerformRequests(static_cast<const void*>(this), "hide", nullptr);
    auto self = sharedAs<HXAlertView>();
    // The fade takes half as long as the zoom, so the box is already invisible well before it
    // reaches 2.5 times its size.
    UIView::animateWithDurationAnimations(0.1, [self] {
        self->alertWrapper_->setAlpha(0);
        self->vignetteView_->setAlpha(0);
    });
    UIView::animateWithDurationAnimationsCompletion(
        0.2, [self] { self->alertWrapper_->setTransform(self->wrapperTransform(2.5)); },
        [self](bool) { self->hided(); });
}

// Called from the completion closure in hide(), which still holds the box, so leaving the wrapper
// cannot destroy it halfway through. hidden_ stays set, which makes later hide() calls and
// leftover bounce steps return at once.
void HXAlertView::hided() {
    if (hidden_) return;
    hidden_ = true;
    hiding_ = false;
    removeFromSuperview();
    auto app = UIApplication::sharedApplication();
    if (auto d = app->delegate()) {
        if (auto w = d->window()) w->makeKeyWindow();
    }
    if (alertWindow_) {
        alertWindow_->setHidden(true);
        alertWindow_ = nullptr;
    }
    // Freed last, so makeBox() cannot put up a new box before this one's window is gone.
    if (gBoxOnScreen == this) gBoxOnScreen = nullptr;
}

// Hiding matters as much as emptying, since measuring and layout go by the hidden flags. The
// buttons disappear too, but their stored blocks are kept.
void HXAlertView::clearContent() {
    imageView_->setImage(nullptr);
    imageView_->setHidden(true);
    messageLabel_->setText("");
    messageLabel_->setHidden(true);
    cancelButton_->setTitle(std::nullopt);
    cancelButton_->setHidden(true);
    confirmButton_->setTitle(std::nullopt);
    confirmButton_->setHidden(true);
    if (view_) view_->removeFromSuperview();
    view_ = nullptr;
}

void HXAlertView::setView(std::shared_ptr<UIView> view) {
    // Passing the same view again leaves it where it is; passing null just removes the old one.
    if (view_ && view_ != view) view_->removeFromSuperview();
    view_ = std::move(view);
    if (view_) {
        CGRect screen = screenBounds();
        view_->setFrame(CGRectMake(0, 0, screen.size.width - 70, screen.size.height - 70));
        addSubview(view_);
    }
}

void HXAlertView::replaceMessageWithImageAndHideAfter(const std::string& text, std::shared_ptr<UIImage> image,
                                                      double seconds) {
    clearContent();
    setMessage(text);
    if (image) {
        imageView_->setImage(image);
        imageView_->setHidden(false);
    }
    // The new size appears at once, even when the caller is inside an animation block.
    UIView::performWithoutAnimation([this] { fitAndCenter(); });
    // A positive time replaces a pending hide, so the new content gets its full time: a box due to
    // close in 0.2 seconds and given 1.5 stays for 1.5. With 0, a hide already pending keeps its
    // time.
    if (seconds > 0 && !hiding_ && !hidden_) {
        // Taken before the cancel, because the request being dropped holds a reference to the box
        // as well.
        auto self = sharedAs<HXAlertView>();
        cancelPreviousPerformRequests(static_cast<const void*>(this), "hide", nullptr);
        performAfterDelay(static_cast<const void*>(this), "hide", seconds, [self] { self->hide(); });
    }
}

void HXAlertView::replaceMessageWithViewAndHideAfter(const std::string& text, std::shared_ptr<UIView> view,
                                                     double seconds) {
    clearContent();
    setMessage(text);
    setView(std::move(view));
    UIView::performWithoutAnimation([this] { fitAndCenter(); });
    if (seconds > 0 && !hiding_ && !hidden_) {
        auto self = sharedAs<HXAlertView>();
        cancelPreviousPerformRequests(static_cast<const void*>(this), "hide", nullptr);
        performAfterDelay(static_cast<const void*>(this), "hide", seconds, [self] { self->hide(); });
    }
}

void HXAlertView::replaceWithWorkingMessage(const std::string& text) {
    auto spinner = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleWhiteLarge);
    spinner->setColor(UIColor::darkGrayColor());
    spinner->startAnimating();
    replaceMessageWithViewAndHideAfter(text, spinner, 0);
}

void HXAlertView::replaceWithSuccessMessageAndHideAfter(const std::string& text, double seconds) {
    auto icon = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "done.pdf", {38, 45}, UIColor::colorWithRedGreenBlueAlpha(0.369, 0.604, 0.114, 1));
    replaceMessageWithImageAndHideAfter(text, icon, seconds);
}

void HXAlertView::replaceWithGenericSuccessMessage() {
    replaceWithSuccessMessageAndHideAfter(NSLocalizedString("status-generic-success"), 0.7);
}

void HXAlertView::replaceWithFailMessageAndHideAfter(const std::string& text, double seconds) {
    auto icon = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "deleteNoCircle.pdf", {41, 41}, UIColor::colorWithRedGreenBlueAlpha(0.847, 0.051, 0.106, 1));
    replaceMessageWithImageAndHideAfter(text, icon, seconds);
}

void HXAlertView::replaceWithGenericFailMessage() {
    replaceWithFailMessageAndHideAfter(NSLocalizedString("status-generic-failure"), 1.5);
}

// Although const, this resizes the subviews, and layoutSubviews() then reads the sizes left in
// their frames. After a change of content it therefore has to run before layout, as fitAndCenter()
// does. The width is that of the widest part, the height the sum of the parts, plus a margin of 15
// on each side.
CGSize HXAlertView::sizeThatFits(CGSize s) const {
    CGFloat w = 0, h = 0;
    bool confirm = !confirmButton_->isHidden(), cancel = !cancelButton_->isHidden();
    // Two buttons need a base width to share. On a phone screen 320 wide, fitAndCenter() passes
    // 280, which leaves 210.
    if (confirm && cancel) w = NSObjectHXAdditions::isIPad() ? 280 : s.width - 70;
    if (!imageView_->isHidden()) {
        imageView_->sizeToFit();
        w = std::max(w, imageView_->frame().size.width);
        h = imageView_->frame().size.height + 10;
    }
    if (view_) {
        view_->sizeToFit();
        w = std::max(w, view_->frame().size.width);
        h += view_->frame().size.height + 10;
    }
    if (!messageLabel_->isHidden()) {
        // The height of 10000 is only a generous limit: with no cap on lines, the text wraps at
        // 260 and sizeToFit() trims the rest.
        messageLabel_->setFrame(CGRectMake(0, 0, 260, 10000));
        messageLabel_->sizeToFit();
        w = std::max(w, messageLabel_->frame().size.width);
        h += messageLabel_->frame().size.height;
    }
    confirmButton_->sizeToFit();
    cancelButton_->sizeToFit();
    // Side by side, each button gets half the width after a gap of 10. At w = 210 that is 100, so
    // buttons of 80 and 90 share a row, while one of 120 forces two rows.
    bool stacked = confirm && cancel &&
                   (confirmButton_->frame().size.width > (w - 10) / 2 || cancelButton_->frame().size.width > (w - 10) / 2);
    if (confirm) {
        w = std::max(w, confirmButton_->frame().size.width);
        // A row is a button 38 high and a gap of 10. A cancel button adds its own row only when it
        // stands alone or is stacked.
        h += 48;
    }
    if (cancel) {
        w = std::max(w, cancelButton_->frame().size.width);
        if (!confirm || stacked) h += 48;
    }
    return {w + 30, h + 30};
}

// Places the parts from top to bottom, using the same gaps as sizeThatFits(). For a 200 by 44
// message and two short buttons in a box 240 by 122, the label goes to x = 20, y = 15 and the
// buttons to y = 69. They end at 107, leaving the margin of 15.
void HXAlertView::layoutSubviews() {
    UIToolbar::layoutSubviews();
    CGFloat W = bounds().size.width;
    CGFloat y = 15;
    if (!imageView_->isHidden()) {
        CGSize is = imageView_->frame().size;
        imageView_->setFrame(CGRectMake(std::floor((W - is.width) / 2), 15, is.width, is.height));
        y = 15 + is.height + 10;
    }
    if (view_) {
        CGSize vs = view_->frame().size;
        view_->setFrame(CGRectMake(std::floor((W - vs.width) / 2), y, vs.width, vs.height));
        y += vs.height + 10;
    }
    if (!messageLabel_->isHidden()) {
        CGSize ls = messageLabel_->frame().size;
        messageLabel_->setFrame(CGRectMake(std::floor((W - ls.width) / 2), y, ls.width, ls.height));
        y += ls.height + 10;
    }
    bool confirm = !confirmButton_->isHidden(), cancel = !cancelButton_->isHidden();
    CGFloat b = W - 30;
    bool shareRow = false;
    // The choice holds when layout runs again without measuring: shared buttons were given at most
    // this width, and stacked ones the full width, which is over the limit.
    if (confirm && cancel && confirmButton_->frame().size.width <= (b - 10) / 2 &&
        cancelButton_->frame().size.width <= (b - 10) / 2) {
        b = std::floor((b - 10) / 2);
        shareRow = true;
    }
    if (confirm) {
        if (shareRow) {
            // Confirm takes the right half. With W = 240, b is 100, so cancel spans 15 to 115 and
            // confirm 125 to 225.
            confirmButton_->setFrame(CGRectMake(15 + b + 10, y, b, 38));
        } else {
            confirmButton_->setFrame(CGRectMake(15, y, b, 38));
            if (cancel) y += 38 + 10;
        }
    }
    if (cancel) cancelButton_->setFrame(CGRectMake(15, y, b, 38));
}

// The box closes unless the block changed its message. A block that swaps in a working or result
// message thus keeps the box up, but one that sets the same text again counts as unchanged. The
// local self keeps the box alive while the block runs.
void HXAlertView::cancelButtonHit() {
    auto self = sharedAs<HXAlertView>();
    auto before = messageText();
    if (cancelBlock_) cancelBlock_(*this);
    if (messageText() == before) hide();
}

void HXAlertView::confirmButtonHit() {
    auto self = sharedAs<HXAlertView>();
    auto before = messageText();
    if (confirmBlock_) confirmBlock_(*this);
    if (messageText() == before) hide();
}

// Taps close only a box shown with a positive time; one that waits for an answer or for work
// ignores them. Replacing the content does not alter willHide_.
void HXAlertView::maybeHide() {
    if (!willHide_) return;
    cancelPreviousPerformRequests(static_cast<const void*>(this), "hide", nullptr);
    hide();
}

void HXAlertView::adjustForOrientationIfNeeded() {
    // Held by the closure so that the box outlives the 0.2 second turn.
    auto self = sharedAs<HXAlertView>();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.2, 0, UIViewAnimationOptionAllowUserInteraction,
        [self] { self->setTransform(CGAffineTransformMakeRotation(UIViewHXAdditions::radiansForCurrentOrientation())); },
        nullptr);
}
