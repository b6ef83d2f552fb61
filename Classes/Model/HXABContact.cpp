#include "Classes/Model/HXABContact.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXABEmailAddress.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Singletons/HXAddressBookManager.h"

#include "Platform/Foundation/NSString.h"

namespace {
std::string sortLetterOf(const std::optional<std::string>& name) {
    if (!name || name->empty()) return "~";
    std::string first = NSString::substringWithRange(*name, NSString::rangeOfComposedCharacterSequenceAtIndex(*name, 0));
    if (first.size() == 1 && NSStringHXAdditions::isOnlyAlpha(first)) return NSString::uppercaseString(first);
    return "~";
}
}  // namespace

std::shared_ptr<HXABContact> HXABContact::newContactForName(const std::string& name) {
    auto contact = insertInDefaultManagedObjectContext();
    if (!contact) return nullptr;
    contact->setFullName(name);
    auto space = name.find(' ');
    if (space == std::string::npos) {
        contact->setFirstName(name);
    } else {
        contact->setFirstName(name.substr(0, space));
        contact->setLastName(name.substr(space + 1));
    }
    contact->updateSortLetter();
    return contact;
}

std::string HXABContact::sortLetterKey() {
    return HXAddressBookManager::defaultSortOrder() != 0 ? "lastSortLetter" : "firstSortLetter";
}

std::optional<std::string> HXABContact::displayFirstNameLastName(const std::optional<std::string>& firstName,
                                                                 const std::optional<std::string>& lastName) {
    if (firstName && lastName) return *firstName + " " + *lastName;
    if (firstName) return firstName;
    if (lastName) return lastName;
    return std::nullopt;
}

bool HXABContact::hasEmailAddress(const std::string& emailAddress) const {
    for (auto& e : emailAddresses()) {
        auto a = e->emailAddress();
        if (a && *a == emailAddress) return true;
    }
    return false;
}

bool HXABContact::hasPhoneNumber(const std::string& phoneNumber) const {
    for (auto& p : phoneNumbers()) {
        auto n = p->phoneNumber();
        if (n && *n == phoneNumber) return true;
    }
    return false;
}

void HXABContact::updateSortLetter() {
    std::string first = sortLetterOf(firstName());
    std::string last = sortLetterOf(lastName());
    if (first == "~" && last != "~") first = last;
    if (last == "~" && first != "~") last = first;
    safeSetStringWithValueForKeyClearIfNil(first, HXABContactAttributes::firstSortLetter, false);
    safeSetStringWithValueForKeyClearIfNil(last, HXABContactAttributes::lastSortLetter, false);
}
