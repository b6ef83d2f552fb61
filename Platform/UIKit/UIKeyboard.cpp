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

#include <algorithm>
#include <cmath>

namespace {
nlohmann::json rectJSON(CGRect r) {
    return {{"x", r.origin.x}, {"y", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}};
}

// The layers of the full keyboard, and the twelve-key pads.
enum class Layer { Letters, Numbers, Symbols, Pad };

bool isPadType(UIKeyboardType type) {
    return type == UIKeyboardTypeNumberPad || type == UIKeyboardTypePhonePad || type == UIKeyboardTypeDecimalPad;
}

Layer firstLayer(UIKeyboardType type) {
    if (isPadType(type)) return Layer::Pad;
    return type == UIKeyboardTypeNumbersAndPunctuation ? Layer::Numbers : Layer::Letters;
}

std::string returnKeyTitle(UIReturnKeyType type) {
    switch (type) {
        case UIReturnKeyGo: return "Go";
        case UIReturnKeyGoogle:
        case UIReturnKeySearch:
        case UIReturnKeyYahoo: return "Search";
        case UIReturnKeyJoin: return "Join";
        case UIReturnKeyNext: return "Next";
        case UIReturnKeyRoute: return "Route";
        case UIReturnKeySend: return "Send";
        case UIReturnKeyDone: return "Done";
        case UIReturnKeyEmergencyCall: return "Emergency Call";
        case UIReturnKeyDefault: break;
    }
    return "return";
}

// A return key that ends something (go, search, send, done) is blue, as the platform draws it.
bool returnKeyIsBlue(UIReturnKeyType type) {
    return type != UIReturnKeyDefault && type != UIReturnKeyNext;
}

std::string upper(const std::string& letter) {
    std::string out = letter;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return out;
}

const std::vector<std::string>& row(Layer layer, int index) {
    static const std::vector<std::string> rows[3][3] = {
        {{"q", "w", "e", "r", "t", "y", "u", "i", "o", "p"},
         {"a", "s", "d", "f", "g", "h", "j", "k", "l"},
         {"z", "x", "c", "v", "b", "n", "m"}},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"},
         {"-", "/", ":", ";", "(", ")", "$", "&", "@", "\""},
         {".", ",", "?", "!", "'"}},
        {{"[", "]", "{", "}", "#", "%", "^", "*", "+", "="},
         {"_", "\\", "|", "~", "<", ">", "\u20AC", "\u00A3", "\u00A5", "\u2022"},
         {".", ",", "?", "!", "'"}},
    };
    int l = layer == Layer::Letters ? 0 : layer == Layer::Numbers ? 1 : 2;
    return rows[l][index];
}

}  // namespace

// The drawn keys. The layout is worked out from the bounds, the traits and the layer each time it
// is asked for, so what is drawn, what a touch hits and what keys() reports always agree.
class UIKeyboardKeysView : public UIView {
public:
    using Key = UIKeyboardKey;

    UIKeyboardKeysView() {
        setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.82, 0.835, 0.859, 1));
        setUserInteractionEnabled(true);
    }

    void configure(const UITextInputTraits& traits) {
        traits_ = traits;
        layer_ = firstLayer(traits.keyboardType);
        shifted_ = false;
        pressed_ = -1;
        refresh();
    }

    // The keys in this view's coordinates.
    std::vector<Key> keys() const {
        const CGRect b = bounds();
        const double width = b.size.width, rowHeight = b.size.height / 4;
        std::vector<Key> out;
        auto add = [&](Key::Kind kind, const std::string& title, const std::string& text, double x, double w, int r) {
            out.push_back({kind, title, text, {{x, r * rowHeight}, {w, rowHeight}}});
        };
        if (layer_ == Layer::Pad) {
            const double column = width / 3;
            for (int i = 0; i < 9; ++i) {
                std::string digit(1, char('1' + i));
                add(Key::Kind::Character, digit, digit, (i % 3) * column, column, i / 3);
            }
            std::string extra = traits_.keyboardType == UIKeyboardTypePhonePad     ? "+"
                                : traits_.keyboardType == UIKeyboardTypeDecimalPad ? "."
                                                                                   : "";
            if (!extra.empty()) add(Key::Kind::Character, extra, extra, 0, column, 3);
            add(Key::Kind::Character, "0", "0", column, column, 3);
            add(Key::Kind::Delete, "delete", "", 2 * column, column, 3);
            return out;
        }
        const double pitch = width / 10;
        for (int r = 0; r < 2; ++r) {
            const auto& keys = row(layer_, r);
            double x0 = (width - keys.size() * pitch) / 2;
            for (size_t k = 0; k < keys.size(); ++k) {
                std::string shown = layer_ == Layer::Letters && shifted_ ? upper(keys[k]) : keys[k];
                add(Key::Kind::Character, shown, shown, x0 + k * pitch, pitch, r);
            }
        }
        // The third row: shift (or the other symbol layer), the keys, delete.
        if (layer_ == Layer::Letters) add(Key::Kind::Shift, "shift", "", 0, 1.35 * pitch, 2);
        else add(Key::Kind::Layer, layer_ == Layer::Numbers ? "#+=" : "123", "", 0, 1.35 * pitch, 2);
        const auto& third = row(layer_, 2);
        const double thirdPitch = 7 * pitch / third.size();
        for (size_t k = 0; k < third.size(); ++k) {
            std::string shown = layer_ == Layer::Letters && shifted_ ? upper(third[k]) : third[k];
            add(Key::Kind::Character, shown, shown, 1.5 * pitch + k * thirdPitch, thirdPitch, 2);
        }
        add(Key::Kind::Delete, "delete", "", 8.65 * pitch, 1.35 * pitch, 2);
        // The bottom row: the layer key, the space bar ("@" and "." beside it for an address), return.
        add(Key::Kind::Layer, layer_ == Layer::Letters ? "123" : "ABC", "", 0, 1.25 * pitch, 3);
        const std::string returnTitle = returnKeyTitle(traits_.returnKeyType);
        if (traits_.keyboardType == UIKeyboardTypeEmailAddress) {
            add(Key::Kind::Space, "space", " ", 1.25 * pitch, 4.25 * pitch, 3);
            add(Key::Kind::Character, "@", "@", 5.5 * pitch, 1.25 * pitch, 3);
            add(Key::Kind::Character, ".", ".", 6.75 * pitch, 1.25 * pitch, 3);
            add(Key::Kind::Return, returnTitle, "\n", 8 * pitch, 2 * pitch, 3);
        } else {
            add(Key::Kind::Space, "space", " ", 1.25 * pitch, 6.25 * pitch, 3);
            add(Key::Kind::Return, returnTitle, "\n", 7.5 * pitch, 2.5 * pitch, 3);
        }
        return out;
    }

    void layoutSubviews() override {
        UIView::layoutSubviews();
        auto all = keys();
        while (labels_.size() < all.size()) {
            auto label = UILabel::create();
            label->setTextAlignment(NSTextAlignmentCenter);
            label->setBackgroundColor(UIColor::clearColor());
            label->setUserInteractionEnabled(false);
            label->setAdjustsFontSizeToFitWidth(true);
            label->setMinimumScaleFactor(0.5);
            addSubview(label);
            labels_.push_back(label);
        }
        for (size_t i = 0; i < labels_.size(); ++i) {
            auto& label = labels_[i];
            label->setHidden(i >= all.size());
            if (i >= all.size()) continue;
            const Key& key = all[i];
            const bool drawn = key.kind == Key::Kind::Shift || key.kind == Key::Kind::Delete;
            const bool single = NSString::length(key.title) == 1;
            label->setFont(UIFont::systemFontOfSize(single ? (layer_ == Layer::Pad ? 26 : 22) : 16));
            label->setTextColor(key.kind == Key::Kind::Return && returnKeyIsBlue(traits_.returnKeyType)
                                    ? UIColor::whiteColor()
                                    : UIColor::blackColor());
            label->setText(drawn ? std::string() : key.title);
            label->setFrame(CGRectInset(face(key), 2, 0));
        }
    }

    void drawRect(CGRect) override {
        cairo_t* cr = UIGraphicsGetCurrentCairo();
        if (!cr) return;
        auto all = keys();
        for (size_t i = 0; i < all.size(); ++i) {
            const Key& key = all[i];
            const CGRect r = face(key);
            const bool pressed = int(i) == pressed_;
            const bool function = key.kind != Key::Kind::Character && key.kind != Key::Kind::Space;
            // The key's shadow, then its face: white, or grey for the keys that do something else
            // than type; a pressed key takes the other colour, as does shift while it is on.
            roundedRect(cr, {{r.origin.x, r.origin.y + 1}, r.size});
            cairo_set_source_rgb(cr, 0.533, 0.541, 0.557);
            cairo_fill(cr);
            roundedRect(cr, r);
            bool light = function == pressed;
            if (key.kind == Key::Kind::Shift && shifted_) light = true;
            if (key.kind == Key::Kind::Return && returnKeyIsBlue(traits_.returnKeyType) && !pressed) {
                cairo_set_source_rgb(cr, 0, 0.478, 1);
            } else if (light) {
                cairo_set_source_rgb(cr, 1, 1, 1);
            } else {
                cairo_set_source_rgb(cr, 0.675, 0.702, 0.745);
            }
            cairo_fill(cr);
            const double cx = r.origin.x + r.size.width / 2, cy = r.origin.y + r.size.height / 2;
            cairo_set_source_rgb(cr, 0, 0, 0);
            if (key.kind == Key::Kind::Shift) drawShift(cr, cx, cy, shifted_);
            if (key.kind == Key::Kind::Delete) drawDelete(cr, cx, cy);
        }
    }

    void touchesBegan(const UITouchSet& touches, UIEvent*) override { press(touches); }
    void touchesMoved(const UITouchSet& touches, UIEvent*) override { press(touches); }
    void touchesCancelled(const UITouchSet&, UIEvent*) override { setPressed(-1); }

    void touchesEnded(const UITouchSet& touches, UIEvent*) override {
        setPressed(-1);
        if (touches.empty()) return;
        int index = keyAt(touches.front()->locationInView(this));
        if (index < 0) return;
        const Key key = keys()[size_t(index)];
        switch (key.kind) {
            case Key::Kind::Shift:
                shifted_ = !shifted_;
                refresh();
                break;
            case Key::Kind::Layer:
                layer_ = key.title == "ABC" ? Layer::Letters : key.title == "#+=" ? Layer::Symbols : Layer::Numbers;
                shifted_ = false;
                refresh();
                break;
            case Key::Kind::Delete:
                UIScreenHost::shared().keyBackspace();
                break;
            case Key::Kind::Character:
            case Key::Kind::Space:
            case Key::Kind::Return:
                // A shifted letter capitalises one letter only.
                if (shifted_ && key.kind == Key::Kind::Character) {
                    shifted_ = false;
                    refresh();
                }
                UIScreenHost::shared().keyText(key.text);
                break;
        }
    }

private:
    CGRect face(const Key& key) const {
        return layer_ == Layer::Pad ? CGRectInset(key.frame, 3, 3) : CGRectInset(key.frame, 3, 6);
    }

    int keyAt(CGPoint p) const {
        auto all = keys();
        for (size_t i = 0; i < all.size(); ++i) {
            if (CGRectContainsPoint(all[i].frame, p)) return int(i);
        }
        return -1;
    }

    void press(const UITouchSet& touches) {
        if (!touches.empty()) setPressed(keyAt(touches.front()->locationInView(this)));
    }

    void setPressed(int index) {
        if (index == pressed_) return;
        pressed_ = index;
        setNeedsDisplay();
    }

    void refresh() {
        setNeedsLayout();
        setNeedsDisplay();
    }

    static void roundedRect(cairo_t* cr, CGRect r) {
        const double radius = std::min(5.0, std::min(r.size.width, r.size.height) / 2);
        const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
        cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
        cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
        cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
    }

    // An upward arrow: outlined, or filled while shift is on.
    static void drawShift(cairo_t* cr, double cx, double cy, bool on) {
        cairo_move_to(cr, cx, cy - 9);
        cairo_line_to(cr, cx + 9, cy + 1);
        cairo_line_to(cr, cx + 4.5, cy + 1);
        cairo_line_to(cr, cx + 4.5, cy + 8);
        cairo_line_to(cr, cx - 4.5, cy + 8);
        cairo_line_to(cr, cx - 4.5, cy + 1);
        cairo_line_to(cr, cx - 9, cy + 1);
        cairo_close_path(cr);
        if (on) {
            cairo_fill(cr);
        } else {
            cairo_set_line_width(cr, 1.5);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_stroke(cr);
        }
    }

    // A key cap pointing left with a cross in it.
    static void drawDelete(cairo_t* cr, double cx, double cy) {
        cairo_set_line_width(cr, 1.5);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_move_to(cr, cx - 12, cy);
        cairo_line_to(cr, cx - 5, cy - 8);
        cairo_line_to(cr, cx + 11, cy - 8);
        cairo_line_to(cr, cx + 11, cy + 8);
        cairo_line_to(cr, cx - 5, cy + 8);
        cairo_close_path(cr);
        cairo_stroke(cr);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, cx - 1, cy - 4);
        cairo_line_to(cr, cx + 7, cy + 4);
        cairo_move_to(cr, cx + 7, cy - 4);
        cairo_line_to(cr, cx - 1, cy + 4);
        cairo_stroke(cr);
    }

    UITextInputTraits traits_;
    Layer layer_ = Layer::Letters;
    bool shifted_ = false;
    int pressed_ = -1;
    std::vector<std::shared_ptr<UILabel>> labels_;
};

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

std::vector<UIKeyboardKey> UIKeyboard::keys() const {
    std::vector<UIKeyboardKey> out;
    if (!visible_ || !keys_ || !window_ || keys_->superview() != host_) return out;
    for (auto key : keys_->keys()) {
        key.frame = keys_->convertRectToView(key.frame, window_.get());
        key.frame.origin.x += window_->frame().origin.x;
        key.frame.origin.y += window_->frame().origin.y;
        out.push_back(std::move(key));
    }
    return out;
}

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
        keys_ = std::make_shared<UIKeyboardKeysView>();
        keys_->configure(traits_);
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
    std::shared_ptr<UIView> body = inputView_ ? inputView_ : std::static_pointer_cast<UIView>(keys_);
    body->setFrame({{0, y}, {f.size.width, f.size.height - y}});
    host_->addSubview(body);
}

void UIKeyboard::inputDidBecomeFirstResponder(const std::shared_ptr<UIView>& inputView,
                                              const std::shared_ptr<UIView>& accessoryView,
                                              const UITextInputTraits& traits) {
    ++pendingResign_;   // a resign just before (focus moving between inputs) does not hide
    suspended_ = false;
    // The keys start over for each input: its layout's first layer, unshifted.
    traits_ = traits;
    if (keys_) keys_->configure(traits_);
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
        inputDidBecomeFirstResponder(std::shared_ptr<UIView>(inputView_), std::shared_ptr<UIView>(accessoryView_),
                                     UITextInputTraits(traits_));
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
