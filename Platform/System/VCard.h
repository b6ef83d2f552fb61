#pragma once
// Reading and writing people as vCard 3.0 (RFC 2426).
//
// Reading unfolds continuation lines (CRLF or LF followed by a space or tab), splits property
// groups, parameters and values, undoes the escapes \n \N \\ \, \; and splits structured values
// (N, ORG) at unescaped semicolons. A card that is malformed (a line without a colon, a nested or
// missing BEGIN/END, too many lines) is skipped and counted; the rest of the file still reads.
//
// Phones, e-mail addresses and URLs keep their labels: the common ones as TYPE parameters (CELL,
// HOME, WORK, PAGER), others through a property group with an X-ABLabel line. The record id, the
// creation date and the link key travel as X-HUXLO-RECORD-ID, X-HUXLO-CREATED and X-HUXLO-LINK;
// the modification date as REV. Lines are folded at 75 octets, never inside a UTF-8 sequence.

#include "Platform/System/ABPerson.h"

#include <memory>
#include <string>
#include <vector>

class VCard {
public:
    struct ReadResult {
        std::vector<std::shared_ptr<ABPerson>> people;
        size_t skippedCards = 0;
        // The bytes of each skipped card (BEGIN to END), so that writing the file back keeps them.
        std::vector<std::string> skippedCardTexts;
    };

    static ReadResult read(const std::string& text);
    static std::string write(const std::vector<std::shared_ptr<ABPerson>>& people);
    static std::string write(const ABPerson& person);
    // A skipped card's bytes as read() kept them; written after every other card.
    static std::string writeSkipped(const std::string& cardText);

    static std::string escape(const std::string& text);
    static std::string unescape(const std::string& text);
    static std::string fold(const std::string& line);

    // The longest card this reader reads (a longer one is skipped and kept whole) and the
    // largest file it accepts.
    static constexpr size_t kMaxLinesPerCard = 2000;
    static constexpr size_t kMaxFileBytes = 64u * 1024 * 1024;

private:
    static bool readCard(const std::vector<std::string>& lines, ABPerson& person);
    static void markSaved(ABPerson& person) { person.changed_ = false; }
};
