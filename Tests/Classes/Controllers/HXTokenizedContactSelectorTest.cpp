// The contact selector: the sectioned list of mirrored contacts, search folded for case and
// accents with the typed text taken literally, the typed-entry row, picking by tapping rows, and
// Done handing the picked objects to the delegate.

#include "Tests/Classes/Controllers/ContactSelectorTestFixture.h"

#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXMember.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UINavigationItem.h"

using namespace HuxloTest;

namespace {

// Runs the contact selector by calling its table, search and hand-over methods directly, on
// contacts the test has put in the store, and reads back the rows, the tokens and the bar button.
// The list follows the store with a delay, so a contact stored while the list is shown has to be
// waited for. The same fixture then serves the add-contact form, which turns a name and a number
// or address into a stored entry, and the tray list's invite button, which leads through the
// selector to the text composer.
struct PickRecorder : HXTokenizedContactSelectorViewControllerDelegate {
    // One inner list for each call, so the outer size tells how often the selector handed over and
    // the inner one how many objects came with it.
    std::vector<std::vector<HXTokenObject>> picked;
    int cancelled = 0;
    bool answer = true;
    bool contactSelectorPickedContacts(HXTokenizedContactSelectorViewController*, const std::vector<HXTokenObject>& p) override {
        picked.push_back(p);
        return answer;
    }
    void contactSelectorCancelledAdd(HXTokenizedContactSelectorViewController*) override { ++cancelled; }
};

using Selector = ContactSelectorTest;

TEST_F(Selector, SectionsHeadersAndIndexFollowTheNumberOfLetters) {
    // Four letters: neither headers nor index; five: headers; six: both.
    const char* firsts[] = {"Ann", "Bea", "Cyd", "Dan", "Eve", "Fay"};
    for (int i = 0; i < 4; ++i) storeContact(firsts[i], "X");
    showSelector();
    // The last names are all X, so four sections can only come from the letters of the first
    // names.
    EXPECT_EQ(4, selector->numberOfSectionsInTableView(&table()));
    // A height of 0 is how the table is told to show no header.
    EXPECT_EQ(0, selector->tableViewHeightForHeaderInSection(&table(), 0));
    EXPECT_TRUE(selector->sectionIndexTitlesForTableView(&table()).empty());
    storeContact(firsts[4], "X");
    // The contact is stored while the list is on screen, and the new section appears only after
    // the list has caught up with the store.
    ASSERT_TRUE(waitUntil([&] { return selector->numberOfSectionsInTableView(&table()) == 5; }));
    EXPECT_EQ(20, selector->tableViewHeightForHeaderInSection(&table(), 0));
    EXPECT_EQ("A", selector->tableViewTitleForHeaderInSection(&table(), 0));
    EXPECT_TRUE(selector->sectionIndexTitlesForTableView(&table()).empty());
    storeContact(firsts[5], "X");
    ASSERT_TRUE(waitUntil([&] { return selector->numberOfSectionsInTableView(&table()) == 6; }));
    EXPECT_EQ(6u, selector->sectionIndexTitlesForTableView(&table()).size());
    EXPECT_EQ(50, selector->tableViewHeightForRowAtIndexPath(&table(), {0, 0}));
}

TEST_F(Selector, SearchFoldsCaseAndAccentsAndTakesTheTextLiterally) {
    storeContact("Émile", "Zola", {"+1 555-0100"});
    storeContact("Zoë", "Ångström", {}, {"zoe@example.test"});
    storeContact("Pay", "100%");
    storeContact("Pay", "1000");
    storeContact("Under", "a_b");
    storeContact("Under", "axb");
    storeContact("Łukasz", "Nowak");
    showSelector();
    // The two "Pay" and the two "Under" contacts differ just where % and _ would act as wildcards
    // in a SQL pattern: taken that way, "0%" would also find "Pay 1000" and "a_b" would also find
    // "Under axb". Numbers and addresses are searched along with names. The line with the quote
    // finds no contact, which leaves the typed-entry row alone.
    struct Case {
        const char* typed;
        std::vector<std::string> names;
    } cases[] = {
        {"EMI", {"Émile Zola"}},
        {"angst", {"Zoë Ångström"}},
        {"ZOË", {"Zoë Ångström"}},
        {"łUK", {"Łukasz Nowak"}},
        {"0%", {"Pay 100%"}},
        {"a_b", {"Under a_b"}},
        {"555-01", {"Émile Zola"}},
        {"example.TEST", {"Zoë Ångström"}},
        {"' OR 1=1 --", {NSLocalizedString("add-by-name-label")}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.typed);
        type(c.typed);
        EXPECT_EQ(c.names, shownNames());
        // A search drops the letter sections and puts its results in a single one.
        EXPECT_EQ(1, selector->numberOfSectionsInTableView(&table()));
        // Without this the next text would be added to the one already typed.
        clearTyped();
    }
    // Clearing the text brings back the full list of seven, so no search leaves a filter behind.
    EXPECT_EQ(7u, shownNames().size());
}

TEST_F(Selector, TypedEntryRowNamesWhatTheTextIs) {
    storeContact("Ann", "Lee");
    showSelector();
    type("+1 415 555 0134");
    // Ann has no number, so nothing matches and the one row is the typed entry.
    ASSERT_EQ(1, selector->tableViewNumberOfRowsInSection(&table(), 0));
    auto cell = selector->tableViewCellForRowAtIndexPath(&table(), {0, 0});
    EXPECT_EQ(NSLocalizedString("add-by-number-label"), cell->textLabel()->text());
    // The number is only required to be shown, whatever its formatting; the address further down
    // must appear exactly as typed.
    EXPECT_FALSE(cell->detailTextLabel()->text().empty());
    clearTyped();
    type("new@person.test");
    // Asked for again, since the earlier cell was filled for the number.
    cell = selector->tableViewCellForRowAtIndexPath(&table(), {0, 0});
    EXPECT_EQ(NSLocalizedString("add-by-email-label"), cell->textLabel()->text());
    EXPECT_EQ("new@person.test", cell->detailTextLabel()->text());
}

TEST_F(Selector, TappingRowsPicksAndUnpicksAndDoneHandsTheObjectsOver) {
    auto ann = storeContact("Ann", "Lee", {"+15555550101"});
    storeContact("Bob", "Ray", {}, {"bob@example.test"});
    showSelector();
    auto recorder = std::make_shared<PickRecorder>();
    selector->delegate = recorder;
    EXPECT_FALSE(selector->navigationItem()->rightBarButtonItem());
    // Ann and Bob fall under different letters, so they are the first rows of sections 0 and 1.
    selector->tableViewDidSelectRowAtIndexPath(&table(), {0, 0});
    selector->tableViewDidSelectRowAtIndexPath(&table(), {1, 0});
    ASSERT_EQ(2u, selector->tokenField()->tokenViews().size());
    EXPECT_EQ("Ann Lee", selector->tokenField()->tokenViews()[0]->text());
    // The lookup also matches a token's master, so the contact is found even if the token stands
    // for one of its numbers.
    EXPECT_TRUE(selector->tokenField()->hasTokenObject(ann));
    // The tick is read from a newly requested cell, which shows that the row takes its state from
    // the tokens.
    EXPECT_TRUE(selector->tableViewCellForRowAtIndexPath(&table(), {0, 0})->accessoryView());
    ASSERT_TRUE(selector->navigationItem()->rightBarButtonItem());
    // Tapping a picked row removes it.
    selector->tableViewDidSelectRowAtIndexPath(&table(), {0, 0});
    EXPECT_FALSE(selector->tokenField()->hasTokenObject(ann));
    EXPECT_FALSE(selector->tableViewCellForRowAtIndexPath(&table(), {0, 0})->accessoryView());
    // Handing over does not clear the tokens: Bob is still picked afterwards, and the tap further
    // down takes him out.
    selector->returnSelectedContacts();
    ASSERT_EQ(1u, recorder->picked.size());
    ASSERT_EQ(1u, recorder->picked[0].size());
    // What is handed over is the address entry and not the contact it belongs to.
    EXPECT_TRUE(std::dynamic_pointer_cast<HXABEmailAddress>(recorder->picked[0][0]));
    // Removing the last token hides Done.
    selector->tableViewDidSelectRowAtIndexPath(&table(), {1, 0});
    EXPECT_FALSE(selector->navigationItem()->rightBarButtonItem());
}

TEST_F(Selector, AMemberOfTheGroupIsDimmedAndCannotBePicked) {
    auto c = storeContact("Mia", "Member", {"+15555550102"});
    // The relationship ties the user id u-7 to the contact, and the member of the group carries
    // the same id. Changing one of the two ids would break the link the dimmed row depends on.
    auto relationship = HXRelationship::insertInDefaultManagedObjectContext();
    relationship->setName(std::string("Mia"));
    relationship->setUserId(std::string("u-7"));
    relationship->setSortLetter(std::string("M"));
    relationship->setContact(c);
    auto group = storeGroup("g-1", "Crew", 10);
    auto member = HXMember::insertInDefaultManagedObjectContext();
    member->setGlobalUserId(std::string("u-7"));
    member->setName(std::string("Mia"));
    group->addMembersObject(member);
    // Saved before the list is built, so that the contact, its relationship and the membership are
    // all there to be read.
    HXDataManager::sharedInstance().save();
    showSelector();
    // The group is set after the list is shown; the cell requested next already has to reflect it.
    selector->setGroup(group);
    auto cell = selector->tableViewCellForRowAtIndexPath(&table(), {0, 0});
    EXPECT_EQ(NSLocalizedString("already-in-this-group"), cell->detailTextLabel()->text());
    EXPECT_EQ(0.5, cell->contentView()->alpha());
    // The tap goes straight to the table's method, so the refusal has to come from there and not
    // from a disabled row.
    selector->tableViewDidSelectRowAtIndexPath(&table(), {0, 0});
    EXPECT_TRUE(selector->tokenField()->tokenViews().empty());
}

TEST_F(Selector, PictureWhileSearching) {
    storeContact("Émile", "Zola", {"+15555550100"});
    storeContact("Emily", "Stone", {}, {"emily@example.test"});
    storeContact("Zoë", "Ångström");
    showSelector();
    // Picked before the search, so the picture has a token in front of the typed text.
    selector->tableViewDidSelectRowAtIndexPath(&table(), {0, 0});
    type("emi");
    // "emi" finds Émile by folding and Emily directly. One of them is already picked and is still
    // listed.
    EXPECT_EQ(2u, shownNames().size());
    runFor(0.6);
    EXPECT_TRUE(writePicture("contact-selector-searching"));
}

}  // namespace

// ---- the add-contact form ---------------------------------------------------------------------------------

#include "Classes/Controllers/Groups/HXAddContactViewController.h"
#include "Classes/Views/HXCheckbox.h"
#include "Classes/Views/HXTextField.h"
#include "Platform/System/ABAddressBook.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Tests/Support/ScreenChecks.h"
#include "Tests/Support/ScreenShots.h"

#include <filesystem>

namespace {

// Keeps the entries the form hands over; an attempt the form turns down must leave the list as it
// was.
struct FormRecorder : HXAddContactViewControllerDelegate {
    std::vector<std::shared_ptr<NSManagedObject>> returned;
    void addContactControllerReturnedContact(HXAddContactViewController*, const std::shared_ptr<NSManagedObject>& e) override {
        returned.push_back(e);
    }
};

// Starts each test with access granted and no address book file, so the counts of persons begin at
// zero. Removing a file that does not exist is no error for std::filesystem::remove.
class AddContactTest : public ContactSelectorTest {
protected:
    void SetUp() override {
        ContactSelectorTest::SetUp();
        ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Authorized);
        std::filesystem::remove(ABAddressBook::filePath());
        recorder = std::make_shared<FormRecorder>();
    }
    std::shared_ptr<HXAddContactViewController> form(const std::string& info) {
        auto f = HXAddContactViewController::initWithContactInfoAndDelegate(info, recorder);
        // Asking for the view loads it, and the callers read the form's fields right after this
        // returns.
        f->view();
        return f;
    }
    std::shared_ptr<FormRecorder> recorder;
};

TEST_F(AddContactTest, OpeningTextGoesToTheRightField) {
    EXPECT_EQ("415 555 0134", form("415 555 0134")->emailOrPhoneNumberField()->text());
    EXPECT_EQ("Ann", form("Ann")->nameField()->text());
    // Not a complete address yet: the @ is enough to send the text to the second field.
    EXPECT_EQ("ann@", form("ann@")->emailOrPhoneNumberField()->text());
}

// Typing a number no one has and tapping its row opens the form over the selector, the number
// in its second field.
TEST_F(AddContactTest, PictureOfTheFormOpenedFromATypedNumber) {
    // Stored without a number, so the typed number matches no one and the typed-entry row appears.
    storeContact("Ann", "Lee");
    showSelector();
    type("415 555 0134");
    ASSERT_TRUE(selector->showsTypedEntryRow());
    selector->tableViewDidSelectRowAtIndexPath(&table(), NSIndexPath{0, 0});
    std::shared_ptr<HXAddContactViewController> shown;
    ASSERT_TRUE(waitUntil([&] {
        // The form comes inside a navigation controller of its own, so it is looked for as the top
        // of the presented one. Until that is there the pointer stays null and the wait goes on.
        auto nav = std::dynamic_pointer_cast<UINavigationController>(selector->navigationController()->presentedViewController());
        shown = nav ? std::dynamic_pointer_cast<HXAddContactViewController>(nav->topViewController()) : nullptr;
        return shown && shown->view()->window();
    }, 60)) << "the add-contact form presented";
    runFor(0.6);
    // Giving up the first responder puts the keyboard away, which would otherwise cover part of
    // the picture; the pause after it lets the keyboard leave.
    if (auto responder = UIResponder::currentFirstResponder()) responder->resignFirstResponder();
    runFor(0.4);
    // The window kept is the one the form is in, found through the form's view rather than assumed
    // to be the fixture's.
    for (const auto& w : UIApplication::sharedApplication()->windows())
        if (w != shown->view()->window()) w->setHidden(true);
    ASSERT_TRUE(UIScreenHost::shared().settleAndWritePNG(screenshotPath("add-contact"), 0.0, 5.0));
    auto* frame = UIScreenHost::shared().renderFrame();
    EXPECT_EQ(shown->emailOrPhoneNumberField()->text(), "415 555 0134");
    // Two white 44-point fields 15 points in and 15 apart on the light grey, the number in the second.
    auto rectOf = [](const std::shared_ptr<UIView>& v) { return v->convertRectToView(v->bounds(), nullptr); };
    CGRect name = rectOf(shown->nameField()), number = rectOf(shown->emailOrPhoneNumberField());
    // The bar ends at 64, so the first field starts at 79. The second starts at 79 + 44 + 15 =
    // 138, which is 64 + 74, and 15 points on each side leave 290 of the 320.
    EXPECT_EQ(name, (CGRect{{15, 64 + 15}, {290, 44}}));
    EXPECT_EQ(number, (CGRect{{15, 64 + 74}, {290, 44}}));
    EXPECT_TRUE(pixelAt(frame, 7, 200).near(236, 236, 236)) << pixelAt(frame, 7, 200).str();
    // Near the field's right end at 305, past the placeholder's letters.
    EXPECT_TRUE(pixelAt(frame, 300, name.origin.y + 22).near(255, 255, 255)) << "the white name field";
    EXPECT_GT(inkIn(frame, CGRectMake(20, name.origin.y + 6, 200, 32), Pixel{255, 255, 255, 255}), 60) << "the placeholder";
    int dark = 0;
    forEachPixelIn(frame, CGRectMake(20, number.origin.y + 6, 200, 32), [&](const Pixel& p) { dark += p.r < 90 && p.g < 90 && p.b < 90; });
    EXPECT_GT(dark, 100) << "the number in the second field";
    // The ticked box under them with its grey caption beside it.
    ASSERT_TRUE(shown->addContactBox());
    CGRect box = rectOf(shown->addContactBox());
    EXPECT_EQ(box.origin.x, 15);
    // 138 + 44 + 15 puts the box at 197, the same gap as between the fields.
    EXPECT_EQ(box.origin.y, number.origin.y + 44 + 15);
    EXPECT_TRUE(shown->addContactBox()->checked());
    EXPECT_GT(inkIn(frame, box, Pixel{236, 236, 236, 255}), 100) << "the ticked box";
    EXPECT_GT(countNear(frame, CGRectMake(box.origin.x + box.size.width + 7, box.origin.y, 200, box.size.height), 108, 117, 124, 40), 60)
        << "the caption";
    EXPECT_EQ(shown->title(), NSLocalizedString("add-contact-title"));
    ASSERT_TRUE(shown->navigationItem()->rightBarButtonItem());
    EXPECT_EQ(shown->navigationItem()->rightBarButtonItem()->title(), NSLocalizedString("add-label"));
    EXPECT_EQ(shown->nameField()->placeholder(), NSLocalizedString("placeholder-name"));
    EXPECT_EQ(shown->emailOrPhoneNumberField()->placeholder(), NSLocalizedString("placeholder-username"));
    // "add-label" at the bar's right, "cancel-label" at its left.
    EXPECT_GT(inkIn(frame, CGRectMake(240, 22, 80, 40), pixelAt(frame, 200, 24), 40), 60) << "the add button";
    // The background is sampled from the bar itself, so the check holds for whatever colour the
    // bar has.
    EXPECT_GT(inkIn(frame, CGRectMake(0, 22, 80, 40), pixelAt(frame, 200, 24), 40), 60) << "the cancel button";
    // Closes the form before the fixture is taken down, and the pause below gives its closing time
    // to run.
    shown->cancel();
    runFor(0.6);
}

TEST_F(AddContactTest, ANewPersonIsWrittenToTheAddressBookAndTheStore) {
    auto f = form("+1 415 555 0134");
    // The blanks and the line break around the name must be gone from what is stored.
    f->nameField()->setText("  Dana Maria Kowalski \n");
    auto entry = std::dynamic_pointer_cast<HXABPhoneNumber>(f->returnContact());
    ASSERT_TRUE(entry);
    ASSERT_EQ(1u, recorder->returned.size());
    auto contact = entry->contact();
    ASSERT_TRUE(contact);
    // The store splits the name at its first blank: "Dana" and then the whole rest, "Maria
    // Kowalski".
    EXPECT_EQ(std::optional<std::string>("Dana"), contact->firstName());
    EXPECT_EQ(std::optional<std::string>("Maria Kowalski"), contact->lastName());
    // A positive id shows the contact has its card; a missing one counts as 0 and fails.
    EXPECT_GT(contact->addressBookId().value_or(0), 0);
    // The card read back from the address book's file.
    auto book = ABAddressBook::createWithOptions();
    auto person = book->personWithRecordID(ABRecordID(*contact->addressBookId()));
    ASSERT_TRUE(person);
    // The card holds the whole name in its first-name field, unlike the contact in the store.
    EXPECT_EQ("Dana Maria Kowalski", person->firstName());
    ASSERT_EQ(1u, person->phones().size());

    // The same number under the same name returns that entry and creates nothing.
    auto again = form("+1 415 555 0134");
    again->nameField()->setText("Dana Maria Kowalski");
    // Compared by pointer: the very same entry must come back, not an equal copy.
    EXPECT_EQ(entry, again->returnContact());
    // A newly opened address book reads the file again, so this counts what was written and not
    // what an older object remembers.
    EXPECT_EQ(1u, ABAddressBook::createWithOptions()->personCount());
    // Under another name, a new contact; without the box, nothing in the address book.
    auto other = form("+1 415 555 0134");
    other->nameField()->setText("Someone Else");
    other->addContactBox()->setChecked(false);
    auto third = std::dynamic_pointer_cast<HXABPhoneNumber>(other->returnContact());
    ASSERT_TRUE(third);
    EXPECT_NE(entry, third);
    // No id and an id of 0 or less both mean that the contact has no card.
    EXPECT_FALSE(third->contact()->addressBookId().has_value() && *third->contact()->addressBookId() > 0);
    EXPECT_EQ(1u, ABAddressBook::createWithOptions()->personCount());
}

TEST_F(AddContactTest, MissingNameOrInvalidInfoReturnsNothing) {
    auto f = form("not a number");
    // Here the name is blank. The next attempt has a name but an unusable second field, so each of
    // the two fields is seen to stop the form by itself once the other is filled in.
    f->nameField()->setText("   ");
    EXPECT_FALSE(f->returnContact());
    f->nameField()->setText("Ann");
    f->emailOrPhoneNumberField()->setText("nope");
    EXPECT_FALSE(f->returnContact());
    // The blanks around the address do not make it invalid, and they are cut off before it is
    // stored.
    f->emailOrPhoneNumberField()->setText(" ann@example.test ");
    auto e = std::dynamic_pointer_cast<HXABEmailAddress>(f->returnContact());
    ASSERT_TRUE(e);
    EXPECT_EQ(std::optional<std::string>("ann@example.test"), e->emailAddress());
    // Three attempts, one entry: the two that returned nothing did not reach the delegate either.
    EXPECT_TRUE(recorder->returned.size() == 1);
}

}  // namespace

#include "Classes/Controllers/Groups/HXTokenTextField.h"
#include "Classes/Controllers/Shell/HXHomeTrayTableFooterView.h"
#include "Classes/Views/HXButton.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"

namespace {

// Adds a window of its own for the screens that open over the view manager's root. The root
// belongs to the shared manager and outlives the test, so TearDown takes it off the window before
// letting the window go, and does so ahead of the base class.
class InviteFooterTest : public ContactSelectorTest {
protected:
    void TearDown() override {
        if (host) host->setRootViewController(nullptr);
        host.reset();
        ContactSelectorTest::TearDown();
    }
    // Follows the chain of presented screens to its end. With nothing presented it gives the main
    // controller, so a cast to the composer is then null.
    static std::shared_ptr<UIViewController> topModal() {
        auto top = HXViewManager::sharedManager().mainViewController();
        while (top->presentedViewController()) top = top->presentedViewController();
        return top;
    }
    std::shared_ptr<UIWindow> host;
};

TEST_F(InviteFooterTest, TheListsInviteButtonPicksNumbersAndOpensTheTextComposer) {
    auto ann = storeContact("Ann", "Lee", {"+15555550161"});
    storeContact("Mail", "Only", {}, {"mail.only@example.test"});
    // Modal screens come over the view manager's root, in a window of its own.
    host = UIWindow::create(UIScreen::mainScreen()->bounds());
    host->setRootViewController(HXViewManager::sharedManager().mainViewController());
    host->setHidden(false);
    showList();
    auto footer = list->footerView();
    ASSERT_TRUE(footer);
    ASSERT_FALSE(footer->inviteButton()->isHidden());
    footer->inviteButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // Put into the fixture's own selector, which the rest of this test works on.
    selector = list->inviteSelector();
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->pickerMode, 1);
    EXPECT_EQ(selector->contactTypeToFetch, 1);
    EXPECT_FALSE(selector->group());
    // The list is read next, so it must have been built and be on screen.
    ASSERT_TRUE(waitUntil([&] { return selector->hasList() && selector->view()->window() != nullptr; }));
    // Phone only: the contact with an address alone is not listed.
    auto names = shownNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Mail Only"), 0);
    // Takes one number of the contact rather than the contact, which settles where the message
    // goes.
    selector->selectedContact(ann->phoneNumbers().front());
    selector->returnSelectedContacts();
    std::shared_ptr<MFMessageComposeViewController> composer;
    ASSERT_TRUE(waitUntil([&] {
        composer = std::dynamic_pointer_cast<MFMessageComposeViewController>(topModal());
        return composer != nullptr;
    }, 60));
    // The whole list is compared, so an extra recipient or a reformatted number would fail.
    EXPECT_EQ(composer->recipients(), std::vector<std::string>{"+15555550161"});
    // The selector must be gone from its window by the time the composer is on top, not waiting
    // underneath it.
    EXPECT_TRUE(selector->view()->window() == nullptr);
    // Cancelled: the composer closes.
    composer->cancel();
    // Closing may take a moment, so the top screen is polled until it is no longer a composer.
    EXPECT_TRUE(waitUntil([&] { return !std::dynamic_pointer_cast<MFMessageComposeViewController>(topModal()); }, 60));
}

}  // namespace
