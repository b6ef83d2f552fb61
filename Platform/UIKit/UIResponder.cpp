/*
 * Keeps the process's single first responder and supplies the default event handling. Focus
 * changes hands by asking the present holder to resign before the slot is overwritten. Commands
 * are looked up from that holder upwards, while touches and motion start at the receiver and are
 * handed on until an override keeps them or the chain ends.
 */
#include "Platform/UIKit/UIResponder.h"

namespace {
// The slot is weak: it does not keep a responder alive, and one that has been destroyed reads as
// none.
std::weak_ptr<UIResponder>& firstResponderSlot() {
    static std::weak_ptr<UIResponder> slot;
    return slot;
}
}  // namespace

UIResponder::~UIResponder() = default;

bool UIResponder::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    if (auto current = firstResponderSlot().lock()) {
        // A holder that refuses to resign keeps its place, and the newcomer gets false.
        if (!current->resignFirstResponder()) return false;
    }
    firstResponderSlot() = weak_from_this();
    return true;
}

bool UIResponder::resignFirstResponder() {
    if (!canResignFirstResponder()) return false;
    // A responder that isn't first still gets true here, but the slot, which belongs to another,
    // is left alone.
    if (isFirstResponder()) firstResponderSlot().reset();
    return true;
}

bool UIResponder::isFirstResponder() const {
    auto current = firstResponderSlot().lock();
    return current && current.get() == this;
}

std::shared_ptr<UIResponder> UIResponder::currentFirstResponder() { return firstResponderSlot().lock(); }

bool UIResponder::canPerformActionWithSender(const std::string&, void*) const { return false; }

bool UIResponder::performActionWithSender(const std::string&, void*) { return false; }

std::shared_ptr<UIResponder> UIResponder::targetForAction(const std::string& action, void* sender) {
    // The search starts at the first responder, so without one the result is null.
    for (auto r = currentFirstResponder(); r; r = r->nextResponder())
        if (r->canPerformActionWithSender(action, sender)) return r;
    return nullptr;
}

void UIResponder::motionBegan(UIEventSubtype motion, UIEvent* event) {
    if (auto next = nextResponder()) next->motionBegan(motion, event);
}
void UIResponder::motionEnded(UIEventSubtype motion, UIEvent* event) {
    if (auto next = nextResponder()) next->motionEnded(motion, event);
}
// An override that doesn't call this base method ends the touch's way up the chain.
void UIResponder::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    if (auto next = nextResponder()) next->touchesBegan(touches, event);
}
void UIResponder::touchesMoved(const UITouchSet& touches, UIEvent* event) {
    if (auto next = nextResponder()) next->touchesMoved(touches, event);
}
void UIResponder::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    if (auto next = nextResponder()) next->touchesEnded(touches, event);
}
void UIResponder::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
    if (auto next = nextResponder()) next->touchesCancelled(touches, event);
}
