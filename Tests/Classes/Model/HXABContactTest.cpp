#include "ModelTestFixture.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABEmailAddress.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXContact.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/System/ABAddressBook.h"

#include <fstream>

namespace {

class HXABContactTest : public ModelTest {};

TEST_F(HXABContactTest, SortLetters) {
    struct Case {
        std::optional<std::string> first, last;
        const char* firstLetter;
        const char* lastLetter;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "zed", "Z", "Z"},          {"amy", std::nullopt, "A", "A"}, {"Bob", "Carr", "B", "C"},
        {std::nullopt, std::nullopt, "~", "~"},   {"9", "42", "~", "~"},          {"\xC3\x89mile", "\xC3\x89tienne", "~", "~"},
    };
    for (const auto& c : cases) {
        auto contact = HXABContact::insertInDefaultManagedObjectContext();
        contact->setFirstName(c.first);
        contact->setLastName(c.last);
        contact->updateSortLetter();
        EXPECT_EQ(contact->firstSortLetter(), std::optional<std::string>(c.firstLetter));
        EXPECT_EQ(contact->lastSortLetter(), std::optional<std::string>(c.lastLetter));
    }
}

TEST_F(HXABContactTest, NewContactForNameAndDisplayNames) {
    auto c = HXABContact::newContactForName("Ann  Lee");
    EXPECT_EQ(c->firstName(), std::optional<std::string>("Ann"));
    EXPECT_EQ(c->lastName(), std::optional<std::string>(" Lee"));
    auto single = HXABContact::newContactForName("Cher");
    EXPECT_FALSE(single->lastName());
    EXPECT_EQ(HXABContact::displayFirstNameLastName("A", "B"), std::optional<std::string>("A B"));
    EXPECT_EQ(HXABContact::displayFirstNameLastName(std::nullopt, "B"), std::optional<std::string>("B"));
    EXPECT_FALSE(HXABContact::displayFirstNameLastName(std::nullopt, std::nullopt));

    HXContact empty;
    EXPECT_EQ(empty.displayName(), " ");
    HXContact a, b;
    a.setNumber("+1 415 555 0100");
    a.setKind("mobile");
    b.setNumber("+1 415 555 0100");
    b.setKind("mobile");
    EXPECT_TRUE(a.isEqual(b));
    b.setKind("home");
    EXPECT_FALSE(a.isEqual(b));
}

// The mirror of a real vCard address book: people, numbers and addresses as the scan keeps them.
TEST_F(HXABContactTest, MirrorOfAVCardAddressBook) {
    std::string path = FileSystem::documentsDirectory() + "/AddressBook.vcf";
    NSUserDefaults::standardUserDefaults().setObjectForKey(path, "AddressBookPath");
    {
        std::ofstream out(path);
        out << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Zimmer;Hans;;;\r\nFN:Hans Zimmer\r\nTEL;TYPE=CELL:+1 (415) 555-0100\r\n"
               "EMAIL;TYPE=HOME:hans@example.com\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nORG:Acme\r\nTEL:+44 20 7946 0000\r\nEND:VCARD\r\n";
    }
    ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Authorized);
    auto book = ABAddressBook::createWithOptions();
    ASSERT_TRUE(book);
    auto people = book->allPeople();
    ASSERT_EQ(people.size(), 2u);
    for (auto& person : people) {
        auto contact = HXABContact::insertInDefaultManagedObjectContext();
        contact->setAddressBookIdValue(person->recordID());
        if (!person->firstName().empty()) contact->setFirstName(person->firstName());
        if (!person->lastName().empty()) contact->setLastName(person->lastName());
        auto full = HXContact::displayFirstNameLastName(contact->firstName(), contact->lastName());
        contact->setFullName(full);
        contact->updateSortLetter();
        for (auto& phone : person->phones()) {
            auto number = HXABPhoneNumber::insertInDefaultManagedObjectContext();
            number->setRawPhoneNumber(phone.value);
            number->setPhoneNumber(NSStringHXAdditions::normalizedPhoneNumber(phone.value).value_or(phone.value));
            number->setLabel(ABAddressBook::copyLocalizedLabel(phone.label));
            contact->addPhoneNumbersObject(number);
        }
        for (auto& email : person->emails()) {
            auto address = HXABEmailAddress::insertInDefaultManagedObjectContext();
            address->setEmailAddress(email.value);
            address->setLabel(std::string("email"));
            contact->addEmailAddressesObject(address);
        }
    }
    saveAndReopen();

    auto& store = HXDataManager::sharedInstance();
    EXPECT_EQ(store.numberOfABContacts(), 2);
    auto hans = std::dynamic_pointer_cast<HXABContact>(store.emailAddressContactByEmailAddress("HANS@example.com")
                                                           ? std::dynamic_pointer_cast<HXABEmailAddress>(
                                                                 store.emailAddressContactByEmailAddress("HANS@example.com"))
                                                                 ->contact()
                                                           : nullptr);
    ASSERT_TRUE(hans);
    EXPECT_EQ(hans->fullName(), std::optional<std::string>("Hans Zimmer"));
    EXPECT_EQ(hans->firstSortLetter(), std::optional<std::string>("H"));
    EXPECT_EQ(hans->lastSortLetter(), std::optional<std::string>("Z"));
    EXPECT_TRUE(hans->hasEmailAddress("hans@example.com"));
    auto normalized = NSStringHXAdditions::normalizedPhoneNumber("+1 (415) 555-0100").value_or("");
    EXPECT_TRUE(hans->hasPhoneNumber(normalized));
    EXPECT_FALSE(hans->hasPhoneNumber("+1 (415) 555-0100"));
    EXPECT_EQ(store.contactByABRecordID(static_cast<std::int32_t>(hans->addressBookIdValue())), hans);
    auto numbers = hans->phoneNumbers();
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_FALSE(numbers[0]->hasNotifiedServerAboutContact());
    numbers[0]->setHasNotifiedServerAboutContact(true);
    EXPECT_TRUE(numbers[0]->notifiedServerAboutContactValue());

    // A card without names files under "~" in both orders.
    auto acme = std::dynamic_pointer_cast<HXABPhoneNumber>(store.phoneNumberContactByPhoneNumber("+44 20 7946 0000"));
    ASSERT_TRUE(acme);
    EXPECT_EQ(acme->contact()->firstSortLetter(), std::optional<std::string>("~"));
    EXPECT_EQ(acme->contact()->lastSortLetter(), std::optional<std::string>("~"));
    EXPECT_EQ(HXABContact::sortLetterKey(), ABAddressBook::personSortOrdering() == ABPersonSortOrdering::ByFirstName
                                                 ? "firstSortLetter"
                                                 : "lastSortLetter");
}

}  // namespace
