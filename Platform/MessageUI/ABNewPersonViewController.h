#pragma once
// The address book's new-person screen: first name, last name and phone numbers of a new person
// (the displayed person's numbers filled in), Cancel and Done. Done adds the person to the
// vCard address book and saves it; the delegate hears the person, or none on cancel, and
// dismisses the screen.

#include "Platform/System/ABAddressBook.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>
#include <vector>

class ABNewPersonViewController;
class UITextField;

class ABNewPersonViewControllerDelegate {
public:
    virtual ~ABNewPersonViewControllerDelegate() = default;
    virtual void newPersonViewControllerDidCompleteWithNewPerson(ABNewPersonViewController& controller,
                                                                 const std::shared_ptr<ABPerson>& person) = 0;
};

class ABNewPersonViewController : public UIViewController {
public:
    ABNewPersonViewController();
    static std::shared_ptr<ABNewPersonViewController> create() { return std::make_shared<ABNewPersonViewController>(); }

    std::shared_ptr<ABPerson> displayedPerson() const { return person_; }
    void setDisplayedPerson(std::shared_ptr<ABPerson> person);
    std::shared_ptr<ABAddressBook> addressBook() const { return book_; }
    void setAddressBook(std::shared_ptr<ABAddressBook> book) { book_ = std::move(book); }
    std::shared_ptr<ABNewPersonViewControllerDelegate> newPersonViewDelegate() const { return delegate_.lock(); }
    void setNewPersonViewDelegate(std::weak_ptr<ABNewPersonViewControllerDelegate> d) { delegate_ = std::move(d); }

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    std::shared_ptr<UITextField> firstNameField() const { return first_; }
    std::shared_ptr<UITextField> lastNameField() const { return last_; }
    std::shared_ptr<UITextField> phoneField(size_t index) const { return index < phones_.size() ? phones_[index] : nullptr; }
    // What the bar's buttons do. Done fails (and says why in `lastError`) when the book cannot be saved.
    bool done();
    void cancel();
    const std::string& lastError() const { return lastError_; }

private:
    void finish(const std::shared_ptr<ABPerson>& person);
    std::shared_ptr<ABPerson> person_;
    std::shared_ptr<ABAddressBook> book_;
    std::weak_ptr<ABNewPersonViewControllerDelegate> delegate_;
    std::shared_ptr<UITextField> first_, last_;
    std::vector<std::shared_ptr<UITextField>> phones_;
    std::string lastError_;
};
