/*
 * Reads a message's JSON into attributes, attachments and emoji rows, and derives the chat text,
 * attributed texts, blurb and accessibility string from them. The reader works in a fixed order:
 * identity and sender, likes, attachments, the flags that depend on them, and last the chat text,
 * which is built from the rest. A change of chatText drops the cached attributed text, which is
 * made again on demand. Fonts, link detector and found links are shared by all messages. A like is
 * applied locally under the line lock, then sent, and undone if the request fails.
 */
#include "Classes/Model/HXMessage.h"

#include "Classes/Emoji/HXAttributedStringGlyphInfo.h"
#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXModelValues.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/UIFont+HXAdditions.h"
#include "Platform/Foundation/ClampedNumber.h"

#include "Platform/Foundation/JSONValue.h"
#include "Platform/Foundation/NSDataDetector.h"
#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRegularExpression.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Foundation/PercentEncoding.h"
#include "Platform/UIKit/UIDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>

using HXModelValues::member;
namespace Add = NSStringHXAdditions;

namespace {

// Looked for inside the text of system messages by isAutokickSystemMessage. A notice worded
// differently is recognised only by its attachment.
const char* kAutokickNotice = "is new to Huxlo and hasn't responded, so we stopped sending them messages from this group.";

// Handed out as a pointer to const, so that many threads can read one set at once; only the link
// cache changes afterwards, which is why it and its mutex are mutable.
struct DisplayResources {
    UIFont messageFont;
    UIFont nameFont;
    UIFont venueFont;
    CGColor venueColor = CGColor::gray(0.5, 1.0);
    CGColor linkColor = CGColor::rgb(0.153, 0.639, 0.941, 1.0);
    std::optional<NSDataDetector> linkDetector;
    // What the detector found in texts already seen (by the phone numbers' region and the text):
    // a list that fetches its rows again, or shows them again after a reset of the context,
    // finds the links of a text once. Bounded: emptied when it grows past its limit.
    mutable std::mutex linksMutex;
    mutable std::unordered_map<std::string, std::vector<NSRange>> linksByText;
    static constexpr std::size_t kLinksKept = 4096;
};

std::mutex& resourcesMutex() {
    static std::mutex m;
    return m;
}

// A detector passed in is taken over, so a font reset replaces the fonts but need not build a new
// detector. The link cache of the new set starts empty.
std::shared_ptr<const DisplayResources> makeResources(std::optional<NSDataDetector> detector) {
    auto r = std::make_shared<DisplayResources>();
    r->linkDetector = detector ? std::move(detector)
                               : NSDataDetector::dataDetectorWithTypes(NSTextCheckingTypeLink | NSTextCheckingTypePhoneNumber |
                                                                       NSTextCheckingTypeAddress);
    r->messageFont = UIFontHXAdditions::preferredFontForMessageText();
    r->nameFont = UIFont::boldSystemFontOfSize(r->messageFont.pointSize());
    // From this CoreFoundation version on the venue font follows the user's preferred text size;
    // below it the font is a fixed bold one of 10 points.
    if (UIDevice::currentDevice()->coreFoundationVersionNumber() >= 847.18) {
        r->venueFont = UIFontHXAdditions::preferredFontForTextStyleWithPreferredContentSizeCategory(UIFontTextStyleCaption1,
                                                                                                 UIFont::preferredContentSizeCategory());
    } else {
        r->venueFont = UIFont::boldSystemFontOfSize(10);
    }
    return r;
}

// The caller must hold resourcesMutex for as long as it uses the returned reference, since a font
// reset assigns to the same slot.
std::shared_ptr<const DisplayResources>& resourcesSlot() {
    static std::shared_ptr<const DisplayResources> slot;
    return slot;
}

// The class-wide fonts, colours and link detector, made on first use; a font reset swaps in a new
// set, so a text being built keeps the set it started with.
std::shared_ptr<const DisplayResources> resourcesPtr() {
    std::lock_guard<std::mutex> guard(resourcesMutex());
    auto& slot = resourcesSlot();
    if (!slot) slot = makeResources(std::nullopt);
    return slot;
}

const CGColor kTextColor = CGColor::rgb(0.04, 0.144, 0.197, 1.0);
const CGColor kTypingColor = CGColor::rgb(0.945, 0.945, 0.933, 1.0);

std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}
// The caller holds settingsMutex; settings() and setSettings() copy the whole value under it, so a
// reader never sees half of a change.
HXMessage::Settings& settingsLocked() {
    static HXMessage::Settings s;
    return s;
}

// Empty when nobody is signed in. The like reader and isDeviceUser test for that, so that an empty
// sender id does not pass for the signed-in user.
std::string signedInUserId() {
    auto user = HXSettingsManager::sharedSettings().user();
    return user ? user->userId() : std::string();
}

std::string timestampText(const Date& date) {
    static std::mutex m;
    static NSDateFormatter* formatter = nullptr;
    // The text shows no seconds, so messages of one minute (a burst, a page) share one text: the
    // last one is kept rather than formatted again.
    static double lastMinute = std::numeric_limits<double>::quiet_NaN();
    static std::string* lastText = new std::string;
    // Guards the formatter and the kept text alike; the returned copy is made before the guard
    // lets go.
    std::lock_guard<std::mutex> guard(m);
    if (!formatter) {
        formatter = new NSDateFormatter();
        formatter->setDateStyle(NSDateFormatter::Style::Medium);
        formatter->setTimeStyle(NSDateFormatter::Style::Short);
    }
    // Seconds 60 to 119 all give minute 1 and share one text, and second 120 starts minute 2.
    // lastMinute begins as NaN, which is unequal to every number, so the first call is sure to
    // format.
    const double minute = std::floor(date.timeIntervalSince1970() / 60.0);
    if (minute != lastMinute) {
        *lastText = formatter->stringFromDate(date);
        lastMinute = minute;
    }
    return *lastText;
}

// Ids are compared as text throughout, so entries go through textOrNumber, and those that give
// nothing are left out. A value that is unset or no JSON array yields an empty list.
std::vector<std::string> idList(const CDValue& value) {
    std::vector<std::string> out;
    if (value.kind() != CDValue::Kind::Json || !value.jsonValue().is_array()) return out;
    for (auto& e : value.jsonValue()) {
        if (auto s = HXModelValues::textOrNumber(e)) out.push_back(*s);
    }
    return out;
}

nlohmann::json jsonList(const std::vector<std::string>& ids) {
    nlohmann::json list = nlohmann::json::array();
    for (auto& id : ids) list.push_back(id);
    return list;
}

// The value fills the $VALUETOKEN slot of the format. A value that is not text ends the search
// before a fetch is made.
std::shared_ptr<HXMessage> lookup(const std::string& format, const nlohmann::json& value) {
    if (!value.is_string()) return nullptr;
    return std::dynamic_pointer_cast<HXMessage>(HXDataManager::sharedInstance().entityPredicateKeyFieldValuePrefetchSortDescriptors(
        "HXMessage", format, CDValue(value.get<std::string>()), {}, {}));
}

std::string guidWithPrefix(const std::string& prefix) {
    char seconds[64];
    // "%f" writes six decimals, so a guid reads like "ios700000000.250000" followed directly by
    // the UUID. The UUID keeps two guids of the same instant apart.
    std::snprintf(seconds, sizeof seconds, "%f", Date::now().timeIntervalSinceReferenceDate());
    return prefix + seconds + NSUUID::UUID().UUIDString();
}

}  // namespace

HXMessage::Settings HXMessage::settings() {
    std::lock_guard<std::mutex> guard(settingsMutex());
    return settingsLocked();
}

void HXMessage::setSettings(const Settings& settings) {
    std::lock_guard<std::mutex> guard(settingsMutex());
    settingsLocked() = settings;
}

// The new set is built and swapped in under the mutex. Messages that already hold a cached
// attributed text keep their old fonts until cleanStuff runs on them.
void HXMessage::resetPreferredFonts() {
    std::lock_guard<std::mutex> guard(resourcesMutex());
    auto& slot = resourcesSlot();
    slot = makeResources(slot ? slot->linkDetector : std::nullopt);
}

std::shared_ptr<HXMessage> HXMessage::messageWithSourceGuid(const nlohmann::json& sourceGuid) {
    return lookup("sourceGuid == $VALUETOKEN", sourceGuid);
}

std::shared_ptr<HXMessage> HXMessage::messageWithId(const nlohmann::json& referenceId) {
    return lookup("referenceId == $VALUETOKEN", referenceId);
}

std::shared_ptr<HXMessage> HXMessage::messageWithUploadMediaUUID(const nlohmann::json& uuid) {
    return lookup("uploadMediaUUID == $VALUETOKEN", uuid);
}

std::string HXMessage::newGuid() { return guidWithPrefix("ios"); }
std::string HXMessage::localGuid() { return guidWithPrefix("local"); }

// The reader and the like request both call this, so a subclass without its own version fails with
// an exception at its first reading.
std::string HXMessage::uniqueIdForMessage() const {
    throw std::logic_error("You must override uniqueIdForMessage in a subclass");
}

// The kind follows from the C++ type and needs no stored flag; a plain HXMessage answers no to
// both questions.
bool HXMessage::isGroupMessage() const { return dynamic_cast<const HXLine*>(this) != nullptr; }
bool HXMessage::isDirectMessageKind() const { return dynamic_cast<const HXDirectMessage*>(this) != nullptr; }

// ---- the reader ----

void HXMessage::updateWithDictionary(const nlohmann::json& dictionary) {
    // 1. The text.
    const auto& textValue = member(dictionary, "text");
    // Kept in a local until step 19, because step 15 may use it as the image address and step 18
    // may still cut something out of it.
    std::string text = textValue.is_string() ? textValue.get<std::string>() : std::string();

    // 2, 3. Sender name and the unique id.
    safeSetStringWithValueForKeyClearIfNil(member(dictionary, "name"), HXMessageAttributes::name, false);
    safeSetStringWithValueForKeyClearIfNil(uniqueIdForMessage(), HXMessageAttributes::referenceId, false);

    // 4, 5. Client guid and sender: "source_guid" ("user_id") decides whenever the service sends
    // it; the other key only stands in when it is missing, so that a message carrying two
    // different values keeps one of them instead of switching on every reading.
    const auto& sourceGuidValue = member(dictionary, "source_guid");
    const auto& guidValue = member(dictionary, "guid");
    if (sourceGuidValue.is_string()) safeSetStringWithValueForKeyClearIfNil(sourceGuidValue, HXMessageAttributes::sourceGuid, false);
    else if (guidValue.is_string()) safeSetStringWithValueForKeyClearIfNil(guidValue, HXMessageAttributes::sourceGuid, false);
    const auto& userIdValue = member(dictionary, "user_id");
    const auto& senderIdValue = member(dictionary, "sender_id");
    if (userIdValue.is_string()) safeSetStringWithValueForKeyClearIfNil(userIdValue, HXMessageAttributes::userId, false);
    else if (senderIdValue.is_string()) safeSetStringWithValueForKeyClearIfNil(senderIdValue, HXMessageAttributes::userId, false);

    // 6. System mark.
    safeSetBooleanWithValueForKeyDefaultIfNil(member(dictionary, "system"), HXMessageAttributes::system, false);
    // 0 marks a system message and 1 an ordinary one, the reverse of the stored flag;
    // isAutokickSystemMessage turns away 1 before it looks at the text.
    systemMessageType_ = systemValue() ? 0 : 1;

    // 7. Avatar, always in its avatar-size form.
    const auto& avatar = member(dictionary, "avatar_url");
    // rfind from position 0 can match only at the start, so this is a prefix test that lets both
    // http and https through. Any other value, a missing key included, removes a stored avatar.
    if (avatar.is_string() && avatar.get<std::string>().rfind("http", 0) == 0) {
        safeSetStringWithValueForKeyClearIfNil(Add::avatarPhotoUrl(avatar.get<std::string>()), HXMessageAttributes::avatarUrl, false);
    } else if (avatarUrl()) {
        setAvatarUrl(std::nullopt);
    }

    // 8. Creation time (64-bit seconds).
    if (auto created = HXModelValues::dateFromSeconds(member(dictionary, "created_at"))) {
        if (safeSetDateWithValueForKeyClearIfNil(created, HXMessageAttributes::createdAt, false)) updateTimestamp();
    }

    // 9. Likes.
    const auto& likers = member(dictionary, "favorited_by");
    // Without an array the stored likers and the favourite flag stay as they are; an empty array,
    // by contrast, clears them.
    if (likers.is_array()) {
        std::vector<std::string> listed;
        for (auto& e : likers) {
            if (auto s = HXModelValues::textOrNumber(e)) listed.push_back(*s);
        }
        auto stored = idList(favoritedBy());
        std::set<std::string> storedSet(stored.begin(), stored.end());
        // Order does not count: stored [1, 2] against listed [2, 1] has the same size and each
        // listed id is present, so nothing is written. The test of the kind makes an unset
        // attribute get its list even when that list is empty.
        bool same = favoritedBy().kind() == CDValue::Kind::Json && stored.size() == listed.size() &&
                    std::all_of(listed.begin(), listed.end(), [&](const std::string& id) { return storedSet.count(id) > 0; });
        if (!same) setFavoritedBy(CDValue::json(jsonList(listed)));
        auto now = idList(favoritedBy());
        std::string me = signedInUserId();
        bool liked = !me.empty() && std::find(now.begin(), now.end(), me) != now.end();
        safeSetBooleanWithValueForKeyDefaultIfNil(liked, HXMessageAttributes::favorite, false);
    }

    // 10. Image candidate.
    const auto& picture = member(dictionary, "picture_url");
    std::optional<std::string> imageURL;
    // The first candidate for the image address. A photo attachment replaces it in step 15, and
    // the message text stands in only when there is still no address after that.
    if (picture.is_string()) imageURL = picture.get<std::string>();

    // 11. Attachments: the emoji one apart, the others in order.
    nlohmann::json emojiAttachment;
    std::vector<nlohmann::json> kept;
    const auto& attachmentList = member(dictionary, "attachments");
    if (attachmentList.is_array()) {
        for (auto& item : attachmentList) {
            const auto& type = member(item, "type");
            // If there are several emoji attachments the last one counts. An entry without a text
            // type lands in the kept list, where step 14 passes over it.
            if (type.is_string() && type.get<std::string>() == "emoji") emojiAttachment = item;
            else kept.push_back(item);
        }
    }

    // 12. Emoji rows.
    if (!emojiAttachment.is_null()) readEmoji(emojiAttachment);

    auto context = HXDataManager::sharedInstance().managedObjectContext();
    // Gives null when there is no context; each use tests the result, and the message is then read
    // without that attachment.
    auto insertAttachment = [&]() -> std::shared_ptr<HXAttachment> {
        return context ? HXAttachment::insertInManagedObjectContext(context) : nullptr;
    };

    // 13. A location at the top level.
    const auto& location = member(dictionary, "location");
    // Coordinates are required, and a message that already has a location gets no second one when
    // it is read again. As this step runs before step 14, a usable top-level location also wins
    // over one in the attachment list.
    if (location.is_object() && HXAttachment::hasCoordinates(member(location, "lat"), member(location, "lng")) &&
        !locationAttachment()) {
        if (auto a = insertAttachment()) {
            a->updateWithCheckInDictionary(location);
            addAttachmentsObject(a);
        }
    }

    // 14. Image, video and location attachments, one of each kind.
    for (auto& item : kept) {
        const auto& typeValue = member(item, "type");
        if (!typeValue.is_string()) continue;
        std::string type = typeValue.get<std::string>();
        // Worked out afresh for each item, with those just added taken into account: of two images
        // in one list the first is stored and the second skipped. The same test keeps a second
        // reading of the message from doubling its attachments.
        bool wanted = (type == "image" && !imageAttachment()) || (type == "video" && !videoAttachment()) ||
                      (type == "location" && !locationAttachment());
        if (!wanted) continue;
        if (auto a = insertAttachment()) {
            a->updateWithDictionary(item);
            addAttachmentsObject(a);
        }
    }

    // 15. The image address.
    for (auto& a : attachments()) {
        if (a->isPhotoAttachment()) {
            imageURL = a->url();
            break;
        }
    }
    // Gets here with a picture_url address and no photo attachment. One is made from the address,
    // so that imageAttachment finds it like one the service had listed.
    if (imageURL && imageURL->rfind("http", 0) == 0 && !imageAttachment()) {
        if (auto a = insertAttachment()) {
            a->setType(std::string("image"));
            a->setUrl(*imageURL);
            addAttachmentsObject(a);
        }
    }
    // Done after the step above, so a bare photo address in the text becomes the first image
    // without an attachment being made for it. isPhotoLink later knows this case by the message
    // and the first image address being equal.
    if (Add::isPhotoURL(text) && !imageURL) imageURL = text;

    // 16. Image ratio from the service's own "/<w>x<h>.<ext>" addresses.
    if (firstImageRatioValue() == 0 && imageURL && !imageURL->empty() &&
        Add::containsStringOptions(*imageURL, settings().serviceDomain, NSCaseInsensitiveSearch)) {
        // An address ending in "/640x480.jpg" gives w = 640 and h = 480, and the stored ratio is
        // height by width, 480 / 640 = 0.75. The groups also match no digits at all, which reads
        // as 0; the test for positive sizes drops that and keeps the division from meeting a zero.
        // With several matches in one address the last valid one counts.
        static const auto pattern = NSRegularExpression::regularExpressionWithPattern("\\/(\\d*)x(\\d*)\\.([a-zA-Z]*)");
        if (pattern) {
            for (auto& match : pattern->matchesInString(*imageURL)) {
                double w = NSString::doubleValue(NSString::substringWithRange(*imageURL, match.rangeAtIndex(1)));
                double h = NSString::doubleValue(NSString::substringWithRange(*imageURL, match.rangeAtIndex(2)));
                if (w > 0 && h > 0) safeSetFloatWithValueForKeyClearIfNil(clampedFloat(h / w), HXMessageAttributes::firstImageRatio, false);
            }
        }
    }

    // 17.
    if (imageURL) safeSetStringWithValueForKeyClearIfNil(*imageURL, HXMessageAttributes::firstImageURL, false);
    else safeSetStringWithValueForKeyClearIfNil(nullptr, HXMessageAttributes::firstImageURL, true);

    // 18. Location and video flags; the video store's address leaves the text.
    std::string videoPrefix = settings().videoStorePrefix;
    for (auto& a : attachments()) {
        // The flags have to be up before updateChatText runs, which adds the venue line only when
        // hasLocation is set.
        if (a->isLocationAttachment()) safeSetBooleanWithValueForKeyDefaultIfNil(true, HXMessageAttributes::hasLocation, false);
        if (a->isVideoAttachment()) {
            safeSetBooleanWithValueForKeyDefaultIfNil(true, HXMessageAttributes::hasVideo, false);
            // An empty prefix would be found at position 0 and the whole text erased. With a real
            // one, erase cuts from the match to the end of the text, so "Look " followed by the
            // address leaves "Look ".
            if (!videoPrefix.empty()) {
                auto at = text.find(videoPrefix);
                if (at != std::string::npos) text.erase(at);
            }
        }
    }

    // 19, 20.
    safeSetStringWithValueForKeyClearIfNil(text, HXMessageAttributes::message, false);
    // Reading a known message again without a change skips the rebuild, while a new message or one
    // with emoji goes through it. It must follow the line above, because updateChatText works from
    // the stored message and not from the local text.
    if (hasChanges() || isInserted() || hasEmojiValue()) updateChatText();
}

// Turns the charmap into one row per entry, numbered by its place: the first placeholder in the
// text belongs to row 0, the next to row 1. Rows that already match are left alone; otherwise all
// of them are replaced.
void HXMessage::readEmoji(const nlohmann::json& emojiAttachment) {
    const auto& charmap = member(emojiAttachment, "charmap");
    const auto& placeholder = member(emojiAttachment, "placeholder");
    // An empty or ill-formed charmap places no emoji: the message keeps its text and flags.
    if (!charmap.is_array() || charmap.empty() || !placeholder.is_string()) return;

    struct Row {
        std::optional<std::string> packId;
        std::optional<std::int64_t> emojiIndex;
    };
    std::vector<Row> wanted;
    for (auto& entry : charmap) {
        // A longer charmap is read up to the limit and the rest ignored, so the service cannot
        // make a message create rows without bound.
        if (wanted.size() >= kMaximumEmojiPerMessage) break;
        // An entry that is no array still adds an empty row. Leaving it out would move the later
        // entries up and give their emoji to the wrong placeholders.
        Row row;
        if (entry.is_array()) {
            if (entry.size() > 0) row.packId = HXModelValues::textOrNumber(entry[0]);
            if (entry.size() > 1) {
                // Clamped to what a row holds: a huge or fractional index never overflows.
                if (entry[1].is_number() || entry[1].is_string()) {
                    // 70000 becomes 32767 and -40000 becomes -32768, so the casts to 16 bits below
                    // keep the value they are given.
                    row.emojiIndex = std::clamp<std::int64_t>(JSONValue::longLongValue(entry[1]), INT16_MIN, INT16_MAX);
                }
            }
        }
        wanted.push_back(row);
    }

    // Rebuilt whenever the rows differ from the charmap, not only when it grew.
    auto existing = sortedEmoji();
    // Comparing by position works because sortedEmoji orders the rows by characterIndex. Whether
    // an emoji index is set is compared apart from its value, so a row without one does not match
    // an entry that has one.
    bool same = existing.size() == wanted.size();
    for (std::size_t i = 0; same && i < wanted.size(); ++i) {
        auto& e = existing[i];
        same = e->characterIndexValue() == static_cast<std::int16_t>(i) && e->packId() == wanted[i].packId &&
               e->emojiIndex().has_value() == wanted[i].emojiIndex.has_value() &&
               (!wanted[i].emojiIndex || e->emojiIndexValue() == static_cast<std::int16_t>(*wanted[i].emojiIndex));
    }
    // Stored ahead of the early return, so that a message whose rows already match still gets its
    // placeholder and flag.
    safeSetStringWithValueForKeyClearIfNil(placeholder, HXMessageAttributes::emojiPlaceholder, false);
    safeSetBooleanWithValueForKeyDefaultIfNil(true, HXMessageAttributes::hasEmoji, false);
    if (same) return;

    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) return;
    // The old rows go with the link to their message: nothing else refers to them.
    for (auto& e : existing) {
        // The loop runs over a vector of its own, so taking rows out of the message does not
        // disturb it.
        removeEmojiObject(e);
        context->deleteObject(e);
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        auto e = HXEmoji::insertInManagedObjectContext(context);
        if (!e) continue;
        e->setCharacterIndexValue(static_cast<std::int16_t>(i));
        if (wanted[i].packId) e->setPackId(*wanted[i].packId);
        if (wanted[i].emojiIndex) e->setEmojiIndexValue(static_cast<std::int16_t>(*wanted[i].emojiIndex));
        addEmojiObject(e);
    }
}

// ---- life cycle ----

void HXMessage::cleanStuff() {
    // Only the derived address and text go, and both are made again when next asked for. The
    // remembered attachments and the answer of isDeviceUser stay.
    previewPhotoUrl_.reset();
    cachedAttributedString_.reset();
}

void HXMessage::initWithEntityInsertIntoManagedObjectContext(const NSEntityDescription* entity, NSManagedObjectContext* context) {
    _HXMessage::initWithEntityInsertIntoManagedObjectContext(entity, context);
    // 0 means not yet worked out; isDeviceUser replaces it with 1 or 2.
    isDeviceUser_ = 0;
    locationRange_ = NSRange{0, 0};
}

void HXMessage::awakeFromSnapshotEvents(unsigned flags) {
    _HXMessage::awakeFromSnapshotEvents(flags);
    cleanStuff();
}

void HXMessage::didChangeValueForKey(const std::string& key) {
    _HXMessage::didChangeValueForKey(key);
    // Ties the cached attributed text to its source: updateChatText only has to store the new
    // string, and the text drawn from the old one is dropped here.
    if (key == HXMessageAttributes::chatText) cleanStuff();
}

// ---- attachments ----

std::shared_ptr<HXAttachment> HXMessage::findAttachment(bool (*test)(const HXAttachment&)) {
    // Goes through all attachments and keeps the last that passes, or null if none does. The test
    // is a plain function pointer, so a lambda given here cannot capture anything.
    std::shared_ptr<HXAttachment> found;
    for (auto& a : attachments()) {
        if (test(*a)) found = a;
    }
    return found;
}

std::shared_ptr<HXAttachment> HXMessage::locationAttachment() {
    if (hasLocationValue() && !locationAttachment_) {
        locationAttachment_ = findAttachment([](const HXAttachment& a) { return a.isLocationAttachment(); });
    }
    if (!hasLocationValue() && !locationAttachment_) {
        // The reader asks before it has set the flag; it looks without memoising.
        return findAttachment([](const HXAttachment& a) { return a.isLocationAttachment(); });
    }
    return locationAttachment_;
}

std::shared_ptr<HXAttachment> HXMessage::imageAttachment() {
    // Only a hit is remembered. After a miss the next call searches again, which lets the reader
    // ask before it adds an attachment and find it afterwards; videoAttachment works the same way.
    if (!imageAttachment_) imageAttachment_ = findAttachment([](const HXAttachment& a) { return a.isPhotoAttachment(); });
    return imageAttachment_;
}

std::shared_ptr<HXAttachment> HXMessage::videoAttachment() {
    if (!videoAttachment_) videoAttachment_ = findAttachment([](const HXAttachment& a) { return a.isVideoAttachment(); });
    return videoAttachment_;
}

// ---- kinds and tests ----

bool HXMessage::isPhotoPost() const {
    // Upload preview data is enough, so a message can be a photo post without having an address.
    // That is why the two photo address methods test the address as well.
    auto url = firstImageURL();
    return (url && !url->empty()) || uploadImagePreviewData() != nullptr;
}
bool HXMessage::isVimeoPost() const { return Add::isVimeoURL(message().value_or("")); }
bool HXMessage::isVinePost() const { return Add::isVineURL(message().value_or("")); }
bool HXMessage::isYoutubePost() const { return Add::isYoutubeURL(message().value_or("")); }
bool HXMessage::isWorldStarPost() const { return Add::isWorldStarURL(message().value_or("")); }
bool HXMessage::isTwitterPost() const { return Add::isTweet(message().value_or("")); }
bool HXMessage::isWebVideoPost() const { return isVimeoPost() || isYoutubePost() || isWorldStarPost() || isVinePost(); }
// The entire message must equal the image address; with other words around the address it is a
// photo post but no photo link.
bool HXMessage::isPhotoLink() const {
    if (!isPhotoPost()) return false;
    auto url = firstImageURL();
    auto m = message();
    return url && m && *url == *m;
}
// What is left of the links once photos, web videos and tweets have been ruled out; text without a
// link answers no.
bool HXMessage::isGeneralLink() const {
    if (isPhotoLink() || isWebVideoPost() || isTwitterPost()) return false;
    return Add::containsLink(message().value_or(""));
}

// 1 is yes and 2 is no, and either answer is kept, so the sender and the signed-in user should be
// known before the first call.
bool HXMessage::isDeviceUser() {
    if (isDeviceUser_ == 0) {
        std::string me = signedInUserId();
        auto sender = userId();
        isDeviceUser_ = (!me.empty() && sender && *sender == me) ? 1 : 2;
    }
    return isDeviceUser_ == 1;
}

bool HXMessage::hasUndeliverableRecipients() const {
    for (auto& a : attachments()) {
        auto t = a->type();
        if (t && *t == "undeliverable_members") return true;
    }
    return false;
}

bool HXMessage::isAutokickSystemMessage() const {
    // Only the service marks a removal notice: by its attachment, or by a system message that
    // carries the notice. A member typing the same words writes no system message.
    for (auto& a : attachments()) {
        auto t = a->type();
        if (t && *t == "autokicked_member") return true;
    }
    if (systemMessageType_ == 1 || !systemValue()) return false;
    return Add::containsStringOptions(message().value_or(""), kAutokickNotice, NSCaseInsensitiveSearch);
}

// Uses the trim that spares emoji placeholders, so a message made up of emoji alone counts as
// having text.
bool HXMessage::hasText() const { return !Add::trimWhitespaceExceptEmojiPlaceholder(message().value_or("")).empty(); }

// A system message gives its trimmed text as it stands. Otherwise a text "hi" from Ann reads "Ann:
// hi" in a group and just "hi" in a direct message. Without text the photo is tried before the
// video, so a message with both is announced as a photo, and one with neither has no blurb.
std::optional<std::string> HXMessage::messageBlurb() const {
    auto m = message();
    std::optional<std::string> trimmed;
    if (m) trimmed = Add::trimWhitespace(*m);
    if (systemValue()) return trimmed;
    std::string sender = name().value_or("");
    if (trimmed && !trimmed->empty()) {
        if (isGroupMessage()) return sender + ": " + *trimmed;
        return trimmed;
    }
    if (isPhotoPost()) return HXModelValues::format(NSLocalizedString("someone-posted-a-photo-blurb"), {sender});
    if (hasVideoValue()) return HXModelValues::format(NSLocalizedString("someone-posted-a-video-blurb"), {sender});
    return std::nullopt;
}

// The chat of a line is its group and that of a direct message its user. The result is null for
// another kind of message, or while that link is not set.
std::shared_ptr<HXChat> HXMessage::chatForMessage() const {
    if (auto line = dynamic_cast<const HXLine*>(this)) return line->group();
    if (auto dm = dynamic_cast<const HXDirectMessage*>(this)) return dm->user();
    return nullptr;
}

// ---- photo addresses ----

std::optional<std::string> HXMessage::largePhotoUrl() const {
    auto url = firstImageURL();
    if (!isPhotoPost() || !url) return std::nullopt;
    return Add::largePhotoUrl(*url);
}

std::optional<std::string> HXMessage::previewPhotoUrl() {
    auto url = firstImageURL();
    if (!isPhotoPost() || !url) return std::nullopt;
    // Computed once and kept until cleanStuff drops it.
    if (!previewPhotoUrl_) previewPhotoUrl_ = Add::previewPhotoUrl(*url);
    return previewPhotoUrl_;
}

// ---- text and time ----

void HXMessage::updateFavoriteString() {
    // The string is the number of likers as text, "3" for three.
    auto likers = idList(favoritedBy());
    if (!likers.empty()) {
        safeSetStringWithValueForKeyClearIfNil(NSString::stringValue(static_cast<long long>(likers.size())),
                                               HXMessageAttributes::favoriteString, false);
        return;
    }
    // With no likers, a typing notice or a message with the pending mark keeps the string it has;
    // any other message loses it, and the setter is called only if there is something to remove.
    if (typingNotificationValue() || pendingValue()) return;
    if (favoriteString()) setFavoriteString(std::nullopt);
}

void HXMessage::updateChatText() {
    std::string text = Add::trimWhitespaceExceptEmojiPlaceholder(message().value_or(""));
    // Text that is a link of one of these kinds is left out of the chat text. Once a link is
    // marked broken or failed the text stays, so that the reader still sees the address.
    if (!hasBrokenVideoLinkValue() && !hasFailedGeneralLinkValue()) {
        if (isPhotoLink() || isWebVideoPost() || Add::isTweet(message().value_or("")) || isGeneralLink()) text.clear();
    }
    // A typing notice is stored as its bare text, without sender name, venue line or like count.
    if (typingNotificationValue()) {
        safeSetStringWithValueForKeyClearIfNil(text, HXMessageAttributes::chatText, false);
        return;
    }
    // Ann and "hi" give "Ann: hi"; with an empty text "Ann " is left, with the space but no colon.
    // The name has to stay at the very start, because attributedChatTextForSize makes the first
    // characters bold by the name's length.
    std::string shown = name().value_or("") + (text.empty() ? "" : ":") + " " + text;
    // The venue has to be the last part, since attributedChatTextForSize measures its range back
    // from the end of the text.
    if (hasLocationValue()) {
        auto venue = locationAttachment();
        shown += "\n@ " + (venue ? venue->venueName().value_or("") : std::string());
    }
    safeSetStringWithValueForKeyClearIfNil(shown, HXMessageAttributes::chatText, false);
    updateFavoriteString();
}

void HXMessage::updateTimestamp() {
    // What counts is whether pending or failedUploading has a value, not which one: with pending
    // set to false the time of the attempt is still shown. With neither date to go by, the earlier
    // timestamp stays.
    auto attempted = attemptedAt();
    if ((pending().has_value() || failedUploading().has_value()) && attempted) {
        safeSetStringWithValueForKeyClearIfNil(timestampText(*attempted), HXMessageAttributes::timestamp, false);
    } else if (auto created = createdAt()) {
        safeSetStringWithValueForKeyClearIfNil(timestampText(*created), HXMessageAttributes::timestamp, false);
    }
}

// ---- attributed texts ----

std::vector<std::shared_ptr<HXEmoji>> HXMessage::sortedEmoji() const {
    // Sorts a copy by characterIndex. readEmoji and messageAccessibilityString pair rows with
    // places by position and depend on this order.
    auto rows = emoji();
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a->characterIndexValue() < b->characterIndexValue(); });
    return rows;
}

// Colours and underlines the links found from the offset on. The chat text passes the length of
// the sender's name, so a name that looks like an address is not marked as a link. With skipVenue
// set, locationRange_ must already belong to this text.
void HXMessage::detectLinks(NSMutableAttributedString& text, NSUInteger from, bool skipVenue) {
    auto rp = resourcesPtr();
    const auto& r = *rp;
    if (!r.linkDetector || from >= text.length()) return;
    std::string tail = NSString::substringFromIndex(text.string(), from);
    std::string key = NSLocale::currentCountryCode().value_or("") + '\n' + tail;
    std::vector<NSRange> found;
    bool known = false;
    {
        // Held for the lookup and again for the store, but not while the detector runs, so a long
        // text does not hold up other threads. Two threads may then search the same text; emplace
        // keeps the entry that came first.
        std::lock_guard<std::mutex> guard(r.linksMutex);
        if (auto it = r.linksByText.find(key); it != r.linksByText.end()) {
            found = it->second;
            known = true;
        }
    }
    if (!known) {
        for (auto& match : r.linkDetector->matchesInString(tail)) found.push_back(match.range());
        std::lock_guard<std::mutex> guard(r.linksMutex);
        if (r.linksByText.size() >= DisplayResources::kLinksKept) r.linksByText.clear();
        r.linksByText.emplace(std::move(key), found);
    }
    for (const NSRange& match : found) {
        // The detector saw only the tail, so its positions are moved back: with a name of 3 units,
        // a match at 2 in the tail lies at 5 in the text.
        NSRange range{match.location + from, match.length};
        // Drops matches that reach the venue. With the venue range starting at unit 20, a link at
        // 10 of length 9 ends at 19 and is marked, while one of length 10 reaches 20 and is
        // skipped.
        if (skipVenue && range.location + range.length >= locationRange_.location) continue;
        text.addAttributeValueRange(kCTForegroundColorAttributeName, r.linkColor, range);
        text.addAttributeValueRange(kCTUnderlineStyleAttributeName, static_cast<NSInteger>(kCTUnderlineStyleSingle), range);
    }
}

NSMutableAttributedString HXMessage::attributedChatTextForSize(bool forSize) {
    if (cachedAttributedString_) return *cachedAttributedString_;
    auto chat = chatText();
    if (!chat) {
        // The empty result is cached as well; the next change of chatText drops it through
        // didChangeValueForKey.
        cachedAttributedString_ = NSMutableAttributedString();
        return *cachedAttributedString_;
    }
    auto rp = resourcesPtr();
    const auto& r = *rp;
    NSMutableAttributedString text(*chat);
    NSRange all{0, text.length()};
    text.addAttributeValueRange(kCTFontAttributeName, r.messageFont, all);
    NSUInteger nameLength = 0;
    if (typingNotificationValue()) {
        text.addAttributeValueRange(kCTForegroundColorAttributeName, kTypingColor, all);
    } else {
        text.addAttributeValueRange(kCTForegroundColorAttributeName, kTextColor, all);
        // Counted in UTF-16 units, as the ranges are. Name and chat text are stored apart, so the
        // length is capped in case the name is the longer of the two. For a typing notice it stays
        // 0 and links are looked for from the start.
        nameLength = std::min<NSUInteger>(NSString::length(name().value_or("")), text.length());
        text.addAttributeValueRange(kCTFontAttributeName, r.nameFont, NSRange{0, nameLength});
    }
    bool hadLocation = hasLocationValue();
    if (hadLocation) {
        auto venue = locationAttachment();
        // The 2 stands for the "@ " in front of the venue: "Cafe" gives 6, which in a text of 20
        // units makes the range start at 14. The line break before it stays outside.
        NSUInteger v = NSString::length(venue ? venue->venueName().value_or("") : std::string()) + 2;
        v = std::min<NSUInteger>(v, text.length());
        locationRange_ = NSRange{text.length() - v, v};
        text.addAttributeValueRange(kCTFontAttributeName, r.venueFont, locationRange_);
        text.addAttributeValueRange(kCTForegroundColorAttributeName, r.venueColor, locationRange_);
    }
    CGFloat size = r.messageFont.pointSize();
    if (!paragraphStyle_) paragraphStyle_ = NSParagraphStyle();
    if (!firstCharParagraphStyle_) firstCharParagraphStyle_ = NSParagraphStyle();
    // Equal minimum and maximum fix the line height: a 16 point font gives 1.25 * 16 = 20, and
    // 1.35 * 16 = 21.6 for the first character. The heights are set on each build, so they follow
    // a change of font size although the style objects are kept.
    paragraphStyle_->minimumLineHeight = paragraphStyle_->maximumLineHeight = 1.25 * size;
    firstCharParagraphStyle_->minimumLineHeight = firstCharParagraphStyle_->maximumLineHeight = 1.35 * size;
    text.addAttributeValueRange(kCTParagraphStyleAttributeName, *paragraphStyle_, all);
    if (text.length() > 0) {
        // Has to come after the style for the whole text, which would overwrite it. Asking for the
        // composed sequence keeps a first character of several units in one piece.
        text.addAttributeValueRange(kCTParagraphStyleAttributeName, *firstCharParagraphStyle_,
                                    NSString::rangeOfComposedCharacterSequenceAtIndex(text.string(), 0));
    }
    // Text that is only measured needs the room of its emoji but no link colours, so the link
    // search is left out. It must not be cached, or a later call for display would get a text
    // whose links are unmarked.
    if (forSize) {
        updateAttributedChatStringWithEmoji(text);
        return text;
    }
    detectLinks(text, nameLength, hadLocation);
    // Emoji come after the links, so that their clear colour wins where a placeholder lies inside
    // a link.
    updateAttributedChatStringWithEmoji(text);
    cachedAttributedString_ = text;
    return text;
}

// Gives each placeholder a run delegate that reserves the size of an emoji, and a clear colour
// that hides the marker itself. The characters stay as they are, so ranges set earlier remain
// right.
void HXMessage::updateAttributedChatStringWithEmoji(NSMutableAttributedString& text) {
    if (!hasEmojiValue() || emoji().empty() || text.length() == 0) return;
    auto placeholder = emojiPlaceholder();
    if (!placeholder) return;
    CGSize size = HXEmojiManager::sharedEmoji().preferredEmojiSize();
    std::u16string marker = NSString::toUTF16(*placeholder);
    const auto& units = text.utf16();
    // The bound keeps marker and range inside the text. An empty marker would match at every
    // position, so it ends the loop at once.
    for (NSUInteger i = 0; i + marker.size() <= units.size() && !marker.empty(); ++i) {
        if (units.compare(i, marker.size(), marker) != 0) continue;
        auto info = std::make_shared<HXAttributedStringGlyphInfo>();
        // For an emoji height of 20 the ascent is floor(10) + 5 = 15 and the descent 20 - 15 = 5,
        // so together they make up the full height. The width gets 2 points of extra space.
        float ascent = static_cast<float>(std::floor(size.height * 0.5) + 5);
        info->setAscent(ascent);
        info->setDescent(static_cast<float>(size.height) - ascent);
        info->setWidth(static_cast<float>(size.width + 2));
        NSRange range{i, marker.size()};
        text.addAttributeValueRange(kCTRunDelegateAttributeName,
                                    CTRunDelegate::create(info->ascent(), info->descent(), info->width(), info), range);
        text.addAttributeValueRange(kCTForegroundColorAttributeName, CGColor::clearColor(), range);
    }
}

NSMutableAttributedString HXMessage::messageDetailAttributedString() {
    // A general link leaves the body empty until it is marked as failed; the other kinds of link
    // keep their text here, unlike in the chat text.
    std::string body = (isGeneralLink() && !hasFailedGeneralLinkValue()) ? std::string() : message().value_or("");
    NSMutableAttributedString text(body);
    text.addAttributeValueRange(kCTFontAttributeName, UIFont::systemFontOfSize(18), NSRange{0, text.length()});
    // The detail text carries no venue line: the venue's range belongs to the chat text, and
    // measured against this text it would drop every link of a message with a location.
    detectLinks(text, 0, false);
    updateAttributedChatStringWithEmoji(text);
    return text;
}

// Replaces each placeholder by the words for its emoji, so that the text can be read aloud. It
// walks over UTF-16 units, the form in which the marker is compared.
std::string HXMessage::messageAccessibilityString() const {
    std::string m = message().value_or("");
    if (!hasEmojiValue()) return m;
    auto rows = sortedEmoji();
    if (rows.empty() || m.empty()) return std::string();
    std::u16string units = NSString::toUTF16(m);
    std::u16string marker = NSString::toUTF16(emojiPlaceholder().value_or(Add::kEmojiPlaceholder));
    std::string out;
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < units.size()) {
        // Each marker takes the next row in order. Once the rows are used up, further markers are
        // copied like ordinary characters.
        if (!marker.empty() && units.compare(i, marker.size(), marker) == 0 && next < rows.size()) {
            auto& row = rows[next++];
            out += HXEmojiManager::sharedEmoji().transliterationForEmojiPackEmojiIndex(row->packId().value_or(""),
                                                                                      row->emojiIndexValue());
            i += marker.size();
            continue;
        }
        // A high surrogate is copied along with the unit after it, since half a pair is no
        // character by itself: U+1F600 is D83D DE00 and goes over as 2 units.
        std::size_t len = (units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size()) ? 2 : 1;
        out += NSString::fromUTF16(units.substr(i, len));
        i += len;
    }
    return out;
}

// ---- likes ----

void HXMessage::applyFavorite(bool liked) {
    // Changes the flag, the list of likers and the count together, and both callers hold the line
    // lock around it. Liking twice adds no second entry, and with nobody signed in a like sets the
    // flag without adding an id.
    setFavoriteValue(liked);
    auto likers = idList(favoritedBy());
    std::string me = signedInUserId();
    auto it = std::find(likers.begin(), likers.end(), me);
    if (liked && it == likers.end() && !me.empty()) likers.push_back(me);
    if (!liked && it != likers.end()) likers.erase(it);
    setFavoritedBy(CDValue::json(jsonList(likers)));
    updateFavoriteString();
    updateChatText();
}

void HXMessage::setFavoriteAndSave(bool liked, bool save) {
    // Asking for the state the message already has ends here, without a notification or a request.
    // An unset flag does not count as "not liked", so a first unlike still goes through.
    if (favorite().has_value() && favoriteValue() == liked) return;
    auto& center = NSNotificationCenter::defaultCenter();
    center.postNotificationName(kHXEventFavoriteEvent);
    auto& lock = HXLine::lineLock();
    // Gives up when the lock is taken instead of waiting: the caller is not held up by a merge,
    // and one that already holds the lock does not hang on it. Nothing is stored or sent in that
    // case.
    if (!lock.tryLock()) return;
    applyFavorite(liked);
    if (save) HXDataManager::sharedInstance().save();
    // Posted with the lock still held, so an observer that runs within the post must not take the
    // line lock itself.
    center.postNotificationName(kHXEventFavoriteEvent);
    lock.unlock();
    // Sent once the lock is free: a failure answered at once takes the lock to undo the change.
    updateFavoriteStatusOnServer();
}

void HXMessage::updateFavoriteStatusOnServer() {
    auto ids = likePathIds();
    // Without both ids there is no address to send to, and the change stays local.
    if (!ids) return;
    // Read once and captured below, so the failure handler knows which state this request asked
    // for, even if the flag has changed by then.
    bool liked = favoriteValue();
    // Ids 12 and 34 give "messages/12/34/like". Each is encoded as a path segment, so a slash
    // inside an id cannot add a level to the path.
    std::string path = "messages/" + PercentEncoding::encodePathSegment(ids->first) + "/" +
                       PercentEncoding::encodePathSegment(ids->second) + (liked ? "/like" : "/unlike");
    std::string reference = uniqueIdForMessage();
    std::function<void(const nlohmann::json&)> succeeded = [](const nlohmann::json&) {};
    std::function<void(const std::string&)> failed = [reference, liked](const std::string&) {
            // The service did not take the change: show the message as it was, so nobody sees
            // a like that was never made. The answer may come on another thread: look it up there.
            // Under the line lock, as every change of the lines is: a merge of a page never
            // sees the undo half made.
            std::lock_guard<NSLock> guard(HXLine::lineLock());
            auto message = HXMessage::messageWithId(reference);
            // The message may be gone, or the user may have changed the like again while the
            // request ran. The flag then differs from what was sent, and undoing it would
            // overwrite the newer choice.
            if (!message || message->favoriteValue() != liked) return;
            // Goes to applyFavorite directly, because setFavoriteAndSave would send another
            // request for the undo and try to take the lock held here.
            message->applyFavorite(!liked);
            HXDataManager::sharedInstance().save();
            NSNotificationCenter::defaultCenter().postNotificationName(kHXEventFavoriteEvent);
        };
    HXAPIClient::sharedV3Client().postPathParametersSuccessFailure(path, nlohmann::json::object(), succeeded, failed);
    NSNotificationCenter::defaultCenter().postNotificationName(kHXEventFavoriteEvent);
}
