#pragma once
// The address book's people picker: the people of the vCard address book by name. Choosing one
// asks the delegate whether to go on; going on shows that person's phone numbers, and choosing
// a number asks again. Cancel tells the delegate. The picker's book is the one its delegate
// writes changes to.

#include "Platform/System/ABAddressBook.h"
#include "Platform/UIKit/UINavigationController.h"

#include <memory>
#include <string>
#include <vector>

class ABPeoplePickerNavigationController;
class UITableViewController;

inline constexpr int kABPersonPhoneProperty = 3;

class ABPeoplePickerNavigationControllerDelegate {
public:
    virtual ~ABPeoplePickerNavigationControllerDelegate() = default;
    virtual bool peoplePickerNavigationControllerShouldContinueAfterSelectingPerson(ABPeoplePickerNavigationController& picker,
                                                                                    const std::shared_ptr<ABPerson>& person) = 0;
    virtual bool peoplePickerNavigationControllerShouldContinueAfterSelectingPersonPropertyIdentifier(
        ABPeoplePickerNavigationController& picker, const std::shared_ptr<ABPerson>& person, int property, size_t identifier) = 0;
    virtual void peoplePickerNavigationControllerDidCancel(ABPeoplePickerNavigationController& picker) = 0;
};

class ABPeoplePickerNavigationController : public UINavigationController {
public:
    ABPeoplePickerNavigationController();
    static std::shared_ptr<ABPeoplePickerNavigationController> create();

    std::shared_ptr<ABPeoplePickerNavigationControllerDelegate> peoplePickerDelegate() const { return delegate_.lock(); }
    void setPeoplePickerDelegate(std::weak_ptr<ABPeoplePickerNavigationControllerDelegate> d) { delegate_ = std::move(d); }
    // Opened on first use; none when access is denied.
    std::shared_ptr<ABAddressBook> addressBook();
    // The people listed, by name as the book's sort order says.
    std::vector<std::shared_ptr<ABPerson>> people();
    static std::string displayName(const ABPerson& person);

    // What a tap on a row does.
    void selectPerson(size_t index);
    void selectPhoneOfShownPerson(size_t index);
    void cancel();
    std::shared_ptr<UITableViewController> listScreen() const { return list_; }

private:
    std::weak_ptr<ABPeoplePickerNavigationControllerDelegate> delegate_;
    std::shared_ptr<ABAddressBook> book_;
    std::vector<std::shared_ptr<ABPerson>> people_;
    bool loaded_ = false;
    std::shared_ptr<ABPerson> shownPerson_;
    std::shared_ptr<UITableViewController> list_;
};
