/*
 * Stores address-book contacts, puts the contact selector on screen and reads its list back
 * through the selector's own table methods. A test stores its contacts, calls showSelector, then
 * types or clears text and compares the names shown. The helpers share the selector, which
 * showSelector creates, so that call has to come before the ones that read or type. Typing and
 * clearing return once the selector's last search string matches the field, or when the wait
 * fails.
 */
#pragma once
// The contact selector on screen for a signed-in client with a fresh store and service emulator:
// helpers that store address-book contacts and read back what the list shows.

#include "Tests/Classes/Controllers/HomeTrayTestFixture.h"

#include "Classes/Controllers/Groups/HXTokenizedContactSelectorViewController.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABEmailAddress.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXRelationship.h"
#include "Platform/UIKit/UITableViewCell.h"

namespace HuxloTest {

class ContactSelectorTest : public HomeTrayTest {
protected:
    // The fixture lets go of its selector first, so it holds no reference while the base class
    // tears down.
    void TearDown() override {
        selector.reset();
        HomeTrayTest::TearDown();
    }
    static std::shared_ptr<HXABContact> storeContact(const std::string& first, const std::string& last,
                                                     const std::vector<std::string>& numbers = {},
                                                     const std::vector<std::string>& emails = {}) {
        HXDataManager::sharedInstance().mainContext();
        auto c = HXABContact::insertInDefaultManagedObjectContext();
        c->setFirstName(first);
        c->setLastName(last);
        // Without a last name no space is left at the end: "Ann" and "" give "Ann", "Ann" and
        // "Lee" give "Ann Lee".
        c->setFullName(last.empty() ? first : first + " " + last);
        c->updateSortLetter();
        for (auto& n : numbers) {
            auto p = HXABPhoneNumber::insertInDefaultManagedObjectContext();
            p->setPhoneNumber(n);
            p->setLabel(std::string("mobile"));
            p->setContact(c);
        }
        for (auto& e : emails) {
            auto a = HXABEmailAddress::insertInDefaultManagedObjectContext();
            a->setEmailAddress(e);
            a->setContact(c);
        }
        // One save covers the contact together with its numbers and addresses.
        HXDataManager::sharedInstance().save();
        return c;
    }
    // The selector in its navigation controller as the window's screen, appeared.
    void showSelector(std::int64_t mode = 0, std::int64_t type = 0) {
        selector = HXTokenizedContactSelectorViewController::initWithStyle(UITableViewStylePlain);
        // Both choices are set before the window shows the selector.
        selector->pickerMode = mode;
        selector->contactTypeToFetch = type;
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(HXNavigationController::navigationControllerWithRootViewControllerAndAlwaysClipNavigationBar(selector, true));
        window->makeKeyAndVisible();
        // A failed ASSERT here leaves only this helper; the calling test runs on unless it checks
        // for the failure.
        ASSERT_TRUE(waitUntil([&] { return selector->hasList(); }));
        runFor(0.05);
    }
    UITableView& table() { return *selector->tableView(); }
    // The names the list shows, section by section.
    std::vector<std::string> shownNames() {
        std::vector<std::string> names;
        for (NSInteger s = 0; s < selector->numberOfSectionsInTableView(&table()); ++s)
            for (NSInteger r = 0; r < selector->tableViewNumberOfRowsInSection(&table(), s); ++r) {
                // Cells are asked for directly, so rows scrolled out of sight count too.
                auto cell = selector->tableViewCellForRowAtIndexPath(&table(), NSIndexPath{size_t(s), size_t(r)});
                names.push_back(cell->textLabel()->text());
            }
        return names;
    }
    // Types the text and waits for the search pause to fetch it.
    void type(const std::string& text) {
        selector->tokenField()->insertText(text);
        // Read after the insertion, so the wait is for the whole field's text, not just the piece
        // typed now.
        std::string clean = selector->tokenField()->cleanText();
        ASSERT_TRUE(waitUntil([&] {
            // With no clean text left, the search string must be unset rather than equal to "".
            return clean.empty() ? !selector->lastSearchString() : selector->lastSearchString() == clean;
        }));
    }
    void clearTyped() {
        selector->tokenField()->setSelectedRange({0, 0});
        selector->tokenField()->selectAll();
        // With everything selected, one backward delete removes the selection instead of a single
        // character.
        selector->tokenField()->deleteBackward();
        ASSERT_TRUE(waitUntil([&] { return !selector->lastSearchString(); }));
    }

    std::shared_ptr<HXTokenizedContactSelectorViewController> selector;
};

}  // namespace HuxloTest
