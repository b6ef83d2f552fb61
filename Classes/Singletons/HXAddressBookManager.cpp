#include "Classes/Singletons/HXAddressBookManager.h"

#include "Platform/System/ABAddressBook.h"

HXAddressBookManager& HXAddressBookManager::sharedManager() {
    static HXAddressBookManager manager;
    return manager;
}

int HXAddressBookManager::defaultSortOrder() { return static_cast<int>(ABAddressBook::personSortOrdering()); }

void HXAddressBookManager::deleteContactsForGroupPhoneNumbersAddressBookIDs(const std::vector<std::string>& phoneNumbers,
                                                                          const std::vector<std::int64_t>& addressBookIDs) {
    std::lock_guard<std::mutex> guard(mutex_);
    deletions_.push_back({phoneNumbers, addressBookIDs});
}

std::vector<HXAddressBookManager::Deletion> HXAddressBookManager::deletionsForTesting() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return deletions_;
}

void HXAddressBookManager::clearDeletionsForTesting() {
    std::lock_guard<std::mutex> guard(mutex_);
    deletions_.clear();
}
