// The view manager's links, composers, address-book screens, group sharing, texts and calls.
#include "Classes/Controllers/Groups/HXGroupShareItemProvider.h"
#include "Classes/Controllers/Groups/HXShareGroupViewController.h"
#include "Classes/Controllers/Shell/HXWebViewController.h"
#include "Classes/Controllers/Shell/HXiPadRootViewController.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Foundation/NSTextCheckingResult+HXAdditions.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"

#include "Classes/Foundation/UIDevice+HXAdditions.h"
#include "Classes/Singletons/HXViewManagerDelegates.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/Media/Video.h"
#include "Platform/MessageUI/UIActivityViewController.h"
#include "Platform/UIKit/MPMoviePlayerViewController.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIPopoverController.h"
#include "Platform/UIKit/UITableViewController.h"
#include "Platform/UIKit/UIView.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace {

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which bytes above 127 would be where char is signed.
std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Keeps the order of the characters that pass. With "+0123456789" allowed, "+1 (555) 010-0000"
// becomes "+15550100000"; a text with none of them becomes empty.
std::string keepOnly(const std::string& text, const std::string& allowed) {
    std::string out;
    for (char c : text) {
        if (allowed.find(c) != std::string::npos) out += c;
    }
    return out;
}

std::shared_ptr<UIImage> failureIcon() {
    return UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "deleteNoCircle.pdf", CGSizeMake(41, 41), UIColor::colorWithRedGreenBlueAlpha(0.847, 0.051, 0.106, 1.0));
}

// The navigation controller a screen is in, or the screen itself: what goes when it is dismissed.
UIViewController& dismissable(UIViewController& controller) {
    // The caller receives a bare reference, so the navigation controller must be owned elsewhere,
    // as the local shared pointer ends here.
    if (auto navigation = controller.navigationController()) return *navigation;
    return controller;
}

// Builds the link put into invitation texts from a host that user defaults can override.
std::string inviteShortLink() {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXInviteShortLinkHostKey);
    // A missing, empty or non-text value falls back to the built-in host. Trailing slashes are
    // then stripped, so that the "/a" added below does not double them.
    std::string host = value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>() : "https://hux.lo";
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host + "/a";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Links in message text

HXViewManager::MailtoParts HXViewManager::parseMailto(const std::string& address) {
    MailtoParts parts;
    std::string rest = address;
    // The prefix is seven characters long, matched in any case, and optional. For a shorter
    // address substr just returns what there is.
    if (lowerCased(rest.substr(0, 7)) == "mailto:") rest = rest.substr(7);
    // The recipient ends where the query begins: "?subject=..&body=.." never becomes part of it.
    auto question = rest.find('?');
    // Without a "?" the position is npos and substr takes the whole rest.
    std::string recipient = rest.substr(0, question);
    // Decoding comes after the split, so an escaped "%3F" in the recipient is not taken for the
    // start of the query. Text that cannot be decoded is kept as it was.
    parts.recipient = PercentEncoding::decode(recipient).value_or(recipient);
    if (question == std::string::npos) return parts;
    std::string query = rest.substr(question + 1);
    size_t start = 0;
    // With "subject=Hi+there&body=a%20b" the first pass finds "&" at 16 and takes
    // "subject=Hi+there"; the second starts at 17, finds no further "&", takes the rest and leaves
    // the loop. After a trailing "&" start equals the size, which gives one empty pair, ignored
    // for lack of "=".
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        std::string pair = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto equals = pair.find('=');
        if (equals != std::string::npos) {
            std::string key = lowerCased(pair.substr(0, equals));
            std::string raw = pair.substr(equals + 1);
            // Plus signs turn into spaces before the percent-decoding, so an escaped plus
            // survives: "1%2B1+x" becomes "1+1 x".
            std::replace(raw.begin(), raw.end(), '+', ' ');
            std::string value = PercentEncoding::decode(raw).value_or(raw);
            // A repeated key overwrites the earlier value and other keys are ignored. "subject="
            // gives an empty text, which differs from no subject at all.
            if (key == "subject") parts.subject = value;
            if (key == "body") parts.body = value;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

std::string HXViewManager::mapsURLForAddress(const std::string& address) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out = "maps:q=";
    // The bytes are read as unsigned, which keeps c >> 4 within 0 to 15 as an index into the
    // digits. "5 A&B" gives "maps:q=5%20A%26B", and a UTF-8 "é" is escaped as its two bytes,
    // "%C3%A9".
    for (unsigned char c : address) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Presents over whatever is on top. It starts at the given screen, or at the root when there is
// none, and follows the chain of presented screens to its end, because UIKit does not let a
// controller that is already presenting present a second one.
void HXViewManager::presentFrom(const std::shared_ptr<UIViewController>& screen, std::shared_ptr<UIViewController> modal) {
    auto presenter = screen ? screen : mainViewController();
    while (auto presented = presenter->presentedViewController()) presenter = presented;
    presenter->presentViewControllerAnimatedCompletion(std::move(modal), true, nullptr);
}

// Branches on the kind of link: a URL is opened by its scheme, while a phone number or a postal
// address first brings up a sheet of actions. Other kinds do nothing. There is no move to the main
// thread here, so call it there. The sheet blocks may run after this method has returned, which is
// why they hold copies or weak pointers instead of the parameters.
void HXViewManager::handleLinkForViewController(const NSTextCheckingResult& link, const std::shared_ptr<UIViewController>& screen) {
    Entry entry(*this, "handleLink");
    auto application = UIApplication::sharedApplication();
    if (link.resultType == NSTextCheckingTypeLink && link.URL) {
        const std::string address = link.URL->absoluteString();
        // The whole scheme decides: "httpfake:" is not the web, "mailtox:" is not mail.
        const std::string scheme = lowerCased(link.URL->scheme());
        // Decides who shows the browser: a modal screen shows it itself, while for other screens
        // it goes through the manager's modal presentation.
        const bool screenIsModal = screen && UIViewControllerHXAdditions::isModal(*screen);
        if (scheme == "http" || scheme == "https") {
            auto browser = HXWebViewController::create();
            browser->loadURL(*link.URL);
            // On a pad, a modal screen inside a navigation controller gets the browser pushed onto
            // its own stack. The back button leads out of it there, so Done is hidden.
            if (NSObjectHXAdditions::isIPad() && screenIsModal && screen->navigationController()) {
                browser->setHideDoneButton(true);
                screen->navigationController()->pushViewControllerAnimated(browser, true);
            } else if (screenIsModal) {
                screen->presentViewControllerAnimatedCompletion(HXNavigationController::navigationControllerWithRootViewController(browser),
                                                                true, nullptr);
            } else {
                // Not clearing leaves any modal screens already open in place beneath the browser.
                presentModalViewControllerAnimatedClearAllOtherModals(
                    HXNavigationController::navigationControllerWithRootViewController(browser), true, false);
            }
        } else if (scheme == "mailto") {
            // The link fills the draft only: the user still sends it from the composer. Subject
            // and body are set just when the link carries them.
            auto parts = parseMailto(address);
            auto mail = MFMailComposeViewController::create();
            mail->setToRecipients({parts.recipient});
            if (parts.subject) mail->setSubject(*parts.subject);
            // Passed as plain text, so markup in a link's body is shown as typed and not rendered.
            if (parts.body) mail->setMessageBodyIsHTML(*parts.body, false);
            mail->setMailComposeDelegate(delegates());
            presentFrom(screen, mail);
        } else if (HXWebViewController::isAddressForSystemOpener(address) && application->canOpenURL(address)) {
            // Only telephone and text addresses besides the web and mail ones leave the application.
            application->openURL(address);
        }
        // A link with a URL ends here whatever its scheme, so one that no branch accepts is
        // ignored without a notice.
        return;
    }
    // The sheets below need a view to appear in; without a screen the root's view serves.
    auto view = screen ? screen->view() : mainViewController()->view();
    if (link.resultType == NSTextCheckingTypePhoneNumber) {
        auto normalized = NSStringHXAdditions::normalizedPhoneNumber(link.phoneNumber);
        // A number that cannot be normalized, or is not valid afterwards, brings up no sheet.
        if (!normalized || !NSStringHXAdditions::isValidPhoneNumber(*normalized)) return;
        const std::string number = *normalized;
        // The order of these titles fixes the offsets tested in the block: text is first, call
        // first + 1, new contact first + 2, existing contact first + 3. Change both together.
        auto sheet = SA_ActionSheet::create(number, NSLocalizedString("cancel-label"), "",
                                            {NSLocalizedString("text-label"), NSLocalizedString("call-label"),
                                             NSLocalizedString("add-to-contacts-label"),
                                             NSLocalizedString("add-to-existing-contact-label")});
        // Held weakly so that an open sheet does not keep the screen alive. If the screen has gone
        // by the time of the tap, presentFrom gets null and uses the root.
        std::weak_ptr<UIViewController> weakScreen = screen;
        // The sheet is captured as a raw pointer, since a shared one inside its own block could
        // make the sheet own itself. The block must therefore run while the sheet exists.
        sheet->showInViewButtonBlock(view, [this, number, weakScreen, sheet = sheet.get()](NSInteger index) {
            auto tapped = weakScreen.lock();
            auto app = UIApplication::sharedApplication();
            const NSInteger first = sheet->firstOtherButtonIndex();
            if (index == sheet->cancelButtonIndex()) return;
            if (index == first) {
                // An iPhone composes the text inside the application, or tells the user that
                // texting is not available. Other devices hand an "sms:" address to the system.
                if (NSObjectHXAdditions::isIPhone()) {
                    if (MFMessageComposeViewController::canSendText()) {
                        presentFrom(tapped, messageComposer({number}, "", delegates()));
                    } else {
                        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("text-not-available-message"), nullptr, 2.0);
                    }
                } else {
                    app->openURL("sms:" + number);
                }
            } else if (index == first + 1) {
                // Spaces, brackets and dashes are removed for the address, while the sheet's title
                // keeps the normalized form.
                const std::string url = "tel:" + keepOnly(number, "+0123456789");
                if (app->canOpenURL(url)) {
                    app->openURL(url);
                } else {
                    HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("calling-not-available-message"), nullptr, 2.0);
                }
            } else if (index == first + 2) {
                // This person exists in memory, as a prefilled form with the number under a phone
                // label; nothing in this branch saves it to the address book.
                auto person = ABPerson::create();
                person->setPhones({{NSLocalizedString("phone-label-lowercase"), number}});
                auto screenForPerson = ABNewPersonViewController::create();
                screenForPerson->setDisplayedPerson(person);
                screenForPerson->setNewPersonViewDelegate(delegates());
                // The wrapper is what gets presented, which is why the answer to this screen
                // dismisses the navigation controller around it.
                presentFrom(tapped, UINavigationController::create(screenForPerson));
            } else if (index == first + 3) {
                // The picker's callback brings a person but not the tapped number, so the number
                // waits in this field. It has to be set before the picker can answer; choosing a
                // person or cancelling through the delegate clears it.
                linkPhoneNumber_ = number;
                auto picker = ABPeoplePickerNavigationController::create();
                picker->setPeoplePickerDelegate(delegates());
                if (auto list = picker->listScreen()) {
                    list->setTitle("Pick a Contact");
                    // The button belongs to a screen inside the picker, so a strong capture would
                    // form an ownership cycle.
                    std::weak_ptr<UIViewController> weakPicker = picker;
                    list->navigationItem()->setLeftBarButtonItem(UIBarButtonItem::itemWithTitleStyleAction(
                        NSLocalizedString("cancel-label"), UIBarButtonItemStyleBordered, [weakPicker](UIBarButtonItem&) {
                            if (auto p = weakPicker.lock()) UIViewControllerHXAdditions::dismissAnimated(*p);
                        }));
                }
                presentFrom(tapped, picker);
            }
        });
        return;
    }
    if (link.resultType == NSTextCheckingTypeAddress) {
        auto address = NSTextCheckingResultHXAdditions::addressString(link);
        // An address that yields no text has nothing to look up, so no sheet appears.
        if (!address || address->empty()) return;
        const std::string place = *address;
        auto sheet = SA_ActionSheet::create(place, NSLocalizedString("cancel-label"), "", {NSLocalizedString("open-in-maps-label")});
        sheet->showInViewButtonBlock(view, [place, sheet = sheet.get()](NSInteger index) {
            // The sheet has one action, so any other index, cancel included, ends here.
            if (index != sheet->firstOtherButtonIndex()) return;
            auto app = UIApplication::sharedApplication();
            const std::string url = mapsURLForAddress(place);
            if (app->canOpenURL(url)) app->openURL(url);
        });
    }
}

void HXViewManager::showVideoForURLString(const std::string& url) {
    // The block copies the address, as the reference may be gone when it runs. The log entry is
    // made after the move, so a call from another thread is logged once.
    if (!NSThread::isMainThread()) {
        DispatchQueue::main()->async([this, url] { showVideoForURLString(url); });
        return;
    }
    // The address comes from a message: it stays out of the log.
    Entry entry(*this, "showVideo");
    // The player downloads a web address with its progress shown and plays it once there; any
    // other scheme it refuses on its own screen.
    auto player = MPMoviePlayerViewController::initWithContentURL(url);
    presentModalViewControllerAnimatedClearAllOtherModals(player, true, false);
}

// ---------------------------------------------------------------------------------------------
// Composer and address-book answers

void HXViewManager::messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller, int result) {
    // The composer goes whatever the result. Sent and cancelled texts end silently; failure alone
    // brings a notice.
    UIViewControllerHXAdditions::dismissAnimated(controller);
    if (result == MessageComposeResultFailed) {
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("message-send-failure-message"), nullptr, 2.0);
    }
}

void HXViewManager::mailComposeControllerDidFinishWithResultError(MFMailComposeViewController& controller, int result) {
    UIViewControllerHXAdditions::dismissAnimated(controller);
    // Same rule as for texts: only a failed mail is reported, here with the red icon.
    if (result == MFMailComposeResultFailed) {
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("email-send-failure-message"), failureIcon(), 2.0);
    }
}

void HXViewManager::newPersonViewControllerDidCompleteWithNewPerson(ABNewPersonViewController& controller,
                                                                    const std::shared_ptr<ABPerson>&) {
    // The person is not looked at, so finishing with a new contact and finishing without one close
    // the screen alike.
    UIViewControllerHXAdditions::dismissAnimated(dismissable(controller));
}

// Completes "add to existing contact": appends the waiting number to the chosen person, saves the
// address book, closes the picker and forgets the number. Without a waiting number, a valid form
// of it or a person, nothing is written, but the picker still closes.
bool HXViewManager::peoplePickerShouldContinueAfterSelectingPerson(ABPeoplePickerNavigationController& picker,
                                                                   const std::shared_ptr<ABPerson>& person) {
    if (linkPhoneNumber_) {
        auto normalized = NSStringHXAdditions::normalizedPhoneNumber(*linkPhoneNumber_);
        if (normalized && NSStringHXAdditions::isValidPhoneNumber(*normalized) && person) {
            // This is a copy of the list. The new entry reaches the person through setPhones, and
            // the stored address book through save, so the three steps must stay in this order.
            auto phones = person->phones();
            phones.push_back({"Other", *normalized});
            person->setPhones(phones);
            if (auto book = picker.addressBook()) book->save();
        }
    }
    UIViewControllerHXAdditions::dismissAnimated(picker);
    linkPhoneNumber_.reset();
    // False tells the picker not to go on to the person's details; the choice is complete at this
    // point.
    return false;
}

bool HXViewManager::peoplePickerShouldContinueAfterSelectingPersonPropertyIdentifier(ABPeoplePickerNavigationController&,
                                                                                     const std::shared_ptr<ABPerson>&) {
    // False here also suppresses the platform's default action for a tapped property, such as
    // calling a number.
    return false;
}

void HXViewManager::peoplePickerNavigationControllerDidCancel(ABPeoplePickerNavigationController& picker) {
    // Dropped so that the number of an abandoned attempt is not added to a person chosen later.
    linkPhoneNumber_.reset();
    UIViewControllerHXAdditions::dismissAnimated(picker);
}

// ---------------------------------------------------------------------------------------------
// Group sharing

void HXViewManager::shareGroupFromView(const std::shared_ptr<HXGroup>& group, const std::shared_ptr<UIView>& view) {
    // Checked before the entry is recorded, because the log line dereferences the id. A call
    // without a group or id therefore leaves no line.
    if (!group || !group->groupId()) return;
    Entry entry(*this, "shareGroup " + *group->groupId());
    HXTracker::logEvent("Tap_Share_Group");
    // A group that can already be shared goes straight to the sheet. Otherwise the service is
    // asked to switch sharing on, its answer is stored, and the sheet follows from there.
    if (group->sharable()) {
        presentShareSheetForGroupFromView(group, view);
        return;
    }
    auto notice = HXAlertView::showGenericWorkingMessage();
    // The blocks carry the id instead of the group and look the group up again when needed, since
    // a Core Data object belongs to its context and may have changed by then.
    const std::string groupId = *group->groupId();
    std::weak_ptr<UIView> weakView = view;
    // Used for both a failed request and an unusable answer. It moves to the main thread because
    // it changes a view, whichever thread the answer arrives on.
    auto fail = [notice] {
        DispatchQueue::main()->async([notice] {
            if (notice) notice->replaceWithGenericFailMessage();
        });
    };
    // The id is escaped as one path segment, so a "/" or "?" in it cannot change the path.
    HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
        "groups/" + PercentEncoding::encodePathSegment(groupId), {{"group", {{"share", true}}}},
        [this, groupId, notice, weakView, fail](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            // Points into the answer, which is valid during this callback only; it must not be
            // captured by the block sent to the main thread. Each level is checked for being an
            // object before it is entered, and any other shape counts as failure even though the
            // request succeeded.
            const nlohmann::json* updated = nullptr;
            if (answer.is_object() && answer.contains("response") && answer["response"].is_object() &&
                answer["response"].contains("group") && answer["response"]["group"].is_object()) {
                updated = &answer["response"]["group"];
            }
            if (!updated) return fail();
            // The update and the save come before the move to the main thread, so that the lookup
            // there can find the new share address.
            if (auto stored = HXGroup::groupWithId(groupId)) {
                stored->updateWithV2Dictionary(*updated);
                HXDataManager::sharedInstance().save();
            }
            DispatchQueue::main()->async([this, groupId, notice, weakView] {
                if (notice) notice->hide();
                HXTracker::logEvent("Confirm_Share_Group");
                // The group may be missing or still lack a share address. The callee then returns
                // quietly, and the user just sees the notice disappear.
                presentShareSheetForGroupFromView(HXGroup::groupWithId(groupId), weakView.lock());
            });
        },
        [fail](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) { fail(); });
}

// Offers two ways on: "continue" opens the system's share screen, "more options" the application's
// own. The given view serves solely as the anchor of the pad's popover; the sheet itself appears
// in the root's view.
void HXViewManager::presentShareSheetForGroupFromView(const std::shared_ptr<HXGroup>& group, const std::shared_ptr<UIView>& view) {
    if (!group || !group->shareUrl() || group->shareUrl()->empty() || !group->groupId()) return;
    const std::string groupId = *group->groupId();
    auto sheet = SA_ActionSheet::create(NSLocalizedString("sharable-link-description"), NSLocalizedString("cancel-label"), "",
                                        {NSLocalizedString("continue-label"), NSLocalizedString("share-group-more-options-label")});
    std::weak_ptr<UIView> weakView = view;
    sheet->showInViewButtonBlock(mainViewController()->view(), [this, groupId, weakView, sheet = sheet.get()](NSInteger index) {
        if (index == sheet->firstOtherButtonIndex() + 1) {
            // The full share screen: its own channels, the link switch and the contacts on the service.
            if (auto fresh = HXGroup::groupWithId(groupId)) {
                presentModalViewControllerAnimatedClearAllOtherModals(
                    HXNavigationController::navigationControllerWithRootViewController(HXShareGroupViewController::initWithGroup(fresh)), true, true);
            }
            return;
        }
        if (index != sheet->firstOtherButtonIndex()) return;
        auto fresh = HXGroup::groupWithId(groupId);
        // The share address is tested a second time for the same reason: it was there when the
        // sheet opened but may be gone at the tap.
        if (!fresh || !fresh->shareUrl() || fresh->shareUrl()->empty()) return;
        auto provider = HXGroupShareItemProvider::initWithPlaceholderItem();
        provider->setGroup(fresh);
        std::vector<UIActivityItem> items{std::static_pointer_cast<UIActivityItemProvider>(provider)};
        // Handed over as a URL when it parses, so that activities can treat it as a link;
        // otherwise as plain text, so the address is still shared.
        if (auto url = NSURL::URLWithString(*fresh->shareUrl())) {
            items.push_back(*url);
        } else {
            items.push_back(*fresh->shareUrl());
        }
        auto share = UIActivityViewController::create(items);
        // The reading list, Flickr and Vimeo types exist from iOS 7 on, so the list for older
        // systems leaves them out.
        if (NSObjectHXAdditions::isIOS7OrHigher()) {
            share->setExcludedActivityTypes({UIActivityTypeAddToReadingList, UIActivityTypeAssignToContact, UIActivityTypePostToFlickr,
                                             UIActivityTypePostToVimeo, UIActivityTypePrint, UIActivityTypeSaveToCameraRoll});
        } else {
            share->setExcludedActivityTypes({UIActivityTypeAssignToContact, UIActivityTypePrint, UIActivityTypeSaveToCameraRoll});
        }
        auto from = weakView.lock();
        // A popover needs an anchor on screen. When the view has gone or has no superview, the
        // share screen is presented modally, as on a phone.
        if (NSObjectHXAdditions::isIPad() && from && from->superview()) {
            if (NSObjectHXAdditions::isIOS7OrHigher()) share->view()->setBackgroundColor(UIColor::whiteColor());
            // Kept in a member because a UIPopoverController must stay owned while it is visible;
            // a local would be released when this block ends.
            groupSharePopover_ = UIPopoverController::create(share);
            // A view's frame is in its superview's coordinates, so the two must be passed
            // together.
            groupSharePopover_->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(from->frame(), from->superview(),
                                                                                            UIPopoverArrowDirectionAny, true);
        } else {
            presentModalViewControllerAnimatedClearAllOtherModals(share, true, true);
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Texts and calls

std::shared_ptr<MFMessageComposeViewController> HXViewManager::messageComposer(
    const std::vector<std::string>& recipients, const std::string& body,
    std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate) {
    // Builds the composer without showing it. The delegate arrives as a weak pointer, so the
    // caller must keep it alive until the composer has answered. An empty list of recipients
    // leaves the choice to the user.
    auto composer = MFMessageComposeViewController::create();
    composer->setRecipients(recipients);
    composer->setBody(body);
    composer->setMessageComposeDelegate(std::move(delegate));
    return composer;
}

void HXViewManager::inviteSMSNumbersWithDelegate(const std::vector<std::string>& numbers,
                                                 std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate) {
    Entry entry(*this, "inviteSMSNumbers");
    // The English sentence is itself the localization key, so editing it here also requires the
    // translations to be keyed anew.
    const std::string body =
        NSLocalizedString("Hey, I'm using the new Huxlo app, and if you get it too, we can text for free. Get it now: ") +
        inviteShortLink();
    presentModalViewControllerAnimatedClearAllOtherModals(messageComposer(numbers, body, std::move(delegate)), true, true);
}

// Goes from the user id to the relationship, its contact and that contact's phones. A gap anywhere
// on the way gives an empty list, which the callers read as "no number known".
std::vector<ABMultiValueEntry> HXViewManager::contactNumbersForUserId(const std::optional<std::string>& userId) {
    std::vector<ABMultiValueEntry> numbers;
    if (!userId) return numbers;
    auto relationship = HXRelationship::relationshipWithUserId(userId);
    auto contact = relationship ? relationship->contact() : nullptr;
    if (!contact) return numbers;
    for (const auto& phone : contact->phoneNumbers()) {
        // Prefers the processed number and takes the raw one when there is none. Entries left
        // empty are skipped, so each number returned has text.
        std::string number = phone->phoneNumber().value_or(phone->rawPhoneNumber().value_or(""));
        if (!number.empty()) numbers.push_back({phone->label().value_or(""), number});
    }
    return numbers;
}

// Being able to send is not enough by itself: a device other than an iPhone is refused even when
// its composer could send.
bool HXViewManager::canText() const { return NSObjectHXAdditions::isIPhone() && MFMessageComposeViewController::canSendText(); }

void HXViewManager::textSMSUserMessageControllerDelegate(const std::string& userId,
                                                         std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate) {
    Entry entry(*this, "textSMSUser " + userId);
    auto user = HXUser::userWithId(userId);
    // The text is an invitation, so somebody who already uses the application gets none.
    if (!user || user->isAppUserValue() || !MFMessageComposeViewController::canSendText()) return;
    auto numbers = contactNumbersForUserId(userId);
    // The device must text (the composer above), not place calls: a desktop without a telephone
    // handler still sends the invitation through the client's own composer.
    if (numbers.empty() || !UIDeviceHXAdditions::canSendTexts()) return;
    HXTracker::logEvent("Share_App");
    // Composed before a number is picked, since the message does not depend on which one it is.
    const std::string body = smsUserTextMessage(user);
    // The block may run at once, for a single number, or later from a sheet, so it holds its own
    // copies of the body and the delegate.
    pickPhoneNumberFromContactWithCompletionBlock(numbers, [this, body, delegate](const std::string& number) {
        presentModalViewControllerAnimatedClearAllOtherModals(messageComposer({number}, body, delegate), true, false);
    });
}

// Chooses the invitation's wording. It finds the most recently updated group the user is in and,
// if that group is big enough, names two other members at random; otherwise the plain text is
// used. Just that newest group is considered: when it is small, a larger but older one does not
// help.
std::string HXViewManager::smsUserTextMessage(const std::shared_ptr<HXUser>& user) {
    const std::string userId = user && user->userId() ? *user->userId() : std::string();
    const std::string me = HXSettingsManager::sharedSettings().user() ? HXSettingsManager::sharedSettings().user()->userId() : "";
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    std::shared_ptr<HXGroup> newest;
    if (context && !userId.empty()) {
        NSFetchRequest request("HXGroup");
        // Sorted by update time, newest first, which is what allows the search to stop at the
        // first group containing the user.
        request.setSortDescriptors({NSSortDescriptor("updatedAt", false)});
        for (const auto& object : context->executeFetchRequest(request).value_or(std::vector<NSManagedObjectPtr>{})) {
            auto group = std::dynamic_pointer_cast<HXGroup>(object);
            if (!group) continue;
            auto members = group->members();
            // A member without an id does not match, because userId is known to be non-empty here.
            if (std::any_of(members.begin(), members.end(), [&](const auto& m) { return m->globalUserId() == userId; })) {
                newest = group;
                break;
            }
        }
    }
    if (newest) {
        auto members = newest->members();
        // The message needs two names besides the sender and the recipient, hence at least four
        // members. With four, exactly two remain when both of those are among them.
        if (members.size() > 3) {
            std::vector<std::string> others;
            for (const auto& m : members) {
                auto id = m->globalUserId().value_or("");
                if (id == me || id == userId) continue;
                others.push_back(m->name().value_or(""));
            }
            // The size test above does not prove this: if an id appeared twice among the members,
            // fewer than two could be left, and others[1] would be out of range.
            if (others.size() >= 2) {
                // Seeded once and shared by later calls. It has no lock, so calls must not overlap
                // on different threads.
                static std::mt19937 random{std::random_device{}()};
                std::shuffle(others.begin(), others.end(), random);
                return NSString::stringWithFormat(NSLocalizedString("sms-user-share-message"), others[0], others[1]);
            }
        }
    }
    // Reached without a data context, a user id, a common group or enough other members.
    return NSLocalizedString("sms-user-share-message-plain");
}

void HXViewManager::textAutokickedUserMessageControllerDelegate(const std::optional<std::string>& userId,
                                                                std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate) {
    Entry entry(*this, "textAutokickedUser " + userId.value_or("-"));
    if (!canText()) return;
    HXTracker::logEvent("Texting_autokicked_user");
    const std::string body = NSLocalizedString("autokicked-text-message");
    auto numbers = contactNumbersForUserId(userId);
    // Unlike the invitation above, an unknown number does not end this: the composer opens with
    // the text and no recipient, for the user to fill in.
    if (numbers.empty()) {
        presentModalViewControllerAnimatedClearAllOtherModals(messageComposer({}, body, delegate), true, false);
        return;
    }
    pickPhoneNumberFromContactWithCompletionBlock(numbers, [this, body, delegate](const std::string& number) {
        presentModalViewControllerAnimatedClearAllOtherModals(messageComposer({number}, body, delegate), true, false);
    });
}

void HXViewManager::callUserWithID(const std::optional<std::string>& userId) {
    Entry entry(*this, "callUser " + userId.value_or("-"));
    auto numbers = contactNumbersForUserId(userId);
    if (numbers.empty()) return;
    // With one number this calls before returning; with several it waits for the sheet, and then
    // callNumber makes its own log entry if no other is open.
    pickPhoneNumberFromContactWithCompletionBlock(numbers, [](const std::string& number) { sharedManager().callNumber(number); });
}

void HXViewManager::callNumber(const std::string& number) {
    Entry entry(*this, "callNumber " + number);
    // The leading "+" of an international number is part of the number dialled.
    const std::string url = "telprompt://" + keepOnly(number, "+0123456789");
    auto application = UIApplication::sharedApplication();
    if (application->canOpenURL(url)) {
        application->openURL(url);
    } else {
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("calling-not-available-blurb"), failureIcon(), 1.5);
    }
}

// Passes exactly one number to the completion, or does not call it at all when the list is empty
// or the user cancels. Callers must not count on its being called.
void HXViewManager::pickPhoneNumberFromContactWithCompletionBlock(const std::vector<ABMultiValueEntry>& numbers,
                                                                  std::function<void(const std::string& number)> completion) {
    if (numbers.empty() || !completion) return;
    if (numbers.size() == 1) {
        // Runs before this method returns, in contrast to the sheet below.
        completion(numbers.front().value);
        return;
    }
    std::vector<std::string> titles;
    // One title per number in the same order, because the tapped index is turned back into a
    // position in the list.
    for (const auto& n : numbers) {
        // The normalized form is for display; the completion receives the value as it was stored.
        const std::string shown = NSStringHXAdditions::normalizedPhoneNumber(n.value).value_or(n.value);
        titles.push_back(ABAddressBook::copyLocalizedLabel(n.label) + " " + shown);
    }
    auto sheet = SA_ActionSheet::create(NSLocalizedString("pick-number-actionsheet-title"), NSLocalizedString("cancel-label"), "", titles);
    // The list is copied into the block, since the caller's vector may be gone when a button is
    // tapped.
    sheet->showInViewButtonBlock(mainViewController()->view(), [numbers, completion, sheet = sheet.get()](NSInteger index) {
        const NSInteger first = sheet->firstOtherButtonIndex();
        // Anything below the first title must be refused before the subtraction, as a negative
        // difference would become a huge size_t. If first is 1, index 3 gives position 2, the
        // third number.
        if (index == sheet->cancelButtonIndex() || index < first) return;
        const size_t chosen = size_t(index - first);
        if (chosen < numbers.size()) completion(numbers[chosen].value);
    });
}
