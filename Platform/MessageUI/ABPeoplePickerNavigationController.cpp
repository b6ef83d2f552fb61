/*
 * Shows the address book's people as a sorted list and, when the delegate agrees, pushes a second
 * list with the chosen person's phone numbers. Both screens are the same table class, fed by
 * closures that supply the rows and take the tapped index. An index is meaningful only against the
 * list that produced the rows, so people() keeps one sorted copy that both display and selection
 * use. The chosen person is remembered so that a later tap on a number can be resolved.
 */
#include "Platform/MessageUI/ABPeoplePickerNavigationController.h"

#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITableViewController.h"

#include <algorithm>
#include <functional>

namespace {

// A list of texts; a tap on a row calls back with its index.
class TextList : public UITableViewController {
public:
    // Called anew for the row count and for each cell, so it should be cheap and give the same
    // order each time.
    std::function<std::vector<std::pair<std::string, std::string>>()> rows;
    std::function<void(size_t)> chosen;

    NSInteger tableViewNumberOfRowsInSection(UITableView*, NSInteger) override { return NSInteger(rows ? rows().size() : 0); }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) override {
        auto cell = UITableViewCell::create(UITableViewCellStyleValue2, "row");
        auto all = rows();
        // The rows may have shrunk since the table asked for the count; such a cell stays blank.
        if (indexPath.row < all.size()) {
            cell->textLabel()->setText(all[indexPath.row].first);
            if (cell->detailTextLabel()) cell->detailTextLabel()->setText(all[indexPath.row].second);
        }
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) override {
        if (chosen) chosen(indexPath.row);
    }
};

}  // namespace

ABPeoplePickerNavigationController::ABPeoplePickerNavigationController() {
    auto list = std::make_shared<TextList>();
    list->setTitle("All Contacts");
    list->rows = [this] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& p : people()) out.push_back({displayName(*p), ""});
        return out;
    };
    list->chosen = [this](size_t index) { selectPerson(index); };
    list->navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::itemWithTitleStyleAction("Cancel", UIBarButtonItemStylePlain, [this](UIBarButtonItem&) { cancel(); }));
    list_ = list;
}

// The constructor only prepares the list screen; this puts it on the stack, so a picker made
// without create() starts with no screen.
std::shared_ptr<ABPeoplePickerNavigationController> ABPeoplePickerNavigationController::create() {
    auto controller = std::make_shared<ABPeoplePickerNavigationController>();
    // The stack holds its screens once the controller is owned.
    controller->setViewControllers({controller->list_});
    return controller;
}

// A failed open isn't remembered here: the next call tries again.
std::shared_ptr<ABAddressBook> ABPeoplePickerNavigationController::addressBook() {
    if (!book_) book_ = ABAddressBook::createWithOptions(nullptr);
    return book_;
}

// First name "Ann" and last name "Lee" give "Lee Ann" when sorting by last name, otherwise "Ann
// Lee". With neither name, the organization stands in, then the first phone number, then "No
// Name".
std::string ABPeoplePickerNavigationController::displayName(const ABPerson& person) {
    std::string first = person.firstName(), last = person.lastName();
    if (ABAddressBook::personSortOrdering() == ABPersonSortOrdering::ByLastName && !last.empty() && !first.empty()) {
        return last + " " + first;
    }
    std::string name = first;
    if (!last.empty()) name += (name.empty() ? "" : " ") + last;
    if (name.empty()) name = person.organization();
    if (name.empty() && !person.phones().empty()) name = person.phones().front().value;
    return name.empty() ? "No Name" : name;
}

// The book is read once per picker, even if opening it fails, so people added later don't appear.
// The returned vector is a copy, but the person objects are shared.
std::vector<std::shared_ptr<ABPerson>> ABPeoplePickerNavigationController::people() {
    if (!loaded_) {
        loaded_ = true;
        if (auto book = addressBook()) people_ = book->allPeople();
        // Sorting uses the displayed text, so the order follows what the user sees. The comparison
        // is by character code, which puts "Zoe" before "adam"; people with equal names keep the
        // book's order.
        std::stable_sort(people_.begin(), people_.end(),
                         [](const auto& a, const auto& b) { return displayName(*a) < displayName(*b); });
    }
    return people_;
}

void ABPeoplePickerNavigationController::selectPerson(size_t index) {
    auto all = people();
    if (index >= all.size()) return;
    auto person = all[index];
    auto d = peoplePickerDelegate();
    // Without a delegate a tap does nothing.
    if (!d || !d->peoplePickerNavigationControllerShouldContinueAfterSelectingPerson(*this, person)) return;
    // Must be set for the pushed screen, whose taps look the number up through this field.
    shownPerson_ = person;
    auto details = std::make_shared<TextList>();
    details->setTitle(displayName(*person));
    // Holding the person by value keeps it alive as long as the screen, and its numbers are read
    // afresh on each call.
    details->rows = [person] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& phone : person->phones()) out.push_back({ABAddressBook::copyLocalizedLabel(phone.label), phone.value});
        return out;
    };
    details->chosen = [this](size_t i) { selectPhoneOfShownPerson(i); };
    pushViewControllerAnimated(details, true);
}

// The identifier handed to the delegate is the number's position in the person's phone list.
void ABPeoplePickerNavigationController::selectPhoneOfShownPerson(size_t index) {
    if (!shownPerson_ || index >= shownPerson_->phones().size()) return;
    auto d = peoplePickerDelegate();
    if (d && d->peoplePickerNavigationControllerShouldContinueAfterSelectingPersonPropertyIdentifier(*this, shownPerson_,
                                                                                                      kABPersonPhoneProperty, index)) {
        // Going on would open the number itself; here the choice is all there is.
    }
}

void ABPeoplePickerNavigationController::cancel() {
    if (auto d = peoplePickerDelegate()) {
        d->peoplePickerNavigationControllerDidCancel(*this);
    } else {
        dismissViewControllerAnimatedCompletion(true, nullptr);
    }
}
