#pragma once
// The desktop's address opener, standing in for the system handing an address to another
// application: the web browser, the mail program, the telephone or text-message application.
// Only those schemes are passed on; the address goes to xdg-open as one argument, never
// through a shell.

#include <string>

namespace SystemOpener {

// http, https, mailto, tel and sms addresses with a scheme and no control characters, while an
// opener program can be found.
bool canOpenURL(const std::string& url);
// Starts the opener for the address without waiting for it; false when it cannot be started.
bool openURL(const std::string& url);

// The opener program (default "xdg-open", looked up on PATH); tests point it at their own.
void setProgramForTesting(const std::string& program);

}  // namespace SystemOpener
