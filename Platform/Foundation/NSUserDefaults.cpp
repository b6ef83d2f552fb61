/*
 * Keeps settings as a JSON object in memory, with registered fallbacks beside it, and saves them
 * to a file in the background. A change updates the values and a version number under mutex_,
 * queues a write, then reports the old and new value. The writer copies the state under mutex_ and
 * does the disk work under writeMutex_ alone, so readers do not wait for the disk. Where both
 * locks are needed, writeMutex_ is taken first. Typed getters fetch the raw value and convert it,
 * so a stored string can be read as a number or a flag.
 */
#include "Platform/Foundation/NSUserDefaults.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

namespace {

constexpr const char* kDateKey = "__date";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads leading blanks, one sign and then digits up to the first other character: " -12abc" is
// -12, and text without digits is 0.
std::int64_t integerOfString(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that the most negative value fits; saturate on overflow.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    bool overflow = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        int digit = text[i] - '0';
        // Tests before multiplying, so the arithmetic itself cannot overflow. With value
        // -922337203685477580, the digit 8 gives a limit of the same number and passes, reaching
        // the minimum exactly; the digit 9 gives a limit ending in 579 and counts as overflow.
        if (!overflow && (value < (kMin + digit) / 10)) {
            overflow = true;
        }
        if (!overflow) {
            value = value * 10 - digit;
        }
    }
    if (overflow) {
        return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    }
    if (negative) {
        return value;
    }
    // The minimum has no positive counterpart, so "9223372036854775808" becomes the maximum.
    return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

// Finds the longest numeric prefix by hand, then converts just that: " 12.5abc" gives 12.5. Words
// such as "inf" have no digits and read as 0.
double doubleOfString(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++digits;
        }
    }
    // A sign or a point alone is not a number.
    if (digits == 0) {
        return 0.0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        // The exponent is taken only if a digit follows; in "3em" the number stays "3".
        if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
                ++j;
            }
            i = j;
        }
    }
    std::string number = text.substr(start, i - start);
    // std::from_chars does not accept a leading plus sign.
    if (!number.empty() && number.front() == '+') {
        number.erase(0, 1);
    }
    double value = 0.0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars leaves value untouched when out of range, so the result is chosen from the text:
    // "-1e999" gives minus infinity and "1e-999" gives zero.
    if (error == std::errc::result_out_of_range) {
        bool negative = !number.empty() && number.front() == '-';
        // Too large: infinity with its sign; too small: zero.
        bool large = number.find_first_of("eE") != std::string::npos &&
                     number[number.find_first_of("eE") + 1] != '-';
        return large ? (negative ? -HUGE_VAL : HUGE_VAL) : (negative ? -0.0 : 0.0);
    }
    (void)end;
    return value;
}

// After blanks, a sign and zeros, the first character left decides: "YES", "true" and "007" are
// true, while "no", "-0" and "0.5" are false.
bool boolOfString(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    while (i < text.size() && text[i] == '0') {
        ++i;
    }
    if (i >= text.size()) {
        return false;
    }
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string shortest(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    char buffer[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double, so
    // 0.1 gives "0.1".
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) {
        return std::to_string(value);
    }
    return std::string(buffer, end);
}

// A new name next to `path` that is not taken: ".damaged", then ".damaged.1", ".damaged.2", ...
std::string asideName(const std::string& path) {
    std::string candidate = path + ".damaged";
    for (int n = 1; FileSystem::fileExists(candidate); ++n) {
        candidate = path + ".damaged." + std::to_string(n);
    }
    return candidate;
}

// One writer for every file written in the background, so a flush of it covers the defaults too.
DispatchQueuePtr writerQueue() { return FileSystem::backgroundWriteQueue(); }

std::string standardPath() { return FileSystem::configDirectory() + "/defaults.json"; }

}  // namespace

// ---- value readings ----

std::int64_t NSUserDefaults::integerValue(const nlohmann::json& value) {
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isnan(d)) {
            return 0;
        }
        // Casting a double outside the integer's range is undefined, so both ends are cut off
        // first. The bound is 2^63, one above the largest int64. NaN had to be handled earlier
        // because it fails both comparisons.
        if (d >= 9.2233720368547758e18) {
            return std::numeric_limits<std::int64_t>::max();
        }
        if (d <= -9.2233720368547758e18) {
            return std::numeric_limits<std::int64_t>::min();
        }
        // The fraction is dropped toward zero: -2.7 becomes -2.
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        return integerOfString(value.get<std::string>());
    }
    return 0;
}

bool NSUserDefaults::boolValue(const nlohmann::json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        // Any nonzero number is true, so the number 0.5 is true although the string "0.5" is not.
        return value.get<double>() != 0.0;
    }
    if (value.is_string()) {
        return boolOfString(value.get<std::string>());
    }
    return false;
}

double NSUserDefaults::doubleValue(const nlohmann::json& value) {
    if (value.is_boolean()) {
        return value.get<bool>() ? 1.0 : 0.0;
    }
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        return doubleOfString(value.get<std::string>());
    }
    return 0.0;
}

std::string NSUserDefaults::stringValue(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "1" : "0";
    }
    if (value.is_number_integer()) {
        return std::to_string(value.get<std::int64_t>());
    }
    if (value.is_number_unsigned()) {
        return std::to_string(value.get<std::uint64_t>());
    }
    if (value.is_number_float()) {
        return shortest(value.get<double>());
    }
    // Null, arrays and objects have no string form and give an empty string.
    return {};
}

// ---- the shared object ----

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
    // Never destroyed: queue threads may read settings while the process exits.
    static auto* defaults = new NSUserDefaults(standardPath());
    return *defaults;
}

void NSUserDefaults::resetStandardUserDefaults() {
    auto& defaults = standardUserDefaults();
    // Pending changes must reach the old file first, because reload() throws the values away. The
    // path is worked out again afterwards, so a changed configuration directory takes effect here.
    defaults.flush();
    defaults.reload(standardPath());
}

NSUserDefaults::NSUserDefaults(std::string path)
    : path_(std::move(path)), writerGuard_(std::make_shared<WriterGuard>()) {
    writerGuard_->owner = this;
    load();
}

NSUserDefaults::~NSUserDefaults() {
    // Saves what is still unwritten on this thread, since a queued write does nothing once the
    // owner is cleared.
    flush();
    // A write queued for this object waits for us, then finds nobody.
    std::lock_guard lock(writerGuard_->mutex);
    writerGuard_->owner = nullptr;
}

void NSUserDefaults::reload(std::string path) {
    // Held across the reset and the load, so no write can run between them and save the emptied
    // values to the new file.
    std::lock_guard writing(writeMutex_);
    {
        std::lock_guard lock(mutex_);
        path_ = std::move(path);
        values_ = nlohmann::json::object();
        // Registered fallbacks are dropped too, so they have to be registered again after a
        // reload.
        registered_ = nlohmann::json::object();
        persistenceDisabled_ = false;
        writeScheduled_ = false;
        // Equal versions mean nothing to save; a write still in the queue then returns without
        // touching the file.
        writtenVersion_ = version_;
    }
    // Called after mutex_ is released, because load() takes it itself.
    load();
}

void NSUserDefaults::load() {
    std::error_code error;
    // A file that does not exist is not damage: nothing is moved aside and writing stays enabled.
    if (!std::filesystem::exists(path_, error)) {
        return;
    }
    auto text = FileSystem::readFile(path_);
    nlohmann::json parsed;
    bool good = false;
    if (text) {
        // With exceptions turned off, bad JSON comes back as a discarded value. Valid JSON that is
        // not an object counts as damaged too, as does a file that cannot be read.
        parsed = nlohmann::json::parse(*text, nullptr, false);
        good = !parsed.is_discarded() && parsed.is_object();
    }
    if (good) {
        std::lock_guard lock(mutex_);
        values_ = std::move(parsed);
        return;
    }
    // Keep the damaged file for whoever wants to look at it, and start empty.
    std::string aside = asideName(path_);
    std::filesystem::rename(path_, aside, error);
    if (error) {
        HXLog("user defaults file %s is damaged and could not be moved aside (%s); not writing over it",
              path_, error.message());
        NSLog("user defaults file %s is damaged and could not be moved aside", path_);
        std::lock_guard lock(mutex_);
        // From here on writeNow() refuses to save changes until a reload() clears the flag, so the
        // file left in place is not replaced.
        persistenceDisabled_ = true;
        return;
    }
    HXLog("user defaults file %s was damaged; kept as %s, starting empty", path_, aside);
    NSLog("user defaults file %s was damaged; kept as %s, starting empty", path_, aside);
}

nlohmann::json NSUserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // A set value hides the registered one. The result is a copy made under the lock, so the
    // caller can use it freely; a key found in neither place gives null.
    if (auto it = values_.find(key); it != values_.end()) {
        return *it;
    }
    if (auto it = registered_.find(key); it != registered_.end()) {
        return *it;
    }
    return nullptr;
}

std::string NSUserDefaults::stringForKey(const std::string& key) const { return stringValue(objectForKey(key)); }
std::int64_t NSUserDefaults::integerForKey(const std::string& key) const { return integerValue(objectForKey(key)); }
bool NSUserDefaults::boolForKey(const std::string& key) const { return boolValue(objectForKey(key)); }
double NSUserDefaults::doubleForKey(const std::string& key) const { return doubleValue(objectForKey(key)); }
float NSUserDefaults::floatForKey(const std::string& key) const { return static_cast<float>(doubleForKey(key)); }

nlohmann::json NSUserDefaults::arrayForKey(const std::string& key) const {
    auto value = objectForKey(key);
    // No conversion here: a value of another type reads as null.
    return value.is_array() ? value : nlohmann::json();
}

nlohmann::json NSUserDefaults::dictionaryForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value.is_object() ? value : nlohmann::json();
}

std::optional<Date> NSUserDefaults::dateForKey(const std::string& key) const {
    auto value = objectForKey(key);
    // Dates are stored as {"__date": seconds}, since JSON has no date type. A plain number is
    // accepted as seconds as well.
    if (value.is_object() && value.contains(kDateKey) && value[kDateKey].is_number()) {
        return Date(value[kDateKey].get<double>());
    }
    if (value.is_number()) {
        return Date(value.get<double>());
    }
    return std::nullopt;
}

void NSUserDefaults::setDateForKey(Date value, const std::string& key) {
    setObjectForKey(nlohmann::json{{kDateKey, value.secondsSince1970}}, key);
}

void NSUserDefaults::setObjectForKey(const nlohmann::json& value, const std::string& key) {
    // Setting null means removing the key, so a null is not stored through this method.
    if (value.is_null() || value.is_discarded()) {
        removeObjectForKey(key);
        return;
    }
    nlohmann::json old;
    {
        std::lock_guard lock(mutex_);
        // The old value reported is the one a reader would have seen, so it may come from the
        // registered defaults.
        if (auto it = values_.find(key); it != values_.end()) {
            old = *it;
        } else if (auto r = registered_.find(key); r != registered_.end()) {
            old = *r;
        }
        values_[key] = value;
        ++version_;
    }
    // Both calls come after the lock is released: scheduleWrite() takes mutex_ itself, and so does
    // any getter used in response to the change.
    scheduleWrite();
    didChangeValueForKey(key, old, value);
}

void NSUserDefaults::removeObjectForKey(const std::string& key) {
    nlohmann::json old;
    nlohmann::json now;
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        // A key that is only registered cannot be removed: nothing changes, and neither a write
        // nor a report follows.
        if (it == values_.end()) {
            return;
        }
        old = *it;
        values_.erase(it);
        // The registered value shows through again. With 5 registered and 8 set, removal reports
        // old 8 and new 5; without a registered value the new one is null.
        if (auto r = registered_.find(key); r != registered_.end()) {
            now = *r;
        }
        ++version_;
    }
    scheduleWrite();
    didChangeValueForKey(key, old, now);
}

void NSUserDefaults::registerDefaults(const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) {
        return;
    }
    // Entries are merged key by key, a later registration replacing an earlier one. They are not
    // part of the saved values, so the version stays as it is and no write is queued.
    std::lock_guard lock(mutex_);
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
        registered_[it.key()] = it.value();
    }
}

nlohmann::json NSUserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    // Starts from the fallbacks and lays the set values over them, the same precedence as
    // objectForKey().
    nlohmann::json result = registered_;
    for (auto it = values_.begin(); it != values_.end(); ++it) {
        result[it.key()] = it.value();
    }
    return result;
}

void NSUserDefaults::removePersistentDomain() {
    nlohmann::json old;
    {
        std::lock_guard lock(mutex_);
        // The swap leaves values_ null, so it must be made an object again before anyone uses it.
        old.swap(values_);
        values_ = nlohmann::json::object();
        ++version_;
    }
    scheduleWrite();
    if (old.is_object()) {
        for (auto it = old.begin(); it != old.end(); ++it) {
            // Reported one key at a time without the lock; the new value is the registered one, or
            // null if there is none.
            didChangeValueForKey(it.key(), it.value(), objectForKey(it.key()));
        }
    }
}

void NSUserDefaults::scheduleWrite() {
    {
        std::lock_guard lock(mutex_);
        // A write already queued that has not started takes every change made before it runs.
        if (writeScheduled_) {
            return;
        }
        writeScheduled_ = true;
    }
    // The sets made before the writer gets to it go out in the same write.
    std::weak_ptr<WriterGuard> weak = writerGuard_;
    // The task holds only a weak reference to the guard. While it writes it keeps the guard's
    // mutex, so the owner cannot be destroyed in the middle of a write.
    writerQueue()->async([weak] {
        if (auto guard = weak.lock()) {
            std::lock_guard lock(guard->mutex);
            if (guard->owner) {
                guard->owner->writeNow();
            }
        }
    });
}

bool NSUserDefaults::writeNow() {
    std::lock_guard writing(writeMutex_);
    std::string text;
    std::string path;
    std::uint64_t version;
    {
        std::lock_guard lock(mutex_);
        // Cleared in the same locked section that takes the snapshot: a change made after it finds
        // the flag down and queues a write of its own.
        writeScheduled_ = false;
        if (version_ == writtenVersion_) {
            return true;
        }
        if (persistenceDisabled_) {
            return false;
        }
        version = version_;
        // Invalid UTF-8 in a string is replaced instead of making dump() throw, so one bad value
        // does not stop the save.
        text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        path = path_;
    }
    // Mode 0600 lets only the file's owner read and write it.
    if (!FileSystem::writeAtomically(path, text, 0600)) {
        HXLog("could not write the user defaults to %s", path);
        return false;
    }
    // Records the version that was copied, not the current one. If version 7 was written while a
    // setter moved on to 8, the two differ and the next write goes ahead. After a failed write the
    // old number stays, so a later call tries again. This field is touched only with writeMutex_
    // held.
    writtenVersion_ = version;
    return true;
}

bool NSUserDefaults::synchronize() {
    // Every change already queued a write; this one only makes sure, and never waits for the disk.
    scheduleWrite();
    // True means that saving is enabled, not that the data has reached the disk.
    std::lock_guard lock(mutex_);
    return !persistenceDisabled_;
}

// Writes on the calling thread and waits for a write already running. False means that unsaved
// changes remain, because writing failed or is disabled.
bool NSUserDefaults::flush() { return writeNow(); }
