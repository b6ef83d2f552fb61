#pragma once
// The two logs.
//
// HXLog(format, ...): the diagnostic log. Each line is "<function> line <n> $ <text>", the function
// and line taken where HXLog is written, appended to the diagnostic log file in the caches folder.
// NSLog(format, ...): the plain system log (standard error) with a time stamp, no prefix.
//
// Formats are printf's; "%@" is read as "%s". A format given without arguments is taken as plain
// text (only "%%" is read, as "%"). std::string and std::string_view arguments may be
// passed for %s / %@ directly. Never log tokens, passwords, keys or URLs that carry credentials.

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

class Log {
public:
    // Appends one line to the diagnostic log (thread-safe). Lines gather in memory and reach the
    // file within half a second, when 64 KB have gathered, or at flush().
    static void diagnostic(const char* function, int line, const std::string& text);
    // Writes every gathered line to the file now (before the process ends or goes to the
    // background, and before the file is read).
    static void flush();
    // The same from a signal handler: best effort, never blocking.
    static void flushForCrash();
    // Writes one line to the system log (thread-safe).
    static void system(const std::string& text);

    // The file the diagnostic log is written to (in the caches folder), with every line gathered
    // so far written to it.
    static std::string diagnosticLogPath();
    // Also echo diagnostic lines to standard error (off by default; HUXLO_LOG_STDERR=1 turns it on).
    static void setEchoToStandardError(bool echo);

    // printf-style formatting with "%@" read as "%s".
    static std::string literal(const char* text);
    static std::string vformat(const char* format, ...);

    template <class... Args>
    static std::string format(const char* format, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) {
            // No arguments: the text is not read as a format (so outside text can never act as
            // one), only "%%" becomes "%".
            return literal(format);
        } else {
            return vformat(format, pass(std::forward<Args>(args))...);
        }
    }

private:
    template <class T>
    static decltype(auto) pass(T&& value) {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<U, std::string>) {
            return value.c_str();
        } else if constexpr (std::is_same_v<U, std::string_view>) {
            // Only safe for views of terminated strings; copy otherwise through std::string.
            return value.data();
        } else {
            return std::forward<T>(value);
        }
    }
};

template <class... Args>
void NSLog(const char* format, Args&&... args) {
    Log::system(Log::format(format, std::forward<Args>(args)...));
}

#define HXLog(...) ::Log::diagnostic(__func__, __LINE__, ::Log::format(__VA_ARGS__))
