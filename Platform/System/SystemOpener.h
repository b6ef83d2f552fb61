#pragma once
// The desktop's address opener, standing in for the system handing an address to another
// application: the web browser, the mail program, the telephone, text-message or maps
// application. Only those schemes are passed on; the address goes to xdg-open as one argument,
// never through a shell. Telephone, text and maps addresses ("tel:", "telprompt:", "sms:",
// "maps:") open only where the desktop has a handler for the scheme (xdg-mime knows one).
//
// The Chrome browser's own schemes stand for that browser installed on the desktop (an executable
// google-chrome, chromium or chromium-browser on PATH): "googlechrome:" and "googlechromes:" carry
// an http or https address with the scheme replaced, "googlechrome-x-callback:" carries it
// percent-encoded as the "url" value of its query. Opening one starts the browser itself with the
// http(s) address as its one argument; any other address inside is refused.

#include <functional>
#include <string>

namespace SystemOpener {

// http, https, mailto, tel, telprompt, sms and maps addresses with a scheme and no control
// characters, while an opener program can be found (and, for the telephone, text and maps
// schemes, a handler of the scheme); the browser's schemes while the browser is installed.
bool canOpenURL(const std::string& url);
// Starts the opener for the address without waiting for it; false when it cannot be started.
// An opener that then fails (no application took the address) is reported to the failure handler.
// A mail address goes with its recipients, subject and text only: other header fields of its
// query ("attach" among them) are left out.
bool openURL(const std::string& url);

// Told, on a background thread, of an address the opener could not open and its exit status.
void setFailureHandler(std::function<void(const std::string& url, int status)> handler);
// Whether the desktop has a handler of a scheme; tests answer it themselves (none: ask xdg-mime
// when the opener is xdg-open, else yes).
void setHandlerQueryForTesting(std::function<bool(const std::string& scheme)> query);

// The opener program (default "xdg-open", looked up on PATH); tests point it at their own.
void setProgramForTesting(const std::string& program);

// The path of the installed Chrome browser (the first of google-chrome, chromium and
// chromium-browser on PATH), empty when there is none.
std::string chromeBrowserPath();
// The http(s) address an address of the browser's schemes hands to it; empty when it holds none.
std::string chromeTargetAddress(const std::string& url);


}  // namespace SystemOpener
