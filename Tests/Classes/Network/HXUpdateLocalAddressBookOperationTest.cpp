/*
 * Runs the address book scan against a local address book file and an emptied contact store, then
 * checks which people end up as stored contacts. Each test saves people to the book with
 * addPerson, calls scan once or more, and reads the outcome through contacts. The settings, the
 * store, the access status and the time of the last scan are shared by the whole process, so SetUp
 * puts them in a known state before each test.
 */
#include "Classes/Network/HXUpdateLocalAddressBookOperation.h"

#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXBaseManagedObject.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXDeviceUser.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/System/ABAddressBook.h"
#include "Platform/System/Keychain.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        Keychain::resetForTesting();
        HXSettingsManager::resetSharedSettingsForTesting();
        // The thread dictionary belongs to the thread and not to the data manager, so this entry
        // has to be erased separately from the reset that follows.
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        HXDataManager::resetForTesting();
        // Only a live instance can give the path, so one is created just to ask for it and dropped
        // again before the files are removed. Otherwise the manager could keep using a store whose
        // files are gone.
        const std::string path = HXDataManager::sharedInstance().storeFilePath();
        HXDataManager::resetForTesting();
        // SQLite keeps recent writes in the -wal file, so it must go along with the main file.
        // Removing a file that does not exist is no error, which covers the first run.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Authorized);
        std::filesystem::remove(ABAddressBook::filePath());
        // Without a stored time, the first scan of a test has no earlier scan to compare with.
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXLastAddressBookScanKey);
        HXSettingsManager::sharedSettings().setToken("token");
        HXSettingsManager::sharedSettings().user()->setUserId("1001");
        HXSettingsManager::sharedSettings().user()->setNumber("+1 555 555 0199");
    }
    void TearDown() override {
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        HXDataManager::resetForTesting();
    }

    // Each call opens its own book, so a person reaches the scan only through the saved file. The
    // save is checked with EXPECT because the ASSERT macros cannot be used in a function that
    // returns a value. Callers use the returned person for its record id.
    static std::shared_ptr<ABPerson> addPerson(const std::string& first, const std::string& last,
                                               const std::vector<ABMultiValueEntry>& phones,
                                               const std::vector<ABMultiValueEntry>& emails = {},
                                               const std::string& linkKey = "") {
        auto book = ABAddressBook::createWithOptions();
        auto person = ABPerson::create();
        person->setFirstName(first);
        person->setLastName(last);
        person->setPhones(phones);
        person->setEmails(emails);
        if (!linkKey.empty()) person->setLinkKey(linkKey);
        book->addRecord(person);
        EXPECT_TRUE(book->save());
        return person;
    }

    // Calling main directly runs the scan on the test's own thread, so its results can be checked
    // as soon as this returns.
    static void scan(bool full = false) {
        auto operation = std::make_shared<HXUpdateLocalAddressBookOperation>();
        operation->setDoFullRefresh(full);
        operation->main();
    }

    static std::vector<std::shared_ptr<HXABContact>> contacts() {
        std::vector<std::shared_ptr<HXABContact>> out;
        for (const auto& object : HXDataManager::sharedInstance().allABContacts()) {
            out.push_back(std::dynamic_pointer_cast<HXABContact>(object));
        }
        return out;
    }
};

TEST_F(ScanTest, PeopleAreMirroredWithTheirValidNumbersAndAddresses) {
    // The first phone entry has no digits and is dropped, so of the two entries one is stored,
    // with its text kept as typed.
    auto ada = addPerson("Ada", "Lovelace", {{kABHomeLabel, "ask at the desk"}, {kABPersonPhoneMobileLabel, "+1 (555) 555-0142"}},
                         {{kABHomeLabel, "ada@example.com"}});
    addPerson("", "", {{kABPersonPhoneMobileLabel, "+15555550143"}});             // no name: nothing stored
    // This matches the user's number from SetUp although that one is written with spaces, so the
    // comparison cannot be on the raw text.
    addPerson("Me", "Myself", {{kABPersonPhoneMobileLabel, "+15555550199"}});      // the user's own card
    addPerson("Nobody", "", {});                                                    // no number or address
    scan();

    auto mirrored = contacts();
    ASSERT_EQ(mirrored.size(), 1u);
    auto contact = mirrored[0];
    EXPECT_EQ(contact->fullName(), "Ada Lovelace");
    EXPECT_EQ(contact->addressBookIdValue(), ada->recordID());
    auto phones = contact->phoneNumbers();
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0]->rawPhoneNumber(), "+1 (555) 555-0142");
    EXPECT_EQ(phones[0]->label(), "mobile");
    EXPECT_FALSE(phones[0]->syncGUID().value_or("").empty());
    ASSERT_EQ(contact->emailAddresses().size(), 1u);
    // The scan changed something (the user's own card counts), so its start time is kept.
    EXPECT_GT(NSUserDefaults::standardUserDefaults().floatForKey(kHXLastAddressBookScanKey), 0.0f);
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey(kHXLastContactsRefreshForDisplayKey).is_number());
}

TEST_F(ScanTest, AUnifiedCardIsMirroredOnceUnderItsSmallestRecordId) {
    // The shared link key makes the two cards one person, even though their last names differ.
    // This card is added first and is expected to have the smaller record id.
    auto first = addPerson("Grace", "Hopper", {{kABPersonPhoneMobileLabel, "+15555550150"}}, {}, "grace");
    addPerson("Grace", "B. Hopper", {{kABWorkLabel, "+15555550151"}}, {}, "grace");
    scan();
    auto mirrored = contacts();
    ASSERT_EQ(mirrored.size(), 1u);
    EXPECT_EQ(mirrored[0]->addressBookIdValue(), first->recordID());
}

TEST_F(ScanTest, TheScanNeverDeletesAndAddsChangedNumbersBesideTheOldOnes) {
    auto ada = addPerson("Ada", "Lovelace", {{kABPersonPhoneMobileLabel, "+15555550142"}});
    scan();
    {
        auto book = ABAddressBook::createWithOptions();
        auto person = book->personWithRecordID(ada->recordID());
        person->setPhones({{kABPersonPhoneMobileLabel, "+15555550144"}});
        ASSERT_TRUE(book->save());
    }
    // The incremental scan compares against a time stored in single precision, so a full
    // refresh makes the change certain to be seen here.
    scan(true);
    auto mirrored = contacts();
    ASSERT_EQ(mirrored.size(), 1u);
    // Both 0142 from the first scan and 0144 from the second are there: the contact is updated in
    // place and its old number stays.
    EXPECT_EQ(mirrored[0]->phoneNumbers().size(), 2u);
    {
        auto book = ABAddressBook::createWithOptions();
        book->removeRecord(book->personWithRecordID(ada->recordID()));
        ASSERT_TRUE(book->save());
    }
    scan(true);
    EXPECT_EQ(contacts().size(), 1u);
}

TEST_F(ScanTest, WithoutAccessOrWhileAnotherScanRunsNothingHappens) {
    addPerson("Ada", "Lovelace", {{kABPersonPhoneMobileLabel, "+15555550142"}});
    // The scan runs on this same thread, so it has to give up when the lock is taken. If it
    // waited, the test would hang.
    HXUpdateLocalAddressBookOperation::addLock().lock();
    scan();
    HXUpdateLocalAddressBookOperation::addLock().unlock();
    EXPECT_TRUE(contacts().empty());
    // Either no stored time or a time of zero passes, since both mean that no scan has been
    // recorded.
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().objectForKey(kHXLastAddressBookScanKey).is_number() &&
                 NSUserDefaults::standardUserDefaults().floatForKey(kHXLastAddressBookScanKey) > 0);

    // The lock is free again by now, so the denied access alone must stop this scan.
    ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Denied);
    scan();
    EXPECT_TRUE(contacts().empty());
}

}  // namespace
