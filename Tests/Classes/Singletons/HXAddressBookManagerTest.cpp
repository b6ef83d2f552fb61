#include "Classes/Singletons/HXAddressBookManager.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXBaseManagedObject.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/System/ABAddressBook.h"
#include "Platform/System/Keychain.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class AddressBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        Keychain::resetForTesting();
        HXSettingsManager::resetSharedSettingsForTesting();
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        HXDataManager::resetForTesting();
        const std::string path = HXDataManager::sharedInstance().storeFilePath();
        HXDataManager::resetForTesting();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Authorized);
        std::filesystem::remove(ABAddressBook::filePath());
        HXSettingsManager::sharedSettings().setSyncGroupsToAddressbook(true);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(HXAddressBookManager::kWrittenCardsKey);
    }
    void TearDown() override {
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        HXDataManager::resetForTesting();
    }

    static ABRecordID addPerson(const std::string& first, const std::string& last, const std::string& organization,
                                const std::vector<ABMultiValueEntry>& phones, const std::vector<ABMultiValueEntry>& urls = {}) {
        auto book = ABAddressBook::createWithOptions();
        auto person = ABPerson::create();
        if (!first.empty()) person->setFirstName(first);
        if (!last.empty()) person->setLastName(last);
        if (!organization.empty()) person->setOrganization(organization);
        person->setPhones(phones);
        if (!urls.empty()) person->setURLs(urls);
        book->addRecord(person);
        EXPECT_TRUE(book->save());
        return person->recordID();
    }

    static std::shared_ptr<ABPerson> person(ABRecordID id) { return ABAddressBook::createWithOptions()->personWithRecordID(id); }
    static size_t personCount() { return ABAddressBook::createWithOptions()->personCount(); }

    static std::shared_ptr<HXGroup> group(const std::string& id, const std::string& name, const std::string& number) {
        auto group = HXGroup::fetchOrInsertWithId(id);
        group->setGroupId(id);
        group->setChatId(id);
        group->setName(name);
        group->setRelatedPhoneNumber(number);
        return group;
    }
};

TEST_F(AddressBookTest, ConversationsAreSavedUnderANameThatCarriesTheProduct) {
    struct Case {
        const char* name;
        const char* saved;
    };
    for (const Case& c : {Case{"Weekend hike", "Huxlo: Weekend hike"}, Case{"huxlo fans", "huxlo fans"},
                          Case{"The HUXLO crew", "The HUXLO crew"}, Case{"", "Huxlo: "}}) {
        auto chat = group("g", c.name, "");
        EXPECT_EQ(HXAddressBookManager::nameToSaveChatAs(chat), c.saved);
    }
}

TEST_F(AddressBookTest, AGroupCardIsWrittenOnceAndNeverOverAPersonsOwnCard) {
    const ABRecordID own = addPerson("Ada", "Lovelace", "", {{kABPersonPhoneMobileLabel, "+1 555 555 0142"}});
    auto hike = group("2001", "Weekend hike", "+15555550142");
    HXAddressBookManager::updateChatsInContacts({hike});

    ASSERT_GT(hike->addressBookIdValue(), 0);
    EXPECT_NE(hike->addressBookIdValue(), own);
    auto card = person(hike->addressBookIdValue());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->organization(), "Huxlo: Weekend hike");
    ASSERT_EQ(card->urls().size(), 1u);
    EXPECT_EQ(card->urls()[0].value, "huxlo://g/2001");
    ASSERT_EQ(card->phones().size(), 1u);
    EXPECT_EQ(card->phones()[0].label, kABPersonPhoneMobileLabel);
    auto ada = person(own);
    EXPECT_EQ(ada->organization(), "");  // untouched
    EXPECT_TRUE(ada->urls().empty());

    // Again, and after a rename: the same card, renamed.
    const ABRecordID first = hike->addressBookIdValue();
    hike->setName(std::string("Sunday hike"));
    HXAddressBookManager::updateChatsInContacts({hike});
    EXPECT_EQ(hike->addressBookIdValue(), first);
    EXPECT_EQ(person(first)->organization(), "Huxlo: Sunday hike");
    EXPECT_EQ(personCount(), 2u);

    // A stored id that now names somebody's own card is not taken over either.
    hike->setAddressBookIdValue(own);
    HXAddressBookManager::updateChatsInContacts({hike});
    EXPECT_EQ(person(own)->organization(), "");
    EXPECT_EQ(hike->addressBookIdValue(), first);  // the group's own card, found by its number
}

// A card without a group's link is known as the client's only by what the client recorded when
// it wrote it: a person's card of the same shape is never taken over, and the client's own card
// is found again even when the conversation lost its stored id.
TEST_F(AddressBookTest, ACardIsTheClientsByWhatItRecordedNotByItsShape) {
    auto direct = [](const std::string& id, const std::string& name, const std::string& number) {
        auto user = HXUser::fetchOrInsertWithId(id);
        user->setUserId(id);
        user->setChatId(id);
        user->setName(name);
        user->setRelatedPhoneNumber(number);
        return user;
    };
    // The person's own card looks like one of ours: no names, the product in the organisation, one number.
    const ABRecordID lookalike = addPerson("", "", "Huxlo fan club", {{kABPersonPhoneMobileLabel, "+1 555 555 0199"}});
    auto robin = direct("u7", "Robin", "+15555550199");
    HXAddressBookManager::saveChatToContactsWithAddressBook(robin, nullptr);
    ASSERT_GT(robin->addressBookIdValue(), 0);
    EXPECT_NE(robin->addressBookIdValue(), lookalike) << "the person's card is not taken over";
    EXPECT_EQ(person(lookalike)->organization(), "Huxlo fan club");
    const ABRecordID written = robin->addressBookIdValue();
    EXPECT_EQ(person(written)->organization(), "Huxlo: Robin");
    EXPECT_TRUE(person(written)->urls().empty());

    // The stored id lost: the recorded card is found again by its number, and no second one is made.
    robin->setAddressBookIdValue(0);
    HXAddressBookManager::saveChatToContactsWithAddressBook(robin, nullptr);
    EXPECT_EQ(robin->addressBookIdValue(), written);
    EXPECT_EQ(personCount(), 2u);

    // A card written before ids were recorded is still the conversation's through its stored id.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(HXAddressBookManager::kWrittenCardsKey);
    EXPECT_FALSE(HXAddressBookManager::isConversationCard(*person(written)));
    EXPECT_TRUE(HXAddressBookManager::isCardOfConversation(*person(written), robin));
    robin->setName(std::string("Robin H"));
    HXAddressBookManager::saveChatToContactsWithAddressBook(robin, nullptr);
    EXPECT_EQ(robin->addressBookIdValue(), written);
    EXPECT_EQ(person(written)->organization(), "Huxlo: Robin H");
    EXPECT_TRUE(HXAddressBookManager::isConversationCard(*person(written))) << "recorded again";

    // Removing by number takes the recorded card and leaves the look-alike.
    HXAddressBookManager::sharedManager().deleteContactsForGroupPhoneNumbersAddressBookIDs({"+15555550199"}, {0});
    EXPECT_FALSE(person(written));
    EXPECT_TRUE(person(lookalike));
}

TEST_F(AddressBookTest, RemovingAGroupsCardsLeavesPeopleWhoShareTheNumber) {
    const ABRecordID own = addPerson("Ada", "Lovelace", "", {{kABPersonPhoneMobileLabel, "(555) 555-0142"}});
    const ABRecordID card = addPerson("", "", "Huxlo: Weekend hike", {{kABPersonPhoneMobileLabel, "+15555550142"}},
                                      {{"Huxlo", "huxlo://g/2001"}});
    const ABRecordID stray = addPerson("", "", "Huxlo: Weekend hike", {{kABPersonPhoneMobileLabel, "+1 555-555-0142"}},
                                       {{"Huxlo", "huxlo://g/2001"}});
    // The stored id is gone: the cards are found by the number's digits.
    HXAddressBookManager::sharedManager().deleteContactsForGroupPhoneNumbersAddressBookIDs({"+15555550142"}, {9999});
    EXPECT_FALSE(person(card));
    EXPECT_FALSE(person(stray));
    EXPECT_TRUE(person(own));

    // A stored id that names a person's own card removes nothing of it.
    HXAddressBookManager::sharedManager().deleteContactsForGroupPhoneNumbersAddressBookIDs({"+15555550142"}, {own});
    EXPECT_TRUE(person(own));
    EXPECT_EQ(personCount(), 1u);
}

TEST_F(AddressBookTest, NothingIsWrittenWhileTheSwitchIsOffOrWithoutAccess) {
    auto hike = group("2001", "Weekend hike", "+15555550142");
    HXSettingsManager::sharedSettings().setSyncGroupsToAddressbook(false);
    HXAddressBookManager::updateChatsInContacts({hike});
    EXPECT_EQ(personCount(), 0u);
    EXPECT_EQ(hike->addressBookIdValue(), 0);

    HXSettingsManager::sharedSettings().setSyncGroupsToAddressbook(true);
    ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Denied);
    HXAddressBookManager::updateChatsInContacts({hike});
    EXPECT_EQ(HXAddressBookManager::addContactWithPhoneNumberAndName("+15555550100", "A B"), 0);
    ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Authorized);
    EXPECT_EQ(personCount(), 0u);
}

TEST_F(AddressBookTest, PeopleAddedForTypedNumbersAndAddresses) {
    const auto id = HXAddressBookManager::addContactWithPhoneNumberAndName("(555) 555-0150", "Mary Ann Evans");
    auto mary = person(id);
    ASSERT_TRUE(mary);
    EXPECT_EQ(mary->firstName(), "Mary");
    EXPECT_EQ(mary->lastName(), "Ann Evans");
    EXPECT_TRUE(HXAddressBookManager::contactExistsForNumber("555 555 0150"));
    EXPECT_EQ(HXAddressBookManager::nameForPhoneNumber(*NSStringHXAdditions::normalizedPhoneNumber("(555) 555-0150")), "Mary Ann Evans");

    auto single = person(HXAddressBookManager::addContactWithPhoneNumberAndName("+15555550151", "Cher"));
    EXPECT_EQ(single->firstName(), "Cher");
    EXPECT_EQ(single->lastName(), "");

    auto mail = person(HXAddressBookManager::saveEmailWithName("ada@example.com", "Ada Lovelace"));
    EXPECT_EQ(mail->firstName(), "Ada Lovelace");
    ASSERT_EQ(mail->emails().size(), 1u);
    EXPECT_EQ(mail->emails()[0].label, kABOtherLabel);
    EXPECT_EQ(HXAddressBookManager::getAllPhoneNumbers().size(), 2u);
}

}  // namespace
