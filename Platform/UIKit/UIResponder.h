#pragma once
// The base of everything that takes part in event handling: views, controllers, the window and the
// application. Touch events travel up the chain of next responders until one handles them.
// There is one first responder in the process: the object that receives typed text.

#include <memory>
#include <string>
#include <vector>

class UITouch;
class UIEvent;

// What a motion event stands for: the device was shaken.
enum UIEventSubtype : int { UIEventSubtypeNone = 0, UIEventSubtypeMotionShake = 1 };

using UITouchSet = std::vector<std::shared_ptr<UITouch>>;

class UIResponder : public std::enable_shared_from_this<UIResponder> {
public:
    UIResponder() = default;
    virtual ~UIResponder();
    UIResponder(const UIResponder&) = delete;
    UIResponder& operator=(const UIResponder&) = delete;

    virtual std::shared_ptr<UIResponder> nextResponder() const { return nullptr; }

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    // Puts the responder's current input view (or the system keys when it has none) and accessory
    // view on screen while it stays first responder; nothing for other responders.
    virtual void reloadInputViews() {}
    static std::shared_ptr<UIResponder> currentFirstResponder();

    // Edit commands by name ("copy:", "paste:", an added menu item's action): whether this responder
    // takes the command now, and carrying it out (true when done). The defaults take none; the edit
    // menu and the keyboard's shortcuts send a command to the first responder on the chain from the
    // first responder up that can perform it.
    virtual bool canPerformActionWithSender(const std::string& action, void* sender) const;
    virtual bool performActionWithSender(const std::string& action, void* sender);
    // The responder on the chain from the first responder up that takes the command, or none.
    static std::shared_ptr<UIResponder> targetForAction(const std::string& action, void* sender);

    // The default passes each call to the next responder.
    virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
    virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
    virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
    virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);
    // Motion (a shake): the default passes each call to the next responder.
    virtual void motionBegan(UIEventSubtype motion, UIEvent* event);
    virtual void motionEnded(UIEventSubtype motion, UIEvent* event);

    // This object as a shared pointer of a derived class; null while it is being constructed
    // (or when it is not owned by a shared pointer).
    template <class T>
    std::shared_ptr<T> sharedAs() {
        return std::dynamic_pointer_cast<T>(weak_from_this().lock());
    }
    template <class T>
    std::shared_ptr<const T> sharedAs() const {
        return std::dynamic_pointer_cast<const T>(weak_from_this().lock());
    }
};

// What a responder that takes typed text answers (text fields, text views, editors).
class UIKeyInput {
public:
    virtual ~UIKeyInput() = default;
    virtual bool hasText() const = 0;
    virtual void insertText(const std::string& text) = 0;
    virtual void deleteBackward() = 0;
};
