#pragma once
// One phone number of a mirrored address-book person.

#include "Classes/Model/_HXABPhoneNumber.h"

class HXABPhoneNumber : public _HXABPhoneNumber {
public:
    // Whether it was sent to the service (false when never set).
    bool hasNotifiedServerAboutContact() const { return notifiedServerAboutContactValue(); }
    void setHasNotifiedServerAboutContact(bool notified) { setNotifiedServerAboutContactValue(notified); }
};
