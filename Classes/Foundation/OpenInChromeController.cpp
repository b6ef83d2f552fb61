/*
 * Turns a web address into one of the browser's own addresses and hands it to the application
 * object, using the callback form when a return address is given and that scheme can be opened,
 * and the plain form otherwise.
 */
#include "Classes/Foundation/OpenInChromeController.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Platform/UIKit/UIApplication.h"

#include <algorithm>
#include <cctype>

namespace OpenInChromeController {

namespace {

constexpr const char* kCallbackScheme = "googlechrome-x-callback://";

// A text shorter than length comes back whole, so an empty or short address just fails the
// comparison.
std::string lowerPrefix(const std::string& text, size_t length) {
    std::string out = text.substr(0, length);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

bool isChromeInstalled() { return UIApplication::sharedApplication()->canOpenURL("googlechrome://"); }

bool openInChrome(const std::string& url, const std::string& callbackURL, bool createNewTab) {
    const bool secure = lowerPrefix(url, 8) == "https://";
    if (!secure && lowerPrefix(url, 7) != "http://") return false;
    auto application = UIApplication::sharedApplication();
    if (!callbackURL.empty() && application->canOpenURL(kCallbackScheme)) {
        // Both addresses become values inside another query, where a raw & would end them early,
        // hence the encoding.
        std::string address = std::string(kCallbackScheme) + "x-callback-url/open/?x-source=Huxlo&url=" +
                              NSStringHXAdditions::encodedURLParameterString(url) +
                              "&x-success=" + NSStringHXAdditions::encodedURLParameterString(callbackURL);
        if (createNewTab) address += "&create-new-tab";
        return application->openURL(address);
    }
    // The prefix check above ensures a colon is found.
    if (!isChromeInstalled()) return false;
    // The browser's own scheme in place of the web's: "googlechrome" for http, "googlechromes" for https.
    return application->openURL((secure ? "googlechromes" : "googlechrome") + url.substr(url.find(':')));
}

}  // namespace OpenInChromeController
