#pragma once
// Opening a web address in the Chrome browser through the system's address opener, when that
// browser is installed: with a way back into this application (its callback address) and in a
// new tab when asked.

#include <string>

namespace OpenInChromeController {

// Whether the system can open the browser's own scheme.
bool isChromeInstalled();
// Hands an http or https address to the browser; false for any other address or without it.
bool openInChrome(const std::string& url, const std::string& callbackURL = {}, bool createNewTab = false);

}  // namespace OpenInChromeController
