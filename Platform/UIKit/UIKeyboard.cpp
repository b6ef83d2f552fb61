#include "Platform/UIKit/UIKeyboard.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIResponder.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"

#include <cairo.h>

namespace {
nlohmann::json rectJSON(CGRect r) {
    return {{"x", r.origin.x}, {"y", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}};
}

// Rows of grey keys on the keyboard's background.
class KeysView : public UIView {
public:
    KeysView() {
        setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.82, 0.835, 0.859, 1));
        setUserInteractionEnabled(true);
    }
    void drawRect(CGRect) override {
        cairo_t* cr = UIGraphicsGetCurrentCairo();
        if (!cr) return;
        CGRect b = bounds();
        const int counts[4] = {10, 9, 7, 3};
        double rowHeight = b.size.height / 4;
        double keyWidth = b.size.width / 10;
        for (int row = 0; row < 4; ++row) {
            int n = counts[row];
            double width = row == 3 ? b.size.width / 5 : keyWidth;
            double total = row == 3 ? b.size.width * 0.8 : n * keyWidth;
            double x0 = (b.size.width - total) / 2;
            for (int k = 0; k < n; ++k) {
                double w = row == 3 && k == 1 ? width * 2 : width;
                double x = x0 + (row == 3 ? (k == 0 ? 0 : k == 1 ? width : width * 3) : k * keyWidth);
                cairo_rectangle(cr, x + 3, row * rowHeight + 6, w - 6, rowHeight - 12);
            }
        }
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_fill(cr);
    }
};
}  // namespace

UIKeyboard& UIKeyboard::shared() {
    static UIKeyboard keyboard;
    return keyboard;
}

double UIKeyboard::keyboardHeight() {
    bool landscape = UIInterfaceOrientationIsLandscape(UIApplication::sharedApplication()->statusBarOrientation());
    bool pad = UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
    if (pad) return landscape ? 352 : 264;
    return landscape ? 162 : 216;
}

CGRect UIKeyboard::frameFor(bool shown) const {
    CGRect screen = UIScreen::mainScreen()->bounds();
    bool landscape = UIInterfaceOrientationIsLandscape(UIApplication::sharedApplication()->statusBarOrientation());
    double width = landscape ? std::max(screen.size.width, screen.size.height) : screen.size.width;
    double screenHeight = landscape ? std::min(screen.size.width, screen.size.height) : screen.size.height;
    double height = inputView_ ? inputView_->frame().size.height : keyboardHeight();
    if (accessoryView_) height += accessoryView_->frame().size.height;
    return {{0, shown ? screenHeight - height : screenHeight}, {width, height}};
}

std::shared_ptr<UIView> UIKeyboard::hostView() const { return host_; }

CGRect UIKeyboard::frame() const { return visible_ ? frameFor(true) : CGRectZero; }

CGRect UIKeyboard::frameFromUserInfo(const nlohmann::json& info, const char* key) {
    if (!info.is_object() || !info.contains(key)) return CGRectZero;
    auto& r = info[key];
    return {{r.value("x", 0.0), r.value("y", 0.0)}, {r.value("width", 0.0), r.value("height", 0.0)}};
}

void UIKeyboard::post(const char* name, CGRect begin, CGRect end) {
    nlohmann::json info = {{UIKeyboardFrameBeginUserInfoKey, rectJSON(begin)},
                           {UIKeyboardFrameEndUserInfoKey, rectJSON(end)},
                           {UIKeyboardAnimationDurationUserInfoKey, kAnimationDuration},
                           {UIKeyboardAnimationCurveUserInfoKey, kAnimationCurve}};
    NSNotificationCenter::defaultCenter().postNotificationName(name, nullptr, info);
}

void UIKeyboard::layoutPanel() {
    if (!window_) {
        window_ = UIWindow::create();
        window_->setWindowLevel(UIWindowLevelStatusBar - 1);
        window_->setBackgroundColor(UIColor::clearColor());
        window_->setOpaque(false);
        keys_ = std::make_shared<KeysView>();
        host_ = UIView::create(CGRectZero);
        host_->setBackgroundColor(UIColor::clearColor());
        window_->addSubview(host_);
    }
    CGRect f = frameFor(true);
    window_->setFrame(f);
    // Each time it shows, the host is back in place and visible.
    host_->setHidden(false);
    host_->setFrame({{0, 0}, f.size});
    for (auto& v : std::vector<std::shared_ptr<UIView>>(host_->subviews())) v->removeFromSuperview();
    double y = 0;
    if (accessoryView_) {
        double h = accessoryView_->frame().size.height;
        accessoryView_->setFrame({{0, 0}, {f.size.width, h}});
        host_->addSubview(accessoryView_);
        y = h;
    }
    auto body = inputView_ ? inputView_ : keys_;
    body->setFrame({{0, y}, {f.size.width, f.size.height - y}});
    host_->addSubview(body);
}

void UIKeyboard::inputDidBecomeFirstResponder(const std::shared_ptr<UIView>& inputView,
                                              const std::shared_ptr<UIView>& accessoryView) {
    ++pendingResign_;   // a resign just before (focus moving between inputs) does not hide
    bool changed = inputView != inputView_ || accessoryView != accessoryView_;
    CGRect before = visible_ ? frameFor(true) : frameFor(false);
    inputView_ = inputView;
    accessoryView_ = accessoryView;
    if (visible_ && !changed) return;
    CGRect after = frameFor(true);
    bool wasVisible = visible_;
    visible_ = true;
    if (!wasVisible) before = {{after.origin.x, after.origin.y + after.size.height}, after.size};
    post(UIKeyboardWillChangeFrameNotification, before, after);
    post(UIKeyboardWillShowNotification, before, after);
    layoutPanel();
    window_->setHidden(false);
    post(UIKeyboardDidShowNotification, before, after);
    post(UIKeyboardDidChangeFrameNotification, before, after);
}

void UIKeyboard::followInterfaceOrientation() {
    if (!visible_ || !window_) return;
    CGRect before = window_->frame();
    CGRect after = frameFor(true);
    if (before == after) return;
    post(UIKeyboardWillChangeFrameNotification, before, after);
    layoutPanel();
    post(UIKeyboardDidChangeFrameNotification, before, after);
}

void UIKeyboard::inputDidResignFirstResponder() {
    if (!visible_) return;
    // Hidden only when no other text input took over in the same turn of the run loop.
    int ticket = ++pendingResign_;
    auto hideIfStill = [this, ticket] {
        if (ticket != pendingResign_ || !visible_) return;
        CGRect before = frameFor(true);
        CGRect after = {{before.origin.x, before.origin.y + before.size.height}, before.size};
        post(UIKeyboardWillChangeFrameNotification, before, after);
        post(UIKeyboardWillHideNotification, before, after);
        visible_ = false;
        if (window_) window_->setHidden(true);
        inputView_.reset();
        accessoryView_.reset();
        post(UIKeyboardDidHideNotification, before, after);
        post(UIKeyboardDidChangeFrameNotification, before, after);
    };
    NSRunLoop::mainRunLoop()->performBlock(hideIfStill);
}

void UIKeyboard::resetForTesting() {
    visible_ = false;
    ++pendingResign_;
    if (window_) window_->setHidden(true);
    inputView_.reset();
    accessoryView_.reset();
}
