#pragma once
// A person of the address book: names, organisation, labelled phones, e-mail addresses and URLs,
// the record id the book gives it when it is first saved, and its creation and modification
// dates. Properties the book does not model (addresses, notes, photos, ...) are kept as they were
// read, so that writing the file back loses nothing of a card.

#include "Platform/Foundation/Date.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using ABRecordID = int32_t;
inline constexpr ABRecordID kABRecordInvalidID = -1;

// Labels of multi-value entries. A label may also be any text of the user's.
inline constexpr const char* kABPersonPhoneMobileLabel = "mobile";
inline constexpr const char* kABPersonPhoneIPhoneLabel = "iPhone";
inline constexpr const char* kABPersonPhoneMainLabel = "main";
inline constexpr const char* kABPersonPhonePagerLabel = "pager";
inline constexpr const char* kABHomeLabel = "home";
inline constexpr const char* kABWorkLabel = "work";
inline constexpr const char* kABOtherLabel = "other";

struct ABMultiValueEntry {
    std::string label;
    std::string value;
    bool operator==(const ABMultiValueEntry&) const = default;
};

class ABPerson {
public:
    static std::shared_ptr<ABPerson> create() { return std::make_shared<ABPerson>(); }

    // kABRecordInvalidID until the book that holds it has been saved.
    ABRecordID recordID() const { return recordID_; }

    const std::string& firstName() const { return firstName_; }
    void setFirstName(const std::string& value) { set(firstName_, value); }
    const std::string& lastName() const { return lastName_; }
    void setLastName(const std::string& value) { set(lastName_, value); }
    const std::string& organization() const { return organization_; }
    void setOrganization(const std::string& value) { set(organization_, value); }

    const std::vector<ABMultiValueEntry>& phones() const { return phones_; }
    void setPhones(const std::vector<ABMultiValueEntry>& value) { set(phones_, value); }
    const std::vector<ABMultiValueEntry>& emails() const { return emails_; }
    void setEmails(const std::vector<ABMultiValueEntry>& value) { set(emails_, value); }
    const std::vector<ABMultiValueEntry>& urls() const { return urls_; }
    void setURLs(const std::vector<ABMultiValueEntry>& value) { set(urls_, value); }

    Date creationDate() const { return creationDate_; }
    // The time of the last change of any property (set by every setter).
    Date modificationDate() const { return modificationDate_; }

    // People whose cards share a link key are one person seen through several cards.
    const std::string& linkKey() const { return linkKey_; }
    void setLinkKey(const std::string& value) { set(linkKey_, value); }

    // The card's own unique id (UID), made when the person is first written.
    const std::string& uid() const { return uid_; }

    bool hasChanges() const { return changed_; }

    // Filled by the reader; written back unchanged.
    std::vector<std::string> otherLines;

private:
    friend class ABAddressBook;
    friend class VCard;

    template <class T>
    void set(T& field, const T& value) {
        if (field == value) return;
        field = value;
        changed_ = true;
        modificationDate_ = Date::now();
    }

    ABRecordID recordID_ = kABRecordInvalidID;
    std::string firstName_, lastName_, organization_, linkKey_, uid_;
    std::vector<ABMultiValueEntry> phones_, emails_, urls_;
    Date creationDate_ = Date::now();
    Date modificationDate_ = Date::now();
    bool changed_ = false;
    // The card's bytes as last read or written; an unchanged person is written back as these.
    std::string originalText_;
};
