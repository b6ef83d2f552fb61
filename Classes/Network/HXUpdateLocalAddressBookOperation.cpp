#include "Classes/Network/HXUpdateLocalAddressBookOperation.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABEmailAddress.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXDeviceUser.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/System/ABAddressBook.h"

#include <map>
#include <mutex>

namespace {

std::mutex handlerMutex;
std::function<void()> syncHandler;

}  // namespace

NSLock& HXUpdateLocalAddressBookOperation::addLock() {
    static NSLock lock;
    return lock;
}

void HXUpdateLocalAddressBookOperation::setSyncContactsToServerHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(handlerMutex);
    syncHandler = std::move(handler);
}

void HXUpdateLocalAddressBookOperation::performOperation() {
    if (ABAddressBook::authorizationStatus() == ABAuthorizationStatus::NotDetermined) {
        ABAddressBook::requestAccessWithCompletion([](bool granted, const std::string&) {
            if (granted) HXBaseOperation::spawnOperation<HXUpdateLocalAddressBookOperation>();
        });
        return;
    }
    auto book = ABAddressBook::createWithOptions();
    if (!book) return;
    if (!tryLock(addLock())) return;

    HXLog("starting the local addressbook scan %f", Date::now().timeIntervalSince1970());
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    auto& defaults = NSUserDefaults::standardUserDefaults();
    std::map<std::int64_t, std::shared_ptr<HXABContact>> byRecordId;
    const auto mirrored = HXDataManager::sharedInstance().allABContacts();
    for (const auto& object : mirrored) {
        auto contact = std::dynamic_pointer_cast<HXABContact>(object);
        if (contact && contact->addressBookIdValue() != 0) byRecordId[contact->addressBookIdValue()] = contact;
    }
    if (doFullRefresh_ || mirrored.empty()) {
        defaults.setObjectForKey(0.0f, kHXLastAddressBookScanKey);
        defaults.synchronize();
    }
    // Kept as a single-precision number, and compared in that form.
    const float lastScan = defaults.floatForKey(kHXLastAddressBookScanKey);
    const double scanStart = Date::now().timeIntervalSince1970();
    auto user = HXSettingsManager::sharedSettings().user();
    const auto ownNumber = user ? NSStringHXAdditions::normalizedPhoneNumber(user->number()) : std::nullopt;

    bool changed = false;
    for (const auto& person : book->allPeople()) {
        const ABRecordID recordId = person->recordID();
        bool linkedToSmaller = false;
        for (const auto& linked : book->linkedPeople(person)) {
            if (linked->recordID() < recordId) linkedToSmaller = true;
        }
        if (linkedToSmaller) continue;
        if (!(person->modificationDate().timeIntervalSince1970() > static_cast<double>(lastScan))) continue;
        changed = true;
        if (person->phones().empty() && person->emails().empty()) continue;

        struct Number {
            std::string normalized, raw, label;
        };
        std::vector<Number> numbers;
        for (const auto& phone : person->phones()) {
            auto normalized = NSStringHXAdditions::normalizedPhoneNumber(phone.value);
            if (!normalized || normalized->empty()) continue;
            numbers.push_back({*normalized, phone.value, phone.label});
        }
        HXLog("phonenumbers: %d", static_cast<int>(numbers.size()));
        bool isOwnCard = false;
        for (const auto& number : numbers) {
            if (ownNumber && !ownNumber->empty() && number.normalized == *ownNumber) isOwnCard = true;
        }
        if (isOwnCard) continue;
        if (person->firstName().empty() && person->lastName().empty()) continue;

        std::shared_ptr<HXABContact> contact;
        if (auto found = byRecordId.find(recordId); found != byRecordId.end()) contact = found->second;
        if (!contact) {
            HXLog("inserting new contact");
            contact = HXABContact::insertInManagedObjectContext(context);
            byRecordId[recordId] = contact;
        }
        if (contact->firstName().value_or("") != person->firstName()) contact->setFirstName(person->firstName());
        if (contact->lastName().value_or("") != person->lastName()) contact->setLastName(person->lastName());
        const auto fullName = HXABContact::displayFirstNameLastName(person->firstName(), person->lastName());
        if (contact->fullName() != fullName) contact->setFullName(fullName);
        if (contact->addressBookIdValue() != recordId) contact->setAddressBookIdValue(recordId);
        contact->updateSortLetter();

        for (const auto& number : numbers) {
            if (!NSStringHXAdditions::isValidPhoneNumber(number.normalized) || contact->hasPhoneNumber(number.normalized)) continue;
            HXLog("inserting new phone");
            auto phone = HXABPhoneNumber::insertInManagedObjectContext(context);
            phone->setLabel(ABAddressBook::copyLocalizedLabel(number.label));
            phone->setPhoneNumber(number.normalized);
            phone->setRawPhoneNumber(number.raw);
            if (!phone->syncGUID() || phone->syncGUID()->empty()) phone->setSyncGUID(NSStringHXAdditions::UUIDString());
            contact->addPhoneNumbersObject(phone);
        }
        for (const auto& email : person->emails()) {
            if (email.value.empty() || contact->hasEmailAddress(email.value)) continue;
            HXLog("inserting new email");
            auto address = HXABEmailAddress::insertInManagedObjectContext(context);
            address->setLabel(std::string("email"));
            address->setEmailAddress(email.value);
            contact->addEmailAddressesObject(address);
        }
    }

    if (changed) {
        HXDataManager::sharedInstance().save();
        defaults.setObjectForKey(static_cast<float>(scanStart), kHXLastAddressBookScanKey);
        defaults.synchronize();
    }
    HXLog("ending the local addressbook scan %f", Date::now().timeIntervalSince1970());
    if (HXSettingsManager::sharedSettings().syncContactsToServer()) {
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> guard(handlerMutex);
            handler = syncHandler;
        }
        if (handler) handler();
    }
    defaults.setObjectForKey(Date::now().timeIntervalSince1970(), kHXLastContactsRefreshForDisplayKey);
    defaults.synchronize();
    unlock(addLock());
}
