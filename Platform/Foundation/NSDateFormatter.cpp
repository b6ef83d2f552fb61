/*
 * Converts dates to text and back through one ICU formatter cached per object. The setters store a
 * setting and drop the cache; the next conversion rebuilds it in Impl::current(), which also drops
 * it when a followed locale or time zone has changed. Setters and conversions hold mutex_
 * throughout, because even the const conversions may replace the cache, and the pointer they get
 * from current() is good only while no one else can reset it.
 */
#include "Platform/Foundation/NSDateFormatter.h"

#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSTimeZone.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

struct NSDateFormatter::Impl {
    std::string pattern;
    Style dateStyle = Style::None;
    Style timeStyle = Style::None;
    std::string localeIdentifier;
    std::string timeZoneName;
    std::unique_ptr<icu::DateFormat> format;
    std::uint64_t localeGeneration = 0;
    std::uint64_t zoneGeneration = 0;

    static icu::DateFormat::EStyle toICU(Style style) {
        switch (style) {
            case Style::None:
                return icu::DateFormat::kNone;
            case Style::Short:
                return icu::DateFormat::kShort;
            case Style::Medium:
                return icu::DateFormat::kMedium;
            case Style::Long:
                return icu::DateFormat::kLong;
            case Style::Full:
                return icu::DateFormat::kFull;
        }
        return icu::DateFormat::kNone;
    }

    // Gives the cached formatter, or builds a new one from the settings; null when ICU cannot make
    // it. The caller must hold the formatter's lock, and format keeps ownership of the result.
    icu::DateFormat* current() {
        bool followsLocale = localeIdentifier.empty();
        bool followsZone = timeZoneName.empty();
        // A generation counts only for a setting that is followed: with a fixed locale and an
        // empty zone name, a new current locale leaves the cache alone while a new default zone
        // drops it.
        if (format && (!followsLocale || localeGeneration == NSLocale::generation()) &&
            (!followsZone || zoneGeneration == NSTimeZone::generation())) {
            return format.get();
        }
        // Read the generations before the names. NSLocale stores a new identifier before it raises
        // its generation, so a change in between leaves an older number here and costs one more
        // rebuild; the other order could keep a stale locale under the new number.
        localeGeneration = NSLocale::generation();
        zoneGeneration = NSTimeZone::generation();
        std::string localeId = followsLocale ? NSLocale::currentLocaleIdentifier() : localeIdentifier;
        icu::Locale locale(localeId.c_str());
        UErrorCode status = U_ZERO_ERROR;
        // A pattern wins over the styles. An empty pattern with both styles None also lands here,
        // as there is no style to build from.
        if (!pattern.empty() || (dateStyle == Style::None && timeStyle == Style::None)) {
            format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), locale, status);
            if (U_FAILURE(status)) {
                format.reset();
                return nullptr;
            }
        } else {
            format.reset(icu::DateFormat::createDateTimeInstance(toICU(dateStyle), toICU(timeStyle), locale));
            if (!format) {
                return nullptr;
            }
        }
        std::string zoneName = followsZone ? NSTimeZone::defaultTimeZoneName() : timeZoneName;
        // The formatter takes ownership of the zone. ICU answers an unknown id with a GMT zone,
        // not null, so a misspelt name yields GMT times instead of a failure.
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneName)));
        // Refuses out-of-range fields when parsing: 30 February fails instead of rolling over into
        // March.
        format->setLenient(false);
        return format.get();
    }
};

NSDateFormatter::NSDateFormatter() : impl_(std::make_unique<Impl>()) {}

NSDateFormatter::~NSDateFormatter() = default;

void NSDateFormatter::invalidate() { impl_->format.reset(); }

void NSDateFormatter::setDateFormat(const std::string& pattern) {
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->pattern = pattern;
    invalidate();
}

std::string NSDateFormatter::dateFormat() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->pattern;
}

void NSDateFormatter::setDateStyle(Style style) {
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->dateStyle = style;
    // Clears the pattern, which would otherwise hide the style in current().
    impl_->pattern.clear();
    invalidate();
}

void NSDateFormatter::setTimeStyle(Style style) {
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->timeStyle = style;
    impl_->pattern.clear();
    invalidate();
}

void NSDateFormatter::setLocaleIdentifier(const std::string& identifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->localeIdentifier = identifier;
    invalidate();
}

void NSDateFormatter::setTimeZoneName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->timeZoneName = name;
    invalidate();
}

std::string NSDateFormatter::stringFromDate(const Date& date) const {
    std::lock_guard<std::mutex> lock(mutex_);
    icu::DateFormat* format = impl_->current();
    if (format == nullptr) {
        return std::string();
    }
    icu::UnicodeString text;
    // UDate counts milliseconds since 1970, so 1.5 seconds becomes 1500.
    format->format(static_cast<UDate>(date.timeIntervalSince1970() * 1000.0), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<Date> NSDateFormatter::dateFromString(std::string_view text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    icu::DateFormat* format = impl_->current();
    if (format == nullptr) {
        return std::nullopt;
    }
    icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    UDate value = format->parse(input, position);
    // ICU stops quietly at the first text it does not need, so the end position is checked too:
    // with "yyyy-MM-dd", "2024-01-02x" parses up to 10 of 11 units and is refused.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) {
        return std::nullopt;
    }
    return Date(value / 1000.0);
}

std::string NSDateFormatter::localizedStringFromDate(const Date& date, Style dateStyle, Style timeStyle) {
    NSDateFormatter formatter;
    formatter.setDateStyle(dateStyle);
    formatter.setTimeStyle(timeStyle);
    return formatter.stringFromDate(date);
}
