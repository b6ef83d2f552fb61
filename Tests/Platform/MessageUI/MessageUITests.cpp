// The composers, the share sheet and the address-book screens driven as a user would: fields
// typed into, the bar's buttons tapped, rows chosen; what was sent read back from the outbox.
#include "Platform/Foundation/FileSystem.h"
#include "Platform/MessageUI/ABNewPersonViewController.h"
#include "Platform/MessageUI/ABPeoplePickerNavigationController.h"
#include "Platform/MessageUI/MFComposeFormViewController.h"
#include "Platform/MessageUI/MFMailComposeViewController.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Platform/MessageUI/MFOutbox.h"
#include "Platform/MessageUI/UIActivityViewController.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewController.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UITextInputTraits.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Platform/UIKit/UIKitTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Gives each test an empty outbox and a window whose root controller can present the screens. The
// base class is set up first and torn down last, so the window lives entirely within its lifetime.
class MessageUITest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        // The outbox is a folder on disk and outlives a test; files left there would upset the
        // counts of sent messages.
        FileSystem::removeItem(MFOutbox::folder());
        window = makeWindow();
        root = UIViewController::create();
        window->setRootViewController(root);
    }
    void TearDown() override {
        // The root is detached before the window is released.
        window->setRootViewController(nullptr);
        window.reset();
        // A test may install a clipboard function that captures its local variables by reference,
        // so it must not outlive that test.
        UIPasteboard::setDesktopClipboard({});
        UIKitTest::TearDown();
    }
    // Lists full paths, sorted because a directory iterator gives no fixed order. The folder does
    // not exist until something has been sent, and that counts as an empty outbox.
    static std::vector<std::string> outboxFiles() {
        std::vector<std::string> out;
        if (!std::filesystem::exists(MFOutbox::folder())) return out;
        for (const auto& entry : std::filesystem::directory_iterator(MFOutbox::folder())) out.push_back(entry.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Triggers the item directly, without a touch. A missing item fails the test but the ASSERT
    // only leaves this helper, so the caller runs on.
    static void tap(const std::shared_ptr<UIBarButtonItem>& item) {
        ASSERT_TRUE(item);
        item->trigger();
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIViewController> root;
};

// Records each result and closes the composer, as an app's delegate would. Results are kept as a
// list so that a second report for the same screen would show up.
struct MessageDelegate : MFMessageComposeViewControllerDelegate {
    std::vector<int> results;
    void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& c, MessageComposeResult r) override {
        results.push_back(r);
        // Without animation, so the root has nothing presented as soon as the button tap returns.
        c.dismissViewControllerAnimatedCompletion(false, nullptr);
    }
};

// The mail counterpart of MessageDelegate: it keeps the results in order, ignores the error text
// and dismisses at once.
struct MailDelegate : MFMailComposeViewControllerDelegate {
    std::vector<int> results;
    void mailComposeControllerDidFinishWithResultError(MFMailComposeViewController& c, MFMailComposeResult r,
                                                       const std::optional<std::string>&) override {
        results.push_back(r);
        c.dismissViewControllerAnimatedCompletion(false, nullptr);
    }
};

TEST_F(MessageUITest, ATextIsEditedThenSentToTheOutboxOrCancelled) {
    ASSERT_TRUE(MFMessageComposeViewController::canSendText());
    // One delegate serves both composers, so its list shows the results of the whole test in
    // order.
    auto delegate = std::make_shared<MessageDelegate>();
    auto sms = MFMessageComposeViewController::create();
    sms->setRecipients({"+15551234"});
    sms->setBody("Get it now: https://hux.lo/a");
    sms->setMessageComposeDelegate(delegate);
    root->presentViewControllerAnimatedCompletion(sms, false, nullptr);
    auto form = sms->form();
    // The recipients set by the program appear in the first field, where the user can go on
    // editing them.
    EXPECT_EQ(form->field(0)->text(), "+15551234");
    // The user adds a recipient and a word, then taps Send.
    form->field(0)->setText(form->field(0)->text() + "; +15559876 ");
    // Typing is imitated by replacing the whole text, so the message sent must come from the
    // fields and not from the values set earlier.
    form->bodyView()->setText(form->bodyView()->text() + " :)");
    tap(form->navigationItem()->rightBarButtonItem());
    EXPECT_EQ(delegate->results, std::vector<int>{MessageComposeResultSent});
    auto files = outboxFiles();
    ASSERT_EQ(files.size(), 1u);
    // The composer names the file it wrote, and that must be the single one in the folder.
    EXPECT_EQ(files[0], sms->sentPath());
    // The typed semicolon and trailing space are gone: recipients are split, trimmed and joined
    // again with a comma. A blank line separates them from the body, and a line break ends the
    // file.
    EXPECT_EQ(FileSystem::readFile(files[0]).value_or(""), "To: +15551234, +15559876\n\nGet it now: https://hux.lo/a :)\n");
    EXPECT_FALSE(root->presentedViewController());

    // Cancel writes nothing; a second tap after finishing reports nothing more.
    auto other = MFMessageComposeViewController::create();
    other->setMessageComposeDelegate(delegate);
    root->presentViewControllerAnimatedCompletion(other, false, nullptr);
    tap(other->form()->navigationItem()->leftBarButtonItem());
    // Sending after Cancel must neither report a second result nor write a file; the two checks
    // below cover both.
    other->send();
    EXPECT_EQ(delegate->results, (std::vector<int>{MessageComposeResultSent, MessageComposeResultCancelled}));
    EXPECT_EQ(outboxFiles().size(), 1u);
}

TEST_F(MessageUITest, MailIsWrittenAsAnRFC5322Message) {
    auto delegate = std::make_shared<MailDelegate>();
    auto mail = MFMailComposeViewController::create();
    mail->setToRecipients({"ann@example.org"});
    // The accented letter forces an encoded subject, and the line break is followed by text that
    // looks like a header of its own.
    mail->setSubject("Café plans\r\nBcc: everyone@example.org");
    // The body holds what quoted-printable has to treat specially: a line that is too long, an
    // equals sign and a letter outside ASCII. The false marks it as plain text.
    mail->setMessageBodyIsHTML("Line one\nA long line " + std::string(100, 'x') + "\n= sign é", false);
    mail->setMailComposeDelegate(delegate);
    root->presentViewControllerAnimatedCompletion(mail, false, nullptr);
    // The address fields bring up the keys of an e-mail address.
    ASSERT_TRUE(mail->form()->field(1)->becomeFirstResponder());
    // The keyboard is one shared object, so its type follows whichever field is first responder.
    EXPECT_EQ(UIKeyboard::shared().keyboardType(), UIKeyboardTypeEmailAddress);
    mail->form()->field(1)->resignFirstResponder();
    // Clears the shared keyboard's state, so that the rest of the test does not depend on the
    // focus check.
    UIKeyboard::shared().resetForTesting();
    // Field 1 is the copy field, as the Cc header below shows.
    mail->form()->field(1)->setText("bob@example.org");
    tap(mail->form()->navigationItem()->rightBarButtonItem());
    EXPECT_EQ(delegate->results, std::vector<int>{MFMailComposeResultSent});
    auto files = outboxFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".eml");
    std::string text = FileSystem::readFile(files[0]).value_or("");
    // The first empty line ends the headers. Without it the positions below would mean nothing,
    // hence the ASSERT.
    auto headersEnd = text.find("\r\n\r\n");
    ASSERT_NE(headersEnd, std::string::npos);
    // Two more characters keep the line end of the last header, so a search that includes the line
    // end also works for that one.
    std::string headers = text.substr(0, headersEnd + 2);
    EXPECT_NE(headers.find("From: me@localhost\r\n"), std::string::npos);
    EXPECT_NE(headers.find("To: ann@example.org\r\n"), std::string::npos);
    EXPECT_NE(headers.find("Cc: bob@example.org\r\n"), std::string::npos);
    // The leading line break limits the search to the start of a line, the only place where the
    // text would count as a header.
    EXPECT_EQ(headers.find("\r\nBcc:"), std::string::npos) << "a line break in a field cannot add a header";
    // The prefix of an encoded word in UTF-8 and Base64, needed for the accented letter.
    EXPECT_NE(headers.find("Subject: =?UTF-8?B?"), std::string::npos);
    EXPECT_NE(headers.find("\r\nDate: "), std::string::npos);
    EXPECT_NE(headers.find("\r\nMessage-ID: <"), std::string::npos);
    EXPECT_NE(headers.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
    // Every line ends in CRLF and none is longer than 78 characters.
    size_t start = 0;
    // Walks from one line end to the next and stops exactly at the end of the text, so the last
    // line needs its line end too.
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "a bare line end";
        std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // The length leaves out the line end. The run of 100 letters passes only if the encoder
        // has broken it with soft line breaks.
        EXPECT_LE(line.size(), 78u) << line;
        start = end + 2;
    }
    // An equals sign is written as its own code, 3D, and é as its two UTF-8 bytes, C3 and A9.
    EXPECT_NE(text.find("=3D sign =C3=A9"), std::string::npos);
    // The number is 20813 whole days plus 31800 seconds, and 31800 seconds are 8 hours 50 minutes.
    // The zone is written as +0000, so the result does not depend on the machine's time zone.
    EXPECT_EQ(MFOutbox::rfc5322Date(Date::dateWithTimeIntervalSince1970(1798275000)), "Sat, 26 Dec 2026 08:50:00 +0000");
}

TEST_F(MessageUITest, TheShareSheetOffersItsDestinationsAndRunsTheChosenOne) {
    std::vector<std::string> opened;
    // The first function agrees to any address, and the second records what is opened instead of
    // starting a browser.
    UIApplication::sharedApplication()->setOpenURLHandler([](const std::string&) { return true; },
                                                          [&](const std::string& u) { opened.push_back(u); return true; });
    std::string clipboard;
    // Only the second function is given; it catches the text handed to the desktop.
    UIPasteboard::setDesktopClipboard({nullptr, [&](const std::string& s) { clipboard = s; }});
    // Answers with a different text for a message than for other destinations, so the results
    // below show that the item is asked again for the chosen activity.
    struct Provider : UIActivityItemProvider {
        std::string activityViewControllerItemForActivityType(UIActivityViewController&, const UIActivityType& type) override {
            return type == UIActivityTypeMessage ? "Join us" : "Join our group";
        }
    };
    // The address is dereferenced at once, so it has to be a valid one.
    std::vector<UIActivityItem> items{std::make_shared<Provider>(), *NSURL::URLWithString("https://hux.lo/j/abc")};
    std::vector<std::pair<std::string, bool>> completions;
    // A sheet is used for one activity and then goes away, so each step makes a new one. All of
    // them report into the same list, which is compared at the end.
    auto make = [&] {
        auto sheet = UIActivityViewController::create(items);
        sheet->setExcludedActivityTypes({UIActivityTypePrint, UIActivityTypeAssignToContact});
        sheet->setCompletionHandler([&](const UIActivityType& t, bool done) { completions.push_back({t, done}); });
        root->presentViewControllerAnimatedCompletion(sheet, false, nullptr);
        return sheet;
    };
    auto sheet = make();
    // The two excluded types are missing, and the order matters because the rows follow it.
    EXPECT_EQ(sheet->availableActivityTypes(), (std::vector<UIActivityType>{UIActivityTypeCopyToPasteboard, UIActivityTypeOpenInBrowser,
                                                                           UIActivityTypeMail, UIActivityTypeMessage}));
    auto table = sheet->tableView();
    // Makes the table read its rows before they are counted.
    table->reloadData();
    EXPECT_EQ(table->numberOfRowsInSection(0), 5) << "four destinations and Cancel";

    // Copy, chosen by its row.
    table->tableDelegate().lock()->tableViewDidSelectRowAtIndexPath(table.get(), NSIndexPath::indexPathForRowInSection(0, 0));
    // The provider's general text and the address are joined by a space.
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "Join our group https://hux.lo/j/abc");
    EXPECT_EQ(clipboard, UIPasteboard::generalPasteboard().string()) << "the desktop clipboard too";
    // Lets the animated dismissal run to its end; the sheet still counts as presented until then.
    frames(0.6);
    EXPECT_FALSE(root->presentedViewController());

    sheet = make();
    // Runs the activity without going through a row. Only the address reaches the browser, not the
    // provider's text.
    sheet->performActivity(UIActivityTypeOpenInBrowser);
    EXPECT_EQ(opened, std::vector<std::string>{"https://hux.lo/j/abc"});
    frames(0.6);

    // Message: the composer comes over the sheet with the text; sending completes the sheet.
    sheet = make();
    sheet->performActivity(UIActivityTypeMessage);
    frames(0.6);
    // The composer is presented by the sheet and not by the root. The cast gives null for another
    // kind of screen, and the ASSERT stops before it is used.
    auto sms = std::dynamic_pointer_cast<MFMessageComposeViewController>(sheet->presentedViewController());
    ASSERT_TRUE(sms);
    // The provider was asked for the message type, so the shorter text appears here.
    EXPECT_EQ(sms->body(), "Join us https://hux.lo/j/abc");
    sms->form()->field(0)->setText("+15551234");
    tap(sms->form()->navigationItem()->rightBarButtonItem());
    // Twice the earlier wait, since both the composer and the sheet have to go away.
    frames(1.2);
    EXPECT_FALSE(root->presentedViewController());
    // The message really was written to the outbox, not just reported as done.
    EXPECT_EQ(outboxFiles().size(), 1u);

    // Mail, cancelled.
    sheet = make();
    sheet->performActivity(UIActivityTypeMail);
    frames(0.6);
    auto mail = std::dynamic_pointer_cast<MFMailComposeViewController>(sheet->presentedViewController());
    ASSERT_TRUE(mail);
    // Cancelling the composer ends the sheet as well, with the activity named but not completed.
    tap(mail->form()->navigationItem()->leftBarButtonItem());
    frames(1.2);
    sheet = make();
    sheet->performActivity("");
    // One entry for each sheet, in the order they were used; a duplicate or missing report would
    // change the list.
    EXPECT_EQ(completions, (std::vector<std::pair<std::string, bool>>{{UIActivityTypeCopyToPasteboard, true},
                                                                      {UIActivityTypeOpenInBrowser, true},
                                                                      {UIActivityTypeMessage, true},
                                                                      {UIActivityTypeMail, false},
                                                                      {"", false}}));
    // The handler refers to a local list of this test, so it is removed before that list goes
    // away.
    UIApplication::sharedApplication()->setOpenURLHandler(nullptr, nullptr);
}

// Listens to both the new-person screen and the picker and writes everything into one list, so the
// order of events across the two can be compared.
struct BookDelegate : ABNewPersonViewControllerDelegate, ABPeoplePickerNavigationControllerDelegate {
    std::vector<std::string> seen;
    // The answer to whether the picker should go on to the chosen person's numbers.
    bool continueAfterPerson = true;
    void newPersonViewControllerDidCompleteWithNewPerson(ABNewPersonViewController&, const std::shared_ptr<ABPerson>& p) override {
        // A null person means the screen was cancelled.
        seen.push_back(p ? "new " + p->firstName() : "new none");
    }
    bool peoplePickerNavigationControllerShouldContinueAfterSelectingPerson(ABPeoplePickerNavigationController&,
                                                                            const std::shared_ptr<ABPerson>& p) override {
        seen.push_back("person " + p->firstName());
        return continueAfterPerson;
    }
    bool peoplePickerNavigationControllerShouldContinueAfterSelectingPersonPropertyIdentifier(
        ABPeoplePickerNavigationController&, const std::shared_ptr<ABPerson>& p, int, size_t id) override {
        // The identifier is used as an index into the person's phones, so the text shows which
        // number was picked.
        seen.push_back("phone " + p->phones()[id].value);
        return false;
    }
    void peoplePickerNavigationControllerDidCancel(ABPeoplePickerNavigationController&) override { seen.push_back("cancel"); }
};

TEST_F(MessageUITest, ANewPersonIsSavedToTheAddressBookAndPickedAgain) {
    // Access is granted before any screen touches the address book.
    ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Authorized);
    // The book is stored on disk, along with a state file beside it. Both are removed so that the
    // counts below start from no people.
    FileSystem::removeItem(ABAddressBook::filePath());
    FileSystem::removeItem(ABAddressBook::filePath() + ".state");
    auto delegate = std::make_shared<BookDelegate>();
    auto screen = ABNewPersonViewController::create();
    auto person = ABPerson::create();
    // The screen starts from a person who has a number but no name, as when an unknown number is
    // added.
    person->setPhones({{"phone", "+15551234"}});
    screen->setDisplayedPerson(person);
    screen->setNewPersonViewDelegate(delegate);
    // The navigation controller supplies the bar that holds the screen's buttons.
    root->presentViewControllerAnimatedCompletion(UINavigationController::create(screen), false, nullptr);
    EXPECT_EQ(screen->phoneField(0)->text(), "+15551234");
    screen->firstNameField()->setText("Robin");
    screen->lastNameField()->setText("Hale");
    // The field after the filled one takes an additional number.
    screen->phoneField(1)->setText("+15550000");
    tap(screen->navigationItem()->rightBarButtonItem());
    EXPECT_EQ(delegate->seen, std::vector<std::string>{"new Robin"});
    // A file that is missing reads as empty text, so the searches below fail instead of the test
    // crashing.
    auto card = FileSystem::readFile(ABAddressBook::filePath()).value_or("");
    EXPECT_NE(card.find("Robin"), std::string::npos);
    EXPECT_NE(card.find("+15550000"), std::string::npos);

    auto picker = ABPeoplePickerNavigationController::create();
    picker->setPeoplePickerDelegate(delegate);
    // The picker is created after saving, so it finds the new person. The ASSERT protects the
    // access to the first element.
    ASSERT_EQ(picker->people().size(), 1u);
    EXPECT_EQ(ABPeoplePickerNavigationController::displayName(*picker->people()[0]), "Robin Hale");
    auto list = picker->listScreen();
    list->tableView()->reloadData();
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
    // Choosing the row asks the delegate first; since it answers true, the screen with the numbers
    // is pushed.
    list->tableViewDidSelectRowAtIndexPath(list->tableView().get(), NSIndexPath::indexPathForRowInSection(0, 0));
    ASSERT_EQ(picker->viewControllers().size(), 2u) << "the person's numbers";
    // Index 1 is the number typed into the second field, which shows that the order of the numbers
    // is kept.
    picker->selectPhoneOfShownPerson(1);
    // The button belongs to the list, which is now under the person's screen; triggering the item
    // directly works all the same.
    tap(list->navigationItem()->rightBarButtonItem());
    EXPECT_EQ(delegate->seen, (std::vector<std::string>{"new Robin", "person Robin", "phone +15550000", "cancel"}));

    // Cancelling a new person adds no one.
    auto another = ABNewPersonViewController::create();
    // This screen is never presented; the delegate only records the call, so there is nothing to
    // dismiss.
    another->setNewPersonViewDelegate(delegate);
    tap(another->navigationItem()->leftBarButtonItem());
    EXPECT_EQ(delegate->seen.back(), "new none");
    // A newly created book is asked, so the count does not come from the picker used above.
    EXPECT_EQ(ABAddressBook::createWithOptions()->personCount(), 1u);
}

}  // namespace
