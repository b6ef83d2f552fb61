/*
 * Builds the display name through HXABContact's name rule and derives the normalised number each
 * time the raw one is set.
 */
#include "Classes/Model/HXContact.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXABContact.h"

std::optional<std::string> HXContact::displayFirstNameLastName(const std::optional<std::string>& firstName,
                                                               const std::optional<std::string>& lastName) {
    return HXABContact::displayFirstNameLastName(firstName, lastName);
}

void HXContact::setNumber(std::string value) {
    number_ = std::move(value);
    // Falls back to the raw text when normalising gives none. number_ must be assigned first,
    // because both the normaliser and the fallback read it.
    prettyNumber_ = NSStringHXAdditions::normalizedPhoneNumber(number_).value_or(number_);
}

std::string HXContact::displayName() const { return displayFirstNameLastName(firstName_, lastName_).value_or(""); }

std::string HXContact::description() const {
    return "HXContact " + displayName() + " " + number_ + " (last: " + lastName_ + " first: " + firstName_ + ")";
}
