#pragma once
// Access to the device address book. So far only what the store's entities ask of it: the
// order contact lists sort by, and the removal of the contacts written for groups with an SMS
// number (recorded until the address-book writes are built).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class HXAddressBookManager {
public:
    static HXAddressBookManager& sharedManager();

    // 0: by first name; any other value: by last name (the address book's own setting).
    static int defaultSortOrder();

    void deleteContactsForGroupPhoneNumbersAddressBookIDs(const std::vector<std::string>& phoneNumbers,
                                                          const std::vector<std::int64_t>& addressBookIDs);

    // Tests: the deletions asked for so far.
    struct Deletion {
        std::vector<std::string> phoneNumbers;
        std::vector<std::int64_t> addressBookIDs;
    };
    std::vector<Deletion> deletionsForTesting() const;
    void clearDeletionsForTesting();

private:
    mutable std::mutex mutex_;
    std::vector<Deletion> deletions_;
};
