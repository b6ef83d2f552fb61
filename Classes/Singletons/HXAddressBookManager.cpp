/*
 * Keeps a card in the device address book for each conversation with an SMS number and answers
 * lookups by number. A conversation and its card are tied twice: the chat holds the card's record
 * id, and the user defaults hold the unique ids of the cards written here. The writers try the
 * stored record id first, then a recognised card with the same normalized number, and make a new
 * card last. Unique ids exist only after the book is saved, so recording them follows the save.
 * The recorded list is shared between threads and guarded by one lock.
 */
#include "Classes/Singletons/HXAddressBookManager.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXChat.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/System/ABAddressBook.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <map>
#include <set>

namespace {

constexpr const char* kProductName = "Huxlo";
constexpr const char* kGroupURLPrefix = "huxlo://g/";

std::string lowercase(std::string text) {
    // std::tolower is undefined for negative values, and bytes above 127 are negative where char
    // is signed, hence the unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An empty result counts as no number at all, so callers have one case to test and two unusable
// values cannot match each other as equal empty strings.
std::optional<std::string> normalized(const std::string& number) {
    auto result = NSStringHXAdditions::normalizedPhoneNumber(number);
    if (!result || result->empty()) return std::nullopt;
    return result;
}

// Drops everything but ASCII digits: "+49 (30) 12-3" becomes "4930123", and a text without digits
// becomes empty.
std::string digitsOnly(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
}

std::shared_ptr<ABAddressBook> openBook() { return ABAddressBook::createWithOptions(); }

void saveIfChanged(const std::shared_ptr<ABAddressBook>& book) {
    if (book && book->hasUnsavedChanges()) book->save();
}

bool isGroup(const std::shared_ptr<HXChat>& chat) { return std::dynamic_pointer_cast<HXGroup>(chat) != nullptr; }

std::string groupURL(const std::shared_ptr<HXChat>& chat) { return kGroupURLPrefix + chat->chatId().value_or(""); }

// The card's organisation and, for a group, its one link.
void applyConversation(ABPerson& person, const std::shared_ptr<HXChat>& chat) {
    const std::string name = HXAddressBookManager::nameToSaveChatAs(chat);
    // The setters run only on a difference, so a card that is already up to date is not touched
    // and adds nothing for saveIfChanged to write.
    if (person.organization() != name) person.setOrganization(name);
    if (isGroup(chat)) {
        // The whole list is replaced: a group's card ends up with exactly this one link, and links
        // added by hand are dropped.
        std::vector<ABMultiValueEntry> urls = {{kProductName, groupURL(chat)}};
        if (person.urls() != urls) person.setURLs(urls);
    }
}

std::shared_ptr<ABPerson> newConversationCard(const std::shared_ptr<HXChat>& chat) {
    auto person = ABPerson::create();
    // Prefers the normalized number and falls back to the chat's number as stored when it cannot
    // be normalized, so the card still gets the single phone that hasConversationShape expects.
    const std::string number = normalized(chat->relatedPhoneNumber().value_or("")).value_or(chat->relatedPhoneNumber().value_or(""));
    person->setPhones({{kABPersonPhoneMobileLabel, number}});
    applyConversation(*person, chat);
    return person;
}

// Read afresh on each call; the loops ask it again for each card, so turning the switch off stops
// the work between two cards.
bool syncSwitchOn() { return HXSettingsManager::sharedSettings().syncGroupsToAddressbook(); }

// The unique ids of the cards the client wrote, kept in the user defaults. The operations may run
// on any thread; the read-modify-write of the list takes this lock.
std::mutex gWrittenCardsLock;

// A missing key or a value of another type reads as an empty set, and entries that are not strings
// are dropped. Callers hold gWrittenCardsLock, because they go on to change or test the list.
std::set<std::string> writtenCards() {
    std::set<std::string> ids;
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(HXAddressBookManager::kWrittenCardsKey);
    if (!value.is_array()) return ids;
    for (const auto& id : value) {
        if (id.is_string()) ids.insert(id.get<std::string>());
    }
    return ids;
}

void storeWrittenCards(const std::set<std::string>& ids) {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObjectForKey(nlohmann::json(std::vector<std::string>(ids.begin(), ids.end())), HXAddressBookManager::kWrittenCardsKey);
    // The cards are already in the address book: losing their ids would write them twice.
    defaults.flush();
}

// After the book was saved (a card gets its unique id then).
void rememberWrittenCard(const ABPerson& person) {
    if (person.uid().empty()) return;
    std::lock_guard<std::mutex> guard(gWrittenCardsLock);
    auto ids = writtenCards();
    // insert reports false for an id already in the set; the defaults are then neither rewritten
    // nor flushed, which keeps repeated syncs of the same cards cheap.
    if (ids.insert(person.uid()).second) storeWrittenCards(ids);
}

void forgetWrittenCard(const ABPerson& person) {
    if (person.uid().empty()) return;
    std::lock_guard<std::mutex> guard(gWrittenCardsLock);
    auto ids = writtenCards();
    if (ids.erase(person.uid()) > 0) storeWrittenCards(ids);
}

bool wasWritten(const ABPerson& person) {
    if (person.uid().empty()) return false;
    std::lock_guard<std::mutex> guard(gWrittenCardsLock);
    return writtenCards().count(person.uid()) > 0;
}

bool carriesGroupLink(const ABPerson& person) {
    for (const auto& url : person.urls()) {
        // rfind limited to position 0 is a prefix test; a link that merely contains the prefix
        // further on does not count.
        if (url.value.rfind(kGroupURLPrefix, 0) == 0) return true;
    }
    return false;
}

// A card named "Huxlo: Team" with one phone and no link passes. The same card with a first name,
// an email address, a second phone or only a foreign link fails. A group link makes the number of
// phones irrelevant.
bool hasConversationShape(const ABPerson& person) {
    if (!person.firstName().empty() || !person.lastName().empty()) return false;
    if (lowercase(person.organization()).find(lowercase(kProductName)) == std::string::npos) return false;
    if (!person.emails().empty()) return false;
    return carriesGroupLink(person) || (person.urls().empty() && person.phones().size() == 1);
}

bool carriesNumber(const ABPerson& person, const std::string& normalizedNumber) {
    for (const auto& phone : person.phones()) {
        if (normalized(phone.value) == normalizedNumber) return true;
    }
    return false;
}

// A card of this conversation's number that the client wrote (never a person's own card).
bool cardCarriesNumber(const ABPerson& person, const std::string& normalizedNumber) {
    return HXAddressBookManager::isConversationCard(person) && carriesNumber(person, normalizedNumber);
}

}  // namespace

HXAddressBookManager& HXAddressBookManager::sharedManager() {
    static HXAddressBookManager manager;
    return manager;
}

bool HXAddressBookManager::isConversationCard(const ABPerson& person) {
    // The shape is tested before the recorded ids, so a card written here that somebody has since
    // given a name or an email address is no longer treated as the client's, whatever the stored
    // list says.
    if (!hasConversationShape(person)) return false;
    return wasWritten(person) || carriesGroupLink(person);
}

bool HXAddressBookManager::isCardOfConversation(const ABPerson& person, const std::shared_ptr<HXChat>& chat) {
    if (isConversationCard(person)) return true;
    if (!chat || !hasConversationShape(person)) return false;
    const RecordID stored = chat->addressBookIdValue();
    const auto number = normalized(chat->relatedPhoneNumber().value_or(""));
    // All conditions must hold together: a positive stored id equal to this card's, a number that
    // normalizes, and that number on the card. A record id that now names another card does not
    // pass by itself.
    return stored > 0 && stored == person.recordID() && number && carriesNumber(person, *number);
}

int HXAddressBookManager::defaultSortOrder() { return static_cast<int>(ABAddressBook::personSortOrdering()); }

std::vector<std::string> HXAddressBookManager::getAllPhoneNumbers() {
    std::vector<std::string> numbers;
    auto book = openBook();
    if (!book) return numbers;
    HXLog("start get all phone numbers");
    for (const auto& person : book->allPeople()) {
        for (const auto& phone : person->phones()) numbers.push_back(phone.value);
    }
    HXLog("got %d phone numbers", static_cast<int>(numbers.size()));
    return numbers;
}

std::optional<std::string> HXAddressBookManager::nameForPhoneNumber(const std::string& normalizedNumber) {
    auto book = openBook();
    if (!book) return std::nullopt;
    std::optional<std::string> name;
    for (const auto& person : book->allPeople()) {
        for (const auto& phone : person->phones()) {
            auto once = normalized(phone.value);
            if (!once) continue;
            // The stored value goes through the normalizer twice while the argument is compared as
            // it came, so callers have to pass a number that is already normalized.
            if (normalized(*once) == normalizedNumber) {
                name = HXABContact::displayFirstNameLastName(person->firstName(), person->lastName());
                // Leaves only the phone loop; the scan of people goes on, and a later match
                // replaces the name.
                break;
            }
        }
    }
    return name;
}

bool HXAddressBookManager::contactExistsForNumber(const std::string& number) {
    auto book = openBook();
    if (!book) return false;
    const auto wanted = normalized(number);
    if (!wanted) return false;
    for (const auto& person : book->allPeople()) {
        for (const auto& phone : person->phones()) {
            auto once = normalized(phone.value);
            if (once && normalized(*once) == wanted) return true;
        }
    }
    return false;
}

HXAddressBookManager::RecordID HXAddressBookManager::addContactWithPhoneNumberAndName(const std::string& number,
                                                                                   const std::string& name) {
    auto book = openBook();
    if (!book) return 0;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits at single blanks. "Ana Maria Silva" gives the first name "Ana" and the last name
    // "Maria Silva"; "Ana" alone stays a first name. The condition includes the end position, so
    // "Ana " yields a second, empty part and no last name is set.
    while (start <= name.size()) {
        const std::size_t blank = name.find(' ', start);
        parts.push_back(name.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    std::string first = name;
    std::string last;
    if (parts.size() >= 2) {
        first = parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i) last += (i > 1 ? " " : "") + parts[i];
    }
    auto person = ABPerson::create();
    person->setFirstName(first);
    if (!last.empty()) person->setLastName(last);
    person->setPhones({{kABPersonPhoneMobileLabel, normalized(number).value_or(number)}});
    book->addRecord(person);
    if (!book->save()) HXLog("oh noes! Did not save address book");
    return person->recordID();
}

// "Team" becomes "Huxlo: Team", while "huxlo friends" is kept because the search ignores case.
// Either way the result carries the product name, which hasConversationShape needs to recognise
// the card later. A null chat counts as an empty name.
std::string HXAddressBookManager::nameToSaveChatAs(const std::shared_ptr<HXChat>& chat) {
    const std::string name = chat ? chat->name().value_or("") : std::string();
    if (lowercase(name).find(lowercase(kProductName)) != std::string::npos) return name;
    return std::string(kProductName) + ": " + name;
}

// Works in three passes. Chats whose stored record id still leads to their card are renamed in
// place; the others are matched by number against cards recognised as the client's; what is left
// gets new cards. The sync switch is asked again before each step, and changes made until then are
// still saved.
void HXAddressBookManager::updateChatsInContacts(const std::vector<std::shared_ptr<HXChat>>& chats) {
    auto book = openBook();
    if (!book) return;
    std::vector<std::shared_ptr<HXChat>> toInsert;
    // Cards recognised or written here, recorded once the book is saved.
    std::vector<std::shared_ptr<ABPerson>> adopted;
    auto recordAdopted = [&] {
        for (const auto& person : adopted) rememberWrittenCard(*person);
        adopted.clear();
    };
    for (const auto& chat : chats) {
        if (!syncSwitchOn()) {
            saveIfChanged(book);
            recordAdopted();
            return;
        }
        if (!chat || chat->relatedPhoneNumber().value_or("").empty()) continue;
        const RecordID recordId = chat->addressBookIdValue();
        if (recordId <= 0) {
            toInsert.push_back(chat);
            continue;
        }
        auto person = book->personWithRecordID(recordId);
        if (person && isCardOfConversation(*person, chat)) {
            const std::string name = nameToSaveChatAs(chat);
            if (person->organization() != name) person->setOrganization(name);
            // Adopted even when the name did not change, so that a card written before ids were
            // recorded gets its id into the list.
            adopted.push_back(person);
        } else {
            // Gone, or the id now names somebody's own card: a card of our own is made.
            toInsert.push_back(chat);
        }
    }
    saveIfChanged(book);
    recordAdopted();

    if (syncSwitchOn() && !toInsert.empty()) {
        std::map<std::string, std::shared_ptr<HXChat>> byNumber;
        for (const auto& chat : toInsert) {
            // When two chats share a number the later one takes the entry; the earlier one stays
            // in toInsert and gets its own card in the last pass. Chats whose number does not
            // normalize go there directly.
            if (auto number = normalized(chat->relatedPhoneNumber().value_or(""))) byNumber[*number] = chat;
        }
        for (const auto& person : book->allPeople()) {
            if (!syncSwitchOn()) break;
            if (!isConversationCard(*person)) continue;
            for (const auto& phone : person->phones()) {
                auto number = normalized(phone.value);
                if (!number) continue;
                auto found = byNumber.find(*number);
                if (found == byNumber.end()) continue;
                auto chat = found->second;
                applyConversation(*person, chat);
                chat->setAddressBookIdValue(person->recordID());
                adopted.push_back(person);
                // The chat leaves both collections, so the last pass does not write a second card
                // for it and no further card is adopted for the same number. The loop must then
                // end, since the iterator is gone and one card serves one chat.
                toInsert.erase(std::remove(toInsert.begin(), toInsert.end(), chat), toInsert.end());
                byNumber.erase(found);
                break;
            }
        }
        saveIfChanged(book);
        recordAdopted();
    }

    if (syncSwitchOn() && !toInsert.empty()) {
        for (const auto& chat : toInsert) {
            if (!syncSwitchOn()) break;
            auto person = newConversationCard(chat);
            book->addRecord(person);
            HXLog("Added record");
            // Saved card by card, because the next lines store the card's record id in the chat
            // and its unique id in the defaults.
            if (book->hasUnsavedChanges()) {
                HXLog("Saving addressbook after insert");
                book->save();
            }
            HXLog("setting recordId : %d", person->recordID());
            chat->setAddressBookIdValue(person->recordID());
            rememberWrittenCard(*person);
        }
    }
}

void HXAddressBookManager::saveChatToContactsWithAddressBook(const std::shared_ptr<HXChat>& chat,
                                                             const std::shared_ptr<ABAddressBook>& book) {
    saveChatToContactsWithAddressBookAndSave(chat, book, true);
}

void HXAddressBookManager::saveChatToContactsWithAddressBookAndSave(const std::shared_ptr<HXChat>& chat,
                                                                    const std::shared_ptr<ABAddressBook>& given, bool save) {
    if (!chat || chat->relatedPhoneNumber().value_or("").empty()) return;
    // With a book passed in, changes to existing cards are left for its owner to save; a book
    // opened here is saved at the end. The save argument concerns the data store that holds the
    // chat, not the address book.
    auto book = given ? given : openBook();
    if (!book) return;
    const RecordID recordId = chat->addressBookIdValue();
    auto person = recordId > 0 ? book->personWithRecordID(recordId) : nullptr;
    std::vector<std::shared_ptr<ABPerson>> adopted;
    if (person && isCardOfConversation(*person, chat)) {
        applyConversation(*person, chat);
        adopted.push_back(person);
    } else {
        const auto number = normalized(chat->relatedPhoneNumber().value_or(""));
        bool matched = false;
        // There is no early exit: each recognised card with this number is updated, and the chat
        // ends up with the record id of the last one.
        for (const auto& candidate : book->allPeople()) {
            if (!number || !cardCarriesNumber(*candidate, *number)) continue;
            applyConversation(*candidate, chat);
            chat->setAddressBookIdValue(candidate->recordID());
            adopted.push_back(candidate);
            matched = true;
            if (save) HXDataManager::sharedInstance().save();
        }
        if (!matched) {
            auto card = newConversationCard(chat);
            book->addRecord(card);
            // Saved at once even in a caller's book, since the ids recorded below are needed
            // straight away.
            book->save();
            chat->setAddressBookIdValue(card->recordID());
            rememberWrittenCard(*card);
            if (save) HXDataManager::sharedInstance().save();
        }
    }
    if (!given) saveIfChanged(book);
    for (const auto& card : adopted) rememberWrittenCard(*card);
}

HXAddressBookManager::RecordID HXAddressBookManager::saveContactInfoWithNameForPropertID(const std::string& value,
                                                                                      const std::string& name,
                                                                                      Property property) {
    auto book = openBook();
    if (!book) return 0;
    auto person = ABPerson::create();
    // The whole name goes into the first name and the value is stored as typed, without the
    // splitting and normalizing that addContactWithPhoneNumberAndName does.
    person->setFirstName(name);
    if (property == Property::Phone) {
        person->setPhones({{kABPersonPhoneMobileLabel, value}});
    } else {
        person->setEmails({{kABOtherLabel, value}});
    }
    book->addRecord(person);
    book->save();
    return person->recordID();
}

HXAddressBookManager::RecordID HXAddressBookManager::savePhoneNumberWithName(const std::string& number, const std::string& name) {
    return saveContactInfoWithNameForPropertID(number, name, Property::Phone);
}

HXAddressBookManager::RecordID HXAddressBookManager::saveEmailWithName(const std::string& email, const std::string& name) {
    return saveContactInfoWithNameForPropertID(email, name, Property::Email);
}

void HXAddressBookManager::deleteContactsForGroupPhoneNumbersAddressBookIDs(const std::vector<std::string>& phoneNumbers,
                                                                          const std::vector<std::int64_t>& addressBookIDs) {
    assert(phoneNumbers.size() == addressBookIDs.size());
    auto book = openBook();
    if (!book) return;
    std::set<std::string> numbers;
    // The assert vanishes in builds with NDEBUG; the smaller size then keeps the loop inside both
    // lists.
    const std::size_t count = std::min(phoneNumbers.size(), addressBookIDs.size());
    for (std::size_t i = 0; i < count; ++i) {
        auto person = addressBookIDs[i] > 0 ? book->personWithRecordID(static_cast<RecordID>(addressBookIDs[i])) : nullptr;
        const auto number = normalized(phoneNumbers[i]);
        // The id the conversation stored, naming a card of ours that carries its number.
        if (person && hasConversationShape(*person) &&
            (isConversationCard(*person) || (number && carriesNumber(*person, *number)))) {
            // forgetWrittenCard needs the card's unique id, so it runs while the card is still in
            // the book.
            forgetWrittenCard(*person);
            book->removeRecord(person);
        } else {
            const std::string digits = digitsOnly(normalized(phoneNumbers[i]).value_or(phoneNumbers[i]));
            // An empty string must stay out of the set: in the scan below it would match a card
            // whose phone value holds no digits.
            if (!digits.empty()) numbers.insert(digits);
        }
    }
    saveIfChanged(book);
    if (numbers.empty()) return;
    for (const auto& person : book->allPeople()) {
        // Without a record id to vouch for the card, only one recognised by its recorded id or its
        // group link may be removed; a matching number is not enough.
        if (!isConversationCard(*person)) continue;
        for (const auto& phone : person->phones()) {
            if (numbers.count(digitsOnly(phone.value))) {
                forgetWrittenCard(*person);
                book->removeRecord(person);
                break;
            }
        }
    }
    saveIfChanged(book);
}

