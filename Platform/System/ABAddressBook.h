#pragma once
// The address book: the people of one vCard file (see VCard.h), opened as a handle that reads the
// file, collects changes and writes them back on save.
//
// - The file is ABAddressBook::filePath(): the setting "AddressBookPath", else HUXLO_ADDRESS_BOOK,
//   else "AddressBook.vcf" in the data folder. A missing file is an empty book.
// - Access follows the setting "AddressBookAuthorizationStatus" ("not-determined", "restricted",
//   "denied", "authorized"; not determined when unset). Denied or restricted: no handle can be
//   made. Not determined: a handle shows no one and saves nothing until access is granted.
//   requestAccessWithCompletion answers with the setting "AddressBookAccessAnswer" (granted
//   unless it is false), remembers the answer and calls back on a background queue.
// - Record ids are given on save, counting up from the highest ever given (kept beside the file
//   in "<file>.state"), and never reused. Cards that arrive without one get theirs on first open.
// - save() merges: under a lock on the file it re-reads the file, removes what this handle
//   removed, replaces what it changed, adds what it added, writes the file atomically and posts
//   kABAddressBookChangedNotification. Changes made by someone else to other people survive.
// - startObservingExternalChanges() watches the file's folder and posts the same notification
//   (user info "external": true) when another program rewrites the file.

#include "Platform/System/ABPerson.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

inline constexpr const char* kABAddressBookChangedNotification = "ABAddressBookChangedNotification";

enum class ABAuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };
enum class ABPersonSortOrdering { ByFirstName = 0, ByLastName = 1 };

class ABAddressBook {
public:
    // None when access is denied or restricted (error says why) or the file cannot be read.
    static std::shared_ptr<ABAddressBook> createWithOptions(std::string* error = nullptr);

    static ABAuthorizationStatus authorizationStatus();
    static void setAuthorizationStatus(ABAuthorizationStatus status);
    static void requestAccessWithCompletion(std::function<void(bool granted, const std::string& error)> completion);

    // The setting "AddressBookSortOrdering" (0 by first name, the default; 1 by last name).
    static ABPersonSortOrdering personSortOrdering();
    // The label as shown to the user ("mobile", "home", a custom label unchanged).
    static std::string copyLocalizedLabel(const std::string& label);
    static std::string filePath();

    static void startObservingExternalChanges();
    static void stopObservingExternalChanges();

    std::vector<std::shared_ptr<ABPerson>> allPeople() const;
    size_t personCount() const;
    std::shared_ptr<ABPerson> personWithRecordID(ABRecordID recordID) const;
    // Every person of the unified card the person belongs to, itself included.
    std::vector<std::shared_ptr<ABPerson>> linkedPeople(const std::shared_ptr<ABPerson>& person) const;

    bool addRecord(const std::shared_ptr<ABPerson>& person, std::string* error = nullptr);
    bool removeRecord(const std::shared_ptr<ABPerson>& person, std::string* error = nullptr);
    bool hasUnsavedChanges() const;
    bool save(std::string* error = nullptr);
    // Forgets unsaved changes and reads the file again.
    void revert();

    // Cards of the file that could not be read (skipped, never lost: they stay in the file only
    // when no save rewrites it).
    size_t skippedCardCount() const { return skipped_; }

private:
    ABAddressBook() = default;
    bool load(std::string* error);
    static bool mergeAndWrite(const std::string& path, std::vector<std::shared_ptr<ABPerson>>& changed,
                              std::vector<std::shared_ptr<ABPerson>>& added, const std::set<ABRecordID>& removed,
                              std::string* error);

    bool readable_ = false;
    std::vector<std::shared_ptr<ABPerson>> people_;
    std::vector<std::shared_ptr<ABPerson>> added_;
    std::set<ABRecordID> removed_;
    size_t skipped_ = 0;
};
