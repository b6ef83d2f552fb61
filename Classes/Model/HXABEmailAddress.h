#pragma once
// One e-mail address of a mirrored address-book person.

#include "Classes/Model/_HXABEmailAddress.h"

class HXABEmailAddress : public _HXABEmailAddress {
public:
    // Whether it was sent to the service (false when never set).
    bool hasNotifiedServerAboutContact() const { return notifiedServerAboutContactValue(); }
    void setHasNotifiedServerAboutContact(bool notified) { setNotifiedServerAboutContactValue(notified); }
};
