#include "Platform/UIKit/UIKeyboard.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIResponder.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIWindow.h"

#include <cairo.h>

namespace {
nlohmann::json rectJSON(CGRect r) {
    return {{"x", r.origin.x}, {"y", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}};
}

// The on-screen keys: three rows of letters and a row of delete, space and return. A tap on a key
// types into the first responder as the desktop keyboard does, so the keyboard works with the
// mouse alone.
class KeysView : public UIView {
public:
    KeysView() {
        setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.82, 0.835, 0.859, 1));
        setUserInteractionEnabled(true);
    }

    struct Key {
        std::string title;  // what the key shows
        std::string text;   // what it types; empty for delete
        CGRect frame;
    };

    std::vector<Key> keys() const {
        static const char* const letterRows[3] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
        CGRect b = bounds();
        double rowHeight = b.size.height / 4;
        double keyWidth = b.size.width / 10;
        std::vector<Key> out;
        for (int row = 0; row < 3; ++row) {
            std::string letters = letterRows[row];
            double x0 = (b.size.width - letters.size() * keyWidth) / 2;
            for (size_t k = 0; k < letters.size(); ++k) {
                std::string letter(1, letters[k]);
                out.push_back({letter, letter, {{x0 + k * keyWidth, row * rowHeight}, {keyWidth, rowHeight}}});
            }
        }
        // The bottom row: delete (one fifth), space (two fifths), return (one fifth), centred.
        double fifth = b.size.width / 5;
        double x0 = b.size.width * 0.1, y = 3 * rowHeight;
        out.push_back({"\u232B", "", {{x0, y}, {fifth, rowHeight}}});
        out.push_back({"space", " ", {{x0 + fifth, y}, {2 * fifth, rowHeight}}});
        out.push_back({"return", "\n", {{x0 + 3 * fifth, y}, {fifth, rowHeight}}});
        return out;
    }

    void layoutSubviews() override {
        UIView::layoutSubviews();
        auto all = keys();
        while (labels_.size() < all.size()) {
            auto label = UILabel::create();
            label->setTextAlignment(NSTextAlignmentCenter);
            label->setTextColor(UIColor::blackColor());
            label->setBackgroundColor(UIColor::clearColor());
            label->setUserInteractionEnabled(false);
            addSubview(label);
            labels_.push_back(label);
        }
        for (size_t i = 0; i < all.size(); ++i) {
            labels_[i]->setFont(UIFont::systemFontOfSize(all[i].title.size() > 3 ? 15 : 20));
            labels_[i]->setText(all[i].title);
            labels_[i]->setFrame(CGRectInset(all[i].frame, 3, 6));
        }
    }

    void drawRect(CGRect) override {
        cairo_t* cr = UIGraphicsGetCurrentCairo();
        if (!cr) return;
        for (auto& key : keys()) {
            CGRect r = CGRectInset(key.frame, 3, 6);
            cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
        }
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_fill(cr);
    }

    void touchesEnded(const UITouchSet& touches, UIEvent*) override {
        if (touches.empty()) return;
        CGPoint p = touches.front()->locationInView(this);
        for (auto& key : keys()) {
            if (!CGRectContainsPoint(key.frame, p)) continue;
            if (key.text.empty()) UIScreenHost::shared().keyBackspace();
            else UIScreenHost::shared().keyText(key.text);
            return;
        }
    }

private:
    std::vector<std::shared_ptr<UILabel>> labels_;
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
    suspended_ = false;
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

void UIKeyboard::hideNow() {
    CGRect before = frameFor(true);
    CGRect after = {{before.origin.x, before.origin.y + before.size.height}, before.size};
    post(UIKeyboardWillChangeFrameNotification, before, after);
    post(UIKeyboardWillHideNotification, before, after);
    visible_ = false;
    if (window_) window_->setHidden(true);
    post(UIKeyboardDidHideNotification, before, after);
    post(UIKeyboardDidChangeFrameNotification, before, after);
}

void UIKeyboard::inputDidResignFirstResponder() {
    if (suspended_) {
        suspended_ = false;
        inputView_.reset();
        accessoryView_.reset();
        return;
    }
    if (!visible_) return;
    // Hidden only when no other text input took over in the same turn of the run loop.
    int ticket = ++pendingResign_;
    auto hideIfStill = [this, ticket] {
        if (ticket != pendingResign_ || !visible_) return;
        hideNow();
        inputView_.reset();
        accessoryView_.reset();
    };
    NSRunLoop::mainRunLoop()->performBlock(hideIfStill);
}

void UIKeyboard::keyWindowDidChange(const std::shared_ptr<UIWindow>& keyWindow) {
    if (!keyWindow || keyWindow == window_ || (!visible_ && !suspended_)) return;
    auto responder = std::dynamic_pointer_cast<UIView>(UIResponder::currentFirstResponder());
    auto responderWindow = responder ? responder->window() : nullptr;
    if (!responderWindow || responderWindow == window_) return;
    if (visible_ && responderWindow != keyWindow) {
        ++pendingResign_;
        hideNow();
        suspended_ = true;
    } else if (suspended_ && responderWindow == keyWindow) {
        // Shown again as when the input took the focus (hidden, so the notices go out).
        inputDidBecomeFirstResponder(std::shared_ptr<UIView>(inputView_), std::shared_ptr<UIView>(accessoryView_));
    }
}

void UIKeyboard::resetForTesting() {
    visible_ = false;
    suspended_ = false;
    ++pendingResign_;
    if (window_) window_->setHidden(true);
    inputView_.reset();
    accessoryView_.reset();
}
