/*
 * Reads server answers, builds request paths from a registration record, and turns a token plus a
 * user record into a signed-in session. The lookup in member serves both the registration check
 * and signInWithAnswer, which hands what it finds to signInWithTokenAndUser; there settings,
 * store, screens and background tasks are touched in a fixed order. The remaining helpers read the
 * locale and defaults, or build and measure views.
 */
#include "Classes/Controllers/Account/HXAccountSupport.h"

#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXDeviceUser.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/UIKit/UIColor.h"

namespace HXAccount {

std::shared_ptr<UIImage> errorImage() {
    return UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "deleteNoCircle.pdf", CGSizeMake(41, 41), UIColor::colorWithRedGreenBlueAlpha(0.847, 0.051, 0.106, 1));
}

std::shared_ptr<UIImage> successImage() {
    return UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "done.pdf", CGSizeMake(38, 45), UIColor::colorWithRedGreenBlueAlpha(0.369, 0.604, 0.114, 1));
}

// Returns a reference into the answer or to one shared null, so the answer must outlive the
// result. A missing member and a first member that is no dictionary end at the same null, so
// callers need only test the type.
const nlohmann::json& member(const nlohmann::json& answer, const char* first, const char* second) {
    static const nlohmann::json null;
    if (!answer.is_object()) return null;
    auto a = answer.find(first);
    if (a == answer.end() || !a->is_object()) return null;
    auto b = a->find(second);
    return b == a->end() ? null : *b;
}

// The record is copied out and can outlive the answer. Without strict only presence counts: a
// "long_pin" of 1234 or null passes, while strict refuses both and accepts "1234".
std::optional<nlohmann::json> registrationRecord(const nlohmann::json& answer, bool strict) {
    const auto& record = member(answer, "response", "registration");
    if (!record.is_object() || !record.contains("email") || !record.contains("id") || !record.contains("long_pin")) {
        return std::nullopt;
    }
    if (strict) {
        const auto& pin = record["long_pin"];
        if (!pin.is_string() || pin.get<std::string>().empty()) return std::nullopt;
    }
    return record;
}

// Numbers must be whole: 42 gives "42", but 4.5, true and null give none.
std::optional<std::string> recordString(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return std::nullopt;
}

// An id of 7, a pin of "a/b" and the suffix "/send_pin" give "registrations/7/a%2Fb/send_pin". The
// suffix is not encoded, so its slash still separates segments.
std::string registrationPath(const nlohmann::json& record, const std::string& suffix) {
    return "registrations/" + PercentEncoding::encodePathSegment(recordString(record, "id").value_or("")) + "/" +
           PercentEncoding::encodePathSegment(recordString(record, "long_pin").value_or("")) + suffix;
}

bool signInWithTokenAndUser(const std::string& token, const nlohmann::json& userRecord) {
    // Both inputs are checked before the first write, so a refusal leaves the session as it was.
    if (token.empty() || !userRecord.is_object()) return false;
    auto& settings = HXSettingsManager::sharedSettings();
    settings.setToken(token);
    auto user = settings.user();
    if (!user) {
        user = HXDeviceUser::create();
        settings.setUser(user);
    }
    user->updateWithDictionary(userRecord);
    // Every road into the application keeps the whole session, so a restart finds it signed in.
    settings.saveSettings();
    HXDataManager::sharedInstance().save();
    // Token and user are in place before the screens are built and the tasks start, so what runs
    // from here on finds a signed-in session.
    HXViewManager::sharedManager().bootstrap();
    auto& tasks = HXApplicationTaskManager::sharedManager();
    tasks.updateInboxRightNow();
    tasks.scheduleAllThePostLoginRegistrationStuff();
    return true;
}

bool signInWithAnswer(const nlohmann::json& answer) {
    // Only types are checked here; an empty token string gets past and is refused by
    // signInWithTokenAndUser.
    const auto& token = member(answer, "response", "access_token");
    const auto& user = member(answer, "response", "user");
    if (!token.is_string() || !user.is_object()) return false;
    return signInWithTokenAndUser(token.get<std::string>(), user);
}

// On the main thread the block has finished when this returns. From elsewhere it is only queued,
// so it must own what it captures.
void onMain(std::function<void()> block) {
    if (NSThread::isMainThread()) {
        block();
        return;
    }
    DispatchQueue::main()->async(std::move(block));
}

}  // namespace HXAccount

#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSUserDefaults.h"

namespace HXAccount {

std::string webSitePage(const std::string& path) {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXWebSiteBaseURLKey);
    // A setting that is missing, empty or no string falls back to the default. Trailing slashes
    // are then stripped, so a base ending in "//" and the path "/terms" meet with one slash; the
    // path has to bring its own.
    std::string base = value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>()
                                                                               : std::string(kHXWebSiteBaseURLDefault);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

std::string currentRegionCode() {
    const std::string identifier = NSLocale::currentLocaleIdentifier();
    auto underscore = identifier.find('_');
    if (underscore == std::string::npos) return {};
    std::string region = identifier.substr(underscore + 1);
    // Cuts off what may follow the region: "en_US@calendar=buddhist" gives "US".
    auto end = region.find_first_of("@._");
    return end == std::string::npos ? region : region.substr(0, end);
}

}  // namespace HXAccount

#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UITextField.h"

#include <cmath>

namespace HXAccount {

void sizeFieldToFit(UITextField& field) {
    // With neither text nor placeholder, "Ag" is measured, whose tall and hanging letters give a
    // full line's height.
    const std::string sample = field.text().empty() ? (field.placeholder().empty() ? "Ag" : field.placeholder()) : field.text();
    CGSize text = NSStringDrawing::sizeWithFont(sample, field.font());
    CGRect frame = field.frame();
    // Rounded up so no fraction of a point is cut off, then 4 is added: 50.2 x 19.1 becomes 55 x
    // 24. The origin stays.
    frame.size = CGSizeMake(std::ceil(text.width) + 4, std::ceil(text.height) + 4);
    field.setFrame(frame);
}

}  // namespace HXAccount

#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIViewController.h"

namespace HXAccount {

std::shared_ptr<UIView> addConfirmationFormBox(UIViewController& controller) {
    auto v = controller.view();
    const bool pad = NSObjectHXAdditions::isIPad();
    // A view 375 wide gives 187.5 - 140 = 47.5, floored to 47 so the box starts on a whole point.
    auto container = UIView::create(CGRectMake(std::floor(v->bounds().size.width / 2 - 140),
                                               UIViewControllerHXAdditions::generalTopInset(controller) + (pad ? 180 : 10), 280, 200));
    container->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
    v->addSubview(container);
    return container;
}

void configureDigitField(UITextField& field, double fontSize, std::weak_ptr<UITextFieldDelegate> delegate) {
    field.setFont(UIFont::systemFontOfSize(fontSize));
    field.setTextColor(UIColor::colorWithWhiteAlpha(0.15, 0.8));
    field.traits.autocapitalizationType = UITextAutocapitalizationTypeNone;
    field.traits.autocorrectionType = UITextAutocorrectionTypeNo;
    field.traits.keyboardType = UIKeyboardTypeNumberPad;
    field.setDelegate(std::move(delegate));
    // Comes last, because the fit measures with the font set above.
    sizeFieldToFit(field);
}

}  // namespace HXAccount
