#pragma once
// A small form on which the user enters a person by hand: a name and a phone number or an e-mail
// address, optionally (on by default) saved in the device address book too. It returns an entry
// of the store's address-book mirror, an existing one when that person already has it.

#include "Classes/Views/HXBaseViewController.h"
#include "Platform/CoreData/NSManagedObject.h"
#include "Platform/UIKit/UITextField.h"

#include <memory>
#include <string>

class HXAddContactViewController;
class HXCheckbox;
class HXTextField;
class UILabel;

class HXAddContactViewControllerDelegate {
public:
    virtual ~HXAddContactViewControllerDelegate() = default;
    // The entry: an HXABPhoneNumber or an HXABEmailAddress. The delegate dismisses the form.
    virtual void addContactControllerReturnedContact(HXAddContactViewController* controller,
                                                     const std::shared_ptr<NSManagedObject>& entry) = 0;
    virtual void addContactControllerCancelled(HXAddContactViewController* controller) {}
};

class HXAddContactViewController : public HXBaseViewController, public UITextFieldDelegate {
public:
    HXAddContactViewController(std::string contactInfo, std::weak_ptr<HXAddContactViewControllerDelegate> delegate);
    static std::shared_ptr<HXAddContactViewController> initWithContactInfoAndDelegate(
        const std::string& info, std::weak_ptr<HXAddContactViewControllerDelegate> delegate) {
        return std::make_shared<HXAddContactViewController>(info, std::move(delegate));
    }
    std::weak_ptr<HXAddContactViewControllerDelegate> delegate;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool textFieldShouldReturn(UITextField* field) override;
    // Checks the form and returns the entry to the delegate; the entry, or none when the form
    // is not complete (a notice says what is missing).
    std::shared_ptr<NSManagedObject> returnContact();
    void cancel();

    const std::shared_ptr<HXTextField>& nameField() const { return nameField_; }
    const std::shared_ptr<HXTextField>& emailOrPhoneNumberField() const { return emailOrPhoneNumberField_; }
    const std::shared_ptr<HXCheckbox>& addContactBox() const { return addContactBox_; }

private:
    std::string contactInfo_;
    std::shared_ptr<HXTextField> nameField_, emailOrPhoneNumberField_;
    std::shared_ptr<HXCheckbox> addContactBox_;
    std::shared_ptr<UILabel> addContactLabel_;
};
