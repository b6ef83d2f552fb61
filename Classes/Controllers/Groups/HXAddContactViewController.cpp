#include "Classes/Controllers/Groups/HXAddContactViewController.h"
#include "Classes/Views/UIViewController+HXAdditions.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABEmailAddress.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Singletons/HXAddressBookManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXCheckbox.h"
#include "Classes/Views/HXTextField.h"
#include "Platform/Foundation/NSCharacterSet.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

namespace {
std::string trimmed(const std::string& text) {
    return NSString::stringByTrimmingCharactersInSet(text, NSCharacterSet::whitespaceAndNewlineCharacterSet());
}
bool looksLikeContactInfo(const std::string& info) {
    return NSStringHXAdditions::isOnlyPhoneCharacters(info) || NSStringHXAdditions::mightBeAnEmailForceAt(info);
}
}  // namespace

HXAddContactViewController::HXAddContactViewController(std::string contactInfo,
                                                       std::weak_ptr<HXAddContactViewControllerDelegate> d)
    : delegate(std::move(d)), contactInfo_(std::move(contactInfo)) {
    nameField_ = HXTextField::initWithFrame();
    emailOrPhoneNumberField_ = HXTextField::initWithFrame();
    addContactBox_ = HXCheckbox::create();
    addContactBox_->setChecked(true);
    addContactLabel_ = UILabel::create();
}

void HXAddContactViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1.0));
    setTitle(NSLocalizedString("add-contact-title"));
    std::weak_ptr<HXAddContactViewController> weak = sharedAs<HXAddContactViewController>();
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::itemWithTitleStyleAction(
        NSLocalizedString("cancel-label"), UIBarButtonItemStylePlain, [weak](UIBarButtonItem&) {
            if (auto self = weak.lock()) self->cancel();
        }));
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::itemWithTitleStyleAction(
        NSLocalizedString("add-label"), UIBarButtonItemStyleDone, [weak](UIBarButtonItem&) {
            if (auto self = weak.lock()) self->returnContact();
        }));
    auto self = std::static_pointer_cast<UITextFieldDelegate>(sharedAs<HXAddContactViewController>());
    for (auto& field : {nameField_, emailOrPhoneNumberField_}) {
        field->setFieldStyle(1);
        field->setBackgroundColor(UIColor::whiteColor());
        field->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        field->setDelegate(self);
    }
    nameField_->setPlaceholder(NSLocalizedString("placeholder-name"));
    nameField_->setAccessibilityLabel(NSLocalizedString("placeholder-name"));
    nameField_->traits.returnKeyType = UIReturnKeyNext;
    nameField_->traits.autocapitalizationType = UITextAutocapitalizationTypeWords;
    emailOrPhoneNumberField_->setPlaceholder(NSLocalizedString("placeholder-username"));
    emailOrPhoneNumberField_->setAccessibilityLabel(NSLocalizedString("placeholder-username"));
    emailOrPhoneNumberField_->traits.returnKeyType = UIReturnKeyDone;
    emailOrPhoneNumberField_->traits.autocapitalizationType = UITextAutocapitalizationTypeNone;
    if (looksLikeContactInfo(contactInfo_)) emailOrPhoneNumberField_->setText(contactInfo_);
    else nameField_->setText(contactInfo_);
    addContactBox_->setAccessibilityLabel(NSLocalizedString("add-contact-to-address-blurb"));
    addContactBox_->setAutoresizingMask(UIViewAutoresizingFlexibleRightMargin);
    addContactLabel_->setText(NSLocalizedString("add-contact-to-address-blurb"));
    addContactLabel_->setTextAlignment(NSTextAlignmentLeft);
    addContactLabel_->setFont(UIFont::systemFontOfSize(16));
    addContactLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(108 / 255.0, 117 / 255.0, 124 / 255.0, 1.0));
    addContactLabel_->setBackgroundColor(UIColor::clearColor());
    addContactLabel_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    addContactLabel_->setUserInteractionEnabled(true);
    auto checkbox = addContactBox_;
    addContactLabel_->addGestureRecognizer(UITapGestureRecognizer::create([checkbox](UIGestureRecognizer&) { checkbox->toggle(); }));
    for (auto& v : std::vector<std::shared_ptr<UIView>>{nameField_, emailOrPhoneNumberField_, addContactBox_, addContactLabel_})
        view()->addSubview(v);
}

void HXAddContactViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    // Laid out under the bars the screen runs beneath, on the width it was given.
    const double width = view()->bounds().size.width;
    const double top = UIViewControllerHXAdditions::generalTopInset(*this);
    nameField_->setFrame({{15, top + 15}, {width - 30, 44}});
    emailOrPhoneNumberField_->setFrame({{15, top + 15 + 44 + 15}, {width - 30, 44}});
    addContactBox_->sizeToFit();
    const CGSize box = addContactBox_->bounds().size;
    const double boxTop = top + 15 + 44 + 15 + 44 + 15;
    addContactBox_->setFrame({{15, boxTop}, box});
    addContactLabel_->setFrame({{15 + box.width + 7, boxTop}, {width - 45 - box.width, box.height}});
    if (!nameField_->text().empty()) emailOrPhoneNumberField_->becomeFirstResponder();
    else nameField_->becomeFirstResponder();
}

bool HXAddContactViewController::textFieldShouldReturn(UITextField* field) {
    if (field == nameField_.get()) {
        emailOrPhoneNumberField_->becomeFirstResponder();
        return true;
    }
    returnContact();
    return false;
}

std::shared_ptr<NSManagedObject> HXAddContactViewController::returnContact() {
    std::string name = trimmed(nameField_->text());
    std::string info = trimmed(emailOrPhoneNumberField_->text());
    if (name.empty()) {
        HXTracker::logEvent("Error_Adding_Contact_Name");
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("new-contact-enter-nickname"), nullptr, 2.0);
        nameField_->becomeFirstResponder();
        return nullptr;
    }
    auto normalized = NSStringHXAdditions::normalizedPhoneNumber(info);
    bool phone = NSStringHXAdditions::isValidPhoneNumber(info) && normalized;
    bool email = !phone && NSStringHXAdditions::isValidEmailAddress(info);
    if (!phone && !email) {
        HXTracker::logEvent("Error_Adding_Contact_EmailPhone");
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("enter-valid-email-or-phone-error-message"), nullptr, 2.0);
        emailOrPhoneNumberField_->becomeFirstResponder();
        return nullptr;
    }
    auto& data = HXDataManager::sharedInstance();
    data.mainContext();
    std::shared_ptr<NSManagedObject> entry;
    // An entry this very person already has is returned as it is.
    auto existing = phone ? data.phoneNumberContactsByPhoneNumber(info) : data.emailAddressContactsByEmailAddress(NSString::lowercaseString(info));
    if (existing)
        for (auto& object : *existing) {
            std::shared_ptr<HXABContact> owner;
            if (auto p = std::dynamic_pointer_cast<HXABPhoneNumber>(object)) owner = p->contact();
            if (auto e = std::dynamic_pointer_cast<HXABEmailAddress>(object)) owner = e->contact();
            if (owner && owner->fullName() == name) {
                entry = object;
                break;
            }
        }
    if (!entry) {
        HXAddressBookManager::RecordID record = 0;
        if (addContactBox_->checked())
            record = phone ? HXAddressBookManager::savePhoneNumberWithName(info, name) : HXAddressBookManager::saveEmailWithName(info, name);
        auto contact = HXABContact::newContactForName(name);
        if (record > 0) contact->setAddressBookIdValue(record);
        if (phone) {
            auto number = HXABPhoneNumber::insertInDefaultManagedObjectContext();
            number->setPhoneNumber(*normalized);
            number->setSyncGUID(NSUUID::UUID().UUIDString());
            number->setLabel(NSLocalizedString("phone-label-lowercase"));
            number->setHasNotifiedServerAboutContact(false);
            number->setContact(contact);
            entry = number;
        } else {
            auto address = HXABEmailAddress::insertInDefaultManagedObjectContext();
            address->setEmailAddress(info);
            address->setLabel(NSLocalizedString("email-label-lowercase"));
            address->setHasNotifiedServerAboutContact(false);
            address->setContact(contact);
            entry = address;
        }
        data.save();
    }
    if (auto d = delegate.lock()) d->addContactControllerReturnedContact(this, entry);
    return entry;
}

void HXAddContactViewController::cancel() {
    auto keep = sharedAs<HXAddContactViewController>();
    if (auto d = delegate.lock()) d->addContactControllerCancelled(this);
    dismissViewControllerAnimatedCompletion(true, nullptr);
}
