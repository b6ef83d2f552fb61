/*
 * Checks an address book that keeps its people as vCards in one file. The tests open a handle,
 * change people through it and save, then look at the result through a new handle or in the file's
 * text, so that what is compared has been on disk. Record ids, merging of two handles and cards
 * the reader cannot parse are followed across such saves. The authorisation status, the user
 * defaults and the file are shared by the whole process, so they have to be set up before a handle
 * is created.
 */
#include "Platform/System/ABAddressBook.h"
#include "Platform/System/VCard.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace {

class AddressBookTest : public ::testing::Test {
protected:
    // The tests count on an empty book whose first saved person gets id 1, so both the cards and
    // the state file beside them are removed. The status is set again because one test changes it.
    void SetUp() override {
        ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Authorized);
        FileSystem::removeItem(ABAddressBook::filePath());
        FileSystem::removeItem(ABAddressBook::filePath() + ".state");
    }
    // Makes a person that belongs to no book yet. It has no valid record id until it was added and
    // the book saved.
    static std::shared_ptr<ABPerson> person(const std::string& first, const std::string& last, const std::string& phone) {
        auto p = ABPerson::create();
        p->setFirstName(first);
        p->setLastName(last);
        p->setPhones({{kABPersonPhoneMobileLabel, phone}});
        return p;
    }
};

}  // namespace

TEST_F(AddressBookTest, AddChangeDeleteAndRecordIds) {
    auto book = ABAddressBook::createWithOptions();
    ASSERT_TRUE(book);
    EXPECT_EQ(book->personCount(), 0u);
    auto ann = person("Ann", "Lee", "+15550001");
    auto bob = person("Bob", "", "+15550002");
    ASSERT_TRUE(book->addRecord(ann));
    ASSERT_TRUE(book->addRecord(bob));
    EXPECT_EQ(ann->recordID(), kABRecordInvalidID);   // given on save
    EXPECT_TRUE(book->hasUnsavedChanges());
    ASSERT_TRUE(book->save());
    EXPECT_FALSE(book->hasUnsavedChanges());
    // Ids are given in the order the people were added.
    EXPECT_EQ(ann->recordID(), 1);
    EXPECT_EQ(bob->recordID(), 2);

    auto other = ABAddressBook::createWithOptions();
    ASSERT_EQ(other->personCount(), 2u);
    auto found = other->personWithRecordID(1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->firstName(), "Ann");
    // The person returned is the book's own object, so setting a field on it marks the book as
    // changed without a further call. The colon in the text also has to survive the file, where a
    // colon separates a property's name from its value.
    found->setOrganization("Huxlo: Climbers");
    EXPECT_TRUE(other->hasUnsavedChanges());
    ASSERT_TRUE(other->removeRecord(other->personWithRecordID(2)));
    ASSERT_TRUE(other->save());

    auto third = ABAddressBook::createWithOptions();
    ASSERT_EQ(third->personCount(), 1u);
    EXPECT_EQ(third->personWithRecordID(1)->organization(), "Huxlo: Climbers");
    EXPECT_FALSE(third->personWithRecordID(2));
    // Ids are never given twice, even after a deletion.
    auto cy = person("Cy", "", "3");
    third->addRecord(cy);
    ASSERT_TRUE(third->save());
    // Only id 1 is left in the file, yet the next is 3, not 2. The highest id given must therefore
    // be remembered apart from the cards.
    EXPECT_EQ(cy->recordID(), 3);
}

TEST_F(AddressBookTest, SavesMergeChangesOfTwoHandles) {
    auto first = ABAddressBook::createWithOptions();
    first->addRecord(person("Ann", "", "1"));
    first->addRecord(person("Bob", "", "2"));
    ASSERT_TRUE(first->save());

    // Both handles are opened before either is changed, so each starts from the same two people
    // and knows nothing of the other's work.
    auto a = ABAddressBook::createWithOptions();
    auto b = ABAddressBook::createWithOptions();
    a->personWithRecordID(1)->setLastName("Changed by a");
    b->addRecord(person("Dee", "", "4"));
    b->removeRecord(b->personWithRecordID(2));
    ASSERT_TRUE(a->save());
    // This handle still holds Ann as she was before the other save. Saving must apply just its own
    // changes, adding Dee and removing Bob, or Ann's new last name would be lost. Two people
    // remain, with ids 1 and 3.
    ASSERT_TRUE(b->save());
    auto check = ABAddressBook::createWithOptions();
    ASSERT_EQ(check->personCount(), 2u);
    EXPECT_EQ(check->personWithRecordID(1)->lastName(), "Changed by a");
    EXPECT_EQ(check->personWithRecordID(3)->firstName(), "Dee");
}

TEST_F(AddressBookTest, ForeignCardsGetIdsAndBadCardsSurviveASave) {
    {
        // The folder may not exist yet, and an output stream does not create one. The block around
        // it closes the stream, so the text is on disk before the book reads it.
        FileSystem::createDirectory(FileSystem::documentsDirectory());
        std::ofstream file(ABAddressBook::filePath());
        // The first card has no record id, as another program would write it. The second has a
        // line without a colon, so it is counted as skipped and not as a person.
        file << "BEGIN:VCARD\nVERSION:3.0\nN:Imported;Ivy;;;\nTEL:+15550009\nEND:VCARD\n"
             << "BEGIN:VCARD\nVERSION:3.0\nbroken line\nEND:VCARD\n";
    }
    auto book = ABAddressBook::createWithOptions();
    ASSERT_TRUE(book);
    ASSERT_EQ(book->personCount(), 1u);
    EXPECT_EQ(book->skippedCardCount(), 1u);
    // A card from outside gets its id when it is read, before any save.
    EXPECT_GT(book->allPeople()[0]->recordID(), 0);
    book->addRecord(person("New", "", "5"));
    ASSERT_TRUE(book->save());
    auto text = FileSystem::readFile(ABAddressBook::filePath());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("broken line"), std::string::npos);
    // Ivy and the new person. The broken card is kept in the file but still not counted.
    EXPECT_EQ(ABAddressBook::createWithOptions()->personCount(), 2u);
}

TEST_F(AddressBookTest, AuthorisationDecidesAccess) {
    ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Denied);
    std::string error;
    // Without permission there is no book at all, just a null pointer and a reason. The error
    // argument may be left out, as further down.
    EXPECT_FALSE(ABAddressBook::createWithOptions(&error));
    EXPECT_FALSE(error.empty());
    ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Restricted);
    EXPECT_FALSE(ABAddressBook::createWithOptions());

    ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::NotDetermined);
    // While the question is open, a book is given, but it shows nobody and refuses additions.
    auto blind = ABAddressBook::createWithOptions();
    ASSERT_TRUE(blind);
    EXPECT_EQ(blind->personCount(), 0u);
    EXPECT_FALSE(blind->addRecord(ABPerson::create()));

    // This stored value takes the place of the user's answer, so the test needs no dialog. False
    // means refusal, and with the key removed further down the request is granted.
    NSUserDefaults::standardUserDefaults().setBoolForKey(false, "AddressBookAccessAnswer");
    // -1 means that no answer has come; the completion's bool turns it into 0 or 1.
    std::atomic<int> answer{-1};
    ABAddressBook::requestAccessWithCompletion([&](bool granted, const std::string&) { answer = granted; });
    ASSERT_TRUE(NSRunLoop::runUntil([&] { return answer != -1; }, 60));
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(ABAddressBook::authorizationStatus(), ABAuthorizationStatus::Denied);

    ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::NotDetermined);
    NSUserDefaults::standardUserDefaults().removeObjectForKey("AddressBookAccessAnswer");
    // Back to the unanswered value, or the next wait would end at once on the first round's 0.
    answer = -1;
    ABAddressBook::requestAccessWithCompletion([&](bool granted, const std::string&) { answer = granted; });
    ASSERT_TRUE(NSRunLoop::runUntil([&] { return answer != -1; }, 60));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(ABAddressBook::authorizationStatus(), ABAuthorizationStatus::Authorized);
}

TEST_F(AddressBookTest, LinkedCardsAndSortOrdering) {
    auto book = ABAddressBook::createWithOptions();
    auto a = person("Ann", "", "1"), b = person("Ann", "Work", "2"), c = person("Cy", "", "3");
    a->setLinkKey("ann");
    b->setLinkKey("ann");
    // The order of adding fixes the ids used below: 1 and 2 for the two linked cards, 3 for Cy.
    for (auto& p : {a, b, c}) book->addRecord(p);
    ASSERT_TRUE(book->save());
    auto again = ABAddressBook::createWithOptions();
    // The result includes the person asked about, so a pair gives 2 and somebody without a link
    // gives 1.
    EXPECT_EQ(again->linkedPeople(again->personWithRecordID(2)).size(), 2u);
    EXPECT_EQ(again->linkedPeople(again->personWithRecordID(3)).size(), 1u);
    EXPECT_EQ(ABAddressBook::personSortOrdering(), ABPersonSortOrdering::ByFirstName);
    // The ordering is read from the defaults at each call, so the change shows without a new book.
    // The key is removed afterwards because the defaults outlast the test.
    NSUserDefaults::standardUserDefaults().setIntegerForKey(1, "AddressBookSortOrdering");
    EXPECT_EQ(ABAddressBook::personSortOrdering(), ABPersonSortOrdering::ByLastName);
    NSUserDefaults::standardUserDefaults().removeObjectForKey("AddressBookSortOrdering");
}

TEST_F(AddressBookTest, ChangesAreAnnouncedForSavesAndOutsideWrites) {
    std::atomic<int> own{0}, external{0};
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        kABAddressBookChangedNotification, nullptr, nullptr, [&](const NSNotification& n) {
            // A missing "external" entry counts as false, so such a notice is taken as one of the
            // book's own saves.
            if (n.userInfo.value("external", false)) ++external;
            else ++own;
        });
    ABAddressBook::startObservingExternalChanges();
    auto book = ABAddressBook::createWithOptions();
    book->addRecord(person("Ann", "", "1"));
    ASSERT_TRUE(book->save());
    // Checked without running the run loop: the notice for an own save has been delivered by the
    // time save() returns.
    EXPECT_EQ(own, 1);

    // Another program rewrites the file.
    std::string text = VCard::write({person("Outside", "", "9")});
    ASSERT_TRUE(FileSystem::writeAtomically(ABAddressBook::filePath(), text));
    // The outside write is noticed later, so the run loop has to turn. More than one notice for it
    // is accepted.
    EXPECT_TRUE(NSRunLoop::runUntil([&] { return external > 0; }, 60));
    ABAddressBook::stopObservingExternalChanges();
    // The block refers to this test's local counters, so it must be gone before they are.
    NSNotificationCenter::defaultCenter().removeObserver(token);
}

// What the client did not change goes back byte for byte: another program's folding, line
// endings and unknown lines, and cards this reader skips however long they are.
TEST_F(AddressBookTest, ASaveWritesBackUnchangedAndSkippedCardsByteForByte) {
    const std::string foreign =
        "BEGIN:VCARD\nVERSION:3.0\nN:Imported;Ivy;;;\nFN:Ivy Imported\nNOTE:a long note that another program\n"
        "\tfolded with a tab\n  and with a space\nTEL;TYPE=CELL:+15550009\nX-ODD;x=1:kept as is\n"
        "UID:ivy-1\nX-HUXLO-RECORD-ID:7\nEND:VCARD\n";
    // Two lines make this card unreadable: a folded line with nothing before it to continue, and
    // one without a colon. The 2500 lines between them make it long, so a limit on the kept text
    // would show.
    std::string skipped = "BEGIN:VCARD\r\n folded onto nothing\r\nVERSION:3.0\r\n";
    for (int i = 0; i < 2500; ++i) skipped += "X-LINE-" + std::to_string(i) + ":value\r\n";
    skipped += "a line without a colon\r\nEND:VCARD\r\n";
    const std::string ours = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nUID:ann-1\r\n"
                             "X-HUXLO-RECORD-ID:8\r\nEND:VCARD\r\n";
    {
        FileSystem::createDirectory(FileSystem::documentsDirectory());
        // Binary, so that the mix of bare line feeds and CR LF pairs reaches the disk exactly as
        // written here.
        std::ofstream file(ABAddressBook::filePath(), std::ios::binary);
        file << foreign << ours << skipped;
    }
    auto book = ABAddressBook::createWithOptions();
    ASSERT_TRUE(book);
    ASSERT_EQ(book->personCount(), 2u);
    EXPECT_EQ(book->skippedCardCount(), 1u);
    ASSERT_TRUE(book->personWithRecordID(8));
    // The only change made. It touches one of the three cards, so the other two must come back as
    // the same bytes.
    book->personWithRecordID(8)->setOrganization("Changed");
    ASSERT_TRUE(book->save());

    auto text = FileSystem::readFile(ABAddressBook::filePath());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(foreign), std::string::npos);
    EXPECT_NE(text->find(skipped), std::string::npos);
    EXPECT_EQ(text->find(ours), std::string::npos);  // changed: written anew
    EXPECT_NE(text->find("ORG:Changed"), std::string::npos);
    auto again = ABAddressBook::createWithOptions();
    ASSERT_EQ(again->personCount(), 2u);
    EXPECT_EQ(again->skippedCardCount(), 1u);
    EXPECT_EQ(again->personWithRecordID(8)->organization(), "Changed");
    auto ivy = again->personWithRecordID(7);
    ASSERT_TRUE(ivy);
    EXPECT_EQ(ivy->firstName(), "Ivy");
}
