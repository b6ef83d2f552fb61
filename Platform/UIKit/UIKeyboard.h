#pragma once
// The keyboard as a model: when a text input becomes first responder the keyboard is shown (the
// will-show and did-show notifications, with the begin and end frames in screen coordinates, the
// duration and the curve), a drawn panel appears in its own window at the bottom of the screen
// with the input's accessory view above it (or the input's own input view in its place), and it
// goes again (will-hide, did-hide) when no text input is first responder. Frames: 216 points high
// on a phone in portrait, 162 in landscape; 264 and 352 on a pad.
//
// The drawn keys follow the input's keyboard type: letters with shift and a "123" key to the
// digits and punctuation (and from there "#+=" to more symbols, "ABC" back); the e-mail layout
// adds "@" and "." beside the space bar; the number, phone and decimal pads are twelve keys of
// digits with "+" (phone) or "." (decimal) and delete. The return key is named by the input's
// return key type. A tap on a key types what it shows into the first responder, as the desktop
// keyboard does, so the keyboard works with the mouse alone.

#include "Platform/UIKit/UITextInputTraits.h"
#include "Platform/UIKit/UIView.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

inline constexpr const char* UIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* UIKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* UIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* UIKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* UIKeyboardWillChangeFrameNotification = "UIKeyboardWillChangeFrameNotification";
inline constexpr const char* UIKeyboardDidChangeFrameNotification = "UIKeyboardDidChangeFrameNotification";
// userInfo keys: frames as {"x", "y", "width", "height"}; duration in seconds; the curve's number.
inline constexpr const char* UIKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* UIKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* UIKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* UIKeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

class UIWindow;

// One key of the drawn keyboard as it shows now.
struct UIKeyboardKey {
    enum class Kind { Character, Shift, Delete, Layer, Space, Return };
    Kind kind;
    // What the key shows: its character ("q", "Q" while shifted, "@", "7"), "space", the return
    // key's name, the layer key's "123", "ABC" or "#+="; "shift" and "delete" for the two keys
    // that show a drawn symbol.
    std::string title;
    std::string text;   // what a tap types; empty for shift, delete and the layer keys
    CGRect frame;       // in screen coordinates
};

class UIKeyboard {
public:
    static UIKeyboard& shared();

    // What a text input calls as it becomes or stops being the first responder.
    // The traits choose the drawn keys (a new responder starts on its layout's first layer,
    // unshifted); focus moving between inputs of different types changes the keys in place.
    void inputDidBecomeFirstResponder(const std::shared_ptr<UIView>& inputView,
                                      const std::shared_ptr<UIView>& accessoryView,
                                      const UITextInputTraits& traits = UITextInputTraits());
    void inputDidResignFirstResponder();
    // The interface turned: a keyboard on screen takes the new width along the bottom edge,
    // with the frame-change notices around it (nothing when it is already so).
    void followInterfaceOrientation();
    // Another window becoming key (an alert, a full-screen viewer) puts the keyboard away while the
    // first responder stays; the keyboard comes back when the responder's window is key again.
    void keyWindowDidChange(const std::shared_ptr<UIWindow>& keyWindow);

    bool isVisible() const { return visible_; }
    // The view that hosts the keyboard's panel (the accessory and the keys) inside the keyboard's
    // own window at the bottom of the screen, or none before the keyboard first showed. A screen
    // may move it within that window (a finger dragging the keyboard down) or hide it; the
    // keyboard puts it back in place and shows it each time it shows again.
    std::shared_ptr<UIView> hostView() const;
    // The keyboard's frame (with the accessory) in screen coordinates while it shows.
    CGRect frame() const;
    // The keys on screen while the keyboard shows its own keys (none while it is hidden or an
    // input view of the responder's own takes their place).
    std::vector<UIKeyboardKey> keys() const;
    // The keyboard type of the input the keys were last laid out for.
    UIKeyboardType keyboardType() const { return traits_.keyboardType; }
    // The height of the keys alone for the device and the interface orientation.
    static double keyboardHeight();
    static constexpr double kAnimationDuration = 0.25;
    static constexpr int kAnimationCurve = 7;

    // Reads a frame of a notification's userInfo.
    static CGRect frameFromUserInfo(const nlohmann::json& userInfo, const char* key);
    void resetForTesting();

private:
    UIKeyboard() = default;
    CGRect frameFor(bool shown) const;
    void post(const char* name, CGRect begin, CGRect end);
    void layoutPanel();
    void hideNow();
    bool visible_ = false;
    bool suspended_ = false;  // put away for another key window, the responder unchanged
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<class UIKeyboardKeysView> keys_;
    std::shared_ptr<UIView> host_, inputView_, accessoryView_;
    UITextInputTraits traits_;
    int pendingResign_ = 0;
};
