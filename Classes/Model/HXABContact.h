#pragma once
// The store's copy of one address-book person, with the person's numbers and addresses.

#include "Classes/Model/_HXABContact.h"

#include <memory>
#include <optional>
#include <string>

class HXABContact : public _HXABContact {
public:
    // A contact made by the store itself (no address-book record) for a name; the caller saves.
    static std::shared_ptr<HXABContact> newContactForName(const std::string& name);
    // "lastSortLetter" when the address book sorts by last name, else "firstSortLetter".
    static std::string sortLetterKey();
    // "First Last", or the one that is present (an empty text counts as present); none for neither.
    static std::optional<std::string> displayFirstNameLastName(const std::optional<std::string>& firstName,
                                                               const std::optional<std::string>& lastName);
    bool hasEmailAddress(const std::string& emailAddress) const;
    bool hasPhoneNumber(const std::string& phoneNumber) const;
    void updateSortLetter();
};
