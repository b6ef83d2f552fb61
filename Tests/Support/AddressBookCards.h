#pragma once
// Cards that tests put in the person's address book beside the client's own.

#include "Platform/System/ABAddressBook.h"
#include "Platform/System/ABPerson.h"

#include <memory>
#include <string>

namespace HuxloTest {

// A card the person made: a first name and one mobile number, saved to the address book file.
// The client must never take it for one of the cards it writes, whatever number it carries.
inline std::shared_ptr<ABPerson> savePersonsOwnCard(const std::string& firstName, const std::string& mobile) {
    auto book = ABAddressBook::createWithOptions();
    auto own = ABPerson::create();
    own->setFirstName(firstName);
    own->setPhones({{kABPersonPhoneMobileLabel, mobile}});
    book->addRecord(own);
    return book->save() ? own : nullptr;
}

}  // namespace HuxloTest
