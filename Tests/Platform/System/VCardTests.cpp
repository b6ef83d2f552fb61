/*
 * Checks that cards are read into people, that people are written back as cards, and that the two
 * directions agree. Reading returns the people together with a count and the texts of the cards it
 * had to skip, so one bad card does not cost the others. Besides plain 3.0 cards the tests cover
 * quoted-printable ones and text that stops in the middle of a line. Each test builds its own text
 * or people and shares no state with the rest.
 */
#include "Platform/System/VCard.h"

#include <gtest/gtest.h>

TEST(VCard, ReadsFoldedLinesEscapesLabelsAndStructuredValues) {
    const std::string text =
        "BEGIN:VCARD\r\n"
        "VERSION:3.0\r\n"
        "N:O'Brien\\, Jr.;Anne Marie;;;\r\n"
        "FN:Anne Marie O'Brien\r\n"
        "ORG:Acme\\; Sons;Sales\r\n"
        "TEL;TYPE=CELL,VOICE:+1 (555) 010-\r\n"
        " 0001\r\n"
        "TEL;type=home:555 0002\r\n"
        "item1.TEL:555 0003\r\n"
        "item1.X-ABLabel:_$!<Main>!$_\r\n"
        "item2.TEL:555 0004\r\n"
        "item2.X-ABLABEL:Boat\r\n"
        "EMAIL;TYPE=INTERNET,WORK:anne@example.com\r\n"
        "URL:huxlo://g/12\r\n"
        "NOTE:line one\\nline two\\, with comma\r\n"
        "X-HUXLO-RECORD-ID:7\r\n"
        "REV:2024-03-05T10:20:30Z\r\n"
        "END:VCARD\r\n";
    auto result = VCard::read(text);
    ASSERT_EQ(result.people.size(), 1u);
    EXPECT_EQ(result.skippedCards, 0u);
    const ABPerson& p = *result.people[0];
    EXPECT_EQ(p.firstName(), "Anne Marie");
    // The escaped comma is part of the name; only bare semicolons separate the family name from
    // the given name.
    EXPECT_EQ(p.lastName(), "O'Brien, Jr.");
    // The value splits at the bare semicolon, not at the escaped one, and only its first part
    // becomes the organization.
    EXPECT_EQ(p.organization(), "Acme; Sons");
    ASSERT_EQ(p.phones().size(), 4u);
    // A line that starts with a space continues the one before and loses that space, so "010-" and
    // "0001" join without a gap.
    EXPECT_EQ(p.phones()[0], (ABMultiValueEntry{kABPersonPhoneMobileLabel, "+1 (555) 010-0001"}));
    EXPECT_EQ(p.phones()[1].label, kABHomeLabel);
    // The prefix item1 ties the number to the X-ABLabel line of the same group. The wrapped form
    // "_$!<Main>!$_" maps to a built-in label, while plain text such as "Boat" is kept as a custom
    // one.
    EXPECT_EQ(p.phones()[2].label, kABPersonPhoneMainLabel);
    EXPECT_EQ(p.phones()[3].label, "Boat");
    ASSERT_EQ(p.emails().size(), 1u);
    EXPECT_EQ(p.emails()[0], (ABMultiValueEntry{kABWorkLabel, "anne@example.com"}));
    ASSERT_EQ(p.urls().size(), 1u);
    EXPECT_EQ(p.urls()[0].value, "huxlo://g/12");
    EXPECT_EQ(p.recordID(), 7);
    // 5 March 2024 begins at 1709596800 in UTC, and 10:20:30 adds 37230 seconds.
    EXPECT_DOUBLE_EQ(p.modificationDate().timeIntervalSince1970(), 1709634030.0);
    // Filling a person from a card must not leave it marked as edited.
    EXPECT_FALSE(p.hasChanges());
    ASSERT_EQ(p.otherLines.size(), 1u);   // the note is kept for writing back
}

TEST(VCard, WriteThenReadGivesTheSamePeople) {
    auto a = ABPerson::create();
    a->setFirstName("Zoë");
    // Semicolon, comma and backslash all have a meaning in a card, so each must be escaped on
    // writing and restored on reading.
    a->setLastName("Semi;colon, comma\\back");
    a->setOrganization("Huxlo: Team \"Night\" with a name long enough to need folding across several lines of the file");
    a->setPhones({{kABPersonPhoneMobileLabel, "+4915112345678"}, {"Huxlo", "555"}, {kABPersonPhoneIPhoneLabel, "556"}});
    a->setEmails({{kABHomeLabel, "zoe@example.org"}, {kABOtherLabel, "z@example.net"}});
    a->setURLs({{"Huxlo", "huxlo://g/42"}});
    a->setLinkKey("unified-1");
    auto b = ABPerson::create();
    b->setOrganization("Only an organisation");
    std::string text = VCard::write({a, b});
    // Measures each written line in bytes without its CRLF. The limit of 75 holds for folded
    // pieces too, and the long organization above makes folding necessary.
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 75u) << text.substr(start, end - start);
    auto back = VCard::read(text);
    ASSERT_EQ(back.people.size(), 2u);
    const ABPerson& r = *back.people[0];
    EXPECT_EQ(r.firstName(), a->firstName());
    EXPECT_EQ(r.lastName(), a->lastName());
    EXPECT_EQ(r.organization(), a->organization());
    EXPECT_EQ(r.phones(), a->phones());
    EXPECT_EQ(r.emails(), a->emails());
    EXPECT_EQ(r.urls(), a->urls());
    EXPECT_EQ(r.linkKey(), "unified-1");
    EXPECT_EQ(back.people[1]->organization(), "Only an organisation");
    // The organization does not leak into the name of a person who has none.
    EXPECT_EQ(back.people[1]->firstName(), "");
    // Writing what was read gives the same text.
    EXPECT_EQ(VCard::write(back.people), text);
}

TEST(VCard, BadCardsAreSkippedAndTheRestRead) {
    // Only the two cards named Good are well formed. The others have a line without a colon, an
    // END with no card open, a card begun inside another, and a card that never ends; loose text
    // between cards does not disturb the next one. The lines end in a bare LF here, which is
    // accepted like CRLF.
    const std::string text =
        "BEGIN:VCARD\nVERSION:3.0\nN:Good;One;;;\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nthis line has no colon\nEND:VCARD\n"
        "END:VCARD\n"
        "BEGIN:VCARD\nN:Outer;;;;\nBEGIN:VCARD\nN:Inner;;;;\nEND:VCARD\n"
        "BEGIN:VCARD\nN:Good;Two;;;\nTEL:1\nEND:VCARD\n"
        "garbage between cards\n"
        "BEGIN:VCARD\nN:Never;Ends;;;\n";
    auto result = VCard::read(text);
    ASSERT_EQ(result.people.size(), 2u);
    EXPECT_EQ(result.people[0]->firstName(), "One");
    EXPECT_EQ(result.people[1]->firstName(), "Two");
    EXPECT_EQ(result.skippedCards, 4u);
    // Four skips leave only three texts, so the count cannot be taken from the size of this list.
    EXPECT_EQ(result.skippedCardTexts.size(), 3u);

    // Odd input never crashes.
    for (const std::string& odd : std::vector<std::string>{std::string(), std::string("BEGIN:VCARD"), std::string("\\"), std::string(":\r\n \r\n\t"),
                                  std::string("BEGIN:VCARD\nN:\\\nEND:VCARD\n"), std::string(100000, ';')}) {
        (void)VCard::read(odd);
    }
    // A backslash with nothing after it escapes nothing and stays as it is.
    EXPECT_EQ(VCard::unescape("a\\"), "a\\");
}

TEST(VCard, ReadsQuotedPrintableCardsOfOlderExports) {
    // Each "=C3=BC" stands for two UTF-8 bytes. An equals sign at the end of a line is a soft
    // break: it vanishes and the next line is joined on with its leading space kept, giving "soft
    // break", whereas ordinary folding would drop that space. The type CELL also counts without
    // "TYPE=" before it.
    const std::string text =
        "BEGIN:VCARD\r\n"
        "VERSION:2.1\r\n"
        "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=B6rg;;;\r\n"
        "ORG;ENCODING=QUOTED-PRINTABLE:Caf=C3=A9 with a long name that needs a soft=\r\n"
        " break\r\n"
        "TEL;CELL:+491701234567\r\n"
        "END:VCARD\r\n";
    auto result = VCard::read(text);
    ASSERT_EQ(result.people.size(), 1u);
    EXPECT_EQ(result.people[0]->lastName(), "M\xC3\xBCller");
    EXPECT_EQ(result.people[0]->firstName(), "J\xC3\xB6rg");
    EXPECT_EQ(result.people[0]->organization(), "Caf\xC3\xA9 with a long name that needs a soft break");
    ASSERT_EQ(result.people[0]->phones().size(), 1u);
    EXPECT_EQ(result.people[0]->phones()[0].label, kABPersonPhoneMobileLabel);
}

// Cards kept as read still read back the same when the file stops mid-line: after the last END,
// after a lone CR, or inside a card that never ended.
TEST(VCard, KeptBytesThatStopMidLineReadBackTheSame) {
    for (const std::string& text : {std::string("BEGIN:VCARD\r\nN:Lee;Ann;;;\r\nEND:VCARD"),
                                   std::string("BEGIN:VCARD\r\nN:Lee;Ann;;;\r\nEND:VCARD\r"),
                                   std::string("BEGIN:VCARD\nN:Lee;Ann;;;\nEND:VCARD\nBEGIN:VCARD\nN:Kim;Bo;;;\nFN:Bo")}) {
        SCOPED_TRACE(text);
        auto first = VCard::read(text);
        std::string written = VCard::write(first.people);
        // Skipped cards go after the people, which matches the third text, where the unfinished
        // card comes last.
        for (const auto& skipped : first.skippedCardTexts) written += VCard::writeSkipped(skipped);
        auto second = VCard::read(written);
        EXPECT_EQ(second.people.size(), first.people.size());
        EXPECT_EQ(second.skippedCards, first.skippedCards);
        // Only the beginning must match, since writing may add bytes after text that stopped
        // mid-line. Up to there the source comes back byte for byte, so an unchanged card is not
        // rebuilt from its fields.
        EXPECT_EQ(written.compare(0, text.size(), text), 0);
    }
}
