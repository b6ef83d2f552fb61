/*
 * Each call allocates its own shared box, so only copies of a delegate compare equal.
 */
#include "Platform/Text/CTRunDelegate.h"

CTRunDelegate CTRunDelegate::create(CGFloat ascent, CGFloat descent, CGFloat width, std::shared_ptr<const void> owner) {
    CTRunDelegate d;
    d.box_ = std::make_shared<const Box>(Box{ascent, descent, width, std::move(owner)});
    return d;
}
