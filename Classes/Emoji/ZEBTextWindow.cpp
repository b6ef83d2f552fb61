/*
 * Draws and drives a small lens that floats above the text being edited. showFromViewRect makes
 * the lens view that fits type_ and grows it into place; when that animation ends showing_ turns
 * true, and from then on renderWithContentViewFromRect moves the lens and hands it a fresh picture
 * of the content view, which the lens paints between its back and highlight pictures. hide shrinks
 * the lens, drops it and clears showing_, so the next show starts with a new one.
 */
#include "Classes/Emoji/ZEBTextWindow.h"

#include "Classes/Emoji/ZEBCaretView.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/CATransform3D.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UIScreen.h"

#include <cmath>

ZEBLensView::ZEBLensView(CGSize size, std::string pictures) : UIView(CGRectMake(0, 0, size.width, size.height)), pictures_(std::move(pictures)) {
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
}

void ZEBLensView::setContentImage(std::shared_ptr<UIImage> image) {
    contentImage_ = std::move(image);
    setNeedsDisplay();
}

void ZEBLensView::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    UIImageDrawing::drawInRect(UIImage::imageNamed(pictures_ + "-lo"), b);
    if (contentImage_) {
        auto mask = UIImage::imageNamed(pictures_ + "-mask");
        ctx->saveGState();
        if (mask && mask->CGImage()) {
            // Images are placed first row at the rect's maximum y: flip so that the mask stands upright.
            ctx->translateCTM(0, b.size.height);
            ctx->scaleCTM(1, -1);
            ctx->clipToMask(b, *mask->CGImage());
            // Undoes the flip while the clip stays in force: with a height of 127, y 10 became 117
            // and now goes back to 10, so the content picture is drawn upright.
            ctx->translateCTM(0, b.size.height);
            ctx->scaleCTM(1, -1);
        }
        UIImageDrawing::drawInRect(contentImage_, b);
        // Drops the clip so that the highlight is drawn over the whole lens.
        ctx->restoreGState();
    }
    UIImageDrawing::drawInRect(UIImage::imageNamed(pictures_ + "-hi"), b);
}

ZEBTextWindow::ZEBTextWindow(CGRect frame) : UIWindow(frame) {
    setBackgroundColor(UIColor::clearColor());
    setOpaque(false);
    setUserInteractionEnabled(false);
}

void ZEBTextWindow::showFromViewRect(const std::shared_ptr<UIView>& v, CGRect r) {
    if (showing_) return;
    // type_ picks the lens only while view is empty, so setType must come before the show.
    if (!view) {
        view = type_ == 1 ? std::static_pointer_cast<ZEBLensView>(std::make_shared<ZEBMagnifyView>())
                          : std::static_pointer_cast<ZEBLensView>(std::make_shared<ZEBLoupeView>());
        addSubview(view);
    }
    CGSize s = view->bounds().size;
    CGFloat sx = v->superview() ? v->superview()->frame().origin.x : 0;
    CGFloat sy = v->superview() ? v->superview()->frame().origin.y : 0;
    CGFloat x = std::floor(CGRectGetMinX(r) - s.width / 2 - sx);
    CGFloat y = std::floor(CGRectGetMinY(r) - s.height + sy);
    if (type_ == 1) {
        y = std::max<CGFloat>(y + 8, 0);
        x += 2;
    } else {
        // With sy 0, a loupe for a rect at y 300 lands at 300 - 127 - 10 = 163. At y 50 the sum is
        // -87, so the limit of -40 holds.
        y = std::max<CGFloat>(y - 10, -40);
    }
    // Half a height lower puts the lens's centre on the bottom edge of its final frame. Scaling
    // works about the centre, so the lens grows upwards out of that edge.
    view->setFrame(CGRectMake(x, y + s.height / 2, s.width, s.height));
    view->setTransform(CGAffineTransformMakeScale(0.01, 0.01));
    view->setAlpha(0.01);
    std::weak_ptr<ZEBTextWindow> weak = sharedAs<ZEBTextWindow>();
    std::weak_ptr<UIView> content = v;
    auto lens = view;
    UIView::animateWithDurationAnimationsCompletion(
        kAnimationDuration,
        [lens, x, y, s] {
            lens->setAlpha(1);
            // The identity must come before the frame: a view's frame is not meaningful while the
            // view is scaled, and setting it then would change the bounds.
            lens->setTransform(CGAffineTransformIdentity);
            lens->setFrame(CGRectMake(x, y, s.width, s.height));
        },
        [weak, content, r](bool) {
            auto self = weak.lock();
            if (!self) return;
            // Set before the block is queued, since renderWithContentViewFromRect returns at once
            // while this is false.
            self->showing_ = true;
            DispatchQueue::main()->async([weak, content, r] {
                auto self = weak.lock();
                auto v = content.lock();
                if (self && v) self->renderWithContentViewFromRect(v, r);
            });
        });
}

void ZEBTextWindow::renderWithContentViewFromRect(const std::shared_ptr<UIView>& v, CGRect r) {
    if (!showing_ || !view) return;
    CGSize s = view->bounds().size;
    CGFloat sx = v->superview() ? v->superview()->frame().origin.x : 0;
    CGFloat sy = v->superview() ? v->superview()->frame().origin.y : 0;
    CGFloat x = std::floor(CGRectGetMinX(r) - s.width / 2 + r.size.width / 2 - sx);
    CGFloat y = std::floor(CGRectGetMinY(r) - s.height + sy);
    y = type_ == 1 ? std::max<CGFloat>(y, 0) : std::max<CGFloat>(y - 10, -40);
    view->setFrame(CGRectMake(x, y, s.width, s.height));
    CGRect c = convertRectToView(r, v.get());
    view->setContentImage(screenshotFromCaretFrameInViewScale(c, v, type_ == 1));
}

std::shared_ptr<UIImage> ZEBTextWindow::screenshotFromCaretFrameInViewScale(CGRect c, const std::shared_ptr<UIView>& v, bool m) {
    if (!view || !v) return nullptr;
    // The loupe enlarges text whose caret is under 22 points high: a height of 11 gives f = 2. The
    // bitmap's scale grows by the same factor to keep the enlarged text sharp. The magnifier keeps
    // f at 1.
    CGFloat f = (c.size.height < 22 && !m) ? 22 / c.size.height : 1;
    CGSize size = view->bounds().size;
    UIGraphicsBeginImageContextWithOptions(size, true, UIScreen::mainScreen()->scale() * f);
    auto ctx = UIGraphicsGetCurrentContext();
    ctx->setFillColor(CGColor::gray(1, 1));
    ctx->fillRect(ctx->getClipBoundingBox());
    // The text around the caret, enlarged, with the caret a little above the lens's middle (y down).
    ctx->scaleCTM(f, f);
    // With f at 1, a caret at (100, 200), 24 high, in the 127-wide loupe gives a shift of (-36.5,
    // -144): its top lands at (63.5, 56) and its bottom at y 80. In the magnifier the bottom lands
    // at y 30.
    ctx->translateCTM(-(c.origin.x - size.width / 2), -(c.origin.y) + (m ? 30 : 80) - c.size.height);
    v->layer()->renderInContext(*ctx);
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

void ZEBTextWindow::hide(bool) {
    if (!view) return;
    auto lens = view;
    CGRect fr = lens->frame();
    std::weak_ptr<ZEBTextWindow> weak = sharedAs<ZEBTextWindow>();
    UIView::animateWithDurationAnimationsCompletion(
        kAnimationDuration,
        [lens, fr] {
            lens->setFrame(CGRectMake(std::floor(CGRectGetMidX(fr) - fr.size.width / 2), CGRectGetMidY(fr), fr.size.width, fr.size.height));
            lens->setTransform(CGAffineTransformMakeScale(0.01, 0.01));
        },
        [weak, lens](bool) {
            auto self = weak.lock();
            if (!self) return;
            // Cleared only when the lens has closed, so a show asked for during the closing
            // animation returns without effect.
            self->showing_ = false;
            lens->removeFromSuperview();
            if (self->view == lens) self->view.reset();
            self->setWindowLevel(UIWindowLevelNormal);
            self->setHidden(true);
        });
}

void ZEBTextWindow::updateWindowTransform() {
    setFrame(UIScreen::mainScreen()->bounds());
    switch (UIApplication::sharedApplication()->statusBarOrientation()) {
        case 1: layer()->setTransform(CATransform3DIdentity); break;
        case 2: layer()->setTransform(CATransform3DMakeRotation(M_PI, 0, 0, 1)); break;
        case 3: layer()->setTransform(CATransform3DMakeRotation(M_PI / 2, 0, 0, 1)); break;
        case 4: layer()->setTransform(CATransform3DMakeRotation(-M_PI / 2, 0, 0, 1)); break;
        // Any other orientation value keeps the rotation set last.
        default: break;
    }
}

void ZEBTextWindow::layoutSubviews() {
    UIWindow::layoutSubviews();
    updateWindowTransform();
}
