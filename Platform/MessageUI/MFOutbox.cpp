#include "Platform/MessageUI/MFOutbox.h"

#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace MFOutbox {

namespace {

// One header line: no CR or LF may survive into it.
std::string headerValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\r' || c == '\n') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

bool isASCII(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

std::string encodedWord(const std::string& text) {
    if (isASCII(text)) return text;
    return "=?UTF-8?B?" + Crypto::base64Encode(text) + "?=";
}

std::string addressList(const std::vector<std::string>& addresses) {
    std::string out;
    for (const auto& a : addresses) {
        std::string clean = headerValue(a);
        if (clean.empty()) continue;
        if (!out.empty()) out += ", ";
        out += clean;
    }
    return out;
}

std::string stamp(Date date) {
    std::time_t t = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%S", &tm);
    return buffer;
}

}  // namespace

std::string folder() { return FileSystem::documentsDirectory() + "/Outbox"; }

std::optional<std::string> write(const std::string& kind, const std::string& extension, const std::string& contents) {
    static std::atomic<unsigned> counter{0};
    const std::string dir = folder();
    if (!FileSystem::createDirectory(dir)) return std::nullopt;
    std::string name = kind + "-" + stamp(Date::now()) + "-" + std::to_string(++counter) + "-" +
                       NSUUID::UUID().UUIDString().substr(0, 8) + "." + extension;
    std::string path = dir + "/" + name;
    if (!FileSystem::writeAtomically(path, contents, 0600)) return std::nullopt;
    return path;
}

std::string rfc5322Date(Date date) {
    std::time_t t = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm tm{};
    gmtime_r(&t, &tm);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::string quotedPrintable(const std::string& text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    size_t lineLength = 0;
    auto emit = [&](const std::string& piece) {
        if (lineLength + piece.size() > 75) {
            out += "=\r\n";
            lineLength = 0;
        }
        out += piece;
        lineLength += piece.size();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n') {
            // Trailing white space before a line end is encoded so that it survives.
            if (!out.empty() && (out.back() == ' ' || out.back() == '\t')) {
                char last = out.back();
                out.pop_back();
                out += std::string("=") + hex[last >> 4] + hex[last & 15];
            }
            out += "\r\n";
            lineLength = 0;
            continue;
        }
        if ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t') {
            emit(std::string(1, char(c)));
        } else {
            emit(std::string("=") + hex[c >> 4] + hex[c & 15]);
        }
    }
    return out;
}

std::string rfc5322(const MailMessage& message, Date date, const std::string& messageId) {
    std::string out;
    auto header = [&](const std::string& name, const std::string& value) { out += name + ": " + value + "\r\n"; };
    header("From", headerValue(message.from));
    if (!message.to.empty()) header("To", addressList(message.to));
    if (!message.cc.empty()) header("Cc", addressList(message.cc));
    if (!message.bcc.empty()) header("Bcc", addressList(message.bcc));
    header("Subject", encodedWord(headerValue(message.subject)));
    header("Date", rfc5322Date(date));
    header("Message-ID", "<" + headerValue(messageId) + ">");
    header("MIME-Version", "1.0");
    header("Content-Type", std::string(message.bodyIsHTML ? "text/html" : "text/plain") + "; charset=UTF-8");
    header("Content-Transfer-Encoding", "quoted-printable");
    out += "\r\n";
    out += quotedPrintable(message.body);
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
}

std::string smsFile(const TextMessage& message) {
    std::string out = "To: " + addressList(message.recipients) + "\n\n" + message.body;
    if (out.empty() || out.back() != '\n') out += "\n";
    return out;
}

std::string fromAddress() {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey("MailFromAddress");
    if (value.is_string() && !value.get<std::string>().empty()) return headerValue(value.get<std::string>());
    return "me@localhost";
}

}  // namespace MFOutbox
