#pragma once
// The one place that reads and writes the device address book (apart from the scan that mirrors
// it into the store): the sort order and phone numbers, a person found by number, people added
// for typed numbers and addresses, and one card per conversation with an SMS number (the
// conversation's name as organisation, its SMS number as phone, for a group a "huxlo://g/<id>"
// link). Every operation opens its own handle, saves it when changed and lets it go; without
// access it does nothing.
//
// Cards the client writes for conversations are recognised by their shape (no first or last
// name, an organisation carrying the product's name, a link to the group or a single phone), and
// only such cards are ever renamed, adopted or removed: a person's own card that happens to carry
// a group's number is left alone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ABAddressBook;
class ABPerson;
class HXChat;

class HXAddressBookManager {
public:
    enum class Property { Phone, Email };
    using RecordID = std::int32_t;

    static HXAddressBookManager& sharedManager();

    // 0: by first name; 1: by last name (the address book's own setting).
    static int defaultSortOrder();
    // Every phone value of every person, as stored.
    static std::vector<std::string> getAllPhoneNumbers();
    // The display name of the (last) person carrying the number.
    static std::optional<std::string> nameForPhoneNumber(const std::string& normalizedNumber);
    static bool contactExistsForNumber(const std::string& number);
    static RecordID addContactWithPhoneNumberAndName(const std::string& number, const std::string& name);
    // The conversation's name when it names the product already, else "Huxlo: <name>".
    static std::string nameToSaveChatAs(const std::shared_ptr<HXChat>& chat);
    // Writes the conversations (groups) with an SMS number as cards while the sync switch is on.
    // The caller saves the store.
    static void updateChatsInContacts(const std::vector<std::shared_ptr<HXChat>>& chats);
    static void saveChatToContactsWithAddressBook(const std::shared_ptr<HXChat>& chat,
                                                  const std::shared_ptr<ABAddressBook>& book);
    static void saveChatToContactsWithAddressBookAndSave(const std::shared_ptr<HXChat>& chat,
                                                         const std::shared_ptr<ABAddressBook>& book, bool save);
    static RecordID saveContactInfoWithNameForPropertID(const std::string& value, const std::string& name, Property property);
    static RecordID savePhoneNumberWithName(const std::string& number, const std::string& name);
    static RecordID saveEmailWithName(const std::string& email, const std::string& name);

    // Removes the cards written for these conversations: by record id, else by the number
    // (digits only). The two lists pair by position.
    void deleteContactsForGroupPhoneNumbersAddressBookIDs(const std::vector<std::string>& phoneNumbers,
                                                          const std::vector<std::int64_t>& addressBookIDs);

    // Whether a card is one the client wrote for a conversation: it has the shape of one (no
    // names, no address, the product in its organisation) and the client recorded its id when it
    // wrote it, or it carries a group's own link. The shape alone is not enough: a person's card
    // may look the same.
    static bool isConversationCard(const ABPerson& person);
    // The same, or the card the conversation's stored record id names when it still has the
    // shape and carries the conversation's number (cards written before ids were recorded).
    static bool isCardOfConversation(const ABPerson& person, const std::shared_ptr<HXChat>& chat);
    // The user-defaults key of the recorded card ids (the cards' unique ids).
    static constexpr const char* kWrittenCardsKey = "HXAddressBookWrittenCards";
};
