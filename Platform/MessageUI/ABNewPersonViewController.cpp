/*
 * Fills an editable form from a person and, on Done, writes the form back into that same object,
 * adds it to the address book and saves the book. The text fields are created before the view
 * exists, so values can be set and read early; loading the view only attaches them. Phone fields
 * match the person's numbers by position, and saving relies on this to keep labels. Cancel and a
 * successful save both end in finish(), with no person or with the saved one.
 */
#include "Platform/MessageUI/ABNewPersonViewController.h"

#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIView.h"

ABNewPersonViewController::ABNewPersonViewController() : person_(ABPerson::create()) {
    setTitle("New Contact");
    first_ = UITextField::create();
    first_->setPlaceholder("First");
    last_ = UITextField::create();
    last_->setPlaceholder("Last");
    navigationItem()->setLeftBarButtonItem(
        UIBarButtonItem::itemWithTitleStyleAction("Cancel", UIBarButtonItemStylePlain, [this](UIBarButtonItem&) { cancel(); }));
    navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::itemWithTitleStyleAction("Done", UIBarButtonItemStyleDone, [this](UIBarButtonItem&) { done(); }));
    setDisplayedPerson(person_);
}

// Null starts a blank person. The phone fields are rebuilt from scratch, so a person with two
// numbers gets three fields, the last one empty.
void ABNewPersonViewController::setDisplayedPerson(std::shared_ptr<ABPerson> person) {
    person_ = person ? std::move(person) : ABPerson::create();
    first_->setText(person_->firstName());
    last_->setText(person_->lastName());
    for (auto& field : phones_) field->removeFromSuperview();
    phones_.clear();
    // Every number the person has, and one empty line for another.
    for (size_t i = 0; i <= person_->phones().size(); ++i) {
        auto field = UITextField::create();
        field->setPlaceholder("phone");
        if (i < person_->phones().size()) field->setText(person_->phones()[i].value);
        phones_.push_back(field);
        // Before the view is loaded the field just waits in phones_, and viewDidLoad attaches it.
        if (isViewLoaded()) view()->addSubview(field);
    }
}

void ABNewPersonViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::whiteColor());
    view()->addSubview(first_);
    view()->addSubview(last_);
    for (auto& field : phones_) view()->addSubview(field);
}

void ABNewPersonViewController::viewDidLayoutSubviews() {
    UIViewController::viewDidLayoutSubviews();
    const CGFloat width = view()->bounds().size.width - 24;
    CGFloat y = 12;
    // The name rows land at y 12 and 52; the extra gap then puts the first phone row at 104 and
    // the next at 144.
    for (auto* field : {&first_, &last_}) {
        (*field)->setFrame(CGRectMake(12, y, width, 32));
        y += 40;
    }
    y += 12;
    for (auto& field : phones_) {
        field->setFrame(CGRectMake(12, y, width, 32));
        y += 40;
    }
}

// The person is changed before the book is opened, so after a failure it already holds the edited
// values.
bool ABNewPersonViewController::done() {
    person_->setFirstName(first_->text());
    person_->setLastName(last_->text());
    std::vector<ABMultiValueEntry> numbers;
    for (size_t i = 0; i < phones_.size(); ++i) {
        const std::string value = phones_[i]->text();
        if (value.empty()) continue;
        // The index is that of the field, not of the kept numbers: clearing the first of two
        // numbers leaves the second with its own label. The old list must stay in place until the
        // loop ends, because labels are read from it.
        std::string label = i < person_->phones().size() ? person_->phones()[i].label : "mobile";
        numbers.push_back({label, value});
    }
    person_->setPhones(numbers);
    auto book = book_ ? book_ : ABAddressBook::createWithOptions(&lastError_);
    // The first step that fails ends the chain. The screen then stays open, since finish() isn't
    // reached.
    if (!book || !book->addRecord(person_, &lastError_) || !book->save(&lastError_)) return false;
    book_ = book;
    finish(person_);
    return true;
}

void ABNewPersonViewController::cancel() { finish(nullptr); }

void ABNewPersonViewController::finish(const std::shared_ptr<ABPerson>& person) {
    // With a delegate set, closing the screen is left to it.
    if (auto d = newPersonViewDelegate()) {
        d->newPersonViewControllerDidCompleteWithNewPerson(*this, person);
    } else {
        dismissViewControllerAnimatedCompletion(true, nullptr);
    }
}
