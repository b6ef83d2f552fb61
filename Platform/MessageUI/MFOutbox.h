#pragma once
// Where the desktop's stand-ins for the SMS and mail composers put what they send: one file per
// message in the folder "Outbox" of the data folder, written atomically under a name no other
// message has. Mail is an RFC 5322 message (CRLF lines, encoded headers, a quoted-printable
// UTF-8 body); a text message is "To:" with its recipients, an empty line and the body.

#include "Platform/Foundation/Date.h"

#include <optional>
#include <string>
#include <vector>

namespace MFOutbox {

std::string folder();
// Writes the contents under "<kind>-<time>-<unique>.<extension>"; the path, or none on failure.
std::optional<std::string> write(const std::string& kind, const std::string& extension, const std::string& contents);

struct MailMessage {
    std::string from;
    std::vector<std::string> to, cc, bcc;
    std::string subject;
    std::string body;
    bool bodyIsHTML = false;
};
// The message as RFC 5322 text. Header values lose every line break (no header can be injected)
// and non-ASCII subjects become encoded words; the body is quoted-printable.
std::string rfc5322(const MailMessage& message, Date date, const std::string& messageId);
// "Sat, 19 Dec 2026 09:10:00 +0000"
std::string rfc5322Date(Date date);
// Quoted-printable with CRLF line ends and soft breaks before 76 characters.
std::string quotedPrintable(const std::string& text);

struct TextMessage {
    std::vector<std::string> recipients;
    std::string body;
};
std::string smsFile(const TextMessage& message);

// The sender of outgoing mail: the user default "MailFromAddress", else "me@localhost".
std::string fromAddress();

}  // namespace MFOutbox
