/*
 * Fills table rows from stored contacts, numbers, addresses, relationships and members, and checks
 * the title and detail text each row ends up with. The fixture deletes the store's files before
 * the test, so the objects inserted here are not mixed with rows from an earlier run. The single
 * test takes the kinds of object in turn, usually with a new cell from cell(). Where it plants a
 * text in the detail label first, it is telling apart a label that was cleared from one that was
 * never touched.
 */
#include "ViewsTestSupport.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABEmailAddress.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXBaseManagedObject.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Views/HXBaseCell.h"

#include "Platform/Foundation/NSThread.h"
#include "Platform/UIKit/UILabel.h"

#include <filesystem>

namespace {

// Rows filled from the store's objects, in a fresh store file.
class CellContentTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        // The entry hangs on the thread, not on the fixture, so a later test on the same thread
        // would still find it. It is therefore erased both here and in TearDown.
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        HXDataManager::resetForTesting();
        // The path can only be asked of the shared manager, so the manager is used once to read it
        // and then reset again before its files are deleted.
        std::string path = HXDataManager::sharedInstance().storeFilePath();
        HXDataManager::resetForTesting();
        // SQLite may leave the two side files next to the main one. Removing a file that does not
        // exist is no error, so a first run passes here too.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    }
    void TearDown() override {
        NSThread::currentThread()->threadDictionary().erase(HXBaseManagedObject::kThreadCacheKey);
        HXDataManager::resetForTesting();
        ViewsTest::TearDown();
    }
    std::shared_ptr<HXBaseCell> cell() {
        return HXBaseCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, "contact");
    }
};

TEST_F(CellContentTest, ContactsNumbersAddressesRelationshipsAndMembers) {
    auto bare = HXABContact::insertInDefaultManagedObjectContext();
    bare->setFullName(std::string("Ann Lee"));
    auto row = cell();
    row->detailTextLabel()->setText("old");
    row->configureWithContactObject(bare);
    EXPECT_EQ(row->textLabel()->text(), "Ann Lee");
    EXPECT_EQ(row->detailTextLabel()->text(), "") << "no relationship, numbers or addresses: no detail";

    auto withNumbers = HXABContact::insertInDefaultManagedObjectContext();
    withNumbers->setFullName(std::string("Bo"));
    auto good = HXABPhoneNumber::insertInDefaultManagedObjectContext();
    good->setPhoneNumber(std::string("+1 415 555 0123"));
    auto bad = HXABPhoneNumber::insertInDefaultManagedObjectContext();
    // With no digits in the second number, only the first can supply the detail.
    bad->setPhoneNumber(std::string("no digits"));
    withNumbers->addPhoneNumbersObject(good);
    withNumbers->addPhoneNumbersObject(bad);
    auto expected = NSStringHXAdditions::normalizedPhoneNumber("+1 415 555 0123");
    ASSERT_TRUE(expected);
    row = cell();
    row->configureWithContactObject(withNumbers);
    EXPECT_EQ(row->detailTextLabel()->text(), *expected) << "numbers that normalise to nothing are skipped";
    row = cell();
    // Only the contact was told of the link, through addPhoneNumbersObject, so the title "Bo" also
    // shows that the number can reach its contact.
    row->configureWithContactObject(good);
    EXPECT_EQ(row->textLabel()->text(), "Bo") << "a number is shown as its contact";
    EXPECT_EQ(row->detailTextLabel()->text(), *expected);

    auto withMail = HXABContact::insertInDefaultManagedObjectContext();
    withMail->setFullName(std::string("Cy"));
    auto mail = HXABEmailAddress::insertInDefaultManagedObjectContext();
    mail->setEmailAddress(std::string("cy@example.com"));
    withMail->addEmailAddressesObject(mail);
    row = cell();
    row->configureWithContactObject(withMail);
    EXPECT_EQ(row->detailTextLabel()->text(), "cy@example.com");

    auto loner = HXRelationship::insertInDefaultManagedObjectContext();
    loner->setName(std::string("Zoe"));
    row = cell();
    row->configureWithContactObject(loner);
    EXPECT_EQ(row->textLabel()->text(), "Zoe");
    EXPECT_EQ(row->detailTextLabel()->text(), loner->relationshipReason().value_or(""));

    auto member = HXMember::insertInDefaultManagedObjectContext();
    member->setName(std::string("Max"));
    row = cell();
    row->detailTextLabel()->setText("kept");
    row->configureWithContactObject(member);
    EXPECT_EQ(row->textLabel()->text(), "Max");
    EXPECT_EQ(row->detailTextLabel()->text(), "kept") << "a member leaves the detail as it was";

    // A null object leaves the row as it is: the title set just before must survive.
    row->configureWithContactObject(nullptr);
    EXPECT_EQ(row->textLabel()->text(), "Max");
}

}  // namespace
