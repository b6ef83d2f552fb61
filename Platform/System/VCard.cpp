/*
 * Turns vCard text into ABPerson records and back, losing as little of the text as it can. Reading
 * joins continued lines into logical ones, gathers those between BEGIN and END, and hands each
 * card to readCard, which splits every line with parseLine and fills the person. Each person keeps
 * the exact bytes of its card, and a card that cannot be read is kept as text. Writing returns
 * those bytes for an unchanged person and otherwise builds a new card from the fields and the
 * lines kept in otherLines.
 */
#include "Platform/System/VCard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>

namespace {

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One logical line taken apart by parseLine. The value is left escaped because N and ORG must be
// split at their semicolons before the escapes are resolved.
struct ContentLine {
    // Lower case, so that "Item1.TEL" and "item1.X-ABLabel" meet under one key.
    std::string group;
    std::string name;                              // upper case
    std::vector<std::string> types;                // TYPE values, upper case
    std::string value;                             // still escaped
    // The unfolded line as read, used to carry properties unknown to readCard through a rewrite.
    std::string raw;
    bool quotedPrintable = false;                  // vCard 2.1 ENCODING=QUOTED-PRINTABLE
};

// Whether a (physical) line declares quoted-printable encoding before its value.
bool declaresQuotedPrintable(const std::string& line) {
    size_t colon = line.find(':');
    std::string head = upper(line.substr(0, colon));
    return head.find("QUOTED-PRINTABLE") != std::string::npos;
}

// "=41" becomes "A", and a multi-byte character arrives as one escape per byte, as in "=C3=A9". An
// "=" without two hex digits after it stays as it is.
std::string decodeQuotedPrintable(const std::string& value) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '=' && i + 2 < value.size() && hex(value[i + 1]) >= 0 && hex(value[i + 2]) >= 0) {
            out += static_cast<char>(hex(value[i + 1]) << 4 | hex(value[i + 2]));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

// name[;params]:value, with an optional "group." before the name; false when there is no colon.
bool parseLine(const std::string& line, ContentLine& out) {
    size_t colon = std::string::npos;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == ':' && !quoted) { colon = i; break; }
    }
    if (colon == std::string::npos || colon == 0) return false;
    out.raw = line;
    out.value = line.substr(colon + 1);
    std::string head = line.substr(0, colon);
    std::vector<std::string> parts;
    size_t start = 0;
    quoted = false;
    // Runs one step past the end so that the last part is pushed too. There is therefore at least
    // one part, which makes parts[0] below valid.
    for (size_t i = 0; i <= head.size(); ++i) {
        if (i < head.size() && head[i] == '"') quoted = !quoted;
        if (i == head.size() || (head[i] == ';' && !quoted)) {
            parts.push_back(head.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string name = parts[0];
    size_t dot = name.find('.');
    // "item1.TEL" gives the group "item1" and the name "TEL".
    if (dot != std::string::npos) {
        out.group = lower(name.substr(0, dot));
        name = name.substr(dot + 1);
    }
    if (name.empty()) return false;
    out.name = upper(name);
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string p = parts[i];
        size_t eq = p.find('=');
        // vCard 2.1 writes bare parameters, as in "TEL;CELL:1"; these are read as TYPE values.
        std::string key = eq == std::string::npos ? "TYPE" : upper(p.substr(0, eq));
        std::string values = eq == std::string::npos ? p : p.substr(eq + 1);
        // Accepts both "ENCODING=QUOTED-PRINTABLE" and the bare 2.1 form, which the step above has
        // turned into a TYPE. It must not end up among the types.
        if (upper(values) == "QUOTED-PRINTABLE" && (key == "ENCODING" || key == "TYPE")) {
            out.quotedPrintable = true;
            continue;
        }
        if (key != "TYPE") continue;
        size_t s = 0;
        for (size_t j = 0; j <= values.size(); ++j) {
            if (j == values.size() || values[j] == ',') {
                std::string v = values.substr(s, j - s);
                // Quotes are removed after the split at commas, so TYPE="WORK,VOICE" yields the
                // two types WORK and VOICE.
                v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
                if (!v.empty()) out.types.push_back(upper(v));
                s = j + 1;
            }
        }
    }
    return true;
}

// Splits at unescaped semicolons, leaving the escapes for unescape().
std::vector<std::string> splitStructured(const std::string& value) {
    std::vector<std::string> parts;
    std::string current;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            current += value[i];
            current += value[++i];
        } else if (value[i] == ';') {
            parts.push_back(current);
            current.clear();
        } else {
            current += value[i];
        }
    }
    parts.push_back(current);
    return parts;
}

bool hasType(const ContentLine& line, const char* type) {
    return std::find(line.types.begin(), line.types.end(), type) != line.types.end();
}

// Labels written by other address books as "_$!<Mobile>!$_" are read as the plain label.
std::string cleanLabel(const std::string& label) {
    // The opening and closing marks are four characters each, so a size over 8 leaves at least one
    // character of label between them. "_$!<Mobile>!$_" has 14 characters, of which the 6 from
    // position 4 are the label.
    if (label.size() > 8 && label.rfind("_$!<", 0) == 0 && label.compare(label.size() - 4, 4, ">!$_") == 0) {
        std::string inner = label.substr(4, label.size() - 8);
        std::string l = lower(inner);
        if (l == "iphone") return kABPersonPhoneIPhoneLabel;
        if (l == "homepage") return "homepage";
        return l;
    }
    return label;
}

// The first match wins, so the order matters: a TEL typed both HOME and CELL becomes a mobile
// number, not a home number. HOME and WORK are tried only after the kinds that exist for phones
// alone.
std::string labelFromTypes(const ContentLine& line) {
    if (line.name == "TEL") {
        if (hasType(line, "IPHONE")) return kABPersonPhoneIPhoneLabel;
        if (hasType(line, "CELL")) return kABPersonPhoneMobileLabel;
        if (hasType(line, "MAIN")) return kABPersonPhoneMainLabel;
        if (hasType(line, "PAGER")) return kABPersonPhonePagerLabel;
    }
    if (hasType(line, "HOME")) return kABHomeLabel;
    if (hasType(line, "WORK")) return kABWorkLabel;
    return kABOtherLabel;
}

// Writes UTC in whole seconds; parseDate reads this form back to the same second.
std::string formatDate(Date date) {
    std::time_t t = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

// Only the digits count, so "2024-03-05T10:20:30Z" and "20240305T102030Z" both become
// "20240305102030". Eight digits are enough: a date alone means midnight UTC. `out` is untouched
// when the text is refused.
bool parseDate(const std::string& text, Date& out) {
    int y, mo, d, h = 0, mi = 0, s = 0;
    std::string digits;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    }
    if (digits.size() < 8) return false;
    if (std::sscanf(digits.c_str(), "%4d%2d%2d%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) < 3) return false;
    // A second of 60 is let through for leap seconds.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    std::tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    out = Date::dateWithTimeIntervalSince1970(static_cast<double>(timegm(&tm)));
    return true;
}

}  // namespace

// Makes a text fit for one value of a content line. The carriage return is dropped, so CRLF and LF
// both end up as "\n" in the card.
std::string VCard::escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case ';': out += "\\;"; break;
            case ',': out += "\\,"; break;
            case '\n': out += "\\n"; break;
            case '\r': break;
            default: out += c;
        }
    }
    return out;
}

// A single pass from left to right, so an escaped backslash followed by "n" gives a backslash and
// an "n", not a line break. A lone backslash at the very end is kept.
std::string VCard::unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            if (next == 'n' || next == 'N') out += '\n';
            else out += next;   // \\ \, \; and anything else: the character itself
        } else {
            out += text[i];
        }
    }
    return out;
}

// Breaks a line so that no physical line exceeds 75 bytes, its line end not counted. A line of 80
// ASCII characters becomes 75 characters, then a space and the other 5. read removes that one
// space when it joins the lines.
std::string VCard::fold(const std::string& line) {
    std::string out;
    size_t width = 0;
    for (size_t i = 0; i < line.size();) {
        // The lead byte of a UTF-8 sequence tells its length, and the sequence is moved as a
        // whole, so a fold never falls inside a character.
        size_t length = 1;
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 0xF0) length = 4;
        else if (c >= 0xE0) length = 3;
        else if (c >= 0xC0) length = 2;
        // A sequence cut short at the end of the line is limited to the bytes that exist.
        length = std::min(length, line.size() - i);
        if (width + length > 75) {
            out += "\r\n ";
            // The space that marks the continuation already takes one of the 75 bytes.
            width = 1;
        }
        out.append(line, i, length);
        width += length;
        i += length;
    }
    return out;
}

// Reads one card's lines into a person; false when the card is malformed.
bool VCard::readCard(const std::vector<std::string>& lines, ABPerson& p) {
    // Lines are parsed and labels collected first, and the person is filled in a second loop,
    // because a label line may come after the line it belongs to.
    std::map<std::string, std::string> groupLabels;   // group -> X-ABLabel
    std::vector<ContentLine> parsed;
    for (const auto& line : lines) {
        if (line.empty()) continue;
        ContentLine content;
        // One line that cannot be parsed fails the whole card. read then drops the partly filled
        // person and keeps the card's text instead.
        if (!parseLine(line, content)) return false;
        // The transfer encoding comes off before any splitting or unescaping, since it may hide
        // semicolons and backslashes of the value.
        if (content.quotedPrintable) content.value = decodeQuotedPrintable(content.value);
        if (content.name == "X-ABLABEL" && !content.group.empty()) {
            groupLabels[content.group] = cleanLabel(VCard::unescape(content.value));
            continue;
        }
        parsed.push_back(std::move(content));
    }
    std::string formatted;
    bool haveName = false;
    for (const auto& c : parsed) {
        // A label given through the group takes precedence over the TYPE values. A group without a
        // label line falls back to them.
        auto labelled = [&]() {
            auto it = c.group.empty() ? groupLabels.end() : groupLabels.find(c.group);
            return it != groupLabels.end() ? it->second : labelFromTypes(c);
        };
        // Not kept among the other lines, because write puts its own VERSION into a rebuilt card.
        if (c.name == "VERSION") {
            continue;
        } else if (c.name == "N") {
            auto parts = splitStructured(c.value);
            p.lastName_ = VCard::unescape(parts[0]);
            p.firstName_ = parts.size() > 1 ? VCard::unescape(parts[1]) : "";
            haveName = true;
        } else if (c.name == "FN") {
            formatted = VCard::unescape(c.value);
        } else if (c.name == "ORG") {
            // ORG is structured into a name and units; the first part is the organization.
            p.organization_ = VCard::unescape(splitStructured(c.value)[0]);
        } else if (c.name == "TEL") {
            p.phones_.push_back({labelled(), VCard::unescape(c.value)});
        } else if (c.name == "EMAIL") {
            p.emails_.push_back({labelled(), VCard::unescape(c.value)});
        } else if (c.name == "URL") {
            p.urls_.push_back({labelled(), VCard::unescape(c.value)});
        } else if (c.name == "UID") {
            p.uid_ = VCard::unescape(c.value);
        } else if (c.name == "REV") {
            Date d;
            if (parseDate(c.value, d)) p.modificationDate_ = d;
        } else if (c.name == "X-HUXLO-CREATED") {
            Date d;
            if (parseDate(c.value, d)) p.creationDate_ = d;
        } else if (c.name == "X-HUXLO-RECORD-ID") {
            char* end = nullptr;
            long id = std::strtol(c.value.c_str(), &end, 10);
            // A value without digits, zero, a negative number or one outside the range leaves the
            // record ID as it was. strtol clamps an overflowing number to its largest value, which
            // this range excludes.
            if (end != c.value.c_str() && id > 0 && id < INT32_MAX) p.recordID_ = static_cast<ABRecordID>(id);
        } else if (c.name == "X-HUXLO-LINK") {
            p.linkKey_ = VCard::unescape(c.value);
        } else {
            // Kept as read; a grouped line keeps its label line with it.
            p.otherLines.push_back(c.raw);
            // Label lines were taken out in the first loop, so the one belonging to this line is
            // written anew behind it. Groups of TEL, EMAIL and URL need none here: write makes
            // their label lines from the entries.
            if (!c.group.empty() && groupLabels.count(c.group))
                p.otherLines.push_back(c.group + ".X-ABLabel:" + VCard::escape(groupLabels[c.group]));
        }
    }
    // FN serves only as a last resort. A card with just "FN:Front Desk" gets that as its first
    // name, while one with an N line, even an empty one, or with an organization keeps its name
    // fields as they are.
    if (!haveName && !formatted.empty() && p.organization_.empty()) p.firstName_ = formatted;
    return true;
}

namespace {

// Kept bytes that stop mid-line get the line's end: after a lone CR only the LF, so that the
// line reads back as it did.
void endLine(std::string& text) {
    if (text.empty() || text.back() == '\n') return;
    text += text.back() == '\r' ? "\n" : "\r\n";
}

}  // namespace

namespace {

bool isCardBoundary(const std::string& line) {
    // Case and trailing blanks are ignored, in the same way as where read looks for the start and
    // end of a card.
    std::string key = upper(line);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    return key == "BEGIN:VCARD" || key == "END:VCARD";
}

}  // namespace

// Works in two steps: the text is cut into logical lines with their byte spans, then a small state
// machine collects cards from them. lines and spans grow together and share one index.
VCard::ReadResult VCard::read(const std::string& text) {
    ReadResult result;
    // Text over the limit is not examined at all: it counts as one skipped card and no text of it
    // is kept.
    if (text.size() > kMaxFileBytes) {
        result.skippedCards = 1;
        return result;
    }
    // Physical lines, then unfolding. Each logical line remembers the bytes it came from, so
    // that a card can be written back exactly as it was read.
    std::vector<std::string> lines;
    // A continuation line moves the end of its logical line's span forward, so folds and line ends
    // stay inside the span.
    std::vector<std::pair<size_t, size_t>> spans;  // [first byte, one past its last line's end)
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            // Text that ends in a line feed has no further line after it; without this check an
            // empty one would be added.
            if (i == text.size() && start == i) break;
            const size_t end = i == text.size() ? i : i + 1;
            std::string line = text.substr(start, i - start);
            // Accepts CRLF and bare LF alike. Only the parsed line loses the carriage return; the
            // span still covers it.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Quoted-printable values (vCard 2.1) continue after a line that ends in "=".
            bool softBreak = !lines.empty() && !lines.back().empty() && lines.back().back() == '=' &&
                             declaresQuotedPrintable(lines.back());
            // Tested before ordinary unfolding because such a continuation needs no leading blank,
            // and a blank it does have belongs to the value. The "=" is dropped:
            // "NOTE;QUOTED-PRINTABLE:ab=" followed by "cd" becomes "...:abcd".
            if (softBreak) {
                lines.back().pop_back();
                lines.back() += line;
                spans.back().second = end;
            } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty() &&
                       !isCardBoundary(lines.back())) {
                // (A card's BEGIN and END lines take no continuation: the card would vanish.)
                lines.back() += line.substr(1);
                spans.back().second = end;
            } else {
                lines.push_back(line);
                spans.emplace_back(start, end);
            }
            start = i + 1;
        }
    }
    // inCard is true from a BEGIN to the next END. bad marks a card whose lines are still passed
    // over up to its END but which is not parsed, as after a nested BEGIN or more than
    // kMaxLinesPerCard lines.
    bool inCard = false, bad = false;
    std::vector<std::string> card;
    size_t cardStart = 0;
    // Counts the card and keeps its bytes from its BEGIN line up to `cardEnd`, for writeSkipped to
    // give back later.
    auto keepSkipped = [&](size_t cardEnd) {
        ++result.skippedCards;
        result.skippedCardTexts.push_back(text.substr(cardStart, cardEnd - cardStart));
    };
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& raw = lines[n];
        std::string trimmed = raw;
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
        std::string key = upper(trimmed);
        if (key == "BEGIN:VCARD") {
            if (inCard) bad = true;   // a card inside a card: the outer one is broken
            if (!inCard) {
                inCard = true;
                bad = false;
                card.clear();
                cardStart = spans[n].first;
            }
            continue;
        }
        if (key == "END:VCARD") {
            // An END without a BEGIN is counted, but there is no card start to keep text from.
            // With two BEGINs and two ENDs, the first END closes the broken card and the second is
            // counted here, giving two skipped cards and one kept text.
            if (!inCard) { ++result.skippedCards; continue; }
            inCard = false;
            auto person = ABPerson::create();
            if (bad || !readCard(card, *person)) {
                keepSkipped(spans[n].second);
            } else {
                markSaved(*person);
                // The span's end lies past the END line's own line break, so write can return the
                // card without adding anything. A file that stops right after END has no such
                // break, and endLine supplies it.
                person->originalText_ = text.substr(cardStart, spans[n].second - cardStart);
                result.people.push_back(person);
            }
            card.clear();
            continue;
        }
        if (!inCard) continue;   // text between cards is ignored
        // A card too long to read is still kept whole: its bytes are written back as they were.
        if (card.size() >= kMaxLinesPerCard) bad = true;
        else card.push_back(raw);
    }
    if (inCard) keepSkipped(text.size());   // the last card never ended
    return result;
}

// For a changed person the fields are written in a fixed order, with the kept lines after the
// phone, mail and web entries. Values pass through escape and lines through fold, so lines kept
// unfolded in otherLines are folded anew.
std::string VCard::write(const ABPerson& p) {
    // A card nobody changed goes back byte for byte: folding, order and lines this reader does
    // not know stay as the card's own program wrote them.
    if (!p.changed_ && !p.originalText_.empty()) {
        std::string out = p.originalText_;
        endLine(out);
        return out;
    }
    std::string out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    auto line = [&](const std::string& text) { out += fold(text) + "\r\n"; };
    line("N:" + escape(p.lastName()) + ";" + escape(p.firstName()) + ";;;");
    // FN is the first and last name joined by a space, or whichever of them exists, else the
    // organization. The line is written even when all three are empty.
    std::string formatted = p.firstName();
    if (!p.lastName().empty()) formatted += (formatted.empty() ? "" : " ") + p.lastName();
    if (formatted.empty()) formatted = p.organization();
    line("FN:" + escape(formatted));
    if (!p.organization().empty()) line("ORG:" + escape(p.organization()));
    // Shared by the three calls of entries below, so each "itemN" is used for one entry only and
    // its label cannot attach to another.
    int group = 0;
    auto entries = [&](const char* name, const std::vector<ABMultiValueEntry>& list, bool phone) {
        for (const auto& e : list) {
            std::string type;
            // Mobile and pager are types only for phones. The same label on a mail or web entry
            // gets no type and is written as a label line instead.
            if (phone && e.label == kABPersonPhoneMobileLabel) type = "CELL";
            else if (phone && e.label == kABPersonPhonePagerLabel) type = "PAGER";
            else if (e.label == kABHomeLabel) type = "HOME";
            else if (e.label == kABWorkLabel) type = "WORK";
            std::string extra = std::string(name) == "EMAIL" ? "INTERNET" : "";
            if (!type.empty()) {
                line(std::string(name) + ";TYPE=" + (extra.empty() ? "" : extra + ",") + type + ":" + escape(e.value));
            } else {
                // A label without a matching type is written as a pair, such as "item1.TEL:..."
                // and "item1.X-ABLabel:...". readCard joins the two again through the group, so
                // custom labels survive a round trip.
                std::string g = "item" + std::to_string(++group);
                line(g + "." + name + (extra.empty() ? "" : ";TYPE=" + extra) + ":" + escape(e.value));
                line(g + ".X-ABLabel:" + escape(e.label));
            }
        }
    };
    entries("TEL", p.phones(), true);
    entries("EMAIL", p.emails(), false);
    entries("URL", p.urls(), false);
    for (const auto& other : p.otherLines) {
        // Kept lines whose group clashes with ours are renumbered away from "itemN".
        // A line cannot start with a space or tab: that would continue the line before it.
        std::string text = other.substr(std::min(other.size(), other.find_first_not_of(" \t")));
        if (text.empty()) continue;
        size_t dot = text.find('.'), colon = text.find(':');
        // "item1.NOTE:x" becomes "keptitem1.NOTE:x", and its label line gets the same prefix, so
        // the pair stays together. The new group starts with "kept", so another rewrite does not
        // rename it again. The dot must come before the colon, since a dot inside the value marks
        // no group.
        if (dot != std::string::npos && dot < colon && lower(text.substr(0, 4)) == "item") text = "kept" + text;
        line(text);
    }
    if (!p.uid().empty()) line("UID:" + escape(p.uid()));
    if (p.recordID() != kABRecordInvalidID) line("X-HUXLO-RECORD-ID:" + std::to_string(p.recordID()));
    if (!p.linkKey().empty()) line("X-HUXLO-LINK:" + escape(p.linkKey()));
    line("X-HUXLO-CREATED:" + formatDate(p.creationDate()));
    // Writes the date the person holds; writing a card does not itself advance it.
    line("REV:" + formatDate(p.modificationDate()));
    out += "END:VCARD\r\n";
    return out;
}

// Joins the cards in the order given and passes over null entries. Each card ends with a line
// break, so the next BEGIN starts on its own line.
std::string VCard::write(const std::vector<std::shared_ptr<ABPerson>>& people) {
    std::string out;
    for (const auto& p : people) {
        if (p) out += write(*p);
    }
    return out;
}

std::string VCard::writeSkipped(const std::string& cardText) {
    // The card's bytes as read, BEGIN and END lines included. A card that never ended stays so:
    // skipped cards are written last, and only the last card of a file can be unended.
    std::string out = cardText;
    endLine(out);
    return out;
}
