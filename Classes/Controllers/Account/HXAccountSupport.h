#pragma once
// What the account screens share: the registration record they hand on to each other, the paths
// built from it, the notice images, the one sign-in sequence every road ends with, and the text
// message the phone-confirmation screens send.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class UIImage;
class UIViewController;

namespace HXAccount {

// "deleteNoCircle.pdf" at 41 x 41 in red, and "done.pdf" at 38 x 45 in green.
std::shared_ptr<UIImage> errorImage();
std::shared_ptr<UIImage> successImage();

// The answer's "response" "registration" when the answer is a dictionary and the record has
// "email", "id" and "long_pin"; with `strict`, "long_pin" must also be a string of at least one
// character. None otherwise.
std::optional<nlohmann::json> registrationRecord(const nlohmann::json& answer, bool strict);

// A record value as text: a string as it is, a number in decimal; none otherwise.
std::optional<std::string> recordString(const nlohmann::json& record, const char* key);

// "registrations/<id>/<long pin>" followed by the suffix ("", "/send_pin", ...), each value
// percent-encoded as one path segment.
std::string registrationPath(const nlohmann::json& record, const std::string& suffix = "");

// The answer's member at a dotted path ("response.access_token"), or null.
const nlohmann::json& member(const nlohmann::json& answer, const char* first, const char* second);

// Signs the person in from an answer carrying "response" "access_token" (a string) and
// "response" "user": the token to the session (keychain), the session's user created when there
// is none and updated in place, the session saved, the store saved, the signed-in screens built,
// the inbox refreshed and the post-login work scheduled. Main thread. False (nothing stored) when
// the answer has no string token or no user dictionary.
bool signInWithAnswer(const nlohmann::json& answer);
// The same with a token and a user record given apart (the log-in screen).
bool signInWithTokenAndUser(const std::string& token, const nlohmann::json& user);

// Runs on the main queue (at once when already on the main thread).
void onMain(std::function<void()> block);

}  // namespace HXAccount

namespace HXAccount {
// A page of the product's web site (the setting "HXWebSiteBaseURL"): "/terms", "/privacy".
std::string webSitePage(const std::string& path);
// The region of the current locale ("US" for "en_US"); empty without one.
std::string currentRegionCode();
}  // namespace HXAccount

class UITextField;
namespace HXAccount {
// A text field's fitted size: one line of its font, with a little room above and below (the
// platform's field keeps whatever frame it is given).
void sizeFieldToFit(UITextField& field);
}  // namespace HXAccount

class UIView;
class UITextFieldDelegate;
namespace HXAccount {
// The 280 x 200 box holding a phone-confirmation form: centred across the screen's view (and kept
// centred as it resizes), below the top inset with 180 more on a tablet and 10 on a phone; added to the view.
std::shared_ptr<UIView> addConfirmationFormBox(UIViewController& controller);
// A field for digits at the given font size: dark text, no capitals or corrections, the number
// pad, the delegate, fitted to its text or placeholder (so set the placeholder first).
void configureDigitField(UITextField& field, double fontSize, std::weak_ptr<UITextFieldDelegate> delegate);
}  // namespace HXAccount
