#pragma once
// The keyboard as a model: when a text input becomes first responder the keyboard is shown (the
// will-show and did-show notifications, with the begin and end frames in screen coordinates, the
// duration and the curve), a drawn panel appears in its own window at the bottom of the screen
// with the input's accessory view above it (or the input's own input view in its place), and it
// goes again (will-hide, did-hide) when no text input is first responder. Frames: 216 points high
// on a phone in portrait, 162 in landscape; 264 and 352 on a pad.

#include "Platform/UIKit/UIView.h"

#include <nlohmann/json.hpp>

#include <memory>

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

class UIKeyboard {
public:
    static UIKeyboard& shared();

    // What a text input calls as it becomes or stops being the first responder.
    void inputDidBecomeFirstResponder(const std::shared_ptr<UIView>& inputView,
                                      const std::shared_ptr<UIView>& accessoryView);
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
    std::shared_ptr<UIView> keys_, host_, inputView_, accessoryView_;
    int pendingResign_ = 0;
};
